// The attribute helpers the kernel's own services use: the process told
// about ctrl-alt-del, and the core limit of programs started from the
// kernel.
#include <orvane/reboot.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>

extern "C" {

struct pid *cad_pid;

void umh_clear_core_limit(void)
{
	struct task_struct *leader = current->thread_group_leader;
	struct signal_cache *sig = current->group_signals;
	if (!sig) // a bare thread record keeps no limits
		return;
	spin_lock(&leader->alloc_lock);
	sig->rlimits[RLIMIT_CORE] = {0, 0};
	spin_unlock(&leader->alloc_lock);
}

}
