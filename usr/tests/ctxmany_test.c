/* More live address spaces than the MMU has context numbers: hundreds of
 * processes, all alive at once, each keeping a pattern of its own in its
 * memory and checking it across yields while the numbers are taken from
 * one space and given to another; then a large pipe transfer checked byte
 * for byte while they run. */
#include "rt_sig.h"
#include "rt_proc.h"

#define PAGES 3
#define WORDS (PAGES * 1024)
#define MANY 360
#define YIELD_ROUNDS 12
#define XFER_BYTES (2 * 1024 * 1024)

static uint32_t mine[WORDS];
static volatile int stop_now;

static uint32_t pattern(uint32_t who, uint32_t round, uint32_t i) { return who << 20 ^ round << 12 ^ i * 0x01000193u; }

static void stamp(uint32_t who, uint32_t round)
{
	for (uint32_t i = 0; i < WORDS; i++)
		mine[i] = pattern(who, round, i);
}

static int intact(uint32_t who, uint32_t round)
{
	for (uint32_t i = 0; i < WORDS; i++)
		if (mine[i] != pattern(who, round, i))
			return 0;
	return 1;
}

static void on_usr1(void) { stop_now = 1; }

/* Blocks until the parent closes the write end: every child is forked by then. */
static void wait_for_all(int gate)
{
	char c;
	while (read(gate, &c, 1) > 0)
		;
	close(gate);
}

/* A child that checks its memory over a fixed number of yields. Its stack
 * word is checked too: the stack is as much its own as its data. */
static void yield_child(uint32_t who, int gate)
{
	volatile uint32_t on_stack = who * 3 + 1;
	stamp(who, 0);
	wait_for_all(gate);
	int bad = 0;
	for (uint32_t r = 0; r < YIELD_ROUNDS; r++) {
		sched_yield();
		if (!intact(who, r) || on_stack != who * 3 + 1)
			bad++;
		stamp(who, r + 1);
	}
	_exit(bad ? 1 : 0);
}

/* A child that checks its memory until told to stop. */
static void busy_child(uint32_t who, int gate)
{
	stamp(who, 0);
	wait_for_all(gate);
	int bad = 0;
	uint32_t r = 0;
	while (!stop_now) {
		sched_yield();
		if (!intact(who, r))
			bad++;
		stamp(who, ++r);
	}
	_exit(bad ? 1 : 0);
}

/* Forks n children running fn; the pids go to pids[]. The count forked. */
static int spawn(int n, void (*fn)(uint32_t, int), int *pids)
{
	int gate[2];
	if (pipe_(gate) < 0)
		return 0;
	int made = 0;
	for (; made < n; made++) {
		int pid = fork();
		if (pid == 0) {
			close(gate[1]);
			fn((uint32_t)made + 1, gate[0]);
		}
		if (pid < 0)
			break;
		pids[made] = pid;
	}
	close(gate[0]);
	close(gate[1]);
	return made;
}

/* Reaps the children; the number that exited 0. */
static int reap(const int *pids, int n)
{
	int good = 0;
	for (int i = 0; i < n; i++) {
		int st = -1;
		if (waitpid(pids[i], &st, 0) == pids[i] && st == 0)
			good++;
	}
	return good;
}

static int pids[MANY];

static void yields_keep_memory(void)
{
	stamp(0, 77);
	int made = spawn(MANY, yield_child, pids);
	int good = reap(pids, made);
	ut_case("many-spaces-yield", made == MANY && good == MANY && intact(0, 77),
		"%d forked, %d of them intact, parent %s", made, good, intact(0, 77) ? "intact" : "damaged");
}

static uint8_t xfer_byte(uint32_t off) { return (uint8_t)(off * 131 + (off >> 11) * 7 + 1); }

/* A writer child streams a pattern through a pipe to this process while
 * MANY - 1 others run; every byte is checked. */
static void pipe_under_load(void)
{
	handle(SIGUSR1, on_usr1, 0, 0);
	int made = spawn(MANY - 1, busy_child, pids);
	int fds[2];
	if (pipe_(fds) < 0) {
		ut_case("pipe-under-load", 0, "pipe errno=%d", errno);
		return;
	}
	int writer = fork();
	if (writer == 0) {
		close(fds[0]);
		static uint8_t chunk[8192];
		for (uint32_t off = 0; off < XFER_BYTES;) {
			uint32_t n = sizeof(chunk);
			for (uint32_t i = 0; i < n; i++)
				chunk[i] = xfer_byte(off + i);
			long k = write(fds[1], chunk, n);
			if (k != (long)n)
				_exit(2);
			off += n;
		}
		_exit(0);
	}
	close(fds[1]);
	static uint8_t in[4096];
	uint32_t got = 0, wrong = 0, first_wrong = ~0u;
	long k;
	while ((k = read(fds[0], in, sizeof(in))) > 0) {
		for (long i = 0; i < k; i++)
			if (in[i] != xfer_byte(got + (uint32_t)i) && wrong++ == 0)
				first_wrong = got + (uint32_t)i;
		got += (uint32_t)k;
	}
	close(fds[0]);
	int wst = -1;
	waitpid(writer, &wst, 0);
	for (int i = 0; i < made; i++)
		kill(pids[i], SIGUSR1);
	int good = reap(pids, made);
	ut_case("pipe-under-load", got == XFER_BYTES && wrong == 0 && wst == 0 && made == MANY - 1 && good == made,
		"%u of %u bytes, %u wrong (first at %u), writer status 0x%x, %d of %d busy children intact", got,
		XFER_BYTES, wrong, first_wrong, wst, good, made);
}

int main(void)
{
	ut_begin("ctxmany_test");
	yields_keep_memory();
	pipe_under_load();
	ut_finish();
}
