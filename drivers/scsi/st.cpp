// drivers/scsi/st.cpp: the SCSI tape driver's devices: options, start-up,
// attach and detach, references, the "scsi_tape" class, open and release.
#include <orvane/capability.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysfs.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <orvane/abi/fcntl.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include "st_priv.h"

extern "C" {

// Manages SCSI tape drives from attach to detach and from open to release. Probing gives a drive a
// table slot, a buffer and two character devices per mode; an open takes a reference, claims the
// drive for one user, tests it and reads its settings. The table and the in-use claim change under
// the table lock, while references are taken and dropped under a mutex, because the last drop
// frees the tape and may sleep. Removal empties the slot first, so an open tape lives on until its
// release.
DEFINE_RWLOCK(st_table_lock);
// Held around each kref_get and kref_put here, and taken before st_table_lock where both are
// needed.
DEFINE_MUTEX(st_ref_lock);
int st_modes_defined;
// In bytes. st_setup_buffering uses it as the least buffer size for a drive with a fixed block
// size.
int st_fixed_buffer_size = ST_FIXED_BUFFER_SIZE;
int st_max_sg_segs = ST_MAX_SG;
int st_try_direct_io = 1;
int st_try_rdio = 1;
int st_try_wdio = 1;
// Indexed by tape number, with null for a free slot. st_tape_count is the number of filled slots
// and st_tape_table_size the number of all slots; all three change under st_table_lock.
struct st_tape **st_tapes;
int st_tape_count;
int st_tape_table_size;

static int st_buffer_kbs;
static int st_write_threshold_kbs;
// Kept apart from st_max_sg_segs so that a value below 8 can be ignored and the default stays.
static int st_max_sg_segs_param;
static struct device_class *st_sysfs_class;

module_param_named(buffer_kbs, "st.buffer_kbs", st_buffer_kbs, int, 0);
module_param_named(max_sg_segs, "st.max_sg_segs", st_max_sg_segs_param, int, 0);
module_param_named(try_direct_io, "st.try_direct_io", st_try_direct_io, int, 0);
module_param_named(try_rdio, "st.try_rdio", st_try_rdio, int, 0);
module_param_named(try_wdio, "st.try_wdio", st_try_wdio, int, 0);

// --- Options ---

void st_apply_options(void)
{
	// A size that does not fit an int is refused rather than wrapped.
	if (st_buffer_kbs > 0 && st_buffer_kbs <= 0x7fffffff / 1024)
		st_fixed_buffer_size = st_buffer_kbs * 1024;
	if (st_max_sg_segs_param >= 8)
		st_max_sg_segs = st_max_sg_segs_param;
}

struct st_option {
	const char *name;
	int *val; // null: obsolete
};

// The order matters: a purely numeric option string fills the entries by position, so moving an
// entry changes what a given number sets.
static const struct st_option st_options[] = {
	{"buffer_kbs", &st_buffer_kbs},
	{"write_threshold_kbs", &st_write_threshold_kbs},
	{"max_sg_segs", nullptr},
	{"try_direct_io", &st_try_direct_io},
};
static constexpr int ST_NR_OPTIONS = (int)(sizeof(st_options) / sizeof(st_options[0]));

int st_setup(char *str)
{
	// get_options puts the number of integers it parsed in ints[0] and the values from ints[1] on.
	int ints[ST_NR_OPTIONS + 1];
	char *stp = get_options(str, ST_NR_OPTIONS + 1, ints);
	// st=64 takes this branch and sets buffer_kbs to 64; st=buffer_kbs:64 has no leading number,
	// so the names are parsed instead.
	if (ints[0] > 0) {
		for (int i = 0; i < ints[0] && i < ST_NR_OPTIONS; i++)
			if (st_options[i].val)
				*st_options[i].val = ints[i + 1];
	} else {
		while (stp) {
			int i;
			for (i = 0; i < ST_NR_OPTIONS; i++) {
				size_t len = strlen(st_options[i].name);
				// The separator is part of the match, so a longer word that merely begins with an
				// option's name is not taken for it.
				if (!strncmp(stp, st_options[i].name, len) && (stp[len] == ':' || stp[len] == '=')) {
					if (st_options[i].val)
						*st_options[i].val = (int)simple_strtoul(stp + len + 1, nullptr, 0);
					else
						printk("<4>st: Obsolete parameter %s\n", st_options[i].name);
					break;
				}
			}
			if (i >= ST_NR_OPTIONS)
				printk("<4>st: invalid parameter in '%s'\n", stp);
			stp = strchr(stp, ',');
			if (stp)
				stp++;
		}
	}
	// The parser fills only the raw values; this turns them into the sizes in use. init_st repeats
	// it, which picks up module parameters too.
	st_apply_options();
	return 1;
}

__setup("st=", st_setup);

// --- References ---

struct st_tape *st_tape_get(int tape_nr)
{
	// The result carries two references, one on the tape and one on its SCSI device, and
	// st_tape_put gives both back. Null means no such tape or a device that could not be
	// referenced.
	struct st_tape *stp = nullptr;
	bool drop = false;
	mutex_lock(&st_ref_lock);
	write_lock(&st_table_lock);
	if (tape_nr >= 0 && tape_nr < st_tape_table_size && st_tapes)
		stp = st_tapes[tape_nr];
	if (stp) {
		kref_get(&stp->kref);
		// The tape's own reference is already held here, so stp stays valid after the table lock
		// is dropped even if the device refuses.
		if (!stp->device || scsi_device_get(stp->device))
			drop = true;
	}
	write_unlock(&st_table_lock);
	// The release may sleep: never under the table's spin lock.
	if (drop) {
		kref_put(&stp->kref, st_tape_free);
		stp = nullptr;
	}
	mutex_unlock(&st_ref_lock);
	return stp;
}

void st_tape_put(struct st_tape *stp)
{
	// Read before the put, since the last kref_put frees stp.
	struct scsi_device *sdev = stp->device;
	mutex_lock(&st_ref_lock);
	kref_put(&stp->kref, st_tape_free);
	scsi_device_put(sdev);
	mutex_unlock(&st_ref_lock);
}

// Runs from the last kref_put, with st_ref_lock held. The disk's pointer into the tape is cleared
// before put_disk, because others may still hold the disk when the tape's memory goes.
void st_tape_free(struct kref *kref)
{
	struct st_tape *stp = container_of(kref, struct st_tape, kref);
	struct gendisk *disk = stp->disk;
	stp->device = nullptr;
	st_free_buffer(stp->buffer);
	stp->buffer = nullptr;
	disk->private_data = nullptr;
	put_disk(disk);
	kfree(stp);
}

// --- The "scsi_tape" class ---

static const char *const st_mode_suffix[ST_NBR_MODES] = {"", "l", "m", "a"};

// The driver data points into the tape's modes array, so it is good only while the tape exists.
// st_remove therefore destroys the class devices before it drops its reference.
static struct st_mode_def *st_mode_of(struct device *dev)
{
	return (struct st_mode_def *)dev_get_drvdata(dev);
}

static ssize_t st_defined_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_mode_of(dev)->defined);
}

