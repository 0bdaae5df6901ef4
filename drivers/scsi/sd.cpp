// drivers/scsi/sd.cpp: the SCSI disk driver's records, attach, naming,
// removal, power operations and the "scsi_disk" class.
#include <orvane/scsi/sd.h>
#include <orvane/async.h>
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/genhd.h>
#include <orvane/idr.h>
#include <orvane/mempool.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/startup.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/kstrtox.h>
#include <orvane/init.h>
#include "sd_priv.h"

extern "C" {

// Disk indexes in use. sd_index_lock guards taking and returning them; sd_attach takes one and
// sd_disk_release gives it back.
static struct ida sd_index_ida;
static DEFINE_SPINLOCK(sd_index_lock);
// Serializes taking and dropping references with the clearing of the driver data in sd_remove_dev,
// so a lookup either gets a counted record or null.
static DEFINE_MUTEX(sd_ref_mutex);
// --- References ---

struct scsi_disk *sd_disk_get(struct gendisk *disk)
{
	mutex_guard guard(&sd_ref_mutex);
	// sd_disk_release clears private_data, so null means the record is gone while the gendisk is
	// still held by someone.
	if (!disk->private_data)
		return nullptr;
	struct scsi_disk *sdkp = scsi_disk_of(disk);
	// The SCSI device is pinned first. A nonzero result is a failure, and then no reference is
	// left behind.
	if (scsi_device_get(sdkp->device))
		return nullptr;
	get_device(&sdkp->dev);
	return sdkp;
}

// Takes the same two references as sd_disk_get, but starts from the SCSI device. The driver data
// is null until sd_attach_async sets it and again after removal, so callers must handle null.
struct scsi_disk *sd_disk_get_from_dev(struct device *dev)
{
	mutex_guard guard(&sd_ref_mutex);
	struct scsi_disk *sdkp = (struct scsi_disk *)dev_get_drvdata(dev);
	if (!sdkp)
		return nullptr;
	if (scsi_device_get(sdkp->device))
		return nullptr;
	get_device(&sdkp->dev);
	return sdkp;
}

void sd_disk_put(struct scsi_disk *sdkp)
{
	// Read before put_device, which may drop the last reference and free sdkp.
	struct scsi_device *sdp = sdkp->device;
	mutex_guard guard(&sd_ref_mutex);
	put_device(&sdkp->dev);
	scsi_device_put(sdp);
}

// Runs when the last reference to the class device goes. sd_disk_put and sd_remove_dev drop theirs
// with sd_ref_mutex held, so this function must not take that mutex.
void sd_disk_release(struct device *dev)
{
	struct scsi_disk *sdkp = container_of(dev, struct scsi_disk, dev);
	struct gendisk *disk = sdkp->disk;
	{
		spin_guard guard(&sd_index_lock);
		ida_remove(&sd_index_ida, (int)sdkp->disk_index);
	}
	// Cleared before put_disk, since others may still hold the gendisk and call sd_disk_get on it.
	disk->private_data = nullptr;
	put_disk(disk);
	// Gives back the device reference taken in sd_attach. It has to come before kfree because it
	// reads sdkp->device.
	put_device(&sdkp->device->bus_device);
	kfree(sdkp);
}

// --- Power ---

int sd_flush_cache(struct scsi_disk *sdkp)
{
	struct scsi_device *sdp = sdkp->device;
	if (sd_gone(sdp))
		return -ENODEV;
	struct scsi_sense_info sshdr;
	int res = 0;
	// Up to three rounds, each with the request's own SD_MAX_RETRIES; the first success ends the
	// loop.
	for (int tries = 0; tries < 3; tries++) {
		u8 cmd[10] = {0x35};
		res = scsi_execute_req(sdp, cmd, DIR_NONE, nullptr, 0, &sshdr, SD_TIMEOUT, SD_MAX_RETRIES, nullptr);
		if (res == 0)
			break;
	}
	if (res) {
		sd_show_result(sdkp, res);
		// The driver byte sits in bits 24 to 31 of the result; sense data is shown only when it
		// carries DRV_SENSE.
		if (((res >> 24) & 0xff) & DRV_SENSE)
			sd_show_sense(sdkp, &sshdr);
		return -EIO;
	}
	return 0;
}

// Returns 0, -ENODEV for a device that is offline or deleted, or else the result of
// scsi_execute_req as it came. Suspend and resume hand that value on to their callers.
int sd_start_stop(struct scsi_disk *sdkp, int start)
{
	struct scsi_device *sdp = sdkp->device;
	u8 cmd[6] = {0x1b, 0, 0, 0, 0, 0};
	cmd[4] = start ? 1 : 0;
	// With power conditions, byte 4 becomes 0x11 for a start and 0x30 for a stop; without them it
	// is plain 1 or 0.
	if (sdp->power_condition_start_stop)
		cmd[4] |= start ? 0x10 : 0x30;
	if (sd_gone(sdp))
		return -ENODEV;
	struct scsi_sense_info sshdr;
	int res = scsi_execute_req(sdp, cmd, DIR_NONE, nullptr, 0, &sshdr, SD_TIMEOUT, SD_MAX_RETRIES, nullptr);
	if (res) {
		sd_printk("<4>", sdkp, "START_STOP FAILED\n");
		sd_show_result(sdkp, res);
		if ((((res >> 24) & 0xff) & DRV_SENSE) && sd_sense_valid(&sshdr))
			sd_show_sense(sdkp, &sshdr);
	}
	return res;
}

void sd_shutdown_dev(struct device *dev)
{
	struct scsi_disk *sdkp = sd_disk_get_from_dev(dev);
	if (!sdkp)
		return;
	// The flush comes before the stop, so cached writes are sent to the medium while it still
	// spins. Its result is ignored here: shutdown goes on regardless.
	if (sdkp->write_cache) {
		sd_printk("<5>", sdkp, "Synchronizing SCSI cache\n");
		(void)sd_flush_cache(sdkp);
	}
	// A restart leaves the disk running; other shutdowns stop it if the device is set to be
	// managed.
	if (system_state != SYSTEM_RESTART && sdkp->device->manage_start_stop) {
		sd_printk("<5>", sdkp, "Stopping disk\n");
		(void)sd_start_stop(sdkp, 0);
	}
	sd_disk_put(sdkp);
}

int sd_suspend_dev(struct device *dev, u32 event)
{
	struct scsi_disk *sdkp = sd_disk_get_from_dev(dev);
	// No record means the attach has not got that far or the disk is already removed: nothing to
	// suspend, so this counts as success.
	if (!sdkp)
		return 0;
	int ret = 0;
	if (sdkp->write_cache) {
		sd_printk("<5>", sdkp, "Synchronizing SCSI cache\n");
		ret = sd_flush_cache(sdkp);
		// A failed flush ends the suspend with an error before the disk is stopped, but still
		// passes through the put below.
		if (ret)
			goto out;
	}
	// The flush above runs for every event; the stop needs one of these two event bits as well as
	// manage_start_stop.
	if ((event & 0x6) && sdkp->device->manage_start_stop) {
		sd_printk("<5>", sdkp, "Stopping disk\n");
		ret = sd_start_stop(sdkp, 0);
	}
out:
	sd_disk_put(sdkp);
	return ret;
}

int sd_resume_dev(struct device *dev)
{
	struct scsi_disk *sdkp = sd_disk_get_from_dev(dev);
	if (!sdkp)
		return 0;
	int ret = 0;
	// Mirrors the stop in sd_suspend_dev: without manage_start_stop no command is sent and the
	// resume succeeds.
	if (sdkp->device->manage_start_stop) {
		sd_printk("<5>", sdkp, "Starting disk\n");
		ret = sd_start_stop(sdkp, 1);
	}
	sd_disk_put(sdkp);
	return ret;
}

void sd_rescan_dev(struct device *dev)
{
	struct scsi_disk *sdkp = sd_disk_get_from_dev(dev);
	if (!sdkp)
		return;
	(void)revalidate_disk(sdkp->disk);
	sd_disk_put(sdkp);
}

// --- Attach and removal ---

static const struct bdev_disk_ops sd_fops = {
	.open = sd_open,
	.release = sd_release,
	.locked_ioctl = sd_ioctl,
	.media_changed = sd_media_changed,
	.revalidate_disk = sd_revalidate_disk,
	.getgeo = sd_get_geometry,
};

// The second half of sd_attach, run asynchronously. It owns the extra reference sd_attach took on
// sdkp->dev, which keeps the record alive until the final put_device.
static void sd_attach_async(void *data, async_cookie_t cookie)
{
	(void)cookie;
	struct scsi_disk *sdkp = (struct scsi_disk *)data;
	struct scsi_device *sdp = sdkp->device;
	struct gendisk *gd = sdkp->disk;
	u32 index = sdkp->disk_index;

	sd_disk_numbers(index, &gd->major, &gd->first_minor);
	gd->minors = SD_MINORS;
	gd->fops = &sd_fops;
	// Points at the driver member, not at the record: scsi_disk_of finds the record from that
	// member's address, so the two must change together.
	gd->private_data = &sdkp->driver;
	gd->queue = sdp->queue;

	// Starting values, set before the first sd_revalidate_disk call.
	sdp->logical_block_size = 512;
	sdkp->capacity = 0;
	sdkp->medium_present = 1;
	sdkp->write_protected = 0;
	sdkp->write_cache = 0;
	sdkp->read_cache_off = 0;
	sdkp->app_tag_own = 0;
	sdkp->first_revalidate = 1;

	sd_revalidate_disk(gd);
	// Requests on this queue are now prepared by sd_init_command; sd_remove_dev puts scsi_prep_fn
	// back.
	blk_queue_prep_rq(sdp->queue, sd_init_command);
	gd->driverfs_dev = &sdp->bus_device;
	gd->flags = GENHD_FL_EXT_DEVT | 0x02;
	if (sdp->removable)
		gd->flags |= GENHD_FL_REMOVABLE;
	// From here on sd_disk_get_from_dev finds the record, so shutdown, suspend, resume and rescan
	// start to act on this disk.
	dev_set_drvdata(&sdp->bus_device, sdkp);
	add_disk(gd);
	sd_revalidate_disk(gd);
	sd_printk("<5>", sdkp, "Attached SCSI %sdisk\n", sdp->removable ? "removable " : "");
	put_device(&sdkp->dev);
}

// Claims an index and a name and registers the class device, then leaves the rest to
// sd_attach_async. A return of 0 therefore does not mean the disk is visible yet.
int sd_attach(struct device *dev)
{
	struct scsi_device *sdp = to_scsi_device(dev);
	if (sdp->type != 0 && sdp->type != 7 && sdp->type != 14)
		return -ENODEV;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		printk("<6>%s %s: sd_attach\n", dev->driver ? dev->driver->name : "sd", dev_name(dev));

	struct scsi_disk *sdkp = (struct scsi_disk *)kzalloc(sizeof(*sdkp), GFP_KERNEL);
	if (!sdkp)
		return -ENOMEM;
	struct gendisk *gd = alloc_disk(SD_MINORS);
	if (!gd) {
		kfree(sdkp);
		return -ENOMEM;
	}
	int index = 0, error;
	// ida_pre_get may sleep, so it allocates outside the spinlock. Another attach can use up that
	// memory first; ida_get_new then returns -EAGAIN and the loop allocates again.
	do {
		if (!ida_pre_get(&sd_index_ida, GFP_KERNEL)) {
			error = -ENOMEM;
			goto out_put;
		}
		spin_lock(&sd_index_lock);
		error = ida_get_new(&sd_index_ida, &index);
		spin_unlock(&sd_index_lock);
	} while (error == -EAGAIN);
	if (error)
		goto out_put;
	if (index >= SD_MAX_DISKS) {
		printk("<4>%s %s: SCSI disk (sd) name space exhausted.\n", dev->driver ? dev->driver->name : "sd",
		       dev_name(dev));
		error = -ENODEV;
		goto out_free_index;
	}
	error = sd_format_disk_name("sd", (u32)index, gd->disk_name, DISK_NAME_LEN);
	if (error)
		goto out_free_index;

	sdkp->device = sdp;
	sdkp->driver = &sd_template;
	sdkp->disk = gd;
	sdkp->disk_index = (u32)index;
	sdkp->open_count = 0;
	sdkp->last_change_state = 1;
	// A timeout already set on the queue is kept.
	if (!sdp->queue->rq_timeout)
		blk_queue_rq_timeout(sdp->queue, sdp->type == 7 ? SD_MOD_TIMEOUT : SD_TIMEOUT);

	device_initialize(&sdkp->dev);
	sdkp->dev.parent = dev;
	sdkp->dev.dev_class = &sd_disk_class;
	dev_set_name(&sdkp->dev, "%s", dev_name(dev));
	// From here the class device owns the record: its release gives
	// back the index, the disk and the device reference.
	get_device(&sdp->bus_device);
	error = device_add(&sdkp->dev);
	if (error) {
		// Not a jump to the labels below: this put leads to sd_disk_release, which already frees
		// the index, the disk and the record. Doing both would free them twice.
		put_device(&sdkp->dev);
		return error;
	}
	// Held for sd_attach_async, so a removal in between cannot free the record under it.
	get_device(&sdkp->dev);
	async_schedule(sd_attach_async, sdkp);
	return 0;

// These labels serve only failures before device_initialize, while the record can still be freed
// by hand.
out_free_index:
	spin_lock(&sd_index_lock);
	ida_remove(&sd_index_ida, index);
	spin_unlock(&sd_index_lock);
out_put:
	put_disk(gd);
	kfree(sdkp);
	return error;
}

int sd_remove_dev(struct device *dev)
{
	struct scsi_disk *sdkp = (struct scsi_disk *)dev_get_drvdata(dev);
	// An attach may still be running, and it sets the driver data late. Waiting for it and then
	// reading again catches a record that the first read missed.
	async_synchronize_full();
	if (!sdkp)
		sdkp = (struct scsi_disk *)dev_get_drvdata(dev);
	if (!sdkp)
		return 0;
	// Detaches sd_init_command from the queue before the disk is taken down.
	blk_queue_prep_rq(sdkp->device->queue, scsi_prep_fn);
	device_del(&sdkp->dev);
	del_gendisk(sdkp->disk);
	// Looks the record up through the driver data, so it must run before that is cleared.
	sd_shutdown_dev(dev);
	// Clearing the pointer and dropping the attach reference form one step under the mutex. Users
	// that already hold a reference keep the record alive until their sd_disk_put.
	mutex_lock(&sd_ref_mutex);
	dev_set_drvdata(dev, nullptr);
	put_device(&sdkp->dev);
	mutex_unlock(&sd_ref_mutex);
	return 0;
}

// --- The "scsi_disk" class ---

static struct scsi_disk *to_scsi_disk(struct device *dev)
{
	return container_of(dev, struct scsi_disk, dev);
}

static ssize_t sd_cache_type_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct scsi_disk *sdkp = to_scsi_disk(dev);
	// The two flags form a 2-bit index: write_cache 1 with read_cache_off 0 gives 2, "write back".
	return snprintf(buf, 40, "%s\n", sd_cache_types[sdkp->write_cache * 2 + sdkp->read_cache_off]);
}

