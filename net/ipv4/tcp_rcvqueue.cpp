// net/ipv4/tcp_rcvqueue.cpp: where checked segments' data goes. In-order
// data joins the receive queue (or the waiting reader's buffer), later data
// the out-of-order queue that the SACK blocks describe, and data seen
// before the D-SACK report. Also when to acknowledge, the receive MSS and
// RTT estimates, the receive window's growth, buffer sizing and
// autotuning, and pruning and collapsing to stay within receive memory.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/string.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>

namespace {

// Largest data area a collapsed packet gets, head room included.
constexpr int COLLAPSE_AREA = 3648;

// The ECN field of the IP TOS byte.
constexpr u8 ECN_MASK = 3, ECN_NOT_ECT = 0, ECN_CE = 3;

void count(struct sock *sk, int field) { NET_INC_STATS_BH(sock_net(sk), field); }

// The packet's true size counts towards rmem_alloc until the packet is freed, and the limit checks
// below rely on that.
void charge(struct sock *sk, struct skbuff *skb) { skb_set_owner_r(skb, sk); }

bool under_pressure() { return tcp_memory_pressure != 0; }

// ---- quick ACKs ----

void quickack_refill(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	// Half as many ACKs as full segments fit in the window: rcv_wnd 14600 with rcv_mss 1460 gives
	// 5. A zero rcv_mss must not reach the division, and a window below two segments still gets 2.
	unsigned int n = icsk->ack.rcv_mss ? tp->rcv_wnd / (2 * icsk->ack.rcv_mss) : 0;
	if (!n)
		n = 2;
	// Only raises the budget, so what is left of a larger earlier refill is kept.
	if (n > icsk->ack.ack_quick)
		icsk->ack.ack_quick = (u8)min(n, (unsigned int)TCP_MAX_QUICKACKS);
}

// The IP TOS byte a received segment carried, for its ECN bits.
void ecn_check_ce(struct sock *sk, const struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	u8 tos = TCP_SKB_CB(skb)->flags;
	// The demand set by a CE mark stays until a segment with CWR clears it in tcp_queue_data(). A
	// segment without an ECN-capable mark on an ECN connection is probably a retransmission, so
	// ACKs are hurried.
	if ((tos & ECN_MASK) == ECN_CE)
		tp->ecn_flags |= TCP_ECN_DEMAND_CWR;
	else if ((tos & ECN_MASK) == ECN_NOT_ECT)
		tcp_quickack_on(sk);
}

// ---- SACK and D-SACK blocks ----

bool range_meets(u32 s1, u32 e1, u32 s2, u32 e2) { return !after(s1, e2) && !after(s2, e1); }

void dsack_set(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tcp_is_sack(tp) || !sysctl_tcp_dsack)
		return;
	// Below rcv_nxt the duplicate counts as old data, otherwise as a repeat within the
	// out-of-order queue. The range stored next overwrites an earlier one.
	count(sk, before(seq, tp->rcv_nxt) ? NET_MIB_TCPDSACKOLDSENT : NET_MIB_TCPDSACKOFOSENT);
	tp->rx_opt.dsack = 1;
	tp->dsack_block.start_seq = seq;
	tp->dsack_block.end_seq = end_seq;
}

// There is one D-SACK block, so a range that neither overlaps nor touches it is dropped. With
// 100-200 recorded, 200-300 widens it to 100-300, while 400-500 is ignored.
void dsack_extend(struct sock *sk, u32 seq, u32 end_seq)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tp->rx_opt.dsack) {
		dsack_set(sk, seq, end_seq);
		return;
	}
	struct sack_block *b = &tp->dsack_block;
	if (!range_meets(seq, end_seq, b->start_seq, b->end_seq))
		return;
	if (before(seq, b->start_seq))
		b->start_seq = seq;
	if (after(end_seq, b->end_seq))
		b->end_seq = end_seq;
}

// The caller must know that the ranges meet. Otherwise the result would also cover the hole
// between them and tell the peer that missing data had arrived.
void sack_block_merge(struct sack_block *b, u32 seq, u32 end_seq)
{
	if (before(seq, b->start_seq))
		b->start_seq = seq;
	if (after(end_seq, b->end_seq))
		b->end_seq = end_seq;
}

// Folds blocks that now meet the first one into it.
void sack_fold_into_first(struct tcp_control_block *tp)
{
	struct sack_block *first = &tp->sack_blocks[0];
	for (int i = 1; i < tp->rx_opt.num_sacks;) {
		struct sack_block *b = &tp->sack_blocks[i];
		if (range_meets(first->start_seq, first->end_seq, b->start_seq, b->end_seq)) {
			sack_block_merge(first, b->start_seq, b->end_seq);
			tp->rx_opt.num_sacks--;
			// i stays where it is afterwards, because the next block has moved into this slot.
			for (int j = i; j < tp->rx_opt.num_sacks; j++)
				tp->sack_blocks[j] = tp->sack_blocks[j + 1];
			continue;
		}
		i++;
	}
}

