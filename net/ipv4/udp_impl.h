// net/ipv4/udp_impl.h: what the three UDP files share and nobody else
// needs: the counters of the socket's protocol, the pseudo-header sum, the
// deferred checksum check and the /proc listing's records.
#pragma once
#include <net/checksum.h>
#include <orvane/types.h>
#include <orvane/seq_file_net.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/abi/in.h>
#include <asm/checksum.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/inet_common.h>
#include <net/sock.h>
#include <net/udp.h>

// The counter set of UDP or of UDP-Lite.
static inline struct snmp_mib_pair &udp_mib(struct net_namespace *net, bool lite)
{
	return lite ? net->ipv4.mib.udplite_statistics : net->ipv4.mib.udp_statistics;
}
#define UDP_INC_STATS_BH(net, field, lite) SNMP_INC_STATS_BH(udp_mib((net), (lite)), field)
#define UDP_INC_STATS_USER(net, field, lite) SNMP_INC_STATS_USER(udp_mib((net), (lite)), field)

// Non-zero when the deferred check fails over the packet's coverage.
static inline __sum16 udp_lib_checksum_complete(struct skbuff *skb)
{
	if (skb_csum_unnecessary(skb))
		return 0;
	return __skb_checksum_complete_head(skb, UDP_SKB_CB(skb)->cscov);
}

// One /proc listing: /proc/net/udp or /proc/net/udplite.
struct udp_seq_afinfo {
	const char *name;
	u16 family;
	struct udp_hash_table *table;
};

// The reader's place: 128 while no slot is locked.
struct udp_iter_state {
	struct seq_net_private p;
	struct udp_seq_afinfo *afinfo;
	int bucket;
};

// The operations both protocol records share.
static inline void udp_lib_close(struct sock *sk, long timeout)
{
	(void)timeout;
	sk_common_release(sk);
}
static inline int udp_v4_get_port(struct sock *sk, unsigned short snum)
{
	return udp_lib_get_port(sk, snum, udp_addr_compatible);
}

// A protocol record over table with the operations both protocols share;
// memory accounting is the caller's to add.
constexpr struct proto udp_proto_record(const char *name, struct udp_hash_table *table,
					int (*init)(struct sock *sk))
{
	struct proto p = {};
	p.close = udp_lib_close;
	p.connect = ip4_datagram_connect;
	p.disconnect = udp_disconnect;
	p.ioctl = udp_ioctl;
	p.init = init;
	p.destroy = udp_destroy_sock;
	p.setsockopt = udp_setsockopt;
	p.getsockopt = udp_getsockopt;
	p.sendmsg = udp_sendmsg;
	p.recvmsg = udp_recvmsg;
	p.sendpage = udp_sendpage;
	p.backlog_rcv = udp_queue_direct;
	p.unhash = udp_lib_unhash;
	p.get_port = udp_v4_get_port;
	p.obj_size = sizeof(struct udp_sock);
	// A freed socket may be reused while a lock-free lookup still reads it.
	p.slab_flags = SLAB_DESTROY_BY_RCU;
	p.h = table;
	for (unsigned int i = 0; name[i] && i + 1 < sizeof(p.name); i++)
		p.name[i] = name[i];
	return p;
}
