// Packet sockets (family 17): whole link-layer frames for privileged
// processes. Each socket registers a packet handler for its protocol,
// optionally limited to one device, and gets copies of the matching frames
// through its receive queue; it sends frames it builds itself (raw) or
// lets the device build the link header (datagram). The device-name form
// (SOCK_PACKET) keeps its own address format. No shared-memory rings.
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/filter.h>
#include <orvane/netdevice.h>
#include <orvane/etherdevice.h>
#include <orvane/netfilter.h>
#include <orvane/rtnetlink.h>
#include <orvane/skbuff.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/capability.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/bottom_half.h>
#include <orvane/init.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/abi/if_packet.h>
#include <orvane/abi/if_ether.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include <orvane/abi/if.h>
#include <orvane/inetdevice.h>
#include <net/dst.h>
#include "packet_internal.h"

// Connects sockets to the device layer through one packet hook each, and passes outgoing frames to
// dev_queue_xmit. The receive handlers store the sender's address in the buffer's control area and
// queue the buffer; packet_recvmsg copies both out. bind_lock lets bind, release and device events
// agree on whether the hook is installed, and an installed hook owns one socket reference. The
// receive queue lock guards the frame counters. packet_create puts the socket on the namespace
// list that packet_notifier and the proc file walk, and packet_release takes it off before
// anything else.
static_assert(sizeof(struct packet_skb_cb) <= SKB_CB_SIZE);

namespace {

// The tag-present bit of a frame's VLAN tag, not shown to user space.
constexpr u16 vlan_tag_present = 0x1000;

extern const struct socket_ops packet_ops;
extern const struct socket_ops packet_ops_spkt;

struct proto packet_proto = {};

// The control area belongs to whoever holds the buffer, so it may be written only once the buffer
// is not shared.
inline struct packet_skb_cb *PACKET_SKB_CB(struct skbuff *skb) { return (struct packet_skb_cb *)skb->cb; }

// Called before a frame is queued, so that a frame waiting for a slow reader does not pin a route.
inline void skb_dst_drop(struct skbuff *skb)
{
	if (skb->dst) {
		dst_release(skb->dst);
		skb->dst = nullptr;
	}
}

// The link address of a received frame as the device's header operations
// read it; 0 bytes without them.
inline int dev_parse_header(const struct skbuff *skb, unsigned char *haddr)
{
	const struct net_device *dev = skb->dev;
	if (!dev->header_ops || !dev->header_ops->parse)
		return 0;
	return dev->header_ops->parse(skb, haddr);
}

// Returns 0 when the device builds no header; packet_sendmsg treats only negative results as
// failure.
inline int dev_hard_header(struct skbuff *skb, struct net_device *dev, unsigned short type, const void *daddr,
			   unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, nullptr, len);
}

// Room for the device's headers: its header and head-room need (and the
// tail-room need for the whole buffer) rounded down to 16, plus 16.
inline unsigned int ll_reserved_space(const struct net_device *dev)
{
	// For a 14-byte header and no extra head room: (14 & ~15) + 16 = 16. With 4 bytes more it is
	// (18 & ~15) + 16 = 32.
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}
inline unsigned int ll_allocated_space(const struct net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom + dev->needed_tailroom) & ~15u) + 16;
}

// ---- receive ----------------------------------------------------------

// The socket filter's verdict: the bytes to keep, 0 to drop; res when no
// filter is attached.
unsigned int run_filter(struct skbuff *skb, struct sock *sk, unsigned int res)
{
	local_bh_disable();
	rcu_read_lock();
	// Loaded once under the RCU read lock, so a filter being replaced meanwhile stays valid until
	// this run ends.
	struct socket_filter_prog *filter = rcu_dereference(sk->filter);
	if (filter)
		res = sk_run_filter(skb, filter->insns, (int)filter->len);
	rcu_read_unlock();
	local_bh_enable();
	return res;
}

// A frame the socket could not take: one more drop, in the statistics
// and in the count the receivers see.
void packet_count_drop(struct sock *sk)
{
	struct packet_endpoint *po = pkt_sk(sk);
	// sk->drops is a running total that packet_rcv copies into later frames, while tp_drops
	// restarts at 0 whenever PACKET_STATISTICS is read.
	atomic_inc(&sk->drops);
	spin_lock(&sk->receive_queue.lock);
	po->stats.tp_drops++;
	spin_unlock(&sk->receive_queue.lock);
}

// Handler for SOCK_PACKET sockets: no filter call of its own, and the address record holds the
// device's name instead of its index.
int packet_rcv_spkt(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt, struct net_device *)
{
	auto *sk = (struct sock *)pt->af_packet_priv;
	if (skb->pkt_type == PACKET_LOOPBACK || !net_eq(dev_net(dev), sock_net(sk)))
		goto out;
	// Other receivers may hold the same buffer. Moving its data pointer and writing its control
	// area need a private one, so a clone takes its place; without memory for that the frame is
	// lost to this socket.
	if (skb_shared(skb)) {
		struct skbuff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb)
			return 0;
		skb = nskb;
	}
	skb_dst_drop(skb);
	nf_reset(skb);
	{
		struct sockaddr_pkt *spkt = &PACKET_SKB_CB(skb)->sa.pkt;
		// Moves the start of the data back to the link header, so the reader gets the whole frame.
		skb_push(skb, (unsigned int)(skb->data - skb_mac_header(skb)));
		spkt->spkt_family = dev->type;
		strlcpy((char *)spkt->spkt_device, dev->name, sizeof(spkt->spkt_device));
		spkt->spkt_protocol = skb->protocol;
	}
	// On success the queue owns the buffer; otherwise it falls through and is freed here.
	if (sock_queue_rcv_skb(sk, skb) == 0)
		return 0;
