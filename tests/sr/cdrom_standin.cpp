// The few calls sr makes of the CD-ROM layer, until the layer itself links
// here: opens check the disc, the block layer's media check and the media
// event go to the drive.
#include "kheaders_prep.h"
#include <orvane/cdrom.h>
#include <orvane/blkdev.h>
#include <orvane/errno.h>

extern "C" {

// A drive without open or release is refused here because cdrom_open and cdrom_release later call
// both without a check.
int register_cdrom(struct cdrom_drive *cdi)
{
	if (!cdi->ops->open || !cdi->ops->release)
		return -EINVAL;
	cdi->options = 0;
	cdi->change_flags = 0;
	return 0;
}

void unregister_cdrom(struct cdrom_drive *) {}

int cdrom_open(struct cdrom_drive *cdi, struct bdev *bdev, fmode_t mode)
{
	int ret = cdi->ops->open(cdi, 0);
	if (ret)
		return ret;
	check_disk_change(bdev);
	// An FMODE_NDELAY open skips the disc check, so an empty drive can still be opened.
	if (!(mode & FMODE_NDELAY) && cdi->ops->drive_status(cdi, CDSLOT_CURRENT) != CDSTAT_DISC_OK) {
		// Undoes the driver's open, and open_count has not been raised yet, so a refused open
		// leaves nothing to release.
		cdi->ops->release(cdi);
		return -ENOMEDIUM;
	}
	cdi->open_count++;
	return 0;
}

void cdrom_release(struct cdrom_drive *cdi, fmode_t)
{
	cdi->open_count--;
	cdi->ops->release(cdi);
}

int cdrom_media_changed(struct cdrom_drive *cdi)
{
	// A null drive and a negative error both read as unchanged.
	return cdi && cdi->ops->media_changed(cdi, CDSLOT_CURRENT) > 0;
}

int cdrom_ioctl(struct cdrom_drive *, struct bdev *, fmode_t, unsigned int, unsigned long) { return -ENOSYS; }

int cdrom_number_of_slots(struct cdrom_drive *) { return 1; }

int cdrom_get_media_event(struct cdrom_drive *cdi, struct cdrom_media_event *med)
{
	u8 buf[8] = {};
	struct cdrom_packet pkt = {};
	pkt.cdb[0] = CDCMD_GET_EVENT_STATUS;
	pkt.cdb[1] = 1;
	pkt.cdb[4] = 0x10;
	pkt.cdb[8] = sizeof(buf);
	pkt.buffer = buf;
	pkt.length = sizeof(buf);
	pkt.direction = CDROM_DATA_READ;
	pkt.quiet = 1;
	// The length in the first two bytes leaves itself out, so a full 8-byte answer says 6; a
	// shorter one, or the no-event bit 0x80, leaves med unwritten and returns 1.
	if (cdi->ops->send_packet(cdi, &pkt) || (buf[2] & 0x80) || (buf[0] << 8 | buf[1]) < 6)
		return 1;
	med->event_code = buf[4] & 0x0f;
	med->status = buf[5];
	med->start_slot = buf[6];
	med->end_slot = buf[7];
	return 0;
}

int cdrom_get_last_written(struct cdrom_drive *, long *) { return -EIO; }

}
