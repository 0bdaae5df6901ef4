/* The per-process /proc files of the running program: /proc is mounted,
 * then its own stat, status and maps are read and checked, and its page
 * tables seen through smaps, pagemap and clear_refs. */
#include "rt.h"
#include <orvane/abi/errno.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dst, const char *type)
{
	return (int)rt_call(SYS_mount, (long)src, (long)dst, (long)type, 0, 0, 0);
}

/* The whole file in buf, 0-terminated: its length, or -1. */
static long slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long total = 0, n;
	while (total < (long)size - 1 && (n = read(fd, buf + total, size - 1 - total)) > 0)
		total += n;
	close(fd);
	buf[total] = 0;
	return total;
}

static const char *find(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	for (; *hay; hay++)
		if (!strncmp(hay, needle, n))
			return hay;
	return 0;
}

static char buf[8192];

static void stat_file(void)
{
	char want[32];
	int pid = getpid();
	long n = slurp("/proc/self/stat", buf, sizeof(buf));
	snprintf(want, sizeof(want), "%d (procpid_test) R ", pid);
	int fields = 0;
	for (long i = 0; i < n; i++)
		fields += buf[i] == ' ';
	ut_case("stat-self", n > 0 && !strncmp(buf, want, strlen(want)) && fields == 43 && buf[n - 1] == '\n',
		"n=%ld fields=%d errno=%d", n, fields + 1, errno);
}

static void status_file(void)
{
	char want[32];
	long n = slurp("/proc/self/status", buf, sizeof(buf));
	snprintf(want, sizeof(want), "\nPid:\t%d\n", getpid());
	const char *name = find(buf, "Name:\tprocpid_test\n");
	const char *state = find(buf, "\nState:\tR (running)\n");
	const char *pid = find(buf, want);
	const char *vm = find(buf, "\nVmSize:\t");
	const char *ctxt = find(buf, "\nnonvoluntary_ctxt_switches:\t");
	ut_case("status-self", n > 0 && name == buf && state && pid && vm && ctxt && state < pid && pid < vm && vm < ctxt,
		"n=%ld errno=%d", n, errno);
}

static char *prog_argv0;

/* The [stack] line of /proc/self/maps has these permissions: 0 or 1. */
static int stack_perms_are(const char *perms)
{
	if (slurp("/proc/self/maps", buf, sizeof(buf)) <= 0)
		return 0;
	const char *stack = find(buf, "[stack]\n");
	const char *line = stack;
	while (line && line > buf && line[-1] != '\n')
		line--;
	return line && strncmp(line + 18, perms, 5) == 0;
}

static void maps_file(void)
{
	long n = slurp("/proc/self/maps", buf, sizeof(buf));
	/* The program's own text and its stack, each as one line. */
	const char *text = find(buf, " r-xp ");
	const char *name = find(buf, "/tests/procpid_test\n");
	const char *stack = find(buf, "[stack]\n");
	ut_case("maps-self", n > 0 && text && name && stack && buf[8] == '-' && buf[n - 1] == '\n', "n=%ld errno=%d", n, errno);
	/* The program marks its stack non-executable: the line reads rw-p,
	 * and the argument strings at its top stay writable. */
	int rw = stack_perms_are("rw-p ");
	volatile char *arg0 = prog_argv0;
	char first = arg0 ? arg0[0] : 0;
	if (arg0)
		arg0[0] = 'X';
	int wrote = arg0 && arg0[0] == 'X';
	if (arg0)
		arg0[0] = first;
	ut_case("maps-stack-rw", rw && wrote, "rw=%d wrote=%d", rw, wrote);
}

/* A copy of this program whose stack header asks for a stack that may run
 * code: executed, its stack maps rwxp and its argument strings stay
 * writable (the copy checks both and exits 0). */
static unsigned char image[65536];

static void exec_stack_copy(void)
{
	int fd = open(prog_argv0 ? prog_argv0 : "/tests/procpid_test", O_RDONLY, 0);
	long size = 0, n;
	while (fd >= 0 && size < (long)sizeof(image) && (n = read(fd, image + size, sizeof(image) - size)) > 0)
		size += n;
	if (fd >= 0)
		close(fd);
	/* Big-endian ELF32: the program headers at e_phoff, e_phnum of them. */
	unsigned long phoff = (unsigned long)image[28] << 24 | image[29] << 16 | image[30] << 8 | image[31];
	unsigned phnum = image[44] << 8 | image[45];
	int patched = 0;
	for (unsigned i = 0; i < phnum && phoff + 32 * (i + 1) <= (unsigned long)size; i++) {
		unsigned char *ph = image + phoff + 32 * i;
		if (ph[0] == 0x64 && ph[1] == 0x74 && ph[2] == 0xe5 && ph[3] == 0x51) { /* PT_GNU_STACK */
			ph[27] |= 1; /* PF_X */
			patched = 1;
		}
	}
	int out = open("/execstack", O_RDWR | O_CREAT | O_TRUNC, 0755);
	long wrote = out >= 0 ? write(out, image, (size_t)size) : -1;
	if (out >= 0)
		close(out);
	int status = -1;
	/* A program that fills the buffer may be cut short: not run. */
	int whole = size < (long)sizeof(image);
	if (patched && whole && wrote == size) {
		int pid = fork();
		if (pid == 0) {
			char *argv[] = {"/execstack", "stack-check", 0};
			char *envp[] = {0};
			execve(argv[0], argv, envp);
			_exit(2);
		}
		waitpid(pid, &status, 0);
	}
	unlink("/execstack");
	ut_case("exec-stack-rwx", status == 0, "patched=%d whole=%d size=%ld wrote=%ld status=%#x", patched, whole, size,
		wrote, status);
}

