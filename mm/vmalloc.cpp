// vmalloc space: ranges reserved first-fit from a red-black tree (one
// unmapped page between any two), the vm_struct records of areas with
// their guard page, lazy freeing that batches the TLB flushes, the 4 MB
// chunks behind small vm_map_ram mappings, the copies for /dev/kmem and
// /proc/kcore, and /proc/vmallocinfo.
#include <orvane/vmalloc.h>
#include <orvane/atomic.h>
#include <orvane/bitmap.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/gfp.h>
#include <orvane/hardirq.h>
#include <orvane/highmem.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/mm_lifetime.h>
#include <orvane/kernel.h>
#include <orvane/list.h>
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/printk.h>
#include <orvane/radix-tree.h>
#include <orvane/rbtree.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include "memory_internal.h"
#include "vmalloc_internal.h"
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

namespace {

// Reserves kernel address ranges, enters pages into the kernel page tables for them and takes both
// back in two steps. vmalloc and vmap pair a range with an area record through vm_area_get, then
// map_vm_area fills the entries; vm_map_ram uses bare ranges or pieces of a chunk. Freeing clears
// the entries at once but keeps the addresses reserved until vmap_lazy_purge has flushed the TLB
// and erased the ranges. vmap_range_lock guards the range tree, vmlist_lock the area list, and
// vmap_purge_lock admits one purge at a time. vmalloc_boot_init must run before ranges are handed
// out.
constexpr unsigned long RANGE_LAZY = 1, RANGE_PURGING = 2, RANGE_VM = 4;
// Freed pages that may wait for a flush before a purge is tried: 8192 pages of 4 KB are 32 MB of
// address space.
constexpr unsigned LAZY_MAX_PAGES = 8192;
// Filters the caller's flags for records and page arrays; the data pages themselves are allocated
// with the unfiltered flags.
constexpr gfp_t RECORD_GFP_MASK = 0x11ef0;

// One reserved span, end exclusive. It sits in both the tree and the address-ordered list until
// vmap_range_erase; on the way out its flags go from RANGE_LAZY to RANGE_PURGING, and its
// addresses stay taken through both.
struct vmap_range {
	unsigned long start, end;
	unsigned long flags;
	struct rbtree_node rb;
	struct list_head list;
	// A link of its own, because a range being purged must stay on the main list until the TLB
	// flush is done.
	struct list_head purge_list;
	// Set while RANGE_VM is; ranges behind chunks and large vm_map_ram mappings have no area
	// record.
	struct vm_struct *vm;
	struct rcu_callback rcu;
};

constexpr unsigned CHUNK_PAGES = 1024;
constexpr unsigned CHUNK_SIZE = CHUNK_PAGES * PAGE_SIZE;
// Up to 32 pages come from a chunk, more get a range of their own. vm_unmap_ram picks its path by
// the same test, so it needs the count that was mapped.
constexpr unsigned CHUNK_MAX_MAP_PAGES = 32;

struct vmap_chunk_queue {
	spinlock_t lock;
	struct list_head free;
};

// A 4 MB range cut into small mappings. Pages go from free to in use to dirty and do not return to
// free, since stale TLB entries may still point at them; the whole chunk is retired instead. Pages
// in use are CHUNK_PAGES - free - dirty.
struct vmap_chunk {
	spinlock_t lock;
	struct vmap_range *range;
	struct vmap_chunk_queue *queue;
	unsigned long free, dirty;
	// A set bit means handed out at some time, and it stays set after the mapping is released;
	// dirty_map records the release.
	unsigned long alloc_map[BITS_TO_LONGS(CHUNK_PAGES)];
	unsigned long dirty_map[BITS_TO_LONGS(CHUNK_PAGES)];
	// Linked on the queue while the chunk has free pages; taken off when free reaches 0.
	struct list_head free_list;
	struct rcu_callback rcu;
	struct list_head purge;
};

} // namespace

static DEFINE_SPINLOCK(vmap_range_lock);
static struct rbtree_root vmap_range_root;
static LIST_HEAD(vmap_range_list);
static DEFINE_SPINLOCK(vmap_purge_lock);
// Pages in ranges that were freed but not yet collected by a purge, compared with LAZY_MAX_PAGES.
static atomic_t vmap_lazy_nr;

DEFINE_RWLOCK(vmlist_lock);
struct vm_struct *vmlist;

static struct vmap_chunk_queue chunk_queue;
static DEFINE_SPINLOCK(vmap_chunk_tree_lock);
// Finds a chunk by the number of its CHUNK_SIZE slot, so that an address inside a chunk is enough
// to release it.
static struct radix_tree vmap_chunk_tree;

extern "C" {
bool vmap_initialized;
// The highest freed end inside vmalloc space, where the multi-area search
// starts.
unsigned long vmap_area_pcpu_hole;
// Bytes of vmalloc space already given out by vm_area_register_early, counted from the start of
// the space.
static unsigned long vm_early_offset;
}

// Gives the first multiple of VMALLOC_OFFSET above high_memory. When high_memory is itself a
// multiple, the gap is one full VMALLOC_OFFSET, so it is never empty.
extern "C" unsigned long vmalloc_range_start(void) { return ALIGN_DOWN(high_memory + VMALLOC_OFFSET, VMALLOC_OFFSET); }
extern "C" unsigned long vmalloc_range_end(void) { return early_io_floor; }
extern "C" bool addr_in_vmalloc_space(unsigned long addr)
{
	return addr >= vmalloc_range_start() && addr < vmalloc_range_end();
}
extern "C" void vmalloc_sync_all(void) {}

// ---- page tables ----

static pgd_t *kernel_pgd(unsigned long addr) { return &kernel_page_directory[pgd_index(addr)]; }

static unsigned long pgd_span_end(unsigned long addr, unsigned long end)
{
	unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
	// Comparing the values less one handles wraparound: in the last directory slot next becomes 0,
	// next - 1 is the largest value, and end is chosen.
	return next - 1 < end - 1 ? next : end;
}

// Clears the entries and leaves the TLB flush to the caller. Both addr and size must be
// page-aligned, because the loops stop on equality and would otherwise step past their end.
extern "C" void kernel_range_unmap_noflush(unsigned long addr, unsigned long size)
{
	unsigned long end = addr + size;
	while (addr != end) {
		unsigned long next = pgd_span_end(addr, end);
		pgd_t *pgd = kernel_pgd(addr);
		// A corrupt directory entry is reset as a whole and its span skipped, since its table
		// pointer can't be followed.
		if (pgd_bad(*pgd)) {
			top_entry_clear_bad(pgd);
		} else if (!pgd_none(*pgd)) {
			for (unsigned long a = addr; a != next; a += PAGE_SIZE) {
				pte_t *ptep = pte_offset(pgd, a);
				pte_t old = *ptep;
				*ptep = 0;
				// An old entry that is neither empty nor present has no business in a kernel
				// mapping.
				WARN_ON(!pte_none(old) && !pte_present(old));
			}
		}
		addr = next;
	}
}

