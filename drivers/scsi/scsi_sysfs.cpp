// The SCSI bus, the "scsi_device" class and the device types, the device
// and host attributes, adding scanned devices to sysfs and removing them.
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_driver.h>
#include <orvane/kobject_uevent.h>
#include <orvane/export.h>
#include <orvane/device.h>
#include <orvane/transport_class.h>
#include <orvane/blkdev.h>
#include <orvane/workqueue.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include "scsi_priv.h"

extern "C" {

// Every read of an attribute formats at most this many bytes.
#define SCSI_ATTR_ROOM 20

// Pairs a state's value with its sysfs name. Since state_from_text returns 0 for no match, a state
// with value 0 could be shown but not set by name.
struct state_name {
	int value;
	const char *name;
};

// The table serves both directions, so these names are what users read and what they may write. A
// name with its newline and terminator must fit SCSI_ATTR_ROOM.
static constinit const state_name sdev_states[] = {
	{SDS_CREATED, "created"}, {SDS_RUNNING, "running"},	  {SDS_CANCEL, "cancel"},
	{SDS_DEL, "deleted"},	  {SDS_QUIESCE, "quiesce"},	  {SDS_OFFLINE, "offline"},
	{SDS_BLOCK, "blocked"},	  {SDS_CREATED_BLOCK, "created-blocked"},
};

static constinit const state_name shost_states[] = {
	{SHS_CREATED, "created"},
	{SHS_RUNNING, "running"},
	{SHS_CANCEL, "cancel"},
	{SHS_DEL, "deleted"},
	{SHS_RECOVERY, "recovery"},
	{SHS_CANCEL_RECOVERY, "cancel/recovery"},
	{SHS_DEL_RECOVERY, "deleted/recovery"},
};

// Returns null for a value outside the table, which the state attribute turns into -EINVAL.
const char *scsi_sdev_state_text(enum scsi_device_state state)
{
	for (const auto &s : sdev_states)
		if (s.value == state)
			return s.name;
	return nullptr;
}

const char *scsi_shost_state_text(enum scsi_host_state state)
{
	for (const auto &s : shost_states)
		if (s.value == state)
			return s.name;
	return nullptr;
}

// A state written as its name followed at once by "\n": the value, or 0.
static int state_from_text(const state_name *table, size_t n, const char *buf, size_t count)
{
	for (size_t i = 0; i < n; i++) {
		size_t len = strlen(table[i].name);
		// For "running\n" count is 8 and len is 7, so it matches. "running" without the newline,
		// or with anything after it, does not. The exact length also keeps "created" from matching
		// "created-blocked\n".
		if (count == len + 1 && !strncmp(buf, table[i].name, len) && buf[len] == '\n')
			return table[i].value;
	}
	return 0;
}

// A number with automatic base that must take the whole text but for one
// trailing newline: 0 or -EINVAL.
static int parse_whole_number(const char *buf, size_t count, long *out)
{
	if (!count)
		return -EINVAL;
	char *end;
	long v = simple_strtol(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	// "0x10\n" has 5 bytes: the number uses 4, the newline makes it 5, and the value is 16.
	// "12abc" stops after 2 of 5 bytes and is refused.
	size_t used = (size_t)(end - buf);
	if (used < count && *end == '\n')
		used++;
	if (used != count)
		return -EINVAL;
	*out = v;
	return 0;
}

// ---- the bus ----

static int scsi_bus_accepts(struct device *dev, struct driver_desc *)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	struct scsi_device *sdev = to_scsi_device(dev);
	// Devices marked no_upper_driver stay on the bus but are offered to no driver; a non-zero
	// peripheral qualifier has the same effect below.
	if (sdev->no_upper_driver)
		return 0;
	return sdev->periph_qual == 0;
}

static int scsi_bus_uevent_env(struct device *dev, struct uevent_env *env)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	// Must stay the same text as the modalias attribute, since both are matched against module
	// aliases. Type 5 gives "scsi:t-0x05".
	add_uevent_var(env, "MODALIAS=scsi:t-0x%02x", to_scsi_device(dev)->type);
	return 0;
}

static int scsi_bus_suspend_dev(struct device *dev, u32 state)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	// Ordinary requests are stopped before the driver's suspend runs. The driver can still send
	// its own commands with scsi_execute, which marks them REQ_PREEMPT and queues them at the
	// head.
	int err = scsi_device_quiesce(to_scsi_device(dev));
	if (err)
		return err;
	struct driver_desc *drv = dev->driver;
	if (drv && drv->suspend)
		return drv->suspend(dev, state);
	return 0;
}

