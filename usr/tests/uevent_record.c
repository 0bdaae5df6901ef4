/* The uevent helper of the sysfs test: appends its argument and its
 * environment to /uevent.log, one line each, then a blank line. */
#include "rt.h"

int main(int argc, char **argv)
{
	int fd = open("/uevent.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return 1;
	dprintf(fd, "ARG=%s\n", argc > 1 ? argv[1] : "");
	for (char **e = environ; *e; e++)
		dprintf(fd, "%s\n", *e);
	dprintf(fd, "\n");
	close(fd);
	return 0;
}