out:
	kfree_skb(skb);
	return 0;
}

int packet_rcv(struct skbuff *skb, struct net_device *dev, struct packet_handler *pt, struct net_device *orig_dev)
{
	auto *sk = (struct sock *)pt->af_packet_priv;
	struct packet_endpoint *po = pkt_sk(sk);
	if (skb->pkt_type == PACKET_LOOPBACK || !net_eq(dev_net(dev), sock_net(sk))) {
		consume_skb(skb);
		return 0;
	}
	skb->dev = dev;

	// Kept because data and len are moved below while the buffer may still be shared; other
	// holders must find them unchanged afterwards.
	unsigned char *skb_head = skb->data;
	unsigned int skb_len = skb->len;
	if (dev->header_ops) {
		// Raw sockets see the link header; datagram sockets see what
		// follows it, also for frames this host sends.
		if (sk->type != SOCK_DGRAM)
			skb_push(skb, (unsigned int)(skb->data - skb_mac_header(skb)));
		else if (skb->pkt_type == PACKET_OUTGOING)
			skb_pull(skb, (unsigned int)skb_network_offset(skb));
	}

	// Taken after the move, so filter and reader count from the same first byte.
	unsigned int snaplen = skb->len;
	unsigned int res = run_filter(skb, sk, snaplen);
	if (!res)
		goto drop_n_restore;
	// A filter can only shorten: a result of 96 on a frame of 1514 keeps 96 bytes, a result of
	// 65535 keeps all 1514.
	if (snaplen > res)
		snaplen = res;

	// Tested before cloning, so a full socket costs no copy. truesize counts the buffer's whole
	// memory, not just the frame's bytes.
	if ((unsigned int)atomic_read(&sk->rmem_alloc) + skb->truesize >= (unsigned int)sk->rcvbuf)
		goto drop_n_acct;

	if (skb_shared(skb)) {
		struct skbuff *nskb = skb_clone(skb, GFP_ATOMIC);
		if (!nskb)
			goto drop_n_acct;
		// The clone already carries the moved pointers; the shared original gets its own back
		// before this reference is given up.
		if (skb_head != skb->data) {
			skb->data = skb_head;
			skb->len = skb_len;
		}
		kfree_skb(skb);
		skb = nskb;
	}

	{
		struct sockaddr_ll *sll = &PACKET_SKB_CB(skb)->sa.ll;
		sll->sll_family = AF_PACKET;
		sll->sll_hatype = dev->type;
		sll->sll_protocol = skb->protocol;
		sll->sll_pkttype = skb->pkt_type;
		sll->sll_ifindex = po->origdev ? orig_dev->ifindex : dev->ifindex;
		// An address longer than sll_addr runs on into the union's room.
		sll->sll_halen = (u8)dev_parse_header(skb, PACKET_SKB_CB(skb)->sa.bytes + 12);
		// Recorded before the trim, so auxiliary data can report 1514 even when only 96 bytes are
		// kept.
		PACKET_SKB_CB(skb)->origlen = skb->len;
	}

	if (pskb_trim(skb, snaplen))
		goto drop_n_acct;

	// Charges the buffer to the socket's receive memory, the amount tested above, until it is
	// freed.
	skb_set_owner_r(skb, sk);
	// A queued frame holds no device reference, so the pointer must not outlive this call.
	skb->dev = nullptr;
	skb_dst_drop(skb);
	nf_reset(skb);

	spin_lock(&sk->receive_queue.lock);
	po->stats.tp_packets++;
	// Tells the reader how many frames had been lost by the time this one was queued.
	skb->dropcount = (u32)atomic_read(&sk->drops);
	__skb_queue_tail(&sk->receive_queue, skb);
	spin_unlock(&sk->receive_queue.lock);
	sk->data_ready(sk, (int)skb->len);
	return 0;

drop_n_acct:
	packet_count_drop(sk);
drop_n_restore:
	// Once cloned, the buffer is private and needs no repair; only one that is still shared is put
	// back as it came.
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = skb_len;
	}
	consume_skb(skb);
	return 0;
}

// ---- send -------------------------------------------------------------

