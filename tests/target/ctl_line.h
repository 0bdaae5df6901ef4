// The test image's debugfs control files take one command line per write.
// The line is copied whole, split into words in place and run under the
// file's mutex; a line with more words than any command takes is refused.
#pragma once
#include <orvane/errno.h>
#include <orvane/io_buf.h>
#include <orvane/mutex.h>
#include <orvane/types.h>

// Splits s into at most max words; max + 1 when there are more.
static inline unsigned ctl_split(char *s, char **w, unsigned max)
{
	unsigned n = 0;
	while (*s && n < max) {
		while (*s == ' ' || *s == '\t' || *s == '\n')
			*s++ = 0;
		if (!*s)
			break;
		w[n++] = s;
		while (*s && *s != ' ' && *s != '\t' && *s != '\n')
			s++;
	}
	while (*s == ' ' || *s == '\t' || *s == '\n')
		*s++ = 0;
	return *s ? max + 1 : n;
}

static inline ssize_t ctl_line_write(const_io_buf buf, size_t count, struct mutex *lock, int (*run)(char *line))
{
	char line[128];
	if (count >= sizeof(line))
		return -EINVAL;
	if (copy_from_iobuf(line, buf, count))
		return -EFAULT;
	line[count] = 0;
	mutex_lock(lock);
	int r = run(line);
	mutex_unlock(lock);
	return r ? r : (ssize_t)count;
}
