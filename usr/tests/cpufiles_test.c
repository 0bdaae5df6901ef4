/* The processor's text files from user space: the cache directories of
 * /sys/devices/system/cpu/cpu0 (the board tree's 32 KB, 8-way L1 caches),
 * /proc/cpuinfo, and the scheduler's /proc/sched_debug, /proc/schedstat,
 * /proc/self/sched and sched_features in debugfs. */
#include "rt_ksysfs.h"

/* Reads text files the kernel makes for user space and compares their layout, and the values that
   are fixed, with what is expected here. main mounts sysfs and proc before it runs the checks;
   features then mounts debugfs below /sys, so it depends on the sysfs mount. The checks share the
   buffer text, and a later read overwrites it, so a line needed afterwards is copied out with
   line_of first. The program has to run as process 1 under the name cpufiles_test, because the
   scheduler files are expected to list it that way. */
static char text[16384];
#define CACHE "/sys/devices/system/cpu/cpu0/cache/"
#define FEATURES "/sys/kernel/debug/sched_features"

/* The line starting with key, copied (without its newline) to out. */
static int line_of(const char *s, const char *key, char *out, size_t size)
{
	size_t n = strlen(key);
	for (const char *l = s; *l;) {
		const char *nl = l;
		while (*nl && *nl != '\n')
			nl++;
		/* A match needs the key at the very start of a line, and the first such line wins. A key
		   that begins several names must therefore be long enough to tell them apart. */
		if ((size_t)(nl - l) >= n && !strncmp(l, key, n)) {
			/* A line that does not fit is cut to size - 1 bytes to leave room for the terminator:
			   127 characters for a buffer of 128. size must not be 0, as size - 1 would wrap. */
			size_t len = (size_t)(nl - l) < size - 1 ? (size_t)(nl - l) : size - 1;
			memcpy(out, l, len);
			out[len] = 0;
			return 1;
		}
		l = *nl ? nl + 1 : nl;
	}
	/* A miss leaves an empty string, so a caller can still print out. */
	out[0] = 0;
	return 0;
}

static int count_lines(const char *s)
{
	int n = 0;
	/* Newlines are counted, so a last line without one adds nothing. */
	for (; *s; s++)
		n += *s == '\n';
	return n;
}

static void cache_dirs(void)
{
	/* The geometry has to agree with itself: 32 bytes a line * 128 sets * 8 ways = 32768 bytes,
	   the 32K of the size files. */
	static const struct {
		const char *file, *want;
	} files[] = {
		{CACHE "index0/type", "Data\n"},
		{CACHE "index0/level", "1\n"},
		{CACHE "index0/size", "32K\n"},
		{CACHE "index0/coherency_line_size", "32\n"},
		{CACHE "index0/number_of_sets", "128\n"},
		{CACHE "index0/ways_of_associativity", "8\n"},
		{CACHE "index0/shared_cpu_map", "1\n"},
		{CACHE "index1/type", "Instruction\n"},
		{CACHE "index1/level", "1\n"},
		{CACHE "index1/size", "32K\n"},
		{CACHE "index1/coherency_line_size", "32\n"},
		{CACHE "index1/number_of_sets", "128\n"},
		{CACHE "index1/ways_of_associativity", "8\n"},
		{CACHE "index1/shared_cpu_map", "1\n"},
		{"/sys/devices/system/cpu/cpu0/physical_id", "0\n"},
	};
	int bad = 0;
	const char *first = "";
	for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); i++) {
		if (!ks_file_is(files[i].file, files[i].want)) {
			/* One case covers the whole table, so the message carries the number of wrong files
			   and the path of the first. */
			if (!bad)
				first = files[i].file;
			bad++;
		}
	}
	ut_case("cache-files", bad == 0, "%d wrong, first %s", bad, first);
	/* The board has no second level: two index directories. */
	int n = ks_list(CACHE, 0, 0);
	ut_case("cache-dirs", n == 2, "entries=%d", n);
	/* Any failure of the write will do; errno is printed but not compared. */
	long w = ks_write_file(CACHE "index0/size", "1", 1);
	ut_case("cache-read-only", w < 0, "write=%ld errno=%d", w, errno);
}

