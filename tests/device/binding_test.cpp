// Devices on a model bus: binding and unbinding order, notifier events,
// the sysfs links and control files, probe failures, and deferred probing.
#include "device_fixture.h"
#include "fake_workqueue.h"
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/notifier.h>

namespace {

std::vector<unsigned long> events;
// The comma expression records the event and then yields 0 as the notifier's answer.
int record_event(struct notifier *, unsigned long event, void *) { return events.push_back(event), 0; }

TEST_F(DeviceTest, binds_on_add_and_unbinds_newest_first)
{
	// Lives on the stack while the bus refers to it, so it has to be unregistered before the test
	// returns.
	struct notifier nb = {record_event, nullptr, 0};
	events.clear();
	ASSERT_EQ(bus_register_notifier(&bus, &nb), 0);
	ModelDriver d("drv", "a", &bus);
	// The driver is registered before any device exists, so each binding below happens inside
	// add_device.
	ASSERT_EQ(driver_register(&d.drv), 0);
	ModelDevice *a = add_device("a1");
	ModelDevice *b = add_device("a2");
	ModelDevice *c = add_device("a3");
	ModelDevice *other = add_device("z1");
	EXPECT_EQ(a->dev.driver, &d.drv);
	EXPECT_EQ(other->dev.driver, nullptr);
	// Added, about to bind, bound: for each device the driver took.
	EXPECT_EQ(events, (std::vector<unsigned long>{1, 3, 4, 1, 3, 4, 1, 3, 4, 1}));

	std::string root = "/bus/" + bus_name;
	// A link's target climbs one ".." for each directory it sits in: three for bus, the bus's name
	// and devices, and four for the driver's link, which sits one level deeper.
	EXPECT_EQ(readlink(mnt, (root + "/devices/a1").c_str()), "../../../devices/a1");
	EXPECT_EQ(readlink(mnt, (root + "/drivers/drv/a2").c_str()), "../../../../devices/a2");
	EXPECT_EQ(readlink(mnt, "/devices/a3/driver"), "../../bus/" + bus_name + "/drivers/drv");
	EXPECT_EQ(readlink(mnt, "/devices/a3/subsystem"), "../../bus/" + bus_name);
	EXPECT_FALSE(exists(mnt, "/devices/z1/driver"));
	// The DRIVER and PHYSDEVDRIVER lines appear only while a driver is bound, so z1, which no
	// driver took, shows just its bus.
	EXPECT_EQ(read("/devices/a1/uevent"), "DRIVER=drv\nPHYSDEVBUS=" + bus_name + "\nPHYSDEVDRIVER=drv\n");
	EXPECT_EQ(read("/devices/z1/uevent"), "PHYSDEVBUS=" + bus_name + "\n");

	model_log.clear();
	events.clear();
	driver_unregister(&d.drv);
	EXPECT_EQ(model_log, (std::vector<std::string>{"remove:drv:a3", "remove:drv:a2", "remove:drv:a1"}));
	// Each device gets its complete pair of events before the next one is touched, so the three
	// unbindings do not interleave.
	EXPECT_EQ(events, (std::vector<unsigned long>{5, 6, 5, 6, 5, 6}));
	EXPECT_EQ(c->dev.driver, nullptr);
	EXPECT_FALSE(exists(mnt, "/devices/a1/driver"));
	EXPECT_FALSE(exists(mnt, (root + "/drivers/drv").c_str()));

	// Unregistering the driver only unbound the devices; they are still on the bus and each has to
	// be unregistered itself.
	for (ModelDevice *m : {a, b, c, other})
		device_unregister(&m->dev);
	EXPECT_TRUE(a->released && other->released);
	EXPECT_FALSE(exists(mnt, "/devices/a1"));
	EXPECT_FALSE(exists(mnt, (root + "/devices/a1").c_str()));
	bus_unregister_notifier(&bus, &nb);
}

TEST_F(DeviceTest, deleting_a_bound_device_removes_it_before_release)
{
	ModelDriver d("drv", "a", &bus);
	ASSERT_EQ(driver_register(&d.drv), 0);
	ModelDevice *a = add_device("a1");
	// Drops the entry left by the probe, so that the comparison holds only what deletion causes.
	model_log.clear();
	device_unregister(&a->dev);
	EXPECT_EQ(model_log, (std::vector<std::string>{"remove:drv:a1", "release:a1"}));
	driver_unregister(&d.drv);
}

TEST_F(DeviceTest, a_device_released_while_bound_is_refused)
{
	ModelDriver d("drv", "r", &bus);
	ASSERT_EQ(driver_register(&d.drv), 0);
	ModelDevice *a = add_device("r1");
	// The counter runs on across tests, so the check is for one more than before and not for a
	// fixed number.
	unsigned warns = host_warn_count;
	// A reference too many is dropped and the last one goes while the device
	// is still bound: it must not be freed under its driver.
	put_device(&a->dev);
	put_device(&a->dev);
	EXPECT_FALSE(a->released);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_NE(strstr(fake_printk_log, "released while bound to driver 'drv'"), nullptr);
}

TEST_F(DeviceTest, second_driver_of_a_name_is_refused)
{
	// The two drivers match different prefixes, so the refusal can only come from the shared name.
	ModelDriver d1("drv", "a", &bus), d2("drv", "b", &bus);
	ASSERT_EQ(driver_register(&d1.drv), 0);
	EXPECT_EQ(driver_register(&d2.drv), -EBUSY);
	EXPECT_EQ(driver_find("drv", &bus), &d1.drv);
	// Gives back the reference that driver_find took in the line above, before the driver is
	// unregistered.
	put_driver(&d1.drv);
	driver_unregister(&d1.drv);
	EXPECT_EQ(driver_find("drv", &bus), nullptr);
}

TEST_F(DeviceTest, control_files_bind_unbind_and_autoprobe)
{
	ModelDriver d("drv", "a", &bus), e("other", "b", &bus);
	ASSERT_EQ(driver_register(&d.drv), 0);
	ASSERT_EQ(driver_register(&e.drv), 0);
	std::string root = "/bus/" + bus_name;

	EXPECT_EQ(read(root + "/drivers_autoprobe"), "1\n");
	// A successful write answers the number of bytes taken: 2 for "0\n", and 3 for "a1\n" below.
	// The names are accepted with or without the newline.
	EXPECT_EQ(write(root + "/drivers_autoprobe", "0\n"), 2);
	EXPECT_EQ(read(root + "/drivers_autoprobe"), "0\n");
	// With autoprobe off, adding a device binds nothing even though a matching driver is
	// registered. The explicit write to drivers_probe still does.
	ModelDevice *a = add_device("a1");
	ModelDevice *b = add_device("b1");
	EXPECT_EQ(a->dev.driver, nullptr);
	EXPECT_EQ(write(root + "/drivers_probe", "a1\n"), 3);
	EXPECT_EQ(a->dev.driver, &d.drv);
	EXPECT_EQ(write(root + "/drivers_probe", "nosuch"), -ENODEV);

	// The rows run in order and build on one another. a1 starts out bound to drv by the
	// drivers_probe write and b1 unbound; the rows unbind a1, bind it again and bind b1 to other,
	// which is the state checked after the loop. Moving a row changes the answers of those behind
	// it.
	struct {
		const char *file;
		const char *text;
		ssize_t expect;
	} cases[] = {
		{"/drivers/drv/bind", "a1\n", -ENODEV},    // already bound
		{"/drivers/drv/unbind", "b1\n", -ENODEV},  // not bound to this driver
		{"/drivers/drv/bind", "b1\n", -ENODEV},    // the match refuses it
		{"/drivers/drv/unbind", "a1\n", 3},
		{"/drivers/drv/unbind", "a1\n", -ENODEV},  // no longer bound
		{"/drivers/drv/bind", "a1\n", 3},
		{"/drivers/other/bind", "b1", 2},
		{"/drivers/drv/bind", "nosuch\n", -ENODEV},
	};
	for (const auto &c : cases)
		EXPECT_EQ(write(root + c.file, c.text), c.expect) << c.file << " " << c.text;
	EXPECT_EQ(a->dev.driver, &d.drv);
	EXPECT_EQ(b->dev.driver, &e.drv);
	EXPECT_TRUE(exists(mnt, "/devices/a1/driver"));

	device_unregister(&a->dev);
	device_unregister(&b->dev);
	driver_unregister(&d.drv);
	driver_unregister(&e.drv);
}

// Resources a probe takes, released in reverse when it fails.
void record_release(struct device *, void *res) { model_log.push_back("free:" + std::string((char *)res)); }

// Takes three resources and then fails without freeing any, leaving the clean-up to the driver
// core.
int probe_with_resources(struct device *dev)
{
	for (const char *n : {"A", "B", "C"}) {
		// Two bytes hold one letter and its terminator. Only the letter is written here;
		// record_release reads a string, so it relies on the second byte coming zeroed from the
		// allocation.
		char *p = (char *)devres_alloc(record_release, 2, GFP_KERNEL);
		p[0] = n[0];
		devres_add(dev, p);
	}
	return -EIO;
}

TEST_F(DeviceTest, failed_probe_releases_its_resources_in_reverse)
{
	ModelDriver d("drv", "a", &bus);
	// Replaced before registration, so the first probe of a matching device already uses it.
	d.drv.probe = probe_with_resources;
	ASSERT_EQ(driver_register(&d.drv), 0);
	ModelDevice *a = add_device("a1");
	EXPECT_EQ(model_log, (std::vector<std::string>{"free:C", "free:B", "free:A"}));
	EXPECT_EQ(a->dev.driver, nullptr);
	EXPECT_TRUE(list_empty(&a->dev.devres_head));
	EXPECT_FALSE(exists(mnt, "/devices/a1/driver"));
	// The -5 is the -EIO returned by the probe. Unlike the declining answers in the next test, a
	// real failure is reported.
	EXPECT_NE(strstr(fake_printk_log, "drv: probe of a1 failed with error -5"), nullptr);
	device_unregister(&a->dev);
	driver_unregister(&d.drv);
}

TEST_F(DeviceTest, probe_answers_that_decline_are_silent)
{
	// Each pass has its own driver and device, so the second answer is tried from the same
	// starting state as the first.
	for (int answer : {-ENODEV, -ENXIO}) {
		ModelDriver d("drv", "a", &bus);
		d.answers = {answer};
		ASSERT_EQ(driver_register(&d.drv), 0);
		// Cleared just before the add, so a "probe of" message found afterwards could only come
		// from this device.
		fake_printk_clear();
		ModelDevice *a = add_device("a1");
		EXPECT_EQ(a->dev.driver, nullptr) << answer;
		EXPECT_EQ(strstr(fake_printk_log, "probe of"), nullptr) << answer;
		device_unregister(&a->dev);
		driver_unregister(&d.drv);
	}
}

TEST_F(DeviceTest, probing_a_device_never_added_answers_enodev)
{
	ModelDriver d("drv", "a", &bus);
	ModelDevice m;
	device_initialize(&m.dev);
	// The device is on the stack, so its release must free nothing when put_device drops the last
	// reference.
	m.dev.release = [](struct device *) {};
	EXPECT_EQ(really_probe(&d.drv, &m.dev), -ENODEV);
	// The refusal comes before the driver is called, as the probe count of 0 confirms.
	EXPECT_EQ(d.probes, 0);
	put_device(&m.dev);
}

TEST_F(DeviceTest, bus_sort_with_equal_keys_reverses)
{
	std::vector<ModelDevice *> devs;
	for (const char *n : {"s1", "s2", "s3"})
		devs.push_back(add_device(n));
	// Every comparison answers "equal". The result is what inserting each device ahead of its
	// equals gives: s1, then s2 s1, then s3 s2 s1. A stable sort would fail here.
	bus_sort_breadthfirst(&bus, [](const struct device *, const struct device *) { return 0; });
	std::vector<std::string> order;
	// The callback captures nothing, so the vector travels through the data pointer. Returning 0
	// keeps the iteration going.
	bus_for_each_dev(&bus, nullptr, &order, [](struct device *dev, void *data) {
		static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
		return 0;
	});
	EXPECT_EQ(order, (std::vector<std::string>{"s3", "s2", "s1"}));
	for (ModelDevice *m : devs)
		device_unregister(&m->dev);
}

// Deferred probing is one global state, enabled once: the whole story runs
// in one test.
TEST_F(DeviceTest, deferred_probes_retry_after_another_device_binds)
{
	ModelDriver dep("dep", "d", &bus), prov("prov", "p", &bus);
	// Each probe uses up one answer, and once they run out the driver binds. Three go to the adds
	// of dA, dB and dC, and two to the retries after enabling.
	dep.answers = {-EPROBE_DEFER, -EPROBE_DEFER, -EPROBE_DEFER, -EPROBE_DEFER, -EPROBE_DEFER};
	ASSERT_EQ(driver_register(&dep.drv), 0);
	ASSERT_EQ(driver_register(&prov.drv), 0);
	ModelDevice *a = add_device("dA");
	ModelDevice *b = add_device("dB");
	ModelDevice *gone = add_device("dC");
	std::string note = bus_name + " dA: Driver dep requests probe deferral";
	EXPECT_NE(strstr(fake_printk_log, note.c_str()), nullptr);
	EXPECT_EQ(dep.probes, 3);

	// Before the late start-up call a binding retries nothing.
	ModelDevice *p1 = add_device("p1");
	EXPECT_EQ(p1->dev.driver, &prov.drv);
	fake_workqueue_run();
	EXPECT_EQ(dep.probes, 3);

	// A device deleted while pending is never probed again.
	device_unregister(&gone->dev);

	// Enabling retries everything deferred, newest first.
	model_log.clear();
	// Enabling alone does not show the retries; they run when the fake work queue is run. dC is
	// missing from the log because it was deleted while pending.
	ASSERT_EQ(deferred_probe_init(), 0);
	fake_workqueue_run();
	EXPECT_EQ(model_log, (std::vector<std::string>{"probe:dep:dB", "probe:dep:dA"}));

	// Deferring again with no binding elsewhere: no more retries.
	model_log.clear();
	fake_workqueue_run();
	EXPECT_TRUE(model_log.empty());

	// Another binding retries them once more: dA defers one last time, dB
	// binds, and that binding retries dA, which binds too.
	dep.answers = {-EPROBE_DEFER};
	model_log.clear();
	ModelDevice *p2 = add_device("p2");
	fake_workqueue_run();
	// dA comes before dB this time because it was the last to defer in the previous round, and the
	// newest goes first.
	EXPECT_EQ(model_log, (std::vector<std::string>{"probe:prov:p2", "probe:dep:dA", "probe:dep:dB", "probe:dep:dA"}));
	EXPECT_EQ(a->dev.driver, &dep.drv);
	EXPECT_EQ(b->dev.driver, &dep.drv);
	// A device that has bound must be off the pending list, or a later round would take it up
	// again.
	EXPECT_TRUE(list_empty(&b->dev.deferred_probe));
	// Runs any work the last bindings left queued before the devices and drivers go away.
	fake_workqueue_run();

	for (ModelDevice *m : {a, b, p1, p2})
		device_unregister(&m->dev);
	driver_unregister(&dep.drv);
	driver_unregister(&prov.drv);
}

} // namespace

