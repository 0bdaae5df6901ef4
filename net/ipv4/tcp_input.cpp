// net/ipv4/tcp_input.cpp: what one arriving segment does to a connection.
// The established path with header prediction (and its direct copy into a
// blocked reader's buffer), the checks every synchronised state runs
// (options, PAWS, the window, RST, SYN), urgent data, FIN, the state
// machine of the other states, option parsing, and waking writers when the
// send queue shrank.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/kernel.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/time.h>
#include <orvane/uio.h>
#include <orvane/abi/signal.h>
#include <orvane/bitops.h>
#include <orvane/byteorder.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>

namespace {

// Assembled byte by byte, so p needs no alignment and the result is in host order on either
// endianness.
u32 be32_at(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
u16 be16_at(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

// Bytes of the header from th to the end of the packet's linear part: the
// option walk never reads past them, whatever the data offset claims.
int linear_from(const struct skbuff *skb, const struct tcphdr *th)
{
	return (int)(skb->tail - (const unsigned char *)th);
}

// A data offset below the bare header, or one past the segment.
bool bad_data_offset(const struct skbuff *skb, const struct tcphdr *th, unsigned int len)
{
	unsigned int hlen = th->doff * 4u;
	// A doff of 5 is the bare 20 bytes. hlen must also fit the linear part, since the option
	// readers dereference the header directly.
	return th->doff < 5 || hlen > len || (int)hlen > linear_from(skb, th);
}

// Value and arrival time are kept together: paws_rejects needs the stamp to tell when ts_recent is
// too old to compare against.
void store_ts_recent(struct tcp_control_block *tp)
{
	tp->rx_opt.ts_recent = tp->rx_opt.rcv_tsval;
	tp->rx_opt.ts_recent_stamp = (s32)get_seconds();
}

// The echoed value is older than ts_recent by more than paws_win, and
// ts_recent is young enough to trust.
bool paws_rejects(const struct tcp_rx_options *rx, int paws_win)
{
	// The signed difference survives a wrap. With ts_recent 1000 and paws_win 1, a value of 999
	// passes and 998 goes on to the age test.
	if ((s32)(rx->ts_recent - rx->rcv_tsval) <= paws_win)
		return false;
	// After 24 days a 32-bit timestamp clock may have moved half its range, so a value that looks
	// older proves nothing and the segment passes.
	return (s32)(get_seconds() - (u32)rx->ts_recent_stamp) < TCP_PAWS_24DAYS;
}

// The aligned timestamp option (NOP, NOP, kind 8) read without the parser.
bool aligned_timestamp(struct tcp_control_block *tp, const struct tcphdr *th)
{
	// The caller must have made sure that 12 bytes of options follow the bare header; the length
	// is not checked here.
	const u8 *p = (const u8 *)(th + 1);
	if (be32_at(p) != TCP_TIMESTAMP_WORD)
		return false;
	tp->rx_opt.saw_tstamp = 1;
	tp->rx_opt.rcv_tsval = be32_at(p + 4);
	tp->rx_opt.rcv_tsecr = be32_at(p + 8);
	return true;
}

void established_options(struct skbuff *skb, const struct tcphdr *th, struct tcp_control_block *tp)
{
	if (th->doff == 5) {
		// Without this, a timestamp left from an earlier segment would be judged again by the
		// checks that follow.
		tp->rx_opt.saw_tstamp = 0;
		return;
	}
	// doff 8 is 20 header bytes plus 12 of options, the exact size of the aligned layout; other
	// shapes go through the full parser.
	if (tp->rx_opt.tstamp_ok && th->doff == 8 && aligned_timestamp(tp, th))
		return;
	tcp_parse_options(skb, &tp->rx_opt, 1);
}

// Whether an ACK of (ack, seq) carrying window nwin would update the send
// window: the rule the ACK processing applies.
bool may_update_window(const struct tcp_control_block *tp, u32 ack, u32 seq, u32 nwin)
{
	// Three ways to be newer: it acknowledges more, it was sent later, or it repeats the last
	// sequence number with a larger window.
	return after(ack, tp->snd_una) || after(seq, tp->snd_wl1) || (seq == tp->snd_wl1 && nwin > tp->snd_wnd);
}

// A replayed pure ACK: old by its timestamp but harmless, since it changes
// nothing and lags by no more than an RTO's worth of timestamp ticks.
bool disordered_ack(const struct sock *sk, const struct skbuff *skb, const struct tcphdr *th)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	u32 seq = cb->seq, ack = cb->ack_seq;
	u32 nwin = (u32)be16_to_cpu(th->window) << tp->rx_opt.snd_wscale;
	// Each clause rules out an effect: no data or FIN, next in order, nothing newly acknowledged,
	// no window change. The last one bounds the lag: an rto of 200 allows 204 timestamp units.
	return th->ack && seq == cb->end_seq && seq == tp->rcv_nxt && ack == tp->snd_una &&
	       !may_update_window(tp, ack, seq, nwin) &&
	       (s32)(tp->rx_opt.ts_recent - tp->rx_opt.rcv_tsval) <= (s32)(inet_csk(sk)->rto * 1024 / 1000);
}

bool paws_discard(const struct sock *sk, const struct skbuff *skb, const struct tcphdr *th)
{
	// A rejected segment is answered with a duplicate ACK by tcp_segment_check, so harmless
	// reordered ACKs are exempted first.
	return paws_rejects(&tcp_sk(sk)->rx_opt, TCP_PAWS_WINDOW) && !disordered_ack(sk, skb, th);
}

// The segment overlaps what we may accept: not wholly before the window we
// advertised, not starting beyond it.
bool in_window(const struct tcp_control_block *tp, u32 seq, u32 end_seq)
{
	// The left edge is rcv_wnd_base, not rcv_nxt. With base 1000, rcv_nxt 1500 and a window of
	// 4000, end_seq must be at least 1000 and seq at most 5500.
	return !before(end_seq, tp->rcv_wnd_base) && !after(seq, tp->rcv_nxt + tcp_receive_window(tp));
}

// A segment starting beyond rcv_wnd_base may follow a gap. If it raised ts_recent, the older
// segment that fills the gap could fail PAWS.
void replace_ts_recent(struct tcp_control_block *tp, u32 seq)
{
	if (!tp->rx_opt.saw_tstamp || after(seq, tp->rcv_wnd_base))
		return;
	if ((s32)(tp->rx_opt.ts_recent - tp->rx_opt.rcv_tsval) <= 0 ||
	    (s32)(get_seconds() - (u32)tp->rx_opt.ts_recent_stamp) >= TCP_PAWS_24DAYS)
		store_ts_recent(tp);
}

// Whether the segment carries data beyond rcv_nxt (its FIN aside).
bool data_beyond(const struct tcp_control_block *tp, const struct skbuff *skb, const struct tcphdr *th)
{
	const struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	// A FIN takes a sequence number but is no data. With rcv_nxt 500, a bare FIN at 500 ends at
	// 501 and gives false; one byte plus FIN ends at 502 and gives true.
	return cb->end_seq != cb->seq && after(cb->end_seq - th->fin, tp->rcv_nxt);
}

// The checksum, verified with bottom halves on while a process owns the
// socket; 0 good.
int checksum_bad(struct sock *sk, struct skbuff *skb)
{
	if (skb_csum_unnecessary(skb))
		return 0;
	int bad;
	if (sock_owned_by_user(sk)) {
		// A long sum need not hold up softirqs: while the socket is owned, arriving segments go to
		// its backlog and leave this state alone.
		local_bh_enable();
		bad = __skb_checksum_complete(skb) != 0;
		local_bh_disable();
	} else {
		bad = __skb_checksum_complete(skb) != 0;
	}
	return bad;
}

// The payload straight into the blocked reader's vector; 0 when copied.
int copy_to_reader(struct sock *sk, struct skbuff *skb, int hlen)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int chunk = (int)skb->len - hlen;
	struct msghdr msg = {};
	msg.msg_iov = tp->ucopy.reader_iov;
	// The reader wants reader_len bytes and its vector holds them: the
	// copy ends before the vector does.
	msg.msg_iovlen = IOV_MAX_SEGMENTS;
	// Copying to user memory may fault and sleep, so bottom halves have to be on; ownership of the
	// socket protects the receive state meanwhile.
	local_bh_enable();
	int err;
	if (skb_csum_unnecessary(skb))
		err = skb_copy_datagram_iovec(skb, hlen, &msg, chunk);
	else
		err = skb_copy_and_csum_datagram_iovec(skb, hlen, &msg);
	// On failure reader_len and read_seq stay as they were, so the caller can still queue the
	// segment in the normal way.
	if (!err) {
		tp->ucopy.reader_len -= chunk;
		tp->read_seq += (u32)chunk;
		tcp_autotune_rcvbuf(sk);
	}
	local_bh_disable();
	return err;
}

void push_and_check_space(struct sock *sk)
{
	// The ACK just processed may have opened the window and freed queue space: waiting data goes
	// out first, then a blocked writer is considered.
	tcp_push_pending(sk, tcp_current_send_mss(sk), tcp_sk(sk)->nagle_bits);
	tcp_check_space(sk);
}

void ack_if_scheduled(struct sock *sk)
{
	if (inet_csk_ack_scheduled(sk))
		tcp_ack_decide(sk, 1);
}

// The peer answered: its neighbour is reachable.
void confirm_neighbour(struct sock *sk)
{
	struct dst *dst = sk->dst_cache;
	if (dst && dst->neighbour)
		dst->neighbour->confirmed = jiffies;
}

void undo_syn_sent_options(struct tcp_control_block *tp, u16 saved_clamp)
{
	// Options of a rejected segment must leave no trace on the attempt still under way, so the
	// clamp saved before parsing is put back.
	tcp_clear_options(&tp->rx_opt);
	tp->rx_opt.mss_clamp = saved_clamp;
}

// SYN-SENT. 0 consumed, 1 the caller resets, -1 urgent data, freeing and
// output are left to the caller.
int syn_sent_process(struct sock *sk, struct skbuff *skb, const struct tcphdr *th)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	u16 saved_clamp = tp->rx_opt.mss_clamp;

