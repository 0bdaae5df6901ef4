// The platform's side of performance events on the host: the monitor is
// a model the test names (fake_perf_arch_ops); freezes, resumes and
// resets are counted.
#include "fake_perf_arch.h"
#include <orvane/perf_event.h>

extern "C" {
const struct perf_pmu_ops *fake_perf_arch_ops;
int fake_perf_arch_frozen;
unsigned fake_perf_arch_disables;
unsigned fake_perf_arch_enables;
unsigned fake_perf_arch_resets;
unsigned fake_perf_arch_online;
unsigned fake_perf_arch_kicks;

void fake_perf_arch_reset_counts(void)
{
	fake_perf_arch_frozen = 0;
	fake_perf_arch_disables = fake_perf_arch_enables = 0;
	fake_perf_arch_resets = fake_perf_arch_online = 0;
	fake_perf_arch_kicks = 0;
}

const struct perf_pmu_ops *perf_arch_event_setup(struct perf_event *) { return fake_perf_arch_ops; }
void perf_arch_disable(void)
{
	fake_perf_arch_frozen = 1;
	fake_perf_arch_disables++;
}
void perf_arch_enable(void)
{
	fake_perf_arch_frozen = 0;
	fake_perf_arch_enables++;
}
void perf_arch_reset(void) { fake_perf_arch_resets++; }
void perf_arch_cpu_online_hook(int) { fake_perf_arch_online++; }
void perf_arch_cpu_dead_hook(int) {}
// The decrementer the pending work asks to fire at once.
void perf_pending_kick_decrementer(void) { fake_perf_arch_kicks++; }
struct perf_callchain_entry *fake_perf_arch_callchain;
struct perf_callchain_entry *perf_capture_callchain(struct trap_frame *) { return fake_perf_arch_callchain; }
}
