// Interface drivers on the "usb" bus: registration and its files, probe
// and unbind, dynamic ids, claiming and releasing, and the forced unbind
// and rebind of a reset, over devices the generic driver configures.
#include "usb_bus_env.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include "../../drivers/usb/core/usb_core.h"
#include <functional>
#include "fake_workqueue.h"

using namespace usbrec;

namespace {

// A driver that records what it was offered and answers as told.
struct test_driver {
	usb_driver drv = {};
	std::vector<usb_interface *> probed, disconnected;
	std::vector<usb_id_entry> ids_seen;
	int answer = 0;
	// What the driver does in its own disconnect and probe.
	bool release_in_disconnect = false;
	std::function<void(usb_interface *)> on_probe;
	// Whether the interface's first endpoint was still enabled at disconnect.
	std::vector<int> ep_enabled_at_disconnect;

	static inline std::vector<test_driver *> all;
	static test_driver *of(usb_interface *intf)
	{
		for (test_driver *t : all)
			if (intf->dev.driver == &t->drv.drv_wrap.driver)
				return t;
		return nullptr;
	}

	test_driver(const char *name, const usb_id_entry *ids)
	{
		drv.name = name;
		drv.id_table = ids;
		drv.probe = [](usb_interface *intf, const usb_id_entry *id) {
			test_driver *t = of(intf);
			t->probed.push_back(intf);
			t->ids_seen.push_back(*id);
			if (t->on_probe)
				t->on_probe(intf);
			return t->answer;
		};
		drv.disconnect = [](usb_interface *intf) {
			test_driver *t = of(intf);
			t->disconnected.push_back(intf);
			usb_host_interface *alt = intf->cur_altsetting;
			t->ep_enabled_at_disconnect.push_back(alt->desc.bNumEndpoints ? alt->endpoint[0].enabled : -1);
			if (t->release_in_disconnect)
				usb_driver_release_interface(&t->drv, intf);
		};
		all.push_back(this);
	}
	~test_driver() { std::erase(all, this); }
	struct driver_desc *desc() { return &drv.drv_wrap.driver; }
};

const usb_id_entry storage_ids[] = {{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 8}, {}};
const usb_id_entry hid_ids[] = {{USB_MATCH_INT_CLASS, 0, 0, 0, 0, 0, 0, 0, 3}, {}};

// A storage interface with a bulk pair and a HID interface with two
// altsettings, the second with an interrupt endpoint.
const std::vector<cfg_spec> two_interfaces = {
	{1, 0x80, 50,
	 {{{0, 0, 8, 6, 0x50, {{0x81, 2, 512, 0}, {0x02, 2, 512, 0}}}},
	  {{1, 0, 3, 1, 1, {}}, {1, 1, 3, 1, 1, {{0x83, 3, 8, 4}}}}}},
};

class BindTest : public UsbBusTest {
protected:
	usb_sim_dev *sdev = nullptr;
	struct usb_device *udev = nullptr;
	void plug_default()
	{
		sdev = make(dev_spec{}, two_interfaces);
		udev = plug(sdev);
		ASSERT_NE(udev, nullptr) << fake_printk_log;
		ASSERT_NE(udev->actconfig, nullptr) << fake_printk_log;
	}
	usb_interface *intf(int i) { return udev->actconfig->interface[i]; }
	unsigned set_interfaces(u16 alt) { return usb_sim_dev_count(sdev, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, alt); }
};

TEST_F(BindTest, register_probes_matching_interfaces_and_makes_id_files)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("tstor", storage_ids);
	ASSERT_EQ(usb_register(&t.drv), 0);
	ASSERT_EQ(t.probed.size(), 1u);
	EXPECT_EQ(t.probed[0], intf(0));
	EXPECT_EQ(t.ids_seen[0].bInterfaceClass, 8);
	EXPECT_EQ(intf(0)->condition, USB_INTERFACE_BOUND);
	EXPECT_EQ(intf(1)->condition, USB_INTERFACE_UNBOUND);
	EXPECT_TRUE(logged("usbcore: registered new interface driver tstor"));
	EXPECT_TRUE(exists(mnt, "bus/usb/drivers/tstor/new_id"));
	EXPECT_TRUE(exists(mnt, "bus/usb/drivers/tstor/remove_id"));
	EXPECT_TRUE(has(&intf(0)->dev, "driver"));

