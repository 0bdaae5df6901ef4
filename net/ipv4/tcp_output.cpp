// Building and sending TCP segments: the header and options of every
// segment, the receive window we advertise, the MSS from the path MTU, the
// SYN of an active open, the SYN-ACK of a passive one, and the control
// segments without data (ACKs, the abort reset, the window probe).
#include <net/tcp.h>
#include <net/dst.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/kernel.h>
#include <orvane/netdevice.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/timekeeping.h>

// ECN codepoints of the TOS byte.
static constexpr u8 TOS_ECN_MASK = 3;
static constexpr u8 TOS_ECN_ECT0 = 2;
// The delayed-ACK limit outside interactive mode (ticks).
static constexpr u32 TCP_DELACK_LIMIT = 500;
// An option word of two NOPs before a two-byte kind and length.
static constexpr u32 OPT_WORD_SACK_PERM = 0x01010402;
static constexpr u32 OPT_WORD_SACK_PERM_TS = 0x0402080A;


void tcp_charge_queued(struct sock *sk, struct skbuff *skb)
{
	sk->wmem_queued += (int)skb->truesize;
	if (sk_has_account(sk))
		sk->forward_alloc -= (int)skb->truesize;
}

void tcp_free_queued(struct sock *sk, struct skbuff *skb)
{
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	sk->wmem_queued -= (int)skb->truesize;
	if (sk_has_account(sk))
		sk->forward_alloc += (int)skb->truesize;
	__kfree_skb(skb);
}

void tcp_init_control_segment(struct skbuff *skb, u32 seq, u8 flags)
{
	skb->csum = 0;
	skb->ip_summed = CHECKSUM_PARTIAL;
	struct tcp_seg_cb *tcb = TCP_SKB_CB(skb);
	tcb->flags = flags;
	tcb->sacked = 0;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	shinfo->gso_segs = 1;
	shinfo->gso_size = 0;
	shinfo->gso_type = 0;
	tcb->seq = seq;
	if (flags & (TCPCB_FLAG_SYN | TCPCB_FLAG_FIN))
		seq++;
	tcb->end_seq = seq;
}

// The sequence an ACK-only segment may carry: snd_nxt, or the window's end
// when the peer shrank its window below it.
static u32 tcp_acceptable_seq(const struct tcp_control_block *tp)
{
	return !before(tcp_wnd_end(tp), tp->snd_nxt) ? tp->snd_nxt : tcp_wnd_end(tp);
}

static u32 route_metric(const struct dst *dst, int metric) { return dst ? dst_metric(dst, metric) : 0; }

// Options.

static unsigned int tcp_syn_options(struct sock *sk, struct skbuff *skb, struct tcp_out_options *opts)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 route_mss = route_metric(sk->dst_cache, RTAX_ADVMSS);
	if (route_mss && route_mss < tp->adv_mss)
		tp->adv_mss = (u16)route_mss;
	opts->mss = tp->adv_mss;
	unsigned int size = TCPOLEN_MSS;
	if (sysctl_tcp_timestamps) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SKB_CB(skb)->when;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	if (sysctl_tcp_window_scaling) {
		opts->ws = tp->rx_opt.rcv_wscale;
		opts->options |= OPTION_WSCALE;
		size += 4;
	}
	if (sysctl_tcp_sack) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!(opts->options & OPTION_TS))
			size += 4; // otherwise it shares the timestamp's word
	}
	return size;
}

static unsigned int tcp_synack_options(const struct request_sock *req, u16 mss, const struct skbuff *skb,
				       struct tcp_out_options *opts)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	opts->mss = mss;
	unsigned int size = TCPOLEN_MSS;
	if (ireq->wscale_agreed) {
		opts->ws = ireq->own_wscale;
		opts->options |= OPTION_WSCALE;
		size += 4;
	}
	if (ireq->ts_agreed) {
		opts->options |= OPTION_TS;
		opts->tsval = TCP_SKB_CB(skb)->when;
		opts->tsecr = req->ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	if (ireq->sack_agreed) {
		opts->options |= OPTION_SACK_ADVERTISE;
		if (!ireq->ts_agreed)
			size += 4;
	}
	return size;
}

