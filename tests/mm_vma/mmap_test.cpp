// Areas: merging and splitting for each neighbour case, mmap, munmap and
// brk with their errors, the free-range search, stack growth, the commit
// charge and special mappings.
#include "vma_fixture.h"
#include <orvane/security.h>
#include <orvane/swap.h>

namespace {

// Addresses in the tables are B plus whole pages of P bytes. B lies well above TASK_UNMAPPED_BASE,
// where the searches without a hint start, so fixed areas and searched ones stay out of each
// other's way.
constexpr unsigned long P = 0x1000;
constexpr unsigned long B = 0x40000000;
// These values serve twice: map() takes them as the protection, and flags_of() ors them straight
// into area flags. The protection bits and the lowest area flag bits must therefore stay equal.
constexpr u32 R = 1, W = 2, X = 4, RW = R | W, RX = R | X;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;

// The areas in before are mapped in the order listed, so neighbours there must differ in
// protection or leave a gap; otherwise they would merge during the setup and the case would test
// something else. The areas in after are in address order.
struct merge_case {
	const char *name;
	std::vector<area_shape> before;
	area_shape mapped;
	std::vector<area_shape> after;
};

// Anonymous private mappings at fixed places, onto the areas before.
const merge_case mmap_cases[] = {
	{"after a compatible area", {{B, B + 2 * P, RW}}, {B + 2 * P, B + 4 * P, RW}, {{B, B + 4 * P, RW}}},
	{"before a compatible area", {{B + 2 * P, B + 4 * P, RW}}, {B, B + 2 * P, RW}, {{B, B + 4 * P, RW}}},
	{"filling the hole between two", {{B, B + P, RW}, {B + 2 * P, B + 3 * P, RW}}, {B + P, B + 2 * P, RW},
	 {{B, B + 3 * P, RW}}},
	{"next to another protection", {{B, B + 2 * P, RW}}, {B + 2 * P, B + 3 * P, R},
	 {{B, B + 2 * P, RW}, {B + 2 * P, B + 3 * P, R}}},
	{"inside, other protection: three areas", {{B, B + 3 * P, RW}}, {B + P, B + 2 * P, R},
	 {{B, B + P, RW}, {B + P, B + 2 * P, R}, {B + 2 * P, B + 3 * P, RW}}},
	{"over the tail of one, joining the next", {{B, B + 2 * P, R}, {B + 2 * P, B + 4 * P, RW}},
	 {B + P, B + 2 * P, RW}, {{B, B + P, R}, {B + P, B + 4 * P, RW}}},
	{"over two whole areas and the gap", {{B, B + P, R}, {B + 2 * P, B + 3 * P, X}}, {B, B + 3 * P, RW},
	 {{B, B + 3 * P, RW}}},
};

using VmaMerge = VmaTest;

TEST_F(VmaMerge, mmap_merges_or_splits_with_its_neighbours)
{
	for (const auto &c : mmap_cases) {
		for (const auto &a : c.before)
			ASSERT_EQ(map(a.start, a.end - a.start, a.prot, ANON), a.start) << c.name;
		// MAP_FIXED first clears whatever lies in the range, then the new area may join its
		// neighbours. In the tail case, page B + P is cut from the read-only area and the new page
		// then joins the RW area at B + 2P, giving one area of three pages.
		EXPECT_EQ(map(c.mapped.start, c.mapped.end - c.mapped.start, c.mapped.prot, ANON), c.mapped.start)
			<< c.name;
		EXPECT_EQ(shapes(), c.after) << c.name;
		check_invariants();
		// No case reaches past B + 4P, so 16 pages clear them all. The next case needs an empty
		// space, and a total_vm other than 0 would show that a merge or a replaced area was
		// counted wrongly.
		ASSERT_EQ(unmap(B, 16 * P), 0);
		EXPECT_EQ(mm->mmap, nullptr);
		EXPECT_EQ(mm->total_vm, 0u) << c.name;
	}
}

// The flags of a read-only or executable anonymous area (not charged).
u32 flags_of(u32 prot) { return prot | AREA_MAYREAD | AREA_MAYWRITE | AREA_MAYEXEC; }

// Unlike merge_case, the range here is covered by existing areas and nothing is mapped anew. When
// merges is false, after must equal before, because a refused merge may not move any boundary.
struct direct_merge_case {
	const char *name;
	std::vector<area_shape> before;
	int prev;          // index of the previous area, -1 for none
	area_shape range;  // the range that takes the protection
	bool merges;
	std::vector<area_shape> after;
};

// vma_try_merge as a protection change calls it: the range lies in the
// areas already.
const direct_merge_case direct_cases[] = {
	{"previous, middle and next become one", {{B, B + P, R}, {B + P, B + 2 * P, X}, {B + 2 * P, B + 3 * P, R}}, 0,
	 {B + P, B + 2 * P, R}, true, {{B, B + 3 * P, R}}},
	{"previous absorbs the whole middle", {{B, B + P, R}, {B + P, B + 2 * P, X}, {B + 2 * P, B + 3 * P, RX}}, 0,
	 {B + P, B + 2 * P, R}, true, {{B, B + 2 * P, R}, {B + 2 * P, B + 3 * P, RX}}},
	{"previous absorbs the head of the middle", {{B, B + P, R}, {B + P, B + 3 * P, X}}, 0, {B + P, B + 2 * P, R},
	 true, {{B, B + 2 * P, R}, {B + 2 * P, B + 3 * P, X}}},
	{"next absorbs the tail of previous", {{B, B + 2 * P, R}, {B + 2 * P, B + 3 * P, X}}, 0,
	 {B + P, B + 2 * P, X}, true, {{B, B + P, R}, {B + P, B + 3 * P, X}}},
	{"next absorbs the whole middle", {{B, B + P, RX}, {B + P, B + 2 * P, R}, {B + 2 * P, B + 3 * P, X}}, 0,
	 {B + P, B + 2 * P, X}, true, {{B, B + P, RX}, {B + P, B + 3 * P, X}}},
	{"no compatible neighbour", {{B, B + P, R}, {B + P, B + 2 * P, X}, {B + 2 * P, B + 3 * P, R}}, 0,
	 {B + P, B + 2 * P, RX}, false, {{B, B + P, R}, {B + P, B + 2 * P, X}, {B + 2 * P, B + 3 * P, R}}},
};

TEST_F(VmaMerge, try_merge_covers_every_neighbour_case)
{
	for (const auto &c : direct_cases) {
		for (const auto &a : c.before)
			ASSERT_EQ(map(a.start, a.end - a.start, a.prot, ANON), a.start) << c.name;
		// The index in the table counts areas in the mm's list, which matches the position in
		// before as long as those areas did not merge. For -1 the loop does not run and the
		// pointer is cleared afterwards.
		struct vm_area_struct *prev = mm->mmap;
		for (int i = 0; i < c.prev; i++)
			prev = prev->vm_next;
		if (c.prev < 0)
			prev = nullptr;
		// An anonymous area here has its own page number as offset, for example 0x40001 for B + P.
		// Passing the same value makes the range continue its neighbours' offsets; a different one
		// would prevent the merge whatever the flags are.
		struct vm_area_struct *got = vma_try_merge(mm, prev, c.range.start, c.range.end, flags_of(c.range.prot),
							   nullptr, nullptr, c.range.start >> PAGE_SHIFT);
		EXPECT_EQ(got != nullptr, c.merges) << c.name;
		if (got) {
			got->vm_flags = flags_of(c.range.prot); // as the protection change does
			// The result may be larger than the range, since it can take in the previous and the
			// next area too, but it must cover the range completely.
			EXPECT_LE(got->vm_start, c.range.start) << c.name;
			EXPECT_GE(got->vm_end, c.range.end) << c.name;
		}
		EXPECT_EQ(shapes(), c.after) << c.name;
		check_invariants();
		ASSERT_EQ(unmap(B, 16 * P), 0);
	}
}

TEST_F(VmaMerge, special_areas_never_merge)
{
	ASSERT_EQ(map(B, P, R, ANON), B);
	// The range touches the area at B, has the same protection and continues its offset, so
	// AREA_IO is the one thing that stands against the merge.
	EXPECT_EQ(vma_try_merge(mm, mm->mmap, B + P, B + 2 * P, flags_of(R) | AREA_IO, nullptr, nullptr, (B + P) >> 12),
		  nullptr);
}

TEST_F(VmaMerge, split_keeps_offsets_and_counts)
{
	// Both values of below must give the same picture from outside. The halves have equal flags
	// and touching ranges, yet must stay two areas: a split does not merge again.
	for (int below : {0, 1}) {
		ASSERT_EQ(map(B, 4 * P, R, ANON), B);
		struct vm_area_struct *vma = mm->mmap;
		ASSERT_EQ(vma_split(mm, vma, B + P, below), 0);
		EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + P, R}, {B + P, B + 4 * P, R}})) << below;
		check_invariants();
		EXPECT_EQ(mm->mmap->vm_next->vm_pgoff, (B + P) >> PAGE_SHIFT);
		ASSERT_EQ(unmap(B, 4 * P), 0);
	}
	// The map-count limit refuses a split.
	ASSERT_EQ(map(B, 4 * P, R, ANON), B);
	int saved = sysctl_max_map_count;
	// With one area and a limit of one, the direct split fails, and so does an unmap that would
	// leave a piece on each side. The checks up to the restore are EXPECT, since a failing ASSERT
	// would leave the test with the global limit still at 1.
	sysctl_max_map_count = 1;
	EXPECT_EQ(vma_split(mm, mm->mmap, B + P, 0), -ENOMEM);
	EXPECT_EQ(unmap(B + P, P), -ENOMEM);
	sysctl_max_map_count = saved;
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + 4 * P, R}}));
}