	tcp_parse_options(skb, &tp->rx_opt, 0);

	if (th->ack) {
		// Only our SYN is outstanding, so the sole acceptable acknowledgment is snd_nxt itself.
		if (cb->ack_seq != tp->snd_nxt)
			goto reset_and_undo;
		// An echoed stamp that lies outside retrans_stamp and now cannot come from this attempt. A
		// zero echo is not tested.
		if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr &&
		    !between(tp->retrans_stamp, tp->rx_opt.rcv_tsecr, tcp_time_stamp())) {
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_PAWSACTIVE);
			goto reset_and_undo;
		}
		// A reset is honoured only after its ACK has matched our SYN; one without an ACK is
		// dropped further down.
		if (th->rst) {
			tcp_peer_reset(sk);
			goto discard;
		}
		if (!th->syn)
			goto discard_and_undo;

		// The SYN-ACK of our SYN.
		if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || th->cwr))
			tp->ecn_flags &= (u8)~TCP_ECN_OK;
		tp->snd_wl1 = cb->seq;
		tcp_ack_process(sk, skb, FLAG_SLOWPATH);
		tp->rcv_nxt = cb->seq + 1;
		tp->rcv_wnd_base = tp->rcv_nxt;
		// The window of a SYN is never scaled, so it is taken as it stands even when scaling was
		// agreed.
		tp->snd_wnd = be16_to_cpu(th->window);
		tp->snd_wl1 = cb->seq;
		// Scaling needs both sides. Without it both shifts become zero and the clamp falls to what
		// a 16-bit field can announce.
		if (!tp->rx_opt.wscale_ok) {
			tp->rx_opt.snd_wscale = tp->rx_opt.rcv_wscale = 0;
			if (tp->window_clamp > 65535u)
				tp->window_clamp = 65535u;
		}
		// The agreed option adds 12 bytes, so header_len becomes 32 and the payload per segment
		// shrinks by as much. The fast path later compares against this header_len.
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			tp->header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
			tp->adv_mss -= TCPOLEN_TSTAMP_ALIGNED;
			store_ts_recent(tp);
		} else {
			tp->header_len = sizeof(struct tcphdr);
		}
		if (tcp_is_sack(tp) && sysctl_tcp_fack)
			tp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		// Reading starts after the SYN's sequence number, and read_seq must be right before the
		// new state is visible.
		tp->read_seq = tp->rcv_nxt;
		tcp_set_state(sk, TCP_ESTABLISHED);
		icsk->af_ops->rebuild_header(sk);
		tcp_metrics_load(sk);
		tcp_cc_assign_default(sk);
		tp->data_send_time = tcp_time_stamp();
		tcp_size_buffers(sk);
		if (sock_flag(sk, SOCK_KEEPOPEN))
			inet_csk_reset_keepalive_timer(sk, (unsigned long)keepalive_time_when(tp));
		// With scaling agreed, the raw window of the SYN cannot predict later headers. A zero word
		// matches no real header, so segments take the slow path at first.
		if (!tp->rx_opt.snd_wscale)
			__tcp_fast_path_on(tp, tp->snd_wnd);
		else
			tp->predict_word = 0;
		if (!sock_flag(sk, SOCK_DEAD)) {
			sk->state_change(sk);
			sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
		}
		if (sk->write_pending || icsk->accept_queue.rskq_defer_accept || icsk->ack.ack_pingpong) {
			// Our ACK can ride on the first data or wait for the
			// accept; a delayed ACK covers the rest.
			inet_csk_schedule_ack(sk);
			icsk->ack.last_rcv_time = tcp_time_stamp();
			icsk->ack.ato = TCP_ATO_MIN;
			tcp_quickack_on(sk);
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, TCP_DELACK_MAX, TCP_RTO_MAX);
			goto discard;
		}
		// The -1 that follows leaves skb alive, as the caller still has to look at its urgent data
		// before freeing it.
		tcp_send_pure_ack(sk);
		return -1;
	}

	if (th->rst)
		goto discard_and_undo;
	// tcp_v4_connect may have loaded ts_recent from the peer's record; a SYN older than that is a
	// leftover duplicate.
	if (tp->rx_opt.ts_recent_stamp && tp->rx_opt.saw_tstamp && paws_rejects(&tp->rx_opt, 0))
		goto discard_and_undo;
	if (th->syn) {
		// Both sides opened at once.
		tcp_set_state(sk, TCP_SYN_RECV);
		if (tp->rx_opt.saw_tstamp) {
			tp->rx_opt.tstamp_ok = 1;
			store_ts_recent(tp);
			tp->header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
		} else {
			tp->header_len = sizeof(struct tcphdr);
		}
		tp->rcv_nxt = cb->seq + 1;
		tp->rcv_wnd_base = tp->rcv_nxt;
		tp->snd_wnd = be16_to_cpu(th->window);
		tp->snd_wl1 = cb->seq;
		tp->max_window = tp->snd_wnd;
		// A SYN that asks for ECN carries both ECE and CWR, unlike the SYN-ACK above, which must
		// carry ECE alone.
		if ((tp->ecn_flags & TCP_ECN_OK) && (!th->ece || !th->cwr))
			tp->ecn_flags &= (u8)~TCP_ECN_OK;
		tcp_mtup_init(sk);
		tcp_sync_mss(sk, icsk->pmtu_cookie);
		tcp_initialize_rcv_mss(sk);
		tcp_send_simultaneous_synack(sk);
		goto discard;
	}

