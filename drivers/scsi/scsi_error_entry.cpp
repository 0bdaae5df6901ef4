// drivers/scsi/scsi_error_entry.cpp: the ways into recovery: a failed or
// timed-out command handed over, a run asked for, and the thread's wake-up.
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include "scsi_priv.h"
#include "scsi_error_priv.h"

extern "C" {

// Callers hold the host lock, so both counts belong to one moment. With 3 commands busy and 2
// failed the thread sleeps on; when the third completes, scsi_unbusy_counts lowers host_busy to 2
// and calls here again.
void scsi_eh_wake(struct scsi_host *shost)
{
	if (shost->host_busy == shost->failed_count && shost->eh_thread) {
		if (scsi_eh_log(5))
			printk("Waking error handler thread\n");
		wake_up_process(shost->eh_thread);
	}
}

// Returns 1 once the command is on the host's failed list; on 0 it stays with the caller, which
// must finish it.
int scsi_eh_add_command(struct scsi_cmd *cmd, int flags)
{
	struct scsi_host *shost = cmd->device->host;
	if (!shost->eh_thread)
		return 0;
	u32 irq;
	spin_lock_irqsave(shost->host_lock, irq);
	// scsi_host_set_state gives 0 on success: the second state is tried only after the first is
	// refused.
	if (scsi_host_set_state(shost, SHS_RECOVERY) && scsi_host_set_state(shost, SHS_CANCEL_RECOVERY)) {
		spin_unlock_irqrestore(shost->host_lock, irq);
		return 0;
	}
	cmd->eh_flags |= flags;
	list_add_tail(&cmd->eh_link, &shost->failed_commands);
	// Must precede the wake-up test, or the last outstanding command to fail would leave the
	// counts unequal.
	shost->failed_count++;
	scsi_eh_wake(shost);
	spin_unlock_irqrestore(shost->host_lock, irq);
	return 1;
}

void scsi_schedule_eh(struct scsi_host *shost)
{
	u32 irq;
	spin_lock_irqsave(shost->host_lock, irq);
	if (!scsi_host_set_state(shost, SHS_RECOVERY) || !scsi_host_set_state(shost, SHS_CANCEL_RECOVERY)) {
		// No command is queued, so this count alone records the request.
		shost->eh_requests++;
		scsi_eh_wake(shost);
	}
	spin_unlock_irqrestore(shost->host_lock, irq);
}

int scsi_rq_timed_out(struct request *rq)
{
	struct scsi_cmd *cmd = (struct scsi_cmd *)rq->special;
	struct scsi_host *shost = cmd->device->host;

	int rtn = TIMER_NOT_HANDLED;
	if (shost->transport && shost->transport->eh_timed_out)
		rtn = shost->transport->eh_timed_out(cmd);
	else if (shost->methods->timed_out)
		rtn = shost->methods->timed_out(cmd);
	if (rtn != TIMER_NOT_HANDLED)
		return rtn;
	if (!scsi_eh_add_command(cmd, EH_CANCEL)) {
		cmd->result |= HOST_TIME_OUT << 16;
		return TIMER_HANDLED;
	}
	return TIMER_NOT_HANDLED;
}

}
