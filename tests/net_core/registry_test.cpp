// The device registry over the six start-up namespaces: names and their
// checks, indexes, the shared name and index space of the VRFs, the
// notifier chain, and unregistration that waits for the last reference.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/netdevice.h>
#include <orvane/rtnetlink.h>
#include <orvane/jiffies.h>
#include <orvane/err.h>
#include <orvane/abi/sched.h>
#include <net/net_namespace.h>
#include "net_fixture.h"

namespace {

// The length limit lies between 15 and 16 characters, as the name field must also hold the
// terminator. Only the exact names "." and ".." are refused for their dots: "..." and "lo.100"
// pass.
TEST(NetNames, ValidNamesAndRefusals)
{
	struct ncase {
		const char *name;
		int valid;
	} cases[] = {
		{"eth0", 1}, {"a", 1}, {"123456789012345", 1}, {"lo.100", 1}, {"...", 1},
		{"", 0}, {"1234567890123456", 0}, {".", 0}, {"..", 0}, {"a/b", 0},
		{"a b", 0}, {"a\tb", 0}, {"eth0\n", 0}, {"eth0:1", 0},
	};
	for (const ncase &c : cases)
		EXPECT_EQ(dev_valid_name(c.name), c.valid) << '"' << c.name << '"';
}

TEST_F(net_registry, RegistrationKeepsOrderAndGivesNewIndexes)
{
	net_device *a = add("reg_a"), *b = add("reg_b"), *c = add("reg_c");
	// Only the order is compared, not the numbers, because the index counter runs on from one test
	// to the next.
	EXPECT_LT(a->ifindex, b->ifindex);
	EXPECT_LT(b->ifindex, c->ifindex);
	EXPECT_EQ(a->iflink, a->ifindex);
	EXPECT_EQ(a->reg_state, (u32)NETREG_REGISTERED);
	EXPECT_TRUE(netif_device_present(a));
	EXPECT_EQ(names(&init_net), (std::vector<std::string>{"reg_a", "reg_b", "reg_c"}));
	EXPECT_EQ(__dev_get_by_index(&init_net, b->ifindex), b);
	EXPECT_EQ(__dev_get_by_name(&init_net, "reg_c"), c);
	net_device *held = dev_get_by_name(&init_net, "reg_a");
	EXPECT_EQ(held, a);
	EXPECT_EQ(atomic_read(&a->refcnt), 2) << "registration's and the lookup's";
	// The lookup's reference has to go back before TearDown, whose unregistration waits until no
	// reference is left.
	dev_put(held);
}

TEST_F(net_registry, BadOrDuplicateNamesChangeNothing)
{
	net_device *a = add("dup0");
	// before is 1 here, from dup0's own ndo_init; it is subtracted below so that only the refused
	// devices count.
	int last = dev_ifindex_last, before = inits;
	for (const char *bad : {"", ".", "..", "x/y", "x y", "x:y", "dup0", "1234567890123456"}) {
		// The 16-character name is cut to 15 for the allocation and written over the field
		// afterwards, so registration itself meets the name without a terminator.
		net_device *d = make(std::string(bad).substr(0, 15).c_str());
		if (strlen(bad) >= IFNAMSIZ)
			memcpy(d->name, bad, IFNAMSIZ); // no terminator within the field
		rtnl_lock();
		int err = register_netdevice(d);
		rtnl_unlock();
		EXPECT_EQ(err, !strcmp(bad, "dup0") ? -EEXIST : -EINVAL) << bad;
		EXPECT_EQ(d->reg_state, (u32)NETREG_UNINITIALIZED) << bad;
		// Holds wherever the refusal falls: before ndo_init neither count moves, after it both go
		// up by one.
		EXPECT_EQ(uninits, inits - before) << "a failed registration undoes ndo_init";
		free_netdev(d);
	}
	EXPECT_EQ(dev_ifindex_last, last) << "no index was used up";
	EXPECT_EQ(names(&init_net), (std::vector<std::string>{"dup0"}));
	(void)a;
}

TEST_F(net_registry, PatternsTakeTheLowestFreeNumber)
{
	add("pat0");
	add("pat1");
	add("pat3");
	add("pat01"); // not "pat%d" printed with 1
	net_device *d = make("pat%d");
	rtnl_lock();
	// With 0, 1 and 3 taken the lowest gap is 2. If "pat01" were read as number 1 the answer would
	// still be 2, but it must not disturb the search.
	EXPECT_EQ(dev_alloc_name(d, "pat%d"), 2);
	EXPECT_STREQ(d->name, "pat2");
	// A pattern needs exactly one "%d": two of them, another conversion, or none at all are each
	// refused.
	EXPECT_EQ(dev_alloc_name(d, "pat%d%d"), -EINVAL);
	EXPECT_EQ(dev_alloc_name(d, "pat%s"), -EINVAL);
	EXPECT_EQ(dev_alloc_name(d, "pat"), -EINVAL);
	rtnl_unlock();
	EXPECT_STREQ(d->name, "pat2") << "a refused pattern changes nothing";
	free_netdev(d);

	// The first device had the name pat2 but was never registered, so the number is still free for
	// this one.
	d = make("pat%d");
	EXPECT_EQ(register_netdev(d), 0) << "register_netdev completes the pattern";
	EXPECT_STREQ(d->name, "pat2");
	registered.push_back(d);
}

// Start-up namespaces act as one space for names and indexes, whichever of them a device sits in,
// while a cloned namespace stands apart in both directions.
TEST_F(net_registry, VrfNamespacesShareNamesAndIndexes)
{
	net_namespace *vrf2 = vrf(2), *vrf4 = vrf(4), *vrf16 = vrf(16);
	net_device *e = add("eth0", vrf2);
	EXPECT_EQ(__dev_get_by_name(vrf16, "eth0"), e) << "found from any shared namespace";
	EXPECT_EQ(__dev_get_by_name(&init_net, "eth0"), e);
	EXPECT_EQ(__dev_get_by_index(vrf4, e->ifindex), e);

	net_device *d = make("eth0", vrf4);
	rtnl_lock();
	EXPECT_EQ(register_netdevice(d), -EEXIST);
	// No device in vrf4 matches the pattern, so 0 is chosen there; the finished name eth0 then
	// meets the device in vrf2, and the call fails instead of trying 1.
	EXPECT_EQ(dev_alloc_name(d, "eth%d"), -ENFILE) << "the number chosen locally is 0";
	rtnl_unlock();
	free_netdev(d);

	// A name in two shared namespaces resolves to the earlier one.
	net_device *lo_init = add("shared_lo");
	EXPECT_EQ(__dev_get_by_name(vrf16, "shared_lo"), lo_init);

	// A namespace made later sees only its own devices.
	net_namespace *iso = clone_isolated();
	EXPECT_EQ(__dev_get_by_name(iso, "eth0"), nullptr);
	// The same name as the device in vrf2 is accepted, since the clone is outside the shared
	// space. Each lookup must go on finding its own eth0.
	net_device *own = add("eth0", iso);
	EXPECT_EQ(__dev_get_by_name(iso, "eth0"), own);
	EXPECT_EQ(__dev_get_by_name(vrf4, "eth0"), e);
	EXPECT_EQ(__dev_get_by_index(iso, own->ifindex), own);
	EXPECT_EQ(__dev_get_by_index(&init_net, own->ifindex), nullptr);

	own->opqindex = 77;
	// Both devices end up with 77. Asking before e has it shows that the isolated one alone gives
	// nothing, not merely that e is found first.
	EXPECT_EQ(dev_get_by_opqindex(77), nullptr) << "never from a namespace outside the shared space";
	e->opqindex = 77;
	EXPECT_EQ(dev_get_by_opqindex(77), e);
}

TEST_F(net_registry, IndexCounterWrapsSkippingUsedIndexes)
{
	// Setting the counter by hand makes the next index 1, which wrap_one then keeps in use for the
	// wrap below.
	dev_ifindex_last = 0;
	net_device *one = add("wrap_one");
	EXPECT_EQ(one->ifindex, 1);
	// One below the largest positive int: the next device gets 0x7fffffff, and the one after wraps
	// to 1, finds it taken by wrap_one and gets 2.
	dev_ifindex_last = 0x7ffffffe;
	EXPECT_EQ(add("wrap_max")->ifindex, 0x7fffffff);
	EXPECT_EQ(add("wrap_two")->ifindex, 2) << "1 is still in use";
	EXPECT_EQ(dev_ifindex_last, 2);
}

// A notifier that logs each event with the device's name, in order. It must be unregistered before
// it goes out of scope, as the chain points at the object itself.
struct recorder : notifier {
	std::vector<std::pair<unsigned long, std::string>> seen;
	std::string refuse; // answer an error to this device's NETDEV_REGISTER
	recorder()
	{
		// The callback is a plain function pointer, so the lambda can capture nothing; the
		// recorder is reached again from its notifier base.
		notifier_call = [](notifier *nb, unsigned long ev, void *p) {
			auto *r = static_cast<recorder *>(nb);
			auto *dev = (net_device *)p;
			r->seen.push_back({ev, dev->name});
			// With refuse left empty no device matches, and the recorder only watches.
			if (ev == NETDEV_REGISTER && r->refuse == dev->name)
				return notifier_from_errno(-EBUSY);
			return NOTIFY_DONE;
		};
		next = nullptr;
		priority = 0;
	}
};

TEST_F(net_registry, NotifierReplaysAndUndoesARefusedReplay)
{
	net_device *a = add("nf_a"), *b = add("nf_b");
	// The flag is set directly, which sends no event; it makes the replay add NETDEV_UP for this
	// device alone.
	a->flags |= IFF_UP;
	add("nf_c");
	recorder r;
	r.refuse = "nf_b";
	EXPECT_EQ(register_netdevice_notifier(&r), -EBUSY);
	using ev = std::pair<unsigned long, std::string>;
	// The replay goes through the devices in registration order. The refusal at nf_b stops it
	// before nf_c, and then only nf_a, which had accepted, is taken back: down first because it
	// was up, then unregistered. nf_b gets no NETDEV_UNREGISTER for the event it refused.
	EXPECT_EQ(r.seen, (std::vector<ev>{{NETDEV_REGISTER, "nf_a"},
					   {NETDEV_UP, "nf_a"},
					   {NETDEV_REGISTER, "nf_b"},
					   {NETDEV_GOING_DOWN, "nf_a"},
					   {NETDEV_DOWN, "nf_a"},
					   {NETDEV_UNREGISTER, "nf_a"},
					   {NETDEV_UNREGISTER_BATCH, "nf_a"}}));
	r.seen.clear();
	add("nf_d");
	EXPECT_TRUE(r.seen.empty()) << "the refused notifier is gone";
	// Takes the hand-set flag back, so the next replay has no NETDEV_UP: four devices, nf_a to
	// nf_d, give four events.
	a->flags &= ~IFF_UP;

	recorder ok;
	EXPECT_EQ(register_netdevice_notifier(&ok), 0);
	EXPECT_EQ(ok.seen.size(), 4u) << "one NETDEV_REGISTER per device";
	(void)b;
	unregister_netdevice_notifier(&ok);
}

TEST_F(net_registry, RefusedRegisterEventRollsBack)
{
	recorder r;
	r.refuse = "nf_refused";
	// There is no device yet to replay, so the recorder is accepted and its refusal waits for the
	// registration below.
	ASSERT_EQ(register_netdevice_notifier(&r), 0);
	net_device *d = make("nf_refused");
	rtnl_lock();
	EXPECT_EQ(register_netdevice(d), -EBUSY);
	rtnl_unlock();
	// The event is sent once the device is in the registry, so the rollback ends in
	// NETREG_UNREGISTERED; a name refused earlier leaves NETREG_UNINITIALIZED.
	EXPECT_EQ(d->reg_state, (u32)NETREG_UNREGISTERED);
	EXPECT_EQ(__dev_get_by_name(&init_net, "nf_refused"), nullptr);
	EXPECT_EQ(uninits, 1);
	EXPECT_EQ(atomic_read(&d->refcnt), 0);
	unregister_netdevice_notifier(&r);
	free_netdev(d);
}

TEST_F(net_registry, UnregistrationWaitsForTheLastReference)
{
	net_device *d = add("held0");
	// The destructor set below frees the device, so TearDown must not see it.
	registered.pop_back();
	dev_hold(d); // someone still uses it
	// Static because the destructor is a plain function pointer and cannot capture a local; it is
	// zeroed apart from its definition so that a repeated run starts from 0.
	static int destructed;
	destructed = 0;
	d->destructor = [](net_device *dev) {
		destructed++;
		free_netdev(dev);
	};
	recorder r;
	ASSERT_EQ(register_netdevice_notifier(&r), 0);
	int unregister_events = 0;
	// Each sleep of the waiter lets 251 ticks pass; the holder lets go when
	// told the second time.
	fake_schedules = 0;
	fake_schedule_hook = [&] {
		jiffies_64 = jiffies_64 + 251;
		jiffies = (u32)jiffies_64;
		// The log is counted afresh at each sleep, so the total is right however many events came
		// in between.
		unregister_events = 0;
		for (auto &e : r.seen)
			if (e.first == NETDEV_UNREGISTER)
				unregister_events++;
		// The reference count is tested so that the hold is dropped once only: after dev_put it is
		// 0, and a further sleep puts nothing.
		if (unregister_events >= 2 && atomic_read(&d->refcnt))
			dev_put(d);
	};
	unregister_netdev(d);
	// The hook refers to locals of this test and must be gone before they are.
	fake_schedule_hook = nullptr;
	EXPECT_EQ(destructed, 1);
	EXPECT_GE(unregister_events, 2) << "told again while waiting";
	EXPECT_EQ(__dev_get_by_name(&init_net, "held0"), nullptr);
	unregister_netdevice_notifier(&r);
}

TEST_F(net_registry, BatchUnregistration)
{
	net_device *a = add("batch_a"), *b = add("batch_b");
	add("batch_c");
	// Takes batch_a and batch_b out, since this test frees them; batch_c is left for TearDown.
	registered.erase(registered.begin(), registered.begin() + 2);
	recorder r;
	ASSERT_EQ(register_netdevice_notifier(&r), 0);
	// Drops the three NETDEV_REGISTER events that the replay has just delivered.
	r.seen.clear();
	LIST_HEAD(kill);
	rtnl_lock();
	// Queueing only collects the devices on the list; unregister_netdevice_many takes them all
	// down, with the lock held throughout.
	unregister_netdevice_queue(a, &kill);
	unregister_netdevice_queue(b, &kill);
	unregister_netdevice_many(&kill);
	rtnl_unlock();
	using ev = std::pair<unsigned long, std::string>;
	// Each device has its own NETDEV_UNREGISTER, but the batch event comes once for the whole list
	// and carries its first device.
	EXPECT_EQ(r.seen, (std::vector<ev>{{NETDEV_UNREGISTER, "batch_a"},
					   {NETDEV_UNREGISTER, "batch_b"},
					   {NETDEV_UNREGISTER_BATCH, "batch_a"}}));
	EXPECT_EQ(names(&init_net), (std::vector<std::string>{"batch_c"}));
	EXPECT_EQ(a->reg_state, (u32)NETREG_UNREGISTERED);
	free_netdev(a);
	free_netdev(b);
	unregister_netdevice_notifier(&r);
}

TEST(NetFeatures, FixAndIncrement)
{
	fake_printk_clear();
	// The drops follow from each other: without a checksum feature SG goes, and without SG so does
	// TSO, leaving 0 and two messages.
	EXPECT_EQ(netdev_fix_features(NETIF_F_SG | NETIF_F_TSO, "fx0"), 0u);
	EXPECT_NE(strstr(fake_printk_log, "fx0: Dropping NETIF_F_SG since no checksum feature."), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "fx0: Dropping NETIF_F_TSO since no SG feature."), nullptr);
	// UFO needs more than the IPv4 checksum: it goes with NETIF_F_IP_CSUM here and stays with
	// NETIF_F_HW_CSUM below. The name may be null.
	EXPECT_EQ(netdev_fix_features(NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_UFO, nullptr),
		  (u32)(NETIF_F_SG | NETIF_F_IP_CSUM));
	EXPECT_EQ(netdev_fix_features(NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_UFO | NETIF_F_TSO, nullptr),
		  (u32)(NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_UFO | NETIF_F_TSO));
	// An aggregate keeps a one-for-all feature only when the member has it.
	u32 all = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_LLTX;
	EXPECT_EQ(netdev_increment_features(all, NETIF_F_IP_CSUM, NETIF_F_ALL_CSUM), all);
	// A member's device checksum replaces a protocol checksum; a feature
	// neither shared nor one-for-all goes.
	all = NETIF_F_IP_CSUM | NETIF_F_NETNS_LOCAL | NETIF_F_LLTX;
	EXPECT_EQ(netdev_increment_features(all, NETIF_F_HW_CSUM, NETIF_F_ALL_CSUM),
		  (u32)(NETIF_F_HW_CSUM | NETIF_F_LLTX));
}

} // namespace
