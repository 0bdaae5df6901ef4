// Reverse mapping: from a page to every user entry that maps it. An
// anonymous page reaches its areas through its anon_vma (the page's mapping
// word is the anon_vma + 1); a file page through its file's area tree and
// the nonlinear list. Lock order: i_mmap lock or anon_vma lock, then each
// address space's page-table lock; mmap_sem is only ever tried here.
#include <orvane/rmap.h>
#include "anon_page.h"
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/mmzone.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/fs.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>
#include <orvane/rwsem.h>
#include <orvane/prio_tree.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

// Finds the page-table entries that map a page, then counts references, unmaps or write-protects
// through them. A walk offers each candidate area to vma_address and then to rmap_find_pte, which
// returns the entry with the page-table lock held. The page's _mapcount links the parts: the add
// and remove functions maintain it, and the reference and unmap walks use it to stop early. An
// area must be on its anon_vma's list before its anonymous pages can be found, and detaching the
// last area frees the anon_vma to this cache.
static struct kmem_cache *anon_vma_cachep;

static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}
// The count is stored one below the number of mappings: -1 means unmapped and 0 means mapped once.
// The first add therefore reaches 0 and the last removal goes below it.
static inline bool page_is_mapped(const struct page *page) { return atomic_read(&page->_mapcount) >= 0; }
// Takes the tag of 1 off the mapping word, so the result is a usable pointer only for an anonymous
// page.
static inline struct anon_vma *page_anon(const struct page *page)
{
	return (struct anon_vma *)((unsigned long)page->mapping - 1);
}
// Tests and clears the accessed bit; callers hold the page-table lock. The flush matters because a
// translation left in the TLB could let later accesses pass without setting the bit again.
static inline bool pte_young_clear(struct mm_struct *mm, unsigned long address, pte_t *pte)
{
	if (!(*pte & _PAGE_ACCESSED))
		return false;
	*pte &= ~(pte_t)_PAGE_ACCESSED;
	local_flush_tlb_page(&mm->context, address);
	return true;
}
// Hands back the old entry, since callers still need its dirty and write bits after it is gone.
static inline pte_t pte_clear_flush(struct mm_struct *mm, unsigned long address, pte_t *pte)
{
	pte_t old = *pte;
	*pte = 0;
	local_flush_tlb_page(&mm->context, address);
	return old;
}
// Must run before the counters are lowered, or the peak is lost. With file_rss 30, anon_rss 50 and
// a stored peak of 70, the peak becomes 80; a stored 90 stays.
static void hiwater_rss_update(struct mm_struct *mm)
{
	unsigned long rss = mm->file_rss + mm->anon_rss;
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

extern "C" {

// anon_vma_ensure uses a fresh object without initialising it, so the lock and the empty list come
// from here. Objects must also go back to the cache in that state: unlocked and with no areas
// listed.
static void anon_vma_ctor(void *data)
{
	auto *anon_vma = (struct anon_vma *)data;
	__raw_spin_lock_init(&anon_vma->lock.rlock, "&(&anon_vma->lock)->rlock", nullptr);
	INIT_LIST_HEAD(&anon_vma->head);
}

void anon_vma_cache_init(void)
{
	// SLAB_DESTROY_BY_RCU keeps the memory of a freed object usable as an anon_vma until RCU
	// readers are done. anon_vma_lock_page depends on this, as it may lock an object that was
	// freed a moment earlier. The object may by then serve other areas, which is why the walks
	// still compare each entry with the page.
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0, SLAB_DESTROY_BY_RCU | SLAB_PANIC,
					    anon_vma_ctor);
}

// ---- anon_vma lists ---------------------------------------------------------

// May the anonymous pages of a and b (b right after a) share one anon_vma:
// they abut with contiguous page offsets and differ at most in protection;
// the neighbour (the area that already has one) must not have close.
static bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b, struct vm_area_struct *neighbour)
{
	u32 rwx = AREA_READ | AREA_WRITE | AREA_EXEC;
	// Combines b's protection bits with the rest of a's flags, so the comparison below cannot fail
	// on read, write or execute alone.
	u32 flags = (a->vm_flags & ~rwx) | (b->vm_flags & rwx);
	// The offsets must run on as well as the addresses: if a covers 3 pages from offset 10, b has
	// to start at offset 13.
	return a->vm_end == b->vm_start && ((b->vm_flags ^ flags) & ~AREA_CAN_NONLINEAR) == 0 &&
	       a->vm_file == b->vm_file && !(neighbour->vm_ops && neighbour->vm_ops->close) &&
	       b->vm_pgoff == a->vm_pgoff + vma_pages(a);
}

