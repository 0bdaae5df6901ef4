// drivers/hid/usbhid/hid-core.cpp: the USB HID transport. One hid_device per
// HID interface; reports move through an always-resubmitted interrupt-IN
// URB, an interrupt-OUT URB fed from the output queue and a control URB fed
// from the Set_Report/Get_Report queue. Input errors are retried with
// growing delays, then cleared by clear-halt or a port reset.
#include "usbhid.h"
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/input.h>
#include <orvane/jiffies.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/err.h>
#include <orvane/usb/hcd.h>

#define USBHID_SOURCE "drivers/hid/usbhid/hid-core"

extern "C" {

// Polling interval forced on mice by usbhid_hw_start; 0 keeps what the endpoint asks for.
unsigned int hid_mousepoll_interval;

namespace {

unsigned int ignoreled; // kept for the parameter's sake: nothing reads it here
// One slot more than the parameter may fill, so the list handed to usbhid_quirks_init ends in a
// null pointer.
char *quirks_param[MAX_USBHID_BOOT_QUIRKS + 1];
unsigned int quirks_param_count;
const struct param_array_desc quirks_desc = {
	MAX_USBHID_BOOT_QUIRKS, &quirks_param_count, param_set_charp, param_get_charp, sizeof(char *), quirks_param,
};

struct workqueue *resumption_waker;
// Open and close of every device.
DEFINE_MUTEX(hid_open_mut);

// Valid from the moment usbhid_bind sets driver_data until the state is freed.
inline struct usbhid_state *usbhid_of(struct hid_device *hid) { return (struct usbhid_state *)hid->driver_data; }
inline struct device *intf_dev(struct usbhid_state *usbhid) { return &usbhid->intf->dev; }

#define intf_printk(level, usbhid, fmt, ...) \
	printk(level "%s %s: " fmt "\n", dev_driver_string(intf_dev(usbhid)), dev_name(intf_dev(usbhid)), ##__VA_ARGS__)

// A report's bytes on the wire: the payload and, with numbered reports, the id.
u32 report_len(struct hid_report *report)
{
	// 9 bits of payload take 2 bytes, or 3 with an id. This must agree with what hid_output_report
	// writes, since the queue copies are allocated with this length.
	return (report->size + 7) / 8 + (report->id > 0);
}

// The idle rate goes in the high byte of wValue and the report id in the low byte. Rate 0, which
// the callers here pass, asks the device to report only on changes; report 0 covers all its
// reports.
int hid_set_idle(struct usb_device *dev, int ifnum, int report, int idle)
{
	return usb_control_msg(dev, usb_sndctrlpipe(dev, 0), HID_REQ_SET_IDLE, USB_TYPE_CLASS | USB_RECIP_INTERFACE,
			       (u16)((idle << 8) | report), (u16)ifnum, nullptr, 0, USB_CTRL_SET_TIMEOUT);
}

// Tries up to four times while the answer is short or an error, and returns the last result, which
// may still be less than size. The buffer is zeroed first, so bytes that never arrived read as 0.
int hid_get_class_descriptor(struct usb_device *dev, int ifnum, unsigned char type, void *buf, int size)
{
	int result, retries = 4;
	memset(buf, 0, size);
	do {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR,
					 USB_RECIP_INTERFACE | USB_DIR_IN, (u16)(type << 8), (u16)ifnum, buf, (u16)size,
					 USB_CTRL_GET_TIMEOUT);
		retries--;
	} while (result < size && retries);
	return result;
}

// Declared early because hid_retry_timeout and hid_io_error lead to each other through the retry
// timer.
void hid_io_error(struct hid_device *hid);

// Starts the input URB of an open device; the submission error or 0.
int hid_start_in(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	int rc = 0;
	spin_irqsave_guard guard(&usbhid->lock);
	// Returns 0 without submitting when the device is closed, disconnected or already running, so
	// callers may call it freely. HID_IN_RUNNING is claimed before the submission, which keeps two
	// callers from submitting the same URB, and is given back if it fails.
	if (hid->open > 0 && !usbhid_test(usbhid, HID_DISCONNECTED) && !usbhid_test(usbhid, HID_REPORTED_IDLE) &&
	    usbhid->in_urb && !usbhid_test_and_set(usbhid, HID_IN_RUNNING)) {
		rc = usb_submit_urb(usbhid->in_urb, GFP_ATOMIC);
		if (rc)
			usbhid_clear(usbhid, HID_IN_RUNNING);
	}
	return rc;
}

void hid_retry_timeout(unsigned long data)
{
	struct hid_device *hid = (struct hid_device *)data;
	// hid_start_in has dropped the lock by the time it returns. hid_io_error takes the same lock,
	// so it must not be called from inside that guard.
	if (hid_start_in(hid))
		hid_io_error(hid);
}

// Growing delays for a second, then a port reset.
void hid_io_error(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	spin_irqsave_guard guard(&usbhid->lock);
	if (usbhid_test(usbhid, HID_DISCONNECTED))
		return;
	// A quiet half second since the last period starts afresh.
	if (time_after(jiffies, usbhid->retry_end + msecs_to_jiffies(500)))
		usbhid->retry_ms = 0;
	// The delays run 13, 26, 52 and 104 ms, then stay at 104. retry_end is fixed at the first
	// error, one second ahead, and a good report resets retry_ms in hid_irq_in, so only errors
	// without a success between them lead to the reset.
	if (usbhid->retry_ms == 0) {
		usbhid->retry_ms = 13;
		usbhid->retry_end = jiffies + msecs_to_jiffies(1000);
	} else if (usbhid->retry_ms < 100) {
		usbhid->retry_ms *= 2;
	}
	// While a reset is pending, no second one is scheduled and the timer goes on instead. The
	// reset is left to a work item because it sleeps, while this may run in a completion or a
	// timer.
	if (time_after(jiffies, usbhid->retry_end) && !usbhid_test(usbhid, HID_RESET_PENDING)) {
		usbhid_set(usbhid, HID_RESET_PENDING);
		schedule_work(&usbhid->recover_work);
		return;
	}
	mod_timer(&usbhid->retry_timer, jiffies + msecs_to_jiffies(usbhid->retry_ms));
}

// The device lock is taken by usb_lock_device_for_reset, which the
// analysis cannot see as an acquisition.
void hid_reset(struct work *work) NO_THREAD_SAFETY_ANALYSIS
{
	struct usbhid_state *usbhid = container_of(work, struct usbhid_state, recover_work);
	struct hid_device *hid = usbhid->hid;
	struct usb_device *udev = hid_to_usb_dev(hid);
	int rc = 0;

	// A halted endpoint must be cleared before it delivers again, so input is restarted only after
	// usb_clear_halt. A pending halt is handled ahead of a pending reset.
	if (usbhid_test(usbhid, HID_CLEAR_HALT)) {
		rc = usb_clear_halt(udev, usbhid->in_urb->pipe);
		usbhid_clear(usbhid, HID_CLEAR_HALT);
		hid_start_in(hid);
	} else if (usbhid_test(usbhid, HID_RESET_PENDING)) {
		rc = usb_lock_device_for_reset(udev, usbhid->intf);
		if (rc == 0) {
			// This calls the driver's pre_reset and post_reset hooks, which stop the URBs and
			// start them again. The flag is cleared below even if the lock or the reset failed, so
			// that later errors can ask for another one.
			rc = usb_reset_device(udev);
			usb_unlock_device(udev);
		}
		usbhid_clear(usbhid, HID_RESET_PENDING);
	}

	switch (rc) {
	case 0:
		// Recovery succeeded but input isn't running, so the retry timer is armed to try again.
		if (!usbhid_test(usbhid, HID_IN_RUNNING))
			hid_io_error(hid);
		break;
	// The device is gone or the wait was interrupted; neither is worth an error message.
	case -EHOSTUNREACH:
	case -ENODEV:
	case -EINTR:
		break;
	default:
		printk(KERN_ERR "%s: can't reset device, %s-%s/input%d, status %d\n", USBHID_SOURCE,
		       udev->bus->bus_name, udev->devpath, usbhid->ifnum, rc);
		break;
	}
}

// Restarts deferred while the device reported idle; that state is never
// entered here, so there is nothing to do.
void hid_restart_queues_work(struct work *) {}

// Completion of the input URB. HID_IN_RUNNING stays set while the URB is resubmitted from here and
// is cleared on every path that leaves it idle, since hid_start_in refuses to submit while the
// flag is set.
void hid_irq_in(struct urb *urb)
{
	struct hid_device *hid = (struct hid_device *)urb->context;
	struct usbhid_state *usbhid = usbhid_of(hid);

	switch (urb->status) {
	case 0:
		// A good report ends the series of errors, so the next error starts again at 13 ms.
		usbhid->retry_ms = 0;
		hid_input_report(hid, HID_INPUT_REPORT, (u8 *)urb->transfer_buffer, (int)urb->actual_length, 1);
		if (hid_check_keys_pressed(hid))
			usbhid_set(usbhid, HID_KEYS_PRESSED);
		else
			usbhid_clear(usbhid, HID_KEYS_PRESSED);
		break;
	// The endpoint is stalled. Clearing it sleeps, so hid_reset does that from the work queue and
	// restarts input afterwards.
	case -EPIPE:
		usbhid_clear(usbhid, HID_IN_RUNNING);
		usbhid_set(usbhid, HID_CLEAR_HALT);
		schedule_work(&usbhid->recover_work);
		return;
	// The URB was unlinked or the device is going away, so nothing is retried. Whoever stopped it
	// calls hid_start_in when input is wanted again.
	case -ECONNRESET:
	case -ENOENT:
	case -ESHUTDOWN:
		usbhid_clear(usbhid, HID_IN_RUNNING);
		return;
	// Transfer errors such as a bad CRC or a missing answer may pass, so the retry timer resubmits
	// after a delay.
	case -EILSEQ:
	case -EPROTO:
	case -ETIME:
	case -ETIMEDOUT:
		usbhid_clear(usbhid, HID_IN_RUNNING);
		hid_io_error(hid);
		return;
	default:
		intf_printk(KERN_WARNING, usbhid, "input irq status %d  received", urb->status);
		break;
	}

	int status = usb_submit_urb(urb, GFP_ATOMIC);
	if (status) {
		usbhid_clear(usbhid, HID_IN_RUNNING);
		// -EPERM means the URB is being killed, which is a deliberate stop and not an error to
		// recover from.
		if (status != -EPERM) {
			struct usb_device *udev = hid_to_usb_dev(hid);
			printk(KERN_ERR "%s: can't resubmit intr, %s-%s/input%d, status %d\n", USBHID_SOURCE,
			       udev->bus->bus_name, udev->devpath, usbhid->ifnum, status);
			hid_io_error(hid);
		}
	}
}

// Queue entries dropped unsent give their copies back.
void drop_out_entries(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	// The mask wraps the index, so HID_OUTPUT_FIFO_SIZE must be a power of two. An entry already
	// handed to the URB has a null copy, which kfree accepts.
	while (usbhid->out_tail != usbhid->out_head) {
		kfree(usbhid->out_queue[usbhid->out_tail].raw_report);
		usbhid->out_queue[usbhid->out_tail].raw_report = nullptr;
		usbhid->out_tail = (u8)((usbhid->out_tail + 1) & (HID_OUTPUT_FIFO_SIZE - 1));
	}
}

void drop_ctrl_entries(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	while (usbhid->ctrl_tail != usbhid->ctrl_head) {
		kfree(usbhid->ctrl_queue[usbhid->ctrl_tail].raw_report);
		usbhid->ctrl_queue[usbhid->ctrl_tail].raw_report = nullptr;
		usbhid->ctrl_tail++;
	}
}

// Sends the output queue's oldest entry. Its copy is kept until the URB is
// accepted, so a failed submission can be retried later.
int hid_submit_out(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	struct hid_device *hid = usbhid->hid;
	struct hid_output_fifo *e = &usbhid->out_queue[usbhid->out_tail];

	if (usbhid_test(usbhid, HID_REPORTED_IDLE)) {
		queue_work(resumption_waker, &usbhid->resume_work);
		return 0;
	}
	// The caller must have set HID_OUT_RUNNING, which gives it sole use of out_urb and out_buf,
	// and must clear it if this fails. The length fits out_buf because usbhid_hw_start sized the
	// buffers for the longest report.
	u32 len = report_len(e->report);
	usbhid->out_urb->transfer_buffer_length = len;
	usbhid->out_urb->dev = hid_to_usb_dev(hid);
	memcpy(usbhid->out_buf, e->raw_report, len);
	if (usb_submit_urb(usbhid->out_urb, GFP_ATOMIC)) {
		printk(KERN_ERR "%s: usb_submit_urb(out) failed\n", USBHID_SOURCE);
		return -1;
	}
	// The bytes are in out_buf now, so the copy can go. The entry itself stays at the tail until
	// hid_irq_out steps past it.
	kfree(e->raw_report);
	e->raw_report = nullptr;
	// Lets __usbhid_submit_report see how long the transfer has been running.
	usbhid->out_started = jiffies;
	return 0;
}

// Control counterpart of hid_submit_out: it builds the setup packet for the tail entry and starts
// the URB. The caller holds HID_CTRL_RUNNING, and a failed submission leaves the entry and its
// copy in place.
int hid_submit_ctrl(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	struct hid_device *hid = usbhid->hid;
	struct hid_control_fifo *e = &usbhid->ctrl_queue[usbhid->ctrl_tail];
	struct usb_device *dev = hid_to_usb_dev(hid);
	struct urb *urb = usbhid->ctrl_urb;
	u32 len = report_len(e->report);

	if (e->dir == USB_DIR_OUT) {
		urb->pipe = usb_sndctrlpipe(dev, 0);
		urb->transfer_buffer_length = len;
		memcpy(usbhid->ctrl_buf, e->raw_report, len);
	} else {
		urb->pipe = usb_rcvctrlpipe(dev, 0);
		u32 maxpacket = usb_maxpacket(dev, urb->pipe, 0);
		u32 padlen = 0;
		if (maxpacket > 0) {
			// Input is read in whole packets so that a device sending a little too much doesn't
			// overflow the transfer: 9 bytes with 8-byte packets give 16. The buffer size is the
			// upper limit, and wLength still asks for the exact length.
			padlen = DIV_ROUND_UP(len, maxpacket) * maxpacket;
			if (padlen > usbhid->bufsize)
				padlen = usbhid->bufsize;
		}
		urb->transfer_buffer_length = padlen;
	}
	urb->dev = dev;

	struct usb_ctrl_setup *cr = usbhid->ctrl_req;
	cr->bRequestType = (u8)(USB_TYPE_CLASS | USB_RECIP_INTERFACE | e->dir);
	cr->bRequest = e->dir == USB_DIR_OUT ? HID_REQ_SET_REPORT : HID_REQ_GET_REPORT;
	// Report types count from 0 here but from 1 on the wire, so type 1 with id 3 gives 0x0203.
	cr->wValue = cpu_to_le16((u16)(((e->report->type + 1) << 8) | e->report->id));
	cr->wIndex = cpu_to_le16((u16)usbhid->ifnum);
	cr->wLength = cpu_to_le16((u16)len);
	printk(KERN_DEBUG "submitting ctrl urb: %s wValue=0x%04x wIndex=0x%04x wLength=%u\n",
	       cr->bRequest == HID_REQ_SET_REPORT ? "Set_Report" : "Get_Report", le16_to_cpu(cr->wValue),
	       le16_to_cpu(cr->wIndex), le16_to_cpu(cr->wLength));

	if (usb_submit_urb(urb, GFP_ATOMIC)) {
		printk(KERN_ERR "%s: usb_submit_urb(ctrl) failed\n", USBHID_SOURCE);
		return -1;
	}
	// Get_Report entries have no copy, and freeing null does nothing.
	kfree(e->raw_report);
	e->raw_report = nullptr;
	usbhid->ctrl_started = jiffies;
	return 0;
}

// Completion of the output URB: steps past the report just sent and starts the next.
// HID_OUT_RUNNING stays set from one report to the next and is cleared only when the queue is
// empty or a submission fails.
void hid_irq_out(struct urb *urb)
{
	struct hid_device *hid = (struct hid_device *)urb->context;
	struct usbhid_state *usbhid = usbhid_of(hid);

	switch (urb->status) {
	case 0:
	case -EILSEQ:
	case -EPROTO:
	case -ECONNRESET:
	case -ENOENT:
		break;
	default:
		intf_printk(KERN_WARNING, usbhid, "output irq status %d received", urb->status);
		break;
	}

	spin_irqsave_guard guard(&usbhid->lock);
	// On shutdown the whole queue is dropped. After other errors only the report in flight is
	// lost, since the tail moves on without a resend.
	if (urb->status == -ESHUTDOWN)
		drop_out_entries(usbhid);
	else
		usbhid->out_tail = (u8)((usbhid->out_tail + 1) & (HID_OUTPUT_FIFO_SIZE - 1));
	// When usb_kill_urb caused this completion, the resubmission is refused. The flag is then
	// cleared and the remaining entries wait for restart_out_queue.
	if (usbhid->out_head != usbhid->out_tail && !hid_submit_out(usbhid))
		return;
	usbhid_clear(usbhid, HID_OUT_RUNNING);
	wake_up(&usbhid->wait);
}

// Completion of the control URB. It first passes a Get_Report answer to the HID core, then moves
// the control queue on as hid_irq_out does for output.
void hid_ctrl(struct urb *urb)
{
	struct hid_device *hid = (struct hid_device *)urb->context;
	struct usbhid_state *usbhid = usbhid_of(hid);
	int status = urb->status;

	if (status == 0) {
		// The entry stays at the tail while the URB runs. The data goes up
		// without the lock: the input core may call back for LEDs, which
		// queues under it.
		struct hid_control_fifo *e = &usbhid->ctrl_queue[usbhid->ctrl_tail];
		// The last argument, 0, marks the data as not coming from the interrupt pipe, so
		// hid_process_event doesn't pass its values to the hiddev event handler.
		if (e->dir == USB_DIR_IN)
			hid_input_report(hid, (int)e->report->type, (u8 *)urb->transfer_buffer, (int)urb->actual_length,
					 0);
	}
	switch (status) {
	case 0:
	case -EILSEQ:
	case -EPROTO:
	case -ECONNRESET:
	case -ENOENT:
	// A stall here usually means the device doesn't support the request; the queue just goes on
	// with the next entry.
	case -EPIPE:
		break;
	default:
		intf_printk(KERN_WARNING, usbhid, "ctrl urb status %d received", status);
		break;
	}

	// The lock is taken only now, after hid_input_report has returned and the entry at the tail is
	// no longer needed.
	spin_irqsave_guard guard(&usbhid->lock);
	if (status == -ESHUTDOWN)
		drop_ctrl_entries(usbhid);
	else
		usbhid->ctrl_tail++;
	if (usbhid->ctrl_head != usbhid->ctrl_tail && !hid_submit_ctrl(usbhid))
		return;
	usbhid_clear(usbhid, HID_CTRL_RUNNING);
	wake_up(&usbhid->wait);
}

// Queues under the lock; an URB stuck for over 5 s is returned through
// stuck, to be unlinked once the lock is dropped (its completion takes it).
void __usbhid_submit_report(struct usbhid_state *usbhid, struct hid_report *report, unsigned char dir,
			    struct urb **stuck) REQUIRES(usbhid->lock)
{
	struct hid_device *hid = usbhid->hid;
	u32 len = report_len(report);

	// Such devices are never asked for a report; the request is dropped and the caller isn't told.
	if ((hid->quirks & HID_QUIRK_NOGET) && dir == USB_DIR_IN)
		return;

	// Output reports use the interrupt pipe if the interface has one. Feature reports, all reads,
	// and output reports without such a pipe go through the control queue.
	if (usbhid->out_urb && dir == USB_DIR_OUT && report->type == HID_OUTPUT_REPORT) {
		u8 head = (u8)((usbhid->out_head + 1) & (HID_OUTPUT_FIFO_SIZE - 1));
		// One slot stays unused, because equal indices mean an empty queue. A report that finds
		// the queue full is dropped with a warning.
		if (head == usbhid->out_tail) {
			intf_printk(KERN_WARNING, usbhid, "output queue full");
			return;
		}
		u8 *raw = (u8 *)kmalloc(len, GFP_ATOMIC);
		if (!raw) {
			intf_printk(KERN_WARNING, usbhid, "output queueing failed");
			return;
		}
		// The report is assembled now, so a later hid_set_field changes the next submission but
		// not this queued one.
		hid_output_report(report, raw);
		usbhid->out_queue[usbhid->out_head] = {report, raw};
		usbhid->out_head = head;
		// If the URB was idle, it is started here; if it is busy, hid_irq_out picks the entry up.
		// After a failed start the entry stays queued and goes out with a later submission or
		// restart.
		if (!usbhid_test_and_set(usbhid, HID_OUT_RUNNING)) {
			if (hid_submit_out(usbhid))
				usbhid_clear(usbhid, HID_OUT_RUNNING);
		} else if (time_after(jiffies, usbhid->out_started + 5 * HZ)) {
			*stuck = usbhid->out_urb;
		}
		return;
	}

	// The cast wraps 255 to 0, so this ring needs no mask. As above, one slot stays free to tell
	// full from empty.
	u8 head = (u8)(usbhid->ctrl_head + 1);
	if (head == usbhid->ctrl_tail) {
		intf_printk(KERN_WARNING, usbhid, "control queue full");
		return;
	}
	u8 *raw = nullptr;
	// Only writes carry data; a read queues just the report, and its answer arrives in ctrl_buf.
	if (dir == USB_DIR_OUT) {
		raw = (u8 *)kmalloc(len, GFP_ATOMIC);
		if (!raw) {
			intf_printk(KERN_WARNING, usbhid, "control queueing failed");
			return;
		}
		hid_output_report(report, raw);
	}
	usbhid->ctrl_queue[usbhid->ctrl_head] = {report, raw, dir};
	usbhid->ctrl_head = head;
	if (!usbhid_test_and_set(usbhid, HID_CTRL_RUNNING)) {
		if (hid_submit_ctrl(usbhid))
			usbhid_clear(usbhid, HID_CTRL_RUNNING);
	} else if (time_after(jiffies, usbhid->ctrl_started + 5 * HZ)) {
		*stuck = usbhid->ctrl_urb;
	}
}

// Restarts a queue that has entries and no URB running.
void restart_out_queue(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	// An empty queue must be left alone, since hid_submit_out would read an entry that holds no
	// report. The flag is tested last so that it isn't claimed for nothing.
	if (!usbhid->out_urb || usbhid->out_head == usbhid->out_tail ||
	    usbhid_test_and_set(usbhid, HID_OUT_RUNNING))
		return;
	if (hid_submit_out(usbhid)) {
		usbhid_clear(usbhid, HID_OUT_RUNNING);
		wake_up(&usbhid->wait);
	}
}

void restart_ctrl_queue(struct usbhid_state *usbhid) REQUIRES(usbhid->lock)
{
	if (!usbhid->ctrl_urb || usbhid->ctrl_head == usbhid->ctrl_tail ||
	    usbhid_test_and_set(usbhid, HID_CTRL_RUNNING))
		return;
	if (hid_submit_ctrl(usbhid)) {
		usbhid_clear(usbhid, HID_CTRL_RUNNING);
		wake_up(&usbhid->wait);
	}
}

// The first output field with the usage, and the usage's index; -1 if none.
int find_output_usage(struct hid_device *hid, u32 usage_hid, struct hid_field **field)
{
	struct hid_report *report;
	list_for_each_entry(report, &hid->reports[HID_OUTPUT_REPORT].list, list) {
		for (u32 i = 0; i < report->field_count; i++) {
			struct hid_field *f = report->field[i];
			for (u32 j = 0; j < f->usage_count; j++)
				if (f->usage[j].hid == usage_hid) {
					*field = f;
					return (int)j;
				}
		}
	}
	return -1;
}

// Called by the input layer for LED and force-feedback events. An LED change is stored in its
// field, and the whole report holding that field is queued.
int usbhid_led_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	struct hid_device *hid = (struct hid_device *)input_get_drvdata(dev);
	struct usbhid_state *usbhid = usbhid_of(hid);
	struct hid_field *field;

	if (type == EV_FF)
		return input_ff_event(dev, type, code, value);
	if (type != EV_LED)
		return -1;
	int offset = hidinput_find_field(hid, type, code, &field);
	if (offset == -1) {
		intf_printk(KERN_WARNING, usbhid, "event field not found");
		return -1;
	}
	hid_set_field(field, (unsigned)offset, value);
	{
		// This guard has to end before the submission, because usbhid_submit_report takes the same
		// lock.
		spin_irqsave_guard guard(&usbhid->lock);
		usbhid->leds_on += value ? 1 : -1;
	}
	usbhid_submit_report(hid, field->report, USB_DIR_OUT);
	return 0;
}

ssize_t usbhid_output_raw_report(struct hid_device *hid, u8 *buf, size_t count, unsigned char report_type)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	struct usb_device *dev = hid_to_usb_dev(hid);
	// The id byte leads; what follows must fit one control transfer.
	if (count < 1 || count - 1 > 0xffff)
		return -EINVAL;
	int ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), HID_REQ_SET_REPORT, USB_TYPE_CLASS | USB_RECIP_INTERFACE,
				  (u16)(0x0200 | buf[0]), (u16)usbhid->ifnum, buf + 1, (u16)(count - 1),
				  USB_CTRL_SET_TIMEOUT);
	// The transfer count leaves out the id byte, which travelled in wValue, so it is added back:
	// for 9 bytes given, 8 are sent and 9 are returned.
	if (ret > 0)
		ret++;
	return ret;
}

