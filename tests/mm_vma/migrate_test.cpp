// Page migration over the real reverse maps: a mapped page moves to another
// frame with its contents, state and every mapping; a pinned page stays
// where it was with its mappings restored; the fault-side wait.
#include "vma_fixture.h"
#include "fake_pages.h"
#include <orvane/migrate.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/mmzone.h>
#include <orvane/pagemap.h>
#include <orvane/buffer_head.h>
#include <orvane/gfp.h>
#include <orvane/radix-tree.h>
#include <orvane/shmem_fs.h>
#include <algorithm>
#include <functional>

namespace {

constexpr unsigned long P = 0x1000;
constexpr unsigned long B = 0x40000000;
constexpr unsigned long ANON = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
constexpr u32 PTE_USER_RO = _PAGE_PRESENT | _PAGE_SR | _PAGE_UR | _PAGE_PSIZE_4K;

bool new_pages_run_out;
int new_page_calls;
std::vector<struct page *> handed;
std::function<void(int)> new_page_hook;
struct page *give_new(struct page *, unsigned long, int **)
{
	new_page_calls++;
	if (new_page_hook)
		new_page_hook(new_page_calls);
	if (new_pages_run_out)
		return nullptr;
	struct page *p = alloc_page(GFP_KERNEL);
	handed.push_back(p);
	return p;
}

class Migrate : public VmaTest {
protected:
	std::vector<struct mm_struct *> others;
	struct page *old_page = nullptr, *new_page = nullptr;
	struct list_head list;

