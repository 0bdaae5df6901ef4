/* The registry's part of /proc in listing order, with each entry's inode
 * number, mode and link target: the top level (not the processes) with
 * /proc/sys and the device tree's and drivers' directories, the walker's
 * /proc/net, then /proc/net and /proc/sys/net again in a child that
 * unshared its network namespace, so that two kernels' walks compare line
 * by line. Sizes are left out: many files report their text's length. */
#include "rt.h"
#include "rt_dir.h"
#include "rt_tmpfs.h"

static char path[1024];

static int is_pid(const char *name)
{
	if (!*name)
		return 0;
	for (; *name; name++)
		if (*name < '0' || *name > '9')
			return 0;
	return 1;
}

static int skip_processes(const char *name, int depth) { return depth == 1 && is_pid(name); }

/* self and thread-self name the walker's own process. */
static const char *own_links(const char *name, int depth)
{
	return depth == 1 && (!strcmp(name, "self") || !strcmp(name, "thread-self")) ? "(own)" : 0;
}

static struct dir_walk w = {.tag = "PWALK", .sizes = 0};

static void walk_from(const char *at)
{
	int top = !strcmp(at, "/proc");
	w.skip = top ? skip_processes : 0;
	w.target = top ? own_links : 0;
	memcpy(path, at, strlen(at) + 1);
	dir_walk(&w, path);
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
		w.entries = 0; /* the child's own walks only */
		walk_from("/proc/self/net");
		walk_from("/proc/sys/net");
		printf("PWALK child %lu entries\n", w.entries);
		_exit(0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("PWALK done %lu entries status %d\n", w.entries, status);
	return 0;
}
