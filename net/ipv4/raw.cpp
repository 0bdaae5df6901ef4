// Raw IPv4 sockets: whole datagrams of one IP protocol, received as copies
// next to the protocol's own handler and sent with a header the kernel
// builds or one the program supplies (header-included sockets, protocol
// 255). The table is shared by all namespaces; every match compares the
// namespace. /proc/net/raw lists the sockets.
#include <net/raw.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/ip.h>
#include <net/icmp.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/dst.h>
#include <net/neighbour.h>
#include <net/inetpeer.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/net.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/jiffies.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/in.h>
#include <orvane/abi/icmp.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include <orvane/abi/rtnetlink.h>

extern "C" {
// Sockets are chained by protocol number. Packet paths take the lock for reading; hashing and
// unhashing take it for writing with bottom halves off.
struct raw_hash_table raw_v4_table = {
	.lock = __RW_LOCK_UNLOCKED(raw_v4_table.lock),
	.ht = {},
};
}

namespace {

// Turns the null at the end of a chain into a null socket, which is what ends the walks below.
struct sock *sk_of(struct hlist_node *n) { return n ? hlist_entry(n, struct sock, node) : nullptr; }

// The first socket from sk on (sk included) that takes packets of num
// between raddr and laddr arriving on interface dif in net.
struct sock *raw_v4_match_next(struct sock *sk, struct net_namespace *net, unsigned short num, __be32 raddr,
			       __be32 laddr, int dif)
{
	// An address or device of 0 in the socket matches anything, so an unbound, unconnected socket
	// is chosen by namespace and protocol alone. The caller holds the table lock across the whole
	// walk, because it goes on from the returned socket's next pointer.
	for (; sk; sk = sk_of(sk->node.next)) {
		struct ipv4_sock *inet = inet_sk(sk);
		if (net_eq(sock_net(sk), net) && inet->num == num && (!inet->daddr || inet->daddr == raddr) &&
		    (!inet->rcv_saddr || inet->rcv_saddr == laddr) && (!sk->bound_dev_if || sk->bound_dev_if == dif))
			return sk;
	}
	return nullptr;
}

// Whether the ICMP filter of sk keeps this message out; a message too
// short for its header is kept out as well.
bool raw_icmp_filtered(struct sock *sk, struct skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(struct icmphdr)))
		return true;
	// Read through skb->data after the pull, which may have moved the header. The filter has 32
	// bits, one per type: 1 << 8 = 256 keeps out echo requests. Types from 32 on have no bit and
	// pass.
	unsigned int type = ((struct icmphdr *)skb->data)->type;
	return type < 32 && (raw_info(sk)->icmp_filter & (1u << type));
}

// Consumes the packet either way: it is queued, or counted as a drop and freed. It is also the
// protocol's backlog_rcv, for packets that arrived while the socket was locked.
int raw_queue(struct sock *sk, struct skbuff *skb)
{
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		atomic_inc(&sk->drops);
		kfree_skb(skb);
		return 1;
	}
	return 0;
}

// ---- protocol operations ----------------------------------------------

void raw_close(struct sock *sk, long)
{
	// Comes first because it still needs the socket, which sk_common_release gives up.
	ip_router_alert_control(sk, 0, nullptr);
	sk_common_release(sk);
}

// Drops data that sends with MSG_MORE appended and no later send pushed out. The socket lock is
// the one raw_sendmsg holds around the same pending data.
void raw_destroy(struct sock *sk)
{
	lock_sock(sk);
	ip_flush_datagram(sk);
	release_sock(sk);
}

int raw_init(struct sock *sk)
{
	// A filter of 0 lets every type through. Other protocols never consult the filter, so theirs
	// is not set.
	if (inet_sk(sk)->num == IPPROTO_ICMP)
		raw_info(sk)->icmp_filter = 0;
	return 0;
}

