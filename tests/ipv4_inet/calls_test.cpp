// The family's socket calls: bind and its rules, names, shutdown, datagram
// and stream connect, listen and accept, the ioctl dispatch and sends of
// unbound sockets.
#include "test_proto.h"
#include <orvane/abi/if.h>
#include <orvane/abi/route.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/ioctl.h>
#include <asm/host-user.h>
#include <net/ip.h>
#include <net/snmp.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include "fake_sched.h"
#include "fake_time_services.h"

namespace {

TEST_F(inet_test, bind_checks_length_family_address_and_port)
{
	// Length 15 is one byte short of a sockaddr_in. Port 80 needs a capability and 1024 is the
	// first that does not. Broadcast, multicast and any address pass although no device holds them
	// as its own.
	struct {
		const char *addr;
		u16 port, family;
		int len;
		bool caps;
		int err;
	} cases[] = {
		{"10.0.0.1", 5000, AF_INET, 15, true, -EINVAL},
		{"10.0.0.1", 5000, 10, 16, true, -EINVAL},
		{"10.9.9.9", 5000, AF_INET, 16, true, -EADDRNOTAVAIL},
		{"10.0.0.1", 80, AF_INET, 16, false, -EACCES},
		{"10.0.0.1", 1024, AF_INET, 16, false, 0},
		{"10.0.0.1", 80, AF_INET, 16, true, 0},
		{"10.0.0.255", 0, AF_INET, 16, false, 0},
		{"224.0.0.9", 0, AF_INET, 16, false, 0},
		{nullptr, 0, AF_INET, 16, false, 0},
	};
	for (auto &c : cases) {
		// A bound socket refuses a second bind, so each row gets a new one. The earlier ones stay
		// open until the end, so two succeeding rows must not share an address and port; 80 is
		// free for its second row because the first was refused.
		struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
		// Set after the socket is made, so a row without capabilities affects the bind alone; the
		// scope ends with the iteration.
		cred_scope who(c.caps);
		EXPECT_EQ(bind(s, sin_of(c.addr, c.port, c.family), c.len), c.err)
			<< (c.addr ? c.addr : "any") << ":" << c.port << " len " << c.len;
	}
}

TEST_F(inet_test, a_non_local_address_binds_with_the_setting_or_free_bind)
{
	// No device has 10.9.9.9. Each of the three permissions is tried alone, on its own port
	// because the earlier sockets keep theirs.
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	sysctl_ip_nonlocal_bind = 1;
	EXPECT_EQ(bind(s, sin_of("10.9.9.9", 7000)), 0);
	// Switched off before the per-socket flags are tried; left on, it would let the next two binds
	// pass whatever the flags do.
	sysctl_ip_nonlocal_bind = 0;
	s = make(SOCK_DGRAM, IPPROTO_UDP);
	in(s)->freebind = 1;
	EXPECT_EQ(bind(s, sin_of("10.9.9.9", 7001)), 0);
	s = make(SOCK_DGRAM, IPPROTO_UDP);
	in(s)->transparent = 1;
	EXPECT_EQ(bind(s, sin_of("10.9.9.9", 7002)), 0);
	EXPECT_EQ(in(s)->rcv_saddr, ip("10.9.9.9"));
}

TEST_F(inet_test, bind_sets_the_addresses_port_and_locks)
{
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	struct ipv4_sock *inet = in(s);
	ASSERT_EQ(bind(s, sin_of("10.0.0.1", 5000)), 0);
	EXPECT_EQ(inet->rcv_saddr, ip("10.0.0.1"));
	EXPECT_EQ(inet->saddr, ip("10.0.0.1"));
	EXPECT_EQ(inet->num, 5000);
	EXPECT_EQ(inet->sport, cpu_to_be16(5000));
	// Both bits are set because both the address and the port were named; the any-address case
	// below names neither and gets neither.
	EXPECT_EQ(s->sk->userlocks & (SOCK_BINDADDR_LOCK | SOCK_BINDPORT_LOCK),
		  (unsigned)(SOCK_BINDADDR_LOCK | SOCK_BINDPORT_LOCK));
	// Port 5001 is free, so the refusal comes from the socket already having a port, not from a
	// conflict.
	EXPECT_EQ(bind(s, sin_of("10.0.0.1", 5001)), -EINVAL) << "bound already";

	struct socket *t = make(SOCK_DGRAM, IPPROTO_UDP);
	// The address is stored before the port is asked for, so the failure path has to undo it.
	EXPECT_EQ(bind(t, sin_of("10.0.0.1", 5000)), -EADDRINUSE);
	EXPECT_EQ(in(t)->rcv_saddr, 0u) << "a refusal clears the addresses";
	EXPECT_EQ(in(t)->saddr, 0u);

	// Any address, any port: nothing locked, a port chosen.
	struct socket *any = make(SOCK_DGRAM, IPPROTO_UDP);
	// Port 0 asks the protocol for a free one; the number lands in num in host order and in sport
	// in network order.
	ASSERT_EQ(bind(any, sin_of(nullptr, 0)), 0);
	EXPECT_EQ(any->sk->userlocks & (SOCK_BINDADDR_LOCK | SOCK_BINDPORT_LOCK), 0u);
	EXPECT_NE(in(any)->num, 0);
	EXPECT_EQ(in(any)->sport, cpu_to_be16(in(any)->num));

	// Broadcast and multicast bindings send from the device's address.
	for (const char *group : {"10.0.0.255", "224.0.0.9"}) {
		struct socket *b = make(SOCK_DGRAM, IPPROTO_UDP);
		ASSERT_EQ(bind(b, sin_of(group, 6000)), 0) << group;
		// rcv_saddr keeps the group, which selects what is received, while saddr stays 0 so the
		// group is never used as a source.
		EXPECT_EQ(in(b)->rcv_saddr, ip(group));
		EXPECT_EQ(in(b)->saddr, 0u) << group;
	}

	// A connected socket is not closed: bind refuses.
	struct socket *c = make(SOCK_DGRAM, IPPROTO_UDP);
	// Connecting gives the socket a port and moves it to TCP_ESTABLISHED, either of which rules
	// out a later bind.
	ASSERT_EQ(connect(c, sin_of("10.0.0.2", 53)), 0);
	EXPECT_EQ(bind(c, sin_of("10.0.0.1", 6001)), -EINVAL);
}

TEST_F(inet_test, a_protocol_with_its_own_bind_gets_the_call)
{
	test_protos tp;
	struct socket *s = make(SOCK_DGRAM, TEST_BIND_PROTO);
	// Length 3 and a foreign address would both fail the family's checks. Getting 77 back shows
	// the protocol's bind ran instead of them and that its result is returned unchanged.
	EXPECT_EQ(bind(s, sin_of("10.9.9.9", 1), 3), 77);
	EXPECT_EQ(tlog.binds, 1);
}

TEST_F(inet_test, getname_gives_the_local_or_the_peer_name)
{
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	sockaddr_in a;
	ASSERT_EQ(getname(s, &a, 0), 0);
	EXPECT_EQ(a.sin_family, AF_INET);
	EXPECT_EQ(a.sin_addr.s_addr, 0u);
	EXPECT_EQ(a.sin_port, 0);
	// The helper fills the buffer with 0x77 before the call, so zeros here were written by getname
	// and are not left over.
	for (u8 z : a.sin_zero)
		EXPECT_EQ(z, 0);
	EXPECT_EQ(getname(s, &a, 1), -ENOTCONN);

	ASSERT_EQ(bind(s, sin_of("10.0.0.1", 5300)), 0);
	ASSERT_EQ(getname(s, &a, 0), 0);
	EXPECT_EQ(a.sin_addr.s_addr, ip("10.0.0.1"));
	EXPECT_EQ(a.sin_port, cpu_to_be16(5300));

	// Bound to any address, the name shows the sending address.
	struct socket *t = make(SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_EQ(connect(t, sin_of("10.0.0.2", 53)), 0);
	in(t)->rcv_saddr = 0;
	ASSERT_EQ(getname(t, &a, 0), 0);
	EXPECT_EQ(a.sin_addr.s_addr, ip("10.0.0.1"));
	ASSERT_EQ(getname(t, &a, 1), 0);
	EXPECT_EQ(a.sin_addr.s_addr, ip("10.0.0.2"));
	EXPECT_EQ(a.sin_port, cpu_to_be16(53));

	// A stream socket still handshaking has no peer for getpeername
	// (peer 1) but does for the internal ask (peer 2).
	test_protos tp;
	struct socket *st = make(SOCK_STREAM, TEST_STREAM_PROTO);
	ASSERT_EQ(connect(st, sin_of("10.0.0.2", 80), O_NONBLOCK), -EINPROGRESS);
	EXPECT_EQ(getname(st, &a, 1), -ENOTCONN);
	EXPECT_EQ(getname(st, &a, 2), 0);
	EXPECT_EQ(a.sin_port, cpu_to_be16(80));
}

TEST_F(inet_test, shutdown_checks_how_and_follows_the_protocol_state)
{
	test_protos tp;
	int changes = 0;
	// state_change is a plain function pointer, so its lambda cannot capture; the static pointer
	// leads it to this run's local count.
	static int *counter;
	counter = &changes;
	auto watch = [](struct socket *s) { s->sk->state_change = [](struct sock *) { (*counter)++; }; };

	struct socket *u = make(SOCK_DGRAM, IPPROTO_UDP);
	watch(u);
	// The valid values are 0 to 2, so 3 and -1 lie just outside either end. They are refused
	// before anything is recorded or the socket's owner is woken.
	EXPECT_EQ(u->ops->shutdown(u, 3), -EINVAL);
	EXPECT_EQ(u->ops->shutdown(u, -1), -EINVAL);
	EXPECT_EQ(changes, 0);
	EXPECT_EQ(u->ops->shutdown(u, SHUT_RD), -ENOTCONN) << "never connected";
	EXPECT_EQ(u->sk->shutdown, (unsigned)RCV_SHUTDOWN) << "recorded all the same";
	EXPECT_EQ(changes, 1);
	ASSERT_EQ(connect(u, sin_of("10.0.0.2", 53)), 0);
	// The receive side was already shut; shutting both now gives the full mask, and the connected
	// socket returns 0.
	EXPECT_EQ(u->ops->shutdown(u, SHUT_RDWR), 0);
	EXPECT_EQ(u->sk->shutdown, (unsigned)SHUTDOWN_MASK);

	struct socket *st = make(SOCK_STREAM, TEST_STREAM_PROTO);
	watch(st);
	ASSERT_EQ(connect(st, sin_of("10.0.0.2", 80), O_NONBLOCK), -EINPROGRESS);
	// In the middle of a handshake there is no stream to half-close, so the protocol's disconnect
	// is called and its shutdown is not.
	EXPECT_EQ(st->ops->shutdown(st, SHUT_WR), 0);
	EXPECT_EQ(tlog.disconnects, 1) << "a handshake is abandoned";
	EXPECT_EQ(st->state, SS_UNCONNECTED);
	EXPECT_EQ(tlog.shutdowns, 0);

	struct socket *l = make(SOCK_STREAM, TEST_STREAM_PROTO);
	watch(l);
	// Written by hand, so no port or listen queue is needed to test the listener's branch.
	l->sk->state = TCP_LISTEN;
	EXPECT_EQ(l->ops->shutdown(l, SHUT_WR), 0);
	EXPECT_EQ(tlog.disconnects, 1) << "a listener ignores the send side";
	tlog.disconnect_result = -EBUSY;
	// Shutting the receive side does stop a listener, through disconnect. Its error is returned,
	// and the socket is left disconnecting instead of unconnected.
	EXPECT_EQ(l->ops->shutdown(l, SHUT_RD), -EBUSY);
	EXPECT_EQ(l->state, SS_DISCONNECTING);

	struct socket *e = make(SOCK_STREAM, TEST_STREAM_PROTO);
	watch(e);
	e->sk->state = TCP_ESTABLISHED;
	EXPECT_EQ(e->ops->shutdown(e, SHUT_WR), 0);
	EXPECT_EQ(tlog.shutdowns, 1);
	// The protocol is handed the SEND_SHUTDOWN bit, not the caller's SHUT_WR number.
	EXPECT_EQ(tlog.last_how, SEND_SHUTDOWN);
	e->sk->state = TCP_CLOSE;
	// Two from the UDP socket, one from the handshake, two from the listener and one from the
	// established socket; the two calls with a bad how add none.
	EXPECT_EQ(changes, 6);
}

TEST_F(inet_test, datagram_connect_checks_the_address_and_caches_the_route)
{
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	// The length is judged before the family: 15 bytes give -EINVAL, while a full-sized address of
	// family 10 gets as far as -EAFNOSUPPORT.
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 53), 0, 15), -EINVAL);
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 53, 10)), -EAFNOSUPPORT);

	ASSERT_EQ(connect(s, sin_of("10.0.0.2", 53)), 0);
	struct ipv4_sock *inet = in(s);
	EXPECT_EQ(s->sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(inet->daddr, ip("10.0.0.2"));
	EXPECT_EQ(inet->dport, cpu_to_be16(53));
	// The caller never bound, so both local addresses come from the route found to 10.0.0.2.
	EXPECT_EQ(inet->saddr, ip("10.0.0.1"));
	EXPECT_EQ(inet->rcv_saddr, ip("10.0.0.1"));
	EXPECT_NE(inet->num, 0) << "given a port first";
	ASSERT_NE(s->sk->dst_cache, nullptr);
	EXPECT_EQ(((struct ip_dst *)s->sk->dst_cache)->rt_dst, ip("10.0.0.2"));

	// Family 0 disconnects.
	sockaddr_in none = sin_of(nullptr, 0, AF_UNSPEC);
	// The same socket is reused: disconnecting forgets the peer and returns the state to
	// TCP_CLOSE.
	EXPECT_EQ(connect(s, none), 0);
	EXPECT_EQ(s->sk->state, TCP_CLOSE);
	EXPECT_EQ(inet->daddr, 0u);
}

