// The protocol switch and socket creation: registration rules, lookups
// with module requests, rights, namespaces, the defaults of a new socket,
// the connection-hash secret, kernel control sockets and the destructor's
// refusals.
#include "test_proto.h"
#include "fake_module.h"
#include "fake_services.h"
#include <orvane/abi/capability.h>
#include <net/ip.h>
#include <net/udp.h>
#include <net/raw.h>
#include <net/tcp.h>

namespace {

// A pointer as the kernel's printk writes it.
std::string kptr(const void *p)
{
	// Sixteen zero-padded hex digits without a 0x prefix, so a test can paste the result into an
	// expected printk line.
	char b[32];
	snprintf(b, sizeof(b), "%016lx", (unsigned long)p);
	return b;
}

// Both are built from the same callbacks as the test datagram protocol, so a test tells which
// switch entry won by comparing the address in sk->prot.
struct proto other_dgram_prot = make_test_prot("TOTHER", false);
struct proto wild_dgram_prot = make_test_prot("TWILD", false);

TEST_F(inet_test, registration_refuses_bad_types_and_overriding_a_permanent_entry)
{
	// The refused entries in this test are locals. A refusal has to leave them out of the switch,
	// or its list would point into a dead stack frame once the test returns.
	struct inet_switch_entry bad = {{}, SOCK_MAX_TYPE, 5, &test_dgram_prot, &inet_dgram_ops, -1, 0, 0};
	inet_register_protosw(&bad);
	EXPECT_STREQ(fake_printk_last, "<3>Ignoring attempt to register invalid socket type 11.\n");

	struct inet_switch_entry over = {{}, SOCK_DGRAM, IPPROTO_UDP, &test_dgram_prot, &inet_dgram_ops, -1, 0, 0};
	inet_register_protosw(&over);
	EXPECT_STREQ(fake_printk_last, "<3>Attempt to override permanent protocol 17.\n");
	// The message alone does not prove the refusal, so a fresh socket must still get UDP's own
	// record and operations.
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->sk->prot, &udp_prot);
	EXPECT_EQ(s->ops, &inet_dgram_ops);
	// TCP's stream entry is permanent too.
	struct inet_switch_entry over_tcp = {
		{}, SOCK_STREAM, IPPROTO_TCP, &test_stream_prot, &test_stream_ops, -1, 0, INET_PROTOSW_ICSK};
	inet_register_protosw(&over_tcp);
	EXPECT_STREQ(fake_printk_last, "<3>Attempt to override permanent protocol 6.\n");
	s = make(SOCK_STREAM, IPPROTO_TCP);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->sk->prot, &tcp_prot);
	EXPECT_EQ(s->ops, &inet_stream_ops);
	EXPECT_TRUE(in(s)->is_icsk);

	// A permanent entry stays put.
	static struct inet_switch_entry perm = {
		{}, SOCK_RDM, 9, &test_dgram_prot, &inet_dgram_ops, -1, 0, INET_PROTOSW_PERMANENT};
	// This entry is static because it can't be taken out again: the refused unregister leaves it
	// linked after the test has returned.
	inet_register_protosw(&perm);
	inet_unregister_protosw(&perm);
	EXPECT_STREQ(fake_printk_last, "<3>Attempt to unregister permanent protocol 9.\n");
	ASSERT_EQ(make(SOCK_RDM, 9, &s), 0);
	EXPECT_EQ(s->sk->prot, &test_dgram_prot);
}

TEST_F(inet_test, newer_entries_go_after_the_permanent_ones_and_win_over_older_ones)
{
	test_protos tp;
	struct socket *s = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->sk->prot, &test_dgram_prot);

	// Same type and protocol number as the entry test_protos registered, so only the position in
	// the list decides between them.
	struct inet_switch_entry newer = {{}, SOCK_DGRAM, TEST_DGRAM_PROTO, &other_dgram_prot, &inet_dgram_ops, -1, 0, 0};
	inet_register_protosw(&newer);
	s = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	EXPECT_EQ(s->sk->prot, &other_dgram_prot);

	// A wildcard takes every protocol the permanent entries do not.
	struct inet_switch_entry wild = {{}, SOCK_DGRAM, 0, &wild_dgram_prot, &inet_dgram_ops, -1, 0, 0};
	// The lookup takes the first match, not the closest one. Registered last, the wildcard stands
	// ahead of both exact entries for TEST_DGRAM_PROTO, yet still behind permanent UDP.
	inet_register_protosw(&wild);
	s = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	EXPECT_EQ(s->sk->prot, &wild_dgram_prot);
	EXPECT_EQ(s->sk->protocol, (unsigned)TEST_DGRAM_PROTO) << "a wildcard keeps the asked protocol";
	s = make(SOCK_DGRAM, IPPROTO_UDP);
	EXPECT_EQ(s->sk->prot, &udp_prot);
	// Here the zero is in the request instead of the entry: the socket takes over the number of
	// the entry it landed on, 17 for UDP.
	s = make(SOCK_DGRAM, 0);
	EXPECT_EQ(s->sk->prot, &udp_prot) << "protocol 0 takes the first entry";
	EXPECT_EQ(s->sk->protocol, (unsigned)IPPROTO_UDP);

	// Both entries are locals and must leave the switch before the test returns.
	inet_unregister_protosw(&wild);
	inet_unregister_protosw(&newer);
	s = make(SOCK_DGRAM, TEST_DGRAM_PROTO);
	EXPECT_EQ(s->sk->prot, &test_dgram_prot) << "removal uncovers the older entry";
}