extern "C" void kernel_range_unmap_flush(unsigned long addr, unsigned long size)
{
	kernel_range_unmap_noflush(addr, size);
	flush_tlb_kernel_range(addr, addr + size);
}

// Returns the number of pages mapped or a negative error. On an error the entries written so far
// stay in place, and the caller has to unmap the range.
extern "C" int kernel_range_map_pages(unsigned long start, unsigned long end, u32 prot, struct page **pages)
{
	BUG_ON(start >= end);
	unsigned long addr = start;
	int nr = 0;
	while (addr != end) {
		unsigned long next = pgd_span_end(addr, end);
		pgd_t *pgd = kernel_pgd(addr);
		if (pgd_none(*pgd) && kernel_pte_table_alloc(pgd))
			return -ENOMEM;
		for (; addr != next; addr += PAGE_SIZE) {
			pte_t *ptep = pte_offset(pgd, addr);
			struct page *page = pages[nr];
			// An occupied entry is refused and not overwritten, as that would pull a page from
			// under another mapping.
			if (WARN_ON(!pte_none(*ptep)) || WARN_ON(!page))
				return -ENOMEM;
			pte_store_filtered(nullptr, addr, ptep, pfn_pte(page_to_pfn(page), prot));
			nr++;
		}
	}
	return nr;
}

// No cache needs flushing for new kernel mappings on this core.
extern "C" int kernel_range_map_pages_flush(unsigned long start, unsigned long end, u32 prot, struct page **pages)
{
	return kernel_range_map_pages(start, end, prot, pages);
}

// Reads the page tables in place of touching the address, so an unmapped address gives null and
// not a fault.
extern "C" struct page *vmalloc_to_page(const void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr;
	pgd_t *pgd = kernel_pgd(addr);
	if (pgd_none(*pgd) || pgd_bad(*pgd))
		return nullptr;
	// Page-table pages live in low memory: the table is at its direct address.
	pte_t pte = *pte_offset(pgd, addr);
	return pte_present(pte) ? pfn_to_page((unsigned long)pte_pfn(pte)) : nullptr;
}
EXPORT_SYMBOL(vmalloc_to_page);

extern "C" unsigned long vmalloc_to_pfn(const void *vaddr) { return page_to_pfn(vmalloc_to_page(vaddr)); }
EXPORT_SYMBOL(vmalloc_to_pfn);

// ---- ranges ----

static struct vmap_range *range_find(unsigned long addr) REQUIRES(vmap_range_lock)
{
	// Matches the exact start alone: an address in the middle of a range finds nothing, so frees
	// must pass the address they were given.
	struct rbtree_node *n = vmap_range_root.rb_node;
	while (n) {
		auto *r = container_of(n, struct vmap_range, rb);
		if (addr < r->start)
			n = n->rb_left;
		else if (addr > r->start)
			n = n->rb_right;
		else
			return r;
	}
	return nullptr;
}

static void vmap_range_insert(struct vmap_range *r) REQUIRES(vmap_range_lock)
{
	struct rbtree_node **p = &vmap_range_root.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		auto *t = container_of(parent, struct vmap_range, rb);
		// Ends are exclusive, so 0x1000-0x3000 and 0x3000-0x4000 may touch; a real overlap means
		// the allocator's state is broken.
		if (r->start < t->end && r->end > t->start)
			BUG();
		p = r->start < t->start ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&r->rb, parent, p);
	rb_insert_color(&r->rb, &vmap_range_root);
	// The tree predecessor gives the place in the list, which keeps the list in address order
	// without a walk. vmap_range_alloc relies on that order to step to the next range.
	struct rbtree_node *prev = rb_prev(&r->rb);
	if (prev)
		list_add(&r->list, &container_of(prev, struct vmap_range, rb)->list);
	else
		list_add(&r->list, &vmap_range_list);
}

static void vmap_lazy_purge(unsigned long *start, unsigned long *end, bool sync, bool force);
static void vmap_chunks_purge_fragmented(void);

// Takes the lowest fit between lo and hi. Failure comes back as ERR_PTR, not null: -ENOMEM without
// a record, -EBUSY without room.
static struct vmap_range *vmap_range_alloc(unsigned long size, unsigned long align, unsigned long lo,
					   unsigned long hi, gfp_t gfp)
{
	BUG_ON(!size || (size & ~PAGE_MASK));
	// Allocated before the spinlock is taken, because kmalloc may sleep with the caller's flags.
	auto *r = (struct vmap_range *)kmalloc(sizeof(struct vmap_range), gfp & RECORD_GFP_MASK);
	if (!r)
		return (struct vmap_range *)ERR_PTR(-ENOMEM);
	bool purged = false;
	for (;;) {
		spin_lock(&vmap_range_lock);
		unsigned long addr = ALIGN(lo, align);
		// Rejects an aligned start or an end that wraps round the top of the address space.
		bool ok = addr >= lo && addr + size > addr;
		struct vmap_range *next = nullptr;
		if (ok) {
			// The first range that ends at or above addr.
			struct rbtree_node *n = vmap_range_root.rb_node;
			while (n) {
				auto *t = container_of(n, struct vmap_range, rb);
				// A range ending exactly at addr counts too, so that the loop below moves past it
				// by a page: if it ends at 0x3000 and addr is 0x3000, addr becomes 0x4000.
				if (t->end >= addr) {
					next = t;
					n = n->rb_left;
				} else {
					n = n->rb_right;
				}
			}
			// Step past every range in the way, leaving one free page.
			while (next && next->start < addr + size && addr + size <= hi) {
				// With next ending at 0x5000, an align of 1 gives 0x6000 and an align of 0x10000
				// gives 0x10000.
				unsigned long a = ALIGN(next->end + PAGE_SIZE, align);
				if (a < next->end || a + size < a) {
					ok = false;
					break;
				}
				addr = a;
				next = next->list.next == &vmap_range_list
					       ? nullptr
					       : list_entry(next->list.next, struct vmap_range, list);
			}
		}
		if (ok && addr + size <= hi) {
			r->start = addr;
			r->end = addr + size;
			r->flags = 0;
			r->vm = nullptr;
			vmap_range_insert(r);
			spin_unlock(&vmap_range_lock);
			return r;
		}
		spin_unlock(&vmap_range_lock);
		// One retry: ranges freed lazily still occupy addresses, and a synchronous purge may give
		// back enough of them.
		if (purged)
			break;
		purged = true;
		// An empty interval, start above end, which the purge widens with min and max.
		unsigned long s = ~0ul, e = 0;
		vmap_lazy_purge(&s, &e, true, false);
	}
	if (printk_ratelimit())
		printk(KERN_WARNING "vmap allocation for size %lu failed: use vmalloc=<size> to increase size.\n",
		       size);
	kfree(r);
	return (struct vmap_range *)ERR_PTR(-EBUSY);
}

