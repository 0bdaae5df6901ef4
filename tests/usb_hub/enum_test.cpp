// Enumeration: debounce, reset, address, descriptors and configuration
// choice for devices of every speed on root and external hub ports.
#include <algorithm>
#include <functional>
#include "hub_fixture.h"

namespace {

// Lets the hub thread enumerate simulated devices and checks every side of the result. A test
// calls start() to bring up the root hub, plugs or spoils devices, and calls usb_sim_run_khubd to
// have the port events handled. It then looks at the usb_device that child() returns, the requests
// the device logged, the resets the port counted and the kernel log, where logged() counts
// matches. The switches old_scheme_first and use_both_schemes decide the order and number of
// attempts, so expected counts depend on them.
TEST_F(Hub, RootHubProbesAndKhubdRuns)
{
	start(4);
	EXPECT_EQ(root()->maxchild, 4);
	EXPECT_TRUE(logged("USB hub found"));
	EXPECT_TRUE(logged("4 ports detected"));
	struct usb_hub *hub = hdev_to_hub(root());
	ASSERT_NE(hub, nullptr);
	EXPECT_EQ(hub->mA_per_port, 500u);
	EXPECT_FALSE(hub->limited_power);
	EXPECT_NE(std::find(fake_kthread_names.begin(), fake_kthread_names.end(), "khubd"),
		  fake_kthread_names.end());
	// Every port was powered before the scan.
	for (unsigned p = 1; p <= 4; p++)
		EXPECT_TRUE(usb_sim_port_get(sim, nullptr, p)->status & USB_PORT_STAT_POWER) << p;
}

// One device to plug into the next root port. The message includes the expected device number, so
// the cases must stay in port order.
struct speed_case {
	enum usb_device_speed speed;
	const char *word;
	u16 ep0;
};

TEST_F(Hub, EnumeratesEverySpeedOnRootPorts)
{
	const speed_case cases[] = {
		{USB_SPEED_LOW, "new low speed USB device number 2 using usb-sim", 8},
		{USB_SPEED_FULL, "new full speed USB device number 3 using usb-sim", 64},
		{USB_SPEED_HIGH, "new high speed USB device number 4 using usb-sim", 64},
	};
	start(4);
	// The root hub holds device number 1, so the device on port n gets n + 1.
	unsigned port = 1;
	for (const auto &c : cases) {
		usb_sim_dev *d = plug_std(nullptr, port, c.speed, (u16)(0x100 + port));
		usb_sim_run_khubd();
		struct usb_device *udev = child(root(), port);
		ASSERT_NE(udev, nullptr) << c.word;
		EXPECT_TRUE(logged(c.word)) << fake_printk_log;
		EXPECT_EQ(udev->speed, c.speed);
		EXPECT_EQ(udev->devnum, (int)port + 1);
		EXPECT_EQ(d->address, port + 1);
		// Low speed allows only 8 bytes on ep0, so the core has to take the size from the device
		// and not keep the same one for all.
		EXPECT_EQ(le16_to_cpu(udev->ep0.desc.wMaxPacketSize), c.ep0);
		EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
		ASSERT_NE(udev->actconfig, nullptr);
		EXPECT_EQ(udev->actconfig->desc.bConfigurationValue, 1);
		EXPECT_EQ(d->config, 1);
		EXPECT_EQ(udev->level, 1);
		EXPECT_EQ(udev->bus_mA, 500);
		EXPECT_EQ(le16_to_cpu(udev->descriptor.idProduct), 0x100 + port);
		ASSERT_NE(udev->product, nullptr);
		// Minors come in blocks of 128 per bus, and within a block the minor is the device number
		// minus one. The device number is port + 1, so port 2 on the first bus has minor 2.
		EXPECT_EQ(udev->dev.devt, MKDEV(USB_DEVICE_MAJOR, (usb_sim_hcd(sim)->self.busnum - 1) * 128 + port));
		// The new scheme: a 64-byte read at address 0 before SET_ADDRESS.
		ASSERT_GE(d->log.size(), 2u);
		EXPECT_EQ(d->log[0].bRequest, USB_REQ_GET_DESCRIPTOR);
		EXPECT_EQ(d->log[0].wLength, 64);
		EXPECT_EQ(d->log[1].bRequest, USB_REQ_SET_ADDRESS);
		EXPECT_EQ(d->log[1].wValue, port + 1);
		// The new scheme resets the port again between the first read and SET_ADDRESS. The old
		// scheme, tested below, needs one reset.
		EXPECT_GE(usb_sim_port_get(sim, nullptr, port)->resets, 2u);
		port++;
	}
}

TEST_F(Hub, FullSpeedControllerNeedsNoTranslator)
{
	// The root hub itself runs at full speed here, so there is no high-speed link to translate
	// for.
	start(2, HCD_USB11);
	plug_std(nullptr, 1, USB_SPEED_LOW, 1);
	plug_std(nullptr, 2, USB_SPEED_FULL, 2);
	usb_sim_run_khubd();
	ASSERT_TRUE(child(root(), 1) && child(root(), 2)) << fake_printk_log;
	EXPECT_EQ(child(root(), 1)->speed, USB_SPEED_LOW);
	EXPECT_EQ(child(root(), 1)->tt, nullptr);
	EXPECT_EQ(child(root(), 2)->speed, USB_SPEED_FULL);
	EXPECT_EQ(child(root(), 2)->state, USB_STATE_CONFIGURED);
}

TEST_F(Hub, OldSchemeFirstReadsEightBytesAfterTheAddress)
{
	old_scheme_first = true;
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_FULL);
	usb_sim_run_khubd();
	ASSERT_NE(child(root(), 1), nullptr);
	ASSERT_GE(d->log.size(), 3u);
	EXPECT_EQ(d->log[0].bRequest, USB_REQ_SET_ADDRESS);
	EXPECT_EQ(d->log[1].bRequest, USB_REQ_GET_DESCRIPTOR);
	// Eight bytes are just enough to reach bMaxPacketSize0 at offset 7. With the ep0 size known,
	// the whole 18-byte descriptor can be read.
	EXPECT_EQ(d->log[1].wLength, 8);
	EXPECT_EQ(d->log[2].wLength, USB_DT_DEVICE_SIZE);
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->resets, 1u);
}