void hid_find_max_report(struct hid_device *hid, unsigned type, u32 *max)
{
	struct hid_report *report;
	list_for_each_entry(report, &hid->reports[type].list, list) {
		u32 size = report_len(report);
		// Only ever raises *max, so calls for several types with the same variable give the
		// longest of them all.
		if (*max < size)
			*max = size;
	}
}

int hid_alloc_buffers(struct usb_device *dev, struct usbhid_state *usbhid)
{
	// The three data buffers are DMA-coherent because their URBs are sent without mapping. On
	// failure the partial result stays in usbhid, and the caller releases it with
	// hid_free_buffers.
	usbhid->in_buf = (u8 *)usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->in_buf_dma);
	usbhid->out_buf = (u8 *)usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->out_buf_dma);
	usbhid->ctrl_buf = (u8 *)usb_alloc_coherent(dev, usbhid->bufsize, GFP_KERNEL, &usbhid->ctrl_buf_dma);
	usbhid->ctrl_req = (struct usb_ctrl_setup *)kmalloc(sizeof(*usbhid->ctrl_req), GFP_KERNEL);
	if (!usbhid->in_buf || !usbhid->out_buf || !usbhid->ctrl_buf || !usbhid->ctrl_req)
		return -ENOMEM;
	return 0;
}