int raw_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len)
{
	struct ipv4_sock *inet = inet_sk(sk);
	auto *addr = (struct sockaddr_in *)uaddr;
	// A connected socket or one already in another state cannot be bound again, and a short
	// address is refused before it is read.
	if (sk->state != TCP_CLOSE || addr_len < (int)sizeof(struct sockaddr_in))
		return -EINVAL;
	__be32 a = addr->sin_addr.s_addr;
	unsigned int type = inet_addr_type(sock_net(sk), a);
	if (a && type != ROUTE_LOCAL && type != ROUTE_MULTICAST && type != ROUTE_BROADCAST)
		return -EADDRNOTAVAIL;
	inet->rcv_saddr = inet->saddr = a;
	// Multicast and broadcast addresses receive but are no source.
	if (type == ROUTE_MULTICAST || type == ROUTE_BROADCAST)
		inet->saddr = 0;
	// A cached route may have been chosen for the old source address.
	sk_dst_reset(sk);
	return 0;
}

int raw_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	int amount;
	switch ((unsigned int)cmd) {
	case TIOCOUTQ:
		// wmem_alloc is one higher than the bytes waiting to be sent, so an idle socket reports 0.
		amount = atomic_read(&sk->wmem_alloc) - 1;
		break;
	case FIONREAD: {
		amount = 0;
		// The lock keeps the first packet from being dequeued and freed between the peek and the
		// read of its length. Only that datagram is counted, not the whole queue.
		spin_lock_bh(&sk->receive_queue.lock);
		struct skbuff *skb = skb_peek(&sk->receive_queue);
		if (skb)
			amount = (int)skb->len;
		spin_unlock_bh(&sk->receive_queue.lock);
		break;
	}
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
}

int raw_set_icmp_filter(struct sock *sk, const_io_buf optval, unsigned int optlen)
{
	// A short value replaces the filter's first bytes only.
	struct icmp_filter f = {.data = raw_info(sk)->icmp_filter};
	if (optlen > sizeof(f))
		optlen = sizeof(f);
	if (copy_from_iobuf(&f, optval, optlen))
		return -EFAULT;
	raw_info(sk)->icmp_filter = f.data;
	return 0;
}

int raw_get_icmp_filter(struct sock *sk, io_buf optval, io_buf optlen)
{
	int len;
	// The program's length is both input and output: a negative one is refused, a larger one is
	// cut to the filter's size, and the length in use is written back before the value.
	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > (int)sizeof(struct icmp_filter))
		len = sizeof(struct icmp_filter);
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	struct icmp_filter f = {.data = raw_info(sk)->icmp_filter};
	if (copy_to_iobuf(optval, &f, (unsigned long)len))
		return -EFAULT;
	return 0;
}

// Level SOL_RAW has one option, the ICMP filter, on protocol-1 sockets.
int raw_option_known(struct sock *sk, int optname)
{
	if (optname != ICMP_FILTER)
		return -ENOPROTOOPT;
	return inet_sk(sk)->num == IPPROTO_ICMP ? 0 : -EOPNOTSUPP;
}

int raw_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	// Other levels belong to the IP layer. raw_option_known decides here whether the option exists
	// at all (-ENOPROTOOPT) or exists but not for this protocol (-EOPNOTSUPP).
	if (level != SOL_RAW)
		return ip_setsockopt(sk, level, optname, optval, optlen);
	int err = raw_option_known(sk, optname);
	return err ? err : raw_set_icmp_filter(sk, optval, optlen);
}

int raw_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen)
{
	if (level != SOL_RAW)
		return ip_getsockopt(sk, level, optname, optval, optlen);
	int err = raw_option_known(sk, optname);
	return err ? err : raw_get_icmp_filter(sk, optval, optlen);
}

// ---- send -------------------------------------------------------------

// The ICMP type and code of the flow: the first two bytes of the user
// data, wherever the vector holds them. Data shorter than that leaves the
// rest 0.
int raw_probe_icmp(struct flow_key *fl, struct msghdr *msg, size_t len)
{
	u8 bytes[2] = {};
	if (memcpy_fromiovecend(bytes, msg, 0, (int)(len < sizeof(bytes) ? len : sizeof(bytes))))
		return -EFAULT;
	fl->uli.icmp.type = bytes[0];
	fl->uli.icmp.code = bytes[1];
	return 0;
}

