// The attribute files of USB devices, interfaces and endpoints as a reader
// of sysfs sees them, over devices enumerated through the scripted
// controller, and the writes that configure, authorize and remove.
#include "../usb_driver/usb_bus_env.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include "../../drivers/usb/core/usb_core.h"

using namespace usbrec;

namespace {

// A storage interface with a bulk pair, and an interface with an
// interrupt endpoint in its second altsetting.
const std::vector<cfg_spec> two_interfaces = {
	{1, 0xa0, 50,
	 {{{0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}}},
	  {{1, 0, 3, 1, 1, {}}, {1, 1, 3, 1, 1, {{0x83, 3, 8, 4}}}}}},
};

// The descriptor values reappear in the attribute files, and together in the modalias as
// v0ABCp1234d0210.
dev_spec gadget()
{
	dev_spec d;
	d.vendor = 0x0abc;
	d.product = 0x1234;
	d.bcddev = 0x0210;
	return d;
}

// Adds one plugged gadget to the bus environment. sdev is the scripted controller's side of the
// device and udev the core's record of it; both stay null until plug_gadget() or the test itself
// sets them.
class UsbSysfs : public UsbBusTest {
protected:
	usb_sim_dev *sdev = nullptr;
	struct usb_device *udev = nullptr;
	// An ASSERT here returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
	// to stop the test too.
	void plug_gadget(bool serial = true)
	{
		sdev = make(gadget(), two_interfaces, "Maker", "Gadget", serial ? "0042" : nullptr);
		udev = plug(sdev);
		ASSERT_NE(udev, nullptr) << fake_printk_log;
		ASSERT_NE(udev->actconfig, nullptr) << fake_printk_log;
	}
	// Goes through the active configuration, so it may be used only while the device is
	// configured; actconfig is null after a write of -1 or a withdrawn authorization.
	usb_interface *intf(int i) { return udev->actconfig->interface[i]; }
};

TEST_F(UsbSysfs, device_attributes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	// The text is compared exactly, padding included: version and bNumInterfaces carry a leading
	// space, and the descriptor's power value 50 reads as 100mA.
	const std::pair<const char *, std::string> want[] = {
		{"idVendor", "0abc\n"},
		{"idProduct", "1234\n"},
		{"bcdDevice", "0210\n"},
		{"bDeviceClass", "00\n"},
		{"bDeviceSubClass", "00\n"},
		{"bDeviceProtocol", "00\n"},
		{"bNumConfigurations", "1\n"},
		{"bMaxPacketSize0", "64\n"},
		{"speed", "480\n"},
		{"version", " 2.00\n"},
		{"bNumInterfaces", " 2\n"},
		{"bConfigurationValue", "1\n"},
		{"bmAttributes", "a0\n"},
		{"bMaxPower", "100mA\n"},
		{"configuration", ""},
		{"busnum", std::to_string(udev->bus->busnum) + "\n"},
		{"devnum", std::to_string(udev->devnum) + "\n"},
		{"devpath", "1\n"},
		{"maxchild", "0\n"},
		{"quirks", "0x0\n"},
		{"avoid_reset_quirk", "0\n"},
		{"authorized", "1\n"},
		{"manufacturer", "Maker\n"},
		{"product", "Gadget\n"},
		{"serial", "0042\n"},
	};
	for (const auto &[name, text] : want)
		EXPECT_EQ(attr(&udev->dev, name), text) << name;
	// The counter moves with the device's traffic, so the file is compared with the live value
	// instead of a constant. Enumeration alone has already taken it above 0.
	EXPECT_EQ(attr(&udev->dev, "urbnum"), std::to_string(atomic_read(&udev->urbnum)) + "\n");
	EXPECT_GT(atomic_read(&udev->urbnum), 0);
	EXPECT_EQ(attr(&usb_sim_root_hub(sim)->dev, "maxchild"), "4\n");
	EXPECT_TRUE(has(&udev->dev, "remove"));
}

TEST_F(UsbSysfs, string_files_only_for_strings_present)
{
	// With no serial string the file is missing altogether, not present and empty.
	ASSERT_NO_FATAL_FAILURE(plug_gadget(false));
	EXPECT_TRUE(has(&udev->dev, "product"));
	EXPECT_FALSE(has(&udev->dev, "serial"));
}

