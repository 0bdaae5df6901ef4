// Hub events: over-current, status errors and the hub reset they lead to,
// hubs whose port counts do not add up, unplugs in the middle, and the
// hub driver's services (TT clearing, port claims, the port-information
// request).
#include "hub_fixture.h"

// The indicator test steps the queue with these two: the first runs what is pending, and the
// second tells whether the work queued itself again.
extern "C" unsigned fake_workqueue_run_pending(void);
extern "C" unsigned fake_workqueue_pending(void);

namespace {

// An external high-speed hub on root port 1, enumerated.
struct ext_hub {
	// One hub seen from three sides: the simulated device, the core's record of it and the hub
	// driver's own data. The last two are plain pointers without a reference of their own, so a
	// test that unplugs the hub and still needs the record has to take one first.
	usb_sim_dev *dev;
	struct usb_device *hdev;
	struct usb_hub *hub;
};

// Failures here use EXPECT, so the helper returns even when the hub did not come up. A null hub is
// the sign of that, and callers assert on it before going on.
ext_hub plug_hub(usb_sim *sim, unsigned ports, usb_sim_dev *parent = nullptr, unsigned port = 1)
{
	ext_hub h{};
	h.dev = usb_sim_hub_create(sim, USB_SPEED_HIGH, ports);
	// Bit 0 of a USB device status word means self-powered. It is set before the plug so that it
	// is in place when khubd configures the hub.
	h.dev->dev_status = 1;
	EXPECT_EQ(usb_sim_plug(sim, parent, port, h.dev), 0);
	usb_sim_run_khubd();
	h.hdev = udev_of(sim, h.dev);
	h.hub = h.hdev ? hdev_to_hub(h.hdev) : nullptr;
	return h;
}

TEST_F(Hub, PortOverCurrentIsReportedWhileItLasts)
{
	start(2);
	ext_hub h = plug_hub(sim, 4);
	ASSERT_NE(h.hub, nullptr);
	usb_sim_port_overcurrent(sim, h.dev, 3, true);
	usb_sim_run_khubd();
	EXPECT_EQ(logged("over-current condition on port 3"), 1u) << fake_printk_log;
	// The pass has to acknowledge the change bit as well as print the message, otherwise the hub
	// would go on reporting the same change.
	EXPECT_FALSE(usb_sim_port_get(sim, h.dev, 3)->change & USB_PORT_STAT_C_OVERCURRENT);

	// Gone by the time khubd looks again: no message.
	fake_printk_clear();
	usb_sim_port_overcurrent(sim, h.dev, 3, false);
	usb_sim_run_khubd();
	EXPECT_EQ(logged("over-current condition"), 0u);
}

TEST_F(Hub, HubOverCurrentAndLocalPowerChanges)
{
	start(2);
	ext_hub h = plug_hub(sim, 2);
	ASSERT_NE(h.hub, nullptr);
	EXPECT_FALSE(h.hub->limited_power);
	// The three masks are the status bits to set, those to clear and the change bits to raise. A
	// set local-power bit means the hub's own supply is lost, hence limited_power afterwards.
	usb_sim_hub_event(sim, h.dev, HUB_STATUS_LOCAL_POWER, 0, HUB_CHANGE_LOCAL_POWER);
	usb_sim_run_khubd();
	EXPECT_TRUE(h.hub->limited_power);
	EXPECT_EQ(h.dev->hub_change & HUB_CHANGE_LOCAL_POWER, 0);

	// Local power comes back in the same call, but over-current is the one bit flagged as changed.
	usb_sim_hub_event(sim, h.dev, HUB_STATUS_OVERCURRENT, HUB_STATUS_LOCAL_POWER, HUB_CHANGE_OVERCURRENT);
	u32 before = jiffies;
	usb_sim_run_khubd();
	// The pass has to let at least 800 jiffies go by. Sleeps run in virtual time, so the test
	// itself does not wait, and the unsigned difference holds even if the counter wraps.
	EXPECT_GE(jiffies - before, 500u + 300u);
	// The newline in the search text picks out the hub-wide message; the per-port one continues
	// with "on port N" at that point.
	EXPECT_EQ(logged("over-current condition\n"), 1u) << fake_printk_log;
	EXPECT_EQ(h.dev->hub_change, 0);
}

TEST_F(Hub, TenStatusErrorsResetTheHub)
{
	start(2);
	ext_hub h = plug_hub(sim, 2);
	ASSERT_NE(h.hub, nullptr);
	plug_std(h.dev, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *before = child(h.hdev, 1);
	ASSERT_NE(before, nullptr);
	// The number is copied now because the child's record may be gone once the hub has been reset.
	int old_num = before->devnum;
	// Enumerating the hub already reset this root port, so later checks compare against this count
	// and not against zero.
	unsigned hub_resets = usb_sim_port_get(sim, nullptr, 1)->resets;

	// Nine errors are only retried.
	for (int i = 0; i < 9; i++)
		usb_sim_ep_queue_in(h.dev, 0x81, {}, -EPROTO);
	usb_sim_run_khubd();
	EXPECT_EQ(h.hub->nerrors, 9);
	EXPECT_EQ(h.hub->error, 0);
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->resets, hub_resets);

	usb_sim_ep_queue_in(h.dev, 0x81, {}, -EPROTO);
	// The tenth error is recorded as soon as it arrives, before khubd runs. The reset itself waits
	// for the next pass.
	EXPECT_EQ(h.hub->error, -EPROTO);
	usb_sim_run_khubd();
	// The hub was reset in place, its child enumerated anew below it.
	EXPECT_EQ(udev_of(sim, h.dev), h.hdev);
	EXPECT_GT(usb_sim_port_get(sim, nullptr, 1)->resets, hub_resets);
	EXPECT_EQ(h.hub->error, 0);
	EXPECT_EQ(h.hub->nerrors, 0);
	struct usb_device *after = child(h.hdev, 1);
	ASSERT_NE(after, nullptr) << fake_printk_log;
	EXPECT_NE(after->devnum, old_num);
	EXPECT_EQ(h.hdev->state, USB_STATE_CONFIGURED);
	// The status URB runs again.
	EXPECT_EQ(usb_sim_pending(sim, h.dev, 0x81), 1u);
}

TEST_F(Hub, HubsWhosePortCountsDoNotAddUp)
{
	start(2);
	usb_sim_dev *big = usb_sim_hub_create(sim, USB_SPEED_HIGH, 4);
	big->dev_status = 1;
	// The descriptor claims 32 ports while the simulated hub has four. It must be in place before
	// the plug, as the driver reads it while binding.
	big->desc_ports = 32;
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, big), 0);
	usb_sim_run_khubd();
	EXPECT_EQ(logged("config failed, hub has too many ports! (err -19)"), 1u) << fake_printk_log;
	// Only the hub driver gives up, with -19 being -ENODEV. The device stays enumerated, but
	// without children, hub data or a status URB.
	struct usb_device *hdev = child(root(), 1);
	ASSERT_NE(hdev, nullptr);
	EXPECT_EQ(hdev->maxchild, 0);
	EXPECT_EQ(hdev_to_hub(hdev), nullptr);
	EXPECT_EQ(usb_sim_pending(sim, big, 0x81), 0u);

	// Four ports that say two: the status bits of ports 3 and 4 are
	// dropped and nothing there is ever looked at.
	usb_sim_dev *small = usb_sim_hub_create(sim, USB_SPEED_HIGH, 4);
	small->dev_status = 1;
	small->desc_ports = 2;
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 2, small), 0);
	usb_sim_run_khubd();
	struct usb_device *sdev = child(root(), 2);
	ASSERT_NE(sdev, nullptr);
	EXPECT_EQ(sdev->maxchild, 2);
	// Both plugs happen before a single khubd pass. The child on port 2 proves that the pass
	// handled events, so the zero counts on port 4 are not just a pass that did nothing.
	plug_std(small, 4, USB_SPEED_HIGH);
	plug_std(small, 2, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	EXPECT_NE(child(sdev, 2), nullptr);
	EXPECT_EQ(usb_sim_port_get(sim, small, 4)->status_reads, 0u);
	EXPECT_EQ(usb_sim_port_get(sim, small, 4)->resets, 0u);
	EXPECT_EQ(hdev_to_hub(sdev)->event_bits[0], 0ul);
}