// Positive values are queueing results. NET_XMIT_CN means congestion was signalled but this packet
// was accepted, so it counts as sent; other positive ones become -ENOBUFS. 0 and negative errors
// pass through.
int xmit_result(int err)
{
	if (err > 0)
		return err == NET_XMIT_CN ? 0 : -ENOBUFS;
	return err;
}

// Sends the user's bytes as one complete datagram. It takes over the route's reference by setting
// *rtp to null, and only once a buffer exists; on the earlier returns the caller still owns it.
int raw_send_header_included(struct sock *sk, struct msghdr *msg, size_t length, struct ip_dst **rtp,
			     unsigned int flags)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct net_namespace *net = sock_net(sk);
	struct ip_dst *rt = *rtp;
	struct net_device *dev = rt->dst.dev;
	struct skbuff *skb;
	struct iphdr *iph;
	int err;

	// A datagram with its own header is not fragmented here, so it has to fit the device's MTU.
	// The error is also queued with the MTU for programs that read the error queue.
	if (length > dev->mtu) {
		ip_queue_local_error(sk, EMSGSIZE, rt->rt_dst, inet->dport, dev->mtu);
		return -EMSGSIZE;
	}
	// A probe ends after the size check and sends nothing.
	if (flags & MSG_PROBE)
		return 0;

	{
		unsigned int head = dev->hard_header_len + dev->needed_headroom;
		// Rounding down and adding 16 always leaves enough headroom: a 14-byte link header
		// reserves 16 and a 20-byte one 32. The extra 16 + 15 bytes in the allocation cover what
		// both roundings can lose.
		unsigned int room = (head + dev->needed_tailroom) & ~15u;
		skb = sock_alloc_send_skb(sk, length + room + 16 + 15, flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto error;
		skb_reserve(skb, (int)((head & ~15u) + 16));
	}
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	skb->dst = &rt->dst; // the route's reference goes with the packet
	*rtp = nullptr;

	skb_reset_network_header(skb);
	iph = ip_hdr(skb);
	skb_put(skb, (unsigned int)length);
	skb->ip_summed = CHECKSUM_NONE;
	skb->transport_header = skb->network_header;
	if (memcpy_fromiovecend((unsigned char *)iph, msg, 0, (int)length)) {
		err = -EFAULT;
		goto error_free;
	}

	{
		// Without a first byte there is no header length to read.
		size_t iphlen = length ? iph->ihl * 4u : 1;
		// An empty message fails here because iphlen is 1. Otherwise this refuses a header said to
		// be longer than the data: ihl 15 claims 60 bytes, which a 40-byte message does not have.
		if (iphlen > length) {
			err = -EINVAL;
			goto error_free;
		}
		// The total length and checksum are overwritten whatever the program put there, while the
		// source and the id are filled in only when 0. With DF set the id may stay 0, because the
		// datagram will not be fragmented.
		if (iphlen >= sizeof(struct iphdr)) {
			if (!iph->saddr)
				iph->saddr = rt->rt_src;
			iph->tot_len = cpu_to_be16((u16)length);
			if (!iph->id) {
				if (iph->frag_off & cpu_to_be16(IP_DF))
					iph->id = 0;
				else
					__ip_select_ident(iph, &rt->dst, 0);
			}
			ip_send_check(iph);
		}
		// The message is counted under the type behind the header, when
		// the data reach that far.
		if (length > __builtin_offsetof(struct iphdr, protocol) && iph->protocol == IPPROTO_ICMP &&
		    iphlen < length)
			icmp_count_out(net, ((u8 *)iph)[iphlen]);
	}

	err = xmit_result(NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, dev, dst_output_call));
	// The hook has consumed the packet even when it reports an error, so this jumps past the
	// kfree_skb.
	if (err)
		goto error;
	return 0;

error_free:
	kfree_skb(skb);