TEST_F(UsbSysfs, speeds)
{
	// An unknown speed reads like full speed and wireless like high speed; only a value outside
	// the named ones gives "unknown".
	const std::pair<enum usb_device_speed, const char *> speeds[] = {
		{USB_SPEED_UNKNOWN, "12\n"}, {USB_SPEED_LOW, "1.5\n"},	  {USB_SPEED_FULL, "12\n"},
		{USB_SPEED_HIGH, "480\n"},   {USB_SPEED_WIRELESS, "480\n"}, {USB_SPEED_SUPER, "5000\n"},
		{(enum usb_device_speed)7, "unknown\n"}, // the largest value the type holds
	};
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	// The loop overwrites the speed of a live device, so the real one is kept and put back before
	// teardown.
	enum usb_device_speed real = udev->speed;
	for (const auto &[speed, text] : speeds) {
		udev->speed = speed;
		EXPECT_EQ(attr(&udev->dev, "speed"), text) << speed;
	}
	udev->speed = real;
}

TEST_F(UsbSysfs, configuration_value_writes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	// 256 does not fit the one-byte configuration value, and -2 lies below -1, the one negative
	// number with a meaning. The device stays configured through all four.
	for (const char *bad : {"256", "-2", "x", " "})
		EXPECT_EQ(store(&udev->dev, "bConfigurationValue", bad), -EINVAL) << bad;
	EXPECT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(store(&udev->dev, "bConfigurationValue", "7"), -EINVAL); // no such configuration

	// -1 unconfigures the device. A store that succeeds returns the bytes it took, here 2.
	EXPECT_EQ(store(&udev->dev, "bConfigurationValue", "-1"), 2);
	EXPECT_EQ(udev->actconfig, nullptr);
	// These files describe the active configuration; with none they still exist but read as empty.
	for (const char *name : {"configuration", "bNumInterfaces", "bConfigurationValue", "bmAttributes", "bMaxPower"})
		EXPECT_EQ(attr(&udev->dev, name), "") << name;

	// The trailing newline that a shell's echo adds is accepted and counted, hence 2 again.
	EXPECT_EQ(store(&udev->dev, "bConfigurationValue", "1\n"), 2);
	ASSERT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(attr(&udev->dev, "bConfigurationValue"), "1\n");
	// One request comes from enumeration and one from the write just above; the refused writes
	// added none.
	EXPECT_EQ(usb_sim_dev_count(sdev, 0, USB_REQ_SET_CONFIGURATION, 1), 2u);
}

TEST_F(UsbSysfs, avoid_reset_quirk_writes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	EXPECT_EQ(store(&udev->dev, "avoid_reset_quirk", "2"), -EINVAL);
	EXPECT_EQ(store(&udev->dev, "avoid_reset_quirk", "-1"), -EINVAL);
	EXPECT_EQ(store(&udev->dev, "avoid_reset_quirk", "1"), 1);
	// The write sets a single flag, 0x10, which the quirks file shows as well. No other quirk is
	// set on this device, so the whole field can be compared.
	EXPECT_EQ(udev->quirks, (u32)USB_QUIRK_CHANGES_ON_RESET);
	EXPECT_EQ(attr(&udev->dev, "avoid_reset_quirk"), "1\n");
	EXPECT_EQ(attr(&udev->dev, "quirks"), "0x10\n");
	EXPECT_EQ(store(&udev->dev, "avoid_reset_quirk", "0"), 1);
	EXPECT_EQ(udev->quirks, 0u);
}

TEST_F(UsbSysfs, authorized_writes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	EXPECT_EQ(store(&udev->dev, "authorized", "x"), -EINVAL);
	// Withdrawing authorization also drops the active configuration, and granting it again below
	// selects one without a further write.
	EXPECT_EQ(store(&udev->dev, "authorized", "0"), 1);
	EXPECT_EQ(attr(&udev->dev, "authorized"), "0\n");
	EXPECT_EQ(udev->actconfig, nullptr);
	// A number other than 0 counts as yes: 5 is accepted and reads back as 1.
	EXPECT_EQ(store(&udev->dev, "authorized", "5"), 1);
	EXPECT_EQ(attr(&udev->dev, "authorized"), "1\n");
	EXPECT_NE(udev->actconfig, nullptr);
}