static void vmap_range_free_rcu(struct rcu_callback *head) { kfree(container_of(head, struct vmap_range, rcu)); }

// Removes the range from tree and list, which makes its addresses available again. Stale TLB
// entries must be gone by now.
static void vmap_range_erase(struct vmap_range *r) REQUIRES(vmap_range_lock)
{
	BUG_ON(RB_EMPTY_NODE(&r->rb));
	rb_erase(&r->rb, &vmap_range_root);
	RB_CLEAR_NODE(&r->rb);
	list_del(&r->list);
	// Remembers the highest end freed, so that the top-down search of vm_area_multi_alloc does not
	// start below a new gap.
	if (r->end > vmap_area_pcpu_hole && r->end <= vmalloc_range_end())
		vmap_area_pcpu_hole = r->end;
	// The purge walks the list under rcu_read_lock, so the record has to outlive readers already
	// on it.
	call_rcu(&r->rcu, vmap_range_free_rcu);
}

// Widens the caller's start and end to cover the lazy ranges and flushes that interval once. sync
// waits for the purge lock and also retires fragmented chunks; force waits as well and flushes
// even when no lazy range was found.
static void vmap_lazy_purge(unsigned long *start, unsigned long *end, bool sync, bool force)
{
	if (!sync && !force) {
		// Busy: a purge is running (on this one processor, possibly the
		// caller's own, retiring a chunk); it takes the new range along.
		if (spin_is_locked(&vmap_purge_lock) || !spin_trylock(&vmap_purge_lock))
			return;
	} else {
		spin_lock(&vmap_purge_lock);
	}
	// Retired chunks turn their ranges lazy before the scan below, so this same purge collects
	// them.
	if (sync)
		vmap_chunks_purge_fragmented();

	LIST_HEAD(purge);
	int nr = 0;
	rcu_read_lock();
	struct vmap_range *r;
	list_for_each_entry(r, &vmap_range_list, list) {
		if (r->flags & RANGE_LAZY) {
			*start = min(*start, r->start);
			*end = max(*end, r->end);
			nr += (int)((r->end - r->start) >> PAGE_SHIFT);
			list_add_tail(&r->purge_list, &purge);
			// Swapping the flag keeps a later purge from collecting the range twice.
			r->flags = (r->flags & ~RANGE_LAZY) | RANGE_PURGING;
		}
	}
	rcu_read_unlock();
	if (nr)
		atomic_sub(nr, &vmap_lazy_nr);
	// One flush over the whole interval replaces one per range. A forced flush serves
	// vm_unmap_aliases, whose dirty pages lie in chunks that stay reserved.
	if (nr || force)
		flush_tlb_kernel_range(*start, *end);
	// Erasing has to follow the flush: an address reused earlier could still reach its old page
	// through the TLB.
	if (nr) {
		struct vmap_range *n;
		spin_lock(&vmap_range_lock);
		list_for_each_entry_safe(r, n, &purge, purge_list)
			vmap_range_erase(r);
		spin_unlock(&vmap_range_lock);
	}
	spin_unlock(&vmap_purge_lock);
}

static void vmap_lazy_try_purge(void)
{
	unsigned long s = ~0ul, e = 0;
	vmap_lazy_purge(&s, &e, false, false);
}

// The caller must have cleared the entries already. A purge may start in here, so r must not be
// used after the call.
static void vmap_range_free_lazy(struct vmap_range *r)
{
	r->flags |= RANGE_LAZY;
	int nr = atomic_add_return((int)((r->end - r->start) >> PAGE_SHIFT), &vmap_lazy_nr);
	// Eight retired chunks make 8 * 1024 = 8192 pages and still wait; one page more tries a purge.
	if (nr > (int)LAZY_MAX_PAGES)
		vmap_lazy_try_purge();
}

// Purges nothing itself: it pushes the counter over the limit, so that a lazy free that follows
// tries a purge.
extern "C" void vmap_lazy_force_purge(void) { atomic_set(&vmap_lazy_nr, LAZY_MAX_PAGES + 1); }

// The lock is dropped on return, so the result is good only while the caller owns the range and
// nobody else frees it.
static struct vmap_range *range_lookup(unsigned long addr)
{
	spin_guard g(&vmap_range_lock);
	return range_find(addr);
}

// ---- vm_struct areas ----

static void vmlist_insert(struct vm_struct *vm)
{
	write_lock(&vmlist_lock);
	struct vm_struct **p = &vmlist;
	// Keeps the list in address order, which vmalloc_space_copy needs to tell holes from areas in
	// one pass.
	while (*p && (*p)->addr < vm->addr)
		p = &(*p)->next;
	vm->next = *p;
	*p = vm;
	// Tells vm_area_remove that the area must be taken off the list when it goes.
	vm->flags &= ~VMF_UNLISTED;
	write_unlock(&vmlist_lock);
}

// Reserves a range and creates its record, mapping nothing yet. Returns null on any failure, also
// where vmap_range_alloc gave an ERR_PTR. The node argument is ignored.
static struct vm_struct *vm_area_get(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int, gfp_t gfp, void *caller)
{
	BUG_ON(in_interrupt());
	if (flags & VMF_IOREMAP) {
		// I/O areas override the caller's alignment with a power of two above their size, from one
		// page up to 512 KB: 0x3000 bytes give fls 14 and so 16 KB.
		int bit = size ? fls(size) : 0;
		bit = clamp(bit, (int)PAGE_SHIFT, 19);
		align = 1ul << bit;
	}
	// A size of 0, or one so large that rounding up wraps to 0, ends in null.
	size = PAGE_ALIGN(size);
	if (!size)
		return nullptr;
	auto *area = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), gfp & RECORD_GFP_MASK);
	if (!area)
		return nullptr;
	// The guard page is reserved but left unmapped, so running off the end faults: 5000 bytes
	// round to 8192 and reserve 12288.
	size += PAGE_SIZE;
	struct vmap_range *r = vmap_range_alloc(size, align, start, end, gfp);
	if (IS_ERR(r)) {
		kfree(area);
		return nullptr;
	}
	area->flags = flags;
	area->addr = r->start;
	area->size = r->end - r->start;
	area->caller = caller;
	r->vm = area;
	r->flags |= RANGE_VM;
	// Unlisted areas are entered by the caller later, once they are complete.
	if (!(flags & VMF_UNLISTED))
		vmlist_insert(area);
	return area;
}