	void reset(struct page *p)
	{
		p->flags &= ~PAGE_FLAGS_MASK;
		p->mapping = nullptr;
		set_page_private(p, 0);
		reset_page_mapcount(p);
		set_page_count(p, 1);
	}
	void SetUp() override
	{
		fake_pages_setup();
		VmaTest::SetUp();
		old_page = alloc_page(GFP_KERNEL);
		new_page = alloc_page(GFP_KERNEL);
		new_pages_run_out = false;
		new_page_hook = nullptr;
		new_page_calls = 0;
		handed.clear();
		INIT_LIST_HEAD(&list);
	}
	void TearDown() override
	{
		// Pages still in use leave their lists and are freed; those the
		// migration freed already have no references.
		lru_pagevecs_drain_local();
		std::vector<struct page *> all = {old_page, new_page};
		for (struct page *p : handed)
			if (std::find(all.begin(), all.end(), p) == all.end())
				all.push_back(p);
		for (struct page *p : all) {
			if (!page_count(p))
				continue;
			if (PageLRU(p) && !lru_page_isolate(p))
				put_page(p);
			reset(p);
			put_page(p);
		}
		clear_entries(mm);
		for (auto *o : others)
			clear_entries(o);
		for (auto *o : others) {
			current->addr_space = o;
			mm_teardown_mappings(o);
			if (!list_empty(&o->mmlist))
				list_del_init(&o->mmlist);
			free_mm(o);
		}
		others.clear();
		current->addr_space = mm;
		if (!list_empty(&mm->mmlist))
			list_del_init(&mm->mmlist);
		mm_teardown_mappings(mm);
		reset(old_page);
		reset(new_page);
		VmaTest::TearDown();
	}
	struct vm_area_struct *fork_area(struct vm_area_struct *parent)
	{
		struct mm_struct *child = new_mm();
		others.push_back(child);
		auto *v = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
		v->vm_mm = child;
		v->vm_start = parent->vm_start;
		v->vm_end = parent->vm_end;
		v->vm_flags = parent->vm_flags & ~AREA_ACCOUNT;
		v->vm_page_prot = parent->vm_page_prot;
		v->vm_pgoff = parent->vm_pgoff;
		v->anon_vma = parent->anon_vma;
		INIT_LIST_HEAD(&v->anon_vma_node);
		vma_link_all(child, v, nullptr);
		return v;
	}
	// One anonymous page at B + P in the first space and two forked copies;
	// the second copy maps it read-only.
	std::vector<struct vm_area_struct *> map_three()
	{
		EXPECT_EQ(map(B, 2 * P, PROT_READ | PROT_WRITE, ANON), B);
		struct vm_area_struct *vma = mm->mmap;
		EXPECT_EQ(anon_vma_ensure(vma), 0);
		rmap_add_new_anon(old_page, vma, B + P);
		std::vector<struct vm_area_struct *> all = {vma, fork_area(vma), fork_area(vma)};
		for (size_t i = 0; i < all.size(); i++) {
			if (i)
				atomic_inc(&old_page->_mapcount);
			u32 prot = i == 2 ? PTE_USER_RO : i == 1 ? PTE_USER_RO | _PAGE_SW | _PAGE_UW
								 : PTE_USER_RO | _PAGE_SW | _PAGE_UW | _PAGE_DIRTY;
			*pte_of(all[i]->vm_mm, B + P) = pfn_pte(page_to_pfn(old_page), prot);
			get_page(old_page);
		}
		// Taken off the LRU list as a caller of the migration does.
		lru_pagevecs_drain_local();
		EXPECT_EQ(lru_page_isolate(old_page), 0);
		put_page(old_page); // the allocation's reference
		list_add(&old_page->lru, &list);
		return all;
	}
};

TEST_F(Migrate, moved_page_keeps_contents_state_and_every_mapping)
{
	auto all = map_three();
	auto *src = (unsigned char *)page_address(old_page);
	for (unsigned i = 0; i < P; i++)
		src[i] = (unsigned char)(i * 7 + 3);
	SetPageUptodate(old_page);
	SetPageReferenced(old_page);
	SetPageActive(old_page);
	SetPageError(old_page);
	long anon = global_page_state(NR_ANON_PAGES);
	long isolated = global_page_state(NR_ISOLATED_ANON);

	std::vector<unsigned char> want(src, src + P);
	long in_use = fake_pages_in_use;
	EXPECT_EQ(pages_migrate_list(&list, give_new, 0), 0);
	EXPECT_TRUE(list_empty(&list));
	ASSERT_EQ(new_page_calls, 1);
	struct page *new_page = handed[0];
	EXPECT_EQ(memcmp(page_address(new_page), want.data(), P), 0);
	lru_pagevecs_drain_local();
	EXPECT_EQ(page_count(old_page), 0) << "the old frame was freed";
	EXPECT_EQ(fake_pages_in_use, in_use);
	EXPECT_EQ(page_count(new_page), 3) << "one reference per mapping";
	EXPECT_TRUE(PageUptodate(new_page));
	EXPECT_TRUE(PageReferenced(new_page));
	EXPECT_TRUE(PageError(new_page));
	EXPECT_TRUE(PageActive(new_page));
	EXPECT_TRUE(PageDirty(new_page)) << "the dirty entry's state moved";
	EXPECT_FALSE(PageDirty(old_page));
	EXPECT_TRUE(PageSwapBacked(new_page));
	EXPECT_TRUE(PageAnon(new_page));
	EXPECT_EQ(new_page->index, old_page->index);
	EXPECT_EQ(old_page->mapping, nullptr) << "the old page lost its identity";
	EXPECT_EQ(page_mapcount(old_page), 0);
	EXPECT_EQ(page_mapcount(new_page), 3);
	EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon);
	EXPECT_EQ(global_page_state(NR_ISOLATED_ANON), isolated);
	for (size_t i = 0; i < all.size(); i++) {
		pte_t pte = *pte_of(all[i]->vm_mm, B + P);
		EXPECT_TRUE(pte_present(pte)) << i;
		EXPECT_EQ(pte_pfn(pte), page_to_pfn(new_page)) << i;
		EXPECT_EQ(pte_writable(pte), i != 2) << "write permission kept, " << i;
		EXPECT_EQ(rmap_address_in_area(new_page, all[i]), B + P);
	}
	EXPECT_FALSE(PageLocked(old_page));
	EXPECT_FALSE(PageLocked(new_page));
}

