// drivers/usb/core/devices.cpp: the devices list, a text file listing every
// device of every bus with its descriptors, configurations, interfaces,
// endpoints and drivers, one line each in the format tools parse. The
// text is made anew on every read; pollers hear of devices coming and
// going.
#include "usb_core.h"
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/poll.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <orvane/wait.h>
#include <orvane/blkdev.h>

namespace {

// One device's text is made in a work buffer of two pages; its lines stop
// this far before the end, leaving room for the longest line.
constexpr size_t DUMP_BUF_SIZE = 8192;
constexpr size_t DUMP_LIMIT = DUMP_BUF_SIZE - 256;
constexpr int MAX_TOPO_LEVEL = 6;

const char format_topo[] = "\nT:  Bus=%2.2d Lev=%2.2d Prnt=%2.2d Port=%2.2d Cnt=%2.2d Dev#=%3d Spd=%-4s MxCh=%2d\n";
const char format_bandwidth[] = "B:  Alloc=%3d/%3d us (%2d%%), #Int=%3d, #Iso=%3d\n";
const char format_device1[] = "D:  Ver=%2x.%02x Cls=%02x(%-5s) Sub=%02x Prot=%02x MxPS=%2d #Cfgs=%3d\n";
const char format_device2[] = "P:  Vendor=%04x ProdID=%04x Rev=%2x.%02x\n";
const char format_config[] = "C:%c #Ifs=%2d Cfg#=%2d Atr=%02x MxPwr=%3dmA\n";
const char format_iad[] = "A:  FirstIf#=%2d IfCount=%2d Cls=%02x(%-5s) Sub=%02x Prot=%02x\n";
const char format_iface[] = "I:%c If#=%2d Alt=%2d #EPs=%2d Cls=%02x(%-5s) Sub=%02x Prot=%02x Driver=%s\n";
const char format_endpt[] = "E:  Ad=%02x(%c) Atr=%02x(%-4s) MxPS=%4d Ivl=%d%cs\n";

// Bumped at every device or bus added or removed; pollers compare.
atomic_t device_event_count;
DECLARE_WAIT_QUEUE_HEAD(device_event_wait);

// What a poller saw last.
struct usb_devlist_poll_state {
	int lastev;
};

const char *class_decode(int cls)
{
	switch (cls) {
	case 0x00: return ">ifc";
	case 0x01: return "audio";
	case 0x02: return "comm.";
	case 0x03: return "HID";
	case 0x05: return "PID";
	case 0x06: return "still";
	case 0x07: return "print";
	case 0x08: return "stor.";
	case 0x09: return "hub";
	case 0x0a: return "data";
	case 0x0b: return "scard";
	case 0x0d: return "c-sec";
	case 0x0e: return "video";
	case 0xe0: return "wlcon";
	case 0xef: return "misc";
	case 0xfe: return "app.";
	case 0xff: return "vend.";
	default: return "unk.";
	}
}

const char *speed_name(enum usb_device_speed speed)
{
	switch (speed) {
	case USB_SPEED_UNKNOWN:
	case USB_SPEED_FULL: return "12";
	case USB_SPEED_LOW: return "1.5";
	case USB_SPEED_HIGH: return "480";
	case USB_SPEED_SUPER: return "5000";
	default: return "??";
	}
}

// One device's text. Once a line would start past the limit, the rest of
// the device's lines are dropped.
struct dump_text {
	char *buf;
	size_t len;
	bool truncated;

