// What an arriving acknowledgement does to the sending side: the send
// window, the acknowledged segments leaving the write queue, RTT samples and
// the retransmission time-out, the SACK scoreboard, reordering, and the
// per-route metrics a connection starts from.
#include <orvane/kernel.h>
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/timekeeping.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/tcp.h>
#include "tcp_scoreboard.h"

namespace {

// A null route, or one without a neighbour, is accepted, so callers can pass sk->dst_cache
// unchecked.
void route_confirm(struct dst *dst)
{
	if (dst && dst->neighbour)
		dst->neighbour->confirmed = jiffies;
}

// RTAX_LOCK holds a bit mask indexed by metric number. tcp_metrics_save leaves locked metrics
// alone, and only a locked RTAX_RTO_MIN or RTAX_CWND is taken as this connection's floor or clamp.
bool metric_locked(const struct dst *dst, int metric) { return dst_metric(dst, RTAX_LOCK) & (1u << metric); }

// highest_sack points at the packet just after the highest SACKed one, so it becomes null when skb
// is the last in the queue.
void advance_highest_sack(struct sock *sk, struct skbuff *skb)
{
	tcp_sk(sk)->highest_sack = tcp_queue_next_or_null(sk, skb);
}

void set_rto(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// srtt is kept multiplied by eight, rttvar is added unscaled: srtt 800 and rttvar 200 give 100
	// + 200 = 300 ticks.
	u32 rto = (tp->srtt >> 3) + tp->rttvar;
	inet_csk(sk)->rto = rto > TCP_RTO_MAX ? TCP_RTO_MAX : rto;
}

void cong_avoid(struct sock *sk, u32 ack, u32 in_flight)
{
	const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
	if (ca && ca->avoid_congestion)
		ca->avoid_congestion(sk, ack, in_flight);
	tcp_sk(sk)->snd_cwnd_stamp = tcp_time_stamp();
}

// ---- window update ----

int update_send_window(struct sock *sk, const struct skbuff *skb, u32 ack, u32 ack_seq)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	const struct tcphdr *th = tcp_hdr(skb);
	int flag = 0;
	u32 nwin = be16_to_cpu(th->window);
	// The window in a SYN is never scaled. In other segments a field of 1000 with a shift of 7
	// means 128000 bytes.
	if (!th->syn)
		nwin <<= tp->rx_opt.snd_wscale;

	// A delayed older segment must not bring back a stale window. The window is taken only if the
	// segment acknowledges new data, carries a newer sequence than the last one used, or has the
	// same sequence and a larger window.
	if (after(ack, tp->snd_una) || after(ack_seq, tp->snd_wl1) || (ack_seq == tp->snd_wl1 && nwin > tp->snd_wnd)) {
		flag |= FLAG_WIN_UPDATE;
		tp->snd_wl1 = ack_seq;
		if (tp->snd_wnd != nwin) {
			tp->snd_wnd = nwin;
			// The prediction word carries the window: rebuild it.
			tp->predict_word = 0;
			tcp_fast_path_check(sk);
			if (nwin > tp->max_window) {
				tp->max_window = nwin;
				tcp_sync_mss(sk, inet_csk(sk)->pmtu_cookie);
			}
		}
	}
	// Moved only after the test above, which needs the old value. The caller has already turned
	// away an ack before snd_una, so this never goes backwards.
	tp->snd_una = ack;
	return flag;
}

// ---- cleaning the write queue ----

// Trims the acknowledged head of a packet of several segments; how many
// segments it no longer holds.
u32 trim_partly_acked(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 before_count = tcp_skb_pcount(skb);
	// The difference is the number of acknowledged bytes at the front. A failed trim returns 0,
	// which the caller treats as nothing acknowledged. When a packet goes from 5 segments to 3,
	// the result is 2.
	if (tcp_trim_acked_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
		return 0;
	u32 now_count = tcp_skb_pcount(skb);
	return now_count < before_count ? before_count - now_count : 0;
}

// Gives the congestion module its sample in microseconds, or -1 for none. ca_ops is used without a
// null test, so the caller must check it first, as clean_acked_segments does.
s32 ca_rtt_us(const struct sock *sk, int flag, s32 ca_seq_rtt, ktime_t last_ackt)
{
	const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
	if (flag & FLAG_RETRANS_DATA_ACKED)
		return -1;
	// An all-zero stamp means the packet carries none, and the tick-based value is used instead.
	// The clock read here may have been set back, hence negative spans become 0.
	if ((ca->flags & TCP_CONG_RTT_STAMP) && (last_ackt.sec || last_ackt.nsec)) {
		s64 ns = ktime_to_ns(ktime_get_real()) - ktime_to_ns(last_ackt);
		return ns < 0 ? 0 : (s32)(ns / 1000);
	}
	// A span of 0 ticks is too coarse to report and gives -1 as well.
	if (ca_seq_rtt > 0)
		return (s32)jiffies_to_usecs((u32)ca_seq_rtt);
	return -1;
}

// An echoed time stamp tells which transmission was answered, so it works even after a
// retransmission. Without one, an ACK covering retransmitted data is ambiguous and gives no
// sample.
void update_rtt_on_ack(struct sock *sk, int flag, s32 seq_rtt)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
		tcp_rtt_sample(sk, (s32)(tcp_time_stamp() - tp->rx_opt.rcv_tsecr));
	else if (seq_rtt >= 0 && !(flag & FLAG_RETRANS_DATA_ACKED))
		tcp_rtt_sample(sk, seq_rtt);
}

// Keeps the window about the same in bytes when packets grow: 10 packets at a path MTU of 1500
// become 5 after a probe of 3000. The product is 64 bits wide so that a large window can't
// overflow it.
void mtu_probe_succeeded(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	tp->prior_ssthresh = tcp_current_ssthresh(sk);
	tp->snd_cwnd = (u32)((u64)tp->snd_cwnd * (u32)tcp_mss_to_path_mtu(sk, (int)tp->send_mss) /
			     (u32)icsk->mtup.mtup_probe_size);
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp();
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	// The probed size must be copied before it is cleared, since 0 means no probe is outstanding.
	// tcp_sync_mss comes last to see the raised lower bound.
	icsk->mtup.mtup_search_low = icsk->mtup.mtup_probe_size;
	icsk->mtup.mtup_probe_size = 0;
	tcp_sync_mss(sk, icsk->pmtu_cookie);
}

// Acknowledged segments without SACK: one filled the hole, the others
// stand for duplicate ACKs counted before.
void reno_remove_dupacks(struct sock *sk, u32 acked)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// With sacked_out 4 and three segments acknowledged, 2 duplicates remain.
	if (acked > 0)
		tcp_count_sub(&tp->sacked_out, acked - 1);
	// Hitting the limit means more duplicate ACKs than missing segments can explain, so packets
	// were reordered. packets_out has already lost the acknowledged segments, which are therefore
	// added back.
	if (tcp_reno_limit_dupacks(tp))
		tcp_update_reordering(sk, (int)(tp->packets_out + acked), 0);
}

