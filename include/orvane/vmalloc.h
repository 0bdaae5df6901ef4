// include/orvane/vmalloc.h: virtually contiguous kernel memory, for
// allocations too large for allocation by size, and the kernel's virtual
// areas behind it.
#pragma once
#include <orvane/types.h>

#define VM_IOREMAP 0x1ul

extern "C" {
struct vm_struct;

void vmalloc_boot_init(void);
// Brings every page directory up to date with the kernel mappings.
void vmalloc_sync_all(void);
// An area of kernel-virtual space for size bytes, or null.
struct vm_struct *vm_area_reserve_for(unsigned long size, unsigned long flags, void *caller);
void *vm_area_addr(struct vm_struct *area);
void vunmap(const void *addr);
// Null when no memory is left.
void *vmalloc(unsigned long size);
// Ignores null.
void vfree(const void *addr);
// The vmalloc range as /dev/kmem reaches it: whether an address lies in
// it, and copies out of (holes and I/O mappings read as zeros; 0 when the
// range starts in no area) and into it (holes and I/O mappings skipped).
bool addr_in_vmalloc_space(unsigned long addr);
long vmalloc_space_read(char *buf, char *addr, unsigned long count);
long vmalloc_space_write(char *buf, char *addr, unsigned long count);
}
