// drivers/scsi/scsi_error_disp.cpp: every completed command sorted into a
// disposition by its host byte, status and sense, with the retry count and
// the request's fail-fast flags deciding between retry and failure.
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include "scsi_error_priv.h"

namespace {

int maybe_retry(struct scsi_cmd *cmd)
{
	if (++cmd->retries <= cmd->allowed_retries && !scsi_cmd_no_retry(cmd))
		return DISP_RETRY;
	return DISP_SUCCESS;
}

} // namespace

extern "C" {

int scsi_cmd_no_retry(struct scsi_cmd *cmd)
{
	u32 rq_flags = cmd->request ? cmd->request->cmd_flags : 0;
	switch (host_byte(cmd->result)) {
	case HOST_BUS_BUSY:
		return !!(rq_flags & REQ_FAILFAST_TRANSPORT);
	case HOST_PARITY:
		return !!(rq_flags & REQ_FAILFAST_DEV);
	case HOST_ERROR:
		if (msg_byte(cmd->result) == COMMAND_COMPLETE &&
		    scsi_eh_status(cmd->result) == SAM_STAT_RESERVATION_CONFLICT)
			return 0;
		[[fallthrough]];
	case HOST_SOFT_ERROR:
		return !!(rq_flags & REQ_FAILFAST_DRIVER);
	default:
		if (scsi_eh_status(cmd->result) == SAM_STAT_CHECK_CONDITION)
			return !!(rq_flags & REQ_FAILFAST_DEV);
		return 0;
	}
}

int scsi_decide_disposition(struct scsi_cmd *cmd)
{
	struct scsi_device *sdev = cmd->device;
	if (!scsi_device_online(sdev)) {
		if (scsi_eh_log(5))
			printk("%s: device offline - report as SUCCESS\n", "scsi_decide_disposition");
		return DISP_SUCCESS;
	}

	bool conflict = false;
	switch (host_byte(cmd->result)) {
	case HOST_PASSTHROUGH:
		set_host_byte_of(&cmd->result, HOST_OK);
		return DISP_SUCCESS;
	case HOST_OK:
		break;
	case HOST_NO_CONNECT:
	case HOST_BAD_TARGET:
	case HOST_ABORT:
	case HOST_RESET:
	case HOST_TRANSPORT_FAILFAST:
		return DISP_SUCCESS;
	case HOST_SOFT_ERROR:
	case HOST_TRANSPORT_DISRUPTED:
	case HOST_BUS_BUSY:
	case HOST_PARITY:
		return maybe_retry(cmd);
	case HOST_ERROR:
		if (msg_byte(cmd->result) == COMMAND_COMPLETE &&
		    scsi_eh_status(cmd->result) == SAM_STAT_RESERVATION_CONFLICT) {
			conflict = true;
			break;
		}
		return maybe_retry(cmd);
	case HOST_IMM_RETRY:
		return DISP_RETRY;
	case HOST_REQUEUE:
		return DISP_MLQUEUE;
	case HOST_TIME_OUT:
		if (cmd->cdb && (cmd->cdb[0] == 0x00 || cmd->cdb[0] == 0x12))
			return DISP_SUCCESS;
		return DISP_FAILED;
	default:
		return DISP_FAILED;
	}

	if (!conflict && msg_byte(cmd->result) != COMMAND_COMPLETE)
		return DISP_FAILED;

	switch (scsi_eh_status(cmd->result)) {
	case SAM_STAT_GOOD:
	case SAM_STAT_CONDITION_MET:
	case SAM_STAT_INTERMEDIATE:
	case SAM_STAT_INTERMEDIATE_CONDITION_MET:
	case SAM_STAT_COMMAND_TERMINATED:
	case SAM_STAT_ACA_ACTIVE:
		return DISP_SUCCESS;
	case SAM_STAT_CHECK_CONDITION: {
		int rtn = scsi_classify_sense(cmd);
		return rtn == DISP_RETRY ? maybe_retry(cmd) : rtn;
	}
	case SAM_STAT_BUSY:
	case SAM_STAT_TASK_SET_FULL:
		return DISP_MLQUEUE;
	case SAM_STAT_RESERVATION_CONFLICT:
		printk("<6>%s %s: reservation conflict\n", scsi_eh_drv_name(sdev), sdev_name(sdev));
		return DISP_SUCCESS;
	case SAM_STAT_TASK_ABORTED:
		return maybe_retry(cmd);
	default:
		return DISP_FAILED;
	}
}

}
