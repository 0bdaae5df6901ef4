// Loss recovery and the congestion states: when duplicate ACKs or SACKs
// prove a loss, how the window comes down meanwhile, which segments are
// marked for retransmission, undoing reductions that proved spurious,
// F-RTO after a retransmission time-out, CWR on ECN echoes, and the loss
// state itself.
#include <orvane/kernel.h>
#include <net/tcp.h>
#include "tcp_scoreboard.h"

namespace {

// Reads snd_cwnd as it stands, so callers must ask before they shrink the window. The fallback
// halves it but never goes below 2: a window of 10 gives 5, a window of 3 gives 2.
u32 loss_ssthresh(struct sock *sk)
{
	const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
	if (ca && ca->loss_ssthresh)
		return ca->loss_ssthresh(sk);
	return max(tcp_sk(sk)->snd_cwnd >> 1, 2u);
}

u32 cwnd_min(const struct sock *sk)
{
	const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
	return ca && ca->min_window ? ca->min_window(sk) : tcp_sk(sk)->snd_ssthresh;
}

void queue_cwr(struct tcp_control_block *tp)
{
	if (tp->ecn_flags & TCP_ECN_OK)
		tp->ecn_flags |= TCP_ECN_QUEUE_CWR;
}

// Only ever lowers the window, so that a stale large value cannot release a burst. With 4 segments
// in flight, reordering 3 and a window of 20, the result is 7.
void moderate_cwnd(struct tcp_control_block *tp)
{
	tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + tp->reordering);
	tp->snd_cwnd_stamp = tcp_time_stamp();
}

// A zero prior_ssthresh means there is no old threshold to return to, and the window is then only
// raised to the current ssthresh. Otherwise, without a hook, ssthresh 10 lifts a window of 3 to
// 20. The closing moderate_cwnd still caps the result by what is in flight.
void restore_cwnd(struct sock *sk, bool undo_ssthresh)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->prior_ssthresh) {
		const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
		if (ca && ca->undo_window)
			tp->snd_cwnd = ca->undo_window(sk);
		else
			tp->snd_cwnd = max(tp->snd_cwnd, tp->snd_ssthresh << 1);
		// The comparison keeps an undo from lowering ssthresh. undo_partial passes false because
		// its episode is still running.
		if (undo_ssthresh && tp->prior_ssthresh > tp->snd_ssthresh) {
			tp->snd_ssthresh = tp->prior_ssthresh;
			tp->ecn_flags &= ~TCP_ECN_DEMAND_CWR;
		}
	} else {
		tp->snd_cwnd = max(tp->snd_cwnd, tp->snd_ssthresh);
	}
	moderate_cwnd(tp);
	tp->snd_cwnd_stamp = tcp_time_stamp();
}

void complete_cwr(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->snd_cwnd = min(tp->snd_cwnd, tp->snd_ssthresh);
	tp->snd_cwnd_stamp = tcp_time_stamp();
	tcp_ca_event(sk, CA_EVENT_COMPLETE_CWR);
}

// Rate halving: one segment less every second ACK.
void cwnd_step_down(struct sock *sk, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// snd_cwnd_cnt carries the odd ACK over. Starting from 0, the first ACK gives decr 1, which
	// stores 1 and removes nothing; the second gives decr 2, which stores 0 and removes one
	// segment.
	u32 decr = tp->snd_cwnd_cnt + 1;
	// Without SACK a duplicate ACK also counts, as it shows a segment left the network. Other ACKs
	// without progress leave the window alone.
	if ((flag & (FLAG_ANY_PROGRESS | FLAG_DSACKING_ACK)) || (tcp_is_reno(tp) && !(flag & FLAG_NOT_DUP))) {
		tp->snd_cwnd_cnt = decr & 1;
		decr >>= 1;
		if (decr && tp->snd_cwnd > cwnd_min(sk))
			tp->snd_cwnd -= min(decr, tp->snd_cwnd - 1);
		// This cap applies even when the window is already at the cwnd_min floor, and can take it
		// below that floor.
		tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1);
		tp->snd_cwnd_stamp = tcp_time_stamp();
	}
}

// Without SACK, sacked_out is only an estimate: each duplicate ACK stands for one segment that
// arrived, with no word on which one.
void reno_count_dupack(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->sacked_out++;
	if (tcp_reno_limit_dupacks(tp))
		tcp_update_reordering(sk, (int)tp->packets_out, 0);
}