int packet_sendmsg_spkt(struct kiocb *, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	auto *saddr = (struct sockaddr_pkt *)msg->msg_name;
	// The address is required because it names the device for this one frame; the bound device is
	// not used.
	if (!saddr)
		return -ENOTCONN;
	if (msg->msg_namelen < (int)sizeof(struct sockaddr))
		return -EINVAL;
	__be16 proto = 0;
	// Only a full-length address has a protocol field; with a shorter one the frame goes out with
	// protocol 0.
	if (msg->msg_namelen == (int)sizeof(struct sockaddr_pkt))
		proto = saddr->spkt_protocol;

	// The name need not be terminated: the last byte is forced to 0.
	saddr->spkt_device[13] = 0;
	struct net_device *dev = dev_get_by_name(sock_net(sk), (const char *)saddr->spkt_device);
	int err = -ENODEV;
	if (!dev)
		goto out_unlock;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_unlock;
	err = -EMSGSIZE;
	// The data includes the link header, so with an MTU of 1500 and a 14-byte header 1514 bytes
	// pass and 1515 do not.
	if (len > dev->mtu + dev->hard_header_len)
		goto out_unlock;
	{
		err = -ENOBUFS;
		struct skbuff *skb = sock_wmalloc(sk, len + ll_allocated_space(dev), 0, GFP_KERNEL);
		if (!skb)
			goto out_unlock;
		skb_reserve(skb, (int)ll_reserved_space(dev));
		skb_reset_network_header(skb);
		// The caller's data starts with the link header.
		if (dev->header_ops) {
			// The network header was set before this step back, so it stays behind the link
			// header. With a 14-byte header the data starts at 16 - 14 = 2 and the network header
			// at 16.
			skb->data -= dev->hard_header_len;
			skb->tail -= dev->hard_header_len;
			// Data shorter than a link header would end before the network header, so that is set
			// to the start of the data.
			if (len < dev->hard_header_len)
				skb_reset_network_header(skb);
		}
		err = memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg, (int)len);
		skb->protocol = proto;
		skb->dev = dev;
		skb->priority = sk->priority;
		if (err) {
			kfree_skb(skb);
			goto out_unlock;
		}
		// The buffer now belongs to the device layer. Its result is not looked at, so the returned
		// length means handed over, not sent.
		dev_queue_xmit(skb);
	}
	dev_put(dev);
	return (int)len;

out_unlock:
	// dev is null only when the lookup by name failed; the other failures hold a reference.
	if (dev)
		dev_put(dev);
	return err;
}

int packet_sendmsg(struct kiocb *, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	auto *saddr = (struct sockaddr_ll *)msg->msg_name;
	int ifindex;
	__be16 proto;
	const unsigned char *addr;
	// Without an address the bound device and protocol are used. An unbound socket has no device
	// index to find, which ends in -ENXIO.
	if (!saddr) {
		struct packet_endpoint *po = pkt_sk(sk);
		ifindex = po->ifindex;
		proto = po->num;
		addr = nullptr;
	} else {
		if (msg->msg_namelen < (int)sizeof(struct sockaddr_ll))
			return -EINVAL;
		// Link addresses may be longer than the record's eight bytes: a length of 20 needs 12 + 20
		// = 32 bytes of name.
		if (msg->msg_namelen < (int)(saddr->sll_halen + __builtin_offsetof(struct sockaddr_ll, sll_addr)))
			return -EINVAL;
		ifindex = saddr->sll_ifindex;
		proto = saddr->sll_protocol;
		addr = saddr->sll_addr;
	}

	struct net_device *dev = dev_get_by_index(sock_net(sk), ifindex);
	int err = -ENXIO;
	if (!dev)
		return err;
	// Raw data brings its own link header, so it may exceed the MTU by that much: 1514 bytes
	// against 1500 for a datagram socket on a device with a 14-byte header.
	unsigned int reserve = sock->type == SOCK_RAW ? dev->hard_header_len : 0;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_put;
	err = -EMSGSIZE;
	if (len > dev->mtu + reserve)
		goto out_put;
	{
		struct skbuff *skb =
			sock_alloc_send_skb(sk, len + ll_allocated_space(dev), msg->msg_flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto out_put;
		skb_reserve(skb, (int)ll_reserved_space(dev));
		skb_reset_network_header(skb);
		err = -EINVAL;
		// The header goes into the reserved head room before the payload is appended. Raw sockets
		// skip this, as their data already starts with it.
		if (sock->type == SOCK_DGRAM &&
		    dev_hard_header(skb, dev, be16_to_cpu(proto), addr, (unsigned int)len) < 0) {
			kfree_skb(skb);
			goto out_put;
		}
		err = memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg, (int)len);
		if (err) {
			kfree_skb(skb);
			goto out_put;
		}
		skb->protocol = proto;
		skb->dev = dev;
		skb->priority = sk->priority;
		// Uses up the buffer whatever the result, which is why the error branch below frees
		// nothing but the device reference.
		err = dev_queue_xmit(skb);
		// Congestion still means the frame went to the queue.
		if (err > 0 && err != NET_XMIT_CN) {
			err = -ENOBUFS;
			goto out_put;
		}
	}
	dev_put(dev);
	return (int)len;

out_put:
	dev_put(dev);
	return err;
}

// ---- memberships ------------------------------------------------------

