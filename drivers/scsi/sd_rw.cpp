// drivers/scsi/sd_rw.cpp: block requests to SCSI disk commands, judging
// their completion, and the block-device operations of every sd disk.
#include <orvane/scsi/sd.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/mempool.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include "sd_priv.h"

extern "C" {

// Turns a discard into a raw SCSI command. Position and length are read from the bio first,
// because the UNMAP branch overwrites bi_size with the size of its parameter list.
int sd_prep_discard(struct scsi_disk *sdkp, struct request *rq)
{
	struct scsi_device *sdp = sdkp->device;
	struct bio *bio = rq->bio;
	if (!bio)
		return PREP_KILL;
	u64 sector = bio->bi_sector;
	u32 nr_sectors = bio->bi_size >> 9;
	// Requests count 512-byte sectors. On a 4096-byte disk, sector 80 with 128 sectors becomes
	// block 10 with 16 blocks.
	if (sdp->logical_block_size == 4096) {
		sector >>= 3;
		nr_sectors >>= 3;
	}
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = SD_TIMEOUT;
	memset(rq->cmd, 0, BLK_MAX_CDB);
	if (sdkp->unmap_supported) {
		// The parameter list goes into the bio's first page.
		if (!bio->bi_io_vec || !bio->bi_vcnt || !bio->bi_io_vec[0].bv_page)
			return PREP_KILL;
		u8 *buf = (u8 *)page_address(bio->bi_io_vec[0].bv_page);
		memset(buf, 0, 24);
		// The list is an 8-byte header and one 16-byte descriptor. Byte 1 counts what follows the
		// first two bytes, 24 - 2 = 22; byte 3 is the descriptor length, 16.
		buf[1] = 22;
		buf[3] = 16;
		sd_put_be64(buf + 8, sector);
		sd_put_be32(buf + 16, nr_sectors);
		rq->cmd[0] = 0x42;
		rq->cmd[8] = 24;
		rq->cmd_len = 10;
		// The request, the bio and its first segment must agree on 24 bytes at offset 0, which is
		// where the list was written and the length given in the command.
		rq->__data_len = 24;
		bio->bi_size = 24;
		bio->bi_io_vec[0].bv_len = 24;
		bio->bi_io_vec[0].bv_offset = 0;
	} else {
		// WRITE SAME(16) with the unmap bit. The block address goes to bytes 2 to 9 and the count
		// to bytes 10 to 13.
		rq->cmd[0] = 0x93;
		rq->cmd[1] = 0x08;
		sd_put_be64(rq->cmd + 2, sector);
		sd_put_be32(rq->cmd + 10, nr_sectors);
		rq->cmd_len = 16;
	}
	return PREP_OK;
}

// Sorts a request by kind and returns a PREP_ code. Its many exits are why sd_init_command wraps
// it: each code then passes through scsi_prep_return.
static int sd_prep(struct blkdev_queue *q, struct request *rq)
{
	struct scsi_device *sdp = (struct scsi_device *)q->queuedata;
	if (!sdp)
		return PREP_KILL;
	// sd_prep_discard changes the request's type to a raw command, so a prepared discard goes on
	// into the next branch rather than the file system path.
	if (rq->cmd_flags & REQ_DISCARD) {
		if (!rq->rq_disk || !rq->rq_disk->private_data)
			return PREP_KILL;
		int ret = sd_prep_discard(scsi_disk_of(rq->rq_disk), rq);
		if (ret != PREP_OK)
			return ret;
	}
	if (blk_pc_request(rq))
		return scsi_setup_blk_pc_cmnd(sdp, rq);
	if (!blk_fs_request(rq))
		return PREP_KILL;
	int ret = scsi_setup_fs_cmnd(sdp, rq);
	if (ret != PREP_OK)
		return ret;

	// The command is read after scsi_setup_fs_cmnd has succeeded, since that step attaches it to
	// the request.
	struct scsi_cmd *scmd = (struct scsi_cmd *)rq->special;
	struct gendisk *disk = rq->rq_disk;
	u64 block = blk_rq_pos(rq);
	u32 this_count = blk_rq_sectors(rq);

	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 1))
		printk("<6>%s %s: sd_init_command: block=%llu, count=%d\n", "sd", dev_name(&sdp->bus_device),
		       (unsigned long long)block, (int)this_count);
	// Both sides are in 512-byte sectors. With a capacity of 1000, block 992 with 8 sectors passes
	// and 993 with 8 does not. A capacity zeroed by a failed revalidation thus stops nonempty
	// requests here.
	if (!disk || !disk->private_data || sd_gone(sdp) || block + blk_rq_sectors(rq) > get_capacity(disk)) {
		if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 2)) {
			printk("<6>%s %s: Finishing %u sectors\n", "sd", dev_name(&sdp->bus_device),
			       blk_rq_sectors(rq));
			printk("<6>%s %s: Retry with 0x%p\n", "sd", dev_name(&sdp->bus_device), scmd);
		}
		return PREP_KILL;
	}
	// After a possible medium swap the known size may belong to another medium, so I/O is refused
	// until sd_media_changed has cleared the flag.
	if (sdp->media_changed)
		return PREP_KILL;

	return sd_setup_rw(scsi_disk_of(disk), rq, scmd);
}

