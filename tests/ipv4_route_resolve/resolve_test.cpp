// Route resolution of cache misses: received packets (martians, broadcast,
// local delivery, forwarding, unreachable), multicast input, local flows,
// next-hop data and the source option records write.
#include "fixture.h"
#include <cstring>
#include <orvane/errno.h>

namespace {

using route_resolve = route_fixture;

// Used as a garbage collection method: a nonzero result says that no room could be made, and the
// entry allocation then fails.
int refuse_allocation(dst_methods *) { return 1; }

constexpr u32 F_LOCAL = RTCF_LOCAL, F_BRD = RTCF_BROADCAST, F_DIRECT = RTCF_DIRECTSRC, F_REDIR = RTCF_DOREDIRECT;

// A packet arriving on eth0 and what must come of it. With a nonzero err no route is expected, so
// type and flags are not looked at.
struct input_case {
	const char *what;
	const char *saddr, *daddr;
	int forwarding; // on eth0
	u16 ethertype;
	int err;
	u16 type;
	u32 flags;                           // exactly these route flags
	// A pointer to a member, so that a row can name the statistic it should raise; null leaves the
	// statistics unchecked for that row.
	unsigned route_cache_stats::*counter; // counted once
};

const input_case input_cases[] = {
	{ "loopback source", "127.0.0.1", "10.0.0.1", 0, 0x0800, -EINVAL, 0, 0, &route_cache_stats::in_martian_src },
	{ "multicast source", "224.0.0.5", "10.0.0.1", 0, 0x0800, -EINVAL, 0, 0, &route_cache_stats::in_martian_src },
	{ "broadcast source", "255.255.255.255", "10.0.0.1", 0, 0x0800, -EINVAL, 0, 0,
	  &route_cache_stats::in_martian_src },
	{ "source in 0/8", "0.1.2.3", "10.0.0.1", 0, 0x0800, -EINVAL, 0, 0, &route_cache_stats::in_martian_src },
	{ "destination in 0/8", "10.0.0.5", "0.0.0.7", 1, 0x0800, -EHOSTUNREACH, 0, 0,
	  &route_cache_stats::in_martian_dst },
	{ "loopback destination", "10.0.0.5", "127.0.0.1", 1, 0x0800, -EHOSTUNREACH, 0, 0,
	  &route_cache_stats::in_martian_dst },
	{ "DHCP discover", "0.0.0.0", "255.255.255.255", 0, 0x0800, 0, ROUTE_BROADCAST, F_BRD | F_LOCAL,
	  &route_cache_stats::in_brd },
	{ "limited broadcast", "10.0.0.5", "255.255.255.255", 0, 0x0800, 0, ROUTE_BROADCAST, F_BRD | F_LOCAL | F_DIRECT,
	  &route_cache_stats::in_brd },
	{ "subnet broadcast", "10.0.0.5", "10.0.0.255", 0, 0x0800, 0, ROUTE_BROADCAST, F_BRD | F_LOCAL | F_DIRECT,
	  &route_cache_stats::in_brd },
	{ "broadcast of ARP", "10.0.0.5", "255.255.255.255", 0, 0x0806, -EINVAL, 0, 0, nullptr },
	{ "local from the subnet", "10.0.0.5", "10.0.0.1", 0, 0x0800, 0, ROUTE_LOCAL, F_LOCAL | F_DIRECT,
	  &route_cache_stats::in_slow_tot },
	{ "local from afar", "8.8.8.8", "10.0.0.1", 0, 0x0800, 0, ROUTE_LOCAL, F_LOCAL, &route_cache_stats::in_slow_tot },
	{ "remote, not forwarding", "10.0.0.5", "192.168.1.9", 0, 0x0800, -EHOSTUNREACH, 0, 0, nullptr },
	{ "no route, not forwarding", "10.0.0.5", "8.8.8.8", 0, 0x0800, -EHOSTUNREACH, 0, 0, nullptr },
	{ "no route, forwarding", "10.0.0.5", "8.8.8.8", 1, 0x0800, 0, ROUTE_UNREACHABLE, 0,
	  &route_cache_stats::in_no_route },
	{ "forwarded", "10.0.0.5", "192.168.1.9", 1, 0x0800, 0, ROUTE_UNICAST, F_DIRECT,
	  &route_cache_stats::in_slow_tot },
	{ "forwarded from afar", "8.8.8.8", "192.168.1.9", 1, 0x0800, 0, ROUTE_UNICAST, 0,
	  &route_cache_stats::in_slow_tot },
	{ "back out of its device", "10.0.0.5", "10.0.0.77", 1, 0x0800, 0, ROUTE_UNICAST, F_DIRECT | F_REDIR,
	  &route_cache_stats::in_slow_tot },
	{ "ARP back out of its device", "10.0.0.5", "10.0.0.77", 1, 0x0806, -EINVAL, 0, 0, nullptr },
	{ "ARP forwarded elsewhere", "10.0.0.5", "192.168.1.9", 1, 0x0806, 0, ROUTE_UNICAST, F_DIRECT, nullptr },
};

TEST_F(route_resolve, input_cases)
{
	for (auto &c : input_cases) {
		// Also zeroes the statistics, so the exact count of one below belongs to this case.
		flush();
		set_conf(eth0, IPV4_DEVCONF_FORWARDING, c.forwarding);
		skbuff *skb = packet(ip(c.saddr), ip(c.daddr), eth0, c.ethertype);
		int err = ip_route_input_slow(skb, ip(c.daddr), ip(c.saddr), 0, eth0);
		ASSERT_EQ(err, c.err) << c.what;
		if (c.counter) {
			EXPECT_EQ(rt_cache_stat.*c.counter, 1u) << c.what;
		}
		if (err) {
			// A refusal must leave nothing behind, neither in the cache nor on the packet.
			EXPECT_TRUE(cached().empty()) << c.what << ": an entry for a refused packet";
			EXPECT_EQ(skb->dst, nullptr) << c.what;
			continue;
		}
		ip_dst *rt = input_route(skb);
		ASSERT_NE(rt, nullptr) << c.what;
		// The cache holds one entry and it is the very one attached to the packet, not a copy.
		EXPECT_EQ(cached(), std::vector<ip_dst *>{ rt }) << c.what;
		EXPECT_EQ(rt->rt_type, c.type) << c.what;
		EXPECT_EQ(rt->rt_flags, c.flags) << c.what;
		EXPECT_EQ(rt->fl.iif, eth0->ifindex) << c.what;
		// Input routes are keyed by the receiving interface; the output interface of the key stays
		// zero even when the packet is forwarded.
		EXPECT_EQ(rt->fl.oif, 0) << c.what;
		EXPECT_EQ(rt->rt_iif, eth0->ifindex) << c.what;
		EXPECT_EQ(rt->rt_dst, ip(c.daddr)) << c.what;
		EXPECT_EQ(rt->rt_src, ip(c.saddr)) << c.what;
		// An entry with another generation would count as expired and be missing from cached().
		EXPECT_EQ(rt->rt_genid, rt_genid(net)) << c.what;
		EXPECT_EQ(rt->dst.obsolete, -1) << c.what;
		EXPECT_TRUE(rt->dst.flags & DST_HOST) << c.what;
		EXPECT_NE(rt->idev, nullptr) << c.what;
		// Unicast rows are the forwarded ones. The rest end on this host: their entries sit on the
		// loopback device, and sending through them is a bug, which ip_rt_bug stands for.
		if (c.type == ROUTE_UNICAST) {
			EXPECT_EQ(rt->dst.input, ip_forward) << c.what;
			EXPECT_EQ(rt->dst.output, ip_output_post_routing) << c.what;
		} else {
			EXPECT_EQ(rt->dst.dev, lo) << c.what;
			EXPECT_EQ(rt->dst.output, ip_rt_bug) << c.what;
			EXPECT_EQ(rt->dst.input, c.type == ROUTE_UNREACHABLE ? ip_route_error_input : ip_local_input)
				<< c.what;
		}
	}
}

// Follows single packets through delivery, failure and forwarding and looks at the fields that the
// table of cases leaves out: addresses, error codes, the flow key and the metrics.
TEST_F(route_resolve, entries_carry_addresses_and_next_hop)
{
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);

