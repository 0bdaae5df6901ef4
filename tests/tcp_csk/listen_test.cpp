// A listener's pending requests (adding, finding, the pruning clock with
// its flood threshold and defer-accept), accept with its errors, closing a
// listener with connections nobody accepted, cloning for a finished
// handshake, and the transmit and keepalive timers.
#include "csk_fixture.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include <cstring>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/in.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>

namespace csk {
namespace {

// Each retransmission doubles the wait, starting from TIMEOUT and capped at MAX_RTO: 3000 << 5 is
// 96000, while 3000 << 6 would be 192000 and is cut to 120000.
constexpr unsigned long TIMEOUT = 3000, MAX_RTO = 120000;

// Tests of the pending-request table on a listener in fixture memory. The helpers put requests
// into the state the pruning clock would find, so that one prune() call shows its decision.
class Listen : public Csk {
protected:
	void SetUp() override
	{
		Csk::SetUp();
		l = closed("10.0.0.1", 0, false, 9000);
		ASSERT_EQ(inet_csk_listen_start(l, 8), 0); // 16 chains
		// A shortcut into the accept queue; a test that replaces the table has to read it again.
		lopt = inet_csk(l)->accept_queue.listen_opt;
	}
	void TearDown() override
	{
		// The retry limit is global, and the expectations below count on 5.
		sysctl_tcp_synack_retries = 5;
		Csk::TearDown();
	}
	// A pending request that timed out after `retrans` retransmissions.
	struct request_sock *old_request(int i, int retrans, bool acked = false)
	{
		struct request_sock *req = request("10.0.1.1", (u16)(1000 + i), "10.0.0.1", 9000);
		inet_csk_reqsk_queue_hash_add(l, req, TIMEOUT);
		// Adding a request zeroes its retransmissions and counts it as young, so the count is set
		// afterwards and the young total lowered by hand. With `retrans` 0 the request stays
		// young.
		if (retrans) {
			req->retrans = (u8)retrans;
			lopt->qlen_young--;
		}
		inet_rsk(req)->final_ack_seen = acked;
		// One tick in the past makes the request due at the next prune.
		req->expires = jiffies - 1;
		return req;
	}
	// Never retransmitted and due only after TIMEOUT, so a prune now leaves it alone while it
	// still counts as young.
	struct request_sock *young_request(int i)
	{
		struct request_sock *req = request("10.0.2.1", (u16)(2000 + i), "10.0.0.1", 9000);
		inet_csk_reqsk_queue_hash_add(l, req, TIMEOUT);
		return req;
	}
	// Reads the request to get its lookup key, so it must not be called on one that was freed.
	bool pending(const struct request_sock *req)
	{
		struct request_sock **prev;
		const struct inet_request_sock *ireq = inet_rsk(req);
		return inet_csk_search_req(l, &prev, ireq->rmt_port, ireq->rmt_addr, ireq->loc_addr) == req;
	}
	// The tests count on a single call handling every due request, whichever chain it hashed to.
	void prune() { inet_csk_reqsk_queue_prune(l, TIMEOUT, TIMEOUT, MAX_RTO); }

