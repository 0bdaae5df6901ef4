// The two small records that stand in for a TCP socket at the edges of a
// connection: the pending request between the peer's SYN and its final
// ACK (what every segment to it gets, and the child made from it), and the
// TIME-WAIT record that replaces a closed socket (its entry and the state
// machine of the segments that reach it). Allocation, hashing and the
// death row's timing are the generic TIME-WAIT code's.
#include <net/tcp.h>
#include <net/ipv6.h>
#include <orvane/byteorder.h>
#include <orvane/gfp.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/time.h>

extern "C" {

struct tw_death_row tcp_death_row = {
	.twcal_hand = -1,
	.twcal_jiffie = 0,
	.twcal_timer = {.links = {nullptr, nullptr},
			.expiry = 0,
			.function = inet_twdr_twcal_tick,
			.data = (unsigned long)&tcp_death_row,
			.base_and_flags = nullptr},
	.twcal_row = {},
	.death_lock = __SPIN_LOCK_UNLOCKED(tcp_death_row.death_lock),
	.tw_count = 0,
	.period = TCP_TIMEWAIT_LEN / TW_SLOW_SLOTS,
	.thread_slots = 0,
	.twkill_work = {.data = 0,
			.entry = {&tcp_death_row.twkill_work.entry, &tcp_death_row.twkill_work.entry},
			.func = inet_twdr_twkill_work},
	.tw_timer = {.links = {nullptr, nullptr},
		     .expiry = 0,
		     .function = inet_twdr_hangman,
		     .data = (unsigned long)&tcp_death_row,
		     .base_and_flags = nullptr},
	.slot = 0,
	.cells = {},
	.hashinfo = &tcp_hashinfo,
	.sysctl_tw_recycle = 0,
	.sysctl_max_tw_buckets = 16384,
};

namespace {

// Whether a timestamp v, against the value r remembered at second t, is
// from an older incarnation and must be refused.
bool paws_reject(const struct tcp_rx_options *opt, bool rst)
{
	if ((s32)(opt->ts_recent - opt->rcv_tsval) <= 0)
		return false;
	const u32 now = get_seconds();
	if (now >= (u32)opt->ts_recent_stamp + TCP_PAWS_24DAYS)
		return false;
	// An old RST may still be believed once the old segments are gone.
	return !(rst && now >= (u32)opt->ts_recent_stamp + TCP_PAWS_MSL);
}

// [s_win, e_win) holds some of [seq, end_seq), or it is empty at the edge.
bool in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

inline bool has_options(const struct tcphdr *th) { return th->doff > (sizeof(struct tcphdr) >> 2); }

// Out of the listen table (and its counts), the listener's lock held.
void request_unlink(struct sock *sk, struct request_sock *req, struct request_sock **prev)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	write_lock(&queue->syn_wait_lock);
	*prev = req->dl_next;
	write_unlock(&queue->syn_wait_lock);
	struct listen_sock *lopt = queue->listen_opt;
	if (req->retrans == 0)
		lopt->qlen_young--;
	// The keepalive timer only prunes the table; nothing is left to prune.
	if (--lopt->qlen == 0)
		inet_csk_delete_keepalive_timer(sk);
}

void accept_queue_add(struct sock *sk, struct request_sock *req, struct sock *child)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	req->sk = child;
	sk->ack_backlog++;
	req->dl_next = nullptr;
	if (!queue->rskq_accept_head)
		queue->rskq_accept_head = req;
	else
		queue->rskq_accept_tail->dl_next = req;
	queue->rskq_accept_tail = req;
}

void request_drop(struct sock *sk, struct request_sock *req, struct request_sock **prev)
{
	request_unlink(sk, req, prev);
	const struct request_sock_ops *ops = req->rsk_ops;
	if (ops->destructor)
		ops->destructor(req);
	kmem_cache_free(ops->slab, req);
}