TEST_F(inet_test, broadcast_needs_the_option_and_unroutable_counts_no_route)
{
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	EXPECT_EQ(connect(s, sin_of("10.0.0.255", 9)), -EACCES);
	EXPECT_EQ(s->sk->state, TCP_CLOSE);
	EXPECT_EQ(in(s)->daddr, 0u);
	sock_set_flag(s->sk, SOCK_BROADCAST);
	ASSERT_EQ(connect(s, sin_of("10.0.0.255", 9)), 0);
	EXPECT_EQ(s->sk->state, TCP_ESTABLISHED);
	EXPECT_EQ(in(s)->daddr, ip("10.0.0.255"));

	// The statistics belong to init_net and outlive a test, so only the difference is checked.
	unsigned long before = snmp_fold_field(&init_net.ipv4.mib.ip_statistics, IP_MIB_OUTNOROUTES);
	struct socket *t = make(SOCK_DGRAM, IPPROTO_UDP);
	EXPECT_EQ(connect(t, sin_of("192.168.7.7", 9)), -ENETUNREACH);
	EXPECT_EQ(snmp_fold_field(&init_net.ipv4.mib.ip_statistics, IP_MIB_OUTNOROUTES), before + 1);
}

TEST_F(inet_test, unbound_sends_and_connects_need_a_port)
{
	test_protos tp;
	struct socket *s = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	// With no port to be had, send and connect both stop with -EAGAIN before the protocol's own
	// sendmsg or connect is called.
	tlog.refuse_port = true;
	struct msghdr msg = {};
	EXPECT_EQ(s->ops->sendmsg(nullptr, s, &msg, 10), -EAGAIN);
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 9)), -EAGAIN);
	EXPECT_EQ(tlog.sends + tlog.connects, 0);
	tlog.refuse_port = false;
	EXPECT_EQ(s->ops->sendmsg(nullptr, s, &msg, 10), 10);
	EXPECT_EQ(in(s)->num, 40000);
	EXPECT_EQ(in(s)->sport, cpu_to_be16(40000));
	EXPECT_EQ(s->ops->sendmsg(nullptr, s, &msg, 10), 10);
	// The refused send, the refused connect and the first good send each asked once. The second
	// send finds num at 40000 and skips the request.
	EXPECT_EQ(tlog.ports, 3) << "a bound socket asks no more";
}

