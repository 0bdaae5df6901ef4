// Page faults of user address spaces: page-table pages on demand, the zero
// page and fresh pages for anonymous memory, file pages through the area's
// fault operation, swap-in, and copy-on-write. One lock per address space
// (page_table_lock) guards every entry; it is never held across a sleep,
// so every path re-reads the entry after sleeping and gives up when it
// changed: the caller faults again if it still needs the page.
#include "memory_internal.h"
#include "anon_page.h"
#include <orvane/spinlock_debug.h>
#include <asm/pte-install.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/vmstat.h>
#include <orvane/writeback.h>
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/rmap.h>
#include <orvane/mman.h>
#include <orvane/fs.h>
#include <asm/pgalloc.h>
#include <orvane/cacheflush.h>
#include <asm/cacheflush.h>
#include <orvane/mmzone.h>
#include <orvane/sysctl.h>
#include <orvane/errno.h>

extern "C" {
unsigned long zero_pfn;
unsigned long highest_page_pfn;
}

// The shared zero page: read faults on untouched anonymous memory map it.
static int zero_pfn_init(void)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	if (!page)
		panic("no zero page");
	SetPageReserved(page);
	zero_pfn = page_to_pfn(page);
	return 0;
}
core_initcall(zero_pfn_init);

// Corrupt top-level entries hold garbage in their low 12 bits.
extern "C" void top_entry_clear_bad(pgd_t *pgd)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/memory", __LINE__, (unsigned long)*pgd);
	*pgd = 0;
}

extern "C" void upper_entry_report_bad(pgd_t *entry)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/memory", __LINE__, (unsigned long)*entry);
}

extern "C" void middle_entry_report_bad(pgd_t *entry)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/memory", __LINE__, (unsigned long)*entry);
}

// Bursts of 60 reports, then silence until a minute after the burst began.
static u32 bad_pte_burst_start;
static unsigned bad_pte_in_burst;
static unsigned long bad_pte_suppressed;

static bool bad_pte_ratelimit(void)
{
	u32 now = jiffies;
	if (!bad_pte_in_burst || now - bad_pte_burst_start >= 60000) {
		if (bad_pte_suppressed) {
			printk(KERN_ALERT "BUG: Bad page map: %lu messages suppressed\n", bad_pte_suppressed);
			bad_pte_suppressed = 0;
		}
		bad_pte_burst_start = now;
		bad_pte_in_burst = 0;
	}
	if (bad_pte_in_burst >= 60) {
		bad_pte_suppressed++;
		return false;
	}
	bad_pte_in_burst++;
	return true;
}

extern "C" void report_bad_pte(struct vm_area_struct *vma, unsigned long addr, pte_t pte, struct page *page)
{
	if (!bad_pte_ratelimit())
		return;
	pgd_t *pgd = pgd_offset(vma->vm_mm, addr);
	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
	       (unsigned long long)pte, (unsigned long long)*pgd);
	if (page)
		printk(KERN_ALERT "page:%p flags:%p count:%d mapcount:%d mapping:%p index:%lx\n", (void *)page,
		       (void *)(unsigned long)page->flags, page_count(page), page_mapcount(page),
		       (void *)page->mapping, (unsigned long)page->index);
	printk(KERN_ALERT "addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n", (void *)addr,
	       (unsigned long)vma->vm_flags, (void *)vma->anon_vma,
	       vma->vm_file ? (void *)vma->vm_file->f_mapping : nullptr, linear_page_index(vma, addr));
	if (vma->vm_ops)
		printk(KERN_ALERT "vma->vm_ops->fault: %pS\n", (void *)vma->vm_ops->fault);
	if (vma->vm_file && vma->vm_file->f_op)
		printk(KERN_ALERT "vma->vm_file->f_op->mmap: %pS\n", (void *)vma->vm_file->f_op->mmap);
	dump_stack();
	add_taint(TAINT_BAD_PAGE);
}
EXPORT_SYMBOL(report_bad_pte);

