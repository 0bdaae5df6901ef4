// The send-queue scheduler: which queued data leaves now and in which
// pieces (congestion and send windows, Nagle with cork and Minshall's
// variant, deferral of large offload packets, path-MTU probes), the FIN,
// and the splitting and head-trimming of queued packets.
#include <net/tcp.h>
#include <orvane/bug.h>
#include <orvane/gfp.h>
#include <orvane/kernel.h>
#include <orvane/pagemap.h>
#include <orvane/sched.h>
#include <asm/checksum.h>

static bool tcp_urg_mode(const struct tcp_control_block *tp) { return tp->snd_up != tp->snd_una; }

// Segments the congestion window still allows for skb; 0: none.
static u32 tcp_cwnd_quota(const struct tcp_control_block *tp, const struct skbuff *skb)
{
	// A lone FIN always goes: it costs the network nothing.
	if ((TCP_SKB_CB(skb)->flags & TCPCB_FLAG_FIN) && tcp_skb_pcount(skb) == 1)
		return 1;
	u32 in_flight = tcp_packets_in_flight(tp);
	return in_flight < tp->snd_cwnd ? tp->snd_cwnd - in_flight : 0;
}

// Whether the first segment of skb fits the peer's window.
static bool tcp_snd_wnd_fits(const struct tcp_control_block *tp, const struct skbuff *skb, unsigned int cur_mss)
{
	u32 end_seq = TCP_SKB_CB(skb)->end_seq;
	if (skb->len > cur_mss)
		end_seq = TCP_SKB_CB(skb)->seq + cur_mss;
	return !after(end_seq, tcp_wnd_end(tp));
}

// The last small segment sent is still unacknowledged.
static bool tcp_minshall_pending(const struct tcp_control_block *tp)
{
	return after(tp->snd_small_end, tp->snd_una) && !after(tp->snd_small_end, tp->snd_nxt);
}

// Whether Nagle (with cork and Minshall's variant) lets skb go now.
static bool tcp_nagle_allows(const struct tcp_control_block *tp, const struct skbuff *skb, unsigned int cur_mss,
			     int nonagle)
{
	if (nonagle & TCP_NAGLE_PUSH)
		return true;
	if (tcp_urg_mode(tp) || tp->frto_stage == 2 || (TCP_SKB_CB(skb)->flags & TCPCB_FLAG_FIN))
		return true;
	if (skb->len >= cur_mss)
		return true;
	if (nonagle & TCP_NAGLE_CORK)
		return false;
	return nonagle || !tp->packets_out || !tcp_minshall_pending(tp);
}

static void tcp_minshall_update(struct tcp_control_block *tp, unsigned int mss_now, const struct skbuff *skb)
{
	if (skb->len < mss_now)
		tp->snd_small_end = TCP_SKB_CB(skb)->end_seq;
}

// Whether to hold a packet of several segments back, hoping to send a
// larger one soon; never longer than two ticks.
static bool tcp_defer_large(struct sock *sk, const struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	u32 in_flight = tcp_packets_in_flight(tp);
	if (TCP_SKB_CB(skb)->flags & TCPCB_FLAG_FIN)
		goto send_now;
	if (icsk->ca_state != TCP_CA_Open)
		goto send_now;
	if (tp->tso_defer_stamp && ((jiffies << 1) >> 1) - (tp->tso_defer_stamp >> 1) > 1)
		goto send_now;
	if (tp->snd_cwnd <= in_flight)
		goto send_now; // the caller's quota said otherwise; do not stall on it
	{
		u32 send_win = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
		u32 cong_win = (tp->snd_cwnd - in_flight) * tp->send_mss;
		u32 limit = min(send_win, cong_win);
		if (limit >= min((u32)sk->gso_max_size, (u32)sk->gso_max_segs * tp->send_mss))
			goto send_now;
		if (!tcp_skb_is_last(sk, skb) && limit >= skb->len)
			goto send_now;
		if (sysctl_tcp_tso_win_divisor) {
			u32 chunk = min(tp->snd_wnd, tp->snd_cwnd * tp->send_mss) / (u32)sysctl_tcp_tso_win_divisor;
			if (limit >= chunk)
				goto send_now;
		} else if (limit > (u32)tp->reordering * tp->send_mss) {
			goto send_now;
		}
	}
	// The deferral runs from its first tick: restarting it at every push
	// would hold the packet for as long as pushes keep coming.
	if (!tp->tso_defer_stamp)
		tp->tso_defer_stamp = (jiffies << 1) | 1;
	return true;
send_now:
	tp->tso_defer_stamp = 0;
	return false;
}