TEST_F(inet_test, stream_connect_walks_connecting_connected_and_failed)
{
	test_protos tp;
	struct socket *s = make(SOCK_STREAM, TEST_STREAM_PROTO);
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 80), O_NONBLOCK), -EINPROGRESS);
	EXPECT_EQ(s->state, SS_CONNECTING);
	// While the attempt is under way a repeated call only reports on it; tlog.connects stays at 1
	// because the protocol is not asked again.
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 80), O_NONBLOCK), -EALREADY);
	EXPECT_EQ(tlog.connects, 1);
	s->sk->sndtimeo = 0; // a blocking call without time to wait
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 80)), -EALREADY);
	s->sk->state = TCP_ESTABLISHED; // the handshake completes
	// This call finds the handshake done, so it reports success once and marks the socket
	// connected; the next one gets -EISCONN.
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 80), O_NONBLOCK), 0);
	EXPECT_EQ(s->state, SS_CONNECTED);
	EXPECT_EQ(connect(s, sin_of("10.0.0.2", 80), O_NONBLOCK), -EISCONN);
	s->sk->state = TCP_CLOSE;

	// Refused: the socket's error, taken; the socket unconnected again.
	struct socket *r = make(SOCK_STREAM, TEST_STREAM_PROTO);
	ASSERT_EQ(connect(r, sin_of("10.0.0.2", 81), O_NONBLOCK), -EINPROGRESS);
	r->sk->state = TCP_CLOSE;
	// Stored as a positive errno. Connect returns it negated and clears it, so the failure is
	// reported once and the retry below can start.
	r->sk->err = ECONNREFUSED;
	EXPECT_EQ(connect(r, sin_of("10.0.0.2", 81), O_NONBLOCK), -ECONNREFUSED);
	EXPECT_EQ(r->state, SS_UNCONNECTED);
	EXPECT_EQ(r->sk->err, 0);
	ASSERT_EQ(connect(r, sin_of("10.0.0.2", 81), O_NONBLOCK), -EINPROGRESS);
	r->sk->state = TCP_CLOSE;
	// A failed attempt is cleaned up through the protocol's disconnect. When that fails too, the
	// socket stays in SS_DISCONNECTING, from which a new connect gets -EINVAL.
	tlog.disconnect_result = -EBUSY;
	EXPECT_EQ(connect(r, sin_of("10.0.0.2", 81), O_NONBLOCK), -ECONNABORTED) << "no error recorded";
	EXPECT_EQ(r->state, SS_DISCONNECTING) << "the disconnect failed";
	EXPECT_EQ(connect(r, sin_of("10.0.0.2", 81), O_NONBLOCK), -EINVAL);
	tlog.disconnect_result = 0;

	// The protocol's refusal, a protocol not closed, family 0.
	struct socket *p = make(SOCK_STREAM, TEST_STREAM_PROTO);
	tlog.connect_result = -ENETUNREACH;
	EXPECT_EQ(connect(p, sin_of("10.0.0.2", 82), O_NONBLOCK), -ENETUNREACH);
	EXPECT_EQ(p->state, SS_UNCONNECTED);
	tlog.connect_result = 0;
	// The socket itself is still SS_UNCONNECTED; the protocol state alone, not being TCP_CLOSE,
	// makes connect answer -EISCONN.
	p->sk->state = TCP_LISTEN;
	EXPECT_EQ(connect(p, sin_of("10.0.0.2", 82), O_NONBLOCK), -EISCONN);
	int before = tlog.disconnects;
	// Family 0 is handled ahead of the state checks, so it succeeds in the very state that has
	// just refused an ordinary connect.
	EXPECT_EQ(connect(p, sin_of(nullptr, 0, AF_UNSPEC)), 0);
	EXPECT_EQ(tlog.disconnects, before + 1);
	EXPECT_EQ(p->state, SS_UNCONNECTED);
}

