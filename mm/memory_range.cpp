// Operations on ranges of user page tables: the walk behind
// get_user_pages and the slow path of pinning, the unmap walk, the fork
// copy, page-table freeing, raw-frame insertion and the physical lookups
// behind I/O areas.
#include "memory_internal.h"
#include <orvane/export.h>
#include <orvane/err.h>
#include <orvane/mman.h>
#include <orvane/rmap.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/mm_lifetime.h>
#include <orvane/cacheflush.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mutex.h>
#include <orvane/hardirq.h>
#include <orvane/mmzone.h>
#include <asm/tlb.h>
#include <asm/io-map.h>

// Walks and edits the two-level page tables of user address spaces. Lookups feed a page walk that
// faults pages in until they can be returned. The unmap walk goes from areas to directory slots to
// single entries, with zap_entry deciding what each entry needs, while fork copies whole tables
// and the insertion calls fill empty entries. Entry changes in user tables and the resident
// counters mostly go under mm->page_table_lock, so tables are allocated before it is taken. A null
// from pte_lookup means no usable table, and callers treat that as nothing mapped.
static pte_t *pte_lookup(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_none(*pgd) || pgd_bad(*pgd))
		return nullptr;
	return pte_offset(pgd, addr);
}

// Gives the page at an address, null when the caller should fault and retry, or an error pointer
// when a fault would not help. user_pages_walk loops on the null, so each null case must be one
// that mm_fault_dispatch can change.
extern "C" struct page *page_lookup_in_area(struct vm_area_struct *vma, unsigned long address, unsigned flags)
{
	struct mm_struct *mm = vma->vm_mm;
	bool no_fault_op = !vma->vm_ops || !vma->vm_ops->fault;
	pte_t *ptep = pte_lookup(mm, address);
	// A dump of an area without a fault handler gets an error here instead of null, so a hole in
	// such an area is reported without a page being faulted in just to be written out.
	if (!ptep || pte_none(*ptep))
		return (flags & WALK_DUMP) && no_fault_op ? (struct page *)ERR_PTR(-EFAULT) : nullptr;

	struct page *page = nullptr;
	spin_lock(&mm->page_table_lock);
	pte_t pte = *ptep;
	if (!pte_present(pte))
		goto out;
	// A forced write may use a read-only entry only after the walk has seen its private copy made
	// (WALK_COW) and the entry is dirty. If either is missing the result is null and the write
	// fault is run again, so the shared original is not handed out for writing.
	if ((flags & WALK_WRITE) && !pte_writable(pte) &&
	    !((flags & WALK_FORCE) && (flags & WALK_COW) && pte_dirty(pte)))
		goto out;
	page = pte_normal_page(vma, address, pte);
	if (!page) {
		// An entry without a normal page is accepted only if it is the zero page, and a dump
		// refuses even that one. Raw device frames end as -EFAULT because they have no page to
		// reference.
		if ((flags & WALK_DUMP) || (unsigned long)pte_pfn(pte) != zero_pfn) {
			page = (struct page *)ERR_PTR(-EFAULT);
			goto out;
		}
		page = pfn_to_page(zero_pfn);
	}
	// The reference is taken while the table lock still holds the entry in place. After the unlock
	// an unmap could drop the mapping's own reference.
	if (flags & WALK_GET)
		get_page(page);
	if (flags & WALK_TOUCH) {
		// The caller will write through its own mapping, which leaves no dirty bit in this entry,
		// so the page itself is marked.
		if ((flags & WALK_WRITE) && !pte_dirty(pte) && !PageDirty(page))
			set_page_dirty(page);
		mark_page_accessed(page);
	}
out:
	spin_unlock(&mm->page_table_lock);
	return page;
}
EXPORT_SYMBOL(page_lookup_in_area);

// Tests the thread's private pending set for SIGKILL alone. Signal 9 is bit 8, so the mask is
// 0x100; other pending signals do not stop a walk.
static bool fatal_signal_pending(struct task_struct *tsk)
{
	return test_tsk_thread_flag(tsk, TIF_SIGPENDING) && (tsk->private_pending.signal[0] & (1u << (SIGKILL - 1)));
}

// Collects up to nr_pages pages from start, area by area, and faults in what is absent. It returns
// the number done if there is one, and the error only when the very first page failed, so callers
// must compare the result with what they asked for. The map lock has to keep the areas in place
// meanwhile.
extern "C" long user_pages_walk(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, long nr_pages,
				unsigned flags, struct page **pages, struct vm_area_struct **vmas)
{
	if (nr_pages <= 0)
		return 0;
	// Page pointers are stored exactly when references are taken; a pointer without a reference
	// could go stale as soon as the table lock drops.
	BUG_ON(!!pages != !!(flags & WALK_GET));
	u32 need = (flags & WALK_WRITE) ? (AREA_WRITE | AREA_MAYWRITE) : (AREA_READ | AREA_MAYREAD);
	// The first mask picks the direction, this one the strictness. A plain write needs AREA_WRITE;
	// a forced write leaves only AREA_MAYWRITE, so a read-only area that could be made writable
	// passes.
	need &= (flags & WALK_FORCE) ? (AREA_MAYREAD | AREA_MAYWRITE) : (AREA_READ | AREA_WRITE);
	long done = 0;
	long err = 0;

	do {
		struct vm_area_struct *vma = vma_find_or_grow(mm, start);
		// No gate area on this platform: an address outside every area fails.
		if (!vma || (vma->vm_flags & (AREA_IO | AREA_PFNMAP)) || !(vma->vm_flags & need)) {
			err = -EFAULT;
			break;
		}
		// A copy of the flags for each area: WALK_COW, added below, must not carry over to the
		// next area.
		unsigned walk = flags;
		do {
			if (fatal_signal_pending(tsk)) {
				err = -ERESTARTSYS;
				goto end;
			}
			cond_resched();
			struct page *page;
			// A successful fault does not promise that the entry is still there when it is looked
			// up again, so lookup and fault alternate until a page or an error comes out.
			while (!(page = page_lookup_in_area(vma, start, walk))) {
				unsigned ret = mm_fault_dispatch(mm, vma, start, (walk & WALK_WRITE) ? FREQ_WRITE : 0);
				if (ret & FAULT_ERROR) {
					err = (ret & FAULT_OOM) ? -ENOMEM : -EFAULT;
					goto end;
				}
				if (ret & FAULT_MAJOR)
					tsk->acct.maj_flt++;
				else
					tsk->acct.min_flt++;
				// In an area without AREA_WRITE the handler makes the private copy but the entry
				// stays read-only. Without this flag the lookup would refuse it each time and the
				// loop would not end.
				if ((ret & FAULT_WRITE) && !(vma->vm_flags & AREA_WRITE))
					walk |= WALK_COW;
				cond_resched();
			}
			if (IS_ERR(page)) {
				err = PTR_ERR(page);
				goto end;
			}
			if (pages) {
				flush_dcache_page(page);
				pages[done] = page;
			}
			if (vmas)
				vmas[done] = vma;
			done++;
			start += PAGE_SIZE;
			nr_pages--;
		} while (nr_pages && start < vma->vm_end);
	} while (nr_pages);
end:
	// Pages gathered before an error stay referenced in pages[], and the caller has to put them.
	// The error itself is dropped in that case.
	return done ? done : err;
}
EXPORT_SYMBOL(user_pages_walk);

