// Temporary weak stand-ins so the image links while the architecture's
// string primitives and 64-by-32 division are not on main yet: plain loops
// for memcpy, memcmp, strcmp and strlen, and the generic division for
// __div64_32. The real routines override these; delete this file once they
// have landed.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/div64.h>

extern "C" {
__weak void *memcpy(void *d, const void *s, size_t n)
{
	volatile u8 *dp = (volatile u8 *)d;
	const u8 *sp = (const u8 *)s;
	while (n--)
		*dp++ = *sp++;
	return d;
}

__weak int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *x = (const u8 *)a, *y = (const u8 *)b;
	for (; n; n--, x++, y++)
		if (*x != *y)
			return *x - *y;
	return 0;
}

__weak int strcmp(const char *a, const char *b)
{
	const u8 *x = (const u8 *)a, *y = (const u8 *)b;
	while (*x && *x == *y) {
		x++;
		y++;
	}
	return *x - *y;
}

__weak size_t strlen(const char *s)
{
	const volatile char *p = s;
	while (*p)
		p++;
	return p - s;
}

__weak u32 __div64_32(u64 *n, u32 base) { return div64_32_generic(n, base); }
}