int packet_dev_mc(struct net_device *dev, struct packet_membership *i, int what)
{
	// what is 1 to add and -1 to remove.
	switch (i->type) {
	case PACKET_MR_MULTICAST:
		if (what > 0)
			return dev_mc_add(dev, i->addr, i->alen, 0);
		return dev_mc_delete(dev, i->addr, i->alen, 0);
	case PACKET_MR_PROMISC:
		// what is passed straight on as the step for the device's counter, so requests from
		// several sockets add up.
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	case PACKET_MR_UNICAST:
		if (what > 0)
			return dev_unicast_add(dev, i->addr);
		return dev_unicast_delete(dev, i->addr);
	// Other types are kept on the socket's list but change nothing on the device.
	default:
		return 0;
	}
}

// Applies what once per record, whatever its count, because the device was told just once when the
// record was made.
void packet_dev_mclist(struct net_device *dev, struct packet_membership *i, int what)
{
	for (; i; i = i->next)
		if (i->ifindex == dev->ifindex)
			packet_dev_mc(dev, i, what);
}

// Only the first alen bytes are compared; bytes beyond the address do not make two requests
// differ.
bool same_membership(const struct packet_membership *ml, const struct packet_mreq_max *mreq)
{
	return ml->ifindex == mreq->mr_ifindex && ml->type == mreq->mr_type && ml->alen == mreq->mr_alen &&
	       memcmp(ml->addr, mreq->mr_address, ml->alen) == 0;
}

int packet_mc_add(struct sock *sk, const struct packet_mreq_max *mreq)
{
	struct packet_endpoint *po = pkt_sk(sk);
	// The lock covers the list and the device calls together, so both stay in step with each other
	// and with device removal.
	rtnl_lock();
	int err = -ENODEV;
	struct net_device *dev = __dev_get_by_index(sock_net(sk), mreq->mr_ifindex);
	if (!dev)
		goto done;
	err = -EINVAL;
	if (mreq->mr_alen > dev->addr_len)
		goto done;
	for (struct packet_membership *ml = po->mclist; ml; ml = ml->next) {
		if (same_membership(ml, mreq)) {
			// Asking again only raises the count; each such call needs its own drop before the
			// device is changed back.
			ml->count++;
			err = 0;
			goto done;
		}
	}
	{
		err = -ENOBUFS;
		auto *i = (struct packet_membership *)kzalloc(sizeof(struct packet_membership), GFP_KERNEL);
		if (!i)
			goto done;
		i->type = mreq->mr_type;
		i->ifindex = mreq->mr_ifindex;
		i->alen = mreq->mr_alen;
		memcpy(i->addr, mreq->mr_address, i->alen);
		i->count = 1;
		i->next = po->mclist;
		po->mclist = i;
		err = packet_dev_mc(dev, i, 1);
		if (err) {
			// The record is still the first in the list because the lock was never released, so it
			// can be unlinked directly.
			po->mclist = i->next;
			kfree(i);
		}
	}
done:
	rtnl_unlock();
	return err;
}

// Without a matching record the result is -EADDRNOTAVAIL.
int packet_mc_drop(struct sock *sk, const struct packet_mreq_max *mreq)
{
	struct packet_endpoint *po = pkt_sk(sk);
	int err = -EADDRNOTAVAIL;
	rtnl_lock();
	for (struct packet_membership **mlp = &po->mclist; *mlp; mlp = &(*mlp)->next) {
		struct packet_membership *ml = *mlp;
		if (!same_membership(ml, mreq))
			continue;
		if (--ml->count == 0) {
			*mlp = ml->next;
			// The device may have gone since the record was made; then only the record is freed.
			struct net_device *dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
			if (dev)
				packet_dev_mc(dev, ml, -1);
			kfree(ml);
		}
		err = 0;
		break;
	}
	rtnl_unlock();
	return err;
}

void packet_flush_mclist(struct sock *sk)
{
	struct packet_endpoint *po = pkt_sk(sk);
	if (!po->mclist)
		return;
	rtnl_lock();
	while (struct packet_membership *ml = po->mclist) {
		// Unlinked first and then freed, whatever its count: a closing socket gives up all its
		// requests, and the device is told once for each record.
		po->mclist = ml->next;
		struct net_device *dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
		if (dev)
			packet_dev_mc(dev, ml, -1);
		kfree(ml);
	}
	rtnl_unlock();
}

// ---- options ----------------------------------------------------------

int packet_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;
	struct packet_endpoint *po = pkt_sk(sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP: {
		struct packet_mreq_max mreq;
		// An option shorter than the full record fills only the front, and the rest must not be
		// stray stack bytes.
		memset(&mreq, 0, sizeof(mreq));
		if (optlen < sizeof(struct packet_mreq))
			return -EINVAL;
		unsigned int len = optlen > sizeof(mreq) ? (unsigned int)sizeof(mreq) : optlen;
		if (copy_from_iobuf(&mreq, optval, len))
			return -EFAULT;
		// The address length comes from the caller and must be covered by what was copied: 6 needs
		// 8 + 6 = 14 bytes, 20 needs 28.
		if (len < mreq.mr_alen + __builtin_offsetof(struct packet_mreq, mr_address))
			return -EINVAL;
		if (optname == PACKET_ADD_MEMBERSHIP)
			return packet_mc_add(sk, &mreq);
		return packet_mc_drop(sk, &mreq);
	}
	case PACKET_AUXDATA:
	case PACKET_ORIGDEV: {
		int val;
		if (optlen < sizeof(val))
			return -EINVAL;
		if (copy_from_iobuf(&val, optval, sizeof(val)))
			return -EFAULT;
		if (optname == PACKET_AUXDATA)
			po->auxdata = !!val;
		else
			po->origdev = !!val;
		return 0;
	}
	default:
		return -ENOPROTOOPT;
	}
}

