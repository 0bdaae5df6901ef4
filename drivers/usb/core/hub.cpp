// drivers/usb/core/hub.cpp: the "hub" interface driver, which binds to every
// hub (root hubs too), and the thread "khubd" that handles every hub event:
// port changes, over-current, error recovery, TT buffer clearing, the port
// indicators, and port claiming for usbfs.
#include "hub.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kthread.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/wait.h>

extern "C" {

// Runs each hub from binding to removal around one worker thread. Probing builds the hub's state
// and starts a staged activation that powers and checks the ports and submits the status URB. The
// URB's completion turns a report into event bits and puts the hub on a global list; the thread
// takes hubs off it, locks the hub device and handles flagged ports first, then the hub itself. A
// spinlock guards the list and the disconnected flag, and a reference count keeps a hub alive
// while it is handled. Quiescing stops the URB and the work items before a reset or disconnect.
bool blinkenlights;
module_param_named(blinkenlights, "usbcore.blinkenlights", blinkenlights, bool, 0444);

// Hubs waiting for khubd, each linked at most once. The list holds no reference of its own;
// hub_disconnect unlinks a hub before dropping the one from probe.
LIST_HEAD(hub_event_list);
// Also covers hub->disconnected, so that a hub cannot be linked again once hub_disconnect has
// taken it off the list.
DEFINE_SPINLOCK(hub_event_lock);
DECLARE_WAIT_QUEUE_HEAD(khubd_wait);
int highspeed_hubs;
static struct task_struct *khubd_task;

// Runs when both probe's reference and any held by khubd are gone. The interface is put first
// because its pointer is read from the hub, which kfree then destroys.
static void hub_release(struct kref *kref)
{
	struct usb_hub *hub = container_of(kref, struct usb_hub, kref);
	usb_put_intf(to_usb_interface(hub->intfdev));
	kfree(hub);
}

// Returns null for a device without a configuration or ports. hub_disconnect clears both the
// interface data and maxchild, so an unbound hub is no longer found here and callers must check
// the result.
struct usb_hub *hdev_to_hub(struct usb_device *hdev)
{
	if (!hdev || !hdev->actconfig || !hdev->maxchild || !hdev->actconfig->interface[0])
		return nullptr;
	return (struct usb_hub *)usb_get_intfdata(hdev->actconfig->interface[0]);
}

static int clear_hub_feature(struct usb_device *hdev, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_HUB, (u16)feature, 0,
			       nullptr, 0, 1000);
}

int clear_port_feature(struct usb_device *hdev, int port, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_PORT, (u16)feature,
			       (u16)port, nullptr, 0, 1000);
}

int set_port_feature(struct usb_device *hdev, int port, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_SET_FEATURE, USB_RT_PORT, (u16)feature,
			       (u16)port, nullptr, 0, 1000);
}

// The request's index carries the selector in its high byte and the port in its low byte: selector
// 2 on port 3 gives 0x0203. A failure is only logged, as the indicators are cosmetic.
void set_port_led(struct usb_hub *hub, int port, int selector)
{
	int status = set_port_feature(hub->hdev, (selector << 8) | port, USB_PORT_FEAT_INDICATOR);
	if (status < 0)
		hub_printk(KERN_DEBUG, hub, "port %d indicator %d status %d\n", port, selector, status);
}

// Advances each port's indicator by one step per run. Blink modes come in pairs that switch to
// each other, so the stored mode is the phase to show next time. The work queues itself again only
// if something changed, and so dies out when no indicator is active.
static void led_work(struct work *work)
{
	struct usb_hub *hub = container_of(to_delayed_work(work), struct usb_hub, leds);
	struct usb_device *hdev = hub->hdev;
	unsigned changed = 0;
	int cursor = -1;

	if (hdev->state != USB_STATE_CONFIGURED || hub->quiescing)
		return;
	int ports = hub->descriptor->bNbrPorts;
	for (int i = 0; i < ports; i++) {
		int selector, mode;
		switch (hub->indicator[i]) {
		// The port that holds the cycling light gives it up here and is remembered in cursor, so
		// that the step after the loop can pass the light on.
		case INDICATOR_CYCLE:
			cursor = i;
			selector = HUB_LED_AUTO;
			mode = INDICATOR_AUTO;
			break;
		case INDICATOR_GREEN_BLINK:
			selector = HUB_LED_GREEN;
			mode = INDICATOR_GREEN_BLINK_OFF;
			break;
		case INDICATOR_GREEN_BLINK_OFF:
			selector = HUB_LED_OFF;
			mode = INDICATOR_GREEN_BLINK;
			break;
		case INDICATOR_AMBER_BLINK:
			selector = HUB_LED_AMBER;
			mode = INDICATOR_AMBER_BLINK_OFF;
			break;
		case INDICATOR_AMBER_BLINK_OFF:
			selector = HUB_LED_OFF;
			mode = INDICATOR_AMBER_BLINK;
			break;
		case INDICATOR_ALT_BLINK:
			selector = HUB_LED_GREEN;
			mode = INDICATOR_ALT_BLINK_OFF;
			break;
		case INDICATOR_ALT_BLINK_OFF:
			selector = HUB_LED_AMBER;
			mode = INDICATOR_ALT_BLINK;
			break;
		default:
			continue;
		}
		if (selector != HUB_LED_AUTO)
			changed = 1;
		set_port_led(hub, i + 1, selector);
		hub->indicator[i] = (u8)mode;
	}
	// Moves the light to the next port, but only while no port blinks. With 4 ports, cursor 3
	// wraps to 0, which is port 1; with no cycling port, cursor is -1 and the light also starts at
	// port 1.
	if (!changed && blinkenlights && ports > 0) {
		cursor = (cursor + 1) % ports;
		set_port_led(hub, cursor + 1, HUB_LED_GREEN);
		hub->indicator[cursor] = INDICATOR_CYCLE;
		changed++;
	}
	if (changed)
		schedule_delayed_work(&hub->leds, LED_CYCLE_PERIOD);
}

