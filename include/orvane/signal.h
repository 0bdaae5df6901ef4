// include/orvane/signal.h: the pending-signal test of a task. Declarations
// only, until signal queueing is built.
#pragma once
#include <orvane/types.h>

extern "C" {
struct task_struct;

struct task_struct *get_current(void);
// True when the task has a signal waiting to be delivered.
bool task_signal_pending(struct task_struct *p);
}
