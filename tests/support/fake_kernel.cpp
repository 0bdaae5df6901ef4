// Host stand-ins for kernel services not built yet: message output, stack
// dumps and formatting into allocations. Weak, so the real ones win once
// they are in the kernel archive.
#include "fake_sysfs.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "ktypes.h"
#include <orvane/gfp.h>

std::string fake_printk_log;
int fake_dump_stack_count;
void fake_printk_reset()
{
	fake_printk_log.clear();
	fake_dump_stack_count = 0;
}

extern "C" {

__attribute__((weak)) int printk(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	fake_printk_log += buf;
	return n;
}

__attribute__((weak)) void dump_stack(void) { fake_dump_stack_count++; }

void *kmalloc(size_t size, gfp_t flags);

__attribute__((weak)) char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	va_list aq;
	va_copy(aq, args);
	int n = std::vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);
	char *p = (char *)kmalloc(n + 1, gfp);
	if (p)
		std::vsnprintf(p, n + 1, fmt, args);
	return p;
}

__attribute__((weak)) char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

}
