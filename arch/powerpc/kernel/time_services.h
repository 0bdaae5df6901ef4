// arch/powerpc/kernel/time_services.h: what the time-base code calls in
// neighbours that have no header of their own yet.
#pragma once
#include <orvane/types.h>
#include <orvane/clocksource.h>

struct trap_frame;

extern "C" {
// Pending performance-event work, shared with the tick.
void perf_pending_run(void);
// The frame of the interrupt being handled, for the tick's accounting.
extern struct trap_frame *__irq_regs;
}
