// The host architecture's process-wide state and the checks' reporting.
#include <cstdio>
#include <cstdlib>

extern "C" {
// Interrupts start enabled, as on the board after start-up.
unsigned long host_msr = 0x8000;

// A failed fatal check ends the test process: the test is broken either way.
__attribute__((noreturn)) void host_bug(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d\n", file, line);
	std::abort();
}

unsigned host_warn_count;
void host_warn(const char *file, int line)
{
	host_warn_count++;
	std::fprintf(stderr, "kernel warning at %s:%d\n", file, line);
}
}