void hid_free_buffers(struct usb_device *dev, struct usbhid_state *usbhid)
{
	if (usbhid->in_buf)
		usb_free_coherent(dev, usbhid->bufsize, usbhid->in_buf, usbhid->in_buf_dma);
	if (usbhid->out_buf)
		usb_free_coherent(dev, usbhid->bufsize, usbhid->out_buf, usbhid->out_buf_dma);
	if (usbhid->ctrl_buf)
		usb_free_coherent(dev, usbhid->bufsize, usbhid->ctrl_buf, usbhid->ctrl_buf_dma);
	kfree(usbhid->ctrl_req);
	// With the pointers cleared, a second call finds nothing to free. bufsize must not change
	// between allocating and freeing.
	usbhid->in_buf = usbhid->out_buf = usbhid->ctrl_buf = nullptr;
	usbhid->ctrl_req = nullptr;
}

void hid_free_urbs(struct usbhid_state *usbhid)
{
	usb_free_urb(usbhid->in_urb);
	usb_free_urb(usbhid->out_urb);
	usb_free_urb(usbhid->ctrl_urb);
	// A null ctrl_urb also tells usbhid_submit_report that the device isn't started, and
	// usbhid_hw_start takes a null in_urb or out_urb as not set up yet.
	usbhid->in_urb = usbhid->out_urb = usbhid->ctrl_urb = nullptr;
}