static void cpuinfo(void)
{
	long n = ks_read_file("/proc/cpuinfo", text, sizeof(text));
	char l[128];
	int ok = n > 0 && !strncmp(text, "processor\t: 0\ncpu\t\t: e500v2\nclock\t\t: 400.000000MHz\n", 50);
	/* The bogomips and timebase figures are left open and just their labels are matched. The
	   double newline before timebase asks for an empty line above it. */
	ok = ok && ks_strstr(text, "revision\t: 2.2 (pvr 8021 0022)\nbogomips\t: ") && line_of(text, "bogomips", l, sizeof(l));
	ok = ok && ks_strstr(text, "\n\ntimebase\t: ") && ks_strstr(text, "\nplatform\t: MPC85xx ADS\n");
	ok = ok && ks_strstr(text, "\nmodel\t\t: Orvane route processor (emulated)\nVendor\t\t: Freescale Semiconductor\n");
	ok = ok && ks_strstr(text, "\nMemory\t\t: 512 MB\n") && text[n - 1] == '\n';
	ut_case("cpuinfo", ok, "n=%ld text=%s", n, text);
}

/* The next occurrence of the text after *at, which then moves past it. */
static int next_is(const char **at, const char *want)
{
	/* Searching from *at makes a chain of calls check the order of the texts as well as their
	   presence. On a miss *at stays where it was. */
	const char *f = ks_strstr(*at, want);
	if (f)
		*at = f + strlen(want);
	return f != 0;
}

/* The header, a line per interrupt with a handler ("%3d: %10u  chip
 * Level|Edge      names") and the spurious count last. */
static void interrupts(void)
{
	long n = ks_read_file("/proc/interrupts", text, sizeof(text));
	/* 11 blanks, CPU0, 7 blanks and the newline are the 23 bytes skipped to reach the first
	   interrupt line. */
	int ok = n > 0 && !strncmp(text, "           CPU0       \n", 23);
	int lines = 0;
	const char *l = text + 23;
	/* Ends at the spurious count, at the end of the text or after the first malformed line. */
	for (; ok && *l && strncmp(l, "BAD: ", 5); lines++) {
		const char *nl = l;
		while (*nl && *nl != '\n')
			nl++;
		/* Number, count, the chip's name (its own blanks too) between
		 * blanks, then the trigger. */
		ok = nl - l > 32 && l[3] == ':' && l[4] == ' ' && l[15] == ' ' && l[16] == ' ';
		/* The search does not stop at the end of this line, so a hit beyond nl belongs to a later
		   one and Edge is tried instead. Both patterns are 11 characters long; t + 11 < nl then
		   rejects a hit on a later line and asks for at least one character of names. */
		const char *t = ks_strstr(l + 17, " Level     ");
		if (!t || t > nl)
			t = ks_strstr(l + 17, " Edge      ");
		ok = ok && t && t + 11 < nl;
		l = *nl ? nl + 1 : nl;
	}
	/* The label's 5 characters, 10 columns of count and the newline make 16, so nothing may follow
	   this line. */
	ok = ok && lines >= 1 && !strncmp(l, "BAD: ", 5) && strlen(l) == 16 && l[15] == '\n';
	ut_case("interrupts", ok, "n=%ld lines=%d text=%s", n, lines, text);
}