// Bytes of skb to send now for at most max_segs segments of mss_now.
static u32 tcp_split_point(const struct sock *sk, const struct skbuff *skb, unsigned int mss_now, u32 max_segs)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	u32 window = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
	u32 most = mss_now * max_segs;
	if (most <= window && !tcp_skb_is_last(sk, skb))
		return most;
	u32 needed = min(skb->len, window);
	if (most <= needed)
		return most;
	return needed - needed % mss_now;
}

// A new packet for the tail of skb from byte len on, charged to the socket
// and taking the sequences beyond len and the PSH and FIN flags; linear
// bytes of its own; null when there is no memory.
static struct skbuff *tcp_split_tail(struct sock *sk, struct skbuff *skb, u32 len, u32 linear)
{
	struct skbuff *buff = tcp_alloc_send_segment(sk, (int)linear, GFP_ATOMIC);
	if (!buff)
		return nullptr;
	tcp_charge_queued(sk, buff);
	// The page data moves with the bytes; the true sizes follow it.
	u32 nlen = skb->len - len - linear;
	buff->truesize += nlen;
	skb->truesize -= nlen;
	TCP_SKB_CB(buff)->seq = TCP_SKB_CB(skb)->seq + len;
	TCP_SKB_CB(buff)->end_seq = TCP_SKB_CB(skb)->end_seq;
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(buff)->seq;
	u8 flags = TCP_SKB_CB(skb)->flags;
	TCP_SKB_CB(skb)->flags = (u8)(flags & ~(TCPCB_FLAG_FIN | TCPCB_FLAG_PSH));
	TCP_SKB_CB(buff)->flags = flags;
	TCP_SKB_CB(buff)->when = TCP_SKB_CB(skb)->when;
	return buff;
}

// Splits a packet whose data is all in page fragments at len.
static int tcp_split_paged(struct sock *sk, struct skbuff *skb, u32 len, unsigned int mss_now)
{
	if (skb->len != skb->data_len)
		return tcp_split_segment(sk, skb, len, mss_now);
	struct skbuff *buff = tcp_split_tail(sk, skb, len, 0);
	if (!buff)
		return -ENOMEM;
	TCP_SKB_CB(buff)->sacked = 0;
	buff->ip_summed = skb->ip_summed = CHECKSUM_PARTIAL;
	skb_split(skb, buff, len);
	tcp_set_packet_segs(sk, skb, mss_now);
	tcp_set_packet_segs(sk, buff, mss_now);
	tcp_insert_write_queue_after(skb, buff, sk);
	return 0;
}

// After data was sent: how much of the congestion window the application
// uses.
static void tcp_cwnd_validate(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 now = tcp_time_stamp();
	if (tp->packets_out >= tp->snd_cwnd) {
		tp->snd_cwnd_used = 0;
		tp->snd_cwnd_stamp = now;
		return;
	}
	if (tp->packets_out > tp->snd_cwnd_used)
		tp->snd_cwnd_used = tp->packets_out;
	if (sysctl_tcp_slow_start_after_idle && (s32)(now - tp->snd_cwnd_stamp) >= (s32)inet_csk(sk)->rto)
		tcp_cwnd_app_limited(sk);
}

// Frees a queued packet the probe swallowed, keeping the SACK pointer on a
// live packet.
static void tcp_drop_swallowed(struct sock *sk, struct skbuff *skb, struct skbuff *probe)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->highest_sack == skb)
		tp->highest_sack = probe;
	tcp_unlink_write_queue(skb, sk);
	tcp_free_queued(sk, skb);
}