static int scsi_bus_resume_dev(struct device *dev)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	int err = 0;
	struct driver_desc *drv = dev->driver;
	// Mirrors the suspend order: the driver wakes the device before ordinary requests flow again.
	if (drv && drv->resume)
		err = drv->resume(dev);
	// Runs even when the driver's resume failed, so the queue does not stay quiesced; the driver's
	// error is still returned.
	scsi_device_resume(to_scsi_device(dev));
	return err;
}

constinit struct bus_type scsi_bus_type = {
	.name = "scsi",
	.match = scsi_bus_accepts,
	.uevent = scsi_bus_uevent_env,
	.suspend = scsi_bus_suspend_dev,
	.resume = scsi_bus_resume_dev,
};

// The class device holds a reference on the bus device it hangs under.
static void scsi_class_dev_release(struct device *dev)
{
	// Pairs with the get_device on bus_device in scsi_sysfs_init_sdev.
	put_device(dev->parent);
}

static constinit struct device_class sdev_class = {
	.name = "scsi_device",
	.dev_release = scsi_class_dev_release,
};

int scsi_sysfs_bus_register(void)
{
	int err = bus_register(&scsi_bus_type);
	if (err)
		return err;
	err = class_register(&sdev_class);
	// Both are registered or neither is, so a caller that sees an error has nothing to undo.
	if (err)
		bus_unregister(&scsi_bus_type);
	return err;
}

void scsi_sysfs_bus_unregister(void)
{
	class_unregister(&sdev_class);
	bus_unregister(&scsi_bus_type);
}

int scsi_register_driver(struct driver_desc *drv)
{
	// The bus must be set before driver_register, which attaches the driver to it.
	drv->bus = &scsi_bus_type;
	return driver_register(drv);
}
EXPORT_SYMBOL(scsi_register_driver);

int scsi_register_interface(struct class_interface *intf)
{
	// The interface is told of devices in sdev_class, that is of the class_device in a record and
	// not of its bus_device.
	intf->class_ptr = &sdev_class;
	return class_interface_register(intf);
}
EXPORT_SYMBOL(scsi_register_interface);

// ---- device attributes ----

static struct scsi_device *attr_sdev(struct device *dev) { return to_scsi_device(dev); }

