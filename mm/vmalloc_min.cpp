// Virtually contiguous memory before the kernel-virtual area allocator:
// whole blocks of pages, which are contiguous in every sense. The block's
// order sits in a small header in front of the memory handed out.
#include <orvane/vmalloc.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>

extern "C" {


static constexpr unsigned long VMALLOC_MIN_HEADER = 16;

void *vmalloc(unsigned long size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size + VMALLOC_MIN_HEADER) {
		if (++order > 10)
			return nullptr;
	}
	unsigned long addr = __get_free_pages(GFP_KERNEL, order);
	if (!addr)
		return nullptr;
	*(unsigned int *)addr = order;
	return (void *)(addr + VMALLOC_MIN_HEADER);
}

void vfree(const void *p)
{
	if (!p)
		return;
	unsigned long addr = (unsigned long)p - VMALLOC_MIN_HEADER;
	free_pages(addr, *(unsigned int *)addr);
}

}
