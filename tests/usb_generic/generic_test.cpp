// The generic device driver's choice of configuration, its probe and
// disconnect, the notifier chain and the quirk table.
#include <gtest/gtest.h>
#include <vector>
#include "../usb_msg/bench.h"
#include <orvane/errno.h>
#include <orvane/notifier.h>

using namespace bench;

namespace {

alt_spec first_intf(uint8_t cls, uint8_t sub = 0, uint8_t proto = 0) { return {0, 0, cls, sub, proto, {}}; }

config_spec cfg(uint8_t value, uint8_t max_power, std::vector<alt_spec> first)
{
	config_spec c = {value, max_power, {}, 0, {}};
	if (!first.empty())
		c.interfaces.push_back(first);
	return c;
}

struct events {
	std::vector<std::pair<unsigned long, void *>> seen;
	std::vector<int> who;
	std::vector<bool> locked;
};
events ev;

int note_a(struct notifier *, unsigned long event, void *data)
{
	ev.seen.push_back({event, data});
	ev.who.push_back(1);
	ev.locked.push_back(mutex_is_locked(&usbfs_mutex));
	return NOTIFY_OK;
}
int note_b(struct notifier *, unsigned long, void *)
{
	ev.who.push_back(2);
	return NOTIFY_OK;
}

struct usb_generic : ::testing::Test {
	void TearDown() override { device_down(); }
};

} // namespace

TEST_F(usb_generic, configuration_choice)
{
	struct row {
		const char *what;
		uint8_t device_class;
		std::vector<config_spec> configs;
		unsigned bus_mA;
		int chosen;
		const char *message;
	};
	const row rows[] = {
		{"too little power", 0, {cfg(1, 250, {first_intf(8)})}, 100, -1,
		 "rejected 1 configuration due to insufficient available bus power"},
		{"too little power: no choice", 0, {cfg(1, 250, {first_intf(8)})}, 100, -1,
		 "no configuration chosen from 1 choice\n"},
		{"two rejected", 0, {cfg(1, 250, {first_intf(8)}), cfg(2, 200, {first_intf(8)})}, 100, -1,
		 "rejected 2 configurations due to"},
		{"RNDIS first is passed over", 0, {cfg(1, 50, {first_intf(2, 2, 0xff)}), cfg(2, 50, {first_intf(2, 6, 0)})},
		 500, 2, "configuration #2 chosen from 2 choices"},
		{"ActiveSync first is passed over", 0, {cfg(1, 50, {first_intf(0xef, 1, 1)}), cfg(2, 50, {first_intf(8)})},
		 500, 2, nullptr},
		{"RNDIS second is fine", 0, {cfg(1, 50, {first_intf(0xff)}), cfg(2, 50, {first_intf(2, 2, 0xff)})}, 500, 2,
		 nullptr},
		{"vendor device takes its first with power", 0xff,
		 {cfg(1, 250, {first_intf(8)}), cfg(2, 50, {first_intf(8)}), cfg(3, 50, {first_intf(8)})}, 100, 2,
		 "configuration #2 chosen from 3 choices"},
		{"all vendor interfaces: the first", 0, {cfg(4, 50, {first_intf(0xff)}), cfg(5, 50, {first_intf(0xff)})}, 500,
		 4, nullptr},
		{"no interfaces only as a fallback", 0, {cfg(1, 50, {}), cfg(2, 50, {first_intf(3)})}, 500, 2, nullptr},
		{"no interfaces at all", 0, {cfg(7, 50, {})}, 500, 7, "configuration #7 chosen from 1 choice\n"},
		{"nothing offered", 0, {}, 500, -1, "no configuration chosen from 0 choices"},
		{"power exactly enough", 0, {cfg(1, 50, {first_intf(8)})}, 100, 1, nullptr},
	};
	for (const row &r : rows) {
		device_up(r.configs);
		udev->descriptor.bDeviceClass = r.device_class;
		udev->bus_mA = r.bus_mA;
		EXPECT_EQ(usb_generic_choose_config(udev), r.chosen) << r.what;
		if (r.message)
			EXPECT_NE(log_text().find(r.message), std::string::npos) << r.what << ": " << log_text();
		device_down();
	}
}

