// drivers/usb/core/hub_port.cpp: from a port's connection change to a
// registered device and back: debounce, port reset, device numbers,
// addressing and the first descriptor reads, registration, the power
// budget, disconnection children first, and port disabling.
#include "hub.h"
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/jiffies.h>
#include <orvane/moduleparam.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>

extern "C" {

bool old_scheme_first;
module_param_named(old_scheme_first, "usbcore.old_scheme_first", old_scheme_first, bool, 0644);
bool use_both_schemes = true;
module_param_named(use_both_schemes, "usbcore.use_both_schemes", use_both_schemes, bool, 0644);
int initial_descriptor_timeout = USB_CTRL_GET_TIMEOUT;
module_param_named(initial_descriptor_timeout, "usbcore.initial_descriptor_timeout", initial_descriptor_timeout,
		   int, 0644);

DEFINE_MUTEX(usb_address0_mutex);
DECLARE_ANON_RWSEM(ehci_cf_port_reset_rwsem);
EXPORT_SYMBOL(ehci_cf_port_reset_rwsem);

#define HUB_DEBOUNCE_TIMEOUT 1500
#define HUB_DEBOUNCE_STEP 25
#define HUB_DEBOUNCE_STABLE 100
#define PORT_RESET_TRIES 5
#define SET_ADDRESS_TRIES 2
#define GET_DESCRIPTOR_TRIES 2
#define HUB_ROOT_RESET_TIME 50
#define HUB_SHORT_RESET_TIME 10
#define HUB_LONG_RESET_TIME 200
#define HUB_RESET_TIMEOUT 500
#define GET_DESCRIPTOR_BUFSIZE 64

// Control pipes to the default address, whatever the record's number.
static constexpr u32 usb_sndaddr0pipe() { return (u32)PIPE_CONTROL << 30; }
static constexpr u32 usb_rcvaddr0pipe() { return ((u32)PIPE_CONTROL << 30) | USB_DIR_IN; }

static bool use_new_scheme(int attempt) { return attempt / 2 == (int)old_scheme_first; }

static int hub_is_wusb(struct usb_hub *hub)
{
	return !hub->hdev->parent && bus_to_hcd(hub->hdev->bus)->wireless;
}

void usb_ep0_reinit(struct usb_device *udev)
{
	usb_disable_endpoint(udev, 0 + USB_DIR_IN, true);
	usb_disable_endpoint(udev, 0 + USB_DIR_OUT, true);
	usb_enable_endpoint(udev, &udev->ep0, true);
}
EXPORT_SYMBOL(usb_ep0_reinit);

int hub_port_disable(struct usb_hub *hub, int port, int set_state)
{
	struct usb_device *hdev = hub->hdev;
	int ret = 0;

	if (hdev->children[port - 1] && set_state)
		usb_set_device_state(hdev->children[port - 1], USB_STATE_NOTATTACHED);
	if (!hub->error && !hub_is_superspeed(hdev))
		ret = clear_port_feature(hdev, port, USB_PORT_FEAT_ENABLE);
	if (ret)
		hub_printk(KERN_ERR, hub, "cannot disable port %d (err = %d)\n", port, ret);
	return ret;
}

void hub_port_logical_disconnect(struct usb_hub *hub, int port)
{
	hub_port_disable(hub, port, 1);
	set_bit(port, hub->change_bits);
	hub_kick(hub);
}

int usb_request_device_removal(struct usb_device *udev)
{
	if (!udev->parent)
		return -EINVAL;
	struct usb_hub *hub = hdev_to_hub(udev->parent);
	if (!hub)
		return -ENODEV;
	set_bit(udev->portnum, hub->removed_bits);
	hub_port_logical_disconnect(hub, udev->portnum);
	return 0;
}

static int choose_devnum(struct usb_device *udev)
{
	struct usb_bus *bus = udev->bus;
	int devnum;

	if (udev->wusb) {
		// Wireless devices are numbered by their port.
		devnum = udev->portnum + 1;
		if (devnum > USB_MAX_DEVNUM || test_bit(devnum, bus->devmap))
			return -ENOTCONN;
	} else {
		int next = bus->devnum_next;
		if (next < 1 || next > USB_MAX_DEVNUM)
			next = 1;
		devnum = (int)find_next_zero_bit(bus->devmap, 128, next);
		if (devnum > USB_MAX_DEVNUM)
			devnum = (int)find_next_zero_bit(bus->devmap, 128, 1);
		if (devnum > USB_MAX_DEVNUM)
			return -ENOTCONN;
		bus->devnum_next = devnum >= USB_MAX_DEVNUM ? 1 : devnum + 1;
	}
	set_bit(devnum, bus->devmap);
	udev->devnum = devnum;
	return 0;
}

static void release_devnum(struct usb_device *udev)
{
	if (udev->devnum > 0) {
		clear_bit(udev->devnum, udev->bus->devmap);
		udev->devnum = -1;
	}
}

static void update_devnum(struct usb_device *udev, int devnum)
{
	if (!udev->wusb)
		udev->devnum = devnum;
}

static void hub_free_dev(struct usb_device *udev)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->free_dev && udev->parent)
		hcd->driver->free_dev(hcd, udev);
}

