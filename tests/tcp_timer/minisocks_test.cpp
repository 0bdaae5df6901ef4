// TIME-WAIT entry and its state machine, and the segments that reach a
// pending request.
#include "fixture.h"
#include "fake_printk.h"
#include <cstring>
#include <orvane/byteorder.h>
#include <orvane/inet.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/timekeeping.h>

namespace tcpt {
namespace {

// The values are the flag bits of the TCP header, so they can be combined with OR.
enum : u8 { F_FIN = 1, F_SYN = 2, F_RST = 4, F_ACK = 16 };

// A received segment: flags, sequence, payload length, optional timestamp.
struct skbuff *segment(u8 flags, u32 seq, u32 len, u32 tsval = 0, u32 ack = 0, u16 window = 1000)
{
	// 60 bytes is the largest TCP header, so either header length below fits.
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + 60 + len, GFP_KERNEL);
	skb_reserve(skb, MAX_TCP_HEADER);
	// The timestamp option adds 12 bytes: two NOPs for alignment and the 10-byte option, giving a
	// data offset of 8 words. A tsval of 0 means no option, so a timestamp of zero cannot be
	// built.
	const unsigned int hlen = tsval ? 32 : 20;
	auto *th = (struct tcphdr *)skb_put(skb, hlen);
	memset(th, 0, hlen);
	th->doff = hlen / 4;
	th->fin = !!(flags & F_FIN);
	th->syn = !!(flags & F_SYN);
	th->rst = !!(flags & F_RST);
	th->ack = !!(flags & F_ACK);
	th->seq = cpu_to_be32(seq);
	th->ack_seq = cpu_to_be32(ack);
	th->window = cpu_to_be16(window);
	if (tsval) {
		// The echo reply in the last four bytes stays zero from the memset.
		u8 *o = (u8 *)(th + 1);
		o[0] = o[1] = TCPOPT_NOP;
		o[2] = TCPOPT_TIMESTAMP;
		o[3] = TCPOLEN_TIMESTAMP;
		*(u32 *)(o + 4) = cpu_to_be32(tsval);
	}
	memset(skb_put(skb, len), 'd', len);
	skb->transport_header = (unsigned char *)th;
	TCP_SKB_CB(skb)->seq = seq;
	// SYN and FIN each take one sequence number: a bare SYN at 7000 ends at 7001, and 10 bytes at
	// 7001 end at 7011.
	TCP_SKB_CB(skb)->end_seq = seq + len + th->syn + th->fin;
	TCP_SKB_CB(skb)->ack_seq = ack;
	return skb;
}

class Mini : public Tcp {
protected:
	void SetUp() override
	{
		Tcp::SetUp();
		// closed() stamps the peer's timestamp from this clock, so it is pinned to a known,
		// nonzero second.
		wall_time.tv_sec = 1000000;
	}
	// The socket closes into substate; the record is returned with a
	// lookup's reference.
	struct tw_sock *closed(int substate, u16 rport, int timeo = 0)
	{
		struct sock *sk = make_sock(substate, rport);
		struct tcp_control_block *tp = tcp_sk(sk);
		// The record takes over this timestamp; a segment carrying 400 is then older than the last
		// one seen, and one carrying 600 is newer.
		tp->rx_opt.ts_recent = 500;
		tp->rx_opt.ts_recent_stamp = (s32)get_seconds();
		tcp_enter_time_wait(sk, substate, timeo);
		EXPECT_EQ(sk->state, TCP_CLOSE);
		// Null when no record was made, which is what the overflow test expects.
		return lookup(rport);
	}
	struct tw_sock *lookup(u16 rport)
	{
		// The view is that of an arriving segment: the peer is the source. The remote port is in
		// network order, the local one in host order. Since make_sock leaves its sockets out of
		// this table, a hit is the TIME-WAIT record, and the caller owes a put for it.
		struct sock *got = __inet_lookup_established(&init_net, &tcp_hashinfo, in_aton("10.0.0.2"),
							     cpu_to_be16(rport), in_aton("10.0.0.1"), 1000, 0);
		return got ? inet_twsk(got) : nullptr;
	}
	// Off the row and the tables, as the death row would take it: the
	// last references go.
	void finish(struct tw_sock *tw) { inet_twsk_deschedule(tw, &tcp_death_row); }
};

// One segment arriving at one record. killed means a later lookup no longer finds the record;
// restarted means its deadline was moved to a full wait from now.
struct tw_case {
	const char *name;
	int substate;
	u8 flags;
	u32 seq;
	u32 len;
	u32 tsval; // 0: none; the record remembers 500
	int rfc1337;
	tcp_tw_status verdict;
	bool killed;
	bool restarted; // the 60 s wait begins again
};

class TimeWait : public Mini, public ::testing::WithParamInterface<tw_case> {};

// The record has rcv_nxt 5000, window 8000, snd_nxt 1000.
TEST_P(TimeWait, Verdict)
{
	const tw_case &c = GetParam();
	sysctl_tcp_rfc1337 = c.rfc1337;
	struct tw_sock *tw = closed(c.substate, 4000);
	ASSERT_NE(tw, nullptr);
	const u32 old_ttd = tw->ttd;
	// Moving the clock makes a restarted deadline differ from the old one.
	set_now(jiffies + 1000);
	const unsigned long paws = net_mib(NET_MIB_PAWSESTAB);
	struct skbuff *skb = segment(c.flags, c.seq, c.len, c.tsval);
	const tcp_tw_status v = tcp_timewait_state_process(tw, skb, tcp_hdr(skb));
	EXPECT_EQ(v, c.verdict);
	if (v == TCP_TW_SYN) {
		// An accepted SYN gets its new initial sequence number through this field: the old snd_nxt
		// plus 65537, here 66537, clear of the old connection's window.
		EXPECT_EQ(TCP_SKB_CB(skb)->when, 1000u + 65537);
	}
	kfree_skb(skb);
	// Only a timestamp older than the remembered 500 counts as a PAWS rejection, so 400 adds one
	// and 600 adds none.
	EXPECT_EQ(net_mib(NET_MIB_PAWSESTAB), paws + (c.tsval && c.tsval < 500 ? 1 : 0));
	struct tw_sock *again = lookup(4000);
	EXPECT_EQ(again == nullptr, c.killed);
	// A killed record may already be freed, so tw must not be read past this point.
	if (!again)
		return;
	// Gives back only this second lookup's reference. The record stays valid for the checks below
	// because the tables and the death row still hold it.
	inet_twsk_put(again);
	if (c.restarted)
		EXPECT_EQ(tw->ttd, jiffies + TCP_TIMEWAIT_LEN);
	else
		EXPECT_EQ(tw->ttd, old_ttd);
	// The peer's FIN completes the close: the record moves on to TIME_WAIT, and the FIN at 5000
	// takes one sequence number.
	if (c.substate == TCP_FIN_WAIT2 && (c.flags & F_FIN) && v == TCP_TW_ACK) {
		EXPECT_EQ(tw->substate, TCP_TIME_WAIT);
		EXPECT_EQ(tcp_twsk((struct sock *)tw)->rcv_nxt, 5001u);
	}
	if (v == TCP_TW_ACK || v == TCP_TW_SYN)
		inet_twsk_put(tw); // the caller's part of those verdicts
	finish(tw);
}

// In FIN_WAIT2 the window runs from 5000 to 13000, so 14000 gets only an ACK, while new data at
// 5000 is reset as nobody is left to read it. In TIME_WAIT a reset must sit exactly at 5000 to
// kill, so one at 7000 is ignored. A SYN is taken as a new connection if it lies past 5000, or if
// its timestamp is newer: 4000 fails alone but passes with 600.
INSTANTIATE_TEST_SUITE_P(
	Table, TimeWait,
	::testing::Values(
		tw_case{"fw2_out_of_window", TCP_FIN_WAIT2, F_ACK, 14000, 10, 0, 0, TCP_TW_ACK, false, false},
		tw_case{"fw2_rst", TCP_FIN_WAIT2, F_RST, 5000, 0, 0, 0, TCP_TW_SUCCESS, true, false},
		tw_case{"fw2_syn", TCP_FIN_WAIT2, F_SYN, 5000, 0, 0, 0, TCP_TW_RST, true, false},
		tw_case{"fw2_dup_ack", TCP_FIN_WAIT2, F_ACK, 5000, 0, 0, 0, TCP_TW_SUCCESS, false, false},
		tw_case{"fw2_new_data", TCP_FIN_WAIT2, F_ACK, 5000, 10, 0, 0, TCP_TW_RST, true, false},
		tw_case{"fw2_fin", TCP_FIN_WAIT2, F_ACK | F_FIN, 5000, 0, 0, 0, TCP_TW_ACK, false, true},
		tw_case{"tw_rst_kills", TCP_TIME_WAIT, F_RST, 5000, 0, 0, 0, TCP_TW_SUCCESS, true, false},
		tw_case{"tw_rst_rfc1337", TCP_TIME_WAIT, F_RST, 5000, 0, 0, 1, TCP_TW_SUCCESS, false, true},
		tw_case{"tw_new_syn", TCP_TIME_WAIT, F_SYN, 6000, 0, 0, 0, TCP_TW_SYN, false, false},
		tw_case{"tw_syn_newer_ts", TCP_TIME_WAIT, F_SYN, 4000, 0, 600, 0, TCP_TW_SYN, false, false},
		tw_case{"tw_old_syn", TCP_TIME_WAIT, F_SYN, 4000, 0, 0, 0, TCP_TW_ACK, false, false},
		tw_case{"tw_fin_again", TCP_TIME_WAIT, F_ACK | F_FIN, 4999, 0, 0, 0, TCP_TW_ACK, false, true},
		tw_case{"tw_paws", TCP_TIME_WAIT, F_ACK, 5000, 0, 400, 0, TCP_TW_ACK, false, true},
		tw_case{"tw_paws_no_ack", TCP_TIME_WAIT, 0, 5000, 10, 400, 0, TCP_TW_ACK, false, true},
		tw_case{"tw_rst_out_of_window", TCP_TIME_WAIT, F_RST, 7000, 0, 0, 0, TCP_TW_SUCCESS, false, false}),
	[](const ::testing::TestParamInfo<tw_case> &i) { return std::string(i.param.name); });

TEST_F(Mini, TimeWaitSynIsnSkipsZero)
{
	struct tw_sock *tw = closed(TCP_TIME_WAIT, 4001);
	ASSERT_NE(tw, nullptr);
	// Adding 65537 to this value wraps to exactly 0, which is skipped, so the SYN is given 1.
	tcp_twsk((struct sock *)tw)->snd_nxt = 0xFFFEFFFFu;
	struct skbuff *skb = segment(F_SYN, 9000, 0);
	EXPECT_EQ(tcp_timewait_state_process(tw, skb, tcp_hdr(skb)), TCP_TW_SYN);
	EXPECT_EQ(TCP_SKB_CB(skb)->when, 1u);
	kfree_skb(skb);
	// The SYN verdict leaves the lookup's reference with the caller; it goes before the record is
	// taken off the row.
	inet_twsk_put(tw);
	finish(tw);
}

TEST_F(Mini, EntryOverflowClosesWithoutRecordAndRecycleShortensTheWait)
{
	const int count = tcp_timewait_count();
	// With the limit equal to the present count there is no room for another record. The socket
	// must still end up closed, which closed() checks itself.
	tcp_death_row.sysctl_max_tw_buckets = count;
	EXPECT_EQ(closed(TCP_TIME_WAIT, 4002), nullptr);
	EXPECT_EQ(tcp_timewait_count(), count);
	EXPECT_NE(strstr(fake_printk_log, "<6>TCP: time wait bucket table overflow\n"), nullptr) << fake_printk_log;

	tcp_death_row.sysctl_max_tw_buckets = 16384;
	struct tw_sock *tw = closed(TCP_TIME_WAIT, 4003);
	ASSERT_NE(tw, nullptr);
	EXPECT_EQ(tcp_timewait_count(), count + 1);
	EXPECT_EQ(tw->ttd - jiffies, (u32)TCP_TIMEWAIT_LEN);
	EXPECT_EQ(tcp_twsk((struct sock *)tw)->tw_lifetime, (u32)TCP_TIMEWAIT_LEN);
	EXPECT_EQ(tcp_twsk((struct sock *)tw)->rcv_wnd, 8000u);
	inet_twsk_put(tw);
	finish(tw);

	// With recycling and a peer timestamp: 3.5 RTO (200 ms here).
	tcp_death_row.sysctl_tw_recycle = 1;
	tw = closed(TCP_TIME_WAIT, 4004);
	ASSERT_NE(tw, nullptr);
	// 3.5 times the 200 ms RTO is 700, in place of the full wait.
	EXPECT_EQ(tcp_twsk((struct sock *)tw)->tw_lifetime, 700u);
	// The short wait is kept in calendar slots, so the deadline may be rounded up by as much as
	// one step.
	EXPECT_LE(tw->ttd - jiffies, 700u + TW_CALENDAR_STEP);
	inet_twsk_put(tw);
	finish(tw);
	EXPECT_EQ(tcp_timewait_count(), count);
}

// Pending requests: a listener with one request (peer ISN 7000, ours 3000).
class Request : public Tcp {
protected:
	// The request callbacks are plain function pointers without a fixture object, so their
	// counters are static and SetUp has to zero them for each test.
	static inline int rtx, acks, resets, req_freed;
	static int on_rtx(struct sock *, struct request_sock *) { return ++rtx, 0; }
	static void on_ack(struct skbuff *, struct request_sock *) { acks++; }
	static void on_reset(struct sock *, struct skbuff *) { resets++; }
	static void on_destroy(struct request_sock *) { req_freed++; }