// Sends one segment of twice the MSS to find whether the path takes more:
// -1 not probing, 0 wait for the window, 1 a probe was sent.
static int tcp_mtu_probe(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (!icsk->mtup.enabled || icsk->mtup.mtup_probe_size || icsk->ca_state != TCP_CA_Open || tp->snd_cwnd < 11 ||
	    tp->rx_opt.num_sacks || tp->rx_opt.dsack)
		return -1;
	unsigned int mss_now = tcp_current_send_mss(sk);
	u32 probe_size = 2 * tp->send_mss;
	u32 size_needed = probe_size + ((u32)tp->reordering + 1) * tp->send_mss;
	if ((int)probe_size > tcp_path_mtu_to_mss(sk, icsk->mtup.mtup_search_high))
		return -1;
	if (tp->write_seq - tp->snd_nxt < size_needed)
		return -1;
	if (tp->snd_wnd < size_needed)
		return -1;
	if (after(tp->snd_nxt + size_needed, tcp_wnd_end(tp)))
		return 0;
	u32 in_flight = tcp_packets_in_flight(tp);
	if (in_flight + 2 > tp->snd_cwnd)
		return in_flight ? 0 : -1;

	struct skbuff *nskb = tcp_alloc_send_segment(sk, (int)probe_size, GFP_ATOMIC);
	if (!nskb)
		return -1;
	tcp_charge_queued(sk, nskb);
	struct skbuff *skb = tcp_send_head(sk);
	u32 seq = TCP_SKB_CB(skb)->seq;
	TCP_SKB_CB(nskb)->seq = seq;
	TCP_SKB_CB(nskb)->flags = TCPCB_FLAG_ACK;
	TCP_SKB_CB(nskb)->sacked = 0;
	nskb->csum = 0;
	nskb->ip_summed = skb->ip_summed;
	tcp_insert_write_queue_before(nskb, skb, sk);

	u32 len = 0;
	while (skb != (struct skbuff *)&sk->write_queue && len < probe_size) {
		struct skbuff *next = skb->next;
		u32 copy = min(skb->len, probe_size - len);
		if (nskb->ip_summed)
			(void)skb_copy_bits(skb, 0, skb_put(nskb, copy), (int)copy);
		else
			nskb->csum = skb_copy_and_csum_bits(skb, 0, skb_put(nskb, copy), (int)copy, nskb->csum);
		if (skb->len <= copy) {
			TCP_SKB_CB(nskb)->flags |= TCP_SKB_CB(skb)->flags;
			tcp_drop_swallowed(sk, skb, nskb);
		} else {
			TCP_SKB_CB(nskb)->flags |= (u8)(TCP_SKB_CB(skb)->flags & ~(TCPCB_FLAG_FIN | TCPCB_FLAG_PSH));
			if (!skb_shinfo(skb)->nr_frags) {
				(void)skb_pull(skb, copy);
				if (skb->ip_summed != CHECKSUM_PARTIAL)
					skb->csum = csum_partial(skb->data, (int)skb->len, 0);
			} else {
				if (copy <= skb_headlen(skb))
					(void)__skb_pull(skb, copy);
				else
					tcp_trim_paged_head(skb, (int)(copy - skb_headlen(skb)));
				tcp_set_packet_segs(sk, skb, mss_now);
			}
			TCP_SKB_CB(skb)->seq += copy;
		}
		len += copy;
		skb = next;
	}
	// The probe covers exactly what it took (a swallowed FIN included).
	TCP_SKB_CB(nskb)->end_seq = seq + nskb->len + ((TCP_SKB_CB(nskb)->flags & TCPCB_FLAG_FIN) ? 1 : 0);
	tcp_set_packet_segs(sk, nskb, nskb->len);
	TCP_SKB_CB(nskb)->when = tcp_time_stamp();
	if (tcp_transmit_segment(sk, nskb, 1, GFP_ATOMIC))
		return -1;
	tp->snd_cwnd--;
	tcp_note_new_data_sent(sk, nskb);
	icsk->mtup.mtup_probe_size = tcp_mss_to_path_mtu(sk, (int)nskb->len);
	tp->mtu_probe_seq_start = TCP_SKB_CB(nskb)->seq;
	tp->mtu_probe_seq_end = TCP_SKB_CB(nskb)->end_seq;
	return 1;
}

