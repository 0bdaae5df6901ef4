// Setting and getting the options of level IPPROTO_IP: integer forms,
// range checks, the socket types each option takes, the answers' lengths,
// header options, the multicast interface and the router-alert chain.
#include "sockopt_fixture.h"
#include "cred_scope.h"
#include <orvane/abi/errno.h>

using namespace sot;

namespace {

// One row is one set on a new socket, then perhaps one get. The fixture cuts what it read to the
// length the get reported, so comparing answer checks the length and the bytes together. A row
// that expects an error leaves get_len at 0 and answer empty.
struct set_get_case {
	const char *what;
	int type;
	int opt;
	bytes val;
	int err;        // of the set
	int get_len;    // then a get with this buffer (0: none)
	bytes answer;   // the bytes and length it gives
};

// A bare list such as {200} is a one-byte value, while i32() gives the four bytes of an int; the
// options must read both. Answers shrink with the buffer: TOS 0x10 comes back as four bytes into
// eight, but as the single byte 0x10 into two, because a whole int does not fit. Flags are kept as
// one bit, so free bind set to 7 reads back as 1.
const set_get_case set_get_cases[] = {
	{"TTL from one byte", SOCK_DGRAM, IP_TTL, {200}, 0, 4, i32(200)},
	{"TTL -1 is the default", SOCK_DGRAM, IP_TTL, i32(-1), 0, 4, i32(64)},
	{"TTL 255", SOCK_DGRAM, IP_TTL, i32(255), 0, 4, i32(255)},
	{"TTL 256", SOCK_DGRAM, IP_TTL, i32(256), -EINVAL, 0, {}},
	{"TTL -2", SOCK_DGRAM, IP_TTL, i32(-2), -EINVAL, 0, {}},
	{"TTL without a value", SOCK_DGRAM, IP_TTL, {}, -EINVAL, 0, {}},
	{"TOS into a one-byte buffer", SOCK_DGRAM, IP_TOS, i32(0x10), 0, 1, {0x10}},
	{"TOS into an eight-byte buffer", SOCK_DGRAM, IP_TOS, i32(0x10), 0, 8, i32(0x10)},
	{"TOS into a two-byte buffer", SOCK_DGRAM, IP_TOS, i32(0x10), 0, 2, {0x10}},
	{"MTU discovery probe", SOCK_DGRAM, IP_MTU_DISCOVER, i32(IP_PMTUDISC_PROBE), 0, 4, i32(3)},
	{"MTU discovery 4", SOCK_DGRAM, IP_MTU_DISCOVER, i32(4), -EINVAL, 0, {}},
	{"header included on a datagram socket", SOCK_DGRAM, IP_HDRINCL, i32(1), -ENOPROTOOPT, 0, {}},
	{"header included on a raw socket", SOCK_RAW, IP_HDRINCL, i32(5), 0, 4, i32(1)},
	{"multicast TTL -1 is 1", SOCK_DGRAM, IP_MULTICAST_TTL, i32(-1), 0, 4, i32(1)},
	{"multicast TTL 255", SOCK_DGRAM, IP_MULTICAST_TTL, {255}, 0, 1, {255}},
	{"multicast TTL 256", SOCK_DGRAM, IP_MULTICAST_TTL, i32(256), -EINVAL, 0, {}},
	{"multicast TTL -2", SOCK_DGRAM, IP_MULTICAST_TTL, i32(-2), -EINVAL, 0, {}},
	{"multicast TTL without a value", SOCK_DGRAM, IP_MULTICAST_TTL, {}, -EINVAL, 0, {}},
	{"multicast TTL on a stream socket", SOCK_STREAM, IP_MULTICAST_TTL, i32(2), -EINVAL, 0, {}},
	{"multicast loop off", SOCK_DGRAM, IP_MULTICAST_LOOP, {0}, 0, 4, i32(0)},
	{"multicast loop without a value", SOCK_DGRAM, IP_MULTICAST_LOOP, {}, -EINVAL, 0, {}},
	{"multicast all off", SOCK_DGRAM, IP_MULTICAST_ALL, i32(0), 0, 4, i32(0)},
	{"multicast all 2", SOCK_DGRAM, IP_MULTICAST_ALL, i32(2), -EINVAL, 0, {}},
	{"multicast all without a value", SOCK_DGRAM, IP_MULTICAST_ALL, {}, -EINVAL, 0, {}},
	{"free bind", SOCK_DGRAM, IP_FREEBIND, i32(7), 0, 4, i32(1)},
	{"free bind without a value", SOCK_DGRAM, IP_FREEBIND, {}, -EINVAL, 0, {}},
	{"receive errors", SOCK_DGRAM, IP_RECVERR, i32(1), 0, 4, i32(1)},
	{"packet info", SOCK_DGRAM, IP_PKTINFO, {1}, 0, 4, i32(1)},
	{"receive TTL", SOCK_DGRAM, IP_RECVTTL, i32(1), 0, 4, i32(1)},
	{"receive TOS", SOCK_DGRAM, IP_RECVTOS, i32(1), 0, 4, i32(1)},
	{"receive options", SOCK_DGRAM, IP_RECVOPTS, i32(1), 0, 4, i32(1)},
	{"reply options", SOCK_DGRAM, IP_RETOPTS, i32(1), 0, 4, i32(1)},
	{"security context", SOCK_DGRAM, IP_PASSSEC, i32(1), 0, 4, i32(1)},
	{"original destination", SOCK_DGRAM, IP_RECVORIGDSTADDR, i32(1), 0, 4, i32(1)},
	{"packet info with a zero-length value clears", SOCK_DGRAM, IP_PKTINFO, {}, 0, 4, i32(0)},
	{"option 0", SOCK_DGRAM, 0, i32(1), -ENOPROTOOPT, 0, {}},
	{"IP_PKTOPTIONS cannot be set", SOCK_STREAM, IP_PKTOPTIONS, i32(1), -ENOPROTOOPT, 0, {}},
	{"IP_MTU cannot be set", SOCK_DGRAM, IP_MTU, i32(1500), -ENOPROTOOPT, 0, {}},
	{"option 21", SOCK_DGRAM, 21, i32(1), -ENOPROTOOPT, 0, {}},
	{"option 31", SOCK_DGRAM, 31, i32(1), -ENOPROTOOPT, 0, {}},
	{"unknown option 60 ends at the filter", SOCK_DGRAM, 60, i32(1), -ENOPROTOOPT, 0, {}},
};

TEST_F(sockopt_test, SetThenGetTable)
{
	for (const auto &c : set_get_cases) {
		// A new socket per row keeps one row's setting out of the next. Raw rows use protocol 17
		// because new_sock already turns hdrincl on for IPPROTO_RAW, and the header row would then
		// pass without its set doing anything.
		ipv4_sock *inet = new_sock(c.type, c.type == SOCK_RAW ? 17 : 0);
		EXPECT_EQ(set(inet, c.opt, c.val), c.err) << c.what;
		if (c.err || !c.get_len)
			continue;
		bytes got;
		EXPECT_EQ(get(inet, c.opt, c.get_len, &got), 0) << c.what;
		EXPECT_EQ(got, c.answer) << c.what;
	}
}

// Compares the whole flag word after each set, so an option that sets a wrong bit, or disturbs one
// set earlier, fails at that step. The running total starts at 0 and thus also requires a new
// socket to have no flags.
TEST_F(sockopt_test, ControlFlagsAreTheSocketsBits)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	const std::pair<int, u16> flags[] = {{IP_PKTINFO, IP_CMSG_PKTINFO},   {IP_RECVTTL, IP_CMSG_TTL},
					     {IP_RECVTOS, IP_CMSG_TOS},       {IP_RECVOPTS, IP_CMSG_RECVOPTS},
					     {IP_RETOPTS, IP_CMSG_RETOPTS},   {IP_PASSSEC, IP_CMSG_PASSSEC},
					     {IP_RECVORIGDSTADDR, IP_CMSG_ORIGDSTADDR}};
	u16 all = 0;
	for (auto [opt, bit] : flags) {
		ASSERT_EQ(set(inet, opt, i32(1)), 0);
		all |= bit;
		EXPECT_EQ(inet->cmsg_flags, all) << opt;
	}
	// Clearing one option from a full word must take out its own bit and leave the other six.
	ASSERT_EQ(set(inet, IP_RECVTTL, i32(0)), 0);
	EXPECT_EQ(inet->cmsg_flags, all & ~IP_CMSG_TTL);
}

