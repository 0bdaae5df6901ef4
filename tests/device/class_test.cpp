// Classes: where class devices live, their device numbers and uevent
// variables, interfaces and iteration.
#include "device_fixture.h"
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/kobject_uevent.h>

namespace {

class ClassTest : public DeviceTest {
protected:
	struct device_class *cls = nullptr;
	std::string cls_name;
	void SetUp() override
	{
		DeviceTest::SetUp();
		static int n;
		cls_name = "tcls" + std::to_string(++n);
		cls = class_create(nullptr, cls_name.c_str());
		ASSERT_FALSE(IS_ERR(cls));
	}
	void TearDown() override
	{
		class_destroy(cls);
		DeviceTest::TearDown();
	}
	std::string c(const std::string &rest) { return "/class/" + cls_name + rest; }
};

TEST_F(ClassTest, class_device_with_a_number)
{
	struct device *d = device_create(cls, nullptr, MKDEV(240, 3), nullptr, "disk!part%d", 1);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_TRUE(exists(mnt, c("/disk!part1").c_str()));
	EXPECT_EQ(read(c("/disk!part1/dev")), "240:3\n");
	EXPECT_EQ(readlink(mnt, "/dev/char/240:3"), "../../class/" + cls_name + "/disk!part1");
	EXPECT_EQ(readlink(mnt, c("/disk!part1/subsystem").c_str()), "../../" + cls_name);
	EXPECT_EQ(read(c("/disk!part1/uevent")), "MAJOR=240\nMINOR=3\nDEVNAME=disk/part1\n");

	struct device *plain = device_create(cls, nullptr, 0, nullptr, "plain");
	ASSERT_FALSE(IS_ERR(plain));
	EXPECT_FALSE(exists(mnt, c("/plain/dev").c_str()));
	EXPECT_EQ(read(c("/plain/uevent")), "");

	device_destroy(cls, MKDEV(240, 3));
	EXPECT_FALSE(exists(mnt, c("/disk!part1").c_str()));
	EXPECT_FALSE(exists(mnt, "/dev/char/240:3"));
	device_unregister(plain);
}

// A class device's name handed on whole (or made by its caller) is kept in
// the device's own record when it fits, else on its own: either way the
// name is one path component, a rename replaces it and the release frees
// what was allocated (the sanitizer sees a stray or missing free).
TEST_F(ClassTest, whole_names_of_any_length_rename_and_release)
{
	for (bool named : {false, true})
	for (size_t len : {1, 7, 15, 22, 23, 24, 31, 40, 100}) {
		std::string name(len, 'n');
		name[0] = '/';
		std::string shown = "!" + name.substr(1);
		struct device *d = named ? device_create_named(cls, nullptr, 0, nullptr, name.c_str(), len)
					 : device_create(cls, nullptr, 0, nullptr, "%s", name.c_str());
		ASSERT_FALSE(IS_ERR(d)) << len;
		EXPECT_EQ(std::string(dev_name(d)), shown);
		EXPECT_TRUE(exists(mnt, c("/" + shown).c_str())) << len;
		EXPECT_EQ(device_rename(d, "renamed"), 0);
		EXPECT_STREQ(dev_name(d), "renamed");
		EXPECT_TRUE(exists(mnt, c("/renamed").c_str())) << len;
		EXPECT_EQ(dev_set_name(d, "again%zu", len), 0);
		EXPECT_EQ(std::string(dev_name(d)), "again" + std::to_string(len));
		device_unregister(d);
		EXPECT_FALSE(exists(mnt, c("/renamed").c_str()));
	}
}

// Everything a run of class devices leaves in sysfs, read from the nodes
// (a lookup's dentries would keep the numbers past the devices' removal):
// the class directory and each device's entries, owed ones made, the
// links under /sys/dev/char of major, and the class's order.
std::vector<std::string> class_run_snapshot(struct device_class *cls, unsigned int major)
{
	std::vector<std::string> out;
	auto entry = [](struct sysfs_node *c) {
		std::string s = std::string(c->s_name) + " " + std::to_string(c->s_ino);
		if (sysfs_type(c) == SYSFS_KOBJ_LINK)
			s += std::string(" -> ") + c->s_target->s_name;
		return s;
	};
	for (struct sysfs_node *c = cls->p->class_subsys.kobj.sd->s_children; c; c = c->s_sibling) {
		out.push_back(entry(c));
		if (sysfs_type(c) != SYSFS_DIR)
			continue;
		sysfs_put(sysfs_get_dirent(c, nullptr, "uevent"));
		for (struct sysfs_node *f = c->s_children; f; f = f->s_sibling)
			out.push_back("  " + entry(f));
	}
	std::string prefix = std::to_string(major) + ":";
	for (struct sysfs_node *c = sysfs_dev_char_kobj->sd->s_children; c; c = c->s_sibling)
		if (!std::strncmp(c->s_name, prefix.c_str(), prefix.size()))
			out.push_back("char " + entry(c));
	class_for_each_device(cls, nullptr, &out, [](struct device *dev, void *data) {
		static_cast<std::vector<std::string> *>(data)->push_back(std::string("class ") + dev_name(dev));
		return 0;
	});
	return out;
}

// A run of class devices made together is what the same calls one by one
// make: names, numbers, targets, events and order. A name or a number
// already taken is refused as the one-by-one call refuses it, and the rest
// of the run is made.
TEST_F(ClassTest, a_run_made_together_is_made_as_one_by_one)
{
	constexpr size_t n = 5;
	std::string names[n];
	const char *ptrs[n];
	size_t lens[n];
	for (size_t i = 0; i < n; i++) {
		names[i] = "run/" + std::to_string(i);
		ptrs[i] = names[i].c_str();
		lens[i] = names[i].size();
	}
	u64 seq = uevent_seqnum_read();
	struct device *one[n];
	for (size_t i = 0; i < n; i++) {
		one[i] = device_create_named(cls, nullptr, MKDEV(243, i), nullptr, ptrs[i], lens[i]);
		ASSERT_FALSE(IS_ERR(one[i]));
	}
	auto want = class_run_snapshot(cls, 243);
	u64 events = uevent_seqnum_read() - seq;
	ASSERT_EQ(want.size(), n * 4 + n + n); // directory, uevent, dev, subsystem; the number; the class
	EXPECT_EQ(want[1], "  uevent " + std::to_string(cls->p->class_subsys.kobj.sd->s_children->s_ino + 1));
	for (struct device *d : one)
		device_unregister(d);

	seq = uevent_seqnum_read();
	struct device *run[n];
	device_create_named_batch(cls, MKDEV(243, 0), n, ptrs, lens, run);
	EXPECT_EQ(class_run_snapshot(cls, 243), want);
	EXPECT_EQ(uevent_seqnum_read() - seq, events);
	for (size_t i = 0; i < n; i++) {
		ASSERT_FALSE(IS_ERR(run[i])) << i;
		EXPECT_EQ(run[i]->devt, MKDEV(243, i));
	}
	EXPECT_EQ(read(c("/run!3/dev")), "243:3\n");
	EXPECT_EQ(readlink(mnt, "/dev/char/243:4"), "../../class/" + cls_name + "/run!4");

	// A taken name (run!1) in one run, a taken number (243:4) in another.
	const char *more[] = {"x0", "run/1", "x2", "x3"};
	size_t more_lens[] = {2, 5, 2, 2};
	struct device *got[4];
	fake_printk_clear();
	device_create_named_batch(cls, MKDEV(244, 0), 2, more, more_lens, got);
	EXPECT_NE(std::strstr(fake_printk_log, "cannot create duplicate filename"), nullptr);
	fake_printk_clear();
	device_create_named_batch(cls, MKDEV(243, 4), 2, more + 2, more_lens + 2, got + 2);
	EXPECT_NE(std::strstr(fake_printk_log, "'/dev/char/243:4'"), nullptr);
	EXPECT_FALSE(IS_ERR(got[0]));
	EXPECT_EQ(PTR_ERR(got[1]), -EEXIST);
	EXPECT_EQ(PTR_ERR(got[2]), -EEXIST);
	EXPECT_FALSE(IS_ERR(got[3]));
	EXPECT_TRUE(exists(mnt, c("/x0").c_str()));
	EXPECT_FALSE(exists(mnt, c("/x2").c_str()));
	EXPECT_EQ(readlink(mnt, "/dev/char/243:5"), "../../class/" + cls_name + "/x3");
	for (struct device *d : {got[0], got[3]})
		device_unregister(d);
	for (struct device *d : run)
		device_unregister(d);
}

// A run's number links and "dev" files where the minor gains a digit or
// the numbers pass into the next major: each spelled in full, as one by
// one.
TEST_F(ClassTest, a_runs_numbers_are_spelled_across_carries)
{
	for (dev_t start : {MKDEV(245, 7), MKDEV(245, 97), MKDEV(245, 99998), MKDEV(246, 1048573)}) {
		constexpr size_t n = 5;
		std::string names[n];
		const char *ptrs[n];
		size_t lens[n];
		for (size_t i = 0; i < n; i++) {
			names[i] = "sp" + std::to_string(MINOR(start)) + "_" + std::to_string(i);
			ptrs[i] = names[i].c_str();
			lens[i] = names[i].size();
		}
		struct device *run[n];
		device_create_named_batch(cls, start, n, ptrs, lens, run);
		for (size_t i = 0; i < n; i++) {
			ASSERT_FALSE(IS_ERR(run[i])) << names[i];
			dev_t devt = start + (dev_t)i;
			std::string text = std::to_string(MAJOR(devt)) + ":" + std::to_string(MINOR(devt));
			EXPECT_EQ(readlink(mnt, ("/dev/char/" + text).c_str()), "../../class/" + cls_name + "/" + names[i]);
			EXPECT_EQ(read(c("/" + names[i] + "/dev")), text + "\n");
		}
		for (struct device *d : run)
			device_unregister(d);
	}
}

// A run without numbers (major 0) has neither "dev" files nor links in
// /sys/dev, as one by one: only "uevent" and "subsystem".
TEST_F(ClassTest, a_run_without_numbers_has_no_number_entries)
{
	constexpr size_t n = 3;
	const char *names[n] = {"u0", "u1", "u2"};
	size_t lens[n] = {2, 2, 2};
	struct device *run[n];
	device_create_named_batch(cls, 0, n, names, lens, run);
	for (size_t i = 0; i < n; i++) {
		ASSERT_FALSE(IS_ERR(run[i])) << names[i];
		std::string dir = c(std::string("/") + names[i]);
		EXPECT_TRUE(exists(mnt, (dir + "/uevent").c_str())) << names[i];
		EXPECT_EQ(readlink(mnt, (dir + "/subsystem").c_str()), "../../" + cls_name);
		EXPECT_FALSE(exists(mnt, (dir + "/dev").c_str())) << names[i];
		EXPECT_FALSE(exists(mnt, ("/dev/char/0:" + std::to_string(i)).c_str())) << names[i];
	}
	for (struct device *d : run)
		device_unregister(d);
}

// An interface being added while a run is made (its mark set) turns the
// run's one-hold join of the class list down: the devices then join one by
// one, and the list holds the run in order all the same.
TEST_F(ClassTest, a_run_joins_the_class_one_by_one_while_an_interface_comes)
{
	constexpr size_t n = 4;
	const char *names[n] = {"j0", "j1", "j2", "j3"};
	size_t lens[n] = {2, 2, 2, 2};
	struct device *run[n];
	cls->p->class_interfaces_busy++;
	device_create_named_batch(cls, MKDEV(247, 0), n, names, lens, run);
	cls->p->class_interfaces_busy--;
	std::vector<std::string> listed;
	class_for_each_device(cls, nullptr, &listed, [](struct device *dev, void *data) {
		static_cast<std::vector<std::string> *>(data)->push_back(dev_name(dev));
		return 0;
	});
	EXPECT_EQ(listed, (std::vector<std::string>{"j0", "j1", "j2", "j3"}));
	for (size_t i = 0; i < n; i++) {
		ASSERT_FALSE(IS_ERR(run[i])) << names[i];
		EXPECT_EQ(readlink(mnt, ("/dev/char/247:" + std::to_string(i)).c_str()),
			  "../../class/" + cls_name + "/" + names[i]);
	}
	for (struct device *d : run)
		device_unregister(d);
}

// A run whose numbers would fall into gaps left by removed devices (too
// short for a directory's run of entries, or just long enough) is made as
// the same devices one by one make it, and the links into the class
// directory hold it as theirs do, while the run lives and after it goes.
TEST_F(ClassTest, a_run_over_gaps_in_the_numbers_is_made_as_one_by_one)
{
	struct sysfs_node *dir = cls->p->class_subsys.kobj.sd;
	int base = atomic_read(&dir->s_count);
	for (size_t gap : {1, 2, 3}) {
		// A numbered device's entries take five numbers, a plain one's three.
		std::string tag = std::to_string(gap);
		struct device *k0 = device_create(cls, nullptr, 0, nullptr, "k0_%zu", gap);
		std::vector<struct device *> holes;
		for (size_t g = 0; g < gap; g++)
			holes.push_back(device_create(cls, nullptr, 0, nullptr, "h%zu_%zu", g, gap));
		struct device *k1 = device_create(cls, nullptr, 0, nullptr, "k1_%zu", gap);
		for (struct device *d : holes)
			device_unregister(d);
		constexpr size_t n = 4;
		std::string names[n];
		const char *ptrs[n];
		size_t lens[n];
		for (size_t i = 0; i < n; i++) {
			names[i] = "g" + tag + "_" + std::to_string(i);
			ptrs[i] = names[i].c_str();
			lens[i] = names[i].size();
		}
		struct device *one[n], *run[n];
		for (size_t i = 0; i < n; i++)
			one[i] = device_create_named(cls, nullptr, MKDEV(248, i), nullptr, ptrs[i], lens[i]);
		auto want = class_run_snapshot(cls, 248);
		int want_refs = atomic_read(&dir->s_count);
		for (struct device *d : one)
			device_unregister(d);
		device_create_named_batch(cls, MKDEV(248, 0), n, ptrs, lens, run);
		EXPECT_EQ(class_run_snapshot(cls, 248), want) << gap;
		EXPECT_EQ(atomic_read(&dir->s_count), want_refs) << gap;
		for (struct device *d : run)
			device_unregister(d);
		device_unregister(k0);
		device_unregister(k1);
		EXPECT_EQ(atomic_read(&dir->s_count), base) << gap;
	}
}

// The number's link and "dev" file spell both parts in full: zero, several
// digits, and the largest of each.
TEST_F(ClassTest, number_names_spell_major_and_minor)
{
	const struct {
		dev_t devt;
		const char *text;
	} cases[] = {{MKDEV(1, 0), "1:0"}, {MKDEV(10, 10), "10:10"}, {MKDEV(4095, 1048575), "4095:1048575"}};
	for (const auto &t : cases) {
		struct device *d = device_create(cls, nullptr, t.devt, nullptr, "n%s", t.text);
		ASSERT_FALSE(IS_ERR(d)) << t.text;
		EXPECT_EQ(readlink(mnt, (std::string("/dev/char/") + t.text).c_str()),
			  "../../class/" + cls_name + "/n" + t.text);
		EXPECT_EQ(read(c(std::string("/n") + t.text + "/dev")), std::string(t.text) + "\n");
		device_destroy(cls, t.devt);
	}
}

// A number already linked under /sys/dev refuses the second device, which
// leaves no entry behind: its directory, files and "subsystem" link go.
TEST_F(ClassTest, a_taken_number_undoes_the_whole_device)
{
	struct device *first = device_create(cls, nullptr, MKDEV(242, 1), nullptr, "first");
	ASSERT_FALSE(IS_ERR(first));
	// Links into the class directory hold its node.
	int class_refs = atomic_read(&cls->p->class_subsys.kobj.sd->s_count);
	struct device *second = device_create(cls, nullptr, MKDEV(242, 1), nullptr, "second");
	EXPECT_EQ(PTR_ERR(second), -EEXIST);
	// Counted before a lookup, whose dentries hold the directory too.
	EXPECT_EQ(atomic_read(&cls->p->class_subsys.kobj.sd->s_count), class_refs);
	EXPECT_FALSE(exists(mnt, c("/second").c_str()));
	EXPECT_EQ(readlink(mnt, "/dev/char/242:1"), "../../class/" + cls_name + "/first");
	device_unregister(first);
}

TEST_F(ClassTest, class_devices_under_a_parent)
{
	// A class device under a bus device lives in the class directory and
	// links to its parent both ways.
	ModelDevice *phys = add_device("phys");
	struct device *top = device_create(cls, &phys->dev, MKDEV(241, 0), nullptr, "top");
	ASSERT_FALSE(IS_ERR(top));
	EXPECT_TRUE(exists(mnt, c("/top").c_str()));
	EXPECT_EQ(readlink(mnt, c("/top/device").c_str()), "../../../devices/phys");
	EXPECT_EQ(readlink(mnt, ("/devices/phys/" + cls_name + ":top").c_str()), "../../class/" + cls_name + "/top");
	EXPECT_EQ(read(c("/top/uevent")),
		  "MAJOR=241\nMINOR=0\nDEVNAME=top\nPHYSDEVPATH=/devices/phys\nPHYSDEVBUS=" + bus_name + "\n");

	// One under a device of its own class lives below it, is linked from
	// the class directory, and its "device" link skips to the bus device.
	struct device *sub = device_create(cls, top, 0, nullptr, "sub");
	ASSERT_FALSE(IS_ERR(sub));
	EXPECT_TRUE(exists(mnt, c("/top/sub").c_str()));
	EXPECT_EQ(readlink(mnt, c("/sub").c_str()), "top/sub");
	EXPECT_EQ(readlink(mnt, c("/top/sub/device").c_str()), "../../../../devices/phys");

	device_unregister(sub);
	device_unregister(top);
	EXPECT_FALSE(exists(mnt, ("/devices/phys/" + cls_name + ":top").c_str()));
	device_unregister(&phys->dev);
}

TEST_F(ClassTest, create_refuses_a_missing_class)
{
	struct device *d = device_create((struct device_class *)ERR_PTR(-ENOMEM), nullptr, 0, nullptr, "x");
	EXPECT_EQ(PTR_ERR(d), -ENODEV);
	d = device_create(nullptr, nullptr, 0, nullptr, "x");
	EXPECT_EQ(PTR_ERR(d), -ENODEV);
	class_destroy((struct device_class *)ERR_PTR(-ENOMEM));
}

ssize_t attr_name_show(struct device *, struct device_attribute *attr, char *buf)
{
	size_t n = strlen(attr->attr.name);
	memcpy(buf, attr->attr.name, n);
	buf[n] = '\n';
	return (ssize_t)n + 1;
}

// A class's device attributes: a few and more than go in at once are all
// made, and a clash among them refuses the device and leaves nothing of it.
// The driver data handed to device_create is the device's.
TEST_F(ClassTest, class_attributes_all_or_none)
{
	static const char *const many[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9",
					   "b0", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9"};
	const struct {
		const char *what;
		std::vector<const char *> names;
		int rc;
	} cases[] = {
		{"one", {"one"}, 0},
		{"three", {"x", "y", "z"}, 0},
		{"sixteen", std::vector<const char *>(many, many + 16), 0},
		{"seventeen", std::vector<const char *>(many, many + 17), 0},
		{"twenty", std::vector<const char *>(many, many + 20), 0},
		{"clash", {"p", "q", "p"}, -EEXIST},
		{"clash late", std::vector<const char *>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9",
							 "b0", "b1", "b2", "b3", "b4", "b5", "b6", "a0"},
		 -EEXIST},
		{"clash with own file", {"r", "uevent"}, -EEXIST},
	};
	int data;
	for (const auto &t : cases) {
		std::vector<struct device_attribute> attrs;
		for (const char *n : t.names)
			attrs.push_back({{n, nullptr, 0444}, attr_name_show, nullptr});
		attrs.push_back({});
		cls->dev_attrs = attrs.data();
		struct device *d = device_create(cls, nullptr, 0, &data, "dev");
		if (t.rc) {
			EXPECT_EQ(PTR_ERR(d), t.rc) << t.what;
			EXPECT_FALSE(exists(mnt, c("/dev").c_str())) << t.what;
			continue;
		}
		ASSERT_FALSE(IS_ERR(d)) << t.what;
		EXPECT_EQ(dev_get_drvdata(d), &data) << t.what;
		for (const char *n : t.names)
			EXPECT_EQ(read(c("/dev/") + n), std::string(n) + "\n") << t.what;
		device_unregister(d);
		EXPECT_FALSE(exists(mnt, c("/dev").c_str())) << t.what;
	}
	cls->dev_attrs = nullptr;
}

std::vector<std::string> intf_log;
int intf_add(struct device *dev, struct class_interface *) { return intf_log.push_back("+" + std::string(dev_name(dev))), 0; }
void intf_remove(struct device *dev, struct class_interface *) { intf_log.push_back("-" + std::string(dev_name(dev))); }

TEST_F(ClassTest, interfaces_see_every_device_in_order)
{
	std::vector<struct device *> devs;
	for (const char *n : {"c1", "c2", "c3"})
		devs.push_back(device_create(cls, nullptr, 0, nullptr, "%s", n));
	intf_log.clear();
	struct class_interface intf = {{nullptr, nullptr}, cls, intf_add, intf_remove};
	ASSERT_EQ(class_interface_register(&intf), 0);
	EXPECT_EQ(intf_log, (std::vector<std::string>{"+c1", "+c2", "+c3"}));
	struct device *late = device_create(cls, nullptr, 0, nullptr, "c4");
	device_unregister(devs[1]);
	EXPECT_EQ(intf_log, (std::vector<std::string>{"+c1", "+c2", "+c3", "+c4", "-c2"}));
	intf_log.clear();
	class_interface_unregister(&intf);
	EXPECT_EQ(intf_log, (std::vector<std::string>{"-c1", "-c3", "-c4"}));

	struct class_interface orphan = {{nullptr, nullptr}, nullptr, intf_add, intf_remove};
	EXPECT_EQ(class_interface_register(&orphan), -ENODEV);
	EXPECT_EQ(class_interface_register(nullptr), -ENODEV);
	for (struct device *d : {devs[0], devs[2], late})
		device_unregister(d);
}

// With two interfaces and one of them gone, a new device is still told
// to the other, once; with none left it is told to nobody.
TEST_F(ClassTest, devices_joining_after_interfaces_come_and_go)
{
	intf_log.clear();
	struct class_interface one = {{nullptr, nullptr}, cls, intf_add, intf_remove};
	struct class_interface two = {{nullptr, nullptr}, cls, intf_add, intf_remove};
	ASSERT_EQ(class_interface_register(&one), 0);
	ASSERT_EQ(class_interface_register(&two), 0);
	class_interface_unregister(&one);
	struct device *a = device_create(cls, nullptr, 0, nullptr, "ja");
	EXPECT_EQ(intf_log, (std::vector<std::string>{"+ja"}));
	class_interface_unregister(&two);
	EXPECT_EQ(intf_log, (std::vector<std::string>{"+ja", "-ja"}));
	intf_log.clear();
	struct device *b = device_create(cls, nullptr, 0, nullptr, "jb");
	device_unregister(a);
	EXPECT_TRUE(intf_log.empty());
	ASSERT_EQ(class_interface_register(&one), 0);
	EXPECT_EQ(intf_log, (std::vector<std::string>{"+jb"}));
	class_interface_unregister(&one);
	device_unregister(b);
}

// device_destroy finds the device by its number: only that one goes, an
// absent number changes nothing, and a device already deleted while an
// iterator still stands on it is not found again.
TEST_F(ClassTest, destroy_by_number_takes_only_that_device)
{
	for (u32 i = 0; i < 4; i++)
		ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, MKDEV(244, i), nullptr, "d%u", i)));
	device_destroy(cls, MKDEV(244, 9));
	device_destroy(cls, MKDEV(245, 1));
	for (const char *n : {"/d0", "/d1", "/d2", "/d3"})
		EXPECT_TRUE(exists(mnt, c(n).c_str())) << n;

	struct class_dev_iter iter;
	class_dev_iter_init(&iter, cls, nullptr, nullptr);
	struct device *d = class_dev_iter_next(&iter);
	d = class_dev_iter_next(&iter);
	ASSERT_EQ(d->devt, MKDEV(244, 1));
	device_destroy(cls, MKDEV(244, 1));
	EXPECT_FALSE(exists(mnt, c("/d1").c_str()));
	EXPECT_FALSE(exists(mnt, "/dev/char/244:1"));
	device_destroy(cls, MKDEV(244, 1)); // the dead node still linked is passed over
	d = class_dev_iter_next(&iter);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(dev_name(d), "d2");
	class_dev_iter_exit(&iter);

	for (u32 i : {0u, 2u, 3u}) {
		device_destroy(cls, MKDEV(244, i));
		EXPECT_FALSE(exists(mnt, c("/d" + std::to_string(i)).c_str())) << i;
	}

	// Numbers without a major have no /sys/dev link and may repeat: the
	// oldest device of the number goes first.
	for (const char *n : {"first", "second"})
		ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, MKDEV(0, 7), nullptr, "%s", n)));
	device_destroy(cls, MKDEV(0, 7));
	EXPECT_FALSE(exists(mnt, c("/first").c_str()));
	EXPECT_TRUE(exists(mnt, c("/second").c_str()));
	device_destroy(cls, MKDEV(0, 7));
	EXPECT_FALSE(exists(mnt, c("/second").c_str()));
}

