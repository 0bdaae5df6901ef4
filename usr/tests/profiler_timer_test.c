/* The sampling profiler driven as its daemon drives it: the control
 * filesystem mounted, "buffer" opened, sampling enabled around a busy loop,
 * "dump" written and the whole buffer read; the records must show user
 * samples of this program inside the loop. Bad control writes get their
 * errors. */
#include "rt.h"
#include "rt_timers.h"
#include <orvane/abi/errno.h>

#define DIR "/profiler"
#define ESC 0xffffffffu
#define IMAGE_BASE 0x10000000u

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *dev, const char *dir, const char *type)
{
	return (int)SC6(SYS_mount, dev, dir, type, 0, 0, 0);
}
static long pwrite_(int fd, const void *buf, size_t n, long pos)
{
	return SC6(SYS_pwrite64, fd, buf, n, 0, 0, pos);
}

/* The text of a control file (at most 63 bytes), or "error N". */
static const char *slurp(const char *name)
{
	static char buf[64];
	char path[64];
	snprintf(path, sizeof(path), DIR "/%s", name);
	if (rt_read_file(path, buf, sizeof(buf)) < 0)
		snprintf(buf, sizeof(buf), "error %d", errno);
	return buf;
}

/* Writes n bytes of text at pos: the count or the negative errno. */
static long put_at(const char *name, const char *text, size_t n, long pos)
{
	char path[64];
	snprintf(path, sizeof(path), DIR "/%s", name);
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -errno;
	long r = pos ? pwrite_(fd, text, n, pos) : write(fd, text, n);
	if (r < 0)
		r = -errno;
	close(fd);
	return r;
}
static long put(const char *name, const char *text) { return put_at(name, text, strlen(text), 0); }

static unsigned long dec(const char *s)
{
	unsigned long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (unsigned long)(*s++ - '0');
	return v;
}

static volatile unsigned long spin_sink;

/* The loop the samples must land in. */
__attribute__((noinline)) static void spin(long ms)
{
	struct timespec t0, t;
	clock_gettime_(CLOCK_MONOTONIC, &t0);
	do {
		for (int i = 0; i < 20000; i++)
			spin_sink += (unsigned long)i;
		clock_gettime_(CLOCK_MONOTONIC, &t);
	} while (ts_ns(&t) - ts_ns(&t0) < (int64_t)ms * 1000000);
}

struct tally {
	unsigned long samples, kernel, mine, in_spin, switches;
	unsigned int exe_cookie;
};

/* Walks the records: escape codes switch processor, mode, task and file;
 * the rest are (offset, event) samples. */
static int decode(const unsigned int *w, unsigned long n, struct tally *t)
{
	unsigned int pid = (unsigned int)getpid(), cur_pid = 0, cookie = ~0u, task_cookie = 0;
	int in_kernel = -1;
	unsigned long spin_off = (unsigned long)&spin - IMAGE_BASE;
	for (unsigned long i = 0; i < n;) {
		if (w[i] != ESC) {
			if (i + 1 >= n)
				return -1;
			t->samples++;
			if (in_kernel == 1)
				t->kernel++;
			else if (cur_pid == pid && cookie == task_cookie && cookie) {
				t->mine++;
				if (w[i] >= spin_off && w[i] < spin_off + 512)
					t->in_spin++;
			}
			i += 2;
			continue;
		}
		if (i + 1 >= n)
			return -1;
		unsigned int code = w[i + 1];
		i += 2;
		switch (code) {
		case 1: /* task: pid, cookie of its executable */
			if (i + 2 > n)
				return -1;
			cur_pid = w[i];
			task_cookie = w[i + 1];
			if (cur_pid == pid)
				t->exe_cookie = task_cookie;
			t->switches++;
			i += 2;
			break;
		case 2: /* processor */
		case 3: /* file */
		case 7: /* thread group */
			if (i + 1 > n)
				return -1;
			if (code == 3)
				cookie = w[i];
			i += 1;
			break;
		case 4:
			in_kernel = 1;
			break;
		case 5:
			in_kernel = 0;
			break;
		case 6:
		case 8:
			break;
		default:
			return -1;
		}
	}
	return 0;
}