void reno_reset_dupacks(struct tcp_control_block *tp) { tp->sacked_out = 0; }

// The extra one for Reno is the missing head itself: three duplicate ACKs give 4, which exceeds a
// reordering of 3 and lets time_to_recover act.
u32 forward_acked(const struct tcp_control_block *tp) { return tcp_is_reno(tp) ? tp->sacked_out + 1 : tp->fack_count; }

// The signed difference stays right when the 32-bit clock wraps: sent at 0xFFFFFFF0 and checked at
// 0x10, the age is 32.
bool segment_timed_out(const struct sock *sk, const struct skbuff *skb)
{
	return (s32)(tcp_time_stamp() - TCP_SKB_CB(skb)->when) > (s32)inet_csk(sk)->rto;
}

// packets_out is tested first so that an empty queue never hands segment_timed_out a null head.
bool head_timed_out(const struct sock *sk)
{
	return tcp_sk(sk)->packets_out && segment_timed_out(sk, tcp_write_queue_head(sk));
}

// The original transmission arrived: the peer's echo predates the
// retransmission, or nothing was retransmitted.
bool packet_delayed(const struct tcp_control_block *tp)
{
	// With a retransmission stamped 500, an echo of 480 gives -20, so the ACK answers the
	// original. A zero echo counts as no evidence.
	return !tp->retrans_stamp ||
	       (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr && (s32)(tp->rx_opt.rcv_tsecr - tp->retrans_stamp) < 0);
}

// A zero undo_marker is a veto: other methods clear it when a segment was retransmitted earlier
// and its ACK would be ambiguous.
bool may_undo(const struct tcp_control_block *tp) { return tp->undo_marker && (!tp->undo_retrans || packet_delayed(tp)); }

// Marks segments lost from the head until n segments are counted.
void mark_lost_head(struct sock *sk, u32 n)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb;
	u32 cnt;
	// Resumes where the previous walk stopped, with the count of segments before that point, to
	// avoid rescanning the queue. Code that rebuilds the loss marks must drop this hint, or the
	// walk would start from an outdated position.
	if (tp->lost_hint) {
		skb = tp->lost_hint;
		cnt = (u32)max(tp->lost_cnt_hint, 0);
	} else {
		skb = tcp_write_queue_head(sk);
		cnt = 0;
	}
	for (; skb && skb != tcp_send_head(sk); skb = tcp_queue_next_or_null(sk, skb)) {
		tp->lost_hint = skb;
		tp->lost_cnt_hint = (int)cnt;
		// Segments ending above high_seq were sent after the episode's mark was set, so they are
		// not judged here.
		if (after(TCP_SKB_CB(skb)->end_seq, tp->high_seq))
			break;
		u32 oldcnt = cnt;
		// FACK and Reno count every segment passed, while plain SACK counts only the SACKed ones
		// and so walks on through the holes between them.
		if (tcp_is_fack(tp) || tcp_is_reno(tp) || (TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
			cnt += tcp_skb_pcount(skb);
		if (cnt > n) {
			if (tcp_is_sack(tp) || oldcnt >= n)
				break;
			// Only Reno gets here, with a buffer of several segments that crosses the limit. For n
			// = 1, oldcnt 0 and an mss of 1448, it is cut after 1448 bytes so that only that part
			// is marked. If the split fails, nothing more is marked.
			u32 mss = tcp_skb_mss(skb);
			if (!mss || tcp_split_segment(sk, skb, (n - oldcnt) * mss, mss))
				break;
			cnt = n;
		}
		tcp_mark_segment_lost(tp, skb);
	}
}

void update_scoreboard(struct sock *sk, int fast_rexmit)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tcp_is_reno(tp)) {
		mark_lost_head(sk, 1);
	} else if (tcp_is_fack(tp)) {
		// Everything further than the reordering distance below the highest SACK is taken as lost:
		// fack_count 7 and reordering 3 mark 4 segments from the head, and at least one is asked
		// for.
		s32 lost = (s32)tp->fack_count - tp->reordering;
		mark_lost_head(sk, lost > 0 ? (u32)lost : 1);
	} else {
		// With 5 SACKed and reordering 3, the walk gets 2 and stops at the third SACKed segment,
		// so each hole it passed has at least three SACKed segments above it.
		s32 upto = (s32)tp->sacked_out - tp->reordering;
		mark_lost_head(sk, upto > fast_rexmit ? (u32)upto : (u32)fast_rexmit);
	}

	// Age is a second proof of loss under FACK. The walk ends at the first segment still within
	// the RTO and keeps it as the hint, so the next call goes on from there.
	if (tcp_is_fack(tp) && head_timed_out(sk)) {
		struct skbuff *skb = tp->scoreboard_hint ? tp->scoreboard_hint : tcp_write_queue_head(sk);
		for (; skb && skb != tcp_send_head(sk); skb = tcp_queue_next_or_null(sk, skb)) {
			if (!segment_timed_out(sk, skb))
				break;
			tcp_mark_segment_lost(tp, skb);
		}
		tp->scoreboard_hint = skb;
	}
}