// Keeps the latest block first and the blocks apart from each other. With 500-600 and 300-400
// listed, adding 400-500 first makes 400-600, and the fold then takes in 300-400, leaving the
// single block 300-600.
void sack_add(struct tcp_control_block *tp, u32 seq, u32 end_seq)
{
	if (!tcp_is_sack(tp))
		return;
	int n = tp->rx_opt.num_sacks;
	for (int i = 0; i < n; i++) {
		struct sack_block *b = &tp->sack_blocks[i];
		if (range_meets(seq, end_seq, b->start_seq, b->end_seq)) {
			// Copied out first, since shifting the blocks overwrites this slot.
			struct sack_block merged = *b;
			sack_block_merge(&merged, seq, end_seq);
			for (; i > 0; i--)
				tp->sack_blocks[i] = tp->sack_blocks[i - 1];
			tp->sack_blocks[0] = merged;
			sack_fold_into_first(tp);
			return;
		}
	}
	// A full table gives up its last block. The data stays queued; only its report is lost.
	if (n >= TCP_NUM_SACKS)
		n = TCP_NUM_SACKS - 1;
	for (int i = n; i > 0; i--)
		tp->sack_blocks[i] = tp->sack_blocks[i - 1];
	tp->sack_blocks[0].start_seq = seq;
	tp->sack_blocks[0].end_seq = end_seq;
	tp->rx_opt.num_sacks = (u8)(n + 1);
}

// Drops the blocks rcv_nxt has reached.
void sack_clean(struct tcp_control_block *tp)
{
	if (skb_queue_empty(&tp->out_of_order_queue)) {
		tp->rx_opt.num_sacks = 0;
		return;
	}
	int kept = 0;
	for (int i = 0; i < tp->rx_opt.num_sacks; i++) {
		struct sack_block *b = &tp->sack_blocks[i];
		// ofo_drain() has already moved everything contiguous, so a block that starts at or below
		// rcv_nxt must also end there or earlier. The warning checks this.
		if (!after(b->start_seq, tp->rcv_nxt)) {
			WARN_ON(before(tp->rcv_nxt, b->end_seq));
			continue;
		}
		tp->sack_blocks[kept++] = *b;
	}
	tp->rx_opt.num_sacks = (u8)kept;
}

// ---- receive memory ----

// Whether skb (true size T) may be queued, pruning and purging for it.
bool make_room(struct sock *sk, struct skbuff *skb)
{
	int size = (int)skb->truesize;
	// Goes from cheap to costly: take the memory if the socket is within rcvbuf, then prune, and
	// last drop the out-of-order queue. On false the caller still owns skb and has to free it.
	if (atomic_read(&sk->rmem_alloc) <= sk->rcvbuf && sk_rmem_schedule(sk, size))
		return true;
	if (tcp_rcv_prune(sk) < 0)
		return false;
	if (sk_rmem_schedule(sk, size))
		return true;
	if (!tcp_ofo_purge(sk))
		return false;
	return sk_rmem_schedule(sk, size);
}

bool debug_on(const struct sock *sk) { return sock_flag(sk, SOCK_DBG); }

// ---- in-order data ----

// Moves what the out-of-order queue now continues to the receive queue.
void ofo_drain(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Bytes below this edge had arrived before the drain, so queued copies of them are duplicates.
	// With rcv_nxt at 300, a queued 200-400 reports 200-300 and then moves rcv_nxt to 400.
	u32 dsack_high = tp->rcv_nxt;
	struct skbuff *skb;
	while ((skb = skb_peek(&tp->out_of_order_queue)) != nullptr) {
		struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
		if (after(cb->seq, tp->rcv_nxt))
			break;
		if (before(cb->seq, dsack_high)) {
			u32 dsack = dsack_high;
			if (before(cb->end_seq, dsack_high))
				dsack_high = cb->end_seq;
			dsack_extend(sk, cb->seq, dsack);
		}
		__skb_unlink(skb, &tp->out_of_order_queue);
		if (!after(cb->end_seq, tp->rcv_nxt)) {
			if (debug_on(sk))
				printk(KERN_DEBUG "ofo packet was already received \n");
			__kfree_skb(skb);
			continue;
		}
		if (debug_on(sk))
			printk(KERN_DEBUG "ofo requeuing : rcv_next %X seq %X - %X\n", tp->rcv_nxt, cb->seq, cb->end_seq);
		__skb_queue_tail(&sk->receive_queue, skb);
		// The next round compares against the new value, so one filled hole can release a whole
		// chain of packets.
		tp->rcv_nxt = cb->end_seq;
		if (tcp_hdr(skb)->fin)
			tcp_fin(skb, sk, tcp_hdr(skb));
	}
}

