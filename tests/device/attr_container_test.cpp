// Attribute containers and transport classes: companions for every
// matching container, the five transport steps, anonymous classes and the
// references a companion holds on its device.
#include "device_fixture.h"
#include <cstring>
#include <string>
#include "kheaders_prep.h"
#include <orvane/errno.h>
#include <orvane/transport_class.h>

namespace {

// The three callbacks append here in call order, so a single comparison checks which steps ran,
// for which class and in what order. It is shared by the whole file, which is why SetUp empties it
// before each test.
std::vector<std::string> tc_log;

std::string name_or_none(struct device *d) { return d ? dev_name(d) : "none"; }

// An entry reads step, class, device, companion: "setup:tca:tcd0:tcd0". The last two parts agree
// because a companion carries its device's name; "none" in the last place means the callback was
// handed a null companion.
int tc_setup(struct transport_class *tc, struct device *dev, struct device *cd)
{
	tc_log.push_back(std::string("setup:") + tc->cls.name + ":" + dev_name(dev) + ":" + name_or_none(cd));
	return 0;
}

int tc_configure(struct transport_class *tc, struct device *dev, struct device *cd)
{
	tc_log.push_back(std::string("configure:") + tc->cls.name + ":" + dev_name(dev) + ":" + name_or_none(cd));
	return 0;
}

int tc_remove(struct transport_class *tc, struct device *dev, struct device *cd)
{
	tc_log.push_back(std::string("remove:") + tc->cls.name + ":" + dev_name(dev) + ":" + name_or_none(cd));
	return 0;
}

// Matches devices whose names start with "tcd".
int tc_match(struct attribute_container *, struct device *dev) { return !strncmp(dev_name(dev), "tcd", 3); }

ssize_t speed_show(struct device *, struct device_attribute *, char *buf) { return sprintf(buf, "fast\n"); }
struct device_attribute speed_attr = {{"speed", nullptr, 0444}, speed_show, nullptr};
struct device_attribute *speed_attrs[] = {&speed_attr, nullptr};

struct attribute errors_attr = {"errors", nullptr, 0444};
struct attribute *stat_attrs[] = {&errors_attr, nullptr};
// The group's name becomes a subdirectory of the companion, so errors_attr shows up as
// "statistics/errors". The attribute has no show function, and the tests only check that the file
// exists.
struct attribute_group stats_group = {"statistics", nullptr, stat_attrs};

// A transport class with its container: named, matching "tcd*" devices.
struct Transport {
	// Owns the characters that tc.cls.name points to, so a Transport must outlive its
	// registration. A copy would also keep pointing at the first object's name and class.
	std::string name;
	struct transport_class tc {};
	struct transport_container cont {};
	explicit Transport(const char *n) : name(n)
	{
		tc.cls.name = name.c_str();
		tc.setup = tc_setup;
		tc.configure = tc_configure;
		tc.remove = tc_remove;
		cont.ac.cls = &tc.cls;
		cont.ac.attrs = speed_attrs;
		cont.ac.match = tc_match;
		cont.statistics = &stats_group;
	}
};

// Tests compare this count with a base taken after the device is added and before any companion
// exists, so a difference is what the companions hold.
int refs(struct device *dev) { return atomic_read(&dev->kobj.kref.refcount); }

class TransportTest : public DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		tc_log.clear();
	}
};

} // namespace

