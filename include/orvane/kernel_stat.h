// include/orvane/kernel_stat.h: time accounting of tasks.
#pragma once

extern "C" {
struct task_struct;

// One tick of the running task, in user or system time.
void tick_account_process_time(struct task_struct *tsk, int user_tick);
}