void usb_disconnect_device(struct usb_device **pdev)
{
	struct usb_device *udev = *pdev;
	if (!udev)
		return;

	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	udev_printk(KERN_NOTICE, udev, "USB disconnect, address %d\n", udev->devnum);

	usb_lock_device(udev);
	for (int i = 0; i < USB_MAXCHILDREN; i++)
		if (udev->children[i])
			usb_disconnect_device(&udev->children[i]);
	usb_disable_device(udev, 0);
	usb_hcd_synchronize_unlinks(udev);
	usb_ep_dev_remove(&udev->ep0);
	usb_unlock_device(udev);

	device_del(&udev->dev);
	release_devnum(udev);
	{
		spin_irqsave_guard guard(&device_state_lock);
		*pdev = nullptr;
	}
	hub_free_dev(udev);
	put_device(&udev->dev);
}
EXPORT_SYMBOL(usb_disconnect_device);

static const char unauthorized_string[] = "n/a (unauthorized)";

int usb_read_device_info(struct usb_device *udev)
{
	if (!udev->config) {
		int err = usb_read_configurations(udev);
		if (err < 0) {
			udev_printk(KERN_ERR, udev, "can't read configurations, error %d\n", err);
			return err;
		}
	}
	if (udev->wusb && !udev->authorized) {
		udev->product = kstrdup(unauthorized_string, GFP_KERNEL);
		udev->manufacturer = kstrdup(unauthorized_string, GFP_KERNEL);
		udev->serial = kstrdup(unauthorized_string, GFP_KERNEL);
	} else {
		udev->product = usb_cache_string(udev, udev->descriptor.iProduct);
		udev->manufacturer = usb_cache_string(udev, udev->descriptor.iManufacturer);
		udev->serial = usb_cache_string(udev, udev->descriptor.iSerialNumber);
	}
	return 0;
}

int usb_add_new_device(struct usb_device *udev)
{
	int err;

	if (udev->parent)
		udev->dev.power.flags &= ~DEVICE_POWER_CAN_WAKEUP;
	err = usb_read_device_info(udev);
	if (err < 0)
		goto fail;
	udev->dev.devt = MKDEV(USB_DEVICE_MAJOR, (udev->bus->busnum - 1) * 128 + (udev->devnum - 1));
	udev->dev.power.flags |= DEVICE_POWER_ASYNC_SUSPEND;
	err = device_add(&udev->dev);
	if (err) {
		udev_printk(KERN_ERR, udev, "can't device_add, error %d\n", err);
		goto fail;
	}
	// Without the endpoint's file the device still works.
	(void)usb_ep_dev_add(&udev->dev, &udev->ep0, udev);
	return 0;

fail:
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	return err;
}
EXPORT_SYMBOL(usb_add_new_device);