TEST_F(TransportTest, EachMatchingContainerGivesACompanionThroughTheFiveSteps)
{
	Transport a("tca"), b("tcb");
	for (Transport *t : {&a, &b}) {
		// The class goes in before the container that points at it, and comes out after it below.
		// Registering a before b also fixes the order of the log entries.
		ASSERT_EQ(transport_class_register(&t->tc), 0);
		ASSERT_EQ(attribute_container_register(&t->cont.ac), 0);
	}
	ModelDevice *dev = add_device("tcd0", false);
	ModelDevice *other = add_device("other0", false);
	int base = refs(&dev->dev);

	transport_setup_device(&dev->dev);
	transport_setup_device(&other->dev);
	// One entry for each container, in registration order. other0 was set up too, but tc_match
	// compares the first three characters with "tcd" and turns it down, so it leaves no entry.
	EXPECT_EQ(tc_log, (std::vector<std::string>{"setup:tca:tcd0:tcd0", "setup:tcb:tcd0:tcd0"}));
	struct device *ca = attribute_container_find_class_device(&a.cont.ac, &dev->dev);
	struct device *cb = attribute_container_find_class_device(&b.cont.ac, &dev->dev);
	ASSERT_NE(ca, nullptr);
	ASSERT_NE(cb, nullptr);
	EXPECT_NE(ca, cb);
	EXPECT_EQ(attribute_container_classdev_to_container(cb), &b.cont.ac);
	EXPECT_EQ(ca->parent, &dev->dev);
	EXPECT_EQ(attribute_container_find_class_device(&a.cont.ac, &other->dev), nullptr);
	EXPECT_FALSE(exists(mnt, "class/tca/tcd0")) << "set up, not yet visible";

	transport_add_device(&dev->dev);
	EXPECT_EQ(read("class/tca/tcd0/speed"), "fast\n");
	EXPECT_EQ(read("class/tcb/tcd0/speed"), "fast\n");
	EXPECT_TRUE(exists(mnt, "class/tcb/tcd0/statistics/errors"));

	tc_log.clear();
	transport_configure_device(&dev->dev);
	EXPECT_EQ(tc_log, (std::vector<std::string>{"configure:tca:tcd0:tcd0", "configure:tcb:tcd0:tcd0"}));

	// A container that still has companions refuses to go, and the refusal must leave it as it
	// was: the lookup after it still finds the same companion.
	EXPECT_EQ(attribute_container_unregister(&a.cont.ac), -EBUSY);
	EXPECT_EQ(attribute_container_find_class_device(&a.cont.ac, &dev->dev), ca) << "still registered";

	// Removal only takes the companions out of sysfs. They stay allocated, with their hold on the
	// parent, until the destroy step, so the count is still above base here.
	transport_remove_device(&dev->dev);
	EXPECT_FALSE(exists(mnt, "class/tca/tcd0"));
	EXPECT_FALSE(exists(mnt, "class/tcb/tcd0"));
	EXPECT_GT(refs(&dev->dev), base) << "the companions still hold their parent";
	transport_destroy_device(&dev->dev);
	EXPECT_EQ(refs(&dev->dev), base) << "the companions' releases let go of the parent";
	EXPECT_EQ(attribute_container_find_class_device(&a.cont.ac, &dev->dev), nullptr);

	// With the companions destroyed the same unregister call that answered -EBUSY now succeeds.
	for (Transport *t : {&a, &b}) {
		EXPECT_EQ(attribute_container_unregister(&t->cont.ac), 0);
		transport_class_unregister(&t->tc);
	}
	device_unregister(&dev->dev);
	device_unregister(&other->dev);
}

TEST_F(TransportTest, AnonymousClassSeesTriggersWithoutCompanions)
{
	// Static storage starts out zeroed, so setup and remove stay null and configure is the one
	// callback that can write to the log.
	static struct anon_transport_class anon;
	anon.tclass.cls.name = "tcanon";
	anon.tclass.configure = tc_configure;
	anon.container.match = tc_match;
	ASSERT_EQ(anon_transport_class_register(&anon), 0);
	ModelDevice *dev = add_device("tcd1", false);
	int base = refs(&dev->dev);

	transport_setup_device(&dev->dev);
	transport_add_device(&dev->dev);
	transport_configure_device(&dev->dev);
	// All of setup, add and configure ran, yet there is one entry, and its "none" shows that the
	// callback got no companion.
	EXPECT_EQ(tc_log, (std::vector<std::string>{"configure:tcanon:tcd1:none"}));
	EXPECT_EQ(attribute_container_find_class_device(&anon.container, &dev->dev), nullptr);
	EXPECT_EQ(refs(&dev->dev), base);
	transport_remove_device(&dev->dev);
	transport_destroy_device(&dev->dev);
	anon_transport_class_unregister(&anon);
	device_unregister(&dev->dev);
}

TEST_F(TransportTest, PlainCompanionsAddAndRemoveThemselves)
{
	Transport t("tcplain");
	ASSERT_EQ(transport_class_register(&t.tc), 0);
	// The container now publishes its files through a group instead of the attribute list, so the
	// companion gets "statistics/errors" and no "speed".
	t.cont.ac.attrs = nullptr;
	t.cont.ac.grp = &stats_group;
	ASSERT_EQ(attribute_container_register(&t.cont.ac), 0);
	ModelDevice *dev = add_device("tcd2", false);
	int base = refs(&dev->dev);
	int matched = 0;
	// Given a null callback, this one call creates the companion and makes it visible, where the
	// transport path needs a setup and then an add.
	container_companions_add(&dev->dev, nullptr);
	EXPECT_TRUE(exists(mnt, "class/tcplain/tcd2/statistics/errors"));
	// The log was empty until now, so its size afterwards is the number of containers matched. A
	// result of 1 also shows that adding the companion did not run tc_setup, which would have made
	// it 2.
	container_trigger_matching(&dev->dev, [](struct attribute_container *, struct device *) {
		tc_log.push_back("matched");
		return 0;
	});
	matched = (int)tc_log.size();
	EXPECT_EQ(matched, 1);
	// Likewise one call both takes the companion out of sysfs and drops its hold on the parent,
	// bringing the count back to base without a destroy step.
	container_companions_remove(&dev->dev, nullptr);
	EXPECT_FALSE(exists(mnt, "class/tcplain/tcd2"));
	EXPECT_EQ(refs(&dev->dev), base);
	EXPECT_EQ(attribute_container_unregister(&t.cont.ac), 0);
	transport_class_unregister(&t.tc);
	device_unregister(&dev->dev);
}