// Called when nothing is outstanding: no packet is left to carry a tag, so these counters must be
// 0. They are forced there, or later in-flight sums would start out wrong.
void report_leaks(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int state = inet_csk(sk)->ca_state;
	if (tp->lost_out) {
		printk("<7>Leak l=%u %d\n", tp->lost_out, state);
		tp->lost_out = 0;
	}
	if (tp->sacked_out) {
		printk("<7>Leak s=%u %d\n", tp->sacked_out, state);
		tp->sacked_out = 0;
	}
	if (tp->retrans_out) {
		printk("<7>Leak r=%u %d\n", tp->retrans_out, state);
		tp->retrans_out = 0;
	}
}

// Walks from the queue head and drops what lies below snd_una, which must already have been
// advanced. The prior_ arguments are values from before this ACK. Each counter is reduced
// according to the packet's own tags, so tags and counters have to agree.
int clean_acked_segments(struct sock *sk, u32 prior_fackets, u32 prior_snd_una, u32 prior_sacked)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	const u32 now = tcp_time_stamp();
	int flag = 0;
	u32 pkts_acked = 0;
	// Becomes the lowest position of an acknowledged packet that was neither SACKed nor
	// retransmitted. If that lies below prior_fackets, an original arrived after later data, which
	// is reordering.
	u32 reord = tp->packets_out;
	s32 seq_rtt = -1, ca_seq_rtt = -1;
	ktime_t last_ackt = {0, 0};
	struct skbuff *skb = tcp_write_queue_head(sk);

	while (skb && skb != tcp_send_head(sk)) {
		struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
		u32 acked;
		bool whole = true;
		if (after(scb->end_seq, tp->snd_una)) {
			// A single segment is never split, and a packet with no acknowledged byte ends the
			// walk.
			if (tcp_skb_pcount(skb) == 1 || !after(tp->snd_una, scb->seq))
				break;
			acked = trim_partly_acked(sk, skb);
			if (!acked)
				break;
			whole = false;
		} else {
			acked = tcp_skb_pcount(skb);
		}

		u8 sacked = scb->sacked;
		if (sacked & TCPCB_RETRANS) {
			// retrans_out counts only packets with this bit. The other retransmission marks merely
			// spoil the RTT samples.
			if (sacked & TCPCB_SACKED_RETRANS)
				tcp_count_sub(&tp->retrans_out, acked);
			if ((flag & FLAG_DATA_ACKED) || acked > 1)
				flag |= FLAG_NONHEAD_RETRANS_ACKED;
			flag |= FLAG_RETRANS_DATA_ACKED;
			ca_seq_rtt = -1;
			seq_rtt = -1;
		} else {
			ca_seq_rtt = (s32)(now - scb->when);
			last_ackt = skb->tstamp;
			// seq_rtt keeps the span of the oldest usable packet, while ca_seq_rtt is overwritten
			// up to the newest. The first includes the time the receiver delayed its ACK.
			if (seq_rtt < 0)
				seq_rtt = ca_seq_rtt;
			if (!(sacked & TCPCB_SACKED_ACKED))
				reord = min(pkts_acked, reord);
		}
		if (sacked & TCPCB_SACKED_ACKED)
			tcp_count_sub(&tp->sacked_out, acked);
		if (sacked & TCPCB_LOST)
			tcp_count_sub(&tp->lost_out, acked);
		tcp_count_sub(&tp->packets_out, acked);
		pkts_acked += acked;

		// A SYN does not set FLAG_DATA_ACKED, so acknowledging it alone does not grow the
		// congestion window.
		if (scb->flags & TCPCB_FLAG_SYN) {
			flag |= FLAG_SYN_ACKED;
			tp->retrans_stamp = 0;
		} else {
			flag |= FLAG_DATA_ACKED;
		}
		if (!whole)
			break;

		// Must be fetched before skb is unlinked and freed. The hints below are cleared or moved
		// for the same reason: none may still point at the freed packet.
		struct skbuff *next = tcp_queue_next_or_null(sk, skb);
		tcp_unlink_write_queue(skb, sk);
		tp->scoreboard_hint = nullptr;
		if (skb == tp->retransmit_hint)
			tp->retransmit_hint = nullptr;
		if (skb == tp->lost_hint)
			tp->lost_hint = nullptr;
		if (skb == tp->highest_sack)
			tp->highest_sack = next;
		tcp_free_queued(sk, skb);
		skb = next;
	}

	if (between(prior_snd_una, tp->snd_up, tp->snd_una))
		tp->snd_up = tp->snd_una;
	// The ACK stopped right before a packet the receiver had SACKed. Had it kept that data, the
	// ACK would have covered it, so the SACK was withdrawn.
	if (skb && skb != tcp_send_head(sk) && (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
		flag |= FLAG_SACK_RENEGING;

	if (flag & FLAG_ACKED) {
		const struct tcp_congestion_methods *ca = icsk->ca_ops;
		if (icsk->mtup.mtup_probe_size && !before(tp->snd_una, tp->mtu_probe_seq_end))
			mtu_probe_succeeded(sk);
		update_rtt_on_ack(sk, flag, seq_rtt);
		// The remaining packets get a full time-out counted from now. With none left, the timer
		// must not fire.
		if (tp->packets_out)
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min<u32>(icsk->rto, TCP_RTO_MAX), TCP_RTO_MAX);
		else
			inet_csk_clear_xmit_timer(sk, ICSK_TIME_RETRANS);

		if (tcp_is_sack(tp)) {
			// fack_count still includes the segments just acknowledged, so it and reord count from
			// the same origin. With 8 and 3 the distance is 5. That is why it is only reduced
			// further down.
			if (reord < prior_fackets)
				tcp_update_reordering(sk, (int)(tp->fack_count - reord), 0);
			// With FACK the hint counts all segments before lost_hint, otherwise only SACKed ones,
			// so it falls by what left the queue of that kind.
			u32 delta = tcp_is_fack(tp) ? pkts_acked
						    : (prior_sacked > tp->sacked_out ? prior_sacked - tp->sacked_out : 0);
			tp->lost_cnt_hint -= (int)min<u32>((u32)max(tp->lost_cnt_hint, 0), delta);
		} else {
			reno_remove_dupacks(sk, pkts_acked);
			// Without SACK the lost-marking hint counted every segment
			// before it, the acknowledged ones too.
			tp->lost_cnt_hint -= (int)min<u32>((u32)max(tp->lost_cnt_hint, 0), pkts_acked);
		}
		tcp_count_sub(&tp->fack_count, pkts_acked);
		if (ca && ca->packets_acked)
			ca->packets_acked(sk, pkts_acked, ca_rtt_us(sk, flag, ca_seq_rtt, last_ackt));
	}

	if (!tp->packets_out && tcp_is_sack(tp))
		report_leaks(sk);
	return flag;
}

// ---- SACK ----

struct sack_walk_state {
	// FLAG_ bits found during the walk, merged by the caller into those of the ACK.
	int flag;
	u32 reord;     // lowest forward position reordering showed
	u32 fack_count; // segments walked so far
};

bool sack_block_valid(const struct tcp_control_block *tp, bool is_dsack, u32 start, u32 end)
{
	// Blocks are half open, so start equal to end is empty and refused. Data beyond snd_nxt was
	// never sent.
	if (after(end, tp->snd_nxt) || !before(start, end))
		return false;
	if (after(start, tp->snd_una))
		return true;
	// Only a D-SACK may start at or below snd_una, and it matters only while an undo point is set.
	if (!is_dsack || !tp->undo_marker)
		return false;
	if (!after(end, tp->snd_una))
		return false;
	if (!before(start, tp->undo_marker))
		return true;
	if (!after(end, tp->undo_marker))
		return false;
	// Old duplicate below the undo point: only within one window.
	return !before(start, end - tp->max_window);
}

