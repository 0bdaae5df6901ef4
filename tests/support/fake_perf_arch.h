// fake_perf_arch.h: the platform's side of performance events for host
// programs without the monitor driver: what the core asked of it.
#pragma once

struct perf_pmu_ops;
struct perf_callchain_entry;

extern "C" {
// The ops perf_arch_event_setup hands out (null: refused).
extern const struct perf_pmu_ops *fake_perf_arch_ops;
extern int fake_perf_arch_frozen;      // perf_arch_disable called last
extern unsigned fake_perf_arch_disables;
extern unsigned fake_perf_arch_enables;
extern unsigned fake_perf_arch_resets;
extern unsigned fake_perf_arch_online;
extern unsigned fake_perf_arch_kicks;   // perf_pending_kick_decrementer
// What perf_capture_callchain hands out (null: no chain).
extern struct perf_callchain_entry *fake_perf_arch_callchain;
void fake_perf_arch_reset_counts(void);
}
