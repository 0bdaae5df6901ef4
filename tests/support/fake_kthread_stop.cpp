// The kernel-thread stop calls for programs that link the interrupt and
// softirq core without driving its threads: no thread is ever asked to stop.
struct task_struct;

extern "C" {
int kthread_should_stop(void) { return 0; }
int kthread_stop(struct task_struct *) { return 0; }
}
