// net/ipv4/udp_calls.cpp: what a process reaches through a UDP or UDP-Lite
// socket: send with corking over IPv4's pending queue (finished here with
// the header and checksum), page send, receive with the deferred checksum
// check, poll and the queue-size ioctls, the options, disconnect, the
// segmentation-offload hooks and /proc/net/udp.
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/kernel.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/skbuff.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include <asm/checksum.h>
#include <net/dst.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <net/sock.h>
#include <net/snmp.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include "udp_impl.h"

namespace {

// The socket's checksum setting that sends without a checksum.
constexpr unsigned int UDP_CSUM_NOXMIT = 1;
// A checksum that sums to 0 goes out as its other form.
constexpr __sum16 CSUM_MANGLED_0 = 0xffff;
// The TOS bits a socket's setting gives the route.
constexpr u8 UDP_TOS_MASK = 0x1e;

// Prints only while net_msg_warn is set and the shared rate limit allows it, so a program
// repeating the same corking mistake cannot fill the log.
void udp_debug(const char *msg)
{
	if (net_msg_warn && net_ratelimit())
		printk("%s", msg);
}

// Signed, and measured from skb->data: it is 0 when data points at the UDP header and positive
// while an IP header still lies in front of it.
int skb_transport_offset(const struct skbuff *skb) { return (int)(skb->transport_header - skb->data); }

// UDP-Lite copies only: its sum is taken over the coverage at push time.
int udplite_getfrag(void *from, char *to, int offset, int len, int odd, struct skbuff *skb)
{
	(void)odd;
	(void)skb;
	return memcpy_fromiovecend((unsigned char *)to, (struct msghdr *)from, offset, len) ? -EFAULT : 0;
}

// The sum over the coverage, walking the queued buffers in order; the
// coverage goes into the length field when it is partial.
__wsum udplite_csum_outgoing(struct sock *sk, struct skbuff *skb)
{
	struct udp_sock_info *up = udp_info(sk);
	// cscov counts down the bytes still to be summed. It starts as the whole datagram, so a
	// coverage setting of 0, or one at least as long as the datagram, sums everything.
	int cscov = up->len;
	if ((up->pcflag & UDPLITE_SEND_CC) && up->pcslen < up->len) {
		if (up->pcslen > 0)
			cscov = up->pcslen;
		// Must be written before the loop below, as the sum includes the header. A setting of 0
		// also lands here and leaves 0 in the field, which in UDP-Lite stands for full coverage.
		udp_hdr(skb)->len = cpu_to_be16(up->pcslen);
	}
	__wsum csum = 0;
	skb->ip_summed = CHECKSUM_NONE;
	struct skbuff_head *q = &sk->write_queue;
	for (struct skbuff *b = q->next; b != (struct skbuff *)q; b = b->next) {
		int off = skb_transport_offset(b);
		int len = (int)b->len - off;
		// Takes the whole buffer or what is left of the coverage, whichever is less. With a
		// coverage of 1500 over buffers of 1480 and 600 bytes, the first gives 1480 and the second
		// 20; cscov then goes below zero and the walk ends.
		csum = skb_checksum(b, off, cscov > len ? len : cscov, csum);
		cscov -= len;
		if (cscov <= 0)
			break;
	}
	return csum;
}

// Adds up the sums already stored in the queued buffers without touching their data, so each
// b->csum must be valid before this is called.
__wsum udp_queue_sum(struct sock *sk, __wsum csum)
{
	struct skbuff_head *q = &sk->write_queue;
	for (struct skbuff *b = q->next; b != (struct skbuff *)q; b = b->next)
		csum = csum_add(csum, b->csum);
	return csum;
}

// A buffer set up for the device's sum: a single one the device finishes,
// several are summed here.
void udp4_hwcsum_outgoing(struct sock *sk, struct skbuff *skb, __be32 src, __be32 dst, int len)
{
	struct udphdr *uh = udp_hdr(skb);
	if (skb_queue_len(&sk->write_queue) == 1) {
		// The device is told where to start summing, counted from skb->head, and where to store
		// the result, counted from that start.
		skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
		skb->csum_offset = __builtin_offsetof(struct udphdr, check);
		// Only the pseudo-header is summed here. The complement undoes the final inversion in
		// csum_tcpudp_magic, so the device can keep adding header and payload to the value left in
		// the field.
		uh->check = (__sum16)~csum_tcpudp_magic(src, dst, (u32)len, IPPROTO_UDP, 0);
		return;
	}
	int offset = skb_transport_offset(skb);
	// The first buffer is summed again from its UDP header on, because its part of the total has
	// to include the ports and length just written. The total below then adds the stored sums of
	// the others.
	skb->csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	skb->ip_summed = CHECKSUM_NONE;
	uh->check = csum_tcpudp_magic(src, dst, (u32)len, IPPROTO_UDP, udp_queue_sum(sk, 0));
	if (uh->check == 0)
		uh->check = CSUM_MANGLED_0;
}

// The route a connected send keeps for the next one.
void udp_dst_store(struct sock *sk, struct dst *dst)
{
	// Takes over the caller's reference to dst. The swap is done under dst_lock, and the old route
	// is released only after the lock is dropped.
	write_lock_bh(&sk->dst_lock);
	struct dst *old = sk->dst_cache;
	sk->dst_cache = dst;
	write_unlock_bh(&sk->dst_lock);
	dst_release(old);
}

void udp_mem_reclaim_partial(struct sock *sk)
{
	// Does nothing for a protocol without memory accounting, or while the socket holds no more
	// than one quantum in reserve; a small reserve stays for the next buffer.
	if (sk->prot->memory_allocated && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

// The length of the first datagram whose checksum holds; those before it
// are dropped.
unsigned int first_packet_length(struct sock *sk)
{
	// Bad datagrams are moved to a private list under the queue's spinlock and freed later under
	// the socket lock. lock_sock may sleep, so it cannot be taken while the spinlock is held.
	struct skbuff_head kill, *rcvq = &sk->receive_queue;
	struct skbuff *skb;
	__skb_queue_head_init(&kill);
	spin_lock_bh(&rcvq->lock);
	while ((skb = skb_peek(rcvq)) != nullptr && udp_lib_checksum_complete(skb)) {
		UDP_INC_STATS_BH(sock_net(sk), UDP_MIB_INERRORS, udp_is_lite(sk));
		__skb_unlink(skb, rcvq);
		__skb_queue_tail(&kill, skb);
	}
	// The length includes the UDP header, so a good datagram with no payload gives 8 and not 0. A
	// result of 0 therefore means that no good datagram is queued, which both poll and FIONREAD
	// rely on.
	unsigned int res = skb ? skb->len : 0;
	spin_unlock_bh(&rcvq->lock);
	if (!skb_queue_empty(&kill)) {
		lock_sock(sk);
		__skb_queue_purge(&kill);
		udp_mem_reclaim_partial(sk);
		release_sock(sk);
	}
	return res;
}

} // namespace

extern "C" {

// Drops the whole collected datagram, earlier pieces included. The callers here hold the socket
// lock, which guards pending, len and the write queue; with nothing pending it does nothing.
void udp_flush_pending_frames(struct sock *sk)
{
	struct udp_sock_info *up = udp_info(sk);
	if (up->pending) {
		up->len = 0;
		up->pending = 0;
		ip_flush_datagram(sk);
	}
}
EXPORT_SYMBOL(udp_flush_pending_frames);

// Turns everything collected on the write queue into one datagram and hands it to IP. Call it with
// the socket lock held. Whatever the outcome, len and pending are cleared, so the next send starts
// a new datagram.
int udp_push_pending_frames(struct sock *sk)
{
	struct udp_sock_info *up = udp_info(sk);
	struct ipv4_sock *inet = inet_sk(sk);
	struct flow_key *fl = &inet->cork.fl;
	bool lite = udp_is_lite(sk);
	int err = 0;
	__wsum csum = 0;

	struct skbuff *skb = skb_peek(&sk->write_queue);
	if (!skb) {
		// Nothing collected: only the cork's route goes.
		ip_flush_datagram(sk);
		goto out;
	}
	{
		struct udphdr *uh = udp_hdr(skb);
		// Ports and addresses come from the cork and not from the socket: an unconnected sender
		// names its destination per call, and udp_sendmsg fixed them when the datagram was opened.
		uh->source = fl->uli.ports.sport;
		uh->dest = fl->uli.ports.dport;
		uh->len = cpu_to_be16(up->len);
		// The field is part of the summed header, so it has to be 0 before any of the sums below
		// is taken.
		uh->check = 0;

		// UDP-Lite is tested first, so the setting that sends without a checksum has no effect on
		// it: its checksum is mandatory.
		if (lite) {
			csum = udplite_csum_outgoing(sk, skb);
		} else if (sk->no_check == UDP_CSUM_NOXMIT) {
			// The check field stays 0, which tells an IPv4 receiver that the sender computed no
			// checksum.
			skb->ip_summed = CHECKSUM_NONE;
			goto send;
		} else if (skb->ip_summed == CHECKSUM_PARTIAL) {
			udp4_hwcsum_outgoing(sk, skb, fl->nl.ip4.saddr, fl->nl.ip4.daddr, up->len);
			goto send;
		} else {
			// The stored sums cover the payload as it was copied in; the UDP header, filled in
			// only now, is added as the starting value.
			csum = udp_queue_sum(sk, csum_partial(uh, sizeof(*uh), 0));
		}
		uh->check = csum_tcpudp_magic(fl->nl.ip4.saddr, fl->nl.ip4.daddr, up->len, sk->protocol, csum);
		// A 0 on the wire would read as "no checksum". In ones' complement 0xffff is the same
		// value as 0, so the receiver's check still comes out right.
		if (uh->check == 0)
			uh->check = CSUM_MANGLED_0;
	}
send:
	err = ip_push_datagram(sk);
	if (err) {
		// A datagram dropped locally for lack of buffers is counted and then reported as sent,
		// unless the socket asked for errors through recverr.
		if (err == -ENOBUFS && !inet->recverr) {
			UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_SNDBUFERRORS, lite);
			err = 0;
		}
	} else {
		UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_OUTDATAGRAMS, lite);
	}
out:
	up->len = 0;
	up->pending = 0;
	return err;
}
EXPORT_SYMBOL(udp_push_pending_frames);

int udp_sendmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len)
{
	(void)iocb;
	struct ipv4_sock *inet = inet_sk(sk);
	struct udp_sock_info *up = udp_info(sk);
	struct net_namespace *net = sock_net(sk);
	int ulen = (int)len;
	struct ipcm_cookie ipc = {};
	struct ip_dst *rt = nullptr;
	bool free_opt = false, connected = false;
	__be32 daddr = 0, faddr, saddr;
	__be16 dport = 0;
	u8 tos;
	int err;
	bool lite = udp_is_lite(sk);
	// Either the socket option or the flag of this one call keeps the datagram open for more data.
	bool corkreq = up->corkflag || (msg->msg_flags & MSG_MORE);

	if (len > 0xffff)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	// The first test is made without the lock to spare the common case; it counts only once
	// repeated under the lock, because another thread may push the datagram in between.
	if (up->pending) {
		// Appending to a corked datagram: the address given is ignored.
		lock_sock(sk);
		if (up->pending) {
			if (up->pending != AF_INET) {
				release_sock(sk);
				return -EINVAL;
			}
			// Jumps with the lock held and with ulen still free of the header size, which the
			// opening send already counted. A first send of 100 bytes makes up->len 108, and 50
			// more make it 158.
			goto do_append_data;
		}
		release_sock(sk);
	}
	ulen += sizeof(struct udphdr);

	if (msg->msg_name) {
		const struct sockaddr_in *usin = (const struct sockaddr_in *)msg->msg_name;
		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET && usin->sin_family != AF_UNSPEC)
			return -EAFNOSUPPORT;
		daddr = usin->sin_addr.s_addr;
		dport = usin->sin_port;
		if (dport == 0)
			return -EINVAL;
	} else {
		// UDP borrows the TCP state: TCP_ESTABLISHED means that connect() has set a peer, and only
		// then may the address be left out.
		if (sk->state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->daddr;
		dport = inet->dport;
		// From here on connected means "the socket's cached route fits this send". Each later step
		// that could change the route clears it.
		connected = true;
	}

	ipc.addr = inet->saddr;
	ipc.oif = sk->bound_dev_if;
	if (msg->msg_controllen) {
		err = ip_cmsg_parse_send(net, msg, &ipc);
		if (err)
			return err;
		if (ipc.opt)
			free_opt = true;
		// Control data can name another source address, interface or set of options, so the cached
		// route may not match.
		connected = false;
	}
	if (!ipc.opt)
		ipc.opt = inet->opt;

	saddr = ipc.addr;
	// ipc.addr changes its meaning here: it held the wanted source address, now kept in saddr, and
	// from now on carries the destination. faddr is the address to route to.
	ipc.addr = faddr = daddr;
	if (ipc.opt && ipc.opt->srr) {
		if (!daddr) {
			err = -EINVAL;
			goto out;
		}
		// With a source route the packet is routed to the first hop, while daddr keeps the final
		// destination for the cork and the checksum.
		faddr = ipc.opt->faddr;
		connected = false;
	}
	tos = inet->tos & UDP_TOS_MASK;
	if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE) ||
	    (ipc.opt && ipc.opt->is_strictroute)) {
		tos |= RTO_ONLINK;
		connected = false;
	}
	// For multicast the socket's own interface and source address fill in only what the caller
	// left open.
	if (ipv4_is_multicast(daddr)) {
		if (!ipc.oif)
			ipc.oif = inet->mc_index;
		if (!saddr)
			saddr = inet->mc_addr;
		connected = false;
	}

	if (connected)
		rt = (struct ip_dst *)sk_dst_check(sk, 0);
	if (!rt) {
		struct flow_key fl = {};
		fl.oif = ipc.oif;
		fl.mark = sk->mark;
		fl.nl.ip4.daddr = faddr;
		fl.nl.ip4.saddr = saddr;
		fl.nl.ip4.tos = tos;
		fl.proto = (u8)sk->protocol;
		fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
		fl.uli.ports.sport = inet->sport;
		fl.uli.ports.dport = dport;
		err = ip_route_output_flow(net, &rt, &fl, sk, 1);
		if (err) {
			rt = nullptr;
			if (err == -ENETUNREACH)
				IP_INC_STATS(net, IP_MIB_OUTNOROUTES);
			goto out;
		}
		// Set ahead of the test, so that the jump reports -EACCES: broadcasting needs the socket's
		// explicit consent.
		err = -EACCES;
		if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
			goto out;
		// The cache gets a reference of its own through dst_clone, because udp_dst_store keeps
		// what it is given and this send still needs rt.
		if (connected)
			udp_dst_store(sk, dst_clone(&rt->dst));
	}

	// The caller vouches that the peer answers, so the neighbour entry is marked as just
	// confirmed. With MSG_PROBE and no data that is the whole job, and nothing is sent.
	if (msg->msg_flags & MSG_CONFIRM) {
		if (rt->dst.neighbour)
			rt->dst.neighbour->confirmed = jiffies;
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto out;
		}
	}

	// The route has the last word on the source address, which matters for a socket bound to none.
	// An empty destination is likewise replaced by the one the route settled on.
	saddr = rt->rt_src;
	if (!ipc.addr)
		daddr = ipc.addr = rt->rt_dst;

	lock_sock(sk);
	// Routing ran without the socket lock, so pending has to be tested again before the cork is
	// filled in.
	if (up->pending) {
		// Another sender started a datagram meanwhile.
		release_sock(sk);
		udp_debug("<7>udp cork app bug 2\n");
		err = -EINVAL;
		goto out;
	}
	inet->cork.fl.nl.ip4.daddr = daddr;
	inet->cork.fl.uli.ports.dport = dport;
	inet->cork.fl.nl.ip4.saddr = saddr;
	inet->cork.fl.uli.ports.sport = inet->sport;
	up->pending = AF_INET;

