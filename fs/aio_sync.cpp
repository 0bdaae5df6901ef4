// The synchronous side of the request record: every plain read and write
// that goes through a file's asynchronous operation waits here when the
// operation queued it.
#include <orvane/aio.h>
#include <orvane/sched.h>
#include <orvane/export.h>

extern "C" {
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
