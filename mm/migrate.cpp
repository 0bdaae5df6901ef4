// Page migration: a page's mappings become migration entries, its cache
// slot, contents and state go to a new frame, and the entries become
// mappings of the new frame. Faults on the entries wait for the old page's
// unlock. Lock order: old page, new page, then the tree lock, or the
// anon_vma / i_mmap lock and each space's page-table lock inside it.
#include <orvane/migrate.h>
#include <orvane/swapops.h>
#include <orvane/swap.h>
#include <orvane/rmap.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/buffer_head.h>
#include <orvane/prio_tree.h>
#include <orvane/fs.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

bool page_has_private_data(const struct page *page) { return PagePrivate(page) || PagePrivate2(page); }

enum zone_stat_item isolated_item(const struct page *page)
{
	return PageSwapBacked(page) ? NR_ISOLATED_ANON : NR_ISOLATED_FILE;
}

void isolated_count(struct page *page, long n) { zone_page_state_add(n, page_zone(page), isolated_item(page)); }

// Restores one area's entry for old as a mapping of page.
void entry_replace_in_area(struct vm_area_struct *vma, struct page *old, struct page *page)
{
	unsigned long address = rmap_address_in_area(page, vma);
	if (address == (unsigned long)-EFAULT)
		return;
	struct mm_struct *mm = vma->vm_mm;
	auto *pgd = (pgd_t *)mm->pgd;
	if (!pgd || !pgd[pgd_index(address)])
		return;
	pte_t *ptep = (pte_t *)pgd[pgd_index(address)] + pte_index(address);
	spin_lock(&mm->page_table_lock);
	pte_t pte = *ptep;
	if (pte_is_swap_entry(pte)) {
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (is_migration_entry(entry) && migration_entry_to_page(entry) == old) {
			get_page(page);
			pte_t mapped = pfn_pte(page_to_pfn(page), vma->vm_page_prot);
			if (is_write_migration_entry(entry))
				mapped = pte_mkwrite(mapped);
			// The entry was not present, so no translation of it is cached.
			*ptep = mapped;
			if (PageAnon(page))
				rmap_add_anon(page, vma, address);
			else
				rmap_add_file(page);
		}
	}
	spin_unlock(&mm->page_table_lock);
}

// A dirty page of a space without a migration operation is written out
// first; the move is tried again once it is clean.
int migration_writeout(struct address_space *mapping, struct page *page)
{
	if (!mapping->a_ops->writepage)
		return -EINVAL;
	if (!clear_page_dirty_for_io(page))
		return -EAGAIN; // someone else started the write
	// The write unlocks the page: the mappings must not wait on it meanwhile.
	migration_entries_replace(page, page);
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.pages_to_write = 1;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.flags = WBC_NONBLOCKING | WBC_FOR_RECLAIM;
	int rc = mapping->a_ops->writepage(page, &wbc);
	if (rc != WRITEPAGE_ACTIVATE)
		lock_page(page);
	return rc < 0 ? -EIO : -EAGAIN;
}

int migration_fallback(struct address_space *mapping, struct page *newpage, struct page *page)
{
	if (PageDirty(page))
		return migration_writeout(mapping, page);
	if (page_has_private_data(page) && !try_to_release_page(page, GFP_KERNEL))
		return -EAGAIN;
	return migrate_page(mapping, newpage, page);
}

int migration_move_to_new(struct page *newpage, struct page *page)
{
	BUG_ON(TestSetPageLocked(newpage));
	newpage->index = page->index;
	newpage->mapping = page->mapping;
	if (PageSwapBacked(page))
		SetPageSwapBacked(newpage);

	struct address_space *mapping = page_mapping(page);
	BUG_ON(!mapping && PageSlab(page));
	int rc;
	if (!mapping)
		rc = migrate_page(nullptr, newpage, page);
	else if (mapping->a_ops && mapping->a_ops->migratepage)
		rc = mapping->a_ops->migratepage(mapping, newpage, page);
	else
		rc = migration_fallback(mapping, newpage, page);
	if (!rc)
		migration_entries_replace(page, newpage);
	else
		newpage->mapping = nullptr;
	unlock_page(newpage);
	return rc;
}