// Turns the write and force arguments into walk flags. References are taken only if the caller
// passes an array for the pages; with a null array the call just faults the range in.
extern "C" long get_user_pages(struct task_struct *tsk, struct mm_struct *mm, unsigned long start, long nr_pages,
			       int write, int force, struct page **pages, struct vm_area_struct **vmas)
{
	unsigned flags = WALK_TOUCH;
	if (pages)
		flags |= WALK_GET;
	if (write)
		flags |= WALK_WRITE;
	if (force)
		flags |= WALK_FORCE;
	return user_pages_walk(tsk, mm, start, nr_pages, flags, pages, vmas);
}
EXPORT_SYMBOL(get_user_pages);

// The slow path of pinning: the page walk under the map lock.
extern "C" int user_pages_pin_generic(unsigned long start, int nr_pages, int write, struct page **pages)
{
	// The range belongs to the current task. The read lock spans the whole walk, since the walk
	// keeps using an area across faults and rescheduling.
	struct mm_struct *mm = current->addr_space;
	anon_down_read(&mm->mmap_sem);
	long ret = get_user_pages(current, mm, start, nr_pages, write, 0, pages, nullptr);
	anon_up_read(&mm->mmap_sem);
	return (int)ret;
}

// One page for a core dump, or null for a hole, a zero page or an error, which the dumper can
// skip. WALK_FORCE reads areas without read permission too, and the caller owns a reference to the
// page returned.
extern "C" struct page *coredump_page_get(unsigned long addr)
{
	struct page *page;
	if (user_pages_walk(current, current->addr_space, addr, 1, WALK_FORCE | WALK_DUMP | WALK_GET, &page,
			    nullptr) < 1)
		return nullptr;
	return page;
}

// Faults in a range that must lie within one area. A partial result counts as failure: 0 means
// that every page was reached.
extern "C" int pages_make_present(unsigned long start, unsigned long end)
{
	struct mm_struct *mm = current->addr_space;
	struct vm_area_struct *vma = find_vma(mm, start);
	if (!vma)
		return -ENOMEM;
	BUG_ON(start >= end || end > vma->vm_end);
	// The end is rounded up: start 0x1000 and end 0x2800 give (0x3000 - 0x1000) >> 12 = 2 pages
	// with 4 KiB pages.
	long len = (long)((PAGE_ALIGN(end) - start) >> PAGE_SHIFT);
	// Writable areas are faulted for writing, so private copies are made now and not at the first
	// store.
	long ret = get_user_pages(current, mm, start, len, (vma->vm_flags & AREA_WRITE) != 0, 0, nullptr, nullptr);
	if (ret < 0)
		return (int)ret;
	return ret == len ? 0 : -EFAULT;
}

// Copies between a kernel buffer and another task's memory, a page at a time, and returns the
// bytes moved. A short count, or 0 when the task has no address space, is the only sign of
// failure.
extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, int write)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	anon_down_read(&mm->mmap_sem);
	char *p = (char *)buf;
	int done = 0;
	while (done < len) {
		struct page *page;
		struct vm_area_struct *vma;
		long got = get_user_pages(tsk, mm, addr, 1, write, 1, &page, &vma);
		// No page can be had, as with device memory, so the area's own access method is tried. It
		// may move fewer bytes than asked, and the loop goes on from where it stopped.
		if (got <= 0) {
			vma = find_vma(mm, addr);
			if (!vma || vma->vm_start > addr || !vma->vm_ops || !vma->vm_ops->access)
				break;
			int n = vma->vm_ops->access(vma, addr, p, len - done, write);
			if (n <= 0)
				break;
			done += n;
			p += n;
			addr += (unsigned long)n;
			continue;
		}
		unsigned long off = addr & ~PAGE_MASK;
		// Stops at the page end. With 4 KiB pages, offset 0xff0 and 0x40 bytes left, the first
		// round copies 0x10 bytes and the next starts at offset 0.
		int n = (int)min((unsigned long)(len - done), PAGE_SIZE - off);
		char *k = (char *)kmap(page);
		if (write) {
			memcpy(k + off, p, (size_t)n);
			// The bytes may be instructions, such as a breakpoint set by a debugger, so the
			// instruction cache is brought in line before the page is let go.
			flush_icache_user_range(vma, page, addr, n);
			set_page_dirty_lock(page);
		} else {
			memcpy(p, k + off, (size_t)n);
		}
		kunmap(page);
		put_page(page);
		done += n;
		p += n;
		addr += (unsigned long)n;
	}
	anon_up_read(&mm->mmap_sem);
	mmput(mm);
	return done;
}
EXPORT_SYMBOL(access_process_vm);

// Unmap walk: budget in bytes of mapping between rescheduling points.
static constexpr long ZAP_BLOCK = 0x400000;

// The page behind a present entry: the common case in line, the rest
// (special entries, frames past memory) by the general test.
static inline struct page *entry_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = (unsigned long)pte_pfn(pte);
	// The range test comes before pfn_to_page because a frame past the last page has no struct
	// page to point to.
	if (likely(!pte_special(pte) && pfn <= highest_page_pfn))
		return pfn_to_page(pfn);
	return pte_normal_page(vma, addr, pte);
}

// Counter changes collected over one pass and added to the mm once, instead of at every entry.
// Unmapping makes them negative, fork positive.
struct rss_delta {
	long file, anon;
};