extern "C" struct page *pte_normal_page(struct vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = (unsigned long)pte_pfn(pte);
	if (pte_special(pte)) {
		if ((vma->vm_flags & (AREA_PFNMAP | AREA_MIXEDMAP)) || pfn == zero_pfn)
			return nullptr;
		report_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (pfn > highest_page_pfn) {
		report_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}
EXPORT_SYMBOL(pte_normal_page);

extern "C" int pte_table_alloc(struct mm_struct *mm, pgd_t *pgd)
{
	pte_t *table = user_pte_page_alloc();
	if (!table)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (!pgd_none(*pgd)) {
		// Another fault installed one meanwhile.
		spin_unlock(&mm->page_table_lock);
		free_page((unsigned long)table);
		return 0;
	}
	mm->nr_ptes++;
	*pgd = (pgd_t)table;
	spin_unlock(&mm->page_table_lock);
	zone_page_state_add(1, page_zone(virt_to_page(table)), NR_PAGETABLE);
	return 0;
}
EXPORT_SYMBOL(pte_table_alloc);

static DEFINE_SPINLOCK(kernel_pte_lock);

extern "C" int kernel_pte_table_alloc(pgd_t *pgd)
{
	pte_t *table = kernel_pte_page_alloc();
	if (!table)
		return -ENOMEM;
	spin_lock(&kernel_pte_lock);
	if (pgd_none(*pgd)) {
		*pgd = (pgd_t)table;
		table = nullptr;
	}
	spin_unlock(&kernel_pte_lock);
	if (table)
		free_page((unsigned long)table);
	return 0;
}

struct page *user_page_alloc(void) { return alloc_page_user_movable(); }

// A low page is zeroed whole cache lines at a time through the linear map
// (no window to map); a high page through its atomic window.
static void user_page_clear(struct page *page)
{
	if (!is_highmem_idx(page_zonenum(page))) {
		clear_pages(lowmem_virt((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT), 0);
		return;
	}
	void *p = kmap_atomic(page, KM_USER0);
	memset(p, 0, PAGE_SIZE);
	kunmap_atomic(p, KM_USER0);
}

// What a write fault did to a page of a file: dirty it, throttle the
// writer, touch the file's time.
static void dirtied_page_finish(struct vm_area_struct *vma, struct page *page, bool mkwrite, bool locked)
{
	struct address_space *mapping = page->mapping;
	bool balance = set_page_dirty(page) != 0;
	if (locked)
		unlock_page(page);
	put_page(page);
	if ((balance || mkwrite) && mapping)
		balance_dirty_pages_ratelimited_nr(mapping, 1);
	if (vma->vm_file)
		file_update_time(vma->vm_file);
}

// Calls page_mkwrite for a page about to become writable: 0 with the page
// locked, or a fault result to return (the page released). A page that
// lost its mapping meanwhile (truncated) gives a 0 result with *gone set.
static unsigned page_mkwrite_call(struct vm_area_struct *vma, struct page *page, u32 pgoff,
				  unsigned long address, bool *gone)
{
	struct fault_request req = {FREQ_WRITE | FREQ_MKWRITE, pgoff, address & PAGE_MASK, page};
	unsigned ret = vma->vm_ops->page_mkwrite(vma, &req);
	*gone = false;
	if (ret & (FAULT_ERROR | FAULT_NOPAGE)) {
		put_page(page);
		return ret & (FAULT_ERROR | FAULT_NOPAGE);
	}
	if (!(ret & FAULT_LOCKED))
		lock_page(page);
	if (!page->mapping) {
		unlock_page(page);
		put_page(page);
		*gone = true;
	}
	return 0;
}

// Entered with the table lock held, left with it released.
extern "C" unsigned cow_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			      pte_t *ptep, pgd_t *pgd, spinlock_t *ptl, pte_t orig)
	// called with ptl held; drops it around the page lock and the copy, returns with it dropped
	NO_THREAD_SAFETY_ANALYSIS
{
	struct page *old = pte_normal_page(vma, address, orig);
	struct page *dirtied = nullptr;
	bool mkwrite = false;
	bool shared_writable = (vma->vm_flags & (AREA_SHARED | AREA_WRITE)) == (AREA_SHARED | AREA_WRITE);

	if (!old) {
		if (shared_writable)
			goto reuse;
		goto copy;
	}
	if (PageAnon(old)) {
		if (!trylock_page(old)) {
			get_page(old);
			spin_unlock(ptl);
			lock_page(old);
			spin_lock(ptl);
			if (*ptep != orig) {
				unlock_page(old);
				put_page(old);
				spin_unlock(ptl);
				return 0;
			}
			put_page(old);
		}
		int reuse = reuse_swap_page(old);
		unlock_page(old);
		if (reuse)
			goto reuse;
		goto copy;
	}
	if (!shared_writable)
		goto copy;
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		get_page(old);
		spin_unlock(ptl);
		bool gone;
		unsigned r = page_mkwrite_call(vma, old, old->index, address, &gone);
		if (r || gone)
			return r;
		spin_lock(ptl);
		if (*ptep != orig) {
			unlock_page(old);
			put_page(old);
			spin_unlock(ptl);
			return 0;
		}
		// The page stays locked until the dirtying below.
		mkwrite = true;
	} else {
		get_page(old);
	}
	dirtied = old;

reuse: {
	pte_t entry = pte_mkdirty(pte_mkyoung(orig));
	if (vma->vm_flags & AREA_WRITE)
		entry = pte_mkwrite(entry);
	if (pte_update_access_flags(vma, address, ptep, entry, 1))
		pte_cache_update(vma, address, entry);
	spin_unlock(ptl);
	if (dirtied) {
		if (mkwrite) {
			dirtied_page_finish(vma, dirtied, true, true);
		} else {
			wait_on_page_locked(dirtied);
			page_dirty_and_balance(dirtied, 0);
			put_page(dirtied);
			if (vma->vm_file)
				file_update_time(vma->vm_file);
		}
	}
	return FAULT_WRITE;
}

copy: {
	if (old)
		get_page(old);
	spin_unlock(ptl);
	struct page *fresh = nullptr;
	unsigned ret = 0;
	struct page *drop = nullptr;
	if (anon_vma_ensure(vma) || !(fresh = user_page_alloc())) {
		if (old)
			put_page(old);
		return FAULT_OOM;
	}
	if ((unsigned long)pte_pfn(orig) == zero_pfn && !old) {
		user_page_clear(fresh);
	} else if (old) {
		void *to = kmap_atomic(fresh, KM_USER0);
		void *from = kmap_atomic(old, KM_USER1);
		user_page_copy(to, from, address, fresh);
		kunmap_atomic(from, KM_USER1);
		kunmap_atomic(to, KM_USER0);
	} else {
		// A raw frame without a page record: read it through the user
		// address itself; a fault there leaves zeroes.
		void *to = kmap_atomic(fresh, KM_USER0);
		if (__copy_tofrom_user((void __user *)to, (const void __user *)(address & PAGE_MASK), PAGE_SIZE))
			memset(to, 0, PAGE_SIZE);
		kunmap_atomic(to, KM_USER0);
	}
	flush_dcache_page(fresh);
	SetPageUptodate(fresh);

	if ((vma->vm_flags & AREA_LOCKED) && old) {
		lock_page(old);
		if (TestClearPageMlocked(old))
			mlock_clear_page(old);
		unlock_page(old);
	}

	spin_lock(ptl);
	drop = fresh;
	if (*ptep == orig) {
		if (old && !PageAnon(old)) {
			mm->file_rss--;
			mm->anon_rss++;
		} else if (!old) {
			mm->anon_rss++;
		}
		pte_t entry = pte_mkdirty(pfn_pte(page_to_pfn(fresh), vma->vm_page_prot));
		if (vma->vm_flags & AREA_WRITE)
			entry = pte_mkwrite(entry);
		pte_clear_flush(vma, address, ptep);
		rmap_add_new_anon(fresh, vma, address);
		pte_set(mm, address, ptep, entry);
		pte_cache_update(vma, address, entry);
		if (old)
			rmap_remove(old);
		drop = old; // the mapping's reference on the old page goes
		ret = FAULT_WRITE;
	}
	spin_unlock(ptl);
	if (drop)
		put_page(drop);
	if (old)
		put_page(old);
	return ret;
}
}
EXPORT_SYMBOL(cow_fault);

static unsigned anon_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
			   pte_t *ptep, unsigned flags)
{
	unsigned long page_addr = address & PAGE_MASK;
	if ((vma->vm_flags & AREA_GROWSDOWN) && page_addr == vma->vm_start) {
		struct vm_area_struct *prev = vma->vm_prev;
		if (prev && prev->vm_end == page_addr) {
			if (!(prev->vm_flags & AREA_GROWSDOWN))
				return FAULT_SIGBUS;
		} else {
			(void)stack_vma_grow(vma, page_addr - PAGE_SIZE);
		}
	}
	if (!(flags & FREQ_WRITE)) {
		pte_t entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot));
		spin_lock(&mm->page_table_lock);
		if (pte_none(*ptep)) {
			pte_set(mm, address, ptep, entry);
			pte_cache_update(vma, address, entry);
		}
		spin_unlock(&mm->page_table_lock);
		return 0;
	}
	if (!vma->anon_vma && anon_vma_ensure(vma))
		return FAULT_OOM;
	struct page *page = user_page_alloc();
	if (!page)
		return FAULT_OOM;
	user_page_clear(page);
	// Nobody sees the page before the entry goes in under the lock.
	__SetPageUptodate(page);
	pte_t entry = pfn_pte(page_to_pfn(page), vma->vm_page_prot);
	if (vma->vm_flags & AREA_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));
	// Every fault of this kind passes here: the lock, the store and the
	// TLB load in line.
	spin_lock_inline(&mm->page_table_lock);
	if (!pte_none(*ptep)) {
		spin_unlock_inline(&mm->page_table_lock);
		put_page(page);
		return 0;
	}
	mm->anon_rss++;
	rmap_add_new_anon_inline(page, vma, address);
	pte_set_inline(ptep, entry);
	tlb_preload_inline(&mm->context, page_addr, entry);
	spin_unlock_inline(&mm->page_table_lock);
	return 0;
}

