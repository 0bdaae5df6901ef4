// The generic device driver at enumeration: its choice of configuration,
// the devices it leaves unconfigured, the notifier chain around it, and
// the quirk table.
#include <gtest/gtest.h>
#include <vector>
#include "../usb_msg/bench.h"
#include <orvane/errno.h>
#include <orvane/notifier.h>

using namespace bench;

namespace {

alt_spec first_intf(uint8_t cls, uint8_t sub = 0, uint8_t proto = 0) { return {0, 0, cls, sub, proto, {}}; }

// An empty first gives a configuration with no interfaces at all, not one interface without
// settings. The row "no interfaces only as a fallback" rests on this difference.
config_spec cfg(uint8_t value, uint8_t max_power, std::vector<alt_spec> first)
{
	config_spec c = {value, max_power, {}, 0, {}};
	if (!first.empty())
		c.interfaces.push_back(first);
	return c;
}

// One call of a notifier. data holds the announced device or bus as a bare address, and who tells
// note_a (1) from note_b (2).
struct event {
	unsigned long code;
	void *data;
	// Sampled inside the callback, because the mutex may have been released by the time the test
	// looks at the record.
	bool usbfs_locked;
	int who;
};
// Global because the notifier callbacks are plain functions with no fixture to write to. The
// fixture does not empty it, so a test clears it before the part it wants to observe.
std::vector<event> seen;

// Returning NOTIFY_OK lets the chain go on to the next notifier; a stop value here would keep
// note_b from being called.
int note_a(struct notifier *, unsigned long code, void *data)
{
	seen.push_back({code, data, mutex_is_locked(&usbfs_mutex), 1});
	return NOTIFY_OK;
}
int note_b(struct notifier *, unsigned long code, void *data)
{
	seen.push_back({code, data, mutex_is_locked(&usbfs_mutex), 2});
	return NOTIFY_OK;
}

// Keeps the order of arrival and compares addresses without following them, so it may be asked
// about a bus or device that has already been freed.
std::vector<event> about(void *data)
{
	std::vector<event> v;
	for (auto &e : seen)
		if (e.data == data)
			v.push_back(e);
	return v;
}

// Runs after a failed ASSERT too, so a device does not leak into the next test. Tests that took
// their device down themselves reach device_down a second time here, so it has to accept having
// nothing to do.
struct usb_generic : ::testing::Test {
	void TearDown() override { device_down(); }
};

} // namespace

