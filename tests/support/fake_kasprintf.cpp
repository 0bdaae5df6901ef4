// Host stand-in for formatting into allocations, until the formatter's own
// lands. Weak, so the real one wins once it is in the kernel archive.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/gfp.h>

extern "C" {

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
