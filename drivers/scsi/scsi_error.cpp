// drivers/scsi/scsi_error.cpp: the "scsi_eh_%d" thread and the default
// recovery (sense, abort, then ever larger resets, then offline), the
// commands it borrows and the resets asked for from outside.
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/completion.h>
#include <orvane/kthread.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/wait.h>
#include "scsi_priv.h"
#include "scsi_error_priv.h"

namespace {

constexpr unsigned long EH_CMD_TIMEOUT = 10000; // REQUEST SENSE, TEST UNIT READY
constexpr unsigned EH_SETTLE_MS = 10000;

const char *thread_name(void) { return get_current()->comm; }


void eh_done(struct scsi_cmd *cmd);

// The disposition of a command the error handler itself sent.
int eh_completed_normally(struct scsi_cmd *cmd)
{
	u8 host = host_byte(cmd->result);
	if (host == HOST_RESET)
		return scsi_classify_sense(cmd);
	if (host != HOST_OK || msg_byte(cmd->result) != COMMAND_COMPLETE)
		return DISP_FAILED;
	switch (scsi_eh_status(cmd->result)) {
	case SAM_STAT_GOOD:
	case SAM_STAT_COMMAND_TERMINATED:
	case SAM_STAT_CONDITION_MET:
	case SAM_STAT_INTERMEDIATE:
	case SAM_STAT_INTERMEDIATE_CONDITION_MET:
		return DISP_SUCCESS;
	case SAM_STAT_CHECK_CONDITION:
		return scsi_classify_sense(cmd);
	default:
		return DISP_FAILED;
	}
}

int try_abort(struct scsi_cmd *cmd)
{
	// Completed after its timer fired: nothing left at the driver.
	if (!cmd->serial)
		return DISP_SUCCESS;
	struct scsi_host *shost = cmd->device->host;
	if (!shost->methods->eh_abort)
		return DISP_FAILED;
	return shost->methods->eh_abort(cmd);
}

void set_reset_flags(struct scsi_device *sdev)
{
	sdev->saw_reset = 1;
	sdev->expect_unit_attention = 1;
}

int try_device_reset(struct scsi_cmd *cmd)
{
	struct scsi_host *shost = cmd->device->host;
	if (!shost->methods->eh_device_reset)
		return DISP_FAILED;
	int rc = shost->methods->eh_device_reset(cmd);
	if (rc == DISP_SUCCESS)
		set_reset_flags(cmd->device);
	return rc;
}

int try_target_reset(struct scsi_cmd *cmd)
{
	struct scsi_host *shost = cmd->device->host;
	if (!shost->methods->eh_target_reset)
		return DISP_FAILED;
	int rc = shost->methods->eh_target_reset(cmd);
	if (rc == DISP_SUCCESS) {
		u32 flags;
		spin_lock_irqsave(shost->host_lock, flags);
		scsi_report_device_reset(shost, cmd->device->channel, cmd->device->id);
		spin_unlock_irqrestore(shost->host_lock, flags);
	}
	return rc;
}

void settle_and_report(struct scsi_cmd *cmd)
{
	struct scsi_host *shost = cmd->device->host;
	if (!shost->methods->skip_settle_delay)
		msleep(EH_SETTLE_MS);
	u32 flags;
	spin_lock_irqsave(shost->host_lock, flags);
	scsi_report_bus_reset(shost, cmd->device->channel);
	spin_unlock_irqrestore(shost->host_lock, flags);
}

int try_bus_reset(struct scsi_cmd *cmd)
{
	struct scsi_host *shost = cmd->device->host;
	if (scsi_eh_log(3))
		printk("%s: Snd Bus RST\n", "scsi_try_bus_reset");
	if (!shost->methods->eh_bus_reset)
		return DISP_FAILED;
	int rc = shost->methods->eh_bus_reset(cmd);
	if (rc == DISP_SUCCESS)
		settle_and_report(cmd);
	return rc;
}

int try_host_reset(struct scsi_cmd *cmd)
{
	struct scsi_host *shost = cmd->device->host;
	if (scsi_eh_log(3))
		printk("%s: Snd Host RST\n", "scsi_try_host_reset");
	if (!shost->methods->eh_host_reset)
		return DISP_FAILED;
	int rc = shost->methods->eh_host_reset(cmd);
	if (rc == DISP_SUCCESS)
		settle_and_report(cmd);
	return rc;
}

// A recovery command that timed out must leave the driver before reuse.
void abort_or_reset(struct scsi_cmd *cmd)
{
	if (try_abort(cmd) == DISP_SUCCESS)
		return;
	if (try_device_reset(cmd) == DISP_SUCCESS)
		return;
	if (try_target_reset(cmd) == DISP_SUCCESS)
		return;
	if (try_bus_reset(cmd) == DISP_SUCCESS)
		return;
	try_host_reset(cmd);
}

void eh_done(struct scsi_cmd *cmd)
{
	if (scsi_eh_log(3))
		printk("%s scmd: %p result: %x\n", "scsi_eh_done", (void *)cmd, cmd->result);
	struct completion *done = cmd->device->host->eh_wait_done;
	if (done)
		complete(done);
}

int send_eh_cmnd(struct scsi_cmd *cmd, const u8 *cdb, int cdb_len, unsigned long timeout, unsigned sense_bytes)
{
	struct scsi_device *sdev = cmd->device;
	struct scsi_host *shost = sdev->host;
	struct scsi_eh_saved_state ses;
	struct completion done;
	u32 flags;

	scsi_eh_prep_cmnd(cmd, &ses, cdb, cdb_len, sense_bytes);
	init_completion(&done);
	shost->eh_wait_done = &done;

	spin_lock_irqsave(shost->host_lock, flags);
	shost->methods->queuecommand(cmd, eh_done);
	spin_unlock_irqrestore(shost->host_lock, flags);

	unsigned long left = wait_for_completion_timeout(&done, timeout);
	shost->eh_wait_done = nullptr;
	if (scsi_eh_log(3))
		printk("%s: scmd: %p, timeleft: %ld\n", "scsi_send_eh_cmnd", (void *)cmd, (long)left);

	int rtn;
	if (left) {
		rtn = eh_completed_normally(cmd);
		if (scsi_eh_log(3))
			printk("%s: scsi_eh_completed_normally %x\n", "scsi_send_eh_cmnd", rtn);
		switch (rtn) {
		case DISP_SUCCESS:
		case DISP_RETRY:
		case DISP_FAILED:
			break;
		case DISP_MLQUEUE:
			rtn = DISP_RETRY;
			break;
		default:
			rtn = DISP_FAILED;
		}
	} else {
		abort_or_reset(cmd);
		rtn = DISP_FAILED;
	}
	scsi_eh_restore_cmnd(cmd, &ses);
	return rtn;
}

int request_sense(struct scsi_cmd *cmd)
{
	return send_eh_cmnd(cmd, nullptr, 0, EH_CMD_TIMEOUT, SCSI_SENSE_BUFFERSIZE);
}

bool cmd_online(struct scsi_cmd *cmd) { return scsi_device_online(cmd->device); }

void print_requesting_sense(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	struct gendisk *disk = cmd->request ? cmd->request->rq_disk : nullptr;
	if (disk)
		printk("<6>%s %s: [%s] %s: requesting sense\n", scsi_eh_drv_name(sdev), sdev_name(sdev), disk->disk_name,
		       thread_name());
	else
		printk("<6>%s %s: %s: requesting sense\n", scsi_eh_drv_name(sdev), sdev_name(sdev), thread_name());
}

// Finishes every command of the work list that pick selects.
template <typename Pick>
void finish_matching(struct list_head *work_q, struct list_head *done_q, Pick pick)
{
	struct scsi_cmd *cmd, *next;
	list_for_each_entry_safe(cmd, next, work_q, eh_link) {
		if (pick(cmd))
			scsi_eh_finish_cmd(cmd, done_q);
	}
}

void eh_start_units(struct scsi_host *shost, struct list_head *work_q, struct list_head *done_q)
{
	struct scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		if (list_empty(work_q)) {
			scsi_device_put(sdev);
			break;
		}
		struct scsi_cmd *pick = nullptr, *cmd;
		list_for_each_entry(cmd, work_q, eh_link) {
			struct scsi_sense_info si;
			if (cmd->device == sdev && scsi_command_normalize_sense(cmd, &si) &&
			    scsi_classify_sense(cmd) == DISP_FAILED) {
				pick = cmd;
				break;
			}
		}
		if (!pick)
			continue;
		if (scsi_eh_log(3))
			printk("%s: Sending START_UNIT to sdev: 0x%p\n", thread_name(), (void *)sdev);
		if (!scsi_eh_start_unit(pick)) {
			if (!scsi_device_online(sdev) || !scsi_eh_tur(pick))
				finish_matching(work_q, done_q, [&](struct scsi_cmd *c) { return c->device == sdev; });
		} else if (scsi_eh_log(3)) {
			printk("%s: START_UNIT failed to sdev: 0x%p\n", thread_name(), (void *)sdev);
		}
	}
}