TEST_F(Hub, DevicesBehindExternalHubsGetTheirTransactionTranslator)
{
	start(2);
	usb_sim_dev *hs_hub = usb_sim_hub_create(sim, USB_SPEED_HIGH, 4);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, hs_hub), 0);
	usb_sim_run_khubd();
	struct usb_device *hdev = child(root(), 1);
	ASSERT_NE(hdev, nullptr);
	EXPECT_EQ(hdev->maxchild, 4);
	struct usb_hub *hub = hdev_to_hub(hdev);
	ASSERT_NE(hub, nullptr);
	EXPECT_EQ(hub->tt.hub, hdev);
	EXPECT_FALSE(hub->tt.multi);

	// One device of each speed: the two slower ones must use this hub's translator and record the
	// port they hang on, while the high-speed one needs none.
	usb_sim_dev *fs = plug_std(hs_hub, 2, USB_SPEED_FULL, 0x2);
	usb_sim_dev *ls = plug_std(hs_hub, 3, USB_SPEED_LOW, 0x3);
	usb_sim_dev *hs = plug_std(hs_hub, 4, USB_SPEED_HIGH, 0x4);
	usb_sim_run_khubd();
	struct usb_device *f = child(hdev, 2), *l = child(hdev, 3), *h = child(hdev, 4);
	ASSERT_TRUE(f && l && h) << fake_printk_log;
	EXPECT_EQ(f->tt, &hub->tt);
	EXPECT_EQ(f->ttport, 2);
	EXPECT_EQ(l->tt, &hub->tt);
	EXPECT_EQ(l->ttport, 3);
	EXPECT_EQ(h->tt, nullptr);
	EXPECT_EQ(l->speed, USB_SPEED_LOW);
	EXPECT_EQ(h->speed, USB_SPEED_HIGH);
	EXPECT_EQ(f->level, 2);
	EXPECT_EQ(fs->config, 1);
	EXPECT_EQ(ls->config, 1);
	EXPECT_EQ(hs->config, 1);
	EXPECT_STREQ(dev_name(&f->dev), (std::string(dev_name(&hdev->dev)) + ".2").c_str());

	// A full-speed hub below passes its parent's TT on.
	usb_sim_dev *fs_hub = usb_sim_hub_create(sim, USB_SPEED_FULL, 2);
	fs_hub->dev_status = 1; // self-powered
	// The hub thread has to see port 4 empty and drop the old device before the new hub is plugged
	// in there.
	usb_sim_unplug(sim, hs);
	usb_sim_run_khubd();
	ASSERT_EQ(usb_sim_plug(sim, hs_hub, 4, fs_hub), 0);
	usb_sim_run_khubd();
	struct usb_device *fh = child(hdev, 4);
	ASSERT_NE(fh, nullptr);
	plug_std(fs_hub, 1, USB_SPEED_LOW, 0x5);
	usb_sim_run_khubd();
	struct usb_device *behind = child(fh, 1);
	ASSERT_NE(behind, nullptr) << fake_printk_log;
	EXPECT_EQ(behind->tt, &hub->tt);
	// The translator port is 4, where the full-speed hub meets the high-speed one, and not port 1,
	// where the device itself is plugged in.
	EXPECT_EQ(behind->ttport, 4);
	EXPECT_EQ(behind->level, 3);
}

