/* The system-request files from user space: /proc/sysrq-trigger runs a
 * key's operation whatever kernel.sysrq says, only root may write it, and
 * the signal keys and the out-of-memory killer end every process but this
 * one (process 1). With the argument "reboot" it turns kernel.sysrq off and restarts the board by
 * 'b'; with "crash" it writes a reason to /proc/sysrq-crash, and with
 * "crash-key" the key 'c' to the trigger: either stops the system. The console lines the operations print are checked by the
 * guest tests. */
#include "rt_sh.h"

static long read_text(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = read(fd, buf, size - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

static long write_text(const char *path, const void *text, size_t len)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, len);
	int e = errno;
	close(fd);
	errno = e;
	return n;
}

static long trigger(char key) { return write_text("/proc/sysrq-trigger", &key, 1); }

/* A child that waits to be ended; its wait status after the key. */
static int status_after_key(char key)
{
	int pid = fork();
	if (pid == 0) {
		for (;;) {
			struct timespec t = {60, 0};
			nanosleep(&t, NULL);
		}
	}
	struct timespec t = {0, 50 * 1000000};
	nanosleep(&t, NULL);
	trigger(key);
	int st = -1;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	trigger('7');
	return st;
}

static void check_files(void)
{
	struct user_stat64 st = {0};
	int ok = sh_stat("/proc/sysrq-trigger", &st) == 0 && st.mode == (S_IFREG | 0200) && st.uid == 0;
	ut_case("trigger_file", ok, "mode 0%o uid %u errno %d", st.mode, st.uid, errno);
	ok = sh_stat("/proc/sysrq-crash", &st) == 0 && st.mode == (S_IFREG | 0200) && st.uid == 0;
	ut_case("crash_file", ok, "mode 0%o uid %u errno %d", st.mode, st.uid, errno);
	char buf[32];
	ok = read_text("/proc/sys/kernel/sysrq", buf, sizeof(buf)) > 0 && !strcmp(buf, "1\n");
	ut_case("sysctl_default", ok, "kernel.sysrq reads \"%s\"", buf);
}

/* A digit sets the console level, with kernel.sysrq 0 too: the trigger
 * does not look at it (the guest test expects "Loglevel set to 5" and
 * "Loglevel set to 3" on the console). */
static void check_loglevel(void)
{
	long w5 = trigger('5'), w7 = trigger('7');
	ut_case("digit", w5 == 1 && w7 == 1, "writes %ld %ld errno %d", w5, w7, errno);
	long off = write_text("/proc/sys/kernel/sysrq", "0\n", 2);
	char buf[32];
	int reads_off = read_text("/proc/sys/kernel/sysrq", buf, sizeof(buf)) > 0 && !strcmp(buf, "0\n");
	long w3 = trigger('3');
	long on = write_text("/proc/sys/kernel/sysrq", "1\n", 2);
	w7 = trigger('7');
	ut_case("trigger_ignores_sysctl", off == 2 && reads_off && w3 == 1 && on == 2 && w7 == 1,
		"sysctl writes %ld %ld (reads \"%s\"), key writes %ld %ld", off, on, buf, w3, w7);
}

static void check_writes(void)
{
	int fd = open("/proc/sysrq-trigger", O_WRONLY, 0);
	long empty = write(fd, "", 0);
	/* only the first byte counts; the whole write is taken ('x' has no
	 * operation: the help line) */
	long whole = write(fd, "xyz", 3);
	long bad = write(fd, (const void *)0x10, 1);
	int bad_errno = errno;
	close(fd);
	ut_case("write_sizes", fd >= 0 && empty == 0 && whole == 3 && bad == -1 && bad_errno == EFAULT,
		"fd %d empty %ld whole %ld bad %ld errno %d", fd, empty, whole, bad, bad_errno);
}

static void check_root_only(void)
{
	int pid = fork();
	if (pid == 0) {
		if (setuid(1000) < 0)
			_exit(2);
		int fd = open("/proc/sysrq-trigger", O_WRONLY, 0);
		_exit(fd < 0 && errno == EACCES ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("root_only", WIFEXITED(st) && WEXITSTATUS(st) == 0, "child status 0x%x", st);
}

static void check_signals(void)
{
	int st = status_after_key('e');
	ut_case("e_terminates", WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM, "status 0x%x", st);
	st = status_after_key('i');
	ut_case("i_kills", WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "status 0x%x", st);
	/* Process 1 is never chosen: the killer takes the child. */
	st = status_after_key('f');
	ut_case("f_oom_kills", WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "status 0x%x", st);
}

/* The operations whose lines the guest test expects on the console. */
static void run_reports(void)
{
	static const char keys[] = "hmqtwjkrpsn";
	int ok = 1;
	for (const char *k = keys; *k; k++)
		ok &= trigger(*k) == 1;
	trigger('7');
	ut_case("reports", ok, "a trigger write failed: errno %d", errno);
}

int main(int argc, char **argv)
{
	int ok = (sh_mkdir("/proc", 0555) == 0 || errno == EEXIST) && sh_mount("proc", "/proc", "proc", 0, NULL) == 0;
	if (argc > 1 && !strcmp(argv[1], "reboot")) {
		write_text("/proc/sys/kernel/sysrq", "0\n", 2);
		trigger('b');
		dprintf(1, "sysrq_test: still running after b\n");
		ut_finish();
	}
	if (argc > 1 && !strcmp(argv[1], "crash-key")) {
		trigger('c');
		dprintf(1, "sysrq_test: still running after c\n");
		ut_finish();
	}
	if (argc > 1 && !strcmp(argv[1], "crash")) {
		static char reason[2000];
		memset(reason, 'r', sizeof(reason));
		memcpy(reason, "operator request", 16);
		write_text("/proc/sysrq-crash", reason, sizeof(reason));
		dprintf(1, "sysrq_test: still running after the crash request\n");
		ut_finish();
	}
	ut_begin("sysrq");
	ut_case("setup", ok, "proc mount errno=%d", errno);
	check_files();
	check_loglevel();
	check_writes();
	check_root_only();
	check_signals();
	run_reports();
	ut_finish();
}