TEST_F(usb_generic, configuration_choice_at_enumeration)
{
	struct row {
		const char *what;
		uint8_t device_class;
		std::vector<config_spec> configs;
		// In mA, while the max_power given to cfg is in the descriptor's units of 2 mA. So cfg(1,
		// 250) asks for 500 mA and is rejected at 100, whereas cfg(1, 50) asks for exactly 100 and
		// passes.
		unsigned budget;
		int chosen; // 0: left unconfigured
		std::vector<const char *> messages;
	};
	// Position matters as much as class. RNDIS (2/2/0xff) is skipped as the first of two
	// configurations but accepted as the second, where it is preferred to a vendor-specific first
	// one. With a vendor-specific device class the first configuration within the budget wins: of
	// 500, 100 and 100 mA at a budget of 100 that is number 2, although number 3 would fit as
	// well.
	const row rows[] = {
		{"too little power", 0, {cfg(1, 250, {first_intf(8)})}, 100, 0,
		 {"usb 1-1: rejected 1 configuration due to insufficient available bus power",
		  "usb 1-1: no configuration chosen from 1 choice\n"}},
		{"two rejected", 0, {cfg(1, 250, {first_intf(8)}), cfg(2, 200, {first_intf(8)})}, 100, 0,
		 {"rejected 2 configurations due to", "no configuration chosen from 2 choices"}},
		{"RNDIS first is passed over", 0, {cfg(1, 50, {first_intf(2, 2, 0xff)}), cfg(2, 50, {first_intf(2, 6, 0)})},
		 500, 2, {"usb 1-1: configuration #2 chosen from 2 choices"}},
		{"ActiveSync first is passed over", 0, {cfg(1, 50, {first_intf(0xef, 1, 1)}), cfg(2, 50, {first_intf(8)})},
		 500, 2, {}},
		{"RNDIS second is fine", 0, {cfg(1, 50, {first_intf(0xff)}), cfg(2, 50, {first_intf(2, 2, 0xff)})}, 500, 2,
		 {}},
		{"vendor device takes its first with power", 0xff,
		 {cfg(1, 250, {first_intf(8)}), cfg(2, 50, {first_intf(8)}), cfg(3, 50, {first_intf(8)})}, 100, 2,
		 {"rejected 1 configuration due", "configuration #2 chosen from 3 choices"}},
		{"all vendor interfaces: the first", 0, {cfg(4, 50, {first_intf(0xff)}), cfg(5, 50, {first_intf(0xff)})}, 500,
		 4, {}},
		{"no interfaces only as a fallback", 0, {cfg(1, 50, {}), cfg(2, 50, {first_intf(3)})}, 500, 2, {}},
		{"power exactly enough", 0, {cfg(1, 50, {first_intf(8)})}, 100, 1, {"configuration #1 chosen from 1 choice\n"}},
	};
	for (const row &r : rows) {
		options o;
		o.device_class = r.device_class;
		o.power_budget = r.budget;
		o.keep_configuration = true;
		device_up(r.configs, o);
		if (r.chosen) {
			// An ASSERT, since the next line follows the pointer.
			ASSERT_NE(udev->actconfig, nullptr) << r.what;
			EXPECT_EQ(udev->actconfig->desc.bConfigurationValue, r.chosen) << r.what;
			EXPECT_EQ(udev->state, USB_STATE_CONFIGURED) << r.what;
		} else {
			EXPECT_EQ(udev->actconfig, nullptr) << r.what;
			// The host keeping no active configuration is not enough: the device must not have
			// been sent a request either.
			EXPECT_EQ(count(USB_REQ_SET_CONFIGURATION), 0) << r.what;
		}
		// Messages are matched as substrings, so a row may give just a part. The newline ending
		// some of them pins the singular, because "1 choice" would also be found in "1 choices".
		for (const char *m : r.messages)
			EXPECT_NE(log_text().find(m), std::string::npos) << r.what << ": " << m << "\n" << log_text();
		device_down();
	}
}

TEST_F(usb_generic, a_device_without_configurations_gets_no_choice)
{
	device_up({cfg(1, 50, {first_intf(8)})});
	// Enumeration has already logged its own choice, which must not be taken for the message of
	// the direct call below.
	log_clear();
	// The real count is put back straight after the call, so that the teardown meets the device as
	// it was enumerated. Configuration values are not negative, so -1 cannot be confused with a
	// choice.
	u8 n = udev->descriptor.bNumConfigurations;
	udev->descriptor.bNumConfigurations = 0;
	EXPECT_EQ(usb_generic_choose_config(udev), -1);
	udev->descriptor.bNumConfigurations = n;
	EXPECT_NE(log_text().find("usb 1-1: no configuration chosen from 0 choices"), std::string::npos) << log_text();
}