int sd_init_command(struct blkdev_queue *q, struct request *rq)
{
	return scsi_prep_return(q, rq, sd_prep(q, rq));
}

// Works out how many bytes before the failing block can be completed. It returns 0 whenever the
// position is unknown or lies outside the request, so doubtful data is not reported as good.
int sd_good_bytes(struct scsi_cmd *scmd)
{
	struct request *rq = scmd->request;
	struct scsi_device *sdp = scmd->device;
	u64 bad_lba;
	u32 xfer = scmd->data.length;
	u32 sector_size = sdp->logical_block_size;

	if (!blk_fs_request(rq))
		return 0;
	if (!scsi_get_sense_info_fld(scmd->sense, 96, &bad_lba))
		return 0;
	// A transfer of one block has no good part in front of the bad block.
	if (xfer <= sector_size)
		return 0;
	u64 start = blk_rq_pos(rq);
	u64 end = start + (xfer >> 9);
	// The sense data names a device block, so the request's 512-byte range is converted: sector
	// 800 is block 100 on a 4096-byte disk and block 1600 on a 256-byte one.
	if (sector_size == 256) {
		start <<= 1;
		end <<= 1;
	} else if (sector_size > 512) {
		start /= sector_size / 512;
		end /= sector_size / 512;
	}
	if (bad_lba < start || bad_lba >= end)
		return 0;
	// With 512-byte blocks, a start of 100 and a bad block at 103, 3 * 512 = 1536 bytes are good.
	// If 4096 bytes were asked for and 3072 were left over, just 1024 arrived, and the result is
	// cut to that.
	u64 good = (bad_lba - start) * sector_size;
	// A residue larger than the transfer counts as nothing transferred.
	s64 resid = scmd->data.residual;
	u32 transferred = resid < 0 ? xfer : resid >= (s64)xfer ? 0 : xfer - (u32)resid;
	if (good > transferred)
		good = transferred;
	return (int)good;
}

