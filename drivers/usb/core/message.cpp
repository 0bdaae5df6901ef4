// The core's synchronous side: blocking control, bulk and interrupt
// messages, scatter-gather requests, the standard reads built on them
// (descriptors, status, strings), and configuration and alternate-setting
// changes with the endpoint tables they rewrite.
#include "usb_core.h"
#include <orvane/ctype.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>
#include <orvane/kobject_uevent.h>
#include <orvane/mm.h>
#include <orvane/nls.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/scatterlist.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {

// Raw string descriptors are at most 255 bytes; cached strings are 127
// UTF-16 units of up to 3 UTF-8 bytes each, plus the terminator.
constexpr int STRING_RAW_SIZE = 256;
constexpr int STRING_CACHE_SIZE = 127 * 3 + 1;
constexpr int DEFAULT_LANGID = 0x0409;
// Lies below -1, the smallest value driver_set_config_work passes on, so a request marked with it
// is freed without touching the device.
constexpr int CONFIG_CANCELLED = -999;

const char *udev_drv(struct usb_device *udev) { return dev_driver_string(&udev->dev); }
const char *udev_name(struct usb_device *udev) { return dev_name(&udev->dev); }

struct usb_hcd *udev_hcd(struct usb_device *udev) { return bus_to_hcd(udev->bus); }

// A configuration request of a driver that cannot take the device lock.
struct set_config_request {
	struct usb_device *udev;
	int config;
	struct work work;
	struct list_head node;
};

DEFINE_SPINLOCK(set_config_lock);
LIST_HEAD(set_config_list);

// Asks for a string descriptor, retrying what flaky devices get wrong
// now and then: nothing at all, a stall, or another descriptor's bytes.
int usb_get_string(struct usb_device *dev, unsigned short langid, unsigned char index, void *buf, int size)
{
	int result = 0;
	for (int i = 0; i < 3; ++i) {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
					 (USB_DT_STRING << 8) + index, langid, buf, size, USB_CTRL_GET_TIMEOUT);
		if (result == 0 || result == -EPIPE)
			continue;
		// A zeroed header is let through: usb_string_sub repairs those.
		bool zeroed = result > 1 && !((u8 *)buf)[0] && !((u8 *)buf)[1];
		// Byte 1 of a descriptor is its type. A one-byte answer has no type to check and is
		// returned as it is.
		if (result > 1 && ((u8 *)buf)[1] != USB_DT_STRING && !zeroed) {
			result = -ENODATA;
			continue;
		}
		break;
	}
	return result;
}

// Some devices send a string with its first two bytes zeroed: when what
// follows looks like ASCII in UTF-16, take its length from that.
void usb_try_string_workarounds(unsigned char *buf, int *length)
{
	if (*length < 4 || !isprint(buf[2]) || buf[3])
		return;
	// Counts pairs of a printable byte and a zero. For the bytes 00 00 41 00 42 00 00 00 it stops
	// at offset 6, so buf[0] and the length both become 6: the header and two characters.
	int newlength = 2;
	while (newlength + 1 < *length && isprint(buf[newlength]) && !buf[newlength + 1])
		newlength += 2;
	buf[0] = (unsigned char)newlength;
	*length = newlength;
}

// Reads one string descriptor into buf (STRING_RAW_SIZE bytes); the even
// length of what is usable, or an error.
int usb_string_sub(struct usb_device *dev, unsigned langid, unsigned index, unsigned char *buf)
{
	int rc;
	// Try the maximum first: some devices fail a 2-byte read of the
	// length, others cannot stand the 255-byte one.
	if (dev->quirks & USB_QUIRK_NO_255_STRING_READ)
		rc = -EIO;
	else
		rc = usb_get_string(dev, langid, index, buf, 255);
	if (rc < 2) {
		// The fallback takes two steps: the 2-byte header gives the length in buf[0], then a
		// second read asks for just that many bytes.
		rc = usb_get_string(dev, langid, index, buf, 2);
		if (rc == 2)
			rc = usb_get_string(dev, langid, index, buf, buf[0]);
	}
	if (rc >= 2) {
		if (!buf[0] && !buf[1])
			usb_try_string_workarounds(buf, &rc);
		// The device may send more than its descriptor claims, or less; the smaller figure wins.
		// With 9 bytes read and buf[0] at 8 the result is 8; with 7 read and buf[0] at 8 it is 6.
		if (buf[0] < rc)
			rc = buf[0];
		rc &= ~1; // a UTF-16 string has an even length
	}
	if (rc < 2)
		rc = rc < 0 ? rc : -EINVAL;
	return rc;
}

// Learns the device's first language from string descriptor 0, once.
int string_langid(struct usb_device *dev, unsigned char *tbuf)
{
	if (dev->have_langid)
		return 0;
	if (dev->string_langid < 0)
		return -EPIPE;
	int err = usb_string_sub(dev, 0, 0, tbuf);
	// Descriptor 0 needs 4 bytes to hold one language: a 2-byte header and a 16-bit code.
	// usb_string_sub returns even lengths, so the short case is a bare header of 2.
	if (err == -ENODATA || (err > 0 && err < 4)) {
		dev->string_langid = DEFAULT_LANGID;
		dev->have_langid = 1;
		printk(KERN_ERR "%s %s: string descriptor 0 malformed (err = %d), defaulting to 0x%04x\n",
		       udev_drv(dev), udev_name(dev), err, dev->string_langid);
		return 0;
	}
	if (err < 0) {
		printk(KERN_ERR "%s %s: string descriptor 0 read error: %d\n", udev_drv(dev), udev_name(dev), err);
		dev->string_langid = -1; // never ask this device for strings again
		return -EPIPE;
	}
	dev->string_langid = tbuf[2] | (tbuf[3] << 8);
	dev->have_langid = 1;
	return 0;
}

