// net/ipv4/ip_sockmsg.cpp: the IPv4 side of a socket's messages: the
// control messages a send gives and a receive returns, and the error queue
// of sockets that asked for errors (IP_RECVERR). Apart from the options so
// that output, which reports its own errors here, needs nothing more.
#include <net/ip.h>
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/abi/errqueue.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

namespace {

// The IP_RECVERR control message: the error record and who reported it.
struct ip_error_message {
	struct sock_extended_err ee;
	struct sockaddr_in offender;
};
static_assert(sizeof(struct ip_error_message) == 32);

void ip_cmsg_recv_pktinfo(struct msghdr *msg, struct skbuff *skb)
{
	struct ip_dst *rt = skb_ip_dst(skb);
	struct in_pktinfo info;
	info.ipi_ifindex = rt ? rt->rt_iif : 0;
	info.ipi_spec_dst.s_addr = rt ? rt->rt_spec_dst : 0;
	info.ipi_addr.s_addr = ip_hdr(skb)->daddr;
	put_cmsg(msg, IPPROTO_IP, IP_PKTINFO, sizeof(info), &info);
}

void ip_cmsg_recv_retopts(struct msghdr *msg, struct skbuff *skb)
{
	if (!IPCB(skb)->opt.optlen)
		return;
	union {
		struct ip_option_set opt;
		unsigned char bytes[sizeof(struct ip_option_set) + MAX_IPOPTLEN];
	} buf;
	if (ip_options_reply(&buf.opt, skb)) {
		msg->msg_flags |= MSG_CTRUNC;
		return;
	}
	ip_options_user_form(&buf.opt);
	put_cmsg(msg, IPPROTO_IP, IP_RETOPTS, buf.opt.optlen, ip_option_data(&buf.opt));
}

void ip_cmsg_recv_dstaddr(struct msghdr *msg, struct skbuff *skb)
{
	// The destination port is the transport header's second half-word.
	long off = skb_transport_header(skb) - skb->data;
	if (off + 4 > (long)skb->len)
		return;
	__be16 ports[2];
	memcpy(ports, skb_transport_header(skb), sizeof(ports));
	struct sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = ports[1];
	sin.sin_addr.s_addr = ip_hdr(skb)->daddr;
	put_cmsg(msg, IPPROTO_IP, IP_ORIGDSTADDR, sizeof(sin), &sin);
}

// Receive time stamps of an error packet as of data; an error packet
// counts no drops, whatever the word shared with the mark holds.
void ip_error_timestamp(struct msghdr *msg, struct sock *sk, struct skbuff *skb)
{
	skb->dropcount = 0;
	sock_recv_ts_and_drops(msg, sk, skb);
}

} // namespace

int ip_cmsg_parse_send(struct net_namespace *net, struct msghdr *msg, struct ipcm_cookie *ipc)
{
	auto *ctl = (unsigned char *)msg->msg_control;
	size_t total = msg->msg_controllen;
	for (size_t off = 0; total - off >= sizeof(struct cmsghdr);) {
		struct cmsghdr hdr;
		memcpy(&hdr, ctl + off, sizeof(hdr));
		if (hdr.cmsg_len < sizeof(struct cmsghdr) || hdr.cmsg_len > total - off)
			return -EINVAL;
		unsigned char *data = ctl + off + CMSG_ALIGN(sizeof(struct cmsghdr));
		if (hdr.cmsg_level == IPPROTO_IP) {
			switch (hdr.cmsg_type) {
			case IP_RETOPTS: {
				int len = (int)(hdr.cmsg_len - CMSG_ALIGN(sizeof(struct cmsghdr)));
				int err = ip_options_set_kernel(net, &ipc->opt, data, len < MAX_IPOPTLEN ? len : MAX_IPOPTLEN);
				if (err)
					return err;
				break;
			}
			case IP_PKTINFO: {
				if (hdr.cmsg_len != CMSG_LEN(sizeof(struct in_pktinfo)))
					return -EINVAL;
				struct in_pktinfo info;
				memcpy(&info, data, sizeof(info));
				ipc->oif = info.ipi_ifindex;
				ipc->addr = info.ipi_spec_dst.s_addr;
				break;
			}
			default:
				return -EINVAL;
			}
		}
		size_t next = CMSG_ALIGN(hdr.cmsg_len);
		if (next > total - off)
			break;
		off += next;
	}
	return 0;
}