using VmaMap = VmaTest;

// The fields are the arguments of map() without the file. map() returns an unsigned long that
// carries either an address or a negative error, hence the cast to long when it is compared with
// err.
struct mmap_error_case {
	const char *name;
	unsigned long addr, len, prot, flags, pgoff;
	long err;
};

// The second length wraps to 0 when rounded up to pages and gives -ENOMEM, while a plain 0 gives
// -EINVAL. In the offset case, ~0UL plus two pages wraps round to 1.
const mmap_error_case mmap_errors[] = {
	{"length 0", B, 0, RW, ANON, 0, -EINVAL},
	{"length rounding to 0", B, ~0UL - 0x10, RW, ANON, 0, -ENOMEM},
	{"no map type", B, P, RW, MAP_ANONYMOUS | MAP_FIXED, 0, -EINVAL},
	{"both map types", B, P, RW, MAP_SHARED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -EINVAL},
	{"offset wraps", B, 2 * P, RW, ANON, ~0UL, -EOVERFLOW},
	{"fixed below the minimum address", 0, P, RW, ANON, 0, -EPERM},
	{"past the top", TASK_SIZE - P, 2 * P, RW, ANON, 0, -ENOMEM},
};

TEST_F(VmaMap, mmap_refuses_bad_requests)
{
	for (const auto &c : mmap_errors)
		EXPECT_EQ((long)map(c.addr, c.len, c.prot, c.flags, nullptr, c.pgoff), c.err) << c.name;
	EXPECT_EQ(mm->mmap, nullptr);
	// The refused requests ask for writable memory, so a charge taken before the refusal and not
	// given back would show here.
	EXPECT_EQ(vm_committed_as, 0);
}