bool time_to_recover(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// While F-RTO is testing a time-out, tcp_frto_step alone decides whether there was a loss.
	if (tp->frto_stage)
		return false;
	if (tp->lost_out)
		return true;
	if (forward_acked(tp) > tp->reordering)
		return true;
	if (tcp_is_fack(tp) && head_timed_out(sk))
		return true;
	u32 packets = tp->packets_out;
	// A small window may never yield enough duplicates. With 4 packets out, reordering 5 and the
	// sysctl at 3, three SACKed segments suffice, provided no new data can be sent to draw out
	// more ACKs.
	if (packets <= tp->reordering && tp->sacked_out >= max<u32>(packets / 2, (u32)sysctl_tcp_reordering) &&
	    !tcp_can_send_now(sk))
		return true;
	return false;
}

// Full undo at the end of an episode; true when the state is held.
bool undo_recovery(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (may_undo(tp)) {
		restore_cwnd(sk, true);
		NET_INC_STATS_BH(sock_net(sk),
				 inet_csk(sk)->ca_state == TCP_CA_Loss ? NET_MIB_TCPLOSSUNDO : NET_MIB_TCPFULLUNDO);
		// The state may be held below for further ACKs, and the cleared marker stops them from
		// undoing the same episode again.
		tp->undo_marker = 0;
	}
	if (tp->snd_una == tp->high_seq && tcp_is_reno(tp)) {
		// Without SACK a retransmission may still be a duplicate: wait
		// for an ACK above the episode.
		moderate_cwnd(tp);
		return true;
	}
	tcp_set_ca_state(sk, TCP_CA_Open);
	return false;
}

// Stricter than may_undo: timestamps do not count here, only undo_retrans having reached zero.
void undo_dsack(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->undo_marker && !tp->undo_retrans) {
		restore_cwnd(sk, true);
		tp->undo_marker = 0;
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPDSACKUNDO);
	}
}

// A partial ACK in Recovery: true when more must be marked lost.
bool undo_partial(struct sock *sk, int acked)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Worked out before the undo, since tcp_update_reordering may change the threshold it is
	// compared with. tcp_recovery_step uses the result as its do_lost.
	bool failed = tcp_is_reno(tp) || forward_acked(tp) > tp->reordering;
	if (may_undo(tp)) {
		// packet_delayed compares echoes with this stamp, so it must stay while a retransmission
		// is in flight.
		if (!tp->retrans_out)
			tp->retrans_stamp = 0;
		tcp_update_reordering(sk, (int)forward_acked(tp) + acked, 1);
		restore_cwnd(sk, false);
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPPARTIALUNDO);
		failed = false;
	}
	return failed;
}

bool undo_loss(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!may_undo(tp))
		return false;
	// The LOST bits, lost_out and the hints describe the same marks and have to be cleared
	// together, before restore_cwnd reads the amount in flight.
	for (struct skbuff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = tcp_queue_next_or_null(sk, skb))
		TCP_SKB_CB(skb)->sacked &= ~TCPCB_LOST;
	tcp_clear_all_retrans_hints(tp);
	tp->lost_out = 0;
	restore_cwnd(sk, true);
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPLOSSUNDO);
	inet_csk(sk)->retransmits = 0;
	tp->undo_marker = 0;
	// Reno stays in Loss, and undo_recovery later releases it once an ACK goes above high_seq.
	if (tcp_is_sack(tp))
		tcp_set_ca_state(sk, TCP_CA_Open);
	return true;
}

