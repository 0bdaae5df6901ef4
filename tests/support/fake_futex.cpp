// Host stand-in for the futex calls of the address-space release: a task
// leaving its memory has no robust list, no PI records and no waiters on
// its words in these programs, so the futex layer (and the page pinning
// behind its keys) stays out of their links. tests/futex links the real one.
#include "kheaders_prep.h"
#include <orvane/futex.h>

extern "C" {
void futex_exit_robust_list(struct task_struct *) {}
void futex_exit_pi_records(struct task_struct *) {}
int futex_wake_waiters(u32 __user *, int, int, u32) { return 0; }
}
