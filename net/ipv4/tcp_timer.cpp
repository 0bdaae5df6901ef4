// The three timers of a TCP socket (transmit: retransmission or
// zero-window probe; delayed ACK; keepalive, which a listener uses to
// expire its pending requests and an orphan in FIN-WAIT-2 for its FIN
// time-out), the decision that a connection has failed, and the
// retransmission of single packets and of the lost part of the queue.
#include <net/tcp.h>
#include <net/dst.h>
#include <net/ipv6.h>
#include <asm/checksum.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/string.h>

extern "C" {

namespace {

// A timer that finds a process owning the socket tries again this soon.
constexpr u32 TIMER_RETRY_OWNED = 50;
// Orphan retries when the setting is 0 and the connection still looks alive.
constexpr int ORPHAN_RETRIES_ALIVE = 8;
// Past this the linear part of the back-off starts (RTO_MIN << 9 > RTO_MAX / 2).
constexpr unsigned int LINEAR_BACKOFF_THRESH = 9;
// An orphan idle this long counts double against the orphan limit.
constexpr u32 ORPHAN_IDLE = 4 * TCP_TIMEWAIT_LEN;
// An orphan that sent within this long is reset rather than dropped silently.
constexpr u32 ORPHAN_RECENT = TCP_TIMEWAIT_LEN;

inline bool in_states(const struct sock *sk, unsigned int mask) { return ((1u << sk->state) & mask) != 0; }
constexpr unsigned int SYN_STATES = (1u << TCP_SYN_SENT) | (1u << TCP_SYN_RECV);

inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// rto << shift, capped at `cap` (the shift may exceed what 32 bits hold).
inline u32 backed_off(u32 rto, unsigned int shift, u32 cap)
{
	u64 v = shift >= 32 ? ~0ull : (u64)rto << shift;
	return v < cap ? (u32)v : cap;
}

// Whole pages of forward allocation go back when the protocol accounts.
inline void mem_reclaim(struct sock *sk)
{
	if (sk->prot->memory_allocated && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}
inline void mem_reclaim_partial(struct sock *sk)
{
	if (sk->prot->memory_allocated && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

// The route may know a better way; its operation can swap the cached one.
void route_negative_advice(struct sock *sk)
{
	write_lock(&sk->dst_lock);
	struct dst *dst = sk->dst_cache;
	if (dst && dst->ops && dst->ops->negative_advice) {
		struct dst *ndst = dst->ops->negative_advice(dst);
		if (ndst != dst)
			sk->dst_cache = ndst;
	}
	write_unlock(&sk->dst_lock);
}

// Whether the episode begun at the first retransmission has lasted as long
// as `boundary` doublings of the minimum RTO would (capped at RTO_MAX).
bool retransmits_timed_out(const struct sock *sk, unsigned int boundary)
{
	if (!inet_csk(sk)->retransmits)
		return false;
	const struct tcp_control_block *tp = tcp_sk(sk);
	u32 start = tp->retrans_stamp;
	if (!start) {
		const struct skbuff *head = tcp_write_queue_head(sk);
		start = head ? TCP_SKB_CB(head)->when : tcp_time_stamp();
	}
	u64 limit;
	if (boundary <= LINEAR_BACKOFF_THRESH)
		limit = (u64)((2u << boundary) - 1) * TCP_RTO_MIN;
	else
		limit = (u64)((2u << LINEAR_BACKOFF_THRESH) - 1) * TCP_RTO_MIN +
			(u64)(boundary - LINEAR_BACKOFF_THRESH) * TCP_RTO_MAX;
	return (u64)(u32)(tcp_time_stamp() - start) >= limit;
}

int orphan_retries(const struct sock *sk, bool alive)
{
	int retries = sysctl_tcp_orphan_retries;
	if (sk->err_soft && !alive)
		retries = 0;
	if (retries == 0 && alive)
		retries = ORPHAN_RETRIES_ALIVE;
	return retries;
}

// Black-hole detection: retransmissions that keep failing may be too big
// for the path, so search the MTU from lower down.
void mtu_black_hole_check(struct sock *sk)
{
	if (!sysctl_tcp_mtu_probing)
		return;
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (!icsk->mtup.enabled) {
		icsk->mtup.enabled = 1;
	} else {
		const struct tcp_control_block *tp = tcp_sk(sk);
		int mss = tcp_path_mtu_to_mss(sk, icsk->mtup.mtup_search_low) >> 1;
		if (mss > sysctl_tcp_base_mss)
			mss = sysctl_tcp_base_mss;
		if (mss < 68 - (int)tp->header_len)
			mss = 68 - (int)tp->header_len;
		icsk->mtup.mtup_search_low = tcp_mss_to_path_mtu(sk, mss);
	}
	tcp_sync_mss(sk, icsk->pmtu_cookie);
}

// 1 when the socket was closed for running out of retries.
int write_timeout(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	unsigned int limit;
	if (in_states(sk, SYN_STATES)) {
		if (icsk->retransmits)
			route_negative_advice(sk);
		limit = icsk->syn_retries ? icsk->syn_retries : (unsigned int)sysctl_tcp_syn_retries;
	} else {
		if (retransmits_timed_out(sk, (unsigned int)sysctl_tcp_retries1)) {
			mtu_black_hole_check(sk);
			route_negative_advice(sk);
		}
		limit = (unsigned int)sysctl_tcp_retries2;
		if (sock_flag(sk, SOCK_DEAD)) {
			const bool alive = icsk->rto < TCP_RTO_MAX;
			limit = (unsigned int)orphan_retries(sk, alive);
			const bool reset = alive || !retransmits_timed_out(sk, limit);
			if (tcp_orphan_pressure_check(sk, reset))
				return 1;
		}
	}
	if (retransmits_timed_out(sk, limit)) {
		tcp_abort_on_timeout(sk);
		return 1;
	}
	return 0;
}

void shrunk_window_warning(struct sock *sk)
{
	if (!net_msg_warn || !net_ratelimit())
		return;
	const struct ipv4_sock *inet = inet_sk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (sk->family == AF_INET6 && inet6_sk(sk))
		printk("<7>TCP: Peer %pI6:%u/%u unexpectedly shrunk window %u:%u (repaired)\n", &inet6_sk(sk)->daddr,
		       be16_to_cpu(inet->dport), inet->num, tp->snd_una, tp->snd_nxt);
	else
		printk("<7>TCP: Peer %pI4:%u/%u unexpectedly shrunk window %u:%u (repaired)\n", &inet->daddr,
		       be16_to_cpu(inet->dport), inet->num, tp->snd_una, tp->snd_nxt);
}

void probe_timer(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	if (tp->packets_out || !tcp_send_head(sk)) {
		icsk->probes_out = 0;
		return;
	}
	int max_probes = sysctl_tcp_retries2;
	if (sock_flag(sk, SOCK_DEAD)) {
		const bool alive = backed_off(icsk->rto, icsk->backoff, TCP_RTO_MAX) < TCP_RTO_MAX;
		max_probes = orphan_retries(sk, alive);
		if (tcp_orphan_pressure_check(sk, alive || icsk->probes_out <= max_probes))
			return;
	}
	if (icsk->probes_out > max_probes)
		tcp_abort_on_timeout(sk);
	else
		tcp_zero_window_probe(sk);
}

// A packet that may be merged into a retransmission.
bool can_collapse(const struct sock *sk, const struct skbuff *skb)
{
	return tcp_skb_pcount(skb) == 1 && !skb_shinfo(skb)->nr_frags && !skb_cloned(skb) && skb != tcp_send_head(sk) &&
	       !(TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_ACKED);
}

// The packet after `skb` moves into skb's tail and goes.
void collapse_next(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *next = tcp_write_queue_next(sk, skb);
	const u32 skb_len = skb->len, next_len = next->len;
	if (tp->highest_sack == next)
		tp->highest_sack = skb;
	tcp_unlink_write_queue(next, sk);
	memcpy(skb_put(skb, next_len), next->data, next_len);
	if (next->ip_summed == CHECKSUM_PARTIAL)
		skb->ip_summed = CHECKSUM_PARTIAL;
	if (skb->ip_summed != CHECKSUM_PARTIAL)
		skb->csum = csum_block_add(skb->csum, next->csum, (int)skb_len);
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(next)->end_seq;
	TCP_SKB_CB(skb)->flags |= TCP_SKB_CB(next)->flags;
	TCP_SKB_CB(skb)->sacked |= TCP_SKB_CB(next)->sacked & TCPCB_EVER_RETRANS;
	if (tp->retransmit_hint == next)
		tp->retransmit_hint = skb;
	tp->lost_hint = nullptr;
	tcp_adjust_packet_counts(sk, next, tcp_skb_pcount(next));
	tcp_free_queued(sk, next);
}

// Small packets after `to` ride along with its retransmission.
void retrans_try_collapse(struct sock *sk, struct skbuff *to, int space)
{
	if (!sysctl_tcp_retrans_collapse || (TCP_SKB_CB(to)->flags & TCPCB_FLAG_SYN) || !can_collapse(sk, to))
		return;
	const struct tcp_control_block *tp = tcp_sk(sk);
	space -= (int)to->len;
	while (!tcp_skb_is_last(sk, to)) {
		struct skbuff *skb = tcp_write_queue_next(sk, to);
		if (!can_collapse(sk, skb))
			break;
		space -= (int)skb->len;
		if (space < 0)
			break;
		if ((int)skb->len > skb_tailroom(to))
			break;
		if (after(TCP_SKB_CB(skb)->end_seq, tcp_wnd_end(tp)))
			break;
		collapse_next(sk, to);
	}
}

// Where the SACKed part of the queue ends.
u32 highest_sack_seq(const struct tcp_control_block *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (!tp->highest_sack)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}

bool can_forward_retransmit(struct sock *sk)
{
	return inet_csk(sk)->ca_state == TCP_CA_Recovery && tcp_is_sack(tcp_sk(sk)) && !tcp_can_send_now(sk);
}

} // namespace

void tcp_init_xmit_timers(struct sock *sk)
{
	inet_csk_init_xmit_timers(sk, tcp_write_timer_expired, tcp_delayed_ack_expired, tcp_keepalive_expired);
}

void tcp_abort_on_timeout(struct sock *sk)
{
	sk->err = sk->err_soft ? sk->err_soft : ETIMEDOUT;
	sk->error_report(sk);
	tcp_done(sk);
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONTIMEOUT);
}

int tcp_orphan_pressure_check(struct sock *sk, int do_reset)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const u32 idle = tcp_time_stamp() - tp->data_send_time;
	int shift = 0;
	if (idle > ORPHAN_IDLE || !do_reset)
		shift++;
	if (sk->err_soft)
		shift++;
	const bool too_many = ((long)atomic_read(&tcp_orphan_count) << shift) > sysctl_tcp_max_orphans;
	const bool no_memory = sk->wmem_queued > SOCK_MIN_SNDBUF && atomic_read(&tcp_memory_allocated) > sysctl_tcp_mem[2];
	if (!too_many && !no_memory)
		return 0;
	if (net_ratelimit())
		printk("<6>Out of socket memory\n");
	if (idle <= ORPHAN_RECENT || (!tp->snd_wnd && !tp->packets_out))
		do_reset = 1;
	if (do_reset)
		tcp_send_abort_reset(sk, GFP_ATOMIC);
	tcp_done(sk);
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPABORTONMEMORY);
	return 1;
}

int tcp_window_probe(struct sock *sk)
{
	if (sk->state == TCP_CLOSE)
		return -1;
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *skb = tcp_send_head(sk);
	if (skb && before(TCP_SKB_CB(skb)->seq, tcp_wnd_end(tp))) {
		const unsigned int mss = tcp_current_send_mss(sk);
		unsigned int seg_size = tcp_wnd_end(tp) - TCP_SKB_CB(skb)->seq;
		if (before(tp->pushed_seq, TCP_SKB_CB(skb)->end_seq))
			tp->pushed_seq = TCP_SKB_CB(skb)->end_seq;
		// Only what the window holds goes out, at most one segment.
		if (seg_size < TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq || skb->len > mss) {
			if (seg_size > mss)
				seg_size = mss;
			TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_PSH;
			if (tcp_split_segment(sk, skb, seg_size, mss))
				return -1;
		} else if (!tcp_skb_pcount(skb)) {
			tcp_set_packet_segs(sk, skb, mss);
		}
		TCP_SKB_CB(skb)->flags |= TCPCB_FLAG_PSH;
		TCP_SKB_CB(skb)->when = tcp_time_stamp();
		const int err = tcp_transmit_segment(sk, skb, 1, GFP_ATOMIC);
		if (!err)
			tcp_note_new_data_sent(sk, skb);
		return err;
	}
	if (between(tp->snd_una + 1, tp->snd_up, tp->snd_una + 0xFFFF))
		tcp_send_probe_segment(sk, 1);
	return tcp_send_probe_segment(sk, 0);
}

void tcp_zero_window_probe(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	const int err = tcp_window_probe(sk);
	if (tp->packets_out || !tcp_send_head(sk)) {
		// The window opened, or nothing is left to send.
		icsk->probes_out = 0;
		icsk->backoff = 0;
		return;
	}
	if (err <= 0) {
		if (icsk->backoff < sysctl_tcp_retries2)
			icsk->backoff++;
		icsk->probes_out++;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, backed_off(icsk->rto, icsk->backoff, TCP_RTO_MAX),
					  TCP_RTO_MAX);
	} else {
		// Not sent for local congestion: try again soon, without counting.
		if (!icsk->probes_out)
			icsk->probes_out = 1;
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0,
					  backed_off(icsk->rto, icsk->backoff, TCP_RESOURCE_PROBE_INTERVAL), TCP_RTO_MAX);
	}
}

