// The per-device files: opening by number and through the tree, the read
// of descriptors, claiming, the synchronous requests with their limits,
// and an unplug under open files.
#include "usbfs_fixture.h"

namespace {

class Descriptors : public Usbfs {
protected:
	u16 word(size_t off)
	{
		u16 w;
		memcpy(&w, u + off, 2);
		return w;
	}
};

TEST_F(Descriptors, read_gives_the_device_descriptor_in_host_order_and_raw_configurations)
{
	struct file *node = open_node();
	ASSERT_NE(node, nullptr);
	std::vector<u8> config = usbfs_test_config();
	size_t total = 18 + config.size();
	ASSERT_EQ(read(node, 0, 4096), (ssize_t)total);
	// The four words in the processor's order, the rest as sent.
	EXPECT_EQ(word(8), 0x1234);
	EXPECT_EQ(word(10), 0x5678);
	EXPECT_EQ(word(2), 0x0200);
	EXPECT_EQ(word(12), 0x0100);
	EXPECT_EQ(u[7], 64); // bMaxPacketSize0
	EXPECT_EQ(memcmp(u + 18, config.data(), config.size()), 0);
	// From the middle, and past the end.
	EXPECT_EQ(read(node, 0, 4, 16), 4);
	EXPECT_EQ(u[1], 1); // bNumConfigurations
	EXPECT_EQ(u[2], 9); // the configuration's bLength
	EXPECT_EQ(read(node, 0, 16, (loff_t)total), 0);
	EXPECT_EQ(read(node, 0, 16, -1), -EINVAL);
	// The sysfs copy keeps the device's own order.
	EXPECT_EQ(((const u8 *)&udev->descriptor)[8], 0x34);

	// The same content through the tree, whose size says how much there is.
	struct file *tree = open_tree();
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(tree->f_path.dentry->d_inode->i_size, (loff_t)total);
	memset(u, 0, 4096);
	ASSERT_EQ(read(tree, 0, 4096), (ssize_t)total);
	EXPECT_EQ(word(8), 0x1234);
	EXPECT_EQ(memcmp(u + 18, config.data(), config.size()), 0);

	// A fault copying out is -EFAULT.
	host_user_set_fault(ua(HOST_USER_PAGE), HOST_USER_PAGE, 1);
	EXPECT_EQ(read(node, HOST_USER_PAGE - 10, 64), -EFAULT);
	host_user_set_fault(ua(HOST_USER_PAGE), HOST_USER_PAGE, 0);

	// The class device of the number.
	ASSERT_NE(udev->usb_classdev, nullptr);
	char name[32];
	snprintf(name, sizeof(name), "usbdev%d.%d", udev->bus->busnum, udev->devnum);
	EXPECT_STREQ(dev_name(udev->usb_classdev), name);
	EXPECT_EQ(udev->usb_classdev->devt, udev->dev.devt);
}

TEST_F(Usbfs, a_configuration_shorter_than_declared_is_counted_but_its_tail_left_alone)
{
	unplug();
	std::vector<u8> config = usbfs_test_config();
	std::vector<u8> cut(config.begin(), config.begin() + 18); // header and interface 0
	usb_sim_rule r;
	r.bRequestType = 0x80;
	r.bRequest = USB_REQ_GET_DESCRIPTOR;
	r.wValue = USB_DT_CONFIG << 8;
	r.action = USB_SIM_SHORT;
	r.arg = (int)cut.size();
	r.skip = 1; // the 9-byte header read gets it all
	sdev = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_set_desc(sdev, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 64, 0x1234, 0x5678));
	usb_sim_dev_set_desc(sdev, USB_DT_CONFIG, 0, config);
	usb_sim_dev_rule(sdev, r);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, sdev), 0);
	usb_sim_run_khubd();
	udev = udev_of(sim, sdev);
	ASSERT_NE(udev, nullptr);

	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	memset(u, 0xaa, 4096);
	ASSERT_EQ(read(f, 0, 4096), (ssize_t)(18 + config.size()));
	EXPECT_EQ(memcmp(u + 18, cut.data(), cut.size()), 0);
	for (size_t i = 18 + cut.size(); i < 18 + config.size(); i++)
		ASSERT_EQ((u8)u[i], 0xaa) << i;
	// The position moved over the whole declared range.
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, u, 4096, &pos), (ssize_t)(18 + config.size()));
	EXPECT_EQ(pos, (loff_t)(18 + config.size()));
}

