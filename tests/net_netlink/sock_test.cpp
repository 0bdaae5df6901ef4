// Netlink sockets: port ids and the port hash, groups and the listener
// bitmap, unicast to full receivers, broadcast, the request walker with its
// acknowledgements, and dumps.
#include "sock_fixture.h"
#include <orvane/jiffies.h>
#include <orvane/sched.h>
#include <orvane/pid.h>
#include <asm/current.h>
#include <orvane/capability.h>

extern "C" int fake_slab_fail_after;

namespace {

// ---- ports ----

TEST_F(nl_sockets, explicit_ports_are_unique_per_namespace)
{
	ASSERT_NE(kernel(P_HASH, nullptr), nullptr);
	socket *a = user(P_HASH), *b = user(P_HASH);
	net_namespace *vrf1 = get_net_ns_by_vrfid(1);
	ASSERT_NE(vrf1, nullptr);
	socket *c = user(P_HASH, vrf1);

	EXPECT_EQ(bind(a, 4000), 0);
	EXPECT_EQ(nlk(a)->portid, 4000u);
	EXPECT_EQ(bind(b, 4000), -EADDRINUSE);
	EXPECT_EQ(nlk(b)->portid, 0u) << "a refused bind leaves the socket unbound";
	EXPECT_EQ(bind(c, 4000), 0) << "another namespace has its own ports";
	EXPECT_EQ(bind(a, 4000), 0) << "the same port again is no change";
	EXPECT_EQ(bind(a, 4001), -EINVAL);
	EXPECT_EQ(netlink_insert(a->sk, &init_net, 4002), -EBUSY);

	sock *found = netlink_lookup(&init_net, P_HASH, 4000);
	EXPECT_EQ(found, a->sk);
	if (found)
		sock_put(found);
	found = netlink_lookup(vrf1, P_HASH, 4000);
	EXPECT_EQ(found, c->sk);
	if (found)
		sock_put(found);
	put_net(vrf1);

	// A released port is free again.
	close(a);
	EXPECT_EQ(bind(b, 4000), 0);
}

TEST_F(nl_sockets, automatic_binding_takes_the_thread_group_id_then_the_counter)
{
	ASSERT_NE(kernel(P_HASH, nullptr), nullptr);
	nl_autobind_rover = (u32)-4097;
	// The host's boot task has the thread-group id 0, which the kernel
	// socket holds: then the counter serves from the first socket on.
	u32 tgid = (u32)task_tgid_nr_ns(current, task_active_pid_ns(current));
	std::vector<u32> want = {tgid, (u32)-4097, (u32)-4098};
	if (tgid == 0)
		want = {(u32)-4097, (u32)-4098, (u32)-4099};
	socket *s1 = user(P_HASH), *s2 = user(P_HASH), *s3 = user(P_HASH);
	EXPECT_EQ(bind(s1, 0), 0);
	EXPECT_EQ(bind(s2, 0), 0);
	// Sending binds too (the kernel socket here takes no input).
	std::vector<unsigned char> req = request(NLMSG_NOOP, 0, 1);
	EXPECT_EQ(send(s3, req.data(), req.size()), -ECONNREFUSED);
	EXPECT_EQ((std::vector<u32>{nlk(s1)->portid, nlk(s2)->portid, nlk(s3)->portid}), want);
	u32 next = want[2] - 1;

	// The counter never climbs back above its start value.
	nl_autobind_rover = (u32)0x7fffffff + 1; // the most negative value
	socket *s4 = user(P_HASH), *s5 = user(P_HASH);
	EXPECT_EQ(bind(s4, 0), 0);
	EXPECT_EQ(nlk(s4)->portid, (u32)0x80000000);
	EXPECT_EQ(nl_autobind_rover, (u32)-4097);
	// The ports from -4097 down are still held: the counter moves past them.
	EXPECT_EQ(bind(s5, 0), 0);
	EXPECT_EQ(nlk(s5)->portid, next);
}

TEST_F(nl_sockets, the_port_hash_grows_and_reseeds_and_keeps_every_socket)
{
	ASSERT_NE(kernel(P_HASH, nullptr), nullptr);
	nl_port_hash *hash = &nl_table[P_HASH].hash;
	std::vector<socket *> socks;
	for (u32 i = 0; i < 64; i++) {
		socket *s = user(P_HASH);
		ASSERT_EQ(bind(s, 100 + i), 0) << i;
		socks.push_back(s);
	}
	// The table doubled while chains averaged above one.
	EXPECT_GE(hash->shift, 4u);
	EXPECT_LE(hash->entries >> hash->shift, 3u);
	EXPECT_EQ(hash->mask, (1u << hash->shift) - 1);
	for (u32 i = 0; i < 64; i++) {
		sock *found = netlink_lookup(&init_net, P_HASH, 100 + i);
		EXPECT_EQ(found, socks[i]->sk) << i;
		if (found)
			sock_put(found);
	}

	// At the largest size a long chain only re-seeds, at most once in ten
	// minutes.
	hash->max_shift = hash->shift;
	u32 shift = hash->shift;
	hash->rehash_time = jiffies - 1;
	u32 reseeds = 0, last = hash->rehash_time;
	for (u32 i = 0; i < 64; i++) {
		ASSERT_EQ(bind(user(P_HASH), 1000 + i), 0);
		if (hash->rehash_time != last) {
			reseeds++;
			last = hash->rehash_time;
			EXPECT_EQ(hash->rehash_time, jiffies + 600000);
		}
	}
	EXPECT_EQ(hash->shift, shift);
	EXPECT_EQ(reseeds, 1u);
	for (u32 i = 0; i < 64; i++) {
		sock *found = netlink_lookup(&init_net, P_HASH, 1000 + i);
		EXPECT_NE(found, nullptr) << i;
		if (found)
			sock_put(found);
	}
}

// Every namespace's kernel socket has port 0: the same chain whatever the
// seed or size, so they alone never make the table rehash.
TEST_F(nl_sockets, kernel_sockets_of_every_namespace_share_a_chain_without_a_rehash)
{
	nl_port_hash *hash = &nl_table[P_HASH].hash;
	std::vector<net_namespace *> nets = {&init_net};
	for (u32 id : {1u, 2u, 4u, 8u, 16u}) {
		net_namespace *n = get_net_ns_by_vrfid(id);
		ASSERT_NE(n, nullptr) << id;
		nets.push_back(n);
	}
	u32 seed = hash->rnd, time = hash->rehash_time;
	std::vector<sock *> ks;
	for (net_namespace *n : nets)
		ks.push_back(kernel(P_HASH, nullptr, 0, n));
	EXPECT_EQ(hash->entries, 6u);
	EXPECT_EQ(hash->shift, 0u);
	EXPECT_EQ(hash->rnd, seed);
	EXPECT_EQ(hash->rehash_time, time);
	for (size_t i = 0; i < nets.size(); i++) {
		sock *found = netlink_lookup(nets[i], P_HASH, 0);
		EXPECT_EQ(found, ks[i]) << i;
		if (found)
			sock_put(found);
	}
	// A port of its own in the crowded chain still grows the table.
	socket *u = user(P_HASH);
	ASSERT_EQ(bind(u, 77), 0);
	EXPECT_EQ(hash->shift, 1u);
	for (size_t i = 0; i < nets.size(); i++) {
		sock *found = netlink_lookup(nets[i], P_HASH, 0);
		EXPECT_EQ(found, ks[i]) << i;
		if (found)
			sock_put(found);
	}
	sock *found = netlink_lookup(&init_net, P_HASH, 77);
	EXPECT_EQ(found, u->sk);
	if (found)
		sock_put(found);
	for (size_t i = 1; i < nets.size(); i++)
		put_net(nets[i]);
}

TEST_F(nl_sockets, creation_checks_type_and_protocol)
{
	socket *s = nullptr;
	ASSERT_EQ(sock_create_lite(PF_NETLINK, SOCK_STREAM, 0, &s), 0);
	EXPECT_EQ(netlink_create(&init_net, s, P_HASH), -ESOCKTNOSUPPORT);
	sock_release(s);
	ASSERT_EQ(sock_create_lite(PF_NETLINK, SOCK_DGRAM, 0, &s), 0);
	EXPECT_EQ(netlink_create(&init_net, s, 32), -EPROTONOSUPPORT);
	EXPECT_EQ(netlink_create(&init_net, s, -1), -EPROTONOSUPPORT);
	EXPECT_EQ(netlink_create(&init_net, s, P_NONE), -EPROTONOSUPPORT) << "no kernel socket";
	sock_release(s);
	EXPECT_EQ(netlink_kernel_create(&init_net, 32, 0, nullptr, nullptr, nullptr), nullptr);
	// Port 0 of a namespace is its kernel socket's.
	ASSERT_NE(kernel(P_HASH, nullptr), nullptr);
	EXPECT_EQ(netlink_kernel_create(&init_net, P_HASH, 0, nullptr, nullptr, nullptr), nullptr);
}

// ---- groups ----

TEST_F(nl_sockets, groups_and_the_listener_bitmap)
{
	sock *k = kernel(P_GROUPS, nullptr, 8);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(nl_table[P_GROUPS].groups, 32u) << "raised to 32";
	socket *a = user(P_GROUPS), *b = user(P_GROUPS);
	u32 *listeners = nl_table[P_GROUPS].listeners;
	// The in-line test of groups 1 to 32 reads the bitmap's first word.
	auto low_groups = [] {
		u32 m = 0;
		for (unsigned int g = 1; g <= 32; g++)
			m |= (u32)netlink_group_listened(P_GROUPS, g) << (g - 1);
		return m;
	};

	ASSERT_EQ(bind(a, 0, 0x5), 0);
	EXPECT_EQ(nlk(a)->subscriptions, 2u);
	EXPECT_EQ(listeners[0], 0x5u);
	EXPECT_EQ(low_groups(), 0x5u);
	EXPECT_EQ(netlink_has_listeners(k, 1), 1);
	EXPECT_EQ(netlink_has_listeners(k, 2), 0);
	EXPECT_EQ(netlink_has_listeners(k, 3), 1);
	EXPECT_EQ(netlink_has_listeners(k, 33), 0) << "above the group count";
	EXPECT_EQ(netlink_has_listeners(k, 0), 0);

	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 2), 0);
	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 3), 0);
	EXPECT_EQ(nl_table[P_GROUPS].listeners[0], 0x7u);
	EXPECT_EQ(low_groups(), 0x7u);
	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 0), -EINVAL);
	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 33), -EINVAL);

	// Groups above 32 once the protocol has them; the bitmap is replaced.
	ASSERT_EQ(netlink_set_group_count(k, 40), 0);
	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 40), 0);
	EXPECT_EQ(nlk(b)->ngroups, 40u);
	EXPECT_EQ(nl_table[P_GROUPS].listeners[1], 1u << 7);
	EXPECT_EQ(netlink_has_listeners(k, 40), 1);
	EXPECT_EQ(nlk(b)->subscriptions, 3u);

	// Bind with groups 0 clears groups 1..32 joined by either way; 40 stays.
	ASSERT_EQ(bind(b, 0, 0), 0);
	EXPECT_EQ(nlk(b)->subscriptions, 1u);
	EXPECT_EQ(nlk(b)->groups[0], 0u);
	EXPECT_EQ(nl_table[P_GROUPS].listeners[0], 0x5u);
	EXPECT_EQ(low_groups(), 0x5u) << "the replaced bitmap";
	EXPECT_EQ(netlink_has_listeners(k, 40), 1);

	EXPECT_EQ(setopt(b, NETLINK_DROP_MEMBERSHIP, 40), 0);
	EXPECT_EQ(nlk(b)->subscriptions, 0u);
	EXPECT_EQ(netlink_has_listeners(k, 40), 0);
	EXPECT_EQ(setopt(b, NETLINK_DROP_MEMBERSHIP, 40), 0) << "leaving twice changes nothing";
	EXPECT_EQ(nlk(b)->subscriptions, 0u);

	// A whole group dropped for every member.
	EXPECT_EQ(setopt(b, NETLINK_ADD_MEMBERSHIP, 3), 0);
	netlink_group_drop_all(k, 3);
	EXPECT_EQ(nl_table[P_GROUPS].listeners[0], 0x1u);
	EXPECT_EQ(low_groups(), 0x1u);
	EXPECT_EQ(nlk(b)->subscriptions, 0u);

	// A member's release takes its groups out of the bitmap.
	close(a);
	EXPECT_EQ(nl_table[P_GROUPS].listeners[0], 0u);
	EXPECT_EQ(low_groups(), 0u);

	// getname: own port and first group word; the peer's as a mask.
	ASSERT_EQ(bind(b, nlk(b)->portid, 0x10), 0);
	netlink_address addr{};
	int len = 0;
	ASSERT_EQ(kernel_getsockname(b, (sockaddr *)&addr, &len), 0);
	EXPECT_EQ(len, 12);
	EXPECT_EQ(addr.nl_family, AF_NETLINK);
	EXPECT_EQ(addr.nl_pid, nlk(b)->portid);
	EXPECT_EQ(addr.nl_groups, 0x10u);

	// The protocol's last kernel socket takes its bitmap with it: a
	// member left behind is no listener.
	EXPECT_TRUE(netlink_group_listened(P_GROUPS, 5));
	netlink_kernel_release(k);
	kernel_socks.clear();
	EXPECT_EQ(nl_table[P_GROUPS].listeners, nullptr);
	EXPECT_EQ(low_groups(), 0u);
}

