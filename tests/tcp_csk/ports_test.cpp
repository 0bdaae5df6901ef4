// Local ports of connection sockets: the address-reuse rules with and
// without listening, device-bound sharing, TIME-WAIT owners, the search
// for a free port and its fall-back to a shared one, and listen start on a
// port another socket holds.
#include "csk_fixture.h"
#include <set>
#include <orvane/byteorder.h>

namespace csk {
namespace {

using Ports = Csk;

TEST_F(Ports, ReuseHoldsUntilOneListens)
{
	struct sock *a = closed("0.0.0.0", 0, true);
	struct sock *b = closed("0.0.0.0", 0, true);
	ASSERT_EQ(inet_csk_get_port(a, 5000), 0);
	ASSERT_EQ(inet_csk_get_port(b, 5000), 0) << "two reusing, non-listening sockets share a port";
	struct bind_bucket *tb = bucket(&init_net, 5000);
	ASSERT_NE(tb, nullptr);
	EXPECT_EQ(tb->fastreuse, 1);
	EXPECT_EQ(tb->num_owners, 2);
	EXPECT_EQ(inet_sk(b)->num, 5000);

	struct sock *plain = closed("0.0.0.0");
	EXPECT_EQ(inet_csk_get_port(plain, 5000), 1) << "without reuse it conflicts";
	EXPECT_EQ(inet_csk(plain)->bind_hash, nullptr);

	// a listens: its own port check passes (b reuses and does not listen)
	// and ends the fast path for everyone.
	a->state = TCP_LISTEN;
	EXPECT_EQ(inet_csk_get_port(a, 5000), 0);
	EXPECT_EQ(tb->fastreuse, 0);
	struct sock *c = closed("0.0.0.0", 0, true);
	EXPECT_EQ(inet_csk_get_port(c, 5000), 1) << "a reusing socket conflicts with the listener";
	EXPECT_EQ(tb->num_owners, 2);

	// A reusing listener passes b (reusing, not listening) but not a.
	struct sock *d = closed("0.0.0.0", 0, true);
	d->state = TCP_LISTEN;
	EXPECT_EQ(inet_csk_get_port(d, 5000), 1);
	EXPECT_EQ(host_warn_count, warns);
}

TEST_F(Ports, DevicesAndAddressesSeparateOwners)
{
	struct {
		const char *name;
		const char *laddr;
		int dev;
		int result;
	} steps[] = {
		{"on device 2", "0.0.0.0", 2, 0},
		{"on device 3 beside device 2", "0.0.0.0", 3, 0},
		{"unbound: conflicts with both", "0.0.0.0", 0, 1},
		{"device 2 again", "0.0.0.0", 2, 1},
		{"a local address on device 2", "10.0.0.1", 2, 1},
		{"a local address on device 4", "10.0.0.1", 4, 0},
		{"another local address on device 4", "10.0.0.2", 4, 0},
		{"the same address on device 4", "10.0.0.2", 4, 1},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.name);
		struct sock *sk = closed(s.laddr, s.dev);
		EXPECT_EQ(inet_csk_get_port(sk, 6000), s.result);
		EXPECT_EQ(inet_csk(sk)->bind_hash != nullptr, s.result == 0);
	}
	EXPECT_EQ(bucket(&init_net, 6000)->num_owners, 4);
	EXPECT_EQ(bucket(&init_net, 6000)->fastreuse, 0);
}

TEST_F(Ports, TimeWaitOwnerConflictsUnlessBothReuse)
{
	struct {
		bool tw_reuse, new_reuse;
		int result;
	} cases[] = {{false, false, 1}, {true, false, 1}, {false, true, 1}, {true, true, 0}};
	u16 port = 7000;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "record reuse " << c.tw_reuse << ", new reuse " << c.new_reuse);
		struct sock *old = sock4(&init_net, "10.0.0.1", port, "10.0.0.9", 80);
		struct tw_sock *tw = time_wait(old);
		tw->reuse = c.tw_reuse;
		struct sock *sk = closed("0.0.0.0", 0, c.new_reuse);
		EXPECT_EQ(inet_csk_get_port(sk, port), c.result);
		port++;
	}
	// Another local address never meets the record's.
	struct sock *old = sock4(&init_net, "10.0.0.1", port, "10.0.0.9", 80);
	time_wait(old);
	EXPECT_EQ(inet_csk_get_port(closed("10.0.0.2"), port), 0);
}

