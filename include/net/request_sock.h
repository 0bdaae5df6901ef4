// include/net/request_sock.h: the accept queue of a listening connection
// socket and its listen table, the hash table of half-open connection
// requests (net/core/request_sock.cpp). The stream transport fills,
// searches and prunes the table; this part makes, frees and drains it.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <net/sock.h>

extern "C" {

// One half-open connection request; the stream transport extends it.
struct request_sock {
	struct request_sock *dl_next; // in a listen-table chain
	const struct request_sock_ops *rsk_ops;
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

// The SYN backlog limit ("tcp_max_syn_backlog", default 256). It is the
// stream transport's setting and moves to its header when that exists.
extern int sysctl_max_syn_backlog;

// Makes the listen table for about nr_table_entries requests; 0 or -ENOMEM.
int reqsk_queue_init_table(struct request_sock_queue *queue, unsigned int nr_table_entries);
// Frees the table without looking at its requests.
void reqsk_table_free(struct request_sock_queue *queue);
// Detaches the table, destroys every request still in it and frees it.
void reqsk_queue_drain_free(struct request_sock_queue *queue);
}
