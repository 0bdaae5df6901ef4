// include/orvane/signal.h: the pending-signal test of a task. Declarations
// only, until signal queueing is built.
#pragma once
#include <orvane/types.h>

#ifdef ORVANE_TARGET
#include <asm/current.h>
#endif

extern "C" {
struct task_struct;

#ifndef ORVANE_TARGET
struct task_struct *get_current(void);
#endif
// True when the task has a signal waiting to be delivered.
bool task_signal_pending(struct task_struct *p);
}