TEST_F(VmaMap, hint_below_minimum_is_raised_and_search_goes_bottom_up)
{
	unsigned long saved = mmap_min_addr;
	mmap_min_addr = 0x10000;
	// Without MAP_FIXED the address is a mere hint and is moved up to the minimum; the fixed
	// request below the minimum in mmap_errors is refused instead.
	EXPECT_EQ(map(0x2000, P, RW, MAP_PRIVATE | MAP_ANONYMOUS), 0x10000u);
	mmap_min_addr = saved;

	// No hint: from 0x30000000 up, each search resuming where the last ended.
	EXPECT_EQ(map(0, P, R, MAP_PRIVATE | MAP_ANONYMOUS), TASK_UNMAPPED_BASE);
	EXPECT_EQ(map(0, 2 * P, X, MAP_PRIVATE | MAP_ANONYMOUS), TASK_UNMAPPED_BASE + P);
	EXPECT_EQ(map(0, P, R, MAP_PRIVATE | MAP_ANONYMOUS), TASK_UNMAPPED_BASE + 3 * P);
	// A freed range below the cache is found again.
	ASSERT_EQ(unmap(TASK_UNMAPPED_BASE + P, 2 * P), 0);
	EXPECT_EQ(map(0, 2 * P, RW, MAP_PRIVATE | MAP_ANONYMOUS), TASK_UNMAPPED_BASE + P);
	// A free hint is taken as it stands; a taken one is not.
	EXPECT_EQ(map(B, P, R, MAP_PRIVATE | MAP_ANONYMOUS), B);
	// From the base up, page 0 is taken, pages 1 and 2 were just filled again and page 3 is taken,
	// so the first free page is number 4.
	EXPECT_EQ(map(B, P, RW, MAP_PRIVATE | MAP_ANONYMOUS), TASK_UNMAPPED_BASE + 4 * P);
	check_invariants();
}

