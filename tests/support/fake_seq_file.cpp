// Host stand-in for sequential-file output, until the VFS provides it: a
// seq_file is a text buffer the test reads back.
#include "fake_seq_file.h"
#include <cstdarg>
#include <cstdio>

extern "C" {
__attribute__((weak)) int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	m->text += buf;
	return 0;
}
__attribute__((weak)) int seq_puts(struct seq_file *m, const char *s)
{
	m->text += s;
	return 0;
}
__attribute__((weak)) int seq_putc(struct seq_file *m, char c)
{
	m->text += c;
	return 0;
}
}