error:
	IP_INC_STATS(net, IP_MIB_OUTDISCARDS);
	// A full queue is reported only to sockets that asked for errors with recverr; for others the
	// send counts as successful although the packet is gone.
	if (err == -ENOBUFS && !inet->recverr)
		err = 0;
	return err;
}

// The program vouches that the next hop answers, so its neighbour entry is stamped as confirmed
// now. A route need not have a neighbour.
void raw_confirm_route(struct ip_dst *rt)
{
	if (rt->dst.neighbour)
		rt->dst.neighbour->confirmed = jiffies;
}

// Settles the destination, reads the control data, looks up a route and then sends through one of
// two paths, by hdrincl. From the option handling on, exits go through done, which releases the
// options and the route. Returns len or a negative error.
int raw_sendmsg(struct kiocb *, struct sock *sk, struct msghdr *msg, size_t len)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct net_namespace *net = sock_net(sk);
	struct ipcm_cookie ipc;
	struct ip_dst *rt = nullptr;
	bool free_opt = false;
	__be32 daddr, saddr;
	int err;

	// The IP total length field has 16 bits.
	if (len > 0xFFFF)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;

	if (msg->msg_namelen) {
		auto *usin = (struct sockaddr_in *)msg->msg_name;
		if (msg->msg_namelen < (int)sizeof(*usin))
			return -EINVAL;
		if (usin->sin_family != AF_INET) {
			static bool warned;
			// The exchange makes sure that only one sender prints the message, even when several
			// arrive together. A family of 0 is then accepted as AF_INET; another one is refused.
			if (!__atomic_exchange_n(&warned, true, __ATOMIC_RELAXED))
				printk("<6>%s forgot to set AF_INET in raw sendmsg. Fix it!\n", current->comm);
			if (usin->sin_family)
				return -EAFNOSUPPORT;
		}
		daddr = usin->sin_addr.s_addr;
	} else {
		if (sk->state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		daddr = inet->daddr;
	}

	// Until the control data are parsed, ipc.addr is the source address, with the socket's own as
	// the default; control data may replace it, the options and the device.
	ipc.addr = inet->saddr;
	ipc.opt = nullptr;
	ipc.oif = sk->bound_dev_if;
	if (msg->msg_controllen) {
		err = ip_cmsg_parse_send(net, msg, &ipc);
		if (err)
			return err;
		// Has to be decided before the fallback to inet->opt below: only options from the control
		// data are freed at the end, the socket's stay its own.
		free_opt = ipc.opt != nullptr;
	}
	saddr = ipc.addr;
	// From here on ipc.addr is the destination, which is what ip_append_datagram receives.
	ipc.addr = daddr;
	if (!ipc.opt)
		ipc.opt = inet->opt;

	{
		__be32 faddr = daddr;
		if (ipc.opt) {
			err = -EINVAL;
			// A header of the program's own has no room for ours.
			if (inet->hdrincl)
				goto done;
			// With a source route the packet first goes to the option's first hop, so the lookup
			// uses that address while ipc.addr keeps the final one. Without a destination there is
			// none to keep.
			if (ipc.opt->srr) {
				if (!daddr)
					goto done;
				faddr = ipc.opt->faddr;
			}
		}
		u8 tos = (u8)(inet->tos & IPTOS_TOS_MASK);
		// RTO_ONLINK travels in the tos value and limits the lookup to directly connected
		// destinations.
		if (sock_flag(sk, SOCK_LOCALROUTE) || (msg->msg_flags & MSG_DONTROUTE))
			tos |= RTO_ONLINK;
		// The socket's multicast device and source are defaults only; a bound device or a given
		// source wins.
		if (ipv4_is_multicast(daddr)) {
			if (!ipc.oif)
				ipc.oif = inet->mc_index;
			if (!saddr)
				saddr = inet->mc_addr;
		}

		struct flow_key fl = {};
		fl.oif = ipc.oif;
		fl.mark = sk->mark;
		fl.nl.ip4.daddr = faddr;
		fl.nl.ip4.saddr = saddr;
		fl.nl.ip4.tos = tos;
		// With a header of its own the packet may carry any protocol, so the lookup uses
		// IPPROTO_RAW. For ICMP sockets the type and code join the key, so that policies can
		// select on them.
		fl.proto = (u8)(inet->hdrincl ? IPPROTO_RAW : sk->protocol);
		fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
		if (!inet->hdrincl && sk->protocol == IPPROTO_ICMP) {
			err = raw_probe_icmp(&fl, msg, len);
			if (err)
				goto done;
		}
		err = ip_route_output_flow(net, &rt, &fl, sk, !(msg->msg_flags & MSG_DONTWAIT));
		if (err)
			goto done;
	}

	// Preset for the broadcast test: a broadcast route needs SO_BROADCAST on the socket.
	err = -EACCES;
	if ((rt->rt_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST))
		goto done;
	if (msg->msg_flags & MSG_CONFIRM) {
		raw_confirm_route(rt);
		// MSG_CONFIRM with MSG_PROBE and no data only refreshes the neighbour; nothing is sent and
		// the call returns 0.
		if ((msg->msg_flags & MSG_PROBE) && !len) {
			err = 0;
			goto done;
		}
	}

	if (inet->hdrincl) {
		err = raw_send_header_included(sk, msg, len, &rt, msg->msg_flags);
	} else {
		if (!ipc.addr)
			ipc.addr = rt->rt_dst;
		// Data appended with MSG_MORE stay on the socket until a later call pushes them, so the
		// lock covers append and push together. A failed append flushes the parts of earlier calls
		// too.
		lock_sock(sk);
		err = ip_append_datagram(sk, ip_generic_getfrag, msg, (int)len, 0, &ipc, &rt, msg->msg_flags);
		if (err)
			ip_flush_datagram(sk);
		else if (!(msg->msg_flags & MSG_MORE)) {
			err = ip_push_datagram(sk);
			if (err == -ENOBUFS && !inet->recverr)
				err = 0;
		}
		release_sock(sk);
	}

done:
	if (free_opt)
		kfree(ipc.opt);
	// rt is null here after a failure before the lookup or once the send path has taken the
	// reference.
	ip_rt_put(rt);
	return err < 0 ? err : (int)len;
}

