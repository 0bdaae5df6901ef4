// The back half of the request road: the request function with its
// device, target and host flow control, dispatch to the host driver,
// completion in the block softirq, partial completion, retry and requeue.
//
// A device's queue lock and its host's lock are never held together here:
// every path that needs both lets one go before it takes the other.
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/jiffies.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/workqueue.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include <asm/time.h>
#include "scsi_priv.h"
#include "scsi_lib_internal.h"

namespace {

// Ticks the host is given to settle after a bus reset.
constexpr unsigned long SCSI_RESET_SETTLE = 2000;

// Command length by operation-code group; 0x7f carries its own.
u16 scsi_command_size(const u8 *cdb)
{
	static constexpr u8 group_len[8] = {6, 10, 10, 12, 16, 12, 10, 10};
	if (cdb[0] == 0x7f)
		return (u16)(cdb[7] + 8);
	return group_len[(cdb[0] >> 5) & 7];
}

struct scsi_upper_driver *scsi_cmd_to_driver(struct scsi_cmd *cmd)
{
	struct gendisk *disk = cmd->request->rq_disk;
	if (!disk || !disk->private_data)
		return nullptr;
	return *(struct scsi_upper_driver **)disk->private_data;
}

const char *scsi_disposition_word(int disp)
{
	switch (disp) {
	case DISP_SUCCESS:
		return "SUCCESS\n";
	case DISP_RETRY:
		return "RETRY\n";
	case DISP_FAILED:
		return "FAILED\n";
	case DISP_MLQUEUE:
		return "MLQUEUE\n";
	case DISP_TIMEOUT:
		return "TIMEOUT\n";
	default:
		return "UNKNOWN\n";
	}
}

// Gives back what a dispatch took: the host's and target's counts under
// the host lock, then the device's under its queue lock. A completion
// also ends every block countdown of its device, target and host.
void scsi_unbusy_counts(struct scsi_device *sdev, bool completed)
{
	struct scsi_host *shost = sdev->host;
	struct scsi_target *starget = scsi_target_of(sdev);
	struct blkdev_queue *q = sdev->queue;
	u32 flags;

	spin_lock_irqsave(shost->host_lock, flags);
	// An unbalanced release would wrap the count and stall the host for good.
	if (!WARN_ON(!shost->host_busy))
		shost->host_busy--;
	if (!WARN_ON(!starget->active_count))
		starget->active_count--;
	if (completed) {
		shost->host_block_count = 0;
		starget->target_block_count = 0;
	}
	if (scsi_host_in_recovery(shost) && (shost->failed_count || shost->eh_requests))
		scsi_eh_wake(shost);
	spin_unlock_irqrestore(shost->host_lock, flags);

	spin_lock_irqsave(q->queue_lock, flags);
	if (!WARN_ON(!sdev->active_count))
		sdev->active_count--;
	if (completed)
		sdev->device_blocked = 0;
	spin_unlock_irqrestore(q->queue_lock, flags);
}

// Host lock held.
void scsi_mark_starved(struct scsi_host *shost, struct scsi_device *sdev)
{
	if (list_empty(&sdev->starved_link))
		list_add_tail(&sdev->starved_link, &shost->starved_devices);
}

void scsi_unmark_starved(struct scsi_device *sdev)
{
	if (!list_empty(&sdev->starved_link))
		list_del_init(&sdev->starved_link);
}

// Queue lock held: whether the device takes one more command.
bool scsi_dev_queue_ready(struct blkdev_queue *q, struct scsi_device *sdev)
{
	if (sdev->active_count >= sdev->queue_depth)
		return false;
	if (sdev->active_count == 0 && sdev->device_blocked) {
		if (--sdev->device_blocked == 0) {
			if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
				road_sdev_printk(KERN_INFO, sdev, "unblocking device at zero depth\n");
		} else {
			blk_plug_device(q);
			return false;
		}
	}
	return !sdev->device_blocked;
}

// Host lock held.
bool scsi_target_queue_ready(struct scsi_host *shost, struct scsi_device *sdev)
{
	struct scsi_target *starget = scsi_target_of(sdev);
	if (starget->one_lun_at_a_time) {
		if (starget->single_lun_owner && starget->single_lun_owner != sdev)
			return false;
		starget->single_lun_owner = sdev;
	}
	if (starget->active_count == 0 && starget->target_block_count) {
		if (--starget->target_block_count)
			return false;
		printk(KERN_INFO "%s %s: unblocking target at zero depth\n", dev_driver_string(&starget->bus_device),
		       dev_name(&starget->bus_device));
	}
	if (scsi_target_is_busy(starget)) {
		scsi_mark_starved(shost, sdev);
		return false;
	}
	scsi_unmark_starved(sdev);
	return true;
}

// Host lock held.
bool scsi_host_queue_ready(struct scsi_host *shost, struct scsi_device *sdev)
{
	if (scsi_host_in_recovery(shost))
		return false;
	if (shost->host_busy == 0 && shost->host_block_count) {
		if (--shost->host_block_count)
			return false;
		printk("scsi%d unblocking host at zero depth\n", (int)shost->host_number);
	}
	if (scsi_host_is_busy(shost)) {
		scsi_mark_starved(shost, sdev);
		return false;
	}
	scsi_unmark_starved(sdev);
	return true;
}

// Fails a request the request function may not send: it takes the busy
// counts like a dispatch so that the ordinary completion gives them back.
// Entered and left with the queue lock held.
// The queue lock is dropped for the host lock in the middle.
void scsi_kill_request(struct request *rq, struct blkdev_queue *q) NO_THREAD_SAFETY_ANALYSIS
{
	blk_start_request(rq);
	struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
	if (!cmd) {
		printk(KERN_CRIT "impossible request in %s.\n", "scsi_kill_request");
		BUG();
	}
	struct scsi_device *sdev = cmd->device;
	struct scsi_host *shost = sdev->host;
	struct scsi_target *starget = scsi_target_of(sdev);
	road_cmd_printk(KERN_INFO, cmd, "killing request\n");
	scsi_reset_cmd_state(cmd);
	cmd->result = HOST_NO_CONNECT << 16;
	atomic_inc(&sdev->iorequest_cnt);
	sdev->active_count++;
	spin_unlock(q->queue_lock);
	spin_lock(shost->host_lock);
	shost->host_busy++;
	starget->active_count++;
	spin_unlock(shost->host_lock);
	spin_lock(q->queue_lock);
	blk_complete_request(rq);
}

// A single-LUN target lets each of its devices have a turn once the
// owner has finished.
void scsi_single_lun_run(struct scsi_device *current_sdev)
{
	struct scsi_host *shost = current_sdev->host;
	struct scsi_target *starget = scsi_target_of(current_sdev);
	u32 flags;

	spin_lock_irqsave(shost->host_lock, flags);
	starget->single_lun_owner = nullptr;
	spin_unlock_irqrestore(shost->host_lock, flags);

	blk_run_queue(current_sdev->queue);

	spin_lock_irqsave(shost->host_lock, flags);
	if (!starget->single_lun_owner) {
		struct scsi_device *sdev, *tmp;
		list_for_each_entry_safe(sdev, tmp, &starget->devices, target_link) {
			if (sdev == current_sdev || scsi_device_get(sdev))
				continue;
			spin_unlock_irqrestore(shost->host_lock, flags);
			blk_run_queue(sdev->queue);
			spin_lock_irqsave(shost->host_lock, flags);
			scsi_device_put(sdev);
		}
	}
	spin_unlock_irqrestore(shost->host_lock, flags);
}

// Puts a started request back at the head of its queue for another try,
// keeping its command; the queue runs again from the block work queue so
// that a completion never re-enters the request function.
void scsi_put_back(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	struct blkdev_queue *q = sdev->queue;
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	blk_requeue_request(q, cmd->request);
	spin_unlock_irqrestore(q->queue_lock, flags);
	kblockd_schedule_work(q, &sdev->restart_work);
}

enum class completion_action { fail, reprep, retry, delayed_retry };

} // namespace

