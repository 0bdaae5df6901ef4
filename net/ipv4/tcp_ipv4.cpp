// net/ipv4/tcp_ipv4.cpp: TCP over IPv4. The receive entry of protocol 6,
// ICMP errors quoting a segment, SYNs on a listener and the end of the
// handshake, the active open, the socket constructor and destructor, and
// the stateless replies (reset, ACK) for segments without a full socket.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/filter.h>
#include <orvane/hardirq.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/pagemap.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/time.h>
#include <orvane/uio.h>
#include <orvane/wait.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <asm/checksum.h>
#include <net/dualstack.h>
#include <net/icmp.h>
#include <net/inet_common.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/protocol.h>
#include <net/route.h>
#include <net/secure_seq.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <net/checksum.h>
#include <net/xfrm.h>

namespace {

// The pseudo-header sum of a segment, not folded.
__wsum tcp_v4_pseudo(__be32 saddr, __be32 daddr, u32 len, __wsum sum)
{
	// Left unfolded, so that the software check can go on adding the segment to it.
	return inet_pseudo_sum(saddr, daddr, len, IPPROTO_TCP, sum);
}

__sum16 tcp_v4_check(u32 len, __be32 saddr, __be32 daddr, __wsum base)
{
	// Gives the folded and complemented sum. With base covering a received segment, its check
	// field included, zero means intact. With base 0 it covers the pseudo-header alone, and
	// callers complement it again to get a seed.
	return csum_tcpudp_magic(saddr, daddr, len, IPPROTO_TCP, base);
}

int inet_iif(const struct skbuff *skb) { return skb_ip_dst(skb)->rt_iif; }

struct net_namespace *skb_route_net(const struct skbuff *skb) { return dev_net(skb->dst->dev); }

// A complete check of a segment whose sum is still pending; 0 when good.
int tcp_checksum_complete(struct skbuff *skb)
{
	return !skb_csum_unnecessary(skb) && __skb_checksum_complete(skb);
}

void tcp_reqsk_free(struct request_sock *req)
{
	// The destructor releases what the request owns, here its IP options, before the memory goes
	// back to the slab.
	const struct request_sock_ops *ops = req->rsk_ops;
	if (ops->destructor)
		ops->destructor(req);
	kmem_cache_free(ops->slab, req);
}

// The route's per-peer record, bound to it on first need.
struct inet_peer *route_peer(struct ip_dst *rt)
{
	// Binding can fail, so the result may still be null and callers test it.
	if (!rt->peer)
		rt_bind_peer(rt, 1);
	return rt->peer;
}

// Hands the segment to a reader blocked in a receive call; false when
// nobody waits (or low latency is asked), and the caller processes it.
bool tcp_prequeue(struct sock *sk, struct skbuff *skb)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	if (sysctl_tcp_low_latency || !tp->ucopy.reader_task)
		return false;
	// From here on the queue owns skb, so the result is true even if everything is processed at
	// once below.
	__skb_queue_tail(&tp->ucopy.prequeue, skb);
	tp->ucopy.prequeue_mem += (int)skb->truesize;
	if (tp->ucopy.prequeue_mem > sk->rcvbuf) {
		// The reader is not keeping up: process everything here.
		struct skbuff *skb1;
		while ((skb1 = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr) {
			// backlog_rcv is tcp_v4_do_rcv: the segments are processed and not lost, whatever the
			// counter's name suggests.
			sk->backlog_rcv(sk, skb1);
			NET_INC_STATS_BH(sock_net(sk), NET_MIB_TCPPREQUEUEDROPPED);
		}
		tp->ucopy.prequeue_mem = 0;
	} else if (skb_queue_len(&tp->ucopy.prequeue) == 1) {
		// Only the first segment wakes the reader; later ones join the queue it will find.
		if (sk->sleep)
			wake_up_interruptible(sk->sleep);
		// Acknowledging is left to the reader. If it is late, the timer sends the ACK before the
		// peer's shortest retransmission timeout: with a minimum of 200, after 150.
		if (!inet_csk_ack_scheduled(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, (3 * tcp_rto_min(sk)) / 4, TCP_RTO_MAX);
	}
	return true;
}

// Takes a request out of a listener's table without a word to the peer.
void tcp_reqsk_drop_silently(struct sock *sk, struct request_sock *req, struct request_sock **prev)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	struct listen_sock *lopt = queue->listen_opt;
	// The lock covers just the unlinking, for those who walk the table. The counters below rely on
	// the caller holding the listener's lock.
	write_lock(&queue->syn_wait_lock);
	*prev = req->dl_next;
	write_unlock(&queue->syn_wait_lock);
	if (--lopt->qlen == 0)
		inet_csk_delete_keepalive_timer(sk);
	// A request is young until its SYN-ACK is first repeated, so only an unrepeated one is taken
	// off qlen_young.
	if (req->retrans == 0)
		lopt->qlen_young--;
	tcp_reqsk_free(req);
}

// "Fragmentation needed": follow the path MTU down and resend what no
// longer fits.
void tcp_v4_mtu_reduced(struct sock *sk, u32 mtu)
{
	struct ipv4_sock *inet = inet_sk(sk);
	if (sk->state == TCP_LISTEN)
		return;
	struct dst *dst = __sk_dst_check(sk, 0);
	if (!dst)
		return;
	if (dst->ops && dst->ops->update_pmtu)
		dst->ops->update_pmtu(dst, mtu);
	// Read back after the update: the route decides which value it accepts, and the resizing works
	// with that one, not with the number from the message.
	u32 route_mtu = dst_metric(dst, RTAX_MTU);
	bool locked = dst_metric(dst, RTAX_LOCK) & (1u << RTAX_MTU);
	// The path asks for less than the route grants while fragmentation is forbidden. This is kept
	// as a soft error, in case the connection does not recover.
	if (mtu < route_mtu &&
	    (inet->pmtudisc == IP_PMTUDISC_DO || (inet->pmtudisc == IP_PMTUDISC_WANT && !locked)))
		sk->err_soft = EMSGSIZE;
	// If pmtu_cookie is already at or below the route's MTU, the segments fit and nothing is
	// resent.
	if (inet->pmtudisc != IP_PMTUDISC_DONT && inet_csk(sk)->pmtu_cookie > route_mtu) {
		tcp_sync_mss(sk, route_mtu);
		tcp_simple_retransmit(sk);
	}
}

// An unreachable network or host for the oldest segment: one backoff
// step was too much, take it back.
void tcp_v4_undo_backoff(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct skbuff *head = tcp_write_queue_head(sk);
	if (!head)
		return;
	icsk->backoff--;
	// srtt is stored times eight. With srtt 800, rttvar 200 and the backoff falling from 3 to 2,
	// the timeout is (100 + 200) << 2 = 1200.
	u32 rto = ((tp->srtt >> 3) + tp->rttvar) << icsk->backoff;
	icsk->rto = rto < TCP_RTO_MAX ? rto : TCP_RTO_MAX;
	u32 elapsed = tcp_time_stamp() - TCP_SKB_CB(head)->when;
	// The rest of the shortened timeout, never below zero: an rto of 1200 with 500 elapsed leaves
	// 700. If it has run out, the segment is resent at once, or a little later when a process owns
	// the socket.
	u32 remaining = icsk->rto - (icsk->rto < elapsed ? icsk->rto : elapsed);
	if (remaining)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, remaining, TCP_RTO_MAX);
	else if (sock_owned_by_user(sk))
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, HZ / 20, TCP_RTO_MAX);
	else
		tcp_retransmit_timeout(sk);
}