TEST_F(VmaMap, private_writable_memory_is_charged_and_uncharged)
{
	ASSERT_EQ(map(B, 4 * P, RW, ANON), B);
	EXPECT_EQ(vm_committed_as, 4);
	// The flag stays with the area so that a later unmap knows to give the charge back. Cutting
	// two pages out below lowers the charge from 4 to 2 and total_vm from 12 to 10.
	EXPECT_TRUE(mm->mmap->vm_flags & AREA_ACCOUNT);
	ASSERT_EQ(map(B + 8 * P, 4 * P, R, ANON), B + 8 * P);
	ASSERT_EQ(map(B + 16 * P, 4 * P, RW, ANON | MAP_NORESERVE), B + 16 * P);
	EXPECT_EQ(vm_committed_as, 4) << "read-only and no-reserve mappings are not charged";
	ASSERT_EQ(unmap(B + P, 2 * P), 0);
	EXPECT_EQ(vm_committed_as, 2);
	EXPECT_EQ(mm->total_vm, 10u);
}

TEST_F(VmaMap, strict_overcommit_stops_at_the_ratio)
{
	unsigned long saved_ram = totalram_pages;
	totalram_pages = 3200;
	sysctl_overcommit_memory = 2;
	sysctl_overcommit_ratio = 50;
	// Allowed: 1600 - 50 for a non-administrator, minus 1/32 of the space.
	ASSERT_EQ(map(B, 1000 * P, RW, ANON), B);
	// With 1000 pages mapped, 1/32 of the space is about 31, so the limit is near 1519. 1000 + 600
	// passes it, 1000 + 500 does not.
	EXPECT_EQ((long)map(B + 2000 * P, 600 * P, RW, ANON), -ENOMEM);
	EXPECT_EQ(vm_committed_as, 1000);
	EXPECT_EQ(map(B + 2000 * P, 500 * P, RW, ANON), B + 2000 * P);
	EXPECT_EQ(map(B + 3000 * P, 600 * P, R, ANON), B + 3000 * P) << "read-only mappings are not charged";
	// No-reserve is ignored in strict mode.
	EXPECT_EQ((long)map(B + 4000 * P, 100 * P, RW, ANON | MAP_NORESERVE), -ENOMEM);
	totalram_pages = saved_ram;
}

