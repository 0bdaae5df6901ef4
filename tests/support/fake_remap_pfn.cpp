// Host stand-in for mapping physical frames into a user area: the last
// request is recorded for the test to check.
#include "kheaders_prep.h"
#include <orvane/memory.h>
#include <orvane/mm_types.h>

extern "C" {
unsigned long zero_pfn = 0x7ffff;
unsigned long fake_remap_addr, fake_remap_pfn, fake_remap_size;
u32 fake_remap_prot;
int fake_remap_calls;

int remap_pfn_range(struct vm_area_struct *, unsigned long addr, unsigned long pfn, unsigned long size, u32 prot)
{
	fake_remap_calls++;
	fake_remap_addr = addr;
	fake_remap_pfn = pfn;
	fake_remap_size = size;
	fake_remap_prot = prot;
	return 0;
}
}
