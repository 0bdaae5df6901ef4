// USB device records built in memory from a short description: device
// descriptor, configurations with their interfaces, altsettings and
// endpoints, the raw descriptor sets they came from, and the interface
// records of the active configuration. Nothing is registered; the records
// are freed with the builder.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "kstring.h"
#include "kheaders_prep.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/slab.h>

namespace usbrec {

// Values go into the endpoint descriptor as given, except maxp, which is in CPU order here and is
// converted to little-endian when the descriptor is built.
struct ep_spec {
	u8 addr;
	u8 attr;
	u16 maxp;
	u8 interval;
};

struct alt_spec {
	u8 ifnum;
	u8 alt;
	u8 cls, sub, proto;
	std::vector<ep_spec> eps;
};

struct cfg_spec {
	u8 value;
	u8 attr;
	u8 maxpower; // units of 2 mA
	std::vector<std::vector<alt_spec>> ifaces; // per interface, its altsettings
	std::vector<usb_interface_assoc_descriptor> iads = {};
};

// The defaults describe a high-speed USB 2.0 device whose class is left to its interfaces, so
// dev_spec{} is enough for most uses.
struct dev_spec {
	u16 bcdusb = 0x0200;
	u8 cls = 0, sub = 0, proto = 0;
	u8 maxp0 = 64;
	u16 vendor = 0x1234, product = 0x5678, bcddev = 0x0100;
	enum usb_device_speed speed = USB_SPEED_HIGH;
};

// One device and everything it owns.
struct rec_device {
	usb_device *udev = nullptr;
	// udev->config, udev->actconfig and the build step hold pointers into this vector, so it is
	// sized once in the constructor and must not grow later.
	std::vector<usb_host_config> configs;
	std::vector<usb_interface_cache *> caches;
	// Owns the interface records that activate() makes; the configuration's own interface array
	// just points to them.
	std::vector<usb_interface *> intfs;
	std::vector<char *> raws;
	// Each descriptor is allocated separately so that its address, kept in intf_assoc, stays valid
	// while this vector grows.
	std::vector<std::unique_ptr<usb_interface_assoc_descriptor>> iads;

	rec_device(usb_bus *bus, usb_device *parent, int devnum, const dev_spec &d, const std::vector<cfg_spec> &cfgs)
	{
		udev = (usb_device *)kzalloc(sizeof(usb_device), GFP_KERNEL);
		mutex_init(&udev->dev.mutex, "usb_device");
		udev->bus = bus;
		udev->parent = parent;
		udev->authorized = 1;
		std::strcpy(udev->devpath, parent ? "1" : "0");
		udev->devnum = devnum;
		udev->speed = d.speed;
		// The device counts as addressed but not configured until activate() is called.
		udev->state = USB_STATE_ADDRESS;
		usb_device_descriptor *dd = &udev->descriptor;
		dd->bLength = USB_DT_DEVICE_SIZE;
		dd->bDescriptorType = USB_DT_DEVICE;
		dd->bcdUSB = cpu_to_le16(d.bcdusb);
		dd->bDeviceClass = d.cls;
		dd->bDeviceSubClass = d.sub;
		dd->bDeviceProtocol = d.proto;
		dd->bMaxPacketSize0 = d.maxp0;
		dd->idVendor = cpu_to_le16(d.vendor);
		dd->idProduct = cpu_to_le16(d.product);
		dd->bcdDevice = cpu_to_le16(d.bcddev);
		dd->bNumConfigurations = (u8)cfgs.size();
		// Sized before the loop because build_config receives the address of an element.
		configs.resize(cfgs.size());
		for (size_t i = 0; i < cfgs.size(); i++)
			build_config(&configs[i], cfgs[i]);
		// This has to come after the loop: each build_config appends to raws, which can move the
		// storage that rawdescriptors points to.
		if (!cfgs.empty()) {
			udev->config = configs.data();
			udev->rawdescriptors = raws.data();
		}
	}

	// Every block goes back to the allocator it came from: new with delete, calloc with free,
	// kzalloc and kstrdup with kfree. The endpoint arrays must be deleted before the cache that
	// holds the pointers to them.
	~rec_device()
	{
		for (usb_interface *intf : intfs)
			delete intf;
		for (usb_interface_cache *c : caches) {
			for (unsigned i = 0; i < c->num_altsetting; i++) {
				delete[] c->altsetting[i].endpoint;
				kfree(c->altsetting[i].string);
			}
			// Freed directly, whatever its reference count says, so nothing may use a cache after
			// the builder is gone.
			std::free(c);
		}
		for (char *r : raws)
			delete[] r;
		for (auto &c : configs)
			kfree(c.string);
		kfree(udev->product);
		kfree(udev->manufacturer);
		kfree(udev->serial);
		kfree(udev);
	}

	// Strings as enumeration caches them.
	void strings(const char *manufacturer, const char *product, const char *serial)
	{
		udev->manufacturer = manufacturer ? kstrdup(manufacturer, GFP_KERNEL) : nullptr;
		udev->product = product ? kstrdup(product, GFP_KERNEL) : nullptr;
		udev->serial = serial ? kstrdup(serial, GFP_KERNEL) : nullptr;
	}

