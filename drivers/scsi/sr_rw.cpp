// drivers/scsi/sr_rw.cpp: file-system requests to READ(10)/WRITE(10) and
// how much of a failed transfer succeeded.
#include <orvane/scsi/sr.h>
#include <orvane/blkdev.h>
#include <orvane/hardirq.h>
#include <orvane/printk.h>
#include <orvane/scatterlist.h>
#include <orvane/workqueue.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include "sr_priv.h"

extern "C" {

// Turns file-system requests for the drive into ten-byte read and write commands and, after an
// error, works out how much of the transfer can be reported as good. Preparation checks the
// device, its sector size and the alignment before the command is filled in, and its own refusals
// end in PREP_KILL. On completion the sense data gives the failing block, from which come the good
// length and, near the end of the disc, a smaller disk capacity. A sector size above 2048 is
// switched back from the work queue.
static const char *sr_dev_driver(struct scsi_device *sdev)
{
	return sdev->bus_device.driver ? sdev->bus_device.driver->name : "sr";
}

void sr_blocklen_work(struct work *work)
{
	struct sr_drive *cd = container_of(work, struct sr_drive, blocklen_work);
	// The size is tested again because an earlier run may already have switched the drive.
	if (cd->device->logical_block_size > 2048)
		(void)sr_switch_block_length(&cd->drive, 2048);
}

static int sr_prep(struct blkdev_queue *q, struct request *rq)
{
	struct scsi_device *sdev = (struct scsi_device *)q->queuedata;
	if (!sdev)
		return PREP_KILL;
	if (blk_pc_request(rq))
		return scsi_setup_blk_pc_cmnd(sdev, rq);
	if (!blk_fs_request(rq))
		return PREP_KILL;
	int ret = scsi_setup_fs_cmnd(sdev, rq);
	if (ret != PREP_OK)
		return ret;

	auto *cmd = (struct scsi_cmd *)rq->special;
	struct gendisk *disk = rq->rq_disk;
	struct sr_drive *cd = disk && disk->private_data ? sr_of_disk(disk) : nullptr;
	if (!cd || !scsi_device_online(sdev)) {
		if (scsi_log_enabled(SCSI_LOG_MLQUEUE_SHIFT, 2)) {
			printk("Finishing %u sectors\n", blk_rq_sectors(rq));
			printk("Retry with 0x%p\n", cmd);
		}
		return PREP_KILL;
	}
	// Refused until the change has been noticed (media_changed).
	if (sdev->media_changed)
		return PREP_KILL;

	u32 s = sdev->logical_block_size;
	if (s > 2048) {
		// The switch is a command of its own on this queue, whose lock we
		// hold: it runs from the work queue, ahead of the next request.
		if (!in_interrupt())
			schedule_work(&cd->blocklen_work);
		else
			printk("sr: can't switch blocksize: in interrupt\n");
	}
	const char *name = disk->disk_name;
	// A size over 2048 has only scheduled the switch, so this request still fails here; a later
	// one can pass once the switch has worked.
	if (s != 512 && s != 1024 && s != 2048) {
		printk("<3>%s %s: [%s] bad sector size %d\n", sr_dev_driver(sdev), sdev_name(sdev), name, (int)s);
		return PREP_KILL;
	}
	bool write = rq_data_dir(rq) == WRITE;
	if (write) {
		if (!sdev->writable)
			return PREP_KILL;
		cmd->cdb[0] = 0x2a;
		cmd->direction = DIR_TO_DEVICE;
		cd->drive.media_written = 1;
	} else {
		cmd->cdb[0] = CDCMD_READ_10;
		cmd->direction = DIR_FROM_DEVICE;
	}

	u32 size = 0;
	struct sg_entry *sg = cmd->data.sg_table.sgl;
	for (unsigned i = 0; sg && i < cmd->data.sg_table.nents; i++, sg = sg_next(sg))
		size += sg->length;
	if (size != cmd->data.length) {
		printk("<3>%s %s: [%s] mismatch count %d, bytes %d\n", sr_dev_driver(sdev), sdev_name(sdev), name,
		       (int)size, (int)cmd->data.length);
		if (cmd->data.length > size)
			cmd->data.length = size;
	}
	u32 per = s / 512;
	// Both masks rely on s being a power of two. With s = 2048, per is 4: sector 66 is refused,
	// sector 64 is not.
	if ((blk_rq_pos(rq) & (per - 1)) || (cmd->data.length & (s - 1))) {
		printk("<5>%s %s: [%s] unaligned transfer\n", sr_dev_driver(sdev), sdev_name(sdev), name);
		return PREP_KILL;
	}
	u32 count = (cmd->data.length / 512) / per;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 2))
		printk("%s : %s %d/%u 512 byte blocks.\n", cd->drive.name, write ? "writing" : "reading", (int)count,
		       blk_rq_sectors(rq));
	// With s = 2048, sector 64 and 32768 bytes give block 16 and count 16.
	u64 block = blk_rq_pos(rq) / per;
	// The command has 16 bits for the count, so a longer transfer is cut, and its length with it.
	if (count > 0xffff) {
		count = 0xffff;
		cmd->data.length = 0xffff * s;
	}
	u8 *cdb = cmd->cdb;
	cdb[1] = 0;
	sr_put_be32(cdb + 2, (u32)block);
	cdb[6] = 0;
	cdb[7] = (u8)(count >> 8);
	cdb[8] = (u8)count;
	cdb[9] = 0;
	cmd->cdb_length = 10;
	cmd->transfer_size = sdev->logical_block_size;
	cmd->underflow = count << 9;
	cmd->allowed_retries = SR_RETRIES;
	return PREP_OK;
}