int main(void)
{
	ut_begin("profiler_timer_test");
	mkdir_(DIR, 0755);
	int r = mount_("oprofilefs", DIR, "oprofilefs");
	ut_case("mount", r == 0, "%d errno %d", r, errno);
	const char *s = slurp("cpu_type");
	ut_case("cpu_type", !strcmp(s, "timer"), "%s", s);
	s = slurp("buffer_size");
	ut_case("buffer_size_default", !strcmp(s, "131072\n"), "%s", s);
	s = slurp("pointer_size");
	ut_case("pointer_size", !strcmp(s, "4\n"), "%s", s);

	/* Refused control writes. */
	char fifty[50];
	memset(fifty, '1', sizeof(fifty));
	long w = put_at("buffer_size", fifty, sizeof(fifty), 0);
	ut_case("write_50_bytes", w == -EINVAL, "%ld", w);
	w = put_at("buffer_size", "4096", 4, 2);
	ut_case("write_not_at_start", w == -EINVAL, "%ld", w);
	w = put("enable", "1");
	ut_case("enable_without_buffer", w == -EINVAL, "%ld", w);
	w = put("dump", "1");
	ut_case("dump_anyone", w == 1, "%ld", w);
	w = put("buffer_watershed", "131072");
	int fd = open(DIR "/buffer", O_RDONLY, 0);
	ut_case("watershed_not_below_size", w == 6 && fd < 0 && errno == EINVAL, "%ld %d errno %d", w, fd, errno);
	if (fd >= 0)
		close(fd);
	w = put("buffer_watershed", "0x8000");
	s = slurp("buffer_watershed");
	ut_case("hex_number", w == 6 && !strcmp(s, "32768\n"), "%ld %s", w, s);

	fd = open(DIR "/buffer", O_RDONLY, 0);
	ut_case("open_buffer", fd >= 0, "errno %d", errno);
	int fd2 = open(DIR "/buffer", O_RDONLY, 0);
	ut_case("second_open_busy", fd2 < 0 && errno == EBUSY, "%d errno %d", fd2, errno);
	if (fd2 >= 0)
		close(fd2);

	size_t bytes = 131072 * 4;
	unsigned int *buf = malloc(bytes);
	long n = read(fd, buf, bytes - 4);
	ut_case("read_short", n < 0 && errno == EINVAL, "%ld errno %d", n, errno);

	w = put("enable", "1");
	s = slurp("enable");
	ut_case("enable", w == 1 && !strcmp(s, "1\n"), "%ld %s", w, s);
	w = put("backtrace_depth", "2");
	ut_case("depth_while_running", w == -EBUSY, "%ld", w);
	spin(400);
	w = put("dump", "x");
	ut_case("dump", w == 1, "%ld", w);
	n = read(fd, buf, bytes);
	ut_case("read_buffer", n > 0 && n % 4 == 0, "%ld errno %d", n, errno);
	w = put("enable", "0");
	ut_case("disable", w == 1, "%ld", w);

	struct tally t = {0};
	r = n > 0 ? decode(buf, (unsigned long)n / 4, &t) : -1;
	ut_case("records_decode", r == 0 && t.switches > 0, "%d switches %lu", r, t.switches);
	ut_case("exe_cookie", t.exe_cookie != 0, "%u", t.exe_cookie);
	printf("profiler_timer_test: %lu samples, %lu kernel, %lu of this program, %lu in the loop\n", t.samples,
	       t.kernel, t.mine, t.in_spin);
	/* About one sample a tick: most of 400 ms are in the loop. */
	ut_case("samples_in_loop", t.in_spin >= 50 && t.in_spin * 2 >= t.mine,
		"samples %lu kernel %lu mine %lu in loop %lu", t.samples, t.kernel, t.mine, t.in_spin);
	s = slurp("stats/cpu0/sample_received");
	ut_case("stats_received", dec(s) >= t.samples, "%s vs %lu", s, t.samples);
	close(fd);
	ut_finish();
}
