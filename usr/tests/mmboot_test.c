/* The files the memory services' boot calls leave behind: /proc/swaps,
 * debugfs "memblock", and the randomize_va_space sysctl that the boot
 * option "norandmaps" set to 0 and that can be raised again. */
#include "rt.h"

/* Makes a single read of at most n - 1 bytes, which leaves room for the closing NUL. If the open
   fails, the result is -1 and buf keeps its old text. */
static long read_file(const char *path, char *buf, size_t n)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long got = read(fd, buf, n - 1);
	close(fd);
	buf[got > 0 ? got : 0] = 0;
	return got;
}


int main(void)
{
	static char buf[4096];
	ut_begin("mmboot_test");
	SC2(SYS_mkdir, "/proc", 0755);
	SC6(SYS_mount, "proc", "/proc", "proc", 0, 0, 0);
	SC2(SYS_mkdir, "/dbg", 0755);
	int dm = (int)SC6(SYS_mount, "debugfs", "/dbg", "debugfs", 0, 0, 0);

	long n = read_file("/proc/swaps", buf, sizeof(buf));
	ut_case("swaps-header-only", n > 0 && strcmp(buf, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n") == 0,
		"n=%ld '%s'", n, buf);

	/* Expects a single range from 0 to 0x1fffffff, which is 512 MB, so the test has to run on a
	   machine with that much memory. */
	n = read_file("/dbg/memblock/memory", buf, sizeof(buf));
	ut_case("memblock-memory", dm == 0 && strcmp(buf, "   0: 0x0000000000000000..0x000000001fffffff\n") == 0,
		"mount=%d n=%ld '%s'", dm, n, buf);
	n = read_file("/dbg/memblock/reserved", buf, sizeof(buf));
	/* Here only the start of the first line and the final newline are compared. The check of n
	   comes first, because buf[n - 1] needs at least one byte. */
	ut_case("memblock-reserved", n > 0 && strncmp(buf, "   0: 0x", 8) == 0 && buf[n - 1] == '\n', "n=%ld '%s'",
		n, buf);

	/* Read before the write below, so the 0 is still the value from boot. */
	n = read_file("/proc/sys/kernel/randomize_va_space", buf, sizeof(buf));
	ut_case("norandmaps-off", n > 0 && strcmp(buf, "0\n") == 0, "n=%ld '%s'", n, buf);
	int w = rt_write_text("/proc/sys/kernel/randomize_va_space", "2\n");
	n = read_file("/proc/sys/kernel/randomize_va_space", buf, sizeof(buf));
	ut_case("sysctl-turns-it-on", w == 0 && strcmp(buf, "2\n") == 0, "write=%d '%s'", w, buf);
	ut_finish();
}