// Tries the following area first because vm_next gives it directly; the preceding one needs a
// lookup. Returns null when neither neighbour has an anon_vma that fits.
struct anon_vma *anon_vma_find_mergeable(struct vm_area_struct *vma)
{
	struct vm_area_struct *near = vma->vm_next;
	if (near && near->anon_vma && anon_vma_compatible(vma, near, near))
		return near->anon_vma;

	struct vm_area_struct *prev;
	BUG_ON(find_vma_with_prev(vma->vm_mm, vma->vm_start, &prev) != vma);
	if (prev && prev->anon_vma && anon_vma_compatible(prev, vma, prev))
		return prev->anon_vma;
	return nullptr;
}

// Returns 0 once the area has an anon_vma, its own or a neighbour's, and -ENOMEM if none could be
// allocated. The allocation may sleep, so it is done before the spinlocks are taken.
int anon_vma_ensure(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		return 0;
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *allocated = nullptr;
	struct anon_vma *anon_vma = anon_vma_find_mergeable(vma);
	if (!anon_vma) {
		anon_vma = allocated = (struct anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL);
		if (!anon_vma)
			return -ENOMEM;
	}
	spin_lock(&anon_vma->lock);
	spin_lock(&mm->page_table_lock);
	// Another thread may have given the area an anon_vma since the unlocked test at the top. In
	// that case allocated stays set and the spare object is freed below. A neighbour's anon_vma is
	// never freed here, because allocated is then null.
	if (!vma->anon_vma) {
		vma->anon_vma = anon_vma;
		list_add_tail(&vma->anon_vma_node, &anon_vma->head);
		allocated = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	spin_unlock(&anon_vma->lock);
	if (allocated)
		kmem_cache_free(anon_vma_cachep, allocated);
	return 0;
}

void anon_vma_attach(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	if (!anon_vma) {
		INIT_LIST_HEAD(&vma->anon_vma_node);
		return;
	}
	spin_lock(&anon_vma->lock);
	list_add_tail(&vma->anon_vma_node, &anon_vma->head);
	spin_unlock(&anon_vma->lock);
}

// Takes no lock, unlike anon_vma_attach: the caller must already hold the anon_vma's lock.
void anon_vma_link_locked(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		list_add_tail(&vma->anon_vma_node, &vma->anon_vma->head);
}

// For an area being absorbed by vma. Both sit on the same list, so vma's own node keeps it from
// becoming empty and there is nothing to free. The list is changed without locking here.
void anon_vma_drop_merged(struct vm_area_struct *vma, struct vm_area_struct *next)
{
	BUG_ON(vma->anon_vma != next->anon_vma);
	list_del(&next->anon_vma_node);
}

void anon_vma_detach(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = vma->anon_vma;
	if (!anon_vma)
		return;
	spin_lock(&anon_vma->lock);
	list_del(&vma->anon_vma_node);
	bool empty = list_empty(&anon_vma->head);
	// The lock is part of the object, so it has to be released before the object can be freed.
	spin_unlock(&anon_vma->lock);
	if (empty)
		kmem_cache_free(anon_vma_cachep, anon_vma);
}

struct anon_vma *anon_vma_lock_page(struct page *page)
	// returns inside an RCU section, holding the anon_vma's lock, when it finds one
	NO_THREAD_SAFETY_ANALYSIS
{
	// The RCU section opens before the mapping word is read, so the anon_vma's memory cannot be
	// given back between that read and taking the lock. On success both the section and the lock
	// stay held until anon_vma_unlock_page.
	rcu_read_lock();
	unsigned long mapping = (unsigned long)__atomic_load_n(&page->mapping, __ATOMIC_RELAXED);
	// The mapping word may be stale: only a still-mapped page pins it.
	if ((mapping & 1) && page_is_mapped(page)) {
		auto *anon_vma = (struct anon_vma *)(mapping - 1);
		spin_lock(&anon_vma->lock);
		return anon_vma;
	}
	rcu_read_unlock();
	return nullptr;
}

void anon_vma_unlock_page(struct anon_vma *anon_vma)
	// releases what anon_vma_lock_page took
	NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock(&anon_vma->lock);
	rcu_read_unlock();
}