// Copies what it can of an in-order segment straight into the reader's
// buffer; whether the whole segment was consumed that way.
bool direct_copy(struct sock *sk, struct skbuff *skb, bool *copied_any)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	*copied_any = false;
	// Copying needs the running task to be the waiting reader with the socket in its hands, and
	// nothing queued ahead of this segment, which is what read_seq equal to rcv_nxt says. Pending
	// urgent data rules it out.
	if (tp->ucopy.reader_task != get_current() || tp->read_seq != tp->rcv_nxt || tp->ucopy.reader_len <= 0 ||
	    !sock_owned_by_user(sk) || tp->urg_state || !tp->ucopy.reader_iov)
		return false;
	int chunk = min((int)skb->len, tp->ucopy.reader_len);
	// The reader installed its vector with reader_len within its total.
	struct msghdr m = {};
	m.msg_iov = tp->ucopy.reader_iov;
	m.msg_iovlen = IOV_MAX_SEGMENTS;
	m.msg_kernel = false;
	// Writing to user memory can fault and sleep, which is not allowed with bottom halves
	// disabled. They are disabled again after the copy, so the caller must enter in that state.
	local_bh_enable();
	int err = skb_copy_datagram_iovec(skb, 0, &m, chunk);
	local_bh_disable();
	if (err)
		return false;
	tp->ucopy.reader_len -= chunk;
	// Has to move before the autotuning call, which measures the reader's progress by read_seq.
	tp->read_seq += chunk;
	*copied_any = true;
	tcp_autotune_rcvbuf(sk);
	// A segment copied only in part is queued whole. read_seq already points into it, so the
	// reader goes on after the copied bytes. A segment with FIN is queued even if all its data was
	// copied.
	return chunk == (int)skb->len && !tcp_hdr(skb)->fin;
}

void queue_in_order(struct sock *sk, struct skbuff *skb, bool try_copy)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	bool eaten = false, copied = false;
	if (try_copy)
		eaten = direct_copy(sk, skb, &copied);
	// Once bytes have reached the reader the segment can't be refused any more: read_seq has
	// passed them and rcv_nxt must follow. Room is therefore asked for only if nothing was copied.
	if (!copied) {
		if (!make_room(sk, skb)) {
			__kfree_skb(skb);
			return;
		}
	}
	if (!eaten) {
		charge(sk, skb);
		__skb_queue_tail(&sk->receive_queue, skb);
	}
	tp->rcv_nxt = TCP_SKB_CB(skb)->end_seq;
	if (skb->len)
		tcp_data_arrived(sk, skb);
	if (tcp_hdr(skb)->fin)
		tcp_fin(skb, sk, tcp_hdr(skb));
	// When the last hole is filled, ping-pong mode ends so that the peer can hear of the repair
	// without a delayed ACK.
	if (!skb_queue_empty(&tp->out_of_order_queue)) {
		ofo_drain(sk);
		if (skb_queue_empty(&tp->out_of_order_queue))
			inet_csk(sk)->ack.ack_pingpong = 0;
	}
	if (tp->rx_opt.num_sacks)
		sack_clean(tp);
	tcp_fast_path_check(sk);
	// Freed only now because the control block and header were still read above. No wakeup is
	// needed, as the reader is the task running this code.
	if (eaten)
		__kfree_skb(skb);
	else if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk, 0);
}

// ---- out-of-order data ----

void queue_out_of_order(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff_head *q = &tp->out_of_order_queue;
	// Kept as copies because skb may be freed before the SACK blocks are updated.
	u32 seq = TCP_SKB_CB(skb)->seq, end_seq = TCP_SKB_CB(skb)->end_seq;

	ecn_check_ce(sk, skb);
	if (!make_room(sk, skb)) {
		__kfree_skb(skb);
		return;
	}
	// Header prediction must not run while data waits out of order. tcp_fast_path_check() decides
	// about it again when in-order data is queued.
	tp->predict_word = 0;
	inet_csk_schedule_ack(sk);
	if (debug_on(sk))
		printk(KERN_DEBUG "out of order segment: rcv_next %X seq %X - %X\n", tp->rcv_nxt, seq, end_seq);
	charge(sk, skb);

	struct skbuff *tail = skb_peek_tail(q);
	if (!tail) {
		// With nothing queued, older blocks describe no data, so the list restarts with this
		// range.
		if (tcp_is_sack(tp)) {
			tp->rx_opt.num_sacks = 1;
			tp->sack_blocks[0].start_seq = seq;
			tp->sack_blocks[0].end_seq = end_seq;
		}
		__skb_queue_head(q, skb);
		return;
	}
	// Common after a single loss: segments keep arriving right behind the tail, and the first SACK
	// block simply grows.
	if (seq == TCP_SKB_CB(tail)->end_seq) {
		__skb_queue_after(q, tail, skb);
		if (tp->rx_opt.num_sacks && tp->sack_blocks[0].end_seq == seq) {
			tp->sack_blocks[0].end_seq = end_seq;
			return;
		}
		sack_add(tp, seq, end_seq);
		return;
	}

	// The last packet not starting after the new one (or the queue head).
	struct skbuff *prev = tail;
	// Running off the front leaves prev at the queue head, and the insertion below then puts the
	// packet first.
	while (prev != (struct skbuff *)q && after(TCP_SKB_CB(prev)->seq, seq))
		prev = prev->prev;
	if (prev != (struct skbuff *)q && before(seq, TCP_SKB_CB(prev)->end_seq)) {
		if (!after(end_seq, TCP_SKB_CB(prev)->end_seq)) {
			// All of it is here already.
			__kfree_skb(skb);
			dsack_set(sk, seq, end_seq);
			sack_add(tp, seq, end_seq);
			return;
		}
		// With 200-300 queued, a new 250-400 reports 250-300 as duplicate and goes behind it. A
		// new 200-400 goes in front instead, and the loop below removes 200-300 and reports it.
		if (after(seq, TCP_SKB_CB(prev)->seq))
			dsack_set(sk, seq, TCP_SKB_CB(prev)->end_seq);
		else
			prev = prev->prev; // same start: the new packet goes first
	}
	__skb_queue_after(q, prev, skb);

	// Drop what the new packet covers entirely.
	struct skbuff *next;
	while ((next = skb->next) != (struct skbuff *)q) {
		struct tcp_seg_cb *ncb = TCP_SKB_CB(next);
		if (!after(end_seq, ncb->seq))
			break;
		// A packet that sticks out beyond the new one holds data of its own, so it stays and only
		// the overlap is reported.
		if (before(end_seq, ncb->end_seq)) {
			dsack_extend(sk, ncb->seq, end_seq);
			break;
		}
		__skb_unlink(next, q);
		dsack_extend(sk, ncb->seq, ncb->end_seq);
		__kfree_skb(next);
	}
	sack_add(tp, seq, end_seq);
}

