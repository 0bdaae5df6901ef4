// Executing prepared requests (packet commands, driver requests): queued
// at the front or back of dispatch, with or without waiting for the end.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/completion.h>
#include <orvane/softlockup.h>
#include <orvane/string.h>
#include <orvane/irqflags.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Sense bytes a command may return.
static constexpr u32 SENSE_BUFFER_SIZE = 96;

extern "C" {

void blk_request_sync_done(struct request *rq, int error)
{
	auto *waiting = (struct completion *)rq->end_io_data;
	rq->end_io_data = nullptr;
	__blk_put_request(rq->q, rq);
	complete(waiting);
}

void blk_execute_rq_nowait(struct blkdev_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head,
			   rq_end_io_fn *done)
{
	int where = at_head ? ELEVATOR_INSERT_FRONT : ELEVATOR_INSERT_BACK;
	if (blk_queue_dead(q)) {
		rq->errors = -ENXIO;
		if (done)
			done(rq, rq->errors);
		return;
	}
	rq->rq_disk = bd_disk;
	rq->end_io = done;
	// The request may be finished and freed as soon as the queue runs.
	bool pm_resume = rq->cmd_type == REQ_TYPE_PM_RESUME;
	WARN_ON(irqs_disabled());
	spin_lock_irq(q->queue_lock);
	__elv_add_request(q, rq, where, 1);
	blk_unplug_locked(q);
	// A stopped queue would not run a resume request.
	if (pm_resume && q->request_fn)
		q->request_fn(q);
	spin_unlock_irq(q->queue_lock);
}
EXPORT_SYMBOL(blk_execute_rq_nowait);

int blk_execute_rq(struct blkdev_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head)
{
	struct completion wait;
	char sense[SENSE_BUFFER_SIZE];
	bool own_sense = false;

	init_completion(&wait);
	rq->ref_count++;
	if (!rq->sense) {
		memset(sense, 0, sizeof(sense));
		rq->sense = sense;
		rq->sense_len = 0;
		own_sense = true;
	}
	rq->end_io_data = &wait;
	blk_execute_rq_nowait(q, bd_disk, rq, at_head, blk_request_sync_done);

	// Waiting in slices keeps the hung-task watchdog quiet.
	unsigned long hang_check = hung_task_timeout_secs;
	if (hang_check)
		while (!wait_for_completion_timeout(&wait, hang_check * (HZ / 2)))
			;
	else
		wait_for_completion(&wait);

	// The buffer on this stack must not outlive the call.
	if (own_sense)
		rq->sense = nullptr;
	return rq->errors ? -EIO : 0;
}
EXPORT_SYMBOL(blk_execute_rq);

}