TEST_F(nl_sockets, options_read_back_as_ints)
{
	ASSERT_NE(kernel(P_GROUPS, nullptr), nullptr);
	socket *s = user(P_GROUPS);
	struct ocase {
		int opt, set;
		int want;
	};
	const ocase cases[] = {
		{NETLINK_PKTINFO, 7, 1}, {NETLINK_PKTINFO, 0, 0},   {NETLINK_BROADCAST_ERROR, 1, 1},
		{NETLINK_NO_ENOBUFS, 1, 1}, {NETLINK_NO_ENOBUFS, 0, 0},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(setopt(s, c.opt, c.set), 0) << c.opt;
		int v = -1, len = 8;
		ASSERT_EQ(getopt(s, c.opt, &v, &len), 0) << c.opt;
		EXPECT_EQ(len, 4);
		EXPECT_EQ(v, c.want) << c.opt;
	}
	int v, len = 3;
	EXPECT_EQ(getopt(s, NETLINK_PKTINFO, &v, &len), -EINVAL);
	len = -1;
	EXPECT_EQ(getopt(s, NETLINK_PKTINFO, &v, &len), -EINVAL);
	len = 4;
	EXPECT_EQ(getopt(s, NETLINK_ADD_MEMBERSHIP, &v, &len), -ENOPROTOOPT);
	EXPECT_EQ(setopt(s, 99, 1), -ENOPROTOOPT);
	EXPECT_EQ(s->ops->setsockopt(s, SOL_SOCKET + 1, NETLINK_PKTINFO, const_io_buf::user(umem + U_OPT), 4), -ENOPROTOOPT);
	// A value shorter than an int is 0.
	ASSERT_EQ(setopt(s, NETLINK_PKTINFO, 1, 1), 0);
	EXPECT_EQ(nlk(s)->flags & NETLINK_RECV_PKTINFO, 0u);
}

