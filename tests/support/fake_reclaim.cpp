// Host stand-in for reclaim and the out-of-memory killer, for programs that
// run the real page allocator without page lists or processes: reclaim
// finds nothing, and the killer picks the allocating task itself, so the
// allocation fails as it would once its task is being killed.
#include "kheaders_prep.h"
#include <orvane/swap.h>
#include <orvane/oom.h>
#include <orvane/sched.h>

int fake_oom_calls;

extern "C" {
void kswapd_wake(struct zone *, int) {}
unsigned long direct_reclaim_pages(struct zonelist *, int, gfp_t, void *) { return 0; }
int oom_zonelist_trylock(struct zonelist *, gfp_t) { return 1; }
void oom_zonelist_unlock(struct zonelist *, gfp_t) {}
void oom_handle_shortage(struct zonelist *, gfp_t, int, void *)
{
	fake_oom_calls++;
	set_tsk_thread_flag(current, TASK_OOM_VICTIM);
}
}
