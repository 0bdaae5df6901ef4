// drivers/usb/core/config.cpp: reading a device's configuration descriptors
// and parsing each into its configuration record, interface caches,
// alternate settings and endpoints. The bytes come from the device and are
// not trusted: every descriptor is checked against what is left of the
// buffer before it is read, and a malformed set is trimmed or repaired with
// a warning wherever something usable remains.
#include "usb_core.h"
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

#define cfg_msg(level, ddev, fmt, ...) \
	printk(level "%s %s: " fmt "\n", dev_driver_string(ddev), dev_name(ddev), ##__VA_ARGS__)
#define cfg_err(ddev, fmt, ...) cfg_msg(KERN_ERR, ddev, fmt, ##__VA_ARGS__)
#define cfg_warn(ddev, fmt, ...) cfg_msg(KERN_WARNING, ddev, fmt, ##__VA_ARGS__)

namespace {

inline const char *plural(int n) { return n == 1 ? "" : "s"; }

// The bytes up to the first descriptor of type dt1 or dt2, or the end of
// the run; the run's lengths were checked by the configuration's scan.
int find_next_descriptor(unsigned char *buffer, int size, int dt1, int dt2)
{
	unsigned char *start = buffer;

	while (size >= 2) {
		struct usb_descriptor_header *h = (struct usb_descriptor_header *)buffer;
		if (h->bDescriptorType == dt1 || h->bDescriptorType == dt2)
			break;
		if (h->bLength < 2 || h->bLength > size)
			return (int)(buffer - start) + size;
		buffer += h->bLength;
		size -= h->bLength;
	}
	if (size == 1)
		buffer++;
	return (int)(buffer - start);
}

void parse_ss_endpoint_companion(struct device *ddev, int cfgno, int inum, int asnum,
				 struct usb_host_endpoint *ep, unsigned char *buffer, int size)
{
	struct usb_ss_ep_comp_descriptor *desc = (struct usb_ss_ep_comp_descriptor *)buffer;
	struct usb_ss_ep_comp_descriptor *comp = &ep->ss_ep_comp;
	int addr = ep->desc.bEndpointAddress;

	if (size < USB_DT_SS_EP_COMP_SIZE || desc->bDescriptorType != USB_DT_SS_ENDPOINT_COMP) {
		cfg_warn(ddev,
			 "No SuperSpeed endpoint companion for config %d  interface %d altsetting %d ep %d: "
			 "using minimum values",
			 cfgno, inum, asnum, addr);
		comp->bLength = USB_DT_SS_EP_COMP_SIZE;
		comp->bDescriptorType = USB_DT_SS_ENDPOINT_COMP;
		if (usb_endpoint_xfer_isoc(&ep->desc) || usb_endpoint_xfer_int(&ep->desc))
			comp->wBytesPerInterval = ep->desc.wMaxPacketSize;
		return;
	}
	memcpy(comp, desc, USB_DT_SS_EP_COMP_SIZE);

	if (usb_endpoint_xfer_control(&ep->desc) && comp->bMaxBurst != 0) {
		cfg_warn(ddev,
			 "Control endpoint with bMaxBurst = %d in config %d interface %d altsetting %d ep %d: "
			 "setting to zero",
			 comp->bMaxBurst, cfgno, inum, asnum, addr);
		comp->bMaxBurst = 0;
	} else if (comp->bMaxBurst > 15) {
		cfg_warn(ddev,
			 "Endpoint with bMaxBurst = %d in config %d interface %d altsetting %d ep %d: setting to 15",
			 comp->bMaxBurst, cfgno, inum, asnum, addr);
		comp->bMaxBurst = 15;
	}

	if ((usb_endpoint_xfer_control(&ep->desc) || usb_endpoint_xfer_int(&ep->desc)) && comp->bmAttributes != 0) {
		cfg_warn(ddev,
			 "%s endpoint with bmAttributes = %d in config %d interface %d altsetting %d ep %d: "
			 "setting to zero",
			 usb_endpoint_xfer_control(&ep->desc) ? "Control" : "Bulk", comp->bmAttributes, cfgno, inum,
			 asnum, addr);
		comp->bmAttributes = 0;
	} else if (usb_endpoint_xfer_bulk(&ep->desc) && comp->bmAttributes > 16) {
		cfg_warn(ddev,
			 "Bulk endpoint with more than 65536 streams in config %d interface %d altsetting %d ep %d: "
			 "setting to max",
			 cfgno, inum, asnum, addr);
		comp->bmAttributes = 16;
	} else if (usb_endpoint_xfer_isoc(&ep->desc) && comp->bmAttributes > 2) {
		cfg_warn(ddev,
			 "Isoc endpoint has Mult of %d in config %d interface %d altsetting %d ep %d: setting to 3",
			 comp->bmAttributes + 1, cfgno, inum, asnum, addr);
		comp->bmAttributes = 2;
	}

	// The bound uses the repaired burst and Mult.
	int maxp = le16_to_cpu(ep->desc.wMaxPacketSize);
	int max_tx;
	if (usb_endpoint_xfer_isoc(&ep->desc))
		max_tx = (comp->bMaxBurst + 1) * (comp->bmAttributes + 1) * maxp;
	else if (usb_endpoint_xfer_int(&ep->desc))
		max_tx = (comp->bMaxBurst + 1) * maxp;
	else
		return;
	int bpi = le16_to_cpu(comp->wBytesPerInterval);
	if (bpi > max_tx) {
		cfg_warn(ddev,
			 "%s endpoint with wBytesPerInterval of %d in config %d interface %d altsetting %d ep %d: "
			 "setting to %d",
			 usb_endpoint_xfer_isoc(&ep->desc) ? "Isoc" : "Int", bpi, cfgno, inum, asnum, addr, max_tx);
		comp->wBytesPerInterval = cpu_to_le16((u16)max_tx);
	}
}

// Returns the bytes consumed: the endpoint descriptor and what follows it
// up to the next endpoint or interface descriptor.
int parse_endpoint(struct usb_device *udev, int cfgno, int inum, int asnum, struct usb_host_interface *ifp,
		   int num_ep, unsigned char *buffer, int size)
{
	struct device *ddev = &udev->dev;
	unsigned char *start = buffer;
	struct usb_endpoint_descriptor *d = (struct usb_endpoint_descriptor *)buffer;
	int n;

	buffer += d->bLength;
	size -= d->bLength;

	if (d->bLength >= USB_DT_ENDPOINT_AUDIO_SIZE) {
		n = USB_DT_ENDPOINT_AUDIO_SIZE;
	} else if (d->bLength >= USB_DT_ENDPOINT_SIZE) {
		n = USB_DT_ENDPOINT_SIZE;
	} else {
		cfg_warn(ddev,
			 "config %d interface %d altsetting %d has an invalid endpoint descriptor of length %d, skipping",
			 cfgno, inum, asnum, d->bLength);
		goto skip;
	}

	{
		int num = d->bEndpointAddress & ~USB_ENDPOINT_DIR_MASK;
		if (num == 0 || num >= 16) {
			cfg_warn(ddev,
				 "config %d interface %d altsetting %d has an invalid endpoint with address 0x%X, skipping",
				 cfgno, inum, asnum, d->bEndpointAddress);
			goto skip;
		}
	}

	// Counted by the caller but not stored beyond the room made for them.
	if (ifp->desc.bNumEndpoints >= num_ep)
		goto skip;

	{
		struct usb_host_endpoint *endpoint = &ifp->endpoint[ifp->desc.bNumEndpoints];
		++ifp->desc.bNumEndpoints;
		memcpy(&endpoint->desc, d, n);
		INIT_LIST_HEAD(&endpoint->urb_list);

		// Repair bInterval: min, max and the value that replaces one
		// outside them.
		int lo = 0, hi = 255, repl = 0;
		if (usb_endpoint_xfer_int(d)) {
			lo = 1;
			if (udev->speed == USB_SPEED_HIGH || udev->speed == USB_SPEED_SUPER) {
				// Often a full-speed frame count: take its
				// microframe exponent, else 32 ms.
				hi = 16;
				repl = fls(d->bInterval * 8);
				if (repl == 0)
					repl = 9;
			} else {
				repl = 32;
			}
		} else if (usb_endpoint_xfer_isoc(d)) {
			lo = 1;
			hi = 16;
			repl = udev->speed == USB_SPEED_HIGH ? 9 : 6;
		}
		if (d->bInterval < lo || d->bInterval > hi) {
			cfg_warn(ddev,
				 "config %d interface %d altsetting %d endpoint 0x%X has an invalid bInterval %d, "
				 "changing to %d",
				 cfgno, inum, asnum, d->bEndpointAddress, d->bInterval, repl);
			endpoint->desc.bInterval = (u8)repl;
		}

		// Low speed has no bulk transfers.
		if (udev->speed == USB_SPEED_LOW && usb_endpoint_xfer_bulk(d)) {
			cfg_warn(ddev, "config %d interface %d altsetting %d endpoint 0x%X is Bulk; changing to Interrupt",
				 cfgno, inum, asnum, d->bEndpointAddress);
			endpoint->desc.bmAttributes = USB_ENDPOINT_XFER_INT;
			endpoint->desc.bInterval = 1;
			if (le16_to_cpu(endpoint->desc.wMaxPacketSize) > 8)
				endpoint->desc.wMaxPacketSize = cpu_to_le16(8);
		}

		if (udev->speed == USB_SPEED_HIGH && usb_endpoint_xfer_bulk(d)) {
			unsigned maxp = le16_to_cpu(endpoint->desc.wMaxPacketSize) & USB_ENDPOINT_MAXP_MASK;
			if (maxp != 512)
				cfg_warn(ddev,
					 "config %d interface %d altsetting %d bulk endpoint 0x%X has invalid maxpacket %d",
					 cfgno, inum, asnum, d->bEndpointAddress, maxp);
		}

		if (udev->speed == USB_SPEED_SUPER)
			parse_ss_endpoint_companion(ddev, cfgno, inum, asnum, endpoint, buffer, size);

		// The class descriptors that follow, the companion among them.
		endpoint->extra = buffer;
		int i = find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE);
		endpoint->extralen = i;
		return (int)(buffer - start) + i;
	}

skip:
	return (int)(buffer - start) + find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE);
}