void try_to_open(struct sock *sk, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (!tp->frto_stage && !tp->retrans_out)
		tp->retrans_stamp = 0;
	if (flag & FLAG_ECE)
		tcp_start_cwr(sk, 1);
	// The state is read after tcp_start_cwr, which may just have changed it. In CWR the window
	// keeps stepping down instead of the state being settled.
	if (inet_csk(sk)->ca_state != TCP_CA_CWR) {
		tcp_settle_state(sk);
		moderate_cwnd(tp);
	} else {
		cwnd_step_down(sk, flag);
	}
}

void mtu_probe_failed(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	// The failed size is excluded from the search: a probe of 1500 leaves 1499 as the upper bound.
	// A zero probe size then means no probe is outstanding.
	icsk->mtup.mtup_search_high = icsk->mtup.mtup_probe_size - 1;
	icsk->mtup.mtup_probe_size = 0;
}

bool sack_frto(const struct tcp_control_block *tp) { return sysctl_tcp_frto == 2 && tcp_is_sack(tp); }

// Gives up the F-RTO test and turns to ordinary loss recovery. The counters are zeroed and rebuilt
// from the queue, and only then is the window set to what is in flight plus allowed: 1 in flight
// and 2 allowed give 3.
void frto_fall_to_loss(struct sock *sk, u32 allowed, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	tp->lost_out = 0;
	tp->retrans_out = 0;
	if (tcp_is_reno(tp))
		reno_reset_dupacks(tp);
	for (struct skbuff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = tcp_queue_next_or_null(sk, skb)) {
		struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
		scb->sacked &= ~TCPCB_LOST;
		if (tp->frto_stage == 1 && !(flag & FLAG_DATA_ACKED)) {
			// The retransmission the time-out sent is still out there.
			if (scb->sacked & TCPCB_SACKED_RETRANS)
				tp->retrans_out += tcp_skb_pcount(skb);
			// Setting the flag in the local copy limits the branch above to the head; later
			// segments take the other one.
			flag |= FLAG_DATA_ACKED;
		} else {
			if (scb->sacked & TCPCB_RETRANS)
				tp->undo_marker = 0;
			scb->sacked &= ~TCPCB_SACKED_RETRANS;
		}
		if (!(scb->sacked & TCPCB_SACKED_ACKED)) {
			scb->sacked |= TCPCB_LOST;
			tp->lost_out += tcp_skb_pcount(skb);
			// The queue is walked in sequence order, so this ends as the end of the highest
			// segment marked lost.
			tp->retransmit_high = scb->end_seq;
		}
	}
	tp->snd_cwnd = tcp_packets_in_flight(tp) + allowed;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp();
	tp->frto_stage = 0;
	tp->bytes_acked = 0;
	tp->reordering = (u8)min<u32>(tp->reordering, (u32)sysctl_tcp_reordering);
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	queue_cwr(tp);
	tcp_clear_all_retrans_hints(tp);
}

void spurious_timeout_response(struct sock *sk, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Value 2 restores the old window unless the peer echoed congestion, 1 holds it at the reduced
	// ssthresh, and others step it down through CWR. The zero passed to tcp_start_cwr keeps the
	// ssthresh that the time-out left, so it is not cut twice.
	switch (sysctl_tcp_frto_response) {
	case 2:
		if (flag & FLAG_ECE)
			tcp_start_cwr(sk, 0);
		else
			restore_cwnd(sk, true);
		break;
	case 1:
		tp->snd_cwnd = min(tp->snd_cwnd, tp->snd_ssthresh);
		tp->snd_cwnd_cnt = 0;
		tp->bytes_acked = 0;
		queue_cwr(tp);
		moderate_cwnd(tp);
		break;
	default:
		tcp_start_cwr(sk, 0);
		break;
	}
}

} // namespace

