// include/net/request_sock.h: the accept queue of a listening connection
// socket and its listen table, the hash table of half-open connection
// requests (net/core/request_sock.cpp). The stream transport fills,
// searches and prunes the table; this part makes, frees and drains it.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <net/sock.h>

extern "C" {

// One half-open connection request; the family and the stream transport
// extend it (struct inet_request_sock, struct tcp_request_sock).
struct request_sock {
	struct request_sock *dl_next; // in a listen-table chain or the accept queue
	u16 mss;          // the peer's, 536 when it announced none
	u8 retrans;       // SYN-ACK retransmissions
	u8 cookie_ts;     // always 0 here
	u32 window_clamp; // fixed by the first SYN-ACK
	u32 rcv_wnd;      // 0: the first SYN-ACK chooses it
	u32 ts_recent;    // the peer's last timestamp, 0 none
	unsigned long expires; // of the SYN-ACK timer
	const struct request_sock_ops *rsk_ops;
	struct sock *sk; // the child once the handshake completed
};

struct listen_sock {
	u8 max_qlen_log; // log2 of nr_table_entries
	s32 qlen;        // requests held
	s32 qlen_young;
	u32 clock_hand;
	u32 hash_rnd;
	u32 nr_table_entries; // a power of two
	struct request_sock *syn_table[];
};

struct request_sock_queue {
	struct request_sock *rskq_accept_head; // completed, waiting for accept
	struct request_sock *rskq_accept_tail;
	rwlock_t syn_wait_lock;
	u8 rskq_defer_accept;
	struct listen_sock *listen_opt; // null when not listening
};


// Makes the listen table for about nr_table_entries requests; 0 or -ENOMEM.
int reqsk_queue_init_table(struct request_sock_queue *queue, unsigned int nr_table_entries);
// Frees the table without looking at its requests.
void reqsk_table_free(struct request_sock_queue *queue);
// Detaches the table, destroys every request still in it and frees it.
void reqsk_queue_drain_free(struct request_sock_queue *queue);
}