// Returns the bytes consumed up to the next interface descriptor, or a
// negative error.
int parse_interface(struct usb_device *udev, int cfgno, struct usb_host_config *config, unsigned char *buffer,
		    int size, const u8 *inums, const u8 *nalts)
{
	struct device *ddev = &udev->dev;
	unsigned char *start = buffer;
	struct usb_interface_descriptor *d = (struct usb_interface_descriptor *)buffer;
	struct usb_interface_cache *intfc = nullptr;
	struct usb_host_interface *alt;
	int inum, asnum, i;

	buffer += d->bLength;
	size -= d->bLength;
	if (d->bLength < USB_DT_INTERFACE_SIZE)
		goto skip;

	inum = d->bInterfaceNumber;
	for (i = 0; i < config->desc.bNumInterfaces; i++) {
		if (inums[i] == inum) {
			intfc = config->intf_cache[i];
			break;
		}
	}
	if (!intfc || intfc->num_altsetting >= nalts[i])
		goto skip;

	asnum = d->bAlternateSetting;
	for (unsigned a = 0; a < intfc->num_altsetting; a++) {
		if (intfc->altsetting[a].desc.bAlternateSetting == asnum) {
			cfg_warn(ddev, "Duplicate descriptor for config %d interface %d altsetting %d, skipping", cfgno,
				 inum, asnum);
			goto skip;
		}
	}

	{
		alt = &intfc->altsetting[intfc->num_altsetting++];
		memcpy(&alt->desc, d, USB_DT_INTERFACE_SIZE);

		alt->extra = buffer;
		i = find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE);
		alt->extralen = i;
		buffer += i;
		size -= i;

		int num_ep_orig = alt->desc.bNumEndpoints;
		int num_ep = num_ep_orig;
		alt->desc.bNumEndpoints = 0; // counts the endpoints stored
		if (num_ep > USB_MAXENDPOINTS_PER_ALT) {
			cfg_warn(ddev,
				 "too many endpoints for config %d interface %d altsetting %d: %d, using maximum "
				 "allowed: %d",
				 cfgno, inum, asnum, num_ep, USB_MAXENDPOINTS_PER_ALT);
			num_ep = USB_MAXENDPOINTS_PER_ALT;
		}
		if (num_ep > 0) {
			alt->endpoint = (struct usb_host_endpoint *)kcalloc(num_ep, sizeof(struct usb_host_endpoint),
									   GFP_KERNEL);
			if (!alt->endpoint)
				return -ENOMEM;
		}

		int n = 0;
		while (size >= 2 && ((struct usb_descriptor_header *)buffer)->bDescriptorType != USB_DT_INTERFACE) {
			int used = parse_endpoint(udev, cfgno, inum, asnum, alt, num_ep, buffer, size);
			if (used <= 0)
				break;
			n++;
			buffer += used;
			size -= used;
		}
		if (n != num_ep_orig)
			cfg_warn(ddev,
				 "config %d interface %d altsetting %d has %d endpoint descriptor%s, different from the "
				 "interface descriptor's value: %d",
				 cfgno, inum, asnum, n, plural(n), num_ep_orig);
		return (int)(buffer - start);
	}