// Each get is refused for a different reason. A wrong level gives different errors for the two
// directions: -EOPNOTSUPP from the get, -ENOPROTOOPT from the set.
TEST_F(sockopt_test, GetRefusals)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	EXPECT_EQ(get(inet, IP_TTL, -1), -EINVAL) << "negative length";
	EXPECT_EQ(get(inet, IP_TTL, 4, nullptr, SOL_SOCKET), -EOPNOTSUPP);
	EXPECT_EQ(set(inet, IP_TTL, i32(1), SOL_SOCKET), -ENOPROTOOPT);
	EXPECT_EQ(get(inet, IP_MTU, 4), -ENOTCONN) << "no cached route";
	EXPECT_EQ(get(inet, IP_PKTOPTIONS, 64), -ENOPROTOOPT) << "datagram socket";
	EXPECT_EQ(get(inet, 60, 4), -ENOPROTOOPT) << "no filter range";
	EXPECT_EQ(get(inet, 21, 4), -ENOPROTOOPT);
	int len = 4;
	// Here len only serves as a valid place for the value. The null user pointer is the length
	// argument, so the fault comes from the length and not from the value.
	EXPECT_EQ(ip_getsockopt(&inet->sk, IPPROTO_IP, IP_TTL, io_buf::kernel(&len), io_buf::user(nullptr)), -EFAULT);
}