extern "C" struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start,
					   unsigned long end)
{
	return vm_area_get(size, 1, flags, start, end, -1, GFP_KERNEL, __builtin_return_address(0));
}
EXPORT_SYMBOL(__get_vm_area);

// Takes the caller's address as an argument, so that a wrapper can record its own caller instead
// of itself.
extern "C" struct vm_struct *vm_area_get_range_for(unsigned long size, unsigned long flags, unsigned long start,
						   unsigned long end, void *caller)
{
	return vm_area_get(size, 1, flags, start, end, -1, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *vm_area_reserve_for(unsigned long size, unsigned long flags, void *caller)
{
	return vm_area_get(size, 1, flags, vmalloc_range_start(), vmalloc_range_end(), -1, GFP_KERNEL, caller);
}

extern "C" struct vm_struct *vm_area_get_default(unsigned long size, unsigned long flags)
{
	return vm_area_get(size, 1, flags, vmalloc_range_start(), vmalloc_range_end(), -1, GFP_KERNEL,
			   __builtin_return_address(0));
}
EXPORT_SYMBOL(vm_area_get_default);

extern "C" struct vm_struct *vm_area_get_node(unsigned long size, unsigned long flags, int node, gfp_t gfp_mask)
{
	return vm_area_get(size, 1, flags, vmalloc_range_start(), vmalloc_range_end(), node, gfp_mask,
			   __builtin_return_address(0));
}

// Takes the area starting at addr out of the list, unmaps it and frees its
// range lazily; the record is the caller's.
static struct vm_struct *vm_area_remove(const void *addr)
{
	struct vmap_range *r = range_lookup((unsigned long)addr);
	// Refuses ranges without an area record, such as those of vm_map_ram, and areas that were
	// freed before.
	if (!r || !(r->flags & RANGE_VM) || (r->flags & (RANGE_LAZY | RANGE_PURGING)))
		return nullptr;
	struct vm_struct *vm = r->vm;
	if (!(vm->flags & VMF_UNLISTED)) {
		write_lock(&vmlist_lock);
		for (struct vm_struct **p = &vmlist; *p; p = &(*p)->next) {
			if (*p == vm) {
				*p = vm->next;
				break;
			}
		}
		write_unlock(&vmlist_lock);
	}
	// The record is detached before the range is freed, since the range may be purged from then
	// on.
	r->vm = nullptr;
	r->flags &= ~RANGE_VM;
	kernel_range_unmap_noflush(r->start, r->end - r->start);
	vmap_range_free_lazy(r);
	// Takes the guard page off again, so that the returned size is the mapped size.
	vm->size -= PAGE_SIZE;
	return vm;
}

// Frees the address range and the record but not the pages behind them. The area must be the very
// one registered at its address.
extern "C" void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *vm = vm_area_remove((const void *)area->addr);
	BUG_ON(vm != area);
	kfree(area);
}
EXPORT_SYMBOL(free_vm_area);

// Null is ignored; a misaligned or unknown address is reported and left alone.
static void vm_area_release(const void *addr, bool free_pages)
{
	if (!addr)
		return;
	if ((unsigned long)addr & ~PAGE_MASK) {
		printk(KERN_ERR "Trying to vfree() bad address (%p)\n", addr);
		WARN_ON(1);
		return;
	}
	struct vm_struct *area = vm_area_remove(addr);
	if (!area) {
		printk(KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		WARN_ON(1);
		return;
	}
	if (free_pages) {
		// npages covers just the array slots that hold a page; vm_area_populate lowers it when it
		// gives up halfway.
		for (unsigned i = 0; i < area->npages; i++) {
			BUG_ON(!area->pages[i]);
			__free_pages(area->pages[i], 0);
		}
		// A large page array came from vmalloc itself, so this recurses; it ends because the array
		// is far smaller than the area it describes.
		if (area->flags & VMF_VPAGES)
			vfree(area->pages);
		else
			kfree(area->pages);
	}
	kfree(area);
}

extern "C" void vfree(const void *addr)
{
	BUG_ON(in_interrupt());
	vm_area_release(addr, true);
}
EXPORT_SYMBOL(vfree);

// Drops the mapping alone; the pages still belong to whoever passed them to vmap.
extern "C" void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	vm_area_release(addr, false);
}
EXPORT_SYMBOL(vunmap);

// Turns the page count of the mapping step into 0 for success and moves the caller's cursor past
// the pages used. The guard page is left out of the range.
extern "C" int map_vm_area(struct vm_struct *area, u32 prot, struct page ***pages)
{
	unsigned long end = area->addr + area->size - PAGE_SIZE;
	int err = kernel_range_map_pages(area->addr, end, prot, *pages);
	if (err > 0) {
		*pages += err;
		err = 0;
	}
	return err;
}
EXPORT_SYMBOL(map_vm_area);

extern "C" void *vmap(struct page **pages, unsigned int count, unsigned long flags, u32 prot)
{
	// More pages than the machine has RAM is refused up front; a count of 0 fails further on,
	// where the rounded size is 0.
	if (count > totalram_pages)
		return nullptr;
	struct vm_struct *area = vm_area_reserve_for((unsigned long)count << PAGE_SHIFT, flags,
						     __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (map_vm_area(area, prot, &pages)) {
		// Clears the entries made before the failure. The pages stay with the caller.
		vunmap((void *)area->addr);
		return nullptr;
	}
	return (void *)area->addr;
}
EXPORT_SYMBOL(vmap);

// Gets the pages and maps them. On failure it has already freed the area along with everything it
// obtained, so the caller must not touch area again.
static void *vm_area_populate(struct vm_struct *area, gfp_t gfp, u32 prot, int node, void *caller)
{
	unsigned int n = (unsigned int)((area->size - PAGE_SIZE) >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)n * sizeof(struct page *);
	struct page **pages;
	area->npages = n;
	// With 4-byte pointers, 1024 pages need 4096 bytes and still use kmalloc; 1025 pages go to
	// vmalloc.
	if (array_size > PAGE_SIZE) {
		pages = (struct page **)vmalloc_range_node(array_size, 1, (gfp & RECORD_GFP_MASK) | __GFP_ZERO,
							  PAGE_KERNEL, node, caller);
		area->flags |= VMF_VPAGES;
	} else {
		pages = (struct page **)kzalloc(array_size, gfp & RECORD_GFP_MASK);
	}
	area->pages = pages;
	area->caller = caller;
	if (!pages) {
		// Without an array there are no pages to release, so the area is taken down here and not
		// through vfree.
		area->npages = 0;
		vm_area_remove((void *)area->addr);
		kfree(area);
		return nullptr;
	}
	for (unsigned int i = 0; i < n; i++) {
		struct page *page = alloc_pages(gfp, 0);
		if (!page) {
			// Cut to the pages obtained so far, because vfree treats an empty slot below npages as
			// a bug.
			area->npages = i;
			vfree((void *)area->addr);
			return nullptr;
		}
		pages[i] = page;
	}
	struct page **cursor = pages;
	if (map_vm_area(area, prot, &cursor)) {
		vfree((void *)area->addr);
		return nullptr;
	}
	return (void *)area->addr;
}

extern "C" void *vmalloc_range_node(unsigned long size, unsigned long align, gfp_t gfp_mask, u32 prot, int node,
				    void *caller)
{
	size = PAGE_ALIGN(size);
	if (!size || (size >> PAGE_SHIFT) > totalram_pages)
		return nullptr;
	// Left off the list for now, which is why the failure paths in vm_area_populate need no
	// unlinking.
	struct vm_struct *area = vm_area_get(size, align, VMF_ALLOC | VMF_UNLISTED, vmalloc_range_start(),
					     vmalloc_range_end(), node, gfp_mask, caller);
	if (!area)
		return nullptr;
	void *addr = vm_area_populate(area, gfp_mask, prot, node, caller);
	// Listed only now: /proc/vmallocinfo never sees a half-built area.
	if (addr)
		vmlist_insert(area);
	return addr;
}

// Highmem pages will do, as they are reached through the new mapping and need no direct one. The
// 32 variant leaves them out.
#define VMALLOC_GFP (GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS | GFP_ZONE_HIGHMEM)
#define VMALLOC32_GFP (GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS)

extern "C" void *__vmalloc(unsigned long size, gfp_t gfp_mask, u32 prot)
{
	return vmalloc_range_node(size, 1, gfp_mask, prot, -1, __builtin_return_address(0));
}
EXPORT_SYMBOL(__vmalloc);

extern "C" void *vmalloc(unsigned long size)
{
	return vmalloc_range_node(size, 1, VMALLOC_GFP, PAGE_KERNEL, -1, __builtin_return_address(0));
}
EXPORT_SYMBOL(vmalloc);

extern "C" void *vmalloc_node(unsigned long size, int node)
{
	return vmalloc_range_node(size, 1, VMALLOC_GFP, PAGE_KERNEL, node, __builtin_return_address(0));
}
EXPORT_SYMBOL(vmalloc_node);

extern "C" void *vmalloc_executable(unsigned long size)
{
	return vmalloc_range_node(size, 1, VMALLOC_GFP, PAGE_KERNEL_RWX, -1, __builtin_return_address(0));
}

extern "C" void *vmalloc_32(unsigned long size)
{
	return vmalloc_range_node(size, 1, VMALLOC32_GFP, PAGE_KERNEL, -1, __builtin_return_address(0));
}
EXPORT_SYMBOL(vmalloc_32);

// Sets the flag that remap_vmalloc_range demands. Null passes straight through, so a failed
// allocation can be handed in unchecked.
static void *mark_usermap(void *addr)
{
	if (addr) {
		struct vmap_range *r = range_lookup((unsigned long)addr);
		if (r && r->vm)
			r->vm->flags |= VMF_USERMAP;
	}
	return addr;
}

// Zeroed, because the pages are meant to be mapped into user space and old kernel data must not
// show there.
extern "C" void *vmalloc_user(unsigned long size)
{
	return mark_usermap(vmalloc_range_node(size, PAGE_SIZE, VMALLOC_GFP | __GFP_ZERO, PAGE_KERNEL, -1,
					       __builtin_return_address(0)));
}
EXPORT_SYMBOL(vmalloc_user);

extern "C" void *vmalloc_32_user(unsigned long size)
{
	return mark_usermap(vmalloc_range_node(size, 1, VMALLOC32_GFP | __GFP_ZERO, PAGE_KERNEL, -1,
					       __builtin_return_address(0)));
}
EXPORT_SYMBOL(vmalloc_32_user);

// Maps a vmalloc area into a user area page by page. The address must be the area's start, with
// pgoff choosing the first page.
extern "C" int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	unsigned long a = (unsigned long)addr;
	if (a & ~PAGE_MASK)
		return -EINVAL;
	struct vmap_range *r = range_lookup(a);
	if (!r || !r->vm || !(r->vm->flags & VMF_USERMAP))
		return -EINVAL;
	unsigned long len = vma->vm_end - vma->vm_start;
	unsigned long avail = r->vm->size - PAGE_SIZE;
	// Subtracting after the first test avoids overflow. With 4 pages available and pgoff 3, one
	// page fits and a length of two is refused.
	if (pgoff > (avail >> PAGE_SHIFT) || len > avail - (pgoff << PAGE_SHIFT))
		return -EINVAL;
	a += pgoff << PAGE_SHIFT;
	for (unsigned long uaddr = vma->vm_start; uaddr < vma->vm_end; uaddr += PAGE_SIZE, a += PAGE_SIZE) {
		int err = vm_insert_page(vma, uaddr, vmalloc_to_page((void *)a));
		// Pages already inserted stay in the user area; undoing them is left to the caller.
		if (err)
			return err;
	}
	vma->vm_flags |= AREA_RESERVED;
	return 0;
}
EXPORT_SYMBOL(remap_vmalloc_range);

// apply_to_page_range builds the page tables on its way to each entry; that is the wanted effect,
// so the callback has nothing to do.
static int pte_noop(pte_t *, void *, unsigned long, void *) { return 0; }

// Reserves an area whose page tables exist but whose entries are still empty, ready to be filled
// without allocating.
extern "C" struct vm_struct *alloc_vm_area(unsigned long size)
{
	struct vm_struct *area = vm_area_reserve_for(size, VMF_IOREMAP, __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (apply_to_page_range(&init_mm, area->addr, area->size - PAGE_SIZE, pte_noop, nullptr)) {
		free_vm_area(area);
		return nullptr;
	}
	return area;
}
EXPORT_SYMBOL(alloc_vm_area);

// ---- small mappings in chunks ----

static u32 chunk_index(unsigned long addr) { return (u32)((addr - ALIGN_DOWN(vmalloc_range_start(), CHUNK_SIZE)) / CHUNK_SIZE); }

// Pieces are powers of two of pages.
static unsigned chunk_order(unsigned count) { return count <= 1 ? 0 : (unsigned)fls(count - 1); }

static void chunk_free_rcu(struct rcu_callback *head) { kfree(container_of(head, struct vmap_chunk, rcu)); }

// Expects a chunk with nothing mapped in it and already off the free list. It leaves the tree
// first, so lookups no longer find it, and its range then takes the lazy path.
static void chunk_free(struct vmap_chunk *vb)
{
	spin_lock(&vmap_chunk_tree_lock);
	void *t = radix_tree_delete(&vmap_chunk_tree, chunk_index(vb->range->start));
	spin_unlock(&vmap_chunk_tree_lock);
	BUG_ON(t != vb);
	vmap_range_free_lazy(vb->range);
	call_rcu(&vb->rcu, chunk_free_rcu);
}

static struct vmap_chunk *chunk_new(gfp_t gfp)
{
	auto *vb = (struct vmap_chunk *)kmalloc(sizeof(struct vmap_chunk), gfp & RECORD_GFP_MASK);
	if (!vb)
		return nullptr;
	// Size and alignment are both CHUNK_SIZE, so a chunk fills exactly one slot of the index tree.
	struct vmap_range *r = vmap_range_alloc(CHUNK_SIZE, CHUNK_SIZE, vmalloc_range_start(), vmalloc_range_end(), gfp);
	if (IS_ERR(r)) {
		kfree(vb);
		return nullptr;
	}
	// Tree nodes are set aside now, since the insertion below runs under a spinlock and must not
	// sleep.
	if (radix_tree_preload(gfp)) {
		vmap_range_free_lazy(r);
		kfree(vb);
		return nullptr;
	}
	spin_lock_init(&vb->lock);
	vb->range = r;
	vb->free = CHUNK_PAGES;
	vb->dirty = 0;
	bitmap_zero(vb->alloc_map, CHUNK_PAGES);
	bitmap_zero(vb->dirty_map, CHUNK_PAGES);
	INIT_LIST_HEAD(&vb->purge);
	spin_lock(&vmap_chunk_tree_lock);
	int err = radix_tree_insert(&vmap_chunk_tree, chunk_index(r->start), vb);
	spin_unlock(&vmap_chunk_tree_lock);
	BUG_ON(err);
	vb->queue = &chunk_queue;
	spin_lock(&chunk_queue.lock);
	// Put at the head, so that chunk_alloc looks at the newest chunk first.
	list_add(&vb->free_list, &chunk_queue.free);
	spin_unlock(&chunk_queue.lock);
	return vb;
}

// Retires chunks that hold no live mapping but also have pages that were not used. With 1000 dirty
// and 24 free pages, a chunk would otherwise stay reserved until those 24 had been used and
// released too.
static void vmap_chunks_purge_fragmented(void)
{
	LIST_HEAD(purge);
	struct vmap_chunk *vb, *n;
	rcu_read_lock();
	list_for_each_entry_safe(vb, n, &chunk_queue.free, free_list) {
		// A cheap look without the lock, repeated under it because the counts may have moved.
		if (!(vb->free + vb->dirty == CHUNK_PAGES && vb->dirty != CHUNK_PAGES))
			continue;
		spin_lock(&vb->lock);
		if (vb->free + vb->dirty == CHUNK_PAGES && vb->dirty != CHUNK_PAGES) {
			// Marked as fully used and dirty, so that an allocation already looking at this chunk
			// finds no room.
			vb->free = 0;
			vb->dirty = CHUNK_PAGES;
			bitmap_fill(vb->alloc_map, CHUNK_PAGES);
			bitmap_fill(vb->dirty_map, CHUNK_PAGES);
			spin_lock(&chunk_queue.lock);
			list_del(&vb->free_list);
			spin_unlock(&chunk_queue.lock);
			list_add_tail(&vb->purge, &purge);
		}
		spin_unlock(&vb->lock);
	}
	rcu_read_unlock();
	// Done after the chunk locks are dropped, since chunk_free takes other locks and may try a
	// purge.
	list_for_each_entry_safe(vb, n, &purge, purge)
		chunk_free(vb);
}

// Returns the address of 2^order pages, or 0 when no new chunk can be made. A new chunk is not
// used directly: the loop searches again, as another caller may have taken its room.
static unsigned long chunk_alloc(unsigned int order, gfp_t gfp)
{
	for (;;) {
		unsigned long addr = 0;
		bool fragmented = false;
		rcu_read_lock();
		struct vmap_chunk *vb, *n;
		list_for_each_entry_safe(vb, n, &chunk_queue.free, free_list) {
			if (vb->free < (1ul << order))
				continue;
			spin_lock(&vb->lock);
			// Regions are aligned to their size, so the search can fail although enough single
			// pages are free.
			int i = bitmap_find_free_region(vb->alloc_map, CHUNK_PAGES, (int)order);
			if (i >= 0) {
				addr = vb->range->start + ((unsigned long)i << PAGE_SHIFT);
				BUG_ON(addr >= vb->range->end);
				vb->free -= 1ul << order;
				// A chunk without free pages leaves the queue; from here chunk_release retires it
				// once every page is dirty.
				if (vb->free == 0) {
					spin_lock(&chunk_queue.lock);
					list_del(&vb->free_list);
					spin_unlock(&chunk_queue.lock);
				}
				spin_unlock(&vb->lock);
				break;
			}
			// Nothing is live in here, yet the request does not fit: worth retiring after the
			// walk.
			if (vb->free + vb->dirty == CHUNK_PAGES)
				fragmented = true;
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
		if (fragmented)
			vmap_chunks_purge_fragmented();
		if (addr)
			return addr;
		if (!chunk_new(gfp))
			return 0;
	}
}

static void chunk_release(unsigned long addr, unsigned int order)
{
	spin_lock(&vmap_chunk_tree_lock);
	auto *vb = (struct vmap_chunk *)radix_tree_lookup(&vmap_chunk_tree, chunk_index(addr));
	spin_unlock(&vmap_chunk_tree_lock);
	BUG_ON(!vb);
	// The entries go before the pages are marked dirty. In the other order, vm_unmap_aliases could
	// flush while the mapping was still in place and could be cached again.
	kernel_range_unmap_noflush(addr, PAGE_SIZE << order);
	int pos = (int)((addr - vb->range->start) >> PAGE_SHIFT);
	spin_lock(&vb->lock);
	// Fails if a page of the piece is dirty already, which catches a double unmap.
	BUG_ON(bitmap_allocate_region(vb->dirty_map, pos, (int)order));
	vb->dirty += 1ul << order;
	// All 1024 pages were used and released, so no mapping is left and the chunk can go.
	if (vb->dirty == CHUNK_PAGES) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		chunk_free(vb);
		return;
	}
	spin_unlock(&vb->lock);
}

// Maps count pages without creating an area record, so these mappings do not appear on vmlist.
// Returns null on failure; the node argument is ignored.
extern "C" void *vm_map_ram(struct page **pages, unsigned int count, int, u32 prot)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	if (count > CHUNK_MAX_MAP_PAGES) {
		struct vmap_range *r = vmap_range_alloc(size, PAGE_SIZE, vmalloc_range_start(), vmalloc_range_end(),
							GFP_KERNEL);
		if (IS_ERR(r))
			return nullptr;
		addr = r->start;
	} else {
		BUG_ON(!count);
		// Rounded up to a power of two: 5 pages take an order 3 piece of 8, of which 5 are mapped.
		addr = chunk_alloc(chunk_order(count), GFP_KERNEL);
		if (!addr)
			return nullptr;
	}
	if (kernel_range_map_pages_flush(addr, addr + size, prot, pages) < 0) {
		// Undoes a partial mapping and gives the addresses back along the normal path.
		vm_unmap_ram((void *)addr, count);
		return nullptr;
	}
	return (void *)addr;
}
EXPORT_SYMBOL(vm_map_ram);

// Needs the address and count of the matching vm_map_ram call, because the count selects both the
// path and the size of the piece.
extern "C" void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long addr = (unsigned long)mem;
	BUG_ON(!addr || !addr_in_vmalloc_space(addr) || (addr & ~PAGE_MASK));
	if (count > CHUNK_MAX_MAP_PAGES) {
		struct vmap_range *r = range_lookup(addr);
		BUG_ON(!r);
		kernel_range_unmap_noflush(r->start, r->end - r->start);
		vmap_range_free_lazy(r);
		return;
	}
	chunk_release(addr, chunk_order(count));
}
EXPORT_SYMBOL(vm_unmap_ram);