// ---- unicast ----

TEST_F(nl_sockets, unicast_refusals)
{
	sock *k = kernel(P_NOINPUT, nullptr);
	ASSERT_NE(k, nullptr);
	socket *a = user(P_NOINPUT), *b = user(P_NOINPUT);
	ASSERT_EQ(bind(a, 500), 0);
	ASSERT_EQ(bind(b, 501), 0);

	EXPECT_EQ(netlink_unicast(k, kmsg(4), 999, 1), -ECONNREFUSED) << "no such port";
	std::vector<unsigned char> req = request(32, NLM_F_REQUEST, 1);
	EXPECT_EQ(send(a, req.data(), req.size(), 0), -ECONNREFUSED) << "a kernel socket without input";

	// A connected socket hears only its peer.
	netlink_address peer{AF_NETLINK, 0, 500, 0};
	ASSERT_EQ(kernel_connect(b, (sockaddr *)&peer, sizeof(peer), 0), 0);
	EXPECT_EQ(netlink_unicast(k, kmsg(4), 501, 1), -ECONNREFUSED);
	EXPECT_EQ(send(a, req.data(), req.size(), 501), (int)req.size());
	std::vector<unsigned char> got;
	netlink_address from{};
	EXPECT_EQ(recv(b, got, 8192, MSG_DONTWAIT, &from), (int)req.size());
	EXPECT_EQ(from.nl_pid, 500u);
	EXPECT_EQ(from.nl_groups, 0u);
	netlink_address unspec{};
	ASSERT_EQ(kernel_connect(b, (sockaddr *)&unspec, sizeof(unspec), 0), 0);
	EXPECT_EQ(netlink_unicast(k, kmsg(4), 501, 1), (int)NLMSG_ALIGN(20));

	// Out-of-band data has no meaning here.
	msghdr msg{};
	msg.msg_flags = MSG_OOB;
	kvec v{req.data(), req.size()};
	EXPECT_EQ(kernel_sendmsg(a, &msg, &v, 1, req.size()), -EOPNOTSUPP);
	// An address shorter than its record, or of another family.
	netlink_address bad{AF_UNIX, 0, 0, 0};
	msg = {};
	msg.msg_name = &bad;
	msg.msg_namelen = sizeof(bad);
	EXPECT_EQ(kernel_sendmsg(a, &msg, &v, 1, req.size()), -EINVAL);
	bad.nl_family = AF_NETLINK;
	msg.msg_namelen = 6;
	EXPECT_EQ(kernel_sendmsg(a, &msg, &v, 1, req.size()), -EINVAL);
	EXPECT_EQ(bind(a, 500, 0) , 0);
	EXPECT_EQ(kernel_bind(a, (sockaddr *)&bad, 6), -EINVAL);
	// Above the send buffer less 32.
	std::vector<unsigned char> big(a->sk->sndbuf - 31, 0);
	netlink_address to{AF_NETLINK, 0, 501, 0};
	msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	kvec bv{big.data(), big.size()};
	EXPECT_EQ(kernel_sendmsg(a, &msg, &bv, 1, big.size()), -EMSGSIZE);
}

