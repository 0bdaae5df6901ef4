/* Futexes between threads of this program (clone with the thread flags):
 * waiting with the value check and time-outs, waking in order and by bit
 * mask, wake-and-modify, requeueing, priority-inheriting locks that boost
 * their owner, and robust locks left behind by a thread that dies. */
#include "rt.h"
#include "rt_sig.h"
#include "rt_futex.h"

/* Slots are handed out again by later cases, so the thread that last ran on a stack has to be
   finished before its slot is reused; the sleeps after the final wakes give it time. STACK_TOP is
   the address just past a slot, as the stack grows down. */
static char stacks[6][8192] __attribute__((aligned(16)));
#define STACK_TOP(i) ((void *)(stacks[i] + sizeof(stacks[i])))

static volatile uint32_t w1, w2, started;
static volatile int results[6];
static volatile int order[6], order_n;

struct waiter_arg {
	int slot;
	volatile uint32_t *word;
	uint32_t val;
	int op;
	uint32_t mask;
	int fifo; /* real-time priority, 0 for none */
};
static struct waiter_arg args[6];

static void waiter(void *p)
{
	struct waiter_arg *a = p;
	/* The priority is taken before the wait, so the kernel queues this thread by it. */
	if (a->fifo)
		sched_fifo_(0, a->fifo);
	/* Counted before the futex call, because a sleeping thread could not report itself. The
	   spawner therefore still has to allow time for the step from here into the kernel. */
	__sync_fetch_and_add(&started, 1);
	results[a->slot] = futex_(a->word, a->op, a->val, NULL, NULL, a->mask);
	/* The atomic add gives every woken thread its own index, so order[0] is the slot that got here
	   first. */
	order[__sync_fetch_and_add(&order_n, 1)] = a->slot;
	results[a->slot] = results[a->slot] < 0 ? -errno : results[a->slot];
}

static void spawn_waiter(int slot, volatile uint32_t *word, int op, uint32_t mask, int fifo)
{
	/* The expected value is read from the word here, so a caller must store the word's value
	   before spawning or the wait will not match it. */
	args[slot] = (struct waiter_arg){slot, word, *word, op, mask, fifo};
	/* 1000 is neither a successful wait (0) nor a negated errno, so it marks a slot whose wait has
	   not returned. */
	results[slot] = 1000;
	/* Compared with the earlier count, not with zero, since several waiters may be spawned after
	   one reset: the third sees 2 here and waits for 3. */
	uint32_t before = started;
	thread_spawn(STACK_TOP(slot), waiter, &args[slot]);
	while (started == before)
		msleep(1);
	msleep(10); /* it is asleep in the kernel now */
}

/* Clears only the counters; results are set again per slot when a waiter is spawned. A straggler
   from an earlier case would be counted in the new one, so call this once the old threads are
   through. */
static void reset(void)
{
	started = 0;
	order_n = 0;
}

static long elapsed_ms(const struct timespec *a, const struct timespec *b)
{
	/* A negative nanosecond part corrects the extra second: from 1.990 s to 2.050 s gives 1000 -
	   940 = 60. */
	return (b->tv_sec - a->tv_sec) * 1000L + (b->tv_nsec - a->tv_nsec) / 1000000L;
}