extern "C" {

void tcp_settle_state(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int state = TCP_CA_Open;
	if (tcp_left_out(tp) || tp->retrans_out || tp->undo_marker)
		state = TCP_CA_Disorder;
	// high_seq moves only on a change of state. Renewing it on each ACK would keep pushing the end
	// of a Disorder episode away.
	if (inet_csk(sk)->ca_state != state) {
		tcp_set_ca_state(sk, (u8)state);
		tp->high_seq = tp->snd_nxt;
	}
}

void tcp_start_cwr(struct sock *sk, const int set_ssthresh)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// Cleared even if the state check below returns early, so a later undo in a running episode
	// cannot bring back the old ssthresh.
	tp->prior_ssthresh = 0;
	tp->bytes_acked = 0;
	// Already reducing (CWR, Recovery, Loss): no second reduction.
	if (inet_csk(sk)->ca_state >= TCP_CA_CWR)
		return;
	tp->undo_marker = 0;
	if (set_ssthresh)
		tp->snd_ssthresh = loss_ssthresh(sk);
	tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1);
	tp->snd_cwnd_cnt = 0;
	tp->high_seq = tp->snd_nxt;
	tp->snd_cwnd_stamp = tcp_time_stamp();
	queue_cwr(tp);
	tcp_set_ca_state(sk, TCP_CA_CWR);
}

// Marks the queue lost and restarts from a window of one. With how zero, SACKed segments keep
// their mark and the reduction may be undone; with how set, SACK information is discarded, all
// segments count as lost and undo is off.
void tcp_enter_loss_state(struct sock *sk, int how)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	// Reduces ssthresh once per episode: a repeated time-out in Loss, with retransmits above zero
	// and snd_una short of high_seq, does not halve it again.
	if (icsk->ca_state <= TCP_CA_Disorder || tp->snd_una == tp->high_seq ||
	    (icsk->ca_state == TCP_CA_Loss && !icsk->retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		tp->snd_ssthresh = loss_ssthresh(sk);
		tcp_ca_event(sk, CA_EVENT_LOSS);
	}
	tp->snd_cwnd = 1;
	tp->snd_cwnd_cnt = 0;
	tp->snd_cwnd_stamp = tcp_time_stamp();
	tp->bytes_acked = 0;
	tp->retrans_out = 0;
	tp->lost_out = 0;
	tp->undo_marker = 0;
	tp->undo_retrans = 0;
	if (tcp_is_reno(tp))
		reno_reset_dupacks(tp);
	if (!how) {
		tp->undo_marker = tp->snd_una;
	} else {
		tp->sacked_out = 0;
		tp->fack_count = 0;
	}
	tcp_clear_all_retrans_hints(tp);

	for (struct skbuff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = tcp_queue_next_or_null(sk, skb)) {
		struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
		if (scb->sacked & TCPCB_RETRANS)
			tp->undo_marker = 0;
		// Of the tag bits only SACKED_ACKED survives; bits outside TCPCB_TAGBITS are untouched.
		scb->sacked &= (u8)(~TCPCB_TAGBITS | TCPCB_SACKED_ACKED);
		if (!(scb->sacked & TCPCB_SACKED_ACKED) || how) {
			scb->sacked &= ~TCPCB_SACKED_ACKED;
			scb->sacked |= TCPCB_LOST;
			tp->lost_out += tcp_skb_pcount(skb);
			tp->retransmit_high = scb->end_seq;
		}
	}
	tp->reordering = (u8)min<u32>(tp->reordering, (u32)sysctl_tcp_reordering);
	tcp_set_ca_state(sk, TCP_CA_Loss);
	tp->high_seq = tp->snd_nxt;
	queue_cwr(tp);
	tp->frto_stage = 0;
}

int tcp_frto_usable(const struct sock *sk)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (!sysctl_tcp_frto || inet_csk(sk)->mtup.mtup_probe_size)
		return 0;
	const struct skbuff *skb = tcp_write_queue_head(sk);
	if (!skb)
		return 0;
	if (sack_frto(tp))
		return 1;
	if (tp->retrans_out > 1)
		return 0;
	if (tcp_skb_is_last(sk, skb))
		return 1;
	// Plain F-RTO cannot tell which of several retransmissions arrived.
	for (skb = skb->next; skb != tcp_send_head(sk); skb = tcp_queue_next_or_null(sk, skb)) {
		if (!skb)
			break;
		if (TCP_SKB_CB(skb)->sacked & TCPCB_RETRANS)
			return 0;
		// The check ends with the first segment that is not SACKed; those beyond it are not
		// examined.
		if (!(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED))
			break;
	}
	return 1;
}

