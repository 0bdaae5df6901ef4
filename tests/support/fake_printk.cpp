// A recording console on the kernel's own printk, registered before any
// test runs, so tests can check what the kernel printed. The console sees
// the text without the "<N>" prefixes, like any console. Also a weak stack
// report until the trap code provides one on the host.
#include "fake_printk.h"
#include <orvane/console.h>

extern "C" {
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

__attribute__((weak)) void dump_stack(void) { fake_dump_stack_count++; }
}

namespace {
void record_write(struct console *, const char *text, unsigned len)
{
	size_t n = len < sizeof(fake_printk_last) - 1 ? len : sizeof(fake_printk_last) - 1;
	memcpy(fake_printk_last, text, n);
	fake_printk_last[n] = '\0';
	fake_printk_count++;
	fwrite(text, 1, len, stderr);
	size_t room = sizeof(fake_printk_log) - 1 - fake_printk_len;
	n = len < room ? len : room;
	memcpy(fake_printk_log + fake_printk_len, text, n);
	fake_printk_len += n;
	fake_printk_log[fake_printk_len] = '\0';
}

struct console record_console = {
	.name = "record",
	.write = record_write,
	// A boot console, so that later boot consoles in tests are still taken.
	.flags = CON_ENABLED | CON_BOOT,
	.index = 0,
};

__attribute__((constructor)) void record_console_register()
{
	console_loglevel = 8; // every level reaches the tests
	register_console(&record_console);
	fake_printk_clear();
	fake_printk_count = 0;
}
} // namespace
