// System devices: classes under /sys/devices/system, the hooks of their
// drivers, the class-wide suspend (with its undo), resume and shutdown
// walks, the generic number files, and the cpu class.
#include "device_fixture.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <orvane/cpu.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/sysdev.h>

namespace {

// The hooks of the classes and of the drivers all append here through logged(), so the order of
// the entries is the order of the calls across both. Tests clear it after their set-up, to compare
// only the calls they cause themselves.
std::vector<std::string> sd_log;

// A class whose hooks (and its drivers') log "<hook>:<who>:<device>"; the
// hooks listed in fail answer -EIO.
struct LogClass {
	// Owns the text that cls.name points into, so it must neither change nor move while the class
	// is registered.
	std::string name;
	struct sysdev_class cls {};
	// A null cls marks a slot as not registered. TearDown goes by that, so a test that unregisters
	// a device itself has to clear the field.
	struct sysdev devs[2] {};
};

struct LogDriver {
	struct sysdev_driver drv {};
	std::string name;
	struct sysdev_class *cls_of = nullptr; // for the teardown
};

// Entries are matched against the whole log text, such as "suspend:d:sdtsa0", so one call on one
// device can be made to fail.
std::vector<std::string> fail_hooks;
// This list and the next own what make_driver and make_class allocate, and TearDown frees it.
std::vector<LogDriver *> drivers;
std::vector<LogClass *> classes;

// The entry is logged before the failure is decided, so a failing call is in the log too and a
// test can look for what came after it.
int logged(const std::string &what)
{
	sd_log.push_back(what);
	for (auto &f : fail_hooks)
		if (f == what)
			return -EIO;
	return 0;
}

std::string dev_of(struct sysdev *dev) { return kobject_name(&dev->kobj); }

// The driver hooks find their record by the hook's own pointer: each driver
// gets its own set through these templates.
template <int N> struct DrvHooks {
	// A hook is handed the device but not the driver, so the record is found through N. Two
	// drivers in use at once need different numbers, or the later would take over the earlier
	// one's name.
	static LogDriver *me;
	static int add(struct sysdev *d) { return logged("add:" + me->name + ":" + dev_of(d)); }
	static int remove(struct sysdev *d) { return logged("remove:" + me->name + ":" + dev_of(d)); }
	static void shutdown(struct sysdev *d) { logged("shutdown:" + me->name + ":" + dev_of(d)); }
	static int suspend(struct sysdev *d, u32) { return logged("suspend:" + me->name + ":" + dev_of(d)); }
	static int resume(struct sysdev *d) { return logged("resume:" + me->name + ":" + dev_of(d)); }
};
template <int N> LogDriver *DrvHooks<N>::me;

// Only prepares the driver. The test sets cls_of and registers it, and TearDown needs cls_of to
// unregister it again.
template <int N> LogDriver *make_driver(const char *name)
{
	auto *l = new LogDriver;
	l->name = name;
	// Has to be set before registration, which already calls add for the devices present, and that
	// hook reads the name through me.
	DrvHooks<N>::me = l;
	l->drv.add = DrvHooks<N>::add;
	l->drv.remove = DrvHooks<N>::remove;
	l->drv.shutdown = DrvHooks<N>::shutdown;
	l->drv.suspend = DrvHooks<N>::suspend;
	l->drv.resume = DrvHooks<N>::resume;
	drivers.push_back(l);
	return l;
}

void cls_shutdown(struct sysdev *d) { logged("shutdown:class:" + dev_of(d)); }
int cls_suspend(struct sysdev *d, u32) { return logged("suspend:class:" + dev_of(d)); }
int cls_resume(struct sysdev *d) { return logged("resume:class:" + dev_of(d)); }

class SysdevTest : public DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		sd_log.clear();
		fail_hooks.clear();
	}
	void TearDown() override
	{
		// A null link means the driver was never registered, and an empty one that the test has
		// unregistered it already. Only drivers still linked are unregistered, and this comes
		// before their classes and devices go.
		for (LogDriver *l : drivers)
			if (l->drv.entry.next && !list_empty(&l->drv.entry))
				sysdev_driver_unregister(l->cls_of, &l->drv);
		for (LogClass *c : classes) {
			for (auto &d : c->devs)
				if (d.cls)
					sysdev_unregister(&d);
			sysdev_class_unregister(&c->cls);
			delete c;
		}
		for (LogDriver *l : drivers)
			delete l;
		classes.clear();
		drivers.clear();
		DeviceTest::TearDown();
	}
	// A registered class with `ndevs` devices, ids 0 and up.
	LogClass *make_class(const std::string &name, int ndevs)
	{
		auto *c = new LogClass;
		c->name = name;
		// Taken from the copy inside the heap record, not from the parameter, which may be a
		// temporary.
		c->cls.name = c->name.c_str();
		c->cls.shutdown = cls_shutdown;
		c->cls.suspend = cls_suspend;
		c->cls.resume = cls_resume;
		EXPECT_EQ(sysdev_class_register(&c->cls), 0);
		// LogClass has two slots, so ndevs may be at most 2.
		for (int i = 0; i < ndevs; i++) {
			c->devs[i].id = (u32)i;
			// Must be set before the registration: a device without a class is refused, as
			// MisuseIsReported shows.
			c->devs[i].cls = &c->cls;
			EXPECT_EQ(sysdev_register(&c->devs[i]), 0);
		}
		classes.push_back(c);
		return c;
	}
};

} // namespace