skip:
	return (int)(buffer - start) + find_next_descriptor(buffer, size, USB_DT_INTERFACE, USB_DT_INTERFACE);
}

int parse_configuration(struct usb_device *udev, int cfgidx, struct usb_host_config *config,
			unsigned char *buffer, int size)
{
	struct device *ddev = &udev->dev;
	unsigned char *start = buffer;
	u8 inums[USB_MAXINTERFACES], nalts[USB_MAXINTERFACES];
	int n = 0, iad_num = 0;

	// A set shorter than its own descriptor, or whose descriptor claims
	// more than was read, would be copied or skipped past the buffer.
	if (size < USB_DT_CONFIG_SIZE) {
		cfg_err(ddev, "invalid descriptor for config index %d: type = 0x%X, length = %d", cfgidx,
			size >= 2 ? buffer[1] : 0, size >= 1 ? buffer[0] : 0);
		return -EINVAL;
	}
	memcpy(&config->desc, buffer, USB_DT_CONFIG_SIZE);
	if (config->desc.bDescriptorType != USB_DT_CONFIG || config->desc.bLength < USB_DT_CONFIG_SIZE ||
	    config->desc.bLength > size) {
		cfg_err(ddev, "invalid descriptor for config index %d: type = 0x%X, length = %d", cfgidx,
			config->desc.bDescriptorType, config->desc.bLength);
		return -EINVAL;
	}
	int cfgno = config->desc.bConfigurationValue;
	buffer += config->desc.bLength;
	size -= config->desc.bLength;

	int nintf_orig = config->desc.bNumInterfaces;
	int nintf = nintf_orig;
	if (nintf > USB_MAXINTERFACES) {
		cfg_warn(ddev, "config %d has too many interfaces: %d, using maximum allowed: %d", cfgno, nintf,
			 USB_MAXINTERFACES);
		nintf = USB_MAXINTERFACES;
	}

	// Count the interfaces and their alternate settings, and find where
	// the usable bytes end.
	unsigned char *p = buffer;
	int left = size;
	while (left > 0) {
		if (left < 2) {
			cfg_warn(ddev, "config %d descriptor has %d excess byte%s, ignoring", cfgno, left, plural(left));
			break;
		}
		struct usb_descriptor_header *header = (struct usb_descriptor_header *)p;
		if (header->bLength > left || header->bLength < 2) {
			cfg_warn(ddev, "config %d has an invalid descriptor of length %d, skipping remainder of the config",
				 cfgno, header->bLength);
			break;
		}
		if (header->bDescriptorType == USB_DT_INTERFACE) {
			struct usb_interface_descriptor *d = (struct usb_interface_descriptor *)header;
			if (d->bLength < USB_DT_INTERFACE_SIZE) {
				cfg_warn(ddev, "config %d has an invalid interface descriptor of length %d, skipping", cfgno,
					 d->bLength);
			} else if ((udev->quirks & USB_QUIRK_TRUST_NUM_INTERFACES) && n >= nintf_orig) {
				cfg_warn(ddev,
					 "config %d has more interface descriptors, than it declares in bNumInterfaces, "
					 "ignoring interface number: %d",
					 cfgno, d->bInterfaceNumber);
			} else {
				int inum = d->bInterfaceNumber;
				if (inum >= nintf_orig)
					cfg_warn(ddev, "config %d has an invalid interface number: %d but max is %d", cfgno,
						 inum, nintf_orig - 1);
				int i;
				for (i = 0; i < n; i++)
					if (inums[i] == inum)
						break;
				if (i < n) {
					if (nalts[i] < 255)
						nalts[i]++;
				} else if (n < USB_MAXINTERFACES) {
					inums[n] = (u8)inum;
					nalts[n] = 1;
					n++;
				}
			}
		} else if (header->bDescriptorType == USB_DT_INTERFACE_ASSOCIATION) {
			// Its users read all eight bytes.
			if (header->bLength < USB_DT_INTERFACE_ASSOCIATION_SIZE)
				cfg_warn(ddev,
					 "config %d has an invalid interface association descriptor of length %d, skipping",
					 cfgno, header->bLength);
			else if (iad_num == USB_MAXIADS)
				cfg_warn(ddev,
					 "found more Interface Association Descriptors than allocated for in configuration %d",
					 cfgno);
			else
				config->intf_assoc[iad_num++] = (struct usb_interface_assoc_descriptor *)header;
		} else if (header->bDescriptorType == USB_DT_DEVICE || header->bDescriptorType == USB_DT_CONFIG) {
			cfg_warn(ddev, "config %d contains an unexpected descriptor of type 0x%X, skipping", cfgno,
				 header->bDescriptorType);
		}
		p += header->bLength;
		left -= header->bLength;
	}
	size = (int)(p - buffer);
	config->desc.wTotalLength = cpu_to_le16((u16)(p - start));

	if (n != nintf)
		cfg_warn(ddev, "config %d has %d interface%s, different from the descriptor's value: %d", cfgno, n,
			 plural(n), nintf_orig);
	else if (n == 0)
		cfg_warn(ddev, "config %d has no interfaces?", cfgno);
	config->desc.bNumInterfaces = (u8)n;
	nintf = n;

	for (int i = 0; i < nintf; i++) {
		int j;
		for (j = 0; j < nintf; j++)
			if (inums[j] == i)
				break;
		if (j >= nintf)
			cfg_warn(ddev, "config %d has no interface number %d", cfgno, i);
	}

	for (int i = 0; i < nintf; i++) {
		int j = nalts[i];
		if (j > USB_MAXALTSETTING) {
			cfg_warn(ddev,
				 "too many alternate settings for config %d interface %d: %d, using maximum allowed: %d",
				 cfgno, inums[i], j, USB_MAXALTSETTING);
			nalts[i] = (u8)(j = USB_MAXALTSETTING);
		}
		struct usb_interface_cache *intfc = (struct usb_interface_cache *)kzalloc(
			sizeof(*intfc) + j * sizeof(struct usb_host_interface), GFP_KERNEL);
		config->intf_cache[i] = intfc;
		if (!intfc)
			return -ENOMEM;
		kref_init(&intfc->ref);
	}

	// The class descriptors of the configuration come before its first
	// interface.
	config->extra = buffer;
	int i = find_next_descriptor(buffer, size, USB_DT_INTERFACE, USB_DT_INTERFACE);
	config->extralen = i;
	buffer += i;
	size -= i;

	while (size > 0) {
		int used = parse_interface(udev, cfgno, config, buffer, size, inums, nalts);
		if (used < 0)
			return used;
		if (used == 0)
			break;
		buffer += used;
		size -= used;
	}

	for (int k = 0; k < nintf; k++) {
		struct usb_interface_cache *intfc = config->intf_cache[k];
		for (int v = 0; v < nalts[k]; v++) {
			unsigned a;
			for (a = 0; a < intfc->num_altsetting; a++)
				if (intfc->altsetting[a].desc.bAlternateSetting == v)
					break;
			if (a >= intfc->num_altsetting)
				cfg_warn(ddev, "config %d interface %d has no altsetting %d", cfgno, inums[k], v);
		}
	}
	return 0;
}

} // namespace