// Prepares the F-RTO test after a time-out without marking anything lost. Disorder plus a nonzero
// frto_stage holds the connection until tcp_frto_step reaches a verdict.
void tcp_frto_begin(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct skbuff *head = tcp_write_queue_head(sk);
	if (!head)
		return;
	if ((!tp->frto_stage && icsk->ca_state <= TCP_CA_Disorder) || tp->snd_una == tp->high_seq ||
	    ((icsk->ca_state == TCP_CA_Loss || tp->frto_stage) && !icsk->retransmits)) {
		tp->prior_ssthresh = tcp_current_ssthresh(sk);
		if (tp->frto_stage) {
			// The window was not yet reduced for the previous time-out.
			u32 stored = tp->snd_cwnd;
			// loss_ssthresh reads snd_cwnd, so it is shown a window of 2 for a moment, for which
			// the fallback returns 2. The real window is put back afterwards.
			tp->snd_cwnd = 2;
			tp->snd_ssthresh = loss_ssthresh(sk);
			tp->snd_cwnd = stored;
		} else {
			tp->snd_ssthresh = loss_ssthresh(sk);
		}
		tcp_ca_event(sk, CA_EVENT_FRTO);
	}
	tp->undo_marker = tp->snd_una;
	tp->undo_retrans = 0;
	struct tcp_seg_cb *scb = TCP_SKB_CB(head);
	if (scb->sacked & TCPCB_RETRANS)
		tp->undo_marker = 0;
	// The earlier retransmission of the head is presumed gone. Its bit and its share of
	// retrans_out go together, before the in-flight figure is used for the window.
	if (scb->sacked & TCPCB_SACKED_RETRANS) {
		scb->sacked &= ~TCPCB_SACKED_RETRANS;
		tcp_count_sub(&tp->retrans_out, tcp_skb_pcount(head));
	}
	tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp) + 1);
	// If an earlier episode is unfinished, the SACK variant keeps that episode's high_seq as its
	// mark, as ACKs up to there may concern its retransmissions.
	if (sack_frto(tp) &&
	    (tp->frto_stage || ((1 << icsk->ca_state) & ((1 << TCP_CA_Recovery) | (1 << TCP_CA_Loss)))) &&
	    after(tp->high_seq, tp->snd_una))
		tp->frto_high_mark = tp->high_seq;
	else
		tp->frto_high_mark = tp->snd_nxt;
	tcp_set_ca_state(sk, TCP_CA_Disorder);
	tp->high_seq = tp->snd_nxt;
	tp->frto_stage = 1;
}

// Returns 0 only when the time-out is judged spurious, and 1 while waiting or after falling back
// to loss. In the plain case, a first ACK of new data opens the window by two and moves to stage
// 2, and a second one proves the original segments were merely late.
int tcp_frto_step(struct sock *sk, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (flag & FLAG_DATA_ACKED)
		inet_csk(sk)->retransmits = 0;
	if ((flag & FLAG_NONHEAD_RETRANS_ACKED) || (tp->frto_stage >= 2 && (flag & FLAG_RETRANS_DATA_ACKED)))
		tp->undo_marker = 0;

	// With everything up to the mark acknowledged, the ACKs can no longer tell originals from
	// retransmissions, so ordinary recovery takes over.
	if (!before(tp->snd_una, tp->frto_high_mark)) {
		frto_fall_to_loss(sk, tp->frto_stage == 1 ? 2 : 3, flag);
		return 1;
	}
	if (!sack_frto(tp)) {
		// Neither a duplicate nor progress (a window update, data): wait.
		if (!(flag & FLAG_ANY_PROGRESS) && (flag & FLAG_NOT_DUP))
			return 1;
		if (!(flag & FLAG_DATA_ACKED)) {
			frto_fall_to_loss(sk, tp->frto_stage == 1 ? 0 : 3, flag);
			return 1;
		}
	} else {
		if (!(flag & FLAG_DATA_ACKED) && tp->frto_stage == 1) {
			// The window is pinned to what is in flight, so nothing new goes out until the head is
			// acknowledged.
			tp->snd_cwnd = min(tp->snd_cwnd, tcp_packets_in_flight(tp));
			return 1;
		}
		// In stage 2, SACKs of new data count as proof only if they cover nothing but original
		// transmissions.
		if (tp->frto_stage >= 2 && (!(flag & FLAG_FORWARD_PROGRESS) ||
					    ((flag & FLAG_DATA_SACKED) && !(flag & FLAG_ONLY_ORIG_SACKED)))) {
			if (!(flag & FLAG_FORWARD_PROGRESS) && (flag & FLAG_NOT_DUP))
				return 1;
			frto_fall_to_loss(sk, 3, flag);
			return 1;
		}
	}

	if (tp->frto_stage == 1) {
		// Two new segments decide: their ACKs show whether the original
		// transmissions were only delayed.
		tp->snd_cwnd = tcp_packets_in_flight(tp) + 2;
		tp->frto_stage = 2;
		// The test needs new segments. If none may be sent there will be no telling ACKs, so it is
		// abandoned.
		if (!tcp_can_send_now(sk))
			frto_fall_to_loss(sk, 2, flag);
		return 1;
	}
	spurious_timeout_response(sk, flag);
	tp->frto_stage = 0;
	tp->undo_marker = 0;
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSPURIOUSRTOS);
	return 0;
}

