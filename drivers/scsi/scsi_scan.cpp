// drivers/scsi/scsi_scan.cpp: finding the logical units behind a host:
// targets and devices, the INQUIRY probe, REPORT LUNS and the sequential
// LUN walk.
#include <orvane/scsi/scsi_devinfo.h>
#include <orvane/blkdev.h>
#include <orvane/byteorder.h>
#include <orvane/device.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/module.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/transport_class.h>
#include <orvane/vsprintf.h>
#include <orvane/scsi/scsi_ioctl.h>
#include <orvane/workqueue.h>
#include "scsi_priv.h"
#include "scsi_scan_internal.h"

extern "C" {

// Turns a range of channels, target ids and LUNs into device records. The scanning entry points
// take the host's scan_mutex and work down to a target, which scsi_alloc_target finds or makes.
// LUN 0 is probed first, and its answer decides whether REPORT LUNS, the sequential walk or
// neither looks for more LUNs. A probe sends INQUIRY, then attaches the device or removes it
// again. Scans can share a target: reap_refs counts its scans in progress, the embedded device's
// reference count keeps its memory, and the host lock guards the target list and the step to
// STGT_DEL.
static unsigned int max_scsi_luns = 512;
module_param_named(max_luns, "scsi_mod.max_luns", max_scsi_luns, uint, 0644);
// Sizes the REPORT LUNS buffer, which has one more entry for the header: 511 gives 512 entries of
// 8 bytes, or 4096 bytes.
static unsigned int max_scsi_report_luns = 511;
module_param_named(max_report_luns, "scsi_mod.max_report_luns", max_scsi_report_luns, uint, 0644);
// In seconds. The probe adds half a second on top, so 20 becomes 20500 ms for one INQUIRY.
static unsigned int scsi_inq_timeout = 20;
module_param_named(inq_timeout, "scsi_mod.inq_timeout", scsi_inq_timeout, uint, 0644);

namespace {

// Stands for "every one" in a channel, id or LUN argument, so range checks must test for it before
// comparing with a limit.
constexpr unsigned SCAN_WILD = 0xffffffffu;
// Probe results.
constexpr int SCSI_PROBE_NOTHING = 0;
// The target answered but has no usable device at this LUN. It still allows the search for further
// LUNs, which SCSI_PROBE_NOTHING ends.
constexpr int SCSI_PROBE_TARGET_ONLY = 1;
constexpr int SCSI_PROBE_LUN_ADDED = 2;
// Levels kept in the device and target records.
constexpr u8 SCSI_1 = 1;
// Common command set devices report ANSI version 1 but get a level of their own, so from version 2
// up the kept level is the reported version plus one.
constexpr u8 SCSI_1_CCS = 2;
constexpr u8 SCSI_2 = 3;
constexpr u8 SCSI_3 = 4;
// The commands the scan sends.
constexpr u8 OP_INQUIRY = 0x12;
constexpr u8 OP_MODE_SENSE_6 = 0x1a;
constexpr u8 OP_REPORT_LUNS = 0xa0;
// An INQUIRY asks for at most 255 bytes, since its length is one CDB byte here, so one buffer of
// this size serves every pass.
constexpr int INQUIRY_BUF_LEN = 256;
// Room for the header and 8 bytes per entry must fit the CDB's 32-bit length.
constexpr unsigned REPORT_LUNS_CAP = 0x1fffffff - 1;

const char alloc_failure_msg[] =
	KERN_ERR "%s: Allocation failure during SCSI scanning, some SCSI devices might not be configured\n";

// A message at level n prints when the scan field of the logging word is
// above n.
inline bool scan_log(unsigned n) { return scsi_log_enabled(SCSI_LOG_SCAN_SHIFT, n); }

// A target may hang below a transport's device: the host is the first
// host device up the chain.
inline struct scsi_host *host_of(struct device *dev)
{
	while (dev && !scsi_is_host_device(dev))
		dev = dev->parent;
	// None when the chain ends without a host; scsi_scan_target tests for that before it goes on.
	return dev ? dev_to_shost(dev) : nullptr;
}

inline struct scsi_host *target_host(struct scsi_target *starget) { return host_of(starget->bus_device.parent); }

inline bool scan_allowed(struct scsi_host *shost) { return shost->state == SHS_RUNNING; }

// True until scsi_lun_attach moves the device on. The scan uses it to tell a half-made record,
// which may be probed again or thrown away, from a device in use.
inline bool sdev_still_created(struct scsi_device *sdev)
{
	return sdev->state == SDS_CREATED || sdev->state == SDS_CREATED_BLOCK;
}

// Well-known LUNs carry 0xc1 in the first address byte: 0xc101 >> 8 is 0xc1. They are exempt from
// the check that drops devices of type 31.
inline bool scsi_is_wlun(unsigned lun) { return ((lun >> 8) & 0xff) == 0xc1; }

} // namespace

// ---- LUN numbers ----

unsigned scsilun_to_int(const struct scsi_lun *scsilun)
{
	// Each pair of bytes is big-endian, but the first pair lands in the low half, so simple LUNs
	// keep their plain number: 00 05 00 00 gives 5, and 00 01 00 02 gives 0x00020001. Bytes 4 to 7
	// are ignored; scsi_report_lun_scan rejects entries that use them.
	const u8 *b = scsilun->scsi_lun;
	return ((unsigned)b[0] << 8 | b[1]) | ((unsigned)b[2] << 8 | b[3]) << 16;
}

// The inverse of scsilun_to_int for the first four bytes: 0x00020001 becomes 00 01 00 02, and the
// last four bytes are zero.
void int_to_scsilun(unsigned int lun, struct scsi_lun *scsilun)
{
	memset(scsilun->scsi_lun, 0, sizeof(scsilun->scsi_lun));
	scsilun->scsi_lun[0] = (u8)(lun >> 8);
	scsilun->scsi_lun[1] = (u8)lun;
	scsilun->scsi_lun[2] = (u8)(lun >> 24);
	scsilun->scsi_lun[3] = (u8)(lun >> 16);
}

// ---- targets ----

static void scsi_target_release(struct device *dev)
{
	struct scsi_target *starget = to_scsi_target(dev);
	// Read before the record is freed. The reference given back here is the one scsi_alloc_target
	// took, which kept the parent alive as long as its child.
	struct device *parent = dev->parent;
	kfree(starget);
	put_device(parent);
}

static constinit const struct device_kind scsi_target_type = {
	.name = "scsi_target",
	.release = scsi_target_release,
};

// The address of scsi_target_type is the mark of a target, so to_scsi_target may be applied to a
// device only after this test says yes.
bool scsi_is_target_device(const struct device *dev)
{
	return dev && dev->type == &scsi_target_type;
}

// The caller holds the host lock and must take a reference before dropping it. Targets in STGT_DEL
// are returned too, so the caller has to look at the state. The parent is part of the key: the
// same channel and id below another parent is a different target.
static struct scsi_target *find_target_locked(struct scsi_host *shost, struct device *parent, unsigned channel,
					      unsigned id)
{
	struct scsi_target *t;
	list_for_each_entry(t, &shost->target_list, host_link)
		if (t->id == id && t->channel == channel && t->bus_device.parent == parent)
			return t;
	return nullptr;
}

// Undoes scsi_alloc_target for a target that is not, or is no longer, registered with the driver
// core. The final put drops the target's own reference and may free it, so nothing may touch
// starget afterwards unless the caller holds another one.
static void scsi_target_teardown(struct scsi_target *starget)
{
	struct scsi_host *shost = target_host(starget);
	transport_destroy_device(&starget->bus_device);
	{
		// The driver's hook runs under the host lock with interrupts off and must not sleep.
		// Unlinking under the same lock keeps find_target_locked from seeing a half-removed entry.
		spin_irqsave_guard guard(shost->host_lock);
		if (shost->methods->target_teardown)
			shost->methods->target_teardown(starget);
		list_del_init(&starget->host_link);
	}
	put_device(&starget->bus_device);
}

// Returns the target with two things the caller must give back, in this order: a scan reference
// through scsi_target_drop_scan_ref and a device reference through put_device. The new record is
// built before the lookup because a GFP_KERNEL allocation may sleep, which is not allowed under
// the host lock.
struct scsi_target *scsi_alloc_target(struct device *parent, unsigned int channel, unsigned int id)
{
	struct scsi_host *shost = host_of(parent);
	// The transport's private data lies directly behind the target in the same allocation and goes
	// with it.
	size_t size = sizeof(struct scsi_target) + shost->transport->target_size;
	auto *starget = (struct scsi_target *)kzalloc(size, GFP_KERNEL);
	if (!starget) {
		printk(KERN_ERR "%s: allocation failure\n", "scsi_alloc_target");
		return nullptr;
	}
	struct device *dev = &starget->bus_device;
	device_initialize(dev);
	dev->parent = get_device(parent);
	dev->bus = &scsi_bus_type;
	dev->type = &scsi_target_type;
	dev_set_name(dev, "target%u:%u:%u", shost->host_number, channel, id);
	// The scan that creates the target holds the first scan reference; another scan that finds it
	// adds its own.
	starget->reap_refs = 1;
	starget->channel = channel;
	starget->id = id;
	starget->can_queue = 0;
	starget->target_block_limit = 3;
	starget->scsi_level = SCSI_2;
	starget->state = STGT_CREATED;
	INIT_LIST_HEAD(&starget->host_link);
	INIT_LIST_HEAD(&starget->devices);

	// Lookup and insertion happen under one hold of the lock, so two scans racing for the same
	// address cannot both insert. The loop goes round again only when the target found is being
	// deleted.
	for (;;) {
		u32 flags;
		spin_lock_irqsave(shost->host_lock, flags);
		struct scsi_target *found = find_target_locked(shost, parent, channel, id);
		if (!found) {
			list_add_tail(&starget->host_link, &shost->target_list);
			spin_unlock_irqrestore(shost->host_lock, flags);
			break;
		}
		// Taken before the lock is dropped, or the target could be freed in between. For a live
		// target this becomes the caller's reference.
		get_device(&found->bus_device);
		if (found->state != STGT_DEL) {
			found->reap_refs++;
			spin_unlock_irqrestore(shost->host_lock, flags);
			// The spare record has been through device_initialize, so it must go by its reference
			// count: the release function frees it and also returns the parent's reference.
			put_device(dev);
			return found;
		}
		spin_unlock_irqrestore(shost->host_lock, flags);
		// A dying target is never reused: let its deletion finish first.
		put_device(&found->bus_device);
		flush_scheduled_work();
	}

	transport_setup_device(dev);
	if (shost->methods->target_setup) {
		int error = shost->methods->target_setup(starget);
		if (error) {
			printk(KERN_ERR "%s %s: target allocation failed, error %d\n", dev_driver_string(dev),
			       dev_name(dev), error);
			// The caller's second reference has not been taken yet, so the put inside the teardown
			// is the last one and frees the target.
			scsi_target_teardown(starget);
			return nullptr;
		}
	}
	// The reference from device_initialize belongs to the target itself until
	// scsi_target_teardown; this second one is the caller's.
	get_device(dev);
	return starget;
}

// Reaps a target that had got past STGT_CREATED and so has to be taken out of the driver core
// first. That work may sleep, hence the detour through process context.
static void scsi_target_reap_work(struct work *work)
{
	struct scsi_target *starget = container_of(work, struct scsi_target, release_work.work);
	transport_remove_device(&starget->bus_device);
	device_del(&starget->bus_device);
	scsi_target_teardown(starget);
}

void scsi_target_drop_scan_ref(struct scsi_target *starget)
{
	struct scsi_host *shost = target_host(starget);
	u32 flags;
	spin_lock_irqsave(shost->host_lock, flags);
	// A target outlives its scans as long as it has devices. With two scans on it, the first to
	// finish takes reap_refs from 2 to 1 and leaves; the second takes it to 0 and goes on only if
	// the device list is empty.
	if (--starget->reap_refs > 0 || !list_empty(&starget->devices)) {
		spin_unlock_irqrestore(shost->host_lock, flags);
		return;
	}
	enum scsi_target_state prev = starget->state;
	// Set under the same lock as the test, so a scan that looks the target up from here on sees
	// STGT_DEL and waits instead of taking a new reference.
	starget->state = STGT_DEL;
	spin_unlock_irqrestore(shost->host_lock, flags);
	// A target still in STGT_CREATED was not added to the driver core, so it needs no device_del
	// and can be torn down at once.
	if (prev == STGT_CREATED)
		scsi_target_teardown(starget);
	else
		execute_in_process_context(scsi_target_reap_work, &starget->release_work);
}

// ---- devices ----

struct scsi_device *scsi_alloc_sdev(struct scsi_target *starget, unsigned int lun, void *hostdata)
{
	struct scsi_host *shost = target_host(starget);
	bool say = true;
	auto *sdev = (struct scsi_device *)kzalloc(sizeof(struct scsi_device), GFP_ATOMIC);
	if (!sdev)
		goto fail;
	// Sixteen characters, so code that reads 8 bytes of vendor or 16 of model stays inside the
	// string before INQUIRY data replaces it.
	sdev->vendor = sdev->model = sdev->rev = "nullnullnullnull";
	sdev->host = shost;
	sdev->id = starget->id;
	sdev->lun = lun;
	sdev->channel = starget->channel;
	sdev->state = SDS_CREATED;
	INIT_LIST_HEAD(&sdev->host_link);
	INIT_LIST_HEAD(&sdev->target_link);
	INIT_LIST_HEAD(&sdev->commands);
	INIT_LIST_HEAD(&sdev->starved_link);
	spin_lock_init(&sdev->cmd_list_lock);
	INIT_LIST_HEAD(&sdev->events);
	INIT_WORK(&sdev->event_work, scsi_evt_thread);
	INIT_WORK(&sdev->restart_work, scsi_requeue_run_queue);
	// The parent link and its reference come with scsi_sysfs_init_sdev.
	sdev->target = starget;
	sdev->hostdata = hostdata;
	sdev->device_block_limit = 3;
	// Outside the 0 to 0x1f that an INQUIRY can report, so it marks a type not known yet.
	sdev->type = 0xff;
	// Assumed until scsi_lun_attach has the device's flags and clears it for those without
	// BLIST_BAD_HANDSHAKE.
	sdev->bad_handshake = 1;

	sdev->queue = scsi_make_queue(sdev);
	if (!sdev->queue) {
		// The embedded devices are not initialised yet, so a plain kfree is right here; after
		// scsi_sysfs_init_sdev the record must go through its references.
		kfree(sdev);
		goto fail;
	}
	blk_get_queue(sdev->queue);
	sdev->queue->queuedata = sdev;
	scsi_adjust_queue_depth(sdev, 0, shost->cmd_per_lun);
	scsi_sysfs_init_sdev(sdev);

	if (shost->methods->lun_alloc) {
		int ret = shost->methods->lun_alloc(sdev);
		if (ret) {
			// With -ENXIO the driver says that there is no such LUN, an ordinary outcome of a
			// scan, so the allocation message is held back.
			if (ret == -ENXIO)
				say = false;
			scsi_device_set_state(sdev, SDS_DEL);
			transport_destroy_device(&sdev->bus_device);
			put_device(&sdev->class_device);
			put_device(&sdev->bus_device);
			goto fail;
		}
	}
	return sdev;
fail:
	if (say)
		printk(alloc_failure_msg, "scsi_alloc_sdev");
	return nullptr;
}

// ---- INQUIRY ----

// Strings of a device are shown and matched as printable text: anything
// else, and everything after a NUL, becomes a blank.
static void sanitize_inquiry_string(unsigned char *s, int len)
{
	// Stays set for the rest of the field, so "AB", NUL, "CD" becomes "AB" and blanks. The result
	// has no terminator.
	bool ended = false;
	for (; len > 0; --len, ++s) {
		if (*s == 0)
			ended = true;
		if (ended || *s < 0x20 || *s > 0x7e)
			*s = ' ';
	}
}

// Sends INQUIRY in up to three passes: the first with a cautious length, a second if a longer one
// is wanted, and a third with the first length again if the second failed. On success inq holds
// the answer, *bflags the device's flags, and the level is stored in both device and target; on
// failure it returns -EIO.
static int scsi_inquiry_probe(struct scsi_device *sdev, unsigned char *inq, int *bflags)
{
	// A device probed before is asked for the length that worked then; a new record has 0 there
	// and starts with 36, the standard minimum.
	int first_len = sdev->inquiry_length ? sdev->inquiry_length : 36;
	int try_len = first_len;
	int response_len = 0;
	int pass = 1;
	int result;
	u32 timeout = msecs_to_jiffies(scsi_inq_timeout * 1000 + 500);

	*bflags = 0;
next_pass:
	if (scan_log(3))
		printk(KERN_INFO "%s %s: scsi scan: INQUIRY pass %d length %d\n", dev_driver_string(&sdev->bus_device),
		       dev_name(&sdev->bus_device), pass, try_len);
	result = 0;
	for (int count = 0; count < 3; ++count) {
		unsigned char cdb[6] = {OP_INQUIRY, 0, 0, 0, (unsigned char)try_len, 0};
		struct scsi_sense_info sshdr;
		int resid = 0;
		// Cleared for every attempt, so bytes the device does not send read as zero and not as
		// leftovers of an earlier try.
		memset(inq, 0, try_len);
		result = scsi_execute_req(sdev, cdb, DIR_FROM_DEVICE, inq, try_len, &sshdr,
					  timeout, 3, &resid);
		if (scan_log(3))
			printk(KERN_INFO "scsi scan: INQUIRY %s with code 0x%x\n", result ? "failed" : "successful",
			       result);
		if (result) {
			// A unit attention with code 0x28 (medium may have changed) or 0x29 (reset) is
			// reported once and then cleared, so asking again is worthwhile. Other errors end the
			// attempts.
			if ((driver_byte(result) & DRV_SENSE) && scsi_sense_valid(&sshdr) &&
			    sshdr.sense_key == UNIT_ATTENTION && (sshdr.asc == 0x28 || sshdr.asc == 0x29) &&
			    sshdr.ascq == 0)
				continue;
			break;
		}
		if (resid < 0 || resid > try_len) {
			// The device claims to have sent less than nothing.
			printk(KERN_ERR "%s %s: scsi scan: INQUIRY residual %d of %d bytes, not trusted\n",
			       dev_driver_string(&sdev->bus_device), dev_name(&sdev->bus_device), resid, try_len);
			result = -EIO;
			break;
		}
		// Success without data counts as an attempt. If the third also brings nothing, the loop
		// ends with result 0 and a zeroed buffer, which is handled below.
		if (resid == try_len)
			continue;
		int sent = try_len - resid;
		sanitize_inquiry_string(&inq[8], 8);
		sanitize_inquiry_string(&inq[16], 16);
		sanitize_inquiry_string(&inq[32], 4);
		response_len = inq[4] + 5;
		// Byte 4 counts the bytes that follow it, so 31 means 36 in all. A value of 251 gives 256,
		// more than the CDB's length byte can ask for, and the first length is used instead.
		if (response_len > 255)
			response_len = first_len;
		// A short answer only counts for what it carried.
		if (sent < response_len)
			response_len = sent;
		int flags = scsi_get_device_flags(sdev, &inq[8], &inq[16]);
		*bflags = flags < 0 ? 0 : flags;
		goto done_attempts;
	}
	if (!result) {
		// Nothing transferred three times: taken as an empty answer.
		sanitize_inquiry_string(&inq[8], 8);
		sanitize_inquiry_string(&inq[16], 16);
		sanitize_inquiry_string(&inq[32], 4);
		response_len = inq[4] + 5;
		int flags = scsi_get_device_flags(sdev, &inq[8], &inq[16]);
		*bflags = flags < 0 ? 0 : flags;
	}
done_attempts:
	if (result == 0) {
		// Only the first pass may lead to a longer one, which keeps the passes from looping. With
		// BLIST_INQUIRY_58 and a first length of 36, 58 is above 36 and a second pass follows;
		// with BLIST_INQUIRY_36 it does not.
		if (pass == 1) {
			int next_len;
			if (*bflags & BLIST_INQUIRY_36)
				next_len = 36;
			else if (*bflags & BLIST_INQUIRY_58)
				next_len = 58;
			else if (sdev->inquiry_length)
				next_len = sdev->inquiry_length;
			else
				next_len = response_len;
			if (next_len > try_len) {
				try_len = next_len;
				pass = 2;
				goto next_pass;
			}
		}
	} else if (pass == 2) {
		printk(KERN_INFO "scsi scan: %d byte inquiry failed.  Consider BLIST_INQUIRY_36 for this device\n",
		       try_len);
		// Some devices answer the short request but fail the longer one. The repeat also refills
		// the buffer, which the failed pass had cleared.
		try_len = first_len;
		pass = 3;
		goto next_pass;
	}
	if (result)
		return -EIO;

	sdev->inquiry_length = (u8)(try_len < response_len ? try_len : response_len);
	// The code that follows reads vendor, model and revision up to byte 35, so the recorded length
	// never goes below 36. For a shorter answer, the bytes it lacks are zeros or blanks.
	if (sdev->inquiry_length < 36) {
		printk(KERN_INFO "scsi scan: INQUIRY result too short (%d), using 36\n", sdev->inquiry_length);
		sdev->inquiry_length = 36;
	}
	// Versions 0 and 1 are kept as they are, 1 with response format 1 becomes 2 (SCSI_1_CCS), and
	// higher ones move up by one: version 2 is kept as 3, version 5 as 6.
	unsigned level = inq[2] & 0x07;
	if (level >= 2 || (level == 1 && (inq[3] & 0x0f) == 1))
		level++;
	sdev->scsi_level = (u8)level;
	sdev->target->scsi_level = (u8)level;
	return 0;
}

// ---- attaching a LUN ----

static int scsi_lun_attach(struct scsi_device *sdev, const unsigned char *inq, int bflags)
{
	struct scsi_host *shost = sdev->host;
	// The revision string ends at byte 35, so at least 36 bytes are copied for the three pointers
	// set below.
	size_t keep = sdev->inquiry_length > 36 ? sdev->inquiry_length : 36;
	sdev->inquiry_data = (unsigned char *)kmemdup(inq, keep, GFP_ATOMIC);
	if (!sdev->inquiry_data)
		return SCSI_PROBE_NOTHING;
	sdev->vendor = (const char *)sdev->inquiry_data + 8;
	sdev->model = (const char *)sdev->inquiry_data + 16;
	sdev->rev = (const char *)sdev->inquiry_data + 32;

	// For drives that report another type but are to be driven as CD-ROMs; the type and removable
	// bit they sent are then disregarded.
	if (bflags & BLIST_AS_CDROM) {
		sdev->type = TYPE_ROM;
		sdev->removable = 1;
	} else {
		sdev->type = inq[0] & 0x1f;
		sdev->removable = (inq[1] & 0x80) >> 7;
	}
	switch (sdev->type) {
	case 0: case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 12: case 13: case 14: case 17:
		sdev->writable = 1;
		break;
	case 4: case 5:
		sdev->writable = 0;
		break;
	// An unlisted type is only logged: the device is still attached, and writable keeps the value
	// it had.
	default:
		printk(KERN_INFO "scsi: unknown device type %d\n", sdev->type);
	}

	sdev->periph_qual = (inq[0] >> 5) & 7;
	sdev->lockable = sdev->removable;
	sdev->inq_soft_reset = (inq[7] & 1) && ((inq[3] & 7) == 2);
	// Byte 56 is looked at only if the answer reached it, so 57 bytes is the least that lets an
	// older device qualify by this bit.
	if (sdev->scsi_level >= SCSI_3 || (sdev->inquiry_length > 56 && (inq[56] & 0x04)))
		sdev->ppr_capable = 1;
	if (inq[7] & 0x60)
		sdev->wide_capable = 1;
	if (inq[7] & 0x10)
		sdev->sync_capable = 1;

	// The three strings lie back to back in the INQUIRY data without terminators, so the
	// precisions in the format are what stops each one at its end.
	printk(KERN_NOTICE "%s %s: %s %.8s %.16s %.4s PQ: %d ANSI: %d%s\n", dev_driver_string(&sdev->bus_device),
	       dev_name(&sdev->bus_device), scsi_device_type(sdev->type), sdev->vendor, sdev->model, sdev->rev,
	       sdev->periph_qual, inq[2] & 7, (inq[3] & 0x0f) == 1 ? " CCS" : "");

	if (sdev->scsi_level >= SCSI_2 && (inq[7] & 2) && !(bflags & BLIST_NO_TAGS))
		sdev->tcq_supported = 1;
	if (!(bflags & BLIST_BAD_HANDSHAKE))
		sdev->bad_handshake = 0;
	if (bflags & BLIST_NO_UPPER_ATTACH)
		sdev->no_upper_driver = 1;
	if (bflags & BLIST_NO_ATN_SELECT)
		sdev->select_without_atn = 1;
	if (bflags & BLIST_NO_START_ON_ADD)
		sdev->no_spinup_on_add = 1;
	if (bflags & BLIST_ONE_LUN)
		sdev->target->one_lun_at_a_time = 1;
	if (bflags & BLIST_SKIP_PAGE_08)
		sdev->skip_page_08 = 1;
	if (bflags & BLIST_SKIP_PAGE_3F)
		sdev->skip_page_3f = 1;
	if (bflags & BLIST_MODE_SENSE_10)
		sdev->ms10 = 1;
	if (bflags & BLIST_MAX_512_SECTORS)
		blk_queue_max_sectors(sdev->queue, 512);
	sdev->rw10 = 1;

	// A device that was blocked while being created may not go straight to running, so SDS_BLOCK
	// is tried second. If both are refused, its state has changed under the scan and it is not
	// attached.
	if (scsi_device_set_state(sdev, SDS_RUNNING) && scsi_device_set_state(sdev, SDS_BLOCK)) {
		printk(KERN_ERR "%s %s: in wrong state %s to complete scan\n", dev_driver_string(&sdev->bus_device),
		       dev_name(&sdev->bus_device), scsi_sdev_state_text(sdev->state));
		return SCSI_PROBE_NOTHING;
	}

	if (bflags & BLIST_PAGE_3F_192)
		sdev->page_3f_192 = 1;
	if (bflags & BLIST_NO_LOCKING)
		sdev->lockable = 0;
	if (bflags & BLIST_RETRY_HW_ERROR)
		sdev->retry_hw_errors = 1;

	transport_configure_device(&sdev->bus_device);
	// Runs after the flags and the running state are set, so the driver's hook sees the device as
	// it will be used. A refusal with -ENXIO is silent, other errors are logged, and either way
	// the caller removes the device.
	if (shost->methods->lun_configure) {
		int ret = shost->methods->lun_configure(sdev);
		if (ret) {
			if (ret != -ENXIO)
				printk(KERN_ERR "%s %s: failed to configure device\n",
				       dev_driver_string(&sdev->bus_device), dev_name(&sdev->bus_device));
			return SCSI_PROBE_NOTHING;
		}
	}
	// During an asynchronous host scan the devices register all at once
	// when the scan finishes, in the order the scans began.
	if (!shost->async_scan_running && scsi_sysfs_sdev_add(sdev) != 0)
		return SCSI_PROBE_NOTHING;
	return SCSI_PROBE_LUN_ADDED;
}

// ---- probing one LUN ----

// Vendor and model as the hint prints them: blanks for the unprintable,
// cut after the last visible byte.
static void hint_string(char *out, const unsigned char *in, int len)
{
	// One past the last visible byte, so inner blanks stay and trailing ones go: "IBM" padded to 8
	// prints as "IBM", and an all-blank field as an empty string. out needs len + 1 bytes.
	int end = 0;
	for (int i = 0; i < len; i++) {
		out[i] = in[i] > 0x20 ? (char)in[i] : ' ';
		if (in[i] > 0x20)
			end = i + 1;
	}
	out[end] = '\0';
}

// Probes one LUN and leaves the device attached only for SCSI_PROBE_LUN_ADDED; a device that fails
// is removed here. If sdevp is given, the device comes back in it with a reference that the caller
// must drop. bflagsp, if given, receives the device's flags for the caller's choice of LUN walk.
static int scsi_probe_lun_and_add(struct scsi_target *starget, unsigned int lun, int *bflagsp,
				  struct scsi_device **sdevp, int rescan, void *hostdata)
{
	struct scsi_host *shost = target_host(starget);
	struct scsi_device *sdev = scsi_device_lookup_by_target(starget, lun);
	int bflags = 0;
	int res = SCSI_PROBE_NOTHING;
	bool held = false;
	unsigned char *inq;

	if (sdev) {
		// A known device is reported as added without another INQUIRY. On a rescan this holds even
		// for one still being created.
		if (rescan || !sdev_still_created(sdev)) {
			if (scan_log(3))
				printk(KERN_INFO "scsi scan: device exists on %s\n", dev_name(&sdev->bus_device));
			if (bflagsp) {
				int f = scsi_get_device_flags(sdev, (const unsigned char *)sdev->vendor,
							      (const unsigned char *)sdev->model);
				*bflagsp = f < 0 ? 0 : f;
			}
			// The lookup's reference passes to the caller or is dropped here, so it is not lost on
			// either path.
			if (sdevp)
				*sdevp = sdev;
			else
				scsi_device_put(sdev);
			return SCSI_PROBE_LUN_ADDED;
		}
		// Still being created by an earlier probe: probed again in place,
		// under the lookup's reference.
		held = true;
	} else {
		sdev = scsi_alloc_sdev(starget, lun, hostdata);
	}
	if (!sdev)
		return SCSI_PROBE_NOTHING;

	// The data is transferred straight into this buffer, so a host limited to ISA DMA needs it in
	// low memory.
	inq = (unsigned char *)kmalloc(INQUIRY_BUF_LEN, GFP_ATOMIC | (shost->unchecked_isa_dma ? __GFP_DMA : 0));
	if (!inq)
		goto out_sdev;
	if (scsi_inquiry_probe(sdev, inq, &bflags))
		goto out_inq;
	if (bflagsp)
		*bflagsp = bflags;

	// The top three bits of byte 0 are the qualifier: 0x7f >> 5 is 3, meaning that the target
	// cannot have a device at this LUN. The target itself did answer, so the search for other LUNs
	// goes on.
	if (((inq[0] >> 5) & 7) == 3 && !(bflags & BLIST_ADD_PQ3)) {
		if (scan_log(2))
			printk(KERN_INFO "%s %s: scsi scan: peripheral qualifier of 3, device not added\n",
			       dev_driver_string(&sdev->bus_device), dev_name(&sdev->bus_device));
		if (lun == 0 && scan_log(1)) {
			char vend[9], mod[17];
			hint_string(vend, &inq[8], 8);
			hint_string(mod, &inq[16], 16);
			printk(KERN_INFO "%s %s: scsi scan: consider passing scsi_mod.dev_flags=%s:%s:0x240 or 0x1000240\n",
			       dev_driver_string(&sdev->bus_device), dev_name(&sdev->bus_device), vend, mod);
		}
		res = SCSI_PROBE_TARGET_ONLY;
		goto out_inq;
	}
	// Qualifier 1 with type 31, such as 0x3f, means that nothing is connected here. For targets
	// marked pdt_1f_means_absent the type alone is enough.
	if ((((inq[0] >> 5) & 7) == 1 || starget->pdt_1f_means_absent) && (inq[0] & 0x1f) == 0x1f &&
	    !scsi_is_wlun(lun)) {
		if (scan_log(3))
			printk(KERN_INFO "scsi scan: peripheral device type of 31, no device added\n");
		res = SCSI_PROBE_TARGET_ONLY;
		goto out_inq;
	}

	res = scsi_lun_attach(sdev, inq, bflags);
	if (res == SCSI_PROBE_LUN_ADDED && (bflags & BLIST_FLOPTICAL_UNLOCK)) {
		// The answer is not used; sending the command is the purpose. The INQUIRY buffer takes the
		// 0x2a (42) bytes, which is why it is freed only after this.
		static const unsigned char unlock[6] = {OP_MODE_SENSE_6, 0, 0x2e, 0, 0x2a, 0};
		sdev->lockable = 0;
		printk(KERN_NOTICE "scsi: unlocking floptical drive\n");
		(void)scsi_execute_req(sdev, unlock, DIR_FROM_DEVICE, inq, 0x2a, nullptr, 2 * HZ, 3, nullptr);
	}
out_inq:
	kfree(inq);
out_sdev:
	if (res == SCSI_PROBE_LUN_ADDED) {
		if (sdevp) {
			// A new device comes without a reference for the caller. If none can be had, the
			// device is removed again, so that *sdevp is never set without one.
			if (scsi_device_get(sdev) == 0) {
				*sdevp = sdev;
			} else {
				scsi_remove_device_locked(sdev);
				res = SCSI_PROBE_NOTHING;
			}
		}
	} else {
		scsi_remove_device_locked(sdev);
	}
	// Dropped last, since the removal above still needs the record.
	if (held)
		scsi_device_put(sdev);
	return res;
}

// ---- LUN walks ----

static void scsi_scan_luns_in_order(struct scsi_target *starget, int bflags, int scsi_level, int rescan)
{
	struct scsi_host *shost = target_host(starget);
	if (scan_log(3))
		printk(KERN_INFO "scsi scan: Sequential scan of%s\n", dev_name(&starget->bus_device));
	// The caller has probed LUN 0, so the walk covers 1 to bound - 1. With the default 512, a host
	// limit of 256 and a SCSI-2 target, bound goes from 256 to 8 and LUNs 1 to 7 are tried.
	unsigned int bound = max_scsi_luns < shost->lun_limit ? max_scsi_luns : shost->lun_limit;
	if (bflags & (BLIST_SPARSE_LUNS | BLIST_ALL_LUNS))
		bound = shost->lun_limit;
	if ((bflags & BLIST_LUNS_BELOW_5) && bound > 5)
		bound = 5;
	if (scsi_level < SCSI_3 && !(bflags & BLIST_LUNS_PAST_7) && bound > 8)
		bound = 8;
	// LUNs are expected without gaps, so the first one that yields no device ends the walk, unless
	// BLIST_SPARSE_LUNS asks to go on past gaps.
	for (unsigned int lun = 1; lun < bound; ++lun)
		if (scsi_probe_lun_and_add(starget, lun, nullptr, nullptr, rescan, nullptr) != SCSI_PROBE_LUN_ADDED &&
		    !(bflags & BLIST_SPARSE_LUNS))
			return;
}

static bool report_lun_seen(const struct scsi_lun *list, unsigned int i)
{
	// Starts at 1 because entry 0 is the list's header. Only earlier entries are compared, so the
	// first of several equal ones is the one that gets probed.
	for (unsigned int j = 1; j < i; j++)
		if (!memcmp(list[j].scsi_lun, list[i].scsi_lun, sizeof(list[i].scsi_lun)))
			return true;
	return false;
}

// 0: the target's LUNs were handled here; 1: not scanned, the sequential
// walk follows.
static int scsi_report_lun_scan(struct scsi_target *starget, int bflags, int rescan)
{
	struct scsi_host *shost = target_host(starget);
	if (bflags & BLIST_NO_REPORT_LUNS)
		return 1;
	if (starget->scsi_level == SCSI_1 || starget->scsi_level == SCSI_1_CCS)
		return 1;
	// Below SCSI-3 the command is optional, so it is sent only if the flags vouch for the device
	// and the host can address more than the 8 LUNs the sequential walk reaches.
	if (starget->scsi_level < SCSI_3 && (!(bflags & BLIST_REPORT_LUNS_SCSI2) || shost->lun_limit <= 8))
		return 1;
	// Returning 0 also keeps the sequential walk from running, so LUN 0 stays the only one.
	if (bflags & BLIST_LUN0_ONLY)
		return 0;

	// REPORT LUNS needs a device to be sent through. If the probe of LUN 0 left none, a temporary
	// one is made; it stays in the created state, by which the exits below recognise and remove
	// it.
	struct scsi_device *sdev = scsi_device_lookup_by_target(starget, 0);
	if (!sdev) {
		sdev = scsi_alloc_sdev(starget, 0, nullptr);
		if (!sdev)
			return 0;
		if (scsi_device_get(sdev)) {
			scsi_remove_device_locked(sdev);
			return 0;
		}
	}
	char devname[64];
	snprintf(devname, sizeof(devname), "host %u channel %u id %u", shost->host_number, starget->channel,
		 starget->id);

	// The parameter may change under a scan: one value sizes and bounds it.
	unsigned int max_luns = max_scsi_report_luns;
	// With the cap of 0x1ffffffe, one more entry times 8 is 0xfffffff8, which still fits 32 bits;
	// a larger count would wrap and give a short buffer.
	if (max_luns > REPORT_LUNS_CAP)
		max_luns = REPORT_LUNS_CAP;
	unsigned int length = (max_luns + 1) * (unsigned)sizeof(struct scsi_lun);
	auto *list = (struct scsi_lun *)kzalloc(length, GFP_ATOMIC | (shost->unchecked_isa_dma ? __GFP_DMA : 0));
	int result = 0;
	int resid = 0;
	unsigned int num_luns;
	unsigned int received;
	if (!list) {
		printk(alloc_failure_msg, "scsi_report_lun_scan");
		goto out_put;
	}

	for (int retries = 0; retries < 3; retries++) {
		unsigned char cdb[12] = {OP_REPORT_LUNS, 0, 0, 0, 0, 0, (unsigned char)(length >> 24),
					 (unsigned char)(length >> 16), (unsigned char)(length >> 8),
					 (unsigned char)length, 0, 0};
		struct scsi_sense_info sshdr;
		if (scan_log(3))
			printk(KERN_INFO "scsi scan: Sending REPORT LUNS to %s (try %d)\n", devname, retries);
		resid = 0;
		result = scsi_execute_req(sdev, cdb, DIR_FROM_DEVICE, list, length, &sshdr, 6 * HZ, 3, &resid);
		if (scan_log(3))
			printk(KERN_INFO "scsi scan: REPORT LUNS %s (try %d) result 0x%x\n",
			       result ? "failed" : "successful", retries, result);
		if (result == 0)
			break;
		// A unit attention, or a failure without valid sense data, is tried again, up to three
		// times in all. Any other sense key is a real answer that a repeat would not change.
		if (scsi_sense_valid(&sshdr) && sshdr.sense_key != UNIT_ATTENTION)
			break;
	}
	if (result) {
		// Not scanned: the sequential walk follows.
		kfree(list);
		if (sdev_still_created(sdev))
			scsi_remove_device_locked(sdev);
		scsi_device_put(sdev);
		return 1;
	}

	// The header's first four bytes give the list's length in bytes, big-endian and without the
	// header: 24 means 3 LUNs, in entries 1 to 3.
	num_luns = get_unaligned_be32(list->scsi_lun) / (unsigned)sizeof(struct scsi_lun);
	if (num_luns > max_luns) {
		printk(KERN_WARNING "scsi: On %s only %d (max_scsi_report_luns) of %d luns reported, try increasing "
				    "max_scsi_report_luns.\n",
		       devname, max_luns, num_luns);
		num_luns = max_luns;
	}
	// Entries the device did not send are not LUNs.
	received = resid < 0 || (unsigned)resid > length ? 0 : (length - (unsigned)resid) / sizeof(struct scsi_lun);
	// received counts the header too. With 4096 bytes asked and a residual of 4064, 32 bytes or 4
	// entries came, so at most 3 LUNs count. An impossible residual gives 0 and the whole list is
	// dropped, but the function still returns 0 and no sequential walk follows.
	if (received == 0 && resid != 0) {
		printk(KERN_ERR "scsi: On %s REPORT LUNS residual %d of %u bytes, list ignored\n", devname, resid,
		       length);
		num_luns = 0;
	} else if (received && num_luns > received - 1) {
		printk(KERN_WARNING "scsi: On %s REPORT LUNS sent %u of %u entries\n", devname, received - 1,
		       num_luns);
		num_luns = received - 1;
	}
	if (scan_log(3))
		printk(KERN_INFO "%s %s: scsi scan: REPORT LUN scan\n", dev_driver_string(&sdev->bus_device),
		       dev_name(&sdev->bus_device));

	for (unsigned int i = 1; i <= num_luns; i++) {
		const struct scsi_lun *e = &list[i];
		const u8 *b = e->scsi_lun;
		// The LUN number here holds only the first four bytes. Dropping nonzero later ones would
		// make the entry look like a different LUN, so it is skipped.
		if (b[4] | b[5] | b[6] | b[7]) {
			char hex[17];
			for (int k = 0; k < 8; k++)
				snprintf(hex + 2 * k, 3, "%02x", b[k]);
			printk(KERN_WARNING "scsi: %s lun 0x%s has a LUN larger than currently supported.\n", devname,
			       hex);
			continue;
		}
		unsigned int lun = scsilun_to_int(e);
		if (lun > shost->lun_limit) {
			printk(KERN_WARNING "scsi: %s lun%d has a LUN larger than allowed by the host adapter\n",
			       devname, lun);
			continue;
		}
		if (report_lun_seen(list, i)) {
			printk(KERN_WARNING "scsi: %s lun%d reported twice, skipped\n", devname, lun);
			continue;
		}
		// A LUN without a device (SCSI_PROBE_TARGET_ONLY) does not stop the list; a failed probe
		// does, since the device itself had named this LUN.
		if (scsi_probe_lun_and_add(starget, lun, nullptr, nullptr, rescan, nullptr) == SCSI_PROBE_NOTHING) {
			printk(KERN_ERR "%s %s: Unexpected response from lun %d while scanning, scan aborted\n",
			       dev_driver_string(&sdev->bus_device), dev_name(&sdev->bus_device), lun);
			break;
		}
	}
	kfree(list);
out_put:
	// LUN 0 made only for the command and absent from the list goes again;
	// removed while our reference still holds the record.
	if (sdev_still_created(sdev))
		scsi_remove_device_locked(sdev);
	scsi_device_put(sdev);
	return 0;
}

// ---- targets, channels, hosts ----

static void scsi_scan_one_target(struct device *parent, unsigned int channel, unsigned int id, unsigned int lun,
				 int rescan)
{
	struct scsi_host *shost = host_of(parent);
	// The host's own address on the bus is not a target to scan; scsi_get_host_dev makes the
	// device for it.
	if ((unsigned)shost->own_id == id)
		return;
	struct scsi_target *starget = scsi_alloc_target(parent, channel, id);
	if (!starget)
		return;
	if (lun != SCAN_WILD) {
		scsi_probe_lun_and_add(starget, lun, nullptr, nullptr, rescan, nullptr);
	} else {
		int bflags = 0;
		int res = scsi_probe_lun_and_add(starget, 0, &bflags, nullptr, rescan, nullptr);
		// Without any answer at LUN 0 the target is taken as absent, and no further commands are
		// spent on it.
		if ((res == SCSI_PROBE_LUN_ADDED || res == SCSI_PROBE_TARGET_ONLY) &&
		    scsi_report_lun_scan(starget, bflags, rescan) != 0)
			scsi_scan_luns_in_order(starget, bflags, starget->scsi_level, rescan);
	}
	// The scan reference goes first: dropping it reads the target, which the device reference
	// still keeps in memory.
	scsi_target_drop_scan_ref(starget);
	put_device(&starget->bus_device);
}

void scsi_scan_target(struct device *parent, unsigned int channel, unsigned int id, unsigned int lun, int rescan)
{
	struct scsi_host *shost = host_of(parent);
	if (!shost || scsi_scan_mode_none())
		return;
	mutex_guard guard(&shost->scan_mutex);
	// Outstanding asynchronous scans are completed first, except when this host is in the middle
	// of its own.
	if (!shost->async_scan_running)
		scsi_complete_async_scans();
	if (scan_allowed(shost))
		scsi_scan_one_target(parent, channel, id, lun, rescan);
}

static void scsi_scan_one_channel(struct scsi_host *shost, unsigned int channel, unsigned int id,
				  unsigned int lun, int rescan)
{
	if (id != SCAN_WILD) {
		scsi_scan_one_target(&shost->bus_device, channel, id, lun, rescan);
		return;
	}
	unsigned int limit = shost->target_id_limit;
	for (unsigned int n = 0; n < limit; ++n) {
		// With a limit of 8 and reverse order, n from 0 to 7 gives ids 7 down to 0.
		unsigned int t = shost->reverse_scan_order ? limit - n - 1 : n;
		scsi_scan_one_target(&shost->bus_device, channel, t, lun, rescan);
	}
}

int scsi_scan_host_selected(struct scsi_host *shost, unsigned int channel, unsigned int id, unsigned int lun,
			    int rescan)
{
	if (scan_log(3))
		printk(KERN_INFO "%s %s: %s: <%u:%u:%u>\n", dev_driver_string(&shost->bus_device),
		       dev_name(&shost->bus_device), "scsi_scan_host_selected", channel, id, lun);
	// channel_limit and lun_limit are themselves still valid here, while target_id_limit is one
	// past the last id.
	if ((channel != SCAN_WILD && channel > shost->channel_limit) ||
	    (id != SCAN_WILD && id >= shost->target_id_limit) || (lun != SCAN_WILD && lun > shost->lun_limit))
		return -EINVAL;
	mutex_guard guard(&shost->scan_mutex);
	if (!shost->async_scan_running)
		scsi_complete_async_scans();
	// A host that is not running is passed over without an error, so 0 does not mean that anything
	// was scanned.
	if (scan_allowed(shost)) {
		if (channel == SCAN_WILD) {
			// 64-bit so that a limit of all ones still ends.
			for (u64 c = 0; c <= shost->channel_limit; c++)
				scsi_scan_one_channel(shost, (unsigned)c, id, lun, rescan);
		} else {
			scsi_scan_one_channel(shost, channel, id, lun, rescan);
		}
	}
	return 0;
}

// Returns the device with a reference the caller must drop, or an error pointer, never null.
// Because it probes with rescan set, a device already known at the address is returned as it is.
struct scsi_device *__scsi_add_device(struct scsi_host *shost, unsigned int channel, unsigned int id,
				      unsigned int lun, void *hostdata)
{
	struct scsi_device *sdev = nullptr;
	if (scsi_scan_mode_none())
		return (struct scsi_device *)ERR_PTR(-ENODEV);
	struct scsi_target *starget = scsi_alloc_target(&shost->bus_device, channel, id);
	if (!starget)
		return (struct scsi_device *)ERR_PTR(-ENOMEM);
	{
		mutex_guard guard(&shost->scan_mutex);
		if (!shost->async_scan_running)
			scsi_complete_async_scans();
		if (scan_allowed(shost))
			scsi_probe_lun_and_add(starget, lun, nullptr, &sdev, 1, hostdata);
	}
	scsi_target_drop_scan_ref(starget);
	put_device(&starget->bus_device);
	return sdev ? sdev : (struct scsi_device *)ERR_PTR(-ENODEV);
}

int scsi_add_device(struct scsi_host *host, unsigned int channel, unsigned int target, unsigned int lun)
{
	struct scsi_device *sdev = __scsi_add_device(host, channel, target, lun, nullptr);
	if (IS_ERR(sdev))
		return (int)PTR_ERR(sdev);
	// The caller only wants the device to exist, so the reference from the probe is dropped; the
	// attached device stays.
	scsi_device_put(sdev);
	return 0;
}

void scsi_rescan_device(struct device *dev)
{
	if (!dev->driver)
		return;
	struct scsi_upper_driver *drv = to_scsi_driver(dev->driver);
	// Keeps the upper driver's module loaded while its callback runs. If the module is already
	// going away, the rescan is silently skipped.
	if (!try_module_get(drv->owner))
		return;
	if (drv->rescan)
		drv->rescan(dev);
	module_put(drv->owner);
}

void scsi_scan_forget_devices(struct scsi_host *shost)
{
	u32 flags;
restart:
	spin_lock_irqsave(shost->host_lock, flags);
	struct scsi_device *sdev;
	list_for_each_entry(sdev, &shost->device_list, host_link) {
		if (sdev->state == SDS_DEL)
			continue;
		spin_unlock_irqrestore(shost->host_lock, flags);
		scsi_remove_device_locked(sdev);
		// The removal runs without the host lock, so the list may have changed and the walk starts
		// over. It ends because devices in SDS_DEL are passed by, which relies on the removal
		// leaving each device in that state or off the list.
		goto restart;
	}
	spin_unlock_irqrestore(shost->host_lock, flags);
}

// Makes a device at the host's own id, channel 0 and LUN 0, for commands of the host itself. No
// INQUIRY is sent and the device is not attached, so it keeps the placeholder strings and type.
// Returns null if the host is not running or memory is short; scsi_free_host_dev removes it.
struct scsi_device *scsi_get_host_dev(struct scsi_host *shost)
{
	struct scsi_device *sdev = nullptr;
	mutex_guard guard(&shost->scan_mutex);
	if (!scan_allowed(shost))
		return nullptr;
	struct scsi_target *starget = scsi_alloc_target(&shost->bus_device, 0, (unsigned)shost->own_id);
	if (!starget)
		return nullptr;
	sdev = scsi_alloc_sdev(starget, 0, nullptr);
	if (sdev)
		sdev->bad_handshake = 0;
	// The device on the target's list keeps it; a scan reference kept here
	// would never be dropped, and the target (and its host) never freed.
	scsi_target_drop_scan_ref(starget);
	put_device(&starget->bus_device);
	return sdev;
}

void scsi_free_host_dev(struct scsi_device *sdev)
{
	// Guards against being handed an ordinary device, whose id differs from the host's, as the
	// scan skips that id.
	if (sdev->id != (unsigned)sdev->host->own_id) {
		printk(KERN_ERR "%s %s: not the host's own device, not freed\n", dev_driver_string(&sdev->bus_device),
		       dev_name(&sdev->bus_device));
		return;
	}
	scsi_remove_device_locked(sdev);
}

}