TEST_F(SysdevTest, DevicesShowUnderTheirClassAndDriversHookEveryDevice)
{
	LogClass *c = make_class("sdtclk", 1);
	EXPECT_TRUE(exists(mnt, "devices/system/sdtclk/sdtclk0"));

	// The second slot is filled by hand, before the driver exists, so that registering the driver
	// has two devices to announce.
	c->devs[1].id = 1;
	c->devs[1].cls = &c->cls;
	ASSERT_EQ(sysdev_register(&c->devs[1]), 0);
	LogDriver *a = make_driver<1>("a");
	a->cls_of = &c->cls;
	ASSERT_EQ(sysdev_driver_register(&c->cls, &a->drv), 0);
	EXPECT_EQ(sd_log, (std::vector<std::string>{"add:a:sdtclk0", "add:a:sdtclk1"})) << "set order";

	sd_log.clear();
	// The driver hears of the device's removal here, and of sdtclk0 only when it is unregistered
	// itself, which gives the order of the log below.
	sysdev_unregister(&c->devs[1]);
	c->devs[1].cls = nullptr;
	EXPECT_FALSE(exists(mnt, "devices/system/sdtclk/sdtclk1"));
	sysdev_driver_unregister(&c->cls, &a->drv);
	EXPECT_EQ(sd_log, (std::vector<std::string>{"remove:a:sdtclk1", "remove:a:sdtclk0"}));
	EXPECT_TRUE(list_empty(&a->drv.entry));
}

TEST_F(SysdevTest, MisuseIsReported)
{
	struct sysdev orphan {};
	EXPECT_EQ(sysdev_register(&orphan), -EINVAL);

	LogDriver *a = make_driver<2>("b");
	// The count runs on across tests, so the check is for one more than before.
	unsigned warns = host_warn_count;
	EXPECT_EQ(sysdev_driver_register(nullptr, &a->drv), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "invalid class passed to sysdev_driver_register"), nullptr);
	EXPECT_EQ(host_warn_count, warns + 1);

	// A link that looks to be on a list already is warned about, and the
	// registration goes on.
	LogClass *c = make_class("sdtmis", 1);
	struct list_head elsewhere;
	// list_empty() asks whether next points back at the entry itself. Pointing it at another head
	// makes the unregistered driver look linked.
	a->drv.entry.next = a->drv.entry.prev = &elsewhere;
	fake_printk_clear();
	sd_log.clear();
	a->cls_of = &c->cls;
	EXPECT_EQ(sysdev_driver_register(&c->cls, &a->drv), 0);
	EXPECT_NE(strstr(fake_printk_log, "has already been registered to a class"), nullptr);
	EXPECT_EQ(sd_log, (std::vector<std::string>{"add:b:sdtmis0"}));
}