extern "C" {

void usb_interface_cache_release(struct kref *ref)
{
	struct usb_interface_cache *intfc = container_of(ref, struct usb_interface_cache, ref);

	for (unsigned j = 0; j < intfc->num_altsetting; j++) {
		kfree(intfc->altsetting[j].endpoint);
		kfree(intfc->altsetting[j].string);
	}
	kfree(intfc);
}

void usb_free_configurations(struct usb_device *dev)
{
	int nconf = dev->descriptor.bNumConfigurations;

	if (!dev->config)
		return;
	if (dev->rawdescriptors) {
		for (int i = 0; i < nconf; i++)
			kfree(dev->rawdescriptors[i]);
		kfree(dev->rawdescriptors);
		dev->rawdescriptors = nullptr;
	}
	for (int c = 0; c < nconf; c++) {
		struct usb_host_config *cf = &dev->config[c];
		kfree(cf->string);
		// Every slot: a configuration that failed its checks still
		// holds the device's own interface count.
		for (int i = 0; i < USB_MAXINTERFACES; i++)
			if (cf->intf_cache[i])
				kref_put(&cf->intf_cache[i]->ref, usb_interface_cache_release);
	}
	kfree(dev->config);
	dev->config = nullptr;
}

int usb_read_configurations(struct usb_device *dev)
{
	struct device *ddev = &dev->dev;
	int ncfg = dev->descriptor.bNumConfigurations;
	int result = -ENOMEM;
	int cfgno = 0;
	struct usb_config_descriptor *desc;

	if (!dev->authorized) {
		dev->descriptor.bNumConfigurations = 0;
		return 0;
	}
	if (ncfg > USB_MAXCONFIG) {
		cfg_warn(ddev, "too many configurations: %d, using maximum allowed: %d", ncfg, USB_MAXCONFIG);
		dev->descriptor.bNumConfigurations = ncfg = USB_MAXCONFIG;
	}
	if (ncfg < 1) {
		cfg_err(ddev, "no configurations");
		return -EINVAL;
	}

	dev->config = (struct usb_host_config *)kcalloc(ncfg, sizeof(struct usb_host_config), GFP_KERNEL);
	if (!dev->config)
		goto out;
	dev->rawdescriptors = (char **)kcalloc(ncfg, sizeof(char *), GFP_KERNEL);
	if (!dev->rawdescriptors)
		goto out;
	desc = (struct usb_config_descriptor *)kmalloc(USB_DT_CONFIG_SIZE, GFP_KERNEL);
	if (!desc)
		goto out;

	for (; cfgno < ncfg; cfgno++) {
		result = usb_get_descriptor(dev, USB_DT_CONFIG, (unsigned char)cfgno, desc, USB_DT_CONFIG_SIZE);
		if (result < 0) {
			cfg_err(ddev, "unable to read config index %d descriptor/%s: %d", cfgno, "start", result);
			cfg_err(ddev, "chopping to %d config(s)", cfgno);
			result = 0;
			break;
		}
		if (result < 4) {
			cfg_err(ddev, "config index %d descriptor too short (expected %i, got %i)", cfgno,
				USB_DT_CONFIG_SIZE, result);
			result = -EINVAL;
			break;
		}
		int length = le16_to_cpu(desc->wTotalLength);
		if (length < USB_DT_CONFIG_SIZE)
			length = USB_DT_CONFIG_SIZE;

		unsigned char *bigbuffer = (unsigned char *)kmalloc(length, GFP_KERNEL);
		if (!bigbuffer) {
			result = -ENOMEM;
			break;
		}
		result = usb_get_descriptor(dev, USB_DT_CONFIG, (unsigned char)cfgno, bigbuffer, length);
		if (result < 0) {
			cfg_err(ddev, "unable to read config index %d descriptor/%s", cfgno, "all");
			kfree(bigbuffer);
			break;
		}
		if (result < length) {
			cfg_warn(ddev, "config index %d descriptor too short (expected %i, got %i)", cfgno, length,
				 result);
			length = result;
		}

		dev->rawdescriptors[cfgno] = (char *)bigbuffer;
		result = parse_configuration(dev, cfgno, &dev->config[cfgno], bigbuffer, length);
		if (result < 0) {
			// Counted, so that freeing the device frees it.
			cfgno++;
			break;
		}
	}
	kfree(desc);
	dev->descriptor.bNumConfigurations = (u8)cfgno;
out:
	if (result == -ENOMEM)
		cfg_err(ddev, "out of memory");
	return result;
}

}