// Makes a read-only attribute named after the field it prints. The cast lets fields of different
// integer types share one format.
#define SDEV_INT_ATTR(field)                                                                       \
	static ssize_t sdev_show_##field(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                                          \
		return snprintf(buf, SCSI_ATTR_ROOM, "%d\n", (int)attr_sdev(dev)->field);           \
	}                                                                                          \
	static DEVICE_ATTR(field, 0444, sdev_show_##field, nullptr)

SDEV_INT_ATTR(device_blocked);
SDEV_INT_ATTR(type);
SDEV_INT_ATTR(scsi_level);

#define SDEV_TEXT_ATTR(field, fmt)                                                                 \
	static ssize_t sdev_show_##field(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                                          \
		const char *s = attr_sdev(dev)->field;                                             \
		return snprintf(buf, SCSI_ATTR_ROOM, fmt, s ? s : "");                            \
	}                                                                                          \
	static DEVICE_ATTR(field, 0444, sdev_show_##field, nullptr)

// The precision ends the read at the width of the INQUIRY field, so the text needs no terminator
// of its own. The longest, 16 characters plus newline and terminator, takes 18 of the 20 bytes.
SDEV_TEXT_ATTR(vendor, "%.8s\n");
SDEV_TEXT_ATTR(model, "%.16s\n");
SDEV_TEXT_ATTR(rev, "%.4s\n");

// What was written does not matter: any write starts a rescan, and the whole count is reported as
// used.
static ssize_t sdev_store_rescan(struct device *dev, struct device_attribute *, const char *, size_t count)
{
	scsi_rescan_device(dev);
	return (ssize_t)count;
}
static DEVICE_ATTR(rescan, 0200, nullptr, sdev_store_rescan);

// Runs from the events queue: the attribute write that asked for it has
// returned, so its sysfs file can go.
static void sdev_delete_callback(struct device *dev)
{
	scsi_remove_device(to_scsi_device(dev));
}

static ssize_t sdev_store_delete(struct device *dev, struct device_attribute *, const char *, size_t count)
{
	// Success means the removal is scheduled, not done. Calling scsi_remove_device right here
	// would take away the attribute whose write is still running.
	int err = device_schedule_callback_owner(dev, sdev_delete_callback, nullptr);
	return err ? err : (ssize_t)count;
}
static DEVICE_ATTR(delete, 0200, nullptr, sdev_store_delete);

static ssize_t sdev_show_state(struct device *dev, struct device_attribute *, char *buf)
{
	const char *name = scsi_sdev_state_text(attr_sdev(dev)->state);
	if (!name)
		return -EINVAL;
	return snprintf(buf, SCSI_ATTR_ROOM, "%s\n", name);
}

static ssize_t sdev_store_state(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	int state = state_from_text(sdev_states, sizeof(sdev_states) / sizeof(sdev_states[0]), buf, count);
	// The name only selects the target state; scsi_device_set_state decides whether the move is
	// allowed from the present one. An unknown name and a refused move both give -EINVAL.
	if (!state || scsi_device_set_state(attr_sdev(dev), (enum scsi_device_state)state))
		return -EINVAL;
	return (ssize_t)count;
}
static DEVICE_ATTR(state, 0644, sdev_show_state, sdev_store_state);

static ssize_t sdev_show_timeout(struct device *dev, struct device_attribute *, char *buf)
{
	struct blkdev_queue *q = attr_sdev(dev)->queue;
	// The queue keeps milliseconds and the attribute shows whole seconds, rounded down: 30000
	// reads as 30 and 1500 as 1. A device without a queue reads as 0.
	return snprintf(buf, SCSI_ATTR_ROOM, "%d\n", q ? (int)(q->rq_timeout / 1000) : 0);
}

// A text that does not start with a number leaves the timeout alone.
static ssize_t sdev_store_timeout(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct blkdev_queue *q = attr_sdev(dev)->queue;
	int secs;
	// The upper bound is 2147483 seconds, which keeps the product in milliseconds within 31 bits.
	if (!q || sscanf(buf, "%d\n", &secs) != 1 || secs < 0 || secs > 0x7fffffff / 1000)
		return -EINVAL;
	blk_queue_rq_timeout(q, (unsigned)secs * 1000);
	return (ssize_t)count;
}
static DEVICE_ATTR(timeout, 0644, sdev_show_timeout, sdev_store_timeout);

static ssize_t sdev_show_iocounterbits(struct device *, struct device_attribute *, char *buf)
{
	// Tells readers the width of the three counters below, which are wider when printed; it must
	// change together with their type.
	return snprintf(buf, SCSI_ATTR_ROOM, "%d\n", 32);
}
static DEVICE_ATTR(iocounterbits, 0444, sdev_show_iocounterbits, nullptr);

// The counters are 32 bits wide; readers see them widened with their sign.
#define SDEV_COUNTER_ATTR(field)                                                                      \
	static ssize_t sdev_show_##field(struct device *dev, struct device_attribute *, char *buf)    \
	{                                                                                             \
		long long v = (s32)atomic_read(&attr_sdev(dev)->field);                               \
		return snprintf(buf, SCSI_ATTR_ROOM, "0x%llx\n", (unsigned long long)v);             \
	}                                                                                             \
	static DEVICE_ATTR(field, 0444, sdev_show_##field, nullptr)

// A counter of 0xffffffff prints as 0xffffffffffffffff. With the newline and terminator that is
// exactly the 20 bytes of SCSI_ATTR_ROOM, so the format has no room to grow.
SDEV_COUNTER_ATTR(iorequest_cnt);
SDEV_COUNTER_ATTR(iodone_cnt);
SDEV_COUNTER_ATTR(ioerr_cnt);

static ssize_t sdev_show_modalias(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, SCSI_ATTR_ROOM, "scsi:t-0x%02x\n", attr_sdev(dev)->type);
}
static DEVICE_ATTR(modalias, 0444, sdev_show_modalias, nullptr);

static ssize_t sdev_show_evt_media_change(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, SCSI_ATTR_ROOM, "%d\n", (attr_sdev(dev)->event_mask >> SDEV_EVT_MEDIA_CHANGE) & 1 ? 1 : 0);
}

static ssize_t sdev_store_evt_media_change(struct device *dev, struct device_attribute *, const char *buf,
					   size_t count)
{
	long v;
	// Only 0 and 1 are taken, in any base the parser knows, and other numbers leave the mask
	// untouched.
	if (parse_whole_number(buf, count, &v) || (v != 0 && v != 1))
		return -EINVAL;
	struct scsi_device *sdev = attr_sdev(dev);
	if (v)
		sdev->event_mask |= 1ul << SDEV_EVT_MEDIA_CHANGE;
	else
		sdev->event_mask &= ~(1ul << SDEV_EVT_MEDIA_CHANGE);
	return (ssize_t)count;
}
static DEVICE_ATTR(evt_media_change, 0644, sdev_show_evt_media_change, sdev_store_evt_media_change);

