// HID devices on the "hid" bus: naming, the refused devices, matching
// (tables, dynamic ids, the generic drivers and the devices with drivers
// of their own), the default probe over the transport, connecting and
// the uevent variables.
#include "hid_fixture.h"
#include <orvane/kobject_uevent.h>

namespace {

class HidBus : public Hid {
protected:
	struct hid_driver drv = {};
	bool registered = false;
	static inline int attaches;
	static int attach_ok(struct hid_device *, unsigned) { return attaches++, 0; }

	void SetUp() override
	{
		Hid::SetUp();
		attaches = 0;
	}
	void TearDown() override
	{
		// Devices go first: unbinding stops their transport.
		for (struct hid_device *h : made)
			hid_destroy_device(h);
		made.clear();
		if (registered)
			hid_unregister_driver(&drv);
		Hid::TearDown();
	}
	int register_driver(const char *name, const struct hid_id_entry *ids)
	{
		drv.name = name;
		drv.id_table = ids;
		int r = __hid_register_driver(&drv, nullptr, "hidtest");
		registered = r == 0;
		return r;
	}
	// An added USB device the hiddev hook claims, with a vendor-page
	// descriptor that no input mapping takes.
	struct hid_device *added(u32 vendor, u32 product, u16 bus = BUS_USB)
	{
		struct hid_device *h = fresh(bus, vendor, product);
		h->hiddev_attach = attach_ok;
		snprintf(h->name, sizeof(h->name), "Test %04x", product);
		snprintf(h->phys, sizeof(h->phys), "usb-test/input0");
		EXPECT_EQ(hid_add_device(h), 0);
		return h;
	}
};

const std::vector<u8> vendor_desc = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
				     0x75, 0x08, 0x95, 0x04, 0x09, 0x02, 0x81, 0x02, 0xc0};
const struct hid_id_entry any_usb[] = {{BUS_USB, HID_ANY_ID, HID_ANY_ID, 0}, {0, 0, 0, 0}};

TEST_F(HidBus, NamesCountUpAndAreNeverReused)
{
	struct hid_device *a = added(0x046d, 0xc31c);
	unsigned n = 0;
	ASSERT_EQ(sscanf(dev_name(&a->dev), "0003:046D:C31C.%x", &n), 1) << dev_name(&a->dev);
	struct hid_device *b = added(0x1234, 0xabcd, BUS_BLUETOOTH);
	char want[32];
	snprintf(want, sizeof(want), "0005:1234:ABCD.%04X", n + 1);
	EXPECT_STREQ(dev_name(&b->dev), want);
	hid_destroy_device(a);
	forget(a);
	struct hid_device *c = added(0x046d, 0xc31c);
	snprintf(want, sizeof(want), "0003:046D:C31C.%04X", n + 2);
	EXPECT_STREQ(dev_name(&c->dev), want);
	EXPECT_TRUE(c->status & HID_STAT_ADDED);
	EXPECT_TRUE(exists(mnt, (std::string("bus/hid/devices/") + want).c_str()));
}

TEST_F(HidBus, AddingTwiceIsBusy)
{
	struct hid_device *h = added(0x1234, 0x0001);
	EXPECT_EQ(hid_add_device(h), -EBUSY);
}

TEST_F(HidBus, RefusedDevices)
{
	struct refuse_case {
		u16 bus;
		u32 vendor, product;
		int type;
		int err;
	} cases[] = {
		{BUS_USB, 0x07c0, 0x1500, 0, -ENODEV}, {BUS_USB, 0x07c0, 0x15ff, 0, -ENODEV},
		{BUS_USB, 0x07c0, 0x1600, 0, 0},       {BUS_USB, 0x15c2, 0x0034, 0, -ENODEV},
		{BUS_USB, 0x15c2, 0x0047, 0, 0},       {BUS_USB, 0x046d, 0xc110, 0, -ENODEV},
		{BUS_USB, 0x046d, 0xc14f, 0, -ENODEV}, {BUS_USB, 0x046d, 0xc150, 0, 0},
		// An ignored mouse only when the transport says mouse.
		{BUS_USB, 0x05ac, 0x0216, HID_TYPE_USBMOUSE, -ENODEV}, {BUS_USB, 0x05ac, 0x0216, 0, 0},
		// The whole vendor, but only on USB.
		{BUS_USB, 0x056a, 0x0042, 0, -ENODEV}, {BUS_BLUETOOTH, 0x056a, 0x0042, 0, 0},
		{BUS_USB, 0x6993, 0xb001, 0, -ENODEV}, {BUS_USB, 0x0460, 0x0004, 0, -ENODEV},
	};
	for (const auto &c : cases) {
		struct hid_device *h = fresh(c.bus, c.vendor, c.product);
		h->type = c.type;
		EXPECT_EQ(hid_add_device(h), c.err) << std::hex << c.vendor << ":" << c.product;
		EXPECT_EQ(!!(h->status & HID_STAT_ADDED), c.err == 0);
		EXPECT_EQ(h->debug, c.err == 0);
	}
}

