// include/net/udp.h: UDP and UDP-Lite (net/ipv4/udp.cpp for the tables,
// receive and errors; udp_calls.cpp for the socket calls and /proc;
// udplite.cpp for UDP-Lite's records): the socket record, the two port
// tables and the calls the family, ICMP and start-up use.
#pragma once
#include <orvane/types.h>
#include <orvane/list_nulls.h>
#include <orvane/spinlock_types.h>
#include <orvane/io_buf.h>
#include <orvane/abi/udp.h>
#include <net/inet_sock.h>
#include <net/ip.h>

extern "C" {
struct skbuff;
struct sock;
struct socket;
struct file;
struct poll_hook;
struct kiocb;
struct msghdr;
struct page;
struct net_namespace;
struct inet_protocol_entry;
struct inet_switch_entry;

#define UDP_HTABLE_SIZE 128

// One slot: the sockets bound to ports that hash here. The chain ends in
// the marker 2 * i + 1 (nulls value i); bound and unhashed under the lock
// with bottom halves off, read without it.
struct udp_hash_slot {
	struct hlist_nulls_head head;
	spinlock_t lock;
};
struct udp_hash_table {
	struct udp_hash_slot hash[UDP_HTABLE_SIZE];
};
extern struct udp_hash_table udp_table;
extern struct udp_hash_table udplite_table;

static inline unsigned int udp_hashfn(const struct net_namespace *net, unsigned int port)
{
	return (port + (unsigned int)((unsigned long)net >> 5)) & (UDP_HTABLE_SIZE - 1);
}

// `udp_sock_info::pcflag` bits.
#define UDPLITE_BIT 0x1
#define UDPLITE_SEND_CC 0x2
#define UDPLITE_RECV_CC 0x4

struct udp_sock_info {
	int pending;            // 0, or AF_INET while a corked datagram is built
	unsigned int corkflag;  // UDP_CORK
	u16 encap_type;         // UDP_ENCAP_*
	u16 len;                // bytes of the pending datagram, header included
	u16 pcslen;             // UDP-Lite send coverage, 0 full
	u16 pcrlen;             // UDP-Lite receive coverage, 0 full
	u8 pcflag;              // UDPLITE_*
	// <= 0: consumed (0) or resubmit as protocol -result; > 0 plain UDP.
	int (*encap_rcv)(struct sock *sk, struct skbuff *skb);
};
struct udp_sock {
	struct ipv4_sock inet;
	struct udp_sock_info udp;
};
static inline struct udp_sock_info *udp_info(const struct sock *sk) { return &((struct udp_sock *)sk)->udp; }
static inline bool udp_is_lite(const struct sock *sk) { return udp_info(sk)->pcflag != 0; }

// The packet's control block behind IPv4's.
struct udp_skb_cb {
	struct inet_skb_parm header;
	u16 cscov;      // bytes from the UDP header on that the checksum covers
	u8 partial_cov;
};
static_assert(sizeof(struct udp_skb_cb) <= SKB_CB_SIZE);
static inline struct udp_skb_cb *UDP_SKB_CB(struct skbuff *skb) { return (struct udp_skb_cb *)skb->cb; }
static inline struct udphdr *udp_hdr(const struct skbuff *skb) { return (struct udphdr *)skb_transport_header(skb); }

extern struct proto udp_prot;
extern struct proto udplite_prot;
extern const struct inet_protocol_entry udp_protocol;

// Memory limits (net.ipv4.udp_mem, udp_rmem_min, udp_wmem_min).
extern int sysctl_udp_mem[3];
extern int sysctl_udp_rmem_min;
extern int sysctl_udp_wmem_min;
extern atomic_t udp_memory_allocated;

// Ports and lookup (udp.cpp).
// Two sockets' addresses overlap (IPv4's test).
int udp_addr_compatible(const struct sock *sk1, const struct sock *sk2);
// 0 bound and hashed, 1 no port.
int udp_lib_get_port(struct sock *sk, unsigned short snum,
		     int (*saddr_comp)(const struct sock *sk1, const struct sock *sk2));
void udp_lib_unhash(struct sock *sk);
struct sock *udp_v4_lookup_table(struct net_namespace *net, __be32 saddr, __be16 sport, __be32 daddr,
				 __be16 dport, int dif, struct udp_hash_table *table);
struct sock *udp4_lib_lookup(struct net_namespace *net, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport,
			     int dif);
// Receive and errors, for both protocols.
int udp_lib_rcv(struct skbuff *skb, struct udp_hash_table *table, int proto);
void udp_lib_err(struct skbuff *skb, u32 info, struct udp_hash_table *table);
int udp_queue_rcv(struct sock *sk, struct skbuff *skb);
int udp_queue_direct(struct sock *sk, struct skbuff *skb);
void udp_table_init(struct udp_hash_table *table);
void udp_table_setup(void);
void udplite4_register(void);

// Socket calls (udp_calls.cpp), shared with UDP-Lite and raw sockets.
int udp_sendmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len);
int udp_recvmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len);
int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int udp_push_pending_frames(struct sock *sk);
void udp_flush_pending_frames(struct sock *sk);
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_hook *wait);
int udp_ioctl(struct sock *sk, int cmd, unsigned long arg);
int udp_lib_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen,
		       int (*push_pending_frames)(struct sock *sk));
int udp_lib_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
int udp_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen);
int udp_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
int udp_disconnect(struct sock *sk, int flags);
void udp_destroy_sock(struct sock *sk);
// Segmentation-offload hooks of UDP's protocol entry.
int udp4_ufo_send_check(struct skbuff *skb);
struct skbuff *udp4_ufo_fragment(struct skbuff *skb, int features);

// /proc/net/udp and /proc/net/udplite.
struct udp_seq_afinfo;
int udp_proc_register(struct net_namespace *net, struct udp_seq_afinfo *afinfo);
void udp_proc_unregister(struct net_namespace *net, struct udp_seq_afinfo *afinfo);
// The per-namespace registration of /proc/net/udp (IPv4 start-up).
int udp4_proc_init(void);
void udp4_proc_exit(void);
}
