// The scheduler's policy, nice and binding calls, for programs whose tasks
// keep the policy they were created with.
struct task_struct;
struct sched_param;
extern "C" {
__attribute__((weak)) void kthread_bind(struct task_struct *, unsigned int) {}
__attribute__((weak)) int sched_setscheduler_nocheck(struct task_struct *, int, const struct sched_param *) { return 0; }
__attribute__((weak)) void set_user_nice(struct task_struct *, long) {}
}