// These come with the device type and appear when bus_device is added. Queue depth and queue type
// are absent because their mode depends on the host driver; scsi_sysfs_sdev_add creates them. The
// null entry ends the list.
static struct attribute *scsi_sdev_attrs[] = {
	&dev_attr_device_blocked.attr, &dev_attr_type.attr,	     &dev_attr_scsi_level.attr,
	&dev_attr_vendor.attr,	       &dev_attr_model.attr,	     &dev_attr_rev.attr,
	&dev_attr_rescan.attr,	       &dev_attr_delete.attr,	     &dev_attr_state.attr,
	&dev_attr_timeout.attr,	       &dev_attr_iocounterbits.attr, &dev_attr_iorequest_cnt.attr,
	&dev_attr_iodone_cnt.attr,     &dev_attr_ioerr_cnt.attr,     &dev_attr_modalias.attr,
	&dev_attr_evt_media_change.attr, nullptr,
};

static const struct attribute_group scsi_sdev_attr_group = {
	.attrs = scsi_sdev_attrs,
};

static const struct attribute_group *scsi_sdev_attr_groups[] = {&scsi_sdev_attr_group, nullptr};

// Queue depth and tag type: writable only when the host driver can change them.
static ssize_t sdev_show_queue_depth(struct device *dev, struct device_attribute *, char *buf)
{
	return snprintf(buf, SCSI_ATTR_ROOM, "%d\n", (int)attr_sdev(dev)->queue_depth);
}

static ssize_t sdev_store_queue_depth(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_device *sdev = attr_sdev(dev);
	const struct scsi_host_methods *m = sdev->host->methods;
	// Checked here as well as in the choice of file mode, because the call below goes through this
	// pointer.
	if (!m->set_queue_depth)
		return -EINVAL;
	long depth;
	if (parse_whole_number(buf, count, &depth) || depth < 1 || depth > 0xffff)
		return -EINVAL;
	int ret = m->set_queue_depth(sdev, (int)depth);
	// Only a negative answer is an error. Any other return value counts as success, and the write
	// reports its full count.
	if (ret < 0)
		return ret;
	return (ssize_t)count;
}

static ssize_t sdev_show_queue_type(struct device *dev, struct device_attribute *, char *buf)
{
	struct scsi_device *sdev = attr_sdev(dev);
	const char *name = "none";
	// Ordered is tested first, so it wins if both flags are set. sdev_current_tag_type uses the
	// same order, and the two must agree.
	if (sdev->ordered_tagging)
		name = "ordered";
	else if (sdev->simple_tagging)
		name = "simple";
	return snprintf(buf, SCSI_ATTR_ROOM, "%s\n", name);
}

static int sdev_current_tag_type(const struct scsi_device *sdev)
{
	if (sdev->ordered_tagging)
		return SCSI_ORDERED_TAG;
	if (sdev->simple_tagging)
		return SCSI_SIMPLE_TAG;
	return SCSI_UNTAGGED;
}

static ssize_t sdev_store_queue_type(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_device *sdev = attr_sdev(dev);
	const struct scsi_host_methods *m = sdev->host->methods;
	if (!sdev->tcq_supported || !m->set_queue_type)
		return -EINVAL;
	int tag;
	// Only the start of the text is compared, so a trailing newline is accepted. The count checks
	// keep a short write from matching: "none\n" has 5 bytes and passes the test for 4.
	if (count >= 7 && !strncmp(buf, "ordered", 7))
		tag = SCSI_ORDERED_TAG;
	else if (count >= 6 && !strncmp(buf, "simple", 6))
		tag = SCSI_SIMPLE_TAG;
	else if (count >= 4 && !strncmp(buf, "none", 4))
		tag = SCSI_UNTAGGED;
	else
		return -EINVAL;
	// Writing the type already in use succeeds without calling the driver.
	if (tag == sdev_current_tag_type(sdev))
		return (ssize_t)count;
	int ret = m->set_queue_type(sdev, tag);
	if (ret < 0)
		return ret;
	return (ssize_t)count;
}

// The writable and read-only variants share a name, so a device can have just one of each pair.
// scsi_sysfs_sdev_add picks it by whether the host driver supplies the matching method.
static struct device_attribute sdev_attr_queue_depth_rw = {
	{"queue_depth", nullptr, 0644}, sdev_show_queue_depth, sdev_store_queue_depth};
static struct device_attribute sdev_attr_queue_depth_ro = {
	{"queue_depth", nullptr, 0444}, sdev_show_queue_depth, nullptr};
static struct device_attribute sdev_attr_queue_type_rw = {
	{"queue_type", nullptr, 0644}, sdev_show_queue_type, sdev_store_queue_type};