int hub_port_debounce(struct usb_hub *hub, int port)
{
	int stable_time = 0;
	u16 portchange, portstatus;
	unsigned connection = 0xffff;

	for (int total_time = 0;; total_time += HUB_DEBOUNCE_STEP) {
		int ret = hub_port_status(hub, port, &portstatus, &portchange);
		if (ret < 0)
			return ret;
		if (!(portchange & USB_PORT_STAT_C_CONNECTION) &&
		    (portstatus & USB_PORT_STAT_CONNECTION) == connection) {
			stable_time += HUB_DEBOUNCE_STEP;
			if (stable_time >= HUB_DEBOUNCE_STABLE)
				break;
		} else {
			stable_time = 0;
			connection = portstatus & USB_PORT_STAT_CONNECTION;
		}
		if (portchange & USB_PORT_STAT_C_CONNECTION)
			clear_port_feature(hub->hdev, port, USB_PORT_FEAT_C_CONNECTION);
		if (total_time >= HUB_DEBOUNCE_TIMEOUT)
			break;
		msleep(HUB_DEBOUNCE_STEP);
	}
	if (stable_time < HUB_DEBOUNCE_STABLE)
		return -ETIMEDOUT;
	return portstatus;
}

static int hub_port_wait_reset(struct usb_hub *hub, int port, struct usb_device *udev, unsigned delay)
{
	u16 portstatus, portchange;

	for (unsigned delay_time = 0; delay_time < HUB_RESET_TIMEOUT; delay_time += delay) {
		msleep(delay);
		int ret = hub_port_status(hub, port, &portstatus, &portchange);
		if (ret < 0)
			return ret;
		if (!(portstatus & USB_PORT_STAT_CONNECTION) || (portchange & USB_PORT_STAT_C_CONNECTION))
			return -ENOTCONN;
		if (!(portstatus & USB_PORT_STAT_RESET) && (portstatus & USB_PORT_STAT_ENABLE)) {
			if (hub_is_wusb(hub))
				udev->speed = USB_SPEED_WIRELESS;
			else if (hub_is_superspeed(hub->hdev))
				udev->speed = USB_SPEED_SUPER;
			else if (portstatus & USB_PORT_STAT_HIGH_SPEED)
				udev->speed = USB_SPEED_HIGH;
			else if (portstatus & USB_PORT_STAT_LOW_SPEED)
				udev->speed = USB_SPEED_LOW;
			else
				udev->speed = USB_SPEED_FULL;
			return 0;
		}
		if (delay_time >= 2 * HUB_SHORT_RESET_TIME)
			delay = HUB_LONG_RESET_TIME;
	}
	return -EBUSY;
}

int hub_port_reset(struct usb_hub *hub, int port, struct usb_device *udev, unsigned delay)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_hcd *hcd = bus_to_hcd(hdev->bus);
	int status = -ENODEV;

	// Keep EHCI from handing ports to its companions meanwhile.
	anon_down_read(&ehci_cf_port_reset_rwsem);
	for (int i = 0; i < PORT_RESET_TRIES; i++) {
		status = set_port_feature(hdev, port, USB_PORT_FEAT_RESET);
		if (status)
			hub_printk(KERN_ERR, hub, "cannot reset port %d (err = %d)\n", port, status);
		else
			status = hub_port_wait_reset(hub, port, udev, delay);

		if (status == 0) {
			msleep(10 + 40);
			update_devnum(udev, 0);
			if (hcd->driver->reset_device) {
				status = hcd->driver->reset_device(hcd, udev);
				if (status < 0) {
					printk(KERN_ERR "%s %s: Cannot reset HCD device state\n",
					       dev_driver_string(&udev->dev), dev_name(&udev->dev));
					delay = HUB_LONG_RESET_TIME;
					continue;
				}
			}
		}
		if (status >= 0 || status == -ENOTCONN || status == -ENODEV) {
			clear_port_feature(hdev, port, USB_PORT_FEAT_C_RESET);
			usb_set_device_state(udev, status ? USB_STATE_NOTATTACHED : USB_STATE_DEFAULT);
			goto done;
		}
		delay = HUB_LONG_RESET_TIME;
	}
	hub_printk(KERN_ERR, hub, "Cannot enable port %i.  Maybe the USB cable is bad?\n", port);