static void sched_debug(void)
{
	long n = ks_read_file("/proc/sched_debug", text, sizeof(text));
	/* Tunables with 40 columns for the name, the rest 30, in this order. */
	static const char *const tunables[] = {"jiffies", "sysctl_sched_latency", "sysctl_sched_min_granularity",
					       "sysctl_sched_wakeup_granularity", "sysctl_sched_child_runs_first",
					       "sysctl_sched_features"};
	/* nr_running and load occur twice, under cpu#0 and under cfs_rq[0]; the moving cursor matches
	   each in its own section. */
	static const char *const fields[] = {
		"\ncpu#0", "nr_running", "load", "nr_switches", "nr_load_updates", "nr_uninterruptible",
		"next_balance", "curr->pid", "clock", "cpu_load[0]", "cpu_load[4]", "yld_count", "ttwu_local",
		"bkl_count", "\ncfs_rq[0]:", "exec_clock", "MIN_vruntime", "min_vruntime", "max_vruntime", "spread",
		"spread0", "nr_running", "load", "nr_spread_over", "\nrt_rq[0]:", "rt_nr_running", "rt_throttled",
		"rt_time", "rt_runtime"};
	const char *at = text;
	/* Keeps the label sought last, for the message when a search fails. */
	char want[160] = "";
	int ok = n > 0 && !strncmp(text, "Sched Debug Version: v0.09, ", 28) && next_is(&at, "\nnow at ") &&
		 next_is(&at, " msecs\n");
	for (size_t i = 0; ok && i < sizeof(tunables) / sizeof(tunables[0]); i++) {
		snprintf(want, sizeof(want), "  .%-40s: ", tunables[i]);
		ok = next_is(&at, want);
	}
	/* A plain number printed split: 1 is 0.000001. */
	ok = ok && ks_strstr(text, "sysctl_sched_child_runs_first           : 0.000001\n");
	for (size_t i = 0; ok && i < sizeof(fields) / sizeof(fields[0]); i++) {
		/* An entry with its own newline is a section heading. The second newline put before it
		   asks for an empty line above the heading. */
		if (fields[i][0] == '\n')
			snprintf(want, sizeof(want), "\n%s", fields[i]);
		else
			snprintf(want, sizeof(want), "\n  .%-30s: ", fields[i]);
		ok = next_is(&at, want);
	}
	ok = ok && next_is(&at, "\n\nrunnable tasks:\n            task   PID         tree-key  switches  prio     "
				"exec-runtime         sum-exec        sum-sleep\n");
	/* The dashes must follow the heading at once. The loop ends at the first other character, the
	   terminator included, so it does not run past the text. */
	for (int i = 0; ok && i < 106; i++)
		ok = at[i] == '-';
	/* The reader runs: its line is marked. */
	if (ok)
		snprintf(want, sizeof(want), "\nR%15s %5d ", "cpufiles_test", 1);
	ok = ok && next_is(&at, want);
	ut_case("sched-debug", ok && !strcmp(text + n - 2, "\n\n"), "n=%ld found=%d missing '%s' end '%s'", n, ok,
		ok ? "" : want, n > 8 ? text + n - 8 : "");
}

static void schedstat(void)
{
	long n = ks_read_file("/proc/schedstat", text, sizeof(text));
	char l[128];
	/* Three newlines are the version, the timestamp and the cpu0 line, which leaves no room for
	   scheduling domain lines. */
	int ok = n > 0 && !strncmp(text, "version 15\ntimestamp ", 21) && count_lines(text) == 3;
	ok = ok && line_of(text, "cpu0 ", l, sizeof(l));
	/* Nine numbers after the name; the switch and the two wake-up
	 * counts are not kept. */
	int fields = 0, zero_ok = 1;
	const char *p = l + 5;
	/* A number and one blank are taken per round. Anything else, such as a second blank or a minus
	   sign, ends the loop with *p not zero, and the case fails. */
	while (*p) {
		const char *s = p;
		while (*p >= '0' && *p <= '9')
			p++;
		if (p == s)
			break;
		fields++;
		/* These fields must be the single character 0; 00 would be refused. */
		if ((fields == 2 || fields == 5 || fields == 6) && !(p - s == 1 && *s == '0'))
			zero_ok = 0;
		if (*p == ' ')
			p++;
	}
	ut_case("schedstat", ok && fields == 9 && !*p && zero_ok, "n=%ld fields=%d line=%s", n, fields, l);
}

static void task_sched(void)
{
	long n = ks_read_file("/proc/self/sched", text, sizeof(text));
	char l[128];
	int ok = n > 0 && !strncmp(text, "cpufiles_test (1, #threads: 1)\n---------------------------------------------------------\n", 88);
	/* 35 columns of name, the colon and 21 columns of value make 57. A split time has its point at
	   36 + 14 = 50, with six decimals after it. */
	ok = ok && line_of(text, "se.exec_start", l, sizeof(l)) && strlen(l) == 57 && l[35] == ':' && l[50] == '.';
	ok = ok && line_of(text, "se.wait_count", l, sizeof(l)) && strlen(l) == 57;
	ok = ok && line_of(text, "avg_per_cpu", l, sizeof(l)) && !strcmp(l + 36, "             0.000001");
	ok = ok && line_of(text, "policy", l, sizeof(l)) && !strcmp(l + 36, "                    0");
	/* The blanks in the key pick the line named just prio. 120 is the priority of a normal task at
	   nice 0. */
	ok = ok && line_of(text, "prio  ", l, sizeof(l)) && !strcmp(l + 36, "                  120");
	ok = ok && line_of(text, "clock-delta", l, sizeof(l));
	ut_case("task-sched", ok, "n=%ld line=%s", n, l);

	/* Any write clears the statistics: the time waited since is no
	 * more than before; the run time goes on from where it was. */
	char before[128], after[128], run_before[128], run_after[128];
	line_of(text, "se.wait_sum", before, sizeof(before));
	line_of(text, "se.sum_exec_runtime", run_before, sizeof(run_before));
	long w = ks_write_file("/proc/self/sched", "0", 1);
	n = ks_read_file("/proc/self/sched", text, sizeof(text));
	line_of(text, "se.wait_sum", after, sizeof(after));
	/* The values are right-aligned and a blank sorts below a digit, so "  9.5" compares below "
	   10.5". */
	line_of(text, "se.sum_exec_runtime", run_after, sizeof(run_after));
	/* Same width: the texts compare as the numbers. */
	ok = w == 1 && strlen(after) == 57 && strcmp(after + 36, before + 36) <= 0 &&
	     strcmp(run_after + 36, run_before + 36) >= 0;
	ut_case("task-sched-clear", ok, "w=%ld wait %s -> %s run %s -> %s", w, before + 36, after + 36, run_before + 36,
		run_after + 36);
}