TEST_F(usb_generic, devices_and_buses_are_announced_in_registration_order)
{
	// Both have priority 0, which leaves registration order to decide who is called first. They
	// live on the stack and so must be unregistered before the test returns.
	struct notifier a = {note_a, nullptr, 0}, b = {note_b, nullptr, 0};
	ASSERT_EQ(usb_register_notify(&a), 0);
	ASSERT_EQ(usb_register_notify(&b), 0);
	seen.clear();
	options o;
	o.keep_configuration = true;
	// The first configuration has a vendor-specific interface, so the second is chosen. Its value
	// is 3, which shows that bConfigurationValue is used and not the position in the list.
	device_up({cfg(1, 50, {first_intf(0xff)}), cfg(3, 50, {first_intf(8)})}, o);
	ASSERT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(udev->actconfig->desc.bConfigurationValue, 3);

	struct usb_bus *bus = &usb_sim_hcd(sim)->self;
	auto on_bus = about(bus);
	// One event with two notifiers makes two records, so the sizes checked here are twice the
	// number of announcements.
	ASSERT_EQ(on_bus.size(), 2u);
	EXPECT_EQ(on_bus[0].code, (unsigned long)USB_BUS_ADD);
	EXPECT_EQ(on_bus[0].who, 1);
	EXPECT_EQ(on_bus[1].who, 2);
	auto on_dev = about(udev);
	ASSERT_EQ(on_dev.size(), 2u);
	EXPECT_EQ(on_dev[0].code, (unsigned long)USB_DEVICE_ADD);
	// The addition is announced without usbfs_mutex and the removal further down with it.
	EXPECT_FALSE(on_dev[0].usbfs_locked);
	EXPECT_EQ(about(usb_sim_root_hub(sim)).size(), 2u); // the root hub is a device too

	// Unplugged: announced with usbfs_mutex held, then unconfigured.
	struct usb_device *gone = udev;
	struct usb_interface *intf = udev->actconfig->interface[0];
	// These two references keep the interface and the device readable after the unplug; without
	// them the checks on intf and gone would touch freed memory.
	get_device(&intf->dev);
	usb_get_dev(gone);
	allow_timeouts(true); // the hub driver waits out its delays
	usb_sim_unplug(sim, sdev);
	settle();
	on_dev = about(gone);
	// Two records of the addition followed by two of the removal: index 2 is note_a hearing of the
	// removal and index 3 is note_b.
	ASSERT_EQ(on_dev.size(), 4u);
	EXPECT_EQ(on_dev[2].code, (unsigned long)USB_DEVICE_REMOVE);
	EXPECT_TRUE(on_dev[2].usbfs_locked);
	EXPECT_EQ(on_dev[3].who, 2);
	EXPECT_FALSE(device_is_registered(&intf->dev));
	EXPECT_EQ(gone->actconfig, nullptr);
	put_device(&intf->dev);
	usb_put_dev(gone);

	usb_sim_destroy(sim);
	// Tells the fixture's device_down that the simulator is already gone. From here on bus is used
	// for its address alone.
	sim = nullptr;
	on_bus = about(bus);
	ASSERT_GE(on_bus.size(), 4u);
	EXPECT_EQ(on_bus.back().code, (unsigned long)USB_BUS_REMOVE);

	ASSERT_EQ(usb_unregister_notify(&a), 0);
	ASSERT_EQ(usb_unregister_notify(&b), 0);
	// A bus record of its own: the controller's went with it, and the
	// notifiers still registered (usbfs) read what they are given.
	size_t before = seen.size();
	struct usb_bus probe = {};
	probe.busnum = 99;
	usb_notify_bus_add(&probe);
	usb_notify_bus_remove(&probe);
	// With a and b off the chain, neither the addition nor the removal of probe may add a record.
	EXPECT_EQ(seen.size(), before);
}

