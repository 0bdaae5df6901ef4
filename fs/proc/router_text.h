// Text parsing shared by the router's /proc files.
#pragma once
#include <orvane/types.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/io_buf.h>
#include <orvane/errno.h>

// At most limit bytes of the caller's text into a zeroed buffer of limit + 1.
static inline ssize_t text_take(const_io_buf buf, size_t count, char *buffer, size_t limit)
{
	memset(buffer, 0, limit + 1);
	if (count > limit)
		count = limit;
	if (copy_from_iobuf(buffer, buf, count))
		return -EFAULT;
	return (ssize_t)count;
}

// A signed number in any base at the start of text: the characters it
// took, a newline right after it included; 0 when there is none.
static inline ssize_t number_parse(const char *text, long *value)
{
	char *end;
	*value = simple_strtol(text, &end, 0);
	if (end == text)
		return 0;
	if (*end == '\n')
		end++;
	return end - text;
}

