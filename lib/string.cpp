// lib/string.cpp: the portable string routines; the copy, compare and
// length primitives they build on are the architecture's.
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// Compares, searches, splits, trims and copies NUL-terminated strings, with no state kept between
// calls. The set searches rest on strchr: strspn, strcspn and strpbrk ask it whether a character
// belongs to the set, and strsep cuts tokens where strpbrk stops. Searches return pointers into
// the caller's own string, and strsep and strstrip write NULs into it, so those two need writable
// text.
int strnicmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1 = 0, c2 = 0;
	if (len) {
		do {
			c1 = *s1++;
			c2 = *s2++;
			if (!c1 || !c2)
				break;
			// In a do-while, continue still runs the --len test, so equal bytes use up the count
			// too.
			if (c1 == c2)
				continue;
			c1 = __tolower(c1);
			c2 = __tolower(c2);
			if (c1 != c2)
				break;
		} while (--len);
	}
	return (int)c1 - (int)c2;
}
EXPORT_SYMBOL(strnicmp);

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;
	do {
		c1 = __tolower((unsigned char)*s1++);
		c2 = __tolower((unsigned char)*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}
EXPORT_SYMBOL(strcasecmp);

int strncasecmp(const char *s1, const char *s2, size_t n)
{
	int c1, c2;
	if (!n)
		return 0;
	do {
		c1 = __tolower((unsigned char)*s1++);
		c2 = __tolower((unsigned char)*s2++);
	} while (--n && c1 == c2 && c1 != 0);
	return c1 - c2;
}
EXPORT_SYMBOL(strncasecmp);

char *strncat(char *dest, const char *src, size_t count)
{
	char *d = dest;
	if (!count)
		return dest;
	while (*d)
		d++;
	// The count limits the bytes taken from src, not the size of dest: up to count + 1 bytes are
	// written after the old text.
	while (count-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dest;
}
EXPORT_SYMBOL(strncat);

char *strchr(const char *s, int c)
{
	// The match is tested before the end, so a search for 0 returns the terminator; strnchr tests
	// the end first and returns null for it.
	for (; *s != (char)c; s++)
		if (*s == '\0')
			return nullptr;
	return (char *)s;
}
EXPORT_SYMBOL(strchr);

char *strnchr(const char *s, size_t count, int c)
{
	for (; count-- && *s != '\0'; s++)
		if (*s == (char)c)
			return (char *)s;
	return nullptr;
}
EXPORT_SYMBOL(strnchr);

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;
	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}
EXPORT_SYMBOL(strrchr);

size_t strnlen(const char *s, size_t count)
{
	size_t n = 0;
	while (n < count && s[n])
		n++;
	return n;
}
EXPORT_SYMBOL(strnlen);

size_t strspn(const char *s, const char *accept)
{
	size_t n = 0;
	for (; s[n]; n++)
		if (!strchr(accept, s[n]))
			break;
	return n;
}
EXPORT_SYMBOL(strspn);

size_t strcspn(const char *s, const char *reject)
{
	size_t n = 0;
	for (; s[n]; n++)
		if (strchr(reject, s[n]))
			break;
	return n;
}
EXPORT_SYMBOL(strcspn);

char *strpbrk(const char *s, const char *accept)
{
	for (; *s; s++)
		if (strchr(accept, *s))
			return (char *)s;
	return nullptr;
}
EXPORT_SYMBOL(strpbrk);

char *strsep(char **cursor, const char *delim)
{
	char *start = *cursor;
	if (!start)
		return nullptr;
	// Adjacent delimiters give empty tokens: "a,,b" yields "a", "" and "b", after which the cursor
	// is null and the next call returns null.
	char *end = strpbrk(start, delim);
	if (end)
		*end++ = '\0';
	*cursor = end;
	return start;
}
EXPORT_SYMBOL(strsep);

char *strstr(const char *haystack, const char *needle)
{
	size_t ln = strlen(needle);
	if (!ln)
		return (char *)haystack;
	// lh is the text still left, so memcmp never reads beyond the haystack's end.
	for (size_t lh = strlen(haystack); lh >= ln; lh--, haystack++)
		if (!memcmp(haystack, needle, ln))
			return (char *)haystack;
	return nullptr;
}
EXPORT_SYMBOL(strstr);

char *strstrip(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	// The result may point past the start of the buffer, so a caller that frees it must keep the
	// original pointer.
	while (*s && isspace(*s))
		s++;
	return s;
}
EXPORT_SYMBOL(strstrip);

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	// One final newline on either side is ignored: "on" equals "on\n" but not "on\n\n".
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}
EXPORT_SYMBOL(sysfs_streq);

void *memscan(void *area, int c, size_t size)
{
	unsigned char *p = (unsigned char *)area;
	while (size && *p != (unsigned char)c) {
		p++;
		size--;
	}
	// With no match this is area + size, not null.
	return p;
}
EXPORT_SYMBOL(memscan);

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	// A result of size or more tells the caller the copy was cut short.
	return ret;
}
EXPORT_SYMBOL(strlcpy);

size_t strlcat(char *dest, const char *src, size_t size)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;
	// A destination already at or past size is a caller bug: appending
	// would write beyond it.
	BUG_ON(dsize >= size);
	dest += dsize;
	size -= dsize;
	// With size 8, "abc" plus "defghij" leaves 5 bytes, so 4 are copied, giving "abcdefg" and a
	// result of 10.
	if (len >= size)
		len = size - 1;
	memcpy(dest, src, len);
	dest[len] = '\0';
	return res;
}
EXPORT_SYMBOL(strlcat);

}