do_append_data:
	up->len = (u16)(up->len + ulen);
	// UDP-Lite copies without summing, since its coverage is known only at push time; plain UDP
	// uses the generic copy. Asking for sizeof(struct udphdr) leaves room for the header that the
	// push fills in.
	err = ip_append_datagram(sk, lite ? udplite_getfrag : ip_generic_getfrag, msg, ulen, sizeof(struct udphdr), &ipc,
				 &rt, corkreq ? msg->msg_flags | MSG_MORE : msg->msg_flags);
	// Four outcomes: a failure throws away the whole datagram and not just this piece; without
	// corking it is pushed now; with corking it stays pending, except that an empty queue clears
	// pending so the next send starts afresh.
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corkreq)
		err = udp_push_pending_frames(sk);
	else if (skb_queue_empty(&sk->write_queue))
		up->pending = 0;
	release_sock(sk);

out:
	// rt is null here after a failed lookup, and it was never set when data was appended to an
	// open cork.
	ip_rt_put(rt);
	if (free_opt)
		kfree(ipc.opt);
	if (!err)
		return (int)len;
	// The push has already turned an -ENOBUFS into success when recverr is off, so a drop counted
	// there is not counted a second time here.
	if (err == -ENOBUFS || (sk->socket && test_bit(SOCK_NOSPACE, &sk->socket->flags)))
		UDP_INC_STATS_USER(net, UDP_MIB_SNDBUFERRORS, lite);
	return err;
}
EXPORT_SYMBOL(udp_sendmsg);

