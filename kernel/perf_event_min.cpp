// No performance events: nothing is counted across switches and ticks.
#include <orvane/perf_event.h>

extern "C" {
void perf_task_switch_out(struct task_struct *, struct task_struct *) {}
void perf_task_switch_in(struct task_struct *, int) {}
void perf_tick_rotate(struct task_struct *, int) {}
void perf_boot_init(void) {}
// No monitor state to dump.
void perf_debug_dump_hook(void) {}
// No events, so none of the caller's to switch.
int perf_owned_events_disable(void) { return 0; }
int perf_owned_events_enable(void) { return 0; }
}