// Frees as many URBs as entries says, which is why usb_sg_init lowers entries to the number really
// allocated before it calls this on failure.
void sg_clean(struct usb_sg_request *io)
{
	if (io->urbs) {
		for (int i = 0; i < io->entries; i++)
			usb_free_urb(io->urbs[i]);
		kfree(io->urbs);
		io->urbs = nullptr;
	}
	io->dev = nullptr;
}

// Completion of one URB of a request, in whatever context the controller gives it back, hence the
// irqsave lock. The first real error becomes io->status, which also stops the submit loop of
// usb_sg_wait.
void sg_complete(struct urb *urb)
{
	auto *io = (struct usb_sg_request *)urb->context;
	int status = urb->status;
	u32 flags;

	spin_lock_irqsave(&io->lock, flags);
	// Once the request failed, later URBs may still have moved data
	// before their unlink took: a driver then cannot trust the bytes.
	if (io->status && (io->status != -ECONNRESET || status != -ECONNRESET) && urb->actual_length) {
		struct device *hc = io->dev && io->dev->bus ? io->dev->bus->controller : nullptr;
		printk(KERN_ERR "%s %s: dev %s ep%d%s scatterlist error %d/%d\n", hc ? dev_driver_string(hc) : "",
		       hc ? dev_name(hc) : "", io->dev ? io->dev->devpath : "?", usb_pipeendpoint(urb->pipe),
		       usb_pipein(urb->pipe) ? "in" : "out", status, io->status);
	}
	// An unlinked URB reports -ECONNRESET, so that status is not recorded here as a cause;
	// usb_sg_cancel sets it in io->status itself.
	if (io->status == 0 && status && status != -ECONNRESET) {
		io->status = status;
		// The rest of the request is of no use now: unlink what is
		// still queued after this URB.
		spin_unlock_irqrestore(&io->lock, flags);
		// The scan skips URBs with a null dev and must still find this one, so urb->dev may be
		// cleared only afterwards. With four URBs and an error on the second, the third and fourth
		// are unlinked if still queued. The lock is not held here because an unlink can bring in
		// sg_complete for another URB, which takes it.
		bool found = false;
		for (int i = 0; i < io->entries; i++) {
			struct urb *u = io->urbs[i];
			if (!u || !u->dev)
				continue;
			if (found) {
				int retval = usb_unlink_urb(u);
				if (retval != -EINPROGRESS && retval != -ENODEV && retval != -EBUSY)
					printk(KERN_ERR "%s, unlink --> %d\n", "sg_complete", retval);
			} else if (u == urb) {
				found = true;
			}
		}
		spin_lock_irqsave(&io->lock, flags);
	}
	// A null dev marks the URB as no longer queued; the loop above and the one in usb_sg_cancel
	// skip it.
	urb->dev = nullptr;
	io->bytes += urb->actual_length;
	io->count--;
	if (!io->count)
		complete(&io->complete);
	spin_unlock_irqrestore(&io->lock, flags);
}

// Marks requests instead of removing them, since each one still belongs to its work item, which
// drops the device reference and frees the memory.
void cancel_async_set_config(struct usb_device *udev)
{
	spin_guard g(&set_config_lock);
	struct set_config_request *req;
	list_for_each_entry(req, &set_config_list, node) {
		if (req->udev == udev)
			req->config = CONFIG_CANCELLED;
	}
}

// The IAD a configuration gives interface index inum, if any.
struct usb_interface_assoc_descriptor *find_iad(struct usb_device *dev, struct usb_host_config *config, unsigned inum)
{
	struct usb_interface_assoc_descriptor *found = nullptr;
	for (int i = 0; i < USB_MAXIADS; i++) {
		struct usb_interface_assoc_descriptor *iad = config->intf_assoc[i];
		if (!iad || iad->bInterfaceCount == 0)
			continue;
		unsigned first = iad->bFirstInterface;
		// The range is inclusive: bFirstInterface 2 with a count of 2 covers 2 and 3. A count of 0
		// would put last below first, or wrap it when first is 0, and was skipped above.
		unsigned last = first + iad->bInterfaceCount - 1;
		if (inum < first || inum > last)
			continue;
		if (!found)
			found = iad;
		else
			printk(KERN_ERR "%s %s: Interface #%d referenced by multiple IADs\n", udev_drv(dev), udev_name(dev),
			       inum);
	}
	return found;
}

// Alternate setting 0, or the first one when a device numbers them oddly.
struct usb_host_interface *default_altsetting(struct usb_interface *intf)
{
	struct usb_host_interface *alt = usb_altnum_to_altsetting(intf, 0);
	return alt ? alt : &intf->altsetting[0];
}

void free_new_interfaces(struct usb_interface **intfs, int n)
{
	if (!intfs)
		return;
	// These are plain zeroed allocations, not yet initialised as devices, so kfree is enough.
	// After device_initialize an interface goes through put_device and usb_release_interface
	// instead.
	for (int i = 0; i < n; i++)
		kfree(intfs[i]);
	kfree(intfs);
}

// Gives back the bandwidth of interfaces [0, upto) that a reset moved to
// their default setting.
void undo_reset_bandwidth(struct usb_device *dev, struct usb_host_config *config, int upto)
{
	// Old and new are swapped against the forward step in usb_reset_configuration. cur_altsetting
	// still names the old setting here, since it moves only after the device has accepted the
	// request.
	for (int i = upto - 1; i >= 0; i--) {
		struct usb_interface *intf = config->interface[i];
		struct usb_host_interface *alt = default_altsetting(intf);
		if (alt == intf->cur_altsetting)
			continue;
		usb_hcd_alloc_bandwidth(dev, nullptr, alt, intf->cur_altsetting);
	}
}