int udp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags)
{
	struct udp_sock_info *up = udp_info(sk);
	int ret;

	if (!up->pending) {
		// An empty datagram opens the cork the page goes into.
		struct msghdr msg = {};
		msg.msg_flags = (unsigned int)flags | MSG_MORE;
		msg.msg_kernel = true;
		// Takes and releases the socket lock itself, so it must run before lock_sock below.
		// Another thread may push the datagram in the gap, hence the second test of pending.
		ret = udp_sendmsg(nullptr, sk, &msg, 0);
		if (ret < 0)
			return ret;
	}

	lock_sock(sk);
	if (!up->pending) {
		release_sock(sk);
		udp_debug("<7>udp cork app bug 3\n");
		return -EINVAL;
	}
	ret = (int)ip_append_datagram_page(sk, page, offset, size, flags);
	if (ret == -EOPNOTSUPP) {
		// The device takes no pages: the socket layer copies them in.
		release_sock(sk);
		return sk->socket ? (int)sock_no_sendpage(sk->socket, page, offset, size, flags) : -EOPNOTSUPP;
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		goto out;
	}
	up->len = (u16)(up->len + size);
	// Push only if neither the socket nor this call wants to add more. ret is 0 at this point if
	// the page went in, and a clean result is turned into the byte count.
	if (!(up->corkflag || (flags & MSG_MORE)))
		ret = udp_push_pending_frames(sk);
	if (!ret)
		ret = (int)size;
out:
	release_sock(sk);
	return ret;
}
EXPORT_SYMBOL(udp_sendpage);

