// drivers/usb/storage/scsiglue.cpp: the SCSI host template of a mass-storage
// interface: queueing to the command thread, abort and resets, the settings
// of each SCSI device found, /proc/scsi/usb-storage and "max_sectors".
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/bitops.h>
#include <orvane/blkdev.h>
#include <orvane/device.h>
#include <orvane/vsprintf.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/usb/hcd.h>
#include <orvane/scsi/scsi_device.h>
#include "usb_storage.h"

// SCSI levels as INQUIRY reports them, plus one.
static constexpr u8 US_SCSI_2 = 3;
static constexpr u8 US_SCSI_SPC_2 = 5;

// Indexed by bit number: usb_stor_proc_info prints entry i when bit 1u << i is set, so quirks of
// 0x5 show SINGLE_LUN and SCM_MULT_TARG. A new flag needs its name at the matching place.
constinit const char *const usb_stor_quirk_names[US_FL_COUNT] = {
	"SINGLE_LUN",       "NEED_OVERRIDE", "SCM_MULT_TARG",   "FIX_INQUIRY",         "FIX_CAPACITY",
	"IGNORE_RESIDUE",   "BULK32",        "NOT_LOCKABLE",    "GO_SLOW",             "NO_WP_DETECT",
	"MAX_SECTORS_64",   "IGNORE_DEVICE", "CAPACITY_HEURISTICS", "MAX_SECTORS_MIN", "BULK_IGNORE_TAG",
	"SANE_SENSE",       "CAPACITY_OK",   "BAD_SENSE",
};

static const char *usb_stor_host_info(struct scsi_host *)
{
	return "SCSI emulation for USB Mass Storage devices";
}

// Called by SCSI with the host lock held.
int queuecommand(struct scsi_cmd *srb, void (*done)(struct scsi_cmd *cmd))
{
	struct usb_stor_data *us = host_to_us(srb->device->host);
	// us->srb is the only command slot; a command that arrives while it is taken is turned back as
	// busy.
	if (us->srb) {
		printk(KERN_ERR "usb-storage: Error in %s: us->srb = %p\n", "queuecommand", (void *)us->srb);
		return QUEUE_HOST_BUSY;
	}
	if (test_bit(US_RUN_DISCONNECTING, &us->run_flags)) {
		// The host status sits above the SCSI status byte, hence the shift. The command ends here
		// and the command thread is not woken.
		srb->result = HOST_NO_CONNECT << 16;
		done(srb);
		return 0;
	}
	srb->done = done;
	// The slot has to be filled before cmd_ready is completed, or the woken thread could find it
	// empty.
	us->srb = srb;
	complete(&us->cmd_ready);
	return 0;
}

// Stops the transfers of the running command and returns success only after abort_done is
// completed. A command that is not in the slot fails at once, as there is nothing to stop.
int usb_stor_abort_handler(struct scsi_cmd *srb)
{
	struct scsi_host *host = srb->device->host;
	struct usb_stor_data *us = host_to_us(host);
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	if (srb != us->srb) {
		spin_unlock_irqrestore(host->host_lock, flags);
		return DISP_FAILED;
	}
	// TIMED_OUT makes usb_stor_run_command end the command with HOST_ABORT and start recovery.
	// ABORTING blocks new transfers, so it is not set during a reset: it would make
	// usb_stor_submit_and_wait refuse the reset's own control messages.
	set_bit(US_RUN_TIMED_OUT, &us->run_flags);
	if (!test_bit(US_RUN_RESETTING, &us->run_flags)) {
		set_bit(US_RUN_ABORTING, &us->run_flags);
		usb_stor_stop_transfers(us);
	}
	spin_unlock_irqrestore(host->host_lock, flags);
	// This sleeps, so the spinlock must be dropped first.
	wait_for_completion(&us->abort_done);
	return DISP_SUCCESS;
}

int usb_stor_device_reset_handler(struct scsi_cmd *srb)
{
	struct usb_stor_data *us = host_to_us(srb->device->host);
	// The class reset uses the shared URB and io_buf, so it has to wait until the holder of
	// dev_mutex is done with them.
	mutex_lock(&us->dev_mutex);
	int result = us->xport_reset(us);
	mutex_unlock(&us->dev_mutex);
	return result < 0 ? DISP_FAILED : DISP_SUCCESS;
}

int usb_stor_bus_reset_handler(struct scsi_cmd *srb)
{
	struct usb_stor_data *us = host_to_us(srb->device->host);
	return usb_stor_reset_port(us) < 0 ? DISP_FAILED : DISP_SUCCESS;
}

