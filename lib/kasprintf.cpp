// lib/kasprintf.cpp: formatting into an allocation of exactly the right size.
#include <orvane/vsprintf.h>
#include <orvane/slab.h>
#include <orvane/export.h>

extern "C" {

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	// The argument list is walked twice: once to measure, once to format.
	va_list measure;
	va_copy(measure, args);
	int len = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);

	char *p = (char *)kmalloc((size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, (size_t)len + 1, fmt, args);
	return p;
}
EXPORT_SYMBOL(kvasprintf);

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *p = kvasprintf(gfp, fmt, args);
	va_end(args);
	return p;
}
EXPORT_SYMBOL(kasprintf);
}