// Accepts one of the sd_cache_types names followed by a newline, changes two bits in the device's
// mode page and revalidates the disk so that the driver's view follows.
static ssize_t sd_cache_type_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_disk *sdkp = to_scsi_disk(dev);
	struct scsi_device *sdp = sdkp->device;
	if (sdp->type != 0)
		return -EINVAL;
	int ct = -1;
	for (int i = 0; i < 4; i++) {
		size_t len = strlen(sd_cache_types[i]);
		// The newline check keeps "write back, no read (daft)" from matching its prefix "write
		// back", and count > len ensures that buf[len] was really written by the caller.
		if (count > len && strncmp(sd_cache_types[i], buf, len) == 0 && buf[len] == '\n') {
			ct = i;
			break;
		}
	}
	if (ct < 0)
		return -EINVAL;
	// The reverse of the index in sd_cache_type_show: ct 2 gives rcd 0 and wce 1.
	int rcd = ct & 0x01;
	int wce = (ct & 0x02) >> 1;
	u8 buffer[64];
	struct scsi_mode_info data;
	struct scsi_sense_info sshdr;
	if (scsi_mode_sense(sdp, 0x08, 8, buffer, sizeof(buffer), SD_TIMEOUT, SD_MAX_RETRIES, &data, nullptr))
		return -EINVAL;
	u32 off = (u32)data.header_length + data.block_descriptor_length;
	// The page follows the header and block descriptors. off + 3 keeps page[2], changed below,
	// inside the buffer.
	if (data.length < off || off + 3 > sizeof(buffer))
		return -EINVAL;
	u32 len = data.length - off;
	if (len > sizeof(buffer) - off)
		len = sizeof(buffer) - off;
	if (len > 64)
		len = 64;
	u8 *page = buffer + off;
	// Only bits 0 and 2 are replaced, the rest of the byte goes back as read. "write back" sets
	// 0x04, "none" sets 0x01.
	page[2] &= ~0x05;
	page[2] |= wce << 2 | rcd;
	int sp = page[0] & 0x80 ? 1 : 0;
	if (scsi_mode_select(sdp, 1, sp, 8, page, (int)len, SD_TIMEOUT, SD_MAX_RETRIES, &data, &sshdr)) {
		if (sd_sense_valid(&sshdr))
			sd_show_sense(sdkp, &sshdr);
		return -EINVAL;
	}
	(void)revalidate_disk(sdkp->disk);
	return (ssize_t)count;
}