done:
	anon_up_read(&ehci_cf_port_reset_rwsem);
	return status;
}

static int hub_set_address(struct usb_device *udev, int devnum)
{
	struct usb_hcd *hcd = bus_to_hcd(udev->bus);
	int retval;

	if (!hcd->driver->address_device && devnum <= 1)
		return -EINVAL;
	if (udev->state == USB_STATE_ADDRESS)
		return 0;
	if (udev->state != USB_STATE_DEFAULT)
		return -EINVAL;
	if (hcd->driver->address_device)
		retval = hcd->driver->address_device(hcd, udev);
	else
		retval = usb_control_msg(udev, usb_sndaddr0pipe(), USB_REQ_SET_ADDRESS, 0, (u16)devnum, 0, nullptr,
					 0, USB_CTRL_SET_TIMEOUT);
	if (retval == 0) {
		update_devnum(udev, devnum);
		usb_set_device_state(udev, USB_STATE_ADDRESS);
		usb_ep0_reinit(udev);
	}
	return retval;
}

static const char *speed_word(enum usb_device_speed speed)
{
	switch (speed) {
	case USB_SPEED_LOW:
		return "low";
	case USB_SPEED_FULL:
		return "full";
	case USB_SPEED_HIGH:
		return "high";
	case USB_SPEED_WIRELESS:
		return "variable";
	default:
		return "?";
	}
}

// The 64-byte first read of the new scheme: the answer's byte 7 tells
// ep0's packet size before the device has an address.
static int read_descriptor64(struct usb_device *udev, u8 *max_packet)
{
	auto *buf = (u8 *)kzalloc(GET_DESCRIPTOR_BUFSIZE, GFP_NOIO);
	if (!buf)
		return -ENOMEM;
	int r = 0;
	for (int j = 0; j < 3; j++) {
		buf[7] = 0;
		r = usb_control_msg(udev, usb_rcvaddr0pipe(), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, USB_DT_DEVICE << 8,
				    0, buf, GET_DESCRIPTOR_BUFSIZE, initial_descriptor_timeout);
		switch (buf[7]) {
		case 8:
		case 16:
		case 32:
		case 64:
		case 255:
			if (r >= 2 && buf[1] == USB_DT_DEVICE) {
				r = 0;
				break;
			}
			[[fallthrough]];
		default:
			if (r == 0)
				r = -EPROTO;
			break;
		}
		if (r == 0)
			break;
	}
	*max_packet = buf[7];
	kfree(buf);
	return r;
}