// Clears one entry that is not none (table lock held); false when the
// details keep it.
static __always_inline bool zap_entry(struct mmu_gather *tlb, struct vm_area_struct *vma, pte_t *ptep, unsigned long addr,
			     struct zap_details *d, struct rss_delta *rss)
{
	pte_t pte = *ptep;
	if (pte_present(pte)) {
		struct page *page = entry_page(vma, addr, pte);
		if (d && page) {
			// With a mapping to check, only pages still belonging to that file go. A private copy
			// has a different page->mapping and is kept, which is how unmap_mapping_range spares
			// such copies when even_cows is 0.
			if (d->check_mapping && d->check_mapping != page->mapping)
				return false;
			// A nonlinear area is walked whole, so the hole is applied here by the page's own file
			// index and not by its address.
			if (d->nonlinear_vma && (page->index < d->first_index || page->index > d->last_index))
				return false;
		}
		if (vma->vm_ops && vma->vm_ops->clear_entry)
			pte = vma->vm_ops->clear_entry(vma, addr, ptep, tlb->fullmm);
		else
			pte_clear(ptep);
		// Set even if there is no page behind the entry: a raw frame's translation may be cached
		// as well.
		tlb->need_flush = 1;
		if (!page)
			return true;
		// In a nonlinear area the address does not tell the file offset, so the offset is left in
		// the entry for the next fault. In an area at 0x10000 with vm_pgoff 4, address 0x12000 is
		// linear index 6; a page with index 6 needs no such note, one with index 9 does.
		if (d && d->nonlinear_vma && page->index != linear_page_index(vma, addr))
			pte_set(vma->vm_mm, addr, ptep, pgoff_to_pte(page->index));
		if (PageAnon(page)) {
			rss->anon--;
		} else {
			// The dirty bit is about to be lost with the entry, so it moves to the page; otherwise
			// file data written through the mapping would miss writeback.
			if (pte_dirty(pte))
				set_page_dirty(page);
			if (pte_young(pte) && !(vma->vm_flags & AREA_SEQ_READ))
				mark_page_accessed(page);
			rss->file--;
		}
		rmap_remove(page);
		if (page_mapcount(page) < 0)
			report_bad_pte(vma, addr, pte, page);
		// The page goes to the gather and is not freed on the spot, because other processors may
		// still reach it through cached translations until the flush.
		tlb_remove_page(tlb, page);
		return true;
	}
	// With details the walk is after file pages only: swap entries and stored file offsets stay as
	// they are.
	if (d)
		return false;
	// A stored file offset holds no resource, so clearing it is enough, and it is expected only in
	// nonlinear areas. Any other non-present entry is taken as swap and gives up its swap
	// reference.
	if (pte_file(pte)) {
		if (!(vma->vm_flags & AREA_NONLINEAR))
			report_bad_pte(vma, addr, pte, nullptr);
	} else if (!free_swap_and_cache(pte_to_swp_entry(pte))) {
		report_bad_pte(vma, addr, pte, nullptr);
	}
	pte_clear(ptep);
	return true;
}

// Clears entries within one table until the end or until the budget runs out, and returns the
// address reached. At least one entry is handled per call, so callers make progress even with a
// small budget.
static unsigned long zap_table(struct mmu_gather *tlb, struct vm_area_struct *vma, pgd_t *pgd, unsigned long addr,
			       unsigned long end, long *budget, struct zap_details *d)
{
	struct mm_struct *mm = vma->vm_mm;
	struct rss_delta rss = {0, 0};
	spin_lock(&mm->page_table_lock);
	pte_t *ptep = pte_offset(pgd, addr);
	do {
		// An empty entry costs 1, a filled one PAGE_SIZE. With 4 KiB pages a budget of 0x400000
		// thus covers 1024 filled entries. The continue still runs the step and test in the loop
		// condition.
		if (pte_none(*ptep)) {
			(*budget)--;
			continue;
		}
		*budget -= PAGE_SIZE;
		(void)zap_entry(tlb, vma, ptep, addr, d, &rss);
	} while (ptep++, addr += PAGE_SIZE, addr != end && *budget > 0);
	mm->file_rss += rss.file;
	mm->anon_rss += rss.anon;
	spin_unlock(&mm->page_table_lock);
	return addr;
}

// Start of the directory slot holding addr. With 4 MiB slots, 0x512000 gives 0x400000.
static inline unsigned long slot_base(unsigned long addr) { return addr & ~(PGDIR_SIZE - 1); }

// Takes down a whole address space slot by slot: the entries of all areas in a slot and the table
// itself go under one hold of the lock. The tables are only collected on the list here;
// page_tables_release frees them later, so the caller can flush translations in between.
extern "C" void areas_teardown(struct mmu_gather *tlb, struct vm_area_struct *first, unsigned long *nr_accounted,
			       struct list_head *tables)
{
	struct mm_struct *mm = tlb->mm;
	for (struct vm_area_struct *vma = first; vma; vma = vma->vm_next)
		if (vma->vm_flags & AREA_ACCOUNT)
			*nr_accounted += (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	unsigned long from = 0;
	while (first) {
		// An area that spans slots stays first, and from pushes the base on. With 4 MiB slots, an
		// area from 0x3ff000 to 0x801000 is visited at bases 0, 0x400000 and 0x800000.
		unsigned long base = slot_base(max(first->vm_start, from));
		unsigned long last = base + (PGDIR_SIZE - 1);
		pgd_t *pgd = pgd_offset(mm, base);
		if (pgd_bad(*pgd))
			top_entry_clear_bad(pgd);
		if (!pgd_none(*pgd)) {
			struct rss_delta rss = {0, 0};
			spin_lock(&mm->page_table_lock);
			for (struct vm_area_struct *vma = first; vma && vma->vm_start <= last; vma = vma->vm_next) {
				// The minimum is taken on last bytes and 1 added afterwards, because last + 1
				// would be 0 in the topmost slot.
				unsigned long a = max(vma->vm_start, base), e = min(vma->vm_end - 1, last) + 1;
				pte_t *ptep = pte_offset(pgd, a);
				for (; a != e; ptep++, a += PAGE_SIZE)
					if (!pte_none(*ptep))
						(void)zap_entry(tlb, vma, ptep, a, nullptr, &rss);
			}
			mm->file_rss += rss.file;
			mm->anon_rss += rss.anon;
			// The table address is saved before the slot is cleared, as the slot is the only place
			// that holds it.
			void *table = (void *)*pgd;
			*pgd = 0;
			mm->nr_ptes--;
			spin_unlock(&mm->page_table_lock);
			struct page *tp = virt_to_page(table);
			zone_page_state_add(-1, page_zone(tp), NR_PAGETABLE);
			list_add(&tp->lru, tables);
		}
		// The topmost slot has been done; from would wrap to 0 and the walk would start over.
		if (last + 1 == 0)
			break;
		from = last + 1;
		while (first && first->vm_end <= from)
			first = first->vm_next;
		if (unlikely(test_tsk_thread_flag(current, TIF_NEED_RESCHED)))
			cond_resched();
	}
	// A table left where no area reaches (none should be): the directory
	// goes back clear all the same.
	for (unsigned i = 0; mm->nr_ptes && i < pgd_index(TASK_SIZE); i++) {
		pgd_t *pgd = (pgd_t *)mm->pgd + i;
		if (pgd_bad(*pgd))
			top_entry_clear_bad(pgd);
		if (pgd_none(*pgd))
			continue;
		struct page *tp = virt_to_page((void *)*pgd);
		*pgd = 0;
		mm->nr_ptes--;
		zone_page_state_add(-1, page_zone(tp), NR_PAGETABLE);
		list_add(&tp->lru, tables);
	}
}
EXPORT_SYMBOL(areas_teardown);

// Frees the tables gathered by areas_teardown, which are linked through their lru field. The link
// is removed before the page is freed, since the page may be reused at once.
extern "C" void page_tables_release(struct list_head *tables)
{
	while (!list_empty(tables)) {
		struct page *tp = list_first_entry(tables, struct page, lru);
		list_del(&tp->lru);
		__free_pages(tp, 0);
	}
}
EXPORT_SYMBOL(page_tables_release);

// Splits a range at slot boundaries and hands each piece to zap_table. It returns early when the
// budget is used up, so the caller has to look at the address returned.
static unsigned long zap_area(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr,
			      unsigned long end, long *budget, struct zap_details *d)
{
	while (addr != end && *budget > 0) {
		pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		// Both sides are compared less one so that a boundary or end of 0, meaning the top of the
		// address space, counts as the highest value and not the lowest.
		if (next - 1 >= end - 1)
			next = end;
		if (pgd_bad(*pgd))
			top_entry_clear_bad(pgd);
		if (pgd_none(*pgd)) {
			(*budget)--;
			addr = next;
			continue;
		}
		addr = zap_table(tlb, vma, pgd, addr, next, budget, d);
	}
	return addr;
}

// Unmaps the part of [start, end) that each area covers and returns how far it got. A result below
// the end of the last area's part means that the caller must come back with that address.
extern "C" unsigned long areas_unmap_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start,
					   unsigned long end, unsigned long *nr_accounted, struct zap_details *d)
{
	unsigned long reached = start;
	for (; vma && vma->vm_start < end; vma = vma->vm_next) {
		unsigned long s = max(start, vma->vm_start), e = min(end, vma->vm_end);
		if (s >= e)
			continue;
		if (vma->vm_flags & AREA_ACCOUNT)
			*nr_accounted += (e - s) >> PAGE_SHIFT;
		while (s != e) {
			// Each round gets a fresh budget, which bounds the time spent before need_resched is
			// looked at again.
			long budget = ZAP_BLOCK;
			s = zap_area(tlb, vma, s, e, &budget, d);
			reached = s;
			if (s != e && need_resched()) {
				// A caller with details holds an i_mmap lock: it resumes from here.
				if (d)
					return s;
				cond_resched();
			}
		}
	}
	return reached;
}
EXPORT_SYMBOL(areas_unmap_range);