extern "C" {

void scsi_trace_send(struct scsi_cmd *cmd)
{
	if (!scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 1))
		return;
	road_cmd_printk(KERN_INFO, cmd, "Send: ");
	if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 2))
		printk("0x%p ", cmd);
	printk("\n");
	scsi_print_command(cmd);
	if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
		printk(KERN_INFO "buffer = 0x%p, bufflen = %d, queuecommand 0x%p\n", scsi_sglist(cmd),
		       (int)scsi_bufflen(cmd), (void *)cmd->device->host->methods->queuecommand);
}

void scsi_trace_done(struct scsi_cmd *cmd, int disp)
{
	bool worth = cmd->result || disp != DISP_SUCCESS;
	if (!scsi_log_enabled(SCSI_LOG_MLCOMPLETE_SHIFT, 1) &&
	    !(worth && scsi_log_enabled(SCSI_LOG_MLCOMPLETE_SHIFT, 0)))
		return;
	road_cmd_printk(KERN_INFO, cmd, "Done: ");
	if (scsi_log_enabled(SCSI_LOG_MLCOMPLETE_SHIFT, 2))
		printk("0x%p ", cmd);
	printk("%s", scsi_disposition_word(disp));
	scsi_print_result(cmd);
	scsi_print_command(cmd);
	if (scsi_status_code(cmd->result) == (SAM_STAT_CHECK_CONDITION >> 1))
		scsi_print_sense("", cmd);
	if (scsi_log_enabled(SCSI_LOG_MLCOMPLETE_SHIFT, 3)) {
		struct scsi_host *shost = cmd->device->host;
		road_cmd_printk(KERN_INFO, cmd, "scsi host busy %d failed %d\n", (int)shost->host_busy,
				(int)shost->failed_count);
	}
}