void eh_device_resets(struct scsi_host *shost, struct list_head *work_q, struct list_head *done_q)
{
	struct scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		if (list_empty(work_q)) {
			scsi_device_put(sdev);
			break;
		}
		struct scsi_cmd *first = nullptr, *cmd;
		list_for_each_entry(cmd, work_q, eh_link) {
			if (cmd->device == sdev) {
				first = cmd;
				break;
			}
		}
		if (!first)
			continue;
		if (scsi_eh_log(3))
			printk("%s: Sending BDR sdev: 0x%p\n", thread_name(), (void *)sdev);
		if (try_device_reset(first) == DISP_SUCCESS) {
			if (!scsi_device_online(sdev) || !scsi_eh_tur(first))
				finish_matching(work_q, done_q, [&](struct scsi_cmd *c) { return c->device == sdev; });
		} else if (scsi_eh_log(3)) {
			printk("%s: BDR failed sdev:0x%p\n", thread_name(), (void *)sdev);
		}
	}
}

void eh_target_resets(struct list_head *work_q, struct list_head *done_q)
{
	unsigned id = 0;
	do {
		if (list_empty(work_q))
			return;
		struct scsi_cmd *pick = nullptr, *cmd;
		list_for_each_entry(cmd, work_q, eh_link) {
			if (cmd->device->id == id) {
				pick = cmd;
				break;
			}
			if (cmd->device->id > id && (!pick || cmd->device->id < pick->device->id))
				pick = cmd;
		}
		if (!pick)
			return;
		id = pick->device->id;
		if (scsi_eh_log(3))
			printk("%s: Sending target reset to target %d\n", thread_name(), id);
		if (try_target_reset(pick) == DISP_SUCCESS) {
			finish_matching(work_q, done_q, [&](struct scsi_cmd *c) {
				return c->device->id == id && (!cmd_online(c) || !scsi_eh_tur(pick));
			});
		} else if (scsi_eh_log(3)) {
			printk("%s: Target reset failed target: %d\n", thread_name(), id);
		}
		id++;
	} while (id != 0);
}

