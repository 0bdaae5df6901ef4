/* Swap areas for the guest programs: switching them on and off, and the
 * figures of /proc/swaps and /proc/meminfo. */
#ifndef RT_SWAP_H
#define RT_SWAP_H
#include "rt_ksysfs.h"

/* swapon's flags: a given priority in the low 15 bits. */
#define SWAP_FLAG_PREFER 0x8000

static inline long sw_swapon(const char *path, int flags) { return SC2(SYS_swapon, path, flags); }
static inline long sw_swapoff(const char *path) { return SC1(SYS_swapoff, path); }

/* A decimal number, with an optional minus sign; *end after it. */
static inline long sw_number(const char *s, const char **end)
{
	int neg = *s == '-';
	s += neg;
	long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	*end = s;
	return neg ? -v : v;
}

/* A /proc/meminfo figure in kB (key with its colon), ~0 when missing. */
static inline unsigned long sw_meminfo(const char *key)
{
	char text[4096];
	if (ks_read_file("/proc/meminfo", text, sizeof(text)) <= 0)
		return ~0ul;
	const char *l = ks_strstr(text, key);
	if (!l)
		return ~0ul;
	l += strlen(key);
	while (*l == ' ')
		l++;
	const char *end;
	return (unsigned long)sw_number(l, &end);
}

/* The used kilobytes of path in /proc/swaps, or -1 when it has no line. */
static inline long sw_used(const char *path)
{
	char text[4096];
	if (ks_read_file("/proc/swaps", text, sizeof(text)) <= 0)
		return -1;
	const char *l = ks_strstr(text, path);
	if (!l)
		return -1;
	l = strchr(l, '\t');
	if (!l || !(l = strchr(l + 1, '\t')))
		return -1;
	const char *end;
	long used = sw_number(l + 1, &end);
	return *end == '\t' ? used : -1;
}

/* The areas /proc/swaps lists under its heading, or -1. */
static inline int sw_lines(void)
{
	char text[4096];
	if (ks_read_file("/proc/swaps", text, sizeof(text)) <= 0)
		return -1;
	if (strncmp(text, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n", 37))
		return -1;
	int n = 0;
	for (const char *p = text; *p; p++)
		n += *p == '\n';
	return n - 1;
}
#endif