static void features(void)
{
	ks_mkdir("/sys/kernel/debug", 0755);
	int r = ks_mount("debugfs", "/sys/kernel/debug", "debugfs");
	long n = ks_read_file(FEATURES, text, sizeof(text));
	const char *boot = "NO_FAIR_SLEEPERS GENTLE_FAIR_SLEEPERS NO_NORMALIZED_SLEEPER START_DEBIT WAKEUP_PREEMPT "
			   "ADAPTIVE_GRAN ASYM_GRAN NO_WAKEUP_SYNC NO_WAKEUP_OVERLAP NO_WAKEUP_RUNNING SYNC_WAKEUPS "
			   "AFFINE_WAKEUPS SYNC_LESS NO_SYNC_MORE NO_NEXT_BUDDY LAST_BUDDY CACHE_HOT_BUDDY NO_ARCH_POWER "
			   "NO_HRTICK NO_DOUBLE_TICK LB_BIAS LB_SHARES_UPDATE ASYM_EFF_LOAD OWNER_SPIN \n";
	ut_case("features-boot", r == 0 && n > 0 && !strcmp(text, boot), "mount=%d n=%ld text=%s", r, n, text);

	long on = ks_write_file(FEATURES, "HRTICK\n", 7);
	ks_read_file(FEATURES, text, sizeof(text));
	/* The blank in front keeps NO_HRTICK from matching, since an underscore stands there. */
	int set = ks_strstr(text, " HRTICK ") != 0;
	long off = ks_write_file(FEATURES, "NO_HRTICK\n", 10);
	ks_read_file(FEATURES, text, sizeof(text));
	ut_case("features-switch", on == 7 && set && off == 10 && !strcmp(text, boot), "on=%ld set=%d off=%ld", on, set,
		off);

	/* A known name with one letter more must not be accepted for its beginning. */
	long bad = ks_write_file(FEATURES, "HRTICKS", 7);
	/* Taken before the next read, which may change errno. */
	int e = errno;
	ks_read_file(FEATURES, text, sizeof(text));
	ut_case("features-unknown", bad < 0 && e == EINVAL && !strcmp(text, boot), "w=%ld errno=%d", bad, e);

	/* Only the owner (root) writes: another user is refused by the mode. */
	int pid = fork();
	if (pid == 0) {
		/* The change of uid is not undone, so it happens in the child, and the exit status carries
		   the answer: 0 just for EACCES. */
		SC1(SYS_setuid, 1000);
		long w = ks_write_file(FEATURES, "HRTICK", 6);
		_exit(w < 0 && errno == EACCES ? 0 : 1);
	}
	/* -1 is not a success, so a failed fork or wait cannot pass for status 0. */
	int status = -1;
	waitpid(pid, &status, 0);
	ks_read_file(FEATURES, text, sizeof(text));
	ut_case("features-not-owner", status == 0 && !strcmp(text, boot), "status=%d", status);
}

int main(void)
{
	ut_begin("cpufiles_test");
	ks_mkdir("/sys", 0755);
	ks_mkdir("/proc", 0555);
	int ok = ks_mount("sysfs", "/sys", "sysfs") == 0 && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	cache_dirs();
	cpuinfo();
	interrupts();
	sched_debug();
	schedstat();
	task_sched();
	features();
	ut_finish();
}