void eh_bus_resets(struct scsi_host *shost, struct list_head *work_q, struct list_head *done_q)
{
	for (unsigned chan = 0; chan <= shost->channel_limit; chan++) {
		if (list_empty(work_q))
			return;
		struct scsi_cmd *first = nullptr, *cmd;
		list_for_each_entry(cmd, work_q, eh_link) {
			if (cmd->device->channel == chan) {
				first = cmd;
				break;
			}
		}
		if (!first)
			continue;
		if (scsi_eh_log(3))
			printk("%s: Sending BRST chan: %d\n", thread_name(), chan);
		if (try_bus_reset(first) == DISP_SUCCESS) {
			finish_matching(work_q, done_q, [&](struct scsi_cmd *c) {
				return c->device->channel == chan && (!cmd_online(c) || !scsi_eh_tur(c));
			});
		} else if (scsi_eh_log(3)) {
			printk("%s: BRST failed chan: %d\n", thread_name(), chan);
		}
		if (chan == ~0u)
			break;
	}
}

void eh_host_reset(struct list_head *work_q, struct list_head *done_q)
{
	if (list_empty(work_q))
		return;
	struct scsi_cmd *first = list_first_entry(work_q, struct scsi_cmd, eh_link);
	if (scsi_eh_log(3))
		printk("%s: Sending HRST\n", thread_name());
	if (try_host_reset(first) == DISP_SUCCESS) {
		finish_matching(work_q, done_q, [&](struct scsi_cmd *c) {
			return !cmd_online(c) || (!scsi_eh_start_unit(c) && !scsi_eh_tur(c)) || !scsi_eh_tur(c);
		});
	} else if (scsi_eh_log(3)) {
		printk("%s: HRST failed\n", thread_name());
	}
}