TEST_F(sockopt_test, CapabilityOptions)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	{
		// The inner block ends this scope before the admin one begins, so the two credentials do
		// not overlap.
		cred_scope none(false);
		EXPECT_EQ(set(inet, IP_TRANSPARENT, i32(1)), -EPERM);
		EXPECT_EQ(set(inet, IP_IPSEC_POLICY, i32(1)), -EPERM);
		EXPECT_EQ(set(inet, IP_XFRM_POLICY, i32(1)), -EPERM);
	}
	EXPECT_EQ(get_int(inet, IP_TRANSPARENT), 0);
	cred_scope admin(true);
	// With the capability held, the empty value gets as far as the length check, hence -EINVAL
	// where the earlier sets got -EPERM.
	EXPECT_EQ(set(inet, IP_TRANSPARENT, {}), -EINVAL);
	EXPECT_EQ(set(inet, IP_TRANSPARENT, i32(1)), 0);
	EXPECT_EQ(get_int(inet, IP_TRANSPARENT), 1);
	// No key manager to compile the blob: refused, and the filter is not asked.
	EXPECT_EQ(set(inet, IP_IPSEC_POLICY, i32(1)), -EINVAL);
}

// A hand-made route the socket caches, with one reference of the test's.
struct cached_route {
	// Comes from calloc and goes back with free, outside the stack's own route allocation. The
	// count starts at one for the test, so releases by the socket bring it down to one and not to
	// zero.
	ip_dst *rt;
	explicit cached_route(net_device *dev, u32 mtu)
	{
		rt = static_cast<ip_dst *>(calloc(1, sizeof(ip_dst)));
		rt->dst.dev = dev;
		rt->dst.metrics[RTAX_MTU - 1] = mtu;
		atomic_set(&rt->dst.__refcnt, 1);
	}
	// Takes the reference that the socket's cached pointer stands for. The old pointer is
	// overwritten without a release, so the socket must have no cached route when this is called.
	void give(struct sock *sk)
	{
		dst_hold(&rt->dst);
		sk->dst_cache = &rt->dst;
	}
	int refs() const { return atomic_read(&rt->dst.__refcnt); }
	// Frees whatever the count says, so the socket has to let go of the route first.
	~cached_route() { free(rt); }
};