TEST_F(usb_generic, probe_sets_the_chosen_configuration_and_announces_the_device)
{
	struct notifier a = {note_a, nullptr, 0}, b = {note_b, nullptr, 0};
	ASSERT_EQ(usb_register_notify(&a), 0);
	ASSERT_EQ(usb_register_notify(&b), 0);
	ev = {};
	device_up({cfg(1, 50, {first_intf(0xff)}), cfg(3, 50, {first_intf(8)})});
	EXPECT_EQ(usb_generic_dev_driver.probe(udev), 0);
	ASSERT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(udev->actconfig->desc.bConfigurationValue, 3);
	ASSERT_EQ(ev.seen.size(), 1u);
	EXPECT_EQ(ev.seen[0].first, (unsigned long)USB_DEVICE_ADD);
	EXPECT_EQ(ev.seen[0].second, udev);
	EXPECT_EQ(ev.who, (std::vector<int>{1, 2})); // in the order registered

	// Disconnect: announced with usbfs_mutex held, then unconfigured.
	usb_generic_dev_driver.disconnect(udev);
	ASSERT_EQ(ev.seen.size(), 2u);
	EXPECT_EQ(ev.seen[1].first, (unsigned long)USB_DEVICE_REMOVE);
	EXPECT_TRUE(ev.locked[1]);
	EXPECT_FALSE(ev.locked[0]);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(model.log.back().value, 0);

	usb_notify_bus_add(&hcd->self);
	usb_notify_bus_remove(&hcd->self);
	EXPECT_EQ(ev.seen[2].first, (unsigned long)USB_BUS_ADD);
	EXPECT_EQ(ev.seen[2].second, &hcd->self);
	EXPECT_EQ(ev.seen[3].first, (unsigned long)USB_BUS_REMOVE);

	ASSERT_EQ(usb_unregister_notify(&a), 0);
	ASSERT_EQ(usb_unregister_notify(&b), 0);
	usb_notify_dev_add(udev);
	EXPECT_EQ(ev.seen.size(), 4u);
}

TEST_F(usb_generic, probe_leaves_some_devices_unconfigured_but_still_succeeds)
{
	struct notifier a = {note_a, nullptr, 0};
	ASSERT_EQ(usb_register_notify(&a), 0);
	struct row {
		const char *what;
		bool owned, authorized;
		int fault_status;
		const char *message;
		int set_config_requests;
	};
	const row rows[] = {
		{"port owned through usbfs", true, true, 0, nullptr, 0},
		{"not authorized", false, false, 0, "usb 1-1: Device is not authorized for usage", 0},
		{"the device refuses", false, true, -EPIPE, "usb 1-1: can't set config #1, error -32", 1},
	};
	for (const row &r : rows) {
		ev = {};
		device_up({cfg(1, 50, {first_intf(8)})});
		port_owned = r.owned;
		udev->authorized = r.authorized;
		if (r.fault_status)
			model.faults.push_back({USB_REQ_SET_CONFIGURATION, -1, r.fault_status, false, false, {}, -1});
		EXPECT_EQ(usb_generic_dev_driver.probe(udev), 0) << r.what;
		EXPECT_EQ(udev->actconfig, nullptr) << r.what;
		EXPECT_EQ(count(USB_REQ_SET_CONFIGURATION), r.set_config_requests) << r.what;
		EXPECT_EQ(ev.seen.size(), 1u) << r.what; // announced all the same
		if (r.message)
			EXPECT_NE(log_text().find(r.message), std::string::npos) << r.what << ": " << log_text();
		device_down();
	}
	ASSERT_EQ(usb_unregister_notify(&a), 0);
}

TEST_F(usb_generic, the_generic_driver_record)
{
	EXPECT_STREQ(usb_generic_dev_driver.name, "usb");
	EXPECT_TRUE(usb_generic_dev_driver.supports_autosuspend);
	EXPECT_EQ(usb_generic_dev_driver.suspend, nullptr);
	EXPECT_EQ(usb_generic_dev_driver.resume, nullptr);
}

TEST_F(usb_generic, quirk_table_lookups)
{
	struct row {
		uint16_t vendor, product;
		u32 before, quirks;
		bool persist;
	};
	const row rows[] = {
		{0x046d, 0xc122, 0, USB_QUIRK_SLOW_INIT, true},
		{0x0204, 0x6025, 0, USB_QUIRK_RESET_ON_RESUME, true}, // first row
		{0x8086, 0xf1a5, 0, USB_QUIRK_RESET_ON_RESUME, true}, // last row
		{0x0971, 0x2000, 0, USB_QUIRK_NO_SET_INTERFACE, true},
		{0x1908, 0x1315, 0, USB_QUIRK_TRUST_NUM_INTERFACES, true},
		{0x03f0, 0x0701, 0, USB_QUIRK_NO_255_STRING_READ, true},
		{0x04e8, 0x6601, 0, USB_QUIRK_NO_CONFIG_STRINGS, true},
		{0x046d, 0xc123, 0, 0, true}, // vendor alone does not match
		{0x1234, 0x5678, 0, 0, true},
		// No match leaves what was there; a device that changes on reset
		// is not persist-enabled.
		{0x1234, 0x5678, USB_QUIRK_CHANGES_ON_RESET, USB_QUIRK_CHANGES_ON_RESET, false},
	};
	device_up({});
	for (const row &r : rows) {
		udev->descriptor.idVendor = cpu_to_le16(r.vendor);
		udev->descriptor.idProduct = cpu_to_le16(r.product);
		udev->quirks = r.before;
		udev->persist_enabled = 0;
		usb_quirks_detect(udev);
		EXPECT_EQ(udev->quirks, r.quirks) << std::hex << r.vendor << ":" << r.product;
		EXPECT_EQ(udev->persist_enabled, r.persist) << std::hex << r.vendor << ":" << r.product;
	}
}