TEST_F(inet_test, listen_and_accept)
{
	test_protos tp;
	struct socket *u = make(SOCK_DGRAM, IPPROTO_UDP);
	EXPECT_EQ(inet_listen(u, 5), -EINVAL) << "not a stream socket";

	struct socket *l = make(SOCK_STREAM, TEST_STREAM_PROTO);
	// Already listening, so listen has only to store the backlog and does not start the protocol.
	l->sk->state = TCP_LISTEN;
	EXPECT_EQ(l->ops->listen(l, 17), 0) << "a listener takes a new backlog";
	EXPECT_EQ(l->sk->max_ack_backlog, 17);
	l->sk->state = TCP_ESTABLISHED;
	EXPECT_EQ(l->ops->listen(l, 3), -EINVAL);
	// The protocol state is put back to one that listen accepts, so this refusal can come only
	// from the socket's own state.
	l->state = SS_CONNECTED;
	l->sk->state = TCP_LISTEN;
	EXPECT_EQ(l->ops->listen(l, 3), -EINVAL) << "a connected socket";
	l->state = SS_UNCONNECTED;

	struct socket *n;
	// A bare socket with neither a sock nor ops, as accept expects: the sock arrives from the
	// protocol.
	ASSERT_EQ(sock_create_lite(PF_INET, SOCK_STREAM, TEST_STREAM_PROTO, &n), 0);
	EXPECT_EQ(l->ops->accept(l, n, 0), -EAGAIN) << "the protocol's error";
	struct socket *peer = make(SOCK_STREAM, TEST_STREAM_PROTO);
	struct sock *child = peer->sk;
	// peer remains in socks and is released at the end; without this its release would take the
	// child along.
	peer->sk = nullptr; // the child is handed over
	sock_orphan(child);
	child->state = TCP_ESTABLISHED;
	tlog.child = child;
	ASSERT_EQ(l->ops->accept(l, n, 0), 0);
	EXPECT_EQ(n->sk, child);
	EXPECT_EQ(child->socket, n);
	EXPECT_EQ(n->state, SS_CONNECTED);
	// Not made by the fixture's helper, so n needs its ops and a place in socks by hand to be
	// released with the others.
	n->ops = l->ops;
	child->state = TCP_CLOSE;
	// sock_orphan marked the child dead; the mark is cleared now that n owns it.
	sock_reset_flag(child, SOCK_DEAD);
	socks.push_back(n);
	l->sk->state = TCP_CLOSE;
}