	void SetUp() override
	{
		Tcp::SetUp();
		rtx = acks = resets = req_freed = 0;
		ops.slab = kmem_cache_create("test_tcp_request", sizeof(struct tcp_request_sock), 0, 0, nullptr);
		ops.rtx_syn_ack = on_rtx;
		ops.send_ack = on_ack;
		ops.send_reset = on_reset;
		ops.destructor = on_destroy;
		// Coming from make_sock, the listener is on the fixture's list and is destroyed by the
		// base tear-down.
		lsk = make_sock(TCP_LISTEN);
		// The wake-up lambda can capture nothing if it is to convert to a function pointer, so it
		// finds the listener through this static.
		listener = lsk;
		// The children inherit it: only the listener's wake-ups count.
		lsk->data_ready = [](struct sock *sk, int) { ready += sk == listener; };
		ready = 0;
		ASSERT_EQ(reqsk_queue_init_table(&inet_csk(lsk)->accept_queue, 8), 0);
		// Zeroed memory means no retransmissions yet and no child, which is why the request counts
		// as young below.
		req = static_cast<struct request_sock *>(kmem_cache_zalloc(ops.slab, GFP_KERNEL));
		req->rsk_ops = &ops;
		req->rcv_wnd = 5840;
		req->window_clamp = 100000;
		req->mss = 1460;
		tcp_rsk(req)->peer_iss = 7000;
		tcp_rsk(req)->own_iss = 3000;
		inet_rsk(req)->loc_addr = in_aton("10.0.0.1");
		inet_rsk(req)->loc_port = cpu_to_be16(1000);
		inet_rsk(req)->rmt_addr = in_aton("10.0.0.3");
		inet_rsk(req)->rmt_port = cpu_to_be16(3333);
		struct listen_sock *lopt = inet_csk(lsk)->accept_queue.listen_opt;
		// The request goes straight into slot 0 without hashing. This works because the tests hand
		// tcp_check_req the address of that same slot as the link to unhook.
		lopt->syn_table[0] = req;
		lopt->qlen = lopt->qlen_young = 1;
	}
	void TearDown() override
	{
		struct request_sock_queue *q = &inet_csk(lsk)->accept_queue;
		// The children are accept's to take; the fixture closes them.
		while (struct request_sock *r = q->rskq_accept_head) {
			// The link lives inside the request, so the head moves on before the request is freed.
			q->rskq_accept_head = r->dl_next;
			adopt(r->sk);
			kmem_cache_free(ops.slab, r);
		}
		// Requests still waiting in the table are freed here, while the listener and their slab
		// both exist.
		reqsk_queue_drain_free(q);
		Tcp::TearDown();
		// Comes last, once every request taken from this slab has been returned.
		kmem_cache_destroy(ops.slab);
	}
	// The segment is freed here because tcp_check_req leaves it with the caller. Tests that pass
	// it on to the child call tcp_check_req directly instead.
	struct sock *check(struct skbuff *skb)
	{
		struct sock *got = tcp_check_req(lsk, skb, req, &inet_csk(lsk)->accept_queue.listen_opt->syn_table[0]);
		kfree_skb(skb);
		return got;
	}
	int qlen() { return inet_csk(lsk)->accept_queue.listen_opt->qlen; }