static ssize_t st_default_blksize_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_mode_of(dev)->default_blksize);
}

// An unset density is -1 and is shown in decimal; a set one, such as 36, is shown as 0x24.
static ssize_t st_default_density_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct st_mode_def *stm = st_mode_of(dev);
	const char *fmt = stm->default_density >= 0 ? "0x%02x\n" : "%d\n";
	return snprintf(buf, PAGE_SIZE, fmt, stm->default_density);
}

// The stored value is one higher than the one shown: 0, the start value, reads as -1, 1 as 0 and 2
// as 1.
static ssize_t st_default_compression_show(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_mode_of(dev)->default_compression - 1);
}

// The option bits a mode and its tape report; the automatic lock and
// debugging are left out.
static u32 st_option_bits(const struct st_tape *stp, const struct st_mode_def *stm)
{
	u32 options = stm->buffer_writes ? MTOPT_BUFFER_WRITES : 0;
	options |= stm->async_writes ? MTOPT_ASYNC_WRITES : 0;
	options |= stm->read_ahead ? MTOPT_READ_AHEAD : 0;
	options |= stp->two_filemarks ? MTOPT_TWO_FM : 0;
	options |= stp->fast_eom ? MTOPT_FAST_MTEOM : 0;
	options |= stm->write_defaults ? MTOPT_DEF_WRITES : 0;
	options |= stp->backspace_ok ? MTOPT_CAN_BSR : 0;
	options |= stp->skip_block_limits ? MTOPT_NO_BLKLIMS : 0;
	options |= stp->partitions_ok ? MTOPT_CAN_PARTITIONS : 0;
	options |= stp->logical_positions ? MTOPT_SCSI2LOGICAL : 0;
	options |= stm->sysv ? MTOPT_SYSV : 0;
	options |= stp->immediate ? MTOPT_NOWAIT : 0;
	options |= stp->sili ? MTOPT_SILI : 0;
	return options;
}

static ssize_t st_options_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct st_mode_def *stm = st_mode_of(dev);
	int nr = st_tape_nr(MINOR(dev->devt));
	u32 options = 0;
	// st_remove empties the slot before it destroys the class device, so the slot can be null
	// here; options then stays 0.
	read_lock(&st_table_lock);
	if (nr < st_tape_table_size && st_tapes && st_tapes[nr])
		options = st_option_bits(st_tapes[nr], stm);
	read_unlock(&st_table_lock);
	return snprintf(buf, PAGE_SIZE, "0x%08x\n", options);
}

// The empty last entry ends the list, which is walked without a count.
static struct device_attribute st_dev_attrs[] = {
	{{"defined", nullptr, 0444}, st_defined_show, nullptr},
	{{"default_blksize", nullptr, 0444}, st_default_blksize_show, nullptr},
	{{"default_density", nullptr, 0444}, st_default_density_show, nullptr},
	{{"default_compression", nullptr, 0444}, st_default_compression_show, nullptr},
	{{"options", nullptr, 0444}, st_options_show, nullptr},
	{},
};

