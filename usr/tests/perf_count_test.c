/* Performance events as the counting tools use them: software events
 * opened on this process for a workload of known size, read with and
 * without times and as a group, enabled, disabled and reset by ioctl,
 * inherited by children, the unprivileged limits, and the call's and the
 * file's refusals of bad input. */
#include "rt.h"
#include "rt_perf.h"
#include "rt_proc.h"
#include "rt_sig.h"
#include "rt_ksysfs.h"

/* Opens perf events, runs workloads of known size between enabling and reading them, and checks
   the counts against bounds that leave room for unrelated activity. touch_pages, busy_ms and
   msleep supply the faults, running time and switches, and open_sw gives the common way to open an
   event on the calling task. Where a check needs another user, a forked child makes the calls and
   sends results and errno values through a pipe, so that the parent reports them. settings changes
   the paranoia level that the unprivileged checks depend on, and puts it back before it returns. */
enum { PAGES = 64, SLEEPS = 5, CHILDREN = 3 };

/* Pid 0 and cpu -1 follow the calling task on whichever processor it runs. A group_fd of -1 makes
   the event its own leader. Returns the descriptor, or -1 with errno set. */
static int open_sw(uint64_t config, uint64_t flags, uint64_t read_format, int group_fd)
{
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, config);
	a.flags = flags;
	a.read_format = read_format;
	return perf_event_open(&a, 0, -1, group_fd, 0);
}

/* Touches n fresh anonymous pages: n page faults, all minor. */
static void touch_pages(int n)
{
	char *p = mmap(NULL, n * 4096u, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return;
	/* One write per 4096-byte page gives one fault each. The volatile access keeps the compiler
	   from dropping stores whose values are never read. */
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * 4096] = 1;
	/* Unmapping lets the next call start with fresh pages, so repeated calls fault again. */
	munmap(p, n * 4096u);
}

static volatile uint32_t spin_sink;
static uint64_t busy_ms(unsigned ms)
{
	/* Returns the time really spent, which can exceed ms. Callers set their bounds from this
	   value, not from the request. */
	uint64_t t0 = perf_now_ns();
	while (perf_now_ns() - t0 < ms * 1000000ull)
		for (int i = 0; i < 1000; i++)
			spin_sink += (uint32_t)i;
	return perf_now_ns() - t0;
}