TEST_F(Hub, HubNestedTooDeepIsRefused)
{
	start(1);
	usb_sim_dev *parent = nullptr;
	std::vector<usb_sim_dev *> hubs;
	// Each hub hangs on port 1 of the one before and needs its own khubd pass, because a child can
	// be found only once its parent is enumerated. The level 5 hub, hubs[4], still gets the
	// driver, and the level 6 one is a device without hub data.
	for (int level = 1; level <= 6; level++) {
		usb_sim_dev *h = usb_sim_hub_create(sim, USB_SPEED_HIGH, 1);
		h->dev_status = 1;
		ASSERT_EQ(usb_sim_plug(sim, parent, 1, h), 0);
		usb_sim_run_khubd();
		hubs.push_back(h);
		parent = h;
	}
	struct usb_device *deepest = udev_of(sim, hubs.back());
	ASSERT_NE(deepest, nullptr);
	EXPECT_EQ(deepest->level, 6);
	EXPECT_EQ(logged("Unsupported bus topology: hub nested too deep"), 1u);
	EXPECT_EQ(hdev_to_hub(deepest), nullptr);
	EXPECT_NE(hdev_to_hub(udev_of(sim, hubs[4])), nullptr);
}

TEST_F(Hub, PortDisabledByTheHubIsEnumeratedAgain)
{
	start(2);
	ext_hub h = plug_hub(sim, 2);
	ASSERT_NE(h.hub, nullptr);
	plug_std(h.dev, 2, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(h.hdev, 2);
	ASSERT_NE(udev, nullptr);
	int old_num = udev->devnum;
	// Nothing is set, the enable bit is cleared and its change is flagged. The connection bits are
	// left alone, so khubd sees a device that is present on a disabled port.
	usb_sim_port_event(sim, h.dev, 2, 0, USB_PORT_STAT_ENABLE, USB_PORT_STAT_C_ENABLE);
	usb_sim_run_khubd();
	EXPECT_EQ(logged("port 2 disabled by hub (EMI?), re-enabling..."), 1u);
	ASSERT_NE(child(h.hdev, 2), nullptr);
	EXPECT_NE(child(h.hdev, 2)->devnum, old_num);
	EXPECT_EQ(logged("USB disconnect, address"), 1u);
}

TEST_F(Hub, UnplugInTheMiddleOfEnumerationLeavesNothingBehind)
{
	struct when_case {
		const char *what;
		int bRequest;
		int wValue;
	};
	// For descriptor reads the high byte of wValue is the type and the low byte the index, so
	// 0x0302 is string 2. A value of -1 matches whatever configuration is being set.
	const when_case cases[] = {
		{"first descriptor read", USB_REQ_GET_DESCRIPTOR, 0x0100},
		{"configuration read", USB_REQ_GET_DESCRIPTOR, 0x0200},
		{"string read", USB_REQ_GET_DESCRIPTOR, 0x0302},
		{"set configuration", USB_REQ_SET_CONFIGURATION, -1},
	};
	start(2);
	ext_hub h = plug_hub(sim, 2);
	ASSERT_NE(h.hub, nullptr);
	// The root hub and the external hub hold numbers at this point. Every case has to come back to
	// this count, or a device number has leaked.
	unsigned used = devnums_used(sim);
	for (const auto &c : cases) {
		fake_printk_clear();
		usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_HIGH);
		usb_sim_dev_std(d, 0x1234, 0x42);
		usb_sim_rule r;
		r.bRequest = c.bRequest;
		r.wValue = c.wValue;
		r.action = USB_SIM_UNPLUG;
		r.times = 1;
		usb_sim_dev_rule(d, r);
		ASSERT_EQ(usb_sim_plug(sim, h.dev, 1, d), 0);
		usb_sim_run_khubd();
		// A port number of zero shows that the rule really fired and detached the device, and that
		// enumeration did not fail for some other reason.
		EXPECT_EQ(d->portnum, 0u) << c.what;
		EXPECT_EQ(child(h.hdev, 1), nullptr) << c.what << ": " << fake_printk_log;
		EXPECT_EQ(devnums_used(sim), used) << c.what;
		EXPECT_EQ(usb_sim_pending(sim, d), 0u) << c.what;
	}
	// The hub and the whole tree go in one unplug.
	plug_std(h.dev, 2, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	ASSERT_NE(child(h.hdev, 2), nullptr);
	fake_printk_clear();
	usb_sim_unplug(sim, h.dev);
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), nullptr);
	// One message for the hub and one for its child. The single number still in use is the root
	// hub's.
	EXPECT_EQ(logged("USB disconnect, address"), 2u);
	EXPECT_EQ(devnums_used(sim), 1u);
}