// ---- collapsing ----

// Frees skb from q, counting it as collapsed.
void collapse_free(struct sock *sk, struct skbuff *skb, struct skbuff_head *q)
{
	__skb_unlink(skb, q);
	__kfree_skb(skb);
	count(sk, NET_MIB_TCPRCVCOLLAPSED);
}

bool syn_or_fin(const struct skbuff *skb)
{
	// SYN and FIN each take a sequence number without a data byte, so sequence numbers and data
	// offsets no longer match, and merging would lose the flag. collapse_run() therefore doesn't
	// merge such packets.
	const struct tcphdr *th = tcp_hdr(skb);
	return th->syn || th->fin;
}

// Rewrites the packets of q from head up to (not including) tail that
// cover [start, end) into fewer, well-filled ones.
void collapse_run(struct sock *sk, struct skbuff_head *q, struct skbuff *head, struct skbuff *tail, u32 start,
		  u32 end)
{
	struct skbuff *skb = head;
	// Skip the packets that are fine as they are.
	while (skb != tail) {
		struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
		// The packet holds nothing beyond start, for example because it was read completely, so it
		// can go without copying.
		if (!before(start, cb->end_seq)) {
			struct skbuff *next = skb->next;
			collapse_free(sk, skb, q);
			skb = next;
			continue;
		}
		// Rewriting begins at the first packet that gains from it: its usable memory exceeds its
		// data, it reaches back before start, or it doesn't join up exactly with its successor.
		if (!syn_or_fin(skb) &&
		    (tcp_win_from_space((int)skb->truesize) > (int)skb->len || before(cb->seq, start) ||
		     (skb->next != tail && cb->end_seq != TCP_SKB_CB(skb->next)->seq)))
			break;
		start = cb->end_seq;
		skb = skb->next;
	}
	if (skb == tail || syn_or_fin(skb))
		return;

	// Each round builds one packet. With 5000 bytes to move and 200 bytes of head room, the first
	// takes 3648 - 200 = 3448 bytes and the second the other 1552.
	while (before(start, end)) {
		int header = skb_headroom(skb);
		int copy = COLLAPSE_AREA - header;
		if (copy < 0)
			return;
		if ((u32)copy > end - start)
			copy = (int)(end - start);
		struct skbuff *nskb = alloc_skb((unsigned)(copy + header), GFP_ATOMIC);
		// Old packets are freed only once their last byte has been copied, so giving up here loses
		// no data.
		if (!nskb)
			return;
		skb_reserve(nskb, header);
		// The headers move along and the pointers are rebased to the new buffer, because later
		// code still reads tcp_hdr() of the merged packet.
		memcpy(nskb->head, skb->head, (size_t)header);
		nskb->network_header = nskb->head + (skb->network_header - skb->head);
		nskb->transport_header = nskb->head + (skb->transport_header - skb->head);
		if (skb->mac_header)
			nskb->mac_header = nskb->head + (skb->mac_header - skb->head);
		memcpy(nskb->cb, skb->cb, sizeof(skb->cb));
		// Starts out empty. end_seq grows with each piece copied, so the range matches the
		// contents whenever the function returns.
		TCP_SKB_CB(nskb)->seq = TCP_SKB_CB(nskb)->end_seq = start;
		__skb_queue_before(q, skb, nskb);
		charge(sk, nskb);

		// Fill it from the following packets.
		while (copy > 0) {
			// A positive offset skips the bytes before start, which were read already or came with
			// an earlier packet.
			int offset = (int)(start - TCP_SKB_CB(skb)->seq);
			int size = (int)(TCP_SKB_CB(skb)->end_seq - start);
			if (offset < 0)
				return; // a hole: what is built so far stays valid
			if (size > 0) {
				size = min(copy, size);
				if (skb_copy_bits(skb, offset, nskb->tail, size))
					return;
				__skb_put(nskb, (unsigned)size);
				TCP_SKB_CB(nskb)->end_seq += size;
				copy -= size;
				start += size;
			}
			if (!before(start, TCP_SKB_CB(skb)->end_seq)) {
				struct skbuff *next = skb->next;
				collapse_free(sk, skb, q);
				skb = next;
				if (skb == tail || syn_or_fin(skb))
					return;
			}
		}
	}
}