// The caller holds the host lock, as usb_stor_recover does. usb_stor_tell_bus_reset differs: it
// takes that lock itself and would deadlock if entered with it held.
void usb_stor_tell_device_reset(struct usb_stor_data *us)
{
	struct scsi_host *host = us_to_host(us);
	unsigned ids = (us->quirks & US_FL_SCM_MULT_TARG) ? host->target_id_limit : 1;
	if (!ids)
		ids = 1;
	for (unsigned i = 0; i < ids; i++)
		scsi_report_device_reset(host, 0, (int)i);
}

void usb_stor_tell_bus_reset(struct usb_stor_data *us)
{
	struct scsi_host *host = us_to_host(us);
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	scsi_report_bus_reset(host, 0);
	spin_unlock_irqrestore(host->host_lock, flags);
}

int usb_stor_slave_alloc(struct scsi_device *sdev)
{
	struct usb_stor_data *us = host_to_us(sdev->host);
	sdev->inquiry_length = 36;
	// Buffers on 512-byte boundaries: some controllers cannot split a
	// packet across pages otherwise.
	blk_queue_update_dma_alignment(sdev->queue, 511);
	if (us->if_subclass == US_SC_UFI)
		sdev->target->pdt_1f_means_absent = 1;
	return 0;
}

int usb_stor_slave_configure(struct scsi_device *sdev)
{
	struct usb_stor_data *us = host_to_us(sdev->host);
	struct blkdev_queue *q = sdev->queue;

	if (us->quirks & (US_FL_MAX_SECTORS_64 | US_FL_MAX_SECTORS_MIN)) {
		// With both flags set the smaller limit wins: 8 sectors, or 4 KiB. A queue that is already
		// below the limit is not raised.
		u32 limit = (us->quirks & US_FL_MAX_SECTORS_MIN) ? 8 : 64;
		if (queue_max_sectors(q) > limit)
			blk_queue_max_sectors(q, limit);
	} else if (sdev->type == TYPE_TAPE) {
		// A tape block cannot be split over two commands, so the limit is lifted to just under 4
		// GiB (0x7fffff sectors of 512 bytes).
		blk_queue_max_sectors(q, 0x7fffff);
	}
	struct device *ctrl = us->udev->bus->controller;
	// Without a DMA mask the CPU may have to move the data, so pages above low memory, which have
	// no permanent kernel mapping, are bounced.
	if (!ctrl || !ctrl->dma_mask)
		blk_queue_bounce_limit(q, (u64)blk_max_low_pfn << PAGE_SHIFT);

	if (sdev->type == TYPE_DISK) {
		u16 vid = le16_to_cpu(us->udev->descriptor.idVendor);
		// For these vendor ids the reported capacity is treated as doubtful, unless a quirk
		// already says that it is wrong or right.
		if ((vid == 0x0421 || vid == 0x04b0 || vid == 0x0a17 || vid == 0x22b8) &&
		    !(us->quirks & (US_FL_FIX_CAPACITY | US_FL_CAPACITY_OK)))
			us->quirks |= US_FL_CAPACITY_HEURISTICS;
		if (us->if_subclass != US_SC_SCSI && us->if_subclass != US_SC_ISD200)
			sdev->ms10 = 1;
		sdev->page_3f_192 = 1;
		if (us->quirks & US_FL_NO_WP_DETECT)
			sdev->skip_page_3f = 1;
		sdev->skip_page_08 = 1;
		if (us->quirks & US_FL_FIX_CAPACITY)
			sdev->capacity_off_by_one = 1;
		if (us->quirks & US_FL_CAPACITY_HEURISTICS)
			sdev->capacity_maybe_odd = 1;
		// This test must come before the clamp below. A device at level 6 gets SANE_SENSE and is
		// then lowered to 3; after the clamp the test could never be true.
		if (sdev->scsi_level > US_SCSI_SPC_2)
			us->quirks |= US_FL_SANE_SENSE;
		if (sdev->scsi_level > US_SCSI_2)
			sdev->scsi_level = sdev->target->scsi_level = US_SCSI_2;
		sdev->retry_hw_errors = 1;
		sdev->allow_restart = 1;
		sdev->last_sectors_limited = 1;
		// Bulk-only disks whose capacity no quirk vouches for start with the last-sector
		// workaround on; last_sector_hacks turns it off after the first full success on that
		// sector.
		if (!(us->quirks & (US_FL_FIX_CAPACITY | US_FL_CAPACITY_OK | US_FL_SCM_MULT_TARG)) &&
		    us->if_protocol == US_PR_BULK)
			us->ls_hacks = 1;
		else if ((us->if_protocol == US_PR_CB || us->if_protocol == US_PR_CBI) && sdev->scsi_level == 0)
			us->max_lun = 0;
	} else {
		sdev->ms10 = 1;
		// A CB or CBI device that reports no SCSI level is held to LUN 0.
		if ((us->if_protocol == US_PR_CB || us->if_protocol == US_PR_CBI) && sdev->scsi_level == 0)
			us->max_lun = 0;
	}
	if (us->quirks & US_FL_NOT_LOCKABLE)
		sdev->lockable = 0;
	return 0;
}