TEST_F(HidBus, DefaultProbeParsesStartsAndConnects)
{
	test_transport::rdesc = vendor_desc;
	struct hid_device *h = added(0x1234, 0x0002);
	h->version = 0x111;
	fake_printk_clear();
	ASSERT_EQ(register_driver("generic-test", any_usb), 0);
	EXPECT_EQ(h->driver, &drv);
	EXPECT_EQ(test_transport::parses, 1);
	EXPECT_EQ(test_transport::starts, 1);
	EXPECT_TRUE(h->status & HID_STAT_PARSED);
	EXPECT_EQ(h->claimed, (u32)HID_CLAIMED_HIDDEV);
	EXPECT_EQ(attaches, 1);
	char want[160];
	snprintf(want, sizeof(want), "<6>generic-test %s: hiddev0: USB HID v1.11 Device [Test 0002] on usb-test/input0",
		 dev_name(&h->dev));
	EXPECT_EQ(logged(want), 1u) << fake_printk_log;
	EXPECT_TRUE(exists(mnt, "bus/hid/drivers/generic-test/new_id"));

	// Unbound and bound again: stopped, started, but parsed only once.
	device_release_driver(&h->dev);
	EXPECT_EQ(h->driver, nullptr);
	EXPECT_EQ(test_transport::stops, 1);
	h->claimed = 0;
	fake_printk_clear();
	ASSERT_EQ(device_attach(&h->dev), 1);
	EXPECT_EQ(test_transport::parses, 1);
	EXPECT_EQ(test_transport::starts, 2);
	EXPECT_EQ(logged(want), 1u) << fake_printk_log;
}

TEST_F(HidBus, FailedStepsLeaveTheDeviceUnbound)
{
	struct fail_case {
		const char *name;
		int parse, start;
		bool hiddev;
		int parses, starts, stops;
		const char *message;
	} cases[] = {
		{"parse fails", -EINVAL, 0, true, 1, 0, 0, nullptr},
		{"start fails", 0, -EIO, true, 1, 1, 0, nullptr},
		{"nobody claims it", 0, 0, false, 1, 1, 1, "claimed by neither input, hiddev nor hidraw"},
	};
	ASSERT_EQ(register_driver("generic-test", any_usb), 0);
	for (const auto &c : cases) {
		test_transport::reset();
		test_transport::rdesc = vendor_desc;
		test_transport::parse_answer = c.parse;
		test_transport::start_answer = c.start;
		fake_printk_clear();
		struct hid_device *h = fresh(BUS_USB, 0x1234, 0x0003);
		if (c.hiddev)
			h->hiddev_attach = attach_ok;
		ASSERT_EQ(hid_add_device(h), 0);
		EXPECT_EQ(h->driver, nullptr) << c.name;
		EXPECT_EQ(h->dev.driver, nullptr) << c.name;
		EXPECT_EQ(test_transport::parses, c.parses) << c.name;
		EXPECT_EQ(test_transport::starts, c.starts) << c.name;
		EXPECT_EQ(test_transport::stops, c.stops) << c.name;
		if (c.message)
			EXPECT_EQ(logged(c.message), 1u) << c.name << ": " << fake_printk_log;
	}
}

