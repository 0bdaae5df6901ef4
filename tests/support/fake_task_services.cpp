// Weak host stand-ins for the task services the interrupt and softirq core
// call, for test programs that link that core without driving its threads
// (the interrupt tests have fuller fakes of their own, which win).
#include <orvane/types.h>
#include <cstdio>
#include <cstdlib>

extern "C" {

struct task_struct;
struct sched_param;
__attribute__((weak)) int kthread_should_stop(void) { return 0; }
__attribute__((weak)) int kthread_stop(struct task_struct *) { return 0; }
__attribute__((weak)) void get_task_struct(struct task_struct *) {}
__attribute__((weak)) void put_task_struct(struct task_struct *) {}
__attribute__((weak)) void msleep(unsigned int) {}
__attribute__((weak)) void irq_entropy_event(unsigned int) {}
// No thread of these programs runs to its end: one that does is a test bug.
__attribute__((weak, noreturn)) void do_exit(long)
{
	std::fprintf(stderr, "fake do_exit: a thread ended without a task harness\n");
	std::abort();
}
}