	struct sock *l = nullptr;
	struct listen_sock *lopt = nullptr;
};

TEST_F(Listen, RequestsAreAddedFoundAndStartTheClock)
{
	int refs = atomic_read(&l->refcnt);
	struct request_sock *a = request("10.0.1.1", 1000, "10.0.0.1", 9000);
	struct request_sock *b = request("10.0.1.1", 1001, "10.0.0.1", 9000);
	struct request_sock *c = request("10.0.1.2", 1000, "10.0.0.1", 9000);
	// A stale count, to show that adding resets it.
	a->retrans = 3;
	inet_csk_reqsk_queue_hash_add(l, a, TIMEOUT);
	EXPECT_EQ(a->retrans, 0);
	EXPECT_EQ(a->expires, jiffies + TIMEOUT);
	EXPECT_TRUE(timer_pending(&l->timer)) << "the first request starts the pruning clock";
	EXPECT_EQ(l->timer.expiry, jiffies + TIMEOUT);
	EXPECT_EQ(atomic_read(&l->refcnt), refs + 1) << "an armed timer holds the socket";
	// The clock is already running, so these two adds take no further reference: the count stays
	// at refs + 1.
	inet_csk_reqsk_queue_hash_add(l, b, TIMEOUT);
	inet_csk_reqsk_queue_hash_add(l, c, TIMEOUT);
	EXPECT_EQ(lopt->qlen, 3);
	EXPECT_EQ(lopt->qlen_young, 3);
	EXPECT_EQ(atomic_read(&l->refcnt), refs + 1);

	// a and b differ only in the remote port, a and c only in the remote address, so a lookup that
	// ignored either could return the wrong one. `prev` must be the link that points at the
	// request, which is what a caller needs to unlink it.
	for (struct request_sock *req : {a, b, c}) {
		struct request_sock **prev = nullptr;
		const struct inet_request_sock *ireq = inet_rsk(req);
		EXPECT_EQ(inet_csk_search_req(l, &prev, ireq->rmt_port, ireq->rmt_addr, ireq->loc_addr), req);
		ASSERT_NE(prev, nullptr);
		EXPECT_EQ(*prev, req);
	}
	struct request_sock **prev = nullptr;
	EXPECT_EQ(inet_csk_search_req(l, &prev, cpu_to_be16(1000), hasht::ip("10.0.1.1"), hasht::ip("10.0.0.2")),
		  nullptr)
		<< "another local address";
	EXPECT_EQ(inet_csk_search_req(l, &prev, cpu_to_be16(1002), hasht::ip("10.0.1.1"), hasht::ip("10.0.0.1")),
		  nullptr);
	EXPECT_LT(inet_synq_hash(hasht::ip("10.0.1.1"), cpu_to_be16(1000), lopt->hash_rnd, 16), 16u);
	EXPECT_EQ(host_warn_count, warns);
}

// Eight requests in a table of 16 chains (at least half full); the young
// ones (never retransmitted) are not due, the others are due after three
// retransmissions. Fewer young requests lower the retry threshold from 5
// towards 2; with threshold 3 or less the old requests go.
TEST_F(Listen, FloodLowersTheThresholdForOldRequests)
{
	// The expected threshold starts at 5 and drops by one, down to 2, each time the doubled young
	// count does not exceed the total. With 2 young of 8, doubling gives 4 and 8, which do not
	// exceed 8, then 16, which does: two steps, so 3. With 5 young the first doubling gives 10, so
	// it stays 5.
	struct {
		int total, young;
		bool old_dropped;
	} cases[] = {
		{8, 0, true},  // threshold 2
		{8, 1, true},  // 2
		{8, 2, true},  // 3
		{8, 4, false}, // 4
		{8, 5, false}, // 5
		{7, 0, false}, // below half full: 5
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.total << " requests, " << c.young << " young");
		seen = calls{};
		std::vector<struct request_sock *> old;
		for (int i = 0; i < c.young; i++)
			young_request(i);
		// Three retransmissions reach a threshold of 3 or less and stay below 4, which splits the
		// cases.
		for (int i = c.young; i < c.total; i++)
			old.push_back(old_request(i, 3));
		u32 now = jiffies;
		prune();
		int left_old = 0;
		for (struct request_sock *req : old) {
			// A dropped request was freed: look it up by its identity only.
			if (c.old_dropped)
				continue;
			EXPECT_TRUE(pending(req));
			EXPECT_EQ(req->retrans, 4);
			// The fourth retransmission waits 3000 << 4 = 48000 ticks, still below MAX_RTO.
			EXPECT_EQ(req->expires, now + TIMEOUT * 16);
			left_old++;
		}
		EXPECT_EQ(lopt->qlen, c.old_dropped ? c.young : c.total);
		// Dropping old requests must not touch this count, as old_request already took them out of
		// it.
		EXPECT_EQ(lopt->qlen_young, c.young);
		EXPECT_EQ(seen.destructor.size(), c.old_dropped ? old.size() : 0u);
		EXPECT_EQ(seen.synack.size(), c.old_dropped ? 0u : old.size()) << "kept ones are resent";
		EXPECT_EQ(left_old, c.old_dropped ? 0 : (int)old.size());
		// Holds even when no request is left, because the adds armed the timer and nothing here
		// cancelled it.
		EXPECT_TRUE(timer_pending(&l->timer));
		// The drain takes the table away along with the remaining requests, so the next case needs
		// a new one and a fresh `lopt`. Whatever the drain adds to `seen` is cleared at the top of
		// the loop.
		reqsk_queue_drain_free(&inet_csk(l)->accept_queue);
		ASSERT_EQ(reqsk_queue_init_table(&inet_csk(l)->accept_queue, 8), 0);
		lopt = inet_csk(l)->accept_queue.listen_opt;
	}
}

// defer-accept 3 with the default 5 retries: an acknowledged request is
// kept quietly while it has fewer than 2 retransmissions, is resent from
// then on and goes at 5; an unacknowledged one is resent every time.
TEST_F(Listen, DeferAcceptHoldsAcknowledgedRequests)
{
	inet_csk(l)->accept_queue.rskq_defer_accept = 3;
	// Resending to an acknowledged request starts one below the defer value, at 3 - 1 = 2. A
	// failed resend (-ENOMEM) does not cost an acknowledged request its place, but drops an
	// unacknowledged one even after 1 of 5 retries.
	struct {
		bool acked;
		int retrans;
		bool kept, resent;
		int synack_answer;
	} cases[] = {
		{true, 0, true, false, 0},  {true, 1, true, false, 0},  {true, 2, true, true, 0},
		{true, 4, true, true, 0},   {true, 5, false, false, 0}, {true, 3, true, true, -ENOMEM},
		{false, 0, true, true, 0},  {false, 4, true, true, 0},  {false, 5, false, false, 0},
		{false, 1, false, true, -ENOMEM},
	};
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "acked " << c.acked << " retrans " << c.retrans);
		seen = calls{};
		seen.synack_answer = c.synack_answer;
		struct request_sock *req = old_request(i++, c.retrans, c.acked);
		u32 now = jiffies;
		inet_csk_delete_keepalive_timer(l); // the clock fired
		prune();
		// The add had armed the timer, so without the cancel above this could not tell whether the
		// prune armed it again.
		EXPECT_EQ(timer_pending(&l->timer), c.kept) << "the clock runs while requests are left";
		EXPECT_EQ(seen.synack.size(), c.resent ? 1u : 0u);
		EXPECT_EQ(seen.destructor.size(), c.kept ? 0u : 1u);
		EXPECT_EQ(lopt->qlen, c.kept ? 1 : 0);
		if (c.kept) {
			EXPECT_TRUE(pending(req));
			EXPECT_EQ(req->retrans, c.retrans + 1);
			// The raised count sets the shift: from 4 retransmissions it becomes 5, giving 96000
			// ticks.
			unsigned long timeo = TIMEOUT << (c.retrans + 1);
			EXPECT_EQ(req->expires, now + (timeo < MAX_RTO ? timeo : MAX_RTO));
			// For a request with no retransmissions it is the prune that ends its youth; for the
			// others the helper already did.
			EXPECT_EQ(lopt->qlen_young, 0);
			reqsk_queue_drain_free(&inet_csk(l)->accept_queue);
			ASSERT_EQ(reqsk_queue_init_table(&inet_csk(l)->accept_queue, 8), 0);
			lopt = inet_csk(l)->accept_queue.listen_opt;
		}
	}
}