// Sets up a gather, unmaps a range of one area and finishes the gather. The return value is the
// address reached, which with details can lie short of the end asked for.
extern "C" unsigned long zap_page_range(struct vm_area_struct *vma, unsigned long address, unsigned long size,
					struct zap_details *details)
{
	struct mm_struct *mm = vma->vm_mm;
	struct mmu_gather tlb;
	unsigned long end = address + size, nr_accounted = 0;
	lru_pagevecs_drain_local();
	tlb_gather_mmu(&tlb, mm, 0);
	// The peak is recorded before the counters fall; afterwards the old size could no longer be
	// known.
	unsigned long rss = mm->file_rss + mm->anon_rss;
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
	// Only this area: the walk stops at its end.
	struct vm_area_struct *next = vma->vm_next;
	vma->vm_next = nullptr;
	// end becomes the address really reached, so the flush below covers just the part that was
	// walked.
	end = areas_unmap_range(&tlb, vma, address, end, &nr_accounted, details);
	vma->vm_next = next;
	tlb_finish_mmu(&tlb, address, end);
	return end;
}
EXPORT_SYMBOL(zap_page_range);

// For drivers that drop raw frame mappings. The range must lie wholly in the area and the area
// must be AREA_PFNMAP; otherwise nothing is touched and -1 comes back.
extern "C" int zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (address < vma->vm_start || address + size > vma->vm_end || !(vma->vm_flags & AREA_PFNMAP))
		return -1;
	zap_page_range(vma, address, size, nullptr);
	return 0;
}
EXPORT_SYMBOL(zap_vma_ptes);

// File ranges: each area records how far this pass got, so a dropped lock
// never repeats finished work. 0 and multiples of 4096 mark restarts.
static int mapping_unmap_area(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			      struct zap_details *d)
	// called with the mapping's i_mmap_lock held; drops and retakes it to reschedule
	NO_THREAD_SAFETY_ANALYSIS
{
	// The field has two uses. A multiple of 4096 above start, such as 0x8005000, is the address
	// where an interrupted pass stopped; another value, such as 7, is the number of a finished
	// pass and is ignored here.
	unsigned long restart = vma->vm_truncate_count;
	if (!(restart & 4095) && restart > start) {
		if (restart >= end) {
			vma->vm_truncate_count = d->truncate_count;
			return 0;
		}
		start = restart;
	}
	for (;;) {
		unsigned long reached = zap_page_range(vma, start, end - start, d);
		if (reached >= end) {
			vma->vm_truncate_count = d->truncate_count;
			return 0;
		}
		// The address reached is page-aligned, so its low 12 bits are zero and the next call reads
		// it as a restart point.
		vma->vm_truncate_count = (u32)reached;
		if (need_resched()) {
			// Once the lock is dropped, areas may come and go and the caller's iterator no longer
			// holds. -EINTR tells it to start over; the mark just stored keeps the work done.
			spin_unlock(d->i_mmap_lock);
			cond_resched();
			spin_lock(d->i_mmap_lock);
			return -EINTR;
		}
		start = reached;
	}
}

// Visits the linear areas that overlap the hole. After a restart, areas already carrying this
// pass's number are skipped, so the walk moves forward however often the lock is dropped.
static void vma_prio_walk(struct address_space *mapping, struct zap_details *d)
{
restart:
	struct prio_search_iter iter;
	prio_tree_iter_init(&iter, &mapping->i_mmap, d->first_index, d->last_index);
	for (struct vm_area_struct *vma = nullptr; (vma = vma_tree_next(vma, &iter));) {
		if (vma->vm_truncate_count == d->truncate_count)
			continue;
		// First and last file page of the area, both inclusive. An area of 8 pages with vm_pgoff
		// 10 covers 10 to 17; a hole of 12 to 13 then gives the addresses from vm_start + 2 pages
		// up to vm_start + 4 pages.
		unsigned long vstart = vma->vm_pgoff, vend = vstart + ((vma->vm_end - vma->vm_start) >> PAGE_SHIFT) - 1;
		unsigned long zs = max((unsigned long)d->first_index, vstart);
		unsigned long ze = min((unsigned long)d->last_index, vend);
		if (zs > ze)
			continue;
		unsigned long s = ((zs - vstart) << PAGE_SHIFT) + vma->vm_start;
		unsigned long e = ((ze - vstart + 1) << PAGE_SHIFT) + vma->vm_start;
		if (mapping_unmap_area(vma, s, e, d) == -EINTR)
			goto restart;
	}
}

// Nonlinear areas map file pages anywhere: each goes whole, its pages
// filtered by index.
static void vma_nonlinear_walk(struct address_space *mapping, struct zap_details *d)
{
restart:
	struct vm_area_struct *vma;
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.vm_set.list) {
		if (vma->vm_truncate_count == d->truncate_count)
			continue;
		// Tells zap_entry to filter by page index and to leave file offsets behind. It is reset
		// after the walk, as the details outlive this area.
		d->nonlinear_vma = vma;
		if (mapping_unmap_area(vma, vma->vm_start, vma->vm_end, d) == -EINTR)
			goto restart;
	}
	d->nonlinear_vma = nullptr;
}

