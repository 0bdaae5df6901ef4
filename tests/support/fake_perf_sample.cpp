// The sampling side of performance events, as far as the core's own
// program needs it: software events that count nothing by themselves and
// records that are only counted.
#include "fake_perf_sample.h"
#include <orvane/perf_event.h>

fake_perf_sample_calls fake_perf_sample;

// Assigning a fresh value zeroes the counters and empties read_records too, so no event pointers
// carry over from an earlier test.
void fake_perf_sample_reset(void) { fake_perf_sample = fake_perf_sample_calls{}; }

static int fake_sw_enable(struct perf_event *) { return 0; }
static void fake_sw_nop(struct perf_event *) {}

extern "C" {
atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
// The initialisers are positional and must follow the member order of perf_pmu_ops. The generic
// table fills the last slot, which the two clock tables leave null.
const struct perf_pmu_ops perf_generic_sw_ops = {fake_sw_enable, fake_sw_nop, nullptr, nullptr, fake_sw_nop, fake_sw_nop};
const struct perf_pmu_ops perf_cpu_clock_ops = {fake_sw_enable, fake_sw_nop, nullptr, nullptr, fake_sw_nop, nullptr};
const struct perf_pmu_ops perf_task_clock_ops = {fake_sw_enable, fake_sw_nop, nullptr, nullptr, fake_sw_nop, nullptr};

void perf_count_sw_event(u32 event_id, u64, int, struct trap_frame *, u64)
{
	if (event_id == PERF_COUNT_SW_CONTEXT_SWITCHES)
		fake_perf_sample.sw_context_switches++;
}
void perf_ctx_adjust_freq(struct perf_context *) { fake_perf_sample.adjust_freq++; }
void perf_record_task_exit(struct task_struct *, struct perf_context *) { fake_perf_sample.task_exit_records++; }
void perf_record_read_at_exit(struct perf_event *child, struct task_struct *)
{
	// Just the address is kept: a test can compare it, but the event may be gone by then.
	fake_perf_sample.read_records.push_back(child);
}
void perf_mmap_page_refresh(struct perf_event *) { fake_perf_sample.page_refreshes++; }
// Detaches the buffer without freeing it, so its memory stays with whoever made it.
void perf_buffer_release(struct perf_event *event) { event->buffer = nullptr; }
void perf_swevent_put_disable(struct perf_event *event)
{
	fake_perf_sample.sw_put_disable++;
	// The config is used directly as the index, so it must be below PERF_COUNT_SW_MAX.
	atomic_dec(&perf_swevent_enabled[event->attr.config]);
}
}
