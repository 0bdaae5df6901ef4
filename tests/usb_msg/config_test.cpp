// Configuration and alternate-setting changes: the interfaces they make
// and remove, the endpoint tables, bandwidth, and the requests sent.
#include <gtest/gtest.h>
#include "bench.h"
#include "fake_workqueue.h"
#include <orvane/errno.h>
#include <orvane/slab.h>

using namespace bench;

namespace {

// Config 1: interface 0 (bulk in 0x81, bulk out 0x02) and interface 1 with
// settings 0 (no endpoints) and 1 (interrupt in 0x83). Config 2: one
// vendor interface.
std::vector<config_spec> two_configs()
{
	// Fields run interface number, setting, class, subclass, protocol, then the endpoints as
	// address, attributes, packet size and interval. Attribute 2 is bulk and 3 is interrupt; bit 7
	// of the address marks IN.
	alt_spec storage = {0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}};
	alt_spec idle = {1, 0, 3, 0, 0, {}};
	alt_spec active = {1, 1, 3, 0, 0, {{0x83, 3, 8, 4}}};
	// A max_power of 50 means 100 mA, well inside the default budget of 500 mA. Each inner list is
	// one interface, so {idle, active} are two settings of interface 1 and not two interfaces.
	config_spec c1 = {1, 50, {{storage}, {idle, active}}, 0, {}};
	config_spec c2 = {2, 50, {{{0, 0, 0xff, 0, 0, {}}}}, 0, {}};
	return {c1, c2};
}

// Every test starts with an addressed device that has no configuration and with an empty request
// log, because device_up() takes the configuration away again. Counts and log().back() therefore
// see the test's own requests.
struct usb_config : ::testing::Test {
	void SetUp() override { device_up(two_configs()); }
	void TearDown() override { device_down(); }
};

// Indexes by position in the active configuration, which here equals the interface number. It
// reads the global udev at each call, so it stays right after a test replugs the device, and it
// gives null while nothing is configured.
struct usb_interface *intf(int n) { return udev->actconfig ? udev->actconfig->interface[n] : nullptr; }

} // namespace

TEST_F(usb_config, set_configuration_makes_registered_interfaces_with_their_endpoints)
{
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	ASSERT_EQ(count(USB_REQ_SET_CONFIGURATION), 1);
	EXPECT_EQ(log().back().wValue, 1);
	EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
	ASSERT_EQ(udev->actconfig, &udev->config[0]);
	EXPECT_GE(calls.check_bandwidth, 1);

	ASSERT_NE(intf(0), nullptr);
	ASSERT_NE(intf(1), nullptr);
	// The name is bus-port:configuration.interface, so the digit after the colon is the
	// configuration value and not its index.
	EXPECT_STREQ(dev_name(&intf(0)->dev), "1-1:1.0");
	EXPECT_STREQ(dev_name(&intf(1)->dev), "1-1:1.1");
	EXPECT_TRUE(device_is_registered(&intf(0)->dev));
	// A minor of -1 means that no character device number has been given to the interface.
	EXPECT_EQ(intf(0)->minor, -1);
	EXPECT_EQ(intf(0)->dev.type, &usb_if_device_type);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 0);
	EXPECT_TRUE(intf(0)->ep_devs_created);

	// Both endpoints of interface 0, with fresh toggles.
	EXPECT_EQ(udev->ep_in[1], &intf(0)->cur_altsetting->endpoint[0]);
	// The tables are indexed by endpoint number and split by direction: 0x81 lands in ep_in[1] and
	// 0x02 in ep_out[2].
	EXPECT_EQ(udev->ep_out[2], &intf(0)->cur_altsetting->endpoint[1]);
	// Endpoint 0x83 belongs to setting 1 of interface 1. Configuring selects setting 0, which has
	// no endpoints, so slot 3 must stay empty.
	EXPECT_EQ(udev->ep_in[3], nullptr);
	EXPECT_TRUE(udev->ep_in[1]->enabled);
	EXPECT_EQ(calls.reset_eps, (std::vector<unsigned>{0x81, 0x02}));
}

