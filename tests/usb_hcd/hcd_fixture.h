// A started scripted controller and, on demand, a device record of the
// core's made by hand (no enumeration), answering at an address through a
// scripted device on root port 1.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "usb_sim.h"
#include "fake_printk.h"
#include <orvane/usb/usb.h>
#include <orvane/usb/hcd.h>
#include <orvane/errno.h>
#include <orvane/slab.h>

// Boots the simulator and starts a two-port controller for a test, then destroys it afterwards.
// SetUp() calls before_start() between creation and start, which lets a derived fixture change the
// controller before it is registered. make_device() has to run before bulk_urb(), whose URBs
// target the two bulk endpoints enabled there. Their completions go through record() into the
// shared list done.
struct HcdFixture : ::testing::Test {
	usb_sim *sim = nullptr;
	struct usb_device *udev = nullptr;
	usb_sim_dev *sdev = nullptr;
	struct usb_host_endpoint bulk_in = {}, bulk_out = {};

	usb_sim_options options()
	{
		usb_sim_options o;
		o.nports = 2;
		return o;
	}
	virtual void before_start() {}
	void SetUp() override
	{
		usb_sim_boot();
		sim = usb_sim_create_opts(options());
		before_start();
		ASSERT_EQ(usb_sim_start(sim), 0);
	}
	void TearDown() override
	{
		if (udev)
			usb_put_dev(udev);
		usb_sim_destroy(sim);
	}
	struct usb_hcd *hcd() { return usb_sim_hcd(sim); }

	static void ep_init(struct usb_host_endpoint *ep, u8 addr, u8 type, u16 maxp)
	{
		memset(ep, 0, sizeof(*ep));
		ep->desc.bLength = USB_DT_ENDPOINT_SIZE;
		ep->desc.bDescriptorType = USB_DT_ENDPOINT;
		ep->desc.bEndpointAddress = addr;
		ep->desc.bmAttributes = type;
		ep->desc.wMaxPacketSize = cpu_to_le16(maxp);
		// The list head comes after the memset, which would wipe its links.
		INIT_LIST_HEAD(&ep->urb_list);
	}

	// A configured full-speed device at address 5 on root port 1.
	void make_device()
	{
		sdev = usb_sim_dev_create(sim, USB_SPEED_FULL);
		usb_sim_dev_std(sdev, 0x1111, 0x2222);
		ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, sdev), 0);
		// Port enable, address and configuration are set on the scripted side here; the core's
		// record below gets the same address 5 and configured state, and the two have to agree.
		usb_sim_port_get(sim, nullptr, 1)->status |= USB_PORT_STAT_ENABLE;
		sdev->address = 5;
		sdev->config = 1;

		udev = usb_device_alloc(usb_sim_root_hub(sim), &hcd()->self, 1);
		ASSERT_NE(udev, nullptr);
		udev->devnum = 5;
		udev->speed = USB_SPEED_FULL;
		udev->ep0.desc.wMaxPacketSize = cpu_to_le16(64);
		usb_set_device_state(udev, USB_STATE_CONFIGURED);
		ep_init(&bulk_in, 0x81, USB_ENDPOINT_XFER_BULK, 64);
		ep_init(&bulk_out, 0x02, USB_ENDPOINT_XFER_BULK, 64);
		usb_enable_endpoint(udev, &bulk_in, true);
		usb_enable_endpoint(udev, &bulk_out, true);
	}

	// Completion records.
	static inline std::vector<int> done;
	static void record(struct urb *urb) { done.push_back(urb->status); }

	struct urb *bulk_urb(bool in, void *buf, unsigned len)
	{
		struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
		// Endpoint numbers 1 and 2 match the addresses 0x81 and 0x02 given in make_device().
		usb_fill_bulk_urb(urb, udev, in ? usb_rcvbulkpipe(udev, 1) : usb_sndbulkpipe(udev, 2), buf, (int)len,
				  record, nullptr);
		return urb;
	}
};