// Only the first block can be a D-SACK. It is one if it starts below the ACK carried by the same
// packet, such as 3000-4000 with an ACK of 5000, or if it lies inside the second block, such as
// 7000-8000 in 6000-9000.
bool detect_dsack(struct sock *sk, const struct skbuff *ack_skb, const struct sack_block *sp, int num, u32 prior_snd_una)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 s0 = sp[0].start_seq, e0 = sp[0].end_seq;
	bool dup = false;
	if (before(s0, TCP_SKB_CB(ack_skb)->ack_seq)) {
		dup = true;
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPDSACKRECV);
	} else if (num > 1) {
		u32 s1 = sp[1].start_seq, e1 = sp[1].end_seq;
		if (!after(e0, e1) && !before(s0, s1)) {
			dup = true;
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPDSACKOFORECV);
		}
	}
	if (dup) {
		tp->rx_opt.sack_ok |= TCP_DSACK_SEEN;
		// This covers data that had already left the queue. tcp_sack_process drops such a block
		// later, so tag_segments does not count the same duplicate again.
		if (tp->undo_marker && tp->undo_retrans > 0 && !after(e0, prior_snd_una) && after(e0, tp->undo_marker))
			tp->undo_retrans--;
	}
	return dup;
}

// Splits a packet of several segments at a segment boundary so that one
// part lies inside [start, end): 1 inside, 0 outside, negative on error.
int match_to_block(struct sock *sk, struct skbuff *skb, u32 start, u32 end)
{
	const struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	int in_sack = !after(start, scb->seq) && !before(end, scb->end_seq);
	if (tcp_skb_pcount(skb) > 1 && !in_sack && after(scb->end_seq, start)) {
		u32 mss = tcp_skb_mss(skb);
		u32 pkt_len;
		in_sack = !after(start, scb->seq);
		// The block starts inside the packet. For data 1000-5000 with mss 1000 and start 2500,
		// 1500 bytes are rounded up to 2000: the split is at 3000, and the half-SACKed segment
		// stays outside. The walk meets the inner part as the next packet.
		if (!in_sack) {
			pkt_len = start - scb->seq;
			if (pkt_len < mss)
				pkt_len = mss;
		} else {
			// The block ends inside the packet. With data 1000-5000 and end 3500, 2500 bytes are
			// rounded down to 2000, so only fully SACKed segments count. Less than one segment is
			// an error, which ends walk_block.
			pkt_len = end - scb->seq;
			if (pkt_len < mss)
				return -EINVAL;
		}
		if (pkt_len > mss) {
			u32 new_len = (pkt_len / mss) * mss;
			if (!in_sack && new_len < pkt_len) {
				new_len += mss;
				if (new_len >= skb->len)
					return 0;
			}
			pkt_len = new_len;
		}
		if (pkt_len >= skb->len)
			return in_sack;
		int err = tcp_split_segment(sk, skb, pkt_len, mss);
		// Either sign of error comes out negative, since callers read a positive value as inside
		// the block.
		if (err)
			return err < 0 ? err : -err;
	}
	return in_sack;
}

// Tags n segments of skb from one SACK block; the new tag bits.
u8 tag_segments(struct sock *sk, struct skbuff *skb, struct sack_walk_state *st, bool dup_sack, u32 n)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	const struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	u8 sacked = scb->sacked;
	u32 fack = st->fack_count;

	// A duplicate of a retransmitted packet shows one retransmission to have been needless. If the
	// packet was SACKed before, its original had arrived after all, so its position counts as
	// reordering.
	if (dup_sack && (sacked & TCPCB_RETRANS)) {
		if (tp->undo_marker && tp->undo_retrans > 0 && after(scb->end_seq, tp->undo_marker))
			tp->undo_retrans--;
		if (sacked & TCPCB_SACKED_ACKED)
			st->reord = min(fack, st->reord);
	}
	// clean_acked_segments is about to remove this packet and will reduce the counters by its
	// tags, so they stay as they are.
	if (!after(scb->end_seq, tp->snd_una))
		return sacked;

	if (!(sacked & TCPCB_SACKED_ACKED)) {
		if (sacked & TCPCB_SACKED_RETRANS) {
			// The retransmission arrived; a lost mark on it no longer holds.
			if (sacked & TCPCB_LOST) {
				sacked &= ~(TCPCB_LOST | TCPCB_SACKED_RETRANS);
				tcp_count_sub(&tp->lost_out, n);
				tcp_count_sub(&tp->retrans_out, n);
			}
		} else {
			// A packet never retransmitted but SACKed below the highest SACK is an original that
			// arrived late.
			if (!(sacked & TCPCB_RETRANS)) {
				if (before(scb->seq, tcp_highest_sack_seq(tp)))
					st->reord = min(fack, st->reord);
				if (!after(scb->end_seq, tp->frto_high_mark))
					st->flag |= FLAG_ONLY_ORIG_SACKED;
			}
			if (sacked & TCPCB_LOST) {
				sacked &= ~TCPCB_LOST;
				tcp_count_sub(&tp->lost_out, n);
			}
		}
		sacked |= TCPCB_SACKED_ACKED;
		st->flag |= FLAG_DATA_SACKED;
		tp->sacked_out += n;
		fack += n;
		// Without FACK lost_cnt_hint counts the SACKed segments before lost_hint, so a new one
		// there must be added.
		if (!tcp_is_fack(tp) && tp->lost_hint && before(scb->seq, TCP_SKB_CB(tp->lost_hint)->seq))
			tp->lost_cnt_hint += (int)n;
		if (fack > tp->fack_count)
			tp->fack_count = fack;
	}
	if (dup_sack && (sacked & TCPCB_SACKED_RETRANS)) {
		sacked &= ~TCPCB_SACKED_RETRANS;
		tcp_count_sub(&tp->retrans_out, n);
	}
	return sacked;
}

bool route_can_offload(const struct sock *sk) { return sk->route_caps & (NETIF_F_GSO | NETIF_F_GSO_MASK); }

bool fully_paged(const struct skbuff *skb) { return skb_headlen(skb) == 0; }

// A single-segment packet may have gso_size 0, so its own length serves as the segment size.
u32 segment_length(const struct skbuff *skb) { return tcp_skb_pcount(skb) == 1 ? skb->len : (u32)tcp_skb_mss(skb); }