TEST_F(sockopt_test, MtuOfTheCachedRoute)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	cached_route r(dev, 1400);
	r.give(&inet->sk);
	EXPECT_EQ(get_int(inet, IP_MTU), 1400);
	EXPECT_EQ(r.refs(), 2) << "the get gave its reference back";
	// Needed before the test body ends: r is destroyed there, while the fixture resets the
	// socket's route only later in TearDown and would touch freed memory.
	sk_dst_reset(&inet->sk);
}

TEST_F(sockopt_test, TosKeepsStreamEcnBitsSetsPriorityAndDropsTheRoute)
{
	ipv4_sock *inet = new_sock(SOCK_STREAM, 6);
	// The two low bits of the TOS byte carry ECN. On a stream socket they survive the set: 0x10
	// from the caller and 0x02 already there make 0x12.
	inet->tos = 0x02;
	cached_route r(dev, 1500);
	r.give(&inet->sk);
	ASSERT_EQ(set(inet, IP_TOS, i32(0x10)), 0);
	EXPECT_EQ(inet->tos, 0x12);
	EXPECT_EQ(inet->sk.priority, 6u);
	EXPECT_EQ(inet->sk.dst_cache, nullptr);
	EXPECT_EQ(r.refs(), 1);

	// A datagram socket takes the byte whole; an unchanged value keeps
	// the route.
	ipv4_sock *d = new_sock(SOCK_DGRAM, 0);
	// The low bits 0x03 now come from the caller and are stored, giving 0x13. The second set
	// passes the same value as an int, so nothing changes and the route given in between stays
	// cached.
	ASSERT_EQ(set(d, IP_TOS, {0x13}), 0);
	EXPECT_EQ(d->tos, 0x13);
	EXPECT_EQ(d->sk.priority, 6u);
	r.give(&d->sk);
	ASSERT_EQ(set(d, IP_TOS, i32(0x13)), 0);
	EXPECT_EQ(d->sk.dst_cache, &r.rt->dst);
	sk_dst_reset(&d->sk);
}

TEST_F(sockopt_test, RecvErrOffEmptiesTheQueue)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	ASSERT_EQ(set(inet, IP_RECVERR, i32(1)), 0);
	ip_queue_local_error(&inet->sk, EMSGSIZE, 0, 0, 0);
	ip_queue_local_error(&inet->sk, EMSGSIZE, 0, 0, 0);
	EXPECT_EQ(skb_queue_len(&inet->sk.error_queue), 2u);
	ASSERT_EQ(set(inet, IP_RECVERR, i32(0)), 0);
	EXPECT_EQ(skb_queue_len(&inet->sk.error_queue), 0u);
	// A queued error is charged to the socket's receive memory. Zero here shows the buffers were
	// released with their charge, not merely unlinked from the queue.
	EXPECT_EQ(atomic_read(&inet->sk.rmem_alloc), 0);
}

TEST_F(sockopt_test, HeaderOptionsRoundTripInTheUsersForm)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	// Record route with two empty slots: the parse moves the pointer, the
	// user form moves it back.
	const bytes rr = {IPOPT_RR, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0};
	// The option takes 3 bytes of type, length and pointer plus two 4-byte slots, 11 in all.
	// Header options fill whole 32-bit words, so optlen is 12 and the get returns one IPOPT_END
	// more than was set.
	ASSERT_EQ(set(inet, IP_OPTIONS, rr), 0);
	ASSERT_NE(inet->opt, nullptr);
	EXPECT_EQ(inet->opt->optlen, 12);
	bytes got;
	ASSERT_EQ(get(inet, IP_OPTIONS, 40, &got), 0);
	bytes want = rr;
	want.push_back(IPOPT_END);
	EXPECT_EQ(got, want);
	ASSERT_EQ(get(inet, IP_OPTIONS, 3, &got), 0);
	EXPECT_EQ(got, bytes(rr.begin(), rr.begin() + 3)) << "cut to the buffer";

	// An IPv4 header has room for 40 bytes of options, so 41 is refused even though each byte is a
	// valid no-op. The next set fails on content: a length of 2 cannot cover the option's own
	// three leading bytes.
	EXPECT_EQ(set(inet, IP_OPTIONS, bytes(41, IPOPT_NOOP)), -EINVAL);
	EXPECT_EQ(set(inet, IP_OPTIONS, {IPOPT_RR, 2}), -EINVAL) << "a malformed option";
	EXPECT_NE(inet->opt, nullptr) << "a refused set keeps the old options";

	ASSERT_EQ(set(inet, IP_OPTIONS, {}), 0);
	EXPECT_EQ(inet->opt, nullptr);
	ASSERT_EQ(get(inet, IP_OPTIONS, 40, &got), 0);
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(ip_setsockopt(&inet->sk, IPPROTO_IP, IP_OPTIONS, const_io_buf::user(nullptr), 4), -EFAULT);
}