discard_and_undo:
	undo_syn_sent_options(tp, saved_clamp);
discard:
	__kfree_skb(skb);
	return 0;

reset_and_undo:
	undo_syn_sent_options(tp, saved_clamp);
	return 1;
}

// Our FIN acknowledged in FIN-WAIT-1. 1 the caller resets, 0 consumed
// (freed), -1 go on with the segment.
int fin_wait1_acked(struct sock *sk, struct skbuff *skb, const struct tcphdr *th)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	tcp_set_state(sk, TCP_FIN_WAIT2);
	sk->shutdown |= SEND_SHUTDOWN;
	confirm_neighbour(sk);
	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->state_change(sk);
		return -1;
	}
	// An orphan: nobody will read what comes now.
	if (tp->linger2 < 0 || data_beyond(tp, skb, th)) {
		// A negative linger2 asks for no FIN-WAIT-2 at all, and new data could not be delivered.
		// Returning 1 makes the caller send a reset.
		tcp_done(sk);
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONDATA);
		return 1;
	}
	int tmo = tcp_fin_time(sk);
	// The full socket waits only for the part beyond TCP_TIMEWAIT_LEN: were that 60 and tmo 100,
	// the timer would get 40.
	if (tmo > TCP_TIMEWAIT_LEN) {
		inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - TCP_TIMEWAIT_LEN));
	} else if (th->fin || sock_owned_by_user(sk)) {
		// The FIN is still to be processed, or the owner may need the
		// socket: wait in FIN-WAIT-2 itself.
		inet_csk_reset_keepalive_timer(sk, (unsigned long)tmo);
	} else {
		// A small record takes over the wait, so the full socket is finished and skb has to be
		// freed here.
		tcp_enter_time_wait(sk, TCP_FIN_WAIT2, tmo);
		__kfree_skb(skb);
		return 0;
	}
	return -1;
}

} // namespace

