/* The kernel's own sysfs and proc files from user space: /sys/kernel,
 * the built-in parameters of /sys/module, and the resource, interrupt and
 * timer reports of /proc. */
#include "rt_ksysfs.h"

/* Shared by kernel_dir and proc_files: each read overwrites the one before, so a check has to
   report its result before the next file is read. Being static, it also keeps 16 KB off the stack. */
static char text[16384];

/* The first bytes of a long text, for a report line. */
static const char *head(const char *s)
{
	/* Static, so the returned pointer outlives the call; the next call overwrites it, which allows
	   one excerpt per report. Newlines turn into '|' to keep the excerpt on a single line of at
	   most 99 characters. */
	static char out[100];
	size_t i = 0;
	for (; s[i] && i + 1 < sizeof(out); i++)
		out[i] = s[i] == '\n' ? '|' : s[i];
	out[i] = 0;
	return out;
}

/* Accepts digits followed by exactly one final newline: "12\n" passes, while "12", "\n" and "-1\n"
   do not. */
static int is_decimal_line(const char *s)
{
	if (*s < '0' || *s > '9')
		return 0;
	while (*s >= '0' && *s <= '9')
		s++;
	return !strcmp(s, "\n");
}

/* Only lower-case digits count. The terminating NUL is not a digit, so the one-character scans in
   proc_files stop at the end of the text. */
static int is_hex(const char *s, int n)
{
	for (int i = 0; i < n; i++)
		if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
			return 0;
	return 1;
}

static void mounts(void)
{
	int r1 = ks_mkdir("/sys", 0755);
	/* A directory that already exists is fine. errno is looked at straight after the mkdir, before
	   the mount can change it, and any other mkdir failure skips the mount. */
	int ok1 = (r1 == 0 || errno == EEXIST) && ks_mount("sysfs", "/sys", "sysfs") == 0;
	int r2 = ks_mkdir("/proc", 0555);
	int ok2 = (r2 == 0 || errno == EEXIST) && ks_mount("proc", "/proc", "proc") == 0;
	ut_case("mount", ok1 && ok2, "sysfs=%d proc=%d errno=%d", ok1, ok2, errno);
}

static void kernel_dir(void)
{
	long n = ks_read_file("/sys/kernel/uevent_seqnum", text, sizeof(text));
	ut_case("uevent-seqnum", n > 0 && is_decimal_line(text), "n=%ld text=%s", n, text);

	/* Holds the helper found at the start, so that it can be written back once the write checks
	   are done. */
	char saved[300];
	n = ks_read_file("/sys/kernel/uevent_helper", saved, sizeof(saved));
	ut_case("uevent-helper-read", n > 0 && saved[n - 1] == '\n', "n=%ld text=%s", n, saved);

	long w = ks_write_file("/sys/kernel/uevent_helper", "/sbin/mdev\n", 11);
	char back[300], hotplug[300];
	ks_read_file("/sys/kernel/uevent_helper", back, sizeof(back));
	/* The same setting is read through its second name in /proc, which must show the value just
	   written through sysfs. */
	ks_read_file("/proc/sys/kernel/hotplug", hotplug, sizeof(hotplug));
	ut_case("uevent-helper-write", w == 11 && !strcmp(back, "/sbin/mdev\n") && !strcmp(hotplug, "/sbin/mdev\n"),
		"w=%ld back=%s hotplug=%s", w, back, hotplug);

	char long_path[256];
	/* 256 characters with no terminator: the length is passed explicitly. The write must fail and
	   leave the earlier "/sbin/mdev" in place. */
	memset(long_path, 'a', sizeof(long_path));
	w = ks_write_file("/sys/kernel/uevent_helper", long_path, sizeof(long_path));
	/* Kept now because the read that follows may change errno. */
	int e = errno;
	ks_read_file("/sys/kernel/uevent_helper", back, sizeof(back));
	ut_case("uevent-helper-too-long", w < 0 && e == ENOENT && !strcmp(back, "/sbin/mdev\n"), "w=%ld errno=%d", w,
		e);
	/* Put the boot's helper back, without its newline. */
	ks_write_file("/sys/kernel/uevent_helper", saved, strlen(saved));

	char a[32], b[32], c[64];
	ks_read_file("/sys/kernel/kexec_loaded", a, sizeof(a));
	ks_read_file("/sys/kernel/kexec_crash_loaded", b, sizeof(b));
	n = ks_read_file("/sys/kernel/vmcoreinfo", c, sizeof(c));
	/* The n > 6 test comes first, so c + n - 6 stays inside the buffer when the read fails or is
	   short. */
	ut_case("kexec-files", !strcmp(a, "0\n") && !strcmp(b, "0\n") && n > 6 && !strcmp(c + n - 6, " 1000\n"),
		"loaded=%s crash=%s vmcoreinfo=%s", a, b, c);

	/* The build id: a "GNU" note of type 3 with 20 bytes. */
	unsigned char note[64];
	int fd = open("/sys/kernel/notes", O_RDONLY, 0);
	n = fd >= 0 ? read(fd, note, sizeof(note)) : -1;
	if (fd >= 0)
		close(fd);
	uint32_t namesz = 0, descsz = 0, type = 0;
	/* The three header words are read only if all 12 bytes arrived; otherwise they stay 0 and the
	   case fails. */
	if (n >= 12) {
		memcpy(&namesz, note, 4);
		memcpy(&descsz, note + 4, 4);
		memcpy(&type, note + 8, 4);
	}
	/* 36 bytes are the 12-byte header, the 4-byte name "GNU" with its NUL, and the 20-byte id. */
	ut_case("notes", n == 36 && namesz == 4 && descsz == 20 && type == 3 && !memcmp(note + 12, "GNU", 4),
		"n=%ld namesz=%u descsz=%u type=%u", n, namesz, descsz, type);

	ks_read_file("/sys/kernel/profiling", a, sizeof(a));
	/* Writing "2" must read back as "1", and a second write must fail with EEXIST. The case needs
	   profiling off beforehand and does not turn it off again. */
	w = ks_write_file("/sys/kernel/profiling", "2", 1);
	ks_read_file("/sys/kernel/profiling", b, sizeof(b));
	long again = ks_write_file("/sys/kernel/profiling", "2", 1);
	e = errno;
	ut_case("profiling", !strcmp(a, "0\n") && w == 1 && !strcmp(b, "1\n") && again < 0 && e == EEXIST,
		"before=%s w=%ld after=%s again=%ld errno=%d", a, w, b, again, e);
}