void scsi_reset_cmd_state(struct scsi_cmd *cmd)
{
	cmd->serial = 0;
	scsi_set_resid(cmd, 0);
	memset(cmd->sense, 0, SCSI_SENSE_BUFFERSIZE);
	if (cmd->cdb_length == 0)
		cmd->cdb_length = scsi_command_size(cmd->cdb);
}

void scsi_unbusy(struct scsi_device *sdev) { scsi_unbusy_counts(sdev, false); }

int scsi_queue_busy(struct blkdev_queue *q)
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	if (!sdev)
		return 0;
	struct scsi_host *shost = sdev->host;
	return scsi_host_in_recovery(shost) || scsi_host_is_busy(shost) || scsi_target_is_busy(scsi_target_of(sdev)) ||
	       sdev->active_count >= sdev->queue_depth || sdev->device_blocked;
}

int scsi_mlqueue_reinsert(struct scsi_cmd *cmd, int reason, int unbusy)
{
	struct scsi_device *sdev = cmd->device;
	struct scsi_host *shost = sdev->host;
	struct scsi_target *starget = scsi_target_of(sdev);
	struct blkdev_queue *q = sdev->queue;
	u32 flags;

	if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 1))
		printk("Inserting command %p into mlqueue\n", cmd);
	if (reason == QUEUE_HOST_BUSY || reason == QUEUE_TARGET_BUSY) {
		spin_lock_irqsave(shost->host_lock, flags);
		if (reason == QUEUE_HOST_BUSY)
			shost->host_block_count = shost->host_block_limit;
		else
			starget->target_block_count = starget->target_block_limit;
		spin_unlock_irqrestore(shost->host_lock, flags);
	} else if (reason == QUEUE_DEVICE_BUSY) {
		spin_lock_irqsave(q->queue_lock, flags);
		sdev->device_blocked = sdev->device_block_limit;
		spin_unlock_irqrestore(q->queue_lock, flags);
	}
	if (unbusy)
		scsi_unbusy(sdev);
	scsi_put_back(cmd);
	return 0;
}

int scsi_mlqueue_insert(struct scsi_cmd *cmd, int reason) { return scsi_mlqueue_reinsert(cmd, reason, 1); }