// The TIME-WAIT case: the record's verdict decides. Returns the listener
// that takes over a SYN (with a reference), or null when the segment is
// done with (freed).
struct sock *tcp_v4_timewait_rcv(struct tw_sock *tw, struct skbuff *skb, bool *no_socket)
{
	struct tcphdr *th = tcp_hdr(skb);
	const struct iphdr *iph = ip_hdr(skb);
	if (!xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb)) {
		inet_twsk_put(tw);
		kfree_skb(skb);
		return nullptr;
	}
	if (skb->len < (unsigned int)th->doff << 2 || tcp_checksum_complete(skb)) {
		TCP_INC_STATS_BH(skb_route_net(skb), TCP_MIB_INERRS);
		inet_twsk_put(tw);
		kfree_skb(skb);
		return nullptr;
	}
	switch (tcp_timewait_state_process(tw, skb, th)) {
	case TCP_TW_SYN: {
		struct sock *sk2 = __inet_lookup_listener(skb_route_net(skb), &tcp_hashinfo, iph->daddr,
							 be16_to_cpu(th->dest), inet_iif(skb));
		// The old record goes at once, so that the new connection can use the same addresses and
		// ports. Without a listener the SYN is answered with an ACK.
		if (sk2) {
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return sk2;
		}
	}
		[[fallthrough]];
	case TCP_TW_ACK: {
		struct tcp_tw_sock *tcptw = tcp_twsk((struct sock *)tw);
		// The window is shifted here because tcp_ipv4_send_ack writes it into the header as given.
		tcp_ipv4_send_ack(skb, tcptw->snd_nxt, tcptw->rcv_nxt, tcptw->rcv_wnd >> tcptw->rcv_wscale,
				  tcptw->ts_recent, tw->bound_dev_if, tw->transparent ? IP_REPLY_ARG_NOSRCCHECK : 0);
		inet_twsk_put(tw);
		kfree_skb(skb);
		return nullptr;
	}
	case TCP_TW_RST:
		*no_socket = true;
		// skb is left alive for tcp_v4_no_socket, which the caller runs when the flag is set.
		return nullptr;
	case TCP_TW_SUCCESS:
		break;
	}
	kfree_skb(skb);
	return nullptr;
}

// No socket wants the segment. Port 179 traffic is never offered nor
// answered; the diverter may take the rest before a reset is considered.
void tcp_v4_no_socket(struct skbuff *skb)
{
	struct tcphdr *th = tcp_hdr(skb);
	if (th->source == cpu_to_be16(179) || th->dest == cpu_to_be16(179))
		goto discard;
	if (inet_dualstack_handler(IPPROTO_TCP, skb) == 0)
		goto discard;
	if (!xfrm4_policy_check(nullptr, XFRM_DIR_IN, skb))
		goto discard;
	// A damaged segment is only counted: its ports may be wrong, and a reset could hit another
	// connection.
	if (skb->len < (unsigned int)th->doff << 2 || tcp_checksum_complete(skb))
		TCP_INC_STATS_BH(skb_route_net(skb), TCP_MIB_INERRS);
	else
		tcp_ipv4_send_reset(nullptr, skb);
discard:
	kfree_skb(skb);
}

// A SYN-RECEIVED request, a socket of the connection that was made
// meanwhile (locked), or the listener itself: the target of a segment.
// Null: the segment is to be freed.
// Returns a socket other than the listener locked, for tcp_child_process to release.
struct sock *tcp_v4_listen_target(struct sock *sk, struct skbuff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	struct tcphdr *th = tcp_hdr(skb);
	const struct iphdr *iph = ip_hdr(skb);
	struct request_sock **prev;
	struct request_sock *req = inet_csk_search_req(sk, &prev, th->source, iph->saddr, iph->daddr);
	// A pending request is matched first; tcp_check_req then decides whether the segment completes
	// its handshake.
	if (req)
		return tcp_check_req(sk, skb, req, prev);

	// The caller's lookup found only the listener, but the request may have become a connection
	// since then.
	struct sock *nsk = __inet_lookup_established(sock_net(sk), &tcp_hashinfo, iph->saddr, th->source,
						     iph->daddr, be16_to_cpu(th->dest), inet_iif(skb));
	if (nsk) {
		if (nsk->state != TCP_TIME_WAIT) {
			bh_lock_sock(nsk);
			return nsk;
		}
		// A TIME-WAIT record is no full socket and cannot be locked as one, so its reference is
		// put and the segment dropped.
		inet_twsk_put(inet_twsk(nsk));
		return nullptr;
	}
	return sk;
}

} // namespace

extern "C" {

struct inet_hashinfo tcp_hashinfo;
EXPORT_SYMBOL(tcp_hashinfo);

void tcp_v4_send_check(struct sock *sk, int len, struct skbuff *skb)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct tcphdr *th = tcp_hdr(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		// The device finishes the sum. The second complement undoes the one in csum_tcpudp_magic
		// and leaves the plain pseudo-header sum as seed; csum_start and csum_offset tell where to
		// begin and where to store.
		th->check = (__sum16)~tcp_v4_check((u32)len, inet->saddr, inet->daddr, 0);
		skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
		skb->csum_offset = __builtin_offsetof(struct tcphdr, check);
	} else {
		// skb->csum stands for the payload and the header is added here. The check field is summed
		// too, so it must be zero at this point.
		th->check = tcp_v4_check((u32)len, inet->saddr, inet->daddr,
					 csum_partial(th, th->doff << 2, skb->csum));
	}
}
EXPORT_SYMBOL(tcp_v4_send_check);