/* A written page and the untouched one after it; the pagemap entries are
 * read into a page never touched before, which the read must fault in. */
static char pages[8192] __attribute__((aligned(4096)));
static unsigned long long fresh[512] __attribute__((aligned(4096)));

static void memory_views(void)
{
	pages[0] = 1;
	unsigned long idx = (unsigned long)pages >> 12;
	int fd = open("/proc/self/pagemap", O_RDONLY, 0);
	long r = -1, r2 = -1;
	unsigned long long hole = 0;
	if (fd >= 0) {
		if (lseek(fd, (long)(idx * 8), 0) == (long)(idx * 8))
			r = read(fd, fresh, 16);
		/* No page table this high in a small program. */
		if (lseek(fd, (long)((0x70000000ul >> 12) * 8), 0) >= 0)
			r2 = read(fd, &hole, 8);
		close(fd);
	}
	int present = (fresh[0] >> 63) == 1 && (fresh[0] & ((1ull << 55) - 1)) != 0;
	ut_case("pagemap-self", r == 16 && present && fresh[1] == 0 && r2 == 8 && hole == 12ull << 55,
		"r=%ld %08x%08x %08x%08x r2=%ld %08x%08x", r, (unsigned)(fresh[0] >> 32), (unsigned)fresh[0],
		(unsigned)(fresh[1] >> 32), (unsigned)fresh[1], r2, (unsigned)(hole >> 32), (unsigned)hole);

	long n = slurp("/proc/self/smaps", buf, sizeof(buf));
	/* The largest Rss of any area, in kB. */
	long rss = 0;
	for (const char *p = buf; (p = find(p, "\nRss:")); p++) {
		const char *q = p + 5;
		long v = 0;
		while (*q == ' ')
			q++;
		while (*q >= '0' && *q <= '9')
			v = v * 10 + (*q++ - '0');
		if (v > rss)
			rss = v;
	}
	ut_case("smaps-self", n > 0 && find(buf, "[stack]\n") && rss > 0, "n=%ld rss=%ld", n, rss);

	fd = open("/proc/self/clear_refs", O_WRONLY, 0);
	long w = fd >= 0 ? write(fd, "1", 1) : -1;
	if (fd >= 0)
		close(fd);
	/* The cleared accessed bits come back by faults: the program runs on. */
	pages[1] = 2;
	ut_case("clear-refs-self", w == 1 && pages[0] == 1 && pages[1] == 2, "w=%ld errno=%d", w, errno);
}

/* A child that became another user may not read this process's
 * environment or memory, and sees an empty maps list. */
static void other_user(void)
{
	int parent = getpid();
	int pid = fork();
	if (pid == 0) {
		if (SC1(SYS_setuid, 1000) != 0)
			_exit(10);
		char path[32];
		snprintf(path, sizeof(path), "/proc/%d/environ", parent);
		/* Refused by the file's owner and mode, or by the access check. */
		int fd = open(path, O_RDONLY, 0);
		if (fd < 0 && errno != EACCES)
			_exit(11);
		if (fd >= 0 && (read(fd, buf, sizeof(buf)) != -1 || errno != ESRCH))
			_exit(12);
		if (fd >= 0)
			close(fd);
		snprintf(path, sizeof(path), "/proc/%d/maps", parent);
		if (slurp(path, buf, sizeof(buf)) != 0)
			_exit(13);
		_exit(0);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("other-user-refused", pid > 0 && w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	/* The process itself reads its own environment. */
	long n = slurp("/proc/self/environ", buf, sizeof(buf));
	ut_case("environ-self", n >= 0, "n=%ld errno=%d", n, errno);
}

int main(int argc, char **argv)
{
	prog_argv0 = argc > 0 ? argv[0] : 0;
	if (argc == 2 && !strcmp(argv[1], "stack-check")) {
		((volatile char *)argv[1])[0] = 'S';
		_exit(stack_perms_are("rwxp ") && argv[1][0] == 'S' ? 0 : 1);
	}
	ut_begin("procpid_test");
	mkdir_("/proc", 0555);
	int err = mount_("proc", "/proc", "proc");
	ut_case("mount-proc", err == 0, "err=%d errno=%d", err, errno);
	stat_file();
	status_file();
	maps_file();
	exec_stack_copy();
	memory_views();
	other_user();
	ut_finish();
}