// GET_STATUS of a hub or port, retried while the hub times out or stalls.
static int get_status_retry(struct usb_device *hdev, u8 type, u16 index, void *data)
{
	// Starting from -ETIMEDOUT gets the loop into its first pass. At most five attempts are made,
	// and any other result, a byte count included, ends it at once.
	int status = -ETIMEDOUT;
	for (int i = 0; i < 5 && (status == -ETIMEDOUT || status == -EPIPE); i++)
		status = usb_control_msg(hdev, usb_rcvctrlpipe(hdev, 0), USB_REQ_GET_STATUS, type, 0, index, data,
					 4, 1000);
	return status;
}

// Returns 0 or a negative error, and writes the two outputs only on success, so callers that go on
// after a failure must preset them. A reply under 4 bytes would leave part of the buffer stale and
// becomes -EIO. The mutex is held until the values are copied out, because hub_hub_status uses the
// same buffer.
int hub_port_status(struct usb_hub *hub, int port, u16 *status, u16 *change)
{
	mutex_lock(&hub->status_mutex);
	int ret = get_status_retry(hub->hdev, USB_DIR_IN | USB_RT_PORT, (u16)port, hub->status);
	if (ret < 4) {
		if (ret >= 0)
			ret = -EIO;
		hub_printk(KERN_ERR, hub, "%s failed (err = %d)\n", "hub_port_status", ret);
	} else {
		*status = le16_to_cpu(hub->status->port.wPortStatus);
		*change = le16_to_cpu(hub->status->port.wPortChange);
		ret = 0;
	}
	mutex_unlock(&hub->status_mutex);
	return ret;
}

static int hub_hub_status(struct usb_hub *hub, u16 *status, u16 *change)
{
	mutex_lock(&hub->status_mutex);
	// A short reply must not leave the last port's bits behind.
	hub->status->hub.wHubStatus = cpu_to_le16(0);
	hub->status->hub.wHubChange = cpu_to_le16(0);
	int ret = get_status_retry(hub->hdev, USB_DIR_IN | USB_RT_HUB, 0, hub->status);
	if (ret < 0) {
		hub_printk(KERN_ERR, hub, "%s failed (err = %d)\n", "hub_hub_status", ret);
	} else {
		*status = le16_to_cpu(hub->status->hub.wHubStatus);
		*change = le16_to_cpu(hub->status->hub.wHubChange);
		ret = 0;
	}
	mutex_unlock(&hub->status_mutex);
	return ret;
}

// Queues the hub for khubd unless it is already queued or disconnected. The completion handler
// calls this, so it must not sleep; a second kick before khubd takes the hub adds nothing.
void hub_kick(struct usb_hub *hub)
{
	spin_irqsave_guard guard(&hub_event_lock);
	if (!hub->disconnected && list_empty(&hub->event_list)) {
		list_add_tail(&hub->event_list, &hub_event_list);
		wake_up(&khubd_wait);
	}
}

void usb_kick_hub_thread(struct usb_device *hdev)
{
	struct usb_hub *hub = hdev_to_hub(hdev);
	if (hub)
		hub_kick(hub);
}
EXPORT_SYMBOL(usb_kick_hub_thread);

// Powers all ports and returns the settling time in milliseconds, sleeping for it only if asked.
// The descriptor counts in units of 2 ms: 50 gives 100, raised to 300, while 200 gives 400.
unsigned hub_power_on(struct usb_hub *hub, bool wait)
{
	for (int port = 1; port <= hub->descriptor->bNbrPorts; port++)
		set_port_feature(hub->hdev, port, USB_PORT_FEAT_POWER);
	// A fixed minimum of 300 ms: hubs that claim less often need it.
	unsigned pgood_delay = hub->descriptor->bPwrOn2PwrGood * 2u;
	if (pgood_delay < 300)
		pgood_delay = 300;
	if (wait)
		msleep(pgood_delay);
	return pgood_delay;
}

// Turns a finished status URB into work for khubd and submits it again. The three codes listed
// first mean that the URB was cancelled or the device is going away, so they end the cycle without
// a resubmit.
static void hub_status_urb_complete(struct urb *urb)
{
	struct usb_hub *hub = (struct usb_hub *)urb->context;
	int status = urb->status;

	switch (status) {
	case -ENOENT:
	case -ECONNRESET:
	case -ESHUTDOWN:
		return;
	case 0: {
		// Only the hub's own ports count; bits above them are dropped.
		unsigned long bits = 0;
		unsigned nbits = hub->descriptor->bNbrPorts + 1u;
		// Builds the bitmap from little-endian bytes: bit 0 is the hub, bit n is port n. A hub
		// with 4 ports has 5 valid bits, so the mask is 0x1f and a byte of 0x06 flags ports 1 and
		// 2. With 8 ports there are 9 bits, and the second byte is read too.
		for (unsigned i = 0; i < urb->actual_length && i * 8 < nbits; i++)
			bits |= (unsigned long)(*hub->buffer)[i] << (i * 8);
		if (nbits < BITS_PER_LONG)
			bits &= (1ul << nbits) - 1;
		hub->event_bits[0] = bits;
		break;
	}
	default:
		// Ten errors in a row ask khubd for a reset of the hub.
		if (++hub->nerrors < 10 || hub->error)
			goto resubmit;
		hub->error = status;
		break;
	}
	hub->nerrors = 0;
	hub_kick(hub);
resubmit:
	// hub_quiesce sets this flag before it kills the URB, so a completion running meanwhile does
	// not start it again.
	if (hub->quiescing)
		return;
	status = usb_submit_urb(hub->urb, GFP_ATOMIC);
	if (status && status != -ENODEV && status != -EPERM)
		hub_printk(KERN_ERR, hub, "resubmit --> %d\n", status);
}

static void hub_init_func2(struct work *work);
static void hub_init_func3(struct work *work);