	// Makes configuration idx the active one, with an interface record
	// for each of its interfaces at altsetting 0.
	void activate(size_t idx)
	{
		usb_host_config *c = &configs[idx];
		udev->actconfig = c;
		udev->state = USB_STATE_CONFIGURED;
		for (unsigned i = 0; i < c->desc.bNumInterfaces; i++) {
			usb_interface *intf = new usb_interface();
			// The interface shares the altsettings of the cache and does not copy them, so a
			// change made through one is seen through the other.
			intf->altsetting = c->intf_cache[i]->altsetting;
			intf->cur_altsetting = intf->altsetting;
			intf->num_altsetting = c->intf_cache[i]->num_altsetting;
			// -1 marks an interface that holds no character minor.
			intf->minor = -1;
			intf->dev.parent = &udev->dev;
			mutex_init(&intf->dev.mutex, "usb_interface");
			c->interface[i] = intf;
			intfs.push_back(intf);
		}
	}

	// Counts through the records in the order they were made. The index equals the interface's
	// position as long as a single configuration was activated; at() throws beyond the end.
	usb_interface *intf(size_t i) { return intfs.at(i); }

private:
	// Fills the parsed records and, in step with them, the raw byte set, so both describe the same
	// configuration.
	void build_config(usb_host_config *c, const cfg_spec &s)
	{
		std::memset(c, 0, sizeof(*c));
		std::vector<u8> raw;
		auto put = [&raw](const void *p, size_t n) {
			raw.insert(raw.end(), (const u8 *)p, (const u8 *)p + n);
		};
		c->desc.bLength = USB_DT_CONFIG_SIZE;
		c->desc.bDescriptorType = USB_DT_CONFIG;
		c->desc.bNumInterfaces = (u8)s.ifaces.size();
		c->desc.bConfigurationValue = s.value;
		c->desc.bmAttributes = s.attr;
		c->desc.bMaxPower = s.maxpower;
		// The total length is still zero here, since it is known only at the end, and is patched
		// into the bytes below.
		put(&c->desc, USB_DT_CONFIG_SIZE);
		for (size_t i = 0; i < s.iads.size() && i < USB_MAXIADS; i++) {
			iads.push_back(std::make_unique<usb_interface_assoc_descriptor>(s.iads[i]));
			c->intf_assoc[i] = iads.back().get();
			put(iads.back().get(), USB_DT_INTERFACE_ASSOCIATION_SIZE);
		}
		for (size_t i = 0; i < s.ifaces.size(); i++) {
			const auto &alts = s.ifaces[i];
			// The altsettings are a trailing array of the cache, so header and array share one
			// zeroed allocation.
			auto *cache = (usb_interface_cache *)std::calloc(
				1, sizeof(usb_interface_cache) + alts.size() * sizeof(usb_host_interface));
			cache->num_altsetting = (unsigned)alts.size();
			kref_init(&cache->ref);
			caches.push_back(cache);
			c->intf_cache[i] = cache;
			for (size_t j = 0; j < alts.size(); j++) {
				usb_host_interface *h = &cache->altsetting[j];
				h->desc.bLength = USB_DT_INTERFACE_SIZE;
				h->desc.bDescriptorType = USB_DT_INTERFACE;
				h->desc.bInterfaceNumber = alts[j].ifnum;
				h->desc.bAlternateSetting = alts[j].alt;
				h->desc.bNumEndpoints = (u8)alts[j].eps.size();
				h->desc.bInterfaceClass = alts[j].cls;
				h->desc.bInterfaceSubClass = alts[j].sub;
				h->desc.bInterfaceProtocol = alts[j].proto;
				put(&h->desc, USB_DT_INTERFACE_SIZE);
				// With no endpoints this is a valid empty array, which the destructor's delete[]
				// accepts.
				h->endpoint = new usb_host_endpoint[alts[j].eps.size()]();
				for (size_t k = 0; k < alts[j].eps.size(); k++) {
					usb_endpoint_descriptor *e = &h->endpoint[k].desc;
					e->bLength = USB_DT_ENDPOINT_SIZE;
					e->bDescriptorType = USB_DT_ENDPOINT;
					e->bEndpointAddress = alts[j].eps[k].addr;
					e->bmAttributes = alts[j].eps[k].attr;
					e->wMaxPacketSize = cpu_to_le16(alts[j].eps[k].maxp);
					e->bInterval = alts[j].eps[k].interval;
					// Only the descriptor's bytes on the bus are copied; the structure in memory
					// is larger than these seven.
					put(e, USB_DT_ENDPOINT_SIZE);
				}
			}
		}
		c->desc.wTotalLength = cpu_to_le16((u16)raw.size());
		// wTotalLength sits at offset 2. One interface with two endpoints gives 9 + 9 + 2 * 7 =
		// 32, so bytes 2 and 3 become 0x20 and 0x00.
		std::memcpy(raw.data() + 2, &c->desc.wTotalLength, 2);
		char *r = new char[raw.size()];
		std::memcpy(r, raw.data(), raw.size());
		raws.push_back(r);
	}
};

// A bus record of its own, never registered.
struct rec_bus {
	usb_hcd *hcd;
	explicit rec_bus(int busnum)
	{
		hcd = (usb_hcd *)kzalloc(sizeof(usb_hcd), GFP_KERNEL);
		hcd->self.busnum = busnum;
		INIT_LIST_HEAD(&hcd->self.bus_list);
	}
	~rec_bus() { kfree(hcd); }
	// The bus is embedded in the hcd, so the pointer is good only while this object lives.
	usb_bus *bus() { return &hcd->self; }
};

} // namespace usbrec