	skbuff *dhcp = packet(0, ip("255.255.255.255"), eth0);
	ASSERT_EQ(ip_route_input_slow(dhcp, ip("255.255.255.255"), 0, 0, eth0), 0);
	EXPECT_EQ(input_route(dhcp)->rt_spec_dst, ip("10.0.0.1")) << "the device's own address answers";

	// Local sources are validated as if they came in on the loopback:
	// with strict reverse-path checking a source whose way back is this
	// device passes.
	set_conf(eth0, IPV4_DEVCONF_RP_FILTER, 1);
	skbuff *local = packet(ip("10.0.0.5"), ip("10.0.0.1"), eth0);
	ASSERT_EQ(ip_route_input_slow(local, ip("10.0.0.1"), ip("10.0.0.5"), 0, eth0), 0);
	EXPECT_TRUE(input_route(local)->rt_flags & RTCF_DIRECTSRC);
	set_conf(eth0, IPV4_DEVCONF_RP_FILTER, 0);
	EXPECT_EQ(input_route(local)->rt_spec_dst, ip("10.0.0.1"));
	EXPECT_EQ(input_route(local)->rt_gateway, ip("10.0.0.1"));

	// Resolution itself succeeds here, because the failure is kept in the entry as a positive
	// error number for ip_route_error_input.
	skbuff *none = packet(ip("10.0.0.5"), ip("8.8.8.8"), eth0);
	ASSERT_EQ(ip_route_input_slow(none, ip("8.8.8.8"), ip("10.0.0.5"), 0, eth0), 0);
	EXPECT_EQ(input_route(none)->dst.error, ENETUNREACH) << "the FIB's -ESRCH is a network unreachable";