TEST_F(usb_generic, probe_leaves_some_devices_unconfigured_but_still_announces_them)
{
	struct notifier a = {note_a, nullptr, 0};
	ASSERT_EQ(usb_register_notify(&a), 0);
	struct row {
		const char *what;
		bool claimed, authorized;
		bool refuse;
		// Null means that no choice was even attempted, so the log must not contain "chosen from".
		// The refusing device does get a choice, and fails when the request is stalled: -32 is
		// -EPIPE.
		const char *message;
		int set_config_requests;
	};
	const row rows[] = {
		{"port owned through usbfs", true, true, false, nullptr, 0},
		{"not authorized", false, false, false, "usb 1-1: Device is not authorized for usage", 0},
		{"the device refuses", false, true, true, "usb 1-1: can't set config #1, error -32", 1},
	};
	for (const row &r : rows) {
		// A new device may get the address of an earlier row's device, and about() could not tell
		// their records apart.
		seen.clear();
		options o;
		o.keep_configuration = true;
		o.claim_port = r.claimed;
		o.authorized = r.authorized;
		if (r.refuse)
			o.rules.push_back(stall(USB_REQ_SET_CONFIGURATION));
		device_up({cfg(1, 50, {first_intf(8)})}, o);
		EXPECT_EQ(udev->actconfig, nullptr) << r.what;
		// The device has its address but no configuration, which is where all three rows must
		// stop.
		EXPECT_EQ(udev->state, USB_STATE_ADDRESS) << r.what;
		auto on_dev = about(udev);
		// One record, as note_a is the one test notifier registered here.
		ASSERT_EQ(on_dev.size(), 1u) << r.what; // announced all the same
		EXPECT_EQ(on_dev[0].code, (unsigned long)USB_DEVICE_ADD) << r.what;
		if (r.message)
			EXPECT_NE(log_text().find(r.message), std::string::npos) << r.what << ": " << log_text();
		else
			EXPECT_EQ(log_text().find("chosen from"), std::string::npos) << r.what << ": " << log_text();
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

TEST_F(usb_generic, quirks_are_found_at_enumeration)
{
	options o;
	o.vendor = 0x046d;
	o.product = 0xc122;
	device_up({cfg(1, 50, {first_intf(3)})}, o);
	EXPECT_EQ(udev->quirks, (u32)USB_QUIRK_SLOW_INIT);
	EXPECT_TRUE(udev->persist_enabled);
	// The second device has the bench's default ids, which match no quirk. Persistence is on in
	// both cases, so USB_QUIRK_SLOW_INIT does not turn it off.
	device_down();
	device_up({cfg(1, 50, {first_intf(3)})});
	EXPECT_EQ(udev->quirks, 0u);
	EXPECT_TRUE(udev->persist_enabled);
}

TEST_F(usb_generic, quirk_table_lookups)
{
	struct row {
		uint16_t vendor, product;
		// before is what the device already carries when the lookup starts, and quirks what it
		// must carry afterwards.
		u32 before, quirks;
		bool persist;
	};
	// The rows cover both ends of the table, where a search with a wrong bound would miss.
	// 0x0971:0x6025 joins the vendor of one entry to the product of another, so a match on either
	// half alone would show up.
	const row rows[] = {
		{0x0204, 0x6025, 0, USB_QUIRK_RESET_ON_RESUME, true}, // first row
		{0x8086, 0xf1a5, 0, USB_QUIRK_RESET_ON_RESUME, true}, // last row
		{0x0971, 0x2000, 0, USB_QUIRK_NO_SET_INTERFACE, true},
		{0x1908, 0x1315, 0, USB_QUIRK_TRUST_NUM_INTERFACES, true},
		{0x03f0, 0x0701, 0, USB_QUIRK_NO_255_STRING_READ, true},
		{0x04e8, 0x6601, 0, USB_QUIRK_NO_CONFIG_STRINGS, true},
		{0x0582, 0x0027, 0, USB_QUIRK_RESET_ON_RESUME, true},
		{0x046d, 0xc123, 0, 0, true}, // vendor alone does not match
		{0x0971, 0x6025, 0, 0, true},
		// No match leaves what was there; a device that changes on reset
		// is not persist-enabled.
		{0x1234, 0x5678, USB_QUIRK_CHANGES_ON_RESET, USB_QUIRK_CHANGES_ON_RESET, false},
	};
	device_up({cfg(1, 50, {first_intf(3)})});
	for (const row &r : rows) {
		// One device serves all rows by having its ids overwritten. The descriptor is
		// little-endian as on the wire, hence the conversion.
		udev->descriptor.idVendor = cpu_to_le16(r.vendor);
		udev->descriptor.idProduct = cpu_to_le16(r.product);
		udev->quirks = r.before;
		// Starts cleared, so a true result proves that usb_quirks_detect set it.
		udev->persist_enabled = 0;
		usb_quirks_detect(udev);
		EXPECT_EQ(udev->quirks, r.quirks) << std::hex << r.vendor << ":" << r.product;
		EXPECT_EQ(udev->persist_enabled, r.persist) << std::hex << r.vendor << ":" << r.product;
	}
}