// ---- adding and removing mappings ---------------------------------------

void rmap_add_new_anon(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	rmap_add_new_anon_inline(page, vma, address);
}

void rmap_add_anon(struct page *page, struct vm_area_struct *vma, unsigned long address)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(address < vma->vm_start || address >= vma->vm_end);
	// The first mapping records the anon_vma and offset in the page. Later ones must agree with
	// that record, since it is the only way back from the page to its areas.
	if (atomic_inc_return(&page->_mapcount) == 0) {
		page_set_anon(page, vma, address);
		zone_page_state_add(1, page_zone(page), NR_ANON_PAGES);
	} else {
		BUG_ON(page_anon(page) != vma->anon_vma);
		BUG_ON(page->index != (u32)linear_index(vma, address));
	}
}

void rmap_add_file(struct page *page)
{
	if (atomic_inc_return(&page->_mapcount) == 0)
		zone_page_state_add(1, page_zone(page), NR_FILE_MAPPED);
}

// Leaves the page's mapping word as it was, so the word can outlive the last mapping. PageAnon
// still picks the right counter for that reason.
void rmap_remove(struct page *page)
{
	if (atomic_add_return(-1, &page->_mapcount) < 0)
		zone_page_state_add(-1, page_zone(page), PageAnon(page) ? NR_ANON_PAGES : NR_FILE_MAPPED);
}

// ---- finding entries --------------------------------------------------------

static unsigned long vma_address(struct page *page, struct vm_area_struct *vma)
{
	unsigned long pgoff = page->index;
	// With 4 KB pages, an area at 0x400000 with vm_pgoff 16 holds page index 18 at 0x402000. For
	// an index below vm_pgoff the subtraction wraps, so the next test checks that case separately.
	// The -EFAULT result is not page-aligned and cannot be mistaken for a real address.
	unsigned long address = vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
	if (pgoff < vma->vm_pgoff || address < vma->vm_start || address >= vma->vm_end)
		return -EFAULT;
	return address;
}

// Nonlinear areas are refused because in them a page's index does not determine its address.
unsigned long rmap_address_in_area(struct page *page, struct vm_area_struct *vma)
{
	if (PageAnon(page)) {
		if (!vma->anon_vma || page_anon(page) != vma->anon_vma)
			return -EFAULT;
	} else if (page->mapping && !(vma->vm_flags & AREA_NONLINEAR)) {
		if (!vma->vm_file || vma->vm_file->f_mapping != page->mapping)
			return -EFAULT;
	} else {
		return -EFAULT;
	}
	return vma_address(page, vma);
}

pte_t *rmap_find_pte(struct page *page, struct mm_struct *mm, unsigned long address, spinlock_t **ptlp, int sync)
	// returns holding the page-table lock it stores in *ptlp when it finds the entry
	NO_THREAD_SAFETY_ANALYSIS
{
	auto *pgd = (pgd_t *)mm->pgd;
	if (!pgd || !pgd[pgd_index(address)])
		return nullptr;
	pte_t *pte = (pte_t *)pgd[pgd_index(address)] + pte_index(address);
	// With sync 0, an entry that looks absent is skipped without the lock. That can miss one which
	// another thread has just zeroed and is about to rewrite under the lock, so callers that need
	// an exact answer pass sync 1.
	if (!sync && !pte_present(*pte))
		return nullptr;
	spinlock_t *ptl = &mm->page_table_lock;
	spin_lock(ptl);
	// The frame is compared under the lock because the address was only computed from the index:
	// the entry may have changed, or may hold another page, such as a private copy.
	if (pte_present(*pte) && pte_pfn(*pte) == page_to_pfn(page)) {
		*ptlp = ptl;
		return pte;
	}
	spin_unlock(ptl);
	return nullptr;
}