	// A prohibit route needs no device. It must be told apart from a missing route, with EACCES in
	// place of ENETUNREACH.
	ASSERT_EQ(route("8.8.4.4", 32, nullptr, nullptr, ROUTE_PROHIBIT), 0);
	skbuff *banned = packet(ip("10.0.0.5"), ip("8.8.4.4"), eth0);
	ASSERT_EQ(ip_route_input_slow(banned, ip("8.8.4.4"), ip("10.0.0.5"), 0, eth0), 0);
	EXPECT_EQ(input_route(banned)->dst.error, EACCES);

	skbuff *fwd = packet(ip("10.0.0.5"), ip("192.168.1.9"), eth0);
	// The mark is taken from the packet, so it has to be set before the call; the TOS comes from
	// the argument, as packet() leaves that header field zero.
	fwd->mark = 9;
	ASSERT_EQ(ip_route_input_slow(fwd, ip("192.168.1.9"), ip("10.0.0.5"), 0x10, eth0), 0);
	ip_dst *rt = input_route(fwd);
	EXPECT_EQ(rt->dst.dev, eth1);
	// The packet came in on eth0, so this tells the outgoing side's configuration from the
	// incoming one's.
	EXPECT_EQ(rt->idev, eth1->ip_ptr) << "the output device's configuration";
	EXPECT_EQ(rt->rt_gateway, ip("192.168.1.9"));
	EXPECT_EQ(rt->fl.mark, 9u);
	EXPECT_EQ(rt->fl.nl.ip4.tos, 0x10);
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), 1500u);
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_HOPLIMIT), 64u);
	// 1500 less 20 bytes of IP header and 20 of TCP header.
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_ADVMSS), 1460u);
}

TEST_F(route_resolve, refused_source_of_a_forwarded_packet)
{
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	// Strict reverse-path checking: the way back to 10.9/16 is eth1.
	set_conf(eth0, IPV4_DEVCONF_RP_FILTER, 1);
	ASSERT_EQ(route("10.9.0.0", 16, eth1, "192.168.1.254"), 0);
	skbuff *skb = packet(ip("10.9.9.9"), ip("192.168.1.9"), eth0);
	EXPECT_EQ(ip_route_input_slow(skb, ip("192.168.1.9"), ip("10.9.9.9"), 0, eth0), -EINVAL);
	// The address itself is an ordinary one; failing the reverse-path check is enough to count it
	// as a martian source.
	EXPECT_EQ(rt_cache_stat.in_martian_src, 1u);
	EXPECT_TRUE(cached().empty());
}

