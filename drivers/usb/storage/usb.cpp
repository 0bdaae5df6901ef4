// drivers/usb/storage/usb.cpp: the mass-storage driver: registration, the
// two probe stages, the command thread with the activity callback, the
// delayed scan, disconnect and the reset hooks.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/kthread.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/err.h>
#include <orvane/utsname.h>
#include <orvane/usb/hcd.h>
#include <orvane/scsi/scsi_device.h>
#include "usb_storage.h"

// Binds a USB mass-storage interface to a SCSI host and runs its commands on one kernel thread per
// device. Probing has two stages: the first allocates and fills the per-device state, and the
// second finds the endpoints, starts the command thread, adds the host and starts a delayed scan.
// Disconnect first quiesces (no scan, no host, no transfers) and then releases, and a failed probe
// unwinds through the same release. dev_mutex keeps commands, the max-LUN query and bus resets
// apart, while the host lock guards the pending command and its timeout bits.
unsigned delay_use = 5;
module_param_named(delay_use, "usb_storage.delay_use", delay_use, uint, 0644);

// VID:PID:letters entries, comma-separated.
char usb_stor_quirks[128];
static struct param_string_desc usb_stor_quirks_desc = {sizeof(usb_stor_quirks), usb_stor_quirks};
__module_param_call(quirks, "usb_storage.quirks", param_set_copystring, param_get_string, &usb_stor_quirks_desc,
		    0644, 0);

// The one activity slot; read anew at each call point.
static usb_stor_activity_fn usb_stor_activity;

// Only type 1 exists. The slot holds one callback, so a second registration gets -EBUSY until the
// first is unregistered.
int vesk_usb_callback_register(int type, usb_stor_activity_fn fn)
{
	if (type != 1)
		return -EINVAL;
	if (__atomic_load_n(&usb_stor_activity, __ATOMIC_ACQUIRE))
		return -EBUSY;
	__atomic_store_n(&usb_stor_activity, fn, __ATOMIC_RELEASE);
	return 0;
}
EXPORT_SYMBOL(vesk_usb_callback_register);

int vesk_usb_callback_unregister(int type)
{
	if (type != 1)
		return -EINVAL;
	__atomic_store_n(&usb_stor_activity, (usb_stor_activity_fn) nullptr, __ATOMIC_RELEASE);
	return 0;
}
EXPORT_SYMBOL(vesk_usb_callback_unregister);

static void usb_stor_report(int activity, int port, int bus)
{
	// Loaded once, so the null test and the call use the same pointer even if the slot is emptied
	// in between.
	usb_stor_activity_fn fn = __atomic_load_n(&usb_stor_activity, __ATOMIC_ACQUIRE);
	if (fn)
		fn(activity, port, bus);
}

// Takes the leading decimal digits of the path: "12.3" goes 1, then 1 * 10 + 2 = 12, and stops at
// the dot. A path with no leading digit gives 0.
int usb_stor_root_port(const char *devpath)
{
	int port = 0;
	for (const char *p = devpath; *p >= '0' && *p <= '9'; p++)
		port = port * 10 + (*p - '0');
	return port;
}

// The lettered flags a "quirks" entry replaces.
static constexpr u32 US_FL_LETTERED = US_FL_SANE_SENSE | US_FL_BAD_SENSE | US_FL_FIX_CAPACITY |
				      US_FL_CAPACITY_HEURISTICS | US_FL_IGNORE_DEVICE | US_FL_NOT_LOCKABLE |
				      US_FL_MAX_SECTORS_64 | US_FL_CAPACITY_OK | US_FL_IGNORE_RESIDUE |
				      US_FL_SINGLE_LUN | US_FL_NO_WP_DETECT;

static u32 quirk_letter(char c)
{
	// Setting bit 0x20 folds upper case to lower, so 'S' (0x53) becomes 's' (0x73). Unknown
	// letters add no flag and are otherwise ignored.
	switch (c | 0x20) {
	case 'a': return US_FL_SANE_SENSE;
	case 'b': return US_FL_BAD_SENSE;
	case 'c': return US_FL_FIX_CAPACITY;
	case 'h': return US_FL_CAPACITY_HEURISTICS;
	case 'i': return US_FL_IGNORE_DEVICE;
	case 'l': return US_FL_NOT_LOCKABLE;
	case 'm': return US_FL_MAX_SECTORS_64;
	case 'o': return US_FL_CAPACITY_OK;
	case 'r': return US_FL_IGNORE_RESIDUE;
	case 's': return US_FL_SINGLE_LUN;
	case 'w': return US_FL_NO_WP_DETECT;
	}
	return 0;
}

