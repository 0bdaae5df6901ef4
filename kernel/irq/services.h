// kernel/irq/services.h: the calls of the scheduler, timers, RCU and the
// entropy pool that the interrupt core makes, declared here until their
// owners' headers exist (kernel/irq/irq_standins.cpp stands in for them in
// the image meanwhile; the host tests link fakes).
#pragma once
#include <orvane/types.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/wait.h> // the task states

#define SCHED_FIFO 1

extern "C" {
#ifndef ORVANE_TARGET
struct task_struct *get_current(void);
#endif
void set_task_state(struct task_struct *tsk, long state);
void schedule(void);
void get_task_struct(struct task_struct *tsk);
void put_task_struct(struct task_struct *tsk);
void msleep(unsigned int ms);

void rcu_note_bh_quiescent(int cpu);
void irq_entropy_event(unsigned int irq);
}

static inline void set_current_state(long state) { set_task_state(get_current(), state); }
static inline bool task_is_runnable(const struct task_struct *t) { return t->run_state == TASK_RUNNING; }