extern "C" {

// Walks the kind and length pairs into opt_rx. MSS, window scale and SACK-permitted count only on
// a SYN during the handshake. An absent option leaves its old values in place, except that
// saw_tstamp is cleared.
void tcp_parse_options(struct skbuff *skb, struct tcp_rx_options *opt_rx, int established)
{
	const struct tcphdr *th = tcp_hdr(skb);
	int length = (int)th->doff * 4;
	int linear = linear_from(skb, th);
	if (length > linear)
		length = linear;
	length -= (int)sizeof(struct tcphdr);
	const u8 *ptr = (const u8 *)(th + 1);

	opt_rx->saw_tstamp = 0;
	while (length > 0) {
		int opcode = *ptr++;
		if (opcode == TCPOPT_EOL)
			return;
		if (opcode == TCPOPT_NOP) {
			length--;
			continue;
		}
		// A kind byte at the very end has no length byte to read.
		if (length < 2)
			return;
		int opsize = *ptr++;
		if (opsize < 2 || opsize > length)
			return; // a malformed length ends the walk
		switch (opcode) {
		case TCPOPT_MSS:
			if (opsize == TCPOLEN_MSS && th->syn && !established) {
				u16 in_mss = be16_at(ptr);
				// A zero MSS is ignored, which keeps the value set before. The user's limit can
				// only lower it: 1000 against an announced 1460 gives 1000.
				if (in_mss) {
					if (opt_rx->user_mss && opt_rx->user_mss < in_mss)
						in_mss = opt_rx->user_mss;
					opt_rx->mss_clamp = in_mss;
				}
			}
			break;
		case TCPOPT_WINDOW:
			if (opsize == TCPOLEN_WINDOW && th->syn && !established && sysctl_tcp_window_scaling) {
				int snd_wscale = *ptr;
				opt_rx->wscale_ok = 1;
				if (snd_wscale > TCP_MAX_WSCALE) {
					if (net_ratelimit())
						printk(KERN_INFO "tcp_parse_options: Illegal window scaling "
								 "value %d >14 received.\n",
						       snd_wscale);
					// An excessive shift is cut to the limit, but scaling itself stays agreed.
					snd_wscale = TCP_MAX_WSCALE;
				}
				opt_rx->snd_wscale = (u16)snd_wscale;
			}
			break;
		case TCPOPT_TIMESTAMP:
			// During the handshake the sysctl decides, afterwards the agreement in tstamp_ok, so
			// changing the sysctl does not disturb open connections.
			if (opsize == TCPOLEN_TIMESTAMP &&
			    ((established && opt_rx->tstamp_ok) || (!established && sysctl_tcp_timestamps))) {
				opt_rx->saw_tstamp = 1;
				opt_rx->rcv_tsval = be32_at(ptr);
				opt_rx->rcv_tsecr = be32_at(ptr + 4);
			}
			break;
		case TCPOPT_SACK_PERM:
			if (opsize == TCPOLEN_SACK_PERM && th->syn && !established && sysctl_tcp_sack) {
				opt_rx->sack_ok = TCP_SACK_SEEN;
				opt_rx->dsack = 0;
				opt_rx->num_sacks = 0;
			}
			break;
		case TCPOPT_SACK:
			// Only the option's offset from th is noted, for reading the blocks later. After 12
			// bytes of timestamp and two NOPs it is 20 + 12 + 2 = 34.
			if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
			    !((opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK) && opt_rx->sack_ok)
				TCP_SKB_CB(skb)->sacked = (u8)((ptr - 2) - (const u8 *)th);
			break;
		default:
			break;
		}
		// ptr already stands behind kind and length, so the remaining opsize - 2 bytes are
		// skipped. An opsize of at least 2 keeps the walk moving.
		ptr += opsize - 2;
		length -= opsize;
	}
}
EXPORT_SYMBOL(tcp_parse_options);

// Turns a reset into the error that suits the state and ends the socket. A closed socket returns
// early and keeps its error. The segment stays with the caller.
void tcp_peer_reset(struct sock *sk)
{
	switch (sk->state) {
	case TCP_SYN_SENT:
		sk->err = ECONNREFUSED;
		break;
	case TCP_CLOSE_WAIT:
		sk->err = EPIPE;
		break;
	case TCP_CLOSE:
		return;
	default:
		sk->err = ECONNRESET;
		break;
	}
	// The error is stored before the report, so that whoever is woken finds the reason.
	if (!sock_flag(sk, SOCK_DEAD))
		sk->error_report(sk);
	tcp_done(sk);
}
EXPORT_SYMBOL(tcp_peer_reset);

void tcp_fin(struct skbuff *skb, struct sock *sk, struct tcphdr *th)
{
	(void)skb;
	(void)th;
	struct tcp_control_block *tp = tcp_sk(sk);
	// The FIN is to be acknowledged whatever the state; the states below that need the ACK at once
	// send it themselves.
	inet_csk_schedule_ack(sk);
	sk->shutdown |= RCV_SHUTDOWN;
	sock_set_flag(sk, SOCK_DONE);

	switch (sk->state) {
	case TCP_SYN_RECV:
	case TCP_ESTABLISHED:
		tcp_set_state(sk, TCP_CLOSE_WAIT);
		// Interactive mode delays the ACK, so that it can ride on our data or our own FIN.
		inet_csk(sk)->ack.ack_pingpong = 1;
		break;
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		break; // a retransmitted FIN
	case TCP_FIN_WAIT1:
		// Both FINs crossed: ours still wants its ACK.
		tcp_send_pure_ack(sk);
		tcp_set_state(sk, TCP_CLOSING);
		break;
	case TCP_FIN_WAIT2:
		// Our FIN was acknowledged already, so this one completes the close. The ACK goes out
		// before the record replaces the socket.
		tcp_send_pure_ack(sk);
		tcp_enter_time_wait(sk, TCP_TIME_WAIT, 0);
		break;
	default:
		printk(KERN_ERR "%s: Impossible, sk->sk_state=%d\n", "tcp_fin", sk->state);
		break;
	}

	// Nothing beyond the FIN will ever be delivered.
	__skb_queue_purge(&tp->out_of_order_queue);
	if (tcp_is_sack(tp)) {
		tp->rx_opt.dsack = 0;
		tp->rx_opt.num_sacks = 0;
	}
	if (sk->prot->memory_allocated && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);

	if (!sock_flag(sk, SOCK_DEAD)) {
		sk->state_change(sk);
		// POLL_HUP is for a close of both directions; a half close is reported as POLL_IN, since
		// the reader still has its end of file to collect.
		if (sk->shutdown == SHUTDOWN_MASK || sk->state == TCP_CLOSE)
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_HUP);
		else
			sk_wake_async(sk, SOCK_WAKE_WAITD, POLL_IN);
	}
}
EXPORT_SYMBOL(tcp_fin);