// --- Driver attributes ---

static ssize_t st_try_direct_io_show(struct driver_desc *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_try_direct_io);
}

static ssize_t st_fixed_buffer_size_show(struct driver_desc *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_fixed_buffer_size);
}

static ssize_t st_max_sg_segs_show(struct driver_desc *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%d\n", st_max_sg_segs);
}

static ssize_t st_version_show(struct driver_desc *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "[%s]\n", ST_VERSION);
}

// This list has no ending entry; init_st and exit_st walk it by ST_NR_DRV_ATTRS.
static const struct driver_attribute st_drv_attrs[] = {
	{{"try_direct_io", nullptr, 0444}, st_try_direct_io_show, nullptr},
	{{"fixed_buffer_size", nullptr, 0444}, st_fixed_buffer_size_show, nullptr},
	{{"max_sg_segs", nullptr, 0444}, st_max_sg_segs_show, nullptr},
	{{"version", nullptr, 0444}, st_version_show, nullptr},
};
static constexpr int ST_NR_DRV_ATTRS = (int)(sizeof(st_drv_attrs) / sizeof(st_drv_attrs[0]));

// --- File operations ---

// Seeking is allowed and moves nothing.
static loff_t st_llseek(struct file *filp, loff_t, int)
{
	return filp->f_pos;
}

static const struct file_operations st_fops = {
	.owner = nullptr,
	.llseek = st_llseek,
	.read = st_read,
	.write = st_write,
	.unlocked_ioctl = st_ioctl,
	.open = st_open,
	.flush = st_flush,
	.release = st_release,
};

// --- Attach and detach ---

static struct scsi_upper_driver st_template = {
	.owner = nullptr,
	.gendrv =
		{
			.name = "st",
			.probe = st_probe,
			.remove = st_remove,
		},
};

static const char *st_drv_name(struct device *dev)
{
	return dev->driver ? dev->driver->name : "st";
}

struct st_incompatible {
	const char *vendor;
	const char *model;
	const char *driver; // the one to use, or null
};

static const struct st_incompatible st_incompatible_drives[] = {
	{"OnStream", "SC-", "osst"},
	{"OnStream", "DI-", "osst"},
	{"OnStream", "DP-", "osst"},
	{"OnStream", "FW-", "osst"},
	{"OnStream", "USB", "osst"},
};

// Vendor and model are compared on their leading characters only, so one entry covers a family of
// models. A device that lacks either string matches nothing.
static const struct st_incompatible *st_incompatible(struct scsi_device *sdp)
{
	// Bound by reference, because the address returned must be that of the static entry and not of
	// a loop copy.
	for (const auto &e : st_incompatible_drives) {
		if (sdp->vendor && sdp->model && !strncmp(sdp->vendor, e.vendor, strlen(e.vendor)) &&
		    !strncmp(sdp->model, e.model, strlen(e.model)))
			return &e;
	}
	return nullptr;
}

static u32 st_devt(int tape, int mode, int nonrewind)
{
	return MKDEV(SCSI_TAPE_MAJOR, st_minor(tape, mode, nonrewind));
}

// Takes away what the character devices and class devices of a tape made
// so far: modes below `mode`, and the first `kinds` kinds of `mode`.
static void st_remove_cdevs(struct st_tape *stp, struct scsi_device *sdp, int mode, int kinds)
{
	for (int m = 0; m <= mode && m < ST_NBR_MODES; m++) {
		sysfs_remove_link(&sdp->bus_device.kobj, "tape");
		int n = m < mode ? 2 : kinds;
		for (int j = 0; j < n; j++) {
			// A null entry is a character device that was not added or is already gone, which lets
			// a half-built mode be undone.
			if (!stp->modes[m].cdevs[j])
				continue;
			device_destroy(st_sysfs_class, st_devt(stp->index, m, j));
			cdev_del(stp->modes[m].cdevs[j]);
			stp->modes[m].cdevs[j] = nullptr;
		}
	}
}