// The text is built whole in a buffer of its own and the window copied
// out, so nothing lands past the caller's length.
struct proc_text {
	char buf[1024];
	// Characters used so far; at most sizeof(buf) - 1, since the terminator needs the last byte.
	int len;
};

__printf(2, 3) static void proc_line(struct proc_text *t, const char *fmt, ...)
{
	int room = (int)sizeof(t->buf) - t->len;
	if (room <= 1)
		return;
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(t->buf + t->len, (size_t)room, fmt, ap);
	va_end(ap);
	// vsnprintf returns the length it wanted, not what it stored. With room for 10 and 15 wanted,
	// 9 characters went in, so len grows by 9.
	t->len += n < room ? n : room - 1;
}

int usb_stor_proc_info(struct scsi_host *host, char *buffer, char **start, long offset, int length, int write)
{
	// Written data is accepted and dropped; answering with the full length keeps the writer from
	// trying again.
	if (write)
		return length;
	if (length <= 0 || offset < 0)
		return 0;
	struct usb_stor_data *us = host_to_us(host);
	const struct usb_stor_unusual_dev *u = us->unusual;
	struct usb_device *udev = us->udev;
	auto *t = (struct proc_text *)kmalloc(sizeof(struct proc_text), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	t->len = 0;

	// The device's own string comes first, then the name from the unusual-device row, then a fixed
	// word.
	const char *vendor = udev->manufacturer ? udev->manufacturer : u && u->vendor_name ? u->vendor_name : "Unknown";
	const char *product = udev->product ? udev->product : u && u->product_name ? u->product_name : "Unknown";
	proc_line(t, "   Host scsi%d: usb-storage\n", (int)host->host_number);
	proc_line(t, "       Vendor: %s\n", vendor);
	proc_line(t, "      Product: %s\n", product);
	proc_line(t, "Serial Number: %s\n", udev->serial ? udev->serial : "None");
	proc_line(t, "     Protocol: %s\n", us->proto_name);
	proc_line(t, "    Transport: %s\n", us->xport_name);
	proc_line(t, "       Quirks:");
	for (unsigned i = 0; i < US_FL_COUNT; i++)
		if (us->quirks & (1u << i))
			proc_line(t, " %s", usb_stor_quirk_names[i]);
	proc_line(t, "\n");

	int n = 0;
	// With 300 characters of text, offset 250 and length 100, 50 bytes are copied. An offset at or
	// past the end gives 0, which ends the read.
	if (offset < t->len) {
		n = t->len - (int)offset;
		if (n > length)
			n = length;
		memcpy(buffer, t->buf + offset, (size_t)n);
	}
	kfree(t);
	if (start)
		*start = buffer;
	return n;
}

static ssize_t max_sectors_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct scsi_device *sdev = to_scsi_device(dev);
	return snprintf(buf, 20, "%u\n", (unsigned)queue_max_sectors(sdev->queue));
}

static ssize_t max_sectors_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct scsi_device *sdev = to_scsi_device(dev);
	unsigned short ms;
	// Text that does not start with a number and a value above 1024 both give -EINVAL and leave
	// the queue's limit as it was.
	if (sscanf(buf, "%hu", &ms) > 0 && ms <= 1024) {
		blk_queue_max_sectors(sdev->queue, ms);
		return (ssize_t)count;
	}
	return -EINVAL;
}

static struct device_attribute dev_attr_max_sectors = {{"max_sectors", nullptr, 0644}, max_sectors_show,
						       max_sectors_store};
// The null entry ends the list.
static struct device_attribute *usb_stor_sysfs_device_attr_list[] = {&dev_attr_max_sectors, nullptr};

// can_queue and cmd_per_lun are 1 to match the single us->srb slot that queuecommand fills; a
// higher value would only earn busy answers. max_sectors is the starting limit, which
// usb_stor_slave_configure and the "max_sectors" attribute can change for one device.
struct scsi_host_methods usb_stor_host_template = {
	.name = "usb-storage",
	.info = usb_stor_host_info,
	.queuecommand = queuecommand,
	.eh_abort = usb_stor_abort_handler,
	.eh_device_reset = usb_stor_device_reset_handler,
	.eh_bus_reset = usb_stor_bus_reset_handler,
	.lun_alloc = usb_stor_slave_alloc,
	.lun_configure = usb_stor_slave_configure,
	.proc_info = usb_stor_proc_info,
	.proc_name = "usb-storage",
	.can_queue = 1,
	.own_id = -1,
	.sg_tablesize = 128,
	.max_sectors = 240,
	.cmd_per_lun = 1,
	.clustering = ENABLE_CLUSTERING,
	.emulated = 1,
	.skip_settle_delay = 1,
	.device_attributes = usb_stor_sysfs_device_attr_list,
};