void scsi_kick_queue(struct blkdev_queue *q)
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	// A request killed on a removed device completes after its queue lost
	// the device: nothing is left to run.
	if (!sdev)
		return;
	struct scsi_host *shost = sdev->host;
	LIST_HEAD(starved);
	u32 flags;

	if (scsi_target_of(sdev)->one_lun_at_a_time)
		scsi_single_lun_run(sdev);

	spin_lock_irqsave(shost->host_lock, flags);
	list_splice_init(&shost->starved_devices, &starved);
	while (!list_empty(&starved) && !scsi_host_is_busy(shost)) {
		struct scsi_device *s = list_entry(starved.next, struct scsi_device, starved_link);
		list_del_init(&s->starved_link);
		if (scsi_target_is_busy(scsi_target_of(s))) {
			list_add_tail(&s->starved_link, &shost->starved_devices);
			continue;
		}
		spin_unlock(shost->host_lock);
		spin_lock(s->queue->queue_lock);
		__blk_run_queue(s->queue);
		spin_unlock(s->queue->queue_lock);
		spin_lock(shost->host_lock);
	}
	// The ones not served keep their turn ahead of newcomers.
	list_splice(&starved, &shost->starved_devices);
	spin_unlock_irqrestore(shost->host_lock, flags);

	blk_run_queue(q);
}

void scsi_run_all_queues(struct scsi_host *shost)
{
	struct scsi_device *sdev;
	shost_for_each_device(sdev, shost)
		scsi_kick_queue(sdev->queue);
}

void scsi_requeue_run_queue(struct work *work)
{
	struct scsi_device *sdev = container_of(work, struct scsi_device, restart_work);
	scsi_kick_queue(sdev->queue);
}

void scsi_requeue(struct blkdev_queue *q, struct scsi_cmd *cmd)
{
	struct request *rq = cmd->request;
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	scsi_unprep_request(rq);
	blk_requeue_request(q, rq);
	spin_unlock_irqrestore(q->queue_lock, flags);
	scsi_kick_queue(q);
}

void scsi_release_and_run(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	// The command may hold the last reference of its device.
	get_device(&sdev->bus_device);
	scsi_put_command(cmd);
	scsi_kick_queue(sdev->queue);
	put_device(&sdev->bus_device);
}

void scsi_mid_done(struct scsi_cmd *cmd) { blk_complete_request(cmd->request); }

int scsi_dispatch_cmnd(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	struct scsi_host *host = sdev->host;
	int rtn = 0;
	u32 flags;

	atomic_inc(&sdev->iorequest_cnt);
	if (sdev->state == SDS_DEL) {
		cmd->result = HOST_NO_CONNECT << 16;
		scsi_mid_done(cmd);
		return 0;
	}
	if (scsi_device_blocked(sdev)) {
		scsi_mlqueue_insert(cmd, QUEUE_DEVICE_BUSY);
		if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
			printk("queuecommand : device blocked \n");
		return 0;
	}
	// Before SCSI-3 the LUN travels in the top bits of the second byte.
	if (sdev->scsi_level >= 1 && sdev->scsi_level <= 3)
		cmd->cdb[1] = (u8)((cmd->cdb[1] & 0x1f) | ((sdev->lun << 5) & 0xe0));

	if (host->reset_pending) {
		unsigned long settled = host->last_reset_time + SCSI_RESET_SETTLE;
		unsigned long now = jiffies;
		if (time_before((u32)now, (u32)settled))
			for (unsigned long left = settled - now; left; left--)
				udelay(1000);
		host->reset_pending = 0;
	}

	scsi_trace_send(cmd);

	if (cmd->cdb_length > host->max_cmd_len) {
		if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
			printk("queuecommand : command too long. cdb_size=%d host->max_cmd_len=%d\n",
			       (int)cmd->cdb_length, (int)host->max_cmd_len);
		cmd->result = HOST_ABORT << 16;
		scsi_mid_done(cmd);
		goto out;
	}

	spin_lock_irqsave(host->host_lock, flags);
	cmd->serial = host->next_serial++;
	if (!cmd->serial)
		cmd->serial = host->next_serial++;
	if (host->state == SHS_DEL) {
		cmd->result = HOST_NO_CONNECT << 16;
		scsi_mid_done(cmd);
	} else {
		rtn = host->methods->queuecommand(cmd, scsi_mid_done);
	}
	spin_unlock_irqrestore(host->host_lock, flags);

	if (rtn) {
		// The driver does not hold it.
		cmd->serial = 0;
		if (rtn != QUEUE_DEVICE_BUSY && rtn != QUEUE_TARGET_BUSY)
			rtn = QUEUE_HOST_BUSY;
		scsi_mlqueue_insert(cmd, rtn);
		if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
			printk("queuecommand : request rejected\n");
	}
out:
	if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 3))
		printk("leaving scsi_dispatch_cmnd()\n");
	return rtn;
}