TEST_F(VmaMap, file_mappings_follow_the_open_mode)
{
	test_file ro(FM_READ);
	EXPECT_EQ((long)map(B, P, RW, MAP_SHARED | MAP_FIXED, &ro.file), -EACCES);
	ASSERT_EQ(map(B, 2 * P, R, MAP_SHARED | MAP_FIXED, &ro.file), B);
	struct vm_area_struct *vma = mm->mmap;
	// The file is not open for writing, so the area loses the right to become writable later, and
	// AREA_SHARED with it. AREA_MAYSHARE still records that the mapping was asked for as shared.
	EXPECT_FALSE(vma->vm_flags & AREA_MAYWRITE);
	EXPECT_FALSE(vma->vm_flags & AREA_SHARED);
	EXPECT_TRUE(vma->vm_flags & AREA_MAYSHARE);
	EXPECT_EQ(vma->vm_file, &ro.file);
	// One reference belongs to the test file itself and one to the area.
	EXPECT_EQ(atomic_read(&ro.file.f_count), 2);
	// A private writable copy of a read-only file is allowed (and charged).
	EXPECT_EQ(map(B + 4 * P, P, RW, MAP_PRIVATE | MAP_FIXED, &ro.file), B + 4 * P);
	EXPECT_EQ(vm_committed_as, 1);

	test_file wo(FM_WRITE);
	// Even a read-only private mapping needs a file open for reading.
	EXPECT_EQ((long)map(B + 8 * P, P, R, MAP_PRIVATE | MAP_FIXED, &wo.file), -EACCES);
	test_file nommap(FM_READ);
	nommap.fops.mmap = nullptr;
	EXPECT_EQ((long)map(B + 8 * P, P, R, MAP_PRIVATE | MAP_FIXED, &nommap.file), -ENODEV);
	test_file append(FM_READ | FM_WRITE);
	append.inode.i_flags = INODE_APPEND_ONLY;
	// The file is open for writing, so a shared mapping is refused on an append-only inode even
	// when just reading is asked for.
	EXPECT_EQ((long)map(B + 8 * P, P, R, MAP_SHARED | MAP_FIXED, &append.file), -EACCES);

	// The files are locals of the test and die before the fixture's teardown, so the areas that
	// point to them have to go here.
	ASSERT_EQ(unmap(B, 8 * P), 0);
	EXPECT_EQ(atomic_read(&ro.file.f_count), 1);
	EXPECT_TRUE(prio_tree_empty(&ro.mapping.i_mmap));
}

TEST_F(VmaMap, file_areas_stay_in_their_file_tree_through_splits)
{
	test_file f(FM_READ | FM_WRITE);
	ASSERT_EQ(map(B, 4 * P, RW, MAP_SHARED | MAP_FIXED, &f.file, 10), B);
	EXPECT_EQ(f.mapping.i_mmap_writable, 1u);
	// Cutting out page 11 leaves two areas, each with its own file reference and its own count as
	// a shared writable mapping: f_count becomes 1 + 2, i_mmap_writable 2.
	ASSERT_EQ(unmap(B + P, P), 0); // pages 10 | 12 13 stay
	ASSERT_EQ(shapes(), (std::vector<area_shape>{{B, B + P, RW}, {B + 2 * P, B + 4 * P, RW}}));
	EXPECT_EQ(mm->mmap->vm_next->vm_pgoff, 12u);
	EXPECT_EQ(atomic_read(&f.file.f_count), 3);
	EXPECT_EQ(f.mapping.i_mmap_writable, 2u);

	// Collects the start of each area that overlaps the file pages first to last, both included.
	// The tree is searched by file page and not by address: 13 to 20 finds the area holding pages
	// 12 and 13.
	auto found = [&](u32 first, u32 last) {
		std::vector<unsigned long> starts;
		struct prio_search_iter iter;
		prio_tree_iter_init(&iter, &f.mapping.i_mmap, first, last);
		for (struct vm_area_struct *v = vma_tree_next(nullptr, &iter); v; v = vma_tree_next(v, &iter))
			starts.push_back(v->vm_start);
		return starts;
	};
	EXPECT_EQ(found(10, 10), std::vector<unsigned long>{B});
	EXPECT_EQ(found(11, 11), std::vector<unsigned long>{});
	EXPECT_EQ(found(13, 20), std::vector<unsigned long>{B + 2 * P});
	EXPECT_EQ(found(0, 100).size(), 2u);

	ASSERT_EQ(unmap(B, 4 * P), 0);
	EXPECT_EQ(atomic_read(&f.file.f_count), 1);
	EXPECT_EQ(f.mapping.i_mmap_writable, 0u);
	EXPECT_TRUE(prio_tree_empty(&f.mapping.i_mmap));
}