extern "C" unsigned file_fault_install(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
				       pgd_t *pgd, u32 pgoff, unsigned flags, pte_t orig)
{
	struct fault_request req = {flags, pgoff, address & PAGE_MASK, nullptr};
	unsigned ret = vma->vm_ops->fault(vma, &req);
	if (ret & (FAULT_ERROR | FAULT_NOPAGE))
		return ret;
	struct page *faulted = req.page;
	if (!(ret & FAULT_LOCKED))
		lock_page(faulted);
	else
		BUG_ON(!PageLocked(faulted));
	ret &= ~FAULT_LOCKED; // about the page, which stays here

	bool write = flags & FREQ_WRITE;
	bool anon = false, mkwrite = false;
	struct page *page = faulted, *dirtied = nullptr;

	if (write && !(vma->vm_flags & AREA_SHARED)) {
		anon = true;
		page = nullptr;
		if (anon_vma_ensure(vma) || !(page = user_page_alloc())) {
			ret = FAULT_OOM;
			goto out;
		}
		if ((vma->vm_flags & AREA_LOCKED) && TestClearPageMlocked(faulted))
			mlock_clear_page(faulted);
		void *to = kmap_atomic(page, KM_USER0);
		void *from = kmap_atomic(faulted, KM_USER1);
		user_page_copy(to, from, address, page);
		kunmap_atomic(from, KM_USER1);
		kunmap_atomic(to, KM_USER0);
		SetPageUptodate(page);
	} else if (write && vma->vm_ops->page_mkwrite) {
		unlock_page(faulted);
		bool gone;
		unsigned r = page_mkwrite_call(vma, faulted, pgoff, address, &gone);
		if (r || gone)
			return r;
		mkwrite = true;
	}

	{
		pte_t *ptep = pte_offset(pgd, address);
		bool installed = false;
		spin_lock(&mm->page_table_lock);
		if (*ptep == orig) {
			pte_t entry = pfn_pte(page_to_pfn(page), vma->vm_page_prot);
			if (write) {
				entry = pte_mkdirty(entry);
				if (vma->vm_flags & AREA_WRITE)
					entry = pte_mkwrite(entry);
			}
			if (anon) {
				mm->anon_rss++;
				rmap_add_new_anon(page, vma, address);
			} else {
				mm->file_rss++;
				rmap_add_file(page);
				if (write) {
					dirtied = page;
					get_page(dirtied);
				}
			}
			pte_set(mm, address, ptep, entry);
			pte_cache_update(vma, address, entry);
			installed = true;
		}
		spin_unlock(&mm->page_table_lock);
		if (anon && !installed) {
			put_page(page);
			page = nullptr;
		}
		if (!anon && !installed)
			page = nullptr; // the fault's reference goes below
	}

out:
	if (dirtied) {
		// The mapping holds the fault's reference now; ours goes here.
		dirtied_page_finish(vma, dirtied, mkwrite, true);
		return ret;
	}
	unlock_page(faulted);
	if (anon || !page) {
		// Only the entry keeps a file page; a copy leaves the faulted one.
		put_page(faulted);
	}
	return ret;
}
EXPORT_SYMBOL(file_fault_install);