static void wait_checks(void)
{
	/* Rows that expect 7 match the word, so their error has to come from some other check than the
	   value comparison. */
	w1 = 7;
	struct {
		const char *name;
		volatile uint32_t *word;
		int op;
		uint32_t val;
		int want_errno;
	} cases[] = {
		{"wait-value-differs", &w1, FUTEX_WAIT, 8, EAGAIN},
		{"wait-misaligned", (volatile uint32_t *)((char *)&w1 + 2), FUTEX_WAIT, 7, EINVAL},
		{"wait-kernel-address", (volatile uint32_t *)0xc0000000u, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, EFAULT},
		{"wait-clock-realtime-refused", &w1, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 7, ENOSYS},
		{"fd-command-refused", &w1, FUTEX_FD, 0, ENOSYS},
		{"unknown-command", &w1, 13, 0, ENOSYS},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r = futex_(cases[i].word, cases[i].op, cases[i].val, NULL, NULL, 0);
		ut_case(cases[i].name, r == -1 && errno == cases[i].want_errno, "ret %d errno %d", r, errno);
	}

	struct timespec t0, t1, rel = {0, 60 * 1000000};
	SC2(SYS_clock_gettime, 1, &t0);
	int r = futex_(&w1, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 7, &rel, NULL, 0);
	/* Saved at once, as the clock call that follows may change errno. */
	int e = errno;
	SC2(SYS_clock_gettime, 1, &t1);
	long ms = elapsed_ms(&t0, &t1);
	ut_case("wait-times-out", r == -1 && e == ETIMEDOUT && ms >= 60 && ms < 1000, "ret %d errno %d after %ld ms", r,
		e, ms);
	/* the bit-mask wait takes an absolute time, on the real-time clock when asked */
	struct timespec abs;
	SC2(SYS_clock_gettime, 0, &abs);
	/* The deadline is fixed before t0 is read, so the measured span can fall a little short of 40
	   ms; the check accepts 30. */
	abs.tv_nsec += 40 * 1000000;
	/* Carries into the seconds: 980000000 + 40000000 = 1020000000 becomes one more second and
	   20000000 ns. */
	if (abs.tv_nsec >= 1000000000) {
		abs.tv_sec++;
		abs.tv_nsec -= 1000000000;
	}
	SC2(SYS_clock_gettime, 1, &t0);
	r = futex_(&w1, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 7, &abs, NULL, ~0u);
	e = errno;
	SC2(SYS_clock_gettime, 1, &t1);
	ms = elapsed_ms(&t0, &t1);
	ut_case("bitset-wait-realtime-deadline", r == -1 && e == ETIMEDOUT && ms >= 30 && ms < 1000, "ret %d errno %d after %ld ms",
		r, e, ms);
	/* The largest valid nanosecond count is 999999999, so this is the first value out of range. */
	struct timespec bad = {0, 1000000000};
	r = futex_(&w1, FUTEX_WAIT, 7, &bad, NULL, 0);
	ut_case("wait-bad-timeout", r == -1 && errno == EINVAL, "ret %d errno %d", r, errno);

	/* a shared futex on memory that can never change */
	void *ro = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	/* Anonymous memory reads as zero, so the value matches; with no time-out, a kernel that
	   accepted this wait would hang the test here. */
	r = futex_((volatile uint32_t *)ro, FUTEX_WAIT, 0, NULL, NULL, 0);
	ut_case("shared-wait-read-only-anon", r == -1 && errno == EFAULT, "ret %d errno %d", r, errno);
	munmap(ro, 4096);
}

