// Per-process I/O contexts: what fork shares or makes, and the detach at
// exit. The schedulers' per-context data joins with the I/O schedulers.
#include <orvane/iocontext.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>

extern "C" {

struct io_context *io_context_alloc(gfp_t flags, int node)
{
	auto *ioc = (struct io_context *)kmalloc(sizeof(struct io_context), flags);
	if (ioc) {
		atomic_set(&ioc->refcount, 1);
		atomic_set(&ioc->nr_tasks, 1);
		ioc->ioprio = 0;
		ioc->last_waited = jiffies;
		ioc->nr_batch_requests = 0;
	}
	return ioc;
}

void io_context_exit_task(struct task_struct *task)
{
	struct io_context *ioc = task->io_context;
	if (!ioc)
		return;
	spin_lock(&task->alloc_lock);
	task->io_context = nullptr;
	spin_unlock(&task->alloc_lock);
	atomic_dec(&ioc->nr_tasks);
	if (atomic_dec_and_test(&ioc->refcount))
		kfree(ioc);
}

int get_task_ioprio(struct task_struct *task)
{
	return task->io_context ? task->io_context->ioprio : 4;
}

}
