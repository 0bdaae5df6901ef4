// Protection changes over the area fixture: splits and merges at the range
// bounds, the rights an area may take, the commit charge and the rewrite
// of entries already present.
#include "../mm_vma/vma_fixture.h"
#include <orvane/security.h>
#include "fake_pages.h"

namespace {

constexpr unsigned long P = 0x1000;
constexpr unsigned long B = 0x40000000;
// The values equal PROT_READ, PROT_WRITE and PROT_EXEC, so a table row can hand them straight to
// sys_mprotect and compare them with what shapes() gives back.
constexpr u32 R = 1, W = 2, X = 4, RW = R | W;
// MAP_FIXED makes map() return exactly the address asked for, which the set-up assertions compare
// against.
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
constexpr u32 PTE_USER_RW = _PAGE_PRESENT | _PAGE_SR | _PAGE_UR | _PAGE_SW | _PAGE_UW | _PAGE_PSIZE_4K;

// One row: the areas in before are mapped, one sys_mprotect call is made, and both its result and
// the areas left must match. Keep the areas of a row between B and B + 16 * P, the only range
// cleared between rows.
struct protect_case {
	const char *name;
	std::vector<area_shape> before;
	unsigned long start, len;
	u32 prot;
	long result;
	std::vector<area_shape> after;
};

// Refused rows repeat before as after, with one exception: in the hole row the first area has
// already turned read-only when the hole ends the walk with -ENOMEM. In the wrapping row the
// length ~0ul - P rounds up to -P, so the end comes out at B - P, below the start. Where a charged
// area stays apart, both areas end up with equal rights, but only the one that was once writable
// carries a charge.
const protect_case protect_cases[] = {
	{"the middle splits in three", {{B, B + 3 * P, RW}}, B + P, P, R, 0,
	 {{B, B + P, RW}, {B + P, B + 2 * P, R}, {B + 2 * P, B + 3 * P, RW}}},
	{"the head splits in two", {{B, B + 3 * P, RW}}, B, P, R, 0, {{B, B + P, R}, {B + P, B + 3 * P, RW}}},
	// A private area made writable is charged; read-only areas merge with
	// it only once they are too.
	{"the tail joins the next area", {{B, B + 2 * P, R}, {B + 2 * P, B + 3 * P, RW}}, B + P, P, RW, 0,
	 {{B, B + P, R}, {B + P, B + 3 * P, RW}}},
	{"a whole area joins both neighbours", {{B, B + P, RW}, {B + P, B + 2 * P, R}, {B + 2 * P, B + 3 * P, RW}},
	 B + P, P, RW, 0, {{B, B + 3 * P, RW}}},
	{"over two areas at once", {{B, B + P, R}, {B + P, B + 2 * P, X}}, B, 2 * P, R, 0, {{B, B + 2 * P, R}}},
	{"a charged area stays apart from an uncharged one", {{B, B + P, R}, {B + P, B + 2 * P, RW}}, B + P, P, R, 0,
	 {{B, B + P, R}, {B + P, B + 2 * P, R}}},
	{"an unaligned length rounds up", {{B, B + 2 * P, RW}}, B, 1, R, 0, {{B, B + P, R}, {B + P, B + 2 * P, RW}}},
	{"a hole in the range", {{B, B + P, RW}, {B + 2 * P, B + 3 * P, RW}}, B, 3 * P, R, -ENOMEM,
	 {{B, B + P, R}, {B + 2 * P, B + 3 * P, RW}}},
	{"nothing at the start", {{B + P, B + 2 * P, RW}}, B, 2 * P, R, -ENOMEM, {{B + P, B + 2 * P, RW}}},
	{"both grow flags", {{B, B + P, RW}}, B, P, R | 0x03000000u, -EINVAL, {{B, B + P, RW}}},
	{"grow up", {{B, B + P, RW}}, B, P, R | 0x02000000u, -EINVAL, {{B, B + P, RW}}},
	{"grow down on an area that does not", {{B, B + P, RW}}, B, P, R | 0x01000000u, -EINVAL, {{B, B + P, RW}}},
	{"an unknown bit", {{B, B + P, RW}}, B, P, 0x10, -EINVAL, {{B, B + P, RW}}},
	{"an unaligned start", {{B, B + P, RW}}, B + 1, P, R, -EINVAL, {{B, B + P, RW}}},
	{"a wrapping range", {{B, B + P, RW}}, B, ~0ul - P, R, -ENOMEM, {{B, B + P, RW}}},
	{"length 0", {{B, B + P, RW}}, B, 0, R, 0, {{B, B + P, RW}}},
};

using Mprotect = VmaTest;

TEST_F(Mprotect, ranges_split_merge_and_refuse)
{
	for (const auto &c : protect_cases) {
		for (const auto &a : c.before)
			ASSERT_EQ(map(a.start, a.end - a.start, a.prot, ANON), a.start) << c.name;
		// A mismatch here does not stop the test, so the unmap below still runs and the next row
		// starts from an empty space.
		EXPECT_EQ(sys_mprotect(c.start, c.len, c.prot), c.result) << c.name;
		EXPECT_EQ(shapes(), c.after) << c.name;
		check_invariants();
		ASSERT_EQ(unmap(B, 16 * P), 0);
	}
}

TEST_F(Mprotect, rights_need_the_area_may_bits)
{
	test_file ro(FM_READ);
	ASSERT_EQ(map(B, 2 * P, R, MAP_SHARED | MAP_FIXED, &ro.file), B);
	// The area is shared and the file open for reading only, so a write right would reach the file
	// itself. Execute needs no such permission and is granted next.
	EXPECT_EQ(sys_mprotect(B, 2 * P, PROT_READ | PROT_WRITE), -EACCES);
	EXPECT_EQ(sys_mprotect(B, 2 * P, PROT_READ | PROT_EXEC), 0);
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + 2 * P, R | X}}));
	// A private copy of the same file may become writable.
	ASSERT_EQ(map(B + 4 * P, P, R, MAP_PRIVATE | MAP_FIXED, &ro.file), B + 4 * P);
	// Writes to a private mapping go to copies of the pages, so the file's open mode does not
	// limit them.
	EXPECT_EQ(sys_mprotect(B + 4 * P, P, PROT_READ | PROT_WRITE), 0);
	ASSERT_EQ(unmap(B, 8 * P), 0);
}

