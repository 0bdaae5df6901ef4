// drivers/scsi/sr.cpp: the SCSI CD-ROM driver's records, attach and
// detach, capability and capacity detection, media changes, the
// block-device operations and start-up.
#include <orvane/scsi/sr.h>
#include <orvane/bitops.h>
#include <orvane/blkdev.h>
#include <orvane/errno.h>
#include <orvane/genhd.h>
#include <orvane/init.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_ioctl.h>
#include "sr_priv.h"

extern "C" {

// Binds SCSI devices of type WORM or ROM to block disks and to the CD-ROM layer. sr_attach claims
// a minor, fills in a record, probes the drive and registers it. Each open then takes a reference
// on the record and one on the SCSI device, so sr_detach can drop its own reference while the disk
// is still open, and the last put frees the record. The status probes note a changed disc in
// sdev->media_changed; sr_media_changed consumes that note and rereads sessions and capacity.
int sr_xa_test;
module_param_named(xa_test, "sr_mod.xa_test", sr_xa_test, int, 0644);

static DEFINE_SPINLOCK(sr_index_lock);
static unsigned long sr_index_bits[BITS_TO_LONGS(SR_MAX_DRIVES)];
// Held around each kref_put and around the private_data check in sr_drive_get, so an opener cannot
// pick up a record whose last reference is just being dropped. The release function therefore runs
// with it held.
static DEFINE_MUTEX(sr_ref_mutex);

// --- References ---

static void sr_kref_release(struct kref *kref)
{
	struct sr_drive *cd = container_of(kref, struct sr_drive, refs);
	struct gendisk *disk = cd->disk;
	{
		spin_guard guard(&sr_index_lock);
		__clear_bit((unsigned long)disk->first_minor, sr_index_bits);
	}
	// The layer's exit hook may still talk to the drive: the device
	// stays until the record is gone.
	unregister_cdrom(&cd->drive);
	// Cleared before the disk is put: if someone else still holds the disk, sr_drive_get finds
	// null here instead of a pointer into freed memory.
	disk->private_data = nullptr;
	put_disk(disk);
	put_device(&cd->device->bus_device);
	kfree(cd);
}

static struct sr_drive *sr_drive_get(struct gendisk *disk)
{
	mutex_guard guard(&sr_ref_mutex);
	if (!disk->private_data)
		return nullptr;
	struct sr_drive *cd = sr_of_disk(disk);
	kref_get(&cd->refs);
	// Non-zero means the device could not be taken. The record's reference is handed back, so a
	// failed get leaves both counts as they were.
	if (scsi_device_get(cd->device)) {
		kref_put(&cd->refs, sr_kref_release);
		return nullptr;
	}
	return cd;
}

static void sr_drive_put(struct sr_drive *cd)
{
	// Read before kref_put, which may free cd. The device reference goes last because the release
	// function still uses the device.
	struct scsi_device *sdev = cd->device;
	mutex_guard guard(&sr_ref_mutex);
	kref_put(&cd->refs, sr_kref_release);
	scsi_device_put(sdev);
}

// --- Status helpers ---

bool sr_result_good(int result)
{
	// A host or driver verdict is a failure whatever the status byte says.
	if (host_byte(result) || driver_byte(result))
		return false;
	switch (result & 0xfe) {
	case 0x00:
	case 0x10:
	case 0x14:
	case 0x22:
		return true;
	default:
		return false;
	}
}

int sr_tur_absorb(struct scsi_device *sdev, struct scsi_sense_info *sshdr)
{
	// Sends TEST UNIT READY until it succeeds without a unit attention or the tries run out. A
	// pending attention is used up here and survives as media_changed instead of failing a later
	// command. With a null sshdr attentions go unseen and only the result counts.
	static const u8 cmd[6] = {CDCMD_TEST_UNIT_READY};
	int retries = SR_RETRIES, result;
	bool ua;
	do {
		// The loop's remaining count is also the command's own retry count, so it shrinks by one
		// with each pass.
		result = scsi_execute_req(sdev, cmd, DIR_NONE, nullptr, 0, sshdr, SR_TIMEOUT, retries, nullptr);
		retries--;
		ua = sshdr && scsi_sense_valid(sshdr) && sshdr->sense_key == UNIT_ATTENTION;
		if (ua)
			sdev->media_changed = 1;
	} while (retries > 0 && (!sr_result_good(result) || ua));
	return result;
}

// --- Capabilities and capacity ---

static const char *const sr_loading_mech[8] = {"caddy", "tray", "pop-up", "", "changer", "cartridge changer", "", ""};

void sr_read_capabilities(struct sr_drive *cd)
{
	struct scsi_device *sdev = cd->device;
	struct cdrom_drive *cdi = &cd->drive;
	constexpr int want = 128;
	u8 *buffer = (u8 *)kmalloc(512, sr_gfp(cd));
	if (!buffer) {
		printk("<3>sr: out of memory.\n");
		return;
	}
	struct scsi_sense_info sshdr;
	memset(&sshdr, 0, sizeof(sshdr));
	(void)sr_tur_absorb(sdev, &sshdr);

	struct scsi_mode_info data;
	int rc = scsi_mode_sense(sdev, 0, 0x2a, buffer, want, SR_TIMEOUT, SR_RETRIES, &data, nullptr);
	// The page follows the header and the block descriptors. With a 4-byte header and one 8-byte
	// descriptor n is 12, and 12 + 16 = 28 fits in 128; an n above 112 takes the fallback.
	u32 n = (u32)data.header_length + data.block_descriptor_length;
	// The page's 16 bytes we read must lie inside what was fetched, however
	// long the device says its block descriptors are.
	if (!sr_result_good(rc) || n + 16 > (u32)want) {
		cdi->max_speed = 1;
		cdi->disabled_caps |= CDCAP_CD_R | CDCAP_CD_RW | CDCAP_DVD_R | CDCAP_DVD | CDCAP_DVD_RAM |
				      CDCAP_SELECT_DISC | CDCAP_SELECT_SPEED | CDCAP_MRW | CDCAP_MRW_W | CDCAP_RAM;
		kfree(buffer);
		printk("%s: scsi-1 drive\n", cdi->name);
		return;
	}
	const u8 *page = buffer + n;
	// The speed is a big-endian 16-bit rate, divided by 176 for one speed step: bytes 0x1b 0x90
	// are 7056, which gives 40x.
	cdi->max_speed = (int)((page[8] << 8 | page[9]) / 176);
	cd->read_cd_ok = 1;
	cd->reads_cdda = page[5] & 1;
	// Three bits give 0 to 7, so the index stays inside the eight entries of sr_loading_mech.
	unsigned mech = page[6] >> 5;
	printk("%s: scsi3-mmc drive: %dx/%dx %s%s%s%s%s%s\n", cdi->name, (page[14] << 8 | page[15]) / 176,
	       cdi->max_speed, page[3] & 0x01 ? "writer " : "", page[3] & 0x20 ? "dvd-ram " : "",
	       page[2] & 0x02 ? "cd/rw " : "", page[4] & 0x20 ? "xa/form2 " : "", page[5] & 0x01 ? "cdda " : "",
	       sr_loading_mech[mech]);

	if (mech == 0)
		cdi->disabled_caps |= CDCAP_CLOSE_TRAY;
	if (!(page[2] & 0x08))
		cdi->disabled_caps |= CDCAP_DVD;
	if (!(page[3] & 0x20))
		cdi->disabled_caps |= CDCAP_DVD_RAM;
	if (!(page[3] & 0x10))
		cdi->disabled_caps |= CDCAP_DVD_R;
	if (!(page[3] & 0x02))
		cdi->disabled_caps |= CDCAP_CD_RW;
	if (!(page[3] & 0x01))
		cdi->disabled_caps |= CDCAP_CD_R;
	if (!(page[6] & 0x08))
		cdi->disabled_caps |= CDCAP_OPEN_TRAY;
	if (mech == 4 || mech == 5) {
		cdi->slots = cdrom_number_of_slots(cdi);
		if (cdi->slots <= 1)
			cdi->disabled_caps |= CDCAP_SELECT_DISC;
	}
	constexpr int rewritable = CDCAP_DVD_RAM | CDCAP_MRW_W | CDCAP_RAM | CDCAP_CD_RW;
	if ((cdi->disabled_caps & rewritable) != rewritable)
		sdev->writable = 1;
	kfree(buffer);
}

void sr_read_capacity(struct sr_drive *cd)
{
	struct scsi_device *sdev = cd->device;
	static const u8 cmd[10] = {0x25};
	u8 *buffer = (u8 *)kzalloc(8, sr_gfp(cd));
	// Preset to a failure, so that a null buffer, which skips the loop, ends in the same fallback
	// as three failed commands.
	int result = DRV_ERROR << 24;
	for (int tries = 0; buffer && tries < 3; tries++) {
		memset(buffer, 0, 8);
		result = scsi_execute_req(sdev, cmd, DIR_FROM_DEVICE, buffer, 8, nullptr, SR_TIMEOUT, SR_RETRIES,
					  nullptr);
		if (!result)
			break;
	}
	if (result) {
		kfree(buffer);
		cd->capacity = SR_UNKNOWN_CAPACITY;
		blk_queue_logical_block_size(sdev->queue, 2048);
		return;
	}
	u32 last = sr_be32(buffer);
	u32 sector_size = sr_be32(buffer + 4);
	kfree(buffer);
	// Sums and products saturate: a device's absurd claim must not wrap
	// into a small disc.
	u64 blocks = (u64)last + 1;
	long last_written;
	if (!cdrom_get_last_written(&cd->drive, &last_written) && (s64)last_written > (s64)blocks)
		blocks = (u64)last_written;
	// The capacity is counted in 512-byte sectors: a last address of 332799 with 2048-byte blocks
	// is 332800 blocks, or 1331200 sectors.
	u64 capacity = blocks;
	switch (sector_size) {
	case 0:
	case 2340:
	case 2352:
		sector_size = 2048;
		[[fallthrough]];
	case 2048:
		capacity *= 4;
		break;
	case 512:
		break;
	default:
		printk("%s: unsupported sector size %d.\n", cd->drive.name, (int)sector_size);
		capacity = 0;
		break;
	}
	// A last address of 0xffffffff with 2048-byte blocks comes to 2^34 sectors, which is stored as
	// 0xffffffff.
	cd->capacity = capacity > 0xffffffffull ? 0xffffffffu : (u32)capacity;
	sdev->logical_block_size = sector_size;
	set_capacity(cd->disk, cd->capacity);
	// The queue keeps a size it can work with; the prepare hook refuses
	// every request while the device's own is unsupported.
	if (sector_size == 512 || sector_size == 2048)
		blk_queue_logical_block_size(sdev->queue, (u16)sector_size);
	else
		blk_queue_logical_block_size(sdev->queue, 2048);
}

// --- Media changes and status ---

int sr_media_changed(struct cdrom_drive *cdi, int slot)
{
	struct sr_drive *cd = sr_of_drive(cdi);
	struct scsi_device *sdev = cd->device;
	if (slot != CDSLOT_CURRENT)
		return -EINVAL;
	struct scsi_sense_info *sshdr = (struct scsi_sense_info *)kzalloc(sizeof(*sshdr), GFP_KERNEL);
	int result = sr_tur_absorb(sdev, sshdr);
	int answer;
	// A drive that is not ready counts as changed, and the flag stays set, so the first check that
	// succeeds still answers 1 and rereads the disc.
	if (result || (sshdr && scsi_sense_valid(sshdr) && sshdr->asc == 0x3a)) {
		sdev->media_changed = 1;
		answer = 1;
	} else {
		// Reading the flag consumes it. Sessions are checked before the capacity is read because
		// that check may switch the block length and back.
		answer = sdev->media_changed;
		sdev->media_changed = 0;
		if (answer) {
			(void)sr_check_sessions(cd);
			sr_read_capacity(cd);
		}
	}
	kfree(sshdr);
	// The event is sent only when the answer differs from the previous one, so polling an empty
	// drive does not repeat it. sr_attach starts with 1, so a first answer of 1 sends nothing.
	if ((unsigned)answer != cd->last_change_answer)
		sdev_evt_send_simple(sdev, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	cd->last_change_answer = answer ? 1 : 0;
	return answer;
}

int sr_drive_status(struct cdrom_drive *cdi, int slot)
{
	struct sr_drive *cd = sr_of_drive(cdi);
	if (slot != CDSLOT_CURRENT)
		return -EINVAL;
	struct scsi_sense_info sshdr;
	memset(&sshdr, 0, sizeof(sshdr));
	if (!sr_tur_absorb(cd->device, &sshdr))
		return CDSTAT_DISC_OK;
	bool valid = scsi_sense_valid(&sshdr);
	// Tested before the media event, so a drive still becoming ready is not reported as empty or
	// open.
	if (valid && sshdr.sense_key == NOT_READY && sshdr.asc == 0x04 && sshdr.ascq == 0x01)
		return CDSTAT_DRIVE_NOT_READY;
	struct cdrom_media_event med;
	if (!cdrom_get_media_event(cdi, &med)) {
		if (med.status & CDROM_MEDIA_PRESENT)
			return CDSTAT_DISC_OK;
		if (med.status & CDROM_MEDIA_DOOR_OPEN)
			return CDSTAT_TRAY_OPEN;
		return CDSTAT_NO_DISC;
	}
	// Reached only when the media event query failed, so the sense data decides; if it matches
	// neither test, the answer is an open tray.
	if (valid && sshdr.sense_key == NOT_READY && sshdr.asc == 0x04)
		return CDSTAT_DISC_OK;
	if (valid && sshdr.asc == 0x3a)
		return CDSTAT_NO_DISC;
	return CDSTAT_TRAY_OPEN;
}

// --- Attach and detach ---

static const struct bdev_disk_ops sr_bdops = {
	.open = sr_block_open,
	.release = sr_block_release,
	.locked_ioctl = sr_block_ioctl,
	.media_changed = sr_block_media_changed,
};

static const char *sr_driver_name(struct device *dev) { return dev->driver ? dev->driver->name : "sr"; }

int sr_attach(struct device *dev)
{
	struct scsi_device *sdev = to_scsi_device(dev);
	if (sdev->type != TYPE_WORM && sdev->type != TYPE_ROM)
		return -ENODEV;
	struct sr_drive *cd = (struct sr_drive *)kzalloc(sizeof(*cd), GFP_KERNEL);
	if (!cd)
		return -ENOMEM;
	kref_init(&cd->refs);
	INIT_WORK(&cd->blocklen_work, sr_blocklen_work);
	struct gendisk *disk = alloc_disk(1);
	if (!disk) {
		kfree(cd);
		return -ENOMEM;
	}
	unsigned long minor;
	{
		spin_guard guard(&sr_index_lock);
		// Search and set share one hold of the lock, or two attaches could pick the same minor. A
		// full map yields SR_MAX_DRIVES, which is turned into -EBUSY below.
		minor = find_first_zero_bit(sr_index_bits, SR_MAX_DRIVES);
		if (minor < SR_MAX_DRIVES)
			__set_bit(minor, sr_index_bits);
	}
	if (minor >= SR_MAX_DRIVES) {
		put_disk(disk);
		kfree(cd);
		return -EBUSY;
	}
	disk->major = SCSI_CDROM_MAJOR;
	disk->first_minor = (int)minor;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "sr%d", (int)minor);
	disk->fops = &sr_bdops;
	disk->flags = GENHD_FL_CD;
	blk_queue_rq_timeout(sdev->queue, SR_TIMEOUT);

	cd->device = sdev;
	cd->disk = disk;
	cd->driver = &sr_template;
	cd->capacity = SR_UNKNOWN_CAPACITY;
	cd->in_use = 1;
	cd->last_change_answer = 1;
	cd->read_cd_ok = 0;
	cd->reads_cdda = 0;
	sdev->media_changed = 1;
	cd->drive.ops = &sr_drive_ops;
	cd->drive.driver_data = cd;
	cd->drive.disabled_caps = 0;
	cd->drive.slots = 1;
	snprintf(cd->drive.name, sizeof(cd->drive.name), "sr%d", (int)minor);
	sdev->logical_block_size = 2048;

	// Needs the device, the name and the cleared disabled_caps from above, and comes before
	// register_cdrom so that the missing abilities are already marked.
	sr_read_capabilities(cd);
	blk_queue_prep_rq(sdev->queue, sr_prepare);
	cd->vendor = 1;

	disk->driverfs_dev = &sdev->bus_device;
	set_capacity(disk, cd->capacity);
	// Points at the driver member, not at the start of the record; sr_of_disk steps back from it
	// with container_of. It must be set before add_disk, since sr_drive_get refuses a disk without
	// it.
	disk->private_data = &cd->driver;
	disk->queue = sdev->queue;
	cd->drive.disk = disk;
	if (register_cdrom(&cd->drive)) {
		// Nothing stays behind: the hook goes with the record.
		blk_queue_prep_rq(sdev->queue, scsi_prep_fn);
		{
			spin_guard guard(&sr_index_lock);
			__clear_bit(minor, sr_index_bits);
		}
		disk->private_data = nullptr;
		put_disk(disk);
		kfree(cd);
		return -ENOMEM;
	}
	// The record's own reference on the device, dropped at its release.
	get_device(&sdev->bus_device);
	dev_set_drvdata(dev, cd);
	disk->flags |= GENHD_FL_REMOVABLE;
	add_disk(disk);
	printk("<7>%s %s: Attached scsi CD-ROM %s\n", sr_driver_name(dev), dev_name(dev), cd->drive.name);
	return 0;
}

int sr_detach(struct device *dev)
{
	struct sr_drive *cd = (struct sr_drive *)dev_get_drvdata(dev);
	if (!cd)
		return 0;
	blk_queue_prep_rq(cd->device->queue, scsi_prep_fn);
	// Waits for a running switch to end, because the work item lives inside the record whose
	// reference is dropped below.
	cancel_work_sync(&cd->blocklen_work);
	del_gendisk(cd->disk);
	mutex_guard guard(&sr_ref_mutex);
	dev_set_drvdata(dev, nullptr);
	// Drops the reference that kref_init created. If the disk is still open, the record lives on
	// until the last sr_block_release.
	kref_put(&cd->refs, sr_kref_release);
	return 0;
}

// --- Block-device operations ---

int sr_block_open(struct bdev *bdev, u32 mode)
{
	struct sr_drive *cd = sr_drive_get(bdev->bd_disk);
	if (!cd)
		return -ENXIO;
	// A failed open is not followed by a release, so both references are given back here.
	int ret = cdrom_open(&cd->drive, bdev, mode);
	if (ret)
		sr_drive_put(cd);
	return ret;
}

int sr_block_release(struct gendisk *disk, u32 mode)
{
	struct sr_drive *cd = sr_of_disk(disk);
	cdrom_release(&cd->drive, mode);
	sr_drive_put(cd);
	return 0;
}

int sr_block_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	struct sr_drive *cd = sr_of_disk(bdev->bd_disk);
	struct scsi_device *sdev = cd->device;
	void __user *argp = (void __user *)arg;
	if (cmd == SCSI_REQ_GET_IDLUN || cmd == SCSI_REQ_GET_BUS_NUMBER)
		return scsi_ioctl(sdev, (int)cmd, argp);
	// Each stage passes the command on with one particular error: -ENOSYS leads to the
	// non-blocking SCSI ioctls, and -ENODEV from those to the general ones. Any other result is
	// final.
	int ret = cdrom_ioctl(&cd->drive, bdev, mode, cmd, arg);
	if (ret != -ENOSYS)
		return ret;
	ret = scsi_nonblockable_ioctl(sdev, (int)cmd, argp, (mode & FMODE_NDELAY) ? 1 : 0);
	if (ret != -ENODEV)
		return ret;
	return scsi_ioctl(sdev, (int)cmd, argp);
}

int sr_block_media_changed(struct gendisk *disk)
{
	return cdrom_media_changed(&sr_of_disk(disk)->drive);
}

// --- Start-up ---

struct scsi_upper_driver sr_template = {
	.owner = nullptr,
	.gendrv =
		{
			.name = "sr",
			.probe = sr_attach,
			.remove = sr_detach,
		},
	.done = sr_good_bytes,
};

int init_sr(void)
{
	int rc = register_blkdev(SCSI_CDROM_MAJOR, "sr");
	if (rc)
		return rc;
	rc = scsi_register_driver(&sr_template.gendrv);
	if (rc)
		unregister_blkdev(SCSI_CDROM_MAJOR, "sr");
	return rc;
}

void exit_sr(void)
{
	// Undoes init_sr in reverse, so the major is given up only after the drives are detached.
	scsi_unregister_driver(&sr_template.gendrv);
	unregister_blkdev(SCSI_CDROM_MAJOR, "sr");
}

}

module_init(init_sr);