TEST_F(Migrate, pinned_page_keeps_its_frame_and_gets_its_mappings_back)
{
	auto all = map_three();
	get_page(old_page); // someone holds it beyond its mappings
	int refs = page_count(old_page);
	EXPECT_EQ(pages_migrate_list(&list, give_new, 0), 1) << "retried to the end";
	EXPECT_EQ(new_page_calls, 10);
	EXPECT_TRUE(list_empty(&list)) << "put back on its LRU list";
	EXPECT_EQ(page_mapcount(old_page), 3);
	EXPECT_EQ(page_count(old_page), refs) << "every mapping's reference came back";
	for (size_t i = 0; i < all.size(); i++) {
		pte_t pte = *pte_of(all[i]->vm_mm, B + P);
		EXPECT_TRUE(pte_present(pte));
		EXPECT_EQ(pte_pfn(pte), page_to_pfn(old_page));
		EXPECT_EQ(pte_writable(pte), i != 2);
	}
	for (struct page *p : handed) {
		EXPECT_EQ(page_mapcount(p), 0);
		EXPECT_EQ(p->mapping, nullptr);
	}
	lru_pagevecs_drain_local();
	for (struct page *p : handed)
		EXPECT_TRUE(p == old_page || p == new_page || page_count(p) == 0) << "unused new pages are freed";
	put_page(old_page);
}

// A locked page or one under write-back is left alone, mappings and all,
// until the passes that may wait for it.
TEST_F(Migrate, busy_page_waits_for_the_forced_passes)
{
	const struct {
		const char *what;
		unsigned bit;
	} cases[] = {{"locked", PG_locked}, {"under write-back", PG_writeback}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		auto all = map_three();
		page_flag_set(old_page, c.bit);
		bool mapped_while_busy = true;
		new_page_hook = [&](int call) {
			for (auto *v : all)
				mapped_while_busy &= pte_pfn(*pte_of(v->vm_mm, B + P)) == page_to_pfn(old_page) &&
						     pte_present(*pte_of(v->vm_mm, B + P));
			// The fourth pass is the first that waits: let it have the page.
			if (call == 4)
				page_flag_clear(old_page, c.bit);
		};
		EXPECT_EQ(pages_migrate_list(&list, give_new, 0), 0);
		EXPECT_EQ(new_page_calls, 4) << "three passes refused it";
		EXPECT_TRUE(mapped_while_busy);
		ASSERT_EQ(handed.size(), 4u);
		for (auto *v : all)
			EXPECT_EQ(pte_pfn(*pte_of(v->vm_mm, B + P)), page_to_pfn(handed[3]));
		lru_pagevecs_drain_local();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(page_count(handed[i]), 0) << "unused new page freed";
	}
}

// The mappings of a swap-cache page become swap entries; its cache slot
// goes to the new page through the swap cache's own operation, so a dirty
// page moves on the first pass without being written to swap first.
TEST_F(Migrate, swap_cache_page_moves_its_cache_slot)
{
	for (bool dirty : {false, true}) {
		SCOPED_TRACE(dirty ? "dirty" : "clean");
		TearDown();
		SetUp();
		radix_tree_boot_init();
		auto all = map_three();
		if (!dirty)
			*pte_of(mm, B + P) &= ~(pte_t)_PAGE_DIRTY;
		const swp_entry_t entry = swp_entry(1, 0x55);
		SetPageSwapCache(old_page);
		set_page_private(old_page, entry.val);
		get_page(old_page); // the cache's reference
		spin_lock_irq(&swapper_space.tree_lock);
		ASSERT_EQ(radix_tree_insert(&swapper_space.page_tree, entry.val, old_page), 0);
		spin_unlock_irq(&swapper_space.tree_lock);

		EXPECT_EQ(pages_migrate_list(&list, give_new, 0), 0);
		ASSERT_EQ(handed.size(), 1u) << "moved on the first pass";
		struct page *moved = handed[0];
		EXPECT_EQ(radix_tree_lookup(&swapper_space.page_tree, entry.val), moved);
		EXPECT_TRUE(PageSwapCache(moved));
		EXPECT_EQ(page_private(moved), entry.val);
		EXPECT_EQ(PageDirty(moved), dirty);
		EXPECT_FALSE(PageWriteback(moved));
		EXPECT_FALSE(PageDirty(old_page));
		EXPECT_FALSE(PageSwapCache(old_page));
		for (auto *v : all)
			EXPECT_EQ(*pte_of(v->vm_mm, B + P), swp_entry_to_pte(entry));
		lru_pagevecs_drain_local();
		EXPECT_EQ(page_count(old_page), 0);

		spin_lock_irq(&swapper_space.tree_lock);
		radix_tree_delete(&swapper_space.page_tree, entry.val);
		spin_unlock_irq(&swapper_space.tree_lock);
		ClearPageSwapCache(moved);
		ClearPageDirty(moved);
		set_page_private(moved, 0);
	}
}

