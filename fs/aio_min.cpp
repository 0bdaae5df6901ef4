// No asynchronous I/O contexts. A synchronous request waits for its one
// user to go, which only an operation that queued it gives back.
#include <orvane/aio.h>
#include <orvane/sched.h>
#include <orvane/export.h>

extern "C" {
void exit_aio(struct mm_struct *) {}

ssize_t wait_on_sync_kiocb(struct kiocb *iocb)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&iocb->ki_users, __ATOMIC_ACQUIRE))
			break;
		io_schedule();
	}
	set_current_state(TASK_RUNNING);
	return (ssize_t)(s32)iocb->ki_user_data;
}
EXPORT_SYMBOL(wait_on_sync_kiocb);
}