void eh_offline(struct list_head *work_q, struct list_head *done_q)
{
	struct scsi_cmd *cmd, *next;
	list_for_each_entry_safe(cmd, next, work_q, eh_link) {
		struct scsi_device *sdev = cmd->device;
		printk("<6>%s %s: Device offlined - not ready after error recovery\n", scsi_eh_drv_name(sdev),
		       sdev_name(sdev));
		scsi_device_set_state(sdev, SDS_OFFLINE);
		scsi_eh_finish_cmd(cmd, done_q);
	}
}

void eh_prt_fail_stats(struct scsi_host *shost, struct list_head *work_q)
{
	int total = 0, devices = 0;
	struct scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		int failed = 0, cancel = 0;
		struct scsi_cmd *cmd;
		list_for_each_entry(cmd, work_q, eh_link) {
			if (cmd->device != sdev)
				continue;
			if (cmd->eh_flags & EH_CANCEL)
				cancel++;
			else
				failed++;
		}
		if (failed || cancel) {
			if (scsi_eh_log(3))
				printk("<6>%s %s: %s: cmds failed: %d, cancel: %d\n", scsi_eh_drv_name(sdev), sdev_name(sdev),
				       "scsi_eh_prt_fail_stats", failed, cancel);
			total += failed + cancel;
			devices++;
		}
	}
	if (scsi_eh_log(2))
		printk("Total of %d commands on %d devices require eh work\n", total, devices);
}

// Step 4: abort what timed out; an aborted command that its device now
// answers for is done.
bool eh_abort_cmds(struct list_head *work_q, struct list_head *done_q)
{
	struct scsi_cmd *cmd, *next;
	list_for_each_entry_safe(cmd, next, work_q, eh_link) {
		if (!(cmd->eh_flags & EH_CANCEL))
			continue;
		if (scsi_eh_log(3))
			printk("%s: aborting cmd:0x%p\n", thread_name(), (void *)cmd);
		if (try_abort(cmd) == DISP_SUCCESS) {
			cmd->eh_flags &= ~EH_CANCEL;
			if (!cmd_online(cmd) || !scsi_eh_tur(cmd))
				scsi_eh_finish_cmd(cmd, done_q);
		} else if (scsi_eh_log(3)) {
			printk("%s: aborting cmd failed:0x%p\n", thread_name(), (void *)cmd);
		}
	}
	return list_empty(work_q);
}

void lock_door_done(struct request *rq, int error)
{
	(void)error;
	__blk_put_request(rq->q, rq);
}