static void counting(void)
{
	/* Page faults: every touch of a fresh page, and little else. */
	int fd = open_sw(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_DISABLED, 0, -1);
	/* All, minor and major faults are counted by three separate events over the same workload, so
	   that their sum can be checked. */
	int min = open_sw(PERF_COUNT_SW_PAGE_FAULTS_MIN, PERF_ATTR_DISABLED, 0, -1);
	int maj = open_sw(PERF_COUNT_SW_PAGE_FAULTS_MAJ, PERF_ATTR_DISABLED, 0, -1);
	ut_case("open-page-fault-events", fd >= 0 && min >= 0 && maj >= 0, "fds %d %d %d errno %d", fd, min, maj,
		errno);
	/* Starts at 1 so that the zero checked below has to come from the read. */
	uint64_t before = 1;
	perf_read_count(fd, &before);
	ut_case("disabled-event-counts-nothing", before == 0, "count %llu", (unsigned long long)before);
	/* The three events are switched one after another. No fresh page may be touched between these
	   calls, or the totals would differ and minor plus major would not equal all. */
	perf_ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
	perf_ioctl(min, PERF_EVENT_IOC_ENABLE, 0);
	perf_ioctl(maj, PERF_EVENT_IOC_ENABLE, 0);
	touch_pages(PAGES);
	perf_ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
	perf_ioctl(min, PERF_EVENT_IOC_DISABLE, 0);
	perf_ioctl(maj, PERF_EVENT_IOC_DISABLE, 0);
	/* major starts at all ones, so a value that was never read would spoil the sum below. */
	uint64_t faults = 0, minor = 0, major = ~0ull;
	perf_read_count(fd, &faults);
	perf_read_count(min, &minor);
	perf_read_count(maj, &major);
	/* For 64 pages this accepts 64 to 80; the 16 spare faults cover pages the test itself touches
	   meanwhile. */
	ut_case("page-faults-within-bounds", faults >= PAGES && faults <= PAGES + 16, "%llu faults for %d pages",
		(unsigned long long)faults, PAGES);
	ut_case("minor-plus-major-is-all", minor + major == faults && minor >= PAGES, "minor %llu major %llu all %llu",
		(unsigned long long)minor, (unsigned long long)major, (unsigned long long)faults);
	/* The same workload again, now with the events disabled: the count has to stay exactly where
	   it was. */
	touch_pages(PAGES);
	uint64_t still = 0;
	perf_read_count(fd, &still);
	ut_case("disabled-event-stops", still == faults, "%llu after disable, %llu before", (unsigned long long)still,
		(unsigned long long)faults);
	perf_ioctl(fd, PERF_EVENT_IOC_RESET, 0);
	perf_read_count(fd, &still);
	ut_case("reset-zeroes", still == 0, "%llu", (unsigned long long)still);
	close(fd);
	close(min);
	close(maj);

	/* Context switches: each sleep gives the processor away once. */
	fd = open_sw(PERF_COUNT_SW_CONTEXT_SWITCHES, 0, 0, -1);
	/* The event is already counting from its open. Five sleeps must give at least 5 switches, and
	   up to 28 are accepted, since other tasks may also take the processor. */
	for (int i = 0; i < SLEEPS; i++)
		msleep(10);
	uint64_t switches = 0;
	perf_read_count(fd, &switches);
	ut_case("context-switches-within-bounds", switches >= SLEEPS && switches <= SLEEPS * 4 + 8,
		"%llu switches for %d sleeps", (unsigned long long)switches, SLEEPS);
	close(fd);

	/* One processor: nothing ever migrates. */
	fd = open_sw(PERF_COUNT_SW_CPU_MIGRATIONS, 0, 0, -1);
	for (int i = 0; i < SLEEPS; i++)
		msleep(2);
	uint64_t migrations = 1;
	perf_read_count(fd, &migrations);
	ut_case("cpu-migrations-none", fd >= 0 && migrations == 0, "fd %d count %llu", fd,
		(unsigned long long)migrations);
	close(fd);

	/* Task clock: a busy loop is counted about whole, a sleep hardly. */
	fd = open_sw(PERF_COUNT_SW_TASK_CLOCK, 0, PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING, -1);
	uint64_t v0[3] = {0}, v1[3] = {0}, v2[3] = {0};
	/* With both time formats set a read returns three 64-bit values, 24 bytes: the count, the time
	   enabled and the time running. */
	long n0 = read(fd, v0, sizeof(v0));
	uint64_t spun = busy_ms(100);
	long n1 = read(fd, v1, sizeof(v1));
	msleep(100);
	long n2 = read(fd, v2, sizeof(v2));
	ut_case("task-clock-read-format", n0 == 24 && n1 == 24 && n2 == 24, "sizes %ld %ld %ld", n0, n1, n2);
	/* Differences between reads remove what was counted before the loop and split the busy phase
	   from the sleep. */
	uint64_t busy = v1[0] - v0[0], asleep = v2[0] - v1[0];
	/* The lower bound of half allows for time given to other tasks, the upper one for 20 ms of
	   overhead: 100 ms spun must count as 50 to 120 ms. */
	ut_case("task-clock-counts-busy-loop", busy >= spun / 2 && busy <= spun + 20000000ull,
		"%llu ns counted over %llu ns spun", (unsigned long long)busy, (unsigned long long)spun);
	ut_case("task-clock-skips-sleep", asleep < 20000000ull, "%llu ns counted over a 100 ms sleep",
		(unsigned long long)asleep);
	/* A task event's times grow only while the task runs. */
	ut_case("times-enabled-and-running", v2[1] >= v2[2] && v2[2] >= spun / 2 && v2[1] - v1[1] < 20000000ull,
		"enabled %llu running %llu", (unsigned long long)v2[1], (unsigned long long)v2[2]);
	close(fd);

	/* The processor clock, per task: it counts while the task runs. */
	fd = open_sw(PERF_COUNT_SW_CPU_CLOCK, 0, 0, -1);
	/* This event runs from its open and is read once, so the count also takes in the short
	   stretches around the loop. */
	spun = busy_ms(50);
	uint64_t cpu_clock = 0;
	perf_read_count(fd, &cpu_clock);
	ut_case("cpu-clock-counts-busy-loop", cpu_clock >= spun / 2 && cpu_clock <= spun + 20000000ull,
		"%llu ns counted over %llu ns", (unsigned long long)cpu_clock, (unsigned long long)spun);
	close(fd);
}