TEST_F(Usbfs, seek_sets_or_adds_and_refuses_other_origins)
{
	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->f_op->llseek(f, 10, 0), 10);
	EXPECT_EQ(f->f_op->llseek(f, 5, 1), 15);
	EXPECT_EQ(f->f_op->llseek(f, 0, 2), -EINVAL);
}

TEST_F(Usbfs, claiming_follows_the_rules)
{
	struct file *a = open_node();
	struct file *b = open_tree();
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(ioctl_u32(a, USBDEVFS_CLAIMINTERFACE, 32), -EINVAL);
	EXPECT_EQ(ioctl_u32(a, USBDEVFS_CLAIMINTERFACE, 7), -ENOENT);
	EXPECT_EQ(ioctl_u32(a, USBDEVFS_CLAIMINTERFACE, 0), 0);
	EXPECT_EQ(ioctl_u32(a, USBDEVFS_CLAIMINTERFACE, 0), 0);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_CLAIMINTERFACE, 0), -EBUSY);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_RELEASEINTERFACE, 0), -EINVAL);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_RELEASEINTERFACE, 32), -EINVAL);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_RELEASEINTERFACE, 7), -ENOENT);

	// The driver's name, or none.
	struct usbfs_get_driver gd = {};
	gd.interface = 0;
	memcpy(u, &gd, sizeof(gd));
	ASSERT_EQ(ioctl(b, USBDEVFS_GETDRIVER, ua(0)), 0);
	EXPECT_STREQ(u + 4, "usbfs");
	gd.interface = 1;
	memcpy(u, &gd, sizeof(gd));
	EXPECT_EQ(ioctl(b, USBDEVFS_GETDRIVER, ua(0)), -ENODATA);

	// A configuration change while an interface has a driver is refused.
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_SETCONFIGURATION, 1), -EBUSY);
	EXPECT_EQ(logged("usbfs: interface 0 claimed by usbfs while"), 1u);

	// A file's claims go with it.
	close(a);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_CLAIMINTERFACE, 0), 0);
	EXPECT_EQ(ioctl_u32(b, USBDEVFS_RELEASEINTERFACE, 0), 0);
	EXPECT_EQ(usb_ifnum_to_if(udev, 0)->dev.driver, nullptr);
}

TEST_F(Usbfs, a_read_only_file_takes_no_requests)
{
	struct file *f = open_node(O_RDONLY);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ioctl(f, USBDEVFS_CONNECTINFO, ua(0)), -EPERM);
	EXPECT_EQ(poll(f) & POLLOUT, 0u);
}

