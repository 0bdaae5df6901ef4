// The memory-management and platform pieces the devices read, as this
// program's own: the end of low memory, the frame count, the mapping calls
// (so the tests choose which frames count as RAM) and the NVRAM hooks.
#include "kheaders_prep.h"
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/mmzone.h>
#include <asm/pgtable.h>

extern "C" {
unsigned long high_memory;
unsigned long max_mapnr;

unsigned long fake_remap_pfn, fake_remap_size;
int remap_pfn_range(struct vm_area_struct *, unsigned long, unsigned long pfn, unsigned long size, u32)
{
	fake_remap_pfn = pfn;
	fake_remap_size = size;
	return 0;
}
u32 phys_mem_access_prot(struct file *, unsigned long, unsigned long, u32 prot) { return prot; }
}

// A board without NVRAM hooks, as the platform's forwarding answers for one.
extern "C" {
unsigned fake_nvram_syncs;
unsigned char nvram_read_byte(int) { return 0xff; }
void nvram_write_byte(unsigned char, int) {}
ssize_t nvram_get_size(void) { return -1; }
void nvram_sync(void) { fake_nvram_syncs++; }
}