TEST_F(route_resolve, no_configuration_and_no_memory)
{
	// The pointer is put back before the next step, since the later calls and the tear-down work
	// on the same device.
	in_device *saved = eth0->ip_ptr;
	eth0->ip_ptr = nullptr;
	skbuff *skb = packet(ip("10.0.0.5"), ip("10.0.0.1"), eth0);
	EXPECT_EQ(ip_route_input_slow(skb, ip("10.0.0.1"), ip("10.0.0.5"), 0, eth0), -EINVAL);
	eth0->ip_ptr = saved;

	// A forwarding route whose device lost its configuration.
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	saved = eth1->ip_ptr;
	eth1->ip_ptr = nullptr;
	EXPECT_EQ(ip_route_input_slow(skb, ip("192.168.1.9"), ip("10.0.0.5"), 0, eth0), -EINVAL);
	EXPECT_NE(std::string(fake_printk_log).find("<2>Bug in ip_route_input_slow(). Please, report\n"),
		  std::string::npos);
	eth1->ip_ptr = saved;

	// The cache refuses new entries.
	auto saved_gc = ipv4_route_methods.gc;
	// With a threshold of zero and the entry count raised by one, the count is above the
	// threshold, so the allocator has to ask the collector, which refuses. The methods are shared
	// with the other tests, hence the saved values.
	u32 saved_thresh = ipv4_route_methods.gc_thresh;
	ipv4_route_methods.gc = refuse_allocation;
	ipv4_route_methods.gc_thresh = 0;
	atomic_inc(&ipv4_route_methods.entries);
	EXPECT_EQ(ip_route_input_slow(skb, ip("10.0.0.1"), ip("10.0.0.5"), 0, eth0), -ENOBUFS);
	EXPECT_EQ(skb->dst, nullptr);
	int err = 0;
	// The output path must report the same shortage through err and return no route.
	EXPECT_EQ(output(ip("192.168.1.9"), 0, 0, &err), nullptr);
	EXPECT_EQ(err, -ENOBUFS);
	// Undone by the same step as above, so entries that are really allocated stay counted
	// correctly.
	atomic_dec(&ipv4_route_methods.entries);
	ipv4_route_methods.gc = saved_gc;
	ipv4_route_methods.gc_thresh = saved_thresh;
}

// Sends the same bad packet with logging off and on, then a bad destination, and compares the text
// of the messages.
TEST_F(route_resolve, martians_are_logged_when_asked)
{
	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	skbuff *skb = packet(ip("127.0.0.1"), ip("10.0.0.1"), eth0);
	EXPECT_EQ(ip_route_input_slow(skb, ip("10.0.0.1"), ip("127.0.0.1"), 0, eth0), -EINVAL);
	EXPECT_EQ(fake_printk_len, 0u) << "silent without martian logging";

	// The setting of eth0 itself stays off, which shows that the two are combined with or.
	set_all(IPV4_DEVCONF_LOG_MARTIANS, 1); // "all" suffices
	EXPECT_EQ(ip_route_input_slow(skb, ip("10.0.0.1"), ip("127.0.0.1"), 0, eth0), -EINVAL);
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("<4>martian source 10.0.0.1 from 127.0.0.1, on dev eth0\n"), std::string::npos) << log;
	EXPECT_NE(log.find("<4>ll header: "), std::string::npos) << log;
	// These are the 14 link header bytes that packet() wrote, ending in the IPv4 type 08:00.
	EXPECT_NE(log.find("00:11:22:33:44:55:66:77:88:99:aa:bb:08:00\n"), std::string::npos) << log;

	// Cleared so that the next search cannot be satisfied by the earlier messages.
	fake_printk_clear();
	EXPECT_EQ(ip_route_input_slow(skb, ip("127.0.0.1"), ip("10.0.0.5"), 0, eth0), -EHOSTUNREACH);
	log.assign(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("<4>martian destination 127.0.0.1 from 10.0.0.5, dev eth0\n"), std::string::npos) << log;
	// Two, because the first packet was counted even though nothing was logged for it.
	EXPECT_EQ(rt_cache_stat.in_martian_src, 2u);
	EXPECT_EQ(rt_cache_stat.in_martian_dst, 1u);
}

