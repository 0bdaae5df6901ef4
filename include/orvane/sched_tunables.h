// include/orvane/sched_tunables.h: the scheduler's run-time settings, as
// the kernel tunable table and the scheduler's debug files see them.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>

extern "C" {
struct sysctl_table;

// Fair class, in ns unless noted. The boot copies are what start-up
// publishes into the working values.
extern u32 sysctl_sched_latency;
extern u32 sysctl_sched_min_granularity;
extern u32 sysctl_sched_wakeup_granularity;
extern u32 sysctl_sched_latency_boot;
extern u32 sysctl_sched_min_granularity_boot;
extern u32 sysctl_sched_wakeup_granularity_boot;
extern u32 sysctl_sched_shares_ratelimit_boot;
extern u32 sysctl_sched_child_runs_first;
extern u32 sysctl_sched_compat_yield;
extern u32 sysctl_sched_migration_cost;
// ceil(latency / minimum granularity): how many tasks share one latency period.
extern u32 latency_task_count;
// The bounds of the spread statistic, kept with the latency by each of its
// writers (sched_spread_limit_update): an entity queued more than limit
// (three latencies) from the queue's minimum virtual time, either way, is
// spread over; span is twice the limit.
struct sched_spread_bounds {
	u64 limit;
	u64 span;
};
extern struct sched_spread_bounds sched_spread;
// Recomputes sched_spread from sysctl_sched_latency; every writer of the
// latency calls it after its store.
void sched_spread_limit_update(void);
// Read by nothing on one processor; kept for the tunable table.
extern u32 sysctl_sched_shares_ratelimit;
extern s32 sysctl_sched_shares_thresh;
extern u32 sysctl_sched_nr_migrate;
extern u32 sysctl_sched_time_avg;
extern u32 sysctl_timer_migration;

// Real-time bandwidth, in microseconds; a negative runtime lifts the limit.
extern u32 sysctl_sched_rt_period;
extern s32 sysctl_sched_rt_runtime;

// The integer handler with limits; a write also recomputes latency_task_count
// and the spread bounds.
int sched_latency_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
// -EINVAL for a zero period, -EBUSY for a zero runtime (both leave the old
// values in force); otherwise the new budget takes effect at once.
int sched_rt_limits_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			    loff_t *ppos);
}