TEST_F(nl_sockets, a_full_receiver_is_overrun_once_per_congestion)
{
	sock *k = kernel(P_FULL, nullptr);
	ASSERT_NE(k, nullptr);
	socket *r = user(P_FULL), *u = user(P_FULL);
	ASSERT_EQ(bind(r, 700), 0);
	ASSERT_EQ(bind(u, 701), 0);
	r->sk->rcvbuf = 1; // one queued message fills it

	ASSERT_GT(netlink_unicast(k, kmsg(64), 700, 1), 0);
	EXPECT_GT(atomic_read(&r->sk->rmem_alloc), r->sk->rcvbuf);

	// A user sender without waiting: refused, the receiver not marked.
	std::vector<unsigned char> req = request(32, 0, 1, 8);
	EXPECT_EQ(send(u, req.data(), req.size(), 700), -EAGAIN);
	EXPECT_FALSE(test_bit(NETLINK_CONGESTED, &nlk(r)->state));
	EXPECT_EQ(r->sk->err, 0);
	EXPECT_EQ(atomic_read(&r->sk->drops), 0);

	// The kernel sender overruns it: ENOBUFS once, drops every time.
	EXPECT_EQ(netlink_unicast(k, kmsg(64), 700, 1), -EAGAIN);
	EXPECT_TRUE(test_bit(NETLINK_CONGESTED, &nlk(r)->state));
	EXPECT_EQ(r->sk->err, ENOBUFS);
	r->sk->err = 0;
	EXPECT_EQ(netlink_unicast(k, kmsg(64), 700, 1), -EAGAIN);
	EXPECT_EQ(r->sk->err, 0) << "once per congestion";
	EXPECT_EQ(atomic_read(&r->sk->drops), 2);

	// Draining the queue ends the congestion.
	std::vector<unsigned char> got;
	EXPECT_EQ(recv(r, got), (int)NLMSG_ALIGN(16 + 64));
	EXPECT_FALSE(test_bit(NETLINK_CONGESTED, &nlk(r)->state));
	EXPECT_EQ(atomic_read(&r->sk->rmem_alloc), 0);

	// With option 5 overruns count drops and leave the error alone.
	ASSERT_EQ(setopt(r, NETLINK_NO_ENOBUFS, 1), 0);
	ASSERT_GT(netlink_unicast(k, kmsg(64), 700, 1), 0);
	EXPECT_EQ(netlink_unicast(k, kmsg(64), 700, 1), -EAGAIN);
	EXPECT_EQ(r->sk->err, 0);
	EXPECT_EQ(atomic_read(&r->sk->drops), 3);
	EXPECT_FALSE(test_bit(NETLINK_CONGESTED, &nlk(r)->state));
}

