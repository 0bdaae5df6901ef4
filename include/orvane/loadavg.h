// include/orvane/loadavg.h: the load average.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

// Ticks between two samples of the active count.
#define LOAD_SAMPLE_TICKS 5001

extern "C" {
// The global active count (running and uninterruptible tasks) the run
// queues fold their changes into, and the jiffy of the next update.
extern atomic_t load_active_total;
extern u32 load_global_due;
void loadavg_update_global(void);
}
