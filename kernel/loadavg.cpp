// The active count the run queue folds into, and the run-queue counts
// behind /proc/loadavg and /proc/stat.
#include "sched/sched.h"
#include <orvane/loadavg.h>

extern "C" {

atomic_t load_active_total;
u32 load_global_due;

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