unsigned int tcp_data_options(struct sock *sk, struct skbuff *skb, struct tcp_out_options *opts)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	unsigned int size = 0;
	if (tp->rx_opt.tstamp_ok) {
		opts->options |= OPTION_TS;
		opts->tsval = skb ? TCP_SKB_CB(skb)->when : 0;
		opts->tsecr = tp->rx_opt.ts_recent;
		size += TCPOLEN_TSTAMP_ALIGNED;
	}
	unsigned int blocks = tp->rx_opt.num_sacks + tp->rx_opt.dsack;
	if (blocks) {
		unsigned int room = (MAX_TCP_OPTION_SPACE - 4 - size) / TCPOLEN_SACK_PERBLOCK;
		opts->num_sack_blocks = (u8)min(blocks, room);
		size += 4 + opts->num_sack_blocks * TCPOLEN_SACK_PERBLOCK;
	}
	return size;
}

void tcp_emit_options(__be32 *ptr, struct tcp_control_block *tp, const struct tcp_out_options *opts)
{
	if (opts->mss)
		*ptr++ = cpu_to_be32((TCPOPT_MSS << 24) | (TCPOLEN_MSS << 16) | opts->mss);
	if (opts->options & OPTION_TS) {
		*ptr++ = cpu_to_be32((opts->options & OPTION_SACK_ADVERTISE) ? OPT_WORD_SACK_PERM_TS : TCP_TIMESTAMP_WORD);
		*ptr++ = cpu_to_be32(opts->tsval);
		*ptr++ = cpu_to_be32(opts->tsecr);
	}
	if ((opts->options & OPTION_SACK_ADVERTISE) && !(opts->options & OPTION_TS))
		*ptr++ = cpu_to_be32(OPT_WORD_SACK_PERM);
	if (opts->options & OPTION_WSCALE)
		*ptr++ = cpu_to_be32((TCPOPT_NOP << 24) | (TCPOPT_WINDOW << 16) | (TCPOLEN_WINDOW << 8) | opts->ws);
	if (opts->num_sack_blocks) {
		unsigned int n = opts->num_sack_blocks;
		*ptr++ = cpu_to_be32((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_SACK << 8) |
				     (TCPOLEN_SACK_BASE + n * TCPOLEN_SACK_PERBLOCK));
		bool dsack = tp->rx_opt.dsack;
		for (unsigned int i = 0; i < n; i++) {
			const struct sack_block *sp =
				dsack ? (i == 0 ? &tp->dsack_block : &tp->sack_blocks[i - 1]) : &tp->sack_blocks[i];
			*ptr++ = cpu_to_be32(sp->start_seq);
			*ptr++ = cpu_to_be32(sp->end_seq);
		}
		if (dsack)
			tp->rx_opt.dsack = 0;
	}
}

// Windows.

void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok,
			       u8 *rcv_wscale)
{
	if (*window_clamp == 0)
		*window_clamp = 65535U << TCP_MAX_WSCALE;
	u32 room = space < 0 ? 0 : (u32)space;
	if (room > *window_clamp)
		room = *window_clamp;
	if (mss && room > mss)
		room = (room / mss) * mss;
	*rcv_wnd = sysctl_tcp_workaround_signed_windows ? min(room, (u32)MAX_TCP_WINDOW) : room;
	*rcv_wscale = 0;
	if (wscale_ok) {
		// Scale for the largest buffer the socket may grow to.
		int most = max(sysctl_tcp_rmem[2], sysctl_rmem_max);
		u32 want = most < 0 ? 0 : min((u32)most, *window_clamp);
		while (want > 65535 && *rcv_wscale < TCP_MAX_WSCALE) {
			want >>= 1;
			(*rcv_wscale)++;
		}
	}
	if (mss > (1U << *rcv_wscale)) {
		u32 segs = mss > 1460 * 3 ? 2 : mss > 1460 ? 3 : 4;
		if (*rcv_wnd > segs * mss)
			*rcv_wnd = segs * mss;
	}
	*window_clamp = min(65535U << *rcv_wscale, *window_clamp);
}