// Brings a hub into service. At first binding this takes up to three passes: HUB_INIT powers the
// ports, HUB_INIT2 checks them after the power delay, and HUB_INIT3 follows if a debounce is
// needed. Splitting the waits over delayed work keeps probe from sleeping through them. The other
// types do it all in one call and sleep in place.
static void hub_activate(struct usb_hub *hub, enum hub_activation_type type)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_hcd *hcd = bus_to_hcd(hdev->bus);
	bool need_debounce_delay = false;

	if (type == HUB_INIT3)
		goto init3;
	if (type == HUB_INIT) {
		unsigned delay = hub_power_on(hub, false);
		// One work item serves both later passes, so its function must be set before each
		// scheduling.
		hub->init_work.work.func = hub_init_func2;
		schedule_delayed_work(&hub->init_work, msecs_to_jiffies(delay));
		return;
	}
	if (type == HUB_RESET_RESUME) {
		if (hcd->driver->update_hub_device) {
			int ret = hcd->driver->update_hub_device(hcd, hdev, &hub->tt, GFP_NOIO);
			if (ret < 0) {
				hub_printk(KERN_ERR, hub, "Host not accepting hub info update.\n");
				hub_printk(KERN_ERR, hub, "LS/FS devices and hubs may not work under this hub\n.");
			}
		}
		hub_power_on(hub, true);
	} else if (type == HUB_POST_RESET) {
		hub_power_on(hub, true);
	}

	// Brings the hub's view of each port in line with what the hub reports. Ports that need
	// attention go into change_bits for khubd, which does the connecting and disconnecting.
	for (int port = 1; port <= hdev->maxchild; port++) {
		struct usb_device *udev = hdev->children[port - 1];
		u16 portstatus = 0, portchange = 0;
		if (hub_port_status(hub, port, &portstatus, &portchange) < 0)
			portstatus = portchange = 0;

		// An enabled port stays enabled only on a plain resume with a live device still connected.
		// Otherwise it is disabled, and the bit is dropped from the local copy too, so that the
		// tests below treat the port as disabled.
		if ((portstatus & USB_PORT_STAT_ENABLE) &&
		    (type != HUB_RESUME || !(portstatus & USB_PORT_STAT_CONNECTION) || !udev ||
		     udev->state == USB_STATE_NOTATTACHED)) {
			// A SuperSpeed port cannot be disabled from here.
			if (!hub_is_superspeed(hdev))
				clear_port_feature(hdev, port, USB_PORT_FEAT_ENABLE);
			portstatus &= ~USB_PORT_STAT_ENABLE;
		}
		if (portchange & USB_PORT_STAT_C_CONNECTION) {
			need_debounce_delay = true;
			clear_port_feature(hdev, port, USB_PORT_FEAT_C_CONNECTION);
		}
		if (portchange & USB_PORT_STAT_C_ENABLE) {
			need_debounce_delay = true;
			clear_port_feature(hdev, port, USB_PORT_FEAT_C_ENABLE);
		}
		if (portchange & USB_PORT_STAT_C_LINK_STATE) {
			need_debounce_delay = true;
			clear_port_feature(hdev, port, USB_PORT_FEAT_C_PORT_LINK_STATE);
		}
		// An empty port or a new connection ends the removed mark, which belonged to the device
		// that was there before.
		if (!(portstatus & USB_PORT_STAT_CONNECTION) || (portchange & USB_PORT_STAT_C_CONNECTION))
			clear_bit(port, hub->removed_bits);

		// A port without a live device matters if something is plugged in or a dead device is left
		// to clean up. A live device on an enabled port needs work only if a change was reported.
		// On a disabled port, a persistent device is left as it is for khubd to look at, and any
		// other is marked as gone first.
		if (!udev || udev->state == USB_STATE_NOTATTACHED) {
			if (udev || (portstatus & USB_PORT_STAT_CONNECTION))
				set_bit(port, hub->change_bits);
		} else if (portstatus & USB_PORT_STAT_ENABLE) {
			if (portchange)
				set_bit(port, hub->change_bits);
		} else if (udev->persist_enabled) {
			set_bit(port, hub->change_bits);
		} else {
			usb_set_device_state(udev, USB_STATE_NOTATTACHED);
			set_bit(port, hub->change_bits);
		}
	}

	if (need_debounce_delay) {
		// This pass runs from the work item, so it schedules the last pass 100 ms later instead of
		// sleeping. That pass jumps straight to init3 and does not check the ports again.
		if (type == HUB_INIT2) {
			hub->init_work.work.func = hub_init_func3;
			schedule_delayed_work(&hub->init_work, msecs_to_jiffies(100));
			return;
		}
		msleep(100);
	}
init3:
	// Must be cleared before the URB is submitted, or its first completion would return without
	// submitting it again.
	hub->quiescing = 0;
	{
		int status = usb_submit_urb(hub->urb, GFP_NOIO);
		if (status < 0)
			hub_printk(KERN_ERR, hub, "activate --> %d\n", status);
	}
	if (hub->has_indicators && blinkenlights)
		schedule_delayed_work(&hub->leds, LED_CYCLE_PERIOD);
	// Kicked even without a hub report, since the ports flagged in change_bits above wait for
	// khubd.
	hub_kick(hub);
}

static void hub_init_func2(struct work *work)
{
	hub_activate(container_of(to_delayed_work(work), struct usb_hub, init_work), HUB_INIT2);
}

static void hub_init_func3(struct work *work)
{
	hub_activate(container_of(to_delayed_work(work), struct usb_hub, init_work), HUB_INIT3);
}

// Stops a hub's activity, the reverse of hub_activate. Each type but HUB_SUSPEND also disconnects
// the children, so a reset starts again with empty ports.
static void hub_quiesce(struct usb_hub *hub, enum hub_quiescing_type type)
{
	struct usb_device *hdev = hub->hdev;

	// Goes first because a pending activation pass would clear quiescing and submit the URB again.
	// Only then is the flag set, and only after that are the URB and the other work items stopped.
	cancel_delayed_work_sync(&hub->init_work);
	hub->quiescing = 1;
	if (type != HUB_SUSPEND) {
		for (int i = 0; i < hdev->maxchild; i++)
			if (hdev->children[i])
				usb_disconnect_device(&hdev->children[i]);
	}
	if (hub->urb)
		usb_kill_urb(hub->urb);
	if (hub->has_indicators)
		cancel_delayed_work_sync(&hub->leds);
	if (hub->tt.hub)
		cancel_work_sync(&hub->tt.clear_work);
}