int udp_recvmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len)
{
	(void)iocb;
	struct ipv4_sock *inet = inet_sk(sk);
	struct sockaddr_in *sin = (struct sockaddr_in *)msg->msg_name;
	bool lite = udp_is_lite(sk);
	struct skbuff *skb;
	unsigned int ulen, copied;
	int peeked, err;

	if (addr_len)
		*addr_len = sizeof(*sin);
	if (flags & MSG_ERRQUEUE)
		return ip_receive_error_queue(sk, msg, (int)len);

try_again:
	skb = __skb_recv_datagram(sk, (unsigned int)flags | (noblock ? MSG_DONTWAIT : 0), &peeked, &err);
	if (!skb)
		return err;
	ulen = skb->len - sizeof(struct udphdr);
	copied = (unsigned int)len;
	// For a payload of 500 bytes, a 200-byte buffer gives copied = 200 and sets MSG_TRUNC for the
	// caller; an 800-byte buffer gives copied = 500.
	if (copied > ulen)
		copied = ulen;
	else if (copied < ulen)
		msg->msg_flags |= MSG_TRUNC;

	// A part of the payload, or a part of the datagram, cannot be summed
	// on the way out: check first.
	if ((copied < ulen || UDP_SKB_CB(skb)->partial_cov) && udp_lib_checksum_complete(skb))
		goto csum_copy_err;
	// Already verified, here or earlier, so a plain copy will do. Otherwise copy and sum are done
	// in one pass, which works only because the whole payload is being taken.
	if (skb_csum_unnecessary(skb)) {
		err = skb_copy_datagram_iovec(skb, sizeof(struct udphdr), msg, (int)copied);
	} else {
		err = skb_copy_and_csum_datagram_iovec(skb, sizeof(struct udphdr), msg);
		// -EINVAL is the copy's sign for a bad checksum, unlike a fault in the user's buffer,
		// which is returned to the caller as an error.
		if (err == -EINVAL)
			goto csum_copy_err;
	}
	if (err)
		goto out_free;

	// A datagram looked at before with MSG_PEEK is not counted as received again.
	if (!peeked)
		UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_INDATAGRAMS, lite);
	sock_recv_ts_and_drops(msg, sk, skb);
	if (sin) {
		sin->sin_family = AF_INET;
		sin->sin_port = udp_hdr(skb)->source;
		sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	}
	if (inet->cmsg_flags)
		ip_cmsg_recv(msg, skb);
	err = (int)copied;
	// With MSG_TRUNC in the call's flags the caller wants the true payload length, even if less
	// was copied: 500 and not 200 in the case above.
	if (flags & MSG_TRUNC)
		err = (int)ulen;
