// Until I/O priorities and per-task contexts are built: the current task's
// context is made on first use, and merged requests keep the better class.
#include <orvane/ioprio.h>
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>

extern "C" {

struct io_context *io_context_current(gfp_t flags, int node)
{
	struct task_struct *task = current;
	if (task->io_context)
		return task->io_context;
	struct io_context *ioc = io_context_alloc(flags, node);
	if (ioc) {
		spin_lock(&task->alloc_lock);
		task->io_context = ioc;
		spin_unlock(&task->alloc_lock);
	}
	return ioc;
}

u16 ioprio_pick_best(u16 aprio, u16 bprio)
{
	// Class none counts as best-effort (2); the lower class wins.
	unsigned aclass = IOPRIO_PRIO_CLASS(aprio) ? IOPRIO_PRIO_CLASS(aprio) : 2;
	unsigned bclass = IOPRIO_PRIO_CLASS(bprio) ? IOPRIO_PRIO_CLASS(bprio) : 2;
	if (aclass == bclass)
		return aprio < bprio ? aprio : bprio;
	return aclass < bclass ? aprio : bprio;
}

}