void hid_cancel_delayed_stuff(struct usbhid_state *usbhid)
{
	// All three calls wait for a running handler to finish. The timer and recovery handlers take
	// usbhid->lock, so the caller must not hold it.
	del_timer_sync(&usbhid->retry_timer);
	cancel_work_sync(&usbhid->recover_work);
	cancel_work_sync(&usbhid->resume_work);
}

void usbhid_init_reports(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	struct hid_report *report;
	// Asks for the current state of every input and feature report. The answers arrive in hid_ctrl
	// and fill the stored field values.
	list_for_each_entry(report, &hid->reports[HID_INPUT_REPORT].list, list)
		usbhid_submit_report(hid, report, USB_DIR_IN);
	list_for_each_entry(report, &hid->reports[HID_FEATURE_REPORT].list, list)
		usbhid_submit_report(hid, report, USB_DIR_IN);

	int err = 0;
	int ret = usbhid_drain_wait(hid);
	while (ret) {
		err |= ret;
		// A device that doesn't answer must not block the start for good. Killing the URB
		// completes it, which clears its running flag and lets the next wait end.
		if (usbhid_test(usbhid, HID_CTRL_RUNNING))
			usb_kill_urb(usbhid->ctrl_urb);
		if (usbhid_test(usbhid, HID_OUT_RUNNING))
			usb_kill_urb(usbhid->out_urb);
		ret = usbhid_drain_wait(hid);
	}
	if (err)
		intf_printk(KERN_WARNING, usbhid, "timeout initializing reports");
}

