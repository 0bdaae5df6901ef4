/* /proc through real system calls: "proc" is mounted on /proc, its root
 * and /proc/sys are listed, sysctl values are read, written and read back,
 * and the text files other subsystems publish are read to their end. */
#include "rt.h"
#include <orvane/abi/dirent.h>
#include <orvane/abi/stat.h>

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dir, const char *type) { return (int)SC4(SYS_mount, src, dir, type, 0); }
static int umount_(const char *dir) { return (int)SC1(SYS_umount, dir); }
static long getdents64_(int fd, void *buf, size_t n) { return SC3(SYS_getdents64, fd, buf, n); }
static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }
static long pread_(int fd, void *buf, size_t n, long pos) { return SC6(SYS_pread64, fd, buf, n, 0, 0, pos); }
static int access_(const char *p, int mode) { return (int)SC2(SYS_access, p, mode); }

static int stat64_(const char *p, struct user_stat64 *st) { return (int)SC2(SYS_stat64, p, st); }

/* The whole file in small reads: its length, or -1 with errno. */
static long slurp(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long got = 0, n;
	while (got < (long)size - 1 && (n = read(fd, buf + got, 100 < size - 1 - got ? 100 : size - 1 - got)) > 0)
		got += n;
	close(fd);
	if (n < 0)
		return -1;
	buf[got] = 0;
	return got;
}

static long put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n;
}

/* Whether the directory lists name; the count of entries but "." and "..". */
static int lists(const char *path, const char *name, int *count)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return 0;
	int found = 0;
	*count = 0;
	char buf[128];
	long n;
	while ((n = getdents64_(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
				continue;
			++*count;
			found |= !strcmp(d->d_name, name);
		}
	}
	close(fd);
	return n == 0 && found;
}