TEST_F(nl_sockets, received_messages_carry_their_sender_and_group)
{
	sock *k = kernel(P_FULL, nullptr);
	ASSERT_NE(k, nullptr);
	socket *r = user(P_FULL);
	ASSERT_EQ(bind(r, 710, 0x2), 0);
	ASSERT_EQ(setopt(r, NETLINK_PKTINFO, 1), 0);

	skbuff *skb = kmsg(40);
	NETLINK_CB(skb)->dst_group = 2;
	ASSERT_EQ(netlink_broadcast(k, skb, 0, 2, GFP_KERNEL), 0);

	std::vector<unsigned char> got;
	unsigned char cbuf[64] = {};
	netlink_address from{};
	unsigned int mflags = 0;
	// A short read: truncated, and with MSG_TRUNC the full length.
	int n = recv(r, got, 10, MSG_DONTWAIT | MSG_TRUNC, &from, &mflags, cbuf, sizeof(cbuf));
	EXPECT_EQ(n, 56);
	EXPECT_TRUE(mflags & MSG_TRUNC);
	EXPECT_EQ(got.size(), 10u);
	EXPECT_EQ(from.nl_pid, 0u);
	EXPECT_EQ(from.nl_groups, 0x2u);
	auto *cm = (cmsghdr *)cbuf;
	EXPECT_EQ(cm->cmsg_len, CMSG_LEN(4));
	EXPECT_EQ(cm->cmsg_level, SOL_NETLINK);
	EXPECT_EQ(cm->cmsg_type, NETLINK_PKTINFO);
	u32 group;
	memcpy(&group, cbuf + sizeof(cmsghdr), 4);
	EXPECT_EQ(group, 2u);
}

TEST_F(nl_sockets, kernel_callers_pass_kernel_buffers)
{
	sock *k = kernel(P_FULL, nullptr);
	ASSERT_NE(k, nullptr);
	socket *a = user(P_FULL), *b = user(P_FULL);
	ASSERT_EQ(bind(b, 720), 0);
	char text[] = "from the kernel";
	netlink_address to{AF_NETLINK, 0, 720, 0};
	msghdr msg{};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	kvec v{text, sizeof(text)};
	ASSERT_EQ(kernel_sendmsg(a, &msg, &v, 1, sizeof(text)), (int)sizeof(text));
	// The option value and the control message are kernel memory too.
	int one = 1, on = 0, len = sizeof(on);
	ASSERT_EQ(kernel_setsockopt(b, SOL_NETLINK, NETLINK_PKTINFO, (char *)&one, sizeof(one)), 0);
	ASSERT_EQ(kernel_getsockopt(b, SOL_NETLINK, NETLINK_PKTINFO, (char *)&on, &len), 0);
	EXPECT_EQ(on, 1);
	EXPECT_EQ(len, (int)sizeof(int));
	char got[32] = {};
	unsigned char cbuf[CMSG_SPACE(sizeof(netlink_pktinfo))] = {};
	kvec r{got, sizeof(got)};
	msghdr in{};
	in.msg_control = cbuf;
	in.msg_controllen = sizeof(cbuf);
	EXPECT_EQ(kernel_recvmsg(b, &in, &r, 1, sizeof(got), MSG_DONTWAIT), (int)sizeof(text));
	EXPECT_STREQ(got, text);
	auto *cm = (cmsghdr *)cbuf;
	EXPECT_EQ(cm->cmsg_type, NETLINK_PKTINFO);
	EXPECT_EQ(in.msg_controllen, 0u);

	// A system call's message naming kernel memory still faults.
	iovec uv{text, sizeof(text)};
	msghdr um{};
	um.msg_name = &to;
	um.msg_namelen = sizeof(to);
	um.msg_iov = &uv;
	um.msg_iovlen = 1;
	EXPECT_EQ(sock_sendmsg(a, &um, sizeof(text)), -EFAULT);
}

