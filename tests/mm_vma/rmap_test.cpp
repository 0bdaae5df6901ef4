// Reverse mapping: anon_vma sharing, map counts, unmapping a page from
// every address space, locked areas, recent references and cleaning; the
// file-area tree with its aliases; a kernel thread adopting a space.
#include "vma_fixture.h"
#include "fake_pages.h"
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/spinlock.h>

namespace {

constexpr unsigned long P = 0x1000;
constexpr unsigned long B = 0x40000000;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
constexpr u32 PTE_USER_RW = _PAGE_PRESENT | _PAGE_SR | _PAGE_UR | _PAGE_SW | _PAGE_UW | _PAGE_PSIZE_4K;

class Rmap : public VmaTest {
protected:
	std::vector<struct mm_struct *> others;
	struct page *page = nullptr;

	void SetUp() override
	{
		fake_pages_setup();
		VmaTest::SetUp();
		page = mem_map + 100;
		page->flags &= ~PAGE_FLAGS_MASK;
		page->mapping = nullptr;
		reset_page_mapcount(page);
		set_page_count(page, 10);
	}
	void TearDown() override
	{
		unmap_all();
		for (auto *o : others) {
			if (!list_empty(&o->mmlist))
				list_del_init(&o->mmlist);
			free_mm(o);
		}
		current->addr_space = mm;
		if (!list_empty(&mm->mmlist))
			list_del_init(&mm->mmlist);
		VmaTest::TearDown();
	}

	// Every space's areas go while the test's files still exist.
	void unmap_all()
	{
		clear_entries(mm);
		for (auto *o : others)
			clear_entries(o);
		for (auto *o : others) {
			current->addr_space = o;
			mm_teardown_mappings(o);
		}
		current->addr_space = mm;
		mm_teardown_mappings(mm);
	}

	// A child's copy of an area, as fork makes it: same range and anon_vma.
	struct vm_area_struct *fork_area(struct vm_area_struct *parent)
	{
		struct mm_struct *child = new_mm();
		others.push_back(child);
		auto *v = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
		v->vm_mm = child;
		v->vm_start = parent->vm_start;
		v->vm_end = parent->vm_end;
		v->vm_flags = parent->vm_flags & ~AREA_ACCOUNT; // the child's copy is not charged here
		v->vm_page_prot = parent->vm_page_prot;
		v->vm_pgoff = parent->vm_pgoff;
		v->anon_vma = parent->anon_vma;
		INIT_LIST_HEAD(&v->anon_vma_node);
		vma_link_all(child, v, nullptr);
		return v;
	}
	void map_page_at(struct vm_area_struct *vma, unsigned long addr, u32 extra = 0)
	{
		*pte_of(vma->vm_mm, addr) = pfn_pte(page_to_pfn(page), PTE_USER_RW | extra);
		vma->vm_mm->anon_rss++;
		get_page(page);
	}
};

TEST_F(Rmap, anon_area_next_to_a_compatible_one_shares_its_anon_vma)
{
	ASSERT_EQ(map(B, 2 * P, PROT_READ, ANON), B);
	// Uncharged both, so they differ in protection only.
	ASSERT_EQ(map(B + 2 * P, 2 * P, PROT_READ | PROT_EXEC, ANON), B + 2 * P);
	ASSERT_EQ(mm->map_count, 2) << "different protections stay apart";
	struct vm_area_struct *first = mm->mmap, *second = first->vm_next;
	ASSERT_EQ(anon_vma_ensure(first), 0);
	ASSERT_NE(first->anon_vma, nullptr);
	ASSERT_EQ(anon_vma_ensure(second), 0);
	EXPECT_EQ(second->anon_vma, first->anon_vma);

	// A neighbour with a gap gets its own.
	ASSERT_EQ(map(B + 8 * P, P, PROT_READ | PROT_WRITE, ANON), B + 8 * P);
	struct vm_area_struct *third = second->vm_next;
	ASSERT_EQ(anon_vma_ensure(third), 0);
	EXPECT_NE(third->anon_vma, first->anon_vma);
}

TEST_F(Rmap, map_counts_and_counters_follow_each_mapping)
{
	ASSERT_EQ(map(B, 4 * P, PROT_READ | PROT_WRITE, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	ASSERT_EQ(anon_vma_ensure(vma), 0);
	long anon = global_page_state(NR_ANON_PAGES);
	rmap_add_new_anon(page, vma, B + 2 * P);
	EXPECT_EQ(page_mapcount(page), 1);
	EXPECT_TRUE(PageAnon(page));
	EXPECT_TRUE(PageSwapBacked(page));
	EXPECT_EQ(page->index, (B + 2 * P) >> PAGE_SHIFT);
	EXPECT_EQ(rmap_address_in_area(page, vma), B + 2 * P);
	EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1);

	SetPageLocked(page);
	rmap_add_anon(page, vma, B + 2 * P);
	EXPECT_EQ(page_mapcount(page), 2);
	EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1) << "counted once";
	rmap_remove(page);
	rmap_remove(page);
	EXPECT_EQ(page_mapcount(page), 0);
	EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon);
	ClearPageLocked(page);