TEST_F(Hub, ClearTtBufferGoesToTheHub)
{
	start(2);
	ext_hub h = plug_hub(sim, 2);
	ASSERT_NE(h.hub, nullptr);
	plug_std(h.dev, 2, USB_SPEED_FULL);
	usb_sim_run_khubd();
	struct usb_device *udev = child(h.hdev, 2);
	ASSERT_NE(udev, nullptr);
	struct urb *urb = usb_alloc_urb(0, GFP_KERNEL);
	ASSERT_NE(urb, nullptr);
	// The URB is never submitted. It only carries the device, pipe and endpoint that describe
	// which buffer to clear.
	urb->dev = udev;
	urb->pipe = usb_rcvbulkpipe(udev, 1);
	urb->ep = udev->ep_in[1];
	ASSERT_EQ(usb_hub_clear_tt_buffer(urb), 0);
	usb_sim_run_khubd();
	EXPECT_EQ(h.dev->tt_clears, 1u);
	// wValue holds the endpoint in bits 0 to 3, the device number from bit 4, the type (bulk is 2)
	// in bits 11 and 12 and the IN direction in bit 15. Device 3 would give 0x8000 | 0x1000 | 0x30
	// | 1 = 0x9031.
	EXPECT_EQ(usb_sim_dev_count(h.dev, USB_RT_PORT, HUB_CLEAR_TT_BUFFER, 0x9000 | (udev->devnum << 4) | 1), 1u);
	// A device with no TT above it has nothing to clear.
	urb->dev = h.hdev;
	EXPECT_EQ(usb_hub_clear_tt_buffer(urb), -EINVAL);
	usb_free_urb(urb);
}