// The TIME-WAIT record is done with: off the death row and the tables.
enum tcp_tw_status tw_kill(struct tw_sock *tw, enum tcp_tw_status verdict)
{
	inet_twsk_deschedule(tw, &tcp_death_row);
	inet_twsk_put(tw);
	return verdict;
}

// Where an IPv6 socket's addresses go in its TIME-WAIT record, when the
// protocol's records have room for them past the TCP part.
u16 tw_ipv6_offset(const struct sock *sk)
{
	const struct timewait_sock_ops *ops = sk->prot_creator ? sk->prot_creator->twsk_prot : nullptr;
	constexpr size_t align = alignof(struct tw_ipv6_addrs);
	constexpr size_t off = (sizeof(struct tcp_tw_sock) + align - 1) & ~(align - 1);
	if (!ops || ops->twsk_obj_size < off + sizeof(struct tw_ipv6_addrs))
		return 0;
	return (u16)off;
}

} // namespace

int tcp_timewait_count(void) { return tcp_death_row.tw_count; }

void tcp_twsk_destructor(struct tw_sock *) {}

enum tcp_tw_status tcp_timewait_state_process(struct tw_sock *tw, struct skbuff *skb, const struct tcphdr *th)
{
	struct tcp_tw_sock *tcptw = tcp_twsk((struct sock *)tw);
	const u32 seq = TCP_SKB_CB(skb)->seq, end_seq = TCP_SKB_CB(skb)->end_seq;
	struct tcp_rx_options opt = {};
	bool paws = false;
	if (has_options(th) && tcptw->ts_recent_stamp) {
		tcp_parse_options(skb, &opt, 0);
		if (opt.saw_tstamp) {
			opt.ts_recent = tcptw->ts_recent;
			opt.ts_recent_stamp = tcptw->ts_recent_stamp;
			paws = paws_reject(&opt, th->rst);
		}
	}

