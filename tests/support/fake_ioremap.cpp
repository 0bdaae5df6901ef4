// Host stand-in for ioremap: tests point it at a buffer that plays the
// device's registers.
#include <cstdint>
#include <orvane/types.h>

extern "C" {
void *fake_ioremap_base;     // what the next mapping returns
uint64_t fake_ioremap_phys;  // physical address fake_ioremap_base stands for
uint64_t fake_ioremap_last;  // the last address asked for
unsigned long fake_ioremap_last_size;

void *ioremap(phys_addr_t addr, unsigned long size)
{
	fake_ioremap_last = addr;
	fake_ioremap_last_size = size;
	if (!fake_ioremap_base || addr < fake_ioremap_phys)
		return nullptr;
	return (char *)fake_ioremap_base + (addr - fake_ioremap_phys);
}
}