TEST_F(sockopt_test, PacketOptionsOfAStreamSocket)
{
	ipv4_sock *inet = new_sock(SOCK_STREAM, 6);
	// No packet is received in this test; the answer is built from these fields. mc_index returns
	// as the interface index, mc_ttl as the TTL, and rx_saddr as both addresses. The two flags
	// choose which messages appear.
	inet->rx_saddr = ip("10.1.0.1");
	inet->mc_index = 3;
	inet->mc_ttl = 9;
	inet->cmsg_flags = IP_CMSG_PKTINFO | IP_CMSG_TTL;
	bytes got;
	ASSERT_EQ(get(inet, IP_PKTOPTIONS, 64, &got), 0);
	// With 64-bit alignment this is 32 + 24 = 56 bytes, which fits the buffer of 64. The first
	// message has cmsg_len 28 but occupies 32, so the second is found by CMSG_SPACE and not by
	// cmsg_len.
	ASSERT_EQ(got.size(), CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int)));
	cmsghdr h;
	memcpy(&h, got.data(), sizeof(h));
	EXPECT_EQ(h.cmsg_type, IP_PKTINFO);
	EXPECT_EQ(h.cmsg_len, CMSG_LEN(sizeof(in_pktinfo)));
	in_pktinfo info;
	memcpy(&info, got.data() + sizeof(h), sizeof(info));
	EXPECT_EQ(info.ipi_ifindex, 3);
	EXPECT_EQ(info.ipi_addr.s_addr, ip("10.1.0.1"));
	EXPECT_EQ(info.ipi_spec_dst.s_addr, ip("10.1.0.1"));
	memcpy(&h, got.data() + CMSG_SPACE(sizeof(in_pktinfo)), sizeof(h));
	EXPECT_EQ(h.cmsg_type, IP_TTL);
	int ttl;
	memcpy(&ttl, got.data() + CMSG_SPACE(sizeof(in_pktinfo)) + sizeof(h), 4);
	EXPECT_EQ(ttl, 9);
}