// A dirty tmpfs page moves through tmpfs's operation on the first pass,
// still dirty and in its file's cache; nothing writes it to swap.
TEST_F(Migrate, dirty_tmpfs_page_moves_without_a_write)
{
	radix_tree_boot_init();
	test_file f(S_IFREG | 0644);
	struct address_space *mapping = &f.mapping;
	spin_lock_init(&mapping->tree_lock);
	INIT_RADIX_TREE(&mapping->page_tree, GFP_KERNEL);
	mapping->a_ops = &tmpfs_aops;
	mapping->backing_dev_info = &tmpfs_backing_dev_info;
	long files = global_page_state(NR_FILE_PAGES), shmem = global_page_state(NR_SHMEM);
	ASSERT_EQ(add_to_page_cache_lru(old_page, mapping, 3, GFP_KERNEL), 0);
	memset(page_address(old_page), 0x6b, P);
	SetPageUptodate(old_page);
	SetPageDirty(old_page);
	unlock_page(old_page);
	lru_pagevecs_drain_local();
	ASSERT_EQ(lru_page_isolate(old_page), 0);
	put_page(old_page); // the allocation's reference
	list_add(&old_page->lru, &list);

	EXPECT_EQ(pages_migrate_list(&list, give_new, 0), 0);
	ASSERT_EQ(handed.size(), 1u) << "moved on the first pass";
	struct page *moved = handed[0];
	EXPECT_EQ(radix_tree_lookup(&mapping->page_tree, 3), moved);
	EXPECT_EQ(moved->mapping, mapping);
	EXPECT_EQ(moved->index, 3u);
	EXPECT_TRUE(PageDirty(moved));
	EXPECT_TRUE(PageSwapBacked(moved));
	EXPECT_FALSE(PageSwapCache(moved)) << "not written to swap";
	EXPECT_FALSE(PageWriteback(moved));
	EXPECT_EQ(((unsigned char *)page_address(moved))[P - 1], 0x6b);
	EXPECT_EQ(global_page_state(NR_FILE_PAGES), files + 1);
	EXPECT_EQ(global_page_state(NR_SHMEM), shmem + 1);
	lru_pagevecs_drain_local();
	EXPECT_EQ(page_count(old_page), 0);

	spin_lock_irq(&mapping->tree_lock);
	radix_tree_delete(&mapping->page_tree, 3);
	mapping->nrpages--;
	zone_page_state_add(-1, page_zone(moved), NR_FILE_PAGES);
	zone_page_state_add(-1, page_zone(moved), NR_SHMEM);
	spin_unlock_irq(&mapping->tree_lock);
	moved->mapping = nullptr;
	ClearPageDirty(moved);
}

TEST_F(Migrate, no_new_page_ends_with_enomem_and_puts_the_page_back)
{
	map_three();
	new_pages_run_out = true;
	EXPECT_EQ(pages_migrate_list(&list, give_new, 0), -ENOMEM);
	EXPECT_TRUE(list_empty(&list));
	EXPECT_EQ(pte_pfn(*pte_of(mm, B + P)), page_to_pfn(old_page));
}

TEST_F(Migrate, address_space_operations_refuse_as_documented)
{
	EXPECT_EQ(fail_migrate_page(nullptr, new_page, old_page), -EIO);
	// An unmapped anonymous page: only the caller's reference may remain.
	set_page_count(old_page, 2);
	EXPECT_EQ(migrate_page(nullptr, new_page, old_page), -EAGAIN);
	set_page_count(old_page, 1);
	memset(page_address(old_page), 0x5a, P);
	SetPageMlocked(old_page);
	long mlocked = global_page_state(NR_MLOCK);
	EXPECT_EQ(migrate_page(nullptr, new_page, old_page), 0);
	EXPECT_EQ(((unsigned char *)page_address(new_page))[P - 1], 0x5a);
	EXPECT_TRUE(PageMlocked(new_page));
	EXPECT_FALSE(PageMlocked(old_page));
	EXPECT_EQ(global_page_state(NR_MLOCK), mlocked) << "moved between zones, not lost";
}