TEST_F(nl_sockets, groups_need_the_privilege_rule)
{
	ASSERT_NE(kernel(P_GROUPS, nullptr), nullptr);
	socket *s = user(P_GROUPS);
	// The host's test task has no network-administration capability.
	ASSERT_FALSE(capable(CAP_NET_ADMIN));
	netlink_set_nonroot(P_GROUPS, 0);
	EXPECT_EQ(bind(s, 0, 0x1), -EPERM);
	EXPECT_EQ(setopt(s, NETLINK_ADD_MEMBERSHIP, 1), -EPERM);
	EXPECT_EQ(nlk(s)->portid, 0u) << "a refused bind binds nothing";

	netlink_set_nonroot(P_GROUPS, NL_NONROOT_RECV);
	EXPECT_EQ(bind(s, 0, 0x1), 0);
	std::vector<unsigned char> req = request(NLMSG_NOOP, 0, 1);
	EXPECT_EQ(send(s, req.data(), req.size(), 0, 0x1), -EPERM);
	netlink_address peer{AF_NETLINK, 0, 0, 0x1};
	EXPECT_EQ(kernel_connect(s, (sockaddr *)&peer, sizeof(peer), 0), -EPERM);
	netlink_set_nonroot(99, NL_NONROOT_SEND); // ignored
}

// ---- broadcast ----

int skip_port_filter(sock *dsk, skbuff *, void *data) { return nlk_sk(dsk)->portid == *(u32 *)data; }

TEST_F(nl_sockets, broadcast_reaches_each_member_but_the_sender_and_the_excluded)
{
	sock *k = kernel(P_GROUPS, nullptr);
	ASSERT_NE(k, nullptr);
	socket *m[4];
	for (int i = 0; i < 4; i++) {
		m[i] = user(P_GROUPS);
		ASSERT_EQ(bind(m[i], 800 + i, 0x1), 0);
	}
	net_namespace *vrf2 = get_net_ns_by_vrfid(2);
	socket *other = user(P_GROUPS, vrf2);
	ASSERT_EQ(bind(other, 900, 0x1), 0);
	put_net(vrf2);

	auto queued = [&](socket *s) { return (int)s->sk->receive_queue.qlen; };

	EXPECT_EQ(netlink_broadcast(k, kmsg(8), 801, 1, GFP_KERNEL), 0);
	EXPECT_EQ(queued(m[0]), 1);
	EXPECT_EQ(queued(m[1]), 0) << "excluded port";
	EXPECT_EQ(queued(m[2]), 1);
	EXPECT_EQ(queued(m[3]), 1);
	EXPECT_EQ(queued(other), 0) << "another namespace";

	EXPECT_EQ(netlink_broadcast(k, kmsg(8), 0, 2, GFP_KERNEL), -ESRCH) << "nobody in group 2";

	u32 skip = 802;
	EXPECT_EQ(netlink_broadcast_filtered(k, kmsg(8), 0, 1, GFP_KERNEL, skip_port_filter, &skip), 0);
	EXPECT_EQ(queued(m[2]), 1) << "filtered out";
	EXPECT_EQ(queued(m[0]), 2);

	// A member sending to the group: the others and the kernel socket get
	// it, the sender does not.
	std::vector<unsigned char> req = request(NLMSG_NOOP, 0, 9);
	EXPECT_EQ(send(m[3], req.data(), req.size(), 0, 0x1), -ECONNREFUSED) << "kernel socket without input";
	EXPECT_EQ(queued(m[3]), 2);
	EXPECT_EQ(queued(m[0]), 3);

	// A full member that asked for broadcast errors makes the call fail.
	m[0]->sk->rcvbuf = 1;
	ASSERT_EQ(setopt(m[0], NETLINK_BROADCAST_ERROR, 1), 0);
	EXPECT_EQ(netlink_broadcast(k, kmsg(8), 0, 1, GFP_KERNEL), -ENOBUFS);
	EXPECT_EQ(queued(m[0]), 3);
	EXPECT_EQ(m[0]->sk->err, ENOBUFS);
	EXPECT_EQ(queued(m[1]), 3);

	// Group errors: every member but the excluded port.
	m[1]->sk->err = 0;
	m[2]->sk->err = 0;
	netlink_set_err(k, 802, 1, -EIO);
	EXPECT_EQ(m[1]->sk->err, EIO);
	EXPECT_EQ(m[2]->sk->err, 0);
	EXPECT_EQ(other->sk->err, 0);
}

// ---- the request walker and acknowledgements ----

std::vector<int> handled;
int walk_result = 0;