// Flushes stale TLB entries left by lazy unmapping. It gathers the dirty pages of queued chunks
// into one interval, which the purge then widens by the lazy ranges.
extern "C" void vm_unmap_aliases(void)
{
	// Before boot setup the chunk queue is not initialised and can't be walked.
	if (!vmap_initialized)
		return;
	unsigned long start = ~0ul, end = 0;
	bool flush = false;
	rcu_read_lock();
	struct vmap_chunk *vb;
	list_for_each_entry(vb, &chunk_queue.free, free_list) {
		spin_lock(&vb->lock);
		// Walks runs of dirty pages: with bits 3 to 5 set, i is 3 and j is 6, which covers pages 3
		// up to but not including 6.
		for (int i = find_next_bit(vb->dirty_map, CHUNK_PAGES, 0); i < (int)CHUNK_PAGES;) {
			int j = find_next_zero_bit(vb->dirty_map, CHUNK_PAGES, i);
			start = min(start, vb->range->start + ((unsigned long)i << PAGE_SHIFT));
			end = max(end, vb->range->start + ((unsigned long)j << PAGE_SHIFT));
			flush = true;
			i = find_next_bit(vb->dirty_map, CHUNK_PAGES, j);
		}
		spin_unlock(&vb->lock);
	}
	rcu_read_unlock();
	// Passing flush as force makes the dirty chunk pages count even when no lazy range exists.
	vmap_lazy_purge(&start, &end, true, flush);
}
EXPORT_SYMBOL(vm_unmap_aliases);