static ssize_t sd_fua_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->dpo_fua);
}

static ssize_t sd_allow_restart_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%d\n", to_scsi_disk(dev)->device->allow_restart);
}

static ssize_t sd_allow_restart_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_device *sdp = to_scsi_disk(dev)->device;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (sdp->type != 0)
		return -EINVAL;
	// Only the lowest bit counts: "1" and "3" turn it on, "0", "2" and text without a number turn
	// it off.
	sdp->allow_restart = simple_strtoul(buf, nullptr, 10) & 1;
	return (ssize_t)count;
}

static ssize_t sd_manage_start_stop_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->device->manage_start_stop);
}

// Sets the flag that shutdown, suspend and resume test before they send a start or stop. Unlike
// allow_restart, it is open to each device type the driver attaches.
static ssize_t sd_manage_start_stop_store(struct device *dev, struct device_attribute *, const char *buf,
					  size_t count)
{
	struct scsi_device *sdp = to_scsi_disk(dev)->device;
	if (!capable(CAP_SYS_ADMIN))
		return -EACCES;
	sdp->manage_start_stop = simple_strtoul(buf, nullptr, 10) & 1;
	return (ssize_t)count;
}

static ssize_t sd_protection_type_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->protection_type);
}

static ssize_t sd_app_tag_own_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->app_tag_own);
}