void ip_cmsg_recv(struct msghdr *msg, struct skbuff *skb)
{
	unsigned int flags = inet_sk(skb->sk)->cmsg_flags;
	if (flags & IP_CMSG_PKTINFO)
		ip_cmsg_recv_pktinfo(msg, skb);
	if (flags & IP_CMSG_TTL) {
		int ttl = ip_hdr(skb)->ttl;
		put_cmsg(msg, IPPROTO_IP, IP_TTL, sizeof(ttl), &ttl);
	}
	if (flags & IP_CMSG_TOS)
		put_cmsg(msg, IPPROTO_IP, IP_TOS, 1, &ip_hdr(skb)->tos);
	if ((flags & IP_CMSG_RECVOPTS) && IPCB(skb)->opt.optlen)
		put_cmsg(msg, IPPROTO_IP, IP_RECVOPTS, IPCB(skb)->opt.optlen, ip_hdr(skb) + 1);
	if (flags & IP_CMSG_RETOPTS)
		ip_cmsg_recv_retopts(msg, skb);
	if (flags & IP_CMSG_ORIGDSTADDR)
		ip_cmsg_recv_dstaddr(msg, skb);
}

void ip_queue_icmp_error(struct sock *sk, struct skbuff *skb, int err, __be16 port, u32 info, u8 *payload)
{
	if (!inet_sk(sk)->recverr)
		return;
	skb = skb_clone(skb, GFP_ATOMIC);
	if (!skb)
		return;
	// The clone shares the data, so the pointers into it hold.
	const struct icmphdr *icmph = (const struct icmphdr *)skb_transport_header(skb);
	const struct iphdr *quoted = (const struct iphdr *)(icmph + 1);
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_ICMP;
	serr->ee.ee_type = icmph->type;
	serr->ee.ee_code = icmph->code;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = (u16)((const u8 *)&quoted->daddr - skb_network_header(skb));
	serr->port = port;
	if (payload >= skb->data && payload <= skb->data + skb_headlen(skb)) {
		__skb_pull(skb, (unsigned int)(payload - skb->data));
		skb_reset_transport_header(skb);
		if (!sock_queue_err_skb(sk, skb))
			return;
	}
	kfree_skb(skb);
}

void ip_queue_local_error(struct sock *sk, int err, __be32 daddr, __be16 port, u32 info)
{
	if (!inet_sk(sk)->recverr)
		return;
	struct skbuff *skb = alloc_skb(sizeof(struct iphdr), GFP_ATOMIC);
	if (!skb)
		return;
	auto *iph = (struct iphdr *)skb_put(skb, sizeof(struct iphdr));
	memset(iph, 0, sizeof(*iph));
	skb_reset_network_header(skb);
	iph->daddr = daddr;
	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	serr->ee.ee_errno = (u32)err;
	serr->ee.ee_origin = SO_EE_ORIGIN_LOCAL;
	serr->ee.ee_type = 0;
	serr->ee.ee_code = 0;
	serr->ee.ee_pad = 0;
	serr->ee.ee_info = info;
	serr->ee.ee_data = 0;
	serr->addr_offset = (u16)((u8 *)&iph->daddr - skb_network_header(skb));
	serr->port = port;
	// No data: the header only carries the address.
	__skb_pull(skb, skb->len);
	skb_reset_transport_header(skb);
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

int ip_receive_error_queue(struct sock *sk, struct msghdr *msg, int len)
{
	struct skbuff *skb = skb_dequeue(&sk->error_queue);
	if (!skb)
		return -EAGAIN;
	int copied = (int)skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	int err = skb_copy_datagram_iovec(skb, 0, msg, copied);
	if (err) {
		// A bad buffer does not cost the caller the report: it stays first.
		skb_queue_head(&sk->error_queue, skb);
		return err;
	}
	ip_error_timestamp(msg, sk, skb);

	struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	if (msg->msg_name) {
		struct sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		memcpy(&sin.sin_addr.s_addr, skb_network_header(skb) + serr->addr_offset, sizeof(__be32));
		sin.sin_port = serr->port;
		memcpy(msg->msg_name, &sin, sizeof(sin));
		msg->msg_namelen = sizeof(sin);
	}

	struct ip_error_message em = {};
	em.ee = serr->ee;
	em.offender.sin_family = AF_UNSPEC;
	if (serr->ee.ee_origin == SO_EE_ORIGIN_ICMP) {
		em.offender.sin_family = AF_INET;
		em.offender.sin_addr.s_addr = ip_hdr(skb)->saddr;
		if (inet_sk(sk)->cmsg_flags)
			ip_cmsg_recv(msg, skb);
	}
	put_cmsg(msg, IPPROTO_IP, IP_RECVERR, sizeof(em), &em);
	msg->msg_flags |= MSG_ERRQUEUE;

	// The pending error follows the queue: the next record's, or none.
	struct skbuff *next;
	{
		spin_irqsave_guard guard(&sk->error_queue.lock);
		next = skb_peek(&sk->error_queue);
		sk->err = next ? (int)SKB_EXT_ERR(next)->ee.ee_errno : 0;
	}
	if (next)
		sk->error_report(sk);
	kfree_skb(skb);
	return copied;
}