// ---- receive ----------------------------------------------------------

int raw_recvmsg(struct kiocb *, struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags,
		int *addr_len)
{
	struct ipv4_sock *inet = inet_sk(sk);
	auto *sin = (struct sockaddr_in *)msg->msg_name;
	int err;

	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	if (addr_len)
		*addr_len = sizeof(*sin);
	if (flags & MSG_ERRQUEUE)
		return ip_receive_error_queue(sk, msg, (int)len);

	struct skbuff *skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg, (int)copied);
	if (!err) {
		sock_recv_ts_and_drops(msg, sk, skb);
		if (sin) {
			// Clears the port and the padding, which have no meaning for a raw socket.
			memset(sin, 0, sizeof(*sin));
			sin->sin_family = AF_INET;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
		}
		if (inet->cmsg_flags)
			ip_cmsg_recv(msg, skb);
		// Reads the length from the packet, so it must come before skb_free_datagram.
		if (flags & MSG_TRUNC)
			copied = skb->len;
	}
	skb_free_datagram(sk, skb);
	return err ? err : (int)copied;
}

// ---- /proc/net/raw ----------------------------------------------------

struct sock *raw_get_first(struct seq_file *seq)
{
	struct raw_iter_state *state = raw_seq_private(seq);
	// The bucket is kept in the iterator state: raw_get_next resumes from it and raw_seq_show
	// prints it.
	for (state->bucket = 0; state->bucket < RAW_HTABLE_SIZE; ++state->bucket) {
		for (struct sock *sk = sk_of(state->h->ht[state->bucket].first); sk; sk = sk_of(sk->node.next))
			if (net_eq(sock_net(sk), seq_file_net(seq)))
				return sk;
	}
	return nullptr;
}