int rmap_mapped_in_area(struct page *page, struct vm_area_struct *vma)
	// rmap_find_pte takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long address = vma_address(page, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	pte_t *pte = rmap_find_pte(page, vma->vm_mm, address, &ptl, 1);
	if (!pte)
		return 0;
	spin_unlock(ptl);
	return 1;
}

// ---- recent references --------------------------------------------------

static int rmap_referenced_one(struct page *page, struct vm_area_struct *vma, unsigned *mapcount, u32 *vm_flags)
	// rmap_find_pte takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	int referenced = 0;
	unsigned long address = vma_address(page, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	pte_t *pte = rmap_find_pte(page, mm, address, &ptl, 0);
	if (!pte)
		return 0;
	if (vma->vm_flags & AREA_LOCKED) {
		// A locked area keeps the page: the walk stops after it.
		*mapcount = 0;
		*vm_flags |= AREA_LOCKED;
		spin_unlock(ptl);
		return 0;
	}
	// The accessed bit is cleared in either case, but a use through an area marked for sequential
	// reading does not count as a reference.
	if (pte_young_clear(mm, address, pte) && !(vma->vm_flags & AREA_SEQ_READ))
		referenced++;
	// Another address space that holds the swap token while its mmap_sem is taken earns its pages
	// an extra reference, which favours keeping them.
	if (mm != current->addr_space && swap_token_holds(mm) && anon_rwsem_is_locked(&mm->mmap_sem))
		referenced++;
	(*mapcount)--;
	spin_unlock(ptl);
	if (referenced)
		*vm_flags |= vma->vm_flags;
	return referenced;
}

static int rmap_referenced_anon(struct page *page, u32 *vm_flags)
{
	struct anon_vma *anon_vma = anon_vma_lock_page(page);
	if (!anon_vma)
		return 0;
	int referenced = 0;
	// The number of mappings still to be found. Each one found lowers it, so the walk ends without
	// visiting areas that cannot map the page.
	unsigned mapcount = (unsigned)page_mapcount(page);
	struct vm_area_struct *vma;
	list_for_each_entry(vma, &anon_vma->head, anon_vma_node) {
		referenced += rmap_referenced_one(page, vma, &mapcount, vm_flags);
		if (!mapcount)
			break;
	}
	anon_vma_unlock_page(anon_vma);
	return referenced;
}

static int rmap_referenced_file(struct page *page, u32 *vm_flags)
{
	struct address_space *mapping = page->mapping;
	BUG_ON(PageAnon(page));
	BUG_ON(!PageLocked(page));
	int referenced = 0;
	unsigned long pgoff = page->index;
	spin_lock(&mapping->i_mmap_lock);
	unsigned mapcount = (unsigned)page_mapcount(page);
	struct prio_search_iter iter;
	// A query from pgoff to pgoff yields just the areas whose offset interval contains this page.
	// Areas on the nonlinear list are not visited, so references through them go uncounted.
	prio_tree_iter_init(&iter, &mapping->i_mmap, (u32)pgoff, (u32)pgoff);
	for (struct vm_area_struct *vma = vma_tree_next(nullptr, &iter); vma; vma = vma_tree_next(vma, &iter)) {
		referenced += rmap_referenced_one(page, vma, &mapcount, vm_flags);
		if (!mapcount)
			break;
	}
	spin_unlock(&mapping->i_mmap_lock);
	return referenced;
}

