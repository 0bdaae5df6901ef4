// The platform's side of performance events for programs that run without
// the e500 monitor: no hardware events, and a call chain the test sets.
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/perf_event.h>

extern "C" {
// What perf_capture_callchain hands out; null means no chain.
struct perf_callchain_entry *fake_perf_callchain;

const struct perf_pmu_ops *perf_arch_event_setup(struct perf_event *)
{
	return (const struct perf_pmu_ops *)ERR_PTR(-ENXIO);
}
void perf_arch_disable(void) {}
void perf_arch_enable(void) {}
void perf_arch_reset(void) {}
void perf_arch_cpu_online_hook(int) {}
void perf_arch_cpu_dead_hook(int) {}
struct perf_callchain_entry *perf_capture_callchain(struct trap_frame *) { return fake_perf_callchain; }
}
