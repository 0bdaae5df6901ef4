// Congestion of backing devices, and the wait for it to clear. Apart from
// the device registry, so that the allocator's slow path does not bring the
// flusher machinery along.
#include <orvane/backing-dev.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/bitops.h>
#include <orvane/atomic.h>
#include <orvane/export.h>

extern "C" {

static struct waitqueue_head congestion_wait_queues[2] = {
	__WAITQUEUE_HEAD_INITIALIZER(congestion_wait_queues[0]),
	__WAITQUEUE_HEAD_INITIALIZER(congestion_wait_queues[1]),
};

void set_bdi_congested(struct backing_dev_info *bdi, int sync)
{
	set_bit(sync ? BDI_SYNC_CONGESTED : BDI_ASYNC_CONGESTED, &bdi->state);
}
EXPORT_SYMBOL(set_bdi_congested);

void clear_bdi_congested(struct backing_dev_info *bdi, int sync)
{
	struct waitqueue_head *wqh = &congestion_wait_queues[sync ? 1 : 0];
	clear_bit(sync ? BDI_SYNC_CONGESTED : BDI_ASYNC_CONGESTED, &bdi->state);
	smp_mb();
	if (waitqueue_active(wqh))
		__wake_up(wqh, TASK_NORMAL, 0, nullptr);
}
EXPORT_SYMBOL(clear_bdi_congested);

long congestion_wait(int sync, long timeout)
{
	struct waitqueue_head *wqh = &congestion_wait_queues[sync ? 1 : 0];
	DEFINE_WAIT(wait);
	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	long left = io_schedule_timeout_wait(timeout);
	finish_wait(wqh, &wait);
	return left;
}
EXPORT_SYMBOL(congestion_wait);

}