// Returns how many bytes of the command count as done: the full length on success, 0 on failure
// unless the sense data allows more.
int sd_done(struct scsi_cmd *scmd)
{
	int result = scmd->result;
	u32 good_bytes = result ? 0 : scmd->data.length;
	struct scsi_sense_info sshdr;
	int sense_valid = 0, sense_deferred = 0;
	memset(&sshdr, 0, sizeof(sshdr));

	if (result) {
		sense_valid = scsi_command_normalize_sense(scmd, &sshdr);
		// Odd response codes (0x71, 0x73) describe an earlier command. Such deferred sense says
		// nothing about this one.
		if (sense_valid)
			sense_deferred = sshdr.response_code >= 0x70 && (sshdr.response_code & 1);
	}
	if (scsi_log_enabled(SCSI_LOG_HLCOMPLETE_SHIFT, 1)) {
		scsi_print_result(scmd);
		if (sense_valid)
			printk("<6>%s %s: sd_done: sb[respc,sk,asc,ascq]=%x,%x,%x,%x\n", "sd",
			       dev_name(&scmd->device->bus_device), sshdr.response_code, sshdr.sense_key, sshdr.asc,
			       sshdr.ascq);
	}
	if (((u32)result >> 24) == DRV_SENSE || (sense_valid && !sense_deferred)) {
		switch (sshdr.sense_key) {
		case 0x04: // hardware error
		case 0x03: // medium error
			good_bytes = (u32)sd_good_bytes(scmd);
			break;
		case 0x01: // recovered error
			// The device corrected the error itself, so the whole transfer counts.
			good_bytes = scmd->data.length;
			break;
		case 0x00: // no sense
			scsi_print_sense("sd", scmd);
			// The result is cleared, but good_bytes stays 0: how much data moved is not known, so
			// none is counted as done.
			scmd->result = 0;
			memset(scmd->sense, 0, 96);
			break;
		case 0x0b: // aborted command
		case 0x05: // illegal request
			// Additional code 0x10 is a protection check failure, which can name the failing block
			// just as a medium error does. Other aborted or illegal commands count as nothing
			// done.
			if (sshdr.asc == 0x10) {
				scsi_print_result(scmd);
				scsi_print_sense("sd", scmd);
				good_bytes = (u32)sd_good_bytes(scmd);
			}
			break;
		default:
			break;
		}
	}
	struct request *rq = scmd->request;
	if (rq && rq->rq_disk && rq->rq_disk->private_data) {
		struct scsi_disk *sdkp = scsi_disk_of(rq->rq_disk);
		// On type 2 disks the command block may come from the pool instead of the request.
		// Comparing with rq->cmd keeps the request's own array from being freed, and resetting the
		// pointer prevents a second free.
		if (sd_host_dif(sdkp) && sdkp->protection_type == 2 && scmd->cdb != rq->cmd && scmd->cdb) {
			mempool_free(scmd->cdb, sd_cdb_pool);
			scmd->cdb = rq->cmd;
		}
	}
	return (int)good_bytes;
}

// Builds SYNCHRONIZE CACHE(10). The address and count stay zero, which means the whole medium.
// sd_revalidate_disk hands this method to the queue for ordered writes.
void sd_flush_prepare(struct blkdev_queue *q, struct request *rq)
{
	(void)q;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = SD_TIMEOUT;
	rq->retries = SD_MAX_RETRIES;
	memset(rq->cmd, 0, BLK_MAX_CDB);
	rq->cmd[0] = 0x35;
	rq->cmd_len = 10;
}

// --- Block-device operations ---

int sd_open(struct bdev *bdev, u32 mode)
{
	struct scsi_disk *sdkp = sd_disk_get(bdev->bd_disk);
	if (!sdkp)
		return -ENXIO;
	struct scsi_device *sdp = sdkp->device;
	int ret;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		sd_printk("<6>", sdkp, "sd_open\n");
	ret = -ENXIO;
	if (!scsi_block_when_processing_errors(sdp))
		goto fail;
	// Must come before the tests below, because the check can lead to a new revalidation that
	// changes medium_present and write_protected.
	if (sdp->removable || sdkp->write_protected)
		check_disk_change(bdev);
	ret = -ENOMEDIUM;
	// A non-blocking open is let through without a medium, so that a program can still reach an
	// empty drive.
	if (sdp->removable && !sdkp->medium_present && !(mode & FMODE_NDELAY))
		goto fail;
	ret = -EROFS;
	if (sdkp->write_protected && (mode & FMODE_WRITE))
		goto fail;
	ret = -ENXIO;
	if (sd_gone(sdp))
		goto fail;
	// Counted after the last possible failure, so a refused open leaves no trace. The first opener
	// of a removable disk locks the medium in place.
	if (!sdkp->open_count++ && sdp->removable) {
		if (scsi_block_when_processing_errors(sdp))
			(void)scsi_set_medium_removal(sdp, 1);
	}
	return 0;
fail:
	sd_disk_put(sdkp);
	return ret;
}

int sd_release(struct gendisk *disk, u32 mode)
{
	(void)mode;
	struct scsi_disk *sdkp = scsi_disk_of(disk);
	struct scsi_device *sdp = sdkp->device;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		sd_printk("<6>", sdkp, "sd_release\n");
	// Undoes sd_open: the last close unlocks the medium. The test for zero keeps the counter from
	// wrapping, and the reference is dropped last because sdkp is used until then.
	if (sdkp->open_count && !--sdkp->open_count && sdp->removable) {
		if (scsi_block_when_processing_errors(sdp))
			(void)scsi_set_medium_removal(sdp, 0);
	}
	sd_disk_put(sdkp);
	return 0;
}

