// The IPv6 operations: address classes, extension-header walking and the
// IPv6 side of the shared connection tables.
#include "fixture.h"
#include <cstring>
#include <orvane/errno.h>
#include <orvane/skbuff.h>

namespace hasht {
namespace {

TEST(ipv6_addr_type, table)
{
	struct {
		const char *addr;
		int type;
	} cases[] = {
		{"::1", IPV6_ADDR_LOOPBACK | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x02)},
		{"::ffff:1.2.3.4", IPV6_ADDR_MAPPED | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"ff02::1", IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL | IPV6_ADDR_SCOPE_TYPE(0x02)},
		{"ff01::1", IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK | IPV6_ADDR_SCOPE_TYPE(0x01)},
		{"ff05::2", IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL | IPV6_ADDR_SCOPE_TYPE(0x05)},
		{"ff0e::2", IPV6_ADDR_MULTICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"fe80::1", IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x02)},
		{"febf::1", IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x02)},
		{"fec0::1", IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x05)},
		{"fc00::1", IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"fd12::1", IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"2001:db8::1", IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"dfff::1", IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"::", IPV6_ADDR_ANY},
		{"::1.2.3.4", IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"100::1", IPV6_ADDR_RESERVED | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"e000::1", IPV6_ADDR_RESERVED | IPV6_ADDR_SCOPE_TYPE(0x0e)},
		{"::1:0:0:1", IPV6_ADDR_RESERVED | IPV6_ADDR_SCOPE_TYPE(0x0e)},
	};
	for (const auto &c : cases) {
		struct in6_addr a = ip6(c.addr);
		EXPECT_EQ(__ipv6_addr_type(&a), c.type) << c.addr;
	}
}

TEST(ipv6_ext_hdr, values)
{
	for (int v = 0; v < 256; v++) {
		bool ext = v == 0 || v == 43 || v == 44 || v == 51 || v == 59 || v == 60;
		EXPECT_EQ(ipv6_ext_hdr((u8)v), ext ? 1 : 0) << v;
	}
}

struct skbuff *packet(const std::vector<u8> &bytes)
{
	boot_once();
	struct skbuff *skb = alloc_skb(bytes.size() + 1, GFP_KERNEL);
	memcpy(skb_put(skb, bytes.size()), bytes.data(), bytes.size());
	return skb;
}

