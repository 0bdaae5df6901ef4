// The kernel-virtual areas that late I/O mappings take: a first-fit list
// over the space between low memory (plus its guard gap) and the early I/O
// area, each area followed by an unmapped guard page.
#include <orvane/vmalloc.h>
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

extern "C" {
struct vm_struct {
	struct vm_struct *next;
	unsigned long addr;
	unsigned long size; // with the guard page
	unsigned long flags;
	void *caller;
};
}

static DEFINE_SPINLOCK(vm_areas_lock);
static struct vm_struct *vm_areas; // by address

static unsigned long vm_areas_start(void) { return ALIGN_DOWN(high_memory + VMALLOC_OFFSET, VMALLOC_OFFSET); }

extern "C" {

struct vm_struct *vm_area_reserve_for(unsigned long size, unsigned long flags, void *caller)
{
	size = PAGE_ALIGN(size);
	if (!size || size + PAGE_SIZE < size)
		return nullptr;
	size += PAGE_SIZE;
	struct vm_struct *area = (struct vm_struct *)kmalloc(sizeof(struct vm_struct), GFP_KERNEL);
	if (!area)
		return nullptr;

	spin_guard g(&vm_areas_lock);
	unsigned long addr = vm_areas_start();
	struct vm_struct **link = &vm_areas;
	for (; *link; link = &(*link)->next) {
		if (addr + size <= (*link)->addr)
			break;
		addr = (*link)->addr + (*link)->size;
	}
	if (addr + size < addr || addr + size > early_io_floor) {
		kfree(area);
		return nullptr;
	}
	*area = {*link, addr, size, flags, caller};
	*link = area;
	return area;
}

void *vm_area_addr(struct vm_struct *area) { return (void *)area->addr; }

// Unmaps the area that starts at addr and gives its space back; an address
// that starts no area is left alone.
void vunmap(const void *addr)
{
	struct vm_struct *area = nullptr;
	{
		spin_guard g(&vm_areas_lock);
		for (struct vm_struct **link = &vm_areas; *link; link = &(*link)->next) {
			if ((*link)->addr == (unsigned long)addr) {
				area = *link;
				*link = area->next;
				break;
			}
		}
	}
	if (!area)
		return;
	for (unsigned long va = area->addr; va < area->addr + area->size - PAGE_SIZE; va += PAGE_SIZE) {
		pte_t *ptep = kernel_pte_lookup(va);
		if (ptep && *ptep) {
			*ptep = 0;
			tlb_invalidate_va(va, 0);
		}
	}
	kfree(area);
}

}

extern "C" {
unsigned long vmalloc_range_end(void) { return early_io_floor; }

void vm_area_list_walk(void (*fn)(unsigned long addr, unsigned long size, void *arg), void *arg)
{
	spin_guard g(&vm_areas_lock);
	for (struct vm_struct *area = vm_areas; area; area = area->next)
		fn(area->addr, area->size, arg);
}

// Every area here is an I/O mapping, which is never read behind a
// driver's back: the whole range reads as zeros.
long vmalloc_space_read(char *buf, char *addr, unsigned long count)
{
	if ((unsigned long)addr + count < (unsigned long)addr)
		count = -(unsigned long)addr;
	memset(buf, 0, count);
	return (long)count;
}
}