static struct device_attribute sdev_attr_queue_type_ro = {
	{"queue_type", nullptr, 0444}, sdev_show_queue_type, nullptr};

// ---- device records ----

// The last reference is gone; the record goes in process context because
// releasing the queue may sleep.
static void scsi_device_release_work(struct work *work)
{
	struct scsi_device *sdev = container_of(work, struct scsi_device, release_work.work);
	struct scsi_target *starget = scsi_target_of(sdev);
	// Read now because sdev is freed before this reference is dropped at the end.
	struct device *parent = sdev->bus_device.parent;
	{
		spin_irqsave_guard g(sdev->host->host_lock);
		// Holds the target while the device leaves its lists. scsi_target_drop_scan_ref below
		// gives this back once the lock is released and the device is no longer among the target's
		// devices.
		starget->reap_refs++;
		list_del(&sdev->host_link);
		list_del(&sdev->target_link);
		list_del_init(&sdev->starved_link);
	}
	// The event work must have finished before its list is emptied, or it could use entries freed
	// here.
	cancel_work_sync(&sdev->event_work);
	struct list_head *pos, *next;
	list_for_each_safe(pos, next, &sdev->events) {
		list_del(pos);
		kfree(list_entry(pos, struct scsi_event, node));
	}
	if (sdev->queue) {
		blk_put_queue(sdev->queue);
		sdev->queue = nullptr;
	}
	scsi_target_drop_scan_ref(starget);
	kfree(sdev->inquiry_data);
	kfree(sdev);
	// Comes last because the parent is the target, which was still in use above.
	if (parent)
		put_device(parent);
}

static void scsi_device_release(struct device *dev)
{
	struct scsi_device *sdev = to_scsi_device(dev);
	// The work item is part of the record, so release needs no memory and cannot fail. The record
	// must therefore stay intact until the work frees it.
	execute_in_process_context(scsi_device_release_work, &sdev->release_work);
}

static constinit const struct device_kind scsi_dev_type = {
	.name = "scsi_device",
	.groups = scsi_sdev_attr_groups,
	.release = scsi_device_release,
};

bool scsi_is_sdev_device(const struct device *dev)
{
	// Identity rests on the address of the type, not on a name. A null device gives false, and so
	// does a record that scsi_sysfs_init_sdev has not yet set up.
	return dev && dev->type == &scsi_dev_type;
}
EXPORT_SYMBOL(scsi_is_sdev_device);

// Prepares both devices of a record without showing them in sysfs; scsi_sysfs_sdev_add does that
// later. Host, channel, id and lun must be set first, as they form both names: host 2, channel 0,
// id 3, lun 1 becomes "2:0:3:1".
void scsi_sysfs_init_sdev(struct scsi_device *sdev)
{
	struct scsi_host *shost = sdev->host;
	struct scsi_target *starget = scsi_target_of(sdev);

	// The allocation has already referenced the target as the parent.
	device_initialize(&sdev->bus_device);
	// Either way the record ends up with one reference on its parent, which
	// scsi_device_release_work drops.
	if (!sdev->bus_device.parent)
		sdev->bus_device.parent = get_device(&starget->bus_device);
	sdev->bus_device.bus = &scsi_bus_type;
	sdev->bus_device.type = &scsi_dev_type;
	dev_set_name(&sdev->bus_device, "%u:%u:%u:%u", shost->host_number, sdev->channel, sdev->id, sdev->lun);

	device_initialize(&sdev->class_device);
	// Ties the lifetimes together: the bus device, and with it the record, cannot go before the
	// class device has been released.
	sdev->class_device.parent = get_device(&sdev->bus_device);
	sdev->class_device.dev_class = &sdev_class;
	dev_set_name(&sdev->class_device, "%u:%u:%u:%u", shost->host_number, sdev->channel, sdev->id, sdev->lun);

	sdev->scsi_level = starget->scsi_level;
	transport_setup_device(&sdev->bus_device);

	// The record joins the lists last, when its reference counts and names are ready for anyone
	// who walks them.
	spin_irqsave_guard g(shost->host_lock);
	list_add_tail(&sdev->target_link, &starget->devices);
	list_add_tail(&sdev->host_link, &shost->device_list);
}

