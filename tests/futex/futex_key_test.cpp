// Futex keys and the hash: what names a private word, the address checks
// every key makes, the references the kinds of keys hold, the bucket a
// key lands in, and the compare-and-exchange on user words.
#include <orvane/futex.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <gtest/gtest.h>

namespace {

// Makes its own mm the current address space for each test, so a key's object can be compared with
// a known address and its reference count starts at exactly 1.
struct futex_key_test : ::testing::Test {
	struct mm_struct mm = {};
	struct mm_struct *saved = nullptr;
	u32 *user = nullptr;
	void SetUp() override
	{
		user = (u32 *)host_user_map(2 * HOST_USER_PAGE);
		saved = current->addr_space;
		current->addr_space = &mm;
		atomic_set(&mm.mm_refs, 1);
		futex_boot_init();
	}
	void TearDown() override
	{
		// mm goes away with the fixture, so current must stop pointing to it first.
		current->addr_space = saved;
		host_user_unmap();
	}
	// The same memory as the user array, seen as a user address: at(4) is user[1].
	u32 __user *at(unsigned long off) { return (u32 __user *)(HOST_USER_BASE + off); }
};

TEST_F(futex_key_test, private_key_is_page_space_and_offset_without_references)
{
	// A key splits the address into the start of its page and the offset within it. 0xffc in the
	// second page gives that page's start as the word and 0xffc as the offset.
	const struct {
		unsigned long off;
		unsigned long want_word, want_offset;
	} cases[] = {
		{0x10, HOST_USER_BASE, 0x10},
		{HOST_USER_PAGE + 0xffc, HOST_USER_BASE + HOST_USER_PAGE, 0xffc},
		{0, HOST_USER_BASE, 0},
	};
	for (const auto &c : cases) {
		struct futex_hash_key k = {};
		ASSERT_EQ(futex_key_get(at(c.off), 0, &k, 1), 0) << c.off;
		EXPECT_EQ(k.word, c.want_word);
		EXPECT_EQ(k.object, &mm);
		EXPECT_EQ(k.offset, c.want_offset) << "kind 0 in the low bits";
		futex_key_put(&k);
	}
	EXPECT_EQ(atomic_read(&mm.mm_refs), 1) << "private keys take no reference";

	struct futex_hash_key k1 = {}, k2 = {};
	ASSERT_EQ(futex_key_get(at(0x40), 0, &k1, 0), 0);
	ASSERT_EQ(futex_key_get(at(0x40), 0, &k2, 0), 0);
	EXPECT_TRUE(futex_key_match(&k1, &k2));
	struct mm_struct other = {};
	// Same address, different space: only the object of the rebuilt k2 differs. TearDown puts the
	// real address space back.
	current->addr_space = &other;
	ASSERT_EQ(futex_key_get(at(0x40), 0, &k2, 0), 0);
	EXPECT_FALSE(futex_key_match(&k1, &k2)) << "another address space is another futex";
}

TEST_F(futex_key_test, misaligned_and_kernel_addresses_are_refused)
{
	// A futex word is four bytes and must be aligned to four. Both checks hold with and without
	// sharing, and a refused key leaves the reference count as it was.
	const struct {
		const char *name;
		unsigned long addr;
		int shared;
		int want;
	} cases[] = {
		{"misaligned private", HOST_USER_BASE + 2, 0, -EINVAL},
		{"misaligned shared", HOST_USER_BASE + 0x11, 1, -EINVAL},
		{"kernel address private", 0xc0000000ul, 0, -EFAULT},
		{"kernel address shared", 0xc0001000ul, 1, -EFAULT},
	};
	for (const auto &c : cases) {
		struct futex_hash_key k = {};
		EXPECT_EQ(futex_key_get((u32 __user *)c.addr, c.shared, &k, 0), c.want) << c.name;
	}
	EXPECT_EQ(atomic_read(&mm.mm_refs), 1);
}

TEST_F(futex_key_test, address_space_keys_hold_a_reference_until_put)
{
	// Built by hand, since futex_key_get gives private words kind 0. The kind bits in the offset
	// tell get_ref and put which object's count to change.
	struct futex_hash_key k = {HOST_USER_BASE, &mm, 0x10 | FUTEX_KEY_MM};
	futex_key_get_ref(&k);
	EXPECT_EQ(atomic_read(&mm.mm_refs), 2);
	futex_key_put(&k);
	EXPECT_EQ(atomic_read(&mm.mm_refs), 1);
}

TEST_F(futex_key_test, bucket_is_the_low_byte_of_the_lookup2_hash)
{
	const struct {
		unsigned long word;
		unsigned long object;
		unsigned long offset;
		u32 hash;
	} cases[] = {
		{0, 0, 0, 0x563fdf3bu},
		{0x10000000, 0xdead0000, 0x10, 0x3594133au},
		{0x10001000, 0xdead0000, 0x12, 0x00219c57u},
		{5, 0x8000beef, 0xffd, 0x59f3a1e2u},
	};
	for (const auto &c : cases) {
		struct futex_hash_key k = {c.word, (void *)c.object, c.offset};
		EXPECT_EQ(futex_key_hash(&k), c.hash) << std::hex << c.word;
		// The low byte picks one of 256 queues: hash 0x3594133a lands in queue 0x3a.
		EXPECT_EQ(futex_bucket(&k), &futex_queues[c.hash & 0xff]);
	}
}

TEST_F(futex_key_test, user_compare_exchange_reports_faults_apart_from_values)
{
	EXPECT_EQ(futex_atomic_ops_enabled, 1) << "the null-address probe faulted as it should";
	user[1] = 5;
	// The rows build on each other, each starting from the value the last one left in user[1]. The
	// return value reports faults and found reports the word, so a word of 0xfffffff2 cannot be
	// mistaken for an error.
	const struct {
		u32 expected, newval, want_found, want_after;
	} cases[] = {
		{5, 9, 5, 9},
		{5, 1, 9, 9},                       // a mismatch stores nothing
		{9, 0xfffffff2u, 9, 0xfffffff2u},   // -EFAULT's bit pattern is an ordinary value
	};
	for (const auto &c : cases) {
		u32 found = 0;
		ASSERT_EQ(futex_user_cmpxchg(at(4), c.expected, c.newval, &found), 0);
		EXPECT_EQ(found, c.want_found);
		EXPECT_EQ(user[1], c.want_after);
	}
	// Only the second page faults from here on. found keeps its 77, which shows that a failed
	// exchange does not write its result.
	host_user_set_fault(HOST_USER_BASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	u32 found = 77;
	EXPECT_EQ(futex_user_cmpxchg(at(HOST_USER_PAGE), 0, 1, &found), -EFAULT);
	EXPECT_EQ(found, 77u);
	EXPECT_EQ(futex_word_read_atomic(&found, at(HOST_USER_PAGE + 8)), -EFAULT);
	EXPECT_EQ(futex_user_cmpxchg((u32 __user *)0xc0000000ul, 0, 1, &found), -EFAULT);
	EXPECT_EQ(futex_user_cmpxchg(at(6), 0, 1, &found), -EFAULT) << "a reserved load needs an aligned word";
}

} // namespace