TEST_F(route_resolve, multicast_input)
{
	struct {
		const char *saddr, *group;
		u16 ethertype;
		int err;
	} cases[] = {
		{ "0.0.0.0", "224.0.0.1", 0x0800, 0 },    // link-local group from an unconfigured host
		{ "0.0.0.0", "239.1.1.1", 0x0800, -EINVAL },
		{ "127.0.0.1", "224.0.0.1", 0x0800, -EINVAL },
		{ "224.0.0.9", "224.0.0.1", 0x0800, -EINVAL },
		{ "10.0.0.5", "239.1.1.1", 0x0806, -EINVAL },
		{ "10.0.0.5", "239.1.1.1", 0x0800, 0 },
		{ "10.9.9.9", "239.1.1.1", 0x0800, -EINVAL }, // refused by validation
	};
	set_conf(eth0, IPV4_DEVCONF_RP_FILTER, 1);
	ASSERT_EQ(route("10.9.0.0", 16, eth1, "192.168.1.254"), 0);
	for (auto &c : cases) {
		flush();
		skbuff *skb = packet(ip(c.saddr), ip(c.group), eth0, c.ethertype);
		// The last argument marks the group as one this host belongs to, so the entry is expected
		// to be local.
		int err = ip_route_input_mc(skb, ip(c.group), ip(c.saddr), 0, eth0, 1);
		ASSERT_EQ(err, c.err) << c.saddr << " -> " << c.group;
		if (err)
			continue;
		ip_dst *rt = input_route(skb);
		EXPECT_EQ(rt->rt_type, ROUTE_MULTICAST);
		EXPECT_EQ(rt->rt_flags, RTCF_MULTICAST | RTCF_LOCAL);
		EXPECT_EQ(rt->dst.dev, init_net.loopback_dev);
		EXPECT_EQ(rt->dst.input, ip_local_input);
		EXPECT_EQ(rt->dst.output, ip_rt_bug);
		// A group cannot be used as a reply's source, so the address of the receiving device is
		// recorded.
		EXPECT_EQ(rt->rt_spec_dst, ip("10.0.0.1"));
		EXPECT_EQ(rt_cache_stat.in_slow_mc, 1u);
	}
}

// A flow and the route it must get. Devices are given as small codes because the real indexes are
// not known until the fixture has registered them. Rows with an error stop after err, and their
// remaining fields are zero and unused.
struct output_case {
	const char *what;
	const char *daddr, *saddr;
	int oif;
	u8 flags;
	int err;
	const char *rt_dst, *rt_src;
	int dev; // devices and interfaces: 1 lo, 2 eth0, 3 eth1, 99 none
	u16 type;
	u32 rt_flags;
	int rt_iif;
};

const output_case output_cases[] = {
	{ "nothing given", "0.0.0.0", "0.0.0.0", 0, 0, 0, "127.0.0.1", "127.0.0.1", 1, ROUTE_LOCAL, F_LOCAL, 1 },
	{ "to 0 from a source", "0.0.0.0", "10.0.0.1", 0, 0, 0, "10.0.0.1", "10.0.0.1", 1, ROUTE_LOCAL, F_LOCAL, 1 },
	{ "own address", "10.0.0.1", "0.0.0.0", 0, 0, 0, "10.0.0.1", "10.0.0.1", 1, ROUTE_LOCAL, F_LOCAL, 1 },
	{ "remote", "192.168.1.9", "0.0.0.0", 0, 0, 0, "192.168.1.9", "192.168.1.1", 3, ROUTE_UNICAST, 0, 3 },
	{ "remote from a source", "192.168.1.9", "10.0.0.1", 0, 0, 0, "192.168.1.9", "10.0.0.1", 3, ROUTE_UNICAST, 0,
	  3 },
	{ "no route", "8.8.8.8", "0.0.0.0", 0, 0, -ENETUNREACH },
	{ "no route, interface named", "8.8.8.8", "0.0.0.0", 3, 0, 0, "8.8.8.8", "192.168.1.1", 3, ROUTE_UNICAST, 0, 3 },
	{ "no such interface", "8.8.8.8", "0.0.0.0", 99, 0, -ENODEV },
	{ "multicast source", "192.168.1.9", "224.0.0.1", 0, 0, -EINVAL },
	{ "broadcast source", "192.168.1.9", "255.255.255.255", 0, 0, -EINVAL },
	{ "source in 0/8", "192.168.1.9", "0.1.2.3", 0, 0, -EINVAL },
	{ "foreign source", "192.168.1.9", "8.8.4.4", 0, 0, -EINVAL },
	{ "foreign source allowed", "192.168.1.9", "8.8.4.4", 0, FLOWI_FLAG_ANYSRC, 0, "192.168.1.9", "8.8.4.4", 3,
	  ROUTE_UNICAST, 0, 3 },
	{ "loopback source leaving", "192.168.1.9", "127.0.0.1", 0, 0, -EINVAL },
	{ "destination in 0/8", "0.1.2.3", "0.0.0.0", 2, 0, -EINVAL },
	{ "broadcast on a device", "255.255.255.255", "0.0.0.0", 2, 0, 0, "255.255.255.255", "10.0.0.1", 2,
	  ROUTE_BROADCAST, F_BRD | F_LOCAL, 2 },
	{ "broadcast from a bound source", "255.255.255.255", "10.0.0.1", 0, 0, 0, "255.255.255.255", "10.0.0.1", 2,
	  ROUTE_BROADCAST, F_BRD | F_LOCAL, 2 },
	{ "multicast from a foreign source", "239.1.1.1", "8.8.4.4", 0, 0, -EINVAL },
	{ "link-local group on a device", "224.0.0.5", "0.0.0.0", 3, 0, 0, "224.0.0.5", "192.168.1.1", 3,
	  ROUTE_MULTICAST, RTCF_MULTICAST, 3 }, // not a member: not local
};