TEST_F(sockopt_test, MulticastInterfaceForms)
{
	ipv4_sock *inet = new_sock(SOCK_DGRAM, 0);
	const __be32 local = ip("10.1.0.1");
	ip_mreqn m = {};

	EXPECT_EQ(set(new_sock(SOCK_STREAM, 6), IP_MULTICAST_IF, rec(local)), -EINVAL) << "stream socket";
	EXPECT_EQ(set(inet, IP_MULTICAST_IF, {10, 1, 0}), -EINVAL) << "three bytes";

	// An address alone names the device that owns it.
	ASSERT_EQ(set(inet, IP_MULTICAST_IF, rec(local)), 0);
	EXPECT_EQ(inet->mc_index, dev->ifindex);
	EXPECT_EQ(inet->mc_addr, local);
	bytes got;
	ASSERT_EQ(get(inet, IP_MULTICAST_IF, 8, &got), 0);
	EXPECT_EQ(got, rec(local));
	// A short buffer gets the first bytes of the address, two here, unlike the integer options,
	// which fall back to a single byte.
	ASSERT_EQ(get(inet, IP_MULTICAST_IF, 2, &got), 0);
	bytes local_bytes = rec(local);
	EXPECT_EQ(got, bytes(local_bytes.begin(), local_bytes.begin() + 2));

	EXPECT_EQ(set(inet, IP_MULTICAST_IF, rec(ip("10.9.9.9"))), -EADDRNOTAVAIL) << "not a local address";
	EXPECT_EQ(inet->mc_index, dev->ifindex) << "a refusal changes nothing";

	// Zero and zero clear; eight bytes still read only the address.
	ASSERT_EQ(set(inet, IP_MULTICAST_IF, bytes(8, 0)), 0);
	EXPECT_EQ(inet->mc_index, 0);
	EXPECT_EQ(inet->mc_addr, 0u);

	// The request form names the device by index.
	m.imr_ifindex = dev->ifindex;
	// No device is given this address by the fixture. It is accepted because the index selects the
	// device, and it is stored as passed.
	m.imr_address.s_addr = ip("10.7.7.7");
	ASSERT_EQ(set(inet, IP_MULTICAST_IF, rec(m)), 0);
	EXPECT_EQ(inet->mc_index, dev->ifindex);
	EXPECT_EQ(inet->mc_addr, ip("10.7.7.7"));
	m.imr_ifindex = 999;
	EXPECT_EQ(set(inet, IP_MULTICAST_IF, rec(m)), -EADDRNOTAVAIL) << "no such device";

	// A socket bound to another device takes no other.
	inet->sk.bound_dev_if = dev->ifindex + 100;
	// The index is valid again, so the -EINVAL comes from the binding and not from a failed device
	// lookup, which gave -EADDRNOTAVAIL above. Binding to the same device lets the identical
	// request through.
	m.imr_ifindex = dev->ifindex;
	EXPECT_EQ(set(inet, IP_MULTICAST_IF, rec(m)), -EINVAL);
	inet->sk.bound_dev_if = dev->ifindex;
	EXPECT_EQ(set(inet, IP_MULTICAST_IF, rec(m)), 0);
}

// ---- the router-alert chain ----

int destructor_calls;
void count_destructor(struct sock *) { destructor_calls++; }

// Copies the sockets in chain order, so one comparison checks both membership and order.
std::vector<struct sock *> ra_chain()
{
	std::vector<struct sock *> v;
	for (ip_ra_entry *ra = ip_ra_chain; ra; ra = ra->next)
		v.push_back(ra->sk);
	return v;
}

TEST_F(sockopt_test, RouterAlertRegistration)
{
	ipv4_sock *a = new_sock(SOCK_RAW, 17), *b = new_sock(SOCK_RAW, 2);
	struct sock *sa = &a->sk, *sb = &b->sk;
	destructor_calls = 0;

	EXPECT_EQ(set(new_sock(SOCK_RAW, IPPROTO_RAW), IP_ROUTER_ALERT, i32(1)), -EINVAL) << "protocol 255";
	EXPECT_EQ(set(new_sock(SOCK_DGRAM, 17), IP_ROUTER_ALERT, i32(1)), -EINVAL) << "not raw";

	ASSERT_EQ(set(a, IP_ROUTER_ALERT, i32(1)), 0);
	EXPECT_EQ(atomic_read(&sa->refcnt), 2) << "the chain holds the socket";
	EXPECT_EQ(set(a, IP_ROUTER_ALERT, i32(1)), -EADDRINUSE);
	// Registered by a direct call because the socket option offers no way to pass a destructor.
	ASSERT_EQ(ip_router_alert_control(sb, 1, count_destructor), 0);
	EXPECT_EQ(ra_chain(), (std::vector<struct sock *>{sa, sb})) << "appended at the end";

	ASSERT_EQ(set(a, IP_ROUTER_ALERT, i32(0)), 0);
	EXPECT_EQ(ra_chain(), (std::vector<struct sock *>{sb}));
	EXPECT_EQ(atomic_read(&sa->refcnt), 1);
	EXPECT_EQ(set(a, IP_ROUTER_ALERT, i32(0)), -ENOBUFS) << "not registered";
	EXPECT_EQ(destructor_calls, 0);

	// The null passed here is not what runs: the count rises to 1 through the function given at
	// registration. This removal also drops the chain's reference on the socket, which TearDown
	// requires to be back at one.
	ASSERT_EQ(ip_router_alert_control(sb, 0, nullptr), 0);
	EXPECT_EQ(destructor_calls, 1) << "the registration's own destructor";
	EXPECT_TRUE(ra_chain().empty());
}

} // namespace
