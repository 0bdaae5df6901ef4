/* mount: without arguments the mounted file systems (/proc/mounts);
 * "mount [-t] TYPE SOURCE TARGET [-o DATA]" mounts one. */
#include "rt_sh.h"

static int show_mounts(void)
{
	int fd = open("/proc/mounts", O_RDONLY, 0);
	if (fd < 0) {
		dprintf(2, "mount: /proc/mounts: %s (is /proc mounted?)\n", sh_strerror(errno));
		return 1;
	}
	static char buf[4096];
	long n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		if (sh_write_all(1, buf, (size_t)n) < 0)
			break;
	int err = n < 0 ? errno : 0;
	close(fd);
	if (err) {
		dprintf(2, "mount: /proc/mounts: %s\n", sh_strerror(err));
		return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 1)
		return show_mounts();
	const char *pos[3], *data = NULL;
	int npos = 0;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "-t")) {
			continue;
		} else if (!strcmp(argv[i], "-o") && i + 1 < argc) {
			data = argv[++i];
		} else if (argv[i][0] == '-') {
			npos = -1;
			break;
		} else if (npos < 3) {
			pos[npos++] = argv[i];
		} else {
			npos = -1;
			break;
		}
	}
	if (npos != 3) {
		dprintf(2, "usage: mount [-t] TYPE SOURCE TARGET [-o DATA]\n");
		return 2;
	}
	if (sh_mount(pos[1], pos[2], pos[0], 0, data) < 0) {
		dprintf(2, "mount: %s on %s (%s): %s\n", pos[1], pos[2], pos[0], sh_strerror(errno));
		return 1;
	}
	return 0;
}