// Returns 1 to go on, 0 when the segment was dropped and freed, and -1 when the connection was
// reset and the caller still owns skb. Callers return -res, so -1 becomes the 1 that asks for a
// reset.
int tcp_segment_check(struct sock *sk, struct skbuff *skb, struct tcphdr *th, int syn_inerr)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);

	established_options(skb, th, tp);
	// A reset with an old timestamp is not dropped here; the window check decides about it.
	if (tp->rx_opt.saw_tstamp && paws_discard(sk, skb, th) && !th->rst) {
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_PAWSESTAB);
		tcp_dup_ack(sk, skb);
		goto discard;
	}
	if (!in_window(tp, cb->seq, cb->end_seq)) {
		// A RST outside the window may be forged: no answer at all.
		if (!th->rst)
			tcp_dup_ack(sk, skb);
		goto discard;
	}
	if (th->rst) {
		tcp_peer_reset(sk);
		goto discard;
	}
	// Done only after the window and RST checks, so that a rejected segment cannot move ts_recent.
	replace_ts_recent(tp, cb->seq);
	// A SYN below rcv_nxt is an old one repeated and is tolerated; at or above it, it cannot
	// belong to this connection.
	if (th->syn && !before(cb->seq, tp->rcv_nxt)) {
		if (syn_inerr)
			TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONSYN);
		tcp_peer_reset(sk);
		return -1;
	}
	return 1;