u32 tcp_compute_rcv_window(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	int free_space = tcp_space(sk);
	int full_space = min((int)min(tp->window_clamp, (u32)INT32_MAX), tcp_full_space(sk));
	int mss = min((int)icsk->ack.rcv_mss, full_space);
	if (mss < 1)
		mss = 1; // no estimate yet, or no buffer: still a window, never a division by zero
	if (free_space < full_space / 2) {
		icsk->ack.ack_quick = 0;
		if (tcp_memory_pressure)
			tp->rcv_wnd_limit = min(tp->rcv_wnd_limit, 4U * tp->adv_mss);
		if (free_space < mss)
			return 0;
	}
	if (free_space > (int)min(tp->rcv_wnd_limit, (u32)INT32_MAX))
		free_space = (int)tp->rcv_wnd_limit;
	if (free_space < 0)
		free_space = 0;
	u32 window = tp->rcv_wnd;
	u32 wscale = tp->rx_opt.rcv_wscale;
	if (wscale) {
		window = ALIGN((u32)free_space, 1U << wscale);
	} else if (window <= (u32)(free_space - mss) || window > (u32)free_space || free_space < mss) {
		window = (u32)(free_space / mss) * (u32)mss;
	} else if (mss == full_space && (u32)free_space > window + (u32)(full_space >> 1)) {
		window = (u32)free_space;
	}
	return window;
}

// The window field of a segment; the offer never shrinks.
static u16 tcp_advertised_window(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 wscale = tp->rx_opt.rcv_wscale;
	u32 cur_win = tcp_receive_window(tp);
	u32 new_win = tcp_compute_rcv_window(sk);
	if (new_win < cur_win)
		new_win = ALIGN(cur_win, 1U << wscale);
	tp->rcv_wnd = new_win;
	tp->rcv_wnd_base = tp->rcv_nxt;
	if (!wscale && sysctl_tcp_workaround_signed_windows)
		new_win = min(new_win, (u32)MAX_TCP_WINDOW);
	else
		new_win = min(new_win, 65535U << wscale);
	new_win >>= wscale;
	if (new_win == 0)
		tp->predict_word = 0;
	return (u16)new_win;
}

// Transmission.

// The congestion window after an idle period: halved once per RTO idle,
// never below the restart window.
static void tcp_cwnd_restart(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp();
	s32 delta = (s32)(now - tp->data_send_time);
	tcp_ca_event(sk, CA_EVENT_CWND_RESTART);
	tp->snd_ssthresh = tcp_current_ssthresh(sk);
	u32 restart_cwnd = min(tcp_initial_cwnd(tp, sk->dst_cache), tp->snd_cwnd);
	u32 cwnd = tp->snd_cwnd;
	s32 rto = (s32)inet_csk(sk)->rto;
	while ((delta -= rto) > 0 && cwnd > restart_cwnd)
		cwnd >>= 1;
	tp->snd_cwnd = max(cwnd, restart_cwnd);
	tp->snd_cwnd_stamp = now;
	tp->snd_cwnd_used = 0;
}

static void tcp_event_data_sent(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	u32 now = tcp_time_stamp();
	if (sysctl_tcp_slow_start_after_idle && !tp->packets_out && (s32)(now - tp->data_send_time) > (s32)icsk->rto)
		tcp_cwnd_restart(sk);
	tp->data_send_time = now;
	// An answer soon after the peer's data: the connection is interactive.
	if (now - icsk->ack.last_rcv_time < icsk->ack.ato)
		icsk->ack.ack_pingpong = 1;
}

