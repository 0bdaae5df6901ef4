/* The kernel-log call (103): reading all of the log, its size, reading the
 * unread text with a small buffer, clearing, the console level and its
 * bounds, the refusals of an unknown action and of bad buffers, and what
 * an ordinary user may still do. */
#include "rt.h"
#include "rt_sig.h"
#include <orvane/abi/syslog.h>

static int klog(int type, void *buf, int len) { return (int)SC3(SYS_syslog, type, buf, len); }
/* the result, or -errno */
static int klog_r(int type, void *buf, int len)
{
	int r = klog(type, buf, len);
	return r < 0 ? -errno : r;
}

static char all[65536 + 16];

static void read_checks(void)
{
	int size = klog_r(SYSLOG_ACTION_SIZE_BUFFER, NULL, 0);
	ut_case("size-buffer", size == 65536, "size %d", size);

	int n = klog_r(SYSLOG_ACTION_READ_ALL, all, sizeof(all));
	ut_case("read-all", n > 100 && n <= size && all[0] == '<' && all[2] == '>', "read %d, starts %.12s", n,
		n > 0 ? all : "");

	/* the unread text starts where the log does: nobody has read it yet */
	char small[8];
	int unread = klog_r(SYSLOG_ACTION_SIZE_UNREAD, NULL, 0);
	int got = klog_r(SYSLOG_ACTION_READ, small, sizeof(small));
	int left = klog_r(SYSLOG_ACTION_SIZE_UNREAD, NULL, 0);
	ut_case("read-small-buffer", got == 8 && memcmp(small, all, 8) == 0 && left >= 0 && left <= unread - 8,
		"read %d (%.8s), unread %d then %d", got, got > 0 ? small : "", unread, left);

	int partial = klog_r(SYSLOG_ACTION_READ_ALL, all, 10);
	ut_case("read-all-short-buffer", partial == 10, "read %d", partial);

}

static void clear_checks(void)
{
	int before = klog_r(SYSLOG_ACTION_READ_ALL, all, sizeof(all));
	int unread = klog_r(SYSLOG_ACTION_SIZE_UNREAD, NULL, 0);
	int c = klog_r(SYSLOG_ACTION_CLEAR, NULL, 0);
	int after = klog_r(SYSLOG_ACTION_READ_ALL, all, sizeof(all));
	int still = klog_r(SYSLOG_ACTION_SIZE_UNREAD, NULL, 0);
	/* clearing empties what read-all sees, not the unread text */
	ut_case("clear", c == 0 && before > 256 && after >= 0 && after < 256 && still >= unread,
		"before %d, clear %d, read-all %d, unread %d then %d", before, c, after, unread, still);
}

static void bound_checks(void)
{
	static const struct {
		const char *name;
		int type;
		void *buf;
		int len;
		int want;
	} cases[] = {
		{"console-level-0", SYSLOG_ACTION_CONSOLE_LEVEL, NULL, 0, -EINVAL},
		{"console-level-9", SYSLOG_ACTION_CONSOLE_LEVEL, NULL, 9, -EINVAL},
		{"console-level-7", SYSLOG_ACTION_CONSOLE_LEVEL, NULL, 7, 0},
		{"console-off", SYSLOG_ACTION_CONSOLE_OFF, NULL, 0, 0},
		{"console-on", SYSLOG_ACTION_CONSOLE_ON, NULL, 0, 0},
		{"open", 1, NULL, 0, 0},
		{"close", 0, NULL, 0, 0},
		{"action-11", 11, NULL, 0, -EINVAL},
		{"action-negative", -1, NULL, 0, -EINVAL},
		{"read-all-null-buffer", SYSLOG_ACTION_READ_ALL, NULL, 16, -EINVAL},
		{"read-all-negative-length", SYSLOG_ACTION_READ_ALL, all, -1, -EINVAL},
		{"read-all-zero-length", SYSLOG_ACTION_READ_ALL, all, 0, 0},
		{"read-all-kernel-buffer", SYSLOG_ACTION_READ_ALL, (void *)0xc0000000u, 16, -EFAULT},
		{"read-all-unmapped-buffer", SYSLOG_ACTION_READ_ALL, (void *)0x1000, 16, -EFAULT},
		{"read-null-buffer", SYSLOG_ACTION_READ, NULL, 16, -EINVAL},
		{"read-negative-length", SYSLOG_ACTION_READ, all, -5, -EINVAL},
		{"read-zero-length", SYSLOG_ACTION_READ, all, 0, 0},
		{"read-kernel-buffer", SYSLOG_ACTION_READ, (void *)0xc0001000u, 16, -EFAULT},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int r = klog_r(cases[i].type, cases[i].buf, cases[i].len);
		ut_case(cases[i].name, r == cases[i].want, "got %d, want %d", r, cases[i].want);
	}
}

/* An ordinary user may read all of the log and ask its size; the rest
 * needs CAP_SYS_ADMIN. */
static void user_checks(void)
{
	int pid = fork();
	if (pid == 0) {
		setuid_(1000);
		static char buf[64];
		int ok = 1;
		ok &= klog_r(SYSLOG_ACTION_READ_ALL, buf, sizeof(buf)) >= 0;
		ok &= klog_r(SYSLOG_ACTION_SIZE_BUFFER, NULL, 0) == 65536;
		ok &= klog_r(SYSLOG_ACTION_READ, buf, sizeof(buf)) == -EPERM;
		ok &= klog_r(SYSLOG_ACTION_CLEAR, NULL, 0) == -EPERM;
		ok &= klog_r(SYSLOG_ACTION_CONSOLE_LEVEL, NULL, 7) == -EPERM;
		ok &= klog_r(SYSLOG_ACTION_SIZE_UNREAD, NULL, 0) == -EPERM;
		ok &= klog_r(1, NULL, 0) == -EPERM;
		_exit(ok ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("unprivileged-read-all-and-size-only", WIFEXITED(st) && WEXITSTATUS(st) == 0, "status 0x%x", st);
}

int main(void)
{
	ut_begin("syslog_test");
	read_checks();
	bound_checks();
	user_checks();
	clear_checks();
	ut_finish();
}