TEST_F(usb_config, unconfiguring_removes_the_interfaces_and_endpoints_but_keeps_ep0)
{
	// The settings cache is owned by the configuration and outlives its interfaces, so this
	// pointer stays valid through the whole test. Counts are compared with the starting value
	// rather than with a fixed number.
	atomic_t *cache_refs = &udev->config[0].intf_cache[0]->ref.refcount;
	int refs = atomic_read(cache_refs);
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	EXPECT_EQ(atomic_read(cache_refs), refs + 1); // the interface holds the settings
	struct usb_interface *i0 = intf(0);
	// An extra reference keeps i0 readable after it is unregistered; without it the fields checked
	// below could lie in freed memory.
	get_device(&i0->dev);
	// A value of -1 asks for no configuration. On the wire that becomes SET_CONFIGURATION with
	// wValue 0, and the device falls back to the address state.
	EXPECT_EQ(usb_set_configuration(udev, -1), 0);
	EXPECT_EQ(log().back().bRequest, USB_REQ_SET_CONFIGURATION);
	EXPECT_EQ(log().back().wValue, 0);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(udev->state, USB_STATE_ADDRESS);
	EXPECT_FALSE(device_is_registered(&i0->dev));
	EXPECT_TRUE(i0->unregistering);
	EXPECT_EQ(udev->ep_in[1], nullptr);
	EXPECT_EQ(udev->ep_out[2], nullptr);
	EXPECT_EQ(udev->ep_in[0], &udev->ep0);
	EXPECT_EQ(udev->ep_out[0], &udev->ep0);
	// Unregistering alone does not drop the cache reference. It is tied to the lifetime of the
	// interface, which the reference taken above still prolongs.
	EXPECT_EQ(atomic_read(cache_refs), refs + 1);
	put_device(&i0->dev); // the last reference: the interface and its cache reference go
	EXPECT_EQ(atomic_read(cache_refs), refs);
}

TEST_F(usb_config, choices_that_never_reach_the_device)
{
	// The device has values 1 and 2, so 7 fails at the lookup, before bandwidth is asked for and
	// before any request is sent.
	EXPECT_EQ(usb_set_configuration(udev, 7), -EINVAL);
	EXPECT_TRUE(log().empty());
	EXPECT_EQ(calls.check_bandwidth, 0);

	// One failing check is enough. Bandwidth is settled before SET_CONFIGURATION goes out, so a
	// refusal leaves both the device and the record unconfigured.
	calls.fail_bandwidth = 1;
	EXPECT_EQ(usb_set_configuration(udev, 1), -ENOSPC);
	EXPECT_TRUE(log().empty());
	EXPECT_EQ(udev->actconfig, nullptr);
}

TEST_F(usb_config, an_unauthorized_device_is_always_set_to_configuration_zero)
{
	// Authorization is looked at before the value is searched for. That is why 7 succeeds below,
	// while an authorized device gets -EINVAL for it.
	udev->authorized = 0;
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	ASSERT_EQ(count(USB_REQ_SET_CONFIGURATION), 1);
	EXPECT_EQ(log().back().wValue, 0);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(usb_set_configuration(udev, 7), 0); // even a value it does not have
}

TEST_F(usb_config, a_refused_set_configuration_leaves_the_device_addressed)
{
	usb_sim_dev_rule(sdev, stall(USB_REQ_SET_CONFIGURATION));
	int before = calls.check_bandwidth;
	EXPECT_EQ(usb_set_configuration(udev, 1), -EPIPE);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(udev->state, USB_STATE_ADDRESS);
	// The first check reserves bandwidth for configuration 1 before the request; the second
	// releases it after the stall. Dropping the second would leave bandwidth booked for endpoints
	// that are not in use.
	EXPECT_EQ(calls.check_bandwidth, before + 2); // asked, then all given back
	EXPECT_EQ(udev->ep_in[1], nullptr);
}

TEST_F(usb_config, changing_configuration_unconfigures_first)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	EXPECT_EQ(usb_set_configuration(udev, 2), 0);
	EXPECT_EQ(udev->actconfig, &udev->config[1]);
	// Endpoint 0x81 exists in configuration 1 alone, so an empty slot shows that the old
	// configuration was torn down and not merely replaced in actconfig.
	EXPECT_EQ(udev->ep_in[1], nullptr);
	ASSERT_NE(intf(0), nullptr);
	EXPECT_STREQ(dev_name(&intf(0)->dev), "1-1:2.0");
	EXPECT_EQ(intf(1), nullptr);
}

