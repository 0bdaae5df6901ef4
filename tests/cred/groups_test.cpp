// Supplementary groups through setgroups and getgroups: sorting, blocks,
// membership, and the errors.
#include "cred_fixture.h"

namespace {
// Drives the supplementary-group calls with lists placed in the fixture's user memory, then checks
// the installed list by reading it back, by asking for membership and by looking at its blocks.
// The tests start with group id 100 and CAP_SETGID, and the capability is dropped only where the
// refusal is tested. One buffer serves for input and output, so the longer round trips overwrite
// it before reading back.
struct Groups : CredTest {
	u32 *ulist() { return (u32 *)user; }
	void SetUp() override
	{
		CredTest::SetUp();
		become({1000, 1000, 1000, 1000}, {100, 100, 100, 100}, caps_of({CAP_SETGID}));
	}
};
} // namespace

TEST_F(Groups, ids_come_back_sorted_as_unsigned_values)
{
	// The two values above 0x7fffffff would come first in a signed sort; the duplicate 7 must
	// survive.
	u32 in[] = {0x80000000u, 7, 0xfffffffeu, 3, 100000, 7};
	memcpy(ulist(), in, sizeof(in));
	ASSERT_EQ(sys_setgroups(6, ulist()), 0);
	EXPECT_EQ(sys_getgroups(0, nullptr), 6); // size 0: only the count
	memset(ulist(), 0xaa, sizeof(in));
	ASSERT_EQ(sys_getgroups(6, ulist()), 6);
	u32 want[] = {3, 7, 7, 100000, 0x80000000u, 0xfffffffeu};
	EXPECT_EQ(memcmp(ulist(), want, sizeof(want)), 0);
	// A buffer too small for the six ids is an error, not a truncated copy.
	EXPECT_EQ(sys_getgroups(5, ulist()), -EINVAL);
	EXPECT_EQ(sys_getgroups(-1, ulist()), -EINVAL);

	for (u32 g : want)
		EXPECT_TRUE(in_group_p(g)) << g;
	EXPECT_TRUE(in_group_p(100)); // the filesystem group
	EXPECT_FALSE(in_group_p(4));
	EXPECT_FALSE(in_group_p(0x7fffffffu));
	EXPECT_FALSE(in_group_p(0xffffffffu));
}

TEST_F(Groups, an_empty_list_can_be_installed)
{
	ulist()[0] = 5;
	ASSERT_EQ(sys_setgroups(1, ulist()), 0);
	ASSERT_EQ(sys_setgroups(0, nullptr), 0);
	EXPECT_EQ(sys_getgroups(0, nullptr), 0);
	EXPECT_FALSE(in_group_p(5));
}

TEST_F(Groups, long_lists_use_page_blocks)
{
	struct {
		int count, blocks;
		// A block holds 1024 four-byte ids in a 4096-byte page, so 1025 needs two and 65536 needs
		// 64. Up to 32 ids stay in the embedded block.
		bool inline_block;
	} cases[] = {{0, 1, true}, {32, 1, true}, {33, 1, false}, {1024, 1, false}, {1025, 2, false}, {65536, 64, false}};
	for (const auto &c : cases) {
		struct group_list *l = groups_alloc(c.count);
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->nblocks, c.blocks) << c.count;
		EXPECT_EQ(l->blocks[0] == l->small_block, c.inline_block) << c.count;
		put_group_list(l);
	}
}

TEST_F(Groups, a_list_across_blocks_is_copied_and_searched_whole)
{
	const int n = 1500;
	u32 *big = (u32 *)host_user_map(2 * 4096);
	for (int i = 0; i < n; i++)
		big[i] = (u32)(n - i) * 3; // descending
	ASSERT_EQ(sys_setgroups(n, big), 0);
	const struct group_list *l = cred()->group_info;
	EXPECT_EQ(l->nblocks, 2);
	EXPECT_EQ(group_at(l, 0), 3u);
	// Index 1024 is the first entry of the second block.
	EXPECT_EQ(group_at(l, 1024), 1025u * 3);
	// 3600 sorts to index 1199, so the search must reach the second block.
	EXPECT_TRUE(in_group_p(3 * 1200));
	EXPECT_FALSE(in_group_p(3 * 1200 + 1));
	memset(big, 0, n * 4);
	ASSERT_EQ(sys_getgroups(n, big), n);
	for (int i = 0; i < n; i++)
		ASSERT_EQ(big[i], (u32)(i + 1) * 3) << i;
}

TEST_F(Groups, the_largest_list_is_allowed_and_larger_or_negative_sizes_are_not)
{
	u32 *big = (u32 *)host_user_map(65536 * 4);
	EXPECT_EQ(sys_setgroups(65536, big), 0);
	EXPECT_EQ(sys_getgroups(0, nullptr), 65536);
	EXPECT_EQ(sys_setgroups(65537, big), -EINVAL);
	EXPECT_EQ(sys_setgroups(-1, big), -EINVAL);
}

TEST_F(Groups, setgroups_needs_setgid_and_readable_memory)
{
	EXPECT_EQ(sys_setgroups(2, (u32 *)(HOST_USER_BASE + 64 * HOST_USER_PAGE)), -EFAULT);
	EXPECT_EQ(sys_getgroups(0, nullptr), 0); // nothing was installed
	become({1000, 1000, 1000, 1000}, {100, 100, 100, 100});
	EXPECT_EQ(sys_setgroups(1, ulist()), -EPERM);
	// The size is too large as well, so -EPERM shows that the capability is checked first.
	EXPECT_EQ(sys_setgroups(70000, ulist()), -EPERM);
}

TEST_F(Groups, getgroups_reports_an_unwritable_buffer)
{
	ulist()[0] = 1;
	ASSERT_EQ(sys_setgroups(1, ulist()), 0);
	EXPECT_EQ(sys_getgroups(1, (u32 *)(HOST_USER_BASE + 64 * HOST_USER_PAGE)), -EFAULT);
}

TEST_F(Groups, the_effective_group_test_uses_the_effective_gid)
{
	// Effective gid 200 and filesystem gid 300 differ, so each helper can match only its own.
	become({1000, 1000, 1000, 1000}, {100, 200, 100, 300}, caps_of({CAP_SETGID}));
	EXPECT_TRUE(in_egroup_p(200));
	EXPECT_FALSE(in_egroup_p(300));
	EXPECT_TRUE(in_group_p(300));
	EXPECT_FALSE(in_group_p(200));
}