// Entered and left with the queue lock held, interrupts off; each command
// drops it to take the host lock and to dispatch.
void scsi_request_fn(struct blkdev_queue *q) NO_THREAD_SAFETY_ANALYSIS
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	struct request *rq;

	if (!sdev) {
		// Released queue: what is left fails.
		while ((rq = blk_peek_request(q)))
			scsi_kill_request(rq, q);
		return;
	}
	if (!get_device(&sdev->bus_device))
		return;
	struct scsi_host *shost = sdev->host;
	while (!blk_queue_plugged(q)) {
		rq = blk_peek_request(q);
		if (!rq || !scsi_dev_queue_ready(q, sdev))
			break;
		if (!scsi_device_online(sdev)) {
			road_sdev_printk(KERN_ERR, sdev, "rejecting I/O to offline device\n");
			scsi_kill_request(rq, q);
			continue;
		}
		if (!blk_queue_flag(q, QUEUE_FLAG_QUEUED) || blk_queue_start_tag(q, rq))
			blk_start_request(rq);
		sdev->active_count++;
		spin_unlock(q->queue_lock);

		struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
		if (!cmd) {
			printk(KERN_CRIT "impossible request in %s.\n", "scsi_request_fn");
			blk_dump_rq_flags(rq, "scsi_request_fn");
			BUG();
		}

		spin_lock(shost->host_lock);
		if (blk_queue_flag(q, QUEUE_FLAG_QUEUED) && !(rq->cmd_flags & REQ_QUEUED)) {
			scsi_mark_starved(shost, sdev);
			goto not_ready;
		}
		if (!scsi_target_queue_ready(shost, sdev) || !scsi_host_queue_ready(shost, sdev))
			goto not_ready;
		scsi_target_of(sdev)->active_count++;
		shost->host_busy++;
		spin_unlock_irq(shost->host_lock);

		scsi_reset_cmd_state(cmd);
		int rtn = scsi_dispatch_cmnd(cmd);
		spin_lock_irq(q->queue_lock);
		if (rtn) {
			if (sdev->active_count == 0)
				blk_plug_device(q);
			break;
		}
	}
	goto out;

not_ready:
	spin_unlock_irq(shost->host_lock);
	spin_lock_irq(q->queue_lock);
	blk_requeue_request(q, rq);
	// Nothing in flight would run the queue again.
	if (--sdev->active_count == 0)
		blk_plug_device(q);
out:
	spin_unlock_irq(q->queue_lock);
	put_device(&sdev->bus_device);
	spin_lock_irq(q->queue_lock);
}