// Returns -1 for anything but a hex digit, the terminating NUL included, which is what ends the
// loop in quirk_number.
static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Matches "hex:" at *pp against want; leaves *pp after the colon.
static bool quirk_number(const char **pp, u16 want)
{
	const char *p = *pp;
	u32 v = 0;
	int digits = 0;
	for (int d; (d = hex_digit(*p)) >= 0; p++, digits++) {
		v = v * 16 + (u32)d;
		// Checked after each digit so that a long run of digits cannot wrap v round to a matching
		// value; leading zeros are accepted. On failure *pp keeps its old value.
		if (v > 0xffff)
			return false;
	}
	if (!digits || *p != ':' || v != want)
		return false;
	*pp = p + 1;
	return true;
}

// The first matching entry wins and replaces the lettered flags as a whole; other flags stay. For
// device 1234:abcd, "1234:abcd:sm" leaves just US_FL_SINGLE_LUN and US_FL_MAX_SECTORS_64 of the
// lettered set, and "1234:abcd:" clears the set. The colon after the product id is required, or
// the entry does not match.
void usb_stor_adjust_quirks(struct usb_interface *intf, u32 *quirks)
{
	struct usb_device *udev = interface_to_usbdev(intf);
	u16 vid = le16_to_cpu(udev->descriptor.idVendor);
	u16 pid = le16_to_cpu(udev->descriptor.idProduct);
	const char *p = usb_stor_quirks;

	while (*p) {
		// Parsing moves a copy, because a vendor match followed by a product mismatch leaves q in
		// mid-entry, while the skip below starts from p.
		const char *q = p;
		if (quirk_number(&q, vid) && quirk_number(&q, pid)) {
			u32 f = 0;
			for (; *q && *q != ','; q++)
				f |= quirk_letter(*q);
			*quirks = (*quirks & ~US_FL_LETTERED) | f;
			printk(KERN_INFO "%s %s: Quirks match for vid %04x pid %04x: %x\n", dev_driver_string(&intf->dev),
			       dev_name(&intf->dev), vid, pid, f);
			return;
		}
		// Stops just past the next comma or on the NUL, never beyond it.
		while (*p && *p++ != ',')
			;
	}
}

// Sleeps on settle_wait until the run bit is set, a signal comes or the
// ticks pass.
static void usb_stor_settle(struct usb_stor_data *us, long ticks, int bit)
{
	DEFINE_WAIT(wait);
	while (ticks > 0 && !test_bit(bit, &us->run_flags) && !signal_pending(get_current())) {
		prepare_to_wait(&us->settle_wait, &wait, TASK_INTERRUPTIBLE);
		// Tested again once queued: a bit set and woken between the loop test and prepare_to_wait
		// would otherwise go unnoticed until the timeout.
		if (test_bit(bit, &us->run_flags))
			break;
		// Returns the ticks left, so an early wake-up resumes the remaining wait instead of
		// starting it over.
		ticks = schedule_timeout(ticks);
	}
	finish_wait(&us->settle_wait, &wait);
}

void usb_stor_settle_wait(struct usb_stor_data *us, unsigned ms, int bit)
{
	usb_stor_settle(us, (long)msecs_to_jiffies(ms), bit);
}

