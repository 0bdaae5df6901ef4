// Bandwidth changes: which endpoints the driver is told to drop and add
// for a new configuration or alternate setting, and the reset on failure.
#include "hcd_fixture.h"

namespace {

// The calls in the order the driver received them. Tests compare the whole list, so an extra,
// absent or misplaced call fails them.
std::vector<std::string> bw_log;
int fail_add; // the nth add fails (0: none)
int check_result;

// The two hex digits include the direction bit: "81" is endpoint 1 IN and "02" is endpoint 2 OUT.
std::string ep_name(struct usb_host_endpoint *ep)
{
	char b[8];
	snprintf(b, sizeof(b), "%02x", ep->desc.bEndpointAddress);
	return b;
}
int bw_add(struct usb_hcd *, struct usb_device *, struct usb_host_endpoint *ep)
{
	bw_log.push_back("add " + ep_name(ep));
	// Counts down on every add. From 1 the next add reaches 0 and fails; from 0 the count goes to
	// -1 and below and never meets 0, so nothing fails.
	return --fail_add == 0 ? -ENOSPC : 0;
}
int bw_drop(struct usb_hcd *, struct usb_device *, struct usb_host_endpoint *ep)
{
	bw_log.push_back("drop " + ep_name(ep));
	return 0;
}
int bw_check(struct usb_hcd *, struct usb_device *)
{
	bw_log.push_back("check");
	return check_result;
}
void bw_reset(struct usb_hcd *, struct usb_device *) { bw_log.push_back("reset"); }

// Adds a hand-built configuration to the fixture's device. That device already has endpoints 81
// and 02 in use, which is why they appear as drops when the configuration changes.
struct Bandwidth : HcdFixture {
	struct usb_host_config cfg = {};
	struct usb_interface_cache *cache = nullptr;
	struct usb_host_endpoint eps[3] = {};
	struct usb_interface intf = {};

	void SetUp() override
	{
		HcdFixture::SetUp();
		make_device();
		// Installed after make_device, so that what the driver does while the device is set up is
		// not recorded.
		sim->ops.add_endpoint = bw_add;
		sim->ops.drop_endpoint = bw_drop;
		sim->ops.check_bandwidth = bw_check;
		sim->ops.reset_bandwidth = bw_reset;
		bw_log.clear();
		fail_add = 0;
		check_result = 0;

		// Interface 0 lists alternate 1 (two endpoints) before alternate 0 (one).
		cache = (struct usb_interface_cache *)kzalloc(
			sizeof(*cache) + 2 * sizeof(struct usb_host_interface), GFP_KERNEL);
		// The settings lie directly behind the cache structure, and the allocation above has room
		// for exactly these two.
		cache->num_altsetting = 2;
		ep_init(&eps[0], 0x83, USB_ENDPOINT_XFER_INT, 8);
		ep_init(&eps[1], 0x84, USB_ENDPOINT_XFER_BULK, 64);
		ep_init(&eps[2], 0x05, USB_ENDPOINT_XFER_BULK, 64);
		// The array order is reversed on purpose: code taking altsetting[0] for alternate 0 would
		// add 84 and 05 where the tests expect 83.
		struct usb_host_interface *a1 = &cache->altsetting[0], *a0 = &cache->altsetting[1];
		a1->desc.bAlternateSetting = 1;
		a1->desc.bNumEndpoints = 2;
		a1->endpoint = &eps[1];
		a0->desc.bAlternateSetting = 0;
		a0->desc.bNumEndpoints = 1;
		a0->endpoint = &eps[0];
		cfg.desc.bNumInterfaces = 1;
		// The configuration leads to the settings in two ways, through the cache here and through
		// interface[0] below. Both share one array, so a setting has the same address either way.
		cfg.intf_cache[0] = cache;
		intf.altsetting = cache->altsetting;
		intf.num_altsetting = 2;
		intf.cur_altsetting = a1;
		cfg.interface[0] = &intf;
	}
	void TearDown() override
	{
		// The active configuration may point to cfg, which belongs to this fixture and whose cache
		// is freed next. It has to be detached before the base class takes the device down.
		udev->actconfig = nullptr;
		kfree(cache);
		HcdFixture::TearDown();
	}
};

using log_t = std::vector<std::string>;

TEST_F(Bandwidth, no_configuration_drops_everything)
{
	check_result = -ENOSPC; // ignored here
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(bw_log, (log_t{"drop 81", "drop 02", "check"}));
}

TEST_F(Bandwidth, new_configuration_adds_alternate_zero)
{
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, &cfg, nullptr, nullptr), 0);
	// The old endpoints go before the new one is added, so the bandwidth they held can be used
	// again, and the check comes last, on the complete picture.
	EXPECT_EQ(bw_log, (log_t{"drop 81", "drop 02", "add 83", "check"}));

	// A refused add is reset and reported.
	bw_log.clear();
	fail_add = 1;
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, &cfg, nullptr, nullptr), -ENOSPC);
	// There is no "check" after a refused add: the reset follows at once.
	EXPECT_EQ(bw_log, (log_t{"drop 81", "drop 02", "add 83", "reset"}));

	bw_log.clear();
	// fail_add was used up by the refused add and stands at 0, so this time the add succeeds and
	// the check is what fails.
	check_result = -ENOSPC;
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, &cfg, nullptr, nullptr), -ENOSPC);
	EXPECT_EQ(bw_log.back(), "reset");
}