static int seen_spurious, seen_kernel;
/* Called by ks_list for the names in /sys/module. It only ever sets the flags, so the order of the
   entries does not matter. */
static void note_module(const char *name, void *data)
{
	(void)data;
	if (!strcmp(name, "spurious"))
		seen_spurious = 1;
	if (!strcmp(name, "kernel"))
		seen_kernel = 1;
}

static void module_dir(void)
{
	int count = ks_list("/sys/module", note_module, 0);
	ut_case("list-module", count > 0 && seen_spurious && seen_kernel, "count=%d spurious=%d kernel=%d", count,
		seen_spurious, seen_kernel);

	char a[32], b[32];
	ks_read_file("/sys/module/kernel/parameters/initcall_debug", a, sizeof(a));
	ut_case("builtin-bool", !strcmp(a, "N\n") || !strcmp(a, "Y\n"), "initcall_debug=%s", a);

	const char *p = "/sys/module/spurious/parameters/noirqdebug";
	ks_read_file(p, a, sizeof(a));
	long w = ks_write_file(p, "1", 1);
	ks_read_file(p, b, sizeof(b));
	/* Text that is not a number must give EINVAL. Its errno is saved before the write of "0" that
	   restores the initial value. */
	long bad = ks_write_file(p, "x", 1);
	int e = errno;
	ks_write_file(p, "0", 1);
	char c[32];
	ks_read_file(p, c, sizeof(c));
	ut_case("builtin-int-write", !strcmp(a, "0\n") && w == 1 && !strcmp(b, "1\n") && bad < 0 && e == EINVAL &&
		!strcmp(c, "0\n"), "before=%s w=%ld after=%s bad=%ld errno=%d end=%s", a, w, b, bad, e, c);

	/* Parameters with no sysfs file have none (rcutree's are 0). */
	int fd = open("/sys/module/rcutree", O_RDONLY | O_DIRECTORY, 0);
	e = errno;
	if (fd >= 0)
		close(fd);
	ut_case("hidden-params", fd < 0 && e == ENOENT, "fd=%d errno=%d", fd, e);
}