int hub_port_init(struct usb_hub *hub, struct usb_device *udev, int port, int retry_counter)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_hcd *hcd = bus_to_hcd(hdev->bus);
	unsigned delay = HUB_SHORT_RESET_TIME;
	enum usb_device_speed oldspeed = udev->speed;
	int devnum = udev->devnum;
	int retval, i;

	if (!hdev->parent) {
		delay = HUB_ROOT_RESET_TIME;
		if (port == hdev->bus->otg_port)
			hdev->bus->b_hnp_enable = 0;
	}
	if (oldspeed == USB_SPEED_LOW)
		delay = HUB_LONG_RESET_TIME;

	mutex_lock(&usb_address0_mutex);

	retval = hub_port_reset(hub, port, udev, delay);
	if (retval < 0)
		goto fail;
	retval = -ENODEV;
	if (oldspeed != USB_SPEED_UNKNOWN && oldspeed != udev->speed)
		goto fail;
	oldspeed = udev->speed;

	switch (udev->speed) {
	case USB_SPEED_SUPER:
	case USB_SPEED_WIRELESS:
		udev->ep0.desc.wMaxPacketSize = cpu_to_le16(512);
		break;
	case USB_SPEED_HIGH:
	case USB_SPEED_FULL:
		udev->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
		break;
	case USB_SPEED_LOW:
		udev->ep0.desc.wMaxPacketSize = cpu_to_le16(8);
		break;
	default:
		goto fail;
	}

	if (udev->speed != USB_SPEED_SUPER)
		udev_printk(KERN_INFO, udev, "%s %s speed %sUSB device number %d using %s\n",
			    udev->config ? "reset" : "new", speed_word(udev->speed), udev->wusb ? "Wireless " : "",
			    devnum, hcd->driver->description);

	if (hdev->tt) {
		udev->tt = hdev->tt;
		udev->ttport = hdev->ttport;
	} else if (udev->speed != USB_SPEED_HIGH && hdev->speed == USB_SPEED_HIGH) {
		if (!hub->tt.hub) {
			udev_printk(KERN_ERR, udev, "parent hub has no TT\n");
			retval = -EINVAL;
			goto fail;
		}
		udev->tt = &hub->tt;
		udev->ttport = port;
	}

	for (i = 0; i < GET_DESCRIPTOR_TRIES; (++i, msleep(100))) {
		bool new_scheme = use_new_scheme(retry_counter) && !(hcd->driver->flags & HCD_USB3);
		if (new_scheme) {
			u8 max_packet = 0;
			int r = read_descriptor64(udev, &max_packet);
			if (r == -ENOMEM) {
				retval = -ENOMEM;
				continue;
			}
			udev->descriptor.bMaxPacketSize0 = max_packet;
			retval = hub_port_reset(hub, port, udev, delay);
			if (retval < 0)
				goto fail;
			if (oldspeed != udev->speed) {
				retval = -ENODEV;
				goto fail;
			}
			if (r) {
				udev_printk(KERN_ERR, udev, "device descriptor read/64, error %d\n", r);
				retval = -EMSGSIZE;
				continue;
			}
		}
		if (!udev->wusb) {
			for (int j = 0; j < SET_ADDRESS_TRIES; j++) {
				retval = hub_set_address(udev, devnum);
				if (retval >= 0)
					break;
				msleep(200);
			}
			if (retval < 0) {
				udev_printk(KERN_ERR, udev, "device not accepting address %d, error %d\n", devnum,
					    retval);
				goto fail;
			}
			if (udev->speed == USB_SPEED_SUPER) {
				devnum = udev->devnum;
				udev_printk(KERN_INFO, udev, "%s SuperSpeed USB device number %d using %s\n",
					    udev->config ? "reset" : "new", devnum, hcd->driver->description);
			}
			msleep(10);
			if (new_scheme)
				break;
		}
		retval = usb_get_device_descriptor(udev, 8);
		if (retval < 8) {
			udev_printk(KERN_ERR, udev, "device descriptor read/8, error %d\n", retval);
			if (retval >= 0)
				retval = -EMSGSIZE;
		} else {
			retval = 0;
			break;
		}
	}
	if (retval)
		goto fail;

	if (udev->descriptor.bMaxPacketSize0 == 0xff || udev->speed == USB_SPEED_SUPER)
		i = 512;
	else
		i = udev->descriptor.bMaxPacketSize0;
	if (le16_to_cpu(udev->ep0.desc.wMaxPacketSize) != i) {
		if (udev->speed == USB_SPEED_LOW || !(i == 8 || i == 16 || i == 32 || i == 64)) {
			udev_printk(KERN_ERR, udev, "Invalid ep0 maxpacket: %d\n", i);
			retval = -EMSGSIZE;
			goto fail;
		}
		if (udev->speed != USB_SPEED_FULL)
			udev_printk(KERN_WARNING, udev, "Using ep0 maxpacket: %d\n", i);
		udev->ep0.desc.wMaxPacketSize = cpu_to_le16((u16)i);
		usb_ep0_reinit(udev);
	}

	retval = usb_get_device_descriptor(udev, USB_DT_DEVICE_SIZE);
	if (retval < (int)sizeof(udev->descriptor)) {
		udev_printk(KERN_ERR, udev, "device descriptor read/all, error %d\n", retval);
		if (retval >= 0)
			retval = -ENOMSG;
		goto fail;
	}
	retval = 0;
	if (hcd->driver->update_device)
		hcd->driver->update_device(hcd, udev);
