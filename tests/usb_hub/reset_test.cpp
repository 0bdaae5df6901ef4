// Device reset in place, the queued reset, logical removal, and the
// authorization switch.
#include "hub_fixture.h"

extern "C" unsigned fake_workqueue_run(void);

namespace {

// A device whose interface 1 has three alternate settings.
usb_sim_dev *alt_device(usb_sim *sim)
{
	usb_sim_dev *d = usb_sim_dev_create(sim, USB_SPEED_HIGH);
	usb_sim_dev_std(d, 0x1234, 0x4243);
	// Interface 1 has no endpoints in setting 0, a bulk one in setting 1 and an interrupt one in
	// setting 2, so the settings can be told apart.
	usb_sim_config_builder cfg(1);
	cfg.intf(0, 0, 1, USB_CLASS_VENDOR_SPEC).ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	cfg.intf(1, 0, 0, USB_CLASS_VENDOR_SPEC);
	cfg.intf(1, 1, 1, USB_CLASS_VENDOR_SPEC).ep(0x82, USB_ENDPOINT_XFER_BULK, 512);
	cfg.intf(1, 2, 1, USB_CLASS_VENDOR_SPEC).ep(0x83, USB_ENDPOINT_XFER_INT, 64, 4);
	// This comes after usb_sim_dev_std so that the configuration built here is the one the device
	// reports.
	usb_sim_dev_set_desc(d, USB_DT_CONFIG, 0, cfg.done());
	return d;
}

// usb_reset_device has to be called with the device locked, and the lock is dropped whether or not
// the reset worked.
int reset_locked(struct usb_device *udev)
{
	usb_lock_device(udev);
	int ret = usb_reset_device(udev);
	usb_unlock_device(udev);
	return ret;
}

TEST_F(Hub, ResetKeepsTheDeviceAndRestoresItsSettings)
{
	start(2);
	usb_sim_dev *d = alt_device(sim);
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	// Setting a configuration puts interfaces back to setting 0. Choosing setting 2 here means
	// that a reset which restored the configuration alone would be noticed.
	ASSERT_EQ(usb_set_interface(udev, 1, 2), 0);
	int num = udev->devnum;
	unsigned resets = d->resets;
	// With the log emptied, the request counts below cover the reset and not the first
	// enumeration.
	d->log.clear();

	EXPECT_EQ(reset_locked(udev), 0) << fake_printk_log;
	EXPECT_EQ(child(root(), 1), udev);
	EXPECT_EQ(udev->devnum, num);
	// A bus reset sends the device back to address 0, so a match with the old number shows that
	// the reset assigned it again.
	EXPECT_EQ(d->address, num);
	EXPECT_GT(d->resets, resets);
	EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
	EXPECT_EQ(d->config, 1);
	EXPECT_EQ(d->alt[1], 2);
	struct usb_interface *intf = usb_ifnum_to_if(udev, 1);
	ASSERT_NE(intf, nullptr);
	EXPECT_EQ(intf->cur_altsetting->desc.bAlternateSetting, 2);
	EXPECT_FALSE(intf->resetting_device);
	// Exactly one request for configuration 1 and one for setting 2 are expected, so nothing is
	// restored twice.
	EXPECT_EQ(usb_sim_dev_count(d, 0, USB_REQ_SET_CONFIGURATION, 1), 1u);
	EXPECT_EQ(usb_sim_dev_count(d, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 2), 1u);
	EXPECT_TRUE(logged("reset high speed USB device number")) << fake_printk_log;
	// khubd finds nothing to do on the port afterwards.
	fake_printk_clear();
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), udev);
	EXPECT_EQ(logged("USB disconnect"), 0u);
}