	usb_deregister(&t.drv);
	ASSERT_EQ(t.disconnected.size(), 1u);
	EXPECT_EQ(intf(0)->condition, USB_INTERFACE_UNBOUND);
	EXPECT_EQ(intf(0)->dev.driver, nullptr);
	EXPECT_EQ(usb_get_intfdata(intf(0)), nullptr);
	EXPECT_TRUE(logged("usbcore: deregistering interface driver tstor"));
	EXPECT_FALSE(exists(mnt, "bus/usb/drivers/tstor"));
}

TEST_F(BindTest, no_dynamic_ids_means_no_files)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("tnodyn", storage_ids);
	t.drv.no_dynamic_ids = 1;
	ASSERT_EQ(usb_register(&t.drv), 0);
	EXPECT_TRUE(exists(mnt, "bus/usb/drivers/tnodyn"));
	EXPECT_FALSE(exists(mnt, "bus/usb/drivers/tnodyn/new_id"));
	EXPECT_FALSE(exists(mnt, "bus/usb/drivers/tnodyn/remove_id"));
	usb_deregister(&t.drv);
}

TEST_F(BindTest, duplicate_name_fails_unchanged_and_silently)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver a("tdup", storage_ids), b("tdup", hid_ids);
	ASSERT_EQ(usb_register(&a.drv), 0);
	fake_printk_clear();
	EXPECT_EQ(usb_register(&b.drv), -EBUSY);
	EXPECT_FALSE(logged("usbcore"));
	EXPECT_TRUE(b.probed.empty());
	usb_deregister(&a.drv);
}

TEST_F(BindTest, nousb_refuses_every_registration)
{
	test_driver t("tnousb", storage_ids);
	usb_device_driver whole = {};
	whole.name = "twhole";
	nousb = 1;
	EXPECT_EQ(usb_register(&t.drv), -ENODEV);
	EXPECT_EQ(usb_register_device_driver(&whole, nullptr), -ENODEV);
	nousb = 0;
	EXPECT_FALSE(exists(mnt, "bus/usb/drivers/tnousb"));
}

TEST_F(BindTest, new_id_and_remove_id)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("thid", storage_ids);
	ASSERT_EQ(usb_register(&t.drv), 0);
	ASSERT_EQ(t.probed.size(), 1u);

	// Both numbers are needed; a remove of an unknown id still succeeds.
	struct file *f = open_file(mnt, "bus/usb/drivers/thid/new_id", O_WRONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(write_text(f, "1234"), -EINVAL);
	EXPECT_EQ(write_text(f, "12345 1"), -EINVAL); // not a 16-bit id
	EXPECT_EQ(write_text(f, "1234 5678\n"), 10);
	fput(f);
	// The new id binds the interface the table did not.
	ASSERT_EQ(t.probed.size(), 2u);
	EXPECT_EQ(t.probed[1], intf(1));
	EXPECT_EQ(t.ids_seen[1].match_flags, USB_MATCH_DEVICE);
	EXPECT_EQ(t.ids_seen[1].idVendor, 0x1234);
	EXPECT_EQ(t.ids_seen[1].idProduct, 0x5678);

	f = open_file(mnt, "bus/usb/drivers/thid/remove_id", O_WRONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(write_text(f, "1234"), -EINVAL);
	EXPECT_EQ(write_text(f, "dead beef"), 9);
	EXPECT_EQ(write_text(f, "1234 5678"), 9);
	fput(f);
	spin_lock(&t.drv.dynids.lock);
	EXPECT_TRUE(list_empty(&t.drv.dynids.list));
	spin_unlock(&t.drv.dynids.lock);

	// Without the dynamic id a rebind finds no match.
	usb_driver_release_interface(&t.drv, intf(1));
	EXPECT_EQ(device_attach(&intf(1)->dev), 0);
	EXPECT_EQ(t.probed.size(), 2u);

	// Dynamic ids still listed at deregistration are freed with it.
	EXPECT_EQ(usb_store_new_id(&t.drv.dynids, t.desc(), "1 2", 3), 3);
	usb_deregister(&t.drv);
}

TEST_F(BindTest, probe_failure_leaves_interface_unbound)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("tfail", storage_ids);
	t.answer = -EIO;
	// A reset queued for the interface goes with the failed probe; a
	// deferred switch to altsetting 0 that worked stays done.
	usb_queue_reset_device(intf(0));
	unsigned queued = fake_workqueue_pending();
	ASSERT_GT(queued, 0u);
	intf(0)->needs_altsetting0 = 1;
	intf(0)->needs_remote_wakeup = 1;
	ASSERT_EQ(usb_register(&t.drv), 0);
	EXPECT_EQ(t.probed.size(), 1u);
	EXPECT_EQ(intf(0)->condition, USB_INTERFACE_UNBOUND);
	EXPECT_EQ(intf(0)->dev.driver, nullptr);
	EXPECT_EQ(intf(0)->needs_altsetting0, 0u);
	EXPECT_EQ(intf(0)->needs_remote_wakeup, 0u);
	EXPECT_EQ(fake_workqueue_pending(), queued - 1);
	usb_deregister(&t.drv);
	EXPECT_TRUE(t.disconnected.empty());
}