TEST_F(usb_config, power_and_configuration_strings)
{
	// SetUp has already plugged the default device. Descriptors are read during enumeration, so a
	// changed set needs a fresh plug; TearDown then removes this second device.
	device_down();
	auto cfgs = two_configs();
	cfgs[0].max_power = 250; // 500 mA
	cfgs[0].string = 4;
	device_up(cfgs);
	set_string(4, string_desc("Mass storage"));
	// Lowered after the plug, so that the shortage applies to the call below: 250 units of 2 mA
	// are 500 mA, which is 400 mA over the 100 mA available. Exceeding the limit is logged, yet
	// the call still returns 0.
	udev->bus_mA = 100;
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	EXPECT_NE(log_text().find("new config #1 exceeds power limit by 400mA"), std::string::npos) << log_text();
	ASSERT_NE(udev->config[0].string, nullptr);
	EXPECT_STREQ(udev->config[0].string, "Mass storage");

	// The quirk keeps the string unread.
	ASSERT_EQ(usb_set_configuration(udev, -1), 0);
	// Dropped by hand, so that a string found after the next call could come only from a new read.
	// The pointer is cleared as well, or it would be left pointing at freed memory.
	kfree(udev->config[0].string);
	udev->config[0].string = nullptr;
	udev->quirks = USB_QUIRK_NO_CONFIG_STRINGS;
	log().clear();
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	EXPECT_EQ(udev->config[0].string, nullptr);
	EXPECT_EQ(count(USB_REQ_GET_DESCRIPTOR), 0);
}

TEST_F(usb_config, overlapping_associations_use_the_first_and_say_so_once_per_interface)
{
	device_down();
	auto cfgs = two_configs();
	// The pairs are first interface and count: {0, 2} covers interfaces 0 and 1, and {1, 1} covers
	// interface 1 again. Interface 0 thus has one association, and interface 1 has two that
	// compete.
	cfgs[0].iads = {{0, 2}, {1, 1}};
	device_up(cfgs);
	log_clear(); // the generic driver's choice said it already
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	// Both interfaces end up with association 0; for interface 1 the later match is reported and
	// ignored.
	EXPECT_EQ(intf(0)->intf_assoc, udev->config[0].intf_assoc[0]);
	EXPECT_EQ(intf(1)->intf_assoc, udev->config[0].intf_assoc[0]);
	std::string log = log_text();
	EXPECT_EQ(log.find("Interface #0 referenced by multiple IADs"), std::string::npos);
	size_t at = log.find("Interface #1 referenced by multiple IADs");
	ASSERT_NE(at, std::string::npos) << log;
	// The words searched for start 13 characters into the message, so a search from at + 20 begins
	// inside them. It cannot find the same message again, and any hit would be a second one.
	EXPECT_EQ(log.find("referenced by multiple", at + 20), std::string::npos);
}

TEST_F(usb_config, a_pending_asynchronous_request_is_skipped_after_a_later_change)
{
	// This only queues work and returns 0 at once; nothing is sent until fake_workqueue_run().
	ASSERT_EQ(usb_driver_set_configuration(udev, 2), 0);
	usb_lock_device(udev);
	EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	usb_unlock_device(udev);
	fake_workqueue_run();
	EXPECT_EQ(udev->actconfig, &udev->config[0]);
	// The single request is the direct call's. The queued work for configuration 2 did run, but
	// found itself overtaken and sent nothing.
	EXPECT_EQ(count(USB_REQ_SET_CONFIGURATION), 1);

	// Not overtaken, the request does its work.
	ASSERT_EQ(usb_driver_set_configuration(udev, 2), 0);
	fake_workqueue_run();
	EXPECT_EQ(udev->actconfig, &udev->config[1]);
}

TEST_F(usb_config, set_interface_swaps_the_endpoints_of_the_settings)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	// Configuring has already reset the toggles of 0x81 and 0x02; they are forgotten here so that
	// the list below holds just what the setting change adds.
	calls.reset_eps.clear();
	EXPECT_EQ(usb_set_interface(udev, 1, 1), 0);
	EXPECT_EQ(log().back().bRequest, USB_REQ_SET_INTERFACE);
	EXPECT_EQ(log().back().bRequestType, USB_RECIP_INTERFACE);
	// In SET_INTERFACE, wValue carries the alternate setting and wIndex the interface number.
	EXPECT_EQ(log().back().wValue, 1);
	EXPECT_EQ(log().back().wIndex, 1);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 1);
	EXPECT_EQ(udev->ep_in[3], &intf(1)->cur_altsetting->endpoint[0]);
	EXPECT_EQ(calls.reset_eps, (std::vector<unsigned>{0x83}));

	// Going back to setting 0, which has no endpoints, must empty slot 3; a stale entry would let
	// transfers be submitted to an endpoint the device no longer serves.
	EXPECT_EQ(usb_set_interface(udev, 1, 0), 0);
	EXPECT_EQ(udev->ep_in[3], nullptr);
}