// sk must lie in the bucket recorded in the state. The rest of its chain is searched first, then
// the following non-empty buckets, whose first socket is checked here and whose others are reached
// by the next round of the outer loop.
struct sock *raw_get_next(struct seq_file *seq, struct sock *sk)
{
	struct raw_iter_state *state = raw_seq_private(seq);
	for (;;) {
		for (sk = sk_of(sk->node.next); sk; sk = sk_of(sk->node.next))
			if (net_eq(sock_net(sk), seq_file_net(seq)))
				return sk;
		do {
			if (++state->bucket >= RAW_HTABLE_SIZE)
				return nullptr;
			sk = sk_of(state->h->ht[state->bucket].first);
		} while (!sk);
		if (net_eq(sock_net(sk), seq_file_net(seq)))
			return sk;
	}
}

// Counts only sockets of the reader's namespace. Each new read walks again from the first bucket,
// since no socket is held between reads.
struct sock *raw_get_idx(struct seq_file *seq, loff_t pos)
{
	struct sock *sk = raw_get_first(seq);
	while (sk && pos) {
		sk = raw_get_next(seq, sk);
		--pos;
	}
	return sk;
}

int raw_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
				"   uid  timeout inode ref pointer drops\n");
		return 0;
	}
	auto *sp = (struct sock *)v;
	struct ipv4_sock *inet = inet_sk(sp);
	// Addresses print as numbers whose first byte is the address's first.
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d\n",
		   raw_seq_private(seq)->bucket, be32_to_cpu(inet->rcv_saddr), (unsigned int)inet->num,
		   be32_to_cpu(inet->daddr), 0u, (unsigned int)sp->state, atomic_read(&sp->wmem_alloc) - 1,
		   atomic_read(&sp->rmem_alloc), 0, 0ul, 0, sock_i_uid(sp), 0, sock_i_ino(sp),
		   atomic_read(&sp->refcnt), (void *)sp, atomic_read(&sp->drops));
	return 0;
}

const struct seq_iter_ops raw_seq_ops = {
	.start = raw_seq_start,
	.stop = raw_seq_stop,
	.next = raw_seq_next,
	.show = raw_seq_show,
};

int raw_v4_seq_open(struct inode *inode, struct file *file)
{
	return raw_seq_open(inode, file, &raw_v4_table, &raw_seq_ops);
}

constinit const struct file_operations raw_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = raw_v4_seq_open,
	.release = seq_release_net,
};

int raw_net_init(struct net_namespace *net)
{
	if (!proc_net_fops_create(net, "raw", 0444, &raw_seq_fops))
		return -ENOMEM;
	return 0;
}

void raw_net_exit(struct net_namespace *net) { proc_net_remove(net, "raw"); }

constinit struct pernet_methods raw_net_ops = {
	.list = {},
	.init = raw_net_init,
	.exit = raw_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

extern "C" {

// The table holds a reference of its own, so a hashed socket stays valid for walkers under the
// lock. Bottom halves are off because the receive softirq takes the same lock for reading and
// would otherwise spin on this CPU. The mask needs a power-of-two table size and must match the
// one used for lookups.
void raw_hash_sk(struct sock *sk)
{
	auto *h = (struct raw_hash_table *)sk->prot->h;
	struct hlist_head *head = &h->ht[inet_sk(sk)->num & (RAW_HTABLE_SIZE - 1)];
	write_lock_bh(&h->lock);
	sock_hold(sk);
	hlist_add_head(&sk->node, head);
	sock_prot_inuse_add(sock_net(sk), sk->prot, 1);
	write_unlock_bh(&h->lock);
}
EXPORT_SYMBOL_GPL(raw_hash_sk);

void raw_unhash_sk(struct sock *sk)
{
	auto *h = (struct raw_hash_table *)sk->prot->h;
	write_lock_bh(&h->lock);
	// Makes a second call harmless: hlist_del_init leaves the node marked as unhashed, so the
	// count and the reference are given back once. __sock_put does not free, so the caller must
	// hold a reference.
	if (!hlist_unhashed(&sk->node)) {
		hlist_del_init(&sk->node);
		sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
		__sock_put(sk);
	}
	write_unlock_bh(&h->lock);
}
EXPORT_SYMBOL_GPL(raw_unhash_sk);

// Takes ownership of the packet, which is a clone of its own here. Returns 1 if it was dropped and
// 0 if it was queued.
int raw_receive(struct sock *sk, struct skbuff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_DIR_IN, skb)) {
		atomic_inc(&sk->drops);
		kfree_skb(skb);
		return 1;
	}
	// The packet may wait long in the receive queue and should not keep its connection tracking
	// entry alive for that time.
	if (skb->nfct) {
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
	}
	// The program reads the datagram from its IP header on.
	skb_push(skb, (unsigned int)(skb->data - skb_network_header(skb)));
	return raw_queue(sk, skb);
}