int scsi_sysfs_sdev_add(struct scsi_device *sdev)
{
	struct scsi_target *starget = scsi_target_of(sdev);
	struct scsi_host *shost = sdev->host;
	// The state machine may refuse the move, in which case nothing has been added yet.
	int err = scsi_device_set_state(sdev, SDS_RUNNING);
	if (err)
		return err;

	// A target enters sysfs with the first of its devices that gets here; later ones find it
	// running and skip this. It must be added before bus_device, which hangs under it.
	if (starget->state == STGT_CREATED) {
		err = device_add(&starget->bus_device);
		if (err) {
			printk(KERN_ERR "%s %s: target device_add failed, error %d\n",
			       dev_driver_string(&starget->bus_device), dev_name(&starget->bus_device), err);
			scsi_target_drop_scan_ref(starget);
			return err;
		}
		transport_add_device(&starget->bus_device);
		starget->state = STGT_RUNNING;
	}
	// Outside the condition, so it runs again for each further device on a running target.
	transport_configure_device(&starget->bus_device);

	err = device_add(&sdev->bus_device);
	if (err) {
		printk(KERN_INFO "error 1\n");
		return err;
	}
	err = device_add(&sdev->class_device);
	if (err) {
		printk(KERN_INFO "error 2\n");
		// Takes the bus device back out, since visible is still 0 and scsi_remove_device_locked
		// would not do it on that path.
		device_del(&sdev->bus_device);
		return err;
	}
	transport_add_device(&sdev->bus_device);
	// Set once both devices are in sysfs and before the attribute files, which can still fail.
	// From here scsi_remove_device_locked takes the full way out instead of just dropping the
	// class device's reference.
	sdev->visible = 1;

	const struct scsi_host_methods *m = shost->methods;
	err = device_create_file(&sdev->bus_device,
				 m->set_queue_depth ? &sdev_attr_queue_depth_rw : &sdev_attr_queue_depth_ro);
	if (err)
		return err;
	err = device_create_file(&sdev->bus_device,
				 m->set_queue_type ? &sdev_attr_queue_type_rw : &sdev_attr_queue_type_ro);
	if (err)
		return err;
	// The host driver's own attributes, in an array ended by a null pointer.
	if (m->device_attributes)
		for (struct device_attribute **a = m->device_attributes; *a; a++) {
			err = device_create_file(&sdev->bus_device, *a);
			if (err)
				return err;
		}
	return 0;
}

// Runs with the host's scan_mutex held, as scsi_remove_device does. It undoes both the initialised
// and the added stage, told apart by visible, and ends by dropping the record's initial reference.
void scsi_remove_device_locked(struct scsi_device *sdev)
{
	struct scsi_host *shost = sdev->host;
	if (sdev->visible) {
		// If the state machine refuses the move, the function returns before any reference is
		// dropped, which keeps a refused call from releasing anything.
		if (scsi_device_set_state(sdev, SDS_CANCEL))
			return;
		// Unregistering also drops the class device's initial reference. The bus device is only
		// taken out of sysfs below; its reference is kept to the end because the steps between
		// still use the record.
		device_unregister(&sdev->class_device);
		transport_remove_device(&sdev->bus_device);
		device_del(&sdev->bus_device);
	} else {
		put_device(&sdev->class_device);
	}
	scsi_device_set_state(sdev, SDS_DEL);
	if (shost->methods->lun_destroy)
		shost->methods->lun_destroy(sdev);
	transport_destroy_device(&sdev->bus_device);
	if (sdev->queue) {
		// Cuts the queue's link to the record before the queue is released. The pointer in sdev
		// stays, as scsi_device_release_work still has to drop its reference.
		sdev->queue->queuedata = nullptr;
		scsi_queue_release(sdev->queue);
	}
	// This may be the last reference, so sdev must not be touched after it.
	put_device(&sdev->bus_device);
}

void scsi_remove_device(struct scsi_device *sdev)
{
	// Fetched first because sdev may be gone by the time the mutex is unlocked.
	struct scsi_host *shost = sdev->host;
	mutex_lock(&shost->scan_mutex);
	scsi_remove_device_locked(sdev);
	mutex_unlock(&shost->scan_mutex);
}
EXPORT_SYMBOL(scsi_remove_device);

static void scsi_target_remove_devices(struct scsi_target *starget)
{
	struct scsi_host *shost = dev_to_shost(starget->bus_device.parent);
	unsigned long flags;
	spin_lock_irqsave(shost->host_lock, flags);
	// Keeps the target while the lock is dropped below, even if its last device goes meanwhile.
	// scsi_target_drop_scan_ref at the end returns it.
	starget->reap_refs++;
restart:
	struct scsi_device *sdev;
	list_for_each_entry(sdev, &shost->device_list, host_link) {
		if (sdev->channel != starget->channel || sdev->id != starget->id)
			continue;
		// A device that cannot be referenced is skipped. A removed record stays on this list until
		// its last reference goes, so the loop relies on scsi_device_get refusing it; otherwise
		// the restart would pick it again.
		if (scsi_device_get(sdev))
			continue;
		// scsi_remove_device takes a mutex and may sleep, so the spinlock has to go first. The
		// reference just taken keeps sdev valid meanwhile.
		spin_unlock_irqrestore(shost->host_lock, flags);
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
		spin_lock_irqsave(shost->host_lock, flags);
		// The list may have changed while unlocked, so the old position is worthless and the walk
		// begins again.
		goto restart;
	}
	spin_unlock_irqrestore(shost->host_lock, flags);
	scsi_target_drop_scan_ref(starget);
}

