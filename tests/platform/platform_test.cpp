// The platform bus: device names, resources and their claims, matching by
// id table or name, the driver wrappers, one-shot probing and the uevent
// and alias of plain platform devices.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "fake_printk.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/kobject_uevent.h>
#include <orvane/bootmem.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>


namespace {

// A driver that records the devices it was offered.
struct recording_driver {
	// The hooks below are captureless lambdas stored as plain function pointers, so they cannot
	// reach an instance; the records are static and shared by every recorder.
	static inline std::vector<std::string> probed, removed;
	static inline int answer = 0;
	platform_driver drv = {};
	// Building a recorder wipes the shared records, so one built while another is still in use
	// would erase what the first had noted.
	explicit recording_driver(const char *name, const platform_device_id *ids = nullptr)
	{
		probed.clear();
		removed.clear();
		answer = 0;
		drv.probe = [](platform_device *p) {
			// The name is noted before the answer goes back, so a refused device is listed as
			// well.
			probed.push_back(dev_name(&p->dev));
			return answer;
		};
		drv.remove = [](platform_device *p) {
			removed.push_back(dev_name(&p->dev));
			return 0;
		};
		drv.driver.name = name;
		drv.id_table = ids;
	}
};

// The end address is inclusive: 0xf0001000 to 0xf00010ff is a window of 0x100 bytes.
resource mem(u64 start, u64 end, const char *name = nullptr)
{
	resource r = {};
	r.start = start;
	r.end = end;
	r.flags = IORESOURCE_MEM;
	r.name = name;
	return r;
}

resource irq(u64 n, const char *name = nullptr)
{
	resource r = {};
	r.start = r.end = n;
	r.flags = IORESOURCE_IRQ;
	r.name = name;
	return r;
}

bool in_iomem(u64 start)
{
	// Only direct children of the root are visited and only their start is compared, so a window
	// nested inside another claim is not found.
	for (resource *r = iomem_resource.child; r; r = r->sibling)
		if (r->start == start)
			return true;
	return false;
}

} // namespace

TEST(platform_device, names_carry_the_instance_unless_it_is_the_only_one)
{
	struct {
		int id;
		const char *name;
	} cases[] = {{-1, "serial"}, {0, "serial.0"}, {7, "serial.7"}};
	for (auto &c : cases) {
		platform_device *p = platform_device_alloc("serial", c.id);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(platform_device_add(p), 0);
		EXPECT_STREQ(dev_name(&p->dev), c.name);
		EXPECT_EQ(p->dev.parent, &platform_bus);
		EXPECT_EQ(p->dev.bus, &platform_bus_type);
		platform_device_unregister(p);
	}
	EXPECT_EQ(platform_device_add(nullptr), -EINVAL);
}

TEST(platform_device, resources_are_claimed_looked_up_and_released)
{
	// Memory and interrupt entries alternate on purpose: lookups count within one type, so memory
	// index 1 is array entry 2 and interrupt index 1 is array entry 3.
	const resource res[] = {mem(0xf0001000, 0xf00010ff, "regs"), irq(42, "tx"), mem(0xf0002000, 0xf0002fff),
				irq(43)};
	platform_device *p = platform_device_register_simple("uart", -1, res, 4);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(platform_get_resource(p, IORESOURCE_MEM, 1)->start, 0xf0002000u);
	EXPECT_EQ(platform_get_resource(p, IORESOURCE_MEM, 2), nullptr);
	EXPECT_EQ(platform_get_irq(p, 0), 42);
	EXPECT_EQ(platform_get_irq(p, 1), 43);
	EXPECT_EQ(platform_get_irq(p, 2), -ENXIO);
	EXPECT_EQ(platform_get_irq_byname(p, "tx"), 42);
	EXPECT_EQ(platform_get_irq_byname(p, "rx"), -ENXIO);
	EXPECT_EQ(platform_get_resource_byname(p, IORESOURCE_MEM, "regs")->start, 0xf0001000u);
	// A resource without a name takes the device's.
	EXPECT_STREQ(platform_get_resource(p, IORESOURCE_MEM, 1)->name, "uart");
	// Memory windows are in the tree, interrupts never.
	EXPECT_TRUE(in_iomem(0xf0001000));
	EXPECT_TRUE(in_iomem(0xf0002000));
	// A null parent shows that the interrupt was never inserted into a resource tree.
	EXPECT_EQ(platform_get_resource(p, IORESOURCE_IRQ, 0)->parent, nullptr);
	platform_device_unregister(p);
	// The device is gone by now, so the check searches the tree by address and does not go through
	// p.
	EXPECT_FALSE(in_iomem(0xf0001000));
	EXPECT_FALSE(in_iomem(0xf0002000));
}