// Removes every mapping of a byte range of a file, in all address spaces. A holelen of 0 means up
// to the end of the file, and even_cows decides whether private copies go too.
extern "C" void unmap_mapping_range(struct address_space *mapping, s64 holebegin, s64 holelen, int even_cows)
{
	struct zap_details d = {};
	u64 first = (u64)holebegin >> PAGE_SHIFT;
	// Rounds the length up to pages: holebegin 0x2000 and holelen 0x1800 give first 2, count 2 and
	// last 3. An end past the 32-bit page index is cut to 0xffffffff.
	u64 count = ((u64)holelen + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (first + count - 1 > 0xffffffffull)
		count = 0x100000000ull - first;
	u64 last = first + count - 1;
	if (!count || last > 0xffffffffull)
		last = 0xffffffffull;
	d.check_mapping = even_cows ? nullptr : mapping;
	d.first_index = (u32)first;
	d.last_index = (u32)last;
	d.i_mmap_lock = &mapping->i_mmap_lock;

	// The spinlock may be dropped midway, so this mutex is what keeps a second pass from changing
	// truncate_count and the areas' marks before the first is done.
	mutex_lock(&mapping->unmap_mutex);
	spin_lock(&mapping->i_mmap_lock);
	// Each pass has its own number. Multiples of 4096 are skipped since they would look like
	// restart addresses: after 4095 comes 4097.
	mapping->truncate_count++;
	if (!(mapping->truncate_count & 4095)) {
		// The counter has wrapped. Old numbers in the areas could match new passes and get areas
		// skipped, so all of them are cleared and counting goes on from 1.
		if (mapping->truncate_count == 0) {
			struct prio_search_iter iter;
			prio_tree_iter_init(&iter, &mapping->i_mmap, 0, 0xffffffffu);
			for (struct vm_area_struct *vma = nullptr; (vma = vma_tree_next(vma, &iter));)
				vma->vm_truncate_count = 0;
			struct vm_area_struct *nl;
			list_for_each_entry(nl, &mapping->i_mmap_nonlinear, shared.vm_set.list)
				nl->vm_truncate_count = 0;
		}
		mapping->truncate_count++;
	}
	d.truncate_count = mapping->truncate_count;
	if (!prio_tree_empty(&mapping->i_mmap))
		vma_prio_walk(mapping, &d);
	if (!list_empty(&mapping->i_mmap_nonlinear))
		vma_nonlinear_walk(mapping, &d);
	spin_unlock(&mapping->i_mmap_lock);
	mutex_unlock(&mapping->unmap_mutex);
}
EXPORT_SYMBOL(unmap_mapping_range);

// Punches a hole in a file, with end as the last byte included, hence the + 1 in the lengths.
// -ENOSYS if the filesystem has no truncate_range method.
extern "C" int inode_truncate_range_mapped(struct inode *inode, s64 start, s64 end)
{
	if (!inode->i_op || !inode->i_op->truncate_range)
		return -ENOSYS;
	struct address_space *mapping = inode->i_mapping;
	mutex_lock(&inode->i_mutex);
	anon_down_write(&inode->i_alloc_sem);
	unmap_mapping_range(mapping, start, end - start + 1, 1);
	truncate_inode_pages_range(mapping, start, end);
	// A fault can map a page again between the first unmap and its removal from the page cache.
	// The second pass takes those mappings away before the filesystem frees the blocks.
	unmap_mapping_range(mapping, start, end - start + 1, 1);
	inode->i_op->truncate_range(inode, start, end);
	anon_up_write(&inode->i_alloc_sem);
	mutex_unlock(&inode->i_mutex);
	return 0;
}

// Fork copies a table at a time: the entries of every area in one
// directory slot in one pass under the two table locks, the parent's
// private writable pages write-protected in the same pass. A table is
// copied when an area in it has entries no fault could bring back
// (anonymous pages, raw frames, inserted pages, nonlinear offsets); the
// file pages of the other areas in that table come along, a few stores an
// entry where the child would take a fault for each page it touches. A
// table of file areas alone is left to the faults, an empty one is skipped.

static bool area_entries_needed(const struct vm_area_struct *vma)
{
	// A set anon_vma says that the area may hold anonymous pages, whose contents exist nowhere
	// else. Clearing a flag from this list would make fork skip entries that cannot be rebuilt.
	return (vma->vm_flags & (AREA_HUGETLB | AREA_NONLINEAR | AREA_PFNMAP | AREA_INSERTPAGE)) || vma->anon_vma;
}

// [addr, end) of one area inside one table, both table locks held. The
// child's table is reached by no miss handler before the child runs: its
// entries are plain stores.
// The page the parent's stack pointer is in, which both sides write as
// they return from fork: copied for the child at once instead of
// write-protected, which spares each side a fault (the first writer's
// copy, the second's reuse). Found under the table locks, copied after.
struct fork_hot_page {
	// Page-aligned, or FORK_NO_HOT_PAGE, so it can be compared directly with the address of an
	// entry.
	unsigned long addr;
	// Null until copy_entries finds the page; then it carries a reference that copy_hot_page
	// drops.
	struct page *page;
	struct vm_area_struct *vma;
};

static void copy_entries(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *vma, pte_t *s,
			 pte_t *dp, unsigned long addr, unsigned long end, struct rss_delta *rss,
			 struct fork_hot_page *hot)
{
	// Private and allowed to become writable: AREA_MAYWRITE without AREA_SHARED. A currently
	// read-only area counts as well, because its protection may change later.
	const bool cow = (vma->vm_flags & (AREA_SHARED | AREA_MAYWRITE)) == AREA_MAYWRITE;
	const bool shared = vma->vm_flags & AREA_SHARED;
	do {
		pte_t pte = *s;
		if (pte_none(pte))
			continue;
		if (!pte_present(pte)) {
			if (!pte_file(pte)) {
				u32 val = pte_swap_value(pte);
				// The child's entry is one more user of the swap slot, so the slot must not be
				// freed when the parent alone lets go of it.
				swap_duplicate(pte_to_swp_entry(pte));
				spin_lock(&mm_swaplist_lock);
				// The child now holds swap entries and joins the list of such address spaces,
				// once, beside the parent. The emptiness test is made under the list lock.
				if (list_empty(&dst->mmlist))
					list_add(&dst->mmlist, &src->mmlist);
				spin_unlock(&mm_swaplist_lock);
				// A migration entry that would come back writable is turned into a read one on
				// both sides; otherwise the end of the migration would give one process write
				// access to a page now shared.
				if (swap_value_type(val) == SWP_MIGRATION_WRITE && cow) {
					pte = (pte & 7) | swap_value_pte(swap_value_make(SWP_MIGRATION_READ, swap_value_offset(val)));
					pte_set(src, addr, s, pte);
				}
			}
			*dp = pte;
			continue;
		}
		if (cow && pte_writable(pte)) {
			// A writable private page is the parent's alone.
			if (addr == hot->addr && !pte_special(pte)) {
				struct page *page = entry_page(vma, addr, pte);
				if (page && PageAnon(page)) {
					// Pinned, because the copy is made after the table locks are dropped. The
					// continue leaves the child's entry empty and the parent's writable;
					// copy_hot_page fills the gap.
					get_page(page);
					hot->page = page;
					hot->vma = vma;
					continue;
				}
			}
			// Parent and child both end up with the read-only entry, so the first write from
			// either side faults and gets its own copy.
			pte = pte_wrprotect(pte);
			pte_set(src, addr, s, pte);
		}
		// The parent's entry keeps the dirty bit, so nothing is lost; the child's starts clean and
		// records only its own writes.
		if (shared)
			pte = pte_mkclean(pte);
		// The child's entry keeps the parent's accessed bit: an old one
		// would cost the child a fault at its first touch of the page
		// only to set it (the miss handlers load young entries only).
		if (struct page *page = entry_page(vma, addr, pte)) {
			// The child's mapping holds a reference and a map count of its own, which zap_entry
			// gives back at unmap. Special entries have no page and skip this.
			get_page(page);
			atomic_inc(&page->_mapcount);
			if (PageAnon(page))
				rss->anon++;
			else
				rss->file++;
		}
		*dp = pte;
	} while (s++, dp++, addr += PAGE_SIZE, addr != end);
}

// The table of the slot at base: the areas from first up to stop (those
// fork keeps) that reach into it. 0 or -ENOMEM.
// The child's own copy of the hot page (pinned by the walk that found it);
// without a page to copy into, or when reclaim took the parent's entry
// meanwhile, the entry is copied as any other.
static void copy_hot_page(struct mm_struct *dst, struct mm_struct *src, pgd_t *dpgd, pgd_t *spgd,
			  struct fork_hot_page *hot)
{
	unsigned long addr = hot->addr;
	// Allocated and filled before the locks are taken, as the allocation may sleep. The parent's
	// entry therefore has to be checked again below.
	struct page *fresh = user_page_alloc();
	if (fresh) {
		void *to = kmap_atomic(fresh, KM_USER0);
		void *from = kmap_atomic(hot->page, KM_USER1);
		user_page_copy(to, from, addr, fresh);
		kunmap_atomic(from, KM_USER1);
		kunmap_atomic(to, KM_USER0);
		flush_dcache_page(fresh);
		SetPageUptodate(fresh);
	}
	// The lookup is in the child, so its areas must be in place before its tables are copied.
	struct vm_area_struct *cvma = find_vma(dst, addr);
	pte_t *s = pte_offset(spgd, addr), *dp = pte_offset(dpgd, addr);
	struct rss_delta rss = {0, 0};
	spin_lock(&src->page_table_lock);
	spin_lock(&dst->page_table_lock);
	pte_t pte = *s;
	// The entry must still map the very page that was copied. If reclaim replaced it with a swap
	// entry, the copy is discarded and that entry is duplicated instead.
	if (fresh && pte_present(pte) && (unsigned long)pte_pfn(pte) == page_to_pfn(hot->page)) {
		rmap_add_new_anon(fresh, cvma, addr);
		*dp = pte_mkwrite(pte_mkdirty(pte_mkyoung(pfn_pte(page_to_pfn(fresh), cvma->vm_page_prot))));
		rss.anon++;
		// The child's table owns the page now. Any other path leaves fresh set, and the put_page
		// below frees it.
		fresh = nullptr;
	} else {
		// An empty hot page makes copy_entries treat this address like any other; with the real
		// one it would pin the page again and leave the child's entry empty.
		struct fork_hot_page none = {FORK_NO_HOT_PAGE, nullptr, nullptr};
		copy_entries(dst, src, hot->vma, s, dp, addr, addr + PAGE_SIZE, &rss, &none);
	}
	spin_unlock(&dst->page_table_lock);
	spin_unlock(&src->page_table_lock);
	dst->file_rss += rss.file;
	dst->anon_rss += rss.anon;
	if (fresh)
		put_page(fresh);
	put_page(hot->page);
}

// Copies the slot at base for the areas from first up to but not including stop. The child's table
// is allocated before the locks, which are taken parent first, then child, the same order as in
// copy_hot_page.
static int copy_table(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *first,
		      struct vm_area_struct *stop, unsigned long base, unsigned long hot_addr)
{
	pgd_t *spgd = pgd_offset(src, base);
	if (pgd_bad(*spgd))
		top_entry_clear_bad(spgd);
	if (pgd_none(*spgd))
		return 0;
	pgd_t *dpgd = pgd_offset(dst, base);
	if (pgd_none(*dpgd) && pte_table_alloc(dst, dpgd))
		return -ENOMEM;
	unsigned long last = base + (PGDIR_SIZE - 1);
	struct rss_delta rss = {0, 0};
	struct fork_hot_page hot = {hot_addr, nullptr, nullptr};
	spin_lock(&src->page_table_lock);
	spin_lock(&dst->page_table_lock);
	for (struct vm_area_struct *vma = first; vma != stop; vma = vma->vm_next) {
		if (vma->vm_flags & AREA_DONTCOPY)
			continue;
		// e is the last byte of the overlap and not its end, so an area ending at the top of the
		// slot does not overflow; s > e means that it misses this slot.
		unsigned long s = max(vma->vm_start, base), e = min(vma->vm_end - 1, last);
		if (s > e)
			continue;
		copy_entries(dst, src, vma, pte_offset(spgd, s), pte_offset(dpgd, s), s, e + 1, &rss, &hot);
	}
	spin_unlock(&dst->page_table_lock);
	spin_unlock(&src->page_table_lock);
	dst->file_rss += rss.file;
	dst->anon_rss += rss.anon;
	// Done after both locks are dropped, because it allocates a page and takes them again itself.
	if (hot.page)
		copy_hot_page(dst, src, dpgd, spgd, &hot);
	return 0;
}

// Walks the parent's areas slot by slot and copies only the tables that fork needs. On -ENOMEM the
// slots already copied stay in the child, and the caller has to tear them down.
extern "C" int fork_copy_address_tables(struct mm_struct *dst, struct mm_struct *src, unsigned long hot_addr)
{
	if (hot_addr != FORK_NO_HOT_PAGE)
		hot_addr &= PAGE_MASK;
	struct vm_area_struct *first = src->mmap;
	unsigned long from = 0;
	while (first) {
		if (first->vm_flags & AREA_DONTCOPY) {
			first = first->vm_next;
			continue;
		}
		unsigned long base = slot_base(max(first->vm_start, from));
		unsigned long last = base + (PGDIR_SIZE - 1);
		// The areas reaching into this slot, and whether one needs its
		// entries copied.
		bool needed = false;
		// stop ends as the first area that begins past this slot. Areas marked AREA_DONTCOPY may
		// lie between and neither count here nor get copied.
		struct vm_area_struct *stop = first;
		for (; stop && stop->vm_start <= last; stop = stop->vm_next)
			if (!(stop->vm_flags & AREA_DONTCOPY) && area_entries_needed(stop))
				needed = true;
		if (needed && copy_table(dst, src, first, stop, base, hot_addr))
			return -ENOMEM;
		if (last + 1 == 0)
			break;
		from = last + 1;
		// Drops the areas that end within this slot. One that reaches further stays and is met
		// again at the next base.
		while (first && first->vm_end <= from)
			first = first->vm_next;
		if (unlikely(test_tsk_thread_flag(current, TIF_NEED_RESCHED)))
			cond_resched();
	}
	return 0;
}
EXPORT_SYMBOL(fork_copy_address_tables);

// The same copy for a single area, one slot at a time. The second loop test ends the walk if base
// wraps past the top of the address space.
extern "C" int fork_copy_page_tables(struct mm_struct *dst, struct mm_struct *src, struct vm_area_struct *vma)
{
	if (!area_entries_needed(vma))
		return 0;
	for (unsigned long base = slot_base(vma->vm_start); base < vma->vm_end && base >= slot_base(vma->vm_start);
	     base += PGDIR_SIZE) {
		if (copy_table(dst, src, vma, vma->vm_next, base, 0))
			return -ENOMEM;
	}
	return 0;
}
EXPORT_SYMBOL(fork_copy_page_tables);

// Frees the tables between addr and end that no neighbouring area uses; floor is where the area
// below ends and ceiling where the one above starts, with 0 for none. With 4 MiB slots, addr
// 0x412000 and floor 0x405000 share a slot, so freeing starts at 0x800000. The entries must have
// been cleared before.
extern "C" void page_tables_free_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
				       unsigned long floor, unsigned long ceiling)
{
	addr &= ~(PGDIR_SIZE - 1);
	if (addr < floor) {
		addr += PGDIR_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= ~(PGDIR_SIZE - 1);
		if (!ceiling)
			return;
	}
	// A ceiling of 0 becomes the highest address through the - 1. Otherwise, if the end passes the
	// rounded ceiling, the last slot is shared with the area above and is left out.
	if (end - 1 > ceiling - 1)
		end -= PGDIR_SIZE;
	if (addr > end - 1)
		return;
	struct mm_struct *mm = tlb->mm;
	do {
		pgd_t *pgd = pgd_offset(mm, addr);
		if (pgd_none(*pgd))
			continue;
		if (pgd_bad(*pgd)) {
			top_entry_clear_bad(pgd);
			continue;
		}
		void *table = (void *)*pgd;
		*pgd = 0;
		zone_page_state_add(-1, page_zone(virt_to_page(table)), NR_PAGETABLE);
		// The slot is cleared first, then the table is passed to the gather, so no new walk can
		// enter a table that is about to be freed.
		tlb_remove_table(tlb, table);
		mm->nr_ptes--;
	} while (addr += PGDIR_SIZE, addr && addr <= end - 1);
}
EXPORT_SYMBOL(page_tables_free_range);