int tcp_ipv4_gso_send_check(struct skbuff *skb)
{
	// The check field is written below, so the bare header must be in the linear part.
	if (!pskb_may_pull(skb, sizeof(struct tcphdr)))
		return -EINVAL;
	const struct iphdr *iph = ip_hdr(skb);
	struct tcphdr *th = tcp_hdr(skb);
	th->check = 0;
	// The same seed as in the partial case of tcp_v4_send_check, with the addresses from the IP
	// header, as there is no socket to ask.
	th->check = (__sum16)~tcp_v4_check(skb->len, iph->saddr, iph->daddr, 0);
	skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
	skb->csum_offset = __builtin_offsetof(struct tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

struct skbuff **tcp4_gro_receive(struct skbuff **head, struct skbuff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	// The IPv4 layer took its 20 bytes just before this point.
	unsigned int off = (unsigned int)cb->data_offset - sizeof(struct iphdr);
	// The headers may sit in the first page fragment and not at skb->data, so the address comes
	// from whichever holds them.
	const struct iphdr *iph =
		cb->frag0 ? (const struct iphdr *)((char *)cb->frag0 + off) : (const struct iphdr *)(skb->data + off);
	unsigned int len = skb->len - (unsigned int)cb->data_offset;
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		// The device summed the bytes, and with the pseudo-header the result must be zero. A
		// mismatch falls through: the segment is not merged, and the ordinary receive path judges
		// it.
		if (!tcp_v4_check(len, iph->saddr, iph->daddr, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			break;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		cb->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive(head, skb);
}

int tcp4_gro_complete(struct skbuff *skb)
{
	const struct iphdr *iph = ip_hdr(skb);
	struct tcphdr *th = tcp_hdr(skb);
	u32 len = skb->len - (u32)(skb_transport_header(skb) - skb->data);
	// The checksum of the first segment no longer fits the merged one. It is replaced by a seed
	// over the new length, so that the packet can be split and summed again.
	th->check = (__sum16)~tcp_v4_check(len, iph->saddr, iph->daddr, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	return tcp_gro_complete(skb);
}

struct sock *tcp_ctl_sock(struct net_namespace *net) { return net->ipv4.tcp_sock; }

void tcp_ipv4_send_reset(struct sock *sk, struct skbuff *skb)
{
	const struct tcphdr *th = tcp_hdr(skb);
	// A reset is never answered, and only segments for us get one.
	if (th->rst || skb_ip_dst(skb)->rt_type != ROUTE_LOCAL)
		return;
	struct tcphdr rep = {};
	rep.dest = th->source;
	rep.source = th->dest;
	rep.doff = sizeof(rep) / 4;
	rep.rst = 1;
	// The reset must look valid to the peer. It uses the number the peer's ACK expects, or else
	// acknowledges all that was sent: a bare SYN with seq 5000 gets ack_seq 5001.
	if (th->ack) {
		rep.seq = th->ack_seq;
	} else {
		rep.ack = 1;
		rep.ack_seq = cpu_to_be32(be32_to_cpu(th->seq) + th->syn + th->fin + skb->len - (th->doff << 2));
	}
	struct iovec iov = {&rep, sizeof(rep)};
	struct ip_reply_arg arg = {};
	arg.iov = &iov;
	arg.iovlen = 1;
	// Only the pseudo-header is summed here, with the addresses swapped for the reply. csumoffset
	// counts 16-bit words, so byte 16 of the header becomes 8.
	arg.csum = tcp_v4_pseudo(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, sizeof(rep), 0);
	arg.csumoffset = __builtin_offsetof(struct tcphdr, check) / 2;
	arg.flags = sk && inet_sk(sk)->transparent ? IP_REPLY_ARG_NOSRCCHECK : 0;
	struct net_namespace *net = skb_route_net(skb);
	// The namespace's control socket sends the reply, since sk may be null.
	ip_reply_send(tcp_ctl_sock(net), skb, &arg, sizeof(rep));
	TCP_INC_STATS_BH(net, TCP_MIB_OUTSEGS);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTRSTS);
}

// Builds an ACK from plain numbers for connections without a full socket, TIME-WAIT records and
// open requests. win goes out as given, so a scaled window must be shifted by the caller. A ts of
// 0 leaves out the option and shortens the segment from 32 to 20 bytes.
void tcp_ipv4_send_ack(struct skbuff *skb, u32 seq, u32 ack, u32 win, u32 ts, int oif, int reply_flags)
{
	const struct tcphdr *th = tcp_hdr(skb);
	struct {
		struct tcphdr th;
		__be32 opt[TCPOLEN_TSTAMP_ALIGNED / 4];
	} rep = {};
	unsigned int len = sizeof(rep.th);
	rep.th.dest = th->source;
	rep.th.source = th->dest;
	rep.th.seq = cpu_to_be32(seq);
	rep.th.ack_seq = cpu_to_be32(ack);
	rep.th.ack = 1;
	rep.th.window = cpu_to_be16((u16)win);
	if (ts) {
		rep.opt[0] = cpu_to_be32(TCP_TIMESTAMP_WORD);
		rep.opt[1] = cpu_to_be32(tcp_time_stamp());
		rep.opt[2] = cpu_to_be32(ts);
		len += TCPOLEN_TSTAMP_ALIGNED;
	}
	rep.th.doff = len / 4;
	struct iovec iov = {&rep, len};
	struct ip_reply_arg arg = {};
	arg.iov = &iov;
	arg.iovlen = 1;
	arg.csum = tcp_v4_pseudo(ip_hdr(skb)->daddr, ip_hdr(skb)->saddr, len, 0);
	arg.csumoffset = __builtin_offsetof(struct tcphdr, check) / 2;
	arg.flags = reply_flags;
	if (oif)
		arg.bound_dev_if = oif;
	struct net_namespace *net = skb_route_net(skb);
	ip_reply_send(tcp_ctl_sock(net), skb, &arg, len);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTSEGS);
}

void tcp_ipv4_req_send_ack(struct skbuff *skb, struct request_sock *req)
{
	// Each side's SYN took one sequence number, hence the + 1 on both. A zero ts_recent means that
	// no timestamps were agreed.
	tcp_ipv4_send_ack(skb, tcp_rsk(req)->own_iss + 1, tcp_rsk(req)->peer_iss + 1, req->rcv_wnd, req->ts_recent, 0,
			  inet_rsk(req)->skip_source_check ? IP_REPLY_ARG_NOSRCCHECK : 0);
}

void tcp_ipv4_req_destructor(struct request_sock *req)
{
	kfree(inet_rsk(req)->opt);
	// The request no longer owns the options. tcp_v4_syn_recv_sock uses the same null to keep this
	// function from freeing options it has moved.
	inet_rsk(req)->opt = nullptr;
}

// Uses up the caller's reference to dst whether or not the packet goes out; with a null dst it
// looks up a route itself. Returns 0 once the SYN-ACK was handed on.
int tcp_ipv4_send_synack_route(struct sock *sk, struct request_sock *req, struct dst *dst)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	int err = -1;
	if (!dst && (dst = inet_csk_route_req(sk, req)) == nullptr)
		return -1;
	struct skbuff *skb = tcp_make_synack(sk, dst, req);
	if (skb) {
		struct tcphdr *th = tcp_hdr(skb);
		th->check = tcp_v4_check(skb->len, ireq->loc_addr, ireq->rmt_addr, csum_partial(th, (int)skb->len, skb->csum));
		err = ip_build_and_send_pkt(skb, sk, ireq->loc_addr, ireq->rmt_addr, ireq->opt);
		// Congestion notified: the SYN-ACK went out.
		if (err == NET_XMIT_CN)
			err = 0;
	}
	dst_release(dst);
	return err;
}

int tcp_ipv4_rtx_synack(struct sock *sk, struct request_sock *req)
{
	// The request keeps no route, so a repeated SYN-ACK looks it up afresh.
	return tcp_ipv4_send_synack_route(sk, req, nullptr);
}

// Returns 0 even when the SYN is dropped. tcp_rcv_state_process then frees the segment without a
// reset, and the peer can try again.
int tcp_v4_conn_request(struct sock *sk, struct skbuff *skb)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct listen_sock *lopt = icsk->accept_queue.listen_opt;
	struct ip_dst *rt = skb_ip_dst(skb);
	struct tcphdr *th = tcp_hdr(skb);
	__be32 saddr = ip_hdr(skb)->saddr, daddr = ip_hdr(skb)->daddr;
	// A TIME-WAIT record that handed the SYN over suggests the ISN.
	u32 isn = TCP_SKB_CB(skb)->when;
	struct dst *dst = nullptr;
	struct inet_peer *peer = nullptr;

	if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return 0;
	// The shift is nonzero once qlen reaches a power of two: with max_qlen_log 8, at 256 requests.
	// A SYN with a number from TIME-WAIT may pass this limit.
	if ((!lopt || (lopt->qlen >> lopt->max_qlen_log)) && !isn)
		return 0;
	// The accept queue is over its limit and more than one fresh handshake is already heading for
	// it, so another would hardly find room.
	if (sk->ack_backlog > sk->max_ack_backlog && lopt && lopt->qlen_young > 1)
		return 0;

	struct request_sock *req = (struct request_sock *)kmem_cache_alloc(tcp_request_sock_ops.slab, GFP_ATOMIC);
	if (!req)
		return 0;
	req->rsk_ops = &tcp_request_sock_ops;
	req->dl_next = nullptr;
	req->sk = nullptr;
	req->retrans = 0;
	req->expires = 0;
	req->window_clamp = 0;
	struct inet_request_sock *ireq = inet_rsk(req);
	// Must be null before any jump to tcp_reqsk_free: slab memory comes uninitialised, and the
	// destructor frees whatever is here.
	ireq->opt = nullptr;

	{
		// Parsed into a local record, so that one peer's SYN does not alter the listener's own
		// options.
		struct tcp_rx_options tmp_opt = {};
		tcp_clear_options(&tmp_opt);
		tmp_opt.mss_clamp = TCP_MSS_DEFAULT;
		tmp_opt.user_mss = tcp_sk(sk)->rx_opt.user_mss;
		tcp_parse_options(skb, &tmp_opt, 0);
		tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;

		req->rcv_wnd = 0;
		req->cookie_ts = 0;
		tcp_rsk(req)->peer_iss = TCP_SKB_CB(skb)->seq;
		req->mss = tmp_opt.mss_clamp;
		req->ts_recent = tmp_opt.saw_tstamp ? tmp_opt.rcv_tsval : 0;
		ireq->ts_agreed = tmp_opt.tstamp_ok;
		ireq->sack_agreed = tmp_opt.sack_ok ? 1 : 0;
		ireq->wscale_agreed = tmp_opt.wscale_ok;
		ireq->peer_wscale = tmp_opt.snd_wscale;
		ireq->own_wscale = 0;
		ireq->final_ack_seen = 0;
		ireq->ecn_agreed = 0;
		ireq->rmt_port = th->source;
		ireq->loc_port = th->dest;
		ireq->loc_addr = daddr;
		ireq->rmt_addr = saddr;
		ireq->skip_source_check = inet_sk(sk)->transparent;

		struct ip_option_set *opt = &IPCB(skb)->opt;
		if (opt->optlen) {
			// If memory or the conversion fails, opt stays null and the handshake goes on without
			// IP options.
			auto *dopt = (struct ip_option_set *)kmalloc(sizeof(struct ip_option_set) + opt->optlen, GFP_ATOMIC);
			if (dopt && ip_options_reply(dopt, skb)) {
				kfree(dopt);
				dopt = nullptr;
			}
			ireq->opt = dopt;
		}

		if (sysctl_tcp_ecn && th->ece && th->cwr)
			ireq->ecn_agreed = 1;

		// Zero means an ordinary SYN: the checks for old duplicates and a crowded table apply, and
		// a fresh number is made. A number from TIME-WAIT skips all of this.
		if (!isn) {
			if (tmp_opt.saw_tstamp && tcp_death_row.sysctl_tw_recycle &&
			    (dst = inet_csk_route_req(sk, req)) != nullptr &&
			    (peer = route_peer((struct ip_dst *)dst)) != nullptr && peer->daddr == saddr) {
				// This peer was seen within TCP_PAWS_MSL with a clearly later timestamp, so the
				// SYN is taken for an old duplicate.
				if ((u32)get_seconds() < peer->tcp_ts_stamp + TCP_PAWS_MSL &&
				    (s32)(peer->tcp_ts - req->ts_recent) > TCP_PAWS_WINDOW) {
					NET_INC_STATS_BH(sock_net(sk), NET_MIB_PAWSPASSIVE);
					goto drop_and_release;
				}
			} else if (!sysctl_tcp_syncookies &&
				   (sysctl_max_syn_backlog - (lopt ? lopt->qlen : 0) < (sysctl_max_syn_backlog >> 2)) &&
				   (!peer || !peer->tcp_ts_stamp) && (!dst || !dst_metric(dst, RTAX_RTT))) {
				// Without SYN cookies, the last quarter of the table is
				// kept for peers proven to be alive.
				if (net_msg_warn && net_ratelimit())
					printk("<7>TCP: drop open request from %pI4/%u\n", &saddr,
					       (unsigned int)be16_to_cpu(th->source));
				// With a limit of 1024 and a shift of two, this begins at 769 requests: 1024 - 769
				// = 255, below 256. A recorded timestamp or a measured round-trip time is the
				// proof.
				goto drop_and_release;
			}
			isn = secure_tcpv4_isn(daddr, saddr, th->dest, th->source);
		}
	}
	tcp_rsk(req)->own_iss = isn;

	// The call has used up dst even if it failed, so the jump goes past dst_release. The request
	// is hashed only after the SYN-ACK went out.
	if (tcp_ipv4_send_synack_route(sk, req, dst))
		goto drop_and_free;
	inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
	return 0;

drop_and_release:
	dst_release(dst);
drop_and_free:
	tcp_reqsk_free(req);
	return 0;
}
EXPORT_SYMBOL(tcp_v4_conn_request);

// Turns a request into a full socket when its handshake completes. On failure it returns null and
// drops the reference to dst; on success the new socket keeps it.
struct sock *tcp_v4_syn_recv_sock(struct sock *sk, struct skbuff *skb, struct request_sock *req, struct dst *dst)
{
	struct inet_request_sock *ireq = inet_rsk(req);
	struct sock *newsk;

	if (sk->ack_backlog > sk->max_ack_backlog) {
		NET_INC_STATS_BH(sock_net(sk), NET_MIB_LISTENOVERFLOWS);
		goto exit;
	}
	if (!dst && (dst = inet_csk_route_req(sk, req)) == nullptr)
		goto exit;
	newsk = tcp_create_openreq_child(sk, req, skb);
	if (!newsk)
		goto exit;

	{
		newsk->gso_type = SKB_GSO_TCPV4;
		sk_setup_caps(newsk, dst);
		struct tcp_control_block *newtp = tcp_sk(newsk);
		struct ipv4_sock *newinet = inet_sk(newsk);
		newinet->daddr = ireq->rmt_addr;
		newinet->rcv_saddr = ireq->loc_addr;
		newinet->saddr = ireq->loc_addr;
		newinet->opt = ireq->opt;
		// The options changed owner; without this the request's destructor would free them under
		// the new socket.
		ireq->opt = nullptr;
		newinet->mc_index = inet_iif(skb);
		newinet->mc_ttl = ip_hdr(skb)->ttl;
		inet_csk(newsk)->ext_hdr_len = newinet->opt ? newinet->opt->optlen : 0;
		newinet->id = (u16)(newtp->write_seq ^ jiffies);

		tcp_mtup_init(newsk);
		tcp_sync_mss(newsk, dst_metric(dst, RTAX_MTU));
		newtp->adv_mss = (u16)dst_metric(dst, RTAX_ADVMSS);
		u16 user_mss = tcp_sk(sk)->rx_opt.user_mss;
		// The user's limit can lower the advertised size but not raise it: 1460 with a user_mss of
		// 1000 gives 1000.
		if (user_mss && user_mss < newtp->adv_mss)
			newtp->adv_mss = user_mss;
		tcp_initialize_rcv_mss(newsk);

		(void)__inet_hash_nolisten(newsk, nullptr); // no TIME-WAIT record to replace
		// Hashing waits until the addresses are set, since lookups can find newsk from then on.
		// The child then shares the listener's bound port.
		__inet_inherit_port(sk, newsk);
	}
	return newsk;

exit:
	// An overflow comes through here as well and is counted in both statistics.
	NET_INC_STATS_BH(sock_net(sk), NET_MIB_LISTENDROPS);
	dst_release(dst);
	return nullptr;
}
EXPORT_SYMBOL(tcp_v4_syn_recv_sock);

// Consumes skb on each path and returns 0. It needs the socket locked or owned, and is reached
// straight from the receive entry, from the prequeue and from the backlog.
int tcp_v4_do_rcv(struct sock *sk, struct skbuff *skb)
{
	struct sock *rsk;
	if (sk->state == TCP_ESTABLISHED) {
		// The established path verifies the checksum itself, so that the sum can be combined with
		// the copy to the reader.
		if (tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len)) {
			rsk = sk;
			goto reset;
		}
		return 0;
	}
	if (skb->len < tcp_hdrlen(skb) || tcp_checksum_complete(skb))
		goto csum_err;

	if (sk->state == TCP_LISTEN) {
		struct sock *nsk = tcp_v4_listen_target(sk, skb);
		if (!nsk)
			goto discard;
		if (nsk != sk) {
			if (tcp_child_process(sk, nsk, skb)) {
				rsk = nsk;
				goto reset;
			}
			return 0;
		}
	}
	if (tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len)) {
		rsk = sk;
		goto reset;
	}
	return 0;