// Moves n segments (len bytes) of skb into prev, the SACKed packet before
// it. True when skb was emptied and merged away.
bool shift_into_prev(struct sock *sk, struct skbuff *prev, struct skbuff *skb, struct sack_walk_state *st, u32 n,
		     u32 len, u32 mss, bool dup_sack)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tcp_is_fack(tp) && tcp_is_sack(tp) && tp->lost_hint && !before(TCP_SKB_CB(tp->lost_hint)->seq, TCP_SKB_CB(skb)->seq))
		tp->lost_cnt_hint += (int)n;

	// Both edges move by the same length, so the two packets stay adjoining without gap or
	// overlap.
	TCP_SKB_CB(prev)->end_seq += len;
	TCP_SKB_CB(skb)->seq += len;
	skb_shinfo(prev)->gso_segs += n;
	skb_shinfo(skb)->gso_segs -= n;
	// A packet of one segment has no gso_size. Now that prev holds several, later splits need it.
	if (!skb_shinfo(prev)->gso_size) {
		skb_shinfo(prev)->gso_size = (u16)mss;
		skb_shinfo(prev)->gso_type = (u16)sk->gso_type;
	}
	if (skb_shinfo(skb)->gso_segs <= 1) {
		skb_shinfo(skb)->gso_size = 0;
		skb_shinfo(skb)->gso_type = 0;
	}
	// The counters follow skb's tags; prev is SACKed already.
	tag_segments(sk, skb, st, dup_sack, n);
	// The mark must outlive skb, or the merged packet could give an RTT sample although part of it
	// was retransmitted.
	TCP_SKB_CB(prev)->sacked |= TCP_SKB_CB(skb)->sacked & TCPCB_EVER_RETRANS;

	if (skb->len > 0) {
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSACKSHIFTED);
		return false;
	}
	// skb is about to be freed, so every hint that names it moves to prev, which now holds its
	// data.
	if (skb == tp->retransmit_hint)
		tp->retransmit_hint = prev;
	if (skb == tp->scoreboard_hint)
		tp->scoreboard_hint = prev;
	if (skb == tp->lost_hint) {
		tp->lost_hint = prev;
		// The count covers what lies before the hint, so the segments in prev itself come off.
		tp->lost_cnt_hint -= tcp_skb_pcount(prev);
	}
	TCP_SKB_CB(prev)->flags |= TCP_SKB_CB(skb)->flags;
	// Must come before the unlinking, because the successor is found through skb.
	if (skb == tp->highest_sack)
		advance_highest_sack(sk, skb);
	tcp_unlink_write_queue(skb, sk);
	tcp_free_queued(sk, skb);
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSACKMERGED);
	return true;
}

// Tries to move skb's SACKed data into the previous packet. Returns the
// packet the walk continues after (prev), skb when nothing was to be done,
// or null when the caller matches skb itself.
struct skbuff *try_shift(struct sock *sk, struct skbuff *skb, struct sack_walk_state *st, u32 start, u32 end,
			 bool dup_sack)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	const struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	if (!route_can_offload(sk))
		goto fallback;
	if (!fully_paged(skb))
		goto fallback;
	// Such a retransmission counts as still in flight and keeps its tag after being SACKed, so it
	// would not match the plainly SACKed prev.
	if (!dup_sack && (scb->sacked & (TCPCB_LOST | TCPCB_SACKED_RETRANS)) == TCPCB_SACKED_RETRANS)
		goto fallback;
	if (!after(scb->end_seq, tp->snd_una))
		goto fallback;
	if (skb == tcp_write_queue_head(sk))
		goto fallback;
	{
		struct skbuff *prev = skb->prev;
		// Merged packets share one set of tags, so prev has to be SACKed and nothing else.
		if ((TCP_SKB_CB(prev)->sacked & TCPCB_TAGBITS) != TCPCB_SACKED_ACKED)
			goto fallback;
		u32 mss = segment_length(prev);
		if (!mss)
			goto fallback;
		bool in_sack = !after(start, scb->seq) && !before(end, scb->end_seq);
		u32 n, len;
		if (in_sack) {
			len = skb->len;
			n = tcp_skb_pcount(skb);
			if (segment_length(skb) != mss)
				goto fallback;
		} else {
			if (!after(scb->end_seq, start) || after(start, scb->seq) || !before(end, scb->end_seq))
				goto fallback;
			if (tcp_skb_pcount(skb) <= 1 || (u32)tcp_skb_mss(skb) != mss)
				goto fallback;
			// Only whole segments can move: 3500 bytes at mss 1000 move 3 segments, or 3000 bytes.
			// With less than one segment skb is returned, and the walk counts it as outside the
			// block.
			len = end - scb->seq;
			if (len < mss)
				return skb;
			n = len / mss;
			len = n * mss;
		}
		if (!skb_shift_frags(prev, skb, (int)len))
			goto fallback;
		// The rest of skb still follows prev, so the walk continues with it.
		if (!shift_into_prev(sk, prev, skb, st, n, len, mss, dup_sack)) {
			st->fack_count += n;
			return prev;
		}
		// The hole is filled: the exactly SACKed packet after prev may join too.
		u32 total = n;
		if (!tcp_skb_is_last(sk, prev)) {
			skb = prev->next;
			if (skb != tcp_send_head(sk) && fully_paged(skb) &&
			    (TCP_SKB_CB(skb)->sacked & TCPCB_TAGBITS) == TCPCB_SACKED_ACKED && segment_length(skb) == mss) {
				u32 more = tcp_skb_pcount(skb);
				len = skb->len;
				// This packet was SACKed earlier and is merged with dup_sack false, so the D-SACK
				// is not charged to it.
				if (skb_shift_frags(prev, skb, (int)len)) {
					total += more;
					shift_into_prev(sk, prev, skb, st, more, len, mss, false);
				}
			}
		}
		st->fack_count += total;
		return prev;
	}
fallback:
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSACKSHIFTFALLBACK);
	return nullptr;
}

// On entry st->fack_count must equal the number of segments before skb, since positions are
// derived from it. The returned packet is where the next block takes over. It may be null at the
// end of the queue.
struct skbuff *walk_block(struct sock *sk, struct skbuff *skb, const struct sack_block *next_dup, struct sack_walk_state *st,
			  u32 start, u32 end, bool dup_sack_in)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	while (skb && skb != tcp_send_head(sk)) {
		if (!before(TCP_SKB_CB(skb)->seq, end))
			break;
		int in_sack = 0;
		bool dup_sack = dup_sack_in;
		// A D-SACK inside this block is handled in passing, because the walk moves only forward. A
		// match marks the packet as duplicate.
		if (next_dup && before(TCP_SKB_CB(skb)->seq, next_dup->end_seq)) {
			in_sack = match_to_block(sk, skb, next_dup->start_seq, next_dup->end_seq);
			if (in_sack > 0)
				dup_sack = true;
		}
		if (in_sack <= 0) {
			struct skbuff *moved = try_shift(sk, skb, st, start, end, dup_sack);
			if (moved) {
				// The data went into moved and skb may be freed, so it must not be touched.
				// try_shift has already counted the shifted segments.
				if (moved != skb) {
					skb = tcp_queue_next_or_null(sk, moved);
					continue;
				}
				in_sack = 0;
			} else {
				in_sack = match_to_block(sk, skb, start, end);
			}
		}
		if (in_sack < 0)
			break;
		if (in_sack) {
			TCP_SKB_CB(skb)->sacked = tag_segments(sk, skb, st, dup_sack, tcp_skb_pcount(skb));
			if (!before(TCP_SKB_CB(skb)->seq, tcp_highest_sack_seq(tp)))
				advance_highest_sack(sk, skb);
		}
		st->fack_count += tcp_skb_pcount(skb);
		skb = tcp_queue_next_or_null(sk, skb);
	}
	return skb;
}