void driver_set_config_work(struct work *work)
{
	auto *req = container_of(work, struct set_config_request, work);
	struct usb_device *udev = req->udev;

	usb_lock_device(udev);
	{
		spin_guard g(&set_config_lock);
		list_del(&req->node);
	}
	// The request is off the list by now, so cancel_async_set_config can no longer change config,
	// not even when it runs inside the call below.
	if (req->config >= -1) // skipped when a later change cancelled it
		usb_set_configuration(udev, req->config);
	usb_unlock_device(udev);
	usb_put_dev(udev);
	kfree(req);
}

} // namespace

extern "C" {

void usb_api_blocking_completion(struct urb *urb)
{
	complete((struct completion *)urb->context);
}
EXPORT_SYMBOL(usb_api_blocking_completion);

// Takes over the caller's reference to urb and frees it on every path, a failed submit included.
// The URB's completion function must signal the completion in context, as
// usb_api_blocking_completion does, because context is pointed at one on this stack. A timeout of
// 0 or less waits without limit.
int usb_start_wait_urb(struct urb *urb, int timeout, int *actual_length)
{
	struct completion done;
	init_completion(&done);
	urb->context = &done;
	urb->actual_length = 0;

	int retval = usb_submit_urb(urb, GFP_NOIO);
	if (retval == 0) {
		if (timeout > 0) {
			if (!wait_for_completion_timeout(&done, msecs_to_jiffies(timeout))) {
				// Killed before we return, so the caller may reuse the buffer.
				usb_kill_urb(urb);
				// -ENOENT is the status of an URB that usb_kill_urb stopped, hence a timeout. If
				// the transfer finished just before the kill, its own status counts.
				retval = urb->status == -ENOENT ? -ETIMEDOUT : urb->status;
			} else {
				retval = urb->status;
			}
		} else {
			wait_for_completion(&done);
			retval = urb->status;
		}
	}
	if (actual_length)
		*actual_length = (int)urb->actual_length;
	usb_free_urb(urb);
	return retval;
}
EXPORT_SYMBOL(usb_start_wait_urb);

// Builds the setup packet, then lets usb_start_wait_urb do the transfer and free the URB. The
// result is the number of data bytes moved or a negative error, so a short answer shows as a value
// smaller than size.
int usb_control_msg(struct usb_device *dev, u32 pipe, u8 request, u8 requesttype, u16 value, u16 index,
		    void *data, u16 size, int timeout)
{
	// The packet comes from the heap because controllers may fetch it by DMA, which a stack buffer
	// does not allow. GFP_NOIO keeps the allocation from starting block I/O that might itself
	// depend on a USB device.
	auto *dr = (struct usb_ctrl_setup *)kmalloc(sizeof(struct usb_ctrl_setup), GFP_NOIO);
	if (!dr)
		return -ENOMEM;
	dr->bRequestType = requesttype;
	dr->bRequest = request;
	dr->wValue = cpu_to_le16(value);
	dr->wIndex = cpu_to_le16(index);
	dr->wLength = cpu_to_le16(size);

	struct urb *urb = usb_alloc_urb(0, GFP_NOIO);
	if (!urb) {
		kfree(dr);
		return -ENOMEM;
	}
	usb_fill_control_urb(urb, dev, pipe, (unsigned char *)dr, data, size, usb_api_blocking_completion,
			     nullptr);
	int length = 0;
	int ret = usb_start_wait_urb(urb, timeout, &length);
	kfree(dr);
	return ret < 0 ? ret : length;
}
EXPORT_SYMBOL(usb_control_msg);

int usb_bulk_msg(struct usb_device *dev, u32 pipe, void *data, int len, int *actual_length, int timeout)
{
	// usb_enable_endpoint fills these tables, so an endpoint that belongs to a setting not in
	// force is not found and gives -EINVAL.
	struct usb_host_endpoint *ep = (usb_pipein(pipe) ? dev->ep_in : dev->ep_out)[usb_pipeendpoint(pipe)];
	if (!ep || len < 0)
		return -EINVAL;
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!urb)
		return -ENOMEM;
	if (usb_endpoint_xfer_int(&ep->desc)) {
		// The transfer type sits in the top two bits of the pipe. A caller may pass a bulk pipe
		// for an interrupt endpoint; the type is then rewritten, while device, endpoint and
		// direction stay as they were.
		pipe = (pipe & ~(3u << 30)) | ((u32)PIPE_INTERRUPT << 30);
		usb_fill_int_urb(urb, dev, pipe, data, len, usb_api_blocking_completion, nullptr, ep->desc.bInterval);
	} else {
		usb_fill_bulk_urb(urb, dev, pipe, data, len, usb_api_blocking_completion, nullptr);
	}
	return usb_start_wait_urb(urb, timeout, actual_length);
}
EXPORT_SYMBOL(usb_bulk_msg);

int usb_interrupt_msg(struct usb_device *dev, u32 pipe, void *data, int len, int *actual_length, int timeout)
{
	return usb_bulk_msg(dev, pipe, data, len, actual_length, timeout);
}
EXPORT_SYMBOL(usb_interrupt_msg);

int usb_get_descriptor(struct usb_device *dev, unsigned char desctype, unsigned char descindex, void *buf, int size)
{
	if (size < 0 || size > 0xffff)
		return -EINVAL;
	memset(buf, 0, size);
	int result = 0;
	for (int i = 0; i < 3; ++i) {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
					 (desctype << 8) + descindex, 0, buf, (u16)size, USB_CTRL_GET_TIMEOUT);
		// A timeout ends the loop, as that try has already waited the full USB_CTRL_GET_TIMEOUT.
		// Other errors, empty answers and descriptors of the wrong type use up to three tries, and
		// the last result is returned.
		if (result == -ETIMEDOUT)
			break;
		if (result <= 0)
			continue;
		if (result > 1 && ((u8 *)buf)[1] != desctype) {
			result = -ENODATA;
			continue;
		}
		break;
	}
	return result;
}
EXPORT_SYMBOL(usb_get_descriptor);