// One command from cmd_ready to its completion; false when none was pending
// (release asks the thread to stop that way).
bool usb_stor_handle_command(struct usb_stor_data *us, int port, int bus)
{
	// dev_mutex is taken first and held for the whole command; the host lock nests inside it and
	// is dropped while the command runs. Both branches below hold the host lock again when they
	// meet.
	struct scsi_host *host = us_to_host(us);
	mutex_lock(&us->dev_mutex);
	u32 flags;
	spin_lock_irqsave(host->host_lock, flags);
	struct scsi_cmd *srb = us->srb;
	if (!srb) {
		spin_unlock_irqrestore(host->host_lock, flags);
		mutex_unlock(&us->dev_mutex);
		return false;
	}
	// The command timed out before it was started: it is marked aborted without reaching the
	// device, and only the abort handshake at the end runs.
	if (test_bit(US_RUN_TIMED_OUT, &us->run_flags)) {
		srb->result = HOST_ABORT << 16;
	} else {
		spin_unlock_irqrestore(host->host_lock, flags);
		if (srb->direction == DIR_BIDIRECTIONAL) {
			// This and the next two cases are answered here without calling proto_cmd. With
			// max_lun 3, LUNs 0 to 3 pass and LUN 4 gets HOST_BAD_TARGET; a nonzero target id
			// passes only with US_FL_SCM_MULT_TARG.
			srb->result = HOST_ERROR << 16;
		} else if ((srb->device->id && !(us->quirks & US_FL_SCM_MULT_TARG)) || srb->device->lun > us->max_lun) {
			srb->result = HOST_BAD_TARGET << 16;
		} else if (srb->cdb[0] == 0x12 && (us->quirks & US_FL_FIX_INQUIRY)) {
			// A canned reply to INQUIRY (0x12). Byte 4 is the additional length: 0x1f = 31 bytes
			// after the first 5, which makes the 36 of the buffer.
			u8 reply[36] = {0, 0x80, 0x02, 0x02, 0x1f};
			fill_inquiry_response(us, reply, sizeof(reply));
			srb->result = SAM_STAT_GOOD;
		} else {
			usb_stor_report(1, port, bus);
			us->proto_cmd(srb, us);
		}
		spin_lock_irqsave(host->host_lock, flags);
		// An aborted command is finished by the error handler, not here.
		if (srb->result != HOST_ABORT << 16) {
			srb->done(srb);
			// Runs under the host lock with interrupts off, so the registered callback must not
			// sleep.
			usb_stor_report(0, port, bus);
		}
	}
	// Tested afresh, since the timeout may have come while proto_cmd ran. Waking the waiter,
	// clearing both bits and emptying us->srb happen under one hold of the host lock, so other
	// holders of the lock never see them half done.
	if (test_bit(US_RUN_TIMED_OUT, &us->run_flags)) {
		complete(&us->abort_done);
		clear_bit(US_RUN_ABORTING, &us->run_flags);
		clear_bit(US_RUN_TIMED_OUT, &us->run_flags);
	}
	us->srb = nullptr;
	spin_unlock_irqrestore(host->host_lock, flags);
	mutex_unlock(&us->dev_mutex);
	return true;
}

