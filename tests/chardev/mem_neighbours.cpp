// The memory-management pieces the memory devices read, as this program's
// own: the end of low memory, the frame count and the mapping calls, so
// the tests choose which frames count as RAM.
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/mmzone.h>
#include <asm/pgtable.h>

extern "C" {
unsigned long high_memory;
unsigned long max_mapnr;
bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }

unsigned long fake_remap_pfn, fake_remap_size;
int remap_pfn_range(struct vm_area_struct *, unsigned long, unsigned long pfn, unsigned long size, u32)
{
	fake_remap_pfn = pfn;
	fake_remap_size = size;
	return 0;
}
u32 phys_mem_access_prot(struct file *, unsigned long, unsigned long, u32 prot) { return prot; }
}
