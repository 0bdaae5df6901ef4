/* The default first program: says which system this is on the console,
 * then stays, as the first process must. */
#include "rt.h"

#ifndef ORVANE_RELEASE
#error "the build passes the release"
#endif

int main(void)
{
	static const char line[] = "Orvane " ORVANE_RELEASE "\n";
	int fd = open("/dev/console", O_WRONLY, 0);
	if (fd < 0)
		fd = 1;
	write(fd, line, sizeof(line) - 1);
	for (;;) {
		struct rt_timespec t = {3600, 0};
		nanosleep(&t, NULL);
	}
}