// Stops at the first packet ending beyond seq, so one that straddles it is returned for splitting.
// Skipped segments still count towards the position.
struct skbuff *skip_to(struct sock *sk, struct skbuff *skb, struct sack_walk_state *st, u32 seq)
{
	while (skb && skb != tcp_send_head(sk)) {
		if (after(TCP_SKB_CB(skb)->end_seq, seq))
			break;
		st->fack_count += tcp_skb_pcount(skb);
		skb = tcp_queue_next_or_null(sk, skb);
	}
	return skb;
}

// Walks a D-SACK block that lies before where the walk goes next.
struct skbuff *walk_dsack_before(struct sock *sk, struct skbuff *skb, const struct sack_block *next_dup,
				 struct sack_walk_state *st, u32 skip_to_seq)
{
	if (!next_dup || !before(next_dup->start_seq, skip_to_seq))
		return skb;
	skb = skip_to(sk, skb, st, next_dup->start_seq);
	return walk_block(sk, skb, nullptr, st, next_dup->start_seq, next_dup->end_seq, true);
}

// A retransmission sent before the highest SACKed sequence was reached
// and still not SACKed was lost again.
void detect_lost_retransmits(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Runs only if SACKs have passed lost_retrans_low, which spares a queue walk on ACKs that
	// can't show anything new.
	if (!tcp_is_fack(tp) || !tp->retrans_out || inet_csk(sk)->ca_state != TCP_CA_Recovery ||
	    !after(tcp_highest_sack_seq(tp), tp->lost_retrans_low))
		return;
	u32 received_upto = tcp_highest_sack_seq(tp);
	u32 new_low = tp->snd_nxt;
	u32 cnt = 0;
	bool remaining = false;
	for (struct skbuff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = tcp_queue_next_or_null(sk, skb)) {
		struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
		if (cnt == tp->retrans_out)
			break;
		if (!after(scb->end_seq, tp->snd_una))
			continue;
		if (!(scb->sacked & TCPCB_SACKED_RETRANS))
			continue;
		cnt += tcp_skb_pcount(skb);
		if (before(scb->ack_seq, received_upto)) {
			scb->sacked &= ~TCPCB_SACKED_RETRANS;
			tcp_count_sub(&tp->retrans_out, tcp_skb_pcount(skb));
			// It may keep its lost mark from before, which moves no hint:
			// the retransmitter must come back to it.
			if (!tp->retransmit_hint || before(scb->seq, TCP_SKB_CB(tp->retransmit_hint)->seq))
				tp->retransmit_hint = skb;
			tcp_mark_segment_lost(tp, skb);
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPLOSTRETRANSMIT);
		} else {
			if (!remaining || before(scb->ack_seq, new_low))
				new_low = scb->ack_seq;
			remaining = true;
		}
	}
	if (tp->retrans_out)
		tp->lost_retrans_low = new_low;
}

u32 read_sack_blocks(const struct skbuff *ack_skb, struct sack_block *sp)
{
	// In an arriving packet the sacked field holds the offset of the SACK option from the TCP
	// header, not tags. Byte 1 of the option is its length.
	const u8 *opt = (const u8 *)tcp_hdr(ack_skb) + TCP_SKB_CB(ack_skb)->sacked;
	u32 optlen = opt[1];
	if (optlen < TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK)
		return 0;
	// Each block takes 8 bytes after the 2-byte base: a length of 26 gives (26 - 2) >> 3 = 3
	// blocks. The cap protects the caller's arrays.
	u32 num = optlen < 42 ? (optlen - TCPOLEN_SACK_BASE) >> 3 : TCP_NUM_SACKS;
	if (num > TCP_NUM_SACKS)
		num = TCP_NUM_SACKS;
	for (u32 i = 0; i < num; i++) {
		sp[i].start_seq = get_unaligned_be32(opt + 2 + 8 * i);
		sp[i].end_seq = get_unaligned_be32(opt + 6 + 8 * i);
	}
	return num;
}

} // namespace

extern "C" {

void tcp_mark_segment_lost(struct tcp_control_block *tp, struct skbuff *skb)
{
	// A SACKed packet has reached the receiver and can't be lost, and a marked one is already
	// counted.
	if (TCP_SKB_CB(skb)->sacked & (TCPCB_LOST | TCPCB_SACKED_ACKED))
		return;
	tcp_mark_segment_lost_always(tp, skb);
}

void tcp_mark_segment_lost_always(struct tcp_control_block *tp, struct skbuff *skb)
{
	struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
	// The hint moves back to the earliest lost packet, or the retransmitter would start behind it.
	if (!tp->retransmit_hint || before(scb->seq, TCP_SKB_CB(tp->retransmit_hint)->seq))
		tp->retransmit_hint = skb;
	// With lost_out at 0 the old limit is meaningless and is replaced. This test must come before
	// lost_out grows.
	if (!tp->lost_out || after(scb->end_seq, tp->retransmit_high))
		tp->retransmit_high = scb->end_seq;
	if (!(scb->sacked & TCPCB_LOST)) {
		tp->lost_out += tcp_skb_pcount(skb);
		scb->sacked |= TCPCB_LOST;
	}
}

bool tcp_reno_limit_dupacks(struct tcp_control_block *tp)
{
	// Duplicate ACKs imply at least one missing segment. The cap at packets_out keeps the
	// subtraction from wrapping. With 10 outstanding, none lost and sacked_out 10, it becomes 9.
	u32 holes = max<u32>(tp->lost_out, 1);
	holes = min(holes, tp->packets_out);
	if (tp->sacked_out + holes <= tp->packets_out)
		return false;
	tp->sacked_out = tp->packets_out - holes;
	return true;
}

u32 tcp_rto_min(struct sock *sk)
{
	const struct dst *dst = sk->dst_cache;
	if (dst && metric_locked(dst, RTAX_RTO_MIN) && dst_metric(dst, RTAX_RTO_MIN))
		return dst_metric(dst, RTAX_RTO_MIN);
	return TCP_RTO_MIN;
}

void tcp_rtt_sample(struct sock *sk, s32 rtt)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// A sample from an echoed time stamp ahead of our clock is no sample.
	if (rtt < 0)
		return;
	// srtt 0 means no measurement yet, so a sample of 0 ticks counts as 1.
	s32 m = rtt ? rtt : 1;
	if (tp->srtt) {
		s32 err = m - (s32)(tp->srtt >> 3);
		// As srtt is scaled by eight, adding the plain error moves the mean by an eighth: 800 and
		// a sample of 120 give 820. mdev is scaled by four, so 40 becomes 40 + 20 - 10 = 50.
		tp->srtt += err;
		s32 e;
		if (err < 0) {
			e = -err - (s32)(tp->mdev >> 2);
			if (e > 0)
				e >>= 3; // a falling RTT moves the deviation slowly
		} else {
			e = err - (s32)(tp->mdev >> 2);
		}
		tp->mdev += e;
		if (tp->mdev > tp->mdev_max) {
			tp->mdev_max = tp->mdev;
			if (tp->mdev_max > tp->rttvar)
				tp->rttvar = tp->mdev_max;
		}
		// True about once per round trip, when data sent after the last mark is acknowledged.
		// rttvar rises at once but falls only here, by a quarter of the gap. Restarting mdev_max
		// at the minimum keeps rttvar from sinking below it.
		if (after(tp->snd_una, tp->rtt_seq)) {
			if (tp->mdev_max < tp->rttvar)
				tp->rttvar -= (tp->rttvar - tp->mdev_max) >> 2;
			tp->rtt_seq = tp->snd_nxt;
			tp->mdev_max = tcp_rto_min(sk);
		}
	} else {
		// The first sample sets the mean and a deviation of half of it: 100 ticks store 800 and
		// 200, so the time-out is 300 unless the minimum is larger.
		tp->srtt = (u32)m << 3;
		tp->mdev = (u32)m << 1;
		tp->mdev_max = tp->rttvar = max(tp->mdev, tcp_rto_min(sk));
		tp->rtt_seq = tp->snd_nxt;
	}
	set_rto(sk);
	// A valid sample shows that the path answers, so the time-out is no longer doubled.
	inet_csk(sk)->backoff = 0;
}