// Gives matching sockets a clone and leaves the original to the caller. The result says that a
// socket matched, even if its filter or a failed clone kept the packet from it.
int raw_deliver_local(struct skbuff *skb, int protocol)
{
	struct hlist_head *head = &raw_v4_table.ht[protocol & (RAW_HTABLE_SIZE - 1)];
	// Tested without the lock, so protocols with no raw socket cost no locking. A socket being
	// hashed at this moment may miss the packet.
	if (hlist_empty(head))
		return 0;

	struct net_device *dev = skb->dev;
	struct net_namespace *net = dev_net(dev);
	const struct iphdr *iph = ip_hdr(skb);
	// Copied because the pull in raw_icmp_filtered may move the header and leave iph stale in
	// later rounds.
	__be32 saddr = iph->saddr, daddr = iph->daddr;
	int delivered = 0;

	read_lock(&raw_v4_table.lock);
	for (struct sock *sk = raw_v4_match_next(sk_of(head->first), net, (unsigned short)protocol, saddr, daddr,
						 dev->ifindex);
	     sk; sk = raw_v4_match_next(sk_of(sk->node.next), net, (unsigned short)protocol, saddr, daddr,
					 dev->ifindex)) {
		delivered = 1;
		if (protocol == IPPROTO_ICMP && raw_icmp_filtered(sk, skb))
			continue;
		struct skbuff *clone = skb_clone(skb, GFP_ATOMIC);
		if (clone)
			raw_receive(sk, clone);
	}
	read_unlock(&raw_v4_table.lock);
	return delivered;
}

void raw_deliver_icmp_error(struct skbuff *skb, int protocol, u32 info)
{
	struct hlist_head *head = &raw_v4_table.ht[protocol & (RAW_HTABLE_SIZE - 1)];
	struct net_device *dev = skb->dev;
	struct net_namespace *net = dev_net(dev);
	// The data start at the quoted header; the ICMP header is the
	// transport header.
	const struct iphdr *iph = (const struct iphdr *)skb->data;
	const struct icmphdr *icmph = (const struct icmphdr *)skb_transport_header(skb);
	int type = icmph->type, code = icmph->code;

	read_lock(&raw_v4_table.lock);
	// The quoted packet was sent from here, so its destination is the peer and its source the
	// local address: the two are passed the other way round than in raw_deliver_local.
	for (struct sock *sk = raw_v4_match_next(sk_of(head->first), net, (unsigned short)protocol, iph->daddr,
						 iph->saddr, dev->ifindex);
	     sk; sk = raw_v4_match_next(sk_of(sk->node.next), net, (unsigned short)protocol, iph->daddr, iph->saddr,
					 dev->ifindex)) {
		struct ipv4_sock *inet = inet_sk(sk);
		// Unconnected sockets hear of errors only if they asked for them with recverr.
		if (!inet->recverr && sk->state != TCP_ESTABLISHED)
			continue;
		int err = EHOSTUNREACH;
		bool hard = false;
		if (type == ICMP_SOURCE_QUENCH)
			continue;
		if (type == ICMP_PARAMETERPROB) {
			err = EPROTO;
			hard = true;
		} else if (type == ICMP_DEST_UNREACH && code <= NR_ICMP_UNREACH) {
			err = icmp_err_convert[code].errno_value;
			hard = icmp_err_convert[code].fatal;
			if (code == ICMP_FRAG_NEEDED) {
				err = EMSGSIZE;
				// For an oversized packet the error is fatal unless the socket has path MTU
				// discovery switched off.
				hard = inet->pmtudisc != IP_PMTUDISC_DONT;
			}
		}
		if (inet->recverr) {
			u8 *payload = skb->data;
			// A header-included program sent the IP header itself and gets it back in the quote;
			// others get the data from behind it, 20 bytes on when ihl is 5.
			if (!inet->hdrincl)
				payload += iph->ihl * 4;
			ip_queue_icmp_error(sk, skb, err, 0, info, payload);
		}
		// Without recverr only hard errors reach the socket: a connected one learns of EPROTO but
		// not of a time-exceeded message.
		if (inet->recverr || hard) {
			sk->err = err;
			sk->error_report(sk);
		}
	}
	read_unlock(&raw_v4_table.lock);
}

