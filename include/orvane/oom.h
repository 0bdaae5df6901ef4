// include/orvane/oom.h: the out-of-memory killer as the rest of the kernel
// sees it.
#pragma once

// oom_adj: never kill, and the range of the adjustment.
#define OOM_DISABLE (-17)
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15

extern "C" {
struct task_struct;

// How good a victim the task is at this uptime (seconds); 0 for none.
unsigned long oom_task_badness(struct task_struct *p, unsigned long uptime);
}
