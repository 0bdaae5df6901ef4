// Devices themselves: failed adds, children, renaming and moving class
// devices, root devices, the uevent file and shutdown.
#include "device_fixture.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>

namespace {

TEST_F(DeviceTest, a_failed_add_undoes_itself)
{
	ModelDevice *parent = add_device("par", false);
	u32 parent_refs = atomic_read(&parent->dev.kobj.kref.refcount);
	ModelDevice *first = add_device("dup", false, &parent->dev);

	ModelDevice m;
	m.name = "dup";
	m.dev.init_name = "dup";
	m.dev.parent = &parent->dev;
	m.dev.release = [](struct device *dev) { container_of(dev, ModelDevice, dev)->released = true; };
	EXPECT_EQ(device_register(&m.dev), -EEXIST);
	EXPECT_EQ(m.dev.p, nullptr);
	EXPECT_EQ(m.dev.init_name, nullptr);
	put_device(&m.dev);
	EXPECT_TRUE(m.released);

	// Unnamed: refused before anything is made.
	ModelDevice unnamed;
	unnamed.dev.release = [](struct device *) {};
	EXPECT_EQ(device_register(&unnamed.dev), -EINVAL);
	put_device(&unnamed.dev);

	device_unregister(&first->dev);
	EXPECT_EQ((u32)atomic_read(&parent->dev.kobj.kref.refcount), parent_refs);
	device_unregister(&parent->dev);
}

// The private part is not cleared when it is made: each member must be
// written. A fresh device is on none of its lists and has no driver data
// (the sanitizer's allocator fills new memory with non-zero bytes).
TEST_F(DeviceTest, a_new_private_part_is_on_no_list)
{
	ModelDevice *parent = add_device("prv", false);
	ModelDevice *child = add_device("prvkid", false, &parent->dev);
	for (struct device *d : {&parent->dev, &child->dev}) {
		ASSERT_NE(d->p, nullptr);
		EXPECT_FALSE(klist_node_attached(&d->p->knode_driver)) << dev_name(d);
		EXPECT_FALSE(klist_node_attached(&d->p->knode_bus)) << dev_name(d);
		EXPECT_EQ(dev_get_drvdata(d), nullptr) << dev_name(d);
		EXPECT_EQ(d->p->device, d) << dev_name(d);
	}
	EXPECT_FALSE(klist_node_attached(&parent->dev.p->knode_parent));
	EXPECT_TRUE(klist_node_attached(&child->dev.p->knode_parent));
	device_unregister(&child->dev);
	device_unregister(&parent->dev);
}

// A class device made by device_create is not cleared whole either: what
// its making leaves alone must read as nothing.
TEST_F(DeviceTest, a_created_device_starts_with_nothing_of_its_own)
{
	struct device_class *cls = class_create(nullptr, "frcls");
	ASSERT_FALSE(IS_ERR(cls));
	struct device *d = device_create(cls, nullptr, MKDEV(243, 2), nullptr, "fr0");
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d->init_name, nullptr);
	EXPECT_EQ(d->type, nullptr);
	EXPECT_EQ(d->bus, nullptr);
	EXPECT_EQ(d->driver, nullptr);
	EXPECT_EQ(d->platform_data, nullptr);
	EXPECT_EQ(d->groups, nullptr);
	EXPECT_EQ(d->dma_mask, nullptr);
	EXPECT_EQ(d->coherent_dma_mask, 0u);
	EXPECT_EQ(d->archdata.of_node, nullptr);
	EXPECT_EQ(d->archdata.dma_ops, nullptr);
	EXPECT_EQ(d->archdata.dma_offset, 0u);
	EXPECT_EQ(d->power.flags, 0u);
	EXPECT_FALSE(klist_node_attached(&d->p->knode_bus));
	EXPECT_TRUE(klist_node_attached(&d->knode_class));
	EXPECT_EQ(read("/class/frcls/fr0/uevent"), "MAJOR=243\nMINOR=2\nDEVNAME=fr0\n");
	device_destroy(cls, MKDEV(243, 2));
	class_destroy(cls);
}

TEST_F(DeviceTest, children_in_order)
{
	ModelDevice *parent = add_device("par", false);
	std::vector<ModelDevice *> kids;
	for (const char *n : {"k1", "k2", "k3"})
		kids.push_back(add_device(n, false, &parent->dev));
	EXPECT_TRUE(exists(mnt, "/devices/par/k2"));
	std::vector<std::string> seen;
	int r = device_for_each_child(&parent->dev, &seen, [](struct device *d, void *data) {
		static_cast<std::vector<std::string> *>(data)->push_back(dev_name(d));
		return 0;
	});
	EXPECT_EQ(r, 0);
	EXPECT_EQ(seen, (std::vector<std::string>{"k1", "k2", "k3"}));
	auto is_k2 = [](struct device *d, void *) { return (int)(strcmp(dev_name(d), "k2") == 0); };
	struct device *found = device_find_child(&parent->dev, nullptr, is_k2);
	EXPECT_EQ(found, &kids[1]->dev);
	put_device(found);

	ModelDevice never;
	EXPECT_EQ(device_find_child(&never.dev, nullptr, is_k2), nullptr);
	EXPECT_EQ(device_for_each_child(&never.dev, nullptr, nullptr), 0);
	for (ModelDevice *k : kids)
		device_unregister(&k->dev);
	device_unregister(&parent->dev);
}

