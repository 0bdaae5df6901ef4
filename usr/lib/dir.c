/* Directory listing for the guest programs. */
#include "rt_dir.h"

long getdents64(int fd, void *buf, size_t n) { return rt_call(SYS_getdents64, fd, (long)buf, (long)n, 0, 0, 0); }

int dir_list(const char *path, char *out, size_t size)
{
	char names[16][32];
	int count = 0;
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return -1;
	char buf[64];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..") || count == 16)
				continue;
			snprintf(names[count++], sizeof(names[0]), "%s", d->d_name);
		}
	}
	close(fd);
	if (n < 0)
		return -1;
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && strcmp(names[j - 1], names[j]) > 0; j--) {
			char t[32];
			strcpy(t, names[j]);
			strcpy(names[j], names[j - 1]);
			strcpy(names[j - 1], t);
		}
	out[0] = 0;
	size_t used = 0;
	for (int i = 0; i < count; i++)
		used += snprintf(out + used, size - used, "%s%s", i ? "," : "", names[i]);
	return count;
}