// Returns the number of references seen and collects in vm_flags the flags of the areas that gave
// them. A file page has to be locked for its walk; when the caller does not hold the lock, it is
// only tried, never waited for.
int rmap_referenced(struct page *page, int is_locked, void *, u32 *vm_flags)
{
	int referenced = 0;
	if (TestClearPageReferenced(page))
		referenced++;
	*vm_flags = 0;
	if (page_is_mapped(page) && page->mapping) {
		if (PageAnon(page)) {
			referenced += rmap_referenced_anon(page, vm_flags);
		} else if (is_locked) {
			referenced += rmap_referenced_file(page, vm_flags);
		} else if (TestSetPageLocked(page)) {
			referenced++; // someone holds the page: count it as used
		} else {
			// The mapping was tested before the lock was obtained and may have gone since.
			if (page->mapping)
				referenced += rmap_referenced_file(page, vm_flags);
			unlock_page(page);
		}
	}
	return referenced;
}

// ---- unmapping --------------------------------------------------------------

// The non-present entry that stands for a page under migration: type 31
// when the old entry was writable, else 30.
static pte_t migration_entry(struct page *page, pte_t old)
{
	return swp_entry_to_pte(make_migration_entry(page, old & _PAGE_RW));
}

// UNMAP_AGAIN is also the result after an entry was removed; rmap_unmap decides on success from
// the map count once the walk is over.
static int rmap_unmap_one(struct page *page, struct vm_area_struct *vma, u32 flags)
	// rmap_find_pte takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	u32 action = flags & UNMAP_ACTION_MASK;
	int ret = UNMAP_AGAIN;
	unsigned long address = vma_address(page, vma);
	if (address == (unsigned long)-EFAULT)
		return UNMAP_AGAIN;
	spinlock_t *ptl;
	pte_t *pte = rmap_find_pte(page, mm, address, &ptl, 0);
	if (!pte)
		return UNMAP_AGAIN;

	if (!(flags & UNMAP_IGNORE_MLOCK) && (vma->vm_flags & AREA_LOCKED)) {
		ret = UNMAP_MLOCK;
		goto out_unmap;
	}
	// A recently used entry stays, but its accessed bit is now clear, so a later attempt succeeds
	// if nobody touches the page in between.
	if (!(flags & UNMAP_IGNORE_ACCESS) && pte_young_clear(mm, address, pte)) {
		ret = UNMAP_FAIL;
		goto out_unmap;
	}

	{
		// The entry is cleared and flushed before its dirty bit is examined, so a write through
		// the old translation is not lost.
		pte_t pteval = pte_clear_flush(mm, address, pte);
		if (pteval & _PAGE_DIRTY)
			set_page_dirty(page);
		hiwater_rss_update(mm);

		if (PageAnon(page)) {
			if (PageSwapCache(page)) {
				unsigned long entry = page_private(page);
				// The entry about to be stored is one more user of the slot, so the slot's count
				// rises first.
				swap_duplicate(swp_entry_t{(u32)entry});
				// An address space holding swap entries must be reachable from init_mm's list. The
				// test is repeated under the lock because another thread may have added it
				// meanwhile.
				if (list_empty(&mm->mmlist)) {
					spin_lock(&mm_swaplist_lock);
					if (list_empty(&mm->mmlist))
						list_add(&mm->mmlist, &init_mm.mmlist);
					spin_unlock(&mm_swaplist_lock);
				}
				// The resident count falls for a swapped page but not for one under migration,
				// whose entry still stands for a page in memory. The file branches below make the
				// same distinction.
				mm->anon_rss--;
				*pte = swp_entry_to_pte(swp_entry_t{(u32)entry});
				BUG_ON(*pte & _PAGE_FILE);
			} else {
				// An anonymous page without a swap slot has no other copy, so nothing but
				// migration may take its entry away.
				BUG_ON(action != UNMAP_MIGRATION);
				*pte = migration_entry(page, pteval);
			}
		} else if (action == UNMAP_MIGRATION) {
			*pte = migration_entry(page, pteval);
		} else {
			mm->file_rss--;
		}
		// The reference goes last, since the page must stay valid while its map count is updated.
		rmap_remove(page);
		put_page(page);
	}
out_unmap:
	spin_unlock(ptl);
	return ret;
}

