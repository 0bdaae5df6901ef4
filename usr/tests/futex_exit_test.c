/* One futex whatever the flag: on a private mapping a wait and a wake with
 * and without the private flag name the same word, so a thread's exit (its
 * clear-child-tid word), a robust lock left by a dying thread and a
 * priority-inheriting unlock reach waiters of both kinds; and many rounds
 * of thread creation and joining on the clear-child-tid word never hang. */
#include "rt.h"
#include "rt_sig.h"
#include "rt_futex.h"

#define NSTACKS 8
static char stacks[NSTACKS][8192] __attribute__((aligned(16)));
#define STACK_TOP(i) ((void *)(stacks[i] + sizeof(stacks[i])))

static const struct timespec three_s = {3, 0};

static int mount_proc(void)
{
	SC2(SYS_mkdir, "/proc", 0555);
	return (int)rt_call(SYS_mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0, 0);
}

/* The state letter of a thread of this process, 0 when it is gone. */
static char thread_state(int tid)
{
	char path[48], buf[256];
	snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
	long n = rt_read_file(path, buf, sizeof(buf));
	if (n <= 0)
		return 0;
	char *p = strchr(buf, ')');
	return p && p[1] == ' ' ? p[2] : '?';
}

/* Waits (bounded) until the thread sleeps: it has nothing else to sleep in
 * than its futex wait. */
static int wait_asleep(int tid)
{
	for (int i = 0; i < 2000; i++) {
		if (thread_state(tid) == 'S')
			return 1;
		msleep(1);
	}
	return 0;
}

/* Waits (bounded) until the thread is gone, so its stack may be reused. */
static int wait_gone(int tid)
{
	for (int i = 0; i < 3000; i++) {
		char s = thread_state(tid);
		if (s == 0 || s == 'Z' || s == 'X')
			return 1;
		msleep(1);
	}
	return 0;
}

/* ---- a waiter and the threads that exit ---- */

struct waiter {
	volatile uint32_t *word;
	uint32_t val;
	int op;
	volatile int done;
	volatile int result; /* 0 woken, else -errno */
};

static void waiter_fn(void *p)
{
	struct waiter *w = p;
	int r = futex_(w->word, w->op, w->val, &three_s, NULL, 0);
	w->result = r < 0 ? -errno : r;
	w->done = 1;
}

static volatile int go;

/* Exits once told to; its clear-child-tid word came with clone. */
static void exiter_fn(void *p)
{
	while (!go)
		msleep(1);
}

/* Registers its clear-child-tid word itself, then exits once told to. */
static void exiter_settid_fn(void *p)
{
	set_tid_address_((volatile uint32_t *)p);
	while (!go)
		msleep(1);
}

static int wait_done(struct waiter *w, int n)
{
	for (int i = 0; i < 5000; i++) {
		int all = 1;
		for (int k = 0; k < n; k++)
			all &= w[k].done;
		if (all)
			return 1;
		msleep(1);
	}
	return 0;
}

static volatile uint32_t lock_word;

/* Threads registered on one lock word exit while threads wait on it with
 * the given operations: every waiter wakes, none times out. */
static void exit_wake_checks(void)
{
	static const struct {
		const char *name;
		int nwait;
		int ops[2];
	} cases[] = {
		{"exit-wakes-plain-waiter", 1, {FUTEX_WAIT}},
		{"exit-wakes-private-waiter", 1, {FUTEX_WAIT | FUTEX_PRIVATE_FLAG}},
		{"exits-wake-plain-and-private-waiters", 2, {FUTEX_WAIT, FUTEX_WAIT | FUTEX_PRIVATE_FLAG}},
		{"exits-wake-private-and-plain-waiters", 2, {FUTEX_WAIT | FUTEX_PRIVATE_FLAG, FUTEX_WAIT}},
	};
	for (unsigned c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		struct waiter w[2] = {};
		int exiters[2], waiters[2];
		lock_word = 1;
		go = 0;
		/* as many exits as waiters; the second registers with set_tid_address */
		exiters[0] = thread_spawn_ctid(STACK_TOP(0), exiter_fn, NULL, &lock_word);
		if (cases[c].nwait > 1)
			exiters[1] = thread_spawn(STACK_TOP(1), exiter_settid_fn, (void *)&lock_word);
		int asleep = 1;
		for (int k = 0; k < cases[c].nwait; k++) {
			w[k] = (struct waiter){&lock_word, 1, cases[c].ops[k], 0, 1000};
			waiters[k] = thread_spawn(STACK_TOP(2 + k), waiter_fn, &w[k]);
			asleep &= wait_asleep(waiters[k]);
		}
		msleep(5); /* the second exiter has registered its word */
		go = 1;
		int done = wait_done(w, cases[c].nwait);
		int gone = 1;
		for (int k = 0; k < cases[c].nwait; k++)
			gone &= wait_gone(exiters[k]) && wait_gone(waiters[k]);
		ut_case(cases[c].name, asleep && done && gone && w[0].result == 0 &&
			(cases[c].nwait < 2 || w[1].result == 0) && lock_word == 0,
			"asleep %d done %d gone %d results %d %d word %u", asleep, done, gone, w[0].result,
			w[1].result, lock_word);
	}
}