TEST_F(ClassTest, iteration_filters_and_stops)
{
	static const struct device_kind kind_a = {"a", nullptr, nullptr, nullptr, nullptr};
	std::vector<struct device *> devs;
	for (int i = 0; i < 4; i++) {
		struct device *d = device_create(cls, nullptr, 0, nullptr, "i%d", i);
		d->type = i % 2 ? &kind_a : nullptr;
		devs.push_back(d);
	}
	struct class_dev_iter iter;
	std::vector<std::string> seen;
	class_dev_iter_init(&iter, cls, nullptr, &kind_a);
	for (struct device *d; (d = class_dev_iter_next(&iter)) != nullptr;)
		seen.push_back(dev_name(d));
	class_dev_iter_exit(&iter);
	EXPECT_EQ(seen, (std::vector<std::string>{"i1", "i3"}));

	// Stops at the first non-zero answer (the third device), after the start.
	seen.clear();
	int r = class_for_each_device(cls, devs[0], &seen, [](struct device *d, void *data) {
		auto *v = static_cast<std::vector<std::string> *>(data);
		v->push_back(dev_name(d));
		return v->size() == 2 ? 7 : 0;
	});
	EXPECT_EQ(r, 7);
	EXPECT_EQ(seen, (std::vector<std::string>{"i1", "i2"}));

	struct device_class never = {};
	never.name = "never";
	unsigned warns = host_warn_count;
	EXPECT_EQ(class_for_each_device(&never, nullptr, nullptr, nullptr), -EINVAL);
	EXPECT_EQ(class_find_device(&never, nullptr, nullptr, nullptr), nullptr);
	EXPECT_EQ(host_warn_count, warns + 2);
	for (struct device *d : devs) {
		d->type = nullptr;
		device_unregister(d);
	}
}

TEST_F(DeviceTest, block_class_lives_at_the_root)
{
	struct device_class *blk = class_create(nullptr, "block");
	ASSERT_FALSE(IS_ERR(blk));
	EXPECT_TRUE(exists(mnt, "/block"));
	EXPECT_FALSE(exists(mnt, "/class/block"));
	class_destroy(blk);
	EXPECT_FALSE(exists(mnt, "/block"));
}

} // namespace