TEST_F(inet_test, a_miss_asks_for_two_modules_then_fails)
{
	test_protos tp;
	// The error tells how far the lookup got. Stream with UDP's number and datagram with 99 fail
	// on the protocol, since their types have entries; SOCK_SEQPACKET has no entry at all, so the
	// type itself is unsupported. The first module name carries protocol and type, the second the
	// protocol alone.
	struct {
		int type, protocol, err;
		const char *first, *second;
	} cases[] = {
		{SOCK_STREAM, IPPROTO_UDP, -EPROTONOSUPPORT, "net-pf-2-proto-17-type-1", "net-pf-2-proto-17"},
		{SOCK_DGRAM, 99, -EPROTONOSUPPORT, "net-pf-2-proto-99-type-2", "net-pf-2-proto-99"},
		{SOCK_SEQPACKET, 0, -ESOCKTNOSUPPORT, "net-pf-2-proto-0-type-5", "net-pf-2-proto-0"},
	};
	for (auto &c : cases) {
		// Starts the count again, so that requests 0 and 1 below belong to this case.
		fake_module_reset();
		struct socket *s;
		EXPECT_EQ(make(c.type, c.protocol, &s), c.err) << c.type << "/" << c.protocol;
		ASSERT_EQ(fake_module_request_count, 2) << c.first;
		EXPECT_STREQ(fake_module_requests[0], c.first);
		EXPECT_STREQ(fake_module_requests[1], c.second);
	}
	fake_module_reset();
	struct socket *s;
	// Numbers outside the protocol range are rejected before the lookup, which is why the request
	// count stays at zero.
	EXPECT_EQ(make(SOCK_DGRAM, MAX_INET_PROTOS, &s), -EINVAL) << "no IPv4 protocol number";
	EXPECT_EQ(make(SOCK_RAW, -1, &s), -EINVAL);
	EXPECT_EQ(fake_module_request_count, 0);
}

// At namespace scope, so that the lambda below can reach it without a capture.
struct inet_switch_entry loaded = {{}, SOCK_DGRAM, 98, &other_dgram_prot, &inet_dgram_ops, -1, 0, 0};

TEST_F(inet_test, a_module_that_registers_its_entry_is_found_on_the_next_lookup)
{
	fake_module_reset();
	// The hook links the entry on whichever request comes first. A count of exactly 1 then shows
	// that the lookup was repeated after that request and the second name was not needed; a second
	// call would link the same entry twice.
	fake_module_on_request = [](const char *) { inet_register_protosw(&loaded); };
	struct socket *s;
	ASSERT_EQ(make(SOCK_DGRAM, 98, &s), 0);
	EXPECT_EQ(s->sk->prot, &other_dgram_prot);
	EXPECT_EQ(fake_module_request_count, 1);
	fake_module_reset();
	inet_unregister_protosw(&loaded);
}

TEST_F(inet_test, raw_sockets_need_the_capability_and_take_their_protocol_as_port)
{
	struct socket *s;
	{
		// The rights are withdrawn for this block only; the raw socket made after it needs them
		// back.
		cred_scope none(false);
		EXPECT_EQ(make(SOCK_RAW, IPPROTO_ICMP, &s), -EPERM);
		EXPECT_EQ(make(SOCK_DGRAM, IPPROTO_UDP, &s), 0) << "datagram sockets need nothing";
	}
	// A raw socket has no port to bind, so its protocol number fills num in host order and sport
	// in network order. IPPROTO_RAW also switches hdrincl on, which the ICMP socket below shows is
	// not common to raw sockets.
	s = make(SOCK_RAW, IPPROTO_RAW);
	ASSERT_NE(s, nullptr);
	struct ipv4_sock *inet = in(s);
	EXPECT_EQ(s->sk->prot, &raw_prot);
	EXPECT_EQ(s->ops, &inet_raw_socket_ops);
	EXPECT_TRUE(inet->hdrincl);
	EXPECT_EQ(inet->num, IPPROTO_RAW);
	EXPECT_EQ(inet->sport, cpu_to_be16(IPPROTO_RAW));
	// raw_double_hash links the socket through this node, so a linked node proves that creation
	// called the protocol's hash.
	EXPECT_FALSE(hlist_unhashed(&s->sk->node)) << "hashed by the protocol";
	EXPECT_EQ(s->sk->reuse, 1);
	EXPECT_EQ(s->sk->no_check, 1u);

	s = make(SOCK_RAW, IPPROTO_ICMP);
	EXPECT_FALSE(in(s)->hdrincl);
	EXPECT_EQ(in(s)->num, IPPROTO_ICMP);
}

