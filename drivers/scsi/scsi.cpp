// drivers/scsi/scsi.cpp: the records' small operations: state machines,
// device references, lookups and iteration, queue depth, queue-full
// tracking and the device-type names.
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/spinlock.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "scsi_priv.h"

u32 scsi_logging_level;
module_param_named(scsi_logging_level, "scsi_mod.scsi_logging_level", scsi_logging_level, uint, 0644);

static constinit const char *const scsi_type_names[] = {
	"Direct-Access    ", "Sequential-Access", "Printer          ", "Processor        ",
	"WORM             ", "CD-ROM           ", "Scanner          ", "Optical Device   ",
	"Medium Changer   ", "Communications   ", "ASC IT8          ", "ASC IT8          ",
	"RAID             ", "Enclosure        ", "Direct-Access-RBC", "Optical card     ",
	"Bridge controller", "Object storage   ", "Automation/Drive ",
};

const char *scsi_device_type(unsigned type)
{
	if (type == 0x1e)
		return "Well-known LUN   ";
	if (type == 0x1f)
		return "No Device        ";
	if (type >= ARRAY_SIZE(scsi_type_names))
		return "Unknown          ";
	return scsi_type_names[type];
}

// --- State machines ---

// Bit n of the mask: state n may precede the new state.
static constexpr u32 st(int s) { return 1u << s; }

static constexpr u32 host_from(int s)
{
	switch (s) {
	case SHS_RUNNING: return st(SHS_CREATED) | st(SHS_RECOVERY);
	case SHS_CANCEL: return st(SHS_CREATED) | st(SHS_RUNNING) | st(SHS_CANCEL_RECOVERY);
	case SHS_DEL: return st(SHS_CANCEL) | st(SHS_DEL_RECOVERY);
	case SHS_RECOVERY: return st(SHS_RUNNING);
	case SHS_CANCEL_RECOVERY: return st(SHS_CANCEL) | st(SHS_RECOVERY);
	case SHS_DEL_RECOVERY: return st(SHS_CANCEL_RECOVERY);
	default: return 0; // SHS_CREATED is only ever the first state
	}
}

static constexpr u32 device_from(int s)
{
	switch (s) {
	case SDS_CREATED: return st(SDS_CREATED_BLOCK);
	case SDS_RUNNING: return st(SDS_CREATED) | st(SDS_QUIESCE) | st(SDS_OFFLINE) | st(SDS_BLOCK);
	case SDS_CANCEL: return st(SDS_CREATED) | st(SDS_RUNNING) | st(SDS_QUIESCE) | st(SDS_OFFLINE) | st(SDS_BLOCK);
	case SDS_DEL: return st(SDS_CREATED) | st(SDS_RUNNING) | st(SDS_CANCEL) | st(SDS_OFFLINE);
	case SDS_QUIESCE: return st(SDS_RUNNING) | st(SDS_OFFLINE);
	case SDS_OFFLINE: return st(SDS_CREATED) | st(SDS_RUNNING) | st(SDS_QUIESCE) | st(SDS_BLOCK);
	case SDS_BLOCK: return st(SDS_RUNNING) | st(SDS_CREATED_BLOCK);
	case SDS_CREATED_BLOCK: return st(SDS_CREATED);
	default: return 0;
	}
}

static const char *name_or_null(const char *s) { return s ? s : "(null)"; }

static const char *host_driver_name(const struct scsi_host *host)
{
	return host && host->methods && host->methods->name ? host->methods->name : "scsi";
}

int scsi_host_set_state(struct scsi_host *host, enum scsi_host_state state)
{
	enum scsi_host_state old = host->state;
	if (state == old)
		return 0;
	if ((unsigned)old < 32 && (host_from(state) & st(old))) {
		host->state = state;
		return 0;
	}
	if (scsi_log_enabled(SCSI_LOG_ERROR_SHIFT, 1))
		printk("<3>%s %s: Illegal host state transition%s->%s\n", host_driver_name(host),
		       dev_name(&host->bus_device), name_or_null(scsi_shost_state_text(old)),
		       name_or_null(scsi_shost_state_text(state)));
	return -EINVAL;
}

int scsi_device_set_state(struct scsi_device *dev, enum scsi_device_state state)
{
	enum scsi_device_state old = dev->state;
	if (state == old)
		return 0;
	if ((unsigned)old < 32 && (device_from(state) & st(old))) {
		dev->state = state;
		return 0;
	}
	if (scsi_log_enabled(SCSI_LOG_ERROR_SHIFT, 1))
		printk("<3>%s %s: Illegal state transition %s->%s\n", host_driver_name(dev->host), sdev_name(dev),
		       name_or_null(scsi_sdev_state_text(old)), name_or_null(scsi_sdev_state_text(state)));
	return -EINVAL;
}

// --- References, lookups and iteration ---

int scsi_device_get(struct scsi_device *dev)
{
	if (dev->state == SDS_DEL)
		return -ENXIO;
	if (!get_device(&dev->bus_device))
		return -ENXIO;
	// A module on its way out gives no reference, but the device stays usable.
	struct module *mod = dev->host->methods->module;
	if (mod)
		try_module_get(mod);
	return 0;
}

void scsi_device_put(struct scsi_device *dev)
{
	struct module *mod = dev->host->methods->module;
	if (mod && module_refcount(mod))
		module_put(mod);
	put_device(&dev->bus_device);
}

struct scsi_device *__scsi_device_lookup(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun)
{
	struct scsi_device *dev;
	list_for_each_entry(dev, &host->device_list, host_link) {
		if (dev->channel == channel && dev->id == id && dev->lun == lun)
			return dev;
	}
	return nullptr;
}

