// Host stand-ins for the kernel message log and the stack report, until
// their owners land. Messages are formatted by the kernel's own vsnprintf,
// echoed to stderr, appended to a log and the last one kept, so tests can
// check what the kernel printed.
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

char fake_printk_last[512];
unsigned fake_printk_count;
unsigned fake_dump_stack_count;
char fake_printk_log[16384];
size_t fake_printk_len;

void fake_printk_clear(void)
{
	fake_printk_len = 0;
	fake_printk_log[0] = '\0';
}

int vprintk(const char *fmt, va_list args)
{
	int n = k_vsnprintf(fake_printk_last, sizeof(fake_printk_last), fmt, args);
	fake_printk_count++;
	fputs(fake_printk_last, stderr);
	size_t len = strlen(fake_printk_last), room = sizeof(fake_printk_log) - fake_printk_len;
	if (len >= room)
		len = room - 1;
	memcpy(fake_printk_log + fake_printk_len, fake_printk_last, len);
	fake_printk_len += len;
	fake_printk_log[fake_printk_len] = '\0';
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

void dump_stack(void) { fake_dump_stack_count++; }
}