TEST_F(inet_test, a_new_socket_has_the_family_defaults)
{
	test_protos tp;
	struct socket *s = make(SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_NE(s, nullptr);
	struct sock *sk = s->sk;
	struct ipv4_sock *inet = in(s);
	EXPECT_EQ(s->state, SS_UNCONNECTED);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->family, PF_INET);
	EXPECT_EQ(sk->protocol, (unsigned)IPPROTO_UDP);
	EXPECT_EQ(sk->destruct, inet_sock_destruct);
	EXPECT_EQ(sk->reuse, 0);
	EXPECT_EQ(sk->no_check, 0u);
	EXPECT_EQ(inet->uc_ttl, -1);
	EXPECT_EQ(inet->mc_ttl, 1);
	EXPECT_TRUE(inet->mc_loop);
	EXPECT_TRUE(inet->mc_all);
	EXPECT_EQ(inet->mc_index, 0);
	EXPECT_EQ(inet->mc_list, nullptr);
	EXPECT_EQ(inet->pmtudisc, IP_PMTUDISC_WANT);
	EXPECT_FALSE(inet->is_icsk);
	EXPECT_FALSE(inet->hdrincl);
	EXPECT_EQ(inet->num, 0) << "no port before bind";

	// The setting is global and is read while the socket is created, so it is put back straight
	// after the call, before an expectation can fail.
	ipv4_config.no_pmtu_disc = 1;
	s = make(SOCK_STREAM, TEST_STREAM_PROTO);
	ipv4_config.no_pmtu_disc = 0;
	EXPECT_EQ(in(s)->pmtudisc, IP_PMTUDISC_DONT);
	EXPECT_TRUE(in(s)->is_icsk);
	EXPECT_EQ(s->ops, &test_stream_ops);
	EXPECT_EQ(s->sk->backlog_rcv, test_stream_prot.backlog_rcv);
	// test_protos cleared the log and the UDP socket above does not use tp_init, so the single
	// count belongs to the stream socket.
	EXPECT_EQ(tlog.inits, 1) << "the protocol's init runs last";
}

TEST_F(inet_test, a_failing_protocol_init_releases_the_socket)
{
	test_protos tp;
	// Has to follow the construction of test_protos, which resets the whole log.
	tlog.init_result = -ENOMEM;
	struct socket *s;
	EXPECT_EQ(make(SOCK_DGRAM, TEST_DGRAM_PROTO, &s), -ENOMEM);
	// The failed creation must go through the protocol's destroy exactly once, even though its
	// init did not succeed.
	EXPECT_EQ(tlog.destroys, 1);
}

TEST_F(inet_test, only_stream_sockets_fix_the_connection_hash_secret)
{
	test_protos tp;
	// Zero stands for a secret not yet chosen, so this makes the next stream socket choose one.
	inet_ehash_secret = 0;
	make(SOCK_DGRAM, IPPROTO_UDP);
	make(SOCK_RAW, IPPROTO_ICMP);
	EXPECT_EQ(inet_ehash_secret, 0u);
	// Zero is drawn again.
	const unsigned char draws[] = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
	// The pool holds three 4-byte words. The first is zero and is rejected, the second becomes the
	// secret, and the third is left over, hence the 4 remaining bytes checked below.
	memcpy(fake_random_pool, draws, sizeof(draws));
	fake_random_pool_len = sizeof(draws);
	make(SOCK_STREAM, TEST_STREAM_PROTO);
	u32 secret = inet_ehash_secret;
	u32 want;
	memcpy(&want, draws + 4, sizeof(want));
	EXPECT_EQ(secret, want);
	make(SOCK_STREAM, TEST_STREAM_PROTO);
	EXPECT_EQ(fake_random_pool_len, 4u) << "a second stream socket draws nothing";
	build_ehash_secret();
	EXPECT_EQ(inet_ehash_secret, secret) << "set once";
	// Drops the leftover word so that it does not reach a later test's draws.
	fake_random_pool_len = 0;
}

// The two entries differ only in the namespace flag. Their handlers can be null because this test
// creates sockets and delivers no packets.
const struct inet_protocol_entry stream_l4 = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
const struct inet_protocol_entry stream_l4_netns = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
						    INET_PROTO_NETNS_OK};