int tcp_transmit_queue(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	unsigned int sent_pkts = 0;
	if (!push_one) {
		int result = tcp_mtu_probe(sk);
		if (!result)
			return 0;
		if (result > 0)
			sent_pkts = 1;
	}
	struct skbuff *skb;
	while ((skb = tcp_send_head(sk))) {
		int segs = tcp_packet_seg_count(sk, skb, mss_now);
		BUG_ON(!segs);
		u32 quota = tcp_cwnd_quota(tp, skb);
		if (!quota)
			break;
		if (!tcp_snd_wnd_fits(tp, skb, mss_now))
			break;
		if (segs == 1) {
			if (!tcp_nagle_allows(tp, skb, mss_now, tcp_skb_is_last(sk, skb) ? nonagle : TCP_NAGLE_PUSH))
				break;
		} else if (!push_one && tcp_defer_large(sk, skb)) {
			break;
		}
		u32 limit = mss_now;
		if (segs > 1 && !tcp_urg_mode(tp))
			limit = tcp_split_point(sk, skb, mss_now, max(min(quota, (u32)sk->gso_max_segs), 1U));
		if (skb->len > limit && tcp_split_paged(sk, skb, limit, mss_now))
			break;
		TCP_SKB_CB(skb)->when = tcp_time_stamp();
		if (tcp_transmit_segment(sk, skb, 1, gfp))
			break;
		tcp_note_new_data_sent(sk, skb);
		tcp_minshall_update(tp, mss_now, skb);
		sent_pkts++;
		if (push_one)
			break;
	}
	if (sent_pkts) {
		tcp_cwnd_validate(sk);
		return 0;
	}
	return !tp->packets_out && tcp_send_head(sk);
}

void tcp_push_pending(struct sock *sk, unsigned int cur_mss, int nonagle)
{
	if (!tcp_send_head(sk) || sk->state == TCP_CLOSE)
		return;
	if (!tcp_transmit_queue(sk, cur_mss, nonagle, 0, GFP_ATOMIC))
		return;
	// Nothing in flight and nothing sendable (a zero window): probe it,
	// or the connection never moves again.
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (!tcp_sk(sk)->packets_out && !icsk->pending_timer)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, icsk->rto, TCP_RTO_MAX);
}

void tcp_push_single(struct sock *sk, unsigned int mss_now)
{
	struct skbuff *skb = tcp_send_head(sk);
	if (WARN_ON(!skb || skb->len < mss_now))
		return;
	(void)tcp_transmit_queue(sk, mss_now, TCP_NAGLE_PUSH, 1, sk->allocation);
}

int tcp_can_send_now(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = tcp_send_head(sk);
	if (!skb)
		return 0;
	unsigned int mss = tcp_current_send_mss(sk);
	int nonagle = tcp_skb_is_last(sk, skb) ? tp->nagle_bits : TCP_NAGLE_PUSH;
	(void)tcp_packet_seg_count(sk, skb, mss);
	return tcp_nagle_allows(tp, skb, mss, nonagle) && tcp_cwnd_quota(tp, skb) && tcp_snd_wnd_fits(tp, skb, mss);
}

void tcp_queue_fin(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = tcp_write_queue_tail(sk);
	unsigned int mss_now = tcp_current_send_mss(sk);
	if (tcp_send_head(sk)) {
		// Unsent data is queued: the FIN rides on its last packet.
		TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_FIN;
		TCP_SKB_CB(skb)->end_seq++;
		tp->write_seq++;
	} else {
		// A FIN must go out; wait for the memory rather than lose it.
		for (;;) {
			skb = alloc_skb_fclone(MAX_TCP_HEADER, sk->allocation);
			if (skb)
				break;
			yield();
		}
		skb_reserve(skb, MAX_TCP_HEADER);
		tcp_init_control_segment(skb, tp->write_seq, TCPCB_FLAG_ACK | TCPCB_FLAG_FIN);
		tcp_add_write_queue_tail(sk, skb);
		if (!tp->highest_sack)
			tp->highest_sack = skb;
		tcp_charge_queued(sk, skb);
		tp->write_seq = TCP_SKB_CB(skb)->end_seq;
	}
	tcp_push_pending(sk, mss_now, TCP_NAGLE_OFF);
}