int usb_get_device_descriptor(struct usb_device *dev, unsigned size)
{
	if (size > sizeof(dev->descriptor))
		return -EINVAL;
	auto *desc = (struct usb_device_descriptor *)kmalloc(sizeof(struct usb_device_descriptor), GFP_NOIO);
	if (!desc)
		return -ENOMEM;
	// Read into a separate heap buffer, so an error leaves dev->descriptor as it was.
	// usb_get_descriptor zeroes the buffer first: with size 18 and 8 bytes received, the other 10
	// are copied as zeros.
	int ret = usb_get_descriptor(dev, USB_DT_DEVICE, 0, desc, size);
	if (ret >= 0)
		memcpy(&dev->descriptor, desc, size);
	kfree(desc);
	return ret;
}
EXPORT_SYMBOL(usb_get_device_descriptor);

int usb_get_status(struct usb_device *dev, int type, int target, void *data)
{
	// Zeroed, so a failed read hands back zeros rather than old heap bytes.
	auto *status = (le16 *)kzalloc(sizeof(le16), GFP_KERNEL);
	if (!status)
		return -ENOMEM;
	int ret = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_STATUS, USB_DIR_IN | (type & 0x7f), 0,
				  (u16)target, status, sizeof(*status), USB_CTRL_GET_TIMEOUT);
	memcpy(data, status, sizeof(*status));
	kfree(status);
	return ret;
}
EXPORT_SYMBOL(usb_get_status);

void usb_reset_endpoint(struct usb_device *dev, unsigned epaddr)
{
	unsigned epnum = epaddr & USB_ENDPOINT_NUMBER_MASK;
	struct usb_host_endpoint *ep = (epaddr & USB_DIR_IN) ? dev->ep_in[epnum] : dev->ep_out[epnum];
	if (ep)
		usb_hcd_reset_endpoint(dev, ep);
}
EXPORT_SYMBOL(usb_reset_endpoint);

int usb_clear_halt(struct usb_device *dev, u32 pipe)
{
	// endp is rebuilt in the form of bEndpointAddress, so endpoint 1 IN becomes 0x81. That is both
	// the wIndex of the request and the argument usb_reset_endpoint expects.
	unsigned endp = usb_pipeendpoint(pipe);
	if (usb_pipein(pipe))
		endp |= USB_DIR_IN;
	// The halt is cleared whether or not the device reports one: some
	// devices get their status wrong.
	int result = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_CLEAR_FEATURE, USB_RECIP_ENDPOINT,
				     USB_ENDPOINT_HALT, endp, nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (result < 0)
		return result;
	// The device's toggle went back to DATA0; ours must follow.
	usb_reset_endpoint(dev, endp);
	return 0;
}
EXPORT_SYMBOL(usb_clear_halt);

int usb_get_string_langid(struct usb_device *dev)
{
	if (dev->have_langid)
		return 0;
	auto *tbuf = (unsigned char *)kmalloc(STRING_RAW_SIZE, GFP_NOIO);
	if (!tbuf)
		return -ENOMEM;
	int err = string_langid(dev, tbuf);
	kfree(tbuf);
	return err;
}

int usb_string(struct usb_device *dev, int index, char *buf, size_t size)
{
	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	// Descriptor indexes are one byte; 0 is the language table.
	if (size == 0 || !buf || index <= 0 || index > 0xff)
		return -EINVAL;
	buf[0] = 0;
	auto *tbuf = (unsigned char *)kmalloc(STRING_RAW_SIZE, GFP_NOIO);
	if (!tbuf)
		return -ENOMEM;

	int err = string_langid(dev, tbuf);
	if (err >= 0)
		err = usb_string_sub(dev, dev->string_langid, index, tbuf);
	if (err >= 0) {
		int maxlen = size - 1 > 0x7fffffff ? 0x7fffffff : (int)(size - 1);
		// err holds the even descriptor length here. A length of 10 less the 2-byte header makes 4
		// UTF-16 units, and maxlen keeps one byte of buf for the terminator.
		err = utf16s_to_utf8s((const u16 *)&tbuf[2], (err - 2) / 2, UTF16_LITTLE_ENDIAN, (u8 *)buf, maxlen);
		buf[err] = 0;
	}
	kfree(tbuf);
	return err;
}
EXPORT_SYMBOL(usb_string);

char *usb_cache_string(struct usb_device *udev, int index)
{
	if (index <= 0)
		return nullptr;
	char *smallbuf = nullptr;
	auto *buf = (char *)kmalloc(STRING_CACHE_SIZE, GFP_NOIO);
	if (buf) {
		int len = usb_string(udev, index, buf, STRING_CACHE_SIZE);
		if (len > 0) {
			// ++len makes room for the terminator usb_string wrote, so the copy takes it along. If
			// this exact-size allocation fails, the large buffer is handed out instead; either way
			// the caller owns the result.
			smallbuf = (char *)kmalloc(++len, GFP_NOIO);
			if (!smallbuf)
				return buf;
			memcpy(smallbuf, buf, len);
		}
		kfree(buf);
	}
	return smallbuf;
}