int usbhid_hw_parse(struct hid_device *hid)
{
	struct usb_interface *intf = to_usb_interface(hid->dev.parent);
	struct usb_host_interface *interface = intf->cur_altsetting;
	struct usb_device *dev = interface_to_usbdev(intf);
	struct hid_descriptor *hdesc;
	void *found;

	// Reads the report descriptor and hands it to the parser. The quirk lookup comes first, so an
	// ignored device is turned away before any request is sent to it.
	u32 quirks = usbhid_lookup_quirk(le16_to_cpu(dev->descriptor.idVendor), le16_to_cpu(dev->descriptor.idProduct));
	if (quirks & HID_QUIRK_IGNORE)
		return -ENODEV;
	// Boot keyboards and mice answer Get_Report poorly, if at all.
	if (interface->desc.bInterfaceSubClass == 1 &&
	    (interface->desc.bInterfaceProtocol == 1 || interface->desc.bInterfaceProtocol == 2))
		quirks |= HID_QUIRK_NOGET;

	// The lookup returns nonzero when it finds nothing. The HID descriptor normally follows the
	// interface descriptor, but some devices place it after the first endpoint, which is looked at
	// only if there is one.
	if (__usb_get_extra_descriptor(interface->extra, (unsigned)interface->extralen, HID_DT_HID, &found) &&
	    (!interface->desc.bNumEndpoints ||
	     __usb_get_extra_descriptor(interface->endpoint[0].extra, (unsigned)interface->endpoint[0].extralen,
					HID_DT_HID, &found))) {
		printk(KERN_DEBUG "class descriptor not present\n");
		return -ENODEV;
	}
	hdesc = (struct hid_descriptor *)found;
	// The fixed part must be there before its fields are read.
	if (hdesc->bLength < sizeof(struct hid_descriptor)) {
		printk(KERN_DEBUG "class descriptor not present\n");
		return -ENODEV;
	}
	hid->version = le16_to_cpu(hdesc->bcdHID);
	hid->country_code = hdesc->bCountryCode;

	// Only the entries inside the descriptor's own length count.
	unsigned entries = (hdesc->bLength - sizeof(struct hid_descriptor)) / sizeof(struct hid_class_descriptor);
	// The device's own count can lower the number of entries but never raise it past bLength.
	if (entries > hdesc->bNumDescriptors)
		entries = hdesc->bNumDescriptors;
	// If several entries are report descriptors, the last one decides. With none, rsize stays 0
	// and is refused below.
	unsigned rsize = 0;
	for (unsigned n = 0; n < entries; n++)
		if (hdesc->desc[n].bDescriptorType == HID_DT_REPORT)
			rsize = le16_to_cpu(hdesc->desc[n].wDescriptorLength);
	if (!rsize || rsize > HID_MAX_DESCRIPTOR_SIZE) {
		printk(KERN_DEBUG "weird size of report descriptor (%u)\n", rsize);
		return -EINVAL;
	}

	u8 *rdesc = (u8 *)kmalloc(rsize, GFP_KERNEL);
	if (!rdesc) {
		printk(KERN_DEBUG "couldn't allocate rdesc memory\n");
		return -ENOMEM;
	}
	int ifnum = interface->desc.bInterfaceNumber;
	// The result is ignored, since devices may refuse this request and still work.
	hid_set_idle(dev, ifnum, 0, 0);
	int ret = hid_get_class_descriptor(dev, ifnum, HID_DT_REPORT, rdesc, (int)rsize);
	if (ret < 0) {
		printk(KERN_DEBUG "reading report descriptor failed\n");
		kfree(rdesc);
		return ret;
	}
	ret = hid_parse_report(hid, rdesc, rsize);
	kfree(rdesc);
	if (ret) {
		printk(KERN_DEBUG "parsing report descriptor failed\n");
		return ret;
	}
	hid->quirks |= quirks;
	return 0;
}

