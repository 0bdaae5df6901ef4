/* The kernel's own files for the guest programs: mounting sysfs and proc,
 * listing directories and reading or writing small files whole. */
#ifndef RT_KSYSFS_H
#define RT_KSYSFS_H
#include "rt.h"
#include <orvane/abi/dirent.h>

static inline int ks_mkdir(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static inline int ks_mount(const char *src, const char *dst, const char *type)
{
	return (int)SC6(SYS_mount, src, dst, type, 0, 0, 0);
}
static inline long ks_getdents64(int fd, void *buf, size_t n) { return SC3(SYS_getdents64, fd, buf, n); }

/* The first occurrence of needle in s, or 0. */
static inline const char *ks_strstr(const char *s, const char *needle)
{
	size_t n = strlen(needle);
	for (; *s; s++)
		if (!strncmp(s, needle, n))
			return s;
	return n ? 0 : s;
}

/* The whole file into buf; see rt_read_file. */
static inline long ks_read_file(const char *path, char *buf, size_t size) { return rt_read_file(path, buf, size); }

/* Whether the file reads exactly want (a short attribute text). */
static inline int ks_file_is(const char *path, const char *want)
{
	char text[128];
	return ks_read_file(path, text, sizeof(text)) > 0 && !strcmp(text, want);
}

/* One write of text; the result of write (or -1 with errno from open). */
static inline long ks_write_file(const char *path, const char *text, size_t len)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, len);
	close(fd);
	return n;
}

/* Calls fn(name, data) for each entry but "." and ".."; the count, or -1. */
static inline int ks_list(const char *dir, void (*fn)(const char *name, void *data), void *data)
{
	int fd = open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return -1;
	char buf[256];
	long n;
	int count = 0;
	while ((n = ks_getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			count++;
			if (fn)
				fn(d->d_name, data);
		}
	}
	close(fd);
	return n < 0 ? -1 : count;
}
#endif