TEST_F(VmaMap, deny_write_holds_for_the_life_of_the_area)
{
	test_file f(FM_READ);
	atomic_set(&f.inode.i_writecount, 0);
	ASSERT_EQ(map(B, P, RX, MAP_PRIVATE | MAP_FIXED | MAP_DENYWRITE, &f.file), B);
	// A negative count stands for mappings that deny writing, a positive one for writers. The area
	// holds its -1 until it is unmapped.
	EXPECT_EQ(atomic_read(&f.inode.i_writecount), -1);
	ASSERT_EQ(unmap(B, P), 0);
	EXPECT_EQ(atomic_read(&f.inode.i_writecount), 0);
	// A file open for writing cannot be mapped with write denial.
	atomic_set(&f.inode.i_writecount, 1);
	EXPECT_EQ((long)map(B, P, RX, MAP_PRIVATE | MAP_FIXED | MAP_DENYWRITE, &f.file), -ETXTBSY);
	// The refused mapping must also have returned its file reference.
	EXPECT_EQ(atomic_read(&f.file.f_count), 1);
}

using VmaUnmap = VmaTest;

TEST_F(VmaUnmap, munmap_cuts_ranges_out_of_areas)
{
	ASSERT_EQ(map(B, 4 * P, RW, ANON), B);
	ASSERT_EQ(unmap(B + P, P), 0);
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + P, RW}, {B + 2 * P, B + 4 * P, RW}}));
	EXPECT_EQ(unmap(B + 8 * P, 4 * P), 0) << "nothing mapped there";
	EXPECT_EQ(unmap(B + P, P), 0);
	// Across the gap and into both areas; a length that is not whole pages
	// is rounded up.
	ASSERT_EQ(map(B + 4 * P, 2 * P, R, ANON), B + 4 * P);
	// P + 1 bytes become two pages, B + 3P to B + 5P: the last page of the RW area and the first
	// of the read-only one.
	ASSERT_EQ(unmap(B + 3 * P, P + 1), 0);
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{B, B + P, RW}, {B + 2 * P, B + 3 * P, RW}, {B + 5 * P, B + 6 * P, R}}));
	check_invariants();
	EXPECT_EQ(mm->total_vm, 3u);
	EXPECT_EQ(vm_committed_as, 2);
	// find_vma returns the first area that ends above the address, which need not contain it. Here
	// the address lies in the gap, so the next area is found.
	EXPECT_EQ(find_vma(mm, B + 3 * P)->vm_start, B + 5 * P);
}

TEST_F(VmaUnmap, munmap_refuses_bad_ranges)
{
	ASSERT_EQ(map(B, P, RW, ANON), B);
	EXPECT_EQ(unmap(B + 1, P), -EINVAL);
	EXPECT_EQ(unmap(B, 0), -EINVAL);
	EXPECT_EQ(unmap(TASK_SIZE + P, P), -EINVAL);
	// The start is valid, but start plus length goes past TASK_SIZE.
	EXPECT_EQ(unmap(B, TASK_SIZE), -EINVAL);
	EXPECT_EQ(shapes().size(), 1u);
}

using VmaBrk = VmaTest;