TEST_F(route_resolve, output_cases)
{
	// Turns a code into a real interface index: 2 gives that of eth0, 0 stays 0 for no interface,
	// and 99 becomes 9999, which no device here has.
	auto index = [&](int n) {
		net_device *d = n == 1 ? lo : n == 2 ? eth0 : n == 3 ? eth1 : nullptr;
		return d ? d->ifindex : n ? 9999 : 0;
	};
	for (auto &c : output_cases) {
		flush();
		neigh_ifdown(&arp_tbl, nullptr); // every neighbour an entry binds is new
		// Read after the flush and the neighbour purge, so references from earlier cases are not
		// part of the baseline.
		int refs = atomic_read(&eth0->refcnt) + atomic_read(&eth1->refcnt);
		// Neither success nor a negative error, so a call that never stored its result would be
		// noticed.
		int err = 1;
		ip_dst *rt = output(ip(c.daddr), ip(c.saddr), index(c.oif), &err, c.flags);
		ASSERT_EQ(err, c.err) << c.what;
		if (err) {
			EXPECT_TRUE(cached().empty()) << c.what;
			continue;
		}
		EXPECT_EQ(rt->rt_dst, ip(c.rt_dst)) << c.what;
		EXPECT_EQ(rt->rt_src, ip(c.rt_src)) << c.what;
		EXPECT_EQ(rt->dst.dev->ifindex, index(c.dev)) << c.what;
		EXPECT_EQ(rt->rt_type, c.type) << c.what;
		EXPECT_EQ(rt->rt_flags, c.rt_flags) << c.what;
		EXPECT_EQ(rt->rt_iif, index(c.rt_iif)) << c.what;
		EXPECT_EQ(rt->fl.iif, 0) << c.what;
		// The key keeps what the caller asked for, even zero, so that the same question finds the
		// entry again; the chosen device is in dst.dev.
		EXPECT_EQ(rt->fl.oif, index(c.oif)) << c.what << ": the key is the flow's";
		EXPECT_EQ(rt->fl.nl.ip4.daddr, ip(c.daddr)) << c.what;
		// No case here goes through a gateway, so the next hop is the destination itself.
		EXPECT_EQ(rt->rt_gateway, rt->rt_dst) << c.what;
		EXPECT_EQ(rt->rt_spec_dst, (c.rt_flags & F_LOCAL) && !(c.rt_flags & F_BRD) ? rt->rt_dst : rt->rt_src)
			<< c.what;
		// This single reference is the caller's, given back at the end of the loop; being in the
		// cache does not add one.
		EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1) << c.what;
		if (c.rt_flags & F_LOCAL) {
			EXPECT_EQ(rt->dst.input, ip_local_input) << c.what;
		}
		// Multicast output is for packets that are both sent and looped back to this host. The
		// link-local group row lacks the local flag and so takes the normal output path.
		bool mc_out = (c.rt_flags & F_LOCAL) && (c.rt_flags & (F_BRD | RTCF_MULTICAST)) && c.dev != 1;
		EXPECT_EQ(rt->dst.output, mc_out ? ip_output_multicast : ip_output_post_routing) << c.what;
		EXPECT_EQ(rt_cache_stat.out_slow_tot, 1u) << c.what;
		EXPECT_EQ(rt_cache_stat.out_slow_mc, mc_out ? 1u : 0u) << c.what;
		// The entry's device reference, and its new neighbour's.
		int neigh_ref = rt->dst.neighbour && rt->dst.neighbour->dev == rt->dst.dev ? 1 : 0;
		// For the remote case on eth1 the sum must grow by one, or by two if the entry's neighbour
		// also refers to the device. A route on the loopback must leave both Ethernet devices as
		// they were, which would show a reference leaked during the lookup.
		EXPECT_EQ(atomic_read(&eth0->refcnt) + atomic_read(&eth1->refcnt),
			  refs + (c.dev != 1 ? 1 + neigh_ref : 0)) << c.what << ": one device reference, the entry's";
		ip_rt_put(rt);
	}
}