// Marks the page mlocked when the locked area's owner can be read at once.
static bool rmap_try_mlock(struct page *page, struct vm_area_struct *vma)
{
	bool mlocked = false;
	// The walk holds a spinlock and must not sleep, so mmap_sem is only tried. The area's flags
	// are then read again, as they may have changed before it was held.
	if (anon_down_read_trylock(&vma->vm_mm->mmap_sem)) {
		if (vma->vm_flags & AREA_LOCKED) {
			mlock_page_mark(page);
			mlocked = true;
		}
		anon_up_read(&vma->vm_mm->mmap_sem);
	}
	return mlocked;
}

static int rmap_unmap_anon(struct page *page, u32 flags)
{
	// In munlock mode nothing is unmapped: the walk looks for another locked area that still maps
	// the page, and UNMAP_SUCCESS means there is none.
	bool unlock = (flags & UNMAP_ACTION_MASK) == UNMAP_MUNLOCK;
	int ret = unlock ? UNMAP_SUCCESS : UNMAP_AGAIN;
	bool mlocked = false;
	struct anon_vma *anon_vma = anon_vma_lock_page(page);
	if (!anon_vma)
		return ret;
	struct vm_area_struct *vma;
	list_for_each_entry(vma, &anon_vma->head, anon_vma_node) {
		if (unlock) {
			if (!(vma->vm_flags & AREA_LOCKED) || !rmap_mapped_in_area(page, vma))
				continue;
			ret = UNMAP_MLOCK;
		} else {
			ret = rmap_unmap_one(page, vma, flags);
			if (ret == UNMAP_FAIL || !page_is_mapped(page))
				break;
		}
		if (ret == UNMAP_MLOCK) {
			mlocked = rmap_try_mlock(page, vma);
			if (mlocked)
				break;
		}
	}
	anon_vma_unlock_page(anon_vma);
	if (mlocked)
		return UNMAP_MLOCK;
	// UNMAP_MLOCK is reported only when the page was really marked. If a locked area was met but
	// its mmap_sem was busy, the caller is told to try again.
	if (ret == UNMAP_MLOCK)
		return UNMAP_AGAIN;
	return ret;
}

// Unmaps one 128 KB cluster of a nonlinear area at its scan cursor; true
// when it met the page being reclaimed in a locked area.
static bool rmap_unmap_cluster(unsigned long cursor, unsigned *mapcount, struct vm_area_struct *vma,
			       struct page *check_page)
	// mmap_sem is kept only when the area is locked in memory
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	bool ret = false;
	// Rounding down can land before the area, hence the clipping. With vm_start 0x410000 and
	// cursor 0, the cluster is 0x400000 to 0x420000 and the scan covers 0x410000 to 0x420000.
	unsigned long address = (vma->vm_start + cursor) & ~(unsigned long)(RMAP_CLUSTER_SIZE - 1);
	unsigned long end = address + RMAP_CLUSTER_SIZE;
	if (address < vma->vm_start)
		address = vma->vm_start;
	if (end > vma->vm_end)
		end = vma->vm_end;

	auto *pgd = (pgd_t *)mm->pgd;
	if (!pgd || !pgd[pgd_index(address)])
		return false;

	bool locked_vma = false;
	if (anon_down_read_trylock(&mm->mmap_sem)) {
		locked_vma = vma->vm_flags & AREA_LOCKED;
		if (!locked_vma)
			anon_up_read(&mm->mmap_sem); // keep it only for the mlock marks
	}

	// A cluster is aligned to its own size and lies within one directory entry, so stepping this
	// pointer never leaves the page table.
	pte_t *pte = (pte_t *)pgd[pgd_index(address)] + pte_index(address);
	spin_lock(&mm->page_table_lock);
	hiwater_rss_update(mm);
	for (; address < end; pte++, address += PAGE_SIZE) {
		if (!pte_present(*pte))
			continue;
		struct page *page = pte_normal_page(vma, address, *pte);
		BUG_ON(!page || PageAnon(page));
		// In a locked area every present page is marked mlocked and none is unmapped.
		if (locked_vma) {
			mlock_page_mark(page);
			if (page == check_page)
				ret = true;
			continue;
		}
		if (pte_young_clear(mm, address, pte))
			continue;
		pte_t pteval = pte_clear_flush(mm, address, pte);
		// A page out of its linear place leaves its file offset in the entry, or a later fault
		// would bring in the wrong page. If index 7 sits where the area's layout implies 2, the
		// entry records 7; a page in its linear place needs only the zero entry.
		if (page->index != linear_index(vma, address))
			*pte = pgoff_to_pte(page->index);
		if (pteval & _PAGE_DIRTY)
			set_page_dirty(page);
		rmap_remove(page);
		put_page(page);
		mm->file_rss--;
		(*mapcount)--;
	}
	spin_unlock(&mm->page_table_lock);
	if (locked_vma)
		anon_up_read(&mm->mmap_sem);
	return ret;
}

