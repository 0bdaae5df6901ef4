// The per-device configuration entries: the written bitmap and "default"
// inheritance, the forwarding and flush handlers, the binary side, and
// the records of a new namespace.
#include "devinet_fixture.h"
#include <orvane/abi/sched.h>

namespace {

// Three kinds of record are in play: "all" and "default" of a namespace and the one in each
// device. The helpers find an entry by name in a record's own table and call its handler, as a
// text write would, or its strategy function for the binary side.
struct Config : devinet_test {
	static struct sysctl_table *entry(struct ipv4_dev_config *cnf, const char *name)
	{
		// The table ends with an entry whose name is null, so the loop needs no count.
		for (struct sysctl_table *e = cnf->sysctl->caller_table; e->name; e++)
			if (!std::strcmp(e->name, name))
				return e;
		ADD_FAILURE() << name;
		return nullptr;
	}
	static int write(struct ipv4_dev_config *cnf, const char *name, const char *text)
	{
		struct sysctl_table *e = entry(cnf, name);
		// The text must be shorter than 16 bytes; strncpy() fills the rest with zeros. The length
		// passed on leaves out the terminator.
		char buf[16];
		std::strncpy(buf, text, sizeof(buf));
		size_t len = std::strlen(text);
		loff_t pos = 0;
		return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
	}
	int binary(struct ipv4_dev_config *cnf, const char *name, int value, u32 len = 4)
	{
		struct sysctl_table *e = entry(cnf, name);
		// The strategy function takes a user pointer, so the value is first placed in the user
		// area. The length can be varied to test the size check.
		std::memcpy(ubase + 1024, &value, sizeof(value));
		return e->strategy(e, nullptr, nullptr, ubase + 1024, len);
	}
	static struct ipv4_dev_config *all(struct net_namespace *net = &init_net) { return net->ipv4.devconf_all; }
	static struct ipv4_dev_config *dflt(struct net_namespace *net = &init_net) { return net->ipv4.devconf_dflt; }
	static struct ipv4_dev_config *cnf(net_device *d) { return &__in_dev_get_rtnl(d)->cnf; }
	void TearDown() override
	{
		// The initial namespace's records outlive the test.
		std::memcpy(all()->data, saved_all, sizeof(saved_all));
		std::memcpy(dflt()->data, saved_dflt, sizeof(saved_dflt));
		// The written bitmaps are cleared, not restored, so the next test starts with no entry of
		// these two records marked as set.
		all()->state = dflt()->state = 0;
		devinet_test::TearDown();
	}
	void SetUp() override
	{
		devinet_test::SetUp();
		std::memcpy(saved_all, all()->data, sizeof(saved_all));
		std::memcpy(saved_dflt, dflt()->data, sizeof(saved_dflt));
	}
	int saved_all[IPV4_DEVCONF_MAX], saved_dflt[IPV4_DEVCONF_MAX];
};

TEST_F(Config, StartValuesAndTheEntryTable)
{
	EXPECT_EQ(IPV4_DEVCONF(*all(), ACCEPT_REDIRECTS), 1);
	EXPECT_EQ(IPV4_DEVCONF(*all(), SHARED_MEDIA), 1);
	EXPECT_EQ(IPV4_DEVCONF(*all(), ACCEPT_SOURCE_ROUTE), 0);
	EXPECT_EQ(IPV4_DEVCONF(*dflt(), ACCEPT_SOURCE_ROUTE), 1);
	EXPECT_EQ(IPV4_DEVCONF(*dflt(), FORWARDING), 0);
	int n = 0;
	for (struct sysctl_table *e = all()->sysctl->caller_table; e->name; e++, n++) {
		EXPECT_EQ(e->maxlen, 4);
		// strcmp() gives nonzero for a different name: all entries are writable by the owner
		// except mc_forwarding, which is read-only.
		EXPECT_EQ(e->mode, std::strcmp(e->name, "mc_forwarding") ? 0644u : 0444u) << e->name;
		EXPECT_NE(e->number, IPV4_DEVCONF_ACCEPT_LOCAL);
	}
	// One value, ACCEPT_LOCAL, has no entry, so the table is one shorter than the number of
	// values.
	EXPECT_EQ(n, IPV4_DEVCONF_MAX - 1);
	EXPECT_EQ(entry(all(), "src_valid_mark")->number, 24);
	EXPECT_EQ(entry(all(), "arp_ignore")->number, 19);
}

TEST_F(Config, DefaultReachesDevicesThatNeverWroteTheirOwn)
{
	net_device *a = eth("cf0");
	net_device *b = eth("cf1");
	ASSERT_EQ(write(cnf(b), "arp_ignore", "1"), 0);
	// Values are numbered from 1 and bits from 0, hence the minus one.
	EXPECT_TRUE(cnf(b)->state & (1u << (IPV4_DEVCONF_ARP_IGNORE - 1)));
	ASSERT_EQ(write(dflt(), "arp_ignore", "2"), 0);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rtnl(a), ARP_IGNORE), 2);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rtnl(b), ARP_IGNORE), 1);
	// Taking over the default leaves the bit clear, so this device keeps following: the binary
	// write of 3 below reaches it too, while cf1 stays at 1.
	EXPECT_FALSE(cnf(a)->state & (1u << (IPV4_DEVCONF_ARP_IGNORE - 1)));
	// A device made afterwards inherits the value and counts it as set.
	net_device *c = eth("cf2");
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rtnl(c), ARP_IGNORE), 2);
	EXPECT_TRUE(cnf(c)->state & (1u << (IPV4_DEVCONF_ARP_IGNORE - 1)));
	// The binary side: the same value does nothing, a change answers 1.
	EXPECT_EQ(binary(dflt(), "arp_ignore", 2), 0);
	EXPECT_EQ(binary(dflt(), "arp_ignore", 3), 1);
	EXPECT_EQ(IN_DEV_CONF_GET(__in_dev_get_rtnl(a), ARP_IGNORE), 3);
	// A length of two bytes is refused, because the value is a full int.
	EXPECT_EQ(binary(dflt(), "arp_ignore", 4, 2), -EINVAL);
}