// The character and class devices of one mode.
static int st_add_mode_devices(struct st_tape *stp, struct scsi_device *sdp, int mode, int *kinds)
{
	const char *name = tape_name(stp);
	int dev_num = stp->index;
	for (int j = 0; j < 2; j++) {
		struct cdev *cdev = cdev_alloc();
		if (!cdev) {
			printk("<3>st%d: out of memory. Device not attached.\n", dev_num);
			return -ENOMEM;
		}
		cdev->owner = nullptr;
		cdev->ops = &st_fops;
		int error = cdev_add(cdev, st_devt(dev_num, mode, j), 1);
		if (error) {
			printk("<3>st%d: Can't add %s-rewind mode %d\n", dev_num, j ? "non" : "auto", mode);
			printk("<3>st%d: Device not attached.\n", dev_num);
			// The device is not yet in cdevs, where st_remove_cdevs would find it, so it has to be
			// dropped here.
			kobject_put(&cdev->kobj);
			return error;
		}
		// From here on the caller undoes it through st_remove_cdevs. The count covers character
		// devices, so it is already 2 if device_create fails below.
		stp->modes[mode].cdevs[j] = cdev;
		*kinds = j + 1;
	}
	for (int j = 0; j < 2; j++) {
		// The name is built from the prefix, the tape name and the mode suffix: with a tape name
		// of st0, mode 1 gives st0l and nst0l.
		struct device *cls_dev = device_create(st_sysfs_class, &sdp->bus_device, st_devt(dev_num, mode, j),
						       &stp->modes[mode], "%s%s%s", j ? "n" : "", name,
						       st_mode_suffix[mode]);
		if (IS_ERR(cls_dev)) {
			printk("<4>st%d: device_create failed\n", dev_num);
			return (int)PTR_ERR(cls_dev);
		}
		// The link name can exist only once per SCSI device, so just the auto-rewind device of
		// mode 0 gets it.
		if (mode == 0 && j == 0) {
			int error = sysfs_create_link(&sdp->bus_device.kobj, &cls_dev->kobj, "tape");
			if (error) {
				printk("<3>st%d: Can't create sysfs link from SCSI device.\n", dev_num);
				return error;
			}
		}
	}
	return 0;
}

// Runs under st_table_lock, a spin lock, so nothing in here may sleep.
static void st_init_tape(struct st_tape *stp, struct scsi_device *sdp, struct st_buffer *buffer)
{
	stp->driver = &st_template;
	stp->device = sdp;
	mutex_init(&stp->lock, "st_tape");
	init_completion(&stp->wait);
	stp->tape_type = sdp->scsi_level <= ST_SCSI_2 ? MTTYPE_SCSI_2 : MTTYPE_SCSI_3;
	stp->buffer = buffer;
	buffer->last_request = nullptr;
	stp->initialised = 0;
	stp->dirty = 0;
	stp->in_use = 0;
	stp->drive_buffer = 1;
	stp->dma_restricted = sdp->host->unchecked_isa_dma;
	stp->page_format = stp->backspace_ok = sdp->scsi_level > ST_SCSI_2;
	stp->density = 0;
	stp->auto_lock = stp->partitions_ok = stp->two_filemarks = stp->fast_eom = 0;
	stp->logical_positions = stp->sili = stp->immediate = 0;
	// 0xff stands for no default; st_check_tape then leaves the drive's buffering as it is.
	stp->default_drive_buffer = 0xff;
	stp->partition = stp->new_partition = stp->partition_count = 0;
	blk_queue_rq_timeout(sdp->queue, ST_TIMEOUT);
	stp->long_timeout = ST_LONG_TIMEOUT;
	// Direct transfers are never tried for a host that needs low memory.
	stp->direct_io = st_try_direct_io && !sdp->host->unchecked_isa_dma;
	for (int i = 0; i < ST_NBR_MODES; i++) {
		struct st_mode_def *stm = &stp->modes[i];
		stm->defined = 0;
		stm->sysv = 0;
		stm->write_defaults = 0;
		stm->async_writes = 1;
		stm->buffer_writes = 1;
		stm->read_ahead = 1;
		stm->default_compression = 0;
		stm->default_blksize = -1;
		stm->default_density = -1;
	}
	for (int i = 0; i < ST_NBR_PARTITIONS; i++) {
		struct st_part_status *sps = &stp->ps[i];
		sps->rw = ST_IDLE;
		sps->eof = EOF_NONE;
		sps->at_setmark = 0;
		sps->last_block_valid = 0;
		// -1 stands for an unknown position; st_check_tape sets 0 when a new session begins.
		sps->block_number = -1;
		sps->file_number = -1;
	}
	stp->current_mode = 0;
	stp->modes[0].defined = 1;
	stp->density_changed = stp->compression_changed = stp->block_size_changed = 0;
}

// A free slot in the tape table, growing it when full: the slot, or -ENODEV.
static int st_take_slot(void)
{
	// The caller holds st_table_lock for writing and must fill the slot before unlocking, as
	// nothing here marks it taken. A full table doubles, from 8 to 16 and so on, up to
	// ST_MAX_TAPES.
	if (st_tape_count >= st_tape_table_size) {
		int size = st_tape_count * 2;
		if (size < 8)
			size = 8;
		if (size > ST_MAX_TAPES)
			size = ST_MAX_TAPES;
		if (size <= st_tape_count) {
			printk("<3>st: Too many tape devices (max. %d).\n", ST_MAX_TAPES);
			return -ENODEV;
		}
		// GFP_ATOMIC because a spin lock is held. The zeroed part beyond the old entries is what
		// makes the new slots free.
		auto **table = (struct st_tape **)kzalloc((size_t)size * sizeof(struct st_tape *), GFP_ATOMIC);
		if (!table) {
			printk("<3>st: Can't extend device array.\n");
			return -ENODEV;
		}
		if (st_tapes)
			memcpy(table, st_tapes, (size_t)st_tape_table_size * sizeof(struct st_tape *));
		kfree(st_tapes);
		st_tapes = table;
		st_tape_table_size = size;
	}
	for (int i = 0; i < st_tape_table_size; i++)
		if (!st_tapes[i])
			return i;
	// The count promised a free slot, so finding none means that count and table disagree.
	panic("scsi_devices corrupt (st)");
}

