// Stand-ins of the mid-layer pieces these tests reach that are not in the
// tree yet (the logging word, sense normalising and printing, waiting out
// recovery, resets); each goes when its real code is merged.
#include "kheaders_prep.h"
#include <orvane/printk.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>

extern "C" {

// The block tests' board has no high memory.
unsigned long totalhigh_pages;

int scsi_normalize_sense(const u8 *buf, int len, struct scsi_sense_info *si)
{
	*si = {};
	if (!buf || len < 14 || (buf[0] & 0x70) != 0x70)
		return 0;
	si->response_code = buf[0] & 0x7f;
	si->sense_key = buf[2] & 0x0f;
	si->asc = buf[12];
	si->ascq = buf[13];
	return 1;
}

void scsi_print_sense_hdr(const char *name, const struct scsi_sense_info *si)
{
	printk("<6>%s: Sense Key : 0x%x\n", name, si->sense_key);
}

int scsi_block_when_processing_errors(struct scsi_device *dev)
{
	return scsi_device_online(dev);
}

int scsi_reset_provider_calls;
int scsi_reset_provider(struct scsi_device *dev, int kind)
{
	scsi_reset_provider_calls++;
	return kind == RESET_HOST ? DISP_SUCCESS : DISP_FAILED;
}
}