TEST_F(Ports, AnyPortSearchAndItsReuseFallback)
{
	set_range(&init_net, 40000, 40003);
	std::set<u16> got;
	for (int i = 0; i < 4; i++) {
		struct sock *sk = closed("0.0.0.0");
		ASSERT_EQ(inet_csk_get_port(sk, 0), 0);
		u16 num = inet_sk(sk)->num;
		EXPECT_GE(num, 40000);
		EXPECT_LE(num, 40003);
		got.insert(num);
	}
	EXPECT_EQ(got.size(), 4u) << "each search takes a free port";
	EXPECT_EQ(inet_csk_get_port(closed("0.0.0.0"), 0), 1) << "the range is exhausted";
	EXPECT_EQ(inet_csk_get_port(closed("0.0.0.0", 0, true), 0), 1)
		<< "reuse does not help where no owner reuses";
}

TEST_F(Ports, ExhaustedRangeFallsBackToTheLeastSharedReusablePort)
{
	set_range(&init_net, 41000, 41005);
	// 41000 and 41001 are held by reusing sockets (two and one); the
	// others only by TIME-WAIT records, which count as taken but not as
	// bound sockets.
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(inet_csk_get_port(closed("0.0.0.0", 0, true), 41000), 0);
	ASSERT_EQ(inet_csk_get_port(closed("0.0.0.0", 0, true), 41001), 0);
	for (u16 p = 41002; p <= 41005; p++)
		time_wait(sock4(&init_net, "10.0.0.1", p, "10.0.0.9", 80));

	EXPECT_EQ(inet_csk_get_port(closed("0.0.0.0"), 0), 1);
	struct sock *sk = closed("0.0.0.0", 0, true);
	ASSERT_EQ(inet_csk_get_port(sk, 0), 0);
	EXPECT_EQ(inet_sk(sk)->num, 41001);
	EXPECT_EQ(bucket(&init_net, 41001)->num_owners, 2);

	// A listening socket never takes the shared way.
	struct sock *l = closed("0.0.0.0", 0, true);
	l->state = TCP_LISTEN;
	EXPECT_EQ(inet_csk_get_port(l, 0), 1);
}

TEST_F(Ports, ListenStartOnAHeldPortFailsClosed)
{
	ASSERT_EQ(inet_csk_get_port(closed("0.0.0.0"), 8000), 0);
	struct sock *sk = closed("0.0.0.0", 0, false, 8000);
	EXPECT_EQ(inet_csk_listen_start(sk, 16), -EADDRINUSE);
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(inet_csk(sk)->accept_queue.listen_opt, nullptr);
	EXPECT_EQ(inet_csk(sk)->bind_hash, nullptr);
	EXPECT_TRUE(sk_unhashed(sk));

	struct sock *l = closed("10.0.0.1", 0, false, 8001);
	l->max_ack_backlog = 5;
	inet_csk(l)->ack.ack_pending = ICSK_ACK_SCHED;
	ASSERT_EQ(inet_csk_listen_start(l, 16), 0);
	EXPECT_EQ(l->state, TCP_LISTEN);
	EXPECT_EQ(inet_sk(l)->sport, cpu_to_be16(8001));
	EXPECT_EQ(l->max_ack_backlog, 0);
	EXPECT_EQ(inet_csk(l)->ack.ack_pending, 0);
	ASSERT_NE(inet_csk(l)->accept_queue.listen_opt, nullptr);
	EXPECT_EQ(inet_csk(l)->accept_queue.listen_opt->nr_table_entries, 32u);
	struct sock *found = __inet_lookup_listener(&init_net, &hinfo, hasht::ip("10.0.0.1"), 8001, 0);
	EXPECT_EQ(found, l);
	if (found)
		drop(found);
	EXPECT_EQ(host_warn_count, warns);
}

} // namespace
} // namespace csk