// Unlinks each area from its anon and file structures before its tables go, so that reverse
// lookups no longer lead into them. The end of one group becomes the floor of the next.
extern "C" void area_tables_free(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
				 unsigned long ceiling)
{
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;
		anon_vma_detach(vma);
		vma_unlink_file(vma);
		// Areas at most one slot apart are handled as one range, which frees a table shared
		// between them once and spares a call for each.
		while (next && next->vm_start <= vma->vm_end + PGDIR_SIZE) {
			vma = next;
			next = vma->vm_next;
			anon_vma_detach(vma);
			vma_unlink_file(vma);
		}
		page_tables_free_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		floor = vma->vm_end;
		vma = next;
	}
}
EXPORT_SYMBOL(area_tables_free);

// Like pte_lookup, but creates the missing table; null means out of memory. The entry comes back
// without the lock, and callers take it before they look at the contents.
static pte_t *pte_alloc_lookup(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_bad(*pgd))
		top_entry_clear_bad(pgd);
	if (pgd_none(*pgd) && pte_table_alloc(mm, pgd))
		return nullptr;
	return pte_offset(pgd, addr);
}

// Maps consecutive raw frames: pfn 0x100 over two pages gives 0x100 and 0x101. If a table cannot
// be allocated midway, the entries already set remain.
extern "C" int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			       unsigned long size, u32 prot)
{
	struct mm_struct *mm = vma->vm_mm;
	if (addr == vma->vm_start && addr + size == vma->vm_end) {
		// A mapping of the whole area keeps its first frame in vm_pgoff, from which the frame of
		// any address can be worked out. A private writable area is accepted only in this form.
		vma->vm_pgoff = pfn;
		vma->vm_flags |= AREA_PFN_AT_MMAP;
	} else if ((vma->vm_flags & (AREA_SHARED | AREA_MAYWRITE)) == AREA_MAYWRITE) {
		return -EINVAL;
	}
	vma->vm_flags |= AREA_IO | AREA_RESERVED | AREA_PFNMAP;
	unsigned long end = addr + PAGE_ALIGN(size);
	for (; addr != end; addr += PAGE_SIZE, pfn++) {
		pte_t *ptep = pte_alloc_lookup(mm, addr);
		if (!ptep)
			return -ENOMEM;
		spin_lock(&mm->page_table_lock);
		BUG_ON(!pte_none(*ptep));
		// Marked special so that the unmap walk and fork do not count references on a struct page
		// for it.
		pte_set(mm, addr, ptep, pte_mkspecial(pfn_pte(pfn, prot)));
		spin_unlock(&mm->page_table_lock);
	}
	return 0;
}
EXPORT_SYMBOL(remap_pfn_range);