// The value only grows here. It is capped before the cast to u8, and the counter is chosen before
// FACK is switched off, since that choice reads the current mode.
void tcp_update_reordering(struct sock *sk, const int metric, const int ts)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (metric <= (int)tp->reordering)
		return;
	tp->reordering = (u8)min(metric, TCP_MAX_REORDERING);
	int field;
	if (ts)
		field = NET_MIB_TCPTSREORDER;
	else if (tcp_is_reno(tp))
		field = NET_MIB_TCPRENOREORDER;
	else if (tcp_is_fack(tp))
		field = NET_MIB_TCPFACKREORDER;
	else
		field = NET_MIB_TCPSACKREORDER;
	NET_INC_STATS_BH(sock_net(sk), field);
	// Reordering makes the forward-acknowledgement count a poor loss signal.
	if (tcp_is_fack(tp))
		tp->lost_hint = nullptr;
	tp->rx_opt.sack_ok &= ~TCP_FACK_ENABLED;
}

int tcp_sack_process(struct sock *sk, struct skbuff *ack_skb, u32 prior_snd_una)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct sack_block wire[TCP_NUM_SACKS];
	struct sack_block sp[TCP_NUM_SACKS];
	// reord starts at packets_out, beyond any position that would show reordering.
	struct sack_walk_state st = {0, tp->packets_out, 0};
	u32 num = read_sack_blocks(ack_skb, wire);
	if (!num)
		return 0;

	if (!tp->sacked_out) {
		tp->fack_count = 0;
		tp->highest_sack = tcp_write_queue_head(sk);
	}

	bool found_dup = detect_dsack(sk, ack_skb, wire, (int)num, prior_snd_una);
	if (found_dup)
		st.flag |= FLAG_DSACKING_ACK;

	// Too old to trust: the window has moved on since it was sent.
	if (before(TCP_SKB_CB(ack_skb)->ack_seq, prior_snd_una - tp->max_window))
		return st.flag;
	if (!tp->packets_out)
		return st.flag;

	// Follows the D-SACK block through filtering and sorting, and is -1 if there is none or it was
	// dropped.
	int first_sack_index = found_dup ? 0 : -1;
	u32 used = 0;
	for (u32 i = 0; i < num; i++) {
		bool dup = found_dup && i == 0;
		sp[used] = wire[i];
		if (!sack_block_valid(tp, dup, wire[i].start_seq, wire[i].end_seq)) {
			if (dup) {
				NET_INC_STATS_BH(sock_net(sk), tp->undo_marker ? NET_MIB_TCPDSACKIGNOREDOLD
										 : NET_MIB_TCPDSACKIGNOREDNOUNDO);
			} else if (TCP_SKB_CB(ack_skb)->ack_seq == tp->snd_una || after(wire[i].end_seq, tp->snd_una)) {
				NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSACKDISCARD);
			}
			if (i == 0)
				first_sack_index = -1;
			continue;
		}
		// Acknowledged before this packet came, so no queued data is left to tag.
		if (!after(wire[i].end_seq, prior_snd_una)) {
			if (i == 0)
				first_sack_index = -1;
			continue;
		}
		if (dup)
			first_sack_index = (int)used;
		used++;
	}

	// In order of start, so one pass over the queue serves all blocks.
	for (u32 i = used; i-- > 1;) {
		for (u32 j = 0; j < i; j++) {
			if (after(sp[j].start_seq, sp[j + 1].start_seq)) {
				struct sack_block tmp = sp[j];
				sp[j] = sp[j + 1];
				sp[j + 1] = tmp;
				if (first_sack_index == (int)j + 1)
					first_sack_index = (int)j;
				else if (first_sack_index == (int)j)
					first_sack_index = (int)j + 1;
			}
		}
	}

	// The blocks of the previous ACK, in order, with unused zero entries in front. With nothing
	// SACKed they describe no live tags and are passed over entirely.
	const struct sack_block *cache = tp->recv_sack_cache;
	const struct sack_block *cache_end = tp->recv_sack_cache + TCP_NUM_SACKS;
	if (!tp->sacked_out)
		cache = cache_end;
	else
		while (cache < cache_end && !cache->start_seq && !cache->end_seq)
			cache++;

	struct skbuff *skb = tcp_write_queue_head(sk);
	for (u32 i = 0; i < used; i++) {
		u32 start = sp[i].start_seq, end = sp[i].end_seq;
		bool dup_sack = found_dup && (int)i == first_sack_index;
		const struct sack_block *next_dup = nullptr;
		// Blocks are sorted by start, so a D-SACK contained in this block comes right after it.
		if (found_dup && (int)i + 1 == first_sack_index)
			next_dup = &sp[i + 1];

		if (after(end, tp->high_seq))
			st.flag |= FLAG_DATA_LOST;

		while (cache < cache_end && !before(start, cache->end_seq))
			cache++;

		if (cache < cache_end && !dup_sack && after(end, cache->start_seq)) {
			// Only what the previous ACK did not cover is new.
			if (before(start, cache->start_seq)) {
				skb = skip_to(sk, skb, &st, start);
				skb = walk_block(sk, skb, nullptr, &st, start, cache->start_seq, false);
			}
			if (after(end, cache->end_seq)) {
				skb = walk_dsack_before(sk, skb, next_dup, &st, cache->end_seq);
				// The cached block ends at the highest SACK, so the walk jumps there. Its position
				// is fack_count, which replaces the count that skipping would have built up.
				if (tcp_highest_sack_seq(tp) == cache->end_seq) {
					skb = tcp_highest_sack(sk);
					st.fack_count = tp->fack_count;
				} else {
					skb = skip_to(sk, skb, &st, cache->end_seq);
				}
				cache++;
				if (skb)
					skb = walk_block(sk, skb, next_dup, &st, start, end, dup_sack);
			}
		} else {
			if (!before(start, tcp_highest_sack_seq(tp))) {
				skb = tcp_highest_sack(sk);
				st.fack_count = tp->fack_count;
			}
			skb = skip_to(sk, skb, &st, start);
			skb = walk_block(sk, skb, next_dup, &st, start, end, dup_sack);
		}
		if (after(end, tp->frto_high_mark))
			st.flag &= ~FLAG_ONLY_ORIG_SACKED;
	}

	// Blocks go to the end of the cache and zeros to its front, as the search at the next ACK
	// expects.
	u32 k = 0;
	for (; k < TCP_NUM_SACKS - used; k++)
		tp->recv_sack_cache[k] = {0, 0};
	for (u32 j = 0; j < used; j++)
		tp->recv_sack_cache[k++] = sp[j];

	detect_lost_retransmits(sk);

	// Reordering is not judged in the Loss state without an undo point, nor until F-RTO's mark has
	// been passed. With fack_count 9 and reord 4 the distance is 5.
	if (st.reord < tp->fack_count && (inet_csk(sk)->ca_state != TCP_CA_Loss || tp->undo_marker) &&
	    (!tp->frto_high_mark || after(tp->snd_una, tp->frto_high_mark)))
		tcp_update_reordering(sk, (int)(tp->fack_count - st.reord), 0);
	return st.flag;
}