// A door that was locked before recovery is locked again ahead of new I/O.
void eh_lock_door(struct scsi_device *sdev)
{
	struct request *rq = blk_get_request(sdev->queue, READ, GFP_KERNEL);
	if (!rq)
		return;
	static constexpr u8 lock_cdb[6] = {0x1e, 0x00, 0x00, 0x00, 0x01, 0x00};
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	memcpy(rq->cmd, lock_cdb, sizeof(lock_cdb));
	rq->cmd_len = sizeof(lock_cdb);
	rq->cmd_flags |= REQ_QUIET;
	rq->timeout = 10000;
	rq->retries = 5;
	blk_execute_rq_nowait(sdev->queue, nullptr, rq, 1, lock_door_done);
}

void restart_operations(struct scsi_host *shost)
{
	struct scsi_device *sdev;
	shost_for_each_device(sdev, shost) {
		if (scsi_device_online(sdev) && sdev->locked)
			eh_lock_door(sdev);
	}
	if (scsi_eh_log(3))
		printk("%s: waking up host to restart\n", "scsi_restart_operations");
	u32 flags;
	spin_lock_irqsave(shost->host_lock, flags);
	if (scsi_host_set_state(shost, SHS_RUNNING))
		if (scsi_host_set_state(shost, SHS_CANCEL))
			scsi_host_set_state(shost, SHS_DEL);
	spin_unlock_irqrestore(shost->host_lock, flags);
	wake_up_all(&shost->recovery_wait);
	scsi_run_all_queues(shost);
}

} // namespace

extern "C" {

// Classification of a CHECK CONDITION by its sense data.
int scsi_classify_sense(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	struct scsi_sense_info si;

	if (!scsi_command_normalize_sense(cmd, &si))
		return DISP_FAILED;
	if (scsi_sense_is_deferred(&si))
		return DISP_RETRY;
	if (sdev->device_handler && sdev->device_handler->check_sense) {
		int rc = sdev->device_handler->check_sense(sdev, &si);
		if (rc != DISP_NOT_HANDLED)
			return rc;
	}
	const u8 *sense = cmd->sense;
	if (si.response_code == 0x70) {
		// Filemark, end of medium, incorrect length: the upper driver's.
		if (sense[2] & 0xe0)
			return DISP_SUCCESS;
	} else if (si.additional_length > 3 && sense[8] == 0x04 && (sense[11] & 0xe0)) {
		return DISP_SUCCESS;
	}

	switch (si.sense_key) {
	case NOT_READY:
	case UNIT_ATTENTION:
		// A reset of ours makes the device report it once.
		if (sdev->expect_unit_attention) {
			sdev->expect_unit_attention = 0;
			return DISP_RETRY;
		}
		if (si.asc == 0x04 && si.ascq == 0x01)
			return DISP_RETRY;
		if (si.asc == 0x04 && si.ascq == 0x02 && sdev->allow_restart)
			return DISP_FAILED;
		if (cmd->request && blk_barrier_rq(cmd->request))
			return DISP_RETRY;
		return DISP_SUCCESS;
	case MEDIUM_ERROR:
		if (si.asc == 0x11 || si.asc == 0x13 || si.asc == 0x14)
			return DISP_SUCCESS;
		return DISP_RETRY;
	case HARDWARE_ERROR:
		return sdev->retry_hw_errors ? DISP_MLQUEUE : DISP_SUCCESS;
	case ABORTED_COMMAND:
		return si.asc == 0x10 ? DISP_SUCCESS : DISP_RETRY;
	default:
		return DISP_SUCCESS;
	}
}


int scsi_block_when_processing_errors(struct scsi_device *sdev)
{
	struct scsi_host *shost = sdev->host;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&shost->recovery_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!scsi_host_in_recovery(shost))
			break;
		schedule();
	}
	finish_wait(&shost->recovery_wait, &wait);
	int online = scsi_device_online(sdev);
	if (scsi_eh_log(5))
		printk("%s: rtn: %d\n", "scsi_block_when_processing_errors", online);
	return online;
}

