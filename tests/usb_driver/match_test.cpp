// Id-table matching, the bus match between devices, interfaces and the two
// kinds of driver, and the bus's uevent variables, over records in memory.
#include "usb_records.h"
#include "kheaders_prep.h"
#include <orvane/kobject_uevent.h>
#include <orvane/errno.h>
#include "../../drivers/usb/core/usb_core.h"

using namespace usbrec;

namespace {

// A mass-storage interface (8/6/0x50) of a device 1234:5678 rev 1.00.
struct MatchTest : ::testing::Test {
	// Declared before dev so that it is destroyed after it: the device's records refer to this
	// bus.
	rec_bus bus{1};
	std::unique_ptr<rec_device> dev;

	// Builds device 2 with the given device class and makes its only configuration active,
	// replacing any earlier device. The interface stays 8/6/0x50 whatever the class, so a test can
	// vary the device class alone.
	void make(u8 devclass)
	{
		dev_spec d;
		d.cls = devclass;
		dev = std::make_unique<rec_device>(bus.bus(), nullptr, 2, d,
						   std::vector<cfg_spec>{{1, 0x80, 50, {{{0, 0, 8, 6, 0x50, {}}}}}});
		dev->activate(0);
		// The bus match tells devices from interfaces by this type; a record without one matches
		// no driver, as bus_match_by_kind checks with its plain device.
		dev->udev->dev.type = &usb_device_type;
		dev->intf(0)->dev.type = &usb_if_device_type;
	}
	void SetUp() override { make(0); }
};

struct id_case {
	const char *what;
	usb_id_entry id;
	int match;
};

// The initializers are positional: flags, vendor, product, low and high bcdDevice, the device
// class triple, then the interface class triple. Only flagged fields are compared, so the "vendor"
// entry matches product 0x5678 although its own product is 0. Both bcdDevice bounds are inclusive:
// 0x0100 matches as either one.
const id_case one_id_cases[] = {
	{"vendor", {USB_MATCH_VENDOR, 0x1234}, 1},
	{"other vendor", {USB_MATCH_VENDOR, 0x1235}, 0},
	{"vendor and product", {USB_MATCH_DEVICE, 0x1234, 0x5678}, 1},
	{"other product", {USB_MATCH_DEVICE, 0x1234, 0x5679}, 0},
	{"bcdDevice at the low bound", {USB_MATCH_DEV_LO, 0, 0, 0x0100}, 1},
	{"bcdDevice below the low bound", {USB_MATCH_DEV_LO, 0, 0, 0x0101}, 0},
	{"bcdDevice at the high bound", {USB_MATCH_DEV_HI, 0, 0, 0, 0x0100}, 1},
	{"bcdDevice above the high bound", {USB_MATCH_DEV_HI, 0, 0, 0, 0x00ff}, 0},
	{"device class", {USB_MATCH_DEV_CLASS, 0, 0, 0, 0, 0}, 1},
	{"other device class", {USB_MATCH_DEV_CLASS, 0, 0, 0, 0, 9}, 0},
	{"interface class", {USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8}, 1},
	{"all interface fields", {USB_MATCH_INT_INFO, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0x50}, 1},
	{"other interface protocol", {USB_MATCH_INT_INFO, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0x62}, 0},
	{"vendor then wrong subclass", {USB_MATCH_VENDOR | USB_MATCH_INT_SUBCLASS, 0x1234, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
	{"no flags", {0}, 1},
};

TEST_F(MatchTest, one_id_table)
{
	for (const auto &c : one_id_cases)
		EXPECT_EQ(usb_match_one_id(dev->intf(0), &c.id), c.match) << c.what;
	EXPECT_EQ(usb_match_one_id(dev->intf(0), nullptr), 0);
}

TEST_F(MatchTest, vendor_specific_device_needs_the_vendor_for_interface_fields)
{
	// by_class names the right interface class, 8, and still fails, because on such a device
	// interface fields count only along with a vendor match. device_only uses no interface field
	// and is not affected.
	make(USB_CLASS_VENDOR_SPEC);
	usb_id_entry by_class = {USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8};
	usb_id_entry with_vendor = {USB_MATCH_VENDOR | USB_MATCH_INT_CLASS, 0x1234, 0, 0, 0, 0, 0, 0, 8};
	usb_id_entry device_only = {USB_MATCH_DEVICE, 0x1234, 0x5678};
	EXPECT_EQ(usb_match_one_id(dev->intf(0), &by_class), 0);
	EXPECT_EQ(usb_match_one_id(dev->intf(0), &with_vendor), 1);
	EXPECT_EQ(usb_match_one_id(dev->intf(0), &device_only), 1);
}

TEST_F(MatchTest, device_id_ignores_interface_fields)
{
	// Class 3 would not fit the interface's class 8, but a device match does not look at it; only
	// the vendor decides.
	usb_id_entry e = {USB_MATCH_VENDOR | USB_MATCH_INT_CLASS, 0x1234, 0, 0, 0, 0, 0, 0, 3};
	EXPECT_EQ(usb_match_device_id(dev->udev, &e), 1);
	e.idVendor = 0x4321;
	EXPECT_EQ(usb_match_device_id(dev->udev, &e), 0);
}

TEST_F(MatchTest, table_order_and_end)
{
	const usb_id_entry ordered[] = {
		{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1},   // HID: no
		{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 2},   // first match
		{USB_MATCH_VENDOR, 0x1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, // also matches
		{},
	};
	// The address is compared, as the result points into the caller's table; the entry after it
	// matches too and must not win.
	EXPECT_EQ(usb_match_id(dev->intf(0), ordered), &ordered[1]);

	// match_flags alone does not keep the table going.
	const usb_id_entry flags_only_ends[] = {
		{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3},
		{USB_MATCH_INT_PROTOCOL},
		{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8},
		{},
	};
	// The second entry has no vendor, class or driver datum, so it ends the table and the matching
	// class 8 entry behind it is not reached.
	EXPECT_EQ(usb_match_id(dev->intf(0), flags_only_ends), nullptr);

	// A driver datum alone does.
	const usb_id_entry info_keeps_going[] = {
		{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3},
		{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7},
		{},
	};
	// With no flags set nothing is compared, so this entry matches any interface it is tried on.
	EXPECT_EQ(usb_match_id(dev->intf(0), info_keeps_going), &info_keeps_going[1]);
	EXPECT_EQ(usb_match_id(dev->intf(0), nullptr), nullptr);
}

TEST_F(MatchTest, match_follows_the_current_altsetting)
{
	// Dropped first, because the assignment below builds the new device before it releases the old
	// one, and both would be device 2 on the same bus.
	dev.reset();
	dev = std::make_unique<rec_device>(
		bus.bus(), nullptr, 2, dev_spec{},
		std::vector<cfg_spec>{{1, 0x80, 50, {{{0, 0, 0xff, 0, 0, {}}, {0, 1, 3, 1, 1, {}}}}}});
	dev->activate(0);
	usb_id_entry hid = {USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3};
	EXPECT_EQ(usb_match_one_id(dev->intf(0), &hid), 0);
	// Altsetting 0 has class 0xff and altsetting 1 class 3. Moving the pointer is enough here, as
	// these records have no hardware to switch.
	dev->intf(0)->cur_altsetting = &dev->intf(0)->altsetting[1];
	EXPECT_EQ(usb_match_one_id(dev->intf(0), &hid), 1);
}

int no_probe(usb_interface *, const usb_id_entry *) { return 0; }

TEST_F(MatchTest, bus_match_by_kind)
{
	const usb_id_entry storage[] = {{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8}, {}};
	const usb_id_entry hid[] = {{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3}, {}};
	usb_driver stor = {};
	stor.name = "stor";
	stor.probe = no_probe;
	stor.id_table = storage;
	// These drivers are never registered, so the dynamic id lock and list that the match walks
	// have to be set up by hand.
	spin_lock_init(&stor.dynids.lock);
	INIT_LIST_HEAD(&stor.dynids.list);
	usb_driver other = stor;
	other.id_table = hid;
	// The struct copy took over list pointers that still lead to stor's list head; without this
	// the walk over other's list would not end at its own head.
	INIT_LIST_HEAD(&other.dynids.list);
	usb_device_driver whole = {};
	whole.drv_wrap.is_device_driver = 1;

	struct device *d = &dev->udev->dev, *i = &dev->intf(0)->dev;
	EXPECT_EQ(usb_bus_match(d, &whole.drv_wrap.driver), 1);
	EXPECT_EQ(usb_bus_match(d, &stor.drv_wrap.driver), 0);
	EXPECT_EQ(usb_bus_match(i, &whole.drv_wrap.driver), 0);
	EXPECT_EQ(usb_bus_match(i, &stor.drv_wrap.driver), 1);
	EXPECT_EQ(usb_bus_match(i, &other.drv_wrap.driver), 0);

	// A dynamic id makes the other driver match.
	usb_dynid_entry dyn = {};
	dyn.id = {USB_MATCH_DEVICE, 0x1234, 0x5678};
	list_add_tail(&dyn.node, &other.dynids.list);
	EXPECT_EQ(usb_bus_match(i, &other.drv_wrap.driver), 1);
	// The matching id is handed back by copy, so the caller does not depend on the list entry
	// staying there.
	usb_id_entry copy = {};
	EXPECT_EQ(usb_match_dynid(dev->intf(0), &other, &copy), 1);
	EXPECT_EQ(copy.idProduct, 0x5678);
	list_del(&dyn.node);

	// Devices of other kinds match nothing.
	struct device plain = {};
	EXPECT_EQ(usb_bus_match(&plain, &whole.drv_wrap.driver), 0);
	EXPECT_EQ(usb_bus_match(&plain, &stor.drv_wrap.driver), 0);
}

// Copies the variables set so far into strings, so that they compare by content and not by
// pointer.
std::vector<std::string> vars(const uevent_env &env)
{
	std::vector<std::string> v;
	for (int i = 0; i < env.envp_idx; i++)
		v.emplace_back(env.envp[i]);
	return v;
}

TEST_F(MatchTest, uevent_variables)
{
	dev.reset();
	dev_spec d;
	d.vendor = 0x0abc;
	d.product = 0x0001;
	d.bcddev = 0x0210;
	d.cls = 9;
	d.proto = 2;
	dev = std::make_unique<rec_device>(bus.bus(), nullptr, 5, d,
					   std::vector<cfg_spec>{{1, 0x80, 50, {{{0, 0, 9, 0, 0, {}}}}}});
	dev->activate(0);
	dev->udev->dev.type = &usb_device_type;
	dev->intf(0)->dev.type = &usb_if_device_type;
	bus.bus()->busnum = 3;

	// Bus and device numbers are padded to three digits, while the PRODUCT numbers are hex without
	// leading zeros: 0x0abc, 0x0001 and 0x0210 give abc/1/210.
	const std::vector<std::string> want = {"DEVICE=/proc/bus/usb/003/005", "PRODUCT=abc/1/210", "TYPE=9/0/2"};
	// The interface reports its device's values: its own protocol is 0, yet TYPE ends in the
	// device's 2.
	for (struct device *x : {&dev->udev->dev, &dev->intf(0)->dev}) {
		auto env = std::make_unique<uevent_env>();
		EXPECT_EQ(usb_bus_uevent(x, env.get()), 0);
		EXPECT_EQ(vars(*env), want);
	}

	// A deleted device, or one without a bus, has no variables to give.
	auto env = std::make_unique<uevent_env>();
	dev->udev->devnum = -1;
	EXPECT_EQ(usb_bus_uevent(&dev->intf(0)->dev, env.get()), -ENODEV);
	// Restored before the bus is taken away, so that each -ENODEV has a single cause.
	dev->udev->devnum = 5;
	dev->udev->bus = nullptr;
	EXPECT_EQ(usb_bus_uevent(&dev->udev->dev, env.get()), -ENODEV);
	EXPECT_EQ(env->envp_idx, 0);

	// Other kinds of device add nothing.
	struct device plain = {};
	EXPECT_EQ(usb_bus_uevent(&plain, env.get()), 0);
	EXPECT_EQ(env->envp_idx, 0);

	// A full environment is -ENOMEM.
	dev->udev->bus = bus.bus();
	env->envp_idx = UEVENT_NUM_ENVP;
	EXPECT_EQ(usb_bus_uevent(&dev->udev->dev, env.get()), -ENOMEM);
}

} // namespace