int tcp_split_segment(struct sock *sk, struct skbuff *skb, u32 len, unsigned int mss_now)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (WARN_ON(len > skb->len))
		return -EINVAL;
	u32 nsize = skb_headlen(skb) > len ? skb_headlen(skb) - len : 0;
	if (skb_cloned(skb) && skb_is_nonlinear(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	struct skbuff *buff = tcp_split_tail(sk, skb, len, nsize);
	if (!buff)
		return -ENOMEM;
	TCP_SKB_CB(buff)->sacked = TCP_SKB_CB(skb)->sacked;

	if (!skb_shinfo(skb)->nr_frags && skb->ip_summed != CHECKSUM_PARTIAL) {
		buff->csum = skb_copy_and_csum_bits(skb, (int)len, skb_put(buff, nsize), (int)nsize, 0);
		skb_trim(skb, len);
		skb->csum = csum_block_sub(skb->csum, buff->csum, (int)len);
	} else {
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb_split(skb, buff, len);
	}
	buff->ip_summed = skb->ip_summed;
	buff->tstamp = skb->tstamp;

	int old_factor = tcp_skb_pcount(skb);
	tcp_set_packet_segs(sk, skb, mss_now);
	tcp_set_packet_segs(sk, buff, mss_now);
	// Already sent: the in-flight counts follow the new segmentation.
	if (!before(tp->snd_nxt, TCP_SKB_CB(buff)->end_seq)) {
		int diff = old_factor - tcp_skb_pcount(skb) - tcp_skb_pcount(buff);
		if (diff)
			tcp_adjust_packet_counts(sk, skb, diff);
	}
	tcp_insert_write_queue_after(skb, buff, sk);
	return 0;
}

void tcp_trim_paged_head(struct skbuff *skb, int len)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	int eat = len;
	int k = 0;
	for (int i = 0; i < shinfo->nr_frags; i++) {
		struct skb_frag *frag = &shinfo->frags[i];
		if ((int)frag->size <= eat) {
			put_page(frag->page);
			eat -= (int)frag->size;
			continue;
		}
		shinfo->frags[k] = *frag;
		if (eat) {
			shinfo->frags[k].page_offset += (u32)eat;
			shinfo->frags[k].size -= (u32)eat;
			eat = 0;
		}
		k++;
	}
	shinfo->nr_frags = (u16)k;
	skb->tail = skb->data;
	skb->data_len -= (u32)len;
	skb->len = skb->data_len;
}

int tcp_trim_acked_head(struct sock *sk, struct skbuff *skb, u32 len)
{
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	if (len <= skb_headlen(skb))
		(void)__skb_pull(skb, len);
	else
		tcp_trim_paged_head(skb, (int)(len - skb_headlen(skb)));
	TCP_SKB_CB(skb)->seq += len;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->truesize -= len;
	sk->wmem_queued -= (int)len;
	if (sk_has_account(sk))
		sk->forward_alloc += (int)len;
	sock_set_flag(sk, SOCK_QUEUE_SHRUNK);
	if (tcp_skb_pcount(skb) > 1)
		tcp_set_packet_segs(sk, skb, tcp_current_send_mss(sk));
	return 0;
}

void tcp_adjust_packet_counts(struct sock *sk, struct skbuff *skb, int decr)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u8 sacked = TCP_SKB_CB(skb)->sacked;
	u32 d = (u32)decr;
	tp->packets_out -= d;
	if (sacked & TCPCB_SACKED_ACKED)
		tp->sacked_out -= d;
	if (sacked & TCPCB_SACKED_RETRANS)
		tp->retrans_out -= d;
	if (sacked & TCPCB_LOST)
		tp->lost_out -= d;
	if (tcp_is_reno(tp) && decr > 0)
		tp->sacked_out -= min(tp->sacked_out, d);
	if (!tcp_is_reno(tp) && tp->sacked_out) {
		u32 highest = tp->highest_sack ? TCP_SKB_CB(tp->highest_sack)->seq : tp->snd_nxt;
		if (after(highest, TCP_SKB_CB(skb)->seq))
			tp->fack_count -= d;
	}
	if (tp->lost_hint && before(TCP_SKB_CB(skb)->seq, TCP_SKB_CB(tp->lost_hint)->seq) &&
	    (tcp_is_fack(tp) || (sacked & TCPCB_SACKED_ACKED)))
		tp->lost_cnt_hint -= decr;
	WARN_ON(tcp_left_out(tp) > tp->packets_out);
}