int usbhid_hw_start(struct hid_device *hid)
{
	struct usb_interface *intf = to_usb_interface(hid->dev.parent);
	struct usb_host_interface *interface = intf->cur_altsetting;
	struct usb_device *dev = interface_to_usbdev(intf);
	struct usbhid_state *usbhid = usbhid_of(hid);
	u32 insize = 0, longest = 0;

	// Undoes the mark of an earlier stop; while it is set, hid_start_in and hid_io_error do
	// nothing.
	usbhid_clear(usbhid, HID_DISCONNECTED);
	for (unsigned k = 0; k < HID_REPORT_TYPES; k++)
		hid_find_max_report(hid, k, &longest);
	// Every report must fit the buffers it is read into and assembled in.
	if (longest > HID_MAX_BUFFER_SIZE) {
		intf_printk(KERN_ERR, usbhid, "report of %u bytes exceeds the %u-byte buffer", longest,
			    HID_MAX_BUFFER_SIZE);
		return -EINVAL;
	}
	// One size serves all three buffers, because any kind of report may pass through ctrl_buf. The
	// input URB asks only for insize, the longest input report.
	usbhid->bufsize = longest > HID_MIN_BUFFER_SIZE ? longest : HID_MIN_BUFFER_SIZE;
	hid_find_max_report(hid, HID_INPUT_REPORT, &insize);

	// Every jump to fail below is a failed allocation, so the code is set once.
	int ret = -ENOMEM;
	if (hid_alloc_buffers(dev, usbhid))
		goto fail;

	for (unsigned n = 0; n < interface->desc.bNumEndpoints; n++) {
		struct usb_endpoint_descriptor *endpoint = &interface->endpoint[n].desc;
		// Only the first interrupt endpoint in each direction is used. Without an OUT endpoint
		// out_urb stays null and output reports take the control pipe.
		if (!usb_endpoint_xfer_int(endpoint))
			continue;
		int interval = endpoint->bInterval;
		if ((hid->quirks & HID_QUIRK_FULLSPEED_INTERVAL) && dev->speed == USB_SPEED_HIGH) {
			// The endpoint gives milliseconds where high speed expects an exponent. An interval of
			// 10 is 80 microframes; fls gives 7, which means 2^6 = 64 microframes, or 8 ms.
			interval = fls(endpoint->bInterval * 8);
			printk(KERN_INFO "%s: Fixing fullspeed to highspeed interval: %d -> %d\n", hid->name,
			       endpoint->bInterval, interval);
		}
		if (hid->collection_count && hid->collection[0].usage == HID_GD_MOUSE && hid_mousepoll_interval > 0) {
			interval = (int)hid_mousepoll_interval;
			// At high speed the value is an exponent: 16 is the longest period.
			if (dev->speed == USB_SPEED_HIGH && interval > 16)
				interval = 16;
		}
		if (usb_endpoint_dir_in(endpoint)) {
			if (usbhid->in_urb)
				continue;
			usbhid->in_urb = usb_alloc_urb(0, GFP_KERNEL);
			if (!usbhid->in_urb)
				goto fail;
			usb_fill_int_urb(usbhid->in_urb, dev, usb_rcvintpipe(dev, endpoint->bEndpointAddress),
					 usbhid->in_buf, (int)insize, hid_irq_in, hid, interval);
			// The buffer already has a DMA address, and the flag tells the USB core to use it
			// instead of mapping the buffer.
			usbhid->in_urb->transfer_dma = usbhid->in_buf_dma;
			usbhid->in_urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		} else {
			if (usbhid->out_urb)
				continue;
			usbhid->out_urb = usb_alloc_urb(0, GFP_KERNEL);
			if (!usbhid->out_urb)
				goto fail;
			// The length is 0 for now; hid_submit_out sets it for each report.
			usb_fill_int_urb(usbhid->out_urb, dev, usb_sndintpipe(dev, endpoint->bEndpointAddress),
					 usbhid->out_buf, 0, hid_irq_out, hid, interval);
			usbhid->out_urb->transfer_dma = usbhid->out_buf_dma;
			usbhid->out_urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		}
	}

	usbhid->ctrl_urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!usbhid->ctrl_urb)
		goto fail;
	// Pipe 0 and length 1 are placeholders, which hid_submit_ctrl replaces for each entry.
	usb_fill_control_urb(usbhid->ctrl_urb, dev, 0, (unsigned char *)usbhid->ctrl_req, usbhid->ctrl_buf, 1,
			     hid_ctrl, hid);
	usbhid->ctrl_urb->transfer_dma = usbhid->ctrl_buf_dma;
	usbhid->ctrl_urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;

	// Needs the control URB and the buffers, so it comes after all of the setup. It may wait for
	// several seconds.
	if (!(hid->quirks & HID_QUIRK_NO_INIT_REPORTS))
		usbhid_init_reports(hid);

	usbhid_set(usbhid, HID_STARTED);
	// A boot keyboard gets its LED report right away, so that its lights match the stored state.
	if (interface->desc.bInterfaceSubClass == 1 && interface->desc.bInterfaceProtocol == 1)
		usbhid_set_leds(hid);
	return 0;

fail:
	// Copes with a partial setup, as URBs and buffers that were never allocated are still null.
	hid_free_urbs(usbhid);
	hid_free_buffers(dev, usbhid);
	return ret;
}

void usbhid_hw_stop(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	struct usb_device *dev = hid_to_usb_dev(hid);

	usbhid_clear(usbhid, HID_STARTED);
	{
		// hid_start_in and hid_io_error test this flag under the same lock, so once it is set here
		// neither can start input or arm the timer again.
		spin_irqsave_guard guard(&usbhid->lock);
		usbhid_set(usbhid, HID_DISCONNECTED);
	}
	// The URBs stop first, then the timer and work, and only then is the memory freed, because
	// completions and hid_reset use the URBs and buffers.
	usb_kill_urb(usbhid->in_urb);
	usb_kill_urb(usbhid->out_urb);
	usb_kill_urb(usbhid->ctrl_urb);
	hid_cancel_delayed_stuff(usbhid);
	hid->claimed = 0;
	hid_free_urbs(usbhid);
	hid_free_buffers(dev, usbhid);
	// What never went out is dropped with its copies: a restart begins empty.
	spin_irqsave_guard guard(&usbhid->lock);
	drop_out_entries(usbhid);
	drop_ctrl_entries(usbhid);
}