fail:
	if (retval) {
		hub_port_disable(hub, port, 0);
		update_devnum(udev, devnum);
	}
	mutex_unlock(&usb_address0_mutex);
	return retval;
}

// A high-speed device held to full speed by its full-speed parent.
static void check_highspeed(struct usb_hub *hub, struct usb_device *udev, int port)
{
	auto *qual = (struct usb_qualifier_descriptor *)kmalloc(sizeof(struct usb_qualifier_descriptor), GFP_KERNEL);
	if (!qual)
		return;
	int status = usb_get_descriptor(udev, USB_DT_DEVICE_QUALIFIER, 0, qual, sizeof(*qual));
	if (status == (int)sizeof(*qual)) {
		udev_printk(KERN_INFO, udev, "not running at top speed; connect to a high speed hub\n");
		if (hub->has_indicators) {
			hub->indicator[port - 1] = INDICATOR_GREEN_BLINK;
			schedule_delayed_work(&hub->leds, 0);
		}
	}
	kfree(qual);
}

static unsigned hub_power_remaining(struct usb_hub *hub)
{
	struct usb_device *hdev = hub->hdev;

	if (!hub->limited_power)
		return 0;
	int remaining = hdev->bus_mA - hub->descriptor->bHubContrCurrent;
	for (int port = 1; port <= hdev->maxchild; port++) {
		struct usb_device *udev = hdev->children[port - 1];
		int delta;
		if (!udev)
			continue;
		if (udev->actconfig)
			delta = udev->actconfig->desc.bMaxPower * 2;
		else if (port != udev->bus->otg_port || hdev->parent)
			delta = 100;
		else
			delta = 8;
		if (delta > (int)hub->mA_per_port)
			hub_printk(KERN_WARNING, hub, "%dmA is over %umA budget for port %d!\n", delta,
				   hub->mA_per_port, port);
		remaining -= delta;
	}
	if (remaining < 0) {
		hub_printk(KERN_WARNING, hub, "%dmA over power budget!\n", -remaining);
		remaining = 0;
	}
	return (unsigned)remaining;
}

