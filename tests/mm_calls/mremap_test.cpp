// Resizing and moving areas over the area fixture: the range rules, growth
// in place or by a move, the charge of the growth, the locked-memory limit
// and the entries that travel with a move.
#include "../mm_vma/vma_fixture.h"
#include <orvane/security.h>
#include "fake_pages.h"

namespace {

constexpr unsigned long P = 0x1000;
constexpr unsigned long B = 0x40000000;
constexpr u32 R = 1, W = 2, RW = R | W;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
// Bits 1 and 2 are the two flags the call knows, which makes 4 the unknown flag in the table.
constexpr unsigned long MAYMOVE = 1, FIXED = 2;
constexpr u32 PTE_USER_RW = _PAGE_PRESENT | _PAGE_SR | _PAGE_UR | _PAGE_SW | _PAGE_UW | _PAGE_PSIZE_4K;

// new_addr counts only in rows with FIXED and is 0 elsewhere. result is signed so that one field
// holds either the address returned or a negative error.
struct remap_case {
	const char *name;
	std::vector<area_shape> before;
	unsigned long addr, old_len, new_len, flags, new_addr;
	long result;
	std::vector<area_shape> after;
};

// Refused rows expect the areas unchanged. The first overlap row would put B..B + 4 * P at B + 2 *
// P..B + 6 * P, sharing two pages; in the second the new range B..B + 3 * P reaches one page into
// the old one. The target past the task size ends at TASK_SIZE + P. A fixed move clears only the
// pages it lands on, so the second page of the area at B + 8 * P survives.
const remap_case remap_cases[] = {
	{"grows in place into a hole", {{B, B + 2 * P, RW}}, B, 2 * P, 4 * P, 0, 0, (long)B, {{B, B + 4 * P, RW}}},
	{"grows in place up to a neighbour", {{B, B + P, RW}, {B + 3 * P, B + 4 * P, R}}, B, P, 3 * P, 0, 0, (long)B,
	 {{B, B + 3 * P, RW}, {B + 3 * P, B + 4 * P, R}}},
	{"a neighbour in the way without a move", {{B, B + P, RW}, {B + P, B + 2 * P, R}}, B, P, 2 * P, 0, 0, -ENOMEM,
	 {{B, B + P, RW}, {B + P, B + 2 * P, R}}},
	{"a range inside the area cannot grow in place", {{B, B + 4 * P, RW}}, B, P, 2 * P, 0, 0, -ENOMEM,
	 {{B, B + 4 * P, RW}}},
	{"shrinking drops the tail", {{B, B + 4 * P, RW}}, B, 4 * P, P, 0, 0, (long)B, {{B, B + P, RW}}},
	{"the same size is a no-op", {{B, B + 2 * P, RW}}, B, 2 * P, 2 * P, 0, 0, (long)B, {{B, B + 2 * P, RW}}},
	{"a fixed move", {{B, B + 2 * P, RW}}, B, 2 * P, 2 * P, MAYMOVE | FIXED, B + 8 * P, (long)(B + 8 * P),
	 {{B + 8 * P, B + 10 * P, RW}}},
	{"a fixed move that shrinks", {{B, B + 4 * P, RW}}, B, 4 * P, P, MAYMOVE | FIXED, B + 8 * P, (long)(B + 8 * P),
	 {{B + 8 * P, B + 9 * P, RW}}},
	{"a fixed move replaces what was there", {{B, B + P, RW}, {B + 8 * P, B + 10 * P, R}}, B, P, P,
	 MAYMOVE | FIXED, B + 8 * P, (long)(B + 8 * P), {{B + 8 * P, B + 9 * P, RW}, {B + 9 * P, B + 10 * P, R}}},
	{"a fixed move onto the old range's tail", {{B, B + 4 * P, RW}}, B, 4 * P, 4 * P, MAYMOVE | FIXED, B + 2 * P,
	 -EINVAL, {{B, B + 4 * P, RW}}},
	{"a fixed move just below, overlapping", {{B + 2 * P, B + 4 * P, RW}}, B + 2 * P, 2 * P, 3 * P,
	 MAYMOVE | FIXED, B, -EINVAL, {{B + 2 * P, B + 4 * P, RW}}},
	{"fixed without may-move", {{B, B + P, RW}}, B, P, P, FIXED, B + 8 * P, -EINVAL, {{B, B + P, RW}}},
	{"a fixed target not aligned", {{B, B + P, RW}}, B, P, P, MAYMOVE | FIXED, B + 8 * P + 1, -EINVAL,
	 {{B, B + P, RW}}},
	{"a fixed target past the task size", {{B, B + P, RW}}, B, P, 2 * P, MAYMOVE | FIXED, TASK_SIZE - P, -EINVAL,
	 {{B, B + P, RW}}},
	{"unknown flags", {{B, B + P, RW}}, B, P, P, 4, 0, -EINVAL, {{B, B + P, RW}}},
	{"an unaligned address", {{B, B + P, RW}}, B + 1, P, P, 0, 0, -EINVAL, {{B, B + P, RW}}},
	{"a new length of 0", {{B, B + P, RW}}, B, P, 0, 0, 0, -EINVAL, {{B, B + P, RW}}},
	{"nothing mapped there", {{B + P, B + 2 * P, RW}}, B, P, 2 * P, MAYMOVE, 0, -EFAULT, {{B + P, B + 2 * P, RW}}},
	{"an old length past the area", {{B, B + P, RW}}, B, 2 * P, 3 * P, MAYMOVE, 0, -EFAULT, {{B, B + P, RW}}},
};

using Mremap = VmaTest;

TEST_F(Mremap, range_rules_and_results)
{
	for (const auto &c : remap_cases) {
		for (const auto &a : c.before)
			ASSERT_EQ(map(a.start, a.end - a.start, a.prot, ANON), a.start) << c.name;
		EXPECT_EQ((long)sys_mremap(c.addr, c.old_len, c.new_len, c.flags, c.new_addr), c.result) << c.name;
		EXPECT_EQ(shapes(), c.after) << c.name;
		check_invariants();
		ASSERT_EQ(unmap(B, 16 * P), 0);
		// With everything unmapped both counters must be back at 0, so a page counted twice or not
		// given back by a grow, shrink or move shows up in the row that caused it.
		EXPECT_EQ(mm->total_vm, 0u) << c.name;
		EXPECT_EQ(vm_committed_as, 0) << c.name << ": every charge went back";
	}
}

TEST_F(Mremap, a_blocked_area_moves_whole_with_its_charge)
{
	ASSERT_EQ(map(B, 2 * P, RW, ANON), B);
	// This read-only neighbour sits right behind the area, so growth in place is impossible and
	// MAYMOVE has to find another spot.
	ASSERT_EQ(map(B + 2 * P, P, R, ANON), B + 2 * P);
	unsigned long to = sys_mremap(B, 2 * P, 4 * P, MAYMOVE, 0);
	// An error comes back as a small negative number with low bits set, for example -12 ends in
	// 0xff4, while a real address is page aligned.
	ASSERT_FALSE(to & ~PAGE_MASK) << (long)to;
	EXPECT_NE(to, B);
	// find_vma gives the first area that ends above the address, so once the old range is gone a
	// look-up at B lands on the neighbour.
	EXPECT_EQ(find_vma(mm, B)->vm_start, B + 2 * P) << "the old range is gone";
	struct vm_area_struct *moved = find_vma(mm, to);
	EXPECT_EQ(moved->vm_start, to);
	EXPECT_EQ(moved->vm_end, to + 4 * P);
	EXPECT_TRUE(moved->vm_flags & AREA_ACCOUNT);
	// Two pages were charged at first and two more for the growth; the move itself adds none, and
	// the read-only neighbour was never charged.
	EXPECT_EQ(vm_committed_as, 4);
	// Four moved pages and the neighbour's one.
	EXPECT_EQ(mm->total_vm, 5u);
	check_invariants();
	ASSERT_EQ(unmap(to, 4 * P), 0);
	ASSERT_EQ(unmap(B + 2 * P, P), 0);
	EXPECT_EQ(vm_committed_as, 0);
}

TEST_F(Mremap, a_locked_area_grows_within_the_limit_only)
{
	ASSERT_EQ(map(B, P, RW, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	// Locked by hand: no pages to fault in, the count as mlock leaves it.
	vma->vm_flags |= AREA_LOCKED;
	mm->locked_vm = 1;
	// One page is locked and the growth adds two, so the total of three passes the limit of two.
	current->group_signals->rlimits[RLIMIT_MEMLOCK] = {2 * P, 2 * P};
	EXPECT_EQ((long)sys_mremap(B, P, 3 * P, MAYMOVE, 0), -EAGAIN);
	EXPECT_EQ(vma->vm_end, B + P);
	// Now the address space is held to two pages while the locked-memory limit is lifted;
	// otherwise that limit would refuse first and hide this one.
	current->group_signals->rlimits[RLIMIT_AS] = {2 * P, 2 * P};
	current->group_signals->rlimits[RLIMIT_MEMLOCK] = {RLIM_INFINITY, RLIM_INFINITY};
	EXPECT_EQ((long)sys_mremap(B, P, 3 * P, MAYMOVE, 0), -ENOMEM) << "the address-space limit";
	// The lock was put on by hand, so the flag and the count are taken back by hand before the
	// unmap.
	vma->vm_flags &= ~AREA_LOCKED;
	mm->locked_vm = 0;
	ASSERT_EQ(unmap(B, P), 0);
}

class MremapEntries : public VmaTest {
protected:
	void SetUp() override
	{
		fake_pages_setup();
		VmaTest::SetUp();
	}
	// The entry of addr, 0 without a table (and none is made for the look).
	pte_t entry_at(unsigned long addr)
	{
		auto *pgd = static_cast<pgd_t *>(mm->pgd);
		// pte_of makes a missing table, so the top-level slot is tested first; an old range whose
		// table is gone then reads as empty.
		return pgd[pgd_index(addr)] ? *pte_of(mm, addr) : 0;
	}
};

TEST_F(MremapEntries, entries_move_across_a_table_boundary)
{
	// The old range straddles a 2 MB table; the new one starts mid-table.
	const unsigned long from = B + PGDIR_SIZE - 2 * P, to = B + 8 * PGDIR_SIZE + 5 * P;
	ASSERT_EQ(map(from, 4 * P, RW, ANON), from);
	// Only pages 0 and 2 get an entry, one on each side of the boundary; 1 and 3 stay empty to
	// show that gaps move as gaps.
	for (unsigned long i = 0; i < 4; i += 2)
		*pte_of(mm, from + i * P) = pfn_pte(0x1200 + i, PTE_USER_RW | _PAGE_DIRTY);
	ASSERT_EQ((long)sys_mremap(from, 4 * P, 4 * P, MAYMOVE | FIXED, to), (long)to);
	for (unsigned long i = 0; i < 4; i++) {
		// The old entry must be gone, or the same frame would be mapped at two addresses.
		EXPECT_EQ(entry_at(from + i * P), 0u) << i;
		pte_t e = *pte_of(mm, to + i * P);
		if (i % 2 == 0)
			EXPECT_EQ(e, pfn_pte(0x1200 + i, PTE_USER_RW | _PAGE_DIRTY)) << i;
		else
			EXPECT_EQ(e, 0u) << i;
	}
	// These frames are invented as well, so their entries go before the area does.
	clear_entries(mm);
	ASSERT_EQ(unmap(to, 4 * P), 0);
}

} // namespace