// Prepares one URB per list entry, or a single URB for the whole list when the controller takes
// lists; nothing is submitted before usb_sg_wait. If an allocation fails, what was allocated here
// is freed again. A length of 0 means the sum of the entries.
int usb_sg_init(struct usb_sg_request *io, struct usb_device *dev, u32 pipe, unsigned period, struct sg_entry *sg,
		int nents, size_t length, gfp_t mem_flags)
{
	if (!io || !dev || !sg || usb_pipecontrol(pipe) || usb_pipeisoc(pipe) || nents <= 0)
		return -EINVAL;

	__raw_spin_lock_init(&io->lock.rlock, "&(&io->lock)->rlock", nullptr);
	io->dev = dev;
	io->pipe = pipe;

	// A controller that takes lists gets the whole request in one URB.
	bool use_sg = dev->bus->sg_tablesize > 0;
	io->entries = use_sg ? 1 : nents;
	io->urbs = (struct urb **)kcalloc(io->entries, sizeof(*io->urbs), mem_flags);
	if (!io->urbs) {
		io->entries = 0;
		sg_clean(io);
		return -ENOMEM;
	}

	u32 urb_flags = URB_NO_INTERRUPT;
	// With URB_SHORT_NOT_OK a short read counts as an error, so sg_complete stops the request
	// instead of letting later URBs fill their buffers after a gap.
	if (usb_pipein(pipe))
		urb_flags |= URB_SHORT_NOT_OK;

	int i = 0;
	for (struct sg_entry *s = sg; s && i < io->entries; s = sg_next(s), i++) {
		struct urb *urb = usb_alloc_urb(0, mem_flags);
		if (!urb) {
			io->entries = i;
			sg_clean(io);
			return -ENOMEM;
		}
		io->urbs[i] = urb;
		urb->dev = nullptr; // filled in at submission
		urb->pipe = pipe;
		urb->interval = period;
		urb->transfer_flags = urb_flags;
		urb->complete = sg_complete;
		urb->context = io;
		urb->sg = s;

		size_t len;
		if (use_sg) {
			urb->transfer_buffer = nullptr;
			urb->num_sgs = nents;
			len = length;
			if (len == 0) {
				struct sg_entry *t = sg;
				for (int j = 0; t && j < nents; t = sg_next(t), j++)
					len += t->length;
			}
		} else {
			struct page *page = sg_page(s);
			urb->transfer_buffer = PageHighMem(page) ? nullptr : (char *)page_address(page) + s->offset;
			len = s->length;
			// The limit cuts the last entry: three entries of 4096 with length 5000 give URBs of
			// 4096 and 904, and entries drops to 2. The loop ends there, so the 0 left in length
			// is not read as "no limit".
			if (length) {
				len = min_t(size_t, len, length);
				length -= len;
				if (length == 0)
					io->entries = i + 1;
			}
		}
		urb->transfer_buffer_length = (u32)len;
	}
	// A list shorter than nents ends the request where it ends.
	io->entries = i;
	if (i == 0) {
		sg_clean(io);
		return -EINVAL;
	}
	// Only the last URB needs to interrupt.
	io->urbs[i - 1]->transfer_flags &= ~URB_NO_INTERRUPT;

	io->count = io->entries;
	io->status = 0;
	io->bytes = 0;
	init_completion(&io->complete);
	return 0;
}
EXPORT_SYMBOL(usb_sg_init);

// Submits the URBs in order, sleeps until count reaches zero, then frees them through sg_clean.
// The caller finds the outcome in io->status and io->bytes; another run needs a new usb_sg_init.
void usb_sg_wait(struct usb_sg_request *io)
{
	int entries = io->entries;
	int i = 0;

	spin_lock_irq(&io->lock);
	while (i < entries && !io->status) {
		// dev is set just before the submit, because a non-null dev tells the unlink loops that
		// this URB is in flight. A failed submit clears it again.
		io->urbs[i]->dev = io->dev;
		int retval = usb_submit_urb(io->urbs[i], GFP_ATOMIC);
		// The controller may give an URB back at once: its completion
		// takes the lock.
		spin_unlock_irq(&io->lock);
		switch (retval) {
		case -ENXIO: // the controller is busy or short of memory: try again
		case -EAGAIN:
		case -ENOMEM:
			io->urbs[i]->dev = nullptr;
			// Clearing retval keeps a passing shortage out of io->status, and i stays where it is,
			// so the same URB is tried next.
			retval = 0;
			yield();
			break;
		case 0:
			++i;
			break;
		default:
			io->urbs[i]->dev = nullptr;
			io->urbs[i]->status = retval;
			// Unlinks the URBs already queued. If no status was set yet it leaves -ECONNRESET,
			// which the test below replaces with the real error.
			usb_sg_cancel(io);
		}
		spin_lock_irq(&io->lock);
		if (retval && (io->status == 0 || io->status == -ECONNRESET))
			io->status = retval;
	}
	// URBs that were not submitted will have no completion. With 5 entries of which 3 were
	// submitted, 2 are taken off here and sg_complete accounts for the other 3.
	io->count -= entries - i;
	if (io->count == 0)
		complete(&io->complete);
	spin_unlock_irq(&io->lock);

	wait_for_completion(&io->complete);
	sg_clean(io);
}
EXPORT_SYMBOL(usb_sg_wait);

void usb_sg_cancel(struct usb_sg_request *io)
{
	u32 flags;
	spin_lock_irqsave(&io->lock, flags);
	if (io->status) {
		spin_unlock_irqrestore(&io->lock, flags);
		return;
	}
	// Set under the lock and before the unlinking, so the loop in usb_sg_wait sees it and submits
	// no further URB behind this one's back.
	io->status = -ECONNRESET;
	spin_unlock_irqrestore(&io->lock, flags);
	for (int i = 0; i < io->entries; i++) {
		if (!io->urbs[i]->dev)
			continue;
		int retval = usb_unlink_urb(io->urbs[i]);
		if (retval != -EINPROGRESS && retval != -EBUSY)
			printk(KERN_WARNING "%s, unlink --> %d\n", "usb_sg_cancel", retval);
	}
}
EXPORT_SYMBOL(usb_sg_cancel);

void usb_enable_endpoint(struct usb_device *dev, struct usb_host_endpoint *ep, bool reset_toggles)
{
	int epnum = usb_endpoint_num(&ep->desc);
	bool is_control = usb_endpoint_xfer_control(&ep->desc);
	bool is_out = !usb_endpoint_dir_in(&ep->desc);

	if (reset_toggles)
		usb_hcd_reset_endpoint(dev, ep);
	// A control endpoint serves both directions.
	if (is_out || is_control)
		dev->ep_out[epnum] = ep;
	if (!is_out || is_control)
		dev->ep_in[epnum] = ep;
	ep->enabled = 1;
}