TEST_F(usb_config, set_interface_refusals)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	// The log size is the yardstick for the refusals below: an unknown interface, an unknown
	// setting and a lack of bandwidth are all found before the device is asked, so the size must
	// not move.
	size_t before = log().size();
	EXPECT_EQ(usb_set_interface(udev, 5, 0), -EINVAL);
	EXPECT_EQ(usb_set_interface(udev, 1, 9), -EINVAL);
	EXPECT_NE(log_text().find("selecting invalid altsetting 9"), std::string::npos);
	EXPECT_EQ(log().size(), before);

	calls.fail_bandwidth = 1;
	EXPECT_EQ(usb_set_interface(udev, 1, 1), -ENOSPC);
	EXPECT_NE(log_text().find("Not enough bandwidth for altsetting 1"), std::string::npos);
	EXPECT_EQ(log().size(), before);

	// A stall on an interface with two settings is a failure; the
	// bandwidth is given back and the old setting stays.
	usb_sim_dev_rule(sdev, stall(USB_REQ_SET_INTERFACE, -1, 1));
	// Counted from here, because the refused check above is already in the total. The failed
	// change adds two calls, one to reserve and one to give back.
	int bw = calls.check_bandwidth;
	EXPECT_EQ(usb_set_interface(udev, 1, 1), -EPIPE);
	EXPECT_EQ(calls.check_bandwidth, bw + 2);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 0);

	// Only the host's record of the state changes here. It is restored at the end, so that
	// teardown meets a configured device.
	usb_set_device_state(udev, USB_STATE_SUSPENDED);
	EXPECT_EQ(usb_set_interface(udev, 1, 0), -EHOSTUNREACH);
	usb_set_device_state(udev, USB_STATE_CONFIGURED);
}

TEST_F(usb_config, a_single_setting_interface_that_stalls_is_reset_by_hand)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	// Both endpoints start halted so that the reset by hand leaves a visible trace: the device
	// clears a halt when it gets CLEAR_FEATURE for that endpoint.
	usb_sim_ep_halt(sdev, 0x81, true);
	usb_sim_ep_halt(sdev, 0x02, true);
	struct row {
		const char *what;
		u32 quirks;
		bool device_stalls;
		int set_interface_requests;
	};
	// Two ways lead to the same fallback: the device stalls SET_INTERFACE, or the quirk keeps the
	// request from being sent at all. Either way an interface with a single setting has nothing to
	// switch, so the call succeeds.
	const row rows[] = {
		{"the device stalls", 0, true, 1},
		{"the no-set-interface quirk", USB_QUIRK_NO_SET_INTERFACE, false, 0},
	};
	for (const row &r : rows) {
		log().clear();
		// Assigned and not merged, so each row runs with exactly its own quirks.
		udev->quirks = r.quirks;
		// The rule applies once and is used up by this row's SET_INTERFACE, so it cannot leak into
		// the next row.
		if (r.device_stalls)
			usb_sim_dev_rule(sdev, stall(USB_REQ_SET_INTERFACE, -1, 1));
		EXPECT_EQ(usb_set_interface(udev, 0, 0), 0) << r.what;
		EXPECT_EQ(count(USB_REQ_SET_INTERFACE), r.set_interface_requests) << r.what;
		// For CLEAR_FEATURE on an endpoint, wIndex holds the full address with the direction bit.
		// The list therefore shows which endpoints were reset, and in descriptor order.
		std::vector<uint16_t> cleared;
		for (const usb_sim_req &q : log())
			if (q.bRequest == USB_REQ_CLEAR_FEATURE)
				cleared.push_back(q.wIndex);
		EXPECT_EQ(cleared, (std::vector<uint16_t>{0x81, 0x02})) << r.what;
		EXPECT_FALSE(sdev->eps[0x81].halted || sdev->eps[0x02].halted) << r.what;
		EXPECT_NE(udev->ep_in[1], nullptr) << r.what;
	}
	// With two settings the quirk is a refusal.
	udev->quirks = USB_QUIRK_NO_SET_INTERFACE;
	// Interface 1 has a real choice to make, and a setting cannot be changed without telling the
	// device, so here the fallback does not apply.
	EXPECT_EQ(usb_set_interface(udev, 1, 1), -EPIPE);
}