struct scsi_device *scsi_device_lookup(struct scsi_host *host, unsigned channel, unsigned id, unsigned lun)
{
	spin_irqsave_guard guard(host->host_lock);
	struct scsi_device *dev = __scsi_device_lookup(host, channel, id, lun);
	if (dev && scsi_device_get(dev))
		dev = nullptr;
	return dev;
}

struct scsi_device *__scsi_device_lookup_by_target(struct scsi_target *target, unsigned lun)
{
	struct scsi_device *dev;
	list_for_each_entry(dev, &target->devices, target_link) {
		if (dev->state == SDS_DEL)
			continue;
		if (dev->lun == lun)
			return dev;
	}
	return nullptr;
}

// A target hangs below its host, possibly with transport devices between.
static struct scsi_host *target_host(struct scsi_target *target)
{
	struct device *d = target->bus_device.parent;
	while (d && !scsi_is_host_device(d))
		d = d->parent;
	return d ? dev_to_shost(d) : nullptr;
}

struct scsi_device *scsi_device_lookup_by_target(struct scsi_target *target, unsigned lun)
{
	struct scsi_host *host = target_host(target);
	if (!host)
		return nullptr;
	spin_irqsave_guard guard(host->host_lock);
	struct scsi_device *dev = __scsi_device_lookup_by_target(target, lun);
	if (dev && scsi_device_get(dev))
		dev = nullptr;
	return dev;
}

struct scsi_device *__scsi_iterate_devices(struct scsi_host *host, struct scsi_device *prev)
{
	struct scsi_device *next = nullptr;
	{
		spin_irqsave_guard guard(host->host_lock);
		struct list_head *pos = prev ? prev->host_link.next : host->device_list.next;
		for (; pos != &host->device_list; pos = pos->next) {
			struct scsi_device *d = container_of(pos, struct scsi_device, host_link);
			if (!scsi_device_get(d)) {
				next = d;
				break;
			}
		}
	}
	// Dropped outside the lock: the last put may release the device.
	if (prev)
		scsi_device_put(prev);
	return next;
}

void starget_for_each_device(struct scsi_target *target, void *data,
			     void (*fn)(struct scsi_device *dev, void *data))
{
	struct scsi_host *host = target_host(target);
	if (!host)
		return;
	struct scsi_device *dev;
	shost_for_each_device(dev, host) {
		if (dev->channel == target->channel && dev->id == target->id)
			fn(dev, data);
	}
}

void __starget_for_each_device(struct scsi_target *target, void *data,
			       void (*fn)(struct scsi_device *dev, void *data))
{
	struct scsi_host *host = target_host(target);
	if (!host)
		return;
	struct scsi_device *dev;
	list_for_each_entry(dev, &host->device_list, host_link) {
		if (dev->channel == target->channel && dev->id == target->id)
			fn(dev, data);
	}
}

// --- Queue depth ---

static void set_tag_mode(struct scsi_device *dev, int tag_mode)
{
	switch (tag_mode) {
	case SCSI_ORDERED_TAG:
		dev->ordered_tagging = 1;
		dev->simple_tagging = 1;
		break;
	case SCSI_SIMPLE_TAG:
		dev->ordered_tagging = 0;
		dev->simple_tagging = 1;
		break;
	default:
		printk("<4>%s %s: scsi_adjust_queue_depth, bad queue type, disabled\n", host_driver_name(dev->host),
		       sdev_name(dev));
		[[fallthrough]];
	case SCSI_UNTAGGED:
		dev->ordered_tagging = 0;
		dev->simple_tagging = 0;
		break;
	}
}

void scsi_adjust_queue_depth(struct scsi_device *dev, int tag_mode, int depth)
{
	if (depth <= 0)
		return;
	if (depth > 0xffff)
		depth = 0xffff; // queue_depth is 16 bits wide
	struct blkdev_queue *q = dev->queue;
	if (!q) {
		dev->queue_depth = (u16)depth;
		set_tag_mode(dev, tag_mode);
		return;
	}
	spin_irqsave_guard guard(q->queue_lock);
	// A tagged queue's own map follows the depth; a host-wide map is sized
	// by the host. When the map cannot follow, nothing changes.
	if (blk_queue_flag(q, QUEUE_FLAG_QUEUED) && !dev->host->shared_tags && blk_queue_resize_tags(q, depth))
		return;
	dev->queue_depth = (u16)depth;
	set_tag_mode(dev, tag_mode);
}

int scsi_track_queue_full(struct scsi_device *dev, int depth)
{
	unsigned long period = (unsigned long)(jiffies >> 4);
	if (dev->qfull_time == period)
		return 0;
	dev->qfull_time = period;
	if (dev->qfull_depth != (u16)depth) {
		dev->qfull_depth = (u16)depth;
		dev->qfull_count = 1;
	} else if (dev->qfull_count < 0xffff) {
		dev->qfull_count++;
	}
	if (dev->qfull_count <= 10)
		return 0;
	if (dev->qfull_depth < 8) {
		scsi_adjust_queue_depth(dev, SCSI_UNTAGGED, dev->host->cmd_per_lun);
		return -1;
	}
	scsi_adjust_queue_depth(dev, dev->ordered_tagging ? SCSI_ORDERED_TAG : SCSI_SIMPLE_TAG, depth);
	return depth;
}

bool scsi_is_host_device(const struct device *dev)
{
	return dev && dev->type == &scsi_host_type;
}