int sr_prepare(struct blkdev_queue *q, struct request *rq)
{
	return scsi_prep_return(q, rq, sr_prep(q, rq));
}

// Returns the bytes that count as transferred: all after success or a recovered error, part for
// the three sense keys handled below, and 0 when the sense gives nothing to go on.
int sr_good_bytes(struct scsi_cmd *cmd)
{
	int result = cmd->result;
	u32 length = cmd->data.length;
	if (!result)
		return (int)length;
	if (!driver_byte(result))
		return 0;
	const u8 *sense = cmd->sense;
	if (!sense || (sense[0] & 0x7f) != 0x70)
		return 0;
	switch (sense[2]) {
	case RECOVERED_ERROR:
		return (int)length;
	case MEDIUM_ERROR:
	case ILLEGAL_REQUEST:
	case VOLUME_OVERFLOW:
		break;
	default:
		return 0;
	}
	if (!(sense[0] & 0x90))
		return 0;
	struct request *rq = cmd->request;
	if (!rq)
		return 0;
	s64 error_sector = sr_be32(sense + 3);
	s64 block_sectors = rq->bio ? bio_sectors(rq->bio) : 0;
	if (block_sectors < 4)
		block_sectors = 4;
	if (cmd->device->logical_block_size == 2048)
		error_sector *= 4;
	// Rounds down so that a partly read unit does not count. Block 105 of 2048 bytes is sector
	// 420; with 8 sectors in the bio it becomes 416, and a request starting at 400 reports 16 *
	// 512 = 8192 bytes.
	error_sector -= error_sector % block_sectors;
	s64 good = (error_sector - (s64)blk_rq_pos(rq)) * 512;
	if (good < 0 || good >= (s64)length)
		good = 0;
	struct gendisk *disk = rq->rq_disk;
	if (disk && disk->private_data) {
		struct sr_drive *cd = sr_of_disk(disk);
		// An error just short of the end: the disc is shorter than it said.
		if (error_sector < (s64)get_capacity(disk) && (s64)cd->capacity - error_sector < 4 * 75)
			set_capacity(disk, (sector_t)error_sector);
	}
	return (int)good;
}

}
