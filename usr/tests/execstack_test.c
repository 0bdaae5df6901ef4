/* A program linked with an executable stack: the exec gives its stack the
 * right to run code (its /proc/self/maps line reads rwxp) and its argument
 * strings at the top of the stack stay writable. */
#include "rt.h"
#include <orvane/abi/errno.h>

static char buf[8192];

int main(int argc, char **argv)
{
	ut_begin("execstack_test");
	SC2(SYS_mkdir, "/proc", 0555);
	long err = rt_call(SYS_mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0, 0);
	ut_case("mount-proc", err == 0, "err=%ld errno=%d", err, errno);

	int fd = open("/proc/self/maps", O_RDONLY, 0);
	long total = 0, n;
	while (fd >= 0 && total < (long)sizeof(buf) - 1 && (n = read(fd, buf + total, sizeof(buf) - 1 - total)) > 0)
		total += n;
	if (fd >= 0)
		close(fd);
	buf[total] = 0;
	const char *line = buf, *stack = 0;
	for (const char *p = buf; *p; p++) {
		if (p[0] == '\n')
			line = p + 1;
		else if (!strncmp(p, "[stack]\n", 8)) {
			stack = line;
			break;
		}
	}
	ut_case("stack-rwx", stack && !strncmp(stack + 18, "rwxp ", 5), "line=%.40s", stack ? stack : "");

	char *arg0 = argc > 0 ? argv[0] : 0;
	char first = arg0 ? arg0[0] : 0;
	if (arg0)
		arg0[0] = 'X';
	ut_case("args-writable", arg0 && arg0[0] == 'X', "argc=%d", argc);
	if (arg0)
		arg0[0] = first;
	ut_finish();
}