static void wake_checks(void)
{
	/* three plain waiters; a real-time one queued last goes first */
	reset();
	w1 = 1;
	for (int i = 0; i < 3; i++)
		spawn_waiter(i, &w1, FUTEX_WAIT, 0, 0);
	spawn_waiter(3, &w1, FUTEX_WAIT, 0, 10);
	int a = futex_(&w1, FUTEX_WAKE, 1, NULL, NULL, 0);
	/* Lets the woken thread write its slot into order before another is woken; otherwise the two
	   would race for the index and the order would prove nothing. */
	msleep(10);
	int b = futex_(&w1, FUTEX_WAKE, 1, NULL, NULL, 0);
	msleep(10);
	int first = order[0], second = order[1];
	/* The count is a limit: ten are asked for, two are left, and 2 is returned. */
	int rest = futex_(&w1, FUTEX_WAKE, 10, NULL, NULL, 0);
	msleep(20);
	ut_case("wake-order-rt-then-fifo", a == 1 && b == 1 && first == 3 && second == 0 && rest == 2 && results[0] == 0,
		"woke %d %d then %d; order %d %d", a, b, rest, first, second);

	/* bit masks */
	reset();
	w1 = 2;
	spawn_waiter(0, &w1, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 1, 0);
	/* The waiter's mask is 1 and 1 & 2 is 0, so nobody is woken and the call returns 0, not an
	   error. The plain wake after it matches whatever mask the waiter gave. */
	int miss = futex_(&w1, FUTEX_WAKE_BITSET | FUTEX_PRIVATE_FLAG, 5, NULL, NULL, 2);
	int hit = futex_(&w1, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 5, NULL, NULL, 0);
	msleep(10);
	ut_case("wake-by-bit-mask", miss == 0 && hit == 1 && results[0] == 0, "mask 2 woke %d, plain woke %d, ret %d",
		miss, hit, results[0]);
	int zero = futex_(&w1, FUTEX_WAIT_BITSET, 2, NULL, NULL, 0);
	ut_case("wait-empty-mask", zero == -1 && errno == EINVAL, "ret %d errno %d", zero, errno);

	/* wake-and-modify: add 1 to the second word, wake there if it was 0 */
	uint32_t op = FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 0);
	/* The comparison looks at the second word's old value, while the addition happens either way.
	   Starting at 0 it holds, one waiter wakes on each word (2) and the word becomes 1; starting
	   at 5 it fails, only the first word's waiter wakes (1) and the word becomes 6. */
	struct {
		uint32_t second;
		int want_woken;
	} ops[] = {{0, 2}, {5, 1}};
	for (unsigned i = 0; i < 2; i++) {
		reset();
		w1 = 3;
		w2 = ops[i].second;
		spawn_waiter(0, &w1, FUTEX_WAIT, 0, 0);
		spawn_waiter(1, &w2, FUTEX_WAIT, 0, 0);
		/* For this command the time-out argument carries a number instead, the most waiters to
		   wake on the second word. */
		int n = futex_(&w1, FUTEX_WAKE_OP, 1, (void *)1, &w2, op);
		msleep(10);
		uint32_t now = w2;
		/* Shows whether the second waiter was left asleep, and frees its stack slot for the next
		   round. */
		int leftover = futex_(&w2, FUTEX_WAKE, 1, NULL, NULL, 0);
		msleep(10);
		ut_case(i == 0 ? "wake-op-compare-holds" : "wake-op-compare-fails",
			n == ops[i].want_woken && now == ops[i].second + 1 && leftover == 2 - ops[i].want_woken,
			"woke %d, second word %u, left %d", n, now, leftover);
	}
	/* Bits 28 to 30 select the operation, and 7 is not one of the defined ones. */
	int bad = futex_(&w1, FUTEX_WAKE_OP, 1, (void *)1, &w2, 7u << 28);
	ut_case("wake-op-unknown-operation", bad == -1 && errno == ENOSYS, "ret %d errno %d", bad, errno);
}

static void requeue_checks(void)
{
	reset();
	w1 = 4;
	w2 = 0;
	for (int i = 0; i < 4; i++)
		spawn_waiter(i, &w1, FUTEX_WAIT, 0, 0);
	/* The word holds 4, not 5, so nothing may be woken or moved; the counts of the next calls rely
	   on all four waiters still being there. */
	int wrong = futex_(&w1, FUTEX_CMP_REQUEUE, 1, (void *)2, &w2, 5);
	int we = errno;
	/* One woken plus two moved returns 3, which leaves 4 - 3 = 1 waiter on the first word. */
	int n = futex_(&w1, FUTEX_CMP_REQUEUE, 1, (void *)2, &w2, 4);
	msleep(10);
	int on2 = futex_(&w2, FUTEX_WAKE, 10, NULL, NULL, 0);
	int on1 = futex_(&w1, FUTEX_WAKE, 10, NULL, NULL, 0);
	msleep(20);
	ut_case("cmp-requeue-wrong-value", wrong == -1 && we == EAGAIN, "ret %d errno %d", wrong, we);
	ut_case("cmp-requeue-wakes-one-moves-two", n == 3 && on2 == 2 && on1 == 1, "ret %d, then %d on the second, %d on the first",
		n, on2, on1);

	reset();
	w1 = 5;
	for (int i = 0; i < 2; i++)
		spawn_waiter(i, &w1, FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, 0);
	/* This form has no value check. It wakes none and may move five, so the result is the two
	   waiters moved; each must later return 0 as from an ordinary wake. */
	n = futex_(&w1, FUTEX_REQUEUE | FUTEX_PRIVATE_FLAG, 0, (void *)5, &w2, 0);
	msleep(10);
	on2 = futex_(&w2, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 10, NULL, NULL, 0);
	msleep(10);
	ut_case("requeue-moves-all", n == 2 && on2 == 2 && results[0] == 0 && results[1] == 0, "ret %d, woke %d", n, on2);
}

