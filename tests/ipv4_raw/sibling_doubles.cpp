// Minimal doubles of the calls raw sockets make into their sibling parts
// (socket family, UDP and the IP-level socket options), for the host tests
// until those parts are linked in.
#include "kheaders_prep.h"
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/udp.h>
#include <net/ip.h>
#include <orvane/skbuff.h>
#include <orvane/gfp.h>
#include <orvane/errno.h>
#include <orvane/abi/errqueue.h>
#include <orvane/abi/in.h>
#include <cstring>

extern "C" {

// Stands for the family's datagram connect: the address taken as is.
int ip4_datagram_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	if (addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;
	inet_sk(sk)->daddr = ((struct sockaddr_in *)uaddr)->sin_addr.s_addr;
	sk->state = TCP_ESTABLISHED;
	return 0;
}

// Stands for UDP's disconnect: back to unconnected.
int udp_disconnect(struct sock *sk, int)
{
	sk->state = TCP_CLOSE;
	inet_sk(sk)->daddr = 0;
	return 0;
}

// Stands for the IP-level options: none known.
int ip_setsockopt(struct sock *, int, int, const_io_buf, unsigned int) { return -ENOPROTOOPT; }
int ip_getsockopt(struct sock *, int, int, io_buf, io_buf) { return -ENOPROTOOPT; }

// Stands for the send-side control messages: none given in the tests.
int ip_cmsg_parse_send(struct net_namespace *, struct msghdr *, struct ipcm_cookie *) { return 0; }

// Stands for the receive-side control messages: nothing asked for.
void ip_cmsg_recv(struct msghdr *, struct skbuff *) {}

// Stands for the router-alert registration: none exists.
int ip_router_alert_control(struct sock *, int, void (*)(struct sock *)) { return 0; }

// Stands for the ICMP error report: a clone from the payload on, queued.
void ip_queue_icmp_error(struct sock *sk, struct skbuff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	struct skbuff *c = skb_clone(skb, GFP_ATOMIC);
	if (!c)
		return;
	struct sock_exterr_skb *serr = SKB_EXT_ERR(c);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_ICMP;
	serr->ee.ee_type = ((u8 *)skb_transport_header(skb))[0];
	serr->ee.ee_code = ((u8 *)skb_transport_header(skb))[1];
	serr->ee.ee_info = info;
	serr->port = port;
	skb_pull(c, (unsigned int)(payload - skb->data));
	skb_queue_tail(&sk->error_queue, c);
}

// Stands for the local error report: an empty packet with the record.
void ip_queue_local_error(struct sock *sk, int err, __be32, __be16 port, u32 info)
{
	struct skbuff *c = alloc_skb(20, GFP_ATOMIC);
	if (!c)
		return;
	struct sock_exterr_skb *serr = SKB_EXT_ERR(c);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_info = info;
	serr->port = port;
	skb_queue_tail(&sk->error_queue, c);
}

// Stands for the error-queue read: nothing read.
int ip_receive_error_queue(struct sock *, struct msghdr *, int) { return -EAGAIN; }
}