TEST_F(DeviceTest, rename_and_move_a_class_device)
{
	struct device_class *cls = class_create(nullptr, "mvcls");
	ASSERT_FALSE(IS_ERR(cls));
	ModelDevice *a = add_device("pa", false);
	ModelDevice *b = add_device("pb", false);
	struct device *d = device_create(cls, &a->dev, 0, nullptr, "c0");
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_TRUE(exists(mnt, "/devices/pa/mvcls:c0"));

	EXPECT_EQ(device_rename(d, "c1"), 0);
	EXPECT_TRUE(exists(mnt, "/class/mvcls/c1"));
	EXPECT_FALSE(exists(mnt, "/devices/pa/mvcls:c0"));
	EXPECT_EQ(readlink(mnt, "/devices/pa/mvcls:c1"), "../../class/mvcls/c1");

	EXPECT_EQ(device_move(d, &b->dev), 0);
	EXPECT_EQ(d->parent, &b->dev);
	EXPECT_FALSE(exists(mnt, "/devices/pa/mvcls:c1"));
	EXPECT_EQ(readlink(mnt, "/devices/pb/mvcls:c1"), "../../class/mvcls/c1");
	EXPECT_EQ(readlink(mnt, "/class/mvcls/c1/device"), "../../../devices/pb");

	device_unregister(d);
	EXPECT_FALSE(exists(mnt, "/devices/pb/mvcls:c1"));
	device_unregister(&a->dev);
	device_unregister(&b->dev);
	class_destroy(cls);
	EXPECT_FALSE(exists(mnt, "/class/mvcls"));
}

TEST_F(DeviceTest, root_devices)
{
	struct device *root = root_device_register("rootx");
	ASSERT_FALSE(IS_ERR(root));
	EXPECT_TRUE(exists(mnt, "/devices/rootx"));
	EXPECT_FALSE(exists(mnt, "/devices/rootx/module"));
	root_device_unregister(root);
	EXPECT_FALSE(exists(mnt, "/devices/rootx"));
}

TEST_F(DeviceTest, uevent_file_sends_what_it_is_told)
{
	ModelDevice *a = add_device("ue1");
	struct {
		const char *text;
		bool warned;
	} cases[] = {{"change\n", false}, {"remove", false}, {"bogus\n", true}};
	for (const auto &c : cases) {
		fake_printk_clear();
		u64 seq = uevent_seqnum_read();
		EXPECT_EQ(write("/devices/ue1/uevent", c.text), (ssize_t)strlen(c.text)) << c.text;
		EXPECT_EQ(uevent_seqnum_read(), seq + 1) << c.text;
		bool warned = strstr(fake_printk_log, (bus_name + " ue1: uevent: unsupported action-string").c_str());
		EXPECT_EQ(warned, c.warned) << c.text;
	}
	device_unregister(&a->dev);

	// A device with neither bus nor class shows no variables.
	ModelDevice *plain = add_device("plain", false);
	EXPECT_EQ(read("/devices/plain/uevent"), "");
	device_unregister(&plain->dev);
}

std::vector<std::string> shut;
void note_shutdown(struct device *dev) { shut.push_back(dev_name(dev)); }

TEST_F(DeviceTest, shutdown_runs_newest_device_first)
{
	ModelDriver d("drv", "sh", &bus);
	d.drv.shutdown = note_shutdown;
	ASSERT_EQ(driver_register(&d.drv), 0);
	ModelDevice *a = add_device("sh1");
	ModelDevice *b = add_device("sh2");
	ModelDevice *unbound = add_device("zz");
	shut.clear();
	devices_shutdown_all();
	EXPECT_EQ(shut, (std::vector<std::string>{"sh2", "sh1"}));

	// The bus's own shutdown goes first when it has one.
	bus.shutdown = [](struct device *dev) { shut.push_back(std::string("bus:") + dev_name(dev)); };
	shut.clear();
	devices_shutdown_all();
	EXPECT_EQ(shut, (std::vector<std::string>{"bus:zz", "bus:sh2", "bus:sh1"}));
	bus.shutdown = nullptr;
	for (ModelDevice *m : {a, b, unbound})
		device_unregister(&m->dev);
	driver_unregister(&d.drv);
}

} // namespace