/* A signal with a handler ends a wait with EINTR; a stop and continue in
 * the middle of a timed wait resumes it towards the same absolute end. */
static volatile int usr1_count;
static void on_usr1(int sig, struct sigcontext *sc)
{
	usr1_count++;
	sig_return(sc);
}

/* Returns the time waited when the wait fails, or -1 when it was woken; *err means something only
   in the first case. ms must stay below 1000, as it all goes into the nanosecond field. */
static int timed_wait_ms(int ms, int *err)
{
	struct timespec t0, t1, rel = {0, ms * 1000000};
	SC2(SYS_clock_gettime, 1, &t0);
	int r = futex_(&w1, FUTEX_WAIT, w1, &rel, NULL, 0);
	*err = errno;
	SC2(SYS_clock_gettime, 1, &t1);
	return r < 0 ? (int)elapsed_ms(&t0, &t1) : -1;
}

static void restart_checks(void)
{
	/* SA_RESTART is set and the case still expects EINTR: the flag does not restart a timed wait
	   once a handler has run. */
	handle(SIGUSR1, on_usr1, SA_RESTART, 0);
	usr1_count = 0;
	w1 = 9;
	int sender = send_later(SIGUSR1, 50);
	int e, ms = timed_wait_ms(250, &e);
	waitpid(sender, NULL, 0);
	ut_case("timed-wait-handler-interrupts", ms >= 40 && ms < 200 && e == EINTR && usr1_count == 1,
		"%d ms errno %d handler %d", ms, e, usr1_count);
	handle_default(SIGUSR1, 0);

	/* The stop halts a whole process, so the wait runs in a child and the parent stays free to
	   continue it. */
	int pid = fork();
	if (pid == 0) {
		ms = timed_wait_ms(250, &e);
		/* The stop lasts from about 50 to 100 ms. A wait begun afresh with its full 250 ms on
		   resuming would end near 350, beyond the limit of 300. Exit 3 means woken, 1 a wrong
		   error or time. */
		_exit(e == ETIMEDOUT && ms >= 250 && ms < 300 ? 0 : ms < 0 ? 3 : 1);
	}
	msleep(50);
	kill(pid, SIGSTOP);
	msleep(50);
	kill(pid, SIGCONT);
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("timed-wait-resumes-after-stop", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status 0x%x", st);
}

/* ---- priority inheritance ---- */

static int stat_priority(int pid)
{
	/* Gives -1000 when the file cannot be read, a value no case expects, so the comparison fails
	   visibly. */
	char path[32], buf[512];
	snprintf(path, sizeof(path), "/proc/%d/stat", pid);
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1000;
	long n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return -1000;
	buf[n] = 0;
	/* Searched from the end because the name may itself hold spaces or brackets. The closing
	   bracket ends field 2, and passing sixteen spaces from there leaves p on the first character
	   of field 18. */
	char *p = buf + n;
	while (p > buf && *p != ')')
		p--;
	/* fields after the name: state is field 3, priority field 18 */
	for (int field = 2; field < 18 && *p; p++)
		if (*p == ' ')
			field++;
	int sign = 1, v = 0;
	if (*p == '-') {
		sign = -1;
		p++;
	}
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (*p++ - '0');
	return sign * v;
}

static volatile uint32_t pi_word;
static volatile int pi_result, pi_owner_seen;

static void pi_locker(void *arg)
{
	sched_fifo_(0, 10);
	__sync_fetch_and_add(&started, 1);
	int r = futex_(&pi_word, FUTEX_LOCK_PI, 0, NULL, NULL, 0);
	pi_result = r < 0 ? -errno : r;
	/* Read while the lock is still held, so the word should carry this thread's id. */
	pi_owner_seen = pi_word;
	futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0);
}

