// The active count the run queue folds into, the three decaying load
// averages folded from it every sample interval, and the run-queue counts
// behind /proc/loadavg and /proc/stat.
#include "sched/sched.h"
#include <orvane/loadavg.h>
#include <orvane/jiffies.h>

extern "C" {

atomic_t load_active_total;
u32 load_global_due;
u32 load_averages[3];

static constexpr u32 load_exp[3] = {LOAD_EXP_1, LOAD_EXP_5, LOAD_EXP_15};

void loadavg_update_global(void)
{
	if ((s32)(jiffies - (load_global_due + LOAD_FOLD_DELAY)) < 0)
		return;
	s32 n = atomic_read(&load_active_total);
	u32 active = n > 0 ? (u32)n * LOAD_FIXED_1 : 0;
	load_global_due += LOAD_SAMPLE_TICKS;
	for (int i = 0; i < 3; i++)
		load_averages[i] = (load_averages[i] * load_exp[i] + active * (LOAD_FIXED_1 - load_exp[i])) >> LOAD_FSHIFT;
}

void loadavg_get(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (load_averages[i] + offset) << shift;
}

unsigned long runqueue_nr_running(void) { return runqueue_unlocked_read(&runqueue.nr_running); }
long runqueue_nr_uninterruptible_raw(void) { return runqueue.nr_uninterruptible; }
unsigned long runqueue_nr_uninterruptible(void)
{
	long n = runqueue_nr_uninterruptible_raw();
	return n < 0 ? 0 : (unsigned long)n;
}
long runqueue_nr_iowait(void) { return atomic_read(&runqueue.iowait_count); }
unsigned long runqueue_nr_iowait_clamped(void)
{
	long n = runqueue_nr_iowait();
	return n < 0 ? 0 : (unsigned long)n;
}
unsigned long runqueue_cpu_load0(void) { return runqueue.cpu_load[0]; }

}