reset:
	// The reset is built from the segment's headers, so skb is freed only afterwards.
	tcp_ipv4_send_reset(rsk, skb);
discard:
	kfree_skb(skb);
	return 0;
csum_err:
	TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
	goto discard;
}
EXPORT_SYMBOL(tcp_v4_do_rcv);

int tcp_ipv4_receive(struct skbuff *skb)
{
	struct net_namespace *net;
	const struct iphdr *iph;
	struct tcphdr *th;
	struct sock *sk;

	if (skb->pkt_type != PACKET_HOST)
		goto discard_it;
	net = skb_route_net(skb);
	TCP_INC_STATS_BH(net, TCP_MIB_INSEGS);
	if (!pskb_may_pull(skb, sizeof(struct tcphdr)))
		goto discard_it;
	th = tcp_hdr(skb);
	if (th->doff < sizeof(struct tcphdr) / 4)
		goto bad_packet;
	if (!pskb_may_pull(skb, th->doff * 4u))
		goto discard_it;

	// pskb_may_pull may have moved the header, so the pointers are taken again.
	th = tcp_hdr(skb);
	iph = ip_hdr(skb);
	if (!skb_csum_unnecessary(skb)) {
		if (skb->ip_summed == CHECKSUM_COMPLETE && !tcp_v4_check(skb->len, iph->saddr, iph->daddr, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
		} else {
			// Also reached when the device's sum did not match: the software check then has the
			// last word.
			skb->csum = tcp_v4_pseudo(iph->saddr, iph->daddr, skb->len, 0);
			// Short segments are verified now, the rest when read.
			if (skb->len <= 76 && __skb_checksum_complete(skb))
				goto bad_packet;
		}
	}

	{
		struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->seq = be32_to_cpu(th->seq);
		// Counts sequence numbers and not bytes, with one each for SYN and FIN. A SYN with seq
		// 100, 32 header bytes and no data ends at 101.
		cb->end_seq = cb->seq + th->syn + th->fin + skb->len - th->doff * 4u;
		cb->ack_seq = be32_to_cpu(th->ack_seq);
		// Must be zero here, because tcp_v4_conn_request takes any other value for a sequence
		// number chosen by TIME-WAIT processing.
		cb->when = 0;
		cb->flags = iph->tos;
		cb->sacked = 0;
	}

	sk = skb->sk;
	if (sk) {
		// An earlier layer chose the socket; the packet held its reference.
		skb->sk = nullptr;
		// Cleared without a put: the packet's reference now belongs to this function, whose
		// sock_put at the end returns it.
		skb->destructor = nullptr;
	} else {
		// The exact addresses and ports come first, so that a connection or its TIME-WAIT record
		// wins over a listener on the same port.
		sk = __inet_lookup_established(net, &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
					       be16_to_cpu(th->dest), inet_iif(skb));
		if (!sk)
			sk = __inet_lookup_listener(net, &tcp_hashinfo, iph->daddr, be16_to_cpu(th->dest),
						    inet_iif(skb));
	}
	if (!sk) {
		tcp_v4_no_socket(skb);
		return 0;
	}
	if (sk->state == TCP_TIME_WAIT) {
		bool no_socket = false;
		sk = tcp_v4_timewait_rcv(inet_twsk(sk), skb, &no_socket);
		if (no_socket) {
			tcp_v4_no_socket(skb);
			return 0;
		}
		if (!sk)
			return 0;
	}

	// tcp_protocol is registered with INET_PROTO_NOPOLICY, so the policy check falls to this
	// function and to the TIME-WAIT and no-socket paths.
	if (!xfrm4_policy_check(sk, XFRM_DIR_IN, skb))
		goto discard_and_relse;
	nf_reset(skb);
	if (sk_filter(sk, skb))
		goto discard_and_relse;
	// The segment may now wait in a queue without holding a reference to the device, so the
	// pointer must not stay behind.
	skb->dev = nullptr;

	bh_lock_sock(sk);
	// A free socket hands the segment to a waiting reader or processes it now. If a process owns
	// the socket, the segment waits in the backlog, as long as all queued memory fits into rcvbuf.
	if (!sock_owned_by_user(sk)) {
		if (!tcp_prequeue(sk, skb))
			tcp_v4_do_rcv(sk, skb);
	} else if ((unsigned int)sk->backlog.len + (unsigned int)atomic_read(&sk->rmem_alloc) + skb->truesize >
		   (unsigned int)sk->rcvbuf) {
		bh_unlock_sock(sk);
		goto discard_and_relse;
	} else {
		sk_add_backlog(sk, skb);
	}
	bh_unlock_sock(sk);
	sock_put(sk);
	return 0;

bad_packet:
	TCP_INC_STATS_BH(net, TCP_MIB_INERRS);
discard_it:
	kfree_skb(skb);
	return 0;
discard_and_relse:
	sock_put(sk);
	goto discard_it;
}

void tcp_ipv4_icmp_error(struct skbuff *icmp_skb, u32 info)
{
	const struct iphdr *iph = (const struct iphdr *)icmp_skb->data;
	struct net_namespace *net = dev_net(icmp_skb->dev);
	// The 8 bytes after the quoted IP header hold the ports and the sequence number, all that is
	// read of the TCP header here.
	if (icmp_skb->len < (iph->ihl << 2) + 8u) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	const struct tcphdr *th = (const struct tcphdr *)(icmp_skb->data + (iph->ihl << 2));
	const struct icmphdr *icmph = (const struct icmphdr *)skb_transport_header(icmp_skb);
	int type = icmph->type, code = icmph->code;
	int iif = icmp_skb->dst ? inet_iif(icmp_skb) : icmp_skb->dev->ifindex;

	// The quoted packet was ours, so its destination is the peer, and the addresses swap roles
	// compared with tcp_ipv4_receive.
	struct sock *sk = __inet_lookup_established(net, &tcp_hashinfo, iph->daddr, th->dest, iph->saddr,
						    be16_to_cpu(th->source), iif);
	if (!sk)
		sk = __inet_lookup_listener(net, &tcp_hashinfo, iph->saddr, be16_to_cpu(th->source), iif);
	if (!sk) {
		ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
		return;
	}
	if (sk->state == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}

	struct ipv4_sock *inet = inet_sk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	u32 seq = be32_to_cpu(th->seq);
	int err;

	bh_lock_sock(sk);
	bool owned = sock_owned_by_user(sk);
	if (owned)
		NET_INC_STATS_BH(net, NET_MIB_LOCKDROPPEDICMPS);
	if (sk->state == TCP_CLOSE)
		goto out;
	// The quoted segment must still be outstanding. An error about older data, or about data never
	// sent, is counted and ignored.
	if (sk->state != TCP_LISTEN && !between(tp->snd_una, seq, tp->snd_nxt)) {
		NET_INC_STATS_BH(net, NET_MIB_OUTOFWINDOWICMPS);
		goto out;
	}

	switch (type) {
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		break;
	case ICMP_DEST_UNREACH:
		// Keeps the index into icmp_err_convert below within the codes it is meant for.
		if (code > NR_ICMP_UNREACH)
			goto out;
		if (code == ICMP_FRAG_NEEDED) {
			if (!owned)
				tcp_v4_mtu_reduced(sk, info);
			goto out;
		}
		err = icmp_err_convert[code].errno_value;
		// Applies only if the message concerns the first unacknowledged byte and a timeout has
		// already backed off: the path was broken and not congested, so there is no reason to wait
		// longer.
		if ((code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH) && seq == tp->snd_una &&
		    icsk->retransmits && icsk->backoff)
			tcp_v4_undo_backoff(sk);
		break;
	default:
		goto out;
	}

	switch (sk->state) {
	case TCP_LISTEN: {
		if (owned)
			goto out;
		struct request_sock **prev;
		struct request_sock *req = inet_csk_search_req(sk, &prev, th->dest, iph->daddr, iph->saddr);
		if (!req)
			goto out;
		WARN_ON(req->sk);
		// All that a request has sent is its SYN-ACK, which carries own_iss.
		if (seq != tcp_rsk(req)->own_iss) {
			NET_INC_STATS_BH(net, NET_MIB_OUTOFWINDOWICMPS);
			goto out;
		}
		// Still in SYN-RECEIVED: the peer never saw a socket of ours,
		// so the request goes quietly.
		tcp_reqsk_drop_silently(sk, req, prev);
		goto out;
	}
	case TCP_SYN_SENT:
	case TCP_SYN_RECV:
		// While the connection is being opened an error ends the attempt. If a process owns the
		// socket, it is only noted as a soft error.
		if (!owned) {
			sk->err = err;
			sk->error_report(sk);
			tcp_done(sk);
		} else {
			sk->err_soft = err;
		}
		goto out;
	}
	// An open connection outlives such errors. With recverr set the error is reported at once, yet
	// the socket is not closed; otherwise it is only remembered.
	if (!owned && inet->recverr) {
		sk->err = err;
		sk->error_report(sk);
	} else {
		sk->err_soft = err;
	}
out:
	bh_unlock_sock(sk);
	sock_put(sk);
}

int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	auto *usin = (struct sockaddr_in *)uaddr;
	struct ipv4_sock *inet = inet_sk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct net_namespace *net = sock_net(sk);
	struct ip_dst *rt = nullptr;
	struct flow_key fl;
	int err;

	if (addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;
	if (usin->sin_family != AF_INET)
		return -EAFNOSUPPORT;

	__be32 daddr = usin->sin_addr.s_addr, nexthop = daddr;
	// With a source route the packet goes first to the option's faddr, while daddr remains the
	// final destination.
	if (inet->opt && inet->opt->srr) {
		if (!daddr)
			return -EINVAL;
		nexthop = inet->opt->faddr;
	}
	ip4_sk_flow(sk, &fl, sk->bound_dev_if, nexthop, inet->saddr, usin->sin_port);
	fl.proto = IPPROTO_TCP;
	err = ip4_route_connect(net, &rt, &fl, sk, XFRM_LKUP_WAIT);
	if (err < 0)
		return err;
	if (rt->rt_flags & (RTCF_MULTICAST | RTCF_BROADCAST)) {
		ip_rt_put(rt);
		return -ENETUNREACH;
	}
	// Routing may have replaced a zero destination by a real address, so its answer is used. With
	// a source route it only knows the first hop.
	if (!inet->opt || !inet->opt->srr)
		daddr = rt->rt_dst;
	if (!inet->saddr)
		inet->saddr = rt->rt_src;
	inet->rcv_saddr = inet->saddr;

	if (tp->rx_opt.ts_recent_stamp && inet->daddr != daddr) {
		// What we remembered was another peer's.
		tp->rx_opt.ts_recent = 0;
		tp->rx_opt.ts_recent_stamp = 0;
		// Zero asks for a fresh initial sequence number further down.
		tp->write_seq = 0;
	}
	if (tcp_death_row.sysctl_tw_recycle && !tp->rx_opt.ts_recent_stamp && rt->rt_dst == daddr) {
		struct inet_peer *peer = route_peer(rt);
		// A timestamp remembered this recently lets syn_sent_process recognise old duplicates from
		// the same peer.
		if (peer && (u32)get_seconds() - peer->tcp_ts_stamp <= TCP_PAWS_MSL) {
			tp->rx_opt.ts_recent_stamp = (s32)peer->tcp_ts_stamp;
			tp->rx_opt.ts_recent = peer->tcp_ts;
		}
	}

	inet->dport = usin->sin_port;
	inet->daddr = daddr;
	inet_csk(sk)->ext_hdr_len = inet->opt ? inet->opt->optlen : 0;
	tp->rx_opt.mss_clamp = TCP_MSS_DEFAULT;

	// The port is bound and the socket hashed in SYN-SENT, so that a
	// segment racing the SYN finds it.
	tcp_set_state(sk, TCP_SYN_SENT);
	err = inet_hash_connect(&tcp_death_row, sk);
	if (err)
		goto failure;
	// inet_hash_connect may have picked the source port. Routing and policy can depend on the
	// ports, so the flow is looked up again with the final ones.
	if (inet->sport != fl.uli.ports.sport || inet->dport != fl.uli.ports.dport) {
		fl.uli.ports.sport = inet->sport;
		fl.uli.ports.dport = inet->dport;
		ip_rt_put(rt);
		rt = nullptr;
		err = ip_route_output_flow(net, &rt, &fl, sk, 0);
		if (err) {
			// The old route was put already, and the failure path puts rt once more.
			rt = nullptr;
			goto failure;
		}
	}

	sk->gso_type = SKB_GSO_TCPV4;
	sk_setup_caps(sk, &rt->dst);
	rt = nullptr; // the socket holds it now
	// The number may have been set on the way: if the port came from a TIME-WAIT record,
	// tcp_twsk_unique chose one beyond the old connection's, which has to be kept.
	if (!tp->write_seq)
		tp->write_seq = secure_tcpv4_isn(inet->saddr, inet->daddr, inet->sport, usin->sin_port);
	inet->id = (u16)(tp->write_seq ^ jiffies);
	err = tcp_connect(sk);
	if (err)
		goto failure;
	return 0;

failure:
	// Back to CLOSE, which unhashes the socket and frees the port.
	tcp_set_state(sk, TCP_CLOSE);
	ip_rt_put(rt);
	sk->route_caps = 0;
	inet->dport = 0;
	return err;
}
EXPORT_SYMBOL(tcp_v4_connect);

int tcp_v4_remember_stamp(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);
	struct ip_dst *rt = (struct ip_dst *)sk->dst_cache;
	struct inet_peer *peer;
	bool release_it = false;

	if (!rt || rt->rt_dst != inet->daddr) {
		// A lookup takes a reference that is released below, whereas the peer of a route belongs
		// to the route.
		peer = inet_peer_lookup(inet->daddr, 1);
		release_it = true;
	} else {
		peer = route_peer(rt);
	}
	if (!peer)
		return 0;
	// Replaced when our value is equal or newer, or when the stored one is older than TCP_PAWS_MSL
	// and was taken no later than ours. A stored 500 gives way to our 700, while a fresh 900
	// stays.
	if ((s32)(peer->tcp_ts - tp->rx_opt.ts_recent) <= 0 ||
	    (peer->tcp_ts_stamp + TCP_PAWS_MSL < (u32)get_seconds() &&
	     peer->tcp_ts_stamp <= (u32)tp->rx_opt.ts_recent_stamp)) {
		peer->tcp_ts_stamp = (u32)tp->rx_opt.ts_recent_stamp;
		peer->tcp_ts = tp->rx_opt.ts_recent;
	}
	if (release_it)
		inet_peer_release(peer);
	return 1;
}
EXPORT_SYMBOL(tcp_v4_remember_stamp);