TEST_F(inet_test, ioctls_go_to_the_configuration_or_the_protocol)
{
	test_protos tp;
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	// The request has to sit in memory that counts as the caller's, since the address ioctls are
	// given a user buffer here.
	auto *user = (unsigned char *)host_user_map(HOST_USER_PAGE);
	auto *req = (struct ifreq *)user;
	std::memset(req, 0, sizeof(*req));
	strcpy(req->ifr_name, "eth0");
	ASSERT_EQ(s->ops->ioctl(s, SIOCGIFADDR, io_buf::user(user)), 0);
	EXPECT_EQ(((sockaddr_in *)&req->ifr_ifru.ifru_addr)->sin_addr.s_addr, ip("10.0.0.1"));
	EXPECT_EQ(s->ops->ioctl(s, SIOCSIFPFLAGS, io_buf::user(user)), -EINVAL);
	EXPECT_EQ(s->ops->ioctl(s, SIOCGIFPFLAGS, io_buf::user(user)), -EINVAL);
	EXPECT_EQ(s->ops->ioctl(s, SIOCRTMSG, io_buf::user(user)), -EINVAL);
	{
		cred_scope none(false);
		EXPECT_EQ(s->ops->ioctl(s, SIOCKILLADDR, io_buf::user(user)), -EACCES) << "reaches the address code";
	}
	struct ifreq kreq = {};
	// The same request that worked from user memory is not taken from a kernel buffer, while the
	// timestamp request below is.
	EXPECT_EQ(s->ops->ioctl(s, SIOCGIFADDR, io_buf::kernel(&kreq)), -ENOIOCTLCMD);
	char stamp[16];
	EXPECT_EQ(s->ops->ioctl(s, SIOCGSTAMP, io_buf::kernel(stamp)), -ENOENT) << "no packet yet";
	host_user_unmap();

	struct socket *t = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	// FIONREAD is not the family's own request, so it goes on to the protocol, whose 1234 comes
	// back as it is.
	EXPECT_EQ(t->ops->ioctl(t, FIONREAD, io_buf::user(nullptr)), 1234);
	EXPECT_EQ(tlog.ioctls, 1);
	struct socket *r = make(SOCK_RAW, 99);
	// Checked only when the raw protocol has no ioctl of its own, since otherwise the answer would
	// be that handler's.
	if (!r->sk->prot->ioctl) {
		EXPECT_EQ(r->ops->ioctl(r, FIONREAD, io_buf::user(nullptr)), -ENOIOCTLCMD);
	}
}

} // namespace

