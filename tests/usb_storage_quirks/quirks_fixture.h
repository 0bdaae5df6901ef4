// quirks_fixture.h: devices of chosen vendor, product, bcdDevice and
// interface triple plugged into the scripted controller and enumerated by
// the hub driver, for the mass-storage id table and the initialisers.
#pragma once
#include "../usb_hub/hub_fixture.h"
#include <functional>
#include <string>
#include <vector>
#include <orvane/kernel.h>
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/sysfs.h>
#include <orvane/usb/usb.h>
#include <orvane/usb/ch9.h>
#include "../../drivers/usb/storage/usb_storage.h"
#include "../../drivers/usb/storage/initializers.h"

struct quirk_dev_spec {
	u16 vid, pid, bcd;
	u8 cls = 8, sub = 6, proto = 0x50; // the interface's triple
	u8 dev_class = 0;
};

// The index of an id entry in the id table, or -1.
inline int id_index(const struct usb_id_entry *id) { return id ? (int)(id - usb_stor_id_table) : -1; }

class Quirks : public Hub {
protected:
	usb_sim_dev *sdev = nullptr;
	struct usb_device *udev = nullptr;

	void SetUp() override
	{
		Hub::SetUp();
		start(2);
	}
	// Plugs a device with one interface (bulk IN 0x81, bulk OUT 0x02) into
	// root port 1; returns its interface, or null when it did not enumerate.
	struct usb_interface *plug(const quirk_dev_spec &s)
	{
		sdev = usb_sim_dev_create(sim, USB_SPEED_HIGH);
		usb_sim_dev_set_desc(sdev, USB_DT_DEVICE, 0,
				     usb_sim_device_desc(0x0200, s.dev_class, 64, s.vid, s.pid, 1, 0, 0, 0, s.bcd));
		usb_sim_config_builder b(1);
		b.intf(0, 0, 2, s.cls, s.sub, s.proto).ep(0x81, USB_ENDPOINT_XFER_BULK, 512).ep(0x02, USB_ENDPOINT_XFER_BULK,
											      512);
		usb_sim_dev_set_desc(sdev, USB_DT_CONFIG, 0, b.done());
		usb_sim_dev_set_langids(sdev, {0x0409});
		EXPECT_EQ(usb_sim_plug(sim, nullptr, 1, sdev), 0);
		usb_sim_run_khubd();
		udev = child(root(), 1);
		if (!udev || !udev->actconfig)
			return nullptr;
		return udev->actconfig->interface[0];
	}
	// What the device saw on its bulk OUT endpoint, one entry per transfer,
	// and what it answers each with (queued on bulk IN, oldest first).
	std::vector<std::vector<u8>> outs;
	std::function<void(const std::vector<u8> &)> on_bulk_out;
	void answer_in(const std::vector<u8> &data, int status = 0) { usb_sim_ep_queue_in(sdev, 0x81, data, status); }
	void script_bulk()
	{
		sdev->on_out = [this](usb_sim_dev *, u8 ep, const u8 *data, unsigned len) {
			if (ep != 0x02)
				return;
			outs.emplace_back(data, data + len);
			if (on_bulk_out)
				on_bulk_out(outs.back());
		};
	}
	// The driver's record for the interface, made by the first probe stage
	// over the row the interface matches, with the pipes and URB the second
	// stage would add before it calls an initialiser.
	struct usb_stor_data *make_us(struct usb_interface *intf)
	{
		const struct usb_id_entry *id = usb_match_id(intf, usb_stor_id_table);
		EXPECT_NE(id, nullptr);
		if (!id)
			return nullptr;
		struct usb_stor_data *us = nullptr;
		EXPECT_EQ(usb_stor_probe1(&us, intf, id, &usb_stor_unusual_table[id_index(id)]), 0);
		if (!us)
			return nullptr;
		us->ctrl_out_pipe = usb_sndctrlpipe(udev, 0);
		us->ctrl_in_pipe = usb_rcvctrlpipe(udev, 0);
		us->bulk_out_pipe = usb_sndbulkpipe(udev, 2);
		us->bulk_in_pipe = usb_rcvbulkpipe(udev, 1);
		us->urb = usb_alloc_urb(0, GFP_KERNEL);
		script_bulk();
		sdev->log.clear();
		return us;
	}
	// Frees the record as the driver's release does.
	void drop_us(struct usb_stor_data *us)
	{
		if (us->init_data_free && us->init_data)
			us->init_data_free(us->init_data);
		kfree(us->init_data);
		usb_free_urb(us->urb);
		kfree(us->ctrl_req);
		usb_free_coherent(us->udev, US_IOBUF_SIZE, us->io_buf, us->io_buf_dma);
		usb_set_intfdata(us->intf, nullptr);
		scsi_host_put(us_to_host(us));
	}
	// An attribute file of the interface: present, and what its show gives.
	bool has_attr(struct usb_interface *intf, const char *name)
	{
		struct sysfs_node *sd = sysfs_get_dirent(intf->dev.kobj.sd, nullptr, name);
		sysfs_put(sd);
		return sd != nullptr;
	}
	ssize_t show_attr(struct usb_interface *intf, const char *name, std::string *text, umode_t *mode = nullptr)
	{
		struct sysfs_node *sd = sysfs_get_dirent(intf->dev.kobj.sd, nullptr, name);
		if (!sd)
			return -ENOENT;
		struct device_attribute *da = container_of(sd->s_attr, struct device_attribute, attr);
		if (mode)
			*mode = da->attr.mode;
		char *buf = (char *)kzalloc(SYSFS_PAGE_SIZE, GFP_KERNEL);
		ssize_t n = da->show(&intf->dev, da, buf);
		text->assign(buf);
		kfree(buf);
		sysfs_put(sd);
		return n;
	}
	void unplug()
	{
		if (sdev && sdev->portnum)
			usb_sim_unplug(sim, sdev);
		usb_sim_run_khubd();
		udev = nullptr;
		outs.clear();
		on_bulk_out = nullptr;
	}
};