out_free:
	lock_sock(sk);
	skb_free_datagram(sk, skb);
	release_sock(sk);
	return err;

csum_copy_err:
	lock_sock(sk);
	// The error is counted only if the kill reports 0, so one that did not succeed in removing the
	// datagram leaves the counter alone.
	if (!skb_kill_datagram(sk, skb, (unsigned int)flags))
		UDP_INC_STATS_USER(sock_net(sk), UDP_MIB_INERRORS, lite);
	release_sock(sk);
	// A non-blocking caller gets -EAGAIN rather than another round. A blocking one waits for the
	// next datagram, with the truncation mark of the bad one wiped first.
	if (noblock)
		return -EAGAIN;
	msg->msg_flags &= ~MSG_TRUNC;
	goto try_again;
}
EXPORT_SYMBOL(udp_recvmsg);

unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	unsigned int mask = datagram_poll(file, sock, wait);
	struct sock *sk = sock->sk;
	// A blocking reader is woken for good datagrams only.
	if ((mask & POLLRDNORM) && !(file->f_flags & O_NONBLOCK) && !(sk->shutdown & RCV_SHUTDOWN) &&
	    !first_packet_length(sk))
		mask &= ~(POLLIN | POLLRDNORM);
	return mask;
}
EXPORT_SYMBOL(udp_poll);

