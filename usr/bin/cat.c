/* cat [file...]: the files one after another on standard output; no file
 * or "-" reads standard input. */
#include "rt_sh.h"

static int copy(int fd, const char *name)
{
	static char buf[4096];
	for (;;) {
		long n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			dprintf(2, "cat: %s: %s\n", name, sh_strerror(errno));
			return 1;
		}
		if (n == 0)
			return 0;
		if (sh_write_all(1, buf, (size_t)n) < 0) {
			dprintf(2, "cat: write: %s\n", sh_strerror(errno));
			return 1;
		}
	}
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return copy(0, "standard input");
	int status = 0;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-")) {
			status |= copy(0, "standard input");
			continue;
		}
		int fd = open(argv[i], O_RDONLY, 0);
		if (fd < 0) {
			dprintf(2, "cat: %s: %s\n", argv[i], sh_strerror(errno));
			status = 1;
			continue;
		}
		status |= copy(fd, argv[i]);
		close(fd);
	}
	return status;
}
