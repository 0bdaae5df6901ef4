// Temporary weak stand-ins so the image links while their owners' code is
// not on main yet: memset (string primitives), printk (kernel messages) and
// dump_stack (trap code). Any real definition overrides these; delete this
// file once all three have landed.
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
__weak void *memset(void *d, int c, size_t n)
{
	volatile u8 *p = (volatile u8 *)d;
	while (n--)
		*p++ = (u8)c;
	return d;
}

// No console exists yet in this tree: messages are dropped.
__weak int printk(const char *fmt, ...) { return 0; }

__weak void dump_stack(void) {}
}
