// include/net/ip.h: the IPv4 packet path: receive and local delivery
// (net/ipv4/ip_input.cpp), output and fragmentation (ip_output.cpp),
// reassembly (ip_fragment.cpp), header options (ip_options.cpp) and
// forwarding (ip_forward.cpp); the control block every IPv4 packet carries.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/byteorder.h>
#include <orvane/skbuff.h>
#include <orvane/abi/ip.h>
#include <orvane/abi/in.h>
#include <orvane/spinlock_types.h>
#include <orvane/io_buf.h>

// Fragment field of the header (host order after conversion).
#define IP_CE 0x8000
#define IP_DF 0x4000
#define IP_MF 0x2000
#define IP_OFFSET 0x1fff

#define IPTOS_TOS_MASK 0x1e
#define IPTOS_TOS(tos) ((tos) & IPTOS_TOS_MASK)
#define IPTOS_PREC_MASK 0xe0

// Option types.
#define IPOPT_END 0
#define IPOPT_NOOP 1
#define IPOPT_RR 7
#define IPOPT_TIMESTAMP 68
#define IPOPT_LSRR 131
#define IPOPT_CIPSO 134
#define IPOPT_SSRR 137
#define IPOPT_RA 148
#define IPOPT_COPIED(o) ((o) & 0x80)
// Timestamp flag nibble.
#define IPOPT_TS_TSONLY 0
#define IPOPT_TS_TSANDADDR 1
#define IPOPT_TS_PRESPEC 3
#define MAX_IPOPTLEN 40

// Reassembly users.
enum {
	IP_DEFRAG_LOCAL_DELIVER = 0,
	IP_DEFRAG_CALL_RA_CHAIN = 1,
	IP_DEFRAG_CONNTRACK_IN = 2,
	IP_DEFRAG_CONNTRACK_OUT = 3,
	IP_DEFRAG_VS_IN = 4,
	IP_DEFRAG_VS_OUT = 5,
	IP_DEFRAG_VS_FWD = 6,
};

extern "C" {
struct net_namespace;
struct net_device;
struct packet_handler;
struct sock;
struct ip_dst;
struct iovec;

// The parsed options of a packet (in its control block) or of a socket
// (allocated with the option bytes behind it).
struct ip_option_set {
	__be32 faddr; // first hop of a socket's source route
	u8 optlen;
	u8 srr; // offsets from the IP header, 0 absent
	u8 rr;
	u8 ts;
	u8 is_strictroute : 1, srr_is_hit : 1, is_changed : 1, rr_needaddr : 1, ts_needtime : 1, ts_needaddr : 1;
	u8 router_alert;
	u8 cipso;
	u8 __pad2;
};
static_assert(sizeof(struct ip_option_set) == 12);
// A socket's option bytes, allocated right behind its record.
static inline unsigned char *ip_option_data(struct ip_option_set *opt) { return (unsigned char *)(opt + 1); }

// The IPv4 control block.
struct inet_skb_parm {
	struct ip_option_set opt;
	unsigned char flags;
};
#define IPSKB_FORWARDED 0x01
#define IPSKB_XFRM_TUNNEL_SIZE 0x02
#define IPSKB_XFRM_TRANSFORMED 0x04
#define IPSKB_FRAG_COMPLETE 0x08
#define IPSKB_REROUTED 0x10
static_assert(sizeof(struct inet_skb_parm) <= SKB_CB_SIZE);
static inline struct inet_skb_parm *IPCB(struct skbuff *skb) { return (struct inet_skb_parm *)skb->cb; }

static inline struct iphdr *ip_hdr(const struct skbuff *skb) { return (struct iphdr *)skb_network_header(skb); }
static inline unsigned int ip_hdrlen(const struct skbuff *skb) { return ip_hdr(skb)->ihl * 4; }

// Control-message values of one datagram send.
struct ipcm_cookie {
	__be32 addr; // the source asked for
	int oif;
	struct ip_option_set *opt;
};

// The argument of ip_reply_send.
#define IP_REPLY_ARG_NOSRCCHECK 1
struct ip_reply_arg {
	struct iovec *iov; // one vector
	int iovlen;
	__wsum csum;
	int csumoffset; // in 16-bit words from the transport header; < 0 none
	int flags;
	int bound_dev_if;
};

// Sockets that asked for router-alert packets (IP_ROUTER_ALERT).
// The chain is written under ip_ra_lock with bottom halves off and read
// from softirq (ip_router_alert_deliver).
struct ip_ra_entry {
	struct ip_ra_entry *next;
	struct sock *sk;                    // counted
	void (*destructor)(struct sock *sk); // on removal, may be null
};
extern struct ip_ra_entry *ip_ra_chain;
extern rwlock_t ip_ra_lock;

// Global IPv4 switches (net.ipv4 settings, net/ipv4/af_inet_setup.cpp),
// all off at start-up.
struct ipv4_config {
	int no_pmtu_disc; // "ip_no_pmtu_disc"
};
extern struct ipv4_config ipv4_config;
// "ip_nonlocal_bind": bind to any address; "ip_dynaddr": a connecting
// socket may move to a new route's address (above 1 it says so).
extern int sysctl_ip_nonlocal_bind;
extern int sysctl_ip_dynaddr;

// Receive (ip_input.cpp).
int ip_receive(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt, struct net_device *orig_dev);
int ip_receive_finish(struct skbuff *skb);
int ip_divert_unroutable(struct skbuff *skb);
int ip_local_input(struct skbuff *skb);
int ip_local_deliver_finish(struct skbuff *skb);
int ip_router_alert_deliver(struct skbuff *skb);

// Output (ip_output.cpp).
extern int sysctl_ip_default_ttl;
int ip_queue_xmit(struct skbuff *skb, int ipfragok);
int ip_build_and_send_pkt(struct skbuff *skb, struct sock *sk, __be32 saddr, __be32 daddr,
			  struct ip_option_set *opt);
int ip_local_out(struct skbuff *skb);
int ip_local_out_hook(struct skbuff *skb);
int dst_output_call(struct skbuff *skb);
int ip_output_post_routing(struct skbuff *skb);
int ip_output_multicast(struct skbuff *skb);
int ip_output_finish(struct skbuff *skb);
int ip_finish_output2(struct skbuff *skb);
int ip_fragment(struct skbuff *skb, int (*output)(struct skbuff *));
void ip_send_check(struct iphdr *iph);
int ip_append_datagram(struct sock *sk,
		       int getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb), void *from,
		       int len, int transhdrlen, struct ipcm_cookie *ipc, struct ip_dst **rtp, unsigned int flags);
