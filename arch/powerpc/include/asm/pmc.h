// asm/pmc.h: ownership of the performance-monitor counters and the
// handler of their interrupt.
#pragma once

extern "C" {
struct trap_frame;

typedef void (*perf_irq_handler_t)(struct trap_frame *f);
// Called by the performance-monitor exception.
extern perf_irq_handler_t pmc_irq_handler;
// Installs handler (null: the default) for the caller: 0, or -EBUSY while
// another caller holds the counters.
int reserve_pmc_hardware(perf_irq_handler_t handler);
void release_pmc_hardware(void);
}