namespace {

TEST_F(DeviceTest, attributes_without_show_and_drivers_without_probe)
{
	// Both files have a readable mode but no show function, and the two kinds answer differently:
	// the bus's reads as empty, while the driver's fails with -5, which the read helper returns as
	// the text "<-5>".
	static struct bus_attribute battr = {{"wo", nullptr, 0644}, nullptr, nullptr};
	static struct driver_attribute dattr = {{"wo", nullptr, 0644}, nullptr, nullptr};
	ASSERT_EQ(bus_create_file(&bus, &battr), 0);
	ModelDriver d("bare", "a", &bus);
	d.drv.probe = nullptr;
	ASSERT_EQ(driver_register(&d.drv), 0);
	ASSERT_EQ(driver_create_file(&d.drv, &dattr), 0);
	std::string root = "/bus/" + bus_name;
	EXPECT_EQ(read(root + "/wo"), "");
	EXPECT_EQ(read(root + "/drivers/bare/wo"), "<-5>");
	// Neither the bus nor the driver probes: the device binds at once.
	ModelDevice *a = add_device("a1");
	EXPECT_EQ(a->dev.driver, &d.drv);
	// A driver with neither an owner nor a module name has no module link.
	EXPECT_FALSE(exists(mnt, (root + "/drivers/bare/module").c_str()));

	// Rescanning binds what is unbound; reprobing unbinds first.
	device_release_driver(&a->dev);
	EXPECT_EQ(a->dev.driver, nullptr);
	EXPECT_EQ(bus_rescan_devices(&bus), 0);
	EXPECT_EQ(a->dev.driver, &d.drv);
	model_log.clear();
	EXPECT_EQ(device_reprobe(&a->dev), 0);
	// The device was bound again, but the driver has no probe to log it, so the removal is the
	// only entry.
	EXPECT_EQ(model_log, (std::vector<std::string>{"remove:bare:a1"}));
	EXPECT_EQ(a->dev.driver, &d.drv);

	device_unregister(&a->dev);
	driver_remove_file(&d.drv, &dattr);
	driver_unregister(&d.drv);
	bus_remove_file(&bus, &battr);
	EXPECT_FALSE(exists(mnt, (root + "/wo").c_str()));
}

TEST_F(DeviceTest, compatibility_directories_link_devices)
{
	struct class_compat *compat = class_compat_register("oldcls");
	ASSERT_NE(compat, nullptr);
	ModelDevice *a = add_device("cd1");
	ModelDevice *phys = add_device("cd2");
	// Makes two links at once: the device's entry in the compatibility directory, and a "device"
	// link from cd1 to cd2. Removing them takes the same pair of devices.
	ASSERT_EQ(class_compat_create_link(compat, &a->dev, &phys->dev), 0);
	EXPECT_EQ(readlink(mnt, "/class/oldcls/cd1"), "../../devices/cd1");
	EXPECT_EQ(readlink(mnt, "/devices/cd1/device"), "../cd2");
	class_compat_remove_link(compat, &a->dev, &phys->dev);
	EXPECT_FALSE(exists(mnt, "/class/oldcls/cd1"));
	EXPECT_FALSE(exists(mnt, "/devices/cd1/device"));
	class_compat_unregister(compat);
	EXPECT_FALSE(exists(mnt, "/class/oldcls"));
	device_unregister(&a->dev);
	device_unregister(&phys->dev);
}

} // namespace