TEST_F(Hub, DeviceNumbersAdvanceAndWrap)
{
	start(3);
	// The highest USB address is 127, so three devices starting from 126 take 126 and 127 and then
	// have to wrap.
	usb_sim_hcd(sim)->self.devnum_next = 126;
	// Devices are plugged in one at a time with a thread run after each, which fixes the order in
	// which they get their numbers.
	plug_std(nullptr, 1, USB_SPEED_FULL, 1);
	usb_sim_run_khubd();
	plug_std(nullptr, 2, USB_SPEED_FULL, 2);
	usb_sim_run_khubd();
	plug_std(nullptr, 3, USB_SPEED_FULL, 3);
	usb_sim_run_khubd();
	ASSERT_TRUE(child(root(), 1) && child(root(), 2) && child(root(), 3));
	EXPECT_EQ(child(root(), 1)->devnum, 126);
	EXPECT_EQ(child(root(), 2)->devnum, 127);
	// 1 is the root hub's.
	EXPECT_EQ(child(root(), 3)->devnum, 2);
	// The root hub and the three devices.
	EXPECT_EQ(devnums_used(sim), 4u);
}

TEST_F(Hub, BadFirstDescriptorsAreRefusedAndNothingIsKept)
{
	struct bad_case {
		const char *what;
		// Runs after the standard descriptors are in place and before the plug, so each device is
		// wrong in one respect only.
		std::function<void(usb_sim_dev *)> spoil;
		const char *message;
	};
	const bad_case cases[] = {
		{"ep0 of 48 bytes",
		 [](usb_sim_dev *d) { d->descs[0x0100][7] = 48; },
		 "Invalid ep0 maxpacket: 48"},
		{"device descriptor cut to 10 bytes",
		 [](usb_sim_dev *d) { usb_sim_dev_short_desc(d, USB_DT_DEVICE, 10); },
		 "device descriptor read/all, error 10"},
		{"SET_ADDRESS stalls",
		 [](usb_sim_dev *d) {
			 // Neither an action nor a repeat count is given, so SET_ADDRESS keeps stalling
			 // through all the attempts.
			 usb_sim_rule r;
			 r.bRequest = USB_REQ_SET_ADDRESS;
			 usb_sim_dev_rule(d, r);
		 },
		 "device not accepting address"},
	};
	start(2);
	for (const auto &c : cases) {
		fake_printk_clear();
		usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_FULL);
		usb_sim_dev_std(d, 0x1234, 0x9);
		c.spoil(d);
		ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
		usb_sim_run_khubd();
		EXPECT_EQ(child(root(), 1), nullptr) << c.what;
		EXPECT_TRUE(logged(c.message)) << c.what << ": " << fake_printk_log;
		// Reported once per connection, however many attempts were made.
		EXPECT_EQ(logged("unable to enumerate USB device on port 1"), 1u) << c.what;
		// Only the root hub's number is still taken. Without giving numbers back, each failed
		// device would use up some of the 127.
		EXPECT_EQ(devnums_used(sim), 1u) << c.what;
		EXPECT_FALSE(usb_sim_port_get(sim, nullptr, 1)->status & USB_PORT_STAT_ENABLE) << c.what;
		EXPECT_EQ(usb_sim_pending(sim, d), 0u) << c.what;
		// Frees port 1 for the next case; the run that follows lets the hub thread notice it is
		// empty.
		usb_sim_unplug(sim, d);
		usb_sim_run_khubd();
	}
}