int walk_handler(skbuff *, netlink_msg_header *nlh)
{
	handled.push_back(nlh->nlmsg_seq);
	return nlh->nlmsg_seq >= 100 ? -(int)(nlh->nlmsg_seq - 100) : walk_result;
}
void walk_input(skbuff *skb) { netlink_rcv_skb(skb, walk_handler); }

TEST_F(nl_sockets, the_walker_acknowledges_by_its_rules)
{
	ASSERT_NE(kernel(P_WALK, walk_input), nullptr);
	socket *s = user(P_WALK);
	ASSERT_EQ(bind(s, 1234), 0);
	handled.clear();

	std::vector<unsigned char> buf;
	auto add = [&](std::vector<unsigned char> m) { buf.insert(buf.end(), m.begin(), m.end()); };
	add(request(32, NLM_F_REQUEST | NLM_F_ACK, 1, 20)); // handled, acked with 0
	add(request(32, NLM_F_REQUEST, 122, 20));           // handled, -22 with the whole request
	add(request(32, NLM_F_REQUEST, 3));                  // handled, 0: nothing
	add(request(32, NLM_F_ACK, 4));                      // not a request: acked only
	add(request(NLMSG_DONE, NLM_F_REQUEST | NLM_F_ACK, 5)); // control type: acked only
	add(request(32, NLM_F_REQUEST | NLM_F_ACK, 104));    // -EINTR: nothing
	add(request(32, NLM_F_REQUEST, 7, 3));              // unaligned, still walked
	// A last message claiming more than is left ends the walk.
	std::vector<unsigned char> bad = request(32, NLM_F_REQUEST | NLM_F_ACK, 8, 4);
	((netlink_msg_header *)bad.data())->nlmsg_len = 64;
	add(bad);

	ASSERT_EQ(send(s, buf.data(), buf.size()), (int)buf.size());
	EXPECT_EQ(handled, (std::vector<int>{1, 122, 3, 104, 7}));

	struct ack {
		u32 seq;
		int err;
		u32 len;
	};
	const ack want[] = {{1, 0, 36}, {122, -22, 16 + 4 + 36}, {4, 0, 36}, {5, 0, 36}};
	for (const auto &w : want) {
		std::vector<unsigned char> got;
		ASSERT_GT(recv(s, got), 0) << w.seq;
		auto msgs = messages(got);
		ASSERT_EQ(msgs.size(), 1u) << w.seq;
		const netlink_msg_header *nlh = msgs[0];
		EXPECT_EQ(nlh->nlmsg_type, NLMSG_ERROR);
		EXPECT_EQ(nlh->nlmsg_flags, 0);
		EXPECT_EQ(nlh->nlmsg_seq, w.seq);
		EXPECT_EQ(nlh->nlmsg_pid, 1234u);
		EXPECT_EQ(nlh->nlmsg_len, w.len) << w.seq;
		auto *e = (const netlink_error_payload *)nlmsg_data(nlh);
		EXPECT_EQ(e->error, w.err);
		EXPECT_EQ(e->msg.nlmsg_seq, w.seq);
		if (w.err) {
			// The whole request follows its header.
			const unsigned char *body = (const unsigned char *)(e + 1);
			EXPECT_EQ(body[0], 1);
			EXPECT_EQ(body[19], 20);
		}
	}
	std::vector<unsigned char> got;
	EXPECT_EQ(recv(s, got), -EAGAIN) << "nothing else";
}

TEST_F(nl_sockets, an_ack_to_a_full_requester_overruns_it)
{
	ASSERT_NE(kernel(P_WALK, walk_input), nullptr);
	socket *s = user(P_WALK);
	ASSERT_EQ(bind(s, 1235), 0);
	s->sk->rcvbuf = 1;
	handled.clear();
	std::vector<unsigned char> a = request(32, NLM_F_REQUEST | NLM_F_ACK, 1);
	ASSERT_EQ(send(s, a.data(), a.size()), (int)a.size());
	ASSERT_EQ(send(s, a.data(), a.size()), (int)a.size());
	// The second acknowledgement found the requester full: overrun.
	EXPECT_EQ(s->sk->err, ENOBUFS);
	EXPECT_EQ(s->sk->receive_queue.qlen, 1u);
}

int fail_ack_handler(skbuff *, netlink_msg_header *)
{
	// Every allocation from here on fails: the acknowledgement's too.
	fake_slab_fail_after = 0;
	return 0;
}
void fail_ack_input(skbuff *skb) { netlink_rcv_skb(skb, fail_ack_handler); }

TEST_F(nl_sockets, an_ack_that_cannot_be_allocated_is_a_socket_error)
{
	ASSERT_NE(kernel(P_NOINPUT, fail_ack_input), nullptr);
	socket *s = user(P_NOINPUT);
	ASSERT_EQ(bind(s, 1236), 0);
	std::vector<unsigned char> a = request(32, NLM_F_REQUEST | NLM_F_ACK, 1);
	int sent = send(s, a.data(), a.size());
	fake_slab_fail_after = -1;
	EXPECT_EQ(sent, (int)a.size());
	EXPECT_EQ(s->sk->err, ENOBUFS);
	EXPECT_EQ(s->sk->receive_queue.qlen, 0u);
}