int tcp_ipv4_tw_remember_stamp(struct tw_sock *tw)
{
	// Follows the rule of tcp_v4_remember_stamp, but a record has no route at hand, so the peer is
	// looked up and released each time.
	struct inet_peer *peer = inet_peer_lookup(tw->daddr, 1);
	if (!peer)
		return 0;
	const struct tcp_tw_sock *tcptw = tcp_twsk((struct sock *)tw);
	if ((s32)(peer->tcp_ts - tcptw->ts_recent) <= 0 ||
	    (peer->tcp_ts_stamp + TCP_PAWS_MSL < (u32)get_seconds() &&
	     peer->tcp_ts_stamp <= (u32)tcptw->ts_recent_stamp)) {
		peer->tcp_ts_stamp = (u32)tcptw->ts_recent_stamp;
		peer->tcp_ts = tcptw->ts_recent;
	}
	inet_peer_release(peer);
	return 1;
}

int tcp_twsk_unique(struct sock *sk, struct tw_sock *tw, int reuse_check)
{
	const struct tcp_tw_sock *tcptw = tcp_twsk((struct sock *)tw);
	struct tcp_control_block *tp = tcp_sk(sk);
	// Reuse rests on timestamps, by which the new connection's segments can be told from
	// leftovers. With reuse_check set, the sysctl must allow it and the last stamp must be at
	// least two whole seconds old.
	if (tcptw->ts_recent_stamp &&
	    (!reuse_check || (sysctl_tcp_tw_reuse && get_seconds() - (u32)tcptw->ts_recent_stamp > 1))) {
		// Start well past anything the old connection may still have
		// in flight.
		tp->write_seq = tcptw->snd_nxt + 65535 + 2;
		// A snd_nxt of 1000 gives 66537, more than a full unscaled window ahead. Zero is avoided
		// because tcp_v4_connect reads it as no number chosen yet.
		if (tp->write_seq == 0)
			tp->write_seq = 1;
		tp->rx_opt.ts_recent = tcptw->ts_recent;
		tp->rx_opt.ts_recent_stamp = tcptw->ts_recent_stamp;
		// This reference is for the caller, who goes on to use the record after the return of 1.
		atomic_inc(&tw->refcnt);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(tcp_twsk_unique);

int tcp_ipv4_sock_init(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct tcp_control_block *tp = tcp_sk(sk);

	skb_queue_head_init(&tp->out_of_order_queue);
	tcp_init_xmit_timers(sk);
	skb_queue_head_init(&tp->ucopy.prequeue);
	icsk->rto = TCP_TIMEOUT_INIT;
	tp->mdev = TCP_TIMEOUT_INIT;
	// Until the first ACK tells more: two segments, no threshold.
	tp->snd_cwnd = 2;
	// So high that slow start goes on until a loss sets a real threshold.
	tp->snd_ssthresh = 0x7fffffff;
	tp->snd_cwnd_clamp = ~0u;
	tp->send_mss = TCP_MSS_DEFAULT;
	tp->reordering = (u8)sysctl_tcp_reordering;
	icsk->ca_ops = &tcp_init_cc_methods;
	sk->state = TCP_CLOSE;
	sk->write_space = sk_stream_write_space;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	icsk->af_ops = &ipv4_conn_methods;
	icsk->sync_mss = tcp_sync_mss;
	sk->sndbuf = sysctl_tcp_wmem[1];
	sk->rcvbuf = sysctl_tcp_rmem[1];
	local_bh_disable();
	atomic_inc(&tcp_sockets_allocated);
	local_bh_enable();
	return 0;
}

void tcp_v4_destroy_sock(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// The timers go first, since their handlers work on the queues freed below.
	inet_csk_clear_xmit_timers(sk);
	tcp_cc_release(sk);

	struct skbuff *skb;
	while ((skb = __skb_dequeue(&sk->write_queue)) != nullptr)
		tcp_free_queued(sk, skb);
	// The send head and the retransmit hints point into the queue just emptied, so they must not
	// survive it.
	tcp_init_send_head(sk);
	tcp_clear_all_retrans_hints(tp);
	if (sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
	__skb_queue_purge(&tp->out_of_order_queue);
	__skb_queue_purge(&tp->ucopy.prequeue);
	tp->ucopy.prequeue_mem = 0;
	if (inet_csk(sk)->bind_hash)
		inet_put_port(sk);
	if (sk->sndmsg_page) {
		put_page(sk->sndmsg_page);
		// Cleared after the put, so that the page cannot be released twice.
		sk->sndmsg_page = nullptr;
	}
	local_bh_disable();
	atomic_dec(&tcp_sockets_allocated);
	local_bh_enable();
}
EXPORT_SYMBOL(tcp_v4_destroy_sock);

// The address-family half of a connection: code that does not know the IP version reaches these
// functions through icsk->af_ops, set in tcp_ipv4_sock_init.
constinit const struct conn_sock_methods ipv4_conn_methods = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.remember_stamp = tcp_v4_remember_stamp,
	.net_header_len = sizeof(struct iphdr),
	.sockaddr_len = sizeof(struct sockaddr_in),
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.bind_conflict = inet_csk_bind_conflict,
};
EXPORT_SYMBOL(ipv4_conn_methods);

// slab starts null and must be filled before the first SYN arrives, since tcp_v4_conn_request
// allocates from it. That is why the table is not const.
constinit struct request_sock_ops tcp_request_sock_ops = {
	.family = PF_INET,
	.obj_size = sizeof(struct tcp_request_sock),
	.slab = nullptr,
	.slab_name = nullptr,
	.rtx_syn_ack = tcp_ipv4_rtx_synack,
	.send_ack = tcp_ipv4_req_send_ack,
	.send_reset = tcp_ipv4_send_reset,
	.destructor = tcp_ipv4_req_destructor,
};

// Through twsk_unique the port search asks whether a TIME-WAIT record may give way to a new
// connection.
constinit struct timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(struct tcp_tw_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

constinit const struct inet_protocol_entry tcp_protocol = {
	.handler = tcp_ipv4_receive,
	.err_handler = tcp_ipv4_icmp_error,
	.gso_send_check = tcp_ipv4_gso_send_check,
	.gso_segment = tcp_tso_segment,
	.gro_receive = tcp4_gro_receive,
	.gro_complete = tcp4_gro_complete,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

// The lambda is evaluated at compile time, which constinit enforces, so the table is complete
// before any code runs.
constinit struct proto tcp_prot = [] {
	struct proto p = {};
	p.close = tcp_close;
	p.connect = tcp_v4_connect;
	p.disconnect = tcp_disconnect;
	p.accept = inet_csk_accept;
	p.ioctl = tcp_ioctl;
	p.init = tcp_ipv4_sock_init;
	p.destroy = tcp_v4_destroy_sock;
	p.shutdown = tcp_shutdown;
	p.setsockopt = tcp_setsockopt;
	p.getsockopt = tcp_getsockopt;
	p.recvmsg = tcp_recvmsg;
	// Called for segments held in the prequeue or the backlog, at moments when the socket is
	// locked or owned, as tcp_v4_do_rcv requires.
	p.backlog_rcv = tcp_v4_do_rcv;
	p.hash = inet_hash;
	p.unhash = inet_unhash;
	p.get_port = inet_csk_get_port;
	p.enter_memory_pressure = tcp_enter_memory_pressure;
	p.memory_allocated = &tcp_memory_allocated;
	p.sockets_allocated = &tcp_sockets_allocated;
	p.memory_pressure = &tcp_memory_pressure;
	p.sysctl_mem = sysctl_tcp_mem;
	p.sysctl_wmem = sysctl_tcp_wmem;
	p.sysctl_rmem = sysctl_tcp_rmem;
	p.max_header = MAX_TCP_HEADER;
	p.obj_size = sizeof(struct tcp_control_block);
	p.orphan_count = &tcp_orphan_count;
	p.rsk_prot = &tcp_request_sock_ops;
	p.twsk_prot = &tcp_timewait_sock_ops;
	p.h = &tcp_hashinfo;
	// The rest of the array is zero from the initialiser, which ends the string.
	p.name[0] = 'T', p.name[1] = 'C', p.name[2] = 'P';
	return p;
}();
EXPORT_SYMBOL(tcp_prot);

} // extern "C"