TEST_F(Listen, SocketRetriesAndNotDueRequests)
{
	// Takes the place of the global 5 for this listener. Two requests in 16 chains are far below
	// half full, so the flood rule plays no part.
	inet_csk(l)->syn_retries = 2;
	struct request_sock *due = old_request(0, 2);
	struct request_sock *later = old_request(1, 2);
	// At the retry limit like `due`, so only its expiry can save it.
	later->expires = jiffies + 10;
	prune();
	EXPECT_EQ(seen.destructor, std::vector<struct request_sock *>{due}) << "the socket's own retry limit";
	EXPECT_TRUE(pending(later));
	EXPECT_EQ(later->retrans, 2) << "not yet due";
	EXPECT_TRUE(seen.synack.empty());
}

// Tests of accept, close, clone and timers on a socket from the protocol's cache. The fixture
// frees the listener at the end and expects a single reference then, so a test has to give back
// whatever it takes on it.
class Lifecycle : public Csk {
protected:
	void SetUp() override
	{
		Csk::SetUp();
		l = real_sock("10.0.0.1", 9100);
		ASSERT_EQ(inet_csk_listen_start(l, 8), 0);
	}
	// A finished handshake waiting for accept, as the stream transport
	// queues it: the clone holds the listener's port.
	struct sock *queue_child(u16 rport)
	{
		struct request_sock *req = request("10.0.3.1", rport, "10.0.0.1", 9100);
		struct sock *child = inet_csk_clone(l, req, GFP_ATOMIC);
		EXPECT_NE(child, nullptr);
		// The clone is returned with its spin lock held.
		bh_unlock_sock(child);
		__inet_inherit_port(l, child);
		child->state = TCP_ESTABLISHED;
		req->sk = child;
		struct request_sock_queue *q = &inet_csk(l)->accept_queue;
		// Appended at the tail, so accept hands connections out in the order they finished. The
		// tail means something only while the head is set.
		if (q->rskq_accept_head)
			q->rskq_accept_tail->dl_next = req;
		else
			q->rskq_accept_head = req;
		q->rskq_accept_tail = req;
		req->dl_next = nullptr;
		// Accept and closing both lower this count, so a connection queued by hand has to raise
		// it.
		l->ack_backlog++;
		return child;
	}
	struct sock *l = nullptr;
};

