// The user-access wrappers over the host's user-memory model: limits,
// partial copies at faulting pages, and the string routines.
#include <gtest/gtest.h>
#include "ktypes.h"
#undef __always_inline
#include <orvane/uaccess.h>
#include <asm/host-user.h>
#include <cstring>

namespace {
constexpr unsigned long PAGE = HOST_USER_PAGE;

class uaccess : public ::testing::Test {
protected:
	void SetUp() override
	{
		base = (unsigned long)host_user_map(4 * PAGE);
	}
	void TearDown() override { host_user_unmap(); }
	void fault_page(int n) { host_user_set_fault(base + n * PAGE, PAGE, 1); }
	char *u(unsigned long off) { return (char *)(base + off); }
	unsigned long base;
};
} // namespace

TEST_F(uaccess, access_ok_against_the_task_limit)
{
	struct { unsigned long addr, size; bool ok; } cases[] = {
		{0, 0, true},
		{0xbfffffff, 1, true},
		{0xbfffffff, 2, false},
		{0xc0000000, 0, false},
		{0xbffff000, 0x1000, true},
		{0xbffff000, 0x1001, false},
		{0x1000, ~0UL, false},         // size would wrap
		{0x10000000, 0xb0000000, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(access_ok((const void *)c.addr, c.size), c.ok) << std::hex << c.addr << "+" << c.size;
	// A raised bound widens it.
	host_user_limit_set(0xffffffffu);
	EXPECT_TRUE(access_ok((const void *)0xc0000000UL, 16));
	host_user_limit_set(USER_LIMIT_DEFAULT);
}

TEST_F(uaccess, copy_to_user_stops_where_the_second_page_faults)
{
	fault_page(1);
	char src[300];
	for (int i = 0; i < 300; i++)
		src[i] = (char)i;
	// 100 bytes fit before the faulting page.
	EXPECT_EQ(copy_to_user(u(PAGE - 100), src, 300), 200u);
	EXPECT_EQ(memcmp(u(PAGE - 100), src, 100), 0);
	EXPECT_EQ(copy_to_user(u(0), src, 300), 0u);
	EXPECT_EQ(memcmp(u(0), src, 300), 0);
}

TEST_F(uaccess, copy_from_user_zeroes_what_it_could_not_copy)
{
	memset(u(PAGE - 64), 'x', 64);
	fault_page(1);
	char dst[128];
	memset(dst, 0x55, sizeof(dst));
	EXPECT_EQ(copy_from_user(dst, u(PAGE - 64), 128), 64u);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(dst[i], 'x') << i;
	for (int i = 64; i < 128; i++)
		ASSERT_EQ(dst[i], 0) << "stale kernel bytes at " << i;
}

TEST_F(uaccess, ranges_past_the_limit_copy_nothing)
{
	host_user_limit_set(base + PAGE - 1);
	char buf[16];
	memset(buf, 0x55, sizeof(buf));
	EXPECT_EQ(copy_from_user(buf, u(PAGE - 8), 16), 16u);
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(copy_to_user(u(PAGE - 8), buf, 16), 16u);
	EXPECT_EQ(clear_user(u(PAGE - 8), 16), 16u);
	EXPECT_EQ(copy_to_user(u(PAGE - 8), buf, 8), 0u);
	// Unmapped user memory below the limit faults like a missing page.
	host_user_limit_set(USER_LIMIT_DEFAULT);
	EXPECT_EQ(copy_to_user((void *)0x1000, buf, 16), 16u);
}

TEST_F(uaccess, clear_user_counts_what_is_left)
{
	memset(u(0), 0x77, 2 * PAGE);
	fault_page(2);
	EXPECT_EQ(clear_user(u(PAGE + 3), 2 * PAGE), PAGE + 3);
	EXPECT_EQ(*u(PAGE + 2), 0x77);
	EXPECT_EQ(*u(PAGE + 3), 0);
	EXPECT_EQ(*u(2 * PAGE - 1), 0);
	EXPECT_EQ(clear_user(u(1), 10), 0u);
}

TEST_F(uaccess, strncpy_from_user_lengths_and_faults)
{
	strcpy(u(0), "hello");
	char dst[16];
	EXPECT_EQ(strncpy_from_user(dst, u(0), sizeof(dst)), 5);
	EXPECT_STREQ(dst, "hello");
	EXPECT_EQ(strncpy_from_user(dst, u(0), 5), 5) << "no NUL within 5 bytes";
	EXPECT_EQ(strncpy_from_user(dst, u(0), 0), 0);
	// A string running into a faulting page.
	memset(u(PAGE - 4), 'a', 4);
	fault_page(1);
	EXPECT_EQ(strncpy_from_user(dst, u(PAGE - 4), sizeof(dst)), -EFAULT);
	EXPECT_EQ(strncpy_from_user(dst, u(PAGE - 4), 4), 4) << "the fault lies beyond the n bytes";
	EXPECT_EQ(strncpy_from_user(dst, (const char *)0xc0000000UL, 8), -EFAULT);
}

TEST_F(uaccess, strncpy_from_user_never_reads_past_the_limit)
{
	memcpy(u(PAGE - 4), "abcd", 4);
	*u(PAGE) = 0;
	host_user_limit_set(base + PAGE - 1);
	char dst[16];
	// The NUL lies past the limit: the string is not the caller's to take.
	EXPECT_EQ(strncpy_from_user(dst, u(PAGE - 4), sizeof(dst)), -EFAULT);
	memcpy(u(PAGE - 4), "ab\0d", 4);
	EXPECT_EQ(strncpy_from_user(dst, u(PAGE - 4), sizeof(dst)), 2);
	// Ending exactly at the limit with n bytes copied is still a full copy.
	memcpy(u(PAGE - 4), "abcd", 4);
	EXPECT_EQ(strncpy_from_user(dst, u(PAGE - 4), 4), 4);
}

TEST_F(uaccess, strnlen_user_counts_the_nul)
{
	strcpy(u(10), "four");
	EXPECT_EQ(strnlen_user(u(10), 100), 5u);
	EXPECT_EQ(strnlen_user(u(10), 5), 5u);
	EXPECT_EQ(strnlen_user(u(10), 4), 5u) << "n + 1 when no NUL within n";
	EXPECT_EQ(strnlen_user(u(10), 0), 1u);
	// The limit ends the search first.
	memset(u(PAGE - 4), 'z', 8);
	host_user_limit_set(base + PAGE - 1);
	EXPECT_EQ(strnlen_user(u(PAGE - 4), 100), 0u);
	EXPECT_EQ(strnlen_user(u(PAGE - 4), 3), 4u);
	EXPECT_EQ(strnlen_user(u(PAGE), 3), 0u);
	host_user_limit_set(USER_LIMIT_DEFAULT);
	fault_page(1);
	EXPECT_EQ(strnlen_user(u(PAGE - 4), 100), 0u) << "a fault gives 0";
}

TEST_F(uaccess, get_user_and_put_user_every_size)
{
	u8 b = 0;
	u16 h = 0;
	u32 w = 0;
	u64 d = 0;
	const char *p = nullptr;
	EXPECT_EQ(put_user((u8)0xab, (u8 *)u(1)), 0);
	EXPECT_EQ(put_user((u16)0xbeef, (u16 *)u(2)), 0);
	EXPECT_EQ(put_user(0xdeadbeefu, (u32 *)u(4)), 0);
	EXPECT_EQ(put_user(0x0123456789abcdefull, (u64 *)u(8)), 0);
	EXPECT_EQ(put_user("x", (const char **)u(16)), 0);
	EXPECT_EQ(get_user(b, (const u8 *)u(1)), 0);
	EXPECT_EQ(get_user(h, (u16 *)u(2)), 0);
	EXPECT_EQ(get_user(w, (const u32 *)u(4)), 0);
	EXPECT_EQ(get_user(d, (u64 *)u(8)), 0);
	EXPECT_EQ(get_user(p, (const char *const *)u(16)), 0);
	EXPECT_EQ(b, 0xab);
	EXPECT_EQ(h, 0xbeef);
	EXPECT_EQ(w, 0xdeadbeefu);
	EXPECT_EQ(d, 0x0123456789abcdefull);
	EXPECT_STREQ(p, "x");

	fault_page(1);
	w = 7;
	EXPECT_EQ(get_user(w, (u32 *)u(PAGE)), -EFAULT);
	EXPECT_EQ(w, 0u) << "a failed read leaves no stale value";
	EXPECT_EQ(put_user(1u, (u32 *)u(PAGE)), -EFAULT);
	EXPECT_EQ(get_user(w, (u32 *)0xc0001000UL), -EFAULT) << "kernel addresses are refused";
	EXPECT_EQ(get_user(w, (u32 *)(0xbffffffeUL)), -EFAULT) << "straddles the limit";
}

// A typed user pointer counts in elements and reaches memory only through
// the checked copies, with the same limits and faults as a plain one.
TEST_F(uaccess, user_ptr_counts_elements_and_copies_checked)
{
	struct rec {
		u32 a, b;
		u16 c;
	};
	user_ptr<rec> r(base);                // from a register value
	EXPECT_EQ((r + 3).addr(), base + 3 * sizeof(rec));
	EXPECT_EQ((r + 3 - 1).addr(), base + 2 * sizeof(rec));
	user_ptr<const void> bytes = r;       // to a byte view, never back
	EXPECT_EQ((bytes + 5).addr(), base + 5);
	user_ptr<const rec> ro = r;
	EXPECT_TRUE(ro == user_ptr<const rec>((const rec *)u(0)));
	EXPECT_FALSE(user_ptr<rec>());

	rec out = {1, 2, 3}, in = {};
	EXPECT_EQ(copy_to_user(r + 1, &out), 0);
	EXPECT_EQ(copy_from_user(&in, ro + 1), 0);
	EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
	u32 w = 0;
	EXPECT_EQ(get_user(w, user_ptr<const u32>(base + sizeof(rec) + 4)), 0);
	EXPECT_EQ(w, 2u);
	EXPECT_EQ(put_user(7, user_ptr<u16>(base + 2 * sizeof(rec) - 4)), 0);

	// A record straddling a faulting page: -EFAULT, and the part that could
	// not be copied is zeroed.
	fault_page(1);
	user_ptr<rec> edge(base + PAGE - 4);
	memset(&in, 0x55, sizeof(in));
	EXPECT_EQ(copy_from_user(&in, edge), -EFAULT);
	EXPECT_EQ(in.b, 0u);
	EXPECT_EQ(copy_to_user(edge, &out), -EFAULT);
	EXPECT_EQ(get_user(w, user_ptr<const u32>(base + PAGE)), -EFAULT);
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(put_user(1u, user_ptr<u32>(base + PAGE)), -EFAULT);
	// Past the limit nothing is touched.
	EXPECT_EQ(put_user(1u, user_ptr<u32>(0xc0000000UL)), -EFAULT);
	EXPECT_EQ(clear_user(user_ptr<void>(0xbffffffcUL), 8), 8u);
}