static void tcp_event_ack_sent(struct sock *sk, unsigned int pkts)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (icsk->ack.ack_quick) {
		if (pkts >= icsk->ack.ack_quick) {
			icsk->ack.ack_quick = 0;
			icsk->ack.ato = TCP_ATO_MIN;
		} else {
			icsk->ack.ack_quick = (u8)(icsk->ack.ack_quick - pkts);
		}
	}
	// The timer stays armed; it finds nothing pending and does nothing.
	icsk->ack.ack_pending = 0;
	icsk->ack.ack_blocked = 0;
}

static void tcp_ecn_send(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int header_len)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct ipv4_sock *inet = inet_sk(sk);
	if (!(tp->ecn_flags & TCP_ECN_OK))
		return;
	if (skb->len != header_len && !before(TCP_SKB_CB(skb)->seq, tp->snd_nxt)) {
		inet->tos = (u8)((inet->tos & ~TOS_ECN_MASK) | TOS_ECN_ECT0);
		if (tp->ecn_flags & TCP_ECN_QUEUE_CWR) {
			tp->ecn_flags &= (u8)~TCP_ECN_QUEUE_CWR;
			th->cwr = 1;
			skb_shinfo(skb)->gso_type |= SKB_GSO_TCP_ECN;
		}
	} else {
		// ACKs and retransmissions are not ECN-capable.
		inet->tos &= (u8)~TOS_ECN_MASK;
	}
	if (tp->ecn_flags & TCP_ECN_DEMAND_CWR)
		th->ece = 1;
}

int tcp_transmit_segment(struct sock *sk, struct skbuff *skb, int clone_it, gfp_t gfp_mask)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct ipv4_sock *inet = inet_sk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	BUG_ON(!skb || !tcp_skb_pcount(skb));
	if (icsk->ca_ops && (icsk->ca_ops->flags & TCP_CONG_RTT_STAMP))
		skb->tstamp = ktime_get_real();
	if (clone_it) {
		skb = skb_cloned(skb) ? pskb_copy(skb, gfp_mask) : skb_clone(skb, gfp_mask);
		if (!skb)
			return -ENOBUFS;
	}
	struct tcp_seg_cb *tcb = TCP_SKB_CB(skb);
	struct tcp_out_options opts;
	memset(&opts, 0, sizeof(opts));
	bool syn = tcb->flags & TCPCB_FLAG_SYN;
	unsigned int header_len = sizeof(struct tcphdr) +
				  (syn ? tcp_syn_options(sk, skb, &opts) : tcp_data_options(sk, skb, &opts));
	if (tcp_packets_in_flight(tp) == 0)
		tcp_ca_event(sk, CA_EVENT_TX_START);

	skb_push(skb, header_len);
	skb_reset_transport_header(skb);
	skb_set_owner_w(skb, sk);

	struct tcphdr *th = tcp_hdr(skb);
	th->source = inet->sport;
	th->dest = inet->dport;
	th->seq = cpu_to_be32(tcb->seq);
	th->ack_seq = cpu_to_be32(tp->rcv_nxt);
	((__be16 *)th)[6] = cpu_to_be16((u16)(((header_len >> 2) << 12) | tcb->flags));
	th->window = cpu_to_be16(syn ? (u16)min(tp->rcv_wnd, 65535U) : tcp_advertised_window(sk));
	th->check = 0;
	th->urg_ptr = 0;

	if (tp->snd_up != tp->snd_una && before(tcb->seq, tp->snd_up)) {
		if (before(tp->snd_up, tcb->seq + 0x10000)) {
			th->urg_ptr = cpu_to_be16((u16)(tp->snd_up - tcb->seq));
			th->urg = 1;
		} else if (after(tcb->seq + 0xFFFF, tp->snd_nxt)) {
			th->urg_ptr = cpu_to_be16(0xFFFF);
			th->urg = 1;
		}
	}

	tcp_emit_options((__be32 *)(th + 1), tp, &opts);
	if (!syn)
		tcp_ecn_send(sk, skb, th, header_len);

	icsk->af_ops->send_check(sk, (int)skb->len, skb);

	if (tcb->flags & TCPCB_FLAG_ACK)
		tcp_event_ack_sent(sk, (unsigned int)tcp_skb_pcount(skb));
	if (skb->len != header_len)
		tcp_event_data_sent(sk);
	if (after(tcb->end_seq, tp->snd_nxt) || tcb->seq == tcb->end_seq)
		TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTSEGS);

	int err = icsk->af_ops->queue_xmit(skb, 0);
	if (err <= 0)
		return err;
	// The device queue is congested: back off as for a congestion signal.
	tcp_start_cwr(sk, 1);
	return err == NET_XMIT_CN ? 0 : err;
}

