// drivers/of/of_private.h: helpers shared by the device-tree readers.
#pragma once
#include <orvane/types.h>
#include <orvane/string.h>
#include "of_known.h"

namespace of_priv {
// Property names: the first two letters in line (most names that differ
// differ there: "#address-cells" and "#size-cells", "compatible" and
// "clock-frequency"), the call for the rest.
inline bool prop_name_eq(const char *a, const char *b)
{
	if (a[0] != b[0])
		return false;
	if (!a[0])
		return true;
	if (a[1] != b[1])
		return false;
	return !a[1] || strcmp(a + 2, b + 2) == 0;
}

inline int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Whether the n bytes at s spell the string t, ignoring ASCII case.
inline bool eq_nocase_n(const char *s, size_t n, const char *t)
{
	size_t i = 0;
	for (; i < n && t[i]; i++)
		if (ascii_lower((unsigned char)s[i]) != ascii_lower((unsigned char)t[i]))
			return false;
	return i == n && !t[i];
}

inline bool eq_nocase(const char *a, const char *b)
{
	for (; *a && *b; a++, b++)
		if (ascii_lower((unsigned char)*a) != ascii_lower((unsigned char)*b))
			return false;
	return *a == *b;
}
} // namespace of_priv