int udp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	int amount;
	switch ((unsigned int)cmd) {
	case TIOCOUTQ:
		// The socket itself holds one unit of wmem_alloc for as long as it lives, so 1 is taken
		// off to leave the bytes still in flight.
		amount = atomic_read(&sk->wmem_alloc) - 1;
		break;
	case FIONREAD: {
		unsigned int len = first_packet_length(sk);
		// Reports the payload of the next good datagram only, not of the whole queue. An empty
		// datagram and an empty queue both give 0.
		amount = len ? (int)(len - sizeof(struct udphdr)) : 0;
		break;
	}
	default:
		return -ENOIOCTLCMD;
	}
	return copy_to_user((void __user *)arg, &amount, sizeof(amount)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(udp_ioctl);

int udp_lib_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen,
		       int (*push_pending_frames)(struct sock *sk))
{
	(void)level;
	struct udp_sock_info *up = udp_info(sk);
	bool lite = udp_is_lite(sk);
	int val;

	if (optlen < sizeof(int))
		return -EINVAL;
	if (copy_from_iobuf(&val, optval, sizeof(val)))
		return -EFAULT;

	switch (optname) {
	case UDP_CORK:
		if (val) {
			up->corkflag = 1;
		} else {
			// The flag is cleared before the push, so that a send running alongside no longer
			// corks. With nothing collected the push only resets the cork.
			up->corkflag = 0;
			lock_sock(sk);
			(void)push_pending_frames(sk); // a failure is counted by the push
			release_sock(sk);
		}
		return 0;
	case UDP_ENCAP:
		switch (val) {
		case 0:
		case UDP_ENCAP_ESPINUDP:
		case UDP_ENCAP_ESPINUDP_NON_IKE:
			WRITE_ONCE(up->encap_rcv, xfrm4_esp_udp_encap_rcv);
			up->encap_type = (u16)val;
			return 0;
		case UDP_ENCAP_L2TPINUDP:
			up->encap_type = (u16)val;
			return 0;
		default:
			return -ENOPROTOOPT;
		}
	case UDPLITE_SEND_CSCOV:
	case UDPLITE_RECV_CSCOV:
		if (!lite)
			return -ENOPROTOOPT;
		// Coverage must include at least the 8-byte header and fit 16 bits: 5 becomes 8 and 70000
		// becomes 65535, while 0 is kept and means the whole datagram.
		if (val != 0 && val < (int)sizeof(struct udphdr))
			val = sizeof(struct udphdr);
		else if (val > 0xffff)
			val = 0xffff;
		if (optname == UDPLITE_SEND_CSCOV) {
			up->pcslen = (u16)val;
			// The flag records that a coverage was set at all; without it udplite_csum_outgoing
			// ignores pcslen.
			up->pcflag |= UDPLITE_SEND_CC;
		} else {
			up->pcrlen = (u16)val;
			up->pcflag |= UDPLITE_RECV_CC;
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}
EXPORT_SYMBOL(udp_lib_setsockopt);

int udp_lib_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen)
{
	(void)level;
	struct udp_sock_info *up = udp_info(sk);
	int val, len;

	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	// At most one int is returned. A shorter buffer gets just the first len bytes, and the length
	// actually used is written back first.
	if (len > (int)sizeof(int))
		len = sizeof(int);

	switch (optname) {
	case UDP_CORK:
		val = (int)up->corkflag;
		break;
	case UDP_ENCAP:
		val = up->encap_type;
		break;
	case UDPLITE_SEND_CSCOV:
		val = up->pcslen;
		break;
	case UDPLITE_RECV_CSCOV:
		val = up->pcrlen;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	if (copy_to_iobuf(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(udp_lib_getsockopt);

int udp_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	// Both protocols share the option code; the push function is passed in because the shared part
	// does not know which address family collects the datagram.
	if (level == IPPROTO_UDP || level == IPPROTO_UDPLITE)
		return udp_lib_setsockopt(sk, level, optname, optval, optlen, udp_push_pending_frames);
	return ip_setsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL(udp_setsockopt);

int udp_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen)
{
	if (level == IPPROTO_UDP || level == IPPROTO_UDPLITE)
		return udp_lib_getsockopt(sk, level, optname, optval, optlen);
	return ip_getsockopt(sk, level, optname, optval, optlen);
}
EXPORT_SYMBOL(udp_getsockopt);

int udp_disconnect(struct sock *sk, int flags)
{
	(void)flags;
	struct ipv4_sock *inet = inet_sk(sk);
	// Besides forgetting the peer, this gives up the local address and port unless the user bound
	// them explicitly, as the lock bits in userlocks record.
	sk->state = TCP_CLOSE;
	inet->daddr = 0;
	inet->dport = 0;
	sk->bound_dev_if = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		inet->rcv_saddr = 0;
		inet->saddr = 0;
	}
	if (!(sk->userlocks & SOCK_BINDPORT_LOCK)) {
		// Unhash while sport still holds the port: the socket is filed in the table under it.
		sk->prot->unhash(sk);
		inet->sport = 0;
	}
	// The cached route led to the old peer and must not serve a later send.
	sk_dst_reset(sk);
	return 0;
}
EXPORT_SYMBOL(udp_disconnect);

void udp_destroy_sock(struct sock *sk)
{
	lock_sock(sk);
	udp_flush_pending_frames(sk);
	release_sock(sk);
}
EXPORT_SYMBOL(udp_destroy_sock);

int udp4_ufo_send_check(struct skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(struct udphdr)))
		return -EINVAL;
	const struct iphdr *iph = ip_hdr(skb);
	struct udphdr *uh = udp_hdr(skb);
	// Prepares a large datagram for later cutting: the field gets the pseudo-header sum alone, and
	// CHECKSUM_PARTIAL leaves the rest to the device or to udp4_ufo_fragment.
	uh->check = (__sum16)~csum_tcpudp_magic(iph->saddr, iph->daddr, skb->len, IPPROTO_UDP, 0);
	skb->csum_start = (u16)(skb_transport_header(skb) - skb->head);
	skb->csum_offset = __builtin_offsetof(struct udphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

// Returns null when the device will do the cutting, an error pointer when the buffer cannot be
// cut, and otherwise the list of fragments built by skb_segment.
struct skbuff *udp4_ufo_fragment(struct skbuff *skb, int features)
{
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return (struct skbuff *)ERR_PTR(-EINVAL);

	u32 type = skb_shinfo(skb)->gso_type;
	// Shifting the offload type lines its bits up with the device's feature bits, so one mask test
	// tells whether the device handles every type asked for. The robust bit is granted here
	// because the branch below does that check itself.
	u32 want = type << NETIF_F_GSO_SHIFT;
	u32 have = (u32)features | NETIF_F_GSO_ROBUST;
	if ((have & want) == want && (!skb_has_frags(skb) || (have & NETIF_F_FRAGLIST))) {
		// The device cuts it: only say into how many.
		if ((type & ~(u32)(SKB_GSO_UDP | SKB_GSO_DODGY)) || !(type & SKB_GSO_UDP))
			return (struct skbuff *)ERR_PTR(-EINVAL);
		// Rounded up, so a shorter last piece counts: 4008 bytes at a size of 1480 make 3
		// segments.
		skb_shinfo(skb)->gso_segs = (u16)DIV_ROUND_UP(skb->len, mss);
		return nullptr;
	}
	// Finish the checksum the device would have, then fragment.
	int offset = skb->csum_start - skb_headroom(skb);
	// csum_start counts from the buffer's head, so taking off the headroom gives an offset from
	// data: 120 with a headroom of 100 gives 20. The field already holds the pseudo-header sum,
	// which this sum therefore includes.
	__wsum csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	offset += skb->csum_offset;
	*(__sum16 *)(skb->data + offset) = csum_fold(csum);
	skb->ip_summed = CHECKSUM_NONE;
	return skb_segment(skb, features);
}

} // extern "C"

// ---- /proc/net/udp and /proc/net/udplite ----

namespace {

struct udp_iter_state *udp_iter(struct seq_file *seq) { return (struct udp_iter_state *)seq->private_data; }

// The first socket of the listing from slot start on; its slot stays
// locked.
// The iterator holds one slot lock from one step to the next.
struct sock *udp_get_first(struct seq_file *seq, int start) NO_THREAD_SAFETY_ANALYSIS
{
	struct udp_iter_state *state = udp_iter(seq);
	struct net_namespace *net = seq_file_net(seq);
	for (state->bucket = start; state->bucket < UDP_HTABLE_SIZE; ++state->bucket) {
		struct udp_hash_slot *slot = &state->afinfo->table->hash[state->bucket];
		if (hlist_nulls_empty(&slot->head))
			continue;
		spin_lock_bh(&slot->lock);
		struct sock *sk;
		struct hlist_nulls_node *node;
		hlist_nulls_for_each_entry(sk, node, &slot->head, nulls_node) {
			// Returns with the slot locked and state->bucket naming it, which is how the next step
			// and the final stop find the lock to release.
			if (net_eq(sock_net(sk), net) && sk->family == state->afinfo->family)
				return sk;
		}
		spin_unlock_bh(&slot->lock);
	}
	// The loop has left bucket at UDP_HTABLE_SIZE, which tells udp_seq_stop that no lock is held.
	return nullptr;
}

// The iterator holds one slot lock from one step to the next.
struct sock *udp_get_next(struct seq_file *seq, struct sock *sk) NO_THREAD_SAFETY_ANALYSIS
{
	// sk must come from the slot still locked by the previous step; that lock keeps its links
	// valid. At the end of the chain the lock is released before the search moves on to the next
	// slot.
	struct udp_iter_state *state = udp_iter(seq);
	struct net_namespace *net = seq_file_net(seq);
	struct hlist_nulls_node *node = sk->nulls_node.next;
	for (; !is_a_nulls(node); node = node->next) {
		sk = hlist_nulls_entry(node, struct sock, nulls_node);
		if (net_eq(sock_net(sk), net) && sk->family == state->afinfo->family)
			return sk;
	}
	spin_unlock_bh(&state->afinfo->table->hash[state->bucket].lock);
	return udp_get_first(seq, state->bucket + 1);
}

struct sock *udp_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = udp_get_first(seq, 0);
	while (sk && pos) {
		sk = udp_get_next(seq, sk);
		--pos;
	}
	return sk;
}

void *udp_seq_start(struct seq_file *seq, loff_t *pos)
{
	// Marks "no lock held" first, since at position 0 only the header token is returned and no
	// slot is visited. Later positions are shifted by one: position 3 is the socket with index 2.
	udp_iter(seq)->bucket = UDP_HTABLE_SIZE;
	return *pos ? udp_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *udp_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk = v == SEQ_START_TOKEN ? udp_get_idx(seq, 0) : udp_get_next(seq, static_cast<struct sock *>(v));
	++*pos;
	return sk;
}

// Releases the slot lock the last step left held.
void udp_seq_stop(struct seq_file *seq, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	(void)v;
	struct udp_iter_state *state = udp_iter(seq);
	if (state->bucket < UDP_HTABLE_SIZE)
		spin_unlock_bh(&state->afinfo->table->hash[state->bucket].lock);
}

constexpr int UDP_PROC_LINE = 127;

int udp4_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			   "inode ref pointer drops");
		return 0;
	}
	struct sock *sp = static_cast<struct sock *>(v);
	struct ipv4_sock *inet = inet_sk(sp);
	// Remembers how much the buffer holds, so that the line's length can be worked out and padded
	// with blanks. Header and entries thus all come to 127 characters and a newline, as long as
	// the entry is not longer.
	u32 start = seq->count;
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d",
		   udp_iter(seq)->bucket, be32_to_cpu(inet->rcv_saddr), be16_to_cpu(inet->sport),
		   be32_to_cpu(inet->daddr), be16_to_cpu(inet->dport), (unsigned int)sp->state,
		   (unsigned int)(atomic_read(&sp->wmem_alloc) - 1), (unsigned int)atomic_read(&sp->rmem_alloc), 0u, 0ul,
		   0u, sock_i_uid(sp), 0, sock_i_ino(sp), atomic_read(&sp->refcnt), (void *)sp,
		   atomic_read(&sp->drops));
	int len = (int)(seq->count - start);
	seq_printf(seq, "%*s\n", UDP_PROC_LINE - len, "");
	return 0;
}