TEST_F(Bandwidth, alternate_change)
{
	struct usb_host_interface *a1 = &cache->altsetting[0], *a0 = &cache->altsetting[1];
	// The interface must be in the active configuration.
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, nullptr, a1, a0), -EINVAL);
	// The refusal comes before the driver is told anything, so there is nothing to reset.
	EXPECT_TRUE(bw_log.empty());

	udev->actconfig = &cfg;
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, nullptr, a1, a0), 0);
	EXPECT_EQ(bw_log, (log_t{"drop 84", "drop 05", "add 83", "check"}));

	// During a reset the setting in use counts as alternate 0.
	bw_log.clear();
	intf.resetting_device = 1;
	// The same setting is passed as old and new. Because of the reset, alternate 0 (83) is dropped
	// and alternate 1 (84 and 05) added.
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, nullptr, a1, a1), 0);
	EXPECT_EQ(bw_log, (log_t{"drop 83", "add 84", "add 05", "check"}));
}

TEST_F(Bandwidth, drivers_without_bandwidth_management)
{
	// Without this operation the driver is left alone altogether, although the add and drop
	// operations are still set.
	sim->ops.check_bandwidth = nullptr;
	EXPECT_EQ(usb_hcd_alloc_bandwidth(udev, &cfg, nullptr, nullptr), 0);
	EXPECT_TRUE(bw_log.empty());
}

TEST_F(Bandwidth, streams_need_superspeed_bulk)
{
	// Static because a lambda that becomes a plain function pointer cannot capture locals.
	static int allocs, frees;
	sim->ops.alloc_streams = [](struct usb_hcd *, struct usb_device *, struct usb_host_endpoint **, unsigned,
				    unsigned, gfp_t) { return ++allocs; };
	sim->ops.free_streams = [](struct usb_hcd *, struct usb_device *, struct usb_host_endpoint **, unsigned,
				   gfp_t) { return ++frees; };
	struct usb_interface iface = {};
	// The parent link is how the core gets from the interface to the device whose speed it checks.
	iface.dev.parent = &udev->dev;
	struct usb_host_endpoint *bulk[] = {&bulk_in, &bulk_out};
	// eps[0] is an interrupt endpoint, and one such entry is enough to have the whole list
	// refused.
	struct usb_host_endpoint *mixed[] = {&bulk_in, &eps[0]};
	EXPECT_EQ(usb_alloc_streams(&iface, bulk, 2, 4, GFP_KERNEL), -EINVAL); // full speed
	usb_free_streams(&iface, bulk, 2, GFP_KERNEL);
	EXPECT_EQ(frees, 0);
	udev->speed = USB_SPEED_SUPER;
	EXPECT_EQ(usb_alloc_streams(&iface, mixed, 2, 4, GFP_KERNEL), -EINVAL);
	usb_free_streams(&iface, mixed, 2, GFP_KERNEL);
	EXPECT_EQ(frees, 0);
	// The result is the driver's own call count. A 1 shows that neither of the refused calls above
	// reached it.
	EXPECT_EQ(usb_alloc_streams(&iface, bulk, 2, 4, GFP_KERNEL), 1);
	usb_free_streams(&iface, bulk, 2, GFP_KERNEL);
	EXPECT_EQ(frees, 1);
	// Speed and endpoints are still right here, so the refusal is due to the absent operation
	// alone: streams that could not be freed are not allocated.
	sim->ops.free_streams = nullptr;
	EXPECT_EQ(usb_alloc_streams(&iface, bulk, 2, 4, GFP_KERNEL), -EINVAL);
	udev->speed = USB_SPEED_FULL;
}

} // namespace