static void groups(void)
{
	uint64_t fmt = PERF_FORMAT_GROUP | PERF_FORMAT_ID | PERF_FORMAT_TOTAL_TIME_ENABLED;
	int leader = open_sw(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_DISABLED, fmt, -1);
	/* The sibling is not opened disabled, yet it counts only while its leader is enabled, so the
	   group starts with the leader. */
	int sib = open_sw(PERF_COUNT_SW_PAGE_FAULTS_MIN, 0, PERF_FORMAT_ID, leader);
	ut_case("open-group", leader >= 0 && sib >= 0, "leader %d sibling %d errno %d", leader, sib, errno);
	uint64_t sib_vals[2] = {0};
	/* Read alone, the sibling returns its count and id. The id is kept to recognise it in the
	   group read later. */
	read(sib, sib_vals, sizeof(sib_vals));
	/* The group flag applies the request to the leader and its siblings together. */
	perf_ioctl(leader, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
	touch_pages(PAGES);
	perf_ioctl(leader, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
	/* nr, time enabled, then (count, id) for the leader and the sibling. */
	uint64_t v[6] = {0};
	/* Two header values and two pairs make six 64-bit values, 48 bytes. v[2] and v[4] are the
	   counts, v[3] and v[5] the ids. */
	long n = read(leader, v, sizeof(v));
	ut_case("group-read-layout", n == 48 && v[0] == 2, "size %ld nr %llu", n, (unsigned long long)v[0]);
	ut_case("group-counts", v[2] >= PAGES && v[4] >= PAGES && v[2] <= PAGES + 16, "leader %llu sibling %llu",
		(unsigned long long)v[2], (unsigned long long)v[4]);
	ut_case("group-ids", v[3] != v[5] && v[5] == sib_vals[1] && v[3] != 0, "leader id %llu sibling id %llu/%llu",
		(unsigned long long)v[3], (unsigned long long)v[5], (unsigned long long)sib_vals[1]);
	/* A buffer one byte too small is refused as a whole; no truncated record is returned. */
	ut_case("group-read-one-byte-short", read(leader, v, 47) == -1 && errno == ENOSPC, "errno %d", errno);

	/* A member may ask for neither pinning nor exclusivity. */
	int bad = open_sw(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_PINNED, 0, leader);
	ut_case("pinned-sibling-refused", bad == -1 && errno == EINVAL, "fd %d errno %d", bad, errno);
	bad = open_sw(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_EXCLUSIVE, 0, leader);
	ut_case("exclusive-sibling-refused", bad == -1 && errno == EINVAL, "fd %d errno %d", bad, errno);
	/* Only a leader heads a group. */
	bad = open_sw(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, sib);
	ut_case("member-as-leader-refused", bad == -1 && errno == EINVAL, "fd %d errno %d", bad, errno);
	/* The no-group flag makes the descriptor no leader at all. */
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	/* The same sib descriptor was just refused as a leader, so success here shows that the flag
	   keeps it from being used as one. */
	int lone = perf_event_open(&a, 0, -1, sib, PERF_FLAG_FD_NO_GROUP);
	ut_case("no-group-flag-ignores-fd", lone >= 0, "fd %d errno %d", lone, errno);
	close(lone);
	close(sib);
	close(leader);

	/* A leader of another task's context. */
	int pfd[2];
	/* The child blocks on this pipe, which keeps its task alive while an event is opened on it. */
	pipe(pfd);
	int pid = fork();
	if (pid == 0) {
		char c;
		read(pfd[0], &c, 1);
		_exit(0);
	}
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
	int other = perf_event_open(&a, pid, -1, -1, 0);
	/* The leader counts the child and the new event would count this task. A group has to share
	   one context, so the call must fail. */
	bad = open_sw(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, other);
	ut_case("leader-of-other-context-refused", other >= 0 && bad == -1 && errno == EINVAL, "other %d fd %d errno %d",
		other, bad, errno);
	/* Releases the child. Without this byte it would stay in its read and the waitpid below would
	   never return. */
	write(pfd[1], "x", 1);
	int st;
	waitpid(pid, &st, 0);
	close(other);
	close(pfd[0]);
	close(pfd[1]);
}

static void inheritance(void)
{
	/* Inheritance works from fork onwards, so both events are opened before the first child
	   exists. */
	int fd = open_sw(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_INHERIT, 0, -1);
	int tc = open_sw(PERF_COUNT_SW_TASK_CLOCK, PERF_ATTR_INHERIT, 0, -1);
	uint64_t start = 0, tc_start = 0;
	perf_read_count(fd, &start);
	perf_read_count(tc, &tc_start);
	uint64_t child_ns = 0;
	for (int i = 0; i < CHILDREN; i++) {
		int pid = fork();
		if (pid == 0) {
			touch_pages(PAGES);
			busy_ms(30);
			_exit(0);
		}
		/* Adds the 30 ms each child was asked to spin, 90 ms in all; the check below demands at
		   least half of that. */
		child_ns += 30000000ull;
		int st;
		/* Each child is reaped before the next starts, so all three have ended and their counts
		   are complete when the totals are read. */
		waitpid(pid, &st, 0);
	}
	uint64_t total = 0, tc_total = 0;
	perf_read_count(fd, &total);
	perf_read_count(tc, &tc_total);
	uint64_t faults = total - start;
	/* Three children of 64 pages must give at least 192 faults. Up to 792 are accepted, because
	   fork makes a child fault on copied pages as well. */
	ut_case("inherited-faults-count-children", faults >= CHILDREN * PAGES && faults <= CHILDREN * (PAGES + 200),
		"%llu faults for %d children of %d pages", (unsigned long long)faults, CHILDREN, PAGES);
	ut_case("inherited-task-clock-counts-children", tc_total - tc_start >= child_ns / 2,
		"%llu ns for %llu ns of children", (unsigned long long)(tc_total - tc_start), (unsigned long long)child_ns);
	close(fd);
	close(tc);

	/* Without inherit the children are not counted. */
	fd = open_sw(PERF_COUNT_SW_PAGE_FAULTS, 0, 0, -1);
	perf_read_count(fd, &start);
	int pid = fork();
	if (pid == 0) {
		touch_pages(PAGES);
		_exit(0);
	}
	int st;
	waitpid(pid, &st, 0);
	perf_read_count(fd, &total);
	/* Not zero, because the parent takes some faults of its own after a fork. Fewer than 64 shows
	   that the child's pages were left out. */
	ut_case("plain-event-ignores-children", total - start < PAGES, "%llu faults",
		(unsigned long long)(total - start));
	close(fd);
}

/* In a child without privilege: its own task is fine, the processor not. */
static void unprivileged(void)
{
	int pfd[2];
	pipe(pfd);
	int pid = fork();
	if (pid == 0) {
		/* The group has to change first: after setuid the child no longer has the privilege to do
		   it. */
		setgid(1000);
		setuid(1000);
		struct perf_event_attr a;
		perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
		int own = perf_event_open(&a, 0, -1, -1, 0);
		/* errno is saved right after each open, before the next call can overwrite it. */
		int own_err = errno;
		/* Pid -1 with cpu 0 asks for everything that runs on that processor, not only for the
		   caller's own task. */
		int cpu = perf_event_open(&a, -1, 0, -1, 0);
		int cpu_err = errno;
		/* init's task is not ours to watch. */
		int init = perf_event_open(&a, 1, -1, -1, 0);
		int init_err = errno;
		/* Memory is not shared after fork, so the six numbers go to the parent through the pipe. */
		int r[6] = {own, own_err, cpu, cpu_err, init, init_err};
		write(pfd[1], r, sizeof(r));
		_exit(0);
	}
	int r[6] = {0};
	read(pfd[0], r, sizeof(r));
	int st;
	waitpid(pid, &st, 0);
	ut_case("unprivileged-own-task", r[0] >= 0, "fd %d errno %d", r[0], r[1]);
	ut_case("unprivileged-cpu-refused", r[2] == -1 && r[3] == EACCES, "fd %d errno %d", r[2], r[3]);
	ut_case("unprivileged-other-task-refused", r[4] == -1 && r[5] == EACCES, "fd %d errno %d", r[4], r[5]);
	close(pfd[0]);
	close(pfd[1]);

	/* The administrator may count the processor. */
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK);
	int fd = perf_event_open(&a, -1, 0, -1, 0);
	busy_ms(20);
	uint64_t v = 0;
	perf_read_count(fd, &v);
	/* Half of the 20 ms spin is enough to show that the processor's clock was counted. */
	ut_case("root-cpu-event", fd >= 0 && v >= 10000000ull, "fd %d errno %d count %llu", fd, errno,
		(unsigned long long)v);
	close(fd);
	/* The board has one processor, number 0, so number 1 must be refused. */
	ut_case("cpu-1-refused", perf_event_open(&a, -1, 1, -1, 0) == -1 && errno == EINVAL, "errno %d", errno);
	ut_case("no-such-pid", perf_event_open(&a, 30000, -1, -1, 0) == -1 && errno == ESRCH, "errno %d", errno);
}

static void bad_input(void)
{
	struct perf_event_attr a;
	/* Each row is wrong in one respect and otherwise plain, so a refusal can be pinned on the
	   field the row names. */
	struct {
		const char *name;
		uint32_t type;
		uint64_t config;
		uint64_t flags;
		uint64_t sample_type;
		uint64_t read_format;
		unsigned long open_flags;
		int want;
	} cases[] = {
		{"unknown-type", 99, 0, 0, 0, 0, 0, EINVAL},
		{"tracepoint-type", PERF_TYPE_TRACEPOINT, 0, 0, 0, 0, 0, EINVAL},
		{"software-config-9", PERF_TYPE_SOFTWARE, 9, 0, 0, 0, 0, EINVAL},
		{"reserved-flag-bit", PERF_TYPE_SOFTWARE, 2, 1ull << 20, 0, 0, 0, EINVAL},
		{"unknown-sample-type", PERF_TYPE_SOFTWARE, 2, 0, PERF_SAMPLE_MAX, 0, 0, EINVAL},
		{"unknown-read-format", PERF_TYPE_SOFTWARE, 2, 0, 0, PERF_FORMAT_MAX, 0, EINVAL},
		{"inherit-with-group-read", PERF_TYPE_SOFTWARE, 2, PERF_ATTR_INHERIT, 0, PERF_FORMAT_GROUP, 0, EINVAL},
		{"unknown-open-flag", PERF_TYPE_SOFTWARE, 2, 0, 0, 0, 0x4, EINVAL},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		/* Initialised again in every round, with the row's flags and formats then set explicitly,
		   so that no bad value carries over to the next row. */
		perf_attr_init(&a, cases[i].type, cases[i].config);
		a.flags = cases[i].flags;
		a.sample_type = cases[i].sample_type;
		a.read_format = cases[i].read_format;
		int fd = perf_event_open(&a, 0, -1, -1, cases[i].open_flags);
		ut_case(cases[i].name, fd == -1 && errno == cases[i].want, "fd %d errno %d", fd, errno);
	}

	/* The board has no performance monitor: hardware events are refused
	 * by the platform, cleanly. */
	perf_attr_init(&a, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES);
	/* The expected ENXIO differs from the EINVAL of the unknown type above: the type is known, but
	   there is no hardware to count with. */
	int hw = perf_event_open(&a, 0, -1, -1, 0);
	ut_case("hardware-event-without-monitor", hw == -1 && errno == ENXIO, "fd %d errno %d", hw, errno);
	perf_attr_init(&a, PERF_TYPE_RAW, 1);
	hw = perf_event_open(&a, 0, -1, -1, 0);
	ut_case("raw-event-without-monitor", hw == -1 && errno == ENXIO, "fd %d errno %d", hw, errno);

	/* Sizes: 0 is the first record's 64 bytes, beyond 72 only zeros. */
	unsigned char big[96];
	/* The buffer is longer than the 72-byte record, so the bytes behind it can be set and checked.
	   Zeroing makes the tail valid at first. */
	memset(big, 0, sizeof(big));
	struct perf_event_attr *b = (struct perf_event_attr *)big;
	b->type = PERF_TYPE_SOFTWARE;
	b->config = PERF_COUNT_SW_PAGE_FAULTS;
	b->size = 0;
	b->reserved_64 = ~0ull; /* beyond a 64-byte record: never read */
	int fd = perf_event_open(b, 0, -1, -1, 0);
	ut_case("size-0-is-64", fd >= 0, "fd %d errno %d", fd, errno);
	close(fd);
	/* Cleared because a size of 80 covers this field, which the kernel would now read. */
	b->reserved_64 = 0;
	b->size = 80;
	fd = perf_event_open(b, 0, -1, -1, 0);
	ut_case("size-80-zero-tail", fd >= 0, "fd %d errno %d", fd, errno);
	close(fd);
	/* Byte 75 lies behind the known 72 bytes and inside the stated 80. A non-zero value there
	   stands for a feature the kernel does not know. */
	big[75] = 1;
	fd = perf_event_open(b, 0, -1, -1, 0);
	/* On E2BIG the kernel also writes the size it knows, 72, back into the record, so the cases
	   after this one have to set size again. */
	ut_case("size-80-nonzero-tail", fd == -1 && errno == E2BIG && b->size == 72, "fd %d errno %d size %u", fd,
		errno, b->size);
	/* The tail is made valid again so that only the size is wrong in the next cases. */
	big[75] = 0;
	b->size = 32;
	fd = perf_event_open(b, 0, -1, -1, 0);
	ut_case("size-below-64", fd == -1 && errno == E2BIG && b->size == 72, "fd %d errno %d size %u", fd, errno,
		b->size);
	b->size = 8192;
	fd = perf_event_open(b, 0, -1, -1, 0);
	ut_case("size-above-page", fd == -1 && errno == E2BIG, "fd %d errno %d", fd, errno);
	/* An address in the kernel's part of the 32-bit address space: the call must return EFAULT and
	   not read it. */
	fd = perf_event_open((struct perf_event_attr *)0xc0000000u, 0, -1, -1, 0);
	ut_case("kernel-address-attr", fd == -1 && errno == EFAULT, "fd %d errno %d", fd, errno);

	/* Group descriptors that are no event. */
	int pfd[2];
	pipe(pfd);
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	/* The read end of the pipe is an open descriptor of the wrong kind; 200 below is a descriptor
	   that is not open. */
	fd = perf_event_open(&a, 0, -1, pfd[0], 0);
	ut_case("group-fd-not-an-event", fd == -1 && errno == EINVAL, "fd %d errno %d", fd, errno);
	close(pfd[0]);
	close(pfd[1]);
	fd = perf_event_open(&a, 0, -1, 200, 0);
	ut_case("group-fd-not-open", fd == -1 && errno == EINVAL, "fd %d errno %d", fd, errno);

	/* The file's requests. */
	fd = perf_event_open(&a, 0, -1, -1, 0);
	uint64_t v = 0;
	/* a.sample_period has not been set, so this event only counts and has no period that could be
	   changed. */
	ut_case("period-of-counting-event", perf_ioctl(fd, PERF_EVENT_IOC_PERIOD, (unsigned long)&v) == -1 &&
					 errno == EINVAL, "errno %d", errno);
	ut_case("unknown-ioctl", perf_ioctl(fd, 0x20002499u, 0) == -1 && errno == ENOTTY, "errno %d", errno);
	/* A plain count takes 8 bytes, so a 7-byte buffer is refused. */
	ut_case("read-one-byte-short", read(fd, &v, 7) == -1 && errno == ENOSPC, "errno %d", errno);
	close(fd);
	/* A non-zero period turns the same event into a sampling one, whose period the ioctl may
	   change. Zero and an unreadable pointer are still refused. */
	a.sample_period = 1000;
	fd = perf_event_open(&a, 0, -1, -1, 0);
	v = 0;
	ut_case("period-0-refused", perf_ioctl(fd, PERF_EVENT_IOC_PERIOD, (unsigned long)&v) == -1 && errno == EINVAL,
		"errno %d", errno);
	ut_case("period-bad-pointer", perf_ioctl(fd, PERF_EVENT_IOC_PERIOD, 0xc0000000u) == -1 && errno == EFAULT,
		"errno %d", errno);
	v = 500;
	ut_case("period-set", perf_ioctl(fd, PERF_EVENT_IOC_PERIOD, (unsigned long)&v) == 0, "errno %d", errno);
	close(fd);
	/* With this flag sample_period is read as samples per second. 200000 is above the limit of
	   100000 that settings() finds in the sysctl. */
	a.flags = PERF_ATTR_FREQ;
	a.sample_period = 200000;
	fd = perf_event_open(&a, 0, -1, -1, 0);
	ut_case("frequency-above-limit-refused", fd == -1 && errno == EINVAL, "fd %d errno %d", fd, errno);
	a.sample_period = 100;
	fd = perf_event_open(&a, 0, -1, -1, 0);
	/* One above the limit: a rate that was accepted at open must not be raised past it by ioctl. */
	v = 100001;
	ut_case("frequency-ioctl-above-limit", fd >= 0 && perf_ioctl(fd, PERF_EVENT_IOC_PERIOD, (unsigned long)&v) == -1 &&
						    errno == EINVAL, "fd %d errno %d", fd, errno);
	close(fd);
	/* The frequency flag and the period are dropped, so the case below tests a plain inherited
	   event. */
	a.flags = PERF_ATTR_INHERIT;
	a.sample_period = 0;
	fd = perf_event_open(&a, 0, -1, -1, 0);
	ut_case("refresh-of-inherit-event", perf_ioctl(fd, PERF_EVENT_IOC_REFRESH, 1) == -1 && errno == EINVAL,
		"errno %d", errno);
	close(fd);
}

/* The administrator's settings: three sysctl values, and the two values of
 * the processor class's "perf_events" group, parsed and range-checked. */
static void settings(void)
{
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	int ok = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount-sys-and-proc", ok, "errno %d", errno);
	ut_case("sysctl-paranoid", ks_file_is("/proc/sys/kernel/perf_event_paranoid", "1\n"), "");
	ut_case("sysctl-mlock-kb", ks_file_is("/proc/sys/kernel/perf_event_mlock_kb", "516\n"), "");
	ut_case("sysctl-max-sample-rate", ks_file_is("/proc/sys/kernel/perf_event_max_sample_rate", "100000\n"), "");

	const char *reserve = "/sys/devices/system/cpu/perf_events/reserve_percpu";
	const char *overcommit = "/sys/devices/system/cpu/perf_events/overcommit";
	ut_case("reserve-percpu-default", ks_file_is(reserve, "0\n"), "");
	ut_case("overcommit-default", ks_file_is(overcommit, "1\n"), "");
	/* The rows build on one another: a refused write must leave the value of the row before it, so
	   their order matters. The last row for each file puts its default back. */
	struct {
		const char *name, *path, *text;
		long want;   /* bytes written, or -errno */
		const char *after;
	} cases[] = {
		{"reserve-percpu-1", reserve, "1\n", 2, "1\n"},
		{"reserve-percpu-above-quota", reserve, "2", -EINVAL, "1\n"},
		{"reserve-percpu-not-a-number", reserve, "x1", -EINVAL, "1\n"},
		{"reserve-percpu-0", reserve, "0", 1, "0\n"},
		{"overcommit-0", overcommit, "0\n", 2, "0\n"},
		{"overcommit-above-1", overcommit, "2", -EINVAL, "0\n"},
		{"overcommit-1", overcommit, "1", 1, "1\n"},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long n = ks_write_file(cases[i].path, cases[i].text, strlen(cases[i].text));
		/* errno is taken straight after the write, before ks_file_is makes further calls. Success
		   gives the byte count, so "1\n" yields 2 and "1" yields 1. */
		long got = n < 0 ? -errno : n;
		ut_case(cases[i].name, got == cases[i].want && ks_file_is(cases[i].path, cases[i].after), "wrote %ld",
			got);
	}

	/* Paranoia 2: counting the kernel needs the administrator, and the
	 * setting is read at each open. */
	ut_case("sysctl-paranoid-write", ks_write_file("/proc/sys/kernel/perf_event_paranoid", "2\n", 2) == 2, "errno %d",
		errno);
	int pfd[2];
	pipe(pfd);
	int pid = fork();
	if (pid == 0) {
		/* As in unprivileged(), the child gives up the group before the user. */
		setgid(1000);
		setuid(1000);
		struct perf_event_attr a;
		perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
		int r[4];
		r[0] = perf_event_open(&a, 0, -1, -1, 0);
		r[1] = errno;
		/* The same event without its kernel part. Only this flag differs between the two opens, so
		   it accounts for the different results. */
		a.flags = PERF_ATTR_EXCLUDE_KERNEL;
		r[2] = perf_event_open(&a, 0, -1, -1, 0);
		r[3] = errno;
		write(pfd[1], r, sizeof(r));
		_exit(0);
	}
	int r[4] = {0};
	read(pfd[0], r, sizeof(r));
	int st;
	waitpid(pid, &st, 0);
	close(pfd[0]);
	close(pfd[1]);
	ut_case("paranoid-2-kernel-refused", r[0] == -1 && r[1] == EACCES, "fd %d errno %d", r[0], r[1]);
	ut_case("paranoid-2-user-only-fine", r[2] >= 0, "fd %d errno %d", r[2], r[3]);
	/* Back to the level found at the start, so that anything run later sees the default. */
	ks_write_file("/proc/sys/kernel/perf_event_paranoid", "1\n", 2);
}

int main(void)
{
	ut_begin("perf_count_test");
	/* settings() comes last: unprivileged() needs the paranoia level the system started with, and
	   none of the earlier tests uses /proc or /sys, which settings() mounts. */
	counting();
	groups();
	inheritance();
	unprivileged();
	bad_input();
	settings();
	ut_finish();
}