TEST_F(SysdevTest, SuspendFailureIsUndoneNewestFirst)
{
	LogClass *first = make_class("sdtsa", 1);
	make_class("sdtsb", 2);
	LogDriver *d = make_driver<3>("d");
	d->cls_of = &first->cls;
	ASSERT_EQ(sysdev_driver_register(&first->cls, &d->drv), 0);
	sd_log.clear();

	// Interrupts stay off for every suspend and resume below, including the failing ones, until
	// the end of the test.
	local_irq_disable();
	EXPECT_EQ(sysdev_suspend(3), 0);
	EXPECT_EQ(sysdev_resume(), 0);
	// Suspend walks the classes last to first; resume first to last.
	EXPECT_EQ(sd_log, (std::vector<std::string>{
				  "suspend:class:sdtsb0", "suspend:class:sdtsb1", "suspend:d:sdtsa0",
				  "suspend:class:sdtsa0", "resume:class:sdtsa0", "resume:d:sdtsa0",
				  "resume:class:sdtsb0", "resume:class:sdtsb1"}));

	// Suspend visits sdtsb0, sdtsb1, then sdtsa0, the driver before the class. If d fails, nothing
	// of sdtsa0 is undone. If the class fails on sdtsa0, d has already suspended and is resumed
	// first. If it fails on sdtsb1, only sdtsb0 is resumed and sdtsa0 was never reached.
	struct Case {
		const char *fail;
		const char *message;
		std::vector<std::string> undo; // what follows the failing call
	} cases[] = {
		{"suspend:d:sdtsa0", "Class driver suspend failed for sdtsa0",
		 {"resume:class:sdtsb0", "resume:class:sdtsb1"}},
		{"suspend:class:sdtsa0", "Class suspend failed for sdtsa0",
		 {"resume:d:sdtsa0", "resume:class:sdtsb0", "resume:class:sdtsb1"}},
		{"suspend:class:sdtsb1", "Class suspend failed for sdtsb1", {"resume:class:sdtsb0"}},
	};
	for (const Case &c : cases) {
		sd_log.clear();
		fail_hooks = {c.fail};
		fake_printk_clear();
		EXPECT_EQ(sysdev_suspend(3), -EIO) << c.fail;
		EXPECT_NE(strstr(fake_printk_log, c.message), nullptr) << c.fail;
		// The failing call is itself in the log, so the undo is what stands behind it.
		auto at = std::find(sd_log.begin(), sd_log.end(), c.fail);
		ASSERT_NE(at, sd_log.end()) << c.fail;
		EXPECT_EQ(std::vector<std::string>(at + 1, sd_log.end()), c.undo) << c.fail;
	}
	local_irq_enable();
}

TEST_F(SysdevTest, ShutdownRunsDriversThenClassPerDeviceLastClassFirst)
{
	LogClass *first = make_class("sdtha", 1);
	LogClass *second = make_class("sdthb", 1);
	LogDriver *d = make_driver<4>("e");
	d->cls_of = &second->cls;
	// Only the second class has a driver, so the log shows both the order within a device and the
	// order of the classes.
	ASSERT_EQ(sysdev_driver_register(&second->cls, &d->drv), 0);
	(void)first;
	sd_log.clear();
	sysdev_classes_shutdown();
	EXPECT_EQ(sd_log, (std::vector<std::string>{"shutdown:e:sdthb0", "shutdown:class:sdthb0",
						   "shutdown:class:sdtha0"}));
}