// A bus's entries and a driver's files come in the order of their makers
// one after another ("uevent", the bus's, "unbind", "bind"), whichever
// way they are made, and a device's bus links point where they did.
TEST_F(DeviceTest, a_drivers_files_and_a_devices_bus_links_keep_their_order_and_targets)
{
	EXPECT_EQ(list(mnt, ("/bus/" + bus_name).c_str()),
		  (std::vector<std::string>{"uevent", "devices", "drivers", "drivers_probe", "drivers_autoprobe"}));
	// The empty last entry ends the array.
	static struct driver_attribute bus_files[] = {
		{{"bx", nullptr, 0444}, nullptr, nullptr},
		{{"by", nullptr, 0200}, nullptr, nullptr},
		{},
	};
	// Covers each combination of bus files and suppressed bind files. Suppressing leaves out
	// "unbind" and "bind" only; "uevent" and the bus's own files stay.
	const struct {
		const char *what;
		struct driver_attribute *bus_attrs;
		bool suppress;
		std::vector<std::string> listed;
	} cases[] = {
		{"the usual three", nullptr, false, {"uevent", "unbind", "bind"}},
		{"without bind files", nullptr, true, {"uevent"}},
		{"the bus's files between", bus_files, false, {"uevent", "bx", "by", "unbind", "bind"}},
		{"the bus's files alone", bus_files, true, {"uevent", "bx", "by"}},
	};
	std::string root = "/bus/" + bus_name;
	for (const auto &c : cases) {
		// Has to be set before driver_register, which makes the files from it.
		bus.drv_attrs = c.bus_attrs;
		ModelDriver d("ordrv", "zz", &bus);
		d.drv.suppress_bind_attrs = c.suppress;
		ASSERT_EQ(driver_register(&d.drv), 0) << c.what;
		EXPECT_EQ(list(mnt, (root + "/drivers/ordrv").c_str()), c.listed) << c.what;
		// Frees the name for the next round, since a second driver called "ordrv" would be refused
		// while this one is registered.
		driver_unregister(&d.drv);
		EXPECT_FALSE(exists(mnt, (root + "/drivers/ordrv").c_str())) << c.what;
	}
	// Puts the shared bus back as it was, so nothing registered later picks up these files.
	bus.drv_attrs = nullptr;

	ModelDevice *a = add_device("lk1");
	EXPECT_EQ(readlink(mnt, (root + "/devices/lk1").c_str()), "../../../devices/lk1");
	EXPECT_EQ(readlink(mnt, "/devices/lk1/subsystem"), "../../bus/" + bus_name);
	EXPECT_EQ(readlink(mnt, "/devices/lk1/bus"), "../../bus/" + bus_name);
	std::vector<std::string> own = list(mnt, "/devices/lk1");
	// The whole listing is compared, so an extra entry fails as well. There is no "driver" link,
	// because no driver is registered by now.
	EXPECT_EQ(own, (std::vector<std::string>{"uevent", "subsystem", "bus"}));
	device_unregister(&a->dev);
	EXPECT_FALSE(exists(mnt, (root + "/devices/lk1").c_str()));
}