TEST_F(UsbSysfs, remove_writes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	// A root hub cannot be removed; it is left unconfigured all the same.
	struct usb_device *rh = usb_sim_root_hub(sim);
	EXPECT_EQ(store(&rh->dev, "remove", "1"), -EINVAL);
	EXPECT_EQ(rh->actconfig, nullptr);
	// Configuring the root hub again and running its events enumerates the gadget anew. The
	// earlier udev may no longer be used, so the pointer is fetched again from the port.
	EXPECT_EQ(store(&rh->dev, "bConfigurationValue", "1"), 1);
	run_hub_events();
	udev = rh->children[0];
	ASSERT_NE(udev, nullptr);

	// The path is taken while the device still exists, because the last check needs it after the
	// removal.
	std::string dir = path(&udev->dev);
	EXPECT_EQ(store(&udev->dev, "remove", "1"), 1);
	run_hub_events();
	EXPECT_EQ(rh->children[0], nullptr);
	EXPECT_FALSE(exists(mnt, dir.c_str()));
}

TEST_F(UsbSysfs, raw_descriptors)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	// Descriptors are keyed like the wValue of a GET_DESCRIPTOR request, type in the high byte and
	// index in the low one; both here are index 0.
	const std::vector<u8> &dd = sdev->descs[USB_DT_DEVICE << 8];
	const std::vector<u8> &cd = sdev->descs[USB_DT_CONFIG << 8];
	// The file holds the device descriptor followed directly by the complete configuration, with
	// nothing in between.
	std::string want(dd.begin(), dd.end());
	want.append(cd.begin(), cd.end());

	struct file *f = open_file(mnt, (path(&udev->dev) + "/descriptors").c_str(), O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(read_at(f, 0, 4096), want);
	// A device descriptor is 18 bytes long, so offset 18 is the first byte of the configuration
	// descriptor, and the byte after it is the descriptor type.
	EXPECT_EQ(read_at(f, 18, 9), want.substr(18, 9));
	EXPECT_EQ((u8)read_at(f, 18, 2)[1], USB_DT_CONFIG);
	EXPECT_EQ(read_at(f, 10, 20), want.substr(10, 20)); // across the device descriptor and the configuration
	ssize_t r = 1;
	EXPECT_EQ(read_at(f, (loff_t)want.size(), 100, &r), "");
	EXPECT_EQ(r, 0);
	fput(f);
}

TEST_F(UsbSysfs, interface_attributes)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	struct device *i0 = &intf(0)->dev;
	// The same vendor id is lower case in idVendor, 0abc, but upper case in the modalias, 0ABC.
	// With no driver bound, supports_autosuspend reads 1.
	const std::pair<const char *, const char *> want[] = {
		{"bInterfaceNumber", "00\n"},
		{"bAlternateSetting", " 0\n"},
		{"bNumEndpoints", "02\n"},
		{"bInterfaceClass", "08\n"},
		{"bInterfaceSubClass", "06\n"},
		{"bInterfaceProtocol", "50\n"},
		{"modalias", "usb:v0ABCp1234d0210dc00dsc00dp00ic08isc06ip50\n"},
		{"supports_autosuspend", "1\n"},
	};
	for (const auto &[name, text] : want)
		EXPECT_EQ(attr(i0, name), text) << name;
	EXPECT_FALSE(has(i0, "interface")); // no string
	EXPECT_FALSE(has(i0, "iad_bFirstInterface"));

	// The current altsetting's values.
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	// Altsetting 0 of this interface has no endpoints and altsetting 1 has one, so 01 shows that
	// the files follow the switch.
	EXPECT_EQ(attr(&intf(1)->dev, "bAlternateSetting"), " 1\n");
	EXPECT_EQ(attr(&intf(1)->dev, "bNumEndpoints"), "01\n");

	// A bound driver that does not allow autosuspend.
	usb_driver drv = {};
	drv.name = "tnosusp";
	drv.probe = [](usb_interface *, const usb_id_entry *) { return 0; };
	drv.disconnect = [](usb_interface *) {};
	ASSERT_EQ(usb_register(&drv), 0);
	// The driver lists no ids to match on, so it is tied to the interface by hand.
	ASSERT_EQ(usb_driver_claim_interface(&drv, intf(0), nullptr), 0);
	EXPECT_EQ(attr(i0, "supports_autosuspend"), "0\n");
	// The flag is looked up at each read, so the change shows without binding again.
	drv.supports_autosuspend = 1;
	EXPECT_EQ(attr(i0, "supports_autosuspend"), "1\n");
	// drv lives on this stack frame and has to be deregistered before the test returns.
	usb_deregister(&drv);
}

