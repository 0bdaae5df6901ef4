/* Live core dumps: a process dumping itself and a two-threaded process
 * dumped by its parent both run on with their core files written, the
 * parent hears nothing of the copies, and the refused requests give their
 * errors. The core files go to the host as UFILE lines for llvm-readelf. */
#include "rt_livedump.h"
#include "vol.h"

#define MARK 0x11ded00du
#define BEFORE 0xbef0e000u
#define AFTER 0xaf7e0000u

/* The word the dump must hold as it was when the copy was taken. */
static volatile uint32_t marker[1024] = {MARK};

static uint32_t be32(const unsigned char *p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static uint32_t be16(const unsigned char *p) { return ((uint32_t)p[0] << 8) | p[1]; }

static long read_at(int fd, long off, void *buf, size_t n)
{
	if (lseek(fd, off, 0) != off)
		return -1;
	return read(fd, buf, n);
}


static void nap_ms(int ms)
{
	struct timespec ts = {0, ms * 1000000L};
	nanosleep(&ts, NULL);
}

struct core_facts {
	int ok;		   /* an ELF core file */
	int statuses;	   /* status notes */
	uint32_t pid;	   /* of the first status note */
	uint32_t word;	   /* marker[1] in the dumped memory, or 0 */
};

/* Reads the core file back: the header, the notes and marker[1]. */
static struct core_facts core_read(const char *path)
{
	struct core_facts f = {0, 0, 0, 0};
	int fd = open(path, O_RDONLY, 0);
	unsigned char eh[52];
	if (fd < 0)
		return f;
	if (read(fd, eh, 52) != 52 || memcmp(eh, "\177ELF\1\2\1", 7) || be16(eh + 16) != 4) {
		close(fd);
		return f;
	}
	f.ok = 1;
	unsigned phnum = be16(eh + 44);
	static unsigned char ph[64 * 32], notes[8192];
	if (phnum > 64 || read_at(fd, 52, ph, phnum * 32) != (long)(phnum * 32)) {
		close(fd);
		return f;
	}
	uint32_t m = (uint32_t)(uintptr_t)&marker[1];
	for (unsigned i = 0; i < phnum; i++) {
		unsigned char *p = ph + 32 * i;
		uint32_t off = be32(p + 4), va = be32(p + 8), filesz = be32(p + 16);
		if (be32(p) == 4 && filesz <= sizeof(notes) && read_at(fd, off, notes, filesz) == (long)filesz) {
			for (uint32_t q = 0; q + 12 <= filesz;) {
				uint32_t namesz = be32(notes + q), descsz = be32(notes + q + 4), type = be32(notes + q + 8);
				uint32_t desc = q + 12 + ((namesz + 3) & ~3u);
				if (type == 1 && descsz == 268 && f.statuses++ == 0)
					f.pid = be32(notes + desc + 24);
				q = desc + ((descsz + 3) & ~3u);
			}
		}
		if (be32(p) == 1 && m >= va && m + 4 <= va + filesz) {
			unsigned char w[4];
			if (read_at(fd, off + (m - va), w, 4) == 4)
				f.word = be32(w);
		}
	}
	close(fd);
	return f;
}

/* A process that dumps itself goes on running, and its dump shows the
 * memory of the moment it asked. */
static void self_dump(void)
{
	int pid = fork();
	if (pid == 0) {
		if (ld_chdir("/tmp/ld/self") || ld_core_unlimited())
			_exit(99);
		marker[1] = BEFORE;
		int ret = livedump(getpid(), NULL);
		int e = errno;
		marker[1] = AFTER;
		_exit(ret == 0 ? 0 : 100 + e);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	/* The copy was a sibling of the dumped process: nothing is left of it. */
	int more = waitpid(-1, NULL, 1 /* WNOHANG */);
	int e = errno;
	char path[64];
	snprintf(path, sizeof(path), "/tmp/ld/self/core.%d", pid);
	struct core_facts f = core_read(path);
	ut_case("self-dump-runs-on", w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	ut_case("self-dump-core", f.ok && f.statuses == 1 && f.pid == (uint32_t)pid && f.word == BEFORE,
		"ok=%d statuses=%d pid=%u/%d word=0x%x", f.ok, f.statuses, f.pid, pid, f.word);
	ut_case("self-dump-copy-gone", more == -1 && e == ECHILD, "waitpid=%d errno=%d", more, e);
	if (f.ok)
		vol_send("self", path);
}

static volatile int spin_count;
static char thread_stack[16384] __attribute__((aligned(16)));

static void spinner(void *arg)
{
	(void)arg;
	for (;;) {
		spin_count++;
		nap_ms(2);
	}
}

/* A two-threaded child dumped by its parent: both threads in the dump,
 * the child still answering afterwards, no SIGCHLD for the copy. */
static void other_dump(void)
{
	int to[2], from[2];
	if (ld_pipe(to) || ld_pipe(from)) {
		ut_case("other-dump-setup", 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		if (ld_chdir("/tmp/ld/other") || ld_core_unlimited())
			_exit(99);
		if (thread_spawn(thread_stack + sizeof(thread_stack) - 64, spinner, NULL) <= 0)
			_exit(98);
		while (!spin_count)
			nap_ms(1);
		marker[1] = BEFORE;
		char c = 'r';
		write(from[1], &c, 1);
		/* Echo every byte back while the dump happens around us. */
		while (read(to[0], &c, 1) == 1) {
			marker[1] = AFTER;
			write(from[1], &c, 1);
		}
		_exit(97);
	}
	block_one(SIG_BLOCK, SIGCHLD);
	char c = 0;
	long got = read(from[0], &c, 1);
	int ret = livedump(pid, NULL);
	int e = errno;
	char q = 'q', back = 0;
	long echoed = write(to[1], &q, 1) == 1 ? read(from[0], &back, 1) : -1;
	struct sigset_words pend = {{0, 0}};
	sigpending_(&pend);
	int reaped = waitpid(-1, NULL, 1 /* WNOHANG */);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/ld/other/core.%d", pid);
	struct core_facts f = core_read(path);
	ut_case("other-dump-result", got == 1 && ret == 0, "ready=%ld ret=%d errno=%d", got, ret, e);
	ut_case("other-dump-runs-on", echoed == 1 && back == 'q' && reaped == 0, "echo=%ld '%c' waitpid=%d", echoed,
		back, reaped);
	ut_case("other-dump-no-sigchld", !(pend.sig[0] & (1u << (SIGCHLD - 1))), "pending=0x%x", pend.sig[0]);
	ut_case("other-dump-both-threads", f.ok && f.statuses == 2 && f.pid == (uint32_t)pid && f.word == BEFORE,
		"ok=%d statuses=%d pid=%u/%d word=0x%x", f.ok, f.statuses, f.pid, pid, f.word);
	kill(pid, SIGKILL);
	int st = 0;
	waitpid(pid, &st, 0);
	block_one(SIG_UNBLOCK, SIGCHLD);
	close(to[0]), close(to[1]), close(from[0]), close(from[1]);
	if (f.ok)
		vol_send("threads", path);
}

static volatile int asker_done = -1, asker_result;

static void asker(void *arg)
{
	(void)arg;
	asker_result = livedump(getpid(), NULL) == 0 ? 0 : errno;
	asker_done = 1;
}

/* A thread other than the leader asks for a dump of its own process: the
 * leader, busy sleeping, is cloned as well, and both run on. */
static void thread_asks(void)
{
	int pid = fork();
	if (pid == 0) {
		if (ld_chdir("/tmp/ld/thr") || ld_core_unlimited())
			_exit(99);
		marker[1] = BEFORE;
		asker_done = 0;
		if (thread_spawn(thread_stack + sizeof(thread_stack) - 64, asker, NULL) <= 0)
			_exit(98);
		for (int i = 0; i < 5000 && asker_done != 1; i++)
			nap_ms(1);
		marker[1] = AFTER;
		_exit(asker_done != 1 ? 97 : asker_result ? 100 + asker_result : 0);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/ld/thr/core.%d", pid);
	struct core_facts f = core_read(path);
	ut_case("thread-asks-runs-on", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
	ut_case("thread-asks-core", f.ok && f.statuses == 2 && f.pid == (uint32_t)pid && f.word == BEFORE,
		"ok=%d statuses=%d pid=%u/%d word=0x%x", f.ok, f.statuses, f.pid, pid, f.word);
}

/* The copy's own core limit comes from the settings: one below a page
 * lets no file be written, and the writer's failure is the result. */
static void settings_limit_the_copy(void)
{
	int pid = fork();
	if (pid == 0) {
		if (ld_chdir("/tmp/ld/lim") || ld_core_unlimited())
			_exit(99);
		static const struct livedump_settings s = {0, 4, 0, 1};
		int ret = livedump(getpid(), &s);
		_exit(ret == -1 && errno == EIO ? 0 : ret == 0 ? 98 : 100 + errno);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	char path[64];
	snprintf(path, sizeof(path), "/tmp/ld/lim/core.%d", pid);
	int fd = open(path, O_RDONLY, 0);
	if (fd >= 0)
		close(fd);
	ut_case("copy-core-limit-from-settings", WIFEXITED(st) && WEXITSTATUS(st) == 0 && fd < 0, "status=0x%x file=%d",
		st, fd >= 0);
}

/* Settings and targets the request refuses. The settings cases run in a
 * child of an ordinary user that asks for a dump of itself. */
static void refusals(void)
{
	static const struct {
		const char *name;
		struct livedump_settings s;
		int err;
	} cases[] = {
		{"nice-above-range", {20, 7, 15, 0}, EINVAL},
		{"ioprio-above-range", {19, 8, 15, 0}, EINVAL},
		{"oom-below-range", {19, 7, -18, 0}, EINVAL},
		{"negative-nice-unprivileged", {-5, 7, 15, 0}, EPERM},
		{"core-limit-unprivileged", {19, 7, 15, 4096}, EPERM},
	};
	enum { N = sizeof(cases) / sizeof(cases[0]) };
	int res[2];
	if (ld_pipe(res)) {
		ut_case("refusals-setup", 0, "pipe errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		if (ld_setuid(1000))
			_exit(99);
		int errs[N + 1];
		for (int i = 0; i < N; i++)
			errs[i] = livedump(getpid(), &cases[i].s) == -1 ? errno : 0;
		errs[N] = livedump(getpid(), (const struct livedump_settings *)0x10) == -1 ? errno : 0;
		write(res[1], errs, sizeof(errs));
		_exit(0);
	}
	int errs[N + 1];
	long n = read(res[0], errs, sizeof(errs));
	waitpid(pid, NULL, 0);
	close(res[0]), close(res[1]);
	for (int i = 0; i < N; i++)
		ut_case(cases[i].name, n == (long)sizeof(errs) && errs[i] == cases[i].err, "n=%ld errno=%d want %d", n,
			n == (long)sizeof(errs) ? errs[i] : -1, cases[i].err);
	ut_case("settings-bad-address", n == (long)sizeof(errs) && errs[N] == EFAULT, "errno=%d",
		n == (long)sizeof(errs) ? errs[N] : -1);

	int r = livedump(0x7ffff, NULL);
	ut_case("no-such-pid", r == -1 && errno == ESRCH, "ret=%d errno=%d", r, errno);

	/* A traced child: stopped by its tracer it is refused as such, running
	 * it is refused as traced. */
	pid = fork();
	if (pid == 0) {
		for (;;)
			nap_ms(10);
	}
	int st = 0;
	long a = ptrace_(PTRACE_ATTACH, pid, 0, 0);
	waitpid(pid, &st, 0x40000000 /* __WALL */);
	int stopped = livedump(pid, NULL) == -1 ? errno : 0;
	ptrace_(PTRACE_CONT, pid, 0, 0);
	int running = livedump(pid, NULL) == -1 ? errno : 0;
	ut_case("traced-stopped-refused", a == 0 && WIFSTOPPED(st) && stopped == EPERM, "attach=%ld status=0x%x errno=%d",
		a, st, stopped);
	ut_case("traced-running-refused", running == EINVAL, "errno=%d", running);
	kill(pid, SIGKILL);
	waitpid(pid, &st, 0x40000000);
}

int main(void)
{
	ut_begin("livedump_test");
	ld_mkdir("/proc", 0755);
	ld_mount("proc", "/proc", "proc");
	ld_mkdir("/tmp", 01777);
	int m = ld_mount("tmpfs", "/tmp", "tmpfs");
	int d = ld_mkdir("/tmp/ld", 0755) | ld_mkdir("/tmp/ld/self", 0777) | ld_mkdir("/tmp/ld/other", 0755) |
		ld_mkdir("/tmp/ld/thr", 0755) | ld_mkdir("/tmp/ld/lim", 0755);
	int w = rt_write_text("/proc/sys/kernel/core_dump_gzip", "0\n") | rt_write_text("/proc/sys/kernel/core_uses_pid", "1\n");
	ut_case("setup", m == 0 && d == 0 && w == 0, "mount=%d mkdir=%d sysctl=%d errno=%d", m, d, w, errno);
	self_dump();
	other_dump();
	thread_asks();
	settings_limit_the_copy();
	refusals();
	ut_finish();
}
