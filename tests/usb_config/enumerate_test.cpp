// Malformed configuration sets through the real enumeration: the hub
// driver reads them over the scripted controller and the device is either
// trimmed to what is usable or keeps no configuration.
#include "../usb_dev/sim_run.h"
#include <string>

namespace {

// Copies by length, so the result holds what has been logged up to this call and does not change
// as more is printed.
std::string log_now() { return std::string(fake_printk_log, fake_printk_len); }

// One interface with one bulk IN endpoint: 9 + 9 + 7 = 25 bytes that parse cleanly, so a test that
// uses it fails or passes on something other than the content.
std::vector<u8> one_intf_config(u8 value)
{
	return usb_sim_config_builder(value).intf(0, 0, 1, USB_CLASS_VENDOR_SPEC).ep(0x81, 2, 512).done();
}

TEST(ConfigEnumerate, NineConfigurationsBecomeEight)
{
	sim_plugged p(USB_SPEED_HIGH, [](usb_sim_dev *d) {
		// The last argument is the configuration count the device claims; nine descriptors are
		// really there, so only the limit can bring it down to eight.
		usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 64, 0x1234, 0x9, 9));
		for (u8 i = 0; i < 9; i++)
			usb_sim_dev_set_desc(d, USB_DT_CONFIG, i, one_intf_config(i + 1));
	});
	struct usb_device *udev = p.udev();
	ASSERT_NE(udev, nullptr);
	EXPECT_EQ(udev->descriptor.bNumConfigurations, 8);
	EXPECT_NE(log_now().find("usb 1-1: too many configurations: 9, using maximum allowed: 8\n"), std::string::npos);
	// The request value carries the type in the high byte and the index in the low one. Indexes 0
	// to 7 are the eight allowed, so index 8 must never be asked for.
	EXPECT_EQ(usb_sim_dev_count(p.dev, USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8 | 8), 0u);
	EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
}

TEST(ConfigEnumerate, BrokenTailIsCutOff)
{
	sim_plugged p(USB_SPEED_HIGH, [](usb_sim_dev *d) {
		usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 64, 0x1234, 0xa));
		// The good part is 9 + 9 + 7 = 25 bytes. A descriptor of length 0 follows at offset 25,
		// which gives a walk nothing to step by, so interface 1 behind it cannot be reached. The
		// full set is 36 bytes, of which 35 arrive.
		auto cfg = usb_sim_config_builder(1)
				   .intf(0, 0, 1, USB_CLASS_VENDOR_SPEC)
				   .ep(0x81, 2, 512)
				   .raw({0, 0x24})
				   .intf(1, 0, 0, USB_CLASS_VENDOR_SPEC)
				   .done();
		usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, cfg);
		// The whole set arrives a byte short of what it claims.
		usb_sim_dev_short_desc(d, USB_DT_CONFIG, (unsigned)cfg.size() - 1);
	});
	struct usb_device *udev = p.udev();
	ASSERT_NE(udev, nullptr);
	std::string log = log_now();
	EXPECT_NE(log.find("descriptor too short (expected"), std::string::npos) << log;
	EXPECT_NE(log.find("config 1 has an invalid descriptor of length 0, skipping remainder of the config"),
		  std::string::npos);
	ASSERT_EQ(udev->state, USB_STATE_CONFIGURED);
	ASSERT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(udev->actconfig->desc.bNumInterfaces, 1);
	EXPECT_NE(usb_ifnum_to_if(udev, 0), nullptr);
	EXPECT_EQ(usb_ifnum_to_if(udev, 1), nullptr);
	// The total is rewritten to the 25 bytes that were kept, not left at the 36 claimed.
	EXPECT_EQ(le16_to_cpu(udev->actconfig->desc.wTotalLength), 9 + 9 + 7);
}

TEST(ConfigEnumerate, UnreadableConfigurationLeavesNone)
{
	sim_plugged p(USB_SPEED_HIGH, [](usb_sim_dev *d) {
		usb_sim_dev_set_desc(d, USB_DT_DEVICE, 0, usb_sim_device_desc(0x0200, 0, 64, 0x1234, 0xb));
		usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, one_intf_config(1));
		usb_sim_dev_stall_desc(d, USB_DT_CONFIG);
	});
	std::string log = log_now();
	// -32 is -EPIPE, the error a stalled control request ends with.
	EXPECT_NE(log.find("unable to read config index 0 descriptor/start: -32"), std::string::npos) << log;
	EXPECT_NE(log.find("chopping to 0 config(s)"), std::string::npos);
	struct usb_device *udev = p.udev();
	ASSERT_NE(udev, nullptr);
	EXPECT_EQ(udev->descriptor.bNumConfigurations, 0);
	EXPECT_EQ(udev->actconfig, nullptr);
	// The device itself survives: it keeps its address but, with nothing to select, never gets to
	// the configured state.
	EXPECT_EQ(udev->state, USB_STATE_ADDRESS);
}

} // namespace