// Collapses each run of touching packets of the out-of-order queue.
void collapse_ofo(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff_head *q = &tp->out_of_order_queue;
	struct skbuff *skb = skb_peek(q);
	if (!skb)
		return;
	struct skbuff *head = skb;
	u32 start = TCP_SKB_CB(skb)->seq, end = TCP_SKB_CB(skb)->end_seq;
	for (;;) {
		skb = skb->next;
		// A run ends at the queue's end or at a hole.
		if (skb == (struct skbuff *)q || after(TCP_SKB_CB(skb)->seq, end) ||
		    before(TCP_SKB_CB(skb)->end_seq, start)) {
			// collapse_run() frees only packets before its tail, so skb is still valid and can
			// head the next run.
			collapse_run(sk, q, head, skb, start, end);
			head = skb;
			if (skb == (struct skbuff *)q)
				break;
			start = TCP_SKB_CB(skb)->seq;
			end = TCP_SKB_CB(skb)->end_seq;
		} else {
			if (before(TCP_SKB_CB(skb)->seq, start))
				start = TCP_SKB_CB(skb)->seq;
			if (after(TCP_SKB_CB(skb)->end_seq, end))
				end = TCP_SKB_CB(skb)->end_seq;
		}
	}
}

// ---- receive RTT ----

void rcv_rtt_update(struct tcp_control_block *tp, u32 sample, bool win_dep)
{
	// rcv_rtt holds eight times the RTT, and 0 means no sample yet, hence the minimum of 1. A
	// window-based sample can be too long, so it may only lower the value: from 80, a sample of 6
	// gives 48 and one of 18 is ignored. Other samples are averaged: 80 and 18 give 80 + 18 - 10 =
	// 88, or 11 ticks.
	s32 m = (s32)sample;
	if (m <= 0)
		m = 1;
	u32 rtt = tp->rcv_rtt;
	if (!rtt)
		rtt = (u32)m << 3;
	else if (win_dep) {
		if (((u32)m << 3) < rtt)
			rtt = (u32)m << 3;
	} else {
		rtt += (u32)(m - (s32)(rtt >> 3));
	}
	tp->rcv_rtt = rtt;
}

void rcv_rtt_measure(struct tcp_control_block *tp)
{
	if (tp->rcv_rtt_time) {
		if (before(tp->rcv_nxt, tp->rcv_rtt_seq))
			return;
		rcv_rtt_update(tp, tcp_time_stamp() - tp->rcv_rtt_time, true);
	}
	// Times the arrival of one full window. The peer may not send beyond this point before it
	// hears from us, so getting there takes about a round trip or longer.
	tp->rcv_rtt_seq = tp->rcv_nxt + tp->rcv_wnd;
	tp->rcv_rtt_time = tcp_time_stamp();
	if (!tp->rcv_rtt_time)
		tp->rcv_rtt_time = 1; // 0 means no sample running
}

// ---- MSS estimate and window growth ----

void measure_rcv_mss(struct sock *sk, const struct skbuff *skb)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	const unsigned int lss = icsk->ack.last_seg_size;
	// Cleared first, so that only two short segments of equal size in direct succession count.
	// From rcv_mss 1460, two of 1000 bytes in a row lower it to 1000, while a larger segment
	// raises it at once.
	icsk->ack.last_seg_size = 0;
	unsigned int len = skb_shinfo(skb)->gso_size ? skb_shinfo(skb)->gso_size : skb->len;
	if (len >= icsk->ack.rcv_mss) {
		icsk->ack.rcv_mss = (u16)len;
		return;
	}
	// Adds the TCP header back, which works because it was pulled off the data before this call.
	len += (unsigned int)(skb->data - skb_transport_header(skb));
	const u32 flags = be32_to_cpu(tcp_flag_word(tcp_hdr(skb)));
	const u32 special = be32_to_cpu(TCP_FLAG_FIN | TCP_FLAG_SYN | TCP_FLAG_PSH | TCP_FLAG_URG);
	if (len >= TCP_MIN_RCVMSS + sizeof(struct tcphdr) ||
	    (len >= TCP_MIN_MSS + sizeof(struct tcphdr) && !(flags & special))) {
		len -= tp->header_len;
		icsk->ack.last_seg_size = (u16)len;
		if (len == lss) {
			icsk->ack.rcv_mss = (u16)len;
			return;
		}
	}
	// The first short segment sets PUSHED; another one while that bit is still set adds PUSHED2.
	if (icsk->ack.ack_pending & ICSK_ACK_PUSHED)
		icsk->ack.ack_pending |= ICSK_ACK_PUSHED2;
	icsk->ack.ack_pending |= ICSK_ACK_PUSHED;
}