static int remove_child_target(struct device *dev, void *)
{
	if (scsi_is_target_device(dev))
		scsi_target_remove_devices(to_scsi_target(dev));
	// Zero keeps device_for_each_child going, so the remaining children are visited too.
	return 0;
}

void scsi_remove_target(struct device *dev)
{
	// Accepts a target itself or a device with targets as direct children; children of other kinds
	// are ignored.
	if (scsi_is_target_device(dev)) {
		scsi_target_remove_devices(to_scsi_target(dev));
		return;
	}
	// Keeps the parent in place while its children are being removed.
	get_device(dev);
	device_for_each_child(dev, nullptr, remove_child_target);
	put_device(dev);
}
EXPORT_SYMBOL(scsi_remove_target);

// ---- host attributes ----

static struct scsi_host *attr_shost(struct device *dev) { return class_to_shost(dev); }

// The cast must match the format given with it, as the fields have different types. The attributes
// are read-only and are named after their fields.
#define SHOST_ATTR(field, fmt, cast)                                                                 \
	static ssize_t shost_show_##field(struct device *dev, struct device_attribute *, char *buf)  \
	{                                                                                            \
		return snprintf(buf, SCSI_ATTR_ROOM, fmt, (cast)attr_shost(dev)->field);              \
	}                                                                                            \
	static struct device_attribute shost_attr_##field = {{#field, nullptr, 0444}, shost_show_##field, nullptr}

SHOST_ATTR(unique_id, "%u\n", unsigned);
SHOST_ATTR(host_busy, "%hu\n", unsigned short);
SHOST_ATTR(cmd_per_lun, "%hd\n", short);
SHOST_ATTR(can_queue, "%hd\n", short);
SHOST_ATTR(sg_tablesize, "%hu\n", unsigned short);
SHOST_ATTR(unchecked_isa_dma, "%d\n", int);
SHOST_ATTR(prot_capabilities, "%u\n", unsigned);
SHOST_ATTR(prot_guard_type, "%hd\n", short);

static ssize_t shost_show_proc_name(struct device *dev, struct device_attribute *, char *buf)
{
	const char *name = attr_shost(dev)->methods->proc_name;
	return snprintf(buf, SCSI_ATTR_ROOM, "%s\n", name ? name : "");
}
static struct device_attribute shost_attr_proc_name = {{"proc_name", nullptr, 0444}, shost_show_proc_name, nullptr};

// One field of a scan triple: "-" is every value, else a number that takes
// the whole field.
static int scan_field(const char *s, unsigned *out)
{
	// The comparison covers the whole field, so "-1" is not a wildcard; it goes on to the number
	// parser.
	if (!strcmp(s, "-")) {
		*out = SCAN_WILD_CARD;
		return 0;
	}
	char *end;
	unsigned long v = simple_strtoul(s, &end, 0);
	if (end == s || *end)
		return -EINVAL;
	*out = (unsigned)v;
	return 0;
}

static ssize_t shost_store_scan(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_host *shost = attr_shost(dev);
	// Ten characters plus the terminator hold the largest 32-bit decimal, 4294967295.
	char s1[11], s2[11], s3[11], junk;
	// Exactly three fields must match. In "- - -\n" the space before %c swallows the newline, so
	// the result is 3; "0 1 2 x" also fills junk, gives 4 and is refused, and "0 1" gives 2.
	if (sscanf(buf, "%10s %10s %10s %c", s1, s2, s3, &junk) != 3)
		return -EINVAL;
	unsigned channel, id, lun;
	if (scan_field(s1, &channel) || scan_field(s2, &id) || scan_field(s3, &lun))
		return -EINVAL;
	int err;
	// A transport that brings its own scan replaces the generic one, and gets the wildcards
	// unchanged.
	if (shost->transport && shost->transport->user_scan)
		err = shost->transport->user_scan(shost, channel, id, lun);
	else
		err = scsi_scan_host_selected(shost, channel, id, lun, 1);
	return err ? err : (ssize_t)count;
}
static struct device_attribute shost_attr_scan = {{"scan", nullptr, 0200}, nullptr, shost_store_scan};