void scsi_complete_rq(struct request *rq)
{
	struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
	struct scsi_device *sdev = cmd->device;

	INIT_LIST_HEAD(&cmd->eh_link);
	cmd->serial = 0;
	atomic_inc(&sdev->iodone_cnt);
	if (cmd->result)
		atomic_inc(&sdev->ioerr_cnt);

	int disp = scsi_decide_disposition(cmd);
	unsigned long wait_for = (unsigned long)(cmd->allowed_retries + 1) * rq->timeout;
	if (disp != DISP_SUCCESS && time_after((u32)jiffies, (u32)(cmd->alloc_time + wait_for))) {
		road_sdev_printk(KERN_ERR, sdev, "timing out command, waited %lus\n", wait_for / 1000);
		disp = DISP_SUCCESS;
	}
	scsi_trace_done(cmd, disp);

	switch (disp) {
	case DISP_SUCCESS:
		scsi_finish_command(cmd);
		break;
	case DISP_RETRY:
		scsi_mlqueue_insert(cmd, QUEUE_EH_RETRY);
		break;
	case DISP_MLQUEUE:
		scsi_mlqueue_insert(cmd, QUEUE_DEVICE_BUSY);
		break;
	default:
		if (!scsi_eh_add_command(cmd, 0))
			scsi_finish_command(cmd);
	}
}

void scsi_finish_command(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	struct request *rq = cmd->request;

	scsi_unbusy_counts(sdev, true);
	if ((cmd->sense[0] & 0x70) == 0x70)
		cmd->result |= DRV_SENSE << 24;
	if (scsi_log_enabled(SCSI_LOG_MLCOMPLETE_SHIFT, 4))
		road_sdev_printk(KERN_INFO, sdev, "Notifying upper driver of completion (result %x)\n", cmd->result);

	// A device is not trusted with the size of what it did not move: a
	// residue beyond the transfer means nothing of it can be counted on.
	int resid = scsi_get_resid(cmd);
	if (resid < 0 || (unsigned)resid > scsi_bufflen(cmd)) {
		road_cmd_printk(KERN_ERR, cmd, "residue %d of a %u-byte transfer refused\n", resid, scsi_bufflen(cmd));
		scsi_set_resid(cmd, (int)scsi_bufflen(cmd));
		if (!cmd->result)
			set_host_byte_of(&cmd->result, HOST_ERROR);
	}

	unsigned good_bytes = scsi_bufflen(cmd);
	if (!blk_pc_request(rq)) {
		struct scsi_upper_driver *drv = scsi_cmd_to_driver(cmd);
		int good = drv && drv->done ? drv->done(cmd) : (int)good_bytes;
		// Nor is an upper driver's count beyond the transfer.
		if (good < 0)
			good = 0;
		if ((unsigned)good > scsi_bufflen(cmd))
			good = (int)scsi_bufflen(cmd);
		if (!drv || !drv->done || (unsigned)good == scsi_bufflen(cmd))
			good -= scsi_get_resid(cmd);
		good_bytes = (unsigned)good;
	}
	scsi_finish_io(cmd, good_bytes);
}