// Attaches one drive. The buffer and the disk are allocated before the table lock is taken, and
// each failure undoes the steps before it and returns -ENODEV, whatever the inner error was.
int st_probe(struct device *dev)
{
	struct scsi_device *sdp = to_scsi_device(dev);
	if (sdp->type != 1)
		return -ENODEV;
	const struct st_incompatible *bad = st_incompatible(sdp);
	if (bad) {
		printk("<6>%s %s: Found incompatible tape\n", st_drv_name(dev), dev_name(dev));
		printk("<6>st: The suggested driver is %s.\n", bad->driver ? bad->driver : "unknown");
		return -ENODEV;
	}

	// The smallest of three limits wins: 128 hardware segments, 64 physical ones and an option of
	// 256 give 64.
	int max_sg = queue_max_hw_segments(sdp->queue);
	if (queue_max_phys_segments(sdp->queue) < max_sg)
		max_sg = queue_max_phys_segments(sdp->queue);
	if (st_max_sg_segs < max_sg)
		max_sg = st_max_sg_segs;

	struct st_buffer *buffer = st_new_buffer(sdp->host->unchecked_isa_dma, max_sg);
	if (!buffer) {
		printk("<3>st: Can't allocate new tape buffer. Device not attached.\n");
		return -ENODEV;
	}
	struct gendisk *disk = alloc_disk(1);
	if (!disk) {
		printk("<3>st: out of memory. Device not attached.\n");
		st_free_buffer(buffer);
		return -ENODEV;
	}

	write_lock(&st_table_lock);
	int slot = st_take_slot();
	if (slot < 0) {
		write_unlock(&st_table_lock);
		put_disk(disk);
		st_free_buffer(buffer);
		return -ENODEV;
	}
	// The slot is not filled yet, so a failure here leaves no entry to take back; a table that has
	// just grown simply stays.
	auto *stp = (struct st_tape *)kzalloc(sizeof(struct st_tape), GFP_ATOMIC);
	if (!stp) {
		write_unlock(&st_table_lock);
		printk("<3>st: Can't allocate device descriptor.\n");
		put_disk(disk);
		st_free_buffer(buffer);
		return -ENODEV;
	}
	// This first reference belongs to the table entry and is dropped by st_remove.
	kref_init(&stp->kref);
	stp->disk = disk;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "st%d", slot);
	// The disk points at the driver field inside the tape, not at the tape itself.
	disk->private_data = &stp->driver;
	disk->queue = sdp->queue;
	st_tapes[slot] = stp;
	stp->index = slot;
	st_tape_count++;
	st_init_tape(stp, sdp, buffer);
	write_unlock(&st_table_lock);

	// Creating devices may sleep, so it waits until the lock is dropped. An open can arrive as
	// soon as a character device exists, which is why the tape is already set up and in the table.
	int mode = 0, kinds = 0;
	for (mode = 0; mode < ST_NBR_MODES; mode++) {
		kinds = 0;
		if (st_add_mode_devices(stp, sdp, mode, &kinds))
			goto out_undo;
	}

	printk("<5>%s %s: Attached scsi tape %s\n", st_drv_name(dev), dev_name(dev), tape_name(stp));
	// dma_alignment is a mask, so 511 is reported as 512 bytes.
	printk("<6>%s %s: %s: try direct i/o: %s (alignment %d B)\n", st_drv_name(dev), dev_name(dev),
	       tape_name(stp), stp->direct_io ? "yes" : "no",
	       sdp->queue ? (int)sdp->queue->dma_alignment + 1 : 512);
	return 0;

out_undo:
	// mode is the one that failed and kinds the number of its character devices; the modes below
	// it are complete.
	st_remove_cdevs(stp, sdp, mode, kinds);
	write_lock(&st_table_lock);
	st_tapes[slot] = nullptr;
	st_tape_count--;
	write_unlock(&st_table_lock);
	disk->private_data = nullptr;
	put_disk(disk);
	kfree(stp);
	st_free_buffer(buffer);
	return -ENODEV;
}

// Emptying the slot first keeps new opens from finding the tape. Only then is the table's
// reference dropped, so a file that is still open keeps the memory until its own st_tape_put.
int st_remove(struct device *dev)
{
	struct scsi_device *sdp = to_scsi_device(dev);
	struct st_tape *stp = nullptr;
	write_lock(&st_table_lock);
	for (int i = 0; i < st_tape_table_size; i++) {
		if (st_tapes[i] && st_tapes[i]->device == sdp) {
			stp = st_tapes[i];
			st_tapes[i] = nullptr;
			st_tape_count--;
			break;
		}
	}
	write_unlock(&st_table_lock);
	if (!stp)
		return 0;
	st_remove_cdevs(stp, sdp, ST_NBR_MODES - 1, 2);
	mutex_lock(&st_ref_lock);
	kref_put(&stp->kref, st_tape_free);
	mutex_unlock(&st_ref_lock);
	return 0;
}