constinit const struct seq_iter_ops udp_seq_ops = {
	.start = udp_seq_start,
	.stop = udp_seq_stop,
	.next = udp_seq_next,
	.show = udp4_seq_show,
};

int udp_seq_open(struct inode *inode, struct file *file)
{
	// The table and address family to list travel as the proc entry's data, put there by
	// udp_proc_register; this lets one set of file operations serve both UDP and UDP-Lite.
	auto *afinfo = (struct udp_seq_afinfo *)PROC_I(inode)->entry->data;
	int err = seq_open_net(inode, file, &udp_seq_ops, sizeof(struct udp_iter_state));
	if (err < 0)
		return err;
	struct udp_iter_state *state = udp_iter((struct seq_file *)file->private_data);
	state->afinfo = afinfo;
	// A fresh iterator holds no slot lock, and a zeroed bucket would claim the first one.
	state->bucket = UDP_HTABLE_SIZE;
	return 0;
}

constinit const struct file_operations udp_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = udp_seq_open,
	.release = seq_release_net,
};

struct udp_seq_afinfo udp4_seq_afinfo = {.name = "udp", .family = AF_INET, .table = &udp_table};

int udp4_proc_init_net(struct net_namespace *net) { return udp_proc_register(net, &udp4_seq_afinfo); }
void udp4_proc_exit_net(struct net_namespace *net) { udp_proc_unregister(net, &udp4_seq_afinfo); }

constinit pernet_methods udp4_net_ops = {
	.list = {},
	.init = udp4_proc_init_net,
	.exit = udp4_proc_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

// afinfo is stored by pointer in the proc entry and read at each open, so it must outlive the
// entry.
int udp_proc_register(struct net_namespace *net, struct udp_seq_afinfo *afinfo)
{
	if (!proc_create_data(afinfo->name, 0444, net->proc_net, &udp_seq_fops, afinfo))
		return -ENOMEM;
	return 0;
}
EXPORT_SYMBOL(udp_proc_register);

void udp_proc_unregister(struct net_namespace *net, struct udp_seq_afinfo *afinfo)
{
	proc_net_remove(net, afinfo->name);
}
EXPORT_SYMBOL(udp_proc_unregister);

// Registering per namespace gives each one its own udp file, and the family and namespace tests in
// the iterator keep other sockets out of the listing.
int udp4_proc_init(void) { return register_pernet_subsys(&udp4_net_ops); }

void udp4_proc_exit(void) { unregister_pernet_subsys(&udp4_net_ops); }

} // extern "C"