TEST_F(UsbSysfs, interface_string_and_association_files)
{
	cfg_spec c = {1, 0x80, 50, {{{0, 0, 0x0e, 1, 0, {}}}, {{1, 0, 0x0e, 2, 0, {}}}}};
	// The association starts at interface 0 and spans 2 interfaces.
	c.iads = {{8, 11, 0, 2, 0x0e, 3, 1, 0}};
	sdev = make(gadget(), {c});
	// Interface 0 names string 4.
	auto &raw = sdev->descs[USB_DT_CONFIG << 8];
	// Byte 25 of the raw configuration: 9 for its header, 8 for the association descriptor, then
	// offset 8 in the first interface descriptor, its string index. The patch has to come before
	// the plug, when the descriptors are read.
	raw[9 + 8 + 8] = 4;
	usb_sim_dev_set_string(sdev, 4, "Camera Control");
	udev = plug(sdev);
	ASSERT_NE(udev, nullptr);
	ASSERT_NE(udev->actconfig, nullptr);

	struct device *i0 = &intf(0)->dev;
	EXPECT_EQ(attr(i0, "interface"), "Camera Control\n");
	EXPECT_FALSE(has(&intf(1)->dev, "interface"));
	const std::pair<const char *, const char *> iad[] = {
		{"iad_bFirstInterface", "00\n"}, {"iad_bInterfaceCount", "02\n"},  {"iad_bFunctionClass", "0e\n"},
		{"iad_bFunctionSubClass", "03\n"}, {"iad_bFunctionProtocol", "01\n"},
	};
	// Both interfaces belong to the association, so both show the same five values.
	for (const auto &[name, text] : iad) {
		EXPECT_EQ(attr(i0, name), text) << name;
		EXPECT_EQ(attr(&intf(1)->dev, name), text) << name;
	}

	// The file goes with its interface's files and comes back once.
	usb_intf_sysfs_remove(intf(0));
	EXPECT_FALSE(has(i0, "interface"));
	EXPECT_EQ(usb_intf_sysfs_add(intf(0)), 0);
	// Adding files that are already there succeeds and changes nothing.
	EXPECT_EQ(usb_intf_sysfs_add(intf(0)), 0);
	EXPECT_EQ(attr(i0, "interface"), "Camera Control\n");
}

TEST_F(UsbSysfs, endpoint_devices_of_device_and_interfaces)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	std::string i0 = path(&intf(0)->dev);
	EXPECT_TRUE(exists(mnt, (path(&udev->dev) + "/ep_00").c_str()));
	const std::pair<const char *, const char *> in[] = {
		{"bLength", "07\n"},	    {"bEndpointAddress", "81\n"}, {"bmAttributes", "02\n"}, {"bInterval", "00\n"},
		{"wMaxPacketSize", "0200\n"}, {"interval", "0ms\n"},	   {"type", "Bulk\n"},	   {"direction", "in\n"},
	};
	for (const auto &[name, text] : in)
		EXPECT_EQ(read(i0 + "/ep_81/" + name), text) << name;
	EXPECT_EQ(read(i0 + "/ep_02/direction"), "out\n");
	EXPECT_EQ(read(i0 + "/ep_02/interval"), "0ms\n");
	EXPECT_EQ(read(path(&udev->dev) + "/ep_00/type"), "Control\n");
	EXPECT_EQ(read(path(&udev->dev) + "/ep_00/direction"), "both\n");

	// Another altsetting brings its own endpoints.
	std::string i1 = path(&intf(1)->dev);
	// Altsetting 0 is current after the plug and has no endpoints, so ep_83 can appear only with
	// the switch.
	EXPECT_FALSE(exists(mnt, (i1 + "/ep_83").c_str()));
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	EXPECT_EQ(read(i1 + "/ep_83/type"), "Interrupt\n");
	EXPECT_EQ(read(i1 + "/ep_83/interval"), "1ms\n"); // 2^3 microframes

	usb_host_endpoint *ep = &intf(0)->cur_altsetting->endpoint[0];
	usb_ep_dev_remove(ep);
	EXPECT_EQ(ep->ep_dev, nullptr);
	EXPECT_FALSE(exists(mnt, (i0 + "/ep_81").c_str()));
	// ep_dev is null by now, so a second removal has to do nothing.
	usb_ep_dev_remove(ep);

	// A second device of the same name fails and leaves the first alone.
	usb_host_endpoint *out = &intf(0)->cur_altsetting->endpoint[1];
	struct device *first = out->ep_dev;
	ASSERT_NE(first, nullptr);
	// The name ep_02 is taken under this interface. The failed call must leave ep_dev alone, or
	// the existing device could no longer be reached through its endpoint.
	EXPECT_EQ(usb_ep_dev_add(&intf(0)->dev, out, udev), -EEXIST);
	EXPECT_EQ(out->ep_dev, first);
	EXPECT_EQ(read(i0 + "/ep_02/type"), "Bulk\n");
}