TEST_F(BindTest, unauthorized_or_owned_device_is_not_probed)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("tauth", storage_ids);
	udev->authorized = 0;
	ASSERT_EQ(usb_register(&t.drv), 0);
	EXPECT_TRUE(t.probed.empty());
	std::string msg = std::string("tauth ") + dev_name(&intf(0)->dev) + ": Device is not authorized for usage";
	EXPECT_TRUE(logged(msg.c_str())) << fake_printk_log;
	udev->authorized = 1;

	// A port claimed through usbfs keeps its device from drivers.
	int owner;
	struct usb_device *rh = usb_sim_root_hub(sim);
	ASSERT_EQ(hub_claim_port(rh, udev->portnum, &owner), 0);
	intf(0)->needs_binding = 1;
	EXPECT_EQ(device_attach(&intf(0)->dev), 0);
	EXPECT_TRUE(t.probed.empty());
	EXPECT_EQ(intf(0)->needs_binding, 0u);
	EXPECT_EQ(hub_release_port(rh, udev->portnum, &owner), 0);
	EXPECT_EQ(device_attach(&intf(0)->dev), 1);
	EXPECT_EQ(t.probed.size(), 1u);
	usb_deregister(&t.drv);
}

TEST_F(BindTest, unbind_kills_urbs_first_unless_the_driver_keeps_them)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("tkill", storage_ids);
	ASSERT_EQ(usb_register(&t.drv), 0);
	usb_deregister(&t.drv);
	ASSERT_EQ(t.ep_enabled_at_disconnect.size(), 1u);
	EXPECT_EQ(t.ep_enabled_at_disconnect[0], 0);
	// Altsetting 0: the endpoints are enabled again after the driver left.
	EXPECT_EQ(intf(0)->cur_altsetting->endpoint[0].enabled, 1);

	test_driver k("tkeep", storage_ids);
	k.drv.keeps_urbs_on_unbind = 1;
	ASSERT_EQ(usb_register(&k.drv), 0);
	usb_deregister(&k.drv);
	ASSERT_EQ(k.ep_enabled_at_disconnect.size(), 1u);
	EXPECT_EQ(k.ep_enabled_at_disconnect[0], 1);
}