static ssize_t sd_thin_provisioning_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, 20, "%u\n", to_scsi_disk(dev)->thin_provisioning);
}

// The empty entry ends the table. Entries with mode 0444 have no store function.
static struct device_attribute sd_disk_attrs[] = {
	{{"cache_type", nullptr, 0644}, sd_cache_type_show, sd_cache_type_store},
	{{"FUA", nullptr, 0444}, sd_fua_show, nullptr},
	{{"allow_restart", nullptr, 0644}, sd_allow_restart_show, sd_allow_restart_store},
	{{"manage_start_stop", nullptr, 0644}, sd_manage_start_stop_show, sd_manage_start_stop_store},
	{{"protection_type", nullptr, 0444}, sd_protection_type_show, nullptr},
	{{"app_tag_own", nullptr, 0444}, sd_app_tag_own_show, nullptr},
	{{"thin_provisioning", nullptr, 0444}, sd_thin_provisioning_show, nullptr},
	{},
};

// dev_release is what frees a disk record, once the last reference to its class device is dropped.
struct device_class sd_disk_class = {
	.name = "scsi_disk",
	.dev_attrs = sd_disk_attrs,
	.dev_release = sd_disk_release,
};

struct scsi_upper_driver sd_template = {
	.owner = nullptr,
	.gendrv =
		{
			.name = "sd",
			.probe = sd_attach,
			.remove = sd_remove_dev,
			.shutdown = sd_shutdown_dev,
			.suspend = sd_suspend_dev,
			.resume = sd_resume_dev,
		},
	.rescan = sd_rescan_dev,
	.done = sd_done,
};