ssize_t ip_append_datagram_page(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int ip_push_datagram(struct sock *sk);
void ip_flush_datagram(struct sock *sk);
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb);
void ip_reply_send(struct sock *sk, struct skbuff *skb, struct ip_reply_arg *arg, unsigned int len);
// The hop limit of a route: its metric, else the default TTL.
int ip_dst_hoplimit(const struct ip_dst *rt);

// The namespace's local port range (net.ipv4.ip_local_port_range).
void inet_get_local_port_range(struct net_namespace *net, int *low, int *high);

// Reassembly (ip_fragment.cpp): 0 with skb the whole datagram, else the
// fragment was kept or dropped.
int ip_defrag(struct skbuff *skb, u32 user);
int ip_frag_queue_count(struct net_namespace *net);
int ip_frag_memory(struct net_namespace *net);
void ipv4_fragment_setup(void);

// Options (ip_options.cpp).
int ip_options_parse(struct net_namespace *net, struct ip_option_set *opt, struct skbuff *skb);
int ip_options_set_kernel(struct net_namespace *net, struct ip_option_set **optp, unsigned char *data, int optlen);
int ip_options_set_user(struct net_namespace *net, struct ip_option_set **optp, unsigned char __user *data,
			int optlen);
void ip_options_write(struct skbuff *skb, struct ip_option_set *opt, __be32 daddr, struct ip_dst *rt,
		      int is_frag);
int ip_options_reply(struct ip_option_set *dopt, struct skbuff *skb);
void ip_options_strip_uncopied(struct skbuff *skb);
void ip_options_user_form(struct ip_option_set *opt);
int ip_options_source_route_input(struct skbuff *skb);
void ip_options_forward(struct skbuff *skb);

// Forwarding (ip_forward.cpp).
int ip_forward(struct skbuff *skb);
int ip_forward_done(struct skbuff *skb);
// Packet priority of a TOS byte, indexed by (TOS >> 1) & 0xf.
extern const unsigned char tos_priority_map[16];

// The identification of a datagram (the socket's counter or the peer's).
void ip_select_ident_segs(struct iphdr *iph, struct ip_dst *rt, struct sock *sk, int segs);

// Socket options of level IPPROTO_IP and the router-alert chain
// (ip_sockglue.cpp); control messages and the error queue (ip_sockmsg.cpp).
// Option values and lengths in the caller's space.
struct msghdr;
int ip_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen);
int ip_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen);
// The IPPROTO_IP control messages of a send (kernel copies in msg).
// ipc->opt is null or a record of the caller's, which IP_RETOPTS replaces;
// the caller frees it.
int ip_cmsg_parse_send(struct net_namespace *net, struct msghdr *msg, struct ipcm_cookie *ipc);
// Appends the control messages the socket asked for (cmsg_flags).
void ip_cmsg_recv(struct msghdr *msg, struct skbuff *skb);
int ip_router_alert_control(struct sock *sk, int on, void (*destructor)(struct sock *sk));
// Queues an ICMP error for a socket with IP_RECVERR; payload points into
// skb at the quoted datagram's payload.
void ip_queue_icmp_error(struct sock *sk, struct skbuff *skb, int err, __be16 port, u32 info, u8 *payload);
void ip_queue_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info);
// MSG_ERRQUEUE receive: bytes copied, or -EAGAIN on an empty queue.
int ip_receive_error_queue(struct sock *sk, struct msghdr *msg, int len);
}

// The datagram is not a fragment.
static inline bool ip_is_fragment(const struct iphdr *iph) { return (iph->frag_off & cpu_to_be16(IP_MF | IP_OFFSET)) != 0; }
static inline bool ipv4_is_multicast(__be32 addr) { return (addr & cpu_to_be32(0xf0000000)) == cpu_to_be32(0xe0000000); }
static inline bool ipv4_is_lbcast(__be32 addr) { return addr == cpu_to_be32(0xffffffff); }
static inline bool ipv4_is_loopback(__be32 addr) { return (addr & cpu_to_be32(0xff000000)) == cpu_to_be32(0x7f000000); }
static inline bool ipv4_is_zeronet(__be32 addr) { return (addr & cpu_to_be32(0xff000000)) == 0; }
static inline bool ipv4_is_local_multicast(__be32 addr)
{
	return (addr & cpu_to_be32(0xffffff00)) == cpu_to_be32(0xe0000000);
}
static inline bool ipv4_is_badclass(__be32 addr) { return (addr & cpu_to_be32(0xf0000000)) == cpu_to_be32(0xf0000000); }
// Decrements the TTL with an incremental checksum update.
static inline int ip_decrease_ttl(struct iphdr *iph)
{
	u32 check = (u32)iph->check;
	check += (u32)cpu_to_be16(0x0100);
	iph->check = (u16)(check + (check >= 0xffff));
	return --iph->ttl;
}
