// Network namespaces: the start-up VRFs, the VRF lookup, pernet records and
// their generic slots, the light and full moves of a device, and
// /proc/net/vrfid.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "fake_crypto_deps.h"
#include "fake_ksvc.h"
#include "net_fixture.h"
#include <orvane/nsproxy.h>

namespace {

TEST_F(net_registry, StartUpMakesTheSixNamespacesInOrder)
{
	std::vector<u32> ids;
	net_namespace *n;
	for_each_net (n)
		ids.push_back(n->vrfid);
	ASSERT_GE(ids.size(), 6u);
	// Only the first six are compared, since the list may hold more; the order of the list is part
	// of the check.
	EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 6), (std::vector<u32>{0, 1, 2, 4, 8, 16}));
	EXPECT_EQ(list_first_entry(&net_namespace_list, net_namespace, list), &init_net);
	for (u32 id : {0u, 1u, 2u, 4u, 8u, 16u}) {
		net_namespace *got = get_net_ns_by_vrfid(id);
		ASSERT_NE(got, nullptr) << id;
		EXPECT_EQ(got->vrfid, id);
		EXPECT_NE(got->dev_name_head, nullptr) << "the registry's hashes are there";
		// The lookup hands out a reference with the namespace, so each successful one is paired
		// with a put.
		put_net(got);
	}
	EXPECT_EQ(get_net_ns_by_vrfid(3), nullptr);
	EXPECT_EQ(get_net_ns_by_vrfid(NET_VRF_NONE), nullptr) << "no namespace cloned after start-up yet";
	net_namespace *later = clone_isolated();
	EXPECT_EQ(later->vrfid, (u32)NET_VRF_NONE);
	net_namespace *got = get_net_ns_by_vrfid(NET_VRF_NONE);
	EXPECT_EQ(got, later);
	put_net(got);
	EXPECT_EQ(net_ns_clone(0, later), later) << "without the flag: the same namespace";
	// Gives back the reference that net_ns_clone took on the namespace it returned unchanged.
	put_net(later);
}

// Registration writes the slot number here through ops.id. Numbers start at 1, so slot n lives in
// gen->ptr[n - 1].
int slot_id;
int failing_inits, exits;
net_namespace *fail_in;

// Counts the failing call as well: with vrf(2) as fail_in, namespaces 0, 1 and 2 are tried, which
// makes three.
int failing_init(net_namespace *net)
{
	failing_inits++;
	return net == fail_in ? -ENOSPC : 0;
}
void counted_exit(net_namespace *) { exits++; }

TEST_F(net_registry, PernetInitFailureUndoesTheNamespacesBefore)
{
	pernet_methods ops{};
	INIT_LIST_HEAD(&ops.list);
	ops.init = failing_init;
	ops.exit = counted_exit;
	ops.id = &slot_id;
	ops.size = 40;
	fail_in = vrf(2); // the third namespace
	failing_inits = exits = 0;
	EXPECT_EQ(register_pernet_subsys(&ops), -ENOSPC);
	EXPECT_EQ(failing_inits, 3);
	// The namespace whose init failed gets no exit call, so three inits are matched by two exits.
	EXPECT_EQ(exits, 2) << "the first two are undone";
	ASSERT_GE(slot_id, 1);
	// The length is tested first because an array that never grew to this slot must not be indexed
	// there.
	for (net_namespace *n : {&init_net, vrf(1), vrf(2)})
		EXPECT_TRUE((u32)slot_id > n->gen->len || n->gen->ptr[slot_id - 1] == nullptr) << "no block left";

	fail_in = nullptr;
	ASSERT_EQ(register_pernet_subsys(&ops), 0);
	void *block = net_generic(vrf(16), slot_id);
	ASSERT_NE(block, nullptr);
	// Byte 39 is the last of the 40 asked for in ops.size.
	EXPECT_EQ(((char *)block)[39], 0) << "zeroed";
	net_namespace *later = clone_isolated();
	EXPECT_NE(net_generic(later, slot_id), nullptr) << "set up in a new namespace too";
	exits = 0;
	unregister_pernet_subsys(&ops);
	// The six start-up namespaces and the clone make seven; more may exist, hence the lower bound.
	EXPECT_GE(exits, 7);
}

TEST_F(net_registry, GenericSlotArrayGrows)
{
	net_namespace *n = clone_isolated();
	u32 len = n->gen->len;
	int x = 5;
	// Assigning a slot is done under net_mutex, as growing replaces the array. The slot stores the
	// pointer itself, so the lookup must return &x.
	mutex_lock(&net_mutex);
	EXPECT_EQ(net_assign_generic(n, len + 3, &x), 0);
	mutex_unlock(&net_mutex);
	EXPECT_EQ(n->gen->len, len + 3);
	EXPECT_EQ(net_generic(n, len + 3), &x);
	EXPECT_DEATH(net_generic(n, 0), "kernel BUG");
}

