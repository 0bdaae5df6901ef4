// drivers/scsi/scsi_error_min.cpp: until error recovery lands, a host's
// thread only sleeps until it is stopped; the change that brings recovery
// deletes this file.
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include "scsi_priv.h"

int scsi_eh_thread(void *data)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

// What the synchronous commands and control requests need of recovery
// until it lands: sense normalising, the header line, waiting while the
// host recovers, and a reset request that has no ladder to run yet.
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/wait.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>

int scsi_normalize_sense(const u8 *buf, int len, struct scsi_sense_info *si)
{
	if (!buf || !len)
		return 0;
	memset(si, 0, sizeof(*si));
	si->response_code = buf[0] & 0x7f;
	if ((buf[0] & 0x70) != 0x70)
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
			len = len < buf[7] + 8 ? len : buf[7] + 8;
			if (len > 12)
				si->asc = buf[12];
			if (len > 13)
				si->ascq = buf[13];
		}
	}
	return 1;
}

void scsi_print_sense_hdr(const char *name, const struct scsi_sense_info *si)
{
	printk("<6>%s: Sense Key : 0x%x %s\n", name, si->sense_key,
	       si->response_code >= 0x70 && (si->response_code & 1) ? "[deferred] " : "[current] ");
	printk("<6>%s: ASC=0x%x ASCQ=0x%x\n", name, si->asc, si->ascq);
}

int scsi_block_when_processing_errors(struct scsi_device *dev)
{
	struct scsi_host *host = dev->host;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&host->recovery_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!scsi_host_in_recovery(host))
			break;
		schedule();
	}
	finish_wait(&host->recovery_wait, &wait);
	return scsi_device_online(dev);
}

int scsi_reset_provider(struct scsi_device *dev, int kind)
{
	return DISP_FAILED;
}