void usb_enable_interface(struct usb_device *dev, struct usb_interface *intf, bool reset_toggles)
{
	struct usb_host_interface *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_enable_endpoint(dev, &alt->endpoint[i], reset_toggles);
}

// With reset_hardware the endpoint also leaves the device's table and is disabled in the
// controller; without it the queued URBs are flushed and the endpoint stays listed.
void usb_disable_endpoint(struct usb_device *dev, unsigned epaddr, bool reset_hardware)
{
	if (!dev)
		return;
	unsigned epnum = epaddr & USB_ENDPOINT_NUMBER_MASK;
	struct usb_host_endpoint *ep;
	if (epaddr & USB_DIR_IN) {
		ep = dev->ep_in[epnum];
		if (reset_hardware)
			dev->ep_in[epnum] = nullptr;
	} else {
		ep = dev->ep_out[epnum];
		if (reset_hardware)
			dev->ep_out[epnum] = nullptr;
	}
	if (ep) {
		ep->enabled = 0;
		usb_hcd_flush_endpoint(dev, ep);
		if (reset_hardware)
			usb_hcd_disable_endpoint(dev, ep);
	}
}

void usb_disable_interface(struct usb_device *dev, struct usb_interface *intf, bool reset_hardware)
{
	struct usb_host_interface *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_disable_endpoint(dev, alt->endpoint[i].desc.bEndpointAddress, reset_hardware);
}

void usb_disable_device(struct usb_device *dev, int skip_ep0)
{
	if (dev->actconfig) {
		struct usb_host_config *cp = dev->actconfig;
		int n = cp->desc.bNumInterfaces;
		for (int i = 0; i < n; i++) {
			struct usb_interface *intf = cp->interface[i];
			if (!intf || !device_is_registered(&intf->dev))
				continue;
			// Keeps endpoint devices and attribute files from coming
			// back while the interface goes.
			intf->unregistering = 1;
			remove_intf_ep_devs(intf);
			device_del(&intf->dev);
		}
		// A second pass, once the interfaces have been deleted: put_device may free one through
		// usb_release_interface, and during the first pass a driver being unbound may still look
		// at its siblings.
		for (int i = 0; i < n; i++) {
			if (cp->interface[i])
				put_device(&cp->interface[i]->dev);
			cp->interface[i] = nullptr;
		}
		dev->actconfig = nullptr;
		if (dev->state == USB_STATE_CONFIGURED)
			usb_set_device_state(dev, USB_STATE_ADDRESS);
	}
	for (unsigned i = skip_ep0 ? 1 : 0; i < USB_MAXENDPOINTS; ++i) {
		usb_disable_endpoint(dev, i, true);
		usb_disable_endpoint(dev, i | USB_DIR_IN, true);
	}
}

void create_intf_ep_devs(struct usb_interface *intf)
{
	if (intf->ep_devs_created || intf->unregistering)
		return;
	struct usb_device *udev = interface_to_usbdev(intf);
	struct usb_host_interface *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		(void)usb_ep_dev_add(&intf->dev, &alt->endpoint[i], udev);
	intf->ep_devs_created = 1;
}

void remove_intf_ep_devs(struct usb_interface *intf)
{
	if (!intf->ep_devs_created)
		return;
	// Relies on cur_altsetting still naming the setting the devices were made for, so this has to
	// run before the pointer moves. The same holds for usb_disable_interface.
	struct usb_host_interface *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_ep_dev_remove(&alt->endpoint[i]);
	intf->ep_devs_created = 0;
}

int usb_set_interface(struct usb_device *dev, int ifnum, int alternate)
{
	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	struct usb_interface *iface = ifnum < 0 ? nullptr : usb_ifnum_to_if(dev, ifnum);
	if (!iface)
		return -EINVAL;
	struct usb_host_interface *alt = alternate < 0 ? nullptr : usb_altnum_to_altsetting(iface, alternate);
	if (!alt) {
		printk(KERN_WARNING "%s %s: selecting invalid altsetting %d\n", udev_drv(dev), udev_name(dev), alternate);
		return -EINVAL;
	}

	struct usb_hcd *hcd = udev_hcd(dev);
	mutex_lock(hcd->bandwidth_mutex);
	// Bandwidth is reserved before the device hears of the change, so a refusal leaves the old
	// setting in force. bandwidth_mutex stays held until the request has succeeded or the
	// reservation has been swapped back.
	int ret = usb_hcd_alloc_bandwidth(dev, nullptr, iface->cur_altsetting, alt);
	if (ret < 0) {
		printk(KERN_INFO "%s %s: Not enough bandwidth for altsetting %d\n", udev_drv(dev), udev_name(dev),
		       alternate);
		mutex_unlock(hcd->bandwidth_mutex);
		return ret;
	}
	if (dev->quirks & USB_QUIRK_NO_SET_INTERFACE)
		ret = -EPIPE;
	else
		ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_INTERFACE, USB_RECIP_INTERFACE,
				      (u16)alternate, (u16)ifnum, nullptr, 0, USB_CTRL_SET_TIMEOUT);

	// Devices with a single setting may stall the request; then we do by
	// hand what it would have done.
	bool manual = false;
	if (ret == -EPIPE && iface->num_altsetting == 1) {
		manual = true;
	} else if (ret < 0) {
		usb_hcd_alloc_bandwidth(dev, nullptr, alt, iface->cur_altsetting);
		mutex_unlock(hcd->bandwidth_mutex);
		return ret;
	}
	mutex_unlock(hcd->bandwidth_mutex);

	if (iface->cur_altsetting != alt) {
		remove_intf_ep_devs(iface);
		usb_intf_sysfs_remove(iface);
	}
	usb_disable_interface(dev, iface, true);
	iface->cur_altsetting = alt;

	if (manual) {
		for (int i = 0; i < alt->desc.bNumEndpoints; i++) {
			const struct usb_endpoint_descriptor *d = &alt->endpoint[i].desc;
			// usb_clear_halt takes only the endpoint number and direction from the pipe, as its
			// request goes over endpoint 0, so no transfer type is filled in. These endpoints are
			// out of the device's tables at this point; the host's toggles are reset by the enable
			// below.
			u32 pipe = __create_pipe(dev, usb_endpoint_num(d)) | (usb_endpoint_dir_in(d) ? USB_DIR_IN : 0);
			usb_clear_halt(dev, pipe);
		}
	}

	usb_enable_interface(dev, iface, true);
	if (device_is_registered(&iface->dev)) {
		usb_intf_sysfs_add(iface);
		create_intf_ep_devs(iface);
	}
	return 0;
}
EXPORT_SYMBOL(usb_set_interface);