// Returns 1 for an accepted ACK, 0 for an old one and -1 for one beyond snd_nxt. The steps build
// on each other: window and snd_una first, then SACK tags, then the queue, and last the congestion
// decisions, which need the flags of all before.
int tcp_ack_process(struct sock *sk, struct skbuff *skb, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	const u32 prior_snd_una = tp->snd_una;
	const u32 ack_seq = TCP_SKB_CB(skb)->seq;
	const u32 ack = TCP_SKB_CB(skb)->ack_seq;

	// An old ACK may still bring useful SACK blocks, but its flags are dropped and snd_una stays.
	if (before(ack, prior_snd_una)) {
		if (TCP_SKB_CB(skb)->sacked) {
			tcp_sack_process(sk, skb, prior_snd_una);
			if (icsk->ca_state == TCP_CA_Open)
				tcp_settle_state(sk);
		}
		if (sock_flag(sk, SOCK_DBG))
			printk("<7>Ack %u before %u:%u\n", ack, tp->snd_una, tp->snd_nxt);
		return 0;
	}
	if (after(ack, tp->snd_nxt)) {
		if (sock_flag(sk, SOCK_DBG))
			printk("<7>Ack %u after %u:%u\n", ack, prior_snd_una, tp->snd_nxt);
		return -1;
	}

	if (after(ack, prior_snd_una))
		flag |= FLAG_SND_UNA_ADVANCED;

	// Below CWR every acknowledged byte counts, in Loss at most one send_mss per ACK, and in the
	// states between nothing.
	if (sysctl_tcp_abc) {
		if (icsk->ca_state < TCP_CA_CWR)
			tp->bytes_acked += ack - prior_snd_una;
		else if (icsk->ca_state == TCP_CA_Loss)
			tp->bytes_acked += min(ack - prior_snd_una, tp->send_mss);
	}

	// Taken before anything changes: the later steps compare them with the new counters to learn
	// what this ACK did.
	const u32 prior_fackets = tp->fack_count;
	const u32 prior_packets = tp->packets_out;
	const u32 prior_sacked = tp->sacked_out;
	const u32 prior_in_flight = tcp_packets_in_flight(tp);

	// Without FLAG_SLOWPATH the window is taken as unchanged, so only the sequence marks move.
	if (!(flag & FLAG_SLOWPATH) && after(ack, prior_snd_una)) {
		tp->snd_wl1 = ack_seq;
		tp->snd_una = ack;
		flag |= FLAG_WIN_UPDATE;
		tcp_ca_event(sk, CA_EVENT_FAST_ACK);
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPHPACKS);
	} else {
		if (ack_seq != TCP_SKB_CB(skb)->end_seq)
			flag |= FLAG_DATA;
		else
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPPUREACKS);
		flag |= update_send_window(sk, skb, ack, ack_seq);
		if (TCP_SKB_CB(skb)->sacked)
			flag |= tcp_sack_process(sk, skb, prior_snd_una);
		const struct tcphdr *th = tcp_hdr(skb);
		if (th->ece && !th->syn && (tp->ecn_flags & TCP_ECN_OK))
			flag |= FLAG_ECE;
		tcp_ca_event(sk, CA_EVENT_SLOW_ACK);
	}

	sk->err_soft = 0;
	icsk->probes_out = 0;
	tp->ack_rcv_time = tcp_time_stamp();

	if (!prior_packets) {
		// Nothing was in flight: the ACK may open a closed window.
		struct skbuff *head = tcp_send_head(sk);
		if (head) {
			if (!after(TCP_SKB_CB(head)->end_seq, tcp_wnd_end(tp))) {
				icsk->backoff = 0;
				inet_csk_clear_xmit_timer(sk, ICSK_TIME_PROBE0);
			} else {
				// The shift is done in 64 bits and limited to 31, so a long backoff can't overflow
				// before the cap. rto 200 with backoff 3 gives 1600.
				u64 when = (u64)icsk->rto << min<u32>(icsk->backoff, 31);
				inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, (unsigned long)min<u64>(when, TCP_RTO_MAX),
							  TCP_RTO_MAX);
			}
		}
		return 1;
	}

	flag |= clean_acked_segments(sk, prior_fackets, prior_snd_una, prior_sacked);

	int frto_cwnd = 0;
	if (tp->frto_stage)
		frto_cwnd = tcp_frto_step(sk, flag);
	// Once passed, the mark is cleared. Left standing, it would seem to lie ahead again when
	// sequence numbers wrap.
	if (before(tp->frto_high_mark, tp->snd_una))
		tp->frto_high_mark = 0;

	// Everything but a plain advance in the Open state goes through tcp_recovery_step. The window
	// may grow before that, but not in Recovery or CWR, nor on an ECN echo unless it is still
	// below snd_ssthresh.
	bool dubious = !(flag & FLAG_NOT_DUP) || (flag & FLAG_CA_ALERT) || icsk->ca_state != TCP_CA_Open;
	if (dubious) {
		bool may_raise = (!(flag & FLAG_ECE) || tp->snd_cwnd < tp->snd_ssthresh) &&
				 !((1 << icsk->ca_state) & ((1 << TCP_CA_Recovery) | (1 << TCP_CA_CWR)));
		if ((flag & FLAG_DATA_ACKED) && !frto_cwnd && may_raise)
			cong_avoid(sk, ack, prior_in_flight);
		tcp_recovery_step(sk, (int)(prior_packets - tp->packets_out), flag);
	} else if ((flag & FLAG_DATA_ACKED) && !frto_cwnd) {
		cong_avoid(sk, ack, prior_in_flight);
	}

	if ((flag & FLAG_FORWARD_PROGRESS) || !(flag & FLAG_NOT_DUP))
		route_confirm(sk->dst_cache);
	return 1;
}

u32 tcp_initial_cwnd(const struct tcp_control_block *tp, const struct dst *dst)
{
	// A route value wins. Otherwise bigger segments mean fewer packets: an mss of 1460 gives 3,
	// and 536 gives 4. The clamp applies to both.
	u32 cwnd = dst ? dst_metric(dst, RTAX_INITCWND) : 0;
	if (!cwnd) {
		if (tp->send_mss > 1460)
			cwnd = 2;
		else if (tp->send_mss >= 1096)
			cwnd = 3;
		else
			cwnd = 4;
	}
	return min(cwnd, tp->snd_cwnd_clamp);
}

