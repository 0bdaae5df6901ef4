// include/net/raw.h: raw IPv4 sockets (net/ipv4/raw.cpp): the socket
// record, the table shared by all namespaces, and the calls of the receive
// path and ICMP.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <net/inet_sock.h>
#include <orvane/seq_file_net.h>

extern "C" {
struct skbuff;
struct sock;
struct inode;
struct file;
struct net_namespace;

#define RAW_HTABLE_SIZE 256

// One list per protocol number; readers take the lock for reading in
// softirq, writers with bottom halves off.
struct raw_hash_table {
	rwlock_t lock;
	struct hlist_head ht[RAW_HTABLE_SIZE];
};
extern struct raw_hash_table raw_v4_table;

struct raw_sock_info {
	u32 icmp_filter; // bit t: ICMP type t is not delivered
};
struct raw_sock {
	struct ipv4_sock inet;
	struct raw_sock_info raw;
};
static inline struct raw_sock_info *raw_info(struct sock *sk) { return &((struct raw_sock *)sk)->raw; }

extern struct proto raw_prot;

void raw_hash_sk(struct sock *sk);
void raw_unhash_sk(struct sock *sk);
// Offers a copy of skb to every raw socket of protocol; 1 when one matched.
int raw_deliver_local(struct skbuff *skb, int protocol);
// Hands skb to one raw socket (also the router-alert chain): 0 queued,
// 1 dropped. The socket owns skb either way.
int raw_receive(struct sock *sk, struct skbuff *skb);
// Tells the raw sockets of protocol about an ICMP error quoting their packet.
void raw_deliver_icmp_error(struct skbuff *skb, int protocol, u32 info);

// The /proc iterator over a raw table, for any family's table: its state
// (the private area raw_seq_open makes), the list the walk stands in.
struct raw_iter_state {
	struct seq_net_private p;
	int bucket;
	struct raw_hash_table *h;
};
static inline struct raw_iter_state *raw_seq_private(struct seq_file *seq)
{
	return (struct raw_iter_state *)seq->private_data;
}
int raw_seq_open(struct inode *ino, struct file *file, struct raw_hash_table *h,
		 const struct seq_iter_ops *ops);
void *raw_seq_start(struct seq_file *seq, loff_t *pos);
void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void raw_seq_stop(struct seq_file *seq, void *v);
// /proc/net/raw in every namespace (IPv4 start-up).
int raw_proc_net_init(void);
void raw_proc_net_exit(void);
}