TEST_F(Lifecycle, AcceptErrors)
{
	int err = 0;
	// Bound to a port but never set listening.
	struct sock *c = real_sock("10.0.0.1", 9101);
	EXPECT_EQ(inet_csk_accept(c, 0, &err), nullptr);
	EXPECT_EQ(err, -EINVAL) << "not listening";

	err = 0;
	EXPECT_EQ(inet_csk_accept(l, O_NONBLOCK, &err), nullptr);
	EXPECT_EQ(err, -EAGAIN);
	l->rcvtimeo = 0;
	err = 0;
	EXPECT_EQ(inet_csk_accept(l, 0, &err), nullptr);
	EXPECT_EQ(err, -EAGAIN) << "a zero time-out";
	EXPECT_EQ(fake_schedules, 0) << "neither sleeps";
}

// What ends a blocking accept's sleep; the schedule hook plays the other
// side while the caller sleeps.
TEST_F(Lifecycle, BlockingAcceptWakesForEachEnding)
{
	// The error for a signal depends on the time-out: an endless wait can be restarted, whereas
	// restarting a finite one would begin its time-out afresh, so that caller gets -EINTR.
	struct {
		const char *name;
		long timeo;
		int event; // 0 a connection, 1 a signal, 2 listening stops, 3 time passes
		int err;
	} cases[] = {
		{"a connection arrives", MAX_SCHEDULE_TIMEOUT_SOCK, 0, 0},
		{"a signal, no time-out", MAX_SCHEDULE_TIMEOUT_SOCK, 1, -ERESTARTSYS},
		{"a signal with a time-out", 500, 1, -EINTR},
		{"listening stops", 500, 2, -EINVAL},
		{"the time-out runs out", 500, 3, -EAGAIN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_sched_reset();
		l->rcvtimeo = c.timeo;
		struct sock *child = nullptr;
		bool exclusive = false, unlocked = false;
		// Runs in place of the sleep, inside accept, so it sees the wait queue and the lock
		// exactly as another task would at that moment.
		fake_schedule_hook = [&] {
			ASSERT_FALSE(list_empty(&wq.waiter_list));
			auto *e = list_first_entry(&wq.waiter_list, struct wait_queue_entry, link);
			exclusive = e->entry_flags & WQ_FLAG_EXCLUSIVE;
			unlocked = !l->lock.owned;
			switch (c.event) {
			case 0:
				// No wake-up is sent: accept looks at its queue again once the schedule call
				// returns.
				child = queue_child(3000);
				break;
			case 1:
				fake_time_signal_pending = 1;
				break;
			case 2:
				l->state = TCP_CLOSE;
				break;
			case 3:
				// 600 ticks against a time-out of 500 leave nothing to wait for.
				jiffies = jiffies + 600;
				break;
			}
		};
		int err = 0;
		struct sock *got = inet_csk_accept(l, 0, &err);
		// The hook refers to locals of this iteration and must not outlive them.
		fake_schedule_hook = nullptr;
		fake_time_signal_pending = 0;
		// The case where listening stops left the socket closed, and the next case needs a
		// listener again.
		l->state = TCP_LISTEN;
		EXPECT_EQ(fake_schedules, 1);
		EXPECT_TRUE(exclusive) << "one connection wakes one accept";
		EXPECT_TRUE(unlocked) << "the socket lock is let go while sleeping";
		EXPECT_TRUE(list_empty(&wq.waiter_list));
		EXPECT_FALSE(l->lock.owned);
		EXPECT_EQ(got, child);
		EXPECT_EQ(err, c.err);
		if (child) {
			EXPECT_EQ(l->ack_backlog, 0);
			// The clone's two references are both still there after accept, so the test gives back
			// the port and then puts each of them.
			inet_put_port(child);
			sock_put(child);
			sock_put(child);
		}
	}
}

TEST_F(Lifecycle, AcceptTakesConnectionsInOrder)
{
	struct sock *a = queue_child(3000);
	struct sock *b = queue_child(3001);
	int err = 0;
	EXPECT_EQ(inet_csk_accept(l, O_NONBLOCK, &err), a);
	EXPECT_EQ(l->ack_backlog, 1);
	// A blocking accept, but b is already queued, so there is nothing to wait for.
	EXPECT_EQ(inet_csk_accept(l, 0, &err), b);
	EXPECT_EQ(l->ack_backlog, 0);
	EXPECT_EQ(inet_csk(l)->accept_queue.rskq_accept_head, nullptr);
	EXPECT_EQ(inet_csk(l)->accept_queue.rskq_accept_tail, nullptr);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(host_warn_count, warns);
	for (struct sock *c : {a, b}) {
		inet_put_port(c);
		sock_put(c);
		sock_put(c);
	}
}

TEST_F(Lifecycle, CloseWithUnclaimedConnectionsDestroysThem)
{
	struct sock *a = queue_child(3000);
	struct sock *b = queue_child(3001);
	struct request_sock *pend = request("10.0.4.1", 4000, "10.0.0.1", 9100);
	inet_csk_reqsk_queue_hash_add(l, pend, TIMEOUT);
	EXPECT_EQ(l->ack_backlog, 2);
	// The listener and its two children share one port bucket.
	EXPECT_EQ(bucket(&init_net, 9100)->num_owners, 3);

	inet_csk_listen_stop(l);
	// Connections are disconnected in queue order, and without blocking.
	std::vector<std::pair<struct sock *, int>> want = {{a, O_NONBLOCK}, {b, O_NONBLOCK}};
	EXPECT_EQ(seen.disconnect, want);
	EXPECT_EQ(seen.destroy, (std::vector<struct sock *>{a, b}));
	EXPECT_EQ(seen.destructor, std::vector<struct request_sock *>{pend}) << "the pending request is freed";
	EXPECT_EQ(l->ack_backlog, 0);
	EXPECT_EQ(atomic_read(&orphans), 0) << "orphaned, then destroyed";
	EXPECT_EQ(inet_csk(l)->accept_queue.listen_opt, nullptr);
	EXPECT_FALSE(timer_pending(&l->timer));
	EXPECT_EQ(bucket(&init_net, 9100)->num_owners, 1) << "the children's ports went with them";
	// The remaining reference keeps the children readable after their destruction; the put below
	// drops it.
	for (struct sock *c : {a, b}) {
		EXPECT_TRUE(sock_flag(c, SOCK_DEAD));
		EXPECT_EQ(c->sleep, nullptr);
		EXPECT_EQ(atomic_read(&c->refcnt), 1) << "the tables' reference is all that is left";
		sock_put(c);
	}
	EXPECT_EQ(host_warn_count, warns);
}

TEST_F(Lifecycle, CloneStartsInSynRecv)
{
	struct inet_conn_sock *licsk = inet_csk(l);
	// Non-zero values on the listener, since a clone copies them and zeros would not show that
	// they are cleared.
	licsk->retransmits = 3;
	licsk->backoff = 2;
	licsk->probes_out = 1;
	struct request_sock *req = request("10.0.3.1", 3000, "10.0.0.1", 9100);
	struct sock *child = inet_csk_clone(l, req, GFP_ATOMIC);
	ASSERT_NE(child, nullptr);
	bh_unlock_sock(child);
	struct inet_conn_sock *icsk = inet_csk(child);
	EXPECT_EQ(child->state, TCP_SYN_RECV);
	// The clone has no port bucket until it inherits the listener's, as queue_child does.
	EXPECT_EQ(icsk->bind_hash, nullptr);
	EXPECT_EQ(inet_sk(child)->dport, cpu_to_be16(3000));
	// The local port is kept twice: `num` in host order and `sport` in network order.
	EXPECT_EQ(inet_sk(child)->num, 9100);
	EXPECT_EQ(inet_sk(child)->sport, cpu_to_be16(9100));
	EXPECT_EQ(child->write_space, sk_stream_write_space);
	EXPECT_EQ(icsk->retransmits, 0);
	EXPECT_EQ(icsk->backoff, 0);
	EXPECT_EQ(icsk->probes_out, 0);
	EXPECT_EQ(icsk->accept_queue.listen_opt, nullptr);
	EXPECT_EQ(icsk->accept_queue.rskq_accept_head, nullptr);
	EXPECT_EQ(atomic_read(&child->refcnt), 2);
	sock_put(child);
	sock_put(child);
	// The request was never queued, so nothing else returns it to the slab that TearDown destroys.
	kmem_cache_free(rsk_ops.slab, req);
}

TEST_F(Lifecycle, TransmitAndKeepaliveTimers)
{
	struct inet_conn_sock *icsk = inet_csk(l);
	int refs = atomic_read(&l->refcnt);
	inet_csk_reset_xmit_timer(l, ICSK_TIME_RETRANS, 500, 200);
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_RETRANS);
	EXPECT_EQ(icsk->xmit_timeout, jiffies + 200) << "capped at the maximum";
	EXPECT_TRUE(timer_pending(&icsk->retransmit_timer));
	// Probing shares the retransmit timer, so this replaces the pending retransmission instead of
	// arming another timer.
	inet_csk_reset_xmit_timer(l, ICSK_TIME_PROBE0, 100, 200);
	EXPECT_EQ(icsk->pending_timer, ICSK_TIME_PROBE0);
	EXPECT_EQ(icsk->retransmit_timer.expiry, jiffies + 100);
	inet_csk_reset_xmit_timer(l, ICSK_TIME_DACK, 40, 200);
	EXPECT_EQ(icsk->ack.ack_pending & ICSK_ACK_TIMER, ICSK_ACK_TIMER);
	EXPECT_EQ(icsk->ack.ack_timeout, jiffies + 40);
	EXPECT_TRUE(timer_pending(&icsk->delack_timer));
	inet_csk_reset_keepalive_timer(l, 7000);
	EXPECT_EQ(l->timer.expiry, jiffies + 7000);
	// Four resets but three timers: retransmit and probe share one, beside the delayed ACK and
	// keepalive timers.
	EXPECT_EQ(atomic_read(&l->refcnt), refs + 3) << "each armed timer holds the socket";

	inet_csk_clear_xmit_timer(l, ICSK_TIME_DACK);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_FALSE(timer_pending(&icsk->delack_timer));
	// Set so that the full clear has something to reset besides the timers.
	icsk->ack.ack_blocked = 1;
	inet_csk_reset_xmit_timer(l, ICSK_TIME_DACK, 40, 200);
	// Stops the keepalive timer too, which brings the reference count back to where it began.
	inet_csk_clear_xmit_timers(l);
	EXPECT_EQ(icsk->pending_timer, 0);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_EQ(icsk->ack.ack_blocked, 0);
	EXPECT_FALSE(timer_pending(&icsk->retransmit_timer));
	EXPECT_FALSE(timer_pending(&icsk->delack_timer));
	EXPECT_FALSE(timer_pending(&l->timer));
	EXPECT_EQ(atomic_read(&l->refcnt), refs);

	inet_csk_reset_keepalive_timer(l, 10);
	inet_csk_delete_keepalive_timer(l);
	EXPECT_EQ(atomic_read(&l->refcnt), refs);
	EXPECT_EQ(host_warn_count, warns);
}

TEST_F(Lifecycle, PeerAddressFillsOnlyItsFields)
{
	inet_sk(l)->daddr = hasht::ip("192.168.1.7");
	inet_sk(l)->dport = cpu_to_be16(4242);
	struct sockaddr_in sin;
	// A non-zero fill makes any byte the call writes beyond its own fields visible, including a
	// zeroed padding.
	memset(&sin, 0xaa, sizeof(sin));
	inet_csk_addr2sockaddr(l, reinterpret_cast<struct sockaddr *>(&sin));
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_port, cpu_to_be16(4242));
	EXPECT_EQ(sin.sin_addr.s_addr, hasht::ip("192.168.1.7"));
	for (unsigned char byte : sin.sin_zero)
		EXPECT_EQ(byte, 0xaa);
}

} // namespace
} // namespace csk