static int hub_pre_reset(struct usb_interface *intf)
{
	hub_quiesce((struct usb_hub *)usb_get_intfdata(intf), HUB_PRE_RESET);
	return 0;
}

static int hub_post_reset(struct usb_interface *intf)
{
	hub_activate((struct usb_hub *)usb_get_intfdata(intf), HUB_POST_RESET);
	return 0;
}

// Sends the queued clear requests to the hub one by one. The lock is dropped around each transfer,
// which can sleep; the entry is already unlinked by then and belongs to this function, which frees
// it. The list is tested afresh after each pass because new entries may have arrived. The
// pre-decrement allows at most 99 requests per run.
static void hub_tt_work(struct work *work)
{
	struct usb_hub *hub = container_of(work, struct usb_hub, tt.clear_work);
	unsigned long flags;
	int limit = 100;

	spin_lock_irqsave(&hub->tt.lock, flags);
	while (--limit && !list_empty(&hub->tt.clear_list)) {
		struct usb_tt_clear *clear = list_entry(hub->tt.clear_list.next, struct usb_tt_clear, clear_list);
		list_del(&clear->clear_list);
		spin_unlock_irqrestore(&hub->tt.lock, flags);

		struct usb_device *hdev = hub->hdev;
		int status = usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), HUB_CLEAR_TT_BUFFER, USB_RT_PORT,
					     clear->devinfo, (u16)clear->tt, nullptr, 0, 1000);
		if (status)
			hub_printk(KERN_ERR, hub, "clear tt %d (%04x) error %d\n", clear->tt, clear->devinfo, status);
		// The controller waits for this whatever the hub answered.
		const struct usb_hcd_ops *drv = clear->hcd->driver;
		if (drv->clear_tt_buffer_complete)
			drv->clear_tt_buffer_complete(clear->hcd, clear->ep);
		kfree(clear);
		spin_lock_irqsave(&hub->tt.lock, flags);
	}
	spin_unlock_irqrestore(&hub->tt.lock, flags);
}

// Only records the request and leaves the transfer to hub_tt_work, so it can be called where
// sleeping is not allowed; the atomic allocation is there for that reason. Returns -EINVAL for a
// device that is not behind a TT.
int usb_hub_clear_tt_buffer(struct urb *urb)
{
	struct usb_device *udev = urb->dev;
	u32 pipe = urb->pipe;
	struct usb_tt *tt = udev->tt;

	if (!tt)
		return -EINVAL;
	auto *clear = (struct usb_tt_clear *)kmalloc(sizeof(struct usb_tt_clear), GFP_ATOMIC);
	if (!clear) {
		printk(KERN_ERR "%s %s: can't save CLEAR_TT_BUFFER state\n", dev_driver_string(&udev->dev),
		       dev_name(&udev->dev));
		return -ENOMEM;
	}
	// A hub with one TT per port takes the port number here; a single TT is always addressed as 1.
	clear->tt = tt->multi ? udev->ttport : 1;
	// Packs the endpoint in the low bits, the device address from bit 4, the transfer type from
	// bit 11 and the direction in bit 15. Address 5, endpoint 2, bulk IN gives 0x0002 | 0x0050 |
	// 0x1000 | 0x8000 = 0x9052. A control pipe adds no type bits here.
	clear->devinfo = (u16)usb_pipeendpoint(pipe);
	clear->devinfo |= (u16)(udev->devnum << 4);
	clear->devinfo |= usb_pipecontrol(pipe) ? 0 : 0x1000;
	if (usb_pipein(pipe))
		clear->devinfo |= 0x8000;
	clear->hcd = bus_to_hcd(udev->bus);
	clear->ep = urb->ep;

	unsigned long flags;
	spin_lock_irqsave(&tt->lock, flags);
	list_add_tail(&clear->clear_list, &tt->clear_list);
	schedule_work(&tt->clear_work);
	spin_unlock_irqrestore(&tt->lock, flags);
	return 0;
}
EXPORT_SYMBOL(usb_hub_clear_tt_buffer);

