// The scheduler's policy, nice and binding calls, for programs whose tasks
// keep the policy they were created with.
struct task_struct;
struct sched_param;
extern "C" {
int sched_setscheduler_kernel(struct task_struct *, int, const struct sched_param *) { return 0; }
}