TEST_F(Usbfs, connectinfo_and_the_interface_requests)
{
	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	memset(u, 0xff, 8);
	ASSERT_EQ(ioctl(f, USBDEVFS_CONNECTINFO, ua(0)), 0);
	u32 devnum;
	memcpy(&devnum, u, 4);
	EXPECT_EQ(devnum, (u32)udev->devnum);
	EXPECT_EQ(u[4], 0);
	EXPECT_EQ(u[5], 0);
	EXPECT_EQ(u[6], 0);
	EXPECT_EQ(u[7], 0);
	EXPECT_EQ(ioctl(f, USBDEVFS_CONNECTINFO, 0xfffffff0ul), -EFAULT);

	struct {
		u32 ifno, code;
		long expect;
	} cases[] = {
		{1, USBDEVFS_DISCONNECT, -ENODATA}, // no driver
		{1, 0x20005599u, -ENOTTY}, // no driver to ask
		{9, USBDEVFS_CONNECT, -EINVAL}, // no such interface
	};
	for (auto &c : cases) {
		struct usbfs_ioctl_request r = {c.ifno, c.code, 0};
		memcpy(u, &r, sizeof(r));
		EXPECT_EQ(ioctl(f, USBDEVFS_IOCTL, ua(0)), c.expect) << std::hex << c.code;
	}
	ASSERT_EQ(ioctl_u32(f, USBDEVFS_CLAIMINTERFACE, 1), 0);
	struct usbfs_ioctl_request r = {1, USBDEVFS_CONNECT, 0};
	memcpy(u, &r, sizeof(r));
	EXPECT_EQ(ioctl(f, USBDEVFS_IOCTL, ua(0)), -EBUSY);
	r.ioctl_code = USBDEVFS_DISCONNECT;
	memcpy(u, &r, sizeof(r));
	EXPECT_EQ(ioctl(f, USBDEVFS_IOCTL, ua(0)), 0);
	EXPECT_EQ(usb_ifnum_to_if(udev, 1)->dev.driver, nullptr);
	EXPECT_EQ(ioctl(f, 0x12345678u, 0), -ENOTTY);
}

TEST_F(Usbfs, control_requests_check_their_length_and_copy_the_answer)
{
	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	struct usbfs_ctrl_request c = {};
	c.bRequestType = 0x80;
	c.bRequest = USB_REQ_GET_DESCRIPTOR;
	c.wValue = USB_DT_DEVICE << 8;
	c.timeout = 1000;
	c.data = ua(4096);

	c.wLength = 4097;
	memcpy(u, &c, sizeof(c));
	EXPECT_EQ(ioctl(f, USBDEVFS_CONTROL, ua(0)), -EINVAL);

	c.wLength = 4096;
	memcpy(u, &c, sizeof(c));
	ASSERT_EQ(ioctl(f, USBDEVFS_CONTROL, ua(0)), 18);
	EXPECT_EQ((u8)u[4096 + 8], 0x34); // the wire order
	EXPECT_EQ((u8)u[4096 + 9], 0x12);

	// An IN buffer the user cannot write, a request record out of reach.
	c.wLength = 18;
	c.data = 0xfffffff0u;
	memcpy(u, &c, sizeof(c));
	EXPECT_EQ(ioctl(f, USBDEVFS_CONTROL, ua(0)), -EINVAL);
	EXPECT_EQ(ioctl(f, USBDEVFS_CONTROL, 0xfffffff8ul), -EFAULT);

	// An interface recipient must be claimed: done implicitly, with a warning.
	c.bRequestType = 0x01; // standard, OUT, interface
	c.bRequest = USB_REQ_SET_FEATURE;
	c.wIndex = 2;
	c.wLength = 0;
	c.data = 0;
	memcpy(u, &c, sizeof(c));
	ioctl(f, USBDEVFS_CONTROL, ua(0));
	EXPECT_EQ(logged("did not claim interface 2 before use"), 1u);
	EXPECT_EQ(usb_ifnum_to_if(udev, 2)->dev.driver, &usbfs_intf_driver.drv_wrap.driver);
	c.wIndex = 40;
	memcpy(u, &c, sizeof(c));
	EXPECT_EQ(ioctl(f, USBDEVFS_CONTROL, ua(0)), -EINVAL);
	// An endpoint recipient no interface has.
	c.bRequestType = 0x02;
	c.wIndex = 0x86;
	memcpy(u, &c, sizeof(c));
	EXPECT_EQ(ioctl(f, USBDEVFS_CONTROL, ua(0)), -ENOENT);
}

