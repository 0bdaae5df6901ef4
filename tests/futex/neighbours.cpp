// What the futex code reaches beyond this program's fakes: the priority
// change of the scheduler.
#include "kheaders_prep.h"
#include <orvane/sched.h>

extern "C" {
void sched_set_inherited_prio(struct task_struct *p, int prio) { p->prio = prio; }
}