int packet_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen)
{
	struct sock *sk = sock->sk;
	struct packet_endpoint *po = pkt_sk(sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int len;
	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	struct tpacket_stats st;
	int val;
	const void *data;
	switch (optname) {
	case PACKET_STATISTICS:
		if (len > (int)sizeof(st))
			len = sizeof(st);
		// Reading and clearing under one lock means that no frame counted in between is lost.
		spin_lock_bh(&sk->receive_queue.lock);
		st.tp_packets = po->stats.tp_packets;
		st.tp_drops = po->stats.tp_drops;
		po->stats.tp_packets = 0;
		po->stats.tp_drops = 0;
		spin_unlock_bh(&sk->receive_queue.lock);
		// Drops are counted apart but reported within the total: 7 queued and 3 dropped read as 10
		// packets and 3 drops. A second read right after gives 0 and 0.
		st.tp_packets += st.tp_drops;
		data = &st;
		break;
	case PACKET_AUXDATA:
	case PACKET_ORIGDEV:
		// A smaller length is honoured, so the caller then gets only the first bytes of the value.
		if (len > (int)sizeof(int))
			len = sizeof(int);
		val = optname == PACKET_AUXDATA ? po->auxdata : po->origdev;
		data = &val;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	if (copy_to_iobuf(optval, data, (unsigned long)len))
		return -EFAULT;
	return 0;
}

// ---- bind, getname ----------------------------------------------------

int packet_do_bind(struct sock *sk, struct net_device *dev, __be16 protocol)
{
	struct packet_endpoint *po = pkt_sk(sk);
	lock_sock(sk);
	spin_lock(&po->bind_lock);
	if (po->running) {
		// Gives back the hook's reference. It cannot be the last one, as the caller's socket still
		// holds its own.
		__sock_put(sk);
		po->running = 0;
		// With num at 0, a device coming up while the lock is dropped below does not install the
		// hook again; packet_notifier requires num to be set.
		po->num = 0;
		// The core waits for receivers still in the handler.
		spin_unlock(&po->bind_lock);
		// Waiting may sleep, so the spinlock cannot be held across this call.
		dev_remove_pack(&po->prot_hook);
		spin_lock(&po->bind_lock);
	}
	po->num = protocol;
	po->prot_hook.type = protocol;
	// Stored without a reference of its own; packet_notifier clears it when the device is
	// unregistered.
	po->prot_hook.dev = dev;
	po->ifindex = dev ? dev->ifindex : 0;
	// With protocol 0 the socket is bound but receives nothing.
	if (protocol) {
		if (!dev || (dev->flags & IFF_UP)) {
			dev_add_pack(&po->prot_hook);
			sock_hold(sk);
			po->running = 1;
		} else {
			// Binding to a device that is down still succeeds. The error is left on the socket,
			// and the NETDEV_UP event installs the hook later.
			sk->err = ENETDOWN;
			if (!sock_flag(sk, SOCK_DEAD))
				sk->error_report(sk);
		}
	}
	spin_unlock(&po->bind_lock);
	release_sock(sk);
	return 0;
}

int packet_bind_spkt(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	if (addr_len != (int)sizeof(struct sockaddr))
		return -EINVAL;
	// One byte longer than sa_data's 14, so a name that fills the field still gets its terminator.
	char name[15];
	memcpy(name, uaddr->sa_data, sizeof(uaddr->sa_data));
	name[14] = 0;
	struct net_device *dev = dev_get_by_name(sock_net(sk), name);
	if (!dev)
		return -ENODEV;
	// num is read before the call, so the current protocol is kept although packet_do_bind clears
	// the field on its way.
	int err = packet_do_bind(sk, dev, pkt_sk(sk)->num);
	dev_put(dev);
	return err;
}

int packet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	auto *sll = (struct sockaddr_ll *)uaddr;
	struct sock *sk = sock->sk;
	if (addr_len < (int)sizeof(struct sockaddr_ll))
		return -EINVAL;
	if (sll->sll_family != AF_PACKET)
		return -EINVAL;
	struct net_device *dev = nullptr;
	// Index 0 means all devices, and dev stays null.
	if (sll->sll_ifindex) {
		dev = dev_get_by_index(sock_net(sk), sll->sll_ifindex);
		if (!dev)
			return -ENODEV;
	}
	// Protocol 0 in the address keeps the one the socket already has.
	int err = packet_do_bind(sk, dev, sll->sll_protocol ? sll->sll_protocol : pkt_sk(sk)->num);
	if (dev)
		dev_put(dev);
	return err;
}

int packet_getname_spkt(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	if (peer)
		return -EOPNOTSUPP;
	uaddr->sa_family = AF_PACKET;
	memset(uaddr->sa_data, 0, sizeof(uaddr->sa_data));
	// The name is copied inside the read section, so no device reference is needed.
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(sock_net(sk), pkt_sk(sk)->ifindex);
	// If the device is gone the name stays empty and the call still succeeds. A name of 14 or more
	// characters is cut to 13.
	if (dev)
		strlcpy(uaddr->sa_data, dev->name, sizeof(uaddr->sa_data));
	rcu_read_unlock();
	*uaddr_len = sizeof(*uaddr);
	return 0;
}

int packet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct packet_endpoint *po = pkt_sk(sk);
	auto *sll = (struct sockaddr_ll *)uaddr;
	if (peer)
		return -EOPNOTSUPP;
	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->num;
	sll->sll_pkttype = 0;
	// Type, length and address come from the device as it is now; if it is gone they read as zero
	// and the returned length is 12, against 18 for a 6-byte address.
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(sock_net(sk), po->ifindex);
	if (dev) {
		sll->sll_hatype = dev->type;
		sll->sll_halen = dev->addr_len;
		// The caller's buffer is a full socket address, longer than any
		// device address past the record's own eight bytes.
		memcpy((u8 *)sll + __builtin_offsetof(struct sockaddr_ll, sll_addr), dev->dev_addr, dev->addr_len);
	} else {
		sll->sll_hatype = 0;
		sll->sll_halen = 0;
	}
	rcu_read_unlock();
	*uaddr_len = (int)(__builtin_offsetof(struct sockaddr_ll, sll_addr) + sll->sll_halen);
	return 0;
}

