// Until the I/O priority calls land: a task's priority is set in its I/O
// context, which is made when it has none.
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/errno.h>

extern "C" int set_task_ioprio(struct task_struct *task, int ioprio)
{
	struct io_context *fresh = task->io_context ? nullptr : io_context_alloc(GFP_ATOMIC, -1);
	spin_lock(&task->alloc_lock);
	if (!task->io_context && fresh) {
		task->io_context = fresh;
		fresh = nullptr;
	}
	struct io_context *ioc = task->io_context;
	if (ioc)
		ioc->ioprio = (u16)ioprio;
	spin_unlock(&task->alloc_lock);
	kfree(fresh);
	return ioc ? 0 : -ENOMEM;
}
