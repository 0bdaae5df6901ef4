/* Sampling as the recording tools do it: an event with a period writes
 * its samples into a mapped ring of 1 + 2^n pages that this program reads
 * as they come, decoding every record whole; at a modest rate none is
 * lost. Also the mapping's own rules and poll on the event file. */
#include "rt.h"
#include "rt_perf.h"
#include "rt_proc.h"
#include "rt_sig.h"
#include "rt_timers.h"
#include <orvane/abi/poll.h>

static volatile uint32_t sink;

enum { PAGES = 256, DATA_PAGES = 8 };

struct tally {
	unsigned samples, lost, other, bad;
	unsigned wrong_task, wrong_size, wrong_period, time_backwards, kernel_ip;
	uint64_t last_time;
};

/* A sample of IP | TID | TIME | PERIOD: 8 + 8 + 8 + 8 + 8 bytes. */
struct sample_ipt {
	struct perf_event_header header;
	uint64_t ip;
	uint32_t pid, tid;
	uint64_t time;
	uint64_t period;
};

static void drain(struct perf_ring *r, struct tally *t, uint64_t period)
{
	uint64_t buf[64];
	int n;
	while ((n = perf_ring_next(r, buf, sizeof(buf))) > 0) {
		struct perf_event_header *h = (struct perf_event_header *)buf;
		if (h->type == PERF_RECORD_SAMPLE) {
			struct sample_ipt *s = (struct sample_ipt *)buf;
			t->samples++;
			if (h->size != sizeof(*s))
				t->wrong_size++;
			if ((int)s->pid != getpid() || (int)s->tid != getpid())
				t->wrong_task++;
			if (s->period != period)
				t->wrong_period++;
			if (s->time < t->last_time)
				t->time_backwards++;
			if (s->ip >= 0xc0000000u)
				t->kernel_ip++;
			t->last_time = s->time;
		} else if (h->type == PERF_RECORD_LOST) {
			t->lost += (unsigned)((uint64_t *)buf)[2];
		} else {
			t->other++;
		}
	}
	if (n < 0)
		t->bad++;
}