namespace {

TEST_F(inet_test, rebuilding_the_route_of_a_connected_socket)
{
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_EQ(connect(s, sin_of("10.0.0.2", 53)), 0);
	struct dst *cached = s->sk->dst_cache;
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), 0);
	EXPECT_EQ(s->sk->dst_cache, cached) << "a valid route stays";

	// With the cached route gone, the rebuild has to look one up again from the socket's stored
	// addresses.
	sk_dst_reset(s->sk);
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), 0);
	ASSERT_NE(s->sk->dst_cache, nullptr);
	EXPECT_EQ(((struct ip_dst *)s->sk->dst_cache)->rt_dst, ip("10.0.0.2"));

	sk_dst_reset(s->sk);
	// Changed after the reset: with a valid route still cached, the rebuild would return 0 without
	// looking at daddr.
	in(s)->daddr = ip("192.168.7.7");
	// A nonzero start value, so the 0 expected below shows that the failure cleared it.
	s->sk->route_caps = 1;
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), -ENETUNREACH);
	EXPECT_EQ(s->sk->err_soft, ENETUNREACH);
	EXPECT_EQ(s->sk->route_caps, 0);
	EXPECT_EQ(s->sk->dst_cache, nullptr);
}

// A stream socket connecting to 10.0.0.2:80 from an address the host lost.
void connecting_from_a_lost_address(struct socket *s)
{
	struct ipv4_sock *inet = inet_sk(s->sk);
	inet->daddr = ip("10.0.0.2");
	inet->dport = cpu_to_be16(80);
	inet->saddr = inet->rcv_saddr = ip("10.0.0.99");
	s->sk->state = TCP_SYN_SENT;
}

