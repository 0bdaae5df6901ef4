// I/O priorities: per task, kept in its I/O context, and the rule that
// picks the better one when two requests merge.
#include <orvane/ioprio.h>
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/init.h>

// Class none counts as best-effort at the same level.
static int ioprio_normalised(u16 prio)
{
	if (IOPRIO_PRIO_CLASS(prio) == IOPRIO_CLASS_NONE)
		return IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_PRIO_DATA(prio));
	return prio;
}

extern "C" {

int get_task_ioprio(struct task_struct *task)
{
	spin_lock(&task->alloc_lock);
	int prio = task->io_context ? task->io_context->ioprio : IOPRIO_DEFAULT_NOCTX;
	spin_unlock(&task->alloc_lock);
	return prio;
}

int set_task_ioprio(struct task_struct *task, int ioprio)
{
	const struct cred *me = current->cred, *tc = task->real_cred;
	if (tc->uid != me->euid && tc->uid != me->uid && !capable(CAP_SYS_NICE))
		return -EPERM;
	int err = capability_setioprio_allow(task, ioprio);
	if (err)
		return err;
	spin_lock(&task->alloc_lock);
	struct io_context *ioc = task->io_context;
	if (!ioc) {
		ioc = io_context_alloc(GFP_ATOMIC, -1);
		if (!ioc) {
			spin_unlock(&task->alloc_lock);
			return -ENOMEM;
		}
		task->io_context = ioc;
	}
	ioc->ioprio = (u16)ioprio;
	ioc->ioprio_changed = 1;
	spin_unlock(&task->alloc_lock);
	return 0;
}

// Comparing the raw values would let a class-none priority beat a
// best-effort one of a better level: compare them as best-effort.
u16 ioprio_pick_best(u16 aprio, u16 bprio)
{
	int a = ioprio_normalised(aprio), b = ioprio_normalised(bprio);
	if (IOPRIO_PRIO_CLASS(a) != IOPRIO_PRIO_CLASS(b))
		return IOPRIO_PRIO_CLASS(a) < IOPRIO_PRIO_CLASS(b) ? aprio : bprio;
	return b < a ? bprio : aprio;
}

}
