// Uevents over netlink: the message every namespace's listeners get, and
// the namespace rule for network devices (a device of a namespace outside
// the VRFs is seen only there).
#include "genl_fixture.h"
#include <orvane/kobject.h>
#include <orvane/kobject_uevent.h>
#include <orvane/slab.h>
#include "fake_umh.h"

namespace {

struct uevent_net : net_registry {
	void SetUp() override
	{
		net_registry::SetUp();
		genl_boot();
	}
	// The strings of one event message, NUL-separated.
	static std::vector<std::string> strings(const std::vector<u8> &d)
	{
		std::vector<std::string> v;
		size_t i = 0;
		while (i < d.size()) {
			std::string s((const char *)&d[i], strnlen((const char *)&d[i], d.size() - i));
			i += s.size() + 1;
			v.push_back(s);
		}
		return v;
	}
};

const kset_uevent_callbacks named = {nullptr, [](kset *, kobject *) -> const char * { return "s"; }, nullptr, nullptr};

// A plain object "x" in the set, or null.
kobject *member_x(kset *set)
{
	static ktype plain = {};
	plain.release = [](kobject *k) { kfree(k); };
	auto *obj = (kobject *)kzalloc(sizeof(kobject), GFP_KERNEL);
	kobject_init(obj, &plain);
	obj->kset = set;
	if (kobject_add(obj, nullptr, "x")) {
		kobject_put(obj);
		return nullptr;
	}
	return obj;
}

TEST_F(uevent_net, every_namespace_hears_an_object_outside_the_namespaces)
{
	nl_sock here(NETLINK_KOBJECT_UEVENT, 1);
	nl_sock away(NETLINK_KOBJECT_UEVENT, 1, clone_isolated());
	nl_sock deaf(NETLINK_KOBJECT_UEVENT, 0);
	kset *set = kset_create_and_add("uev_net", &named, nullptr);
	ASSERT_NE(set, nullptr);
	kobject *obj = member_x(set);
	ASSERT_NE(obj, nullptr);
	char extra[] = "FOO=bar";
	char *envp[] = {extra, nullptr};
	u64 seq = uevent_seqnum_read() + 1;
	EXPECT_EQ(kobject_uevent_env(obj, KOBJ_CHANGE, envp), 0);
	std::vector<std::string> want = {"change@/uev_net/x", "ACTION=change", "DEVPATH=/uev_net/x", "SUBSYSTEM=s",
					 "FOO=bar", "SEQNUM=" + std::to_string(seq)};
	auto m = here.recv();
	EXPECT_EQ(strings(m), want);
	size_t len = 0;
	for (auto &s : want)
		len += s.size() + 1;
	EXPECT_EQ(m.size(), len) << "the strings and their terminators, nothing else";
	EXPECT_EQ(strings(away.recv()), want);
	EXPECT_TRUE(deaf.recv().empty()) << "not in group 1";
	EXPECT_TRUE(here.recv().empty()) << "one copy";
	kobject_put(obj);
	kset_unregister(set);
}

// Events nobody reads (no listener, the helper missing) are numbered all
// the same: a listener that binds afterwards hears none of them, and the
// first event it hears carries the number after theirs, helper step and
// all; once it is gone the events go silent again.
TEST_F(uevent_net, a_late_listener_hears_only_later_events_numbered_after_the_silent_ones)
{
	kset *set = kset_create_and_add("uev_late", &named, nullptr);
	ASSERT_NE(set, nullptr);
	kobject *obj = member_x(set);
	ASSERT_NE(obj, nullptr);
	fake_umh_missing = true;
	fake_umh_calls.clear();
	ASSERT_FALSE(uevent_net_listened());
	u64 before = uevent_seqnum_read();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(kobject_uevent(obj, KOBJ_CHANGE), -ENOENT) << "the missing helper's answer";
	EXPECT_EQ(uevent_seqnum_read(), before + 3);
	{
		nl_sock late(NETLINK_KOBJECT_UEVENT, 1);
		EXPECT_TRUE(uevent_net_listened());
		EXPECT_TRUE(late.recv().empty()) << "nothing from before it bound";
		EXPECT_EQ(kobject_uevent(obj, KOBJ_ONLINE), 0) << "the fake helper start's answer";
		std::vector<std::string> want = {"online@/uev_late/x", "ACTION=online", "DEVPATH=/uev_late/x",
						 "SUBSYSTEM=s", "SEQNUM=" + std::to_string(before + 4)};
		EXPECT_EQ(strings(late.recv()), want);
		EXPECT_TRUE(late.recv().empty());
		EXPECT_EQ(fake_umh_calls.size(), 1u) << "a sent event asks for its helper";
	}
	EXPECT_FALSE(uevent_net_listened()) << "gone with its socket";
	EXPECT_EQ(kobject_uevent(obj, KOBJ_CHANGE), -ENOENT);
	EXPECT_EQ(uevent_seqnum_read(), before + 5);
	EXPECT_EQ(fake_umh_calls.size(), 1u);
	fake_umh_missing = false;
	kobject_put(obj);
	kset_unregister(set);
}

TEST_F(uevent_net, a_device_outside_the_vrfs_is_heard_only_in_its_namespace)
{
	net_namespace *iso = clone_isolated();
	nl_sock init_l(NETLINK_KOBJECT_UEVENT, 1);
	nl_sock iso_l(NETLINK_KOBJECT_UEVENT, 1, iso);
	auto heard = [](nl_sock &s) {
		std::vector<std::string> first;
		for (auto d = s.recv(); !d.empty(); d = s.recv())
			first.push_back(strings(d)[0]);
		return first;
	};
	heard(init_l);
	heard(iso_l);
	auto added = [](net_device *d) {
		char *path = kobject_get_path(&d->dev.kobj, GFP_KERNEL);
		std::vector<std::string> v = {std::string("add@") + path};
		kfree(path);
		return v;
	};
	net_device *in_iso = add("uev_iso0", iso);
	EXPECT_EQ(heard(iso_l), added(in_iso));
	EXPECT_TRUE(heard(init_l).empty());

	net_device *in_vrf = add("uev_vrf0", vrf(8));
	EXPECT_EQ(heard(init_l), added(in_vrf)) << "a VRF's device";
	EXPECT_EQ(heard(iso_l), added(in_vrf));
}

} // namespace