// Reads the hub's description, works out its TT and power limits, prepares the status URB and
// starts the activation. On failure it frees nothing: hub_probe then calls hub_disconnect, which
// copes with a hub that is only partly set up.
static int hub_configure(struct usb_hub *hub, struct usb_endpoint_descriptor *endpoint)
{
	struct usb_hcd *hcd;
	struct usb_device *hdev = hub->hdev;
	u16 hubstatus, hubchange;
	u16 wHubCharacteristics;
	u32 pipe;
	int maxp, ret;
	const char *message = "out of memory";
	int dtype = USB_DT_HUB, dlen = 15;

	hub->buffer = (u8(*)[8])usb_alloc_coherent(hdev, sizeof(*hub->buffer), GFP_KERNEL, &hub->buffer_dma);
	hub->status = (decltype(hub->status))kzalloc(sizeof(*hub->status), GFP_KERNEL);
	hub->descriptor = (struct usb_hub_descriptor *)kzalloc(sizeof(*hub->descriptor), GFP_KERNEL);
	if (!hub->buffer || !hub->status || !hub->descriptor) {
		ret = -ENOMEM;
		goto fail;
	}
	mutex_init(&hub->status_mutex, "&hub->status_mutex");

	if (hub_is_superspeed(hdev)) {
		dtype = USB_DT_SS_HUB;
		dlen = USB_DT_SS_HUB_SIZE;
		if (hdev->parent) {
			// The depth counts from 0 for a hub right below the root hub, hence level minus 1. The
			// root hub has no parent and is left out.
			ret = usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), HUB_SET_DEPTH, USB_RT_HUB,
					      (u16)(hdev->level - 1), 0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
			if (ret < 0) {
				message = "can't set hub depth";
				goto fail;
			}
		}
	}

	ret = -EINVAL;
	// Tries up to three times and accepts a reply that holds the fixed part of the descriptor and
	// at least 2 bytes more. ret keeps -EINVAL if no attempt gets that far.
	for (int i = 0; i < 3; i++) {
		int r = usb_control_msg(hdev, usb_rcvctrlpipe(hdev, 0), USB_REQ_GET_DESCRIPTOR,
					USB_DIR_IN | USB_RT_HUB, (u16)(dtype << 8), 0, hub->descriptor, (u16)dlen,
					USB_CTRL_GET_TIMEOUT);
		if (r >= USB_DT_HUB_NONVAR_SIZE + 2) {
			ret = r;
			break;
		}
	}
	if (ret < 0) {
		message = "can't read hub descriptor";
		goto fail;
	}
	if (hub->descriptor->bNbrPorts > USB_MAXCHILDREN) {
		message = "hub has too many ports!";
		ret = -ENODEV;
		goto fail;
	}
	// From here on hdev_to_hub can find this hub, as it demands a port count other than 0.
	hdev->maxchild = hub->descriptor->bNbrPorts;
	hub_printk(KERN_INFO, hub, "%d port%s detected\n", hdev->maxchild, hdev->maxchild == 1 ? "" : "s");

	// A hub that reports no ports still gets one slot, so that the allocation is never of size 0.
	hub->port_owners = (void **)kzalloc((hdev->maxchild ? hdev->maxchild : 1) * sizeof(void *), GFP_KERNEL);
	if (!hub->port_owners) {
		ret = -ENOMEM;
		message = "out of memory";
		goto fail;
	}

	wHubCharacteristics = le16_to_cpu(hub->descriptor->wHubCharacteristics);
	switch (hdev->descriptor.bDeviceProtocol) {
	case 0:
		break;
	case 1:
		hub->tt.hub = hdev;
		break;
	case 2:
		// Alternate setting 1 selects one TT per port. If the hub refuses, it goes on with a
		// single TT, which is not an error.
		ret = usb_set_interface(hdev, 0, 1);
		if (ret == 0) {
			hub->tt.multi = 1;
		} else {
			hub_printk(KERN_ERR, hub, "Using single TT (err %d)\n", ret);
		}
		hub->tt.hub = hdev;
		break;
	case 3:
		break;
	default:
		break;
	}
	// Each step of the field adds another 666 to the think time, so 0x40 gives 1998. The value 0
	// counts only for hubs whose protocol is not 0.
	switch (wHubCharacteristics & HUB_CHAR_TTTT) {
	case 0x00:
		if (hdev->descriptor.bDeviceProtocol != 0)
			hub->tt.think_time = 666;
		break;
	case 0x20:
		hub->tt.think_time = 666 * 2;
		break;
	case 0x40:
		hub->tt.think_time = 666 * 3;
		break;
	case 0x60:
		hub->tt.think_time = 666 * 4;
		break;
	}
	if (wHubCharacteristics & HUB_CHAR_PORTIND)
		hub->has_indicators = 1;

	{
		u16 devstat = 0;
		ret = usb_get_status(hdev, USB_RECIP_DEVICE, 0, &devstat);
		if (ret < 2) {
			message = "can't get hub status";
			if (ret >= 0)
				ret = -EIO;
			goto fail;
		}
		devstat = le16_to_cpu(devstat);
		// Sets how much current each port may hand out. A root hub gives 500 unless its bus budget
		// is set and smaller, in which case that budget applies; a self-powered hub gives 500; a
		// bus-powered one gives 100.
		if (hdev == hdev->bus->root_hub || !hdev->parent) {
			if (hdev->bus_mA == 0 || hdev->bus_mA >= 500) {
				hub->mA_per_port = 500;
			} else {
				hub->mA_per_port = hdev->bus_mA;
				hub->limited_power = 1;
			}
		} else if (devstat & (1 << USB_DEVICE_SELF_POWERED)) {
			hub->mA_per_port = 500;
		} else {
			// The hub's own draw comes off the budget first. With 500 mA, a draw of 100 and 4
			// ports, 400 remains and is just enough; with 5 ports the warning is printed. It does
			// not stop the setup.
			int remaining = hdev->bus_mA - hub->descriptor->bHubContrCurrent;
			hub->limited_power = 1;
			if (hdev->maxchild > 0 && remaining < hdev->maxchild * 100)
				hub_printk(KERN_WARNING, hub,
					   "insufficient power available to use all downstream ports\n");
			hub->mA_per_port = 100;
		}
	}

	hcd = bus_to_hcd(hdev->bus);
	if (hcd->driver->update_hub_device) {
		ret = hcd->driver->update_hub_device(hcd, hdev, &hub->tt, GFP_KERNEL);
		if (ret < 0) {
			message = "can't update HCD hub info";
			goto fail;
		}
	}

	ret = hub_hub_status(hub, &hubstatus, &hubchange);
	if (ret < 0) {
		message = "can't get hub status";
		goto fail;
	}

	pipe = usb_rcvintpipe(hdev, endpoint->bEndpointAddress);
	maxp = usb_maxpacket(hdev, pipe, usb_pipeout(pipe));
	// The buffer holds 8 bytes, so a larger endpoint packet size is cut down to keep the transfer
	// inside it.
	if (maxp > (int)sizeof(*hub->buffer))
		maxp = sizeof(*hub->buffer);
	hub->urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!hub->urb) {
		ret = -ENOMEM;
		message = "out of memory";
		goto fail;
	}
	usb_fill_int_urb(hub->urb, hdev, pipe, *hub->buffer, maxp, hub_status_urb_complete, hub,
			 endpoint->bInterval ? endpoint->bInterval : 1);
	// The buffer came from usb_alloc_coherent with its DMA address, so the flag tells the core not
	// to map it a second time.
	hub->urb->transfer_dma = hub->buffer_dma;
	hub->urb->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;

	if (hub->has_indicators && blinkenlights)
		hub->indicator[0] = INDICATOR_CYCLE;

	// Returns at once with the ports just powered; the status URB is first submitted by a later
	// pass.
	hub_activate(hub, HUB_INIT);
	return 0;

