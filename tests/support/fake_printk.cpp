// Host stand-in for printk until the console layer lands: messages are
// formatted by the kernel's own formatter and appended to a buffer the
// tests read.
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

char fake_printk_log[16384];
size_t fake_printk_len;

void fake_printk_clear(void)
{
	fake_printk_len = 0;
	fake_printk_log[0] = '\0';
}

int vprintk(const char *fmt, va_list args)
{
	size_t room = sizeof(fake_printk_log) - fake_printk_len;
	int n = k_vsnprintf(fake_printk_log + fake_printk_len, room, fmt, args);
	if (n > 0)
		fake_printk_len += (size_t)n < room ? (size_t)n : room - 1;
	return n;
}

int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
}