/* ---- user wakes of either kind ---- */

static volatile uint32_t data_word = 7; /* in the program's own data */

static void kinds_checks(void)
{
	volatile uint32_t *anon = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	static const struct {
		const char *name;
		int wait_op, wake_op;
	} cases[] = {
		{"plain-wait-private-wake", FUTEX_WAIT, FUTEX_WAKE | FUTEX_PRIVATE_FLAG},
		{"private-wait-plain-wake", FUTEX_WAIT | FUTEX_PRIVATE_FLAG, FUTEX_WAKE},
		{"plain-wait-plain-wake", FUTEX_WAIT, FUTEX_WAKE},
		{"private-wait-private-wake", FUTEX_WAIT | FUTEX_PRIVATE_FLAG, FUTEX_WAKE | FUTEX_PRIVATE_FLAG},
	};
	struct {
		const char *where;
		volatile uint32_t *word;
	} words[] = {{"anon", anon + 3}, {"data", &data_word}};
	for (unsigned m = 0; m < 2; m++)
		for (unsigned c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
			volatile uint32_t *word = words[m].word;
			*word = 7;
			struct waiter w = {word, 7, cases[c].wait_op, 0, 1000};
			int t = thread_spawn(STACK_TOP(0), waiter_fn, &w);
			int asleep = wait_asleep(t);
			int woken = futex_(word, cases[c].wake_op, 1, NULL, NULL, 0);
			if (woken != 1) /* let it go with its own kind */
				futex_(word, cases[c].wait_op == FUTEX_WAIT ? FUTEX_WAKE : FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1,
				       NULL, NULL, 0);
			int done = wait_done(&w, 1) && wait_gone(t);
			char name[64];
			snprintf(name, sizeof(name), "%s-%s", cases[c].name, words[m].where);
			ut_case(name, asleep && woken == 1 && done && w.result == 0, "asleep %d woke %d result %d", asleep,
				woken, w.result);
		}
	munmap((void *)anon, 4096);
}

/* ---- a robust lock whose owner dies, a PI lock handed over ---- */

static volatile uint32_t robust_word;
static struct {
	struct robust_list_head head;
	uint32_t entry_next;
} robust __attribute__((aligned(8)));
static volatile int holder_ready;

static void robust_holder(void *arg)
{
	robust_list_one(&robust.head, &robust.entry_next, &robust_word);
	robust_word = (uint32_t)gettid_() | FUTEX_WAITERS;
	holder_ready = 1;
	while (!go)
		msleep(1);
	/* dies holding the lock */
}

static void robust_checks(void)
{
	static const struct {
		const char *name;
		int op;
	} cases[] = {
		{"robust-death-wakes-private-waiter", FUTEX_WAIT | FUTEX_PRIVATE_FLAG},
		{"robust-death-wakes-plain-waiter", FUTEX_WAIT},
	};
	for (unsigned c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		go = 0;
		holder_ready = 0;
		int h = thread_spawn(STACK_TOP(0), robust_holder, NULL);
		while (!holder_ready)
			msleep(1);
		uint32_t held = robust_word;
		struct waiter w = {&robust_word, held, cases[c].op, 0, 1000};
		int t = thread_spawn(STACK_TOP(1), waiter_fn, &w);
		int asleep = wait_asleep(t);
		go = 1;
		int done = wait_done(&w, 1) && wait_gone(t) && wait_gone(h);
		ut_case(cases[c].name, asleep && done && w.result == 0 && robust_word == (FUTEX_OWNER_DIED | FUTEX_WAITERS),
			"asleep %d done %d result %d word %x", asleep, done, w.result, robust_word);
	}
}

