// Small allocation helpers of the kernel's string routines.
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/export.h>

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = (char *)kmalloc(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}
EXPORT_SYMBOL(kstrndup);