int migration_move_one(migrate_new_page_fn get_new, unsigned long private_word, struct page *page, bool force)
{
	int *result = nullptr;
	struct page *newpage = get_new(page, private_word, &result);
	if (!newpage)
		return -ENOMEM;
	int rc = 0;
	if (page_count(page) == 1)
		goto move_newpage; // freed meanwhile: only the isolation holds it

	rc = -EAGAIN;
	if (TestSetPageLocked(page)) {
		if (!force)
			goto move_newpage;
		lock_page(page);
	}
	if (PageWriteback(page)) {
		if (!force)
			goto unlock;
		wait_on_page_writeback(page);
	}
	{
		// The page's anon_vma must outlive the unmap and the restore.
		rcu_read_guard guard;
		if (!page->mapping) {
			if (!PageAnon(page) && page_has_private_data(page)) {
				// Truncated but still holding buffers: free them, try later.
				try_to_free_buffers(page);
				goto unlock;
			}
		} else {
			rmap_unmap(page, UNMAP_MIGRATION | UNMAP_IGNORE_MLOCK | UNMAP_IGNORE_ACCESS);
		}
		if (page_mapcount(page) == 0)
			rc = migration_move_to_new(newpage, page);
		if (rc)
			migration_entries_replace(page, page);
	}
unlock:
	unlock_page(page);
	if (rc != -EAGAIN) {
		// A moved page drops its last reference here and is freed.
		list_del(&page->lru);
		isolated_count(page, -1);
		lru_page_putback(page);
	}
move_newpage:
	lru_page_putback(newpage);
	if (result)
		*result = rc; // success is node 0, the only one
	return rc;
}

} // namespace

extern "C" {

void migration_entries_replace(struct page *old, struct page *page)
	// takes the anon_vma or i_mmap lock and each page-table lock in turn
	NO_THREAD_SAFETY_ANALYSIS
{
	if (PageAnon(page)) {
		auto *anon_vma = (struct anon_vma *)((unsigned long)page->mapping - 1);
		spin_lock(&anon_vma->lock);
		struct vm_area_struct *vma;
		list_for_each_entry(vma, &anon_vma->head, anon_vma_node)
			entry_replace_in_area(vma, old, page);
		spin_unlock(&anon_vma->lock);
		return;
	}
	struct address_space *mapping = page->mapping;
	if (!mapping)
		return;
	spin_lock(&mapping->i_mmap_lock);
	struct prio_search_iter iter;
	prio_tree_iter_init(&iter, &mapping->i_mmap, page->index, page->index);
	for (struct vm_area_struct *vma = vma_tree_next(nullptr, &iter); vma; vma = vma_tree_next(vma, &iter))
		entry_replace_in_area(vma, old, page);
	spin_unlock(&mapping->i_mmap_lock);
}

int isolated_pages_putback(struct list_head *list)
{
	int count = 0;
	struct page *page, *next;
	list_for_each_entry_safe(page, next, list, lru) {
		list_del(&page->lru);
		isolated_count(page, -1);
		lru_page_putback(page);
		count++;
	}
	return count;
}

int migration_prepare(void)
{
	lru_pagevecs_drain_everywhere();
	return 0;
}

int pages_migrate_list(struct list_head *from, migrate_new_page_fn get_new, unsigned long private_word)
{
	struct page *page, *next;
	{
		irqsave_scope irq;
		list_for_each_entry(page, from, lru)
			isolated_count(page, 1);
	}
	struct task_struct *self = current;
	bool had_swap_write = self->process_flags & TASK_SWAP_WRITE;
	if (!had_swap_write)
		self->process_flags |= TASK_SWAP_WRITE;

	int retry = 1, failed = 0, rc = 0;
	for (int pass = 0; pass < 10 && retry; pass++) {
		retry = 0;
		list_for_each_entry_safe(page, next, from, lru) {
			_cond_resched();
			rc = migration_move_one(get_new, private_word, page, pass > 2);
			if (rc == -ENOMEM)
				goto out;
			if (rc == -EAGAIN)
				retry++;
			else if (rc)
				failed++;
		}
	}
	rc = 0;
out:
	if (!had_swap_write)
		self->process_flags &= ~TASK_SWAP_WRITE;
	isolated_pages_putback(from);
	return rc ? rc : failed + retry;
}

void migration_entry_fault_wait(struct mm_struct *mm, pgd_t *pmd, unsigned long address)
{
	if (!*pmd)
		return;
	pte_t *ptep = (pte_t *)*pmd + pte_index(address);
	spin_lock(&mm->page_table_lock);
	pte_t pte = *ptep;
	if (!pte_is_swap_entry(pte) || !is_migration_entry(pte_to_swp_entry(pte))) {
		spin_unlock(&mm->page_table_lock);
		return;
	}
	struct page *page = migration_entry_to_page(pte_to_swp_entry(pte));
	// The entry lives only while its page is locked.
	BUG_ON(!PageLocked(page));
	// A zero count: the slot is being switched; the retried fault finds out.
	if (!atomic_inc_not_zero(&page->_count)) {
		spin_unlock(&mm->page_table_lock);
		return;
	}
	spin_unlock(&mm->page_table_lock);
	wait_on_page_locked(page);
	put_page(page);
}

}