TEST_F(HidBus, GenericDriversLeaveSpecialDevices)
{
	test_transport::rdesc = vendor_desc;
	// 045e:0701 has a driver of its own on Bluetooth only.
	fake_printk_clear();
	struct hid_device *special = added(0x05ac, 0x0304);
	struct hid_device *bt = added(0x045e, 0x0701, BUS_BLUETOOTH);
	struct hid_device *usb = added(0x045e, 0x0701);
	const struct hid_id_entry any[] = {{BUS_USB, HID_ANY_ID, HID_ANY_ID, 0}, {BUS_BLUETOOTH, HID_ANY_ID, HID_ANY_ID, 0},
					   {0, 0, 0, 0}};
	ASSERT_EQ(register_driver("generic-test", any), 0);
	// Only the plain USB device was offered to the generic driver.
	EXPECT_EQ(logged("generic-test"), 1u) << fake_printk_log;
	EXPECT_EQ(special->driver, nullptr);
	EXPECT_EQ(bt->driver, nullptr);
	EXPECT_EQ(usb->driver, &drv);
	hid_unregister_driver(&drv);
	registered = false;
	EXPECT_EQ(usb->driver, nullptr);
	// A driver of another name is offered them (off USB no hiddev claims it).
	fake_printk_clear();
	ASSERT_EQ(register_driver("special-test", any), 0);
	EXPECT_EQ(special->driver, &drv);
	EXPECT_EQ(logged("claimed by neither"), 1u);
	EXPECT_EQ(usb->driver, &drv);
}

TEST_F(HidBus, OwnProbeHookAndRemove)
{
	static int probes, removes;
	probes = removes = 0;
	drv.probe = [](struct hid_device *, const struct hid_id_entry *id) {
		probes++;
		return id->driver_data == 7 ? 0 : -ENODEV;
	};
	drv.remove = [](struct hid_device *) { removes++; };
	const struct hid_id_entry ids[] = {{BUS_USB, 0x1234, 0x0004, 7}, {BUS_USB, 0x1234, HID_ANY_ID, 1},
					   {0, 0, 0, 0}};
	struct hid_device *yes = added(0x1234, 0x0004);
	struct hid_device *no = added(0x1234, 0x0005);
	struct hid_device *other = added(0x4321, 0x0004);
	ASSERT_EQ(register_driver("own-test", ids), 0);
	EXPECT_EQ(probes, 2);
	EXPECT_EQ(yes->driver, &drv);
	EXPECT_EQ(no->driver, nullptr);
	EXPECT_EQ(other->driver, nullptr);
	EXPECT_EQ(test_transport::parses, 0);
	hid_destroy_device(yes);
	forget(yes);
	EXPECT_EQ(removes, 1);
	EXPECT_EQ(test_transport::stops, 0);
}