// MSS.

int tcp_path_mtu_to_mss(struct sock *sk, int pmtu)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	int mss = pmtu - icsk->af_ops->net_header_len - (int)sizeof(struct tcphdr);
	if (mss > tp->rx_opt.mss_clamp)
		mss = tp->rx_opt.mss_clamp;
	mss -= icsk->ext_hdr_len;
	if (mss < 48)
		mss = 48;
	mss -= tp->header_len - (int)sizeof(struct tcphdr);
	return mss;
}

int tcp_mss_to_path_mtu(struct sock *sk, int mss)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	return mss + tp->header_len + icsk->ext_hdr_len + icsk->af_ops->net_header_len;
}

void tcp_mtup_init(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->mtup.enabled = sysctl_tcp_mtu_probing > 1;
	icsk->mtup.mtup_search_high = tp->rx_opt.mss_clamp + (int)sizeof(struct tcphdr) + icsk->af_ops->net_header_len;
	icsk->mtup.mtup_search_low = tcp_mss_to_path_mtu(sk, sysctl_tcp_base_mss);
	icsk->mtup.mtup_probe_size = 0;
}

// Segments no larger than half the largest window the peer offered.
static int tcp_bound_to_half_wnd(const struct tcp_control_block *tp, int mss)
{
	u32 cutoff = tp->max_window >= 512 ? tp->max_window >> 1 : tp->max_window;
	if (cutoff && (u32)mss > cutoff)
		return max((int)cutoff, 68 - tp->header_len);
	return mss;
}

unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	// No IP packet is larger than 64 KB; an absurd MTU is that.
	int mtu = (int)min(pmtu, 65535U);
	if (icsk->mtup.mtup_search_high > mtu)
		icsk->mtup.mtup_search_high = mtu;
	int mss = tcp_path_mtu_to_mss(sk, mtu);
	mss = tcp_bound_to_half_wnd(tp, mss);
	icsk->pmtu_cookie = pmtu;
	if (icsk->mtup.enabled)
		mss = min(mss, tcp_path_mtu_to_mss(sk, icsk->mtup.mtup_search_low));
	tp->send_mss = (u32)mss;
	return (unsigned int)mss;
}

unsigned int tcp_current_send_mss(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 mss = tp->send_mss;
	struct dst *dst = sk->dst_cache;
	if (dst) {
		u32 mtu = dst_metric(dst, RTAX_MTU);
		if (mtu != inet_csk(sk)->pmtu_cookie)
			mss = tcp_sync_mss(sk, mtu);
	}
	struct tcp_out_options opts;
	memset(&opts, 0, sizeof(opts));
	int header_len = (int)(tcp_data_options(sk, nullptr, &opts) + sizeof(struct tcphdr));
	// SACK blocks and other extras beyond the usual header shrink it.
	if (header_len != tp->header_len)
		mss -= (u32)(header_len - tp->header_len);
	return mss;
}

// Segment counts of large packets.

static bool sk_can_segment(const struct sock *sk)
{
	u32 type = (u32)sk->gso_type << NETIF_F_GSO_SHIFT;
	return sk->gso_type && ((u32)sk->route_caps & type) == type;
}

