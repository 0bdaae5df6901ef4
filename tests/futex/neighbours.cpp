// What the futex code reaches beyond this program's fakes: cache flushes of
// the page code, the wake-up and the priority change of the scheduler.
#include "kheaders_prep.h"
#include <orvane/sched.h>
#include <orvane/cacheflush.h>

extern "C" {
void flush_dcache_page(struct page *) {}
void flush_icache_user_range(struct vm_area_struct *, struct page *, unsigned long, int) {}
int try_wake_up(struct task_struct *p, unsigned int, int, int)
{
	p->run_state = TASK_RUNNING;
	return 1;
}
void sched_set_inherited_prio(struct task_struct *p, int prio) { p->prio = prio; }
}