int window_increment(struct sock *sk, const struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int truesize = tcp_win_from_space((int)skb->truesize);
	if (truesize <= (int)skb->len)
		return 2 * tp->adv_mss;
	truesize >>= 1;
	int window = tcp_win_from_space(sysctl_tcp_rmem[2]) >> 1;
	// Packet memory and window bound are halved in step, so a wasteful packet justifies growth
	// only while the limit is small. With 500 data bytes in 1600 usable ones and a bound of 32000,
	// 800 is still too much; the next round has 400 and 16000, so growth ends once the limit
	// passes 16000.
	while ((int)tp->rcv_wnd_limit <= window) {
		if (truesize <= (int)skb->len)
			return 2 * inet_csk(sk)->ack.rcv_mss;
		truesize >>= 1;
		window >>= 1;
	}
	return 0;
}

void grow_window(struct sock *sk, const struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->rcv_wnd_limit >= tp->window_clamp || (int)tp->rcv_wnd_limit >= tcp_space(sk) || under_pressure())
		return;
	int incr = window_increment(sk, skb);
	if (incr) {
		tp->rcv_wnd_limit = min(tp->rcv_wnd_limit + (u32)incr, tp->window_clamp);
		// Leaves at least one quick ACK in the budget, so the peer can learn of the larger window
		// soon.
		inet_csk(sk)->ack.ack_quick |= 1;
	}
}

// Per-segment memory that holds one adv_mss of window.
int segment_memory(const struct tcp_control_block *tp)
{
	int r = tp->adv_mss + TCP_OVERHEAD_ESTIMATE;
	// Only part of the buffer space counts as window, so the size rises until that part holds
	// adv_mss.
	while (tcp_win_from_space(r) < tp->adv_mss)
		r += 128;
	return r;
}

} // namespace

extern "C" {

void tcp_quickack_on(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	quickack_refill(sk);
	icsk->ack.ack_pingpong = 0;
	icsk->ack.ato = TCP_ATO_MIN;
}
EXPORT_SYMBOL(tcp_quickack_on);

// Takes over skb on every path, queued or freed, so the caller must not touch it again. With
// rcv_nxt 1000 and a window of 5000, a segment at 1000 is in order, 500-900 is old, one starting
// at 6000 is outside, 800-1200 is partly old and one at 2000 is out of order.
void tcp_queue_data(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	const struct tcphdr *th = tcp_hdr(skb);

	// A FIN takes a sequence number, so a bare FIN passes this test.
	if (cb->seq == cb->end_seq) {
		__kfree_skb(skb);
		return;
	}
	__skb_pull(skb, th->doff * 4);
	// Cleared before ecn_check_ce() runs, so a segment with both CWR and a new CE mark leaves the
	// demand set.
	if (th->cwr)
		tp->ecn_flags &= ~TCP_ECN_DEMAND_CWR;
	tp->rx_opt.dsack = 0;

	if (cb->seq == tp->rcv_nxt) {
		// The window is closed, so the data is refused, but an ACK is scheduled so that the peer
		// learns the current state.
		if (!tcp_receive_window(tp)) {
			tcp_quickack_on(sk);
			inet_csk_schedule_ack(sk);
			__kfree_skb(skb);
			return;
		}
		queue_in_order(sk, skb, true);
		return;
	}
	if (!after(cb->end_seq, tp->rcv_nxt)) {
		// A retransmission of what we have: our ACK was lost.
		count(sk, NET_MIB_DELAYEDACKLOST);
		dsack_set(sk, cb->seq, cb->end_seq);
		tcp_quickack_on(sk);
		inet_csk_schedule_ack(sk);
		__kfree_skb(skb);
		return;
	}
	if (!before(cb->seq, tp->rcv_nxt + tcp_receive_window(tp))) {
		tcp_quickack_on(sk);
		inet_csk_schedule_ack(sk);
		__kfree_skb(skb);
		return;
	}
	tcp_quickack_on(sk);
	if (before(cb->seq, tp->rcv_nxt)) {
		if (debug_on(sk))
			printk(KERN_DEBUG "partial packet: rcv_next %X seq %X - %X\n", tp->rcv_nxt, cb->seq, cb->end_seq);
		// Recorded before the window test, so the old part is reported even if the rest has to be
		// dropped.
		dsack_set(sk, cb->seq, tp->rcv_nxt);
		if (!tcp_receive_window(tp)) {
			inet_csk_schedule_ack(sk);
			__kfree_skb(skb);
			return;
		}
		// No direct copy here: it would start at the segment's first byte, which has been received
		// before.
		queue_in_order(sk, skb, false);
		return;
	}
	queue_out_of_order(sk, skb);
}
EXPORT_SYMBOL(tcp_queue_data);

void tcp_data_arrived(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	inet_csk_schedule_ack(sk);
	measure_rcv_mss(sk, skb);
	rcv_rtt_measure(tp);

	u32 now = tcp_time_stamp();
	if (!icsk->ack.ato) {
		quickack_refill(sk);
		icsk->ack.ato = TCP_ATO_MIN;
	} else {
		// The delayed-ACK timeout follows the gap between segments. A gap of at most half
		// TCP_ATO_MIN pulls it towards the minimum. A longer one below ato is added to half the
		// old value, so 100 and a gap of 60 give 110, capped at rto. Between ato and rto nothing
		// changes.
		u32 m = now - icsk->ack.last_rcv_time;
		if (m <= TCP_ATO_MIN / 2) {
			icsk->ack.ato = (icsk->ack.ato >> 1) + TCP_ATO_MIN / 2;
		} else if (m < icsk->ack.ato) {
			icsk->ack.ato = (icsk->ack.ato >> 1) + m;
			if (icsk->ack.ato > icsk->rto)
				icsk->ack.ato = icsk->rto;
		} else if (m > icsk->rto) {
			// After an idle period the peer's window is to be reopened fast.
			quickack_refill(sk);
			sk_mem_reclaim(sk);
		}
	}
	icsk->ack.last_rcv_time = now;
	ecn_check_ce(sk, skb);
	if (skb->len >= 128)
		grow_window(sk, skb);
}
EXPORT_SYMBOL(tcp_data_arrived);

void tcp_ack_decide(struct sock *sk, int ofo_possible)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	// The first comparison is strict: with rcv_mss 1460, 2920 bytes past rcv_wnd_base call for an
	// ACK now, provided the window on offer has not shrunk, while 1460 alone can wait. Quick ACKs
	// count only outside ping-pong mode.
	if ((tp->rcv_nxt - tp->rcv_wnd_base > icsk->ack.rcv_mss && tcp_compute_rcv_window(sk) >= tp->rcv_wnd) ||
	    (icsk->ack.ack_quick && !icsk->ack.ack_pingpong) ||
	    (ofo_possible && !skb_queue_empty(&tp->out_of_order_queue))) {
		tcp_send_pure_ack(sk);
		return;
	}
	tcp_schedule_delayed_ack(sk);
}
EXPORT_SYMBOL(tcp_ack_decide);