TEST_F(Usbfs, bulk_requests_check_length_endpoint_and_claim)
{
	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	struct usbfs_bulk_request b = {0x02, 64, 1000, ua(4096)};
	for (int i = 0; i < 64; i++)
		u[4096 + i] = (char)i;
	memcpy(u, &b, sizeof(b));
	ASSERT_EQ(ioctl(f, USBDEVFS_BULK, ua(0)), 64);
	ASSERT_EQ(sdev->eps[0x02].out_data.size(), 64u);
	EXPECT_EQ(sdev->eps[0x02].out_data[63], 63);
	EXPECT_EQ(logged("did not claim interface 0 before use"), 1u);

	usb_sim_ep_queue_in(sdev, 0x81, {1, 2, 3});
	b = {0x81, 512, 1000, ua(8192)};
	memcpy(u, &b, sizeof(b));
	ASSERT_EQ(ioctl(f, USBDEVFS_BULK, ua(0)), 3);
	EXPECT_EQ(u[8192 + 2], 3);

	struct {
		struct usbfs_bulk_request req;
		long expect;
	} cases[] = {
		{{0x02, 16385, 1000, ua(4096)}, -EINVAL}, // over the limit
		{{0x07, 4, 1000, ua(4096)}, -ENOENT}, // no interface has it
		{{0x02 | 0x40, 4, 1000, ua(4096)}, -EINVAL}, // not an address
		{{0x81, 16, 1000, 0xfffffff0u}, -EINVAL}, // IN to memory not the user's
		{{0x02, 16, 1000, 0xfffffff0u}, -EFAULT}, // OUT from it
	};
	for (auto &c : cases) {
		memcpy(u, &c.req, sizeof(c.req));
		EXPECT_EQ(ioctl(f, USBDEVFS_BULK, ua(0)), c.expect) << std::hex << c.req.ep << " " << c.req.len;
	}
	// Another file holds interface 2: its endpoint is not this file's.
	struct file *g = open_node();
	ASSERT_EQ(ioctl_u32(g, USBDEVFS_CLAIMINTERFACE, 2), 0);
	b = {0x85, 4, 1000, ua(4096)};
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(f, USBDEVFS_BULK, ua(0)), -EBUSY);
	// A halted endpoint answers -EPIPE; CLEAR_HALT needs the claim too.
	usb_sim_ep_halt(sdev, 0x02, true);
	b = {0x02, 4, 1000, ua(4096)};
	memcpy(u, &b, sizeof(b));
	EXPECT_EQ(ioctl(f, USBDEVFS_BULK, ua(0)), -EPIPE);
	EXPECT_EQ(ioctl_u32(f, USBDEVFS_CLEAR_HALT, 0x02), 0);
	EXPECT_FALSE(sdev->eps[0x02].halted);
	EXPECT_EQ(ioctl_u32(f, USBDEVFS_CLEAR_HALT, 0x85), -EBUSY);
	EXPECT_EQ(ioctl_u32(f, USBDEVFS_RESETEP, 0x81), 0);
	EXPECT_EQ(ioctl_u32(f, USBDEVFS_RESETEP, 0x1ff), -EINVAL);
}

TEST_F(Usbfs, snooping_traces_opens_requests_and_urbs)
{
	struct file *quiet = open_node();
	ASSERT_NE(quiet, nullptr);
	EXPECT_EQ(ioctl(quiet, USBDEVFS_CONNECTINFO, ua(0)), 0);
	EXPECT_EQ(logged("usbdev_ioctl"), 0u);
	usbfs_snoop = true;
	struct file *f = open_node();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(logged(": opened by process "), 1u);
	EXPECT_EQ(ioctl(f, USBDEVFS_CONNECTINFO, ua(0)), 0);
	EXPECT_EQ(logged(": usbdev_ioctl: CONNECTINFO"), 1u);
	struct usbfs_user_urb uu = {};
	uu.type = USBDEVFS_URB_TYPE_BULK;
	uu.endpoint = 0x81;
	uu.buffer = ua(8192);
	uu.buffer_length = 64;
	memcpy(u + 1024, &uu, sizeof(uu));
	ASSERT_EQ(ioctl(f, USBDEVFS_SUBMITURB, ua(1024)), 0);
	EXPECT_EQ(logged(", ep1 bulk-in, length 64"), 1u);
	usb_sim_ep_queue_in(sdev, 0x81, {1, 2});
	EXPECT_EQ(logged(": urb complete"), 1u);
	EXPECT_EQ(logged(", ep1 bulk-in, actual_length 2 status 0"), 1u);
}