TEST_F(BindTest, unbind_returns_to_altsetting_0_or_defers_it)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("talt", hid_ids);
	ASSERT_EQ(usb_register(&t.drv), 0);
	ASSERT_EQ(t.probed.size(), 1u);
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);

	// The switch back fails: the next probe makes it.
	usb_sim_rule fail;
	fail.bRequestType = USB_RECIP_INTERFACE;
	fail.bRequest = USB_REQ_SET_INTERFACE;
	fail.action = USB_SIM_ERROR;
	fail.arg = -EPROTO;
	usb_sim_dev_rule(sdev, fail);
	unsigned before = set_interfaces(0);
	usb_driver_release_interface(&t.drv, intf(1));
	EXPECT_EQ(set_interfaces(0), before + 1);
	EXPECT_EQ(intf(1)->needs_altsetting0, 1u);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 1);

	// A probe whose deferred switch fails does not reach the driver.
	EXPECT_EQ(device_attach(&intf(1)->dev), 0);
	EXPECT_EQ(t.probed.size(), 1u);
	EXPECT_EQ(set_interfaces(0), before + 2);
	EXPECT_EQ(intf(1)->needs_altsetting0, 1u);
	EXPECT_EQ(intf(1)->condition, USB_INTERFACE_UNBOUND);

	// Once it succeeds the flag is cleared and the driver probes.
	sdev->rules.clear();
	EXPECT_EQ(device_attach(&intf(1)->dev), 1);
	EXPECT_EQ(t.probed.size(), 2u);
	EXPECT_EQ(intf(1)->needs_altsetting0, 0u);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 0);

	// A successful switch on unbind leaves nothing deferred.
	ASSERT_EQ(usb_set_interface(udev, 1, 1), 0);
	usb_deregister(&t.drv);
	EXPECT_EQ(intf(1)->needs_altsetting0, 0u);
	EXPECT_EQ(intf(1)->cur_altsetting->desc.bAlternateSetting, 0);
}

TEST_F(BindTest, claim_and_release)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver owner("towner", storage_ids), other("tother", hid_ids);
	int priv = 0;
	owner.on_probe = [&](usb_interface *) {
		// Claiming from probe: the device is locked, as for a real driver.
		EXPECT_EQ(usb_driver_claim_interface(&owner.drv, intf(1), &priv), 0);
	};
	owner.release_in_disconnect = true;
	ASSERT_EQ(usb_register(&owner.drv), 0);
	EXPECT_EQ(owner.probed.size(), 1u); // claimed without a probe
	EXPECT_EQ(intf(1)->dev.driver, owner.desc());
	EXPECT_EQ(usb_get_intfdata(intf(1)), &priv);
	EXPECT_EQ(intf(1)->condition, USB_INTERFACE_BOUND);
	EXPECT_TRUE(has(&intf(1)->dev, "driver"));

	// Taken: another claim changes nothing.
	EXPECT_EQ(usb_driver_claim_interface(&other.drv, intf(1), nullptr), -EBUSY);
	EXPECT_EQ(usb_get_intfdata(intf(1)), &priv);
	// The hid driver finds it bound.
	ASSERT_EQ(usb_register(&other.drv), 0);
	EXPECT_TRUE(other.probed.empty());

	// Releasing for a driver that does not own it does nothing.
	usb_driver_release_interface(&other.drv, intf(1));
	EXPECT_EQ(intf(1)->dev.driver, owner.desc());

	// Released by its owner: disconnect runs; its own release in there is
	// a no-op, and the hid driver is not offered it by the release.
	usb_driver_release_interface(&owner.drv, intf(1));
	EXPECT_EQ(owner.disconnected, std::vector<usb_interface *>{intf(1)});
	EXPECT_EQ(intf(1)->dev.driver, nullptr);
	EXPECT_EQ(intf(1)->condition, USB_INTERFACE_UNBOUND);
	usb_deregister(&other.drv);
	usb_deregister(&owner.drv);
	EXPECT_EQ(owner.disconnected.size(), 2u);
}