void tcp_dup_ack(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	if (cb->end_seq != cb->seq && before(cb->seq, tp->rcv_nxt)) {
		count(sk, NET_MIB_DELAYEDACKLOST);
		tcp_quickack_on(sk);
		if (tcp_is_sack(tp) && sysctl_tcp_dsack) {
			// Only the part below rcv_nxt is known to be a duplicate: for 800-1200 with rcv_nxt at
			// 1000 the report is 800-1000.
			u32 end_seq = cb->end_seq;
			if (after(end_seq, tp->rcv_nxt))
				end_seq = tp->rcv_nxt;
			dsack_set(sk, cb->seq, end_seq);
		}
	}
	tcp_send_pure_ack(sk);
}
EXPORT_SYMBOL(tcp_dup_ack);

void tcp_rcv_rtt_measure_ts(struct sock *sk, const struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->rx_opt.rcv_tsecr &&
	    TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq >= inet_csk(sk)->ack.rcv_mss)
		rcv_rtt_update(tp, tcp_time_stamp() - tp->rx_opt.rcv_tsecr, false);
}
EXPORT_SYMBOL(tcp_rcv_rtt_measure_ts);

void tcp_initialize_rcv_mss(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// The first larger segment raises this guess in measure_rcv_mss(), while lowering it takes two
	// equal ones, so it starts small. The floor is applied last and wins over the other bounds.
	u32 hint = min((u32)tp->adv_mss, tp->send_mss);
	hint = min(hint, tp->rcv_wnd / 2);
	hint = min(hint, (u32)TCP_MIN_RCVMSS);
	hint = max(hint, (u32)TCP_MIN_MSS);
	inet_csk(sk)->ack.rcv_mss = (u16)hint;
}
EXPORT_SYMBOL(tcp_initialize_rcv_mss);

void tcp_size_buffers(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Buffers are only raised, and a size locked by the user is left alone.
	if (!(sk->userlocks & SOCK_RCVBUF_LOCK)) {
		int r = segment_memory(tp);
		int want = min(4 * r, sysctl_tcp_rmem[2]);
		if (sk->rcvbuf < want)
			sk->rcvbuf = want;
	}
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK)) {
		int want = min(3 * (tp->rx_opt.mss_clamp + TCP_OVERHEAD_ESTIMATE), sysctl_tcp_wmem[2]);
		if (sk->sndbuf < want)
			sk->sndbuf = want;
	}
	tp->rcvq_space = (int)tp->rcv_wnd;

	const u32 maxwin = (u32)tcp_full_space(sk);
	const u32 adv = tp->adv_mss;
	// Keeps part of the space out of the window. With maxwin 8192, adv_mss 1460 and
	// sysctl_tcp_app_win 5, the first step gives 8192 - 256 = 7936. That leaves less than one
	// segment free, so the second step lowers it to 8192 - 1460 = 6732.
	if (tp->window_clamp >= maxwin) {
		tp->window_clamp = maxwin;
		if (sysctl_tcp_app_win && maxwin > 4 * adv)
			tp->window_clamp = max(maxwin - (maxwin >> sysctl_tcp_app_win), 4 * adv);
	}
	if (sysctl_tcp_app_win && tp->window_clamp > 2 * adv && tp->window_clamp + adv > maxwin)
		tp->window_clamp = max(2 * adv, maxwin - adv);
	tp->rcv_wnd_limit = min(tp->rcv_wnd_limit, tp->window_clamp);
	tp->snd_cwnd_stamp = tcp_time_stamp();
}
EXPORT_SYMBOL(tcp_size_buffers);