void tcp_set_packet_segs(struct sock *sk, struct skbuff *skb, unsigned int mss_now)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (!mss_now || skb->len <= mss_now || !sk_can_segment(sk) || skb->ip_summed == CHECKSUM_NONE) {
		shinfo->gso_segs = 1;
		shinfo->gso_size = 0;
		shinfo->gso_type = 0;
	} else {
		shinfo->gso_segs = (u16)DIV_ROUND_UP(skb->len, mss_now);
		shinfo->gso_size = (u16)mss_now;
		shinfo->gso_type = (u16)sk->gso_type;
	}
}

int tcp_packet_seg_count(struct sock *sk, struct skbuff *skb, unsigned int mss_now)
{
	int segs = tcp_skb_pcount(skb);
	if (!segs || (segs > 1 && (unsigned int)tcp_skb_mss(skb) != mss_now)) {
		tcp_set_packet_segs(sk, skb, mss_now);
		segs = tcp_skb_pcount(skb);
	}
	return segs;
}

void tcp_note_new_data_sent(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 prior_packets = tp->packets_out;
	tcp_advance_send_head(sk, skb);
	tp->snd_nxt = TCP_SKB_CB(skb)->end_seq;
	if (tp->frto_stage == 2)
		tp->frto_stage = 3;
	tp->packets_out += (u32)tcp_skb_pcount(skb);
	if (!prior_packets)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->rto, TCP_RTO_MAX);
}

// Opening.

static void tcp_connect_init(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct dst *dst = sk->dst_cache;
	tp->header_len = (u16)(sizeof(struct tcphdr) + (sysctl_tcp_timestamps ? TCPOLEN_TSTAMP_ALIGNED : 0));
	if (tp->rx_opt.user_mss)
		tp->rx_opt.mss_clamp = tp->rx_opt.user_mss;
	tp->max_window = 0;
	tcp_mtup_init(sk);
	tcp_sync_mss(sk, route_metric(dst, RTAX_MTU));
	if (!tp->window_clamp)
		tp->window_clamp = route_metric(dst, RTAX_WINDOW);
	tp->adv_mss = (u16)route_metric(dst, RTAX_ADVMSS);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < tp->adv_mss)
		tp->adv_mss = tp->rx_opt.user_mss;
	tcp_initialize_rcv_mss(sk);

	u32 mss = tp->adv_mss;
	if (tp->rx_opt.ts_recent_stamp)
		mss -= (u32)(tp->header_len - sizeof(struct tcphdr));
	u8 rcv_wscale;
	tcp_select_initial_window(tcp_full_space(sk), mss, &tp->rcv_wnd, &tp->window_clamp, sysctl_tcp_window_scaling,
				  &rcv_wscale);
	tp->rx_opt.rcv_wscale = rcv_wscale;
	tp->rcv_wnd_limit = tp->rcv_wnd;

	sk->err = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->snd_wnd = 0;
	tp->snd_wl1 = 0;
	tp->snd_una = tp->write_seq;
	tp->snd_small_end = tp->write_seq;
	tp->snd_up = tp->write_seq;
	tp->rcv_nxt = 0;
	tp->rcv_wnd_base = 0;
	tp->read_seq = 0;
	icsk->rto = TCP_TIMEOUT_INIT;
	icsk->retransmits = 0;
	tcp_reset_scoreboard(tp);
}

int tcp_connect(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	tcp_connect_init(sk);
	struct skbuff *buff = alloc_skb_fclone(MAX_TCP_HEADER + 15, sk->allocation);
	if (!buff)
		return -ENOBUFS;
	skb_reserve(buff, MAX_TCP_HEADER);
	tp->snd_nxt = tp->write_seq;
	tcp_init_control_segment(buff, tp->write_seq++, TCPCB_FLAG_SYN);
	tp->ecn_flags = 0;
	if (sysctl_tcp_ecn == 1) {
		TCP_SKB_CB(buff)->flags |= TCPCB_FLAG_ECE | TCPCB_FLAG_CWR;
		tp->ecn_flags = TCP_ECN_OK;
	}
	TCP_SKB_CB(buff)->when = tcp_time_stamp();
	tp->retrans_stamp = TCP_SKB_CB(buff)->when;
	// Queued, but sent at once: the send head does not move to it.
	__skb_queue_tail(&sk->write_queue, buff);
	tcp_charge_queued(sk, buff);
	tp->packets_out += 1;
	// A failure here is the retransmit timer's to repair.
	(void)tcp_transmit_segment(sk, buff, 1, sk->allocation);
	tp->snd_nxt = tp->write_seq;
	tp->pushed_seq = tp->write_seq;
	TCP_INC_STATS(sock_net(sk), TCP_MIB_ACTIVEOPENS);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->rto, TCP_RTO_MAX);
	return 0;
}