static void pi_trier(void *arg)
{
	int r = futex_(&pi_word, FUTEX_TRYLOCK_PI, 0, NULL, NULL, 0);
	/* Stored before the count goes up, so the main thread can read it as soon as it sees started
	   change. */
	pi_result = r < 0 ? -errno : r;
	__sync_fetch_and_add(&started, 1);
}

static void pi_dying_holder(void *arg)
{
	/* An uncontended lock is taken by writing the thread id in user space; the kernel first hears
	   of the owner when somebody else asks for the lock. */
	pi_word = (uint32_t)gettid_();
	__sync_fetch_and_add(&started, 1);
	/* Time for the main thread to block on the lock before its owner ends. */
	msleep(40);
	/* ends holding the lock */
}

static int mount_proc(void)
{
	SC2(SYS_mkdir, "/proc", 0555);
	return (int)rt_call(SYS_mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0, 0);
}

static void pi_checks(void)
{
	int me = getpid();
	/* The main thread's id equals the process id, so this makes it the owner. */
	pi_word = (uint32_t)me;
	int self = futex_(&pi_word, FUTEX_LOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-lock-own-word", self == -1 && errno == EDEADLK, "ret %d errno %d", self, errno);

	int before = stat_priority(me);
	reset();
	int t = thread_spawn(STACK_TOP(0), pi_locker, NULL);
	while (!started)
		msleep(1);
	msleep(20);
	int boosted = stat_priority(me);
	/* Sampled while the locker is blocked, when the kernel has added the waiters bit to the
	   owner's id. */
	uint32_t word = pi_word;
	int other = futex_(&pi_word, FUTEX_TRYLOCK_PI, 0, NULL, NULL, 0);
	int oe = errno;
	ut_case("pi-trylock-held-by-self", other == -1 && oe == EDEADLK, "ret %d errno %d", other, oe);
	/* With a waiter queued the release has to go through the kernel, which passes the lock to the
	   locker and drops the lent priority. */
	int un = futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0);
	msleep(20);
	int after = stat_priority(me);
	/* stat shows prio - 100: a fair task at nice 0 is 20, real-time priority 10 is -11 */
	ut_case("pi-owner-boosted-while-blocked", before == 20 && boosted == -11 && after == 20,
		"priority %d, %d while blocked, %d after", before, boosted, after);
	ut_case("pi-unlock-hands-over", un == 0 && word == ((uint32_t)me | FUTEX_WAITERS) && pi_result == 0 &&
		(pi_owner_seen & FUTEX_TID_MASK) == (uint32_t)t && pi_word == 0,
		"unlock %d, word %x while blocked, locker %d saw %x, now %x", un, word, pi_result, pi_owner_seen, pi_word);

	pi_word = (uint32_t)me;
	reset();
	thread_spawn(STACK_TOP(0), pi_trier, NULL);
	while (!started)
		msleep(1);
	un = futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-trylock-held-returns-at-once", pi_result == -EAGAIN && un == 0 && pi_word == 0,
		"trylock %d, unlock %d, word %x", pi_result, un, pi_word);

	/* the owner dies: its PI records hand the lock on with the died mark */
	reset();
	int holder = thread_spawn(STACK_TOP(1), pi_dying_holder, NULL);
	while (!started)
		msleep(1);
	uint32_t was = pi_word;
	int got = futex_(&pi_word, FUTEX_LOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-owner-dies-lock-passes-on", was == (uint32_t)holder && got == 0 &&
		pi_word == ((uint32_t)me | FUTEX_WAITERS | FUTEX_OWNER_DIED), "holder %x, lock %d, word %x", was, got, pi_word);

	pi_word = (uint32_t)t; /* an id that is not ours */
	int perm = futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-unlock-not-owner", perm == -1 && errno == EPERM, "ret %d errno %d", perm, errno);
	pi_word = 0x3ffffff0u; /* no such thread */
	int none = futex_(&pi_word, FUTEX_LOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-lock-owner-missing", none == -1 && errno == ESRCH, "ret %d errno %d", none, errno);
	/* The same missing id as above, but the died mark turns the refusal into a takeover that keeps
	   the mark. */
	pi_word = FUTEX_OWNER_DIED | 0x3ffffff0u;
	int took = futex_(&pi_word, FUTEX_LOCK_PI, 0, NULL, NULL, 0);
	ut_case("pi-lock-takes-over-dead-owner", took == 0 && pi_word == (FUTEX_OWNER_DIED | FUTEX_WAITERS | (uint32_t)me),
		"ret %d word %x", took, pi_word);
	pi_word = 0;
}