TEST_F(VmaBrk, brk_grows_shrinks_and_refuses)
{
	const unsigned long code_end = 0x10000000, heap = 0x10100000;
	mm->end_code = code_end;
	mm->start_brk = mm->brk = heap;

	// sys_brk reports failure by returning the old break, not an error code, so each refusal below
	// is seen as an unchanged value.
	EXPECT_EQ(sys_brk(code_end - 1), (long)heap) << "below the code: no change";
	EXPECT_EQ(sys_brk(heap + 0x2500), (long)(heap + 0x2500));
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{heap, heap + 3 * P, R | W | X}}));
	EXPECT_EQ(sys_brk(heap + 0x2800), (long)(heap + 0x2800)) << "same page";
	EXPECT_EQ(sys_brk(heap + P), (long)(heap + P));
	EXPECT_EQ(shapes(), (std::vector<area_shape>{{heap, heap + P, R | W | X}}));
	EXPECT_EQ(vm_committed_as, 1);

	// Growing up to one page below another mapping is refused.
	ASSERT_EQ(map(heap + 4 * P, P, R, ANON), heap + 4 * P);
	// The new break rounds up to heap + 4P, where the other mapping starts. heap + 3P is accepted
	// because it leaves a whole page free between the two.
	EXPECT_EQ(sys_brk(heap + 3 * P + 1), (long)(heap + P));
	EXPECT_EQ(sys_brk(heap + 3 * P), (long)(heap + 3 * P));

	// The data limit counts the heap and the data segment.
	sig->rlimits[RLIMIT_DATA].rlim_cur = 3 * P;
	mm->start_data = 0x1000000;
	mm->end_data = 0x1000000 + P;
	// Two heap pages plus one data page are exactly the limit of 3P, which is allowed; one byte
	// more is refused.
	EXPECT_EQ(sys_brk(heap + 2 * P), (long)(heap + 2 * P)) << "shrinking stays within the limit";
	EXPECT_EQ(sys_brk(heap + 2 * P + 1), (long)(heap + 2 * P));
	check_invariants();
}

using VmaStack = VmaTest;

TEST_F(VmaStack, stack_grows_down_within_its_limit)
{
	ASSERT_EQ(map(B + 8 * P, 4 * P, RW, ANON | MAP_GROWSDOWN), B + 8 * P);
	struct vm_area_struct *stack = mm->mmap;
	// The address is rounded down to its page, so the area grows by two pages. The offset must
	// fall along with the start, or the pages already in the area would change their index.
	EXPECT_EQ(vma_find_or_grow(mm, B + 6 * P + 12), stack);
	EXPECT_EQ(stack->vm_start, B + 6 * P);
	EXPECT_EQ(stack->vm_pgoff, (B + 6 * P) >> PAGE_SHIFT);
	EXPECT_EQ(mm->total_vm, 6u);
	EXPECT_EQ(mm->stack_vm, 6u);
	EXPECT_EQ(vm_committed_as, 6);
	EXPECT_NE(stack->anon_vma, nullptr);

	sig->rlimits[RLIMIT_STACK].rlim_cur = 10 * P;
	// The size counts from the new start to the fixed end at B + 12P: 11 pages for B + P, but
	// exactly 10 for B + 2P, which still fits. A refused growth must leave start and charge as
	// they were.
	EXPECT_EQ(vma_find_or_grow(mm, B + P), nullptr) << "11 pages would pass the limit";
	EXPECT_EQ(stack->vm_start, B + 6 * P);
	EXPECT_EQ(vm_committed_as, 6);
	EXPECT_EQ(vma_find_or_grow(mm, B + 2 * P), stack);

	// Areas that do not grow down are not grown.
	ASSERT_EQ(map(B + 32 * P, P, RW, ANON), B + 32 * P);
	EXPECT_EQ(vma_find_or_grow(mm, B + 31 * P), nullptr);
	check_invariants();
}

using VmaSpecial = VmaTest;

TEST_F(VmaSpecial, special_pages_fault_from_their_array)
{
	static struct page pages[2];
	for (auto &p : pages)
		atomic_set(&p._count, 1);
	// The null entry ends the array. The area is one page longer than the array has pages, so a
	// fault on its third page finds the end and gives FAULT_SIGBUS.
	struct page *array[] = {&pages[0], &pages[1], nullptr};
	ASSERT_EQ(special_pages_map(mm, B, 3 * P, AREA_READ | AREA_MAYREAD, array), 0);
	struct vm_area_struct *vma = mm->mmap;
	EXPECT_TRUE(vma->vm_flags & AREA_DONTEXPAND);
	EXPECT_EQ(mm->total_vm, 3u);
	// The request names the page by offset, counted from the area's vm_pgoff. The handler takes a
	// reference on the page it returns, which raises the count from 1 to 2.
	struct fault_request req = {0, (u32)(vma->vm_pgoff + 1), B + P, nullptr};
	EXPECT_EQ(vma->vm_ops->fault(vma, &req), 0u);
	EXPECT_EQ(req.page, &pages[1]);
	EXPECT_EQ(atomic_read(&pages[1]._count), 2);
	req = {0, (u32)(vma->vm_pgoff + 2), B + 2 * P, nullptr};
	EXPECT_EQ(vma->vm_ops->fault(vma, &req), FAULT_SIGBUS);
	EXPECT_EQ(special_pages_map(mm, B + 2 * P, P, AREA_READ, array), -ENOMEM) << "overlaps";
	EXPECT_EQ(vma_try_merge(mm, vma, B + 3 * P, B + 4 * P, vma->vm_flags, nullptr, nullptr, vma->vm_pgoff + 3),
		  nullptr)
		<< "a close operation keeps it apart";
}

}