// --- Open and release ---

int st_test_ready(struct st_tape *stp, int do_wait)
{
	// Repeats the test until the drive gives a final answer, either a CHKRES value or an error.
	// One request is passed back into st_exec on each round and released once after the loop.
	struct st_request *req = nullptr;
	struct st_cmd_status *cmdstat = &stp->buffer->cmdstat;
	// Each wait is a one-second sleep, so this limits both their number and the seconds spent.
	// With 0, a drive that is not ready is reported at once.
	int max_wait = do_wait ? ST_BLOCK_SECONDS : 0;
	int retval = CHKRES_READY, new_session = 0;
	int attentions = 0, waits = 0;
	for (;;) {
		u8 cmd[16] = {0x00};
		req = st_exec(req, stp, cmd, 0, DIR_NONE, stp->long_timeout, 1);
		if (!req) {
			// No request came back, so there is nothing to release and the error is taken from the
			// buffer.
			retval = stp->buffer->syscall_result;
			break;
		}
		if (cmdstat->have_sense) {
			int scode = cmdstat->sense_hdr.sense_key;
			// An attention leads to another try, but new_session remembers it: one attention
			// followed by a ready drive gives CHKRES_NEW_SESSION. When ST_MAX_ATTENTIONS retries
			// are used up, the next one ends in -EIO.
			if (scode == UNIT_ATTENTION) {
				new_session = 1;
				if (attentions < ST_MAX_ATTENTIONS) {
					attentions++;
					continue;
				}
				retval = -EIO;
				break;
			}
			if (scode == NOT_READY) {
				if (waits < max_wait) {
					if (msleep_interruptible(1000)) {
						retval = -EINTR;
						break;
					}
					waits++;
					continue;
				}
				// The code for a missing medium is used only above ST_SCSI_2; older drives get the
				// general answer.
				if (stp->device->scsi_level > ST_SCSI_2 && cmdstat->sense_hdr.asc == 0x3a)
					retval = CHKRES_NO_TAPE;
				else
					retval = CHKRES_NOT_READY;
				break;
			}
		}
		retval = stp->buffer->syscall_result;
		if (!retval)
			retval = new_session ? CHKRES_NEW_SESSION : CHKRES_READY;
		break;
	}
	if (req)
		st_release_request(req);
	return retval;
}