static volatile uint32_t pi_word;
static volatile int pi_result = 1000, pi_done, pi_seen;

static void pi_locker(void *arg)
{
	int r = futex_(&pi_word, FUTEX_LOCK_PI | (int)(intptr_t)arg, 0, NULL, NULL, 0);
	pi_result = r < 0 ? -errno : r;
	pi_seen = pi_word;
	pi_done = 1;
	while (!go)
		msleep(1);
	futex_(&pi_word, FUTEX_UNLOCK_PI | (int)(intptr_t)arg, 0, NULL, NULL, 0);
}

/* The owner unlocks with one kind while the waiter locked with the other:
 * the waiter becomes the owner, not the word free with a waiter asleep. */
static void pi_checks(void)
{
	static const struct {
		const char *name;
		int lock_flag, unlock_flag;
	} cases[] = {
		{"pi-private-lock-plain-unlock", FUTEX_PRIVATE_FLAG, 0},
		{"pi-plain-lock-private-unlock", 0, FUTEX_PRIVATE_FLAG},
	};
	int me = gettid_();
	for (unsigned c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		go = 0;
		pi_done = 0;
		pi_result = 1000;
		pi_word = (uint32_t)me;
		int t = thread_spawn(STACK_TOP(6), pi_locker, (void *)(intptr_t)cases[c].lock_flag);
		int asleep = wait_asleep(t);
		int u = futex_(&pi_word, FUTEX_UNLOCK_PI | cases[c].unlock_flag, 0, NULL, NULL, 0);
		int handed = 0;
		for (int i = 0; i < 500 && !pi_done; i++)
			msleep(1);
		handed = pi_done;
		go = 1;
		int gone = wait_gone(t);
		ut_case(cases[c].name, asleep && u == 0 && handed && pi_result == 0 &&
			(pi_seen & FUTEX_TID_MASK) == (uint32_t)t && !(pi_seen & FUTEX_OWNER_DIED) && gone,
			"asleep %d unlock %d handed %d result %d word seen %x", asleep, u, handed, pi_result, pi_seen);
	}
}

/* ---- rounds of create, exit and join ---- */

#define ROUNDS 150
#define PER_ROUND 4
static volatile uint32_t tids[PER_ROUND];

static void short_fn(void *p)
{
	int i = (int)(intptr_t)p;
	if (i & 2)
		set_tid_address_(&tids[i]);
	/* some leave at once, some after the joiner slept */
	if (i & 1)
		msleep(1);
	else
		SC0(SYS_sched_yield);
}

static void rounds_checks(void)
{
	int round, hung = -1;
	struct timespec start, now;
	SC2(SYS_clock_gettime, 1, &start);
	for (round = 0; round < ROUNDS && hung < 0; round++) {
		int t[PER_ROUND];
		for (int i = 0; i < PER_ROUND; i++) {
			tids[i] = 1;
			if (i & 2)
				t[i] = thread_spawn(STACK_TOP(i), short_fn, (void *)(intptr_t)i);
			else
				t[i] = thread_spawn_ctid(STACK_TOP(i), short_fn, (void *)(intptr_t)i, &tids[i]);
		}
		/* join as a threads library does: wait while the word is set */
		for (int i = 0; i < PER_ROUND && hung < 0; i++) {
			int op = ((round + i) & 1) ? FUTEX_WAIT : FUTEX_WAIT | FUTEX_PRIVATE_FLAG;
			uint32_t v;
			while ((v = tids[i]) != 0) {
				int r = futex_(&tids[i], op, v, &three_s, NULL, 0);
				if (r < 0 && errno == ETIMEDOUT) {
					hung = round;
					break;
				}
			}
			/* the word is cleared before the thread is quite gone */
			if (hung < 0 && !wait_gone(t[i]))
				hung = round;
		}
	}
	SC2(SYS_clock_gettime, 1, &now);
	ut_case("create-exit-join-rounds", hung < 0 && round == ROUNDS, "%d rounds, stuck in round %d, %d s", round,
		hung, (int)(now.tv_sec - start.tv_sec));
}

int main(void)
{
	ut_begin("futex_exit_test");
	mount_proc();
	exit_wake_checks();
	kinds_checks();
	robust_checks();
	pi_checks();
	rounds_checks();
	ut_finish();
}