TEST_F(BindTest, failed_claim_leaves_interface_free)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver owner("tclash", hid_ids);
	owner.drv.id_table = nullptr; // claims only
	ASSERT_EQ(usb_register(&owner.drv), 0);
	// The driver's directory already has an entry of the interface's name:
	// the driver core cannot link the two.
	struct kobject *drvdir = &owner.desc()->p->kobj;
	ASSERT_EQ(sysfs_create_link(drvdir, &udev->dev.kobj, dev_name(&intf(1)->dev)), 0);
	int priv;
	EXPECT_EQ(usb_driver_claim_interface(&owner.drv, intf(1), &priv), -EEXIST);
	EXPECT_EQ(intf(1)->dev.driver, nullptr);
	EXPECT_EQ(usb_get_intfdata(intf(1)), nullptr);
	EXPECT_EQ(intf(1)->condition, USB_INTERFACE_UNBOUND);
	sysfs_remove_link(drvdir, dev_name(&intf(1)->dev));
	EXPECT_EQ(usb_driver_claim_interface(&owner.drv, intf(1), &priv), 0);
	usb_deregister(&owner.drv);
	EXPECT_EQ(owner.disconnected, std::vector<usb_interface *>{intf(1)});
}

TEST_F(BindTest, claim_before_registration_binds_when_added)
{
	test_driver owner("tearly", hid_ids);
	ASSERT_EQ(usb_register(&owner.drv), 0);
	// An interface record not registered yet, as during configuration.
	ASSERT_NO_FATAL_FAILURE(plug_default());
	usb_interface loose = {};
	loose.altsetting = loose.cur_altsetting = intf(1)->altsetting;
	loose.num_altsetting = 1;
	device_initialize(&loose.dev);
	loose.dev.parent = &udev->dev;
	loose.dev.release = [](struct device *) {};
	EXPECT_EQ(usb_driver_claim_interface(&owner.drv, &loose, nullptr), 0);
	EXPECT_EQ(loose.condition, USB_INTERFACE_BOUND);
	EXPECT_EQ(loose.dev.driver, owner.desc());
	// Released while unregistered: the unbind runs here, disconnect too.
	usb_driver_release_interface(&owner.drv, &loose);
	EXPECT_EQ(loose.dev.driver, nullptr);
	EXPECT_EQ(loose.condition, USB_INTERFACE_UNBOUND);
	EXPECT_EQ(owner.disconnected, std::vector<usb_interface *>{&loose});
	put_device(&loose.dev);
	usb_deregister(&owner.drv);
}

TEST_F(BindTest, force_unbind_and_rebind)
{
	ASSERT_NO_FATAL_FAILURE(plug_default());
	test_driver t("treset", storage_ids);
	ASSERT_EQ(usb_register(&t.drv), 0);
	usb_interface_force_unbind(intf(0));
	EXPECT_EQ(t.disconnected.size(), 1u);
	EXPECT_EQ(intf(0)->needs_binding, 1u);
	EXPECT_EQ(intf(0)->dev.driver, nullptr);

	usb_interface_rebind(intf(0));
	EXPECT_EQ(intf(0)->needs_binding, 0u);
	EXPECT_EQ(t.probed.size(), 2u);
	EXPECT_EQ(intf(0)->condition, USB_INTERFACE_BOUND);

	// An unbound interface is just marked.
	usb_interface_force_unbind(intf(1));
	EXPECT_EQ(intf(1)->needs_binding, 1u);
	usb_deregister(&t.drv);
}

TEST_F(BindTest, device_drivers_bind_devices_only)
{
	// The generic driver holds every device; a second whole-device driver
	// is refused nothing but finds them taken.
	ASSERT_NO_FATAL_FAILURE(plug_default());
	EXPECT_EQ(udev->dev.driver, &usb_generic_dev_driver.drv_wrap.driver);
	usb_device_driver whole = {};
	whole.name = "twhole";
	whole.probe = [](usb_device *) { return 0; };
	whole.disconnect = [](usb_device *) {};
	ASSERT_EQ(usb_register_device_driver(&whole, nullptr), 0);
	EXPECT_TRUE(logged("usbcore: registered new device driver twhole"));
	EXPECT_EQ(intf(0)->dev.driver, nullptr);
	usb_deregister_device_driver(&whole);
	EXPECT_TRUE(logged("usbcore: deregistering device driver twhole"));
}

} // namespace