// Brings the tape's state in line with the drive during an open. The replies are read through
// sbuf->b_data, so st_open has to enlarge the buffer first. Returns CHKRES_READY, CHKRES_NOT_READY
// or an error.
int st_check_tape(struct st_tape *stp, struct file *filp)
{
	struct st_buffer *sbuf = stp->buffer;
	int mode = st_mode_nr(st_file_minor(filp));
	int new_session = 0;
	stp->ready = ST_READY;
	// A change of mode counts as a new session, so that the new mode's density and block size are
	// applied at the end.
	if (mode != stp->current_mode) {
		new_session = 1;
		stp->current_mode = mode;
	}
	struct st_mode_def *stm = &stp->modes[stp->current_mode];

	// Set aside because a new session starts without the old flag; for the other results that are
	// not errors it is merged back below.
	u8 saved_cleaning = stp->cleaning_needed;
	stp->cleaning_needed = 0;
	int do_wait = !(filp->f_flags & O_NONBLOCK);
	int retval = st_test_ready(stp, do_wait);
	if (retval < 0)
		return retval;

	if (retval == CHKRES_NEW_SESSION) {
		stp->position_unknown = 0;
		stp->partition = stp->new_partition = 0;
		if (stp->partitions_ok)
			stp->partition_count = 1;
		// A new session is taken to start at the beginning of the tape, so file and block become 0
		// instead of unknown.
		for (int i = 0; i < ST_NBR_PARTITIONS; i++) {
			struct st_part_status *sps = &stp->ps[i];
			sps->rw = ST_IDLE;
			sps->eof = EOF_NONE;
			sps->at_setmark = 0;
			sps->last_block_valid = 0;
			sps->block_number = 0;
			sps->file_number = 0;
		}
		new_session = 1;
	} else {
		stp->cleaning_needed |= saved_cleaning;
		if (retval == CHKRES_NOT_READY || retval == CHKRES_NO_TAPE) {
			// Both cases return CHKRES_NOT_READY, so the difference is kept in stp->ready, from
			// which st_open picks -ENOMEDIUM or -EIO.
			stp->ready = retval == CHKRES_NO_TAPE ? ST_NO_TAPE : ST_NOT_READY;
			stp->density = 0;
			stp->write_prot = 0;
			stp->block_size = 0;
			stp->ps[0].file_number = stp->ps[0].block_number = -1;
			stp->partition = stp->new_partition = 0;
			stp->door_locked = ST_UNLOCKED;
			return CHKRES_NOT_READY;
		}
	}

	struct st_request *req = nullptr;
	if (stp->skip_block_limits) {
		stp->min_block = stp->max_block = -1;
	} else {
		u8 cmd[16] = {0x05};
		req = st_exec(req, stp, cmd, 6, DIR_FROM_DEVICE, stp->device->queue->rq_timeout, 1);
		if (!req)
			return sbuf->syscall_result;
		if (!req->result && !sbuf->cmdstat.have_sense) {
			const u8 *d = sbuf->b_data;
			// The reply has a three-byte maximum and a two-byte minimum, high byte first: 01 00 00
			// and 00 01 give 65536 and 1.
			stp->max_block = d[1] << 16 | d[2] << 8 | d[3];
			stp->min_block = d[4] << 8 | d[5];
			if (!stp->initialised)
				printk("<6>%s: Block limits %d - %d bytes.\n", tape_name(stp), stp->min_block,
				       stp->max_block);
		} else {
			stp->min_block = stp->max_block = -1;
		}
	}

	{
		u8 cmd[16] = {0x1a, 0, 0, 0, 12};
		req = st_exec(req, stp, cmd, 12, DIR_FROM_DEVICE, stp->device->queue->rq_timeout, 1);
		if (!req)
			return sbuf->syscall_result;
		// Not fatal: the drive is treated as having variable blocks, written as size 0, and no
		// write protection. The error is cleared so that it is not taken for that of a later step.
		if (sbuf->syscall_result) {
			stp->block_size = 0;
			sbuf->syscall_result = 0;
			stp->drive_write_protect = 0;
		} else {
			const u8 *d = sbuf->b_data;
			// d[3] is the length of the block descriptor; below 8 the density and size bytes are
			// not valid. With d[2] = 0x90, drive_buffer becomes 1 and the drive is write
			// protected; d[9] to d[11] of 00 02 00 mean 512.
			if (d[3] >= 8) {
				stp->drive_buffer = (d[2] >> 4) & 7;
				stp->density = d[4];
				stp->block_size = d[9] << 16 | d[10] << 8 | d[11];
			}
			stp->drive_write_protect = (d[2] & 0x80) != 0;
		}
		st_release_request(req);
	}
	stp->initialised = 1;

	// A 32768-byte buffer holds 64 blocks of 512; with variable blocks it counts as one.
	sbuf->buffer_blocks = stp->block_size > 0 ? sbuf->buffer_size / stp->block_size : 1;
	sbuf->buffer_bytes = sbuf->read_pos = 0;

	if (stp->drive_write_protect) {
		stp->write_prot = 1;
		int acc = filp->f_flags & O_ACCMODE;
		// A non-blocking open for writing still goes through, with write_prot set.
		if (do_wait && (acc == O_WRONLY || acc == O_RDWR))
			return -EROFS;
	}

	if (stp->partitions_ok && stp->partition_count < 1) {
		stp->partition = st_find_partition(stp);
		if (stp->partition < 0) {
			retval = stp->partition;
			// Reset so that the error code is not left behind as a partition number.
			stp->partition = 0;
			return retval;
		}
		stp->new_partition = stp->partition;
		stp->partition_count = 1;
	}

	if (new_session) {
		stp->density_changed = stp->block_size_changed = 0;
		stp->compression_changed = 0;
		if (!stm->write_defaults) {
			retval = st_set_mode_densblk(stp, stm);
			if (retval < 0)
				return retval;
		}
		// A drive that refuses the setting is only logged; the open goes on.
		if (stp->default_drive_buffer != 0xff && st_tape_op(stp, MTSETDRVBUFFER, stp->default_drive_buffer))
			printk("<4>%s: Can't set default drive buffering to %d.\n", tape_name(stp),
			       stp->default_drive_buffer);
	}
	return CHKRES_READY;
}

