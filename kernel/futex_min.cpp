// No futexes: a task leaves no robust list or priority-inheritance
// records, and nobody waits on a word.
#include <orvane/futex.h>

extern "C" {
void futex_exit_robust_list(struct task_struct *) {}
void futex_exit_pi_records(struct task_struct *) {}
int futex_wake_waiters(u32 __user *, int, int, u32) { return 0; }
}