TEST_F(HidBus, NewIdBindsMatchingDevices)
{
	test_transport::rdesc = vendor_desc;
	const struct hid_id_entry none[] = {{0, 0, 0, 0}};
	struct hid_device *h = added(0xbeef, 0x0042);
	ASSERT_EQ(register_driver("generic-dyn", none), 0);
	EXPECT_EQ(h->driver, nullptr);
	struct file *f = open_file(mnt, "bus/hid/drivers/generic-dyn/new_id", O_WRONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(write_text(f, "3 beef"), -EINVAL);
	EXPECT_EQ(write_text(f, "10003 beef 42"), -EINVAL);
	EXPECT_EQ(write_text(f, "3 beef 43 9\n"), 12);
	EXPECT_EQ(h->driver, nullptr);
	EXPECT_EQ(write_text(f, "3 beef 42"), 9);
	fput(f);
	EXPECT_EQ(h->driver, &drv);
	spin_lock(&drv.dyn_lock);
	unsigned n = 0;
	struct hid_dynid *d;
	list_for_each_entry(d, &drv.dyn_list, list) {
		if (n++ == 0)
			EXPECT_EQ(d->id.driver_data, 9ul);
	}
	spin_unlock(&drv.dyn_lock);
	EXPECT_EQ(n, 2u);
}

TEST_F(HidBus, UeventVariables)
{
	struct hid_device *h = added(0x046d, 0xc31c);
	snprintf(h->uniq, sizeof(h->uniq), "SN1");
	static struct uevent_env env;
	memset(&env, 0, sizeof(env));
	ASSERT_EQ(hid_bus_type.uevent(&h->dev, &env), 0);
	std::vector<std::string> vars(env.envp, env.envp + env.envp_idx);
	EXPECT_EQ(vars, (std::vector<std::string>{"HID_ID=0003:0000046D:0000C31C", "HID_NAME=Test c31c",
						   "HID_PHYS=usb-test/input0", "HID_UNIQ=SN1",
						   "MODALIAS=hid:b0003v0000046Dp0000C31C"}));
}

TEST_F(HidBus, ConnectReportsClaimsAndKind)
{
	struct kind_case {
		std::vector<u8> desc;
		const char *kind;
	} cases[] = {
		{boot_mouse, "Mouse"},
		{boot_keyboard, "Keyboard"},
		{{0x05, 0x01, 0x09, 0x08, 0xa1, 0x01, 0xc0}, "Multi-Axis Controller"},
		{{0x05, 0x01, 0x09, 0x09, 0xa1, 0x01, 0xc0}, "Device"},
		{vendor_desc, "Device"},
	};
	for (const auto &c : cases) {
		struct hid_device *h = fresh(BUS_BLUETOOTH, 0x1234, 0x0006);
		std::vector<u8> d = c.desc;
		ASSERT_EQ(hid_parse_report(h, d.data(), (unsigned)d.size()), 0);
		h->hiddev_attach = attach_ok;
		attaches = 0;
		h->version = 0x0110;
		snprintf(h->name, sizeof(h->name), "Dev");
		fake_printk_clear();
		// Off USB the hiddev bit is dropped: no one claims it.
		EXPECT_EQ(hid_connect(h, HID_CONNECT_HIDDEV), -ENODEV);
		EXPECT_EQ(attaches, 0);
		h->bus = BUS_USB;
		h->minor = 3;
		ASSERT_EQ(hid_connect(h, HID_CONNECT_HIDDEV), 0);
		char want[128];
		snprintf(want, sizeof(want), ": hiddev3: USB HID v1.10 %s [Dev] on \n", c.kind);
		EXPECT_EQ(logged(want), 1u) << fake_printk_log;
		hid_disconnect(h);
	}
}

TEST_F(HidBus, HiddevForceList)
{
	static unsigned forced;
	struct hid_device *h = fresh(BUS_USB, 0x0463, 0xffff);
	h->hiddev_attach = [](struct hid_device *, unsigned force) { return forced = force, 0; };
	ASSERT_EQ(hid_connect(h, HID_CONNECT_HIDDEV), 0);
	EXPECT_EQ(forced, (unsigned)HID_CONNECT_HIDDEV_FORCE);
}

TEST_F(HidBus, DestroyRemovesTheDebugEntries)
{
	struct hid_device *h = added(0x1234, 0x0007);
	std::string dir = dev_name(&h->dev);
	struct dentry *root = h->debug_dir->d_parent;
	EXPECT_NE(h->debug_rdesc, nullptr);
	EXPECT_NE(h->debug_events, nullptr);
	EXPECT_EQ(h->debug, 1);
	get_device(&h->dev);
	hid_destroy_device(h);
	forget(h);
	EXPECT_EQ(h->debug, 0);
	EXPECT_EQ(h->debug_dir, nullptr);
	EXPECT_EQ(h->status & HID_STAT_ADDED, 0u);
	EXPECT_STREQ((const char *)root->d_name.name, "hid");
	put_device(&h->dev);
}

TEST_F(HidBus, FailedAddStillLosesItsDebugEntriesOnDestroy)
{
	// Two attributes of one name make the device model refuse the device.
	static struct attribute a = {"twin", nullptr, 0444}, b = {"twin", nullptr, 0444};
	static struct attribute *attrs[] = {&a, &b, nullptr};
	static const struct attribute_group grp = {nullptr, nullptr, attrs};
	static const struct attribute_group *groups[] = {&grp, nullptr};
	struct hid_device *h = fresh(BUS_USB, 0x1234, 0x0008);
	h->dev.groups = groups;
	EXPECT_NE(hid_add_device(h), 0);
	EXPECT_EQ(h->status & HID_STAT_ADDED, 0u);
	// The entries are made whatever the result, and they name this device.
	ASSERT_EQ(h->debug, 1);
	struct dentry *root = h->debug_dir->d_parent;
	std::string name = dev_name(&h->dev);
	get_device(&h->dev);
	hid_destroy_device(h);
	forget(h);
	EXPECT_EQ(h->debug, 0);
	EXPECT_EQ(h->debug_dir, nullptr);
	bool left = false;
	struct dentry *child;
	list_for_each_entry(child, &root->d_subdirs, d_u.d_child)
		left |= name == (const char *)child->d_name.name;
	EXPECT_FALSE(left);
	put_device(&h->dev);
}

TEST_F(HidBus, KeysPressedNeedsInputClaim)
{
	struct hid_device *h = fresh(BUS_USB, 1, 2);
	EXPECT_EQ(hid_check_keys_pressed(h), 0);
}

} // namespace