struct skbuff *tcp_make_synack(struct sock *sk, struct dst *dst, struct request_sock *req)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_request_sock *ireq = inet_rsk(req);
	struct skbuff *skb = sock_wmalloc(sk, MAX_TCP_HEADER + 15, 1, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, MAX_TCP_HEADER);
	skb->dst = dst_clone(dst);

	u32 mss = dst_metric(dst, RTAX_ADVMSS);
	if (tp->rx_opt.user_mss && tp->rx_opt.user_mss < mss)
		mss = tp->rx_opt.user_mss;
	if (req->rcv_wnd == 0) {
		// The first SYN-ACK fixes the window and its scale.
		req->window_clamp = tp->window_clamp ? tp->window_clamp : dst_metric(dst, RTAX_WINDOW);
		u8 rcv_wscale;
		tcp_select_initial_window(tcp_full_space(sk), mss - (ireq->ts_agreed ? TCPOLEN_TSTAMP_ALIGNED : 0),
					  &req->rcv_wnd, &req->window_clamp, ireq->wscale_agreed, &rcv_wscale);
		ireq->own_wscale = rcv_wscale & 0xF;
	}

	struct tcp_out_options opts;
	memset(&opts, 0, sizeof(opts));
	TCP_SKB_CB(skb)->when = tcp_time_stamp();
	unsigned int header_len = sizeof(struct tcphdr) + tcp_synack_options(req, (u16)mss, skb, &opts);
	skb_push(skb, header_len);
	skb_reset_transport_header(skb);

	struct tcphdr *th = tcp_hdr(skb);
	memset(th, 0, header_len);
	th->syn = 1;
	th->ack = 1;
	if (ireq->ecn_agreed)
		th->ece = 1;
	th->source = ireq->loc_port;
	th->dest = ireq->rmt_port;
	u32 iss = tcp_rsk(req)->own_iss;
	tcp_init_control_segment(skb, iss, TCPCB_FLAG_SYN | TCPCB_FLAG_ACK);
	th->seq = cpu_to_be32(iss);
	th->ack_seq = cpu_to_be32(tcp_rsk(req)->peer_iss + 1);
	th->window = cpu_to_be16((u16)min(req->rcv_wnd, 65535U));
	tcp_emit_options((__be32 *)(th + 1), tp, &opts);
	th->doff = (u16)(header_len >> 2);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTSEGS);
	return skb;
}

int tcp_send_simultaneous_synack(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = tcp_write_queue_head(sk);
	if (!skb || !(TCP_SKB_CB(skb)->flags & TCPCB_FLAG_SYN)) {
		printk(KERN_DEBUG "tcp_send_synack: wrong queue state\n");
		return -EFAULT;
	}
	if (!(TCP_SKB_CB(skb)->flags & TCPCB_FLAG_ACK)) {
		if (skb_cloned(skb)) {
			// A clone may still be in a device queue: change a copy.
			struct skbuff *nskb = skb_copy(skb, GFP_ATOMIC);
			if (!nskb)
				return -ENOMEM;
			tcp_unlink_write_queue(skb, sk);
			__skb_queue_head(&sk->write_queue, nskb);
			if (sk->send_head == skb)
				sk->send_head = nskb;
			if (tp->highest_sack == skb)
				tp->highest_sack = nskb;
			tcp_clear_all_retrans_hints(tp);
			tcp_free_queued(sk, skb);
			tcp_charge_queued(sk, nskb);
			skb = nskb;
		}
		TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_ACK;
		TCP_SKB_CB(skb)->flags &= (u8)~TCPCB_FLAG_CWR;
		if (!(tp->ecn_flags & TCP_ECN_OK))
			TCP_SKB_CB(skb)->flags &= (u8)~TCPCB_FLAG_ECE;
	}
	TCP_SKB_CB(skb)->when = tcp_time_stamp();
	return tcp_transmit_segment(sk, skb, 1, GFP_ATOMIC);
}

