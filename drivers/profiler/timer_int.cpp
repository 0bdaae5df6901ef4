// The timer sample source: one sample per profiling tick, for boards
// whose counters the profiler cannot use.
#include "profiler_internal.h"
#include <orvane/profile.h>

extern "C" {

static int timer_notify(struct trap_frame *regs)
{
	profiler_add_sample(regs, 0);
	return 0;
}

static int timer_start(void) { return register_timer_hook(timer_notify); }

static void timer_stop(void) { unregister_timer_hook(timer_notify); }

void profiler_timer_init(struct profiler_ops *ops)
{
	ops->create_files = nullptr;
	ops->setup = nullptr;
	ops->shutdown = nullptr;
	ops->start = timer_start;
	ops->stop = timer_stop;
	ops->cpu_type = "timer";
}
}
