// include/orvane/oom.h: the out-of-memory killer as the rest of the kernel
// sees it, and the record of its kills in /proc/oom_stats.
#pragma once
#include <orvane/types.h>

// oom_adj: never kill, and the range of the adjustment.
#define OOM_DISABLE (-17)
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15

#define OOM_EVENTS_MAX 15
#define OOM_SNAPSHOT_MAX 255
#define OOM_TOP_RANKS 16

extern "C" {
struct task_struct;
struct zonelist;
struct notifier;
struct blocking_notifier_chain;

// One recorded kill.
struct oom_event_record {
	s32 pid;
	char comm[16];
	u32 rss_kb;
};

// One thread of the task table taken at the first kill.
struct oom_task_snapshot {
	s32 pid;
	u32 uid;
	s32 tgid;
	u32 total_vm; // pages
	u32 rss;      // pages: file + anonymous
	s32 cpu;
	s32 oom_adj;
	char comm[16];
	s32 rank; // -1 until ranked, then 1..16
};

// vm.panic_on_oom, vm.oom_kill_allocating_task, vm.oom_dump_tasks.
extern int sysctl_panic_on_oom;
extern int sysctl_oom_kill_allocating_task;
extern int sysctl_oom_dump_tasks;

extern struct blocking_notifier_chain oom_notify_list;
// Kills recorded (0..15); nothing is recorded while oom_stats_enabled is
// false (before the file exists, or when it could not be made).
extern int oom_event_count;
extern bool oom_stats_enabled;
extern struct oom_event_record oom_events[OOM_EVENTS_MAX];
extern int oom_snapshot_count;
extern struct oom_task_snapshot oom_snapshot[OOM_SNAPSHOT_MAX];
extern int oom_top_rank[OOM_TOP_RANKS];

int register_oom_notifier(struct notifier *nb);
int unregister_oom_notifier(struct notifier *nb);
// 1 when the zones of the request were free of another OOM attempt and
// are now marked; 0 when another allocation holds one of them.
int oom_zonelist_trylock(struct zonelist *zonelist, gfp_t gfp_mask);
void oom_zonelist_unlock(struct zonelist *zonelist, gfp_t gfp_mask);
// The allocator found no memory after reclaim.
void oom_handle_shortage(struct zonelist *zonelist, gfp_t gfp_mask, int order, void *nodemask);
// A page fault found no memory.
void pagefault_oom(void);
// How good a victim the task is at this uptime (seconds); 0 for none.
unsigned long oom_task_badness(struct task_struct *p, unsigned long uptime);
// The first thread of the task's group with an address space, with its
// task lock held; null when none has one.
struct task_struct *task_lock_with_mm(struct task_struct *p);
// The kill of the victim (its task lock held) goes into the statistics.
void oom_kill_record(struct task_struct *victim);
// The text of /proc/oom_stats.
int oom_stats_read(char *page, char **start, off_t off, int count, int *eof, void *data);
// Start-up call: /proc/oom_stats; 0, or -1 with recording off.
int oom_stats_init(void);
}
