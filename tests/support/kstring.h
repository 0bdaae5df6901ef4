// kstring.h: the kernel's string routines as a test sees them. Those the
// host C library also defines are renamed k_NAME in the kernel archive
// (build/host/host-renames.txt); the rest keep their names. Safe to include
// next to <cstring>.
#pragma once
#include <cstddef>

extern "C" {
// Copies into kmalloc memory (flags: the allocation flags).
char *kstrdup(const char *s, unsigned flags);
char *kstrndup(const char *s, size_t max, unsigned flags);
void *kmemdup(const void *src, size_t len, unsigned flags);
int k_strcasecmp(const char *s1, const char *s2);
int k_strncasecmp(const char *s1, const char *s2, size_t n);
char *k_strncat(char *dest, const char *src, size_t count);
char *k_strchr(const char *s, int c);
char *k_strrchr(const char *s, int c);
size_t k_strnlen(const char *s, size_t count);
size_t k_strspn(const char *s, const char *accept);
size_t k_strcspn(const char *s, const char *reject);
char *k_strpbrk(const char *s, const char *accept);
char *k_strsep(char **cursor, const char *delim);
char *k_strstr(const char *haystack, const char *needle);

int strnicmp(const char *s1, const char *s2, size_t len);
char *strnchr(const char *s, size_t count, int c);
char *strstrip(char *s);
bool sysfs_streq(const char *s1, const char *s2);
void *memscan(void *area, int c, size_t size);
size_t strlcpy(char *dest, const char *src, size_t size);
size_t strlcat(char *dest, const char *src, size_t size);

char **argv_split(unsigned gfp, const char *str, int *argcp);
void argv_free(char **argv);

extern const unsigned char _ctype[256];
}