void tcp_simple_retransmit(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	u32 mss = tcp_current_send_mss(sk);
	u32 prior_lost = tp->lost_out;
	for (struct skbuff *skb = tcp_write_queue_head(sk); skb && skb != tcp_send_head(sk);
	     skb = tcp_queue_next_or_null(sk, skb)) {
		struct tcp_seg_cb *scb = TCP_SKB_CB(skb);
		// A buffer of several segments is judged by its segment size, not its length: three
		// segments of 1400 pass an mss of 1400, while a single one of 1460 is marked.
		u32 seglen = tcp_skb_pcount(skb) == 1 ? skb->len : (u32)tcp_skb_mss(skb);
		if (seglen > mss && !(scb->sacked & TCPCB_SACKED_ACKED)) {
			if (scb->sacked & TCPCB_SACKED_RETRANS) {
				scb->sacked &= ~TCPCB_SACKED_RETRANS;
				tcp_count_sub(&tp->retrans_out, tcp_skb_pcount(skb));
			}
			tcp_mark_segment_lost_always(tp, skb);
		}
	}
	tp->lost_hint = nullptr;
	tp->scoreboard_hint = nullptr;
	if (prior_lost == tp->lost_out)
		return;
	if (tcp_is_reno(tp))
		tcp_reno_limit_dupacks(tp);
	// Loss is entered for its retransmission machinery alone: the window is not cut, and with the
	// undo fields at zero there is no reduction to take back.
	if (icsk->ca_state != TCP_CA_Loss) {
		tp->high_seq = tp->snd_nxt;
		tp->snd_ssthresh = tcp_current_ssthresh(sk);
		tp->prior_ssthresh = 0;
		tp->undo_marker = 0;
		tcp_set_ca_state(sk, TCP_CA_Loss);
	}
	tcp_retransmit_lost(sk);
}

