// What the futex code reaches beyond this program's fakes: cache flushes of
// the page code and the priority change of the scheduler.
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/cacheflush.h>

extern "C" {
void flush_icache_user_range(struct vm_area_struct *, struct page *, unsigned long, int) {}
void sched_set_inherited_prio(struct task_struct *p, int prio) { p->prio = prio; }
}
