/* Memory runs out: a child maps and touches more anonymous memory than the
 * board has (there is no swap). Reclaim runs first, then the out-of-memory
 * killer kills the child, not init; the parent sees SIGKILL, the system
 * goes on, and /proc/oom_stats records the kill. */
#include "rt_memstat.h"

static char buf[8192];
static char line[256];

static unsigned long vmstat_value(const char *name)
{
	if (ms_read_file("/proc/vmstat", buf, sizeof(buf)) < 0)
		return 0;
	const char *p = buf;
	size_t n = strlen(name);
	while (ms_next_line(&p, line, sizeof(line))) {
		unsigned long v;
		if (!strncmp(line, name, n) && line[n] == ' ' && ms_number(line + n + 1, 10, &v))
			return v;
	}
	return 0;
}

/* Maps 4 MB at a time and writes every page until killed. */
static void hog(void)
{
	for (;;) {
		char *m = mmap(0, 4 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (m == MAP_FAILED)
			_exit(3);
		for (long off = 0; off < (4 << 20); off += 4096)
			m[off] = 1;
	}
}

static void stats_before(void)
{
	long n = ms_read_file("/proc/oom_stats", buf, sizeof(buf));
	const char *want = "OOM events: 0\n"
			   "  pid          name             memory\n"
			   "=========================================\n";
	ut_case("stats-empty", n > 0 && !strcmp(buf, want), "n=%ld text='%s'", n, n > 0 ? buf : "");
}

static void kill_and_record(void)
{
	unsigned long stalls = vmstat_value("allocstall");
	int pid = fork();
	if (pid == 0)
		hog();
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("child-killed", pid > 0 && w == pid && WIFSIGNALED(st) && WTERMSIG(st) == 9, "pid=%d w=%d status=0x%x",
		pid, w, st);
	unsigned long after = vmstat_value("allocstall");
	ut_case("reclaim-ran", after > stalls, "allocstall %lu -> %lu", stalls, after);

	long n = ms_read_file("/proc/oom_stats", buf, sizeof(buf));
	const char *p = buf;
	char event[128];
	snprintf(event, sizeof(event), " %5d   %16s      ", pid, "oom_test");
	int lines = 0, found_event = 0, top_header = 0, top_child = 0;
	char first[64] = "";
	while (ms_next_line(&p, line, sizeof(line))) {
		if (!lines)
			strcpy(first, line);
		lines++;
		if (!strncmp(line, event, strlen(event)))
			found_event++;
		if (!strcmp(line, "[ pid ]   uid  tgid total_vm      rss cpu oom_adj name"))
			top_header = 1;
		char top[16];
		snprintf(top, sizeof(top), "[%5d] ", pid);
		/* The child was the largest task: ranked first. */
		if (top_header && !top_child && !strncmp(line, top, strlen(top)))
			top_child = 1;
	}
	ut_case("stats-event", n > 0 && !strcmp(first, "OOM events: 1") && found_event == 1,
		"first='%s' event lines=%d", first, found_event);
	ut_case("stats-top-sizes", top_header && top_child, "header=%d child=%d", top_header, top_child);
}

/* Memory came back: another child maps, touches and exits normally. */
static void system_goes_on(void)
{
	int pid = fork();
	if (pid == 0) {
		char *m = mmap(0, 8 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (m == MAP_FAILED)
			_exit(3);
		for (long off = 0; off < (8 << 20); off += 4096)
			m[off] = 1;
		_exit(0);
	}
	int st = -1;
	int w = waitpid(pid, &st, 0);
	ut_case("runs-after", w == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0, "status=0x%x", st);
}

/* Every mapping is granted, so the child runs out of pages rather than
 * of commit charge. */
static void overcommit_always(void)
{
	int fd = open("/proc/sys/vm/overcommit_memory", O_WRONLY, 0);
	long n = fd >= 0 ? write(fd, "1\n", 2) : -1;
	if (fd >= 0)
		close(fd);
	ut_case("overcommit-set", n == 2, "fd=%d n=%ld", fd, n);
}

static long write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n;
}

/* The reclaim and killer settings, and the range swappiness keeps. */
static void settings(void)
{
	char sw[16] = "", panic[16] = "", dump[16] = "";
	ms_read_file("/proc/sys/vm/swappiness", sw, sizeof(sw));
	ms_read_file("/proc/sys/vm/panic_on_oom", panic, sizeof(panic));
	ms_read_file("/proc/sys/vm/oom_dump_tasks", dump, sizeof(dump));
	ut_case("settings-initial", !strcmp(sw, "60\n") && !strcmp(panic, "0\n") && !strcmp(dump, "0\n"),
		"swappiness='%s' panic_on_oom='%s' oom_dump_tasks='%s'", sw, panic, dump);
	long bad = write_file("/proc/sys/vm/swappiness", "101\n");
	long good = write_file("/proc/sys/vm/swappiness", "30\n");
	ms_read_file("/proc/sys/vm/swappiness", sw, sizeof(sw));
	ut_case("swappiness-range", bad < 0 && good == 3 && !strcmp(sw, "30\n"), "bad=%ld good=%ld now='%s'", bad, good,
		sw);
	write_file("/proc/sys/vm/swappiness", "60\n");
}

/* The node's background reclaim thread is there from boot. */
static void kswapd_running(void)
{
	char path[32], stat[256];
	int found = 0;
	for (int pid = 2; pid < 512 && !found; pid++) {
		snprintf(path, sizeof(path), "/proc/%d/stat", pid);
		if (ms_read_file(path, stat, sizeof(stat)) <= 0)
			continue;
		const char *name = strchr(stat, '(');
		if (name && !strncmp(name, "(kswapd0)", 9))
			found = pid;
	}
	ut_case("kswapd-running", found > 0, "pid=%d", found);
}

int main(void)
{
	ut_begin("oom_test");
	ms_mount_proc();
	overcommit_always();
	settings();
	kswapd_running();
	stats_before();
	kill_and_record();
	system_goes_on();
	ut_finish();
}
