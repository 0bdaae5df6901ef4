// Weak host stand-ins for the task services the interrupt and softirq core
// call, for test programs that link that core without driving its threads
// (the interrupt tests have fuller fakes of their own, which win).
#include <orvane/types.h>

extern "C" {

struct task_struct;
struct sched_param;
__attribute__((weak)) int kthread_should_stop(void) { return 0; }
__attribute__((weak)) void kthread_bind(struct task_struct *, unsigned int) {}
__attribute__((weak)) int sched_setscheduler_nocheck(struct task_struct *, int, const struct sched_param *) { return 0; }
__attribute__((weak)) int kthread_stop(struct task_struct *) { return 0; }
__attribute__((weak)) void get_task_struct(struct task_struct *) {}
__attribute__((weak)) void put_task_struct(struct task_struct *) {}
__attribute__((weak)) void msleep(unsigned int) {}
__attribute__((weak)) void rcu_note_bh_quiescent(int) {}
__attribute__((weak)) void irq_entropy_event(unsigned int) {}
}