TEST_F(Hub, ResetRefusals)
{
	start(2);
	unsigned reads = usb_sim_port_get(sim, nullptr, 1)->status_reads;
	// A root hub has no upstream port that could be reset. The unchanged read and reset counts
	// show that the refusal comes before any port is touched.
	EXPECT_EQ(reset_locked(root()), -EISDIR);
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->status_reads, reads);
	EXPECT_EQ(usb_sim_port_get(sim, nullptr, 1)->resets, 0u);

	usb_sim_dev *d = plug_std(nullptr, 2, USB_SPEED_FULL);
	usb_sim_run_khubd();
	ASSERT_NE(child(root(), 2), nullptr);
	// The extra reference keeps the record valid after the unplug, so that the reset can be tried
	// on a device already marked as not attached.
	struct usb_device *udev = usb_get_dev(child(root(), 2));
	usb_sim_unplug(sim, d);
	usb_sim_run_khubd();
	EXPECT_EQ(udev->state, USB_STATE_NOTATTACHED);
	EXPECT_EQ(reset_locked(udev), -EINVAL);
	usb_put_dev(udev);
}

TEST_F(Hub, ChangedFirmwareComesBackAsANewDevice)
{
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	ASSERT_NE(udev->serial, nullptr);
	int num = udev->devnum;
	// Key 0x0100 is the device descriptor (type 1, index 0), and its byte 16 is the index of the
	// serial number string. The descriptor itself stays the same, so only the string gives the
	// change away.
	usb_sim_dev_set_string(d, d->descs[0x0100][16], "ANOTHER-ONE");

	// The old record is not reused after a mismatch. The caller gets -ENODEV, and the next khubd
	// pass enumerates the device under another number.
	EXPECT_EQ(reset_locked(udev), -ENODEV);
	EXPECT_EQ(logged("device firmware changed"), 1u);
	usb_sim_run_khubd();
	struct usb_device *again = child(root(), 1);
	ASSERT_NE(again, nullptr);
	EXPECT_NE(again->devnum, num);
	EXPECT_STREQ(again->serial, "ANOTHER-ONE");
}

TEST_F(Hub, ConfigurationThatCannotBeRestoredReenumerates)
{
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	usb_sim_rule r;
	r.bRequest = USB_REQ_SET_CONFIGURATION;
	// The rule is added after the first enumeration and fires once. It therefore hits the restore
	// during the reset, while the new enumeration can set the configuration normally.
	r.times = 1;
	usb_sim_dev_rule(d, r);
	EXPECT_EQ(reset_locked(udev), -ENODEV);
	EXPECT_EQ(logged("can't restore configuration #1 (error=-32)"), 1u) << fake_printk_log;
	usb_sim_run_khubd();
	ASSERT_NE(child(root(), 1), nullptr);
	EXPECT_EQ(child(root(), 1)->state, USB_STATE_CONFIGURED);
}

// An interface driver that counts what the reset does to it.
struct counting_driver {
	// The counters are static because the callbacks receive nothing that belongs to the test. They
	// carry over from one test to the next, so each user clears those it checks.
	static int probes, disconnects, pre, post;
	// The comma expression counts the call and then returns 0, which accepts the interface.
	static int probe(struct usb_interface *, const struct usb_id_entry *) { return ++probes, 0; }
	static void disconnect(struct usb_interface *) { disconnects++; }
	static int pre_reset(struct usb_interface *) { return ++pre, 0; }
	static int post_reset(struct usb_interface *) { return ++post, 0; }
};
int counting_driver::probes, counting_driver::disconnects, counting_driver::pre, counting_driver::post;

// Matching is by vendor and product. The fixture's default product is 0x5678, so a test has to ask
// for 0x4244 to get this driver. The empty entry ends the table.
const struct usb_id_entry counting_ids[] = {
	{.match_flags = USB_MATCH_DEVICE, .idVendor = 0x1234, .idProduct = 0x4244},
	{},
};

