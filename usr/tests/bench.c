/* Costs of basic operations in guest instructions. Run it under QEMU's
 * -icount shift=0 (scripts/guest-bench.sh): there the time base advances
 * 0.4 ticks per executed instruction, so ticks / 0.4 counts instructions,
 * loop overhead included. */
#include "rt.h"

static inline uint32_t tb(void)
{
	uint32_t t;
	__asm__ __volatile__("mftb %0" : "=r"(t));
	return t;
}

static void report(const char *name, uint32_t ticks, uint32_t n)
{
	printf("BENCH %s: %u instructions\n", name, ticks / n * 10 / 4);
}

int main(void)
{
	enum { CALLS = 2000, PAGES = 256, FORKS = 50, EXECS = 20 };

	uint32_t t0 = tb();
	for (int i = 0; i < CALLS; i++)
		(void)SC0(SYS_getpid);
	report("null-syscall", tb() - t0, CALLS);

	char *p = mmap(NULL, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p != MAP_FAILED) {
		t0 = tb();
		for (int i = 0; i < PAGES; i++)
			p[i * 4096] = 1;
		report("anon-page-fault", tb() - t0, PAGES);
	}

	t0 = tb();
	for (int i = 0; i < FORKS; i++) {
		int pid = fork();
		if (pid == 0)
			_exit(0);
		int st;
		waitpid(pid, &st, 0);
	}
	uint32_t fork_ticks = tb() - t0;
	report("fork-exit-wait", fork_ticks, FORKS);

	char *argv[] = {"/tests/echo_args", NULL};
	char *envp[] = {NULL};
	t0 = tb();
	for (int i = 0; i < EXECS; i++) {
		int pid = fork();
		if (pid == 0) {
			execve(argv[0], argv, envp);
			_exit(127);
		}
		int st;
		waitpid(pid, &st, 0);
	}
	uint32_t exec_ticks = tb() - t0;
	report("fork-exec-exit-wait", exec_ticks, EXECS);
	report("exec (the difference)", exec_ticks / EXECS * FORKS > fork_ticks ? exec_ticks / EXECS - fork_ticks / FORKS : 0, 1);
	printf("BENCH done\n");
	for (;;) {
		struct rt_timespec t = {3600, 0};
		nanosleep(&t, NULL);
	}
}