// For a nonlinear area vm_private_data holds the scan position as a byte offset from vm_start, so
// the next call resumes where this one stopped.
static inline unsigned long nl_cursor(const struct vm_area_struct *vma) { return (unsigned long)vma->vm_private_data; }
static inline void nl_cursor_set(struct vm_area_struct *vma, unsigned long c) { vma->vm_private_data = (void *)c; }

static int rmap_unmap_file(struct page *page, u32 flags)
{
	struct address_space *mapping = page->mapping;
	unsigned long pgoff = page->index;
	bool unlock = (flags & UNMAP_ACTION_MASK) == UNMAP_MUNLOCK;
	int ret = UNMAP_AGAIN;
	bool mlocked = false;
	struct vm_area_struct *vma;

	spin_lock(&mapping->i_mmap_lock);
	struct prio_search_iter iter;
	prio_tree_iter_init(&iter, &mapping->i_mmap, (u32)pgoff, (u32)pgoff);
	for (vma = vma_tree_next(nullptr, &iter); vma; vma = vma_tree_next(vma, &iter)) {
		if (unlock) {
			if (!(vma->vm_flags & AREA_LOCKED) || !rmap_mapped_in_area(page, vma))
				continue;
			ret = UNMAP_MLOCK;
		} else {
			ret = rmap_unmap_one(page, vma, flags);
			if (ret == UNMAP_FAIL || !page_is_mapped(page))
				goto out;
		}
		if (ret == UNMAP_MLOCK) {
			mlocked = rmap_try_mlock(page, vma);
			if (mlocked)
				break;
		}
	}

	if (mlocked || list_empty(&mapping->i_mmap_nonlinear))
		goto out;

	{
		unsigned long max_nl_cursor = 0, max_nl_size = 0;
		list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list) {
			// Whether a locked nonlinear area maps this page is not known without a scan, so
			// munlock does not search it: mlocked stays false and the result becomes UNMAP_AGAIN.
			if (unlock && (vma->vm_flags & AREA_LOCKED)) {
				ret = UNMAP_MLOCK;
				goto out;
			}
			unsigned long cursor = nl_cursor(vma);
			if (cursor > max_nl_cursor)
				max_nl_cursor = cursor;
			cursor = vma->vm_end - vma->vm_start;
			if (cursor > max_nl_size)
				max_nl_size = cursor;
		}
		if (max_nl_size == 0) {
			ret = UNMAP_FAIL;
			goto out;
		}

		// Nothing tells where a nonlinear area maps the page, so clusters are unmapped whatever
		// pages they hold. The page's map count serves as the quota of entries to remove.
		unsigned mapcount = (unsigned)page_mapcount(page);
		if (!mapcount)
			goto out;
		__cond_resched_lock(&mapping->i_mmap_lock);

		// The largest area size is rounded up to whole clusters. At 300 KB it becomes 384 KB, and
		// starting from zero cursors the loop makes three rounds, with limits of 128, 256 and 384
		// KB.
		max_nl_size = (max_nl_size + RMAP_CLUSTER_SIZE - 1) & ~(unsigned long)(RMAP_CLUSTER_SIZE - 1);
		if (max_nl_cursor == 0)
			max_nl_cursor = RMAP_CLUSTER_SIZE;

		do {
			list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list) {
				unsigned long cursor = nl_cursor(vma);
				while (cursor < max_nl_cursor && cursor < vma->vm_end - vma->vm_start) {
					if (rmap_unmap_cluster(cursor, &mapcount, vma, page))
						mlocked = true; // the page itself sits in a locked area
					cursor += RMAP_CLUSTER_SIZE;
					nl_cursor_set(vma, cursor);
					// One cluster can remove more entries than the quota has left, which wraps the
					// unsigned count; read as an int it is negative and still ends the scan.
					if ((int)mapcount <= 0)
						goto out;
				}
				nl_cursor_set(vma, max_nl_cursor);
			}
			__cond_resched_lock(&mapping->i_mmap_lock);
			max_nl_cursor += RMAP_CLUSTER_SIZE;
		} while (max_nl_cursor <= max_nl_size);

		// A full scan found nothing more: start the next one from the top.
		list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list)
			nl_cursor_set(vma, 0);
	}