// Returns with the table lock held.
extern "C" pte_t *pte_get_locked(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
	// returns holding the page-table lock it stores in *ptl on success
	NO_THREAD_SAFETY_ANALYSIS
{
	// The table is found or created before the spinlock is taken. On null no lock is held and *ptl
	// is not set.
	pte_t *ptep = pte_alloc_lookup(mm, addr);
	if (!ptep)
		return nullptr;
	*ptl = &mm->page_table_lock;
	spin_lock(*ptl);
	return ptep;
}

// Maps one kernel page into a user area, with its own reference and map count. An entry already in
// use gives -EBUSY and is not replaced. Anonymous pages and pages without a reference are refused.
extern "C" int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
	// pte_get_locked takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(page))
		return -EINVAL;
	// Makes area_entries_needed true for this area, so fork copies the entry; a fault in the child
	// might have no way to find the page again.
	vma->vm_flags |= AREA_INSERTPAGE;
	if (PageAnon(page))
		return -EINVAL;
	flush_dcache_page(page);
	spinlock_t *ptl;
	pte_t *ptep = pte_get_locked(vma->vm_mm, addr, &ptl);
	if (!ptep)
		return -ENOMEM;
	int ret = -EBUSY;
	if (pte_none(*ptep)) {
		get_page(page);
		vma->vm_mm->file_rss++;
		rmap_add_file(page);
		pte_set(vma->vm_mm, addr, ptep, pfn_pte(page_to_pfn(page), vma->vm_page_prot));
		ret = 0;
	}
	spin_unlock(ptl);
	return ret;
}
EXPORT_SYMBOL(vm_insert_page);

// Shared end of the two raw-frame insertions. The entry is special and takes no reference, so the
// frame must stay valid for as long as it is mapped.
static int pte_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
	// pte_get_locked takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	spinlock_t *ptl;
	pte_t *ptep = pte_get_locked(vma->vm_mm, addr, &ptl);
	if (!ptep)
		return -ENOMEM;
	int ret = -EBUSY;
	if (pte_none(*ptep)) {
		pte_t entry = pte_mkspecial(pfn_pte(pfn, vma->vm_page_prot));
		pte_set(vma->vm_mm, addr, ptep, entry);
		pte_cache_update(vma, addr, entry);
		ret = 0;
	}
	spin_unlock(ptl);
	return ret;
}