int usbhid_hw_open(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	// The mutex keeps a close from overlapping an open across the steps that sleep. The spinlock
	// inside covers the counter, which hid_start_in reads.
	mutex_guard guard(&hid_open_mut);
	int first;
	{
		spin_irqsave_guard lock_guard(&usbhid->lock);
		// Counted before the start, because hid_start_in submits only when open is above 0.
		first = !hid->open++;
	}
	if (first) {
		usbhid->intf->needs_remote_wakeup = 1;
		// A failed submission doesn't fail the open; hid_io_error retries in the background.
		if (hid_start_in(hid))
			hid_io_error(hid);
	}
	return 0;
}

void usbhid_hw_close(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	mutex_guard guard(&hid_open_mut);
	int last;
	{
		spin_irqsave_guard lock_guard(&usbhid->lock);
		// A close without a matching open is ignored, so the count can't drop below zero.
		if (!hid->open)
			return;
		last = !--hid->open;
	}
	if (last) {
		// The count is already 0, so hid_start_in won't submit the URB again once it is killed.
		hid_cancel_delayed_stuff(usbhid);
		usb_kill_urb(usbhid->in_urb);
		usbhid->intf->needs_remote_wakeup = 0;
	}
}

// Power requests succeed without doing anything.
int usbhid_hw_power(struct hid_device *, int) { return 0; }

constinit const struct hid_transport_ops usb_hid_driver_ops = {
	.start = usbhid_hw_start,
	.stop = usbhid_hw_stop,
	.open = usbhid_hw_open,
	.close = usbhid_hw_close,
	.power = usbhid_hw_power,
	.hidinput_input_event = usbhid_led_event,
	.parse = usbhid_hw_parse,
};

// Matches every interface of the HID class, whatever the vendor; the empty row ends the list.
const struct usb_id_entry hid_usb_ids[] = {
	{.match_flags = USB_MATCH_INT_CLASS, .bInterfaceClass = USB_CLASS_HID},
	{},
};

struct usb_driver usbhid_usb_driver = {
	.name = "usbhid",
	.probe = usbhid_bind,
	.disconnect = usbhid_unbind,
	.pre_reset = usbhid_pre_reset_hook,
	.post_reset = usbhid_post_reset_hook,
	.id_table = hid_usb_ids,
	.supports_autosuspend = 1,
};

const struct hid_id_entry hid_usb_table[] = {
	{.bus = BUS_USB, .vendor = HID_ANY_ID, .product = HID_ANY_ID},
	{},
};

// The HID-level driver for any USB device. It has no hooks of its own, so reports and events go
// through the core's default processing.
struct hid_driver hid_usb_driver = {
	.name = "generic-usb",
	.id_table = hid_usb_table,
};

// usbhid_bind refuses interfaces without such an endpoint, since input would have nothing to
// arrive on.
bool has_int_in(struct usb_host_interface *interface)
{
	for (unsigned n = 0; n < interface->desc.bNumEndpoints; n++) {
		const struct usb_endpoint_descriptor *d = &interface->endpoint[n].desc;
		if (usb_endpoint_xfer_int(d) && usb_endpoint_dir_in(d))
			return true;
	}
	return false;
}

} // namespace

// Can be changed at run time, but a device sees the new value only at its next usbhid_hw_start.
// The quirks list is read-only, because it is read once in usbhid_init.
module_param_named(mousepoll, "usbhid.mousepoll", hid_mousepoll_interval, uint, 0644);
module_param_named(ignoreled, "usbhid.ignoreled", ignoreled, uint, 0644);
__module_param_call(quirks, "usbhid.quirks", param_array_set, param_array_get, &quirks_desc, 0444, 0);

void usbhid_submit_report(struct hid_device *hid, struct hid_report *report, unsigned char dir)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	struct urb *stuck = nullptr;
	{
		spin_irqsave_guard guard(&usbhid->lock);
		// The buffers are sized at start; nothing goes out before them.
		if (!usbhid->ctrl_urb)
			return;
		__usbhid_submit_report(usbhid, report, dir, &stuck);
	}
	// Done without the lock, because the completion takes it. That completion then moves the stuck
	// queue on.
	if (stuck)
		usb_unlink_urb(stuck);
}
EXPORT_SYMBOL(usbhid_submit_report);

void usbhid_set_leds(struct hid_device *hid)
{
	struct hid_field *field;
	// Turns off this one LED usage, if the device has it. The whole report is sent, so other LEDs
	// in it go out with their stored values.
	int offset = find_output_usage(hid, HID_UP_LED | 0x01, &field);
	if (offset != -1) {
		hid_set_field(field, (unsigned)offset, 0);
		usbhid_submit_report(hid, field->report, USB_DIR_OUT);
	}
}
EXPORT_SYMBOL(usbhid_set_leds);