void scsi_eh_prep_cmnd(struct scsi_cmd *cmd, struct scsi_eh_saved_state *ses, const u8 *cdb, int cdb_length,
		       unsigned sense_bytes)
{
	struct scsi_device *sdev = cmd->device;

	ses->cdb_length = (u8)cmd->cdb_length;
	ses->cdb = cmd->cdb;
	ses->data_direction = cmd->direction;
	ses->data = cmd->data;
	ses->next_rq = cmd->request ? cmd->request->next_rq : nullptr;
	ses->result = cmd->result;
	ses->underflow = cmd->underflow;
	ses->prot_op = cmd->prot_op;

	cmd->prot_op = 0;
	cmd->cdb = ses->eh_cdb;
	memset(cmd->cdb, 0, SCSI_MAX_CDB);
	memset(&cmd->data, 0, sizeof(cmd->data));
	if (cmd->request)
		cmd->request->next_rq = nullptr;

	if (sense_bytes) {
		unsigned len = sense_bytes < SCSI_SENSE_BUFFERSIZE ? sense_bytes : SCSI_SENSE_BUFFERSIZE;
		sg_init_one(&ses->sense_sgl, cmd->sense, len);
		cmd->data.sg_table.sgl = &ses->sense_sgl;
		cmd->data.sg_table.nents = 1;
		cmd->data.sg_table.orig_nents = 1;
		cmd->data.length = len;
		cmd->direction = DIR_FROM_DEVICE;
		cmd->cdb[0] = 0x03; // REQUEST SENSE
		cmd->cdb[4] = (u8)len;
		cmd->cdb_length = (u16)scsi_cdb_size(cmd->cdb);
	} else {
		cmd->direction = DIR_NONE;
		if (cdb) {
			// The area holds SCSI_MAX_CDB bytes: a longer one is a caller's bug.
			BUG_ON(cdb_length > SCSI_MAX_CDB);
			memcpy(cmd->cdb, cdb, cdb_length);
			cmd->cdb_length = (u16)scsi_cdb_size(cmd->cdb);
		}
	}
	cmd->underflow = 0;
	if (sdev->scsi_level <= 3 && sdev->scsi_level != 0)
		cmd->cdb[1] = (u8)((cmd->cdb[1] & 0x1f) | (sdev->lun << 5 & 0xe0));
	memset(cmd->sense, 0, SCSI_SENSE_BUFFERSIZE);
}

void scsi_eh_restore_cmnd(struct scsi_cmd *cmd, struct scsi_eh_saved_state *ses)
{
	cmd->cdb_length = ses->cdb_length;
	cmd->cdb = ses->cdb;
	cmd->direction = ses->data_direction;
	cmd->data = ses->data;
	if (cmd->request)
		cmd->request->next_rq = ses->next_rq;
	cmd->result = ses->result;
	cmd->underflow = ses->underflow;
	cmd->prot_op = ses->prot_op;
}

int scsi_eh_tur(struct scsi_cmd *cmd)
{
	static constexpr u8 tur[6] = {};
	int tries = 0, rtn;
	do {
		rtn = send_eh_cmnd(cmd, tur, sizeof(tur), EH_CMD_TIMEOUT, 0);
		if (scsi_eh_log(3))
			printk("%s: scmd %p rtn %x\n", "scsi_eh_tur", (void *)cmd, rtn);
	} while (rtn == DISP_RETRY && ++tries < 2);
	if (rtn == DISP_SUCCESS || (rtn == DISP_RETRY && tries == 2))
		return 0;
	return 1;
}