TEST_F(Config, AllForwardingDrivesEveryDevice)
{
	net_device *a = eth("fw0");
	net_device *b = eth("fw1");
	// Called for its effect: reading the flag also clears it, so flushes from creating the devices
	// do not count below.
	flushed();
	ASSERT_EQ(write(all(), "forwarding", "1"), 0);
	for (net_device *d : {a, b}) {
		EXPECT_EQ(IN_DEV_FORWARD(__in_dev_get_rtnl(d)), 1) << d->name;
		EXPECT_TRUE(cnf(d)->state & (1u << (IPV4_DEVCONF_FORWARDING - 1)));
	}
	EXPECT_EQ(IPV4_DEVCONF(*dflt(), FORWARDING), 1);
	// Forwarding and accepting redirects move in opposite directions in the "all" record: 1 turns
	// redirects off, and the write of 0 below turns them on again.
	EXPECT_EQ(IPV4_DEVCONF(*all(), ACCEPT_REDIRECTS), 0);
	EXPECT_TRUE(flushed());
	// ip_forward is "all"'s entry.
	struct sysctl_table *fw = init_net.ipv4.forw_hdr->caller_table;
	EXPECT_STREQ(fw->name, "ip_forward");
	// Both entries point at the same integer, so a write through ip_forward acts like one through
	// "all".
	EXPECT_EQ(fw->data, &IPV4_DEVCONF(*all(), FORWARDING));
	char buf[4] = "0";
	size_t len = 1;
	loff_t pos = 0;
	ASSERT_EQ(fw->handler(fw, 1, io_buf::kernel(buf), &len, &pos), 0);
	EXPECT_EQ(IN_DEV_FORWARD(__in_dev_get_rtnl(a)), 0);
	EXPECT_EQ(IPV4_DEVCONF(*all(), ACCEPT_REDIRECTS), 1);
	// "default"'s forwarding changes nothing else and flushes nothing.
	ASSERT_EQ(write(dflt(), "forwarding", "1"), 0);
	EXPECT_EQ(IN_DEV_FORWARD(__in_dev_get_rtnl(a)), 0);
	// The flush seen here belongs to the ip_forward write; the flag has not been read since the
	// check before it.
	EXPECT_TRUE(flushed());
}

TEST_F(Config, ForwardingWaitsForTheLockAndFlushEntriesFlush)
{
	net_device *a = eth("fw2");
	char buf[4] = "1";
	size_t len = 1;
	loff_t pos = 0;
	struct sysctl_table *e = entry(cnf(a), "forwarding");
	flushed();
	// With the lock held by the test, the handler must not wait for it, as this thread could not
	// go on to release it. It gives up with a restart code and leaves value, position and route
	// cache untouched, so a repeated write starts afresh.
	rtnl_lock();
	EXPECT_EQ(e->handler(e, 1, io_buf::kernel(buf), &len, &pos), -ERESTARTNOINTR);
	rtnl_unlock();
	EXPECT_EQ(IN_DEV_FORWARD(__in_dev_get_rtnl(a)), 0);
	EXPECT_EQ(pos, 0);
	EXPECT_FALSE(flushed());

	ASSERT_EQ(write(cnf(a), "promote_secondaries", "1"), 0);
	EXPECT_TRUE(flushed());
	// A write to a flush entry does not mark the value as the device's own, unlike the arp_ignore
	// write above.
	EXPECT_FALSE(cnf(a)->state & (1u << (IPV4_DEVCONF_PROMOTE_SECONDARIES - 1)));
	ASSERT_EQ(write(cnf(a), "promote_secondaries", "1"), 0); // unchanged
	EXPECT_FALSE(flushed());
	EXPECT_EQ(binary(cnf(a), "disable_policy", 1), 1);
	EXPECT_TRUE(flushed());
}

TEST_F(Config, NewNamespaceCopiesTheInitialRecords)
{
	// Changed before the clone is made, so finding 2 there shows that the current values are
	// copied and not the built-in start values.
	IPV4_DEVCONF(*dflt(), ARP_IGNORE) = 2;
	struct net_namespace *net = net_ns_clone(CLONE_NEWNET, &init_net);
	ASSERT_FALSE(IS_ERR(net));
	clones.push_back(net);
	ASSERT_NE(all(net), all());
	EXPECT_EQ(IPV4_DEVCONF(*dflt(net), ARP_IGNORE), 2);
	struct sysctl_table *fw = net->ipv4.forw_hdr->caller_table;
	EXPECT_EQ(fw->data, &IPV4_DEVCONF(*all(net), FORWARDING));
	// The clone has records of its own: turning on forwarding there must not reach the initial
	// namespace, whose value is checked last.
	ASSERT_EQ(write(all(net), "forwarding", "1"), 0);
	EXPECT_EQ(IPV4_DEVCONF(*all(net), FORWARDING), 1);
	EXPECT_EQ(IPV4_DEVCONF(*all(), FORWARDING), 0);
}

} // namespace