void hub_port_connect_change(struct usb_hub *hub, int port, u16 portstatus, u16 portchange)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_hcd *hcd = bus_to_hcd(hdev->bus);
	u16 wHubCharacteristics = le16_to_cpu(hub->descriptor->wHubCharacteristics);
	struct usb_device *udev;
	int status = -ENODEV;

	if (hub->has_indicators) {
		set_port_led(hub, port, HUB_LED_AUTO);
		hub->indicator[port - 1] = INDICATOR_AUTO;
	}

	udev = hdev->children[port - 1];
	if ((portstatus & USB_PORT_STAT_CONNECTION) && udev && udev->state != USB_STATE_NOTATTACHED) {
		if (portstatus & USB_PORT_STAT_ENABLE) {
			// Still there and still enabled: nothing changed after all.
			clear_bit(port, hub->change_bits);
			return;
		}
	}
	if (udev)
		usb_disconnect_device(&hdev->children[port - 1]);
	clear_bit(port, hub->change_bits);
	if (!(portstatus & USB_PORT_STAT_CONNECTION) || (portchange & USB_PORT_STAT_C_CONNECTION))
		clear_bit(port, hub->removed_bits);

	if (portchange & (USB_PORT_STAT_C_CONNECTION | USB_PORT_STAT_C_ENABLE)) {
		status = hub_port_debounce(hub, port);
		if (status < 0) {
			if (printk_ratelimit())
				hub_printk(KERN_ERR, hub, "connect-debounce failed, port %d disabled\n", port);
			portstatus &= ~USB_PORT_STAT_CONNECTION;
		} else {
			portstatus = (u16)status;
		}
	}

	if (!(portstatus & USB_PORT_STAT_CONNECTION) || test_bit(port, hub->removed_bits)) {
		u16 power = hub_is_superspeed(hdev) ? USB_SS_PORT_STAT_POWER : USB_PORT_STAT_POWER;
		if ((wHubCharacteristics & HUB_CHAR_LPSM) < 2 && !(portstatus & power))
			set_port_feature(hdev, port, USB_PORT_FEAT_POWER);
		if (portstatus & USB_PORT_STAT_ENABLE)
			goto done;
		return;
	}

	for (int i = 0; i < hub_enum_tries(); i++) {
		udev = usb_device_alloc(hdev, hdev->bus, port);
		if (!udev) {
			hub_printk(KERN_ERR, hub, "couldn't allocate port %d usb_device\n", port);
			goto done;
		}
		usb_set_device_state(udev, USB_STATE_POWERED);
		udev->bus_mA = (u16)hub->mA_per_port;
		udev->level = hdev->level + 1;
		udev->wusb = hub_is_wusb(hub);
		udev->speed = hub_is_superspeed(hdev) ? USB_SPEED_SUPER : USB_SPEED_UNKNOWN;

		status = choose_devnum(udev);
		if (status < 0)
			goto loop;
		status = hub_port_init(hub, udev, port, i);
		if (status < 0)
			goto loop;

		usb_quirks_detect(udev);
		if (udev->quirks & USB_QUIRK_SLOW_INIT)
			msleep(1000);

		// A bus-powered hub cannot take its power from a port that has
		// only 100 mA to give.
		if (udev->descriptor.bDeviceClass == USB_CLASS_HUB && udev->bus_mA <= 100) {
			u16 devstat = 0;
			status = usb_get_status(udev, USB_RECIP_DEVICE, 0, &devstat);
			if (status < 2) {
				if (status >= 0)
					status = -EIO;
				goto loop_disable;
			}
			devstat = le16_to_cpu(devstat);
			if (!(devstat & (1 << USB_DEVICE_SELF_POWERED))) {
				udev_printk(KERN_ERR, udev, "can't connect bus-powered hub to this port\n");
				if (hub->has_indicators) {
					hub->indicator[port - 1] = INDICATOR_AMBER_BLINK;
					schedule_delayed_work(&hub->leds, 0);
				}
				status = -ENOTCONN;
				goto loop_disable;
			}
		}

		if (le16_to_cpu(udev->descriptor.bcdUSB) >= 0x0200 && udev->speed == USB_SPEED_FULL &&
		    highspeed_hubs != 0)
			check_highspeed(hub, udev, port);

		status = 0;
		{
			spin_irqsave_guard guard(&device_state_lock);
			if (hdev->state == USB_STATE_NOTATTACHED)
				status = -ENOTCONN;
			else
				hdev->children[port - 1] = udev;
		}
		if (!status) {
			status = usb_add_new_device(udev);
			if (status) {
				spin_irqsave_guard guard(&device_state_lock);
				hdev->children[port - 1] = nullptr;
			}
		}
		if (status)
			goto loop_disable;

		hub_power_remaining(hub);
		return;

	loop_disable:
		hub_port_disable(hub, port, 1);
	loop:
		usb_ep0_reinit(udev);
		release_devnum(udev);
		hub_free_dev(udev);
		usb_put_dev(udev);
		if (status == -ENOTCONN || status == -ENOTSUPP)
			break;
	}
	if (hdev->parent || !hcd->driver->port_handed_over || !hcd->driver->port_handed_over(hcd, port))
		hub_printk(KERN_ERR, hub, "unable to enumerate USB device on port %d\n", port);

done:
	hub_port_disable(hub, port, 1);
	if (hcd->driver->relinquish_port && !hdev->parent)
		hcd->driver->relinquish_port(hcd, port);
}

}