extern "C" int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	u32 kind = vma->vm_flags & (AREA_PFNMAP | AREA_MIXEDMAP);
	// Exactly one of the two kinds must be set. The checks below add that a raw-frame area may not
	// be private and writable, and that a mixed area may use this call only for frames past the
	// end of memory.
	BUG_ON(kind != AREA_PFNMAP && kind != AREA_MIXEDMAP);
	BUG_ON(kind == AREA_PFNMAP && (vma->vm_flags & (AREA_SHARED | AREA_MAYWRITE)) == AREA_MAYWRITE);
	BUG_ON(kind == AREA_MIXEDMAP && pfn <= highest_page_pfn);
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	return pte_insert_pfn(vma, addr, pfn);
}
EXPORT_SYMBOL(vm_insert_pfn);

// For mixed areas, without vm_insert_pfn's limit on the frame number. Ordinary memory goes in as a
// special entry too, without a reference.
extern "C" int vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	BUG_ON(!(vma->vm_flags & AREA_MIXEDMAP));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	return pte_insert_pfn(vma, addr, pfn);
}
EXPORT_SYMBOL(vm_insert_mixed);

// Calls fn on every entry of a range and creates missing tables on the way. For a user address
// space fn runs under the table lock and must not sleep. The first nonzero result stops the walk
// and is returned; earlier changes stay.
extern "C" int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn,
				   void *data)
	// the page-table lock is taken only for a user address space
	NO_THREAD_SAFETY_ANALYSIS
{
	// The kernel directory: tables without counters and without the lock.
	bool kernel = mm->pgd == (void *)kernel_page_directory;
	unsigned long end = addr + size;
	BUG_ON(addr >= end);
	while (addr != end) {
		pgd_t *pgd = kernel ? &kernel_page_directory[pgd_index(addr)] : pgd_offset(mm, addr);
		if (pgd_none(*pgd) && (kernel ? kernel_pte_table_alloc(pgd) : pte_table_alloc(mm, pgd)))
			return -ENOMEM;
		void *table = (void *)(*pgd & PAGE_MASK);
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		// Compared less one, so a range or slot that ends at the very top, where next is 0, is
		// still cut correctly.
		if (next - 1 >= end - 1)
			next = end;
		if (!kernel)
			spin_lock(&mm->page_table_lock);
		int err = 0;
		for (; addr != next; addr += PAGE_SIZE)
			if ((err = fn(pte_offset(pgd, addr), table, addr, data)))
				break;
		if (!kernel)
			spin_unlock(&mm->page_table_lock);
		if (err)
			return err;
	}
	return 0;
}
EXPORT_SYMBOL(apply_to_page_range);

// Returns 0 with the table lock held.
extern "C" int pte_follow(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
	// returns holding the page-table lock it stores in *ptlp on success
	NO_THREAD_SAFETY_ANALYSIS
{
	pte_t *ptep = pte_lookup(mm, address);
	if (!ptep)
		return -EINVAL;
	spin_lock(&mm->page_table_lock);
	// Checked under the lock, since the entry could change after the lookup. The lock is kept on
	// success only, and the caller must release it.
	if (!pte_present(*ptep)) {
		spin_unlock(&mm->page_table_lock);
		return -EINVAL;
	}
	*ptepp = ptep;
	*ptlp = &mm->page_table_lock;
	return 0;
}

extern "C" int pte_follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned flags, u32 *prot,
			       u64 *phys)
	// pte_follow takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!(vma->vm_flags & (AREA_IO | AREA_PFNMAP)))
		return -EINVAL;
	pte_t *ptep;
	spinlock_t *ptl;
	if (pte_follow(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	// Copied under the lock, so protection and frame come from the same state of the entry.
	pte_t pte = *ptep;
	spin_unlock(ptl);
	if ((flags & WALK_WRITE) && !pte_writable(pte))
		return -EINVAL;
	*prot = (u32)pte & 0xf410bcu;
	*phys = pte_pfn(pte) << PAGE_SHIFT;
	return 0;
}

// Gives the frame behind an I/O or raw-frame address. Nothing is pinned: once the lock is dropped,
// the number is good only while the caller keeps the mapping from changing.
extern "C" int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
	// pte_follow takes the lock it stores in ptl
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!(vma->vm_flags & (AREA_IO | AREA_PFNMAP)))
		return -EINVAL;
	pte_t *ptep;
	spinlock_t *ptl;
	if (pte_follow(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	*pfn = (unsigned long)pte_pfn(*ptep);
	spin_unlock(ptl);
	return 0;
}
EXPORT_SYMBOL(follow_pfn);

// Reads or writes device memory through a short-lived kernel mapping. Its parameters match the
// access method that access_process_vm calls, and the shortened count it returns makes that loop
// come back for the next page.
extern "C" int area_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	u32 prot;
	u64 phys;
	if (pte_follow_phys(vma, addr, write ? WALK_WRITE : 0, &prot, &phys))
		return -EINVAL;
	unsigned long off = addr & ~PAGE_MASK;
	// One page is mapped: a longer request stops at its end.
	if ((unsigned long)len > PAGE_SIZE - off)
		len = (int)(PAGE_SIZE - off);
	void __iomem *io = ioremap_flags((phys_addr_t)phys, PAGE_SIZE, prot);
	if (!io)
		return -EINVAL;
	volatile char *dev = (volatile char *)io + off;
	char *b = (char *)buf;
	// Bytes go one at a time through a volatile pointer, so that accesses to the device are
	// neither merged nor dropped.
	for (int i = 0; i < len; i++) {
		if (write)
			dev[i] = b[i];
		else
			b[i] = dev[i];
	}
	iounmap(io);
	return len;
}
EXPORT_SYMBOL(area_access_phys);

extern "C" void print_area_address(const char *prefix, unsigned long ip)
{
	// Taking the map lock can sleep, so nothing is printed when the caller cannot be preempted.
	if (preempt_count())
		return;
	struct mm_struct *mm = current->addr_space;
	if (!mm)
		return;
	anon_down_read(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, ip);
	if (vma && vma->vm_start <= ip && vma->vm_file) {
		char *buf = (char *)__get_free_page(GFP_KERNEL);
		const char *name = "?";
		if (buf) {
			char *p = d_path(&vma->vm_file->f_path, buf, PAGE_SIZE);
			if (!IS_ERR(p)) {
				const char *slash = strrchr(p, '/');
				name = slash ? slash + 1 : p;
			}
		}
		printk("%s%s[%lx+%lx]", prefix, name, vma->vm_start, vma->vm_end - vma->vm_start);
		// Freed only after the printk, because name points into this buffer.
		if (buf)
			free_page((unsigned long)buf);
	}
	anon_up_read(&mm->mmap_sem);
}