int usb_reset_configuration(struct usb_device *dev)
{
	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	struct usb_host_config *config = dev->actconfig;
	if (!config)
		return -EINVAL;

	// ep0 stays: the request below goes over it.
	for (unsigned i = 1; i < USB_MAXENDPOINTS; i++) {
		usb_disable_endpoint(dev, i, true);
		usb_disable_endpoint(dev, i | USB_DIR_IN, true);
	}

	int n = config->desc.bNumInterfaces;
	struct usb_hcd *hcd = udev_hcd(dev);
	mutex_lock(hcd->bandwidth_mutex);
	for (int i = 0; i < n; i++) {
		struct usb_interface *intf = config->interface[i];
		struct usb_host_interface *alt = default_altsetting(intf);
		if (alt == intf->cur_altsetting)
			continue;
		int ret = usb_hcd_alloc_bandwidth(dev, nullptr, intf->cur_altsetting, alt);
		if (ret < 0) {
			// Interface i itself got nothing, so the undo covers those before it: a refusal at 2
			// gives back 1 and 0.
			undo_reset_bandwidth(dev, config, i);
			mutex_unlock(hcd->bandwidth_mutex);
			return ret;
		}
	}
	int ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_CONFIGURATION, 0,
				  config->desc.bConfigurationValue, 0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (ret < 0) {
		undo_reset_bandwidth(dev, config, n);
		mutex_unlock(hcd->bandwidth_mutex);
		return ret;
	}
	mutex_unlock(hcd->bandwidth_mutex);

	for (int i = 0; i < n; i++) {
		struct usb_interface *intf = config->interface[i];
		struct usb_host_interface *alt = default_altsetting(intf);
		if (alt != intf->cur_altsetting) {
			remove_intf_ep_devs(intf);
			usb_intf_sysfs_remove(intf);
		}
		intf->cur_altsetting = alt;
		usb_enable_interface(dev, intf, true);
		if (device_is_registered(&intf->dev)) {
			usb_intf_sysfs_add(intf);
			create_intf_ep_devs(intf);
		}
	}
	return 0;
}
EXPORT_SYMBOL(usb_reset_configuration);

void usb_release_interface(struct device *dev)
{
	struct usb_interface *intf = to_usb_interface(dev);
	// altsetting is the array inside the interface cache we hold.
	auto *intfc = (struct usb_interface_cache *)((char *)intf->altsetting -
						       offsetof(struct usb_interface_cache, altsetting));
	// Pairs with the kref_get in usb_set_configuration. The cache belongs to the configuration and
	// can outlive this interface, to be used again when the configuration is next chosen.
	kref_put(&intfc->ref, usb_interface_cache_release);
	kfree(intf);
}

int usb_interface_uevent(struct device *dev, struct uevent_env *env)
{
	struct usb_interface *intf = to_usb_interface(dev);
	struct usb_device *udev = interface_to_usbdev(intf);
	const struct usb_interface_descriptor *d = &intf->cur_altsetting->desc;

	// An interface of class 3, subclass 1 and protocol 1 gives "INTERFACE=3/1/1", and its MODALIAS
	// ends in "ic03isc01ip01", the form that module aliases are matched against.
	if (add_uevent_var(env, "INTERFACE=%d/%d/%d", d->bInterfaceClass, d->bInterfaceSubClass,
			   d->bInterfaceProtocol))
		return -ENOMEM;
	if (add_uevent_var(env, "MODALIAS=usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02X",
			   le16_to_cpu(udev->descriptor.idVendor), le16_to_cpu(udev->descriptor.idProduct),
			   le16_to_cpu(udev->descriptor.bcdDevice), udev->descriptor.bDeviceClass,
			   udev->descriptor.bDeviceSubClass, udev->descriptor.bDeviceProtocol, d->bInterfaceClass,
			   d->bInterfaceSubClass, d->bInterfaceProtocol))
		return -ENOMEM;
	return 0;
}

const struct device_kind usb_if_device_type = {
	.name = "usb_interface",
	.groups = nullptr,
	.uevent = usb_interface_uevent,
	.devnode = nullptr,
	.release = usb_release_interface,
};

