// Host stand-ins for the kernel message log and the stack report, until
// their owners land: messages go to stderr and the last one is kept so
// tests can check what the kernel printed. The printk here is weak: a test
// program that links the kernel's own log (kernel/printk.cpp) uses that.
#include <cstdarg>
#include <cstdio>

extern "C" {
char fake_printk_last[512];
unsigned fake_printk_count;
unsigned fake_dump_stack_count;

__attribute__((weak)) int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(fake_printk_last, sizeof(fake_printk_last), fmt, ap);
	va_end(ap);
	fake_printk_count++;
	fputs(fake_printk_last, stderr);
	return n;
}

void dump_stack(void) { fake_dump_stack_count++; }
}