discard:
	__kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(tcp_segment_check);

// Notes a new urgent pointer, then picks up the byte if this segment holds it. The pointer may run
// ahead of the data, and TCP_URG_NOTYET then lasts over later segments until the byte arrives.
void tcp_urgent_check(struct sock *sk, struct skbuff *skb, struct tcphdr *th)
{
	struct tcp_control_block *tp = tcp_sk(sk);

	if (th->urg) {
		u32 ptr = be16_to_cpu(th->urg_ptr);
		// The sysctl picks the reading of the pointer. For seq 1000 and pointer 5 the urgent byte
		// is 1004 with it off and 1005 with it on.
		if (ptr && !sysctl_tcp_stdurg)
			ptr--;
		ptr += be32_to_cpu(th->seq);
		bool ignore = after(tp->read_seq, ptr) || before(ptr, tp->rcv_nxt) ||
			      (tp->urg_state && !after(ptr, tp->urg_seq));
		if (!ignore) {
			sk_send_sigurg(sk);
			// The old urgent byte not yet read: it is skipped, as
			// only the newest one is kept.
			if (tp->urg_seq == tp->read_seq && tp->urg_state && !sock_flag(sk, SOCK_URGINLINE) &&
			    tp->read_seq != tp->rcv_nxt) {
				struct skbuff *head = skb_peek(&sk->receive_queue);
				tp->read_seq++;
				if (head && !before(tp->read_seq, TCP_SKB_CB(head)->end_seq)) {
					__skb_unlink(head, &sk->receive_queue);
					__kfree_skb(head);
				}
			}
			tp->urg_state = TCP_URG_NOTYET;
			tp->urg_seq = ptr;
			// The predicted path does not call this function, so prediction has to be off while
			// the urgent byte is awaited.
			tp->predict_word = 0;
		}
	}

	if (tp->urg_state == TCP_URG_NOTYET) {
		// Counted from the TCP header: seq 1000, urg_seq 1004 and doff 5 give 4 + 20 = 24. A SYN
		// takes a number but no byte. A position before the segment wraps to a huge offset and
		// fails the length test.
		u32 off = tp->urg_seq - TCP_SKB_CB(skb)->seq + th->doff * 4u - th->syn;
		u8 byte;
		if (off < skb->len && !skb_copy_bits(skb, (int)off, &byte, 1)) {
			tp->urg_state = (u16)(TCP_URG_VALID | byte);
			if (!sock_flag(sk, SOCK_DEAD))
				sk->data_ready(sk, 0);
		}
	}
}
EXPORT_SYMBOL(tcp_urgent_check);