// ---- receive call, ioctl ----------------------------------------------

int packet_recvmsg(struct kiocb *, struct socket *sock, struct msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC))
		return -EINVAL;
	int err;
	struct skbuff *skb = skb_recv_datagram(sk, (unsigned int)flags, flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;

	// The length must match the record that the socket's own handler wrote into the control area.
	if (sock->type == SOCK_PACKET)
		msg->msg_namelen = sizeof(struct sockaddr_pkt);
	else
		msg->msg_namelen =
			(int)(PACKET_SKB_CB(skb)->sa.ll.sll_halen + __builtin_offsetof(struct sockaddr_ll, sll_addr));

	// The queued length, already cut by the filter; whatever does not fit the caller's buffer is
	// lost unless the call only peeks.
	size_t copied = skb->len;
	if (copied > len) {
		copied = len;
		msg->msg_flags |= MSG_TRUNC;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg, (int)copied);
	if (err)
		goto out_free;

	sock_recv_ts_and_drops(msg, sk, skb);
	// Done after the data copy, so a failed copy returns without an address.
	if (msg->msg_name)
		memcpy(msg->msg_name, &PACKET_SKB_CB(skb)->sa, (size_t)msg->msg_namelen);

	if (pkt_sk(sk)->auxdata) {
		struct tpacket_auxdata aux;
		aux.tp_status = TP_STATUS_USER;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			aux.tp_status |= TP_STATUS_CSUMNOTREADY;
		// The length before the filter's cut, next to the length that was queued.
		aux.tp_len = PACKET_SKB_CB(skb)->origlen;
		aux.tp_snaplen = skb->len;
		aux.tp_mac = 0;
		aux.tp_net = (u16)skb_network_offset(skb);
		aux.tp_vlan_tci = skb->vlan_tci & ~vlan_tag_present;
		aux.tp_padding = 0;
		put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA, sizeof(aux), &aux);
	}
	// With MSG_TRUNC the caller learns the queued length even if it is more than was copied: 1514
	// for a buffer of 100.
	err = (int)((flags & MSG_TRUNC) ? skb->len : copied);

out_free:
	skb_free_datagram(sk, skb);
	return err;
}

int packet_ioctl(struct socket *sock, unsigned int cmd, io_buf arg)
{
	struct sock *sk = sock->sk;
	switch (cmd) {
	case TIOCOUTQ: {
		// Reported less one, so a counter of 1 reads as nothing waiting to be sent.
		int amount = atomic_read(&sk->wmem_alloc) - 1;
		return copy_to_iobuf(arg, &amount, sizeof(amount)) ? -EFAULT : 0;
	}
	case FIONREAD: {
		// Gives the length of the first queued frame, not of the whole queue, and 0 when the queue
		// is empty.
		int amount = 0;
		spin_lock_bh(&sk->receive_queue.lock);
		struct skbuff *skb = skb_peek(&sk->receive_queue);
		if (skb)
			amount = (int)skb->len;
		spin_unlock_bh(&sk->receive_queue.lock);
		return copy_to_iobuf(arg, &amount, sizeof(amount)) ? -EFAULT : 0;
	}
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, arg);
	default:
		// Route, interface-address, flag and ARP requests are the IPv4
		// configuration of the socket's namespace, their records in user
		// memory; removing all addresses is not among them.
		if (cmd == SIOCKILLADDR || arg.is_kernel())
			return -ENOIOCTLCMD;
		return inet_config_ioctl(sock_net(sk), cmd, arg.user_addr());
	}
}

// ---- create, release, destruct ----------------------------------------