	struct request_sock_ops ops {};
	struct sock *lsk = nullptr;
	struct request_sock *req = nullptr;
	static inline int ready;
	static inline struct sock *listener;
};

// The listener's keepalive timer runs the listen table: every 200 ms it
// resends the SYN-ACK of requests that are due, doubling their 3 s time-out
// up to 120 s, and drops those out of retries.
TEST_F(Request, ListenerKeepaliveResendsDueSynAcksAndDropsExhaustedRequests)
{
	struct listen_sock *lopt = inet_csk(lsk)->accept_queue.listen_opt;
	inet_csk(lsk)->syn_retries = 8;
	// Adds a request that has been resent before, so qlen grows but qlen_young does not. Together
	// with the fixture's own there will be four requests, one of them young.
	auto add = [&](u8 retrans, u32 expires) {
		auto *r = static_cast<struct request_sock *>(kmem_cache_zalloc(ops.slab, GFP_KERNEL));
		r->rsk_ops = &ops;
		r->retrans = retrans;
		r->expires = expires;
		r->dl_next = lopt->syn_table[0];
		lopt->syn_table[0] = r;
		lopt->qlen++;
		return r;
	};
	req->expires = jiffies; // due, never resent
	struct request_sock *old = add(6, jiffies - 1);
	struct request_sock *waiting = add(2, jiffies + 500);
	add(8, jiffies); // out of retries
	fire(lsk, &lsk->timer);
	// Only req and old are due with retries left. The waiting one is not due, and the one at 8 is
	// dropped, taking qlen from 4 to 3.
	EXPECT_EQ(rtx, 2);
	EXPECT_EQ(req_freed, 1);
	EXPECT_EQ(qlen(), 3);
	// The only young request has now had its first resend, so it is no longer young.
	EXPECT_EQ(lopt->qlen_young, 0);
	EXPECT_EQ(req->retrans, 1);
	// One resend doubles the 3 s time-out to 6 s.
	EXPECT_EQ(req->expires, jiffies + 2 * TCP_TIMEOUT_INIT);
	EXPECT_EQ(old->retrans, 7);
	// Seven doublings of 3 s would give 384 s, so the 120 s limit applies.
	EXPECT_EQ(old->expires, jiffies + TCP_RTO_MAX);
	EXPECT_EQ(waiting->retrans, 2);
	EXPECT_EQ(waiting->expires, jiffies + 500);
	// Requests remain, so the handler has armed the timer again for the next round.
	EXPECT_TRUE(timer_pending(&lsk->timer));
	EXPECT_EQ(lsk->timer.expiry, jiffies + TCP_SYNQ_INTERVAL);
}

TEST_F(Request, RetransmittedSynResendsTheSynAck)
{
	// 7000 is the peer's initial sequence number itself, which marks this as the first SYN
	// repeated and not a new one.
	EXPECT_EQ(check(segment(F_SYN, 7000, 0)), nullptr);
	EXPECT_EQ(rtx, 1);
	EXPECT_EQ(qlen(), 1);
}

TEST_F(Request, BadAckIsTheListenersToReset)
{
	// Our SYN took 3000, so the only right acknowledgment is 3001. For 3005 the listener itself is
	// returned, leaving the reset to the caller; nothing is sent here and the request stays.
	EXPECT_EQ(check(segment(F_ACK, 7001, 0, 0, 3005)), lsk);
	EXPECT_EQ(qlen(), 1);
	EXPECT_EQ(resets + acks + rtx, 0);
}

TEST_F(Request, OutOfWindowGetsAnAck)
{
	// The request offers 5840 bytes from 7001, so its window ends at 12841 and a segment at 13001
	// lies beyond it.
	EXPECT_EQ(check(segment(F_ACK, 7001 + 6000, 10, 0, 3001)), nullptr);
	EXPECT_EQ(acks, 1);
	EXPECT_EQ(qlen(), 1);
	EXPECT_EQ(check(segment(F_RST, 7001 + 6000, 0)), nullptr);
	EXPECT_EQ(acks, 1) << "a reset is not answered";
}

TEST_F(Request, RstOrSynInWindowKillsTheRequest)
{
	const unsigned long emb = net_mib(NET_MIB_EMBRYONICRSTS), fails = tcp_mib(TCP_MIB_ATTEMPTFAILS);
	// A reset inside the window ends the request and is counted, but is never answered with
	// another reset.
	EXPECT_EQ(check(segment(F_RST, 7001, 0)), nullptr);
	EXPECT_EQ(resets, 0);
	EXPECT_EQ(req_freed, 1);
	EXPECT_EQ(qlen(), 0);
	EXPECT_EQ(net_mib(NET_MIB_EMBRYONICRSTS), emb + 1);
	EXPECT_EQ(tcp_mib(TCP_MIB_ATTEMPTFAILS), fails + 1);
	EXPECT_EQ(inet_csk(lsk)->accept_queue.listen_opt->syn_table[0], nullptr);
}

TEST_F(Request, SynInsideTheWindowIsReset)
{
	// One past the peer's initial number, this cannot be the first SYN repeated. It falls inside
	// the window, so the peer is sent a reset and the request is dropped.
	EXPECT_EQ(check(segment(F_SYN, 7001, 0)), nullptr);
	EXPECT_EQ(resets, 1);
	EXPECT_EQ(req_freed, 1);
}

TEST_F(Request, FinalAckWithDataMakesTheChild)
{
	const unsigned long opens = tcp_mib(TCP_MIB_PASSIVEOPENS);
	// Kept unfreed, because the same segment is handed to the child further down.
	struct skbuff *skb = segment(F_ACK, 7001, 10, 0, 3001, 2000);
	struct sock *child = tcp_check_req(lsk, skb, req, &inet_csk(lsk)->accept_queue.listen_opt->syn_table[0]);
	ASSERT_NE(child, nullptr);
	ASSERT_NE(child, lsk);
	EXPECT_EQ(qlen(), 0);
	// The request is not freed: the same object moves from the listen table to the accept queue,
	// now carrying the child.
	EXPECT_EQ(inet_csk(lsk)->accept_queue.rskq_accept_head, req);
	EXPECT_EQ(req->sk, child);
	EXPECT_EQ(lsk->ack_backlog, 1);
	EXPECT_EQ(tcp_mib(TCP_MIB_PASSIVEOPENS), opens + 1);
	struct tcp_control_block *ctp = tcp_sk(child);
	// Each side's SYN took one number, so receiving starts at 7000 + 1 and sending at 3000 + 1.
	// The segment's 10 bytes are not counted yet.
	EXPECT_EQ(ctp->rcv_nxt, 7001u);
	EXPECT_EQ(ctp->snd_una, 3001u);
	EXPECT_EQ(ctp->write_seq, 3001u);
	EXPECT_EQ(ctp->snd_wnd, 2000u);
	// The request asked for 100000, but an unscaled 16-bit window field can express no more than
	// 65535.
	EXPECT_EQ(ctp->window_clamp, 65535u) << "no window scaling";
	EXPECT_EQ(inet_csk(child)->rto, (u32)TCP_TIMEOUT_INIT);
	EXPECT_EQ(ctp->snd_cwnd, 2u);

	// The segment reaches the child; the handshake's end wakes accept.
	tcp_child_process(lsk, child, skb);
	EXPECT_EQ(ready, 1);
	EXPECT_EQ(child->state, TCP_ESTABLISHED);
	// 7001 plus the 10 bytes that came with the final ACK.
	EXPECT_EQ(ctp->rcv_nxt, 7011u) << "the data was taken";
	EXPECT_EQ(skb_queue_len(&child->receive_queue), 1u);
}

TEST_F(Request, DeferredAcceptAndNoChildKeepTheRequest)
{
	inet_csk(lsk)->accept_queue.rskq_defer_accept = 2;
	// With deferred accept a bare ACK makes no child; it is only noted on the request, which keeps
	// waiting for data.
	EXPECT_EQ(check(segment(F_ACK, 7001, 0, 0, 3001)), nullptr);
	EXPECT_TRUE(inet_rsk(req)->final_ack_seen);
	EXPECT_EQ(qlen(), 1);

	// Cleared so that the check below proves the second path sets the mark again.
	inet_rsk(req)->final_ack_seen = 0;
	child_fails = true;
	// This segment carries data, so it gets past the deferral and reaches child creation, which
	// fails. The request is kept and no reset goes out, so a later segment can try again.
	EXPECT_EQ(check(segment(F_ACK, 7001, 10, 0, 3001)), nullptr);
	EXPECT_TRUE(inet_rsk(req)->final_ack_seen);
	EXPECT_EQ(qlen(), 1);
	EXPECT_EQ(resets, 0);
}

TEST_F(Request, ChildOwnedByAProcessGetsTheSegmentInItsBacklog)
{
	struct skbuff *skb = segment(F_ACK, 7001, 10, 0, 3001);
	struct sock *child = tcp_check_req(lsk, skb, req, &inet_csk(lsk)->accept_queue.listen_opt->syn_table[0]);
	ASSERT_NE(child, nullptr);
	// Makes the child look as if a process were inside a call on it, so the segment may not be
	// processed now.
	child->lock.owned = 1;
	EXPECT_EQ(tcp_child_process(lsk, child, skb), 0);
	EXPECT_EQ(child->backlog.head, skb);
	// The handshake is not finished while the segment waits, so the listener is not woken.
	EXPECT_EQ(ready, 0);
	child->lock.owned = 0;
	// No process will release the lock and work through the backlog, so the test unhooks the
	// segment and frees it itself.
	child->backlog.head = child->backlog.tail = nullptr;
	kfree_skb(skb);
}

} // namespace
} // namespace tcpt