// Out of line: in line it would give the dispatch, and so every anonymous
// fault, its larger frame.
static noinline unsigned swap_fault(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
				    pgd_t *pgd, pte_t *ptep, unsigned flags, pte_t orig)
	// called with the page-table lock held; releases it on every path, some through cow_fault
	NO_THREAD_SAFETY_ANALYSIS
{
	swp_entry_t entry = pte_to_swp_entry(orig);
	unsigned ret = 0;
	if (non_swap_entry(entry)) {
		migration_entry_fault_wait(mm, pgd, address);
		return 0;
	}
	struct page *page = lookup_swap_cache(entry);
	if (!page) {
		grab_swap_token(mm);
		page = swapin_readahead(entry, GFP_HIGHUSER_MOVABLE, vma, address);
		if (!page) {
			spin_lock(&mm->page_table_lock);
			ret = *ptep == orig ? FAULT_OOM : 0;
			spin_unlock(&mm->page_table_lock);
			return ret;
		}
		count_vm_event(PGMAJFAULT);
		ret = FAULT_MAJOR;
	}
	lock_page(page);
	spin_lock(&mm->page_table_lock);
	if (*ptep != orig || !PageUptodate(page)) {
		if (*ptep == orig)
			ret = FAULT_SIGBUS;
		spin_unlock(&mm->page_table_lock);
		unlock_page(page);
		put_page(page);
		return ret;
	}
	mm->anon_rss++;
	pte_t pte = pfn_pte(page_to_pfn(page), vma->vm_page_prot);
	if ((flags & FREQ_WRITE) && reuse_swap_page(page)) {
		pte = pte_mkdirty(pte);
		if (vma->vm_flags & AREA_WRITE)
			pte = pte_mkwrite(pte);
		flags &= ~FREQ_WRITE;
	}
	pte_set(mm, address, ptep, pte);
	rmap_add_anon(page, vma, address);
	swap_free(entry);
	if (vm_swap_full() || (vma->vm_flags & AREA_LOCKED) || PageMlocked(page))
		try_to_free_swap(page);
	unlock_page(page);
	if (flags & FREQ_WRITE) {
		unsigned r = cow_fault(mm, vma, address, ptep, pgd, &mm->page_table_lock, pte);
		if (r & FAULT_ERROR)
			return r & FAULT_ERROR;
		return ret | r;
	}
	pte_cache_update(vma, address, pte);
	spin_unlock(&mm->page_table_lock);
	return ret;
}