/* A condition wait requeued straight onto a priority-inheriting lock: taken
 * at once when the lock is free, else queued on it (lending its priority
 * to the owner) until the owner unlocks. */
static volatile uint32_t cond_word, other_word;

static void requeue_pi_waiter(void *arg)
{
	sched_fifo_(0, 10);
	__sync_fetch_and_add(&started, 1);
	/* A return of 0 means this thread already owns pi_word, so it reads the word and unlocks
	   without locking first. */
	int r = futex_(&cond_word, FUTEX_WAIT_REQUEUE_PI, cond_word, NULL, &pi_word, 0);
	pi_result = r < 0 ? -errno : r;
	pi_owner_seen = pi_word;
	futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0);
}

static void requeue_pi_checks(void)
{
	int me = getpid();
	for (int held = 0; held < 2; held++) {
		pi_word = held ? (uint32_t)me : 0;
		cond_word = 1;
		pi_result = 1000;
		reset();
		int t = thread_spawn(STACK_TOP(3), requeue_pi_waiter, NULL);
		while (!started)
			msleep(1);
		msleep(10);
		/* Only a wake count of 1 is accepted, and the target must be the word the waiter named.
		   Both refusals must leave the waiter queued, or the valid call after them would not
		   return 1. */
		int bad_count = futex_(&cond_word, FUTEX_CMP_REQUEUE_PI, 2, (void *)1, &pi_word, 1);
		int bce = errno;
		int bad_target = futex_(&cond_word, FUTEX_CMP_REQUEUE_PI, 1, (void *)1, &other_word, 1);
		int bte = errno;
		int n = futex_(&cond_word, FUTEX_CMP_REQUEUE_PI, 1, (void *)1, &pi_word, 1);
		msleep(10);
		int boosted = stat_priority(me);
		/* Taken before the unlock: still 1000 if the waiter is queued on the held lock, already 0
		   if the lock was free. */
		int waiting = pi_result;
		int un = held ? futex_(&pi_word, FUTEX_UNLOCK_PI, 0, NULL, NULL, 0) : 0;
		msleep(20);
		if (!held)
			ut_case("requeue-pi-refuses-bad-count-and-target", bad_count == -1 && bce == EINVAL &&
				bad_target == -1 && bte == EINVAL, "count %d/%d target %d/%d", bad_count, bce, bad_target, bte);
		ut_case(held ? "requeue-pi-onto-held-lock" : "requeue-pi-onto-free-lock",
			n == 1 && pi_result == 0 && (pi_owner_seen & FUTEX_TID_MASK) == (uint32_t)t && pi_word == 0 &&
			un == 0 && (held ? waiting == 1000 && boosted == -11 : boosted == 20),
			"requeue %d, waiter %d (%d before unlock), saw %x, word %x, owner priority %d", n, pi_result,
			waiting, pi_owner_seen, pi_word, boosted);
	}
}