// --- Start-up ---

int init_sd(void)
{
	int majors = 0, err;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		printk("init_sd: sd driver entry point\n");
	ida_init(&sd_index_ida);
	// One registered major is enough to go on; the driver gives up only when none could be had.
	for (u32 i = 0; i < SD_NR_MAJORS; i++)
		if (register_blkdev(sd_major(i), "sd") == 0)
			majors++;
	if (!majors)
		return -ENODEV;
	err = class_register(&sd_disk_class);
	if (err)
		goto err_majors;
	err = scsi_register_driver(&sd_template.gendrv);
	if (err)
		goto err_class;
	sd_cdb_cache = kmem_cache_create("sd_ext_cdb", SD_EXT_CDB_SIZE, 0, 0, nullptr);
	if (!sd_cdb_cache) {
		printk("<3>sd: can't init extended cdb cache\n");
		err = -ENOMEM;
		goto err_driver;
	}
	// Keeps SD_EXT_CDB_RESERVE blocks in reserve, because sd_setup_rw allocates with GFP_ATOMIC
	// and cannot wait for memory.
	sd_cdb_pool = mempool_create(SD_EXT_CDB_RESERVE, mempool_alloc_slab, mempool_free_slab, sd_cdb_cache);
	if (!sd_cdb_pool) {
		printk("<3>sd: can't init extended cdb pool\n");
		err = -ENOMEM;
		goto err_cache;
	}
	return 0;

// The labels fall through and undo the steps above in reverse order, so each failure enters at the
// last step that succeeded.
err_cache:
	kmem_cache_destroy(sd_cdb_cache);
	sd_cdb_cache = nullptr;
err_driver:
	scsi_unregister_driver(&sd_template.gendrv);
err_class:
	class_unregister(&sd_disk_class);
err_majors:
	for (u32 i = 0; i < SD_NR_MAJORS; i++)
		unregister_blkdev(sd_major(i), "sd");
	return err;
}

void exit_sd(void)
{
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		printk("exit_sd: exiting sd driver\n");
	// The pool goes before the cache, since its reserved blocks have to return to that cache.
	mempool_destroy(sd_cdb_pool);
	kmem_cache_destroy(sd_cdb_cache);
	sd_cdb_pool = nullptr;
	sd_cdb_cache = nullptr;
	scsi_unregister_driver(&sd_template.gendrv);
	class_unregister(&sd_disk_class);
	for (u32 i = 0; i < SD_NR_MAJORS; i++)
		unregister_blkdev(sd_major(i), "sd");
}

}

module_init(init_sd);