// Offers the request to one handler after another: first those that work during error recovery,
// then the block layer, then the mid-layer. -ENOTTY from the block layer means it did not know the
// request, which sends it onward.
int sd_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	struct gendisk *disk = bdev->bd_disk;
	struct scsi_device *sdp = scsi_disk_of(disk)->device;
	void __user *p = (void __user *)arg;
	if (scsi_log_enabled(SCSI_LOG_IOCTL_SHIFT, 1))
		printk("sd_ioctl: disk=%s, cmd=0x%x\n", disk->disk_name, cmd);
	int error = scsi_verify_blk_ioctl(bdev, cmd);
	if (error < 0)
		return error;
	error = scsi_nonblockable_ioctl(sdp, (int)cmd, p, (mode & FMODE_NDELAY) ? 1 : 0);
	// Waits for error recovery to finish. If the device did not come back, or the first handler
	// already succeeded, its return value is final.
	if (!scsi_block_when_processing_errors(sdp) || !error)
		return error;
	// The identity requests are the mid-layer's; the block layer serves the
	// pass-through and generic requests and passes on what it does not know.
	if (cmd != SCSI_REQ_GET_IDLUN && cmd != SCSI_REQ_GET_BUS_NUMBER) {
		error = scsi_cmd_blk_ioctl(bdev, mode, cmd, p);
		if (error != -ENOTTY)
			return error;
	}
	return scsi_ioctl(sdp, (int)cmd, p);
}

int sd_get_geometry(struct bdev *bdev, struct hd_geometry *geo)
{
	struct scsi_disk *sdkp = scsi_disk_of(bdev->bd_disk);
	struct scsi_device *sdp = sdkp->device;
	u64 capacity = sdkp->capacity;
	// The default is 64 heads with 32 sectors, or 2048 sectors per cylinder, hence the shift by
	// 11. A disk of 2097152 sectors gets 1024 cylinders. The host's method or the generic helper
	// may replace these numbers.
	int diskinfo[3] = {64, 32, (int)(capacity >> 11)};
	const struct scsi_host_methods *m = sdp->host->methods;
	if (m && m->bios_geometry)
		m->bios_geometry(sdp, bdev, capacity, diskinfo);
	else
		scsicam_bios_param(bdev, capacity, diskinfo);
	geo->heads = (u8)diskinfo[0];
	geo->sectors = (u8)diskinfo[1];
	geo->cylinders = (u16)diskinfo[2];
	return 0;
}

// Reports a change and consumes the pending flag. A removed disk returns 1; once a medium is back,
// the next call still returns 1 because the flag was pending, and the one after that returns 0.
int sd_media_changed(struct gendisk *disk)
{
	struct scsi_disk *sdkp = scsi_disk_of(disk);
	struct scsi_device *sdp = sdkp->device;
	int retval;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		sd_printk("<6>", sdkp, "sd_media_changed\n");
	if (!sdp->removable)
		return 0;
	if (sd_gone(sdp) || !scsi_block_when_processing_errors(sdp))
		goto not_present;
	{
		struct scsi_sense_info *sshdr = (struct scsi_sense_info *)kzalloc(sizeof(*sshdr), GFP_KERNEL);
		retval = scsi_test_unit_ready(sdp, SD_TIMEOUT, SD_MAX_RETRIES, sshdr);
		// sshdr may be null if the allocation failed. The command's result then decides alone.
		bool absent = retval || (sshdr && sd_sense_valid(sshdr) && sshdr->asc == 0x3a);
		kfree(sshdr);
		if (absent)
			goto not_present;
	}
	sdkp->medium_present = 1;
	retval = sdp->media_changed;
	sdp->media_changed = 0;
	goto out;
not_present:
	sdkp->medium_present = 0;
	sdkp->capacity = 0;
	sdp->media_changed = 1;
	retval = 1;
out:
	// The event is sent when the answer differs from the previous one, so repeated polling of an
	// empty drive does not produce a stream of events.
	if (retval != (int)sdkp->last_change_state)
		sdev_evt_send_simple(sdp, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	sdkp->last_change_state = retval ? 1 : 0;
	return retval;
}

}