int scsi_eh_start_unit(struct scsi_cmd *cmd)
{
	if (!cmd->device->allow_restart)
		return 1;
	static constexpr u8 start[6] = {0x1b, 0x00, 0x00, 0x00, 0x01, 0x00};
	unsigned long timeout = cmd->device->queue ? cmd->device->queue->rq_timeout : EH_CMD_TIMEOUT;
	int rtn = DISP_FAILED;
	for (int tries = 0; tries < 2; tries++) {
		rtn = send_eh_cmnd(cmd, start, sizeof(start), timeout, 0);
		if (rtn != DISP_RETRY)
			break;
	}
	return rtn == DISP_SUCCESS ? 0 : 1;
}

void scsi_eh_finish_cmd(struct scsi_cmd *cmd, struct list_head *done_q)
{
	cmd->device->host->failed_count--;
	cmd->eh_flags = 0;
	list_move_tail(&cmd->eh_link, done_q);
}

int scsi_eh_get_sense(struct list_head *work_q, struct list_head *done_q)
{
	struct scsi_cmd *cmd, *next;
	list_for_each_entry_safe(cmd, next, work_q, eh_link) {
		struct scsi_sense_info si;
		if ((cmd->eh_flags & EH_CANCEL) || scsi_command_normalize_sense(cmd, &si))
			continue;
		if (scsi_eh_log(2))
			print_requesting_sense(cmd);
		if (request_sense(cmd) != DISP_SUCCESS)
			continue;
		if (scsi_eh_log(3)) {
			printk("sense requested for %p result %x\n", (void *)cmd, cmd->result);
			scsi_print_sense("bh", cmd);
		}
		int rtn = scsi_decide_disposition(cmd);
		if (rtn == DISP_SUCCESS) {
			// The error goes up now: no retry after recovery.
			cmd->retries = cmd->allowed_retries;
			scsi_eh_finish_cmd(cmd, done_q);
		} else if (rtn == DISP_RETRY) {
			scsi_eh_finish_cmd(cmd, done_q);
		}
	}
	return list_empty(work_q);
}

void scsi_eh_ready_devs(struct scsi_host *shost, struct list_head *work_q, struct list_head *done_q)
{
	eh_start_units(shost, work_q, done_q);
	eh_device_resets(shost, work_q, done_q);
	eh_target_resets(work_q, done_q);
	eh_bus_resets(shost, work_q, done_q);
	eh_host_reset(work_q, done_q);
	eh_offline(work_q, done_q);
}

void scsi_eh_flush_done_q(struct list_head *done_q)
{
	struct scsi_cmd *cmd, *next;
	list_for_each_entry_safe(cmd, next, done_q, eh_link) {
		list_del_init(&cmd->eh_link);
		if (cmd_online(cmd) && !scsi_cmd_no_retry(cmd) && ++cmd->retries <= cmd->allowed_retries) {
			if (scsi_eh_log(3))
				printk("%s: flush retry cmd: %p\n", thread_name(), (void *)cmd);
			scsi_mlqueue_insert(cmd, QUEUE_EH_RETRY);
		} else {
			// A command recovery could not settle still says it failed.
			if (!cmd->result)
				cmd->result |= DRV_TIMEOUT << 24;
			if (scsi_eh_log(3))
				printk("%s: flush finish cmd: %p\n", thread_name(), (void *)cmd);
			scsi_finish_command(cmd);
		}
	}
}

void scsi_eh_default_recovery(struct scsi_host *shost)
{
	LIST_HEAD(work_q);
	LIST_HEAD(done_q);
	u32 irq;
	spin_lock_irqsave(shost->host_lock, irq);
	list_splice_init(&shost->failed_commands, &work_q);
	shost->eh_requests = 0;
	spin_unlock_irqrestore(shost->host_lock, irq);

	if (scsi_eh_log(1))
		eh_prt_fail_stats(shost, &work_q);
	if (!scsi_eh_get_sense(&work_q, &done_q) && !eh_abort_cmds(&work_q, &done_q))
		scsi_eh_ready_devs(shost, &work_q, &done_q);
	scsi_eh_flush_done_q(&done_q);
}