void packet_sock_destruct(struct sock *sk)
{
	// Both counters must be back at zero here, as a buffer still charged to the socket would later
	// touch freed memory.
	WARN_ON(atomic_read(&sk->rmem_alloc));
	WARN_ON(atomic_read(&sk->wmem_alloc));
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk("<3>Attempt to release alive packet socket: %p\n", (void *)sk);
		return;
	}
}

// Takes back what create, bind and the options set up. A socket already released has a null sk and
// returns 0.
int packet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	struct net_namespace *net = sock_net(sk);
	struct packet_endpoint *po = pkt_sk(sk);

	// Off the list first, so device events no longer find the socket and cannot install its hook
	// again.
	write_lock_bh(&net->packet_sklist_lock);
	if (!hlist_unhashed(&sk->node)) {
		hlist_del_init(&sk->node);
		__sock_put(sk);
	}
	sock_prot_inuse_add(net, sk->prot, -1);
	write_unlock_bh(&net->packet_sklist_lock);

	spin_lock(&po->bind_lock);
	// Remembered under the lock and acted on after it, because removing the hook waits for running
	// receivers.
	bool running = po->running;
	po->running = 0;
	po->num = 0;
	spin_unlock(&po->bind_lock);
	if (running) {
		// Once this returns no handler is still running, so nothing can be queued after the purge
		// below.
		dev_remove_pack(&po->prot_hook);
		__sock_put(sk);
	}

	packet_flush_mclist(sk);
	sock_orphan(sk);
	sock->sk = nullptr;
	skb_queue_purge(&sk->receive_queue);
	// Drops the creator's reference; the list's and the hook's are already gone. Buffers still
	// being sent may delay the destructor.
	sock_put(sk);
	return 0;
}

int packet_create(struct net_namespace *net, struct socket *sock, int protocol)
{
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW && sock->type != SOCK_PACKET)
		return -ESOCKTNOSUPPORT;
	sock->state = SS_UNCONNECTED;

	struct sock *sk = sk_alloc(net, PF_PACKET, GFP_KERNEL, &packet_proto);
	if (!sk)
		return -ENOBUFS;
	sock->ops = sock->type == SOCK_PACKET ? &packet_ops_spkt : &packet_ops;
	sock_init_data(sock, sk);

	struct packet_endpoint *po = pkt_sk(sk);
	sk->family = PF_PACKET;
	// The protocol arrives in network byte order and is stored without conversion.
	__be16 proto = (__be16)protocol;
	po->num = proto;
	sk->destruct = packet_sock_destruct;
	spin_lock_init(&po->bind_lock);
	mutex_init(&po->pg_vec_lock, "&po->pg_vec_lock");
	// The socket type fixes the handler for good; bind changes only the hook's protocol and
	// device.
	po->prot_hook.func = sock->type == SOCK_PACKET ? packet_rcv_spkt : packet_rcv;
	po->prot_hook.af_packet_priv = sk;
	// A socket created with a protocol receives from here on, without a bind. With 0 it stays
	// silent until a bind supplies one.
	if (proto) {
		po->prot_hook.type = proto;
		dev_add_pack(&po->prot_hook);
		sock_hold(sk);
		po->running = 1;
	}

	write_lock_bh(&net->packet_sklist_lock);
	hlist_add_head(&sk->node, &net->packet_sklist);
	// This reference belongs to the namespace list and is given back in packet_release.
	sock_hold(sk);
	sock_prot_inuse_add(net, &packet_proto, 1);
	write_unlock_bh(&net->packet_sklist_lock);
	return 0;
}

// ---- device events ----------------------------------------------------

int packet_notifier(struct notifier *, unsigned long msg, void *data)
{
	auto *dev = (struct net_device *)data;
	struct net_namespace *net = dev_net(dev);
	// Held over the whole walk, so sockets cannot leave the list meanwhile, and nothing below may
	// sleep.
	read_lock(&net->packet_sklist_lock);
	struct sock *sk;
	hlist_for_each_entry (sk, &net->packet_sklist, node) {
		struct packet_endpoint *po = pkt_sk(sk);
		switch (msg) {
		case NETDEV_UNREGISTER:
		case NETDEV_DOWN:
			// Takes the requests off the departing device, also for sockets bound elsewhere. The
			// records stay and are freed by a later drop or by release.
			if (msg == NETDEV_UNREGISTER && po->mclist)
				packet_dev_mclist(dev, po->mclist, -1);
			if (dev->ifindex == po->ifindex) {
				spin_lock(&po->bind_lock);
				if (po->running) {
					// The variant that does not wait, because locks are held here.
					__dev_remove_pack(&po->prot_hook);
					__sock_put(sk);
					po->running = 0;
					// num and ifindex are kept, so the socket counts as bound and NETDEV_UP can
					// bring it back.
					sk->err = ENETDOWN;
					if (!sock_flag(sk, SOCK_DEAD))
						sk->error_report(sk);
				}
				// Outside the running test, because a device usually goes down first and the hook
				// is then already off. Index -1 keeps later up events from matching.
				if (msg == NETDEV_UNREGISTER) {
					po->ifindex = -1;
					po->prot_hook.dev = nullptr;
				}
				spin_unlock(&po->bind_lock);
			}
			break;
		case NETDEV_UP:
			spin_lock(&po->bind_lock);
			// Only sockets bound to this device with a protocol and no hook; the running test
			// prevents a second installation and a second reference.
			if (dev->ifindex == po->ifindex && po->num && !po->running) {
				dev_add_pack(&po->prot_hook);
				sock_hold(sk);
				po->running = 1;
				sk->err = 0;
			}
			spin_unlock(&po->bind_lock);
			break;
		}
	}
	read_unlock(&net->packet_sklist_lock);
	return NOTIFY_DONE;
}

