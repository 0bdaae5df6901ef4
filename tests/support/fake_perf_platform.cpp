// The platform's side of performance events for programs that run without
// the e500 monitor: no hardware events, a call chain the test sets, and
// the decrementer kick of queued work counted.
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/perf_event.h>
#include <asm/time.h>

extern "C" {
// Queued pending work would make the decrementer fire at once; the test
// drains the list itself.
int fake_perf_decrementer_kicks;
void perf_pending_kick_decrementer(void) { fake_perf_decrementer_kicks++; }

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
