// include/orvane/syspage.h: the system page, where tasks' times are
// published for user space.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;

void syspage_init(void);
// Null until the page is set up.
extern u8 *syspage;
// The task's system-page slot (0: none) and its user and system times in
// ticks, each with the thread group's exited threads' times added.
int task_syspage_times(struct task_struct *tsk, u64 *utime, u64 *stime);
// Gives the caller a system-page time slot: the slot (1-127) or -1 when
// none is free.
int start_export_task_ustime(void);
}