// ---- areas in a block for a per-CPU allocator ----

extern "C" struct vm_struct **vm_area_multi_alloc(const unsigned long *offsets, const unsigned long *sizes, int nr,
						  unsigned long align)
{
	// Places nr areas at fixed offsets from one common base, searching from high addresses down.
	// Offsets and sizes must be multiples of align and must not overlap; either all areas are
	// reserved or none.
	unsigned long lo = ALIGN(vmalloc_range_start(), align), hi = ALIGN_DOWN(vmalloc_range_end(), align);
	BUG_ON(!align || (align & (align - 1)) || align < PAGE_SIZE);
	int last = 0;
	for (int i = 0; i < nr; i++) {
		BUG_ON((offsets[i] | sizes[i]) & (align - 1));
		for (int j = 0; j < i; j++)
			BUG_ON(offsets[i] < offsets[j] + sizes[j] && offsets[j] < offsets[i] + sizes[i]);
		// The area with the highest offset fixes the length of the whole block, whatever order the
		// caller listed them in.
		if (offsets[i] > offsets[last])
			last = i;
	}
	unsigned long span = offsets[last] + sizes[last];
	BUG_ON(span > hi - lo);

	auto **vms = (struct vm_struct **)kzalloc(sizeof(struct vm_struct *) * nr, GFP_KERNEL);
	auto **rs = (struct vmap_range **)kzalloc(sizeof(struct vmap_range *) * nr, GFP_KERNEL);
	bool ok = vms && rs;
	// Records are allocated before the lock is taken, and zeroed arrays let the cleanup free a
	// half-filled set.
	for (int i = 0; ok && i < nr; i++) {
		rs[i] = (struct vmap_range *)kzalloc(sizeof(struct vmap_range), GFP_KERNEL);
		vms[i] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		ok = rs[i] && vms[i];
	}
	for (int attempt = 0; ok; attempt++) {
		spin_lock(&vmap_range_lock);
		unsigned long top = vmap_area_pcpu_hole ? vmap_area_pcpu_hole : vmalloc_range_end();
		// When the block can't fit below top, base becomes 0 and the search ends instead of
		// wrapping.
		unsigned long base = top >= span ? ALIGN_DOWN(top - span, align) : 0;
		bool found = false;
		while (base >= lo && base + span <= hi) {
			unsigned long lowest = 0;
			bool clash = false;
			struct vmap_range *r;
			list_for_each_entry(r, &vmap_range_list, list) {
				for (int i = 0; i < nr; i++) {
					unsigned long s = base + offsets[i], e = s + sizes[i];
					if (r->start < e && r->end > s) {
						// Move the whole block so that area i ends below r.
						unsigned long nb = r->start >= offsets[i] + sizes[i]
									   ? ALIGN_DOWN(r->start - offsets[i] - sizes[i], align)
									   : 0;
						// Of all clashes the lowest new base wins. For an offset of 0x4000, a size
						// of 0x2000 and r starting at 0x10000, the base drops to 0xa000 with an
						// align of 0x1000.
						if (!clash || nb < lowest)
							lowest = nb;
						clash = true;
					}
				}
			}
			if (!clash) {
				found = true;
				break;
			}
			// The base has to fall on every round, which guarantees an end.
			if (lowest >= base || lowest < lo)
				break;
			base = lowest;
		}
		if (found) {
			// Entered under the same hold of the lock as the search, so nobody can take the gap in
			// between.
			for (int i = 0; i < nr; i++) {
				rs[i]->start = base + offsets[i];
				rs[i]->end = rs[i]->start + sizes[i];
				rs[i]->flags = RANGE_VM;
				rs[i]->vm = vms[i];
				vmap_range_insert(rs[i]);
			}
			// The next search starts below the highest area just placed.
			vmap_area_pcpu_hole = base + offsets[last];
			spin_unlock(&vmap_range_lock);
			for (int i = 0; i < nr; i++) {
				vms[i]->flags = VMF_ALLOC;
				vms[i]->addr = rs[i]->start;
				vms[i]->size = sizes[i];
				vms[i]->caller = (void *)vm_area_multi_alloc;
				vmlist_insert(vms[i]);
			}
			kfree(rs);
			return vms;
		}
		spin_unlock(&vmap_range_lock);
		// The second attempt follows a purge; after that the request fails.
		if (attempt)
			break;
		unsigned long s = ~0ul, e = 0;
		vmap_lazy_purge(&s, &e, true, false);
	}
	for (int i = 0; i < nr && vms && rs; i++) {
		kfree(rs[i]);
		kfree(vms[i]);
	}
	kfree(rs);
	kfree(vms);
	return nullptr;
}