int tcp_retransmit_segment(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->mtup.mtup_probe_size = 0;

	// Queued clones still hold the memory: wait until some of it is back.
	const int queued_limit = sk->wmem_queued + (sk->wmem_queued >> 2);
	if (atomic_read(&sk->wmem_alloc) > (queued_limit < sk->sndbuf ? queued_limit : sk->sndbuf))
		return -EAGAIN;

	if (before(TCP_SKB_CB(skb)->seq, tp->snd_una)) {
		// A packet wholly acknowledged has no business on the queue.
		if (WARN_ON_ONCE(!after(TCP_SKB_CB(skb)->end_seq, tp->snd_una)))
			return -EINVAL;
		if (tcp_trim_acked_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
			return -ENOMEM;
	}
	if (icsk->af_ops->rebuild_header(sk))
		return -EHOSTUNREACH;

	const unsigned int mss = tcp_current_send_mss(sk);
	// Beyond the window only the head may go, as a zero-window probe.
	if (!before(TCP_SKB_CB(skb)->seq, tcp_wnd_end(tp)) && TCP_SKB_CB(skb)->seq != tp->snd_una)
		return -EAGAIN;

	if (skb->len > mss) {
		if (tcp_split_segment(sk, skb, mss, mss))
			return -ENOMEM;
	} else {
		const int old = tcp_skb_pcount(skb);
		if (old > 1) {
			tcp_set_packet_segs(sk, skb, mss);
			tcp_adjust_packet_counts(sk, skb, old - tcp_skb_pcount(skb));
		}
	}
	retrans_try_collapse(sk, skb, (int)mss);

	// Only the FIN is still unacknowledged: send it bare.
	if (skb->len > 0 && (TCP_SKB_CB(skb)->flags & TCPCB_FLAG_FIN) &&
	    tp->snd_una == TCP_SKB_CB(skb)->end_seq - 1) {
		if (!pskb_trim(skb, 0)) {
			TCP_SKB_CB(skb)->seq = TCP_SKB_CB(skb)->end_seq - 1;
			skb_shinfo(skb)->gso_segs = 1;
			skb_shinfo(skb)->gso_size = 0;
			skb_shinfo(skb)->gso_type = 0;
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
		}
	}

	TCP_SKB_CB(skb)->when = tcp_time_stamp();
	const int err = tcp_transmit_segment(sk, skb, 1, GFP_ATOMIC);
	if (err)
		return err;
	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_RETRANSSEGS);
	tp->total_retrans++;
	if ((TCP_SKB_CB(skb)->sacked & TCPCB_SACKED_RETRANS) && net_ratelimit())
		printk("<7>retrans_out leaked.\n");
	if (!tp->retrans_out)
		tp->lost_retrans_low = tp->snd_nxt;
	TCP_SKB_CB(skb)->sacked |= TCPCB_RETRANS;
	tp->retrans_out += tcp_skb_pcount(skb);
	if (!tp->retrans_stamp)
		tp->retrans_stamp = TCP_SKB_CB(skb)->when;
	tp->undo_retrans++;
	// Which ACK will show whether this retransmission was lost too.
	TCP_SKB_CB(skb)->ack_seq = tp->snd_nxt;
	return 0;
}