namespace {

using VmaCopy = VmaTest;

TEST_F(VmaCopy, copy_keeps_the_offset_or_joins_a_compatible_neighbour)
{
	ASSERT_EQ(map(B, 2 * P, R, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	// The copy is expected to share the original's anon_vma, so there must be one before copying.
	ASSERT_EQ(anon_vma_ensure(vma), 0);
	// Moved away, the copy keeps its page offset (its pages keep their index).
	struct vm_area_struct *moved = vma_copy_to(&vma, B + 16 * P, 2 * P, vma->vm_pgoff);
	ASSERT_NE(moved, nullptr);
	EXPECT_NE(moved, vma);
	EXPECT_EQ(moved->vm_start, B + 16 * P);
	// The copy starts at page number 0x40010 but keeps offset 0x40000.
	EXPECT_EQ(moved->vm_pgoff, B >> PAGE_SHIFT);
	EXPECT_EQ(moved->anon_vma, vma->anon_vma);
	EXPECT_EQ(mm->map_count, 2);
	// Right after its original with the matching offset, it merges back.
	struct vm_area_struct *again = vma_copy_to(&vma, B + 2 * P, P, vma->vm_pgoff + 2);
	EXPECT_EQ(again, vma);
	EXPECT_EQ(vma->vm_end, B + 3 * P);
	EXPECT_EQ(mm->map_count, 2);
	// The test's copies were not counted in total_vm; the unmap below would.
	mm->total_vm += 3;
	ASSERT_EQ(unmap(B, 32 * P), 0);
}

TEST_F(VmaCopy, lock_all_takes_each_mapping_and_anon_vma_once)
{
	test_file f(FM_READ);
	ASSERT_EQ(map(B, P, R, MAP_PRIVATE | MAP_FIXED, &f.file), B);
	// A second area of the same file, so that the walk over the areas meets one mapping twice.
	// Locking it a second time would hang.
	ASSERT_EQ(map(B + 4 * P, P, R, MAP_PRIVATE | MAP_FIXED, &f.file, 4), B + 4 * P);
	ASSERT_EQ(map(B + 8 * P, P, R, ANON), B + 8 * P);
	struct vm_area_struct *anon = mm->mmap->vm_next->vm_next;
	ASSERT_EQ(anon_vma_ensure(anon), 0);
	struct list_head *first = anon->anon_vma->head.next;

	// mmap_sem is held for writing around the whole lock and unlock, so the set of areas cannot
	// change in between.
	anon_down_write(&mm->mmap_sem);
	ASSERT_EQ(mm_lock_all_mappings(mm), 0);
	EXPECT_TRUE(f.mapping.flags & (1u << 24));
	// The lowest bit of the list pointer, free because list heads are aligned, marks an anon_vma
	// as already locked; bit 24 of the flags does this for a file mapping. Unlocking must clear
	// both, or the list pointer would stay unusable.
	EXPECT_EQ((unsigned long)anon->anon_vma->head.next, (unsigned long)first | 1);
	mm_unlock_all_mappings(mm);
	anon_up_write(&mm->mmap_sem);
	EXPECT_FALSE(f.mapping.flags & (1u << 24));
	EXPECT_EQ(anon->anon_vma->head.next, first);
	ASSERT_EQ(unmap(B, 16 * P), 0);
}

}