extern "C" void vm_area_multi_free(struct vm_struct **vms, int nr)
{
	for (int i = 0; i < nr; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

// ---- copies for /dev/kmem and /proc/kcore ----

static void page_copy_out(char *buf, unsigned long addr, unsigned long n)
{
	while (n) {
		// Stops at page ends: 0x300 bytes from offset 0xf00 are copied as 0x100 and then 0x200.
		unsigned long off = addr & ~PAGE_MASK, len = min(n, PAGE_SIZE - off);
		struct page *p = vmalloc_to_page((void *)addr);
		if (p) {
			// Uses a temporary mapping of the page, since it may be highmem without a direct
			// address.
			char *map = (char *)kmap_atomic(p, KM_USER0);
			memcpy(buf, map + off, len);
			kunmap_atomic(map, KM_USER0);
		} else {
			memset(buf, 0, len);
		}
		buf += len;
		addr += len;
		n -= len;
	}
}

static void page_copy_in(const char *buf, unsigned long addr, unsigned long n)
{
	while (n) {
		unsigned long off = addr & ~PAGE_MASK, len = min(n, PAGE_SIZE - off);
		struct page *p = vmalloc_to_page((void *)addr);
		// Bytes aimed at an unmapped page are dropped, yet the position moves on as if written.
		if (p) {
			char *map = (char *)kmap_atomic(p, KM_USER0);
			memcpy(map + off, buf, len);
			kunmap_atomic(map, KM_USER0);
		}
		buf += len;
		addr += len;
		n -= len;
	}
}

// One walk for both directions: holes are zeroed on reads and skipped on
// writes, I/O areas are never touched.
static long vmalloc_space_copy(char *buf, char *vaddr, unsigned long count, bool write)
{
	unsigned long addr = (unsigned long)vaddr;
	// Cut at the top of the address space: in 32 bits, 0x2000 bytes from 0xfffff000 become 0x1000.
	if (addr + count < addr)
		count = -addr;
	unsigned long left = count;
	char *p = buf;
	bool touched = false;
	// Held over the whole copy: vm_area_remove takes this lock for writing before it unmaps, so a
	// listed area keeps its pages meanwhile.
	read_lock(&vmlist_lock);
	for (struct vm_struct *vm = vmlist; vm && left; vm = vm->next) {
		// Leaves out the guard page, which then counts as part of the hole before the next area.
		unsigned long vend = vm->addr + vm->size - PAGE_SIZE;
		if (vend <= addr)
			continue;
		while (addr < vm->addr && left) {
			unsigned long n = min(left, vm->addr - addr);
			if (!write)
				memset(p, 0, n);
			p += n;
			addr += n;
			left -= n;
		}
		unsigned long n = min(left, vend - addr);
		if (!n)
			continue;
		// Device memory reads as zeros, because even a read can have side effects there.
		if (vm->flags & VMF_IOREMAP) {
			if (!write)
				memset(p, 0, n);
		} else if (write) {
			page_copy_in(p, addr, n);
		} else {
			page_copy_out(p, addr, n);
		}
		touched = true;
		p += n;
		addr += n;
		left -= n;
	}
	read_unlock(&vmlist_lock);
	// A request that met no area reports 0. Otherwise the full count is returned, with holes and
	// the tail included.
	if (!touched)
		return 0;
	if (!write && left)
		memset(p, 0, left);
	return (long)count;
}

extern "C" long vmalloc_space_read(char *buf, char *addr, unsigned long count)
{
	return vmalloc_space_copy(buf, addr, count, false);
}

extern "C" long vmalloc_space_write(char *buf, char *addr, unsigned long count)
{
	return vmalloc_space_copy(buf, addr, count, true);
}

// Calls fn with vmlist_lock held for reading, so fn must not sleep or free or create areas.
extern "C" void vm_area_list_walk(void (*fn)(unsigned long addr, unsigned long size, void *arg), void *arg)
{
	read_lock(&vmlist_lock);
	for (struct vm_struct *vm = vmlist; vm; vm = vm->next)
		fn(vm->addr, vm->size, arg);
	read_unlock(&vmlist_lock);
}

// ---- boot ----

extern "C" void vm_area_register_early(struct vm_struct *vm, unsigned long align)
{
	// Hands out addresses upwards before the allocator works. Must be called ahead of
	// vmalloc_boot_init, which turns these records into ranges.
	unsigned long start = vmalloc_range_start();
	unsigned long addr = ALIGN(start + vm_early_offset, align);
	// Rounded to whole pages: an area of 0x1800 bytes at the start moves the offset to 0x2000.
	vm_early_offset = PAGE_ALIGN(addr + vm->size) - start;
	vm->addr = addr;
	vm->next = vmlist;
	vmlist = vm;
}

extern "C" void vmalloc_boot_init(void)
{
	spin_lock_init(&chunk_queue.lock);
	INIT_LIST_HEAD(&chunk_queue.free);
	INIT_RADIX_TREE(&vmap_chunk_tree, GFP_ATOMIC);
	// Areas registered early are entered as ranges, or the allocator would hand out their
	// addresses again.
	for (struct vm_struct *vm = vmlist; vm; vm = vm->next) {
		auto *r = (struct vmap_range *)kzalloc(sizeof(struct vmap_range), GFP_ATOMIC);
		BUG_ON(!r);
		r->flags = vm->flags | RANGE_VM;
		r->start = vm->addr;
		r->end = vm->addr + vm->size;
		r->vm = vm;
		spin_guard g(&vmap_range_lock);
		vmap_range_insert(r);
	}
	vmap_area_pcpu_hole = vmalloc_range_end();
	// Set last, once the queue, the tree and the early ranges are in place.
	vmap_initialized = true;
}
