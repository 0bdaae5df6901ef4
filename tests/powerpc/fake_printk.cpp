// Stand-in for the kernel's printk in this test program only: the
// text goes to fake_printk_log for the tests to read. Weak, so the real
// one wins whenever its object is linked in.
#include "fake_printk.h"
#include <cstdarg>
#include <cstdio>

std::string fake_printk_log;

extern "C" __attribute__((weak)) int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
	fake_printk_log += buf;
	return n;
}

extern "C" __attribute__((weak)) int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