TEST_F(Hub, PortClaimsAndThePortInformationRequest)
{
	start(2);
	ext_hub h = plug_hub(sim, 3);
	ASSERT_NE(h.hub, nullptr);
	plug_std(h.dev, 2, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(h.hdev, 2);
	ASSERT_NE(udev, nullptr);

	// The addresses of these variables stand for two different owners; their values are not used.
	int a, b;
	EXPECT_EQ(hub_claim_port(h.hdev, 0, &a), -EINVAL);
	EXPECT_EQ(hub_claim_port(h.hdev, 4, &a), -EINVAL);
	EXPECT_EQ(hub_claim_port(h.hdev, 2, &a), 0);
	EXPECT_EQ(hub_claim_port(h.hdev, 2, &b), -EBUSY);
	// Ownership is looked up on the port a device sits on. The child is on claimed port 2, while
	// the hub itself sits on a root port that nobody claimed.
	EXPECT_TRUE(usb_device_is_port_owned(udev));
	EXPECT_FALSE(usb_device_is_port_owned(h.hdev));
	EXPECT_EQ(hub_release_port(h.hdev, 2, &b), -ENOENT);
	EXPECT_EQ(hub_claim_port(h.hdev, 3, &a), 0);
	// This drops both of the first owner's claims, ports 2 and 3, which is why the second owner
	// can take port 3 below.
	hub_release_all_ports(h.hdev, &a);
	EXPECT_FALSE(usb_device_is_port_owned(udev));
	EXPECT_EQ(hub_claim_port(h.hdev, 3, &b), 0);
	EXPECT_EQ(hub_release_port(h.hdev, 3, &b), 0);

	struct usb_interface *intf = h.hdev->actconfig->interface[0];
	ASSERT_NE(intf->dev.driver, nullptr);
	struct usb_driver *drv = to_usb_driver(intf->dev.driver);
	EXPECT_STREQ(drv->name, "hub");
	char info[128];
	// The filler makes sure that the zeros expected for the empty ports 1 and 3 were written by
	// the handler.
	std::memset(info, 0x55, sizeof(info));
	// The result is 4 for three ports: the port count in info[0], then one device number per port.
	EXPECT_EQ(drv->ioctl(intf, 0x40805513u, info), 4);
	EXPECT_EQ(info[0], 3);
	EXPECT_EQ(info[1], 0);
	EXPECT_EQ(info[2], udev->devnum);
	EXPECT_EQ(info[3], 0);
	EXPECT_EQ(drv->ioctl(intf, 0x40805514u, info), -ENOSYS);

	// Claims on a hub that went away fail; the record stays readable.
	struct usb_device *gone = usb_get_dev(h.hdev);
	usb_sim_unplug(sim, h.dev);
	usb_sim_run_khubd();
	EXPECT_EQ(hub_claim_port(gone, 1, &a), -ENODEV);
	EXPECT_FALSE(usb_device_is_port_owned(udev_of(sim, h.dev) ? udev_of(sim, h.dev) : gone));
	usb_put_dev(gone);
}

// The indicator selector sent to a port (high byte of wIndex), by request.
std::vector<int> selectors_sent(usb_sim_dev *d, unsigned port, size_t from)
{
	std::vector<int> out;
	for (size_t i = from; i < d->log.size(); i++) {
		const usb_sim_req &r = d->log[i];
		// The low byte of wIndex is the port and the high byte the selector, so 0x0302 addresses
		// port 2 with selector 3.
		if (r.bRequestType == USB_RT_PORT && r.bRequest == USB_REQ_SET_FEATURE &&
		    r.wValue == USB_PORT_FEAT_INDICATOR && (r.wIndex & 0xff) == port)
			out.push_back(r.wIndex >> 8);
	}
	return out;
}

TEST_F(Hub, IndicatorsBlinkAndCycle)
{
	start(2);
	usb_sim_dev *d = usb_sim_hub_create(sim, USB_SPEED_HIGH, 3);
	d->dev_status = 1;
	d->hub_chars |= HUB_CHAR_PORTIND;
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
	usb_sim_run_khubd();
	struct usb_hub *hub = hdev_to_hub(child(root(), 1));
	ASSERT_NE(hub, nullptr);
	EXPECT_TRUE(hub->has_indicators);

	// A green blink alternates green and off, one step per run.
	size_t mark = d->log.size();
	// The array counts from zero, so entry 1 belongs to port 2.
	hub->indicator[1] = INDICATOR_GREEN_BLINK;
	schedule_delayed_work(&hub->leds, 0);
	fake_workqueue_run_pending();
	fake_workqueue_run_pending();
	EXPECT_EQ(selectors_sent(d, 2, mark), (std::vector<int>{HUB_LED_GREEN, HUB_LED_OFF}));
	EXPECT_EQ(hub->indicator[1], INDICATOR_GREEN_BLINK);
	// With no port blinking and blinkenlights off, the next run has no reason to queue the work
	// again, and the queue drains.
	hub->indicator[1] = INDICATOR_AUTO;
	fake_workqueue_run_pending();
	EXPECT_EQ(fake_workqueue_pending(), 0u);

	// blinkenlights walks a green marker along the ports.
	blinkenlights = true;
	mark = d->log.size();
	schedule_delayed_work(&hub->leds, 0);
	fake_workqueue_run_pending();
	EXPECT_EQ(hub->indicator[0], INDICATOR_CYCLE);
	fake_workqueue_run_pending();
	EXPECT_EQ(hub->indicator[0], INDICATOR_AUTO);
	EXPECT_EQ(hub->indicator[1], INDICATOR_CYCLE);
	EXPECT_EQ(selectors_sent(d, 1, mark), (std::vector<int>{HUB_LED_GREEN, HUB_LED_AUTO}));
	EXPECT_EQ(selectors_sent(d, 2, mark), (std::vector<int>{HUB_LED_GREEN}));
	// The switch goes off first and the work is cancelled after that, since cycling keeps it
	// queued and it must not run on into the teardown of the hub.
	blinkenlights = false;
	cancel_delayed_work_sync(&hub->leds);
	hub->indicator[1] = INDICATOR_AUTO;
}

} // namespace
