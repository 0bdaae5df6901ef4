/* The registry's part of /proc in listing order, with each entry's inode
 * number, mode and link target: the top level (not the processes), /proc/sys
 * and /proc/net, then /proc/net and /proc/sys/net again in a child that
 * unshared its network namespace, so that two kernels' walks compare line
 * by line. Sizes are left out: many files report their text's length. */
#include "rt.h"
#include "rt_dir.h"
#include "rt_tmpfs.h"

static char path[1024];
static unsigned long entries;

static int is_pid(const char *name)
{
	if (!*name)
		return 0;
	for (; *name; name++)
		if (*name < '0' || *name > '9')
			return 0;
	return 1;
}

static void walk(size_t len, int top)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		printf("PWALK open %s failed %d\n", path, errno);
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
		if (!strcmp(name, ".") || !strcmp(name, "..") || (top && is_pid(name)))
			continue;
		size_t l = strlen(name);
		if (len + 1 + l + 1 > sizeof(path))
			continue;
		path[len] = '/';
		memcpy(path + len + 1, name, l + 1);
		struct user_stat64 st;
		if (SC2(SYS_lstat64, path, &st)) {
			printf("PWALK %s lstat failed %d\n", path, errno);
			continue;
		}
		entries++;
		if ((st.mode & 0170000) == 0120000) {
			char target[512];
			long t = rt_readlink(path, target, sizeof(target) - 1);
			target[t > 0 ? t : 0] = 0;
			/* self and thread-self name the walker's own process. */
			printf("PWALK %llu %o %s -> %s\n", (unsigned long long)st.ino, st.mode, path,
			       top && (!strcmp(name, "self") || !strcmp(name, "thread-self")) ? "(own)" : target);
		} else {
			printf("PWALK %llu %o %s\n", (unsigned long long)st.ino, st.mode, path);
		}
		/* The top level's directories other than sys and net are the
		 * device tree's and the drivers': walked too. */
		if ((st.mode & 0170000) == 0040000)
			walk(len + 1 + l, 0);
	}
	path[len] = 0;
	munmap(mine, used + 1);
}

static void walk_from(const char *at)
{
	size_t l = strlen(at);
	memcpy(path, at, l + 1);
	walk(l, !strcmp(at, "/proc"));
}

int main(void)
{
	rt_mkdir("/proc", 0555);
	if (rt_mount("proc", "/proc", "proc", 0, 0)) {
		printf("PWALK mount failed %d\n", errno);
		return 1;
	}
	walk_from("/proc");
	walk_from("/proc/self/net");
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_unshare, 0x40000000 /* CLONE_NEWNET */) != 0) {
			printf("PWALK unshare failed %d\n", errno);
			_exit(1);
		}
		printf("PWALK unshared\n");
		walk_from("/proc/self/net");
		walk_from("/proc/sys/net");
		_exit(0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("PWALK done %lu entries status %d\n", entries, status);
	return 0;
}