TEST_F(Mprotect, private_memory_is_charged_once_on_its_first_write_grant)
{
	ASSERT_EQ(map(B, 4 * P, R, ANON), B);
	// Read-only private memory cannot use up pages of its own, so mapping it costs nothing yet.
	EXPECT_EQ(vm_committed_as, 0);
	ASSERT_EQ(sys_mprotect(B, 4 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_EQ(vm_committed_as, 4);
	// This flag records that the area has paid. It survives the change to read-only below, which
	// is why the second write grant leaves the count at 4 and not 8.
	EXPECT_TRUE(mm->mmap->vm_flags & AREA_ACCOUNT);
	ASSERT_EQ(sys_mprotect(B, 4 * P, PROT_READ), 0);
	ASSERT_EQ(sys_mprotect(B, 4 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_EQ(vm_committed_as, 4) << "going read-only and back charges nothing again";
	ASSERT_EQ(unmap(B, 4 * P), 0);
	EXPECT_EQ(vm_committed_as, 0);

	// A refused charge leaves the area as it was.
	sysctl_overcommit_memory = 2;
	// With these settings not even one page can be charged. The map below still succeeds because a
	// read-only private area asks for no charge.
	sysctl_overcommit_ratio = 0;
	ASSERT_EQ(map(B, 4 * P, R, ANON), B);
	EXPECT_EQ(sys_mprotect(B + P, P, PROT_READ | PROT_WRITE), -ENOMEM);
	// The request covers the second page of four and would split the area in three; a single area
	// here shows that the refusal left no split behind.
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + 4 * P, R}}));
	EXPECT_EQ(vm_committed_as, 0);
	ASSERT_EQ(unmap(B, 4 * P), 0);
}

class MprotectEntries : public VmaTest {
protected:
	void SetUp() override
	{
		fake_pages_setup();
		VmaTest::SetUp();
	}
};

TEST_F(MprotectEntries, present_entries_take_the_new_protection)
{
	ASSERT_EQ(map(B, 3 * P, RW, ANON), B);
	const pte_t dirty = pfn_pte(0x1234, PTE_USER_RW | _PAGE_DIRTY | _PAGE_ACCESSED);
	const pte_t clean = pfn_pte(0x1235, PTE_USER_RW);
	// A migration entry is not present: it stands in for a page on the move and holds the right to
	// restore afterwards. It must lose its write form too, or the page would come back writable in
	// a read-only area.
	const pte_t migrating = swap_value_pte(swap_value_make(SWP_MIGRATION_WRITE, 77));
	*pte_of(mm, B) = dirty;
	*pte_of(mm, B + P) = clean;
	*pte_of(mm, B + 2 * P) = migrating;

	ASSERT_EQ(sys_mprotect(B, 3 * P, PROT_READ), 0);
	for (unsigned long a : {B, B + P}) {
		pte_t e = *pte_of(mm, a);
		EXPECT_TRUE(pte_present(e));
		EXPECT_FALSE(pte_writable(e)) << std::hex << a;
		EXPECT_EQ(e & _PAGE_UR, (pte_t)_PAGE_UR);
	}
	EXPECT_EQ(pte_pfn(*pte_of(mm, B)), 0x1234u);
	EXPECT_TRUE(pte_dirty(*pte_of(mm, B)) && pte_young(*pte_of(mm, B))) << "dirty and accessed bits stay";
	EXPECT_FALSE(pte_dirty(*pte_of(mm, B + P)));
	// Only the type changes from write to read; the offset 77, which names the page, stays.
	EXPECT_EQ(*pte_of(mm, B + 2 * P), swap_value_pte(swap_value_make(SWP_MIGRATION_READ, 77)));

	// The frame numbers were made up and no page reference was taken for them, so the entries are
	// wiped before unmap could try to give those pages back.
	clear_entries(mm);
	ASSERT_EQ(unmap(B, 3 * P), 0);
}

} // namespace
