/* Whole small files, as the test programs read and write /proc and /sys. */
#include "rt.h"

long rt_read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	size_t used = 0;
	long n = 0;
	while (used + 1 < size && (n = read(fd, buf + used, size - 1 - used)) > 0)
		used += (size_t)n;
	buf[used] = 0;
	close(fd);
	return n < 0 ? -1 : (long)used;
}

int rt_write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY, 0);
	if (fd < 0)
		return -1;
	long n = write(fd, text, strlen(text));
	close(fd);
	return n == (long)strlen(text) ? 0 : -1;
}