TEST_F(net_registry, LightMoveKeepsNameAndIndexFullMoveNeedsAPattern)
{
	net_device *d = add("mv0");
	int index = d->ifindex;
	net_namespace *vrf4 = vrf(4);
	rtnl_lock();
	EXPECT_EQ(dev_set_vrf_namespace(d, vrf4), 0);
	rtnl_unlock();
	EXPECT_EQ(dev_net(d), vrf4);
	EXPECT_STREQ(d->name, "mv0");
	EXPECT_EQ(d->ifindex, index);
	EXPECT_EQ(names(vrf4), (std::vector<std::string>{"mv0"}));
	EXPECT_EQ(__dev_get_by_name(&init_net, "mv0"), d) << "still in the shared space";

	add("dev0");
	rtnl_lock();
	// The light move left the name in the space vrf4 shares with init_net, so the lookup for a
	// clash meets the device itself. A pattern gets round this: dev0 is taken, so it yields dev1.
	EXPECT_EQ(dev_change_net_namespace(d, &init_net, nullptr), -EEXIST) << "the device finds its own name";
	EXPECT_EQ(dev_change_net_namespace(d, &init_net, "dev%d"), 0);
	rtnl_unlock();
	EXPECT_STREQ(d->name, "dev1") << "the first free name of the pattern";
	EXPECT_EQ(dev_net(d), &init_net);
	EXPECT_EQ(d->ifindex, index) << "its index is its own in the shared space";
	EXPECT_TRUE(names(vrf4).empty());

	// Set last, as the flag makes both kinds of move refuse the device.
	d->features |= NETIF_F_NETNS_LOCAL;
	rtnl_lock();
	EXPECT_EQ(dev_set_vrf_namespace(d, vrf4), -EINVAL);
	EXPECT_EQ(dev_change_net_namespace(d, vrf4, "x%d"), -EINVAL);
	rtnl_unlock();
}

TEST_F(net_registry, MoveIntoAnIsolatedNamespaceKeepsAFreeIndex)
{
	net_namespace *iso = clone_isolated();
	net_device *d = add("iso_mv");
	int index = d->ifindex;
	rtnl_lock();
	EXPECT_EQ(dev_change_net_namespace(d, iso, nullptr), 0);
	rtnl_unlock();
	EXPECT_EQ(d->ifindex, index);
	EXPECT_EQ(__dev_get_by_name(iso, "iso_mv"), d);
	EXPECT_EQ(__dev_get_by_name(&init_net, "iso_mv"), nullptr);
	// Leaving it there: the dying namespace gives it back.
	registered.clear();
	// Both fixture lists are emptied because the test itself drops the namespace here; d is listed
	// again once it is back in init_net.
	clones.clear();
	put_net(iso);
	// The namespace is torn down by queued work, so the device comes home during this run and not
	// in put_net.
	fake_workqueue_run();
	EXPECT_EQ(dev_net(d), &init_net);
	EXPECT_EQ(__dev_get_by_name(&init_net, "iso_mv"), d) << "its name is free at home";
	registered.push_back(d);
}

} // namespace

namespace {

// /proc/net/vrfid read by a task of net, through any namespace's entry.
std::string vrfid_read_in(net_namespace *net)
{
	struct nsproxy *saved = fake_nsproxy;
	// A copy of the boot proxy with one field changed. It lives on the stack, so the saved pointer
	// must be restored before returning.
	struct nsproxy mine = boot_nsproxy;
	mine.net_ns = net;
	fake_nsproxy = &mine;
	std::string text = fake_proc_read("vrfid");
	fake_nsproxy = saved;
	return text;
}

size_t vrfid_entries()
{
	return std::count_if(fake_proc_entries.begin(), fake_proc_entries.end(),
			     [](const fake_proc_entry &e) { return e.name == "vrfid"; });
}

size_t namespaces()
{
	size_t n = 0;
	net_namespace *net;
	for_each_net (net)
		n++;
	return n;
}

TEST_F(net_registry, VrfidFileShowsTheReadersVrfInHex)
{
	EXPECT_EQ(vrfid_entries(), namespaces()) << "one file per namespace";
	// The file prints hex without a prefix: 16 reads as "10", and NET_VRF_NONE, which an isolated
	// clone carries, as "ff".
	const struct {
		net_namespace *net;
		const char *want;
	} cases[] = {{&init_net, "0\n"}, {vrf(1), "1\n"}, {vrf(16), "10\n"}, {clone_isolated(), "ff\n"}};
	for (const auto &c : cases)
		EXPECT_EQ(vrfid_read_in(c.net), c.want);

	size_t before = vrfid_entries();
	EXPECT_EQ(before, namespaces());
	put_net(clones.back());
	// Taken off the list because its reference was just given up; the entry disappears once the
	// queued cleanup has run.
	clones.pop_back();
	fake_workqueue_run();
	EXPECT_EQ(vrfid_entries(), before - 1) << "removed with its namespace";
}

} // namespace