TEST_F(Hub, InterfaceDriversSurviveOrAreRebound)
{
	// Without the reset callbacks the driver is unbound and probed again, giving one disconnect
	// and two probes. With them it stays bound and sees one call of each.
	for (bool with_callbacks : {false, true}) {
		counting_driver::probes = counting_driver::disconnects = 0;
		counting_driver::pre = counting_driver::post = 0;
		struct usb_driver drv = {};
		drv.name = "hub-reset-test";
		drv.probe = counting_driver::probe;
		drv.disconnect = counting_driver::disconnect;
		if (with_callbacks) {
			drv.pre_reset = counting_driver::pre_reset;
			drv.post_reset = counting_driver::post_reset;
		}
		drv.id_table = counting_ids;
		// The driver is registered before the bus starts, so that the first enumeration already
		// binds it.
		ASSERT_EQ(usb_register(&drv), 0);
		start(2);
		plug_std(nullptr, 1, USB_SPEED_HIGH, 0x4244);
		usb_sim_run_khubd();
		struct usb_device *udev = child(root(), 1);
		ASSERT_NE(udev, nullptr);
		ASSERT_EQ(counting_driver::probes, 1);

		EXPECT_EQ(reset_locked(udev), 0);
		if (with_callbacks) {
			EXPECT_EQ(counting_driver::pre, 1);
			EXPECT_EQ(counting_driver::post, 1);
			EXPECT_EQ(counting_driver::disconnects, 0);
			EXPECT_EQ(counting_driver::probes, 1);
		} else {
			EXPECT_EQ(counting_driver::disconnects, 1);
			EXPECT_EQ(counting_driver::probes, 2);
		}
		// The counts are checked before this point because taking the bus down unbinds the driver
		// too. Clearing sim keeps TearDown from destroying it a second time, and the driver has to
		// be deregistered before drv goes out of scope.
		usb_sim_destroy(sim);
		sim = nullptr;
		usb_sim_run_khubd();
		usb_deregister(&drv);
	}
}

TEST_F(Hub, QueuedResetRunsOnTheSharedQueue)
{
	struct usb_driver drv = {};
	drv.name = "hub-queued-reset-test";
	drv.probe = counting_driver::probe;
	drv.disconnect = counting_driver::disconnect;
	drv.pre_reset = counting_driver::pre_reset;
	drv.post_reset = counting_driver::post_reset;
	drv.id_table = counting_ids;
	counting_driver::pre = counting_driver::post = 0;
	ASSERT_EQ(usb_register(&drv), 0);
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH, 0x4244);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	struct usb_interface *intf = usb_ifnum_to_if(udev, 0);
	ASSERT_NE(intf, nullptr);
	// The interface must be bound here, otherwise the reset would have no driver whose callbacks
	// could be counted.
	ASSERT_EQ(intf->condition, USB_INTERFACE_BOUND);
	unsigned resets = d->resets;
	usb_queue_reset_device(intf);
	// Queueing alone does not touch the device. The reset happens when the shared queue runs,
	// which takes the device lock itself and so needs no reset_locked.
	EXPECT_EQ(d->resets, resets);
	fake_workqueue_run();
	EXPECT_GT(d->resets, resets);
	EXPECT_EQ(counting_driver::pre, 1);
	EXPECT_EQ(counting_driver::post, 1);
	EXPECT_FALSE(intf->reset_running);
	EXPECT_EQ(child(root(), 1), udev);
	EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
	usb_sim_destroy(sim);
	sim = nullptr;
	usb_sim_run_khubd();
	usb_deregister(&drv);
}

TEST_F(Hub, LogicallyRemovedDeviceStaysAwayUntilReplugged)
{
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	ASSERT_NE(child(root(), 1), nullptr);
	EXPECT_EQ(usb_request_device_removal(root()), -EINVAL);
	EXPECT_EQ(usb_request_device_removal(child(root(), 1)), 0);
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), nullptr);
	// The simulated device is still plugged in, although the kernel has dropped its record and
	// number. The one number left is the root hub's.
	EXPECT_EQ(d->portnum, 1u);
	EXPECT_EQ(devnums_used(sim), 1u);
	// A port event without a connection change leaves it alone.
	usb_sim_port_event(sim, nullptr, 1, 0, 0, USB_PORT_STAT_C_ENABLE);
	usb_sim_run_khubd();
	EXPECT_EQ(child(root(), 1), nullptr);
	// A real disconnect ends the logical removal, so the same device is accepted when it is
	// plugged in again.
	usb_sim_unplug(sim, d);
	usb_sim_run_khubd();
	ASSERT_EQ(usb_sim_plug(sim, nullptr, 1, d), 0);
	usb_sim_run_khubd();
	EXPECT_NE(child(root(), 1), nullptr);
}

