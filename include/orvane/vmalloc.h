// include/orvane/vmalloc.h: virtually contiguous kernel memory, for
// allocations too large for allocation by size, and the kernel's virtual
// areas behind it.
#pragma once
#include <orvane/types.h>

#define VM_IOREMAP 0x1ul

extern "C" {
struct vm_struct;

void vmalloc_boot_init(void);
// The end of the vmalloc range; it starts at the end of low memory plus
// VMALLOC_OFFSET, aligned down to it.
unsigned long vmalloc_range_end(void);
// Calls fn for every listed area (size with its guard page) in address
// order, under the area list's lock; fn must not sleep.
void vm_area_list_walk(void (*fn)(unsigned long addr, unsigned long size, void *arg), void *arg);
// Copies count bytes of the vmalloc range at addr into buf, holes and I/O
// mappings reading as zeros; the bytes handled.
long vmalloc_space_read(char *buf, char *addr, unsigned long count);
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
// it, and copies into it (holes and I/O mappings skipped); reads go
// through vmalloc_space_read above.
bool addr_in_vmalloc_space(unsigned long addr);
long vmalloc_space_write(char *buf, char *addr, unsigned long count);
}
