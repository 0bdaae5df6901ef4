// include/orvane/trace_clock.h: the clocks trace records are stamped with,
// in nanoseconds.
#pragma once
#include <orvane/types.h>

extern "C" {
// The scheduler clock, read with interrupts off: cheap, but two processors'
// readings need not be ordered.
u64 trace_time_local(void);
// The scheduler's clock of processor 0 (cpu_clock).
u64 trace_time_cpu(void);
// Never goes back and never repeats across callers: a reading at or below
// the last one handed out becomes that one plus 1.
u64 trace_time_global(void);
}