TEST_F(SysdevTest, GenericNumberFiles)
{
	int ivar = 7;
	unsigned long uvar = 0;
	// Ties the attribute to the variable it shows and stores. The variables are locals, so the
	// files are removed before the test returns.
	struct sysdev_ext_attribute ia = {{{"ivar", nullptr, 0644}, sysdev_show_int, sysdev_store_int}, &ivar};
	struct sysdev_ext_attribute ua = {{{"uvar", nullptr, 0644}, sysdev_show_ulong, sysdev_store_ulong}, &uvar};
	LogClass *c = make_class("sdtnum", 1);
	ASSERT_EQ(sysdev_create_file(&c->devs[0], &ia.attr), 0);
	ASSERT_EQ(sysdev_create_file(&c->devs[0], &ua.attr), 0);
	EXPECT_EQ(read("devices/system/sdtnum/sdtnum0/ivar"), "7\n");

	// The prefix chooses the base: "0x10" is 16 and "010" is octal 8. The refused texts must leave
	// the variable alone, so their rows expect the 8 of the row before and the order of the rows
	// matters.
	struct {
		const char *text;
		ssize_t answer;
		int value;
	} ints[] = {{"0x10", 4, 16}, {"-12", 3, -12}, {"010", 3, 8}, {"x", -EINVAL, 8}, {"", -EINVAL, 8}};
	for (auto &t : ints) {
		ssize_t r = sysdev_store_int(&c->devs[0], &ia.attr, t.text, strlen(t.text));
		EXPECT_EQ(r, t.answer) << t.text;
		EXPECT_EQ(ivar, t.value) << t.text;
	}
	// The prefix is understood on writing but not shown on reading, which gives bare hex digits.
	EXPECT_EQ(write("devices/system/sdtnum/sdtnum0/uvar", "0x1f"), 4);
	EXPECT_EQ(uvar, 0x1fu);
	EXPECT_EQ(read("devices/system/sdtnum/sdtnum0/uvar"), "1f\n");

	// An attribute without methods answers -EIO.
	struct sysdev_attribute bare = {{"bare", nullptr, 0644}, nullptr, nullptr};
	ASSERT_EQ(sysdev_create_file(&c->devs[0], &bare), 0);
	EXPECT_EQ(read("devices/system/sdtnum/sdtnum0/bare"), "<-5>");
	sysdev_remove_file(&c->devs[0], &bare);
	sysdev_remove_file(&c->devs[0], &ia.attr);
	sysdev_remove_file(&c->devs[0], &ua.attr);
}

TEST_F(SysdevTest, CpuClassShowsTheOneProcessor)
{
	// Static because the registration is not undone here and so outlives the test.
	static struct cpu cpu_rec;
	if (!get_cpu_sysdev(0)) {
		ASSERT_EQ(cpu_sysdev_register_one(&cpu_rec, 0), 0);
	}
	EXPECT_EQ(get_cpu_sysdev(1), nullptr);
	EXPECT_EQ(get_cpu_sysdev(0)->cls, &cpu_sysdev_class);
	// With one processor the lists hold just "0", and the list of offline ones is empty, leaving
	// only the newline.
	struct {
		const char *file, *text;
	} files[] = {
		{"online", "0\n"}, {"possible", "0\n"}, {"present", "0\n"}, {"kernel_max", "0\n"}, {"offline", "\n"},
	};
	for (auto &f : files)
		EXPECT_EQ(read(std::string("devices/system/cpu/") + f.file), f.text) << f.file;
	std::string notes = read("devices/system/cpu/cpu0/crash_notes");
	ASSERT_GT(notes.size(), 1u);
	EXPECT_EQ(notes.back(), '\n');
	// The first character that is no hex digit must be the last one, the newline, so everything
	// before it is hex.
	EXPECT_EQ(notes.find_first_not_of("0123456789abcdef"), notes.size() - 1) << notes;
}
