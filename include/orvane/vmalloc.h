// include/orvane/vmalloc.h: virtually contiguous kernel memory, for
// allocations too large for allocation by size, and the kernel's virtual
// areas behind it (vmalloc space, between low memory and the I/O area).
#pragma once
#include <orvane/types.h>

// Area flags.
#define VMF_IOREMAP 0x1ul
#define VMF_ALLOC 0x2ul
#define VMF_MAP 0x4ul
#define VMF_USERMAP 0x8ul
#define VMF_VPAGES 0x10ul
#define VMF_UNLISTED 0x20ul

extern "C" {
struct page;
struct vm_area_struct;

// A kernel-virtual area; size includes the trailing guard page, which is
// never mapped.
struct vm_struct {
	struct vm_struct *next;
	unsigned long addr;
	unsigned long size;
	unsigned long flags;
	struct page **pages;
	unsigned int npages;
	phys_addr_t phys;
	void *caller;
};

void vmalloc_boot_init(void);
// Start-up call: /proc/vmallocinfo.
int vmallocinfo_proc_init(void);
// Before vmalloc_boot_init: gives a static area the next address of the
// space (nothing here uses it yet).
void vm_area_register_early(struct vm_struct *vm, unsigned long align);
extern bool vmap_initialized;
extern unsigned long vmap_area_pcpu_hole;

// The bounds of vmalloc space: from the end of low memory plus 16 MB,
// rounded down to 16 MB, to the bottom of the I/O area.
unsigned long vmalloc_range_start(void);
unsigned long vmalloc_range_end(void);
bool addr_in_vmalloc_space(unsigned long addr);
// Calls fn for every listed area (size with its guard page) in address
// order, under the area list's lock; fn must not sleep.
void vm_area_list_walk(void (*fn)(unsigned long addr, unsigned long size, void *arg), void *arg);
// Copies between buf and vmalloc space as /dev/kmem and /proc/kcore reach
// it: reads give zeros for holes, I/O areas and unmapped pages, writes skip
// them. The count handled, or 0 when no area was touched.
long vmalloc_space_read(char *buf, char *addr, unsigned long count);
long vmalloc_space_write(char *buf, char *addr, unsigned long count);
// Nothing to do: kernel mappings are shared by every page directory.
void vmalloc_sync_all(void);

// Null on failure or for size 0.
void *vmalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vmalloc_executable(unsigned long size);
void *vmalloc_32(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *__vmalloc(unsigned long size, gfp_t gfp_mask, u32 prot);
void *vmalloc_range_node(unsigned long size, unsigned long align, gfp_t gfp_mask, u32 prot, int node,
			 void *caller);
// Ignores null; not from interrupt context.
void vfree(const void *addr);
// Unmaps without freeing the pages.
void vunmap(const void *addr);
void *vmap(struct page **pages, unsigned int count, unsigned long flags, u32 prot);
int map_vm_area(struct vm_struct *area, u32 prot, struct page ***pages);
void *vm_map_ram(struct page **pages, unsigned int count, int node, u32 prot);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases(void);

struct vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end);
struct vm_struct *vm_area_get_range_for(unsigned long size, unsigned long flags, unsigned long start,
					unsigned long end, void *caller);
struct vm_struct *vm_area_reserve_for(unsigned long size, unsigned long flags, void *caller);
struct vm_struct *vm_area_get_default(unsigned long size, unsigned long flags);
struct vm_struct *vm_area_get_node(unsigned long size, unsigned long flags, int node, gfp_t gfp_mask);
static inline void *vm_area_addr(struct vm_struct *area) { return (void *)area->addr; }
void free_vm_area(struct vm_struct *area);
struct vm_struct *alloc_vm_area(unsigned long size);

struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
int remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff);

// Page-table work over kernel addresses; the number of pages mapped or
// -ENOMEM.
int kernel_range_map_pages(unsigned long start, unsigned long end, u32 prot, struct page **pages);
int kernel_range_map_pages_flush(unsigned long start, unsigned long end, u32 prot, struct page **pages);
void kernel_range_unmap_noflush(unsigned long start, unsigned long size);
void kernel_range_unmap_flush(unsigned long start, unsigned long size);
// Makes the next lazy free purge.
void vmap_lazy_force_purge(void);

struct vm_struct **vm_area_multi_alloc(const unsigned long *offsets, const unsigned long *sizes, int nr_vms,
				       unsigned long align);
void vm_area_multi_free(struct vm_struct **vms, int nr_vms);
}