fail:
	hub_printk(KERN_ERR, hub, "config failed, %s (err %d)\n", message, ret);
	return ret;
}

// Unbinds a hub, and also cleans up after a failed hub_configure. The hub is unlinked and marked
// first so that khubd is not given it again, and then quiesced. The structure itself may outlive
// this call if khubd still holds a reference, which is why hub_handle_one tests disconnected
// before it touches anything freed here.
static void hub_disconnect(struct usb_interface *intf)
{
	struct usb_hub *hub = (struct usb_hub *)usb_get_intfdata(intf);
	struct usb_device *hdev = interface_to_usbdev(intf);

	{
		spin_irqsave_guard guard(&hub_event_lock);
		list_del_init(&hub->event_list);
		hub->disconnected = 1;
	}
	hub->error = 0;
	hub_quiesce(hub, HUB_DISCONNECT);

	usb_set_intfdata(intf, nullptr);
	hdev->maxchild = 0;
	// Matches the increment that hub_probe makes before it configures the hub, so the count stays
	// right on the failure path too.
	if (hdev->speed == USB_SPEED_HIGH)
		highspeed_hubs--;

	// The URB was killed by hub_quiesce and its completion can no longer run, so the buffers it
	// used may go. Members that were never allocated are still null from kzalloc, which the free
	// calls accept.
	usb_free_urb(hub->urb);
	hub->urb = nullptr;
	kfree(hub->port_owners);
	kfree(hub->descriptor);
	kfree(hub->status);
	if (hub->buffer)
		usb_free_coherent(hdev, sizeof(*hub->buffer), hub->buffer, hub->buffer_dma);
	kref_put(&hub->kref, hub_release);
}

// Accepts an interface only if it has exactly one endpoint and that is interrupt IN, the one the
// status URB will use. The nesting check comes first, so a hub placed too deep is refused before
// anything is allocated.
static int hub_probe(struct usb_interface *intf, const struct usb_id_entry *)
{
	struct usb_host_interface *desc = intf->cur_altsetting;
	struct usb_device *hdev = interface_to_usbdev(intf);

	if (hdev->level == USB_MAX_HUB_LEVEL) {
		printk(KERN_ERR "%s %s: Unsupported bus topology: hub nested too deep\n",
		       dev_driver_string(&intf->dev), dev_name(&intf->dev));
		return -E2BIG;
	}
	if ((desc->desc.bInterfaceSubClass != 0 && desc->desc.bInterfaceSubClass != 1) ||
	    desc->desc.bNumEndpoints != 1 || !desc->endpoint ||
	    !usb_endpoint_xfer_int(&desc->endpoint[0].desc) || !usb_endpoint_dir_in(&desc->endpoint[0].desc)) {
		printk(KERN_ERR "%s %s: bad descriptor, ignoring hub\n", dev_driver_string(&intf->dev),
		       dev_name(&intf->dev));
		return -EIO;
	}
	struct usb_endpoint_descriptor *endpoint = &desc->endpoint[0].desc;

	printk(KERN_INFO "%s %s: USB hub found\n", dev_driver_string(&intf->dev), dev_name(&intf->dev));
	auto *hub = (struct usb_hub *)kzalloc(sizeof(struct usb_hub), GFP_KERNEL);
	if (!hub)
		return -ENOMEM;
	kref_init(&hub->kref);
	INIT_LIST_HEAD(&hub->event_list);
	hub->intfdev = &intf->dev;
	hub->hdev = hdev;
	// The work items, lists and locks are all set up before hub_configure can fail, because
	// hub_disconnect cancels and unlinks them.
	INIT_DELAYED_WORK(&hub->leds, led_work);
	INIT_DELAYED_WORK(&hub->init_work, hub_init_func2);
	spin_lock_init(&hub->tt.lock);
	INIT_LIST_HEAD(&hub->tt.clear_list);
	INIT_WORK(&hub->tt.clear_work, hub_tt_work);
	// Dropped in hub_release, so the interface lives as long as the hub structure that points to
	// it.
	usb_get_intf(intf);
	// Must precede hub_configure, as hub_disconnect fetches the hub from here.
	usb_set_intfdata(intf, hub);
	intf->needs_remote_wakeup = 1;
	if (hdev->speed == USB_SPEED_HIGH)
		highspeed_hubs++;

	if (hub_configure(hub, endpoint) >= 0)
		return 0;
	hub_disconnect(intf);
	return -ENODEV;
}

// The usbfs hub-port-information request: read, 'U', 19, 128 bytes.
#define USBDEVFS_HUB_PORTINFO 0x40805513u

// Entry i holds the device number on port i + 1, or 0 if nothing is attached.
struct usbdevfs_hub_portinfo {
	char nports;
	char port[127];
};
static_assert(sizeof(usbdevfs_hub_portinfo) == 128);

// Fills in the port table under device_state_lock, so that the children do not change halfway
// through. Returns the number of leading bytes in use: a hub with 4 ports returns 5, and one
// without a device number returns 1.
static int hub_ioctl(struct usb_interface *intf, unsigned code, void *user_data)
{
	struct usb_device *hdev = interface_to_usbdev(intf);

	if (code != USBDEVFS_HUB_PORTINFO)
		return -ENOSYS;
	auto *info = (struct usbdevfs_hub_portinfo *)user_data;
	spin_irqsave_guard guard(&device_state_lock);
	if (hdev->devnum <= 0) {
		info->nports = 0;
	} else {
		info->nports = (char)hdev->maxchild;
		for (int i = 0; i < hdev->maxchild; i++)
			info->port[i] = hdev->children[i] ? (char)hdev->children[i]->devnum : 0;
	}
	return info->nports + 1;
}