out:
	spin_unlock(&mapping->i_mmap_lock);
	if (mlocked)
		return UNMAP_MLOCK;
	if (ret == UNMAP_MLOCK)
		return UNMAP_AGAIN;
	return ret;
}

int rmap_unmap(struct page *page, u32 flags)
{
	BUG_ON(!PageLocked(page));
	int ret = PageAnon(page) ? rmap_unmap_anon(page, flags) : rmap_unmap_file(page, flags);
	// A page with no mappings left counts as a success whatever the last area reported, except
	// when it was marked mlocked.
	if (ret != UNMAP_MLOCK && !page_is_mapped(page))
		ret = UNMAP_SUCCESS;
	return ret;
}
EXPORT_SYMBOL(rmap_unmap);

// The page must be locked and off the LRU lists. Its entries stay in place; only the mlocked mark
// may be set again.
int rmap_munlock(struct page *page)
{
	BUG_ON(!PageLocked(page) || PageLRU(page));
	return PageAnon(page) ? rmap_unmap_anon(page, UNMAP_MUNLOCK) : rmap_unmap_file(page, UNMAP_MUNLOCK);
}

// ---- cleaning shared mappings ---------------------------------------------

static int page_mkclean_one(struct page *page, struct vm_area_struct *vma)
	// rmap_find_pte takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long address = vma_address(page, vma);
	if (address == (unsigned long)-EFAULT)
		return 0;
	spinlock_t *ptl;
	pte_t *pte = rmap_find_pte(page, mm, address, &ptl, 1);
	if (!pte)
		return 0;
	int ret = 0;
	if (*pte & (_PAGE_DIRTY | _PAGE_RW)) {
		// The entry is cleared and flushed before the clean, read-only one is stored, so no stale
		// writable translation remains and the next write has to fault.
		pte_t entry = pte_clear_flush(mm, address, pte);
		*pte = entry & ~(pte_t)(_PAGE_DIRTY | _PAGE_RW);
		ret = 1;
	}
	spin_unlock(ptl);
	return ret;
}

// Returns how many entries were dirty or writable and are now neither; 0 also covers unmapped and
// anonymous pages.
int page_mkclean(struct page *page)
{
	BUG_ON(!PageLocked(page));
	if (!page_is_mapped(page))
		return 0;
	BUG_ON(PageSlab(page));
	if (PageAnon(page)) {
		// Only the swap cache would name a mapping here, and write-out
		// cleaning is never asked for anonymous pages.
		BUG_ON(PageSwapCache(page));
		return 0;
	}
	struct address_space *mapping = page->mapping;
	if (!mapping)
		return 0;
	int ret = 0;
	unsigned long pgoff = page->index;
	spin_lock(&mapping->i_mmap_lock);
	struct prio_search_iter iter;
	prio_tree_iter_init(&iter, &mapping->i_mmap, (u32)pgoff, (u32)pgoff);
	// Private areas are passed over because writes through them go to copies and never dirty the
	// file's page.
	for (struct vm_area_struct *vma = vma_tree_next(nullptr, &iter); vma; vma = vma_tree_next(vma, &iter))
		if (vma->vm_flags & AREA_SHARED)
			ret += page_mkclean_one(page, vma);
	spin_unlock(&mapping->i_mmap_lock);
	return ret;
}
EXPORT_SYMBOL(page_mkclean);

}