static int contains(const char *text, const char *part)
{
	size_t n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

static void mount_and_list(void)
{
	int made = mkdir_("/proc", 0555) == 0 || errno == EEXIST;
	int ok = made && mount_("proc", "/proc", "proc") == 0;
	ut_case("mount", ok, "errno=%d", errno);
	int n = 0;
	ok = lists("/proc", "sys", &n) && lists("/proc", "crypto", &n) && lists("/proc", "filesystems", &n) &&
	     lists("/proc", "bus", &n) && n >= 8;
	ut_case("list-root", ok, "entries=%d errno=%d", n, errno);
	ok = lists("/proc/sys", "kernel", &n) && lists("/proc/sys", "vm", &n) && n >= 5;
	ut_case("list-sys", ok, "entries=%d errno=%d", n, errno);
	struct user_stat64 st;
	ok = stat64_("/proc", &st) == 0 && st.ino == 1 && st.mode == 040555 && st.uid == 0 && st.nlink > 2;
	ut_case("root-attributes", ok, "ino=%u mode=%o nlink=%u errno=%d", (unsigned)st.ino, st.mode, st.nlink, errno);
	char l[32] = "";
	long len = readlink_("/proc/mounts", l, sizeof(l) - 1);
	ok = len == 11 && !memcmp(l, "self/mounts", 11);
	ut_case("link", ok, "len=%ld errno=%d", len, errno);
	ok = open("/proc/nothing", O_RDONLY, 0) < 0 && errno == ENOENT;
	ut_case("missing-name", ok, "errno=%d", errno);
	/* A second mount shows the same tree. */
	ok = mkdir_("/proc2", 0555) == 0 && mount_("proc", "/proc2", "proc") == 0 && lists("/proc2/sys", "vm", &n) &&
	     umount_("/proc2") == 0;
	ut_case("second-mount", ok, "errno=%d", errno);
}

static void sysctl_values(void)
{
	char buf[64];
	long n = slurp("/proc/sys/kernel/ngroups_max", buf, sizeof(buf));
	ut_case("read-ngroups_max", n == 6 && !strcmp(buf, "65536\n"), "n=%ld '%s' errno=%d", n, n > 0 ? buf : "",
		errno);
	/* Read-only by mode, even for the administrator. */
	int ok = open("/proc/sys/kernel/ngroups_max", O_WRONLY, 0) < 0 && errno == EACCES;
	ut_case("read-only", ok, "errno=%d", errno);
	ok = access_("/proc/sys/vm/overcommit_ratio", 1) < 0 && errno == EACCES;
	ut_case("no-execute", ok, "errno=%d", errno);

	char old[32];
	long o = slurp("/proc/sys/vm/overcommit_ratio", old, sizeof(old));
	long w = put("/proc/sys/vm/overcommit_ratio", "77\n");
	n = slurp("/proc/sys/vm/overcommit_ratio", buf, sizeof(buf));
	ut_case("write-and-read-back", o > 0 && w == 3 && n == 3 && !strcmp(buf, "77\n"), "old=%ld w=%ld n=%ld '%s'",
		o, w, n, n > 0 ? buf : "");
	w = put("/proc/sys/vm/overcommit_ratio", "seven");
	int e = errno;
	n = slurp("/proc/sys/vm/overcommit_ratio", buf, sizeof(buf));
	ut_case("bad-number", w < 0 && e == EINVAL && !strcmp(buf, "77\n"), "w=%ld errno=%d '%s'", w, e, buf);
	int fd = open("/proc/sys/vm/overcommit_ratio", O_RDONLY, 0);
	long at1 = pread_(fd, buf, sizeof(buf), 1);
	close(fd);
	ut_case("read-at-offset", at1 == 0, "n=%ld errno=%d", at1, errno);
	ut_case("restore", put("/proc/sys/vm/overcommit_ratio", old) == o, "errno=%d", errno);

	/* Entries registered by subsystems after the base tables, each in a
	 * directory the base tables already hold. */
	static const struct {
		const char *name, *path;
	} late[] = {
		{"late-fs", "/proc/sys/fs/dentry-state"},
		{"late-fs-file-nr", "/proc/sys/fs/file-nr"},
		{"late-fs-nr-open", "/proc/sys/fs/nr_open"},
		{"late-fs-inode-nr", "/proc/sys/fs/inode-nr"},
		{"late-fs-lease", "/proc/sys/fs/lease-break-time"},
		{"late-fs-dumpable", "/proc/sys/fs/suid_dumpable"},
		{"late-vm", "/proc/sys/vm/vfs_cache_pressure"},
		{"late-kernel", "/proc/sys/kernel/panic_on_oops"},
		{"late-debug", "/proc/sys/debug/exception-trace"},
	};
	for (unsigned i = 0; i < sizeof(late) / sizeof(late[0]); i++) {
		n = slurp(late[i].path, buf, sizeof(buf));
		ut_case(late[i].name, n > 1 && buf[n - 1] == '\n', "%s: n=%ld errno=%d", late[i].path, n, errno);
	}
}

static void text_files(void)
{
	static char buf[8192];
	long n = slurp("/proc/crypto", buf, sizeof(buf));
	ut_case("crypto", n > 0 && contains(buf, "name         : md5") && contains(buf, "driver"), "n=%ld errno=%d", n,
		errno);
	/* Larger than one read of the sequential file's buffer. */
	n = slurp("/proc/timer_list", buf, sizeof(buf));
	ut_case("timer_list", n > 1000 && contains(buf, "Timer List Version") && contains(buf, ".resolution"),
		"n=%ld errno=%d", n, errno);
	n = slurp("/proc/meminfo", buf, sizeof(buf));
	ut_case("meminfo", n > 0 && !strncmp(buf, "MemTotal:       ", 16) && contains(buf, "\nMemFree:        ") &&
		contains(buf, "\nVmallocChunk:   "), "n=%ld '%.60s'", n, n > 0 ? buf : "");
	n = slurp("/proc/version", buf, sizeof(buf));
	ut_case("version", n > 0 && !strncmp(buf, "Orvane version ", 15) && buf[n - 1] == '\n', "n=%ld '%s'", n,
		n > 0 ? buf : "");
	n = slurp("/proc/cmdline", buf, sizeof(buf));
	ut_case("cmdline", n > 0 && contains(buf, "rdinit=/tests/procfs_test") && buf[n - 1] == '\n', "n=%ld '%s'", n,
		n > 0 ? buf : "");
	n = slurp("/proc/loadavg", buf, sizeof(buf));
	ut_case("loadavg", n > 0 && buf[1] == '.' && contains(buf, "/"), "n=%ld '%s'", n, n > 0 ? buf : "");
	n = slurp("/proc/filesystems", buf, sizeof(buf));
	ut_case("filesystems", n > 0 && contains(buf, "nodev\tproc\n") && contains(buf, "nodev\tramfs\n"),
		"n=%ld errno=%d", n, errno);
}

/* The name entries and the values mirrored into the system page. */
static void named_values(void)
{
	char buf[256];
	long n = slurp("/proc/sys/kernel/ostype", buf, sizeof(buf));
	ut_case("ostype", n == 7 && !strcmp(buf, "Orvane\n"), "n=%ld '%s'", n, n > 0 ? buf : "");
	long w = put("/proc/sys/kernel/hostname", "router-a\n");
	n = slurp("/proc/sys/kernel/hostname", buf, sizeof(buf));
	int ok = w == 9 && !strcmp(buf, "router-a\n");
	put("/proc/sys/kernel/hostname", "(none)\n");
	ut_case("hostname", ok, "w=%ld '%s'", w, n > 0 ? buf : "");
	w = put("/proc/sys/kernel/ostype", "other\n");
	ut_case("ostype-read-only", w < 0 && errno == EACCES, "w=%ld errno=%d", w, errno);

	volatile uint8_t *page = (volatile uint8_t *)SYSPAGE_UADDR;
	w = put("/proc/sys/vm/syspage_log_level", "300\n");
	n = slurp("/proc/sys/vm/syspage_log_level", buf, sizeof(buf));
	ut_case("syspage-log-level", w == 4 && !strcmp(buf, "300\n") && page[5] == 44, "w=%ld '%s' byte=%u", w, buf,
		page[5]);
	w = put("/proc/sys/vm/syspage_chassis_type", "7\n");
	ut_case("syspage-chassis-type", w == 2 && page[6] == 7, "w=%ld byte=%u", w, page[6]);
	w = put("/proc/sys/vm/syspage_tz_string", "CET-1CEST\n");
	ut_case("syspage-tz", w == 10 && !strcmp((const char *)page + 1560, "CET-1CEST"), "w=%ld '%s'", w,
		(const char *)page + 1560);
	n = slurp("/proc/sys/vm/syspage_uaddr", buf, sizeof(buf));
	ut_case("syspage-uaddr", !strcmp(buf, "0\t-1073750016\n"), "n=%ld '%s'", n, n > 0 ? buf : "");
}

int main(void)
{
	ut_begin("procfs_test");
	mount_and_list();
	sysctl_values();
	text_files();
	named_values();
	ut_finish();
}
