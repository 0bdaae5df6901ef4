// Host stand-in for iounmap, beside fake_ioremap: mappings of a test's
// register buffer are not undone, only counted, so a test can check that
// a driver gives back what it mapped.
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
unsigned fake_iounmap_count;
const volatile void *fake_iounmap_last;

void iounmap(volatile void __iomem *addr)
{
	fake_iounmap_count++;
	fake_iounmap_last = addr;
}
}
