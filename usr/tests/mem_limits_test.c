/* Memory runs out both ways. A charged mapping (private and writable) is
 * refused by the commit check with ENOMEM: in strict mode past the commit
 * limit, in the heuristic mode when it is larger than the memory there is.
 * An uncharged one (MAP_NORESERVE) is granted whatever its size, and a
 * child that touches it until memory runs out is killed by the
 * out-of-memory killer; the parent sees SIGKILL and the free memory comes
 * back. */
#include "rt_memstat.h"
#include <orvane/abi/mman.h>

#define BIG (1024ul << 20) /* four times the board's memory */

static char buf[4096];
static char line[128];

/* A /proc/meminfo value in kB, or -1. */
static long meminfo(const char *name)
{
	if (ms_read_file("/proc/meminfo", buf, sizeof(buf)) <= 0)
		return -1;
	const char *p = buf;
	size_t n = strlen(name);
	while (ms_next_line(&p, line, sizeof(line))) {
		unsigned long v;
		if (!strncmp(line, name, n) && line[n] == ':' && ms_number(ms_skip_spaces(line + n + 1), 10, &v))
			return (long)v;
	}
	return -1;
}

static int set_overcommit(const char *mode) { return rt_write_text("/proc/sys/vm/overcommit_memory", mode); }

/* mmap's errno, 0 when it mapped (the mapping is removed again). */
static int try_map(unsigned long len, int prot, int flags)
{
	void *m = mmap(0, len, prot, flags, -1, 0);
	if (m == MAP_FAILED)
		return errno;
	munmap(m, len);
	return 0;
}

#define PRIV (MAP_PRIVATE | MAP_ANONYMOUS)

/* Heuristic mode: a charged mapping larger than all memory is refused, the
 * same size without a reservation is granted and charges nothing. */
static void heuristic(void)
{
	ut_case("heuristic-set", set_overcommit("0\n") == 0, "errno=%d", errno);
	long c0 = meminfo("Committed_AS");
	int charged = try_map(BIG, PROT_READ | PROT_WRITE, PRIV);
	long c1 = meminfo("Committed_AS");
	ut_case("heuristic-refuses-charged", charged == ENOMEM && c1 == c0, "errno=%d committed %ld -> %ld kB",
		charged, c0, c1);

	char *m = mmap(0, BIG, PROT_READ | PROT_WRITE, PRIV | MAP_NORESERVE, -1, 0);
	long c2 = meminfo("Committed_AS");
	ut_case("noreserve-granted-uncharged", m != MAP_FAILED && c2 == c0, "m=%p errno=%d committed %ld -> %ld kB",
		(void *)m, m == MAP_FAILED ? errno : 0, c0, c2);
	if (m != MAP_FAILED)
		munmap(m, BIG);

	char *s = mmap(0, 8 << 20, PROT_READ | PROT_WRITE, PRIV, -1, 0);
	long c3 = meminfo("Committed_AS");
	if (s != MAP_FAILED)
		munmap(s, 8 << 20);
	long c4 = meminfo("Committed_AS");
	ut_case("charge-and-uncharge", s != MAP_FAILED && c3 == c0 + 8192 && c4 == c0,
		"committed %ld -> %ld -> %ld kB", c0, c3, c4);
}

/* Strict mode: the commit limit holds for charged mappings, with or
 * without MAP_NORESERVE; read-only ones are not charged. */
static void strict(void)
{
	ut_case("strict-set", set_overcommit("2\n") == 0, "errno=%d", errno);
	long limit = meminfo("CommitLimit"), c0 = meminfo("Committed_AS");
	unsigned long len = (unsigned long)limit << 10;
	int over = try_map(len, PROT_READ | PROT_WRITE, PRIV);
	int over_nr = try_map(len, PROT_READ | PROT_WRITE, PRIV | MAP_NORESERVE);
	int ro = try_map(len, PROT_READ, PRIV);
	int small = try_map(8 << 20, PROT_READ | PROT_WRITE, PRIV);
	long c1 = meminfo("Committed_AS");
	ut_case("strict-refuses-over-limit", limit > 0 && over == ENOMEM && over_nr == ENOMEM && !ro && !small && c1 == c0,
		"limit=%ld kB rw=%d noreserve=%d ro=%d 8MB=%d committed %ld -> %ld kB", limit, over, over_nr, ro,
		small, c0, c1);
	set_overcommit("0\n");
}

/* Touches every page of a mapping with no reservation: memory runs out
 * long before the end. */
static void toucher(void)
{
	char *m = mmap(0, BIG, PROT_READ | PROT_WRITE, PRIV | MAP_NORESERVE, -1, 0);
	if (m == MAP_FAILED)
		_exit(3);
	for (unsigned long off = 0; off < BIG; off += 4096)
		m[off] = 1;
	_exit(4);
}

static void oom_round(const char *name)
{
	long free0 = meminfo("MemFree"), c0 = meminfo("Committed_AS");
	int pid = fork();
	if (pid == 0)
		toucher();
	int st = -1;
	int w = waitpid(pid, &st, 0);
	long free1 = meminfo("MemFree"), c1 = meminfo("Committed_AS");
	/* Back near the start: the victim's pages are all freed; the
	 * allocator's per-processor lists may keep a few. */
	long slack = 1024;
	char case_name[48];
	snprintf(case_name, sizeof(case_name), "%s-killed", name);
	ut_case(case_name, pid > 0 && w == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "pid=%d w=%d status=0x%x",
		pid, w, st);
	snprintf(case_name, sizeof(case_name), "%s-memory-back", name);
	ut_case(case_name, free0 > 0 && free1 >= free0 - slack && c1 == c0, "MemFree %ld -> %ld kB committed %ld -> %ld kB",
		free0, free1, c0, c1);
}

/* The system goes on: an ordinary child maps, uses and exits. */
static void runs_after(void)
{
	int pid = fork();
	if (pid == 0) {
		char *m = mmap(0, 16 << 20, PROT_READ | PROT_WRITE, PRIV, -1, 0);
		if (m == MAP_FAILED)
			_exit(3);
		for (long off = 0; off < (16 << 20); off += 4096)
			m[off] = (char)off;
		for (long off = 0; off < (16 << 20); off += 4096)
			if (m[off] != (char)off)
				_exit(5);
		_exit(0);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("runs-after", w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
}

int main(void)
{
	ut_begin("mem_limits_test");
	ms_mount_proc();
	heuristic();
	strict();
	oom_round("oom-first");
	oom_round("oom-second");
	runs_after();
	ut_finish();
}
