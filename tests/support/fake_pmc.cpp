// The performance-monitor counters are the board's (pmc_min.cpp, board
// only): on the host no counter interrupt is taken, so no handler is
// installed; a test that raises one sets its own.
#include <asm/pmc.h>

extern "C" {
perf_irq_handler_t pmc_irq_handler;
}