int usb_set_configuration(struct usb_device *dev, int configuration)
{
	struct usb_host_config *cp = nullptr;

	// -1 asks for the unconfigured state even on a device that has a real configuration 0; a plain
	// 0 would pick that configuration in the search below. A device that is not authorized is
	// treated like -1.
	if (!dev->authorized || configuration == -1) {
		configuration = 0;
	} else if (dev->config) {
		for (int i = 0; i < dev->descriptor.bNumConfigurations; i++) {
			if (dev->config[i].desc.bConfigurationValue == configuration) {
				cp = &dev->config[i];
				break;
			}
		}
	}
	if (!cp && configuration != 0)
		return -EINVAL;
	// The standard says 0 means unconfigured; some devices number a real
	// configuration 0 all the same.
	if (cp && configuration == 0)
		printk(KERN_WARNING "%s %s: config 0 descriptor??\n", udev_drv(dev), udev_name(dev));

	// Everything that can fail for want of memory is done before the
	// device hears of the change.
	struct usb_interface **new_interfaces = nullptr;
	int nintf = 0;
	if (cp) {
		nintf = cp->desc.bNumInterfaces;
		new_interfaces = (struct usb_interface **)kcalloc(nintf, sizeof(*new_interfaces), GFP_NOIO);
		if (!new_interfaces) {
			printk(KERN_ERR "%s %s: Out of memory\n", udev_drv(dev), udev_name(dev));
			return -ENOMEM;
		}
		for (int i = 0; i < nintf; i++) {
			new_interfaces[i] = (struct usb_interface *)kzalloc(sizeof(struct usb_interface), GFP_NOIO);
			if (!new_interfaces[i]) {
				printk(KERN_ERR "%s %s: Out of memory\n", udev_drv(dev), udev_name(dev));
				free_new_interfaces(new_interfaces, i);
				return -ENOMEM;
			}
		}
		// bMaxPower counts units of 2 mA: 250 stands for 500 mA, and with bus_mA at 100 the
		// message says 400mA. This is a warning only; the change goes on.
		int left = (int)dev->bus_mA - cp->desc.bMaxPower * 2;
		if (left < 0)
			printk(KERN_WARNING "%s %s: new config #%d exceeds power limit by %dmA\n", udev_drv(dev),
			       udev_name(dev), configuration, -left);
	}

	struct usb_hcd *hcd = udev_hcd(dev);
	mutex_lock(hcd->bandwidth_mutex);
	int ret = usb_hcd_alloc_bandwidth(dev, cp, nullptr, nullptr);
	if (ret < 0) {
		mutex_unlock(hcd->bandwidth_mutex);
		free_new_interfaces(new_interfaces, nintf);
		return ret;
	}

	// Takes down the old interfaces and endpoints but keeps endpoint 0 for the request that
	// follows. In the address state there is no configuration to take down.
	if (dev->state != USB_STATE_ADDRESS)
		usb_disable_device(dev, 1);

	// A queued request from before this change must not undo it.
	cancel_async_set_config(dev);

	ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_CONFIGURATION, 0, (u16)configuration, 0,
			      nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (ret < 0)
		cp = nullptr;

	dev->actconfig = cp;
	// Reached for a failed request as well as for a wanted unconfigured state, where ret is not
	// negative. The bandwidth call with three nulls names no configuration, so nothing stays
	// reserved for the one just given up.
	if (!cp) {
		usb_set_device_state(dev, USB_STATE_ADDRESS);
		usb_hcd_alloc_bandwidth(dev, nullptr, nullptr, nullptr);
		mutex_unlock(hcd->bandwidth_mutex);
		free_new_interfaces(new_interfaces, nintf);
		return ret;
	}
	mutex_unlock(hcd->bandwidth_mutex);
	usb_set_device_state(dev, USB_STATE_CONFIGURED);

	for (int i = 0; i < nintf; i++) {
		struct usb_interface_cache *intfc = cp->intf_cache[i];
		struct usb_interface *intf = new_interfaces[i];
		cp->interface[i] = intf;
		intf->altsetting = intfc->altsetting;
		intf->num_altsetting = intfc->num_altsetting;
		intf->intf_assoc = find_iad(dev, cp, i);
		kref_get(&intfc->ref);

		struct usb_host_interface *alt = default_altsetting(intf);
		intf->cur_altsetting = alt;
		usb_enable_interface(dev, intf, true);

		// From here on the interface is reference counted and must be released with put_device,
		// not kfree.
		device_initialize(&intf->dev);
		intf->dev.parent = &dev->dev;
		intf->dev.driver = nullptr;
		intf->dev.bus = &usbcore_bus_type;
		intf->dev.type = &usb_if_device_type;
		intf->dev.groups = usb_interface_groups;
		intf->dev.dma_mask = dev->dev.dma_mask;
		INIT_WORK(&intf->reset_ws, usb_queued_reset_work);
		intf->minor = -1;
		// Bus 1, device path 2, configuration 1 and interface 0 give "1-2:1.0".
		dev_set_name(&intf->dev, "%d-%s:%d.%d", dev->bus->busnum, dev->devpath, configuration,
			     alt->desc.bInterfaceNumber);
	}
	kfree(new_interfaces);

	if (!cp->string && !(dev->quirks & USB_QUIRK_NO_CONFIG_STRINGS))
		cp->string = usb_cache_string(dev, cp->desc.iConfiguration);

	for (int i = 0; i < nintf; i++) {
		struct usb_interface *intf = cp->interface[i];
		// device_add can bind a driver at once, so it waits until the whole configuration is
		// filled in and its endpoints enabled. After a failure the interface stays in
		// cp->interface, where usb_disable_device later drops it.
		int err = device_add(&intf->dev);
		if (err) {
			printk(KERN_ERR "%s %s: device_add(%s) --> %d\n", udev_drv(dev), udev_name(dev),
			       dev_name(&intf->dev), err);
			continue;
		}
		create_intf_ep_devs(intf);
	}
	return 0;
}
EXPORT_SYMBOL(usb_set_configuration);

// Returns 0 once the request is queued; the outcome of the change itself is not reported back to
// the caller.
int usb_driver_set_configuration(struct usb_device *udev, int config)
{
	auto *req = (struct set_config_request *)kmalloc(sizeof(struct set_config_request), GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	req->udev = udev;
	req->config = config;
	INIT_WORK(&req->work, driver_set_config_work);
	{
		spin_guard g(&set_config_lock);
		list_add(&req->node, &set_config_list);
	}
	// Taken before schedule_work, since the work may run at once and drops this reference when it
	// ends.
	usb_get_dev(udev);
	schedule_work(&req->work);
	return 0;
}
EXPORT_SYMBOL(usb_driver_set_configuration);

} // extern "C"
