// include/net/inet_connection_sock.h: the connection-socket part of a
// stream socket (net/ipv4/inet_connection_sock.cpp): port choice and bind
// conflicts, listening with its request table, accept, cloning a listener
// for a finished handshake, the transmit timers and the final destruction.
// The stream transport's record (include/net/tcp.h) follows these fields.
#pragma once
#include <orvane/types.h>
#include <orvane/timer.h>
#include <orvane/io_buf.h>
#include <net/inet_sock.h>
#include <net/request_sock.h>

extern "C" {
struct bind_bucket;
struct tcp_congestion_methods;
struct dst;
struct ip_option_set;
struct net_namespace;
struct sockaddr;

// The family's connection methods; one read-only table per family.
struct conn_sock_methods {
	int (*queue_xmit)(struct skbuff *skb, int ipfragok);
	void (*send_check)(struct sock *sk, int len, struct skbuff *skb);
	int (*rebuild_header)(struct sock *sk);
	int (*conn_request)(struct sock *sk, struct skbuff *skb);
	struct sock *(*syn_recv_sock)(struct sock *sk, struct skbuff *skb, struct request_sock *req, struct dst *dst);
	int (*remember_stamp)(struct sock *sk);
	u16 net_header_len;
	u16 sockaddr_len;
	int (*setsockopt)(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
	void (*addr2sockaddr)(struct sock *sk, struct sockaddr *addr);
	int (*bind_conflict)(const struct sock *sk, const struct bind_bucket *tb);
};

// Armed transmit timer (`pending_timer`).
#define ICSK_TIME_RETRANS 1
#define ICSK_TIME_DACK 2
#define ICSK_TIME_PROBE0 3

// `ack_pending` bits.
#define ICSK_ACK_SCHED 1
#define ICSK_ACK_TIMER 2
#define ICSK_ACK_PUSHED 4
#define ICSK_ACK_PUSHED2 8

// Words of private state a congestion-control module may keep.
#define ICSK_CA_PRIV_WORDS 16

// The IPv4 part of a pending connection request.
struct inet_request_sock {
	struct request_sock req;
	__be16 loc_port;
	__be32 loc_addr;
	__be32 rmt_addr;
	__be16 rmt_port;
	u16 peer_wscale : 4, own_wscale : 4, ts_agreed : 1, sack_agreed : 1, wscale_agreed : 1, ecn_agreed : 1,
		final_ack_seen : 1, skip_source_check : 1;
	struct ip_option_set *opt; // copied from the SYN; the request's own
};
static inline struct inet_request_sock *inet_rsk(const struct request_sock *req)
{
	return (struct inet_request_sock *)req;
}

struct inet_conn_sock {
	struct ipv4_sock inet;
	struct request_sock_queue accept_queue;
	struct bind_bucket *bind_hash; // the local port's bucket, or null
	u32 xmit_timeout;              // expiry of the armed transmit timer
	struct timer retransmit_timer;
	struct timer delack_timer;
	u32 rto;
	u32 pmtu_cookie; // path MTU the send MSS was computed for
	const struct tcp_congestion_methods *ca_ops;
	const struct conn_sock_methods *af_ops;
	unsigned int (*sync_mss)(struct sock *sk, u32 pmtu);
	u8 ca_state;
	u8 retransmits;
	u8 pending_timer; // ICSK_TIME_*, 0 none
	u8 backoff;
	u8 syn_retries; // 0: the setting
	u8 probes_out;
	u16 ext_hdr_len; // IP option bytes carried
	struct {
		u8 ack_pending; // ICSK_ACK_*
		u8 ack_quick;   // segments still to acknowledge at once
		u8 ack_pingpong;
		u8 ack_blocked;
		u32 ato;
		u32 ack_timeout;
		u32 last_rcv_time;
		u16 last_seg_size;
		u16 rcv_mss;
	} ack;
	struct {
		int enabled;
		int mtup_search_high;
		int mtup_search_low;
		int mtup_probe_size; // 0: none in flight
	} mtup;
	u32 ca_priv[ICSK_CA_PRIV_WORDS];
};

static inline struct inet_conn_sock *inet_csk(const struct sock *sk) { return (struct inet_conn_sock *)sk; }
static inline void *inet_csk_ca(const struct sock *sk) { return (void *)inet_csk(sk)->ca_priv; }

static inline void inet_csk_schedule_ack(struct sock *sk) { inet_csk(sk)->ack.ack_pending |= ICSK_ACK_SCHED; }
static inline int inet_csk_ack_scheduled(const struct sock *sk)
{
	return inet_csk(sk)->ack.ack_pending & ICSK_ACK_SCHED;
}
static inline void inet_csk_delack_init(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->ack.ack_pending = 0;
	icsk->ack.ack_quick = 0;
	icsk->ack.ack_pingpong = 0;
	icsk->ack.ack_blocked = 0;
	icsk->ack.ato = 0;
	icsk->ack.ack_timeout = 0;
	icsk->ack.last_rcv_time = 0;
	icsk->ack.last_seg_size = 0;
	icsk->ack.rcv_mss = 0;
}

// Ports and listening.
int inet_csk_get_port(struct sock *sk, unsigned short snum);
int inet_csk_bind_conflict(const struct sock *sk, const struct bind_bucket *tb);
// Starts listening with a request table for nr_table_entries; 0, the
// table's error or -EADDRINUSE.
int inet_csk_listen_start(struct sock *sk, int nr_table_entries);
void inet_csk_listen_stop(struct sock *sk);
struct sock *inet_csk_accept(struct sock *sk, int flags, int *err);
void inet_csk_destroy_sock(struct sock *sk);
struct sock *inet_csk_clone(struct sock *sk, const struct request_sock *req, gfp_t priority);
struct dst *inet_csk_route_req(struct sock *sk, const struct request_sock *req);

// The request table of a listener.
struct request_sock *inet_csk_search_req(const struct sock *sk, struct request_sock ***prevp, __be16 rport,
					 __be32 raddr, __be32 laddr);
void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req, unsigned long timeout);
void inet_csk_reqsk_queue_prune(struct sock *parent, unsigned long interval, unsigned long timeout,
				unsigned long max_rto);
// The chain a request of (raddr, rport) hashes to in a table of
// `synq_hsize` chains.
u32 inet_synq_hash(__be32 raddr, __be16 rport, u32 rnd, u32 synq_hsize);

// Timers.
void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long));
void inet_csk_clear_xmit_timers(struct sock *sk);
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long delay);
void inet_csk_delete_keepalive_timer(struct sock *sk);

void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr);

// Arms transmit timer `what` (ICSK_TIME_*) for `when` ticks, capped at
// max_when.
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when, unsigned long max_when);
// Stops transmit timer `what`.
void inet_csk_clear_xmit_timer(struct sock *sk, int what);
}