TEST_F(Hub, EnumerationTriesBothSchemesTwiceEach)
{
	start(2);
	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_FULL);
	usb_sim_dev_std(d, 0x1234, 0x9);
	usb_sim_dev_stall_desc(d, USB_DT_DEVICE);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), nullptr);
	// Attempts 0 and 1: the 64-byte read, three times in each of two tries;
	// attempts 2 and 3: the 8-byte read after the address in each of two
	// tries, which the descriptor read itself tries three times.
	unsigned reads64 = 0, reads8 = 0;
	for (const auto &r : d->log) {
		if (r.bRequest != USB_REQ_GET_DESCRIPTOR)
			continue;
		reads64 += r.wLength == 64;
		reads8 += r.wLength == 8;
	}
	// Two attempts of two tries with three reads each make 12.
	EXPECT_EQ(reads64, 2u * 2 * 3);
	EXPECT_EQ(reads8, 2u * 2 * 3);
	// One message covers the three reads of a try, so 12 reads leave four messages.
	EXPECT_EQ(logged("device descriptor read/64, error"), 4u);
	EXPECT_EQ(logged("device descriptor read/8, error"), 4u);

	// Cuts the four attempts to the first two, so the old scheme is never reached.
	use_both_schemes = false;
	usb_sim_unplug(sim, d);
	usb_sim_run_khubd();
	// The device and its log are reused, so both logs are emptied to count the second connection
	// alone.
	d->log.clear();
	fake_printk_clear();
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
	usb_sim_run_khubd();
	// Only attempts 0 and 1, both of the new scheme.
	EXPECT_EQ(logged("device descriptor read/64, error"), 4u);
	EXPECT_EQ(logged("device descriptor read/8, error"), 0u);
}

TEST_F(Hub, ResetThatNeverCompletesGivesUpOnThePort)
{
	start(2);
	// Limits the port to two attempts, which the reset count of 2 × 5 = 10 relies on.
	use_both_schemes = false;
	usb_sim_port_fault(sim, nullptr, 1, USB_SIM_PORT_RESET_STUCK);
	plug_std(nullptr, 1, USB_SPEED_FULL);
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), nullptr);
	// Two attempts of five resets each.
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->resets, 10u);
	EXPECT_EQ(logged("Cannot enable port 1.  Maybe the USB cable is bad?"), 2u);
	EXPECT_EQ(logged("unable to enumerate USB device on port 1"), 1u);
	EXPECT_EQ(devnums_used(sim), 1u);
}

TEST_F(Hub, BouncingConnectionFailsTheDebounce)
{
	start(2);
	usb_sim_port_fault(sim, nullptr, 2, USB_SIM_PORT_FLAP);
	plug_std(nullptr, 2, USB_SPEED_FULL);
	u32 before = jiffies;
	usb_sim_run_khubd();
	// The debounce gives up after 1500 ms, counted in virtual jiffies of one millisecond. The
	// upper bound shows that it wasn't run a second time.
	EXPECT_GE(jiffies - before, 1500u);
	EXPECT_LT(jiffies - before, 3000u);
	EXPECT_EQ(child(root(), 2), nullptr);
	EXPECT_EQ(logged("connect-debounce failed, port 2 disabled"), 1u);
	// A port whose connection never settled must not be reset at all.
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 2)->resets, 0u);
	EXPECT_FALSE(usb_sim_port_get(sim, nullptr, 2)->status & USB_PORT_STAT_ENABLE);
}