// Handles commands until the wait is interrupted or a wake-up finds no command pending. It then
// stays alive until kthread_stop, because usb_stor_release still uses the task pointer.
static int usb_stor_control_thread(void *data)
{
	auto *us = (struct usb_stor_data *)data;
	int port = usb_stor_root_port(us->udev->devpath);
	int bus = us->udev->bus->busnum;

	while (!wait_for_completion_interruptible(&us->cmd_ready) && usb_stor_handle_command(us, port, bus))
		;
	for (;;) {
		// The state is set before the stop test, so a stop request arriving between the test and
		// schedule() still wakes the thread.
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

static int usb_stor_scan_thread(void *data)
{
	auto *us = (struct usb_stor_data *)data;
	struct scsi_host *host = us_to_host(us);

	pr_debug("usb-storage: device found at %d\n", us->udev->devnum);
	// Read once, as the parameter can be written at run time; the test and the wait then agree.
	// The unit is seconds, and 0 scans at once.
	unsigned delay = __atomic_load_n(&delay_use, __ATOMIC_RELAXED);
	if (delay) {
		pr_debug("usb-storage: waiting for device to settle before scanning\n");
		usb_stor_settle(us, (long)delay * HZ, US_RUN_NO_SCAN);
	}
	// Disconnect sets this bit both to cut the settling short and to suppress the scan.
	if (!test_bit(US_RUN_NO_SCAN, &us->run_flags)) {
		if (us->if_protocol == US_PR_BULK && !(us->quirks & US_FL_SINGLE_LUN)) {
			// The query uses the device, so it must not overlap a command. For single-LUN devices
			// max_lun keeps the 0 set in usb_stor_probe2.
			mutex_lock(&us->dev_mutex);
			us->max_lun = (u8)usb_stor_get_max_lun(us);
			mutex_unlock(&us->dev_mutex);
		}
		scsi_scan_host(host);
		pr_debug("usb-storage: device scan complete\n");
	}
	// Reached on every path, because usb_stor_quiesce waits for it. us may be freed as soon as
	// this completes, so nothing may touch it afterwards.
	complete(&us->scan_done);
	return 0;
}

// The second disconnect stage, and the unwinding of a failed probe.
static void usb_stor_release(struct usb_stor_data *us)
{
	// The thread goes first, since it uses the buffers and the urb freed below. Completing
	// cmd_ready with no command pending makes usb_stor_handle_command return false. After an early
	// probe failure the pointers are still null and their steps do nothing.
	if (us->cmd_thread) {
		complete(&us->cmd_ready);
		kthread_stop(us->cmd_thread);
		us->cmd_thread = nullptr;
	}
	// The hook frees only what init_data refers to; the block itself is freed by the kfree that
	// follows.
	if (us->init_data_free && us->init_data)
		us->init_data_free(us->init_data);
	kfree(us->init_data);
	us->init_data = nullptr;
	usb_free_urb(us->urb);
	us->urb = nullptr;
	kfree(us->ctrl_req);
	us->ctrl_req = nullptr;
	if (us->io_buf)
		usb_free_coherent(us->udev, US_IOBUF_SIZE, us->io_buf, us->io_buf_dma);
	us->io_buf = nullptr;
	usb_set_intfdata(us->intf, nullptr);
	// Last, because us lives inside the host's own allocation.
	scsi_host_put(us_to_host(us));
}

// The first disconnect stage: no scan, no host, no more commands.
static void usb_stor_quiesce(struct usb_stor_data *us)
{
	struct scsi_host *host = us_to_host(us);
	u32 flags;
	// A vanished device answers nothing: what is in flight is cancelled
	// rather than left to hold the command thread.
	if (us->udev->state == USB_STATE_NOTATTACHED) {
		// Must come before the wait for scan_done: the scan may itself be waiting on a command
		// that a vanished device will never answer.
		spin_lock_irqsave(host->host_lock, flags);
		set_bit(US_RUN_DISCONNECTING, &us->run_flags);
		usb_stor_stop_transfers(us);
		spin_unlock_irqrestore(host->host_lock, flags);
	}
	// Set before the wake-up, so a settling scan thread sees the bit when it runs.
	set_bit(US_RUN_NO_SCAN, &us->run_flags);
	wake_up(&us->settle_wait);
	wait_for_completion(&us->scan_done);
	scsi_remove_host(host);
	spin_lock_irqsave(host->host_lock, flags);
	// For a device still attached, this waits until the host is removed, so commands issued during
	// the removal are not refused by this bit.
	set_bit(US_RUN_DISCONNECTING, &us->run_flags);
	usb_stor_stop_transfers(us);
	spin_unlock_irqrestore(host->host_lock, flags);
	wake_up(&us->settle_wait);
}

// Maps a subclass code to its printed name and command handler; single_lun forces max_lun to 0.
struct usb_stor_proto_row {
	u8 code;
	const char *name;
	usb_stor_proto_fn fn;
	bool single_lun;
};

static constinit const usb_stor_proto_row usb_stor_protocols[] = {
	{US_SC_RBC, "Reduced Block Commands (RBC)", usb_stor_transparent_scsi_command, false},
	{US_SC_8020, "8020i", usb_stor_pad12_handler, true},
	{US_SC_QIC, "QIC-157", usb_stor_pad12_handler, true},
	{US_SC_UFI, "Uniform Floppy Interface (UFI)", usb_stor_ufi_handler, false},
	{US_SC_8070, "8070i", usb_stor_pad12_handler, true},
	{US_SC_SCSI, "Transparent SCSI", usb_stor_transparent_scsi_command, false},
};

// An unknown protocol or subclass leaves xport or proto_cmd null, which usb_stor_probe2 turns into
// -ENXIO. Bulk leaves max_lun at 0 until the scan thread asks the device.
static void usb_stor_get_transport(struct usb_stor_data *us)
{
	switch (us->if_protocol) {
	case US_PR_CBI:
		us->xport_name = "Control/Bulk/Interrupt";
		us->xport = usb_stor_CB_transport;
		us->xport_reset = usb_stor_CB_reset;
		us->max_lun = 7;
		break;
	case US_PR_CB:
		us->xport_name = "Control/Bulk";
		us->xport = usb_stor_CB_transport;
		us->xport_reset = usb_stor_CB_reset;
		us->max_lun = 7;
		break;
	case US_PR_BULK:
		us->xport_name = "Bulk";
		us->xport = usb_stor_Bulk_transport;
		us->xport_reset = usb_stor_Bulk_reset;
		break;
	}
	// Runs after the transport switch so that single_lun wins: 8020i over CBI gets 7 above and
	// then 0 here.
	for (const auto &row : usb_stor_protocols) {
		if (row.code != us->if_subclass)
			continue;
		us->proto_name = row.name;
		us->proto_cmd = row.fn;
		if (row.single_lun)
			us->max_lun = 0;
	}
}

// Only logs, and only for rows that name a vendor or product. An override counts as unneeded when
// it equals what the interface reports; US_FL_NEED_OVERRIDE silences the message.
static void usb_stor_check_overrides(struct usb_stor_data *us, const struct usb_id_entry *id)
{
	const struct usb_stor_unusual_dev *u = us->unusual;
	struct usb_host_interface *alt = us->intf->cur_altsetting;
	struct usb_device_descriptor *dd = &us->udev->descriptor;
	if (!(id->idVendor || id->idProduct))
		return;
	bool sc = u->subclass != US_USE_INTERFACE && u->subclass == alt->desc.bInterfaceSubClass;
	bool pr = u->transport != US_USE_INTERFACE && u->transport == alt->desc.bInterfaceProtocol;
	if (!(sc || pr) || (us->quirks & US_FL_NEED_OVERRIDE))
		return;
	const char *what = sc && pr ? "unneeded SubClass and Protocol entries"
			   : sc     ? "an unneeded SubClass entry"
				    : "an unneeded Protocol entry";
	printk(KERN_NOTICE "usb-storage: This device (%04x,%04x,%04x S %02x P %02x) has %s in unusual_devs "
			   "(kernel %s)\n",
	       le16_to_cpu(dd->idVendor), le16_to_cpu(dd->idProduct), le16_to_cpu(dd->bcdDevice),
	       alt->desc.bInterfaceSubClass, alt->desc.bInterfaceProtocol, what, uts_name_record()->release);
	printk(KERN_NOTICE "usb-storage: Please send a copy of this message to "
			   "<usb-storage@lists.orvane.org> and <usb-devel@lists.orvane.org>\n");
}

// Sets *out only on success; a failure frees everything it allocated. On success the caller owns
// the state and passes it to usb_stor_probe2, which starts the threads and adds the host.
int usb_stor_probe1(struct usb_stor_data **out, struct usb_interface *intf, const struct usb_id_entry *id,
		    const struct usb_stor_unusual_dev *unusual)
{
	*out = nullptr;
	struct scsi_host *host = scsi_host_alloc(&usb_stor_host_template, sizeof(struct usb_stor_data));
	if (!host) {
		pr_warn("usb-storage: Unable to allocate the scsi host\n");
		return -ENOMEM;
	}
	struct usb_device *udev = interface_to_usbdev(intf);
	host->max_cmd_len = 16;
	host->sg_tablesize = udev->bus->sg_tablesize > 0 ? (u16)udev->bus->sg_tablesize : 128;

	struct usb_stor_data *us = host_to_us(host);
	// usb_stor_release and usb_stor_probe2 both rely on unset pointers being null.
	memset(us, 0, sizeof(*us));
	__mutex_init(&us->dev_mutex, "&(us->dev_mutex)", nullptr);
	init_completion(&us->cmd_ready);
	init_completion(&us->abort_done);
	init_completion(&us->scan_done);
	init_waitqueue_head(&us->settle_wait);

	us->udev = udev;
	us->intf = intf;
	struct usb_host_interface *alt = intf->cur_altsetting;
	us->if_number = alt->desc.bInterfaceNumber;
	usb_set_intfdata(intf, us);

	us->ctrl_req = (struct usb_ctrl_setup *)kmalloc(sizeof(struct usb_ctrl_setup), GFP_KERNEL);
	us->io_buf = (u8 *)usb_alloc_coherent(udev, US_IOBUF_SIZE, GFP_KERNEL, &us->io_buf_dma);
	if (!us->ctrl_req || !us->io_buf) {
		usb_stor_release(us);
		return -ENOMEM;
	}

	us->unusual = unusual;
	us->if_subclass = unusual->subclass == US_USE_INTERFACE ? alt->desc.bInterfaceSubClass : unusual->subclass;
	us->if_protocol = unusual->transport == US_USE_INTERFACE ? alt->desc.bInterfaceProtocol : unusual->transport;
	// The mask keeps the flag bits and drops the rest of driver_info. The quirks parameter is
	// applied before the ignore test, so its 'i' can reject a device and an entry without 'i' can
	// readmit one the table ignores.
	us->quirks = (u32)(id->driver_info & US_FL_ID_MASK);
	usb_stor_adjust_quirks(intf, &us->quirks);

	if (us->quirks & US_FL_IGNORE_DEVICE) {
		pr_info("usb-storage: device ignored\n");
		usb_stor_release(us);
		return -ENODEV;
	}
	if (udev->speed != USB_SPEED_HIGH)
		us->quirks &= ~US_FL_GO_SLOW;
	usb_stor_check_overrides(us, id);
	usb_stor_get_transport(us);
	*out = us;
	return 0;
}
EXPORT_SYMBOL(usb_stor_probe1);

// The first bulk-in, bulk-out and interrupt-in endpoints win; later ones are passed over. Both
// bulk endpoints are required, and CBI needs the interrupt one too, or the result is -EIO.
int usb_stor_find_endpoints(struct usb_stor_data *us)
{
	struct usb_host_interface *alt = us->intf->cur_altsetting;
	struct usb_endpoint_descriptor *in = nullptr, *out = nullptr, *intr = nullptr;
	for (unsigned i = 0; i < alt->desc.bNumEndpoints; i++) {
		struct usb_endpoint_descriptor *ep = &alt->endpoint[i].desc;
		u8 type = ep->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK;
		bool is_in = ep->bEndpointAddress & USB_DIR_IN;
		if (type == USB_ENDPOINT_XFER_BULK) {
			if (is_in && !in)
				in = ep;
			else if (!is_in && !out)
				out = ep;
		} else if (type == USB_ENDPOINT_XFER_INT && is_in && !intr) {
			intr = ep;
		}
	}
	if (!in || !out || (us->if_protocol == US_PR_CBI && !intr))
		return -EIO;
	struct usb_device *udev = us->udev;
	us->ctrl_out_pipe = usb_sndctrlpipe(udev, 0);
	us->ctrl_in_pipe = usb_rcvctrlpipe(udev, 0);
	// Pipes take the bare endpoint number: address 0x81 is endpoint 1, with the top bit giving the
	// direction.
	us->bulk_out_pipe = usb_sndbulkpipe(udev, out->bEndpointAddress & USB_ENDPOINT_NUMBER_MASK);
	us->bulk_in_pipe = usb_rcvbulkpipe(udev, in->bEndpointAddress & USB_ENDPOINT_NUMBER_MASK);
	if (us->if_protocol == US_PR_CBI) {
		us->intr_in_pipe = usb_rcvintpipe(udev, intr->bEndpointAddress & USB_ENDPOINT_NUMBER_MASK);
		us->int_interval = intr->bInterval;
	}
	return 0;
}

// Consumes us on failure: every error path releases it, so the caller must not touch it again.
int usb_stor_probe2(struct usb_stor_data *us)
{
	if (!us->xport || !us->proto_cmd) {
		usb_stor_release(us);
		return -ENXIO;
	}
	if (us->quirks & US_FL_SINGLE_LUN)
		us->max_lun = 0;
	int err = usb_stor_find_endpoints(us);
	if (err)
		goto fail;
	us->urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!us->urb) {
		err = -ENOMEM;
		goto fail;
	}
	// Runs once the pipes and urb are ready but before the command thread and host exist, so no
	// command competes with it. Any nonzero result fails the probe.
	if (us->unusual->initializer) {
		err = us->unusual->initializer(us);
		if (err)
			goto fail;
	}
	{
		struct task_struct *th = kthread_create(usb_stor_control_thread, us, "usb-storage");
		if (IS_ERR(th)) {
			pr_warn("usb-storage: Unable to start control thread\n");
			err = (int)PTR_ERR(th);
			goto fail;
		}
		// Stored before the wake-up, so that every later failure stops the thread through
		// usb_stor_release. The thread also has to exist before the host is added, as commands may
		// arrive from then on.
		us->cmd_thread = th;
		wake_up_process(th);
	}
	err = scsi_add_host(us_to_host(us), &us->intf->dev);
	if (err) {
		pr_warn("usb-storage: Unable to add the scsi host\n");
		goto fail;
	}
	{
		struct task_struct *th = kthread_create(usb_stor_scan_thread, us, "usb-stor-scan");
		if (IS_ERR(th)) {
			pr_warn("usb-storage: Unable to start the device-scanning thread\n");
			// No scan thread will complete this, and without it usb_stor_quiesce would wait
			// forever. The quiesce is needed because the host has already been added.
			complete(&us->scan_done);
			usb_stor_quiesce(us);
			err = (int)PTR_ERR(th);
			goto fail;
		}
		wake_up_process(th);
	}
	return 0;
fail:
	usb_stor_release(us);
	return err;
}
EXPORT_SYMBOL(usb_stor_probe2);

int usb_stor_probe(struct usb_interface *intf, const struct usb_id_entry *id)
{
	if (usb_usual_ignore_device(intf))
		return -ENXIO;
	// The two tables run in parallel, so the index of id in one selects its entry in the other. id
	// must therefore point into usb_stor_id_table.
	const struct usb_stor_unusual_dev *unusual = &usb_stor_unusual_table[id - usb_stor_id_table];
	struct usb_stor_data *us;
	int err = usb_stor_probe1(&us, intf, id, unusual);
	if (err)
		return err;
	return usb_stor_probe2(us);
}
EXPORT_SYMBOL(usb_stor_probe);

void usb_stor_disconnect(struct usb_interface *intf)
{
	auto *us = (struct usb_stor_data *)usb_get_intfdata(intf);
	// usb_stor_release clears the interface data, so there is nothing to do for an interface
	// already released.
	if (!us)
		return;
	usb_stor_quiesce(us);
	usb_stor_release(us);
}
EXPORT_SYMBOL(usb_stor_disconnect);

// Held from pre-reset to post-reset, which the analysis cannot follow.
int usb_stor_pre_reset(struct usb_interface *intf) NO_THREAD_SAFETY_ANALYSIS
{
	auto *us = (struct usb_stor_data *)usb_get_intfdata(intf);
	// Waits for a running command to end, then holds off the command thread until
	// usb_stor_post_reset.
	mutex_lock(&us->dev_mutex);
	return 0;
}
EXPORT_SYMBOL(usb_stor_pre_reset);

// Releases the dev_mutex usb_stor_pre_reset took.
int usb_stor_post_reset(struct usb_interface *intf) NO_THREAD_SAFETY_ANALYSIS
{
	auto *us = (struct usb_stor_data *)usb_get_intfdata(intf);
	// Reported before the unlock, so the reset is known before the next command starts.
	usb_stor_tell_bus_reset(us);
	mutex_unlock(&us->dev_mutex);
	return 0;
}
EXPORT_SYMBOL(usb_stor_post_reset);

// no_dynamic_ids matters to usb_stor_probe: an id added at run time would lie outside the table
// and break its index calculation.
struct usb_driver usb_storage_driver = {
	.name = "usb-storage",
	.probe = usb_stor_probe,
	.disconnect = usb_stor_disconnect,
	.pre_reset = usb_stor_pre_reset,
	.post_reset = usb_stor_post_reset,
	.id_table = usb_stor_id_table,
	.no_dynamic_ids = 1,
	.supports_autosuspend = 0,
	.keeps_urbs_on_unbind = 1,
};

int usb_stor_module_init(void)
{
	pr_info("Initializing USB Mass Storage driver...\n");
	int ret = usb_register_driver(&usb_storage_driver, nullptr, "usb_storage");
	if (ret == 0)
		pr_info("USB Mass Storage support registered.\n");
	return ret;
}
device_initcall(usb_stor_module_init);

void usb_stor_module_exit(void)
{
	usb_deregister(&usb_storage_driver);
}