void tcp_retransmit_lost(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	if (!tp->packets_out)
		return;
	if (!tp->lost_out)
		tp->retransmit_high = tp->snd_una;

	struct skbuff *skb, *hole = nullptr;
	u32 last_lost;
	if (tp->retransmit_hint) {
		skb = tp->retransmit_hint;
		last_lost = TCP_SKB_CB(skb)->end_seq;
		if (after(last_lost, tp->retransmit_high))
			last_lost = tp->retransmit_high;
	} else {
		skb = tcp_write_queue_head(sk);
		last_lost = tp->snd_una;
	}

	bool forward = false;
	for (; skb; skb = tcp_skb_is_last(sk, skb) ? nullptr : tcp_write_queue_next(sk, skb)) {
		if (skb == tcp_send_head(sk))
			break;
		if (!hole)
			tp->retransmit_hint = skb;
		if (tcp_packets_in_flight(tp) >= tp->snd_cwnd)
			return;

		if (!forward && !before(TCP_SKB_CB(skb)->seq, tp->retransmit_high)) {
			tp->retransmit_high = last_lost;
			if (!can_forward_retransmit(sk))
				break;
			// Forward retransmission starts at the first hole seen.
			if (hole) {
				skb = hole;
				hole = nullptr;
			}
			forward = true;
		}
		const u8 sacked = TCP_SKB_CB(skb)->sacked;
		int mib;
		if (forward) {
			if (!before(TCP_SKB_CB(skb)->seq, highest_sack_seq(tp)))
				break;
			mib = NET_MIB_TCPFORWARDRETRANS;
		} else if (!(sacked & TCPCB_LOST)) {
			if (!hole && !(sacked & (TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED)))
				hole = skb;
			continue;
		} else {
			last_lost = TCP_SKB_CB(skb)->end_seq;
			mib = icsk->ca_state != TCP_CA_Loss ? NET_MIB_TCPFASTRETRANS : NET_MIB_TCPSLOWSTARTRETRANS;
		}

		if (sacked & (TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS))
			continue;
		if (tcp_retransmit_segment(sk, skb))
			return;
		NET_INC_STATS_BH(sock_net(sk), mib);
		if (skb == tcp_write_queue_head(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	}
}

void tcp_retransmit_timeout(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (!tp->packets_out)
		return;
	// Counted in flight with nothing queued: there is nothing to resend.
	if (WARN_ON(skb_queue_empty(&sk->write_queue)))
		return;

	if (!tp->snd_wnd && !sock_flag(sk, SOCK_DEAD) && !in_states(sk, SYN_STATES)) {
		// The peer took back window it had offered: keep probing with the
		// head, without counting retransmissions, while it still answers.
		shrunk_window_warning(sk);
		if (tcp_time_stamp() - tp->ack_rcv_time > TCP_RTO_MAX) {
			tcp_abort_on_timeout(sk);
			return;
		}
		tcp_enter_loss_state(sk, 0);
		tcp_retransmit_segment(sk, tcp_write_queue_head(sk));
		sk_dst_reset(sk);
	} else {
		if (write_timeout(sk))
			return;
		if (icsk->retransmits == 0) {
			int mib;
			if (icsk->ca_state == TCP_CA_Disorder)
				mib = tcp_is_sack(tp) ? NET_MIB_TCPSACKFAILURES : NET_MIB_TCPRENOFAILURES;
			else if (icsk->ca_state == TCP_CA_Recovery)
				mib = tcp_is_sack(tp) ? NET_MIB_TCPSACKRECOVERYFAIL : NET_MIB_TCPRENORECOVERYFAIL;
			else if (icsk->ca_state == TCP_CA_Loss)
				mib = NET_MIB_TCPLOSSFAILURES;
			else
				mib = NET_MIB_TCPTIMEOUTS;
			NET_INC_STATS_BH(sock_net(sk), mib);
		}
		if (tcp_frto_usable(sk))
			tcp_frto_begin(sk);
		else
			tcp_enter_loss_state(sk, 0);

		if (tcp_retransmit_segment(sk, tcp_write_queue_head(sk))) {
			// Not sent (local congestion or a transient error): retry
			// soon, without backing off.
			if (!icsk->retransmits)
				icsk->retransmits = 1;
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, min_u32(icsk->rto, TCP_RESOURCE_PROBE_INTERVAL),
						  TCP_RTO_MAX);
			return;
		}
		icsk->backoff++;
		icsk->retransmits++;
	}

	icsk->rto = min_u32(icsk->rto << 1, TCP_RTO_MAX);
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, icsk->rto, TCP_RTO_MAX);
	if (retransmits_timed_out(sk, (unsigned int)sysctl_tcp_retries1 + 1))
		sk_dst_reset(sk);
}