TEST_F(Migrate, cache_page_with_buffers_moves_only_with_its_expected_count)
{
	radix_tree_boot_init();
	test_file f(S_IFREG | 0644);
	struct address_space *mapping = &f.mapping;
	spin_lock_init(&mapping->tree_lock);
	INIT_RADIX_TREE(&mapping->page_tree, GFP_KERNEL);
	old_page->index = 5;
	old_page->mapping = mapping;
	ASSERT_EQ(radix_tree_insert(&mapping->page_tree, 5, old_page), 0);
	struct buffer_head bhs[4] = {};
	for (unsigned i = 0; i < 4; i++) {
		bhs[i].b_page_next = &bhs[(i + 1) % 4];
		set_bh_page(&bhs[i], old_page, i * 1024);
	}
	struct buffer_head *head = &bhs[0];
	attach_page_buffers(old_page, head);
	set_page_count(old_page, 4);         // caller, cache, buffers and one more
	EXPECT_EQ(buffer_migrate_page(mapping, new_page, old_page), -EAGAIN);
	EXPECT_EQ(radix_tree_lookup(&mapping->page_tree, 5), old_page) << "the slot is unchanged";
	EXPECT_EQ(page_count(old_page), 4);

	set_page_count(old_page, 3);
	EXPECT_EQ(buffer_migrate_page(mapping, new_page, old_page), 0);
	EXPECT_EQ(radix_tree_lookup(&mapping->page_tree, 5), new_page);
	EXPECT_FALSE(PagePrivate(old_page));
	EXPECT_EQ(page_private(old_page), 0u);
	ASSERT_TRUE(PagePrivate(new_page));
	struct buffer_head *bh = page_buffers(new_page);
	unsigned long off = 0;
	do {
		EXPECT_EQ(bh->b_page, new_page);
		EXPECT_EQ(bh_offset(bh), off);
		EXPECT_FALSE(buffer_locked(bh));
		off += 1024;
		bh = bh->b_page_next;
	} while (bh != head);
	EXPECT_EQ(off, P);
	EXPECT_EQ(page_count(old_page), 1) << "the cache and the buffers moved their references";
	EXPECT_EQ(page_count(new_page), 3);
	radix_tree_delete(&mapping->page_tree, 5);
	ClearPagePrivate(new_page);
	set_page_private(new_page, 0);
}

TEST_F(Migrate, fault_wait_returns_at_once_when_it_cannot_wait)
{
	ASSERT_EQ(map(B, P, PROT_READ | PROT_WRITE, ANON), B);
	pte_t *ptep = pte_of(mm, B);
	pgd_t *pmd = (pgd_t *)mm->pgd + pgd_index(B);
	SetPageLocked(old_page);
	// A count of 0: the slot is being switched, the fault is retried.
	set_page_count(old_page, 0);
	*ptep = swp_entry_to_pte(make_migration_entry(old_page, true));
	migration_entry_fault_wait(mm, pmd, B);
	EXPECT_EQ(page_count(old_page), 0);
	// An ordinary swap entry is not waited on.
	set_page_count(old_page, 1);
	*ptep = swp_entry_to_pte(swp_entry(2, 77));
	migration_entry_fault_wait(mm, pmd, B);
	EXPECT_EQ(page_count(old_page), 1);
	ClearPageLocked(old_page);
	// The entry names the old frame and the write permission.
	swp_entry_t e = make_migration_entry(old_page, false);
	EXPECT_TRUE(is_migration_entry(e));
	EXPECT_FALSE(is_write_migration_entry(e));
	EXPECT_EQ(migration_entry_to_page(e), old_page);
	EXPECT_TRUE(non_swap_entry(e));
}

} // namespace