/* ---- robust lists ---- */

static volatile uint32_t robust_word;
static struct {
	struct robust_list_head head;
	uint32_t entry_next;
	uint32_t pad;
} robust __attribute__((aligned(8)));

static void robust_holder(void *arg)
{
	robust_list_one(&robust.head, &robust.entry_next, &robust_word);
	robust_word = (uint32_t)gettid_();
	__sync_fetch_and_add(&started, 1);
	msleep(30);
	/* dies holding the lock */
}

/* A list longer than the walk's limit: only its first entries are marked. */
#define LONG_LIST 3000
static struct {
	uint32_t next;
	volatile uint32_t word;
} long_list[LONG_LIST];
static struct robust_list_head long_head;

static void long_list_holder(void *arg)
{
	uint32_t tid = (uint32_t)gettid_();
	long_head.next = (uint32_t)(uintptr_t)&long_list[0];
	/* Distance from an entry's link to its lock word: next takes the first 4 bytes of long_list's
	   element, word follows. */
	long_head.futex_offset = 4;
	long_head.pending = 0;
	for (int i = 0; i < LONG_LIST; i++) {
		long_list[i].word = tid;
		/* The last entry, index 2999, points back to the head, which is how the kernel recognises
		   the end. */
		long_list[i].next = i + 1 < LONG_LIST ? (uint32_t)(uintptr_t)&long_list[i + 1] : (uint32_t)(uintptr_t)&long_head;
	}
	/* Registration belongs to the calling thread, so the one that will die has to do it, after all
	   links are in place. */
	set_robust_list_(&long_head, sizeof(long_head));
	__sync_fetch_and_add(&started, 1);
}