TEST(ipv6_skip_exthdr, walks)
{
	struct {
		const char *what;
		u8 first;
		std::vector<u8> bytes; // the headers from offset 40
		int offset;
		u8 next;
	} cases[] = {
		{"no extension header", 6, {}, 40, 6},
		// hop-by-hop of 8, routing of 24, then TCP
		{"options and routing", 0, {43, 0, 1, 2, 3, 4, 5, 6, 6, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
					   0, 0, 0, 0, 0, 0, 0, 0},
		 72, 6},
		// authentication: (1 + 2) * 4 = 12 bytes, then UDP
		{"authentication length", 51, {17, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 52, 17},
		// first fragment: 8 bytes, then UDP
		{"first fragment", 44, {17, 0, 0x00, 0x01, 0, 0, 0, 1}, 48, 17},
		// a later fragment stops at its own header
		{"later fragment", 0, {44, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0x00, 0x09, 0, 0, 0, 1}, 48, 44},
		{"no next header", 59, {}, -1, 59},
		{"no next header after options", 60, {59, 0, 0, 0, 0, 0, 0, 0}, -1, 60},
		{"truncated", 0, {6}, -1, 0},
	};
	for (const auto &c : cases) {
		std::vector<u8> bytes(40, 0);
		bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
		struct skbuff *skb = packet(bytes);
		u8 next = c.first;
		EXPECT_EQ(ipv6_skip_exthdr(skb, 40, &next), c.offset) << c.what;
		if (c.offset >= 0) {
			EXPECT_EQ(next, c.next) << c.what;
		}
		kfree_skb(skb);
	}
}

using IPv6Tables = Tables;

struct sock *listener6(Tables *t, struct sock *sk)
{
	sk->state = TCP_LISTEN;
	EXPECT_EQ(__inet6_hash(sk, nullptr), 0);
	return sk;
}

TEST_F(IPv6Tables, ListenerLookup)
{
	struct sock *any = listener6(this, sock6(&init_net, "::", 443));
	struct sock *bound = listener6(this, sock6(&init_net, "2001:db8::1", 443));
	struct sock *dev = listener6(this, sock6(&init_net, "2001:db8::1", 443, "::", 0, 4));
	struct sock *v4 = listener4(&init_net, "0.0.0.0", 443);
	struct sock *elsewhere = listener6(this, sock6(vrf, "::", 443));
	EXPECT_EQ(inuse(&init_net), 4);

	struct in6_addr a1 = ip6("2001:db8::1"), a2 = ip6("2001:db8::2");
	struct {
		const struct in6_addr *daddr;
		int dif;
		struct sock *want;
	} cases[] = {
		{&a1, 4, dev},
		{&a1, 5, bound},
		{&a2, 4, any},
	};
	for (const auto &c : cases) {
		struct sock *sk = inet6_lookup_listener(&init_net, &hinfo, c.daddr, 443, c.dif);
		EXPECT_EQ(sk, c.want) << "dev " << c.dif;
		if (sk)
			drop(sk);
	}
	(void)v4; // an IPv4 listener is no candidate
	inet_unhash(any);
	EXPECT_EQ(inet6_lookup_listener(&init_net, &hinfo, &a2, 443, 4), nullptr);
	struct sock *sk = inet6_lookup_listener(vrf, &hinfo, &a2, 443, 4);
	EXPECT_EQ(sk, elsewhere);
	if (sk)
		drop(sk);
}

TEST_F(IPv6Tables, EstablishedThenListener)
{
	struct in6_addr local = ip6("2001:db8::1"), peer = ip6("2001:db8::99");
	struct sock *l = listener6(this, sock6(&init_net, "::", 22));
	struct sock *conn = sock6(&init_net, "2001:db8::1", 22, "2001:db8::99", 40001);
	conn->state = TCP_ESTABLISHED;
	EXPECT_EQ(__inet6_hash(conn, nullptr), 0);
	EXPECT_EQ(conn->hash, inet6_ehashfn(&init_net, &local, 22, &peer, cpu_to_be16(40001)));

	struct sock *sk = inet6_lookup(&init_net, &hinfo, &peer, cpu_to_be16(40001), &local, cpu_to_be16(22), 1);
	EXPECT_EQ(sk, conn);
	if (sk)
		drop(sk);
	sk = inet6_lookup(&init_net, &hinfo, &peer, cpu_to_be16(40002), &local, cpu_to_be16(22), 1);
	EXPECT_EQ(sk, l) << "no connection: the listener";
	if (sk)
		drop(sk);
	EXPECT_EQ(inet6_lookup(vrf, &hinfo, &peer, cpu_to_be16(40001), &local, cpu_to_be16(22), 1), nullptr);
	// An IPv4 lookup never finds the IPv6 connection.
	EXPECT_EQ(__inet_lookup_established(&init_net, &hinfo, 0, cpu_to_be16(40001), 0, 22, 1), nullptr);

	// A TIME-WAIT record of another connection.
	struct sock *old = sock6(&init_net, "2001:db8::1", 22, "2001:db8::99", 40003);
	struct tw_sock *tw = time_wait(old);
	sk = inet6_lookup(&init_net, &hinfo, &peer, cpu_to_be16(40003), &local, cpu_to_be16(22), 1);
	EXPECT_EQ(sk, (struct sock *)tw);
	if (sk)
		drop(sk);
}

TEST_F(IPv6Tables, HashConnect)
{
	set_range(&init_net, 40000, 40000);
	const char *peers[] = {"2001:db8::2", "2001:db8::3"};
	struct in6_addr local = ip6("2001:db8::1");
	for (const char *p : peers) {
		struct sock *sk = sock6(&init_net, "2001:db8::1", 0, p, 80);
		EXPECT_EQ(inet6_hash_connect(&death_row, sk), 0) << p;
		EXPECT_EQ(inet_sk(sk)->num, 40000);
		EXPECT_EQ(inet_sk(sk)->sport, cpu_to_be16(40000));
		struct in6_addr peer = ip6(p);
		struct sock *got = __inet6_lookup_established(&init_net, &hinfo, &peer, cpu_to_be16(80), &local, 40000, 0);
		EXPECT_EQ(got, sk) << p;
		if (got)
			drop(got);
	}
	EXPECT_EQ(bucket(&init_net, 40000)->num_owners, 2);
	struct sock *again = sock6(&init_net, "2001:db8::1", 0, "2001:db8::2", 80);
	EXPECT_EQ(inet6_hash_connect(&death_row, again), -EADDRNOTAVAIL);

	// A TIME-WAIT record of the identity is taken over.
	struct sock *gone = sock6(&init_net, "2001:db8::1", 40000, "2001:db8::4", 80);
	struct tw_sock *tw = time_wait(gone);
	unsigned long recycled = tw_recycled(&init_net);
	struct sock *sk = sock6(&init_net, "2001:db8::1", 0, "2001:db8::4", 80);
	EXPECT_EQ(inet6_hash_connect(&death_row, sk), 0);
	EXPECT_EQ(tw_recycled(&init_net), recycled + 1);
	EXPECT_EQ(atomic_read(&tw->refcnt), 1);
	EXPECT_EQ(tw->tb, nullptr);
	EXPECT_EQ(death_row.tw_count, 0);
	EXPECT_EQ(inuse(&init_net), 3);
}

} // namespace
} // namespace hasht