	__printf(2, 3) void line(const char *fmt, ...)
	{
		if (truncated)
			return;
		if (len > DUMP_LIMIT) {
			truncated = true;
			return;
		}
		va_list args;
		va_start(args, fmt);
		len += (size_t)vscnprintf(buf + len, DUMP_BUF_SIZE - len, fmt, args);
		va_end(args);
	}
	// The lines that are always there, before the limit applies.
	__printf(2, 3) void head(const char *fmt, ...)
	{
		va_list args;
		va_start(args, fmt);
		len += (size_t)vscnprintf(buf + len, DUMP_BUF_SIZE - len, fmt, args);
		va_end(args);
	}
};

// 2^(bInterval - 1); the parser keeps bInterval within 1..16 for these.
unsigned pow2_interval(u8 binterval)
{
	unsigned exp = binterval < 1 ? 1 : binterval > 16 ? 16 : binterval;
	return 1u << (exp - 1);
}

void dump_endpoint(dump_text *t, const struct usb_device *udev, const struct usb_endpoint_descriptor *desc)
{
	bool fast = udev->speed == USB_SPEED_HIGH || udev->speed == USB_SPEED_SUPER;
	bool in = desc->bEndpointAddress & USB_DIR_IN;
	char dir = in ? 'I' : 'O';
	unsigned interval = 0;
	const char *type;
	switch (desc->bmAttributes & USB_ENDPOINT_XFERTYPE_MASK) {
	case USB_ENDPOINT_XFER_CONTROL:
		type = "Ctrl";
		if (udev->speed == USB_SPEED_HIGH) // microframes per NAK
			interval = desc->bInterval;
		dir = 'B';
		break;
	case USB_ENDPOINT_XFER_ISOC:
		type = "Isoc";
		interval = pow2_interval(desc->bInterval);
		break;
	case USB_ENDPOINT_XFER_BULK:
		type = "Bulk";
		if (udev->speed == USB_SPEED_HIGH && !in)
			interval = desc->bInterval;
		break;
	default:
		type = "Int.";
		interval = fast ? pow2_interval(desc->bInterval) : desc->bInterval;
		break;
	}
	unsigned us = interval * (fast ? 125 : 1000);
	char unit = 'u';
	if (us % 1000 == 0) {
		us /= 1000;
		unit = 'm';
	}

	// High-bandwidth endpoints move up to three packets per microframe.
	unsigned wmp = le16_to_cpu(desc->wMaxPacketSize);
	unsigned bandwidth = wmp & 0x7ff;
	if (udev->speed == USB_SPEED_HIGH) {
		switch (wmp & (3 << 11)) {
		case 1 << 11:
			bandwidth *= 2;
			break;
		case 2 << 11:
			bandwidth *= 3;
			break;
		}
	}
	t->line(format_endpt, desc->bEndpointAddress, dir, desc->bmAttributes, type, bandwidth, us, unit);
}

// The interface of the active configuration with that number, if made.
struct usb_interface *active_interface(const struct usb_host_config *config, unsigned ifnum)
{
	unsigned n = config->desc.bNumInterfaces;
	for (unsigned i = 0; i < n && i < USB_MAXINTERFACES; i++) {
		struct usb_interface *intf = config->interface[i];
		if (intf && intf->altsetting && intf->altsetting[0].desc.bInterfaceNumber == ifnum)
			return intf;
	}
	return nullptr;
}

void dump_interface(dump_text *t, const struct usb_device *udev, const struct usb_host_config *config,
		    bool active, const struct usb_host_interface *alt)
{
	const struct usb_interface_descriptor *desc = &alt->desc;
	struct usb_interface *intf = active ? active_interface(config, desc->bInterfaceNumber) : nullptr;
	const char *driver_name = "";
	bool is_cur = false;
	if (intf) {
		driver_name = intf->dev.driver ? intf->dev.driver->name : "(none)";
		is_cur = intf->cur_altsetting && intf->cur_altsetting->desc.bAlternateSetting == desc->bAlternateSetting;
	}
	t->line(format_iface, is_cur ? '*' : ' ', desc->bInterfaceNumber, desc->bAlternateSetting,
		desc->bNumEndpoints, desc->bInterfaceClass, class_decode(desc->bInterfaceClass),
		desc->bInterfaceSubClass, desc->bInterfaceProtocol, driver_name);
	if (!alt->endpoint)
		return;
	for (unsigned i = 0; i < desc->bNumEndpoints && !t->truncated; i++)
		dump_endpoint(t, udev, &alt->endpoint[i].desc);
}

void dump_config(dump_text *t, const struct usb_device *udev, const struct usb_host_config *config, bool active)
{
	const struct usb_config_descriptor *desc = &config->desc;
	t->line(format_config, active ? '*' : ' ', desc->bNumInterfaces, desc->bConfigurationValue,
		desc->bmAttributes, desc->bMaxPower * 2);
	for (int i = 0; i < USB_MAXIADS && config->intf_assoc[i]; i++) {
		const struct usb_interface_assoc_descriptor *iad = config->intf_assoc[i];
		t->line(format_iad, iad->bFirstInterface, iad->bInterfaceCount, iad->bFunctionClass,
			class_decode(iad->bFunctionClass), iad->bFunctionSubClass, iad->bFunctionProtocol);
	}
	for (unsigned i = 0; i < desc->bNumInterfaces && i < USB_MAXINTERFACES; i++) {
		const struct usb_interface_cache *intfc = config->intf_cache[i];
		if (!intfc)
			continue;
		for (unsigned j = 0; j < intfc->num_altsetting && !t->truncated; j++)
			dump_interface(t, udev, config, active, &intfc->altsetting[j]);
	}
}

void dump_device(dump_text *t, const struct usb_device *udev)
{
	const struct usb_device_descriptor *desc = &udev->descriptor;
	u16 bcdusb = le16_to_cpu(desc->bcdUSB);
	u16 bcddev = le16_to_cpu(desc->bcdDevice);
	t->line(format_device1, bcdusb >> 8, bcdusb & 0xff, desc->bDeviceClass, class_decode(desc->bDeviceClass),
		desc->bDeviceSubClass, desc->bDeviceProtocol, desc->bMaxPacketSize0, desc->bNumConfigurations);
	t->line(format_device2, le16_to_cpu(desc->idVendor), le16_to_cpu(desc->idProduct), bcddev >> 8,
		bcddev & 0xff);
	if (udev->manufacturer)
		t->line("S:  Manufacturer=%.100s\n", udev->manufacturer);
	if (udev->product)
		t->line("S:  Product=%.100s\n", udev->product);
	if (udev->serial)
		t->line("S:  SerialNumber=%.100s\n", udev->serial);
	if (!udev->config) {
		t->line("(null Cfg. desc.)\n");
		return;
	}
	for (unsigned i = 0; i < desc->bNumConfigurations && !t->truncated; i++) {
		const struct usb_host_config *config = &udev->config[i];
		dump_config(t, udev, config, config == udev->actconfig);
	}
}

// Where a read stands: the caller's buffer, what is left of its count, the
// bytes of text still to be skipped before the file position.
struct dump_cursor {
	io_buf buf;
	size_t nbytes;
	loff_t skip;
	loff_t *ppos;
};

// Called with usbdev locked: its text, then its children's, as far as the
// count goes. The bytes written, or a negative error.
ssize_t usb_device_dump(dump_cursor *c, struct usb_device *usbdev, struct usb_bus *bus, int level, int index,
			int count)
{
	if (c->nbytes == 0 || level > MAX_TOPO_LEVEL)
		return 0;
	char *pages = (char *)kmalloc(DUMP_BUF_SIZE, GFP_NOIO);
	if (!pages)
		return -ENOMEM;
	dump_text t{pages, 0, false};

	int parent_devnum = 0;
	if (usbdev->parent && usbdev->parent->devnum != -1)
		parent_devnum = usbdev->parent->devnum;
	t.head(format_topo, bus->busnum, level, parent_devnum, index, count, usbdev->devnum,
	       speed_name(usbdev->speed), usbdev->maxchild);
	if (level == 0) {
		int max = usbdev->speed == USB_SPEED_HIGH || usbdev->speed == USB_SPEED_SUPER ? 800 : 900;
		t.head(format_bandwidth, bus->bandwidth_allocated, max,
		       (bus->bandwidth_allocated * 100 + max / 2) / max, bus->bandwidth_int_reqs,
		       bus->bandwidth_isoc_reqs);
	}
	dump_device(&t, usbdev);
	if (t.truncated)
		t.head("(truncated)\n");

	ssize_t total = 0;
	loff_t length = (loff_t)t.len;
	if (length > c->skip) {
		size_t n = (size_t)(length - c->skip);
		if (n > c->nbytes)
			n = c->nbytes;
		if (copy_to_iobuf(c->buf, pages + c->skip, n)) {
			kfree(pages);
			return -EFAULT;
		}
		c->buf += n;
		*c->ppos += (loff_t)n;
		c->nbytes -= n;
		c->skip = 0;
		total = (ssize_t)n;
	} else {
		c->skip -= length;
	}
	kfree(pages);

	int cnt = 0;
	for (int chix = 0; chix < usbdev->maxchild && chix < USB_MAXCHILDREN; chix++) {
		struct usb_device *childdev = usbdev->children[chix];
		if (!childdev)
			continue;
		usb_lock_device(childdev);
		ssize_t ret = usb_device_dump(c, childdev, bus, level + 1, chix, ++cnt);
		usb_unlock_device(childdev);
		// What reached the reader stays counted; a failing subtree ends
		// the walk.
		if (ret < 0)
			return total;
		total += ret;
	}
	return total;
}

ssize_t usb_device_read(struct file *, io_buf buf, size_t nbytes, loff_t *ppos)
{
	if (*ppos < 0)
		return -EINVAL;
	if (nbytes == 0)
		return 0;
	if (!iobuf_access_ok(buf, nbytes))
		return -EFAULT;

	dump_cursor c{buf, nbytes, *ppos, ppos};
	ssize_t total = 0;
	mutex_lock(&usb_bus_list_lock);
	struct usb_bus *bus;
	list_for_each_entry(bus, &usb_bus_list, bus_list) {
		if (!bus->root_hub)
			continue;
		usb_lock_device(bus->root_hub);
		ssize_t ret = usb_device_dump(&c, bus->root_hub, bus, 0, 0, 0);
		usb_unlock_device(bus->root_hub);
		if (ret < 0) {
			mutex_unlock(&usb_bus_list_lock);
			return ret;
		}
		total += ret;
	}
	mutex_unlock(&usb_bus_list_lock);
	return total;
}

unsigned int usb_device_poll(struct file *file, struct poll_hook *wait)
{
	auto *st = (struct usb_devlist_poll_state *)file->private_data;
	unsigned int event_count;
	if (!st) {
		st = (struct usb_devlist_poll_state *)kmalloc(sizeof(*st), GFP_KERNEL);
		if (!st)
			return POLLIN;
		// The first poll of a file always finds something to read.
		st->lastev = atomic_read(&device_event_count) - 1;
		file->private_data = st;
	}
	if (file->f_mode & FMODE_READ)
		poll_wait(file, &device_event_wait, wait);
	event_count = (unsigned)atomic_read(&device_event_count);
	unsigned int mask = (unsigned)st->lastev != event_count ? POLLIN : 0;
	st->lastev = (int)event_count;
	return mask;
}

int usb_device_open(struct inode *, struct file *file)
{
	file->private_data = nullptr;
	return 0;
}

int usb_device_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
	return 0;
}

} // namespace

extern "C" {

// From the start or the current position only; both USB device files use it.
loff_t usb_device_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		file->f_pos = offset;
		return file->f_pos;
	case 1:
		file->f_pos += offset;
		return file->f_pos;
	default:
		return -EINVAL;
	}
}

const struct file_operations usb_devlist_fops = {
	.owner = nullptr,
	.llseek = usb_device_lseek,
	.read = usb_device_read,
	.poll = usb_device_poll,
	.open = usb_device_open,
	.release = usb_device_release,
};

void usb_devlist_event(void)
{
	atomic_inc(&device_event_count);
	wake_up(&device_event_wait);
}

}