void tcp_cwnd_app_limited(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// SOCK_NOSPACE means the sender was held up by buffer space, not by a lack of data, so the
	// window is kept.
	if (inet_csk(sk)->ca_state == TCP_CA_Open && sk->socket && !(sk->socket->flags & (1ul << SOCK_NOSPACE))) {
		u32 used = max(tp->snd_cwnd_used, tcp_initial_cwnd(tp, sk->dst_cache));
		if (used < tp->snd_cwnd) {
			// With a window of 40 and 10 used, ssthresh is at least 30 and the window becomes 25.
			// The connection can then slow-start most of the way back.
			tp->snd_ssthresh = max(tp->snd_ssthresh, (tp->snd_cwnd >> 1) + (tp->snd_cwnd >> 2));
			tp->snd_cwnd = (tp->snd_cwnd + used) >> 1;
		}
		tp->snd_cwnd_used = 0;
	}
	tp->snd_cwnd_stamp = tcp_time_stamp();
}

void tcp_metrics_load(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct dst *dst = sk->dst_cache;
	if (!dst)
		goto reset;
	route_confirm(dst);
	if (metric_locked(dst, RTAX_CWND))
		tp->snd_cwnd_clamp = dst_metric(dst, RTAX_CWND);
	// 0 means the route has no value. A stored one is limited to the clamp, which is why the clamp
	// is set first.
	if (dst_metric(dst, RTAX_SSTHRESH)) {
		tp->snd_ssthresh = dst_metric(dst, RTAX_SSTHRESH);
		if (tp->snd_ssthresh > tp->snd_cwnd_clamp)
			tp->snd_ssthresh = tp->snd_cwnd_clamp;
	}
	if (dst_metric(dst, RTAX_REORDERING) && tp->reordering != dst_metric(dst, RTAX_REORDERING)) {
		tp->rx_opt.sack_ok &= ~TCP_FACK_ENABLED;
		tp->reordering = (u8)min<u32>(dst_metric(dst, RTAX_REORDERING), TCP_MAX_REORDERING);
	}
	if (!dst_metric(dst, RTAX_RTT))
		goto reset;
	// Without a measurement of its own the connection does not take a stored RTT below the initial
	// time-out, as a time-out that is too short causes needless retransmissions.
	if (!tp->srtt && dst_metric(dst, RTAX_RTT) < (TCP_TIMEOUT_INIT << 3))
		goto reset;
	// The route's memory only ever lengthens what this connection measured.
	if (dst_metric(dst, RTAX_RTT) > tp->srtt) {
		tp->srtt = dst_metric(dst, RTAX_RTT);
		tp->rtt_seq = tp->snd_nxt;
	}
	if (dst_metric(dst, RTAX_RTTVAR) > tp->mdev) {
		tp->mdev = dst_metric(dst, RTAX_RTTVAR);
		tp->mdev_max = tp->rttvar = max(tp->mdev, tcp_rto_min(sk));
	}
	set_rto(sk);
	// A time-out below the initial one is kept only if time stamps back the measurement.
	if (inet_csk(sk)->rto < TCP_TIMEOUT_INIT && !tp->rx_opt.saw_tstamp)
		goto reset;
	goto done;
reset:
	// Without time stamps a SYN retransmission may have spoilt the sample.
	if (!tp->rx_opt.saw_tstamp && tp->srtt) {
		tp->srtt = 0;
		tp->mdev = tp->mdev_max = tp->rttvar = TCP_TIMEOUT_INIT;
		inet_csk(sk)->rto = TCP_TIMEOUT_INIT;
	}
done:
	tp->snd_cwnd = tcp_initial_cwnd(tp, dst);
	tp->snd_cwnd_stamp = tcp_time_stamp();
}

// Folds this connection's results into the route for later ones. Metric numbers start at 1, so the
// array index is one less.
void tcp_metrics_save(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct dst *dst = sk->dst_cache;
	if (sysctl_tcp_nometrics_save || !dst)
		return;
	route_confirm(dst);
	// Only a route to a single host is updated, since others would mix different paths.
	if (!(dst->flags & DST_HOST))
		return;
	u32 *metrics = dst->metrics;
	if (inet_csk(sk)->backoff || !tp->srtt) {
		// A time-out spoilt the measurement: forget the old one too.
		if (!metric_locked(dst, RTAX_RTT))
			metrics[RTAX_RTT - 1] = 0;
		return;
	}
	// Positive if the route remembers a longer RTT. A longer new value is stored at once, a
	// shorter one moves it by an eighth of the gap: 800 stored against 400 measured gives 800 - 50
	// = 750.
	s32 m = (s32)dst_metric(dst, RTAX_RTT) - (s32)tp->srtt;
	if (!metric_locked(dst, RTAX_RTT)) {
		if (m <= 0)
			metrics[RTAX_RTT - 1] = tp->srtt;
		else
			metrics[RTAX_RTT - 1] -= (u32)(m >> 3);
	}
	if (!metric_locked(dst, RTAX_RTTVAR)) {
		if (m < 0)
			m = -m;
		// The deviation is at least half the gap between old and new RTT. It too rises at once but
		// falls by a quarter of the difference.
		u32 var = max((u32)(m >> 1), tp->mdev);
		u32 cur = dst_metric(dst, RTAX_RTTVAR);
		if (var >= cur)
			metrics[RTAX_RTTVAR - 1] = var;
		else
			metrics[RTAX_RTTVAR - 1] -= (cur - var) >> 2;
	}
	// The window never met a limit here, so it is only a lower bound and may raise stored values
	// but not reduce them.
	if (tcp_in_initial_slowstart(tp)) {
		if (dst_metric(dst, RTAX_SSTHRESH) && !metric_locked(dst, RTAX_SSTHRESH) &&
		    (tp->snd_cwnd >> 1) > dst_metric(dst, RTAX_SSTHRESH))
			metrics[RTAX_SSTHRESH - 1] = tp->snd_cwnd >> 1;
		if (!metric_locked(dst, RTAX_CWND) && tp->snd_cwnd > dst_metric(dst, RTAX_CWND))
			metrics[RTAX_CWND - 1] = tp->snd_cwnd;
	} else if (tp->snd_cwnd > tp->snd_ssthresh && inet_csk(sk)->ca_state == TCP_CA_Open) {
		if (!metric_locked(dst, RTAX_SSTHRESH))
			metrics[RTAX_SSTHRESH - 1] = max(tp->snd_cwnd >> 1, tp->snd_ssthresh);
		if (!metric_locked(dst, RTAX_CWND))
			metrics[RTAX_CWND - 1] = (dst_metric(dst, RTAX_CWND) + tp->snd_cwnd) >> 1;
	} else {
		// The window may be reduced at the moment, so ssthresh stands in for it as the better
		// estimate.
		if (!metric_locked(dst, RTAX_CWND))
			metrics[RTAX_CWND - 1] = (dst_metric(dst, RTAX_CWND) + tp->snd_ssthresh) >> 1;
		if (dst_metric(dst, RTAX_SSTHRESH) && !metric_locked(dst, RTAX_SSTHRESH) &&
		    tp->snd_ssthresh > dst_metric(dst, RTAX_SSTHRESH))
			metrics[RTAX_SSTHRESH - 1] = tp->snd_ssthresh;
	}
	// Only a larger value that differs from the system default is stored, as the default says
	// nothing about this route.
	if (!metric_locked(dst, RTAX_REORDERING) && dst_metric(dst, RTAX_REORDERING) < tp->reordering &&
	    tp->reordering != (u32)sysctl_tcp_reordering)
		metrics[RTAX_REORDERING - 1] = tp->reordering;
}

} // extern "C"