TEST(platform_device, a_claimed_window_in_the_way_fails_the_whole_add)
{
	resource busy = mem(0xf0005000, 0xf00050ff, "busy");
	ASSERT_EQ(request_resource(&iomem_resource, &busy), 0);
	// The first window is free and the second overlaps the upper half of the busy one, 0xf0005080
	// to 0xf00050ff. The add therefore fails with one claim already made, which has to be undone.
	const resource res[] = {mem(0xf0004000, 0xf00040ff), mem(0xf0005080, 0xf000517f)};
	fake_printk_clear();
	platform_device *p = platform_device_register_simple("clash", 3, res, 2);
	ASSERT_TRUE(IS_ERR(p));
	EXPECT_EQ(PTR_ERR(p), -EBUSY);
	EXPECT_NE(strstr(fake_printk_log, "<3>clash.3: failed to claim resource 1\n"), nullptr) << fake_printk_log;
	EXPECT_FALSE(in_iomem(0xf0004000)) << "the first window was given back";
	// The record lives on this stack frame while the tree links to it, so it must come out before
	// the test returns.
	release_resource(&busy);
}

TEST(platform_device, adding_a_list_is_all_or_nothing)
{
	resource busy = mem(0xf0006000, 0xf00060ff, "busy");
	ASSERT_EQ(request_resource(&iomem_resource, &busy), 0);
	recording_driver d("member");
	ASSERT_EQ(platform_driver_register(&d.drv), 0);
	// Board code lists static records.
	static resource clash[] = {mem(0xf0006080, 0xf000617f)}; // straddles the claim
	static platform_device a, b, c;
	for (auto [p, id] : {std::pair{&a, 1}, std::pair{&b, 2}, std::pair{&c, 3}}) {
		*p = {};
		p->name = "member";
		p->id = id;
		// The records are static storage, so dropping the last reference has nothing to free.
		p->dev.release = [](device *) {};
	}
	// Only the last device carries the clashing window; the first two are added and bound before
	// the failure, which gives the rollback something to undo.
	c.resource = clash;
	c.num_resources = 1;
	platform_device *devs[] = {&a, &b, &c};
	EXPECT_EQ(platform_add_devices(devs, 3), -EBUSY);
	EXPECT_EQ(d.probed, (std::vector<std::string>{"member.1", "member.2"}));
	// Rollback runs newest first, and each removal reaches the driver because both devices were
	// bound.
	EXPECT_EQ(d.removed, (std::vector<std::string>{"member.2", "member.1"}));
	EXPECT_EQ(platform_add_devices(devs, 0), 0);
	platform_driver_unregister(&d.drv);
	release_resource(&busy);
}

TEST(platform_driver, id_tables_take_precedence_over_names)
{
	static const platform_device_id ids[] = {{"uart-a", 1}, {"uart-b", 2}, {"", 0}};
	recording_driver by_table("uart-c", ids);
	ASSERT_EQ(platform_driver_register(&by_table.drv), 0);
	struct {
		const char *name;
		bool bound;
		u32 data;
	} cases[] = {
		{"uart-b", true, 2},
		{"uart-c", false, 0}, // the driver's own name is not in its table
		{"other", false, 0},
	};
	for (auto &c : cases) {
		platform_device *p = platform_device_alloc(c.name, -1);
		ASSERT_EQ(platform_device_add(p), 0);
		// Matching runs inside the add, so the binding can be checked straight away.
		EXPECT_EQ(p->dev.driver == &by_table.drv.driver, c.bound) << c.name;
		if (c.bound) {
			// The bus leaves a pointer to the matching table entry in the device; data 2 for
			// uart-b shows that it is the second entry and not simply the start of the table.
			ASSERT_NE(p->id_entry, nullptr);
			EXPECT_EQ(p->id_entry->driver_data, c.data);
		}
		platform_device_unregister(p);
	}
	platform_driver_unregister(&by_table.drv);

	// Without a table the record's name decides, whatever the instance,
	// and a device present first binds when its driver arrives.
	platform_device *p = platform_device_alloc("plain", 0);
	ASSERT_EQ(platform_device_add(p), 0);
	recording_driver by_name("plain");
	ASSERT_EQ(platform_driver_register(&by_name.drv), 0);
	// The driver name is compared with the record's name "plain", not with the device name
	// "plain.0" that carries the instance.
	EXPECT_EQ(by_name.probed, std::vector<std::string>{"plain.0"});
	// "plainer" begins with the driver's name, so this device would bind if only a prefix were
	// compared.
	platform_device *q = platform_device_alloc("plainer", -1);
	ASSERT_EQ(platform_device_add(q), 0);
	EXPECT_EQ(q->dev.driver, nullptr);
	platform_driver_unregister(&by_name.drv);
	EXPECT_EQ(by_name.removed, std::vector<std::string>{"plain.0"});
	// Unregistering the driver detaches the device but leaves it on the bus, so p is still valid
	// here and needs its own unregister.
	EXPECT_EQ(p->dev.driver, nullptr);
	platform_device_unregister(p);
	platform_device_unregister(q);
}

