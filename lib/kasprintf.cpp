// lib/kasprintf.cpp: formatting into an allocation of exactly the right size.
#include <orvane/vsprintf.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/export.h>

extern "C" {

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	// A plain "%s" (a name handed on) is a copy.
	if (const char *s = plain_string_arg(fmt, args)) {
		size_t size = strlen(s) + 1;
		char *p = (char *)kmalloc(size, gfp);
		if (p)
			memcpy(p, s, size);
		return p;
	}
	// Short texts (most names) are formatted once, on the stack, and
	// copied; a longer one walks the argument list again into its block.
	char small[64];
	va_list measure;
	va_copy(measure, args);
	int len = vsnprintf(small, sizeof(small), fmt, measure);
	va_end(measure);

	char *p = (char *)kmalloc((size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	if ((size_t)len < sizeof(small))
		memcpy(p, small, (size_t)len + 1);
	else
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
