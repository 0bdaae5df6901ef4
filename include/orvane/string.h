// include/orvane/string.h: string and memory routines.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/compiler.h>

extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t n);
char *strcpy(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
char *strncat(char *d, const char *s, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *h, const char *n);
size_t strlcpy(char *d, const char *s, size_t n);
size_t strlcat(char *d, const char *s, size_t n);
int strnicmp(const char *s1, const char *s2, size_t len);
int strcasecmp(const char *s1, const char *s2);
int strncasecmp(const char *s1, const char *s2, size_t n);
char *strnchr(const char *s, size_t count, int c);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *accept);
char *strsep(char **cursor, const char *delim);
// Cuts trailing white space in place; returns past the leading white space.
char *strstrip(char *s);
// Equal, or equal but for one trailing newline on either side.
bool sysfs_streq(const char *s1, const char *s2);
// The first byte equal to c, or area + size: never null.
void *memscan(void *area, int c, size_t size);
// Words of str (split at white space) in an allocated array ending in null;
// null when out of memory. argv_free releases the words and the array.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
// A copy of at most max characters of s, terminated; null when out of memory.
char *kstrndup(const char *s, size_t max, gfp_t gfp);
char *kstrdup(const char *s, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
}

// The high bit of each zero byte of x, and perhaps of bytes above one (a
// borrow), so as a yes/no answer exact: the word holds a zero byte. With
// x XOR (c * 0x01010101) it finds bytes equal to c. Scans that read whole
// aligned words go past a string's end but never off its page.
static inline u32 word_zero_bytes(u32 x) { return (x - 0x01010101u) & ~x & 0x80808080u; }

// Whether two strings are equal. Searches by name mostly meet names that
// differ in their first letter: tested in line, that spares them the call.
static inline bool str_equal(const char *a, const char *b) { return a[0] == b[0] && strcmp(a, b) == 0; }

// Clears key material and other secrets: the stores stay even where the
// memory is about to die (a stack temporary).
static inline void memzero_explicit(void *p, size_t n)
{
	memset(p, 0, n);
	barrier_data(p);
}