TEST_F(inet_test, a_connecting_socket_may_move_to_the_address_of_a_new_route)
{
	test_protos tp;
	struct socket *s = make(SOCK_STREAM, TEST_STREAM_PROTO);
	struct ipv4_sock *inet = in(s);
	connecting_from_a_lost_address(s);
	// Kept and compared with the later refusal, so the test does not depend on which error the
	// lookup gives.
	int err = inet_sk_rebuild_header(s->sk);
	EXPECT_NE(err, 0) << "the old address gives no route";
	EXPECT_EQ(inet->saddr, ip("10.0.0.99")) << "the setting is off";

	sysctl_ip_dynaddr = 2;
	// Set as an explicit bind would set it. The setting is now on, so the lock is the one thing
	// that stops the move.
	s->sk->userlocks |= SOCK_BINDADDR_LOCK;
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), err) << "bind fixed the address";
	EXPECT_EQ(inet->saddr, ip("10.0.0.99"));
	s->sk->userlocks &= ~SOCK_BINDADDR_LOCK;
	// Emptied so that the line compared below can only come from the successful rebuild.
	fake_printk_clear();
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), 0);
	sysctl_ip_dynaddr = 0;
	EXPECT_EQ(inet->saddr, ip("10.0.0.1"));
	EXPECT_EQ(inet->rcv_saddr, ip("10.0.0.1"));
	EXPECT_NE(s->sk->dst_cache, nullptr);
	EXPECT_STREQ(fake_printk_last, "<6>inet_sk_reselect_saddr(): shifting inet->saddr from 10.0.0.99 to 10.0.0.1\n");
	s->sk->state = TCP_CLOSE;
}