TEST_F(route_resolve, output_key_tos_and_online_scope)
{
	// 0x1f is 11111 in binary and 0x1d is 11101: the bit worth 2 is dropped from the key, and the
	// lowest bit, which asks for an on-link destination, stays.
	ip_dst *rt = output(ip("192.168.1.9"), 0, 0, nullptr, 0, 0x1f);
	EXPECT_EQ(rt->fl.nl.ip4.tos, 0x1d) << "route bits and the on-link bit are kept";
	ip_rt_put(rt);
}

TEST_F(route_resolve, default_route_through_a_gateway)
{
	ASSERT_EQ(route("0.0.0.0", 0, eth0, "10.0.0.254"), 0);
	ip_dst *rt = output(ip("8.8.8.8"));
	EXPECT_EQ(rt->rt_gateway, ip("10.0.0.254"));
	EXPECT_EQ(rt->rt_src, ip("10.0.0.1"));
	EXPECT_EQ(rt->dst.dev, eth0);
	ip_rt_put(rt);
	flush();

	// A second default whose gateway is known alive wins over the first,
	// whose neighbour is unknown.
	ASSERT_EQ(neigh_ifdown(&arp_tbl, eth0), 0);
	// The append flag puts this route beside the first one of the same prefix, so there are two
	// defaults to choose from.
	ASSERT_EQ(route("0.0.0.0", 0, eth0, "10.0.0.253", ROUTE_UNICAST, 0, 0, NLM_F_CREATE | NLM_F_APPEND), 0);
	__be32 alive = ip("10.0.0.253");
	// Having an entry in the neighbour table is enough to prefer this gateway here. The reference
	// is held to the end of the test and released there.
	neighbour *n = neigh_create(&arp_tbl, &alive, eth0);
	ASSERT_FALSE(IS_ERR(n));
	rt = output(ip("8.8.8.8"));
	EXPECT_EQ(rt->rt_gateway, ip("10.0.0.253")) << "the default is chosen by its gateway's liveness";
	ip_rt_put(rt);

	// A bound interface makes the FIB's choice final.
	rt = output(ip("8.8.4.4"), 0, eth0->ifindex);
	EXPECT_EQ(rt->rt_gateway, ip("10.0.0.254"));
	ip_rt_put(rt);
	neigh_release(n);
}

// Checks how device MTU, route MTU and lock turn into the metrics of an entry, including the
// limits at both ends.
TEST_F(route_resolve, next_hop_metrics)
{
	// The advertised segment size is the device MTU less 40: 1500 gives 1460 and 500 gives 460,
	// while a route MTU of 1400 does not change it. A device MTU of 200 would give 160 and is
	// raised to the minimum of 256; 70000 is capped at 65495, and its MTU at 65520. A locked MTU
	// without a value drops to 576 through a gateway, unless the device's own is smaller.
	struct {
		const char *what;
		u32 dev_mtu, route_mtu, locks;
		bool gateway;
		u32 want_mtu, want_advmss;
	} cases[] = {
		{ "device MTU", 1500, 0, 0, true, 1500, 1460 },
		{ "locked MTU through a gateway", 1500, 0, 1U << RTAX_MTU, true, 576, 1460 },
		{ "locked MTU on the link", 1500, 0, 1U << RTAX_MTU, false, 1500, 1460 },
		{ "locked MTU of a small device", 500, 0, 1U << RTAX_MTU, true, 500, 460 },
		{ "route MTU", 1500, 1400, 0, true, 1400, 1460 },
		{ "huge device", 70000, 0, 0, false, 65520, 65495 },
		{ "tiny device", 200, 0, 0, false, 200, 256 },
	};
	for (auto &c : cases) {
		flush();
		// Set before the route is resolved, because the entry's metrics are worked out at that
		// moment.
		eth1->mtu = c.dev_mtu;
		ASSERT_EQ(route("172.16.0.0", 16, eth1, c.gateway ? "192.168.1.254" : nullptr, ROUTE_UNICAST, c.route_mtu,
				c.locks), 0) << c.what;
		ip_dst *rt = output(ip("172.16.3.4"));
		EXPECT_EQ(rt->rt_gateway, c.gateway ? ip("192.168.1.254") : ip("172.16.3.4")) << c.what;
		EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), c.want_mtu) << c.what;
		EXPECT_EQ(dst_metric(&rt->dst, RTAX_ADVMSS), c.want_advmss) << c.what;
		EXPECT_EQ(dst_metric(&rt->dst, RTAX_HOPLIMIT), 64u) << c.what;
		// The entry is released and the route removed, so the next case can add the same prefix
		// with other metrics.
		ip_rt_put(rt);
		EXPECT_EQ(unroute(TABLE_MAIN, "172.16.0.0", 16), 0) << c.what;
	}
	eth1->mtu = 1500;
}