// ---- dumps ----

int dump_rounds, dump_done_calls, dump_first_result;

int dump_fn(skbuff *skb, netlink_dump_state *cb)
{
	if (cb->args[0] >= dump_rounds)
		return dump_first_result;
	// Two messages a round, numbered across rounds.
	for (int i = 0; i < 2; i++) {
		netlink_msg_header *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, 40, 100,
						    NLM_F_MULTI);
		if (!nlh)
			break;
		memset(nlmsg_data(nlh), (int)(cb->args[0] * 2 + i), 100);
	}
	cb->args[0]++;
	return skb->len;
}
int dump_done(netlink_dump_state *) { return ++dump_done_calls, 0; }

sock *dump_ksk;
int dump_handler(skbuff *skb, netlink_msg_header *nlh)
{
	return netlink_dump_start(dump_ksk, skb, nlh, dump_fn, dump_done);
}
void dump_input(skbuff *skb) { netlink_rcv_skb(skb, dump_handler); }

struct nl_dumps : nl_sockets {
	socket *s = nullptr;
	void SetUp() override
	{
		nl_sockets::SetUp();
		dump_ksk = kernel(P_DUMP, dump_input);
		s = user(P_DUMP);
		ASSERT_EQ(bind(s, 4321), 0);
		dump_done_calls = 0;
		dump_first_result = 0;
	}
	void ask(u32 seq)
	{
		std::vector<unsigned char> r = request(40, NLM_F_REQUEST | NLM_F_DUMP | NLM_F_ACK, seq);
		ASSERT_EQ(send(s, r.data(), r.size()), (int)r.size());
	}
};

TEST_F(nl_dumps, rounds_end_with_the_done_message)
{
	dump_rounds = 3;
	ask(77);
	std::vector<int> seen;
	int buffers = 0;
	bool ended = false;
	while (!ended) {
		std::vector<unsigned char> got;
		int n = recv(s, got);
		ASSERT_GT(n, 0) << "buffer " << buffers;
		buffers++;
		for (const netlink_msg_header *nlh : messages(got)) {
			EXPECT_EQ(nlh->nlmsg_seq, 77u);
			EXPECT_TRUE(nlh->nlmsg_flags & NLM_F_MULTI);
			if (nlh->nlmsg_type == NLMSG_DONE) {
				EXPECT_EQ(nlh->nlmsg_len, 20u);
				int v;
				memcpy(&v, nlmsg_data(nlh), 4);
				EXPECT_EQ(v, 0);
				ended = true;
			} else {
				seen.push_back(((const unsigned char *)nlmsg_data(nlh))[0]);
			}
		}
	}
	EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(buffers, 4);
	EXPECT_EQ(dump_done_calls, 1);
	EXPECT_EQ(nlk(s)->cb, nullptr);
	std::vector<unsigned char> got;
	EXPECT_EQ(recv(s, got), -EAGAIN) << "no acknowledgement after a dump";
}

TEST_F(nl_dumps, an_empty_dump_is_one_done_message_and_errors_are_carried)
{
	dump_rounds = 0;
	ask(5);
	std::vector<unsigned char> got;
	ASSERT_EQ(recv(s, got), 20);
	auto *nlh = (const netlink_msg_header *)got.data();
	EXPECT_EQ(nlh->nlmsg_type, NLMSG_DONE);
	EXPECT_EQ(nlh->nlmsg_flags, NLM_F_MULTI);
	EXPECT_EQ(nlh->nlmsg_pid, 4321u);

	dump_first_result = -EIO;
	ask(6);
	ASSERT_EQ(recv(s, got), 20);
	int v;
	memcpy(&v, nlmsg_data((const netlink_msg_header *)got.data()), 4);
	EXPECT_EQ(v, -EIO);
	EXPECT_EQ(dump_done_calls, 2);
}

TEST_F(nl_dumps, a_second_request_while_dumping_is_busy)
{
	dump_rounds = 5;
	ask(1);
	ask(2);
	// The first round's buffer, then the refusal's error message.
	std::vector<unsigned char> got;
	ASSERT_GT(recv(s, got), 0);
	EXPECT_EQ(messages(got)[0]->nlmsg_seq, 1u);
	ASSERT_GT(recv(s, got), 0);
	bool busy = false;
	for (const netlink_msg_header *nlh : messages(got))
		if (nlh->nlmsg_type == NLMSG_ERROR)
			busy = ((const netlink_error_payload *)nlmsg_data(nlh))->error == -EBUSY &&
			       nlh->nlmsg_seq == 2;
	EXPECT_TRUE(busy);
}

TEST_F(nl_dumps, closing_the_socket_ends_the_dump)
{
	dump_rounds = 5;
	ask(1);
	EXPECT_NE(nlk(s)->cb, nullptr);
	EXPECT_EQ(dump_done_calls, 0);
	close(s);
	EXPECT_EQ(dump_done_calls, 1);
}

} // namespace
