// The fault road on the board: the init thread takes a fresh address space
// with two areas and touches them through the user-access routines. Each
// first touch misses in the TLB, finds no entry, takes the storage
// exception into the fault handler, and the retried access finds the page
// the fault layer installed; a write to the read-only area and an access to
// no area end in the fix-ups instead.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <orvane/uaccess.h>
#include <orvane/memory.h>
#include <orvane/mman.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/rmap.h>
#include <orvane/page-flags.h>
#include <orvane/vmstat.h>
#include <asm/pgtable.h>
#include <asm/pgalloc.h>
#include <asm/tlb.h>
#include <asm/mmu_context.h>
#include <asm/tlbflush.h>
#include "user_scratch.h"

namespace {

constexpr unsigned long RW_BASE = 0x10000000, RO_BASE = 0x10100000;

struct vm_area_struct rw_area, ro_area;

pte_t entry_of(struct mm_struct *mm, unsigned long addr)
{
	pgd_t e = ((pgd_t *)mm->pgd)[pgd_index(addr)];
	return e ? ((pte_t *)e)[pte_index(addr)] : 0;
}

void area_setup(struct vm_area_struct *v, struct mm_struct *mm, unsigned long start, u32 flags)
{
	*v = {};
	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = start + 4 * PAGE_SIZE;
	v->vm_flags = flags;
	v->vm_page_prot = vm_get_page_prot(flags);
	v->vm_pgoff = start >> PAGE_SHIFT; // anonymous: pages counted from 0
	INIT_LIST_HEAD(&v->anon_vma_node);
}

int fault_path_checks(struct mm_struct *mm)
{
	u32 *rw = (u32 *)RW_BASE, *ro = (u32 *)RO_BASE;
	unsigned long faults = vm_event_states[PGFAULT];

	// A store into untouched memory: a fresh page, dirty and writable.
	if (put_user(0x5a5a1234u, rw + 1)) {
		printk(KERN_ERR "fault_path: store into the writable area failed\n");
		return -EFAULT;
	}
	pte_t e = entry_of(mm, RW_BASE);
	u32 v = 0;
	if (!pte_present(e) || !pte_dirty(e) || !pte_writable(e) || mm->anon_rss != 1 || get_user(v, rw + 1) ||
	    v != 0x5a5a1234u) {
		printk(KERN_ERR "fault_path: entry %llx rss %lu value %x\n", (unsigned long long)e, mm->anon_rss, v);
		return -EINVAL;
	}
	// The page the fault installed holds what the store wrote.
	u32 *k = (u32 *)page_address(pfn_to_page((unsigned long)pte_pfn(e)));
	if (k[1] != 0x5a5a1234u || k[0] != 0)
		return -EINVAL;

	// A load from the second page maps the zero page; a store then copies it.
	if (get_user(v, rw + 1024) || v != 0 || pte_pfn(entry_of(mm, RW_BASE + PAGE_SIZE)) != zero_pfn ||
	    !pte_special(entry_of(mm, RW_BASE + PAGE_SIZE))) {
		printk(KERN_ERR "fault_path: zero page not mapped: %llx\n",
		       (unsigned long long)entry_of(mm, RW_BASE + PAGE_SIZE));
		return -EINVAL;
	}
	if (put_user(7u, rw + 1024) || get_user(v, rw + 1024) || v != 7 ||
	    pte_pfn(entry_of(mm, RW_BASE + PAGE_SIZE)) == zero_pfn || mm->anon_rss != 2) {
		printk(KERN_ERR "fault_path: zero page not copied\n");
		return -EINVAL;
	}

	// Refused: a store into the read-only area, and any access to no area.
	long ro_store = put_user(1u, ro);
	long ro_load = get_user(v, ro);
	long hole = get_user(v, (u32 *)0x20000000);
	printk("fault_path: stores %d rss %lu faults %lu; read-only store %ld load %ld; hole %ld\n", 2, mm->anon_rss,
	       vm_event_states[PGFAULT] - faults, ro_store, ro_load, hole);
	if (ro_store != -EFAULT || ro_load != 0 || hole != -EFAULT || !pte_present(entry_of(mm, RO_BASE)) ||
	    pte_writable(entry_of(mm, RO_BASE)))
		return -EINVAL;
	return 0;
}

int fault_path(void)
{
	struct mm_struct *mm = mm_struct_alloc_new();
	if (!mm)
		return -ENOMEM;
	area_setup(&rw_area, mm, RW_BASE, AREA_READ | AREA_WRITE | AREA_MAYREAD | AREA_MAYWRITE);
	area_setup(&ro_area, mm, RO_BASE, AREA_READ | AREA_MAYREAD);
	rw_area.vm_next = &ro_area;
	ro_area.vm_prev = &rw_area;
	mm->mmap = &rw_area;
	vma_rbtree_link(mm, &rw_area);
	vma_rbtree_link(mm, &ro_area);
	mm->map_count = 2;

	user_space_swap swap;
	swap.enter(mm);
	int ret = fault_path_checks(mm);

	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, 1);
	unsigned long accounted = 0;
	areas_unmap_range(&tlb, mm->mmap, 0, 0xc0000000ul, &accounted, nullptr);
	page_tables_free_range(&tlb, RW_BASE, RO_BASE + 4 * PAGE_SIZE, 0, 0);
	tlb_finish_mmu(&tlb, 0, 0);
	if (mm->anon_rss || mm->nr_ptes) {
		printk(KERN_ERR "fault_path: left rss %lu tables %lu\n", mm->anon_rss, mm->nr_ptes);
		ret = -EINVAL;
	}

	swap.leave(mm);
	anon_vma_detach(&rw_area);
	anon_vma_detach(&ro_area);
	mm->mmap = nullptr;
	mm->mm_rb.rb_node = nullptr;
	mm->mmap_cache = nullptr;
	mm->map_count = 0;
	mmdrop(mm);
	return ret;
}

} // namespace

KTEST_LATE(fault_path);