TEST(platform_driver, one_shot_probing_binds_only_devices_present_now)
{
	platform_device *early = platform_device_alloc("once", 0);
	ASSERT_EQ(platform_device_add(early), 0);
	recording_driver d("once");
	// The probe function is taken out of the driver and handed over as an argument, leaving the
	// call below as the only way it can be reached.
	int (*probe)(platform_device *) = d.drv.probe;
	d.drv.probe = nullptr;
	ASSERT_EQ(platform_driver_probe(&d.drv, probe), 0);
	EXPECT_EQ(d.probed, std::vector<std::string>{"once.0"});
	// With this flag set, sysfs offers no bind and unbind files for the driver, so user space
	// cannot ask for a later probe by hand.
	EXPECT_TRUE(d.drv.driver.suppress_bind_attrs);
	platform_device *late = platform_device_alloc("once", 1);
	ASSERT_EQ(platform_device_add(late), 0);
	EXPECT_EQ(late->dev.driver, nullptr);
	// Calling the driver core's hook directly shows that, even if a bind were attempted, it is
	// refused once the single round is over.
	EXPECT_EQ(d.drv.driver.probe(&late->dev), -ENXIO);
	platform_device_unregister(late);
	platform_driver_unregister(&d.drv);
	platform_device_unregister(early);

	// Nothing to bind: the driver does not stay registered.
	recording_driver none("nobody");
	probe = none.drv.probe;
	none.drv.probe = nullptr;
	EXPECT_EQ(platform_driver_probe(&none.drv, probe), -ENODEV);
	// The driver core's private data is gone, so there is no unregister to pair with this probe.
	EXPECT_EQ(none.drv.driver.p, nullptr);
}

TEST(platform_device, data_is_copied_and_the_parent_kept)
{
	platform_device *parent = platform_device_alloc("host", -1);
	ASSERT_EQ(platform_device_add(parent), 0);
	int data[3] = {1, 2, 3};
	platform_device *p = platform_device_register_with_data(&parent->dev, "child", 4, data, sizeof(data));
	ASSERT_FALSE(IS_ERR(p));
	// The caller's array changes after registration; the device still reading 1 proves that it
	// holds its own copy.
	data[0] = 9;
	EXPECT_EQ(((int *)p->dev.platform_data)[0], 1);
	EXPECT_EQ(p->dev.parent, &parent->dev);
	EXPECT_STREQ(dev_name(&p->dev), "child.4");
	// Each record has its own DMA mask.
	EXPECT_NE(p->dev.dma_mask, nullptr);
	// The pointers are compared, not the values: two devices may have equal masks but must not
	// share the storage.
	EXPECT_NE(p->dev.dma_mask, parent->dev.dma_mask);
	// The child goes first because it names the other device as its parent.
	platform_device_unregister(p);
	platform_device_unregister(parent);
}

TEST(platform_device, uevent_and_alias_name_the_matched_entry)
{
	static const platform_device_id ids[] = {{"rtc-x", 0}, {"", 0}};
	recording_driver d("rtc", ids);
	ASSERT_EQ(platform_driver_register(&d.drv), 0);
	platform_device *matched = platform_device_alloc("rtc-x", -1), *plain = platform_device_alloc("lonely", 2);
	ASSERT_EQ(platform_device_add(matched), 0);
	ASSERT_EQ(platform_device_add(plain), 0);
	for (auto [p, want] : {std::pair{matched, "MODALIAS=platform:rtc-x"}, std::pair{plain, "MODALIAS=platform:lonely"}}) {
		// Zeroed memory matters here: envp_idx has to start at 0 for the count of one below to
		// hold.
		uevent_env *env = (uevent_env *)kzalloc(sizeof(uevent_env), GFP_KERNEL);
		EXPECT_EQ(platform_bus_type.uevent(&p->dev, env), 0);
		ASSERT_EQ(env->envp_idx, 1);
		EXPECT_STREQ(env->envp[0], want);
		kfree(env);
	}
	char *page = (char *)kzalloc(4096, GFP_KERNEL);
	device_attribute *alias = &platform_bus_type.dev_attrs[0];
	EXPECT_STREQ(alias->attr.name, "modalias");
	// The length is 9 for "platform:", 6 for "lonely" and 1 for the newline, without the
	// terminating null.
	EXPECT_EQ(alias->show(&plain->dev, alias, page), 16);
	EXPECT_STREQ(page, "platform:lonely\n");
	kfree(page);
	platform_device_unregister(matched);
	platform_device_unregister(plain);
	platform_driver_unregister(&d.drv);
}

TEST(platform_device, required_dma_mask_covers_all_memory)
{
	// max_pfn is global, so the value is put back at the end for the tests that follow.
	unsigned long saved = max_pfn;
	// The mask is all ones up to the highest bit of the last address. With 0x10000 pages of 4 KB
	// that address is 0x0fffffff, which is its own mask; one page more makes it 0x10000fff, and
	// the mask grows to 0x1fffffff.
	struct {
		unsigned long pfns;
		u64 mask;
	} cases[] = {
		{0x10000, 0x0fffffffull},   // 256 MB
		{0x20000, 0x1fffffffull},   // 512 MB
		{0x10001, 0x1fffffffull},   // one page more
		{0x100000, 0xffffffffull},  // 4 GB
		{0x180000, 0x1ffffffffull}, // 6 GB: the high word covers frame >> 20
	};
	for (auto &c : cases) {
		max_pfn = c.pfns;
		EXPECT_EQ(dma_get_required_mask(), c.mask) << std::hex << c.pfns;
	}
	max_pfn = saved;
}