extern "C" unsigned mm_fault_dispatch(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long address,
				      unsigned flags)
	// the page-table lock is released by the fault handler each path calls
	NO_THREAD_SAFETY_ANALYSIS
{
	set_task_state_inline(current, TASK_RUNNING);
	count_vm_event_task(PGFAULT);

	pgd_t *pgd = pgd_offset(mm, address);
	if (pgd_bad(*pgd))
		top_entry_clear_bad(pgd);
	if (pgd_none(*pgd) && pte_table_alloc(mm, pgd))
		return FAULT_OOM;
	pte_t *ptep = pte_offset(pgd, address);
	pte_t entry = *(volatile pte_t *)ptep;

	if (!pte_present(entry)) {
		if (pte_none(entry)) {
			if (vma->vm_ops && vma->vm_ops->fault)
				return file_fault_install(mm, vma, address, pgd, (u32)linear_page_index(vma, address),
							  flags, entry);
			return anon_fault(mm, vma, address, ptep, flags);
		}
		if (pte_file(entry)) {
			if (vma->vm_flags & AREA_NONLINEAR)
				return file_fault_install(mm, vma, address, pgd, pte_to_pgoff(entry),
							  flags | FREQ_NONLINEAR, entry);
			report_bad_pte(vma, address, entry, nullptr);
			return FAULT_SIGBUS;
		}
		return swap_fault(mm, vma, address, pgd, ptep, flags, entry);
	}

	spin_lock(&mm->page_table_lock);
	if (*ptep != entry) {
		spin_unlock(&mm->page_table_lock);
		return 0;
	}
	if (flags & FREQ_WRITE) {
		if (!pte_writable(entry))
			return cow_fault(mm, vma, address, ptep, pgd, &mm->page_table_lock, entry);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (pte_update_access_flags(vma, address, ptep, entry, flags & FREQ_WRITE))
		pte_cache_update(vma, address, entry);
	else if (flags & FREQ_WRITE)
		pte_flush_one(vma, address);
	spin_unlock(&mm->page_table_lock);
	return 0;
}
EXPORT_SYMBOL(mm_fault_dispatch);

// 0 turns the stack randomisation of new programs off.
extern "C" {
int randomize_va_space = 2;
}

// "norandmaps": no randomisation, whatever the default; the sysctl can
// turn it on again.
static int norandmaps_option(char *)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", norandmaps_option);

static struct sysctl_table randomize_kernel_table[] = {
	{.name = "randomize_va_space", .data = &randomize_va_space, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
static const struct sysctl_path_entry randomize_kernel_path[] = {{"kernel", 1}, {nullptr, 0}};

static int randomize_sysctl_init(void)
{
	return register_sysctl_paths(randomize_kernel_path, randomize_kernel_table) ? 0 : -ENOMEM;
}
late_initcall(randomize_sysctl_init);