// Finds the owner slot of a port, counted from 1, and writes ppowner only when it returns 0. The
// range check must pass before the index port - 1 is formed.
static int find_port_owner(struct usb_device *hdev, unsigned port, void ***ppowner)
{
	if (hdev->state == USB_STATE_NOTATTACHED)
		return -ENODEV;
	if (port == 0 || port > (unsigned)hdev->maxchild)
		return -EINVAL;
	struct usb_hub *hub = hdev_to_hub(hdev);
	if (!hub)
		return -ENODEV;
	*ppowner = &hub->port_owners[port - 1];
	return 0;
}

// A port has one owner at a time, and a claim on a port already taken fails with -EBUSY even for
// the same owner.
int hub_claim_port(struct usb_device *hdev, unsigned port, void *owner)
{
	void **powner;
	int rc = find_port_owner(hdev, port, &powner);
	if (rc)
		return rc;
	if (*powner)
		return -EBUSY;
	*powner = owner;
	return 0;
}

// Only the owner that made the claim can give it up; an unclaimed port gives -ENOENT for any owner
// but null.
int hub_release_port(struct usb_device *hdev, unsigned port, void *owner)
{
	void **powner;
	int rc = find_port_owner(hdev, port, &powner);
	if (rc)
		return rc;
	if (*powner != owner)
		return -ENOENT;
	*powner = nullptr;
	return 0;
}

void hub_release_all_ports(struct usb_device *hdev, void *owner)
{
	struct usb_hub *hub = hdev_to_hub(hdev);
	if (!hub)
		return;
	for (int i = 0; i < hdev->maxchild; i++)
		if (hub->port_owners[i] == owner)
			hub->port_owners[i] = nullptr;
}

bool usb_device_is_port_owned(struct usb_device *udev)
{
	if (udev->state == USB_STATE_NOTATTACHED || !udev->parent)
		return false;
	struct usb_hub *hub = hdev_to_hub(udev->parent);
	if (!hub || udev->portnum < 1 || udev->portnum > udev->parent->maxchild)
		return false;
	return hub->port_owners[udev->portnum - 1] != nullptr;
}

// The warm reset of a SuperSpeed port whose link went inactive.
static void hub_warm_reset(struct usb_hub *hub, int port)
{
	struct usb_device *hdev = hub->hdev;
	u16 portstatus, portchange;

	if (set_port_feature(hdev, port, USB_PORT_FEAT_BH_PORT_RESET) < 0) {
		hub_printk(KERN_ERR, hub, "cannot warm reset port %d\n", port);
		return;
	}
	// The port gets 20 ms to finish the reset before its status is read. The change bits found
	// then are cleared so that they do not come back as fresh events.
	msleep(20);
	if (hub_port_status(hub, port, &portstatus, &portchange) < 0)
		return;
	if (portchange & USB_PORT_STAT_C_RESET)
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_RESET);
	if (portchange & USB_PORT_STAT_C_BH_RESET)
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_BH_PORT_RESET);
	if (portchange & USB_PORT_STAT_C_LINK_STATE)
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_PORT_LINK_STATE);
}

// Handles one port: acknowledges each reported change at the hub, since a change bit stays set
// until cleared, and gathers in connect_change whether the device on the port has to be looked at
// again. That is done last, by hub_port_connect_change, with the status read at the start.
static void hub_handle_port(struct usb_hub *hub, int port)
{
	struct usb_device *hdev = hub->hdev;
	u16 portstatus, portchange;

	bool connect_change = test_bit(port, hub->change_bits);
	// The event bit is tested first so that it is cleared even when the port is also flagged in
	// change_bits. A port with neither mark costs no transfer.
	if (!test_and_clear_bit(port, hub->event_bits) && !connect_change)
		return;
	if (hub_port_status(hub, port, &portstatus, &portchange) < 0)
		return;

	if (portchange & USB_PORT_STAT_C_CONNECTION) {
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_CONNECTION);
		connect_change = true;
	}
	if (portchange & USB_PORT_STAT_C_ENABLE) {
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_ENABLE);
		// Electromagnetic interference can disable a port; try once more.
		if (!connect_change && !(portstatus & USB_PORT_STAT_ENABLE) && hdev->children[port - 1]) {
			hub_printk(KERN_ERR, hub, "port %i disabled by hub (EMI?), re-enabling...\n", port);
			connect_change = true;
		}
	}
	if (portchange & USB_PORT_STAT_C_SUSPEND) {
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_SUSPEND);
		struct usb_device *udev = hdev->children[port - 1];
		if (udev) {
			msleep(10);
			usb_lock_device(udev);
			usb_unlock_device(udev);
		} else {
			hub_port_disable(hub, port, 1);
		}
	}
	if (portchange & USB_PORT_STAT_C_OVERCURRENT) {
		// Preset to 0 because the second status read may fail, in which case no over-current is
		// logged. Power is switched on again after 100 ms, and only a condition that persists
		// after that is reported.
		u16 status = 0, unused;
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_OVER_CURRENT);
		msleep(100);
		hub_power_on(hub, true);
		hub_port_status(hub, port, &status, &unused);
		if (status & USB_PORT_STAT_OVERCURRENT)
			hub_printk(KERN_ERR, hub, "over-current condition on port %d\n", port);
	}
	if (portchange & USB_PORT_STAT_C_RESET)
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_RESET);
	if ((portchange & USB_PORT_STAT_C_BH_RESET) && hub_is_superspeed(hdev))
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_BH_PORT_RESET);
	if (portchange & USB_PORT_STAT_C_LINK_STATE)
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_PORT_LINK_STATE);
	if (portchange & USB_PORT_STAT_C_CONFIG_ERROR) {
		hub_printk(KERN_WARNING, hub, "config error on port %d\n", port);
		clear_port_feature(hdev, port, USB_PORT_FEAT_C_PORT_CONFIG_ERROR);
	}
	if (hub_is_superspeed(hdev) && (portstatus & USB_PORT_STAT_LINK_STATE) == USB_SS_PORT_LS_SS_INACTIVE)
		hub_warm_reset(hub, port);

	if (connect_change)
		hub_port_connect_change(hub, port, portstatus, portchange);
}

