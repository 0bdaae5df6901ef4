/* The helper a "|" core pattern starts: copies the dump on its standard
 * input to /tmp/cd/helper/core-<first argument>. */
#include "rt_coredump.h"

int main(int argc, char **argv)
{
	char path[96];
	snprintf(path, sizeof(path), "/tmp/cd/helper/core-%s", argc > 1 ? argv[1] : "none");
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		return 1;
	static char buf[4096];
	long n;
	while ((n = read(0, buf, sizeof(buf))) > 0)
		if (write(fd, buf, (size_t)n) != n)
			return 1;
	close(fd);
	return 0;
}