static void page_fault_samples(void)
{
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_PERIOD;
	a.flags = PERF_ATTR_DISABLED | PERF_ATTR_EXCLUDE_KERNEL;
	a.wakeup_events = 1;
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	struct perf_ring r;
	int mapped = fd >= 0 ? perf_ring_map(&r, fd, DATA_PAGES) : -1;
	ut_case("open-and-map-sampling-event", fd >= 0 && mapped == 0, "fd %d map %d errno %d", fd, mapped, errno);
	if (mapped)
		return;
	ut_case("control-page-starts-empty", r.page->data_head == 0 && r.page->version == 0, "head %llu",
		(unsigned long long)r.page->data_head);
	char *p = mmap(NULL, PAGES * 4096u, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	struct tally t = {0};
	perf_ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
	/* Read while writing: more samples than one ring holds at once. */
	for (int i = 0; i < PAGES; i++) {
		((volatile char *)p)[i * 4096] = 1;
		if (i % 32 == 31)
			drain(&r, &t, 1);
	}
	perf_ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
	drain(&r, &t, 1);
	uint64_t count = 0;
	perf_read_count(fd, &count);
	ut_case("sample-per-fault", t.samples >= PAGES && t.samples == count, "%u samples, %llu faults, %d pages",
		t.samples, (unsigned long long)count, PAGES);
	ut_case("samples-decode-whole", !t.bad && !t.wrong_size && !t.other, "bad %u size %u other %u", t.bad,
		t.wrong_size, t.other);
	ut_case("samples-no-lost", t.lost == 0, "%u lost", t.lost);
	ut_case("samples-fields", !t.wrong_task && !t.wrong_period && !t.time_backwards && !t.kernel_ip,
		"task %u period %u time %u kernel ip %u", t.wrong_task, t.wrong_period, t.time_backwards, t.kernel_ip);
	ut_case("head-is-all-read", r.page->data_head == r.tail, "head %llu tail %llu",
		(unsigned long long)r.page->data_head, (unsigned long long)r.tail);
	munmap(p, PAGES * 4096u);

	/* poll reports what the last wake-up stored, once. */
	p = mmap(NULL, 4 * 4096u, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	perf_ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
	for (int i = 0; i < 4; i++)
		((volatile char *)p)[i * 4096] = 1;
	perf_ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
	struct pollfd pf = {fd, POLLIN, 0};
	int n = (int)SC3(SYS_poll, &pf, 1, 0);
	ut_case("poll-after-wakeup", n == 1 && (pf.revents & POLLIN), "n %d revents %x", n, pf.revents);
	munmap(p, 4 * 4096u);
	drain(&r, &t, 1);

	/* A second mapping of the same size shares the buffer. */
	struct perf_ring r2;
	ut_case("second-map-shares", perf_ring_map(&r2, fd, DATA_PAGES) == 0 && r2.page->data_head == r.page->data_head,
		"errno %d", errno);
	perf_ring_unmap(&r2);
	ut_case("second-map-other-size", perf_ring_map(&r2, fd, DATA_PAGES / 2) == -1 && errno == EINVAL, "errno %d",
		errno);
	perf_ring_unmap(&r);
	close(fd);
}

static void task_clock_samples(void)
{
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
	a.sample_period = 1000000; /* a sample a millisecond of running */
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_PERIOD;
	a.flags = PERF_ATTR_DISABLED;
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	struct perf_ring r;
	if (fd < 0 || perf_ring_map(&r, fd, DATA_PAGES)) {
		ut_case("task-clock-sampling", 0, "fd %d errno %d", fd, errno);
		return;
	}
	struct tally t = {0};
	perf_ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
	uint64_t t0 = perf_now_ns();
	while (perf_now_ns() - t0 < 100000000ull) {
		for (int i = 0; i < 2000; i++)
			sink += (uint32_t)i;
		drain(&r, &t, 1000000);
	}
	perf_ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
	drain(&r, &t, 1000000);
	uint64_t ran = 0;
	perf_read_count(fd, &ran);
	uint32_t expect = (uint32_t)ran / 1000000u; /* well below 2^32 ns */
	/* One sample per expiry of the event's timer: never more than the
	 * periods that ran, and fewer when expiries come late. They do under
	 * the emulator when the host is busy (each late expiry still gives
	 * one sample, re-armed a period later) and at every switch, which
	 * stops and resumes the timer. Each sample's period is checked below. */
	ut_case("task-clock-samples-per-period", t.samples <= expect + 3 && t.samples * 4 >= expect && t.samples >= 20,
		"%u samples over %llu ns", t.samples, (unsigned long long)ran);
	ut_case("task-clock-samples-whole", !t.bad && !t.wrong_size && !t.other && !t.lost && !t.wrong_task,
		"bad %u size %u other %u lost %u task %u", t.bad, t.wrong_size, t.other, t.lost, t.wrong_task);
	ut_case("task-clock-samples-periods", !t.wrong_period && !t.time_backwards, "period %u time %u",
		t.wrong_period, t.time_backwards);
	perf_ring_unmap(&r);
	close(fd);
}

static void mapping_rules(void)
{
	struct perf_event_attr a;
	perf_attr_init(&a, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	int fd = perf_event_open(&a, 0, -1, -1, 0);
	struct {
		const char *name;
		unsigned pages;
		int flags;
		long off;
		int ok;
	} cases[] = {
		{"map-1-plus-2", 3, MAP_SHARED, 0, 1},
		{"map-1-plus-3", 4, MAP_SHARED, 0, 0},
		{"map-1-plus-0", 1, MAP_SHARED, 0, 1},
		{"map-private", 3, MAP_PRIVATE, 0, 0},
		{"map-offset", 3, MAP_SHARED, 4096, 0},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		void *p = mmap(NULL, cases[i].pages * 4096u, PROT_READ | PROT_WRITE, cases[i].flags, fd, cases[i].off);
		int ok = cases[i].ok ? p != MAP_FAILED : (p == MAP_FAILED && errno == EINVAL);
		ut_case(cases[i].name, ok, "%p errno %d", p, errno);
		if (p != MAP_FAILED)
			munmap(p, cases[i].pages * 4096u);
	}

	/* The data pages of a read-only mapping can be read. */
	int pid = fork();
	if (pid == 0) {
		unsigned char *p = mmap(NULL, 3 * 4096u, PROT_READ, MAP_SHARED, fd, 0);
		if (p == MAP_FAILED)
			_exit(2);
		volatile unsigned char c = p[2 * 4096];
		(void)c;
		_exit(0);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	ut_case("data-pages-readable", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status %x", st);

	/* Records sent to another event's buffer: that event has one, ours may not. */
	int out = perf_event_open(&a, 0, -1, -1, 0);
	struct perf_ring r;
	perf_ring_map(&r, out, 2);
	int to = perf_event_open(&a, 0, -1, out, PERF_FLAG_FD_OUTPUT | PERF_FLAG_FD_NO_GROUP);
	ut_case("open-with-output", to >= 0, "fd %d errno %d", to, errno);
	void *p = mmap(NULL, 3 * 4096u, PROT_READ | PROT_WRITE, MAP_SHARED, to, 0);
	ut_case("redirected-event-not-mappable", p == MAP_FAILED && errno == EINVAL, "%p errno %d", p, errno);
	ut_case("set-output-mapped-event", perf_ioctl(out, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)to) == -1 &&
						errno == EINVAL, "errno %d", errno);
	ut_case("set-output-bad-fd", perf_ioctl(to, PERF_EVENT_IOC_SET_OUTPUT, 300) == -1 && errno == EBADF, "errno %d",
		errno);
	ut_case("set-output-not-event", perf_ioctl(to, PERF_EVENT_IOC_SET_OUTPUT, 1) == -1 && errno == EINVAL,
		"errno %d", errno);
	ut_case("set-output-self", perf_ioctl(fd, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)fd) == -1 && errno == EINVAL,
		"errno %d", errno);
	ut_case("set-output-remove", perf_ioctl(to, PERF_EVENT_IOC_SET_OUTPUT, 0) == 0, "errno %d", errno);
	p = mmap(NULL, 3 * 4096u, PROT_READ | PROT_WRITE, MAP_SHARED, to, 0);
	ut_case("mappable-after-remove", p != MAP_FAILED, "errno %d", errno);
	if (p != MAP_FAILED)
		munmap(p, 3 * 4096u);
	perf_ring_unmap(&r);
	close(to);
	close(out);

	/* An event never mapped polls with the hang-up code (0x20006), never
	 * as readable. */
	struct pollfd pf = {fd, POLLIN | POLLPRI | POLLOUT, 0};
	int n = (int)SC3(SYS_poll, &pf, 1, 0);
	ut_case("poll-without-buffer", n == 1 && pf.revents == (POLLPRI | POLLOUT), "n %d revents %x", n, pf.revents);
	close(fd);
}

int main(void)
{
	ut_begin("perf_sample_test");
	mapping_rules();
	page_fault_samples();
	task_clock_samples();
	ut_finish();
}