static void robust_checks(void)
{
	/* The accepted length is 12, three 32-bit fields, so 24 is refused. */
	int bad = set_robust_list_(&robust.head, 24);
	ut_case("set-robust-list-bad-length", bad == -1 && errno == EINVAL, "ret %d errno %d", bad, errno);
	struct robust_list_head mine;
	set_robust_list_(&mine, 12);
	void *head = NULL;
	uint32_t len = 0;
	int g = get_robust_list_(0, &head, &len);
	int gf = get_robust_list_(0, &head, (uint32_t *)0xc0000000u);
	int gfe = errno;
	ut_case("get-robust-list", g == 0 && head == &mine && len == 12 && gf == -1 && gfe == EFAULT,
		"ret %d head %p len %u; bad length pointer %d errno %d", g, head, len, gf, gfe);
	/* The head lives in this function's frame, so it is unregistered before the frame goes away. */
	set_robust_list_(NULL, 12);

	/* another user's thread is out of reach without the tracing capability */
	int parent = getpid();
	int pid = fork();
	if (pid == 0) {
		/* Asked while still privileged, so the missing thread alone explains the error; the
		   permission case needs the user change that follows. */
		int none = get_robust_list_(0x3ffffff0, &head, &len);
		int ne = errno;
		setuid_(1000);
		int other = get_robust_list_(parent, &head, &len);
		int oe = errno;
		_exit(none == -1 && ne == ESRCH && other == -1 && oe == EPERM ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("get-robust-list-other-user-and-missing", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status 0x%x", st);

	reset();
	robust_word = 0;
	int t = thread_spawn(STACK_TOP(1), robust_holder, NULL);
	while (!started)
		msleep(1);
	uint32_t held = robust_word;
	/* The exit walk wakes a sleeper only if the waiters bit is set, and the wait must expect the
	   word with that bit or it would return EAGAIN. */
	cas_(&robust_word, held, held | FUTEX_WAITERS);
	int r = futex_(&robust_word, FUTEX_WAIT, held | FUTEX_WAITERS, NULL, NULL, 0);
	ut_case("robust-owner-died-wakes-waiter", held == (uint32_t)t && r == 0 &&
		robust_word == (FUTEX_OWNER_DIED | FUTEX_WAITERS),
		"holder %d word %x, wait %d, word now %x", t, held, r, robust_word);

	reset();
	t = thread_spawn(STACK_TOP(2), long_list_holder, NULL);
	while (!started)
		msleep(1);
	msleep(50);
	int marked = 0, first_unmarked = -1;
	for (int i = 0; i < LONG_LIST; i++) {
		/* No waiters bit was set here, so a marked word is exactly the died flag, while an
		   unmarked one keeps the thread id. */
		if (long_list[i].word == FUTEX_OWNER_DIED)
			marked++;
		else if (first_unmarked < 0)
			first_unmarked = i;
	}
	/* The walk stops after 2048 entries: indices 0 to 2047 are marked, 2048 is the first left
	   alone, and 2999 still names the dead thread. */
	ut_case("robust-list-walk-is-bounded", marked == 2048 && first_unmarked == 2048 &&
		long_list[LONG_LIST - 1].word == (uint32_t)t,
		"%d marked, first unmarked %d", marked, first_unmarked);
}

/* A word of a shared mapping is one futex for every process mapping it; a
 * private wake names the waker's own address space only. */
static void shared_checks(void)
{
	int fd = open("/futex_shared", O_RDWR | O_CREAT | O_TRUNC, 0600);
	/* A new file is empty, and touching a mapped page beyond its end would fault. */
	ftruncate(fd, 4096);
	volatile uint32_t *fw = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	volatile uint32_t *aw = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	struct {
		const char *name;
		volatile uint32_t *word;
		int wake_op;
		int want_status; /* the waiter's exit: 0 woken, 2 timed out */
	} cases[] = {
		{"shared-file-word-across-processes", fw, FUTEX_WAKE, 0},
		{"shared-anon-word-across-processes", aw, FUTEX_WAKE, 0},
		{"private-wake-misses-other-process", aw + 1, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 2},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		volatile uint32_t *w = cases[i].word;
		*w = 0;
		/* A ready flag in the same shared page, cleared before the fork so that the parent's loop
		   ends only on the child's write. */
		w[16] = 0;
		int pid = fork();
		if (pid == 0) {
			/* Bounds the private case, where no wake arrives and waitpid would otherwise block for
			   good. */
			struct timespec t = {0, 300 * 1000000};
			w[16] = 1;
			int r = futex_(w, FUTEX_WAIT, 0, &t, NULL, 0);
			_exit(r == 0 ? 0 : errno == ETIMEDOUT ? 2 : 3);
		}
		while (!w[16])
			msleep(1);
		msleep(20);
		int n = futex_(w, cases[i].wake_op, 1, NULL, NULL, 0);
		int st = -1;
		waitpid(pid, &st, 0);
		/* The wake count must agree with the exit: 1 when the waiter should be woken, 0 when it
		   should time out. */
		ut_case(cases[i].name, n == (cases[i].want_status == 0) && WIFEXITED(st) &&
			WEXITSTATUS(st) == cases[i].want_status, "woke %d, waiter status 0x%x", n, st);
	}
	munmap((void *)fw, 4096);
	munmap((void *)aw, 4096);
	unlink("/futex_shared");
}

int main(void)
{
	ut_begin("futex_test");
	/* Has to come before the priority checks, which read /proc. */
	mount_proc();
	wait_checks();
	wake_checks();
	requeue_checks();
	shared_checks();
	restart_checks();
	pi_checks();
	requeue_pi_checks();
	robust_checks();
	ut_finish();
}