// The polling interval by type, direction and speed.
struct interval_case {
	enum usb_device_speed speed;
	// Bit 7 of addr gives the direction, which matters for bulk: at high speed OUT has an interval
	// and IN prints 0ms.
	u8 addr, attr, binterval;
	const char *text;
};
// High-speed interrupt intervals are exponential, 4 giving 2^3 x 125us = 1ms, while bulk OUT and
// control are linear, 3 giving 3 x 125us = 375us. Isochronous is exponential at full speed too, in
// frames: 4 gives 2^3 = 8ms.
const interval_case interval_cases[] = {
	{USB_SPEED_FULL, 0x81, USB_ENDPOINT_XFER_INT, 10, "10ms\n"},
	{USB_SPEED_HIGH, 0x81, USB_ENDPOINT_XFER_INT, 4, "1ms\n"},
	{USB_SPEED_HIGH, 0x81, USB_ENDPOINT_XFER_INT, 1, "125us\n"},
	{USB_SPEED_HIGH, 0x81, USB_ENDPOINT_XFER_BULK, 1, "0ms\n"},
	{USB_SPEED_HIGH, 0x02, USB_ENDPOINT_XFER_BULK, 3, "375us\n"},
	{USB_SPEED_FULL, 0x02, USB_ENDPOINT_XFER_BULK, 3, "0ms\n"},
	{USB_SPEED_HIGH, 0x81, USB_ENDPOINT_XFER_ISOC, 2, "250us\n"},
	{USB_SPEED_FULL, 0x81, USB_ENDPOINT_XFER_ISOC, 4, "8ms\n"},
	{USB_SPEED_HIGH, 0x00, USB_ENDPOINT_XFER_CONTROL, 8, "1ms\n"},
	{USB_SPEED_FULL, 0x00, USB_ENDPOINT_XFER_CONTROL, 8, "0ms\n"},
	{USB_SPEED_SUPER, 0x81, USB_ENDPOINT_XFER_INT, 4, "4ms\n"},
};

TEST_F(UsbSysfs, endpoint_intervals)
{
	ASSERT_NO_FATAL_FAILURE(plug_gadget());
	enum usb_device_speed real = udev->speed;
	for (const auto &c : interval_cases) {
		udev->speed = c.speed;
		usb_host_endpoint ep = {};
		ep.desc = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, c.addr, c.attr, cpu_to_le16(64), c.binterval, 0, 0};
		// Made under the device, the way endpoint 0's is.
		ep.desc.bEndpointAddress = (u8)(c.addr | 0x0f);
		// Endpoint number 15 avoids the name ep_00, which the device already has, and keeps the
		// direction bit: 0x81 becomes ep_8f and 0x02 becomes ep_0f.
		ASSERT_EQ(usb_ep_dev_add(&udev->dev, &ep, udev), 0);
		const char hex[] = "0123456789abcdef";
		std::string name = std::string("ep_") + hex[ep.desc.bEndpointAddress >> 4] + hex[ep.desc.bEndpointAddress & 15];
		EXPECT_EQ(read(path(&udev->dev) + "/" + name + "/interval"), c.text)
			<< c.speed << " " << (int)c.attr << " " << (int)c.binterval;
		// ep is local to this round, so its device has to go before the round ends; that also
		// frees the name for the next case.
		usb_ep_dev_remove(&ep);
	}
	udev->speed = real;
}

} // namespace