	if (tw->substate == TCP_FIN_WAIT2) {
		// The checks of a socket in FIN-WAIT-2, over what was kept of it.
		if (paws || !in_window(seq, end_seq, tcptw->rcv_nxt, tcptw->rcv_nxt + tcptw->rcv_wnd))
			return TCP_TW_ACK;
		if (th->rst)
			return tw_kill(tw, TCP_TW_SUCCESS);
		if (th->syn && !before(seq, tcptw->rcv_nxt))
			return tw_kill(tw, TCP_TW_RST);
		if (!th->ack || !after(end_seq, tcptw->rcv_nxt) || end_seq == seq) {
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		// Data after our side closed, or more than the FIN: reset.
		if (!th->fin || end_seq != tcptw->rcv_nxt + 1)
			return tw_kill(tw, TCP_TW_RST);
		tw->substate = TCP_TIME_WAIT;
		tcptw->rcv_nxt = end_seq;
		if (opt.saw_tstamp) {
			tcptw->ts_recent_stamp = (s32)get_seconds();
			tcptw->ts_recent = opt.rcv_tsval;
		}
		if (tw->family == AF_INET && tcp_death_row.sysctl_tw_recycle && tcptw->ts_recent_stamp &&
		    tcp_ipv4_tw_remember_stamp(tw))
			inet_twsk_schedule(tw, &tcp_death_row, (int)tcptw->tw_lifetime, TCP_TIMEWAIT_LEN);
		else
			inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}

	// TIME-WAIT proper: only the exact next sequence, empty or a reset,
	// is in window.
	if (!paws && seq == tcptw->rcv_nxt && (seq == end_seq || th->rst)) {
		if (th->rst && sysctl_tcp_rfc1337 == 0)
			return tw_kill(tw, TCP_TW_SUCCESS);
		inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		if (opt.saw_tstamp) {
			tcptw->ts_recent = opt.rcv_tsval;
			tcptw->ts_recent_stamp = (s32)get_seconds();
		}
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}

	// A new connection's SYN may take the pair over, with an initial
	// sequence beyond anything the old one could still have in flight.
	if (th->syn && !th->rst && !th->ack && !paws &&
	    (after(seq, tcptw->rcv_nxt) || (opt.saw_tstamp && (s32)(tcptw->ts_recent - opt.rcv_tsval) < 0))) {
		u32 isn = tcptw->snd_nxt + 65535 + 2;
		if (isn == 0)
			isn++;
		TCP_SKB_CB(skb)->when = isn;
		return TCP_TW_SYN;
	}
	if (paws)
		NET_INC_STATS_BH(tw->net, NET_MIB_PAWSESTAB);
	if (th->rst) {
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}
	// A lost final ACK makes the peer repeat its FIN: keep waiting.
	if (paws || th->ack)
		inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
	return TCP_TW_ACK;
}

void tcp_enter_time_wait(struct sock *sk, int state, int timeo)
{
	const struct inet_conn_sock *icsk = inet_csk(sk);
	const struct tcp_control_block *tp = tcp_sk(sk);
	bool recycle = false;
	if (tcp_death_row.sysctl_tw_recycle && tp->rx_opt.ts_recent_stamp)
		recycle = icsk->af_ops->remember_stamp && icsk->af_ops->remember_stamp(sk);

	struct tw_sock *tw = nullptr;
	if (tcp_death_row.tw_count < tcp_death_row.sysctl_max_tw_buckets)
		tw = inet_twsk_alloc(sk, state);
	if (tw) {
		struct tcp_tw_sock *tcptw = tcp_twsk((struct sock *)tw);
		const int rto3 = (int)((icsk->rto << 2) - (icsk->rto >> 1));
		tcptw->rcv_wscale = tp->rx_opt.rcv_wscale;
		tcptw->rcv_nxt = tp->rcv_nxt;
		tcptw->snd_nxt = tp->snd_nxt;
		tcptw->rcv_wnd = tcp_receive_window(tp);
		tcptw->ts_recent = tp->rx_opt.ts_recent;
		tcptw->ts_recent_stamp = tp->rx_opt.ts_recent_stamp;
		if (sk->family == AF_INET6 && inet6_sk(sk)) {
			const u16 off = tw_ipv6_offset(sk);
			if (off) {
				const struct ipv6_pinfo *np = inet6_sk(sk);
				tw->ipv6_offset = off;
				inet6_twsk(tw)->daddr = np->daddr;
				inet6_twsk(tw)->rcv_saddr = np->rcv_saddr;
				tw->ipv6only = np->ipv6only;
			}
		}
		__inet_twsk_hashdance(tw, sk, &tcp_hashinfo);
		if (timeo < rto3)
			timeo = rto3;
		if (recycle) {
			tcptw->tw_lifetime = (u32)rto3;
		} else {
			tcptw->tw_lifetime = TCP_TIMEWAIT_LEN;
			if (state == TCP_TIME_WAIT)
				timeo = TCP_TIMEWAIT_LEN;
		}
		inet_twsk_schedule(tw, &tcp_death_row, timeo, TCP_TIMEWAIT_LEN);
		inet_twsk_put(tw);
	} else if (net_msg_warn && net_ratelimit()) {
		// The socket closes at once, without TIME-WAIT protection.
		printk("<6>TCP: time wait bucket table overflow\n");
	}
	tcp_metrics_save(sk);
	tcp_done(sk);
}

struct sock *tcp_check_req(struct sock *sk, struct skbuff *skb, struct request_sock *req,
			   struct request_sock **prev)
{
	const struct tcphdr *th = tcp_hdr(skb);
	struct tcp_request_sock *treq = tcp_rsk(req);
	const u32 seq = TCP_SKB_CB(skb)->seq, end_seq = TCP_SKB_CB(skb)->end_seq;
	__be32 flg = tcp_flag_word(th) & cpu_to_be32(TCP_FLAG_RST | TCP_FLAG_SYN | TCP_FLAG_ACK);
	struct tcp_rx_options opt = {};
	bool paws = false;
	if (has_options(th)) {
		tcp_parse_options(skb, &opt, 0);
		if (opt.saw_tstamp) {
			// The request keeps no time: it was stored about when the
			// first of its SYN-ACKs went out.
			opt.ts_recent = req->ts_recent;
			const unsigned int doublings = req->retrans < 30 ? req->retrans : 30;
			opt.ts_recent_stamp = (s32)(get_seconds() - ((u32)(TCP_TIMEOUT_INIT / 1000) << doublings));
			paws = paws_reject(&opt, th->rst);
		}
	}