TEST_F(route_resolve, source_for_option_records)
{
	u8 addr[4];
	ip_dst *out = output(ip("192.168.1.9"));
	// An output route already knows its source, and that address is copied as it is.
	ip_route_get_source(addr, out);
	EXPECT_EQ(memcmp(addr, &out->rt_src, 4), 0);
	ip_rt_put(out);

	set_conf(eth0, IPV4_DEVCONF_FORWARDING, 1);
	skbuff *skb = packet(ip("10.0.0.5"), ip("192.168.1.9"), eth0);
	ASSERT_EQ(ip_route_input_slow(skb, ip("192.168.1.9"), ip("10.0.0.5"), 0, eth0), 0);
	ip_route_get_source(addr, input_route(skb));
	__be32 want = ip("192.168.1.1"); // the preferred source toward the route's device
	EXPECT_EQ(memcmp(addr, &want, 4), 0);

	// The lookup fails: the device's address for the gateway.
	ASSERT_EQ(unroute(TABLE_MAIN, "192.168.1.0", 24), 0);
	ip_route_get_source(addr, input_route(skb));
	EXPECT_EQ(memcmp(addr, &want, 4), 0);
}

// The replacement keeps the identity of the route, such as addresses, flow and device, but
// discards packets in both directions.
TEST_F(route_resolve, blackhole_copy_replaces_the_route)
{
	// Both kinds of entry are ip_dst objects, so the copies are allocated from the slab cache of
	// the normal ones; it has to be set before the first copy.
	ipv4_dst_blackhole_methods.kmem_cachep = ipv4_route_methods.kmem_cachep;
	ip_dst *rt = output(ip("192.168.1.9"));
	dst_hold(&rt->dst); // the test's own look at the old entry
	ip_dst *old = rt;
	// Read while the old entry already holds its device reference, so the increase by one below is
	// the copy's own.
	int dev_refs = atomic_read(&eth1->refcnt);

	ASSERT_EQ(ip_route_blackhole(net, &rt), 0);
	ASSERT_NE(rt, old);
	EXPECT_EQ(atomic_read(&old->dst.__refcnt), 1) << "the caller's reference on the old entry went";
	EXPECT_EQ(rt->dst.ops, &ipv4_dst_blackhole_methods);
	EXPECT_EQ(rt->dst.input, dst_discard);
	EXPECT_EQ(rt->dst.output, dst_discard);
	EXPECT_EQ(rt->dst.dev, eth1);
	EXPECT_EQ(atomic_read(&eth1->refcnt), dev_refs + 1);
	EXPECT_EQ(rt->idev, old->idev);
	EXPECT_EQ(rt->rt_src, old->rt_src);
	EXPECT_EQ(rt->rt_dst, old->rt_dst);
	EXPECT_EQ(rt->rt_type, old->rt_type);
	EXPECT_EQ(memcmp(&rt->fl, &old->fl, sizeof(rt->fl)), 0);
	EXPECT_EQ(dst_metric(&rt->dst, RTAX_MTU), 1500u);
	EXPECT_EQ(atomic_read(&rt->dst.__refcnt), 1);
	ip_rt_put(rt);

	// Without memory there is no route at all.
	ipv4_dst_blackhole_methods.gc = refuse_allocation;
	// One counted entry over a threshold of zero makes the allocator call the collector, and its
	// refusal fails the copy.
	ipv4_dst_blackhole_methods.gc_thresh = 0;
	atomic_set(&ipv4_dst_blackhole_methods.entries, 1);
	// Hands over the reference taken at the start of the test. The call gives it up even when it
	// fails, so the count ends at zero and the caller has nothing left to release.
	rt = old;
	EXPECT_EQ(ip_route_blackhole(net, &rt), -ENOMEM);
	EXPECT_EQ(rt, nullptr);
	EXPECT_EQ(atomic_read(&old->dst.__refcnt), 0);
	// The methods outlive this test, so the refusing collector must not stay in place for later
	// users.
	ipv4_dst_blackhole_methods.gc = nullptr;
	ipv4_dst_blackhole_methods.gc_thresh = ~0U;
}

} // namespace