TEST_F(Hub, ConnectionMustStayStableForAHundredMilliseconds)
{
	start(2);
	usb_sim_port_fault(sim, nullptr, 1, USB_SIM_PORT_FLAP);
	plug_std(nullptr, 1, USB_SPEED_HIGH);
	u32 t0 = jiffies, first_reset = 0;
	usb_sim *s = sim;
	// The existing hook is kept and called first, so sleeping goes on working as before while the
	// test watches the port.
	auto tick = fake_schedule_hook;
	// The contact settles 300 ms in, connected.
	fake_schedule_hook = [&, tick, s] {
		tick();
		usb_sim_port *p = usb_sim_port_get(s, nullptr, 1);
		if (jiffies - t0 == 300) {
			usb_sim_port_fault(s, nullptr, 1, 0);
			// The flapping may have stopped with the bit off, so the connection is set explicitly.
			p->status |= USB_PORT_STAT_CONNECTION;
		}
		// Keeps only the time of the first reset, which marks the end of the debounce.
		if (!first_reset && p->resets)
			first_reset = jiffies;
	};
	usb_sim_run_khubd();
	usb_sim_virtual_sleeps();
	ASSERT_NE(child(root(), 1), nullptr) << fake_printk_log;
	EXPECT_EQ(logged("connect-debounce failed"), 0u);
	// The settled connection has to last 100 ms, so the reset cannot come before 400 ms. Polling
	// goes in steps of 25 ms, and two steps of slack put the limit at 450.
	EXPECT_GE(first_reset - t0, 300u + 100u);
	EXPECT_LT(first_reset - t0, 300u + 100u + 2 * 25u);
}

TEST_F(Hub, BusPoweredHubsNeedMoreThanAHundredMilliamps)
{
	start(2);
	usb_sim_dev *outer = usb_sim_hub_create(sim, USB_SPEED_HIGH, 7);
	outer->dev_status = 0; // bus-powered
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, outer), 0);
	usb_sim_run_khubd();
	struct usb_device *odev = child(root(), 1);
	ASSERT_NE(odev, nullptr);
	struct usb_hub *ohub = hdev_to_hub(odev);
	ASSERT_NE(ohub, nullptr);
	EXPECT_TRUE(ohub->limited_power);
	EXPECT_EQ(ohub->mA_per_port, 100u);
	// 500 mA from the root port cannot give seven ports 100 mA each.
	EXPECT_EQ(logged("insufficient power available to use all downstream ports"), 1u);

	usb_sim_dev *inner = usb_sim_hub_create(sim, USB_SPEED_HIGH, 2);
	// A bus-powered hub uses 100 mA itself and must offer 100 mA per port, more than the 100 mA
	// this port can supply.
	inner->dev_status = 0;
	ASSERT_EQ(usb_sim_plug(sim, outer, 1, inner), 0);
	usb_sim_run_khubd();
	EXPECT_EQ(child(odev, 1), nullptr);
	EXPECT_EQ(logged("can't connect bus-powered hub to this port"), 1u);
	// -ENOTCONN ends the attempts at once.
	EXPECT_EQ(usb_sim_port_get(sim, outer, 1)->resets, 2u);

	usb_sim_unplug(sim, inner);
	usb_sim_run_khubd();
	// With its own power supply, the same hub on the same port is accepted.
	inner->dev_status = 1;
	ASSERT_EQ(usb_sim_plug(sim, outer, 1, inner), 0);
	usb_sim_run_khubd();
	EXPECT_NE(child(odev, 1), nullptr);
}