void tcp_check_space(struct sock *sk)
{
	if (!sock_flag(sk, SOCK_QUEUE_SHRUNK))
		return;
	sock_reset_flag(sk, SOCK_QUEUE_SHRUNK);
	if (!sk->socket || !test_bit(SOCK_NOSPACE, &sk->socket->flags))
		return;
	struct tcp_control_block *tp = tcp_sk(sk);
	// The buffer grows only if the user has not fixed it, memory is plentiful and the congestion
	// window still has room.
	if (!(sk->userlocks & SOCK_SNDBUF_LOCK) && !tcp_memory_pressure &&
	    atomic_read(&tcp_memory_allocated) < sysctl_tcp_mem[0] && tp->packets_out < tp->snd_cwnd) {
		u32 mss = max<u32>(tp->rx_opt.mss_clamp, tp->send_mss);
		u32 demand = max<u32>(tp->snd_cwnd, tp->reordering + 1u);
		// Room for two windows of full packets: with snd_cwnd 10, reordering 3 and mss 1460, 20 *
		// (1460 + overhead). The sysctl caps it, and sndbuf is never lowered.
		u32 mem = 2 * demand * (mss + TCP_OVERHEAD_ESTIMATE);
		int sndmem = (int)min<u32>(mem, (u32)sysctl_tcp_wmem[2]);
		if (sndmem > sk->sndbuf)
			sk->sndbuf = sndmem;
		tp->snd_cwnd_stamp = tcp_time_stamp();
	}
	sk->write_space(sk);
}
EXPORT_SYMBOL(tcp_check_space);

int tcp_rcv_established(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int len)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	tp->rx_opt.saw_tstamp = 0;

	// One masked comparison checks header length, flags and window together. Any surprise takes
	// the slow path, which repeats nothing done here but the timestamp.
	if ((tcp_flag_word(th) & cpu_to_be32(TCP_HP_BITS)) == tp->predict_word && cb->seq == tp->rcv_nxt &&
	    !after(cb->ack_seq, tp->snd_nxt)) {
		unsigned int hlen = tp->header_len;
		if (hlen == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED) {
			if (len < hlen || !aligned_timestamp(tp, th))
				goto slow_path;
			if ((s32)(tp->rx_opt.rcv_tsval - tp->rx_opt.ts_recent) < 0)
				goto slow_path;
		}

		if (len <= hlen) {
			if (len < hlen) {
				TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
				goto discard;
			}
			// A pure ACK.
			if (hlen == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wnd_base)
				store_ts_recent(tp);
			// No checksum call is needed over IPv4: a bare header is at most 60 bytes, and
			// tcp_ipv4_receive verifies segments up to 76 on arrival.
			tcp_ack_process(sk, skb, 0);
			__kfree_skb(skb);
			push_and_check_space(sk);
			return 0;
		}

		int eaten = 0;
		// The direct copy needs the reader itself to be running, nothing unread before this
		// segment and room for the whole payload. If the copy fails, the segment is queued below.
		if (tp->ucopy.reader_task == current && tp->read_seq == tp->rcv_nxt &&
		    (int)(len - hlen) <= tp->ucopy.reader_len && sock_owned_by_user(sk) &&
		    !copy_to_reader(sk, skb, (int)hlen)) {
			if (hlen == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wnd_base)
				store_ts_recent(tp);
			tcp_rcv_rtt_measure_ts(sk, skb);
			__skb_pull(skb, hlen);
			tp->rcv_nxt = cb->end_seq;
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPHPHITSTOUSER);
			eaten = 1;
		}
		if (!eaten) {
			if (checksum_bad(sk, skb))
				goto csum_error;
			if (hlen == sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED && tp->rcv_nxt == tp->rcv_wnd_base)
				store_ts_recent(tp);
			tcp_rcv_rtt_measure_ts(sk, skb);
			if ((int)skb->truesize > sk->forward_alloc)
				goto step5; // the queueing code schedules memory
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPHPHITS);
			__skb_pull(skb, hlen);
			__skb_queue_tail(&sk->receive_queue, skb);
			skb_set_owner_r(skb, sk);
			tp->rcv_nxt = cb->end_seq;
		}

		tcp_data_arrived(sk, skb);
		bool decide = true;
		// Processing a new ACK may release output that carries our own acknowledgment, so a
		// decision is needed only if one is still due.
		if (cb->ack_seq != tp->snd_una) {
			tcp_ack_process(sk, skb, FLAG_DATA);
			push_and_check_space(sk);
			decide = inet_csk_ack_scheduled(sk) != 0;
		}
		if (decide)
			tcp_ack_decide(sk, 0);
		// A copied segment has nothing left to deliver; a queued one now belongs to the receive
		// queue.
		if (eaten)
			__kfree_skb(skb);
		else
			sk->data_ready(sk, 0);
		return 0;
	}

slow_path:
	if (bad_data_offset(skb, th, len) || checksum_bad(sk, skb))
		goto csum_error;
	{
		int res = tcp_segment_check(sk, skb, th, 1);
		if (res <= 0)
			return -res;
	}

step5:
	if (th->ack && tcp_ack_process(sk, skb, FLAG_SLOWPATH) < 0)
		goto discard;
	tcp_rcv_rtt_measure_ts(sk, skb);
	// Must precede tcp_queue_data, which takes over skb.
	tcp_urgent_check(sk, skb, th);
	tcp_queue_data(sk, skb);
	push_and_check_space(sk);
	ack_if_scheduled(sk);
	return 0;

csum_error:
	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
discard:
	__kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(tcp_rcv_established);

