// drivers/scsi/scsi_error_calls_min.cpp: until error handling and the
// printers land, what the request road asks of them: no recovery (every
// command's result goes up as it is), sense read as the road needs it and
// plain one-line prints. The change that brings recovery and printing
// deletes this file.
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include "scsi_priv.h"

int scsi_normalize_sense(const u8 *buf, int len, struct scsi_sense_info *si)
{
	if (!buf || len <= 0)
		return 0;
	memset(si, 0, sizeof(*si));
	si->response_code = buf[0] & 0x7f;
	if ((si->response_code & 0x70) != 0x70)
		return 0;
	if (si->response_code >= 0x72) {
		if (len > 1)
			si->sense_key = buf[1] & 0x0f;
		if (len > 2)
			si->asc = buf[2];
		if (len > 3)
			si->ascq = buf[3];
		if (len > 7)
			si->additional_length = buf[7];
	} else {
		if (len > 2)
			si->sense_key = buf[2] & 0x0f;
		if (len > 7) {
			int usable = buf[7] + 8;
			if (usable < len)
				len = usable;
			if (len > 12)
				si->asc = buf[12];
			if (len > 13)
				si->ascq = buf[13];
		}
	}
	return 1;
}

int scsi_command_normalize_sense(struct scsi_cmd *cmd, struct scsi_sense_info *si)
{
	return scsi_normalize_sense(cmd->sense, SCSI_SENSE_BUFFERSIZE, si);
}

int scsi_decide_disposition(struct scsi_cmd *cmd) { return DISP_SUCCESS; }

int scsi_cmd_no_retry(struct scsi_cmd *cmd)
{
	u32 flags = cmd->request->cmd_flags;
	switch (host_byte(cmd->result)) {
	case HOST_BUS_BUSY:
		return flags & REQ_FAILFAST_TRANSPORT;
	case HOST_PARITY:
		return flags & REQ_FAILFAST_DEV;
	case HOST_ERROR:
		if (msg_byte(cmd->result) == COMMAND_COMPLETE &&
		    status_byte_of(cmd->result) == SAM_STAT_RESERVATION_CONFLICT)
			return 0;
		[[fallthrough]];
	case HOST_SOFT_ERROR:
		return flags & REQ_FAILFAST_DRIVER;
	default:
		return status_byte_of(cmd->result) == SAM_STAT_CHECK_CONDITION ? (flags & REQ_FAILFAST_DEV) : 0;
	}
}

int scsi_eh_add_command(struct scsi_cmd *cmd, int flags) { return 0; }

void scsi_eh_wake(struct scsi_host *host) {}

int scsi_rq_timed_out(struct request *rq) { return BLK_EH_NOT_HANDLED; }

void scsi_print_result(struct scsi_cmd *cmd)
{
	printk(KERN_INFO "%s: Result: hostbyte=0x%02x driverbyte=0x%02x\n", sdev_name(cmd->device),
	       host_byte(cmd->result), driver_byte(cmd->result));
}

void scsi_print_command(struct scsi_cmd *cmd)
{
	printk(KERN_INFO "%s: CDB:", sdev_name(cmd->device));
	for (unsigned i = 0; i < cmd->cdb_length && i < SCSI_MAX_CDB; i++)
		printk(" %02x", cmd->cdb[i]);
	printk("\n");
}

void scsi_print_sense(const char *name, struct scsi_cmd *cmd)
{
	struct scsi_sense_info si;
	if (scsi_command_normalize_sense(cmd, &si))
		printk(KERN_INFO "%s: Sense Key : 0x%x ASC=0x%x ASCQ=0x%x\n", sdev_name(cmd->device), si.sense_key,
		       si.asc, si.ascq);
}