void tcp_autotune_rcvbuf(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp();
	if (tp->rcvq_time) {
		// A period lasts at least one RTT, and without an RTT estimate nothing is judged yet. The
		// shift undoes the factor of eight in rcv_rtt.
		if (now - tp->rcvq_time < (tp->rcv_rtt >> 3) || !tp->rcv_rtt)
			return;
		// Twice what the reader took in the period, and never less than before. If 50000 bytes
		// were read and rcvq_space was 60000, space becomes 100000, which at adv_mss 1460 means
		// memory for 68 segments.
		int space = 2 * (int)(tp->read_seq - tp->rcvq_seq);
		space = max(tp->rcvq_space, space);
		if (tp->rcvq_space != space) {
			tp->rcvq_space = space;
			if (sysctl_tcp_moderate_rcvbuf && !(sk->userlocks & SOCK_RCVBUF_LOCK) && tp->adv_mss) {
				int segs = max(space / tp->adv_mss, 1);
				int rcvmem = segment_memory(tp);
				// Multiplied in 64 bits, so the product can't overflow before the cap is applied.
				int want = (int)min((s64)segs * rcvmem, (s64)sysctl_tcp_rmem[2]);
				if (want > sk->rcvbuf) {
					sk->rcvbuf = want;
					tp->window_clamp = (u32)space;
				}
			}
		}
	}
	tp->rcvq_seq = tp->read_seq;
	tp->rcvq_time = now ? now : 1; // 0 means no period runs
}
EXPORT_SYMBOL(tcp_autotune_rcvbuf);

int tcp_ofo_purge(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (skb_queue_empty(&tp->out_of_order_queue))
		return 0;
	count(sk, NET_MIB_OFOPRUNED);
	// The peer must keep SACKed data until it is acknowledged cumulatively, so it can send again
	// what is dropped here.
	__skb_queue_purge(&tp->out_of_order_queue);
	// What the peer was told we hold is no longer true.
	if (tcp_is_sack(tp)) {
		tp->rx_opt.num_sacks = 0;
		tp->rx_opt.dsack = 0;
	}
	sk_mem_reclaim(sk);
	return 1;
}
EXPORT_SYMBOL(tcp_ofo_purge);

// Returns 0 once the socket is within rcvbuf and -1 if it is still above. Collapsing comes first
// because it keeps the data; purging the out-of-order queue costs the peer a retransmission.
int tcp_rcv_prune(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (debug_on(sk))
		printk(KERN_DEBUG "prune_queue: c=%x\n", tp->read_seq);
	count(sk, NET_MIB_PRUNECALLED);

	if (atomic_read(&sk->rmem_alloc) >= sk->rcvbuf) {
		inet_csk(sk)->ack.ack_quick = 0;
		// If memory is plentiful the buffer grows to what is in use: with 100000 bytes charged and
		// rcvbuf at 87380, it becomes 100000 if sysctl_tcp_rmem[2] allows. The window limit is cut
		// only if usage is still above the buffer.
		if (sk->rcvbuf < sysctl_tcp_rmem[2] && !(sk->userlocks & SOCK_RCVBUF_LOCK) && !under_pressure() &&
		    atomic_read(&tcp_memory_allocated) < sysctl_tcp_mem[0])
			sk->rcvbuf = min(atomic_read(&sk->rmem_alloc), sysctl_tcp_rmem[2]);
		if (atomic_read(&sk->rmem_alloc) > sk->rcvbuf)
			tp->rcv_wnd_limit = min(tp->window_clamp, 2U * tp->adv_mss);
	} else if (under_pressure()) {
		tp->rcv_wnd_limit = min(tp->rcv_wnd_limit, 4U * tp->adv_mss);
	}

	collapse_ofo(sk);
	struct skbuff_head *rq = &sk->receive_queue;
	// The queue head serves as the end marker, so the whole queue is one run. Starting at read_seq
	// lets packets that were read completely be freed.
	if (!skb_queue_empty(rq))
		collapse_run(sk, rq, skb_peek(rq), (struct skbuff *)rq, tp->read_seq, tp->rcv_nxt);
	sk_mem_reclaim(sk);
	if (atomic_read(&sk->rmem_alloc) <= sk->rcvbuf)
		return 0;

	tcp_ofo_purge(sk);
	if (atomic_read(&sk->rmem_alloc) <= sk->rcvbuf)
		return 0;
	count(sk, NET_MIB_RCVPRUNED);
	// Turns header prediction off, so the following segments take the full path while memory is
	// short.
	tp->predict_word = 0;
	return -1;
}
EXPORT_SYMBOL(tcp_rcv_prune);
}