struct notifier packet_netdev_notifier = {
	.notifier_call = packet_notifier,
	.next = nullptr,
	.priority = 0,
};

// ---- /proc/net/packet -------------------------------------------------

struct sock *packet_seq_idx(struct net_namespace *net, loff_t pos)
{
	struct sock *sk;
	hlist_for_each_entry (sk, &net->packet_sklist, node)
		if (pos-- == 0)
			return sk;
	return nullptr;
}

// The walk holds the namespace's list lock from start to stop.
void *packet_seq_start(struct seq_file *seq, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	struct net_namespace *net = seq_file_net(seq);
	read_lock(&net->packet_sklist_lock);
	// Position 0 is the heading line, so position 3 is the third socket, index 2.
	return *pos ? packet_seq_idx(net, *pos - 1) : SEQ_START_TOKEN;
}

void *packet_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	if (v == SEQ_START_TOKEN)
		return packet_seq_idx(seq_file_net(seq), 0);
	// Following the link is valid only because the list lock stays held between calls.
	struct hlist_node *next = ((struct sock *)v)->node.next;
	return next ? hlist_entry(next, struct sock, node) : nullptr;
}

// Releases the lock packet_seq_start took.
void packet_seq_stop(struct seq_file *seq, void *) NO_THREAD_SAFETY_ANALYSIS
{
	read_unlock(&seq_file_net(seq)->packet_sklist_lock);
}

int packet_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
		return 0;
	}
	auto *s = (struct sock *)v;
	struct packet_endpoint *po = pkt_sk(s);
	seq_printf(seq, "%p %-6d %-4d %04x   %-5d %1d %-6u %-6u %-6lu\n", (void *)s, atomic_read(&s->refcnt),
		   (int)s->type, (unsigned int)po->num, po->ifindex, (int)po->running,
		   (unsigned int)atomic_read(&s->rmem_alloc), (unsigned int)sock_i_uid(s), sock_i_ino(s));
	return 0;
}

const struct seq_iter_ops packet_seq_ops = {
	.start = packet_seq_start,
	.stop = packet_seq_stop,
	.next = packet_seq_next,
	.show = packet_seq_show,
};

int packet_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &packet_seq_ops, sizeof(struct seq_net_private));
}

constinit const struct file_operations packet_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = packet_seq_open,
	.release = seq_release_net,
};

int packet_net_init(struct net_namespace *net)
{
	__rwlock_init(&net->packet_sklist_lock, "&net->packet.sklist_lock", nullptr);
	INIT_HLIST_HEAD(&net->packet_sklist);
	// The file is made last, after the lock and list that its readers use.
	if (!proc_net_fops_create(net, "packet", 0, &packet_seq_fops))
		return -ENOMEM;
	return 0;
}

void packet_net_exit(struct net_namespace *net) { proc_net_remove(net, "packet"); }

constinit struct pernet_methods packet_net_ops = {
	.list = {},
	.init = packet_net_init,
	.exit = packet_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// ---- operation tables -------------------------------------------------

constinit const struct socket_ops packet_ops_spkt = {
	.family = PF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind_spkt,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname_spkt,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.unused_10 = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = packet_sendmsg_spkt,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// The table for raw and datagram sockets. Unlike the SOCK_PACKET table it has its own option
// calls, so memberships, statistics and auxiliary data are available only here.
constinit const struct socket_ops packet_ops = {
	.family = PF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.unused_10 = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = packet_setsockopt,
	.getsockopt = packet_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

constinit const struct net_family_entry packet_family_ops = {
	.family = PF_PACKET,
	.create = packet_create,
	.owner = nullptr,
};

} // namespace

extern "C" int packet_init(void)
{
	strlcpy(packet_proto.name, "PACKET", sizeof(packet_proto.name));
	// Has to be set before registration, as socket objects are allocated with this size to hold
	// the whole packet_endpoint.
	packet_proto.obj_size = sizeof(struct packet_endpoint);
	packet_proto.owner = nullptr;
	int rc = proto_register(&packet_proto, 0);
	if (rc)
		return rc;
	rc = sock_register(&packet_family_ops);
	if (rc)
		goto out_proto;
	rc = register_pernet_subsys(&packet_net_ops);
	if (rc)
		goto out_family;
	rc = register_netdevice_notifier(&packet_netdev_notifier);
	if (rc)
		goto out_pernet;
	return 0;

// Each label undoes one step and falls through to the earlier ones, so a failure leaves nothing
// registered.
out_pernet:
	unregister_pernet_subsys(&packet_net_ops);
out_family:
	sock_unregister(PF_PACKET);
out_proto:
	proto_unregister(&packet_proto);
	return rc;
}
device_initcall(packet_init);