	// Another area's anon_vma does not find it.
	ASSERT_EQ(map(B + 8 * P, P, PROT_READ, ANON), B + 8 * P);
	struct vm_area_struct *other = vma->vm_next;
	ASSERT_EQ(anon_vma_ensure(other), 0);
	EXPECT_EQ((long)rmap_address_in_area(page, other), -EFAULT);
	page->mapping = nullptr;
}

TEST_F(Rmap, unmap_reaches_every_forked_copy_and_leaves_swap_entries)
{
	ASSERT_EQ(map(B, 2 * P, PROT_READ | PROT_WRITE, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	ASSERT_EQ(anon_vma_ensure(vma), 0);
	rmap_add_new_anon(page, vma, B + P);
	map_page_at(vma, B + P);
	std::vector<struct vm_area_struct *> all = {vma};
	for (int i = 0; i < 2; i++) {
		struct vm_area_struct *copy = fork_area(vma);
		atomic_inc(&page->_mapcount);
		map_page_at(copy, B + P);
		all.push_back(copy);
	}
	const unsigned long entry = swp_entry(1, 0x1234).val;
	SetPageSwapCache(page);
	set_page_private(page, entry);
	SetPageLocked(page);
	int refs = page_count(page);

	// A recently used entry makes the first attempt fail and loses its bit.
	*pte_of(all[1]->vm_mm, B + P) |= _PAGE_ACCESSED;
	EXPECT_EQ(rmap_unmap(page, UNMAP_NORMAL), UNMAP_FAIL);
	EXPECT_FALSE(*pte_of(all[1]->vm_mm, B + P) & _PAGE_ACCESSED);
	EXPECT_EQ(page_mapcount(page), 2) << "the walk stopped at the used entry";

	EXPECT_EQ(rmap_unmap(page, UNMAP_NORMAL), UNMAP_SUCCESS);
	EXPECT_EQ(page_mapcount(page), 0);
	EXPECT_EQ(page_count(page), refs - 3);
	for (auto *v : all) {
		EXPECT_EQ(*pte_of(v->vm_mm, B + P), swap_value_pte(swap_value_make(1, 0x1234)));
		EXPECT_EQ(v->vm_mm->anon_rss, 0u);
		EXPECT_FALSE(list_empty(&v->vm_mm->mmlist)) << "on the list of swapping spaces";
	}
	ClearPageSwapCache(page);
	ClearPageLocked(page);
	page->mapping = nullptr;
}

TEST_F(Rmap, locked_areas_keep_the_page_and_mark_it)
{
	ASSERT_EQ(map(B, P, PROT_READ | PROT_WRITE, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	ASSERT_EQ(anon_vma_ensure(vma), 0);
	rmap_add_new_anon(page, vma, B);
	map_page_at(vma, B, _PAGE_ACCESSED);
	vma->vm_flags |= AREA_LOCKED;

	u32 flags = 0;
	EXPECT_EQ(rmap_referenced(page, 0, nullptr, &flags), 0);
	EXPECT_TRUE(flags & AREA_LOCKED);
	EXPECT_TRUE(*pte_of(mm, B) & _PAGE_ACCESSED) << "a locked area's bit is left alone";

	SetPageLocked(page);
	EXPECT_EQ(rmap_unmap(page, UNMAP_NORMAL), UNMAP_MLOCK);
	EXPECT_TRUE(PageMlocked(page));
	EXPECT_EQ(page_mapcount(page), 1);
	// With the owner's mmap_sem held the mark cannot be made: try again.
	ClearPageMlocked(page);
	anon_down_write(&mm->mmap_sem);
	EXPECT_EQ(rmap_unmap(page, UNMAP_NORMAL), UNMAP_AGAIN);
	anon_up_write(&mm->mmap_sem);
	EXPECT_FALSE(PageMlocked(page));
	EXPECT_EQ(rmap_munlock(page), UNMAP_MLOCK);
	vma->vm_flags &= ~AREA_LOCKED;
	EXPECT_EQ(rmap_munlock(page), UNMAP_SUCCESS);

	// Unlocked: the used entry counts once and the bit is cleared.
	SetPageReferenced(page);
	EXPECT_EQ(rmap_referenced(page, 1, nullptr, &flags), 2);
	EXPECT_EQ(flags & 7u, PROT_READ | PROT_WRITE);
	EXPECT_FALSE(*pte_of(mm, B) & _PAGE_ACCESSED);
	EXPECT_EQ(rmap_referenced(page, 1, nullptr, &flags), 0);
	rmap_remove(page);
	ClearPageLocked(page);
	ClearPageMlocked(page);
	page->mapping = nullptr;
}

// Another space holding the swap token while its mmap_sem is held (it is
// faulting) counts its mapping as one more use; the scanner's own space,
// an idle holder or a busy non-holder do not.
TEST_F(Rmap, swap_token_holder_busy_elsewhere_counts_as_used)
{
	ASSERT_EQ(map(B, P, PROT_READ | PROT_WRITE, ANON), B);
	struct vm_area_struct *vma = mm->mmap;
	ASSERT_EQ(anon_vma_ensure(vma), 0);
	rmap_add_new_anon(page, vma, B);
	map_page_at(vma, B);
	struct vm_area_struct *copy = fork_area(vma);
	atomic_inc(&page->_mapcount);
	map_page_at(copy, B);
	struct mm_struct *child = copy->vm_mm;

	struct {
		struct mm_struct *holder;
		struct mm_struct *locked;
		int referenced;
	} cases[] = {
		{child, child, 1},
		{child, nullptr, 0},
		{nullptr, child, 0},
		{mm, mm, 0}, // the scanning task's own space
		{mm, child, 0},
	};
	for (const auto &c : cases) {
		swap_token_mm = c.holder;
		if (c.locked)
			anon_down_read(&c.locked->mmap_sem);
		u32 flags = 0;
		EXPECT_EQ(rmap_referenced(page, 0, nullptr, &flags), c.referenced)
			<< "holder " << (c.holder == mm ? "own" : c.holder ? "child" : "none") << ", locked "
			<< (c.locked == mm ? "own" : c.locked ? "child" : "none");
		if (c.locked)
			anon_up_read(&c.locked->mmap_sem);
	}
	swap_token_mm = nullptr;
	rmap_remove(page);
	rmap_remove(page);
	page->mapping = nullptr;
}

TEST_F(Rmap, mkclean_write_protects_every_shared_mapping)
{
	test_file f(FM_READ | FM_WRITE);
	ASSERT_EQ(map(B, 2 * P, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, &f.file), B);
	struct mm_struct *second = new_mm();
	others.push_back(second);
	current->addr_space = second;
	ASSERT_EQ(map(B + 4 * P, 2 * P, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, &f.file), B + 4 * P);
	current->addr_space = mm;
	// A private mapping of the same page is not a shared writer.
	ASSERT_EQ(map(B + 8 * P, 2 * P, PROT_READ, MAP_PRIVATE | MAP_FIXED, &f.file), B + 8 * P);

	page->mapping = &f.mapping;
	page->index = 1;
	SetPageLocked(page);
	for (auto [m, addr] : {std::pair{mm, B + P}, std::pair{second, B + 5 * P}}) {
		*pte_of(m, addr) = pfn_pte(page_to_pfn(page), PTE_USER_RW | _PAGE_DIRTY);
		rmap_add_file(page);
	}
	*pte_of(mm, B + 9 * P) = pfn_pte(page_to_pfn(page), _PAGE_PRESENT | _PAGE_UR);
	rmap_add_file(page);

	EXPECT_EQ(page_mkclean(page), 2);
	for (auto [m, addr] : {std::pair{mm, B + P}, std::pair{second, B + 5 * P}}) {
		pte_t e = *pte_of(m, addr);
		EXPECT_TRUE(pte_present(e));
		EXPECT_FALSE(e & (_PAGE_DIRTY | _PAGE_RW)) << std::hex << e;
	}
	EXPECT_EQ(page_mkclean(page), 0) << "nothing left to clean";

	// Unmapping the file page from everyone: file resident counts drop.
	mm->file_rss = 2;
	second->file_rss = 1;
	EXPECT_EQ(rmap_unmap(page, UNMAP_IGNORE_ACCESS), UNMAP_SUCCESS);
	EXPECT_EQ(mm->file_rss + second->file_rss, 0u);
	EXPECT_EQ(*pte_of(second, B + 5 * P), 0u);
	ClearPageLocked(page);
	page->mapping = nullptr;
	unmap_all();
	EXPECT_EQ(f.mapping.i_mmap_writable, 0u);
	EXPECT_EQ(atomic_read(&f.file.f_count), 1);
}

// The file tree with aliases, through the same entry points fork uses.
TEST_F(Rmap, aliases_of_one_interval_are_all_found_and_promoted)
{
	test_file f(FM_READ);
	ASSERT_EQ(map(B, 4 * P, PROT_READ, MAP_PRIVATE | MAP_FIXED, &f.file, 8), B);
	struct vm_area_struct *a = mm->mmap;
	struct vm_area_struct copies[3];
	for (auto &c : copies) {
		c = *a;
		spin_lock(&f.mapping.i_mmap_lock);
		vma_prio_tree_link_alias(&c, a);
		spin_unlock(&f.mapping.i_mmap_lock);
	}
	// Another interval in the same tree.
	ASSERT_EQ(map(B + 8 * P, P, PROT_READ, MAP_PRIVATE | MAP_FIXED, &f.file, 12), B + 8 * P);

	auto found = [&](u32 first, u32 last) {
		std::vector<struct vm_area_struct *> v;
		struct prio_search_iter iter;
		prio_tree_iter_init(&iter, &f.mapping.i_mmap, first, last);
		for (struct vm_area_struct *x = vma_tree_next(nullptr, &iter); x; x = vma_tree_next(x, &iter))
			v.push_back(x);
		return v;
	};
	EXPECT_EQ(found(11, 11).size(), 4u) << "the last page of the interval";
	EXPECT_EQ(found(12, 12), std::vector<struct vm_area_struct *>{a->vm_next}) << "just after it";
	EXPECT_EQ(found(0, 100).size(), 5u);

	// Removing the first alias of a longer list, then the tree node.
	struct vm_area_struct *first_alias = a->shared.vm_set.head;
	vma_tree_remove(first_alias, &f.mapping.i_mmap);
	EXPECT_NE(a->shared.vm_set.head, first_alias);
	EXPECT_EQ(a->shared.vm_set.head->shared.vm_set.head, a);
	EXPECT_EQ(found(8, 8).size(), 3u);
	vma_tree_remove(a, &f.mapping.i_mmap);
	auto left = found(8, 11);
	ASSERT_EQ(left.size(), 2u);
	for (auto *x : left) {
		EXPECT_NE(x, a);
		EXPECT_NE(x, first_alias);
	}
	// Put a back so that unmapping finds it where it belongs.
	vma_tree_insert(a, &f.mapping.i_mmap);
	for (auto *x : left)
		vma_tree_remove(x, &f.mapping.i_mmap);
	EXPECT_EQ(found(0, 100).size(), 2u);
	unmap_all();
	EXPECT_TRUE(prio_tree_empty(&f.mapping.i_mmap));
}

TEST_F(Rmap, kernel_thread_adopts_an_active_space_without_a_reference)
{
	struct mm_struct *saved_active = current->active_addr_space;
	current->active_addr_space = mm;
	int refs = atomic_read(&mm->mm_refs);
	kthread_adopt_user_mm(mm);
	EXPECT_EQ(current->addr_space, mm);
	EXPECT_EQ(atomic_read(&mm->mm_refs), refs);
	kthread_drop_user_mm(mm);
	EXPECT_EQ(current->addr_space, nullptr);
	EXPECT_EQ(current->active_addr_space, mm) << "kept until the next switch";
	current->addr_space = mm;
	current->active_addr_space = saved_active;
}

}