void tcp_write_timer_expired(unsigned long data)
{
	struct sock *sk = (struct sock *)data;
	struct inet_conn_sock *icsk = inet_csk(sk);
	bh_lock_sock(sk);
	if (sock_owned_by_user(sk)) {
		sk_reset_timer(sk, &icsk->retransmit_timer, jiffies + TIMER_RETRY_OWNED);
	} else {
		if (sk->state != TCP_CLOSE && icsk->pending_timer) {
			if (time_after(icsk->xmit_timeout, jiffies)) {
				sk_reset_timer(sk, &icsk->retransmit_timer, icsk->xmit_timeout);
			} else {
				const u8 event = icsk->pending_timer;
				icsk->pending_timer = 0;
				if (event == ICSK_TIME_RETRANS)
					tcp_retransmit_timeout(sk);
				else if (event == ICSK_TIME_PROBE0)
					probe_timer(sk);
			}
		}
		mem_reclaim(sk);
	}
	bh_unlock_sock(sk);
	sock_put(sk);
}

void tcp_delayed_ack_expired(unsigned long data)
{
	struct sock *sk = (struct sock *)data;
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	bh_lock_sock(sk);
	if (sock_owned_by_user(sk)) {
		// The owner sends the ACK when it lets go of the socket.
		icsk->ack.ack_blocked = 1;
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_DELAYEDACKLOCKED);
		sk_reset_timer(sk, &icsk->delack_timer, jiffies + TCP_DELACK_MIN);
		bh_unlock_sock(sk);
		sock_put(sk);
		return;
	}
	mem_reclaim_partial(sk);
	if (sk->state != TCP_CLOSE && (icsk->ack.ack_pending & ICSK_ACK_TIMER)) {
		if (time_after(icsk->ack.ack_timeout, jiffies)) {
			sk_reset_timer(sk, &icsk->delack_timer, icsk->ack.ack_timeout);
		} else {
			icsk->ack.ack_pending &= ~ICSK_ACK_TIMER;
			if (!skb_queue_empty(&tp->ucopy.prequeue)) {
				// The reader that was to take these never ran.
				NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPSCHEDULERFAILED);
				while (struct skbuff *skb = __skb_dequeue(&tp->ucopy.prequeue))
					sk->backlog_rcv(sk, skb);
				tp->ucopy.prequeue_mem = 0;
			}
			if (inet_csk_ack_scheduled(sk)) {
				if (!icsk->ack.ack_pingpong) {
					icsk->ack.ato = min_u32(icsk->ack.ato << 1, icsk->rto);
				} else {
					// The application is not answering: stop waiting for it.
					icsk->ack.ack_pingpong = 0;
					icsk->ack.ato = TCP_ATO_MIN;
				}
				tcp_send_pure_ack(sk);
				NET_INC_STATS_BH(sock_net(sk), NET_MIB_DELAYEDACKS);
			}
		}
	}
	if (tcp_memory_pressure)
		mem_reclaim(sk);
	bh_unlock_sock(sk);
	sock_put(sk);
}

