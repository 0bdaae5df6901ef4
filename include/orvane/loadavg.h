// include/orvane/loadavg.h: the load average and the run-queue counts
// the proc files show.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>

// Ticks between two samples of the active count (5 s and one tick).
#define LOAD_SAMPLE_TICKS 5001
// The averages are fixed point with 11 fraction bits: 2048 is 1.0.
#define LOAD_FSHIFT 11
#define LOAD_FIXED_1 (1u << LOAD_FSHIFT)
// Decay per sample of the 1-, 5- and 15-minute averages, of 2048.
#define LOAD_EXP_1 1884u
#define LOAD_EXP_5 2014u
#define LOAD_EXP_15 2037u
// The global update waits this long past the sample so that the run
// queue has folded its count in.
#define LOAD_FOLD_DELAY 10

extern "C" {
// The global active count (running and uninterruptible tasks) the run
// queues fold their changes into, and the jiffy of the next update.
extern atomic_t load_active_total;
extern u32 load_global_due;
extern u32 load_averages[3];
// Once per tick: folds the active count into the averages when a sample
// is due.
void loadavg_update_global(void);
// Each of the three averages, (average + offset) << shift.
void loadavg_get(unsigned long *loads, unsigned long offset, int shift);

unsigned long runqueue_nr_running(void);
// Tasks in I/O wait and uninterruptible ones, 0 when the count is negative.
unsigned long runqueue_nr_iowait_clamped(void);
unsigned long runqueue_nr_uninterruptible(void);
long runqueue_nr_uninterruptible_raw(void);
long runqueue_nr_iowait(void);
unsigned long runqueue_cpu_load0(void);
}