	// The peer did not hear our SYN-ACK.
	if (seq == treq->peer_iss && flg == cpu_to_be32(TCP_FLAG_SYN) && !paws) {
		req->rsk_ops->rtx_syn_ack(sk, req);
		return nullptr;
	}
	if ((flg & cpu_to_be32(TCP_FLAG_ACK)) && TCP_SKB_CB(skb)->ack_seq != treq->own_iss + 1)
		return sk;
	if (paws || !in_window(seq, end_seq, treq->peer_iss + 1, treq->peer_iss + 1 + req->rcv_wnd)) {
		if (!(flg & cpu_to_be32(TCP_FLAG_RST)))
			req->rsk_ops->send_ack(skb, req);
		if (paws)
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_PAWSESTAB);
		return nullptr;
	}
	if (opt.saw_tstamp && !after(seq, treq->peer_iss + 1))
		req->ts_recent = opt.rcv_tsval;
	// The SYN of the peer's ISN lies before the window.
	if (seq == treq->peer_iss)
		flg &= ~cpu_to_be32(TCP_FLAG_SYN);

	if (flg & cpu_to_be32(TCP_FLAG_RST | TCP_FLAG_SYN)) {
		TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_ATTEMPTFAILS);
	} else {
		if (!(flg & cpu_to_be32(TCP_FLAG_ACK)))
			return nullptr;
		// Deferred accept: a bare ACK waits for data (or for the
		// SYN-ACK's retransmissions to run out).
		if (req->retrans < inet_csk(sk)->accept_queue.rskq_defer_accept && end_seq == treq->peer_iss + 1) {
			inet_rsk(req)->final_ack_seen = 1;
			return nullptr;
		}
		struct sock *child = inet_csk(sk)->af_ops->syn_recv_sock(sk, skb, req, nullptr);
		if (child) {
			request_unlink(sk, req, prev);
			accept_queue_add(sk, req, child);
			return child;
		}
		if (!sysctl_tcp_abort_on_overflow) {
			// A retransmitted ACK may find room.
			inet_rsk(req)->final_ack_seen = 1;
			return nullptr;
		}
	}

	NET_INC_STATS_BH(sock_net(sk), NET_MIB_EMBRYONICRSTS);
	if (!(flg & cpu_to_be32(TCP_FLAG_RST)))
		req->rsk_ops->send_reset(sk, skb);
	request_drop(sk, req, prev);
	return nullptr;
}

struct sock *tcp_create_openreq_child(struct sock *sk, struct request_sock *req, struct skbuff *skb)
{
	struct sock *newsk = inet_csk_clone(sk, req, GFP_ATOMIC);
	if (!newsk)
		return nullptr;
	const struct inet_request_sock *ireq = inet_rsk(req);
	const struct tcp_request_sock *treq = tcp_rsk(req);
	struct inet_conn_sock *newicsk = inet_csk(newsk);
	struct tcp_control_block *newtp = tcp_sk(newsk);

	newtp->predict_word = 0;
	newtp->rcv_nxt = newtp->rcv_wnd_base = newtp->read_seq = treq->peer_iss + 1;
	newtp->snd_nxt = newtp->snd_una = newtp->snd_small_end = newtp->snd_up = treq->own_iss + 1;
	skb_queue_head_init(&newtp->ucopy.prequeue);
	newtp->ucopy.reader_task = nullptr;
	newtp->ucopy.reader_iov = nullptr;
	newtp->ucopy.prequeue_mem = 0;
	newtp->ucopy.reader_len = 0;
	newtp->snd_wl1 = treq->peer_iss;