// The re-route runs from the retransmit timer too: a policy whose SA is
// not there yet fails it at once rather than sleeping for the key.
TEST_F(inet_test, the_re_route_of_a_connecting_socket_never_waits_for_a_key)
{
	test_protos tp;
	struct socket *s = make(SOCK_STREAM, TEST_STREAM_PROTO);
	connecting_from_a_lost_address(s);
	struct xfrm_policy *xp = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	xp->family = AF_INET;
	xp->selector.family = AF_INET;
	// One ESP transform is demanded and no matching SA is installed, so an output route under this
	// policy cannot be completed.
	xp->xfrm_nr = 1;
	xp->xfrm_vec[0].id.proto = IPPROTO_ESP;
	xp->xfrm_vec[0].encap_family = AF_INET;
	xp->xfrm_vec[0].aalgos = xp->xfrm_vec[0].ealgos = xp->xfrm_vec[0].calgos = ~0u;
	xfrm_socket_policy_set(s->sk, XFRM_DIR_OUT, xp);
	// The socket holds its own reference after the set, so the one from the allocation is dropped
	// here.
	xfrm_pol_put(xp);
	int larval_drop = init_net.xfrm.sysctl_larval_drop;
	// With this at 0 a lookup that is allowed to sleep would wait for the key, which is what the
	// rebuild must not do.
	init_net.xfrm.sysctl_larval_drop = 0;
	sysctl_ip_dynaddr = 1;
	int slept = 0;
	// Counts entries to the scheduler. The pending signal breaks off a wait, so a regression fails
	// the test instead of hanging it.
	fake_schedule_hook = [&] {
		slept++;
		fake_time_signal_pending = 1; // ends a wait
	};
	EXPECT_EQ(inet_sk_rebuild_header(s->sk), -EAGAIN);
	// The hook refers to the local slept, so it must be gone before the test returns.
	fake_schedule_hook = nullptr;
	fake_time_signal_pending = 0;
	sysctl_ip_dynaddr = 0;
	init_net.xfrm.sysctl_larval_drop = larval_drop;
	EXPECT_EQ(slept, 0);
	EXPECT_EQ(s->sk->err_soft, EAGAIN);
	// The address moves only once a new route is complete, so this failure leaves the old one in
	// place.
	EXPECT_EQ(in(s)->saddr, ip("10.0.0.99"));
	s->sk->state = TCP_CLOSE;
}

} // namespace