void tcp_keepalive_expired(unsigned long data)
{
	struct sock *sk = (struct sock *)data;
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	bh_lock_sock(sk);
	if (sock_owned_by_user(sk)) {
		inet_csk_reset_keepalive_timer(sk, TIMER_RETRY_OWNED);
	} else if (sk->state == TCP_LISTEN) {
		inet_csk_reqsk_queue_prune(sk, TCP_SYNQ_INTERVAL, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
	} else if (sk->state == TCP_FIN_WAIT2 && sock_flag(sk, SOCK_DEAD)) {
		// An orphan waiting for the peer's FIN: the part of its lifetime
		// past the TIME-WAIT length is spent in a TIME-WAIT record.
		const int tmo = tp->linger2 >= 0 ? tcp_fin_time(sk) - TCP_TIMEWAIT_LEN : 0;
		if (tmo > 0) {
			tcp_enter_time_wait(sk, TCP_FIN_WAIT2, tmo);
		} else {
			tcp_send_abort_reset(sk, GFP_ATOMIC);
			tcp_done(sk);
		}
	} else if (sock_flag(sk, SOCK_KEEPOPEN) && sk->state != TCP_CLOSE) {
		const u32 idle_limit = (u32)keepalive_time_when(tp);
		u32 next = idle_limit;
		bool rearm = true;
		if (!tp->packets_out && !tcp_send_head(sk)) {
			const u32 elapsed = tcp_time_stamp() - tp->ack_rcv_time;
			if (elapsed >= idle_limit) {
				if (icsk->probes_out >= keepalive_probes(tp)) {
					tcp_send_abort_reset(sk, GFP_ATOMIC);
					tcp_abort_on_timeout(sk);
					rearm = false;
				} else if (tcp_window_probe(sk) <= 0) {
					icsk->probes_out++;
					next = (u32)keepalive_intvl_when(tp);
				} else {
					next = TCP_RESOURCE_PROBE_INTERVAL;
				}
			} else {
				next = idle_limit - elapsed;
			}
			mem_reclaim(sk);
		}
		if (rearm)
			inet_csk_reset_keepalive_timer(sk, next);
	}
	bh_unlock_sock(sk);
	sock_put(sk);
}

void tcp_keepalive_switch(struct sock *sk, int val)
{
	if (sk->state == TCP_CLOSE || sk->state == TCP_LISTEN)
		return;
	if (val && !sock_flag(sk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(sk, (unsigned long)keepalive_time_when(tcp_sk(sk)));
	else if (!val)
		inet_csk_delete_keepalive_timer(sk);
}
}