	newtp->srtt = 0;
	newtp->mdev = TCP_TIMEOUT_INIT;
	newicsk->rto = TCP_TIMEOUT_INIT;
	newtp->packets_out = 0;
	newtp->retrans_out = 0;
	newtp->sacked_out = 0;
	newtp->fack_count = 0;
	newtp->snd_ssthresh = 0x7fffffff;
	newtp->snd_cwnd = 2;
	newtp->snd_cwnd_cnt = 0;
	newtp->bytes_acked = 0;
	newtp->frto_stage = 0;
	newtp->frto_high_mark = 0;

	newicsk->ca_ops = &tcp_init_cc_methods;
	tcp_set_ca_state(newsk, TCP_CA_Open);
	tcp_init_xmit_timers(newsk);
	skb_queue_head_init(&newtp->out_of_order_queue);
	newtp->write_seq = newtp->pushed_seq = treq->own_iss + 1;

	newtp->rx_opt.saw_tstamp = 0;
	newtp->rx_opt.dsack = 0;
	newtp->rx_opt.num_sacks = 0;
	newtp->urg_state = 0;

	if (sock_flag(newsk, SOCK_KEEPOPEN))
		inet_csk_reset_keepalive_timer(newsk, (unsigned long)keepalive_time_when(newtp));

	newtp->rx_opt.tstamp_ok = ireq->ts_agreed;
	newtp->rx_opt.sack_ok = ireq->sack_agreed;
	if (newtp->rx_opt.sack_ok && sysctl_tcp_fack)
		newtp->rx_opt.sack_ok |= TCP_FACK_ENABLED;
	newtp->window_clamp = req->window_clamp;
	newtp->rcv_wnd_limit = newtp->rcv_wnd = req->rcv_wnd;
	newtp->rx_opt.wscale_ok = ireq->wscale_agreed;
	if (newtp->rx_opt.wscale_ok) {
		newtp->rx_opt.snd_wscale = ireq->peer_wscale;
		newtp->rx_opt.rcv_wscale = ireq->own_wscale;
	} else {
		newtp->rx_opt.snd_wscale = newtp->rx_opt.rcv_wscale = 0;
		if (newtp->window_clamp > 65535)
			newtp->window_clamp = 65535;
	}
	newtp->snd_wnd = (u32)be16_to_cpu(tcp_hdr(skb)->window) << newtp->rx_opt.snd_wscale;
	newtp->max_window = newtp->snd_wnd;

	if (newtp->rx_opt.tstamp_ok) {
		newtp->rx_opt.ts_recent = req->ts_recent;
		newtp->rx_opt.ts_recent_stamp = (s32)get_seconds();
		newtp->header_len = sizeof(struct tcphdr) + TCPOLEN_TSTAMP_ALIGNED;
	} else {
		newtp->rx_opt.ts_recent_stamp = 0;
		newtp->header_len = sizeof(struct tcphdr);
	}
	if (skb->len >= TCP_MSS_DEFAULT + (u32)newtp->header_len)
		newicsk->ack.last_seg_size = (u16)(skb->len - newtp->header_len);
	newtp->rx_opt.mss_clamp = req->mss;
	newtp->ecn_flags = ireq->ecn_agreed ? TCP_ECN_OK : 0;

	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_PASSIVEOPENS);
	return newsk;
}

// The child comes locked from the handshake and leaves unlocked.
int tcp_child_process(struct sock *parent, struct sock *child, struct skbuff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	int ret = 0;
	const int state = child->state;
	if (!sock_owned_by_user(child)) {
		ret = tcp_rcv_state_process(child, skb, tcp_hdr(skb), skb->len);
		// The handshake completed: wake accept.
		if (state == TCP_SYN_RECV && child->state != state)
			parent->data_ready(parent, 0);
	} else {
		sk_add_backlog(child, skb);
	}
	bh_unlock_sock(child);
	sock_put(child);
	return ret;
}
}