static void proc_files(void)
{
	long n = ks_read_file("/proc/iomem", text, sizeof(text));
	/* "start-end : name" lines, 8 hexadecimal digits each side at least
	 * (more above 4 GB), two spaces of indentation per level. */
	int ok = n > 0;
	/* Stops at the first malformed line. For "e0000000-e00fffff : ktest window", a and b both
	   reach 8 and " : " is expected at offset 17. */
	for (const char *line = text; ok && *line;) {
		const char *s = line;
		while (*s == ' ')
			s++;
		int a = 0, b = 0;
		while (is_hex(s + a, 1))
			a++;
		if (s[a] == '-')
			while (is_hex(s + a + 1 + b, 1))
				b++;
		ok = a >= 8 && s[a] == '-' && b >= 8 && !strncmp(s + a + 1 + b, " : ", 3);
		const char *nl = strchr(line, '\n');
		/* A last line without a newline moves on to the terminator, which ends the loop. */
		line = nl ? nl + 1 : line + strlen(line);
	}
	/* The two spaces before the second range matter: they show the region nested inside the
	   window. */
	ok = ok && ks_strstr(text, "e0000000-e00fffff : ktest window\n  e0001000-e00010ff : ktest region\n");
	ut_case("iomem", ok, "n=%ld text=%s", n, head(text));

	n = ks_read_file("/proc/ioports", text, sizeof(text));
	ut_case("ioports", n > 0 && ks_strstr(text, "00000300-0000031f : ktest ports\n"), "n=%ld text=%s", n,
		head(text));

	n = ks_read_file("/proc/interrupts", text, sizeof(text));
	ut_case("interrupts", n > 0 && ks_strstr(text, "CPU0") != 0, "n=%ld text=%s", n, head(text));

	n = ks_read_file("/proc/dma", text, sizeof(text));
	ut_case("dma", n > 0 && ks_strstr(text, " 4: cascade\n") != 0, "n=%ld text=%s", n, head(text));

	n = ks_read_file("/proc/execdomains", text, sizeof(text));
	ut_case("execdomains", n > 0, "n=%ld errno=%d", n, errno);

	/* The line the kernel check left, with its action's directory and one
	 * unclaimed event. */
	int seen = 0;
	/* No callback is passed, as only the number of entries is wanted. */
	int dirs = ks_list("/proc/irq", 0, 0);
	int fd = open("/proc/irq/101/ktest", O_RDONLY | O_DIRECTORY, 0);
	if (fd >= 0) {
		seen = 1;
		close(fd);
	}
	n = ks_read_file("/proc/irq/101/spurious", text, sizeof(text));
	/* The 35 characters cover the text up to the time, which varies; the ending " ms\n" is
	   therefore checked separately. */
	ok = dirs >= 1 && seen && n > 0 && !strncmp(text, "count 1\nunhandled 1\nlast_unhandled ", 35) &&
	     !strcmp(text + n - 4, " ms\n");
	ut_case("irq-spurious", ok, "dirs=%d action=%d n=%ld text=%s", dirs, seen, n, head(text));

	char t[32], h[32], w[32];
	ks_read_file("/proc/sys/kernel/softlockup_thresh", t, sizeof(t));
	ks_read_file("/proc/sys/kernel/hung_task_timeout_secs", h, sizeof(h));
	ks_read_file("/proc/sys/kernel/hung_task_warnings", w, sizeof(w));
	/* These are exact values, so the case fails if anything changed the settings earlier in the
	   same boot. */
	ut_case("lockup-sysctls", !strcmp(t, "60\n") && !strcmp(h, "120\n") && !strcmp(w, "10\n"),
		"thresh=%s timeout=%s warnings=%s", t, h, w);

	n = ks_read_file("/proc/timer_list", text, sizeof(text));
	/* The first 59 characters end just before the current time, which differs on each run. The
	   remaining checks look for fixed labels and for the blank line that closes the report. */
	ok = n > 0 && !strncmp(text, "Timer List Version: v0.5\nHRTIMER_MAX_CLOCK_BASES: 2\nnow at ", 59) &&
	     ks_strstr(text, "\ncpu: 0\n") && ks_strstr(text, " clock 0:\n") && ks_strstr(text, " clock 1:\n") &&
	     ks_strstr(text, "  .hres_active    : ") && ks_strstr(text, "\nTick Device: mode:     ") &&
	     ks_strstr(text, "Clock Event Device: ") && !strcmp(text + n - 2, "\n\n");
	ut_case("timer-list", ok, "n=%ld text=%s", n, head(text));
}

int main(void)
{
	ut_begin("ksysfs_test");
	/* Has to come first: the other steps read their files below /sys and /proc. */
	mounts();
	kernel_dir();
	module_dir();
	proc_files();
	ut_end();
	ut_finish();
}