int raw_seq_open(struct inode *ino, struct file *file, struct raw_hash_table *h, const struct seq_iter_ops *ops)
{
	int err = seq_open_net(ino, file, ops, sizeof(struct raw_iter_state));
	if (err < 0)
		return err;
	// Can be set only now, because seq_open_net allocates the private state. raw_seq_start needs
	// it to find the lock.
	raw_seq_private((struct seq_file *)file->private_data)->h = h;
	return 0;
}
EXPORT_SYMBOL_GPL(raw_seq_open);

// The walk holds the table's read lock from start to stop.
void *raw_seq_start(struct seq_file *seq, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	read_lock(&raw_seq_private(seq)->h->lock);
	// Position 0 is the header line, so position 1 is socket 0. The lock stays held even when null
	// is returned, as the stop callback follows in that case too.
	return *pos ? raw_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}
EXPORT_SYMBOL_GPL(raw_seq_start);

void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct sock *sk = v == SEQ_START_TOKEN ? raw_get_first(seq) : raw_get_next(seq, (struct sock *)v);
	// Advanced also at the end of the table, so that a further read starts past the last socket.
	++*pos;
	return sk;
}
EXPORT_SYMBOL_GPL(raw_seq_next);

// Releases the lock raw_seq_start took.
void raw_seq_stop(struct seq_file *seq, void *) NO_THREAD_SAFETY_ANALYSIS
{
	read_unlock(&raw_seq_private(seq)->h->lock);
}
EXPORT_SYMBOL_GPL(raw_seq_stop);

int raw_proc_net_init(void) { return register_pernet_subsys(&raw_net_ops); }

void raw_proc_net_exit(void) { unregister_pernet_subsys(&raw_net_ops); }

// obj_size has to be that of raw_sock, or raw_info would reach the ICMP filter outside the
// allocation. The hash and unhash callbacks find their table through .h, so another protocol can
// use them with a table of its own.
struct proto raw_prot = {
	.close = raw_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.accept = nullptr,
	.ioctl = raw_ioctl,
	.init = raw_init,
	.destroy = raw_destroy,
	.shutdown = nullptr,
	.setsockopt = raw_setsockopt,
	.getsockopt = raw_getsockopt,
	.sendmsg = raw_sendmsg,
	.recvmsg = raw_recvmsg,
	.sendpage = nullptr,
	.bind = raw_bind,
	.backlog_rcv = raw_queue,
	.hash = raw_hash_sk,
	.unhash = raw_unhash_sk,
	.get_port = nullptr,
	.inuse_idx = 0,
	.enter_memory_pressure = nullptr,
	.memory_allocated = nullptr,
	.sockets_allocated = nullptr,
	.memory_pressure = nullptr,
	.sysctl_mem = nullptr,
	.sysctl_wmem = nullptr,
	.sysctl_rmem = nullptr,
	.max_header = 0,
	.slab = nullptr,
	.obj_size = sizeof(struct raw_sock),
	.slab_flags = 0,
	.orphan_count = nullptr,
	.rsk_prot = nullptr,
	.twsk_prot = nullptr,
	.h = &raw_v4_table,
	.owner = nullptr,
	.name = "RAW",
	.node = {},
};

} // extern "C"