static ssize_t shost_show_state(struct device *dev, struct device_attribute *, char *buf)
{
	const char *name = scsi_shost_state_text(attr_shost(dev)->state);
	if (!name)
		return -EINVAL;
	return snprintf(buf, SCSI_ATTR_ROOM, "%s\n", name);
}

static ssize_t shost_store_state(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_host *shost = attr_shost(dev);
	int state = state_from_text(shost_states, sizeof(shost_states) / sizeof(shost_states[0]), buf, count);
	if (!state)
		return -EINVAL;
	// Held across the state change and dropped on both ways out. The name is looked up before it,
	// as that touches no host data.
	spin_irqsave_guard g(shost->host_lock);
	if (scsi_host_set_state(shost, (enum scsi_host_state)state))
		return -EINVAL;
	return (ssize_t)count;
}
static struct device_attribute shost_attr_state = {{"state", nullptr, 0644}, shost_show_state, shost_store_state};

static ssize_t mode_text(char *buf, unsigned mode)
{
	int len = 0;
	// Both bits give "Initiator, Target" and a newline, 18 characters, which with the terminator
	// still fits the 20 bytes. With neither bit set the result is a bare newline.
	if (mode & MODE_INITIATOR)
		len = snprintf(buf, SCSI_ATTR_ROOM, "%s", "Initiator");
	if (mode & MODE_TARGET)
		len += snprintf(buf + len, SCSI_ATTR_ROOM - len, "%s%s", len ? ", " : "", "Target");
	len += snprintf(buf + len, SCSI_ATTR_ROOM - len, "\n");
	return len;
}

static ssize_t shost_show_supported_mode(struct device *dev, struct device_attribute *, char *buf)
{
	unsigned mode = attr_shost(dev)->methods->supported_mode;
	// A driver that fills in nothing counts as an initiator.
	return mode_text(buf, mode ? mode : MODE_INITIATOR);
}
static struct device_attribute shost_attr_supported_mode = {
	{"supported_mode", nullptr, 0444}, shost_show_supported_mode, nullptr};

static ssize_t shost_show_active_mode(struct device *dev, struct device_attribute *, char *buf)
{
	unsigned mode = attr_shost(dev)->active_mode;
	// Unlike the supported mode, an unset active mode is not assumed to be anything.
	if (!mode)
		return snprintf(buf, SCSI_ATTR_ROOM, "unknown\n");
	return mode_text(buf, mode);
}
static struct device_attribute shost_attr_active_mode = {
	{"active_mode", nullptr, 0444}, shost_show_active_mode, nullptr};

// The attributes common to hosts whatever their driver; a driver's own come from host_attributes
// in scsi_sysfs_host_add. A new entry goes before the closing null.
static struct attribute *scsi_shost_attrs[] = {
	&shost_attr_unique_id.attr,	  &shost_attr_host_busy.attr,	   &shost_attr_cmd_per_lun.attr,
	&shost_attr_can_queue.attr,	  &shost_attr_sg_tablesize.attr,   &shost_attr_unchecked_isa_dma.attr,
	&shost_attr_proc_name.attr,	  &shost_attr_scan.attr,	   &shost_attr_state.attr,
	&shost_attr_supported_mode.attr, &shost_attr_active_mode.attr,	   &shost_attr_prot_capabilities.attr,
	&shost_attr_prot_guard_type.attr, nullptr,
};

static const struct attribute_group scsi_shost_attr_group = {
	.attrs = scsi_shost_attrs,
};

constinit const struct attribute_group *scsi_host_attr_groups[] = {&scsi_shost_attr_group, nullptr};

// The class device must already be in sysfs, since the driver's files are created in it. An error
// returns before the transport calls, so scsi_sysfs_host_remove matches a call that succeeded.
int scsi_sysfs_host_add(struct scsi_host *shost)
{
	const struct scsi_host_methods *m = shost->methods;
	if (m->host_attributes)
		for (struct device_attribute **a = m->host_attributes; *a; a++) {
			int err = device_create_file(&shost->class_device, *a);
			if (err)
				return err;
		}
	transport_setup_device(&shost->bus_device);
	transport_add_device(&shost->bus_device);
	transport_configure_device(&shost->bus_device);
	return 0;
}
void scsi_sysfs_host_remove(struct scsi_host *shost)
{
	// Reverses the add: the transport's devices leave sysfs before they are destroyed.
	transport_remove_device(&shost->bus_device);
	transport_destroy_device(&shost->bus_device);
}
}