static void hub_handle_hub_change(struct usb_hub *hub)
{
	struct usb_device *hdev = hub->hdev;
	u16 hubstatus, hubchange;

	if (hub_hub_status(hub, &hubstatus, &hubchange) < 0) {
		hub_printk(KERN_ERR, hub, "get_hub_status failed\n");
		return;
	}
	if (hubchange & HUB_CHANGE_LOCAL_POWER) {
		clear_hub_feature(hdev, C_HUB_LOCAL_POWER);
		// The status bit is set when local power is lost, which leaves the hub with bus power
		// only.
		hub->limited_power = (hubstatus & HUB_STATUS_LOCAL_POWER) ? 1 : 0;
	}
	if (hubchange & HUB_CHANGE_OVERCURRENT) {
		u16 status = 0, unused;
		clear_hub_feature(hdev, C_HUB_OVER_CURRENT);
		// Longer than the 100 ms given to a single port, as this condition concerns the whole hub.
		// Power then returns to all ports before the status is read again.
		msleep(500);
		hub_power_on(hub, true);
		hub_hub_status(hub, &status, &unused);
		if (status & HUB_STATUS_OVERCURRENT)
			hub_printk(KERN_ERR, hub, "over-current condition\n");
	}
}

// Handles one hub for khubd, with the hub device locked by hub_events. A device that is already
// gone is quiesced at once, and a quiescing hub is left alone. Ports come before the hub's own bit
// 0.
static void hub_handle_one(struct usb_hub *hub)
{
	struct usb_device *hdev = hub->hdev;

	if (hub->disconnected)
		return;
	if (hdev->state == USB_STATE_NOTATTACHED) {
		hub->error = -ENODEV;
		hub_quiesce(hub, HUB_DISCONNECT);
		return;
	}
	if (hub->quiescing)
		return;
	if (hub->error) {
		// If the reset fails, error stays set and the next event tries again. After a successful
		// one the counters start afresh and the ports are handled in the same pass.
		if (usb_reset_device(hdev))
			return;
		hub->nerrors = 0;
		hub->error = 0;
	}
	for (int port = 1; port <= hub->descriptor->bNbrPorts; port++) {
		// The port is in use elsewhere; its event bits are left set for a later pass.
		if (test_bit(port, hub->busy_bits))
			continue;
		hub_handle_port(hub, port);
		// A reset of the hub below may have unbound it.
		if (hub->disconnected || hub->quiescing)
			return;
	}
	if (test_and_clear_bit(0, hub->event_bits))
		hub_handle_hub_change(hub);
}

// Works until the list is empty. The list lock covers only picking a hub, as the handling sleeps,
// and hubs are taken in the order they were queued.
void hub_events(void)
{
	for (;;) {
		struct usb_hub *hub;
		{
			spin_irqsave_guard guard(&hub_event_lock);
			if (list_empty(&hub_event_list))
				return;
			hub = list_entry(hub_event_list.next, struct usb_hub, event_list);
			// Unlinked before it is handled, so a kick that arrives meanwhile queues it again
			// instead of getting lost. The reference must be taken under the same lock, or
			// hub_disconnect could free the hub in between.
			list_del_init(&hub->event_list);
			kref_get(&hub->kref);
		}
		struct usb_device *hdev = hub->hdev;
		usb_lock_device(hdev);
		hub_handle_one(hub);
		usb_unlock_device(hdev);
		kref_put(&hub->kref, hub_release);
	}
}

static bool hub_events_pending(void)
{
	spin_irqsave_guard guard(&hub_event_lock);
	return !list_empty(&hub_event_list);
}

static int hub_thread(void *)
{
	do {
		hub_events();
		DEFINE_WAIT(wait);
		// Joining the wait queue before testing the list closes the gap in which a kick could be
		// missed: one that comes after the test sets the thread running again, and schedule
		// returns. A stop request ends the loop only once the list is empty.
		prepare_to_wait(&khubd_wait, &wait, TASK_INTERRUPTIBLE);
		if (!hub_events_pending() && !kthread_should_stop())
			schedule();
		finish_wait(&khubd_wait, &wait);
	} while (!kthread_should_stop() || hub_events_pending());
	return 0;
}

// Either match is enough: the class may stand in the device descriptor or in the interface. The
// empty entry ends the table.
static const struct usb_id_entry hub_id_table[] = {
	{.match_flags = USB_MATCH_DEV_CLASS, .bDeviceClass = USB_CLASS_HUB},
	{.match_flags = USB_MATCH_INT_CLASS, .bInterfaceClass = USB_CLASS_HUB},
	{},
};

static struct usb_driver hub_driver = {
	.name = "hub",
	.probe = hub_probe,
	.disconnect = hub_disconnect,
	.ioctl = hub_ioctl,
	.pre_reset = hub_pre_reset,
	.post_reset = hub_post_reset,
	.id_table = hub_id_table,
	.supports_autosuspend = 1,
};

// Hubs may bind as soon as the driver is registered; their events wait on the list until the
// thread runs. If the thread cannot be created, the registration is undone, so a failure leaves
// nothing behind.
int usb_hub_start(void)
{
	if (usb_register(&hub_driver) < 0) {
		printk(KERN_ERR "%s: can't register hub driver\n", USBCORE_NAME);
		return -1;
	}
	struct task_struct *task = kthread_create(hub_thread, nullptr, "khubd");
	if (!IS_ERR(task)) {
		khubd_task = task;
		wake_up_process(task);
		return 0;
	}
	usb_deregister(&hub_driver);
	printk(KERN_ERR "%s: can't start khubd\n", USBCORE_NAME);
	return -1;
}

void usb_hub_exit(void)
{
	// khubd is stopped before the driver goes, so that it handles no hub while deregistration
	// unbinds them. The pointer is null if the start failed.
	if (khubd_task)
		kthread_stop(khubd_task);
	khubd_task = nullptr;
	usb_deregister(&hub_driver);
}

}