int usbhid_drain_wait(struct hid_device *hid)
{
	struct usbhid_state *usbhid = usbhid_of(hid);
	auto drained = [usbhid] {
		return !usbhid_test(usbhid, HID_CTRL_RUNNING) && !usbhid_test(usbhid, HID_OUT_RUNNING);
	};
	long left = 10 * HZ;
	DEFINE_WAIT(wait);
	for (;;) {
		// Going on the wait queue before the test is what keeps a wake-up between the test and the
		// sleep from being lost. The completions clear their flag before they call wake_up.
		prepare_to_wait(&usbhid->wait, &wait, TASK_UNINTERRUPTIBLE);
		if (drained() || !left)
			break;
		// Returns the time still left, so early wake-ups don't extend the 10 seconds in total.
		left = schedule_timeout(left);
	}
	finish_wait(&usbhid->wait, &wait);
	// Tested once more, so a queue that empties right at the deadline counts as success.
	if (!drained()) {
		printk(KERN_DEBUG "timeout waiting for ctrl or out queue to clear\n");
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(usbhid_drain_wait);

// Creates the hid_device for an interface. The transport, parent, ids and usbhid state are all set
// before hid_add_device, because the usbhid_hw_* operations depend on them.
int usbhid_bind(struct usb_interface *intf, const struct usb_id_entry *id)
{
	struct usb_host_interface *interface = intf->cur_altsetting;
	struct usb_device *dev = interface_to_usbdev(intf);
	int ifnum = interface->desc.bInterfaceNumber;

	printk(KERN_DEBUG "HID probe called for ifnum %d\n", ifnum);
	if (!has_int_in(interface)) {
		printk(KERN_ERR "%s %s: couldn't find an input interrupt endpoint\n", dev_driver_string(&intf->dev),
		       dev_name(&intf->dev));
		return -ENODEV;
	}

	struct hid_device *hid = hid_allocate_device();
	if (IS_ERR(hid))
		return (int)PTR_ERR(hid);
	usb_set_intfdata(intf, hid);
	hid->transport = &usb_hid_driver_ops;
	hid->hid_output_raw_report = usbhid_output_raw_report;
	hid->ff_setup = nullptr;
	hid->dev.parent = &intf->dev;
	hid->bus = BUS_USB;
	hid->vendor = le16_to_cpu(dev->descriptor.idVendor);
	hid->product = le16_to_cpu(dev->descriptor.idProduct);
	if (interface->desc.bInterfaceProtocol == 2)
		hid->type = HID_TYPE_USBMOUSE;

	// The name is manufacturer and product joined by a space, or whichever one exists. With
	// neither it is built from the ids, such as "HID 1234:abcd".
	if (dev->manufacturer)
		strlcpy(hid->name, dev->manufacturer, sizeof(hid->name));
	if (dev->product) {
		if (dev->manufacturer)
			strlcat(hid->name, " ", sizeof(hid->name));
		strlcat(hid->name, dev->product, sizeof(hid->name));
	}
	if (!hid->name[0])
		snprintf(hid->name, sizeof(hid->name), "HID %04x:%04x", hid->vendor, hid->product);

	// Gives a path such as "usb-<bus>-1.2/input0", where the last number is the interface. It
	// tells apart several HID interfaces of one device.
	snprintf(hid->phys, sizeof(hid->phys), "usb-%s-%s", dev->bus->bus_name, dev->devpath);
	strlcat(hid->phys, "/input", sizeof(hid->phys));
	size_t len = strlen(hid->phys);
	if (len < sizeof(hid->phys) - 1)
		snprintf(hid->phys + len, sizeof(hid->phys) - len, "%d", ifnum);

	if (usb_string(dev, dev->descriptor.iSerialNumber, hid->uniq, sizeof(hid->uniq)) <= 0)
		hid->uniq[0] = 0;

	// Zeroed memory means that both queues start empty and no retry is in progress.
	struct usbhid_state *usbhid = (struct usbhid_state *)kzalloc(sizeof(*usbhid), GFP_KERNEL);
	if (!usbhid) {
		usb_set_intfdata(intf, nullptr);
		hid_destroy_device(hid);
		return -ENOMEM;
	}
	hid->driver_data = usbhid;
	usbhid->hid = hid;
	usbhid->intf = intf;
	usbhid->ifnum = ifnum;
	init_waitqueue_head(&usbhid->wait);
	// The work items and the timer must be ready before the device is added, since usbhid_hw_stop
	// cancels them even if they never ran.
	INIT_WORK(&usbhid->recover_work, hid_reset);
	INIT_WORK(&usbhid->resume_work, hid_restart_queues_work);
	setup_timer(&usbhid->retry_timer, hid_retry_timeout, (unsigned long)hid);
	__raw_spin_lock_init(&usbhid->lock.rlock, "&(&usbhid->lock)->rlock", nullptr);

	int ret = hid_add_device(hid);
	if (ret) {
		if (ret != -ENODEV)
			printk(KERN_ERR "%s %s: can't add hid device: %d\n", dev_driver_string(&intf->dev),
			       dev_name(&intf->dev), ret);
		usb_set_intfdata(intf, nullptr);
		kfree(usbhid);
		hid->driver_data = nullptr;
		hid_destroy_device(hid);
		return ret;
	}
	return 0;
}

void usbhid_unbind(struct usb_interface *intf)
{
	struct hid_device *hid = (struct hid_device *)usb_get_intfdata(intf);
	if (WARN_ON(!hid))
		return;
	// Fetched before hid is destroyed and freed only afterwards, because stopping the device still
	// uses this state.
	struct usbhid_state *usbhid = usbhid_of(hid);
	hid_destroy_device(hid);
	usb_set_intfdata(intf, nullptr);
	kfree(usbhid);
}

// Called by the USB core before a port reset, whoever asked for it. It stops all traffic but keeps
// the queued reports for usbhid_post_reset_hook.
int usbhid_pre_reset_hook(struct usb_interface *intf)
{
	struct hid_device *hid = (struct hid_device *)usb_get_intfdata(intf);
	struct usbhid_state *usbhid = usbhid_of(hid);
	{
		spin_irqsave_guard guard(&usbhid->lock);
		// Keeps hid_io_error from scheduling another reset while this one is under way.
		usbhid_set(usbhid, HID_RESET_PENDING);
	}
	// recover_work is left out on purpose: hid_reset runs in it and reaches this hook through
	// usb_reset_device, so cancelling it here would wait for itself.
	cancel_work_sync(&usbhid->resume_work);
	del_timer_sync(&usbhid->retry_timer);
	usb_kill_urb(usbhid->in_urb);
	usb_kill_urb(usbhid->ctrl_urb);
	usb_kill_urb(usbhid->out_urb);
	return 0;
}

int usbhid_post_reset_hook(struct usb_interface *intf)
{
	struct hid_device *hid = (struct hid_device *)usb_get_intfdata(intf);
	struct usbhid_state *usbhid = usbhid_of(hid);
	{
		spin_irqsave_guard guard(&usbhid->lock);
		usbhid_clear(usbhid, HID_RESET_PENDING);
	}
	// The reset made the device forget its idle rate, so it is set again before input restarts.
	hid_set_idle(interface_to_usbdev(intf), usbhid->ifnum, 0, 0);
	if (hid_start_in(hid) < 0)
		hid_io_error(hid);
	spin_irqsave_guard guard(&usbhid->lock);
	// Sends the entries that were still waiting when the URBs were killed. Both calls need the
	// lock, which the guard holds until the return.
	restart_out_queue(usbhid);
	restart_ctrl_queue(usbhid);
	return 0;
}

// The USB driver is registered last, because interfaces may be bound during that very call and
// need the work queue, the HID driver and the quirks. Failures are undone in reverse order.
int usbhid_init(void)
{
	resumption_waker = __create_workqueue_key("usbhid_resumer", 1, 1, 0, nullptr, "usbhid_resumer");
	if (!resumption_waker)
		return -ENOMEM;
	int ret = __hid_register_driver(&hid_usb_driver, nullptr, "usbhid");
	if (ret)
		goto no_hid;
	ret = usbhid_quirks_init(quirks_param);
	if (ret)
		goto no_quirks;
	ret = usb_register_driver(&usbhid_usb_driver, nullptr, "usbhid");
	if (ret)
		goto no_usb;
	printk(KERN_INFO "usbhid: v2.6:USB HID core driver\n");
	return 0;

no_usb:
	usbhid_quirks_exit();
no_quirks:
	hid_unregister_driver(&hid_usb_driver);
no_hid:
	destroy_workqueue(resumption_waker);
	resumption_waker = nullptr;
	return ret;
}
module_init(usbhid_init);

void usbhid_exit(void)
{
	// Comes first because it unbinds every interface, after which nothing uses the quirks, the HID
	// driver or the work queue.
	usb_deregister(&usbhid_usb_driver);
	usbhid_quirks_exit();
	hid_unregister_driver(&hid_usb_driver);
	destroy_workqueue(resumption_waker);
	resumption_waker = nullptr;
}

}