// ACKs and other control segments.

static void tcp_arm_delack(struct sock *sk, u32 due)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->ack.ack_pending |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	icsk->ack.ack_timeout = due;
	sk_reset_timer(sk, &icsk->delack_timer, due);
}

void tcp_send_pure_ack(struct sock *sk)
{
	if (sk->state == TCP_CLOSE)
		return;
	struct skbuff *buff = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!buff) {
		// No memory now: the delayed-ACK timer sends it later.
		inet_csk(sk)->ack.ato = TCP_ATO_MIN;
		tcp_arm_delack(sk, tcp_time_stamp() + TCP_DELACK_MAX);
		return;
	}
	skb_reserve(buff, MAX_TCP_HEADER);
	tcp_init_control_segment(buff, tcp_acceptable_seq(tcp_sk(sk)), TCPCB_FLAG_ACK);
	TCP_SKB_CB(buff)->when = tcp_time_stamp();
	(void)tcp_transmit_segment(sk, buff, 0, GFP_ATOMIC);
}

void tcp_schedule_delayed_ack(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	u32 ato = icsk->ack.ato;
	if (ato > TCP_DELACK_MIN) {
		u32 limit = TCP_DELACK_LIMIT;
		if (icsk->ack.ack_pingpong || (icsk->ack.ack_pending & ICSK_ACK_PUSHED))
			limit = TCP_DELACK_MAX;
		if (tp->srtt) {
			u32 rtt = max(tp->srtt >> 3, (u32)TCP_DELACK_MIN);
			if (rtt < limit)
				limit = rtt;
		}
		ato = min(ato, limit);
	}
	u32 now = tcp_time_stamp();
	u32 due = now + ato;
	if (icsk->ack.ack_pending & ICSK_ACK_TIMER) {
		// Already late, or held back by a busy owner: send it now.
		if (icsk->ack.ack_blocked || !after(icsk->ack.ack_timeout, now + (ato >> 2))) {
			tcp_send_pure_ack(sk);
			return;
		}
		if (!before(due, icsk->ack.ack_timeout))
			due = icsk->ack.ack_timeout;
	}
	tcp_arm_delack(sk, due);
}

void tcp_send_abort_reset(struct sock *sk, gfp_t priority)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, priority);
	if (!skb) {
		NET_INC_STATS(sock_net(sk), NET_MIB_TCPABORTFAILED);
		return;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	tcp_init_control_segment(skb, tcp_acceptable_seq(tcp_sk(sk)), TCPCB_FLAG_ACK | TCPCB_FLAG_RST);
	TCP_SKB_CB(skb)->when = tcp_time_stamp();
	if (tcp_transmit_segment(sk, skb, 0, priority))
		NET_INC_STATS(sock_net(sk), NET_MIB_TCPABORTFAILED);
	TCP_INC_STATS(sock_net(sk), TCP_MIB_OUTRSTS);
}

int tcp_send_probe_segment(struct sock *sk, int urgent)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER, GFP_ATOMIC);
	if (!skb)
		return -1;
	skb_reserve(skb, MAX_TCP_HEADER);
	// An old sequence the peer must answer with an ACK.
	tcp_init_control_segment(skb, tp->snd_una - !urgent, TCPCB_FLAG_ACK);
	TCP_SKB_CB(skb)->when = tcp_time_stamp();
	return tcp_transmit_segment(sk, skb, 0, GFP_ATOMIC);
}
