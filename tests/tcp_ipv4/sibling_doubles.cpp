// Stand-ins for the TCP files built beside this one; each records the call
// and gives a neutral answer.
#include "doubles.h"
#include <cstring>
#include <orvane/errno.h>
#include <orvane/skbuff.h>
#include <orvane/spinlock.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/route.h>
#include <net/tcp.h>

tcp_double_log tcp_doubles;

extern "C" {

// tcp_send.cpp: the protocol-wide counters.
atomic_t tcp_orphan_count;
atomic_t tcp_memory_allocated;
atomic_t tcp_sockets_allocated;
int tcp_memory_pressure;
// tcp_minisocks.cpp: the death row over the established table.
struct tw_death_row tcp_death_row = [] {
	struct tw_death_row d = {};
	d.twcal_hand = -1;
	d.death_lock = __SPIN_LOCK_UNLOCKED(tcp_death_row.death_lock);
	d.period = TCP_TIMEWAIT_LEN / TW_SLOW_SLOTS;
	d.hashinfo = &tcp_hashinfo;
	d.sysctl_max_tw_buckets = 16384;
	return d;
}();
// tcp_cong.cpp: the initial operations and Reno.
struct tcp_congestion_methods tcp_init_cc_methods = {};
struct tcp_congestion_methods tcp_reno = {};

// tcp_input.cpp
int tcp_rcv_established(struct sock *, struct skbuff *skb, struct tcphdr *, unsigned int)
{
	tcp_doubles.established_calls++;
	kfree_skb(skb);
	return 0;
}
// The LISTEN step that matters here: a SYN goes to the family's request handler.
int tcp_rcv_state_process(struct sock *sk, struct skbuff *skb, struct tcphdr *th, unsigned int)
{
	tcp_doubles.state_process_calls++;
	if (sk->state == TCP_LISTEN && th->syn && !th->ack && !th->rst)
		inet_csk(sk)->af_ops->conn_request(sk, skb);
	kfree_skb(skb);
	return 0;
}
void tcp_parse_options(struct skbuff *, struct tcp_rx_options *, int) {}
// tcp_ack.cpp
u32 tcp_rto_min(struct sock *) { return TCP_RTO_MIN; }
// tcp_recovery.cpp
void tcp_simple_retransmit(struct sock *) { tcp_doubles.simple_retransmits++; }
// tcp_rcvqueue.cpp
void tcp_initialize_rcv_mss(struct sock *) {}
// tcp_recv.cpp
int tcp_recvmsg(struct kiocb *, struct sock *, struct msghdr *, size_t, int, int, int *) { return -ENOTCONN; }
ssize_t tcp_splice_read(struct socket *, loff_t *, struct pipe *, size_t, unsigned int) { return -ENOTCONN; }
int tcp_setsockopt(struct sock *, int, int, const_io_buf, unsigned int) { return -ENOPROTOOPT; }
int tcp_getsockopt(struct sock *, int, int, io_buf, io_buf) { return -ENOPROTOOPT; }
int tcp_ioctl(struct sock *, int, unsigned long) { return -ENOIOCTLCMD; }
unsigned int tcp_poll(struct file *, struct socket *, struct poll_hook *) { return 0; }
// tcp_send.cpp
int tcp_sendmsg(struct kiocb *, struct socket *, struct msghdr *, size_t) { return -EPIPE; }
ssize_t tcp_sendpage(struct socket *, struct page *, int, size_t, int) { return -EPIPE; }
void tcp_enter_memory_pressure(struct sock *) {}
// tcp_close.cpp: the state change, with the unhashing CLOSE brings.
void tcp_set_state(struct sock *sk, int state)
{
	sk->state = (u8)state;
	if (state == TCP_CLOSE) {
		sk->prot->unhash(sk);
		if (inet_csk(sk)->bind_hash)
			inet_put_port(sk);
	}
}
void tcp_done(struct sock *sk)
{
	tcp_doubles.done_calls++;
	tcp_set_state(sk, TCP_CLOSE);
}
void tcp_shutdown(struct sock *, int) {}
void tcp_close(struct sock *, long) {}
int tcp_disconnect(struct sock *, int) { return 0; }
// tcp_offload.cpp
struct skbuff *tcp_tso_segment(struct skbuff *, int) { return nullptr; }
struct skbuff **tcp_gro_receive(struct skbuff **, struct skbuff *) { return nullptr; }
int tcp_gro_complete(struct skbuff *) { return 0; }
// tcp_output.cpp
unsigned int tcp_sync_mss(struct sock *, u32 pmtu)
{
	tcp_doubles.synced_mtus.push_back(pmtu);
	return pmtu - 40;
}
void tcp_mtup_init(struct sock *) {}
int tcp_connect(struct sock *)
{
	tcp_doubles.connect_calls++;
	return tcp_doubles.connect_result;
}
// A bare SYN-ACK header on the route, as the real one starts it.
struct skbuff *tcp_make_synack(struct sock *, struct dst *dst, struct request_sock *req)
{
	struct skbuff *skb = alloc_skb(MAX_TCP_HEADER + 15, GFP_ATOMIC);
	skb_reserve(skb, MAX_TCP_HEADER);
	auto *th = (struct tcphdr *)skb_push(skb, sizeof(struct tcphdr));
	skb_reset_transport_header(skb);
	memset(th, 0, sizeof(*th));
	th->source = inet_rsk(req)->loc_port;
	th->dest = inet_rsk(req)->rmt_port;
	th->seq = cpu_to_be32(tcp_rsk(req)->own_iss);
	th->ack_seq = cpu_to_be32(tcp_rsk(req)->peer_iss + 1);
	th->doff = 5;
	th->syn = 1;
	th->ack = 1;
	skb->csum = 0;
	skb->dst = dst_clone(dst);
	return skb;
}
// tcp_timer.cpp
void tcp_init_xmit_timers(struct sock *) {}
void tcp_retransmit_timeout(struct sock *) { tcp_doubles.retransmit_timeouts++; }
// tcp_minisocks.cpp: the verdict the test chose; like the real one it
// drops the record's reference itself for SUCCESS and RST.
enum tcp_tw_status tcp_timewait_state_process(struct tw_sock *tw, struct skbuff *, const struct tcphdr *)
{
	if (tcp_doubles.tw_verdict == TCP_TW_SUCCESS || tcp_doubles.tw_verdict == TCP_TW_RST)
		inet_twsk_put(tw);
	return tcp_doubles.tw_verdict;
}
struct sock *tcp_check_req(struct sock *, struct skbuff *, struct request_sock *, struct request_sock **)
{
	return nullptr;
}
struct sock *tcp_create_openreq_child(struct sock *, struct request_sock *, struct skbuff *) { return nullptr; }
int tcp_child_process(struct sock *, struct sock *child, struct skbuff *skb)
{
	bh_unlock_sock(child);
	sock_put(child);
	kfree_skb(skb);
	return 0;
}
void tcp_twsk_destructor(struct tw_sock *) {}
int tcp_timewait_count(void) { return 0; }
// tcp_cong.cpp
int tcp_register_congestion_control(struct tcp_congestion_methods *) { return 0; }
void tcp_cc_release(struct sock *) {}
int tcp_cc_set_default(const char *name)
{
	tcp_doubles.default_cc = name;
	return 0;
}
void tcp_cc_get_default(char *name) { strcpy(name, tcp_doubles.default_cc.empty() ? "reno" : tcp_doubles.default_cc.c_str()); }
void tcp_cc_list_available(char *buf, size_t len) { snprintf(buf, len, "reno"); }
void tcp_cc_list_allowed(char *buf, size_t len) { snprintf(buf, len, "%s", tcp_doubles.allowed_cc.c_str()); }
int tcp_cc_set_allowed(char *val)
{
	tcp_doubles.allowed_cc = val;
	return 0;
}

// inet_connection_sock.cpp
int inet_csk_get_port(struct sock *, unsigned short) { return 1; }
int inet_csk_bind_conflict(const struct sock *, const struct bind_bucket *) { return 0; }
struct sock *inet_csk_accept(struct sock *, int, int *err)
{
	*err = -EINVAL;
	return nullptr;
}
void inet_csk_addr2sockaddr(struct sock *, struct sockaddr *) {}
void inet_csk_clear_xmit_timers(struct sock *) {}
void inet_csk_delete_keepalive_timer(struct sock *) {}
void inet_csk_reset_xmit_timer(struct sock *, int what, unsigned long when, unsigned long)
{
	tcp_doubles.xmit_timers.push_back({what, when});
}
// The request's route: its two addresses through the route cache.
struct dst *inet_csk_route_req(struct sock *sk, const struct request_sock *req)
{
	struct flow_key fl = {};
	fl.nl.ip4.daddr = inet_rsk(req)->rmt_addr;
	fl.nl.ip4.saddr = inet_rsk(req)->loc_addr;
	fl.proto = IPPROTO_TCP;
	struct ip_dst *rt;
	if (ip_route_output_key(sock_net(sk), &rt, &fl))
		return nullptr;
	return &rt->dst;
}
struct request_sock *inet_csk_search_req(const struct sock *sk, struct request_sock ***prevp, __be16 rport,
					 __be32 raddr, __be32 laddr)
{
	struct listen_sock *lopt = inet_csk(sk)->accept_queue.listen_opt;
	for (u32 i = 0; i < lopt->nr_table_entries; i++)
		for (struct request_sock **prev = &lopt->syn_table[i]; *prev; prev = &(*prev)->dl_next) {
			const struct inet_request_sock *ireq = inet_rsk(*prev);
			if (ireq->rmt_port == rport && ireq->rmt_addr == raddr && ireq->loc_addr == laddr) {
				*prevp = prev;
				return *prev;
			}
		}
	return nullptr;
}
// Into chain 0, counted young, its SYN-ACK timer started.
void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req, unsigned long timeout)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	struct listen_sock *lopt = queue->listen_opt;
	req->expires = jiffies + timeout;
	req->retrans = 0;
	req->sk = nullptr;
	write_lock(&queue->syn_wait_lock);
	req->dl_next = lopt->syn_table[0];
	lopt->syn_table[0] = req;
	write_unlock(&queue->syn_wait_lock);
	lopt->qlen++;
	lopt->qlen_young++;
}

} // extern "C"
