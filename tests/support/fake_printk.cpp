// A recording console on the kernel's own printk, registered before any
// test runs, so tests can check what the kernel printed. It records from
// the log buffer, not from what a console is sent, so each printk call is
// one record, "<N>" prefixes included. Also stand-ins for what the log and
// panic read on the board: a stack report and the time base.
#include "fake_printk.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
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

void dump_stack(void) { fake_dump_stack_count++; }

unsigned long long fake_cpu_clock_ns;

// Each read moves a millisecond or more on, so busy waits end at once.
u64 fake_tb;
unsigned fake_tb_reads;
u64 get_tb(void)
{
	fake_tb_reads++;
	return fake_tb += 1u << 20;
}
u64 tb_ticks_per_ms(void) { return 1000000; }

}

extern "C" {
extern char *log_buf;
extern u32 log_buf_len, log_end;
}

namespace {
u32 seen_end;

// Every printk ends by sending its new text to the consoles: what was
// stored since the last call is that one message.
void record_write(struct console *, const char *text, unsigned len)
{
	fwrite(text, 1, len, stderr);
	if (log_end == seen_end)
		return;
	if ((s32)(log_end - seen_end) < 0) {
		// A larger log buffer renumbered the text: carry on from here.
		seen_end = log_end;
		return;
	}
	size_t n = 0;
	for (u32 i = seen_end; i != log_end && n < sizeof(fake_printk_last) - 1; i++)
		fake_printk_last[n++] = log_buf[i & (log_buf_len - 1)];
	fake_printk_last[n] = '\0';
	seen_end = log_end;
	fake_printk_count++;
	size_t room = sizeof(fake_printk_log) - 1 - fake_printk_len;
	n = strlen(fake_printk_last) < room ? strlen(fake_printk_last) : room;
	memcpy(fake_printk_log + fake_printk_len, fake_printk_last, n);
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
	seen_end = log_end;
	fake_printk_clear();
	fake_printk_count = 0;
}
} // namespace