TEST_F(Hub, PowerBudgetOfABusPoweredHub)
{
	start(2);
	usb_sim_dev *h = usb_sim_hub_create(sim, USB_SPEED_HIGH, 7);
	h->dev_status = 0;
	// The hub's own electronics take 100 mA of the 500 it gets.
	h->on_control = [](usb_sim_dev *, const usb_ctrl_setup &s, u8 *data, unsigned len) {
		// Only the hub descriptor request is answered here. All others are passed on to the
		// simulator's normal handling.
		if (s.bRequestType != (USB_DIR_IN | USB_RT_HUB) || s.bRequest != USB_REQ_GET_DESCRIPTOR)
			return USB_SIM_PASS;
		const u8 desc[9] = {9, USB_DT_HUB, 7, 0x09, 0, 10, 100, 0, 0xff};
		// Never copies more than the request asked for.
		unsigned n = std::min(len, (unsigned)sizeof(desc));
		std::memcpy(data, desc, n);
		return (int)n;
	};
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, h), 0);
	usb_sim_run_khubd();
	struct usb_hub *hub = hdev_to_hub(child(root(), 1));
	ASSERT_NE(hub, nullptr);
	EXPECT_EQ(hub->descriptor->bHubContrCurrent, 100);
	EXPECT_EQ(logged("insufficient power available to use all downstream ports"), 1u);
	EXPECT_EQ(hub->mA_per_port, 100u);

	// A configuration above the port's 100 mA is not chosen; the
	// device then counts 100 mA like any other.
	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_std(d, 0x1234, 0x500);
	// The last argument counts units of 2 mA, so this configuration asks for 500 mA.
	usb_sim_config_builder cfg(1, 0x80, 250);
	cfg.intf(0, 0, 0, USB_CLASS_VENDOR_SPEC);
	usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, cfg.done());
	ASSERT_EQ(usb_sim_plug(sim, h, 1, d), 0);
	usb_sim_run_khubd();
	// The device is kept although none of its configurations is chosen; only actconfig stays
	// empty.
	ASSERT_NE(child(child(root(), 1), 1), nullptr);
	EXPECT_EQ(child(child(root(), 1), 1)->actconfig, nullptr);
	// 400 mA remain for the ports: the fifth device is one too many.
	for (unsigned port = 2; port <= 5; port++) {
		plug_std(h, port, USB_SPEED_HIGH, (u16)port);
		usb_sim_run_khubd();
		ASSERT_NE(child(child(root(), 1), port), nullptr);
		// With the device on port 1, port 5 brings the total to 5 × 100 = 500 mA against the 400
		// available. That is the 100 mA named in the message.
		EXPECT_EQ(logged("over power budget!"), port == 5 ? 1u : 0u) << port;
	}
	EXPECT_EQ(logged("100mA over power budget!"), 1u) << fake_printk_log;
	// No single device exceeds its own port's share; only the sum does.
	EXPECT_EQ(logged("budget for port"), 0u);
}

TEST_F(Hub, FullSpeedDeviceThatCouldRunFasterIsTold)
{
	start(2);
	usb_sim_dev *fs_hub = usb_sim_hub_create(sim, USB_SPEED_FULL, 2);
	fs_hub->dev_status = 1;
	// Gives the bus a high-speed hub as well, the better place that the message points to.
	usb_sim_dev *hs_hub = usb_sim_hub_create(sim, USB_SPEED_HIGH, 2);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, hs_hub), 0);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 2, fs_hub), 0);
	usb_sim_run_khubd();
	ASSERT_NE(child(root(), 2), nullptr);
	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_std(d, 0x1234, 0x77);
	// A device running at full speed describes its high-speed side through the qualifier
	// descriptor, which is how the core can tell that it could go faster.
	usb_sim_dev_set_desc(d, USB_DT_DEVICE_QUALIFIER, 0, {10, USB_DT_DEVICE_QUALIFIER, 0, 2, 0, 0, 0, 64, 1, 0});
	ASSERT_EQ(usb_sim_plug(sim, fs_hub, 1, d), 0);
	usb_sim_run_khubd();
	struct usb_device *udev = child(child(root(), 2), 1);
	ASSERT_NE(udev, nullptr);
	// The port reports full speed, so the device is enumerated that way and works; the message is
	// only advice.
	EXPECT_EQ(udev->speed, USB_SPEED_FULL);
	EXPECT_EQ(logged("not running at top speed; connect to a high speed hub"), 1u) << fake_printk_log;
}

} // namespace