TEST_F(inet_test, other_namespaces_get_only_protocols_ready_for_them)
{
	test_protos tp;
	net_namespace *n = clone_isolated();
	struct socket *s;
	ASSERT_EQ(make(SOCK_STREAM, TEST_STREAM_PROTO, &s, n), 0) << "no layer-4 entry: allowed";
	ASSERT_EQ(inet_add_protocol(&stream_l4, TEST_STREAM_PROTO), 0);
	EXPECT_EQ(make(SOCK_STREAM, TEST_STREAM_PROTO, &s, n), -EAFNOSUPPORT);
	EXPECT_EQ(make(SOCK_STREAM, TEST_STREAM_PROTO, &s), 0) << "the initial namespace gets it";
	// The plain entry is removed before the flagged one is added under the same protocol number,
	// and removal names the entry that was added.
	ASSERT_EQ(inet_del_protocol(&stream_l4, TEST_STREAM_PROTO), 0);
	ASSERT_EQ(inet_add_protocol(&stream_l4_netns, TEST_STREAM_PROTO), 0);
	EXPECT_EQ(make(SOCK_STREAM, TEST_STREAM_PROTO, &s, n), 0);
	EXPECT_EQ(sock_net(s->sk), n);
	ASSERT_EQ(inet_del_protocol(&stream_l4_netns, TEST_STREAM_PROTO), 0);
	EXPECT_EQ(make(SOCK_DGRAM, IPPROTO_UDP, &s, n), 0);
	EXPECT_EQ(make(SOCK_RAW, 99, &s, n), 0) << "raw IP without an entry";
	// Releases the sockets here and empties the list, so that cleanup does not release them a
	// second time.
	for (struct socket *x : socks)
		sock_release(x);
	socks.clear();
}

TEST_F(inet_test, icmp_control_sockets_are_unhashed_kernel_sockets_of_their_namespace)
{
	net_namespace *n = clone_isolated();
	// Checking the initial namespace and a cloned one shows that each has a control socket of its
	// own.
	for (net_namespace *net : {&init_net, n}) {
		struct sock *sk = net->ipv4.icmp_sk;
		ASSERT_NE(sk, nullptr);
		EXPECT_EQ(sock_net(sk), net);
		EXPECT_EQ(sk->type, (unsigned)SOCK_RAW);
		EXPECT_EQ(sk->protocol, (unsigned)IPPROTO_ICMP);
		EXPECT_EQ(sk->prot, &raw_prot);
		EXPECT_EQ(sk->allocation, GFP_ATOMIC);
		EXPECT_TRUE(hlist_unhashed(&sk->node)) << "input never finds it";
		EXPECT_EQ(sk->sndbuf, 131424);
		EXPECT_EQ(inet_sk(sk)->pmtudisc, IP_PMTUDISC_DONT);
		EXPECT_EQ(inet_sk(sk)->uc_ttl, -1);
	}
	// The namespace ends in TearDown, its control socket with it.
}

TEST_F(inet_test, the_destructor_refuses_live_sockets_and_drops_the_route)
{
	test_protos tp;
	struct socket *s = make(SOCK_STREAM, TEST_STREAM_PROTO);
	// The state is forced by hand. The destructor must refuse before freeing anything, because the
	// socket is used again and set back to TCP_CLOSE for its normal release.
	s->sk->state = TCP_ESTABLISHED;
	inet_sock_destruct(s->sk);
	EXPECT_STREQ(fake_printk_last, ("<3>Attempt to release TCP socket in state 1 " + kptr(s->sk) + "\n").c_str());
	s->sk->state = TCP_CLOSE;

	struct socket *u = make(SOCK_DGRAM, IPPROTO_UDP);
	// This socket is already in TCP_CLOSE, so it gets past the state check and is stopped for
	// still being alive. It has to survive the call, as the connect below uses it.
	inet_sock_destruct(u->sk);
	EXPECT_STREQ(fake_printk_last, ("<3>Attempt to release alive inet socket " + kptr(u->sk) + "\n").c_str());

	// A connected socket's route goes with it.
	ASSERT_EQ(connect(u, sin_of("10.0.0.2", 53)), 0);
	struct dst *d = u->sk->dst_cache;
	ASSERT_NE(d, nullptr);
	// The extra reference keeps the route readable after the socket is gone. It is included in the
	// count taken next, so the release must lower that by exactly one.
	dst_hold(d);
	int before = atomic_read(&d->__refcnt);
	sock_release(u);
	// The socket was released by hand, so it leaves the list that cleanup works from.
	socks.erase(std::find(socks.begin(), socks.end(), u));
	EXPECT_EQ(atomic_read(&d->__refcnt), before - 1);
	dst_release(d);
}

} // namespace
