/* The memory texts of /proc for the guest programs: mounting /proc and
 * reading a whole file, and walking its lines. */
#ifndef RT_MEMSTAT_H
#define RT_MEMSTAT_H
#include "rt.h"

static inline int ms_mount_proc(void)
{
	SC2(SYS_mkdir, "/proc", 0555);
	return (int)SC6(SYS_mount, "proc", "/proc", "proc", 0, 0, 0);
}

/* The whole file into buf (NUL-terminated); its length or -1. */
static inline long ms_read_file(const char *path, char *buf, long size) { return rt_read_file(path, buf, (size_t)size); }

/* The next line of *pos (without its newline) into line; 0 at the end. */
static inline int ms_next_line(const char **pos, char *line, size_t size)
{
	const char *p = *pos;
	if (!*p)
		return 0;
	size_t n = 0;
	while (p[n] && p[n] != '\n')
		n++;
	size_t c = n < size - 1 ? n : size - 1;
	memcpy(line, p, c);
	line[c] = 0;
	*pos = p[n] ? p + n + 1 : p + n;
	return 1;
}

static inline int ms_isdigit(char c) { return c >= '0' && c <= '9'; }
static inline int ms_isxdigit(char c) { return ms_isdigit(c) || (c >= 'a' && c <= 'f'); }

/* Parses a run of digits in base 10 or 16; the end, or null if none. */
static inline const char *ms_number(const char *p, int base, unsigned long *v)
{
	const char *s = p;
	*v = 0;
	for (;; p++) {
		unsigned d;
		if (ms_isdigit(*p))
			d = (unsigned)(*p - '0');
		else if (base == 16 && ms_isxdigit(*p))
			d = (unsigned)(*p - 'a' + 10);
		else
			break;
		*v = *v * (unsigned long)base + d;
	}
	return p == s ? 0 : p;
}

static inline const char *ms_skip_spaces(const char *p)
{
	while (*p == ' ')
		p++;
	return p;
}
#endif