void tcp_recovery_step(struct sock *sk, int pkts_acked, int flag)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	const bool is_dupack = !(flag & (FLAG_SND_UNA_ADVANCED | FLAG_NOT_DUP));
	bool do_lost = is_dupack || ((flag & FLAG_DATA_SACKED) && forward_acked(tp) > tp->reordering);
	int fast_rexmit = 0;

	// With nothing outstanding no segment can be SACKed. The fack_count check follows because it
	// relies on the corrected sacked_out.
	if (!tp->packets_out && tp->sacked_out)
		tp->sacked_out = 0;
	if (!tp->sacked_out && tp->fack_count)
		tp->fack_count = 0;

	// The peer saw congestion: this reduction stays.
	if (flag & FLAG_ECE)
		tp->prior_ssthresh = 0;

	if (flag & FLAG_SACK_RENEGING) {
		// The peer dropped data it had SACKed: start again from the head.
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSACKRENEGING);
		tcp_enter_loss_state(sk, 1);
		// A nonzero count keeps a further time-out in this Loss episode from reducing ssthresh
		// again.
		icsk->retransmits++;
		struct skbuff *head = tcp_write_queue_head(sk);
		if (head)
			tcp_retransmit_segment(sk, head);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min<u32>(icsk->rto, TCP_RTO_MAX), TCP_RTO_MAX);
		return;
	}

	if (tcp_is_fack(tp) && (flag & FLAG_DATA_LOST) && before(tp->snd_una, tp->high_seq) &&
	    icsk->ca_state != TCP_CA_Open && tp->fack_count > tp->reordering) {
		mark_lost_head(sk, tp->fack_count - tp->reordering);
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPLOSS);
	}

	if (icsk->ca_state == TCP_CA_Open) {
		tp->retrans_stamp = 0;
	} else if (!before(tp->snd_una, tp->high_seq)) {
		switch (icsk->ca_state) {
		case TCP_CA_Loss:
			icsk->retransmits = 0;
			if (undo_recovery(sk))
				return;
			break;
		case TCP_CA_CWR:
			// An ACK equal to high_seq is not enough: CWR is held until data sent after the
			// reduction is acknowledged.
			if (tp->snd_una != tp->high_seq) {
				complete_cwr(sk);
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;
		case TCP_CA_Disorder:
			undo_dsack(sk);
			if (!tp->undo_marker || tcp_is_reno(tp) || tp->snd_una != tp->high_seq) {
				tp->undo_marker = 0;
				tcp_set_ca_state(sk, TCP_CA_Open);
			}
			break;
		case TCP_CA_Recovery:
			if (tcp_is_reno(tp))
				reno_reset_dupacks(tp);
			if (undo_recovery(sk))
				return;
			complete_cwr(sk);
			break;
		}
	}

	// The state is read again because the block above may have ended the episode; an ACK that
	// closed Recovery is then handled as in Open.
	switch (icsk->ca_state) {
	case TCP_CA_Recovery:
		if (!(flag & FLAG_SND_UNA_ADVANCED)) {
			if (tcp_is_reno(tp) && is_dupack)
				reno_count_dupack(sk);
		} else {
			do_lost = undo_partial(sk, pkts_acked);
		}
		break;
	case TCP_CA_Loss:
		if (flag & FLAG_DATA_ACKED)
			icsk->retransmits = 0;
		if (tcp_is_reno(tp) && (flag & FLAG_SND_UNA_ADVANCED))
			reno_reset_dupacks(tp);
		if (!undo_loss(sk)) {
			moderate_cwnd(tp);
			tcp_retransmit_lost(sk);
			return;
		}
		// undo_loss moves only SACK connections to Open, and those go on to the ordinary checks
		// below. Reno is still in Loss and stops here.
		if (icsk->ca_state != TCP_CA_Open)
			return;
		[[fallthrough]];
	default:
		if (tcp_is_reno(tp)) {
			if (flag & FLAG_SND_UNA_ADVANCED)
				reno_reset_dupacks(tp);
			if (is_dupack)
				reno_count_dupack(sk);
		}
		if (icsk->ca_state == TCP_CA_Disorder)
			undo_dsack(sk);
		if (!time_to_recover(sk)) {
			try_to_open(sk, flag);
			return;
		}
		// A lost MTU probe is no sign of congestion.
		if (icsk->ca_state < TCP_CA_CWR && icsk->mtup.mtup_probe_size && tp->snd_una == tp->mtu_probe_seq_start) {
			mtu_probe_failed(sk);
			tp->snd_cwnd++;
			tcp_simple_retransmit(sk);
			return;
		}
		NET_INC_STATS_BH(sock_net(sk), tcp_is_reno(tp) ? NET_MIB_TCPRENORECOVERY : NET_MIB_TCPSACKRECOVERY);
		tp->high_seq = tp->snd_nxt;
		tp->prior_ssthresh = 0;
		tp->undo_marker = tp->snd_una;
		// Retransmissions already in flight count towards this episode, so they too must be
		// accounted for before a DSACK undo.
		tp->undo_retrans = (int)tp->retrans_out;
		// Coming from CWR, the window is already being reduced, so ssthresh is not lowered again
		// and prior_ssthresh stays zero.
		if (icsk->ca_state < TCP_CA_CWR) {
			if (!(flag & FLAG_ECE))
				tp->prior_ssthresh = tcp_current_ssthresh(sk);
			tp->snd_ssthresh = loss_ssthresh(sk);
			queue_cwr(tp);
		}
		tp->bytes_acked = 0;
		tp->snd_cwnd_cnt = 0;
		tcp_set_ca_state(sk, TCP_CA_Recovery);
		fast_rexmit = 1;
	}

	if (do_lost || (tcp_is_fack(tp) && head_timed_out(sk)))
		update_scoreboard(sk, fast_rexmit);
	// Runs after the marking, which changes the in-flight figure, and before the retransmission,
	// which has to respect the new window.
	cwnd_step_down(sk, flag);
	tcp_retransmit_lost(sk);
}

} // extern "C"
