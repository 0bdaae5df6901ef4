/* Every entry of /sys in listing order, with its inode number, mode, size
 * and link target: two kernels' walks compare line by line. */
#include "rt.h"
#include "rt_dir.h"
#include "rt_tmpfs.h"

static char path[1024];
static unsigned long entries;

static void walk(size_t len)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		printf("WALK open %s failed %d\n", path, errno);
		return;
	}
	/* The whole listing first: the walk below opens more directories. */
	static char names[65536];
	size_t used = 0;
	char buf[2048];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			size_t l = strlen(d->d_name);
			if (used + l + 1 > sizeof(names))
				break;
			memcpy(names + used, d->d_name, l + 1);
			used += l + 1;
		}
	}
	close(fd);
	char *mine = (char *)mmap(0, used + 1, 3, 0x22, -1, 0);
	memcpy(mine, names, used);
	for (size_t at = 0; at < used; at += strlen(mine + at) + 1) {
		const char *name = mine + at;
		if (!strcmp(name, ".") || !strcmp(name, ".."))
			continue;
		size_t l = strlen(name);
		if (len + 1 + l + 1 > sizeof(path))
			continue;
		path[len] = '/';
		memcpy(path + len + 1, name, l + 1);
		struct user_stat64 st;
		if (SC2(SYS_lstat64, path, &st)) {
			printf("WALK %s lstat failed %d\n", path, errno);
			continue;
		}
		entries++;
		if ((st.mode & 0170000) == 0120000) {
			char target[512];
			long t = rt_readlink(path, target, sizeof(target) - 1);
			target[t > 0 ? t : 0] = 0;
			printf("WALK %llu %o %llu %s -> %s\n", (unsigned long long)st.ino, st.mode,
			       (unsigned long long)st.size, path, target);
		} else {
			printf("WALK %llu %o %llu %s\n", (unsigned long long)st.ino, st.mode,
			       (unsigned long long)st.size, path);
		}
		if ((st.mode & 0170000) == 0040000)
			walk(len + 1 + l);
	}
	path[len] = 0;
	munmap(mine, used + 1);
}

int main(void)
{
	rt_mkdir("/sys", 0755);
	if (rt_mount("sysfs", "/sys", "sysfs", 0, 0)) {
		printf("WALK mount failed %d\n", errno);
		return 1;
	}
	memcpy(path, "/sys", 5);
	walk(4);
	printf("WALK done %lu entries\n", entries);
	return 0;
}