// On success the file keeps the references from st_tape_get and the in_use claim until st_release.
// Once the claim is made, failures leave through err_out, which gives both back.
int st_open(struct inode *inode, struct file *filp)
{
	u32 minor = MINOR(inode->i_rdev);
	filp->f_mode &= ~(FM_PREAD | FM_PWRITE);

	struct st_tape *stp = st_tape_get(st_tape_nr(minor));
	if (!stp)
		return -ENXIO;
	// Test and claim happen under one hold of the lock, so two opens cannot both win. The busy
	// path leaves in_use alone, as it belongs to the other opener.
	write_lock(&st_table_lock);
	if (stp->in_use) {
		write_unlock(&st_table_lock);
		st_tape_put(stp);
		return -EBUSY;
	}
	stp->in_use = 1;
	write_unlock(&st_table_lock);
	filp->private_data = stp;
	stp->rewind_on_close = stp->rewind_device = !(minor & ST_NONREWIND_BIT);

	int retval;
	struct st_buffer *sbuf = stp->buffer;
	if (!scsi_block_when_processing_errors(stp->device)) {
		retval = -ENXIO;
		goto err_out;
	}
	// One page is enough for the short replies that st_check_tape reads.
	if (!st_enlarge_buffer(sbuf, PAGE_SIZE, stp->dma_restricted)) {
		printk("<4>%s: Can't allocate one page tape buffer.\n", tape_name(stp));
		retval = -EOVERFLOW;
		goto err_out;
	}
	sbuf->cleared = 0;
	sbuf->writing = 0;
	sbuf->syscall_result = 0;
	stp->write_prot = (filp->f_flags & O_ACCMODE) == O_RDONLY;
	stp->dirty = 0;
	for (int i = 0; i < ST_NBR_PARTITIONS; i++)
		stp->ps[i].rw = ST_IDLE;
	stp->direct_io_now = stp->direct_io;
	stp->recovered_total = 0;

	retval = st_check_tape(stp, filp);
	if (retval < 0)
		goto err_out;
	// A non-blocking open succeeds without a ready tape; a blocking one does not.
	if (!(filp->f_flags & O_NONBLOCK) && retval != CHKRES_READY) {
		retval = stp->ready == ST_NO_TAPE ? -ENOMEDIUM : -EIO;
		goto err_out;
	}
	return 0;

err_out:
	// The pages go back before in_use is cleared, because another open may then use the buffer at
	// once. The put comes last, as it may free stp.
	st_normalize_buffer(sbuf);
	write_lock(&st_table_lock);
	stp->in_use = 0;
	write_unlock(&st_table_lock);
	filp->private_data = nullptr;
	st_tape_put(stp);
	return retval;
}

int st_release(struct inode *, struct file *filp)
{
	struct st_tape *stp = st_of(filp);
	// An asynchronous write still in flight would land in freed groups.
	if (stp->buffer->writing)
		(void)st_write_behind_check(stp);
	// Only the automatic lock is undone here; a door in any other state is left as it is.
	if (stp->door_locked == ST_LOCKED_AUTO)
		(void)st_door_lock(stp, 0);
	st_normalize_buffer(stp->buffer);
	write_lock(&st_table_lock);
	stp->in_use = 0;
	write_unlock(&st_table_lock);
	st_tape_put(stp);
	return 0;
}

// --- Start-up ---

int init_st(void)
{
	st_apply_options();
	printk("<6>st: Version %s, fixed bufsize %d, s/g segs %d\n", ST_VERSION, st_fixed_buffer_size, st_max_sg_segs);

	st_sysfs_class = class_create(nullptr, "scsi_tape");
	if (IS_ERR(st_sysfs_class)) {
		printk("<3>Unable create sysfs class for SCSI tapes\n");
		int err = (int)PTR_ERR(st_sysfs_class);
		st_sysfs_class = nullptr;
		return err;
	}
	// Set before the driver is registered, since registration can probe drives at once and create
	// class devices.
	st_sysfs_class->dev_attrs = st_dev_attrs;

	int err = register_chrdev_region(MKDEV(SCSI_TAPE_MAJOR, 0), ST_MINORS, "st");
	if (err) {
		printk("<3>Unable to get major %d for SCSI tapes\n", SCSI_TAPE_MAJOR);
		goto err_class;
	}
	err = scsi_register_driver(&st_template.gendrv);
	if (err)
		goto err_chrdev;
	int made;
	for (made = 0; made < ST_NR_DRV_ATTRS; made++) {
		err = driver_create_file(&st_template.gendrv, &st_drv_attrs[made]);
		if (err)
			break;
	}
	// made is the index that failed, so only earlier files are removed: a failure at 2 removes 1,
	// then 0.
	if (err) {
		while (made-- > 0)
			driver_remove_file(&st_template.gendrv, &st_drv_attrs[made]);
		scsi_unregister_driver(&st_template.gendrv);
		goto err_chrdev;
	}
	return 0;

err_chrdev:
	unregister_chrdev_region(MKDEV(SCSI_TAPE_MAJOR, 0), ST_MINORS);
err_class:
	class_destroy(st_sysfs_class);
	st_sysfs_class = nullptr;
	return err;
}

// Undoes init_st in reverse. Unregistering the driver detaches the tapes, which still needs the
// class and the table, so those go afterwards.
void exit_st(void)
{
	for (int i = ST_NR_DRV_ATTRS - 1; i >= 0; i--)
		driver_remove_file(&st_template.gendrv, &st_drv_attrs[i]);
	scsi_unregister_driver(&st_template.gendrv);
	unregister_chrdev_region(MKDEV(SCSI_TAPE_MAJOR, 0), ST_MINORS);
	class_destroy(st_sysfs_class);
	st_sysfs_class = nullptr;
	kfree(st_tapes);
	st_tapes = nullptr;
	st_tape_table_size = 0;
	printk("<6>st: Unloaded.\n");
}

}

module_init(init_st);