int scsi_eh_ready_to_run(struct scsi_host *shost)
{
	return (shost->failed_count || shost->eh_requests) && shost->failed_count == shost->host_busy;
}

void scsi_eh_run(struct scsi_host *shost)
{
	if (scsi_eh_log(1))
		printk("Error handler scsi_eh_%d waking up\n", shost->host_number);
	if (shost->transport && shost->transport->eh_strategy)
		shost->transport->eh_strategy(shost);
	else
		scsi_eh_default_recovery(shost);
	restart_operations(shost);
}

int scsi_eh_thread(void *data)
{
	struct scsi_host *shost = (struct scsi_host *)data;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		if (!scsi_eh_ready_to_run(shost)) {
			if (scsi_eh_log(1))
				printk("Error handler scsi_eh_%d sleeping\n", shost->host_number);
			schedule();
			continue;
		}
		set_current_state(TASK_RUNNING);
		scsi_eh_run(shost);
	}
	set_current_state(TASK_RUNNING);
	if (scsi_eh_log(1))
		printk("Error handler scsi_eh_%d exiting\n", shost->host_number);
	shost->eh_thread = nullptr;
	return 0;
}

void scsi_report_bus_reset(struct scsi_host *shost, int channel)
{
	struct scsi_device *sdev;
	list_for_each_entry(sdev, &shost->device_list, host_link) {
		if ((int)sdev->channel == channel)
			set_reset_flags(sdev);
	}
}

void scsi_report_device_reset(struct scsi_host *shost, int channel, int target)
{
	struct scsi_device *sdev;
	list_for_each_entry(sdev, &shost->device_list, host_link) {
		if ((int)sdev->channel == channel && (int)sdev->id == target)
			set_reset_flags(sdev);
	}
}

static void reset_done_nothing(struct scsi_cmd *) {}

int scsi_reset_provider(struct scsi_device *dev, int kind)
{
	struct scsi_host *shost = dev->host;
	struct scsi_cmd *cmd = scsi_get_command(dev, GFP_KERNEL);
	if (!cmd)
		return DISP_FAILED;
	struct request *rq = (struct request *)kzalloc(sizeof(*rq), GFP_KERNEL);
	if (!rq) {
		scsi_put_command(cmd);
		return DISP_FAILED;
	}
	blk_rq_init(nullptr, rq);
	cmd->request = rq;
	cmd->cdb = rq->cmd;
	cmd->done = reset_done_nothing;
	memset(&cmd->data, 0, sizeof(cmd->data));
	cmd->cdb_length = 0;
	cmd->direction = DIR_BIDIRECTIONAL;

	u32 irq;
	spin_lock_irqsave(shost->host_lock, irq);
	shost->task_mgmt_active = 1;
	spin_unlock_irqrestore(shost->host_lock, irq);

	int rtn = DISP_FAILED;
	switch (kind) {
	case RESET_DEVICE:
		rtn = try_device_reset(cmd);
		if (rtn == DISP_SUCCESS)
			break;
		[[fallthrough]];
	case RESET_TARGET:
		rtn = try_target_reset(cmd);
		if (rtn == DISP_SUCCESS)
			break;
		[[fallthrough]];
	case RESET_BUS:
		rtn = try_bus_reset(cmd);
		if (rtn == DISP_SUCCESS)
			break;
		[[fallthrough]];
	case RESET_HOST:
		rtn = try_host_reset(cmd);
		break;
	default:
		rtn = DISP_FAILED;
	}

	spin_lock_irqsave(shost->host_lock, irq);
	shost->task_mgmt_active = 0;
	spin_unlock_irqrestore(shost->host_lock, irq);
	if (scsi_eh_log(3))
		printk("%s: waking up host to restart after TMF\n", "scsi_reset_provider");
	wake_up_all(&shost->recovery_wait);
	scsi_run_all_queues(shost);

	cmd->request = nullptr;
	scsi_release_and_run(cmd);
	kfree(rq);
	return rtn;
}

}