TEST_F(Hub, DeauthorizeAndAuthorizeAgain)
{
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	ASSERT_TRUE(udev->authorized);
	// This is a copy, because deauthorizing replaces the product string in the record.
	std::string product = udev->product;

	EXPECT_EQ(usb_deauthorize_device(udev), 0);
	EXPECT_FALSE(udev->authorized);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(udev->config, nullptr);
	EXPECT_EQ(udev->descriptor.bNumConfigurations, 0);
	EXPECT_EQ(d->config, 0);
	EXPECT_STREQ(udev->product, "n/a (unauthorized)");
	EXPECT_STREQ(udev->manufacturer, "n/a (unauthorized)");
	EXPECT_STREQ(udev->serial, "n/a (unauthorized)");
	// Repeating the call on a device that is already unauthorized succeeds and changes nothing.
	EXPECT_EQ(usb_deauthorize_device(udev), 0);

	EXPECT_EQ(usb_authorize_device(udev), 0);
	EXPECT_TRUE(udev->authorized);
	EXPECT_EQ(logged("authorized to connect"), 1u);
	ASSERT_NE(udev->actconfig, nullptr);
	EXPECT_EQ(d->config, 1);
	EXPECT_EQ(udev->descriptor.bNumConfigurations, 1);
	EXPECT_EQ(product, udev->product);
	EXPECT_EQ(usb_authorize_device(udev), 0);
	// The count is still one, so the second authorization returned early without going through the
	// steps again.
	EXPECT_EQ(logged("authorized to connect"), 1u);
}

TEST_F(Hub, UnauthorizedByDefaultStaysUnconfigured)
{
	start(2);
	// The default is read when a device is enumerated, so it is changed after the root hub is up
	// and before the plug.
	usb_sim_hcd(sim)->authorized_default = 0;
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	EXPECT_FALSE(udev->authorized);
	EXPECT_EQ(udev->actconfig, nullptr);
	EXPECT_EQ(d->config, 0);

	// A failed re-read leaves it unauthorized, and a later try works.
	usb_sim_rule r;
	r.bRequest = USB_REQ_GET_DESCRIPTOR;
	r.wValue = 0x0100;
	// No repeat count is set, so the stall (-EPIPE, which is -32) lasts until the rules are
	// cleared.
	usb_sim_dev_rule(d, r);
	EXPECT_EQ(usb_authorize_device(udev), -EPIPE);
	EXPECT_EQ(logged("can't re-read device descriptor for authorization: -32"), 1u);
	EXPECT_FALSE(udev->authorized);
	d->rules.clear();

	EXPECT_EQ(usb_authorize_device(udev), 0);
	EXPECT_TRUE(udev->authorized);
	EXPECT_EQ(d->config, 1);
	ASSERT_NE(udev->actconfig, nullptr);
}

TEST_F(Hub, AuthorizationWhoseConfigurationsCannotBeReadCanBeRetried)
{
	start(2);
	usb_sim_dev *d = plug_std(nullptr, 1, USB_SPEED_HIGH);
	usb_sim_run_khubd();
	struct usb_device *udev = child(root(), 1);
	ASSERT_NE(udev, nullptr);
	ASSERT_EQ(usb_deauthorize_device(udev), 0);
	usb_sim_dev_short_desc(d, USB_DT_CONFIG, 2, 0);
	EXPECT_EQ(usb_authorize_device(udev), -EINVAL);
	// The flag has to stay false after the failure. If it were left set, the retry below would
	// count as already authorized and return 0 without configuring the device.
	EXPECT_FALSE(udev->authorized);
	EXPECT_EQ(udev->actconfig, nullptr);
	d->rules.clear();
	EXPECT_EQ(usb_authorize_device(udev), 0);
	EXPECT_TRUE(udev->authorized);
	EXPECT_EQ(d->config, 1);
}

} // namespace