void scsi_finish_io(struct scsi_cmd *cmd, unsigned good_bytes)
{
	int result = cmd->result;
	struct request *rq = cmd->request;
	struct blkdev_queue *q = cmd->device->queue;
	struct scsi_sense_info si = {};
	bool sense_valid = false, sense_deferred = false;
	int error = 0;

	if (result) {
		sense_valid = scsi_command_normalize_sense(cmd, &si);
		sense_deferred = sense_valid && scsi_sense_is_deferred(&si);
	}

	if (blk_pc_request(rq)) {
		rq->errors = result;
		if (result) {
			if (sense_valid && rq->sense) {
				unsigned len = 8u + cmd->sense[7];
				if (len > SCSI_SENSE_BUFFERSIZE)
					len = SCSI_SENSE_BUFFERSIZE;
				memcpy(rq->sense, cmd->sense, len);
				rq->sense_len = len;
			}
			error = sense_deferred ? 0 : -EIO;
		}
		rq->resid_len = (u32)scsi_get_resid(cmd);
		if (rq->next_rq) {
			auto *bidi = (struct scsi_data_buffer *)rq->next_rq->special;
			rq->next_rq->resid_len = bidi ? (u32)bidi->residual : 0;
			scsi_release_buffers(cmd);
			blk_end_request_all(rq, 0);
			scsi_release_and_run(cmd);
			return;
		}
	}
	// Only pass-through requests come in pairs.
	BUG_ON(rq->next_rq);

	if (scsi_log_enabled(SCSI_LOG_HLCOMPLETE_SHIFT, 1))
		printk("%u sectors total, %d bytes done.\n", blk_rq_sectors(rq), (int)good_bytes);

	if (sense_valid && si.sense_key == RECOVERED_ERROR) {
		if (!(si.asc == 0x00 && si.ascq == 0x1d) && !(rq->cmd_flags & REQ_QUIET))
			scsi_print_sense("", cmd);
		result = 0;
		error = 0;
	}

	u32 before = blk_rq_bytes(rq);
	if (!blk_end_request(rq, error, good_bytes)) {
		scsi_free_data_buffers(cmd);
		scsi_release_and_run(cmd);
		return;
	}
	bool partly_done = blk_rq_bytes(rq) < before;

	if (error && scsi_cmd_no_retry(cmd)) {
		blk_end_request_all(rq, error);
		scsi_free_data_buffers(cmd);
		scsi_release_and_run(cmd);
		return;
	}
	if (result == 0) {
		// The rest becomes a new command.
		scsi_release_buffers(cmd);
		scsi_requeue(q, cmd);
		return;
	}

	error = -EIO;
	completion_action action = completion_action::fail;
	const char *text = nullptr;
	struct scsi_device *sdev = cmd->device;
	if (host_byte(result) == HOST_RESET) {
		action = completion_action::retry;
	} else if (sense_valid && !sense_deferred) {
		switch (si.sense_key) {
		case UNIT_ATTENTION:
			if (sdev->removable) {
				sdev->media_changed = 1;
				text = "Media Changed";
			} else {
				action = completion_action::retry;
			}
			break;
		case ILLEGAL_REQUEST:
			if (sdev->rw10 && si.asc == 0x20 && si.ascq == 0x00 && (cmd->cdb[0] == 0x28 || cmd->cdb[0] == 0x2a)) {
				// The device wants 6-byte commands.
				sdev->rw10 = 0;
				action = completion_action::reprep;
			} else if (si.asc == 0x10) {
				text = "Host Data Integrity Failure";
			}
			break;
		case ABORTED_COMMAND:
			if (si.asc == 0x10)
				text = "Target Data Integrity Failure";
			break;
		case NOT_READY:
			if (si.asc == 0x04 && (si.ascq == 0x01 || (si.ascq >= 0x04 && si.ascq <= 0x09)))
				action = completion_action::delayed_retry;
			else
				text = "Device not ready";
			break;
		case VOLUME_OVERFLOW:
			break;
		default:
			text = "Unhandled sense code";
		}
	} else {
		text = "Unhandled error code";
	}

	// A retry resends the command as it was built, over the bytes already
	// handed back: once part of the request is done, only a new command
	// for the rest is safe.
	if (partly_done && (action == completion_action::retry || action == completion_action::delayed_retry)) {
		if (action == completion_action::delayed_retry) {
			u32 flags;
			spin_lock_irqsave(q->queue_lock, flags);
			sdev->device_blocked = sdev->device_block_limit;
			spin_unlock_irqrestore(q->queue_lock, flags);
		}
		action = completion_action::reprep;
	}

	switch (action) {
	case completion_action::fail:
		scsi_release_buffers(cmd);
		if (!(rq->cmd_flags & REQ_QUIET)) {
			if (text)
				road_cmd_printk(KERN_INFO, cmd, "%s\n", text);
			scsi_print_result(cmd);
			if (driver_byte(result) & DRV_SENSE)
				scsi_print_sense("", cmd);
			scsi_print_command(cmd);
		}
		if (blk_end_request_err(rq, error))
			scsi_requeue(q, cmd);
		else
			scsi_release_and_run(cmd);
		break;
	case completion_action::reprep:
		scsi_release_buffers(cmd);
		scsi_requeue(q, cmd);
		break;
	case completion_action::retry:
		scsi_mlqueue_reinsert(cmd, QUEUE_EH_RETRY, 0);
		break;
	case completion_action::delayed_retry:
		scsi_mlqueue_reinsert(cmd, QUEUE_DEVICE_BUSY, 0);
		break;
	}
}

}