// Returns 0 when the segment was consumed and 1 when the caller has to send a reset and free it.
int tcp_rcv_state_process(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int len)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
	int queued = 0;

	tp->rx_opt.saw_tstamp = 0;
	if (bad_data_offset(skb, th, len)) {
		TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
		goto discard;
	}

	switch (sk->state) {
	case TCP_CLOSE:
		goto discard;
	case TCP_LISTEN:
		// A listener has sent nothing that could be acknowledged, so an ACK earns a reset.
		if (th->ack)
			return 1;
		if (th->rst)
			goto discard;
		if (th->syn && !th->fin) {
			if (icsk->af_ops->conn_request(sk, skb) < 0)
				return 1;
			// Data on the SYN waits for its retransmission.
			__kfree_skb(skb);
			return 0;
		}
		goto discard;
	case TCP_SYN_SENT: {
		int res = syn_sent_process(sk, skb, th);
		if (res >= 0)
			return res;
		tcp_urgent_check(sk, skb, th);
		__kfree_skb(skb);
		push_and_check_space(sk);
		return 0;
	}
	default:
		break;
	}

	{
		int res = tcp_segment_check(sk, skb, th, 0);
		if (res <= 0)
			return -res;
	}
	if (!th->ack)
		goto discard;

	{
		bool acceptable = tcp_ack_process(sk, skb, FLAG_SLOWPATH) > 0;
		switch (sk->state) {
		case TCP_SYN_RECV: {
			if (!acceptable)
				return 1;
			tp->read_seq = tp->rcv_nxt;
			tcp_set_state(sk, TCP_ESTABLISHED);
			sk->state_change(sk);
			if (sk->socket)
				sk_wake_async(sk, SOCK_WAKE_IO, POLL_OUT);
			tp->snd_una = cb->ack_seq;
			// Unlike the window of a SYN, this one is scaled.
			tp->snd_wnd = (u32)be16_to_cpu(th->window) << tp->rx_opt.snd_wscale;
			tp->snd_wl1 = cb->seq;
			s32 rtt = 0;
			if (tp->rx_opt.saw_tstamp && tp->rx_opt.rcv_tsecr)
				rtt = (s32)(tcp_time_stamp() - tp->rx_opt.rcv_tsecr);
			tcp_rtt_sample(sk, rtt);
			if (tp->rx_opt.tstamp_ok)
				tp->adv_mss -= TCPOLEN_TSTAMP_ALIGNED;
			icsk->af_ops->rebuild_header(sk);
			tcp_metrics_load(sk);
			tcp_cc_assign_default(sk);
			tp->data_send_time = tcp_time_stamp();
			tcp_mtup_init(sk);
			tcp_initialize_rcv_mss(sk);
			tcp_size_buffers(sk);
			tcp_fast_path_on(tp);
			break;
		}
		case TCP_FIN_WAIT1:
			// write_seq counts our FIN too, so equality means that the FIN itself was
			// acknowledged. CLOSING and LAST-ACK below use the same test.
			if (tp->snd_una == tp->write_seq) {
				int res = fin_wait1_acked(sk, skb, th);
				if (res >= 0)
					return res;
			}
			break;
		case TCP_CLOSING:
			if (tp->snd_una == tp->write_seq) {
				tcp_enter_time_wait(sk, TCP_TIME_WAIT, 0);
				goto discard;
			}
			break;
		case TCP_LAST_ACK:
			if (tp->snd_una == tp->write_seq) {
				tcp_metrics_save(sk);
				tcp_done(sk);
				goto discard;
			}
			break;
		default:
			break;
		}
	}

	tcp_urgent_check(sk, skb, th);

	switch (sk->state) {
	case TCP_CLOSE_WAIT:
	case TCP_CLOSING:
	case TCP_LAST_ACK:
		// The peer's FIN is in: only a retransmission from below
		// rcv_nxt goes further.
		if (!before(cb->seq, tp->rcv_nxt))
			break;
		[[fallthrough]];
	case TCP_FIN_WAIT1:
	case TCP_FIN_WAIT2:
		// New data after the receive side was shut cannot be delivered, so the peer is told by a
		// reset. Old data sent again does not count as new.
		if ((sk->shutdown & RCV_SHUTDOWN) && data_beyond(tp, skb, th)) {
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONDATA);
			tcp_peer_reset(sk);
			return 1;
		}
		[[fallthrough]];
	case TCP_ESTABLISHED:
		tcp_queue_data(sk, skb);
		queued = 1;
		break;
	default:
		break;
	}

	// Queueing data or a FIN may have closed the socket, and then nothing more may be sent from
	// it.
	if (sk->state != TCP_CLOSE) {
		push_and_check_space(sk);
		ack_if_scheduled(sk);
	}
	if (queued)
		return 0;
discard:
	__kfree_skb(skb);
	return 0;
}
EXPORT_SYMBOL(tcp_rcv_state_process);

} // extern "C"