TEST_F(usb_config, reset_configuration_returns_every_interface_to_its_first_setting)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	// Moved off setting 0 first; otherwise the return to it would not show.
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	log().clear();
	EXPECT_EQ(usb_reset_configuration(udev), 0);
	// One request is enough, with no SET_INTERFACE per interface, because SET_CONFIGURATION itself
	// puts each interface of the device back to setting 0.
	ASSERT_EQ(log().size(), 1u);
	EXPECT_EQ(log()[0].bRequest, USB_REQ_SET_CONFIGURATION);
	EXPECT_EQ(log()[0].wValue, 1);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 0);
	EXPECT_EQ(udev->ep_in[3], nullptr);
	EXPECT_NE(udev->ep_in[1], nullptr); // re-enabled
	EXPECT_EQ(udev->ep_in[0], &udev->ep0);

	// A refusal gives the bandwidth back.
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	usb_sim_dev_rule(sdev, stall(USB_REQ_SET_CONFIGURATION, -1, 1));
	int bw = calls.check_bandwidth;
	EXPECT_EQ(usb_reset_configuration(udev), -EPIPE);
	EXPECT_EQ(calls.check_bandwidth, bw + 2);

	usb_set_device_state(udev, USB_STATE_SUSPENDED);
	EXPECT_EQ(usb_reset_configuration(udev), -EHOSTUNREACH);
	usb_set_device_state(udev, USB_STATE_CONFIGURED);
	ASSERT_EQ(usb_set_configuration(udev, -1), 0);
	EXPECT_EQ(usb_reset_configuration(udev), -EINVAL); // nothing to reset
}

TEST_F(usb_config, interface_uevent_variables)
{
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	// The MODALIAS includes the device release number, so it is pinned here to make the expected
	// string exact.
	udev->descriptor.bcdDevice = cpu_to_le16(0x0100);
	struct uevent_env env = {};
	EXPECT_EQ(usb_interface_uevent(&intf(0)->dev, &env), 0);
	std::string vars;
	for (int i = 0; i < env.envp_idx; i++)
		vars += std::string(env.envp[i]) + "\n";
	// The same protocol byte appears in two bases: 0x50 is 80 in INTERFACE, which is decimal, and
	// "ip50" in MODALIAS, which is hexadecimal.
	EXPECT_NE(vars.find("INTERFACE=8/6/80\n"), std::string::npos) << vars;
	EXPECT_NE(vars.find("MODALIAS=usb:v1234p5678d0100dc00dsc00dp00ic08isc06ip50\n"), std::string::npos) << vars;
}

TEST_F(usb_config, a_configuration_numbered_zero_is_taken_with_a_warning)
{
	device_down();
	auto cfgs = two_configs();
	// Configuration value 0 is out of the ordinary, as 0 on the wire means unconfigured.
	cfgs[1].value = 0;
	options o;
	o.keep_configuration = true;
	device_up(cfgs, o); // the generic driver takes config 1
	ASSERT_EQ(usb_set_configuration(udev, -1), 0);
	log_clear();
	// Because a configuration with value 0 exists, 0 selects it instead of unconfiguring; -1
	// remains the way to ask for none. Both send wValue 0, so actconfig is what tells them apart.
	EXPECT_EQ(usb_set_configuration(udev, 0), 0);
	EXPECT_EQ(udev->actconfig, &udev->config[1]);
	EXPECT_EQ(log().back().wValue, 0);
	EXPECT_NE(log_text().find("usb 1-1: config 0 descriptor??"), std::string::npos) << log_text();
}

TEST_F(usb_config, a_reset_that_runs_out_of_bandwidth_gives_back_what_it_took)
{
	device_down();
	// Two interfaces with two settings each, both moved off setting 0.
	alt_spec a0 = {0, 0, 3, 0, 0, {}}, a1 = {0, 1, 3, 0, 0, {{0x81, 3, 8, 4}}};
	// Each setting 1 has an interrupt endpoint and each setting 0 has none, so returning either
	// interface to setting 0 is a change that needs its own bandwidth call.
	alt_spec b0 = {1, 0, 3, 0, 0, {}}, b1 = {1, 1, 3, 0, 0, {{0x82, 3, 8, 4}}};
	device_up({{1, 50, {{a0, a1}, {b0, b1}}, 0, {}}});
	ASSERT_EQ(usb_set_configuration(udev, 1), 0);
	ASSERT_EQ(usb_set_interface(udev, 0, 1), 0);
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	log().clear();
	// The first interface's change is granted, the second's is not.
	calls.check_bandwidth = 0;
	// fail_at counts checks from 1, so the counter is zeroed just before; the calls made while
	// setting up would otherwise shift the numbering.
	calls.fail_at = 2;
	EXPECT_EQ(usb_reset_configuration(udev), -ENOSPC);
	EXPECT_EQ(calls.check_bandwidth, 3); // granted, refused, the first given back
	EXPECT_TRUE(log().empty()); // no request reached the device
	// Since nothing was sent, the device is still on setting 1, and the host's record has to agree
	// with it.
	EXPECT_EQ(udev->actconfig->interface[0]->cur_altsetting->desc.bAlternateSetting, 1);
}