TEST_F(Usbfs, opening_finds_the_device_only_while_it_is_there)
{
	// A number no device has.
	int err = 0;
	EXPECT_EQ(open_node(O_RDWR, &err, MKDEV(USB_DEVICE_MAJOR, 4000)), nullptr);
	EXPECT_EQ(err, -ENODEV);

	// The tree's file of a device that went, looked up before it went.
	struct dentry *d = find(dev_path().c_str());
	ASSERT_NE(d, nullptr);
	dget(d);
	unplug();
	EXPECT_EQ(open_dentry(d, view, O_RDWR, &err), nullptr);
	EXPECT_EQ(err, -ENODEV);
	dput(d);
}

TEST_F(Usbfs, an_unplug_disconnects_open_files_and_leaves_no_reference)
{
	struct file *f = open_node();
	struct file *g = open_tree();
	ASSERT_NE(f, nullptr);
	ASSERT_NE(g, nullptr);
	struct usbfs_disc_signal ds = {SIGUSR1, 0x1234};
	memcpy(u, &ds, sizeof(ds));
	ASSERT_EQ(ioctl(f, USBDEVFS_DISCSIGNAL, ua(0)), 0);
	ASSERT_EQ(ioctl_u32(f, USBDEVFS_CLAIMINTERFACE, 0), 0);

	// An URB in flight on each file.
	struct usbfs_user_urb uu = {};
	uu.type = USBDEVFS_URB_TYPE_BULK;
	uu.endpoint = 0x81;
	uu.buffer = ua(8192);
	uu.buffer_length = 64;
	memcpy(u + 1024, &uu, sizeof(uu));
	ASSERT_EQ(ioctl(f, USBDEVFS_SUBMITURB, ua(1024)), 0);
	uu.endpoint = 0x85;
	memcpy(u + 2048, &uu, sizeof(uu));
	ASSERT_EQ(ioctl(g, USBDEVFS_SUBMITURB, ua(2048)), 0);
	EXPECT_EQ(usb_sim_pending(sim, sdev), 2u);

	struct usb_device *gone = udev;
	usb_get_dev(gone);
	current->group_signals->group_pending.signal[0] = 0;
	unplug();
	EXPECT_EQ(usb_sim_pending(sim), 0u);

	for (struct file *x : {f, g}) {
		EXPECT_EQ(read(x, 0, 64), -ENODEV);
		EXPECT_EQ(ioctl(x, USBDEVFS_CONNECTINFO, ua(0)), -ENODEV);
		EXPECT_EQ(ioctl(x, USBDEVFS_REAPURBNDELAY, ua(0)), -ENODEV);
		EXPECT_EQ(poll(x) & (POLLERR | POLLHUP), POLLERR | POLLHUP);
	}
	// The signal asked for went to the opener.
	EXPECT_TRUE(current->group_signals->group_pending.signal[0] & (1u << (SIGUSR1 - 1)));
	current->group_signals->group_pending.signal[0] = 0;

	// Only the two files and this test hold the device now; the files'
	// URBs are freed with them.
	EXPECT_TRUE(list_empty(&gone->filelist));
	EXPECT_EQ((unsigned)atomic_read(&gone->dev.kobj.kref.refcount), 3u);
	close(f);
	close(g);
	EXPECT_EQ((unsigned)atomic_read(&gone->dev.kobj.kref.refcount), 1u);
	usb_put_dev(gone);
}

} // namespace
