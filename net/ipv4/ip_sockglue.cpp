// net/ipv4/ip_sockglue.cpp: the socket options of level IPPROTO_IP for every
// IPv4 socket and the router-alert chain raw sockets join through them.
// Options the IP layer does not know go on to the packet filter's ranges.
// Control messages and the error queue are ip_sockmsg.cpp's.
#include <net/ip.h>
#include <net/inet_sock.h>
#include <net/ip_fib.h>
#include <net/sock.h>
#include <net/dst.h>
#include <net/xfrm.h>
#include <net/net_namespace.h>
#include <orvane/igmp.h>
#include <orvane/netdevice.h>
#include <orvane/netfilter.h>
#include <orvane/capability.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/abi/capability.h>
#include <orvane/abi/in.h>
#include <orvane/abi/socket.h>

namespace {

constexpr int IP_OPTION_LAST = IP_MULTICAST_ALL;
// A source count whose filter size no longer fits 32 bits.
constexpr u32 IP_MSFILTER_COUNT_LIMIT = 0x3ffffffc;

// The options whose value is an integer (a 4-byte word, or one byte).
constexpr u64 ip_int_options = 1ull << IP_TOS | 1ull << IP_TTL | 1ull << IP_HDRINCL | 1ull << IP_ROUTER_ALERT |
			       1ull << IP_RECVOPTS | 1ull << IP_RETOPTS | 1ull << IP_PKTINFO |
			       1ull << IP_MTU_DISCOVER | 1ull << IP_RECVERR | 1ull << IP_RECVTTL |
			       1ull << IP_RECVTOS | 1ull << IP_FREEBIND | 1ull << IP_PASSSEC |
			       1ull << IP_TRANSPARENT | 1ull << IP_RECVORIGDSTADDR | 1ull << IP_MULTICAST_TTL |
			       1ull << IP_MULTICAST_LOOP | 1ull << IP_MULTICAST_ALL;

bool ip_option_is_int(int optname)
{
	return optname >= 0 && optname <= IP_OPTION_LAST && (ip_int_options >> optname & 1);
}

// An integer value as the caller gave it: a word, one unsigned byte, or 0.
int ip_option_read_int(const_io_buf optval, unsigned int optlen, int *val)
{
	*val = 0;
	if (optlen >= sizeof(int))
		return copy_from_iobuf(val, optval, sizeof(int)) ? -EFAULT : 0;
	if (optlen >= 1) {
		u8 b;
		if (get_iobuf(b, optval))
			return -EFAULT;
		*val = b;
	}
	return 0;
}

// The options that ask for one receive control message each.
struct ip_cmsg_option {
	int optname;
	u16 flag;
};
constexpr ip_cmsg_option ip_cmsg_options[] = {
	{IP_PKTINFO, IP_CMSG_PKTINFO},   {IP_RECVTTL, IP_CMSG_TTL},         {IP_RECVTOS, IP_CMSG_TOS},
	{IP_RECVOPTS, IP_CMSG_RECVOPTS}, {IP_RETOPTS, IP_CMSG_RETOPTS},     {IP_PASSSEC, IP_CMSG_PASSSEC},
	{IP_RECVORIGDSTADDR, IP_CMSG_ORIGDSTADDR},
};

// The control flag an option stands for, 0 for the other options.
u16 ip_cmsg_flag_of(int optname)
{
	for (const ip_cmsg_option &o : ip_cmsg_options)
		if (o.optname == optname)
			return o.flag;
	return 0;
}

// IP_OPTIONS: the new record replaces the old one in one store, so a
// sender sees either.
int ip_set_options(struct sock *sk, const_io_buf optval, unsigned int optlen)
{
	if (optlen > MAX_IPOPTLEN)
		return -EINVAL;
	unsigned char data[MAX_IPOPTLEN];
	if (optlen && copy_from_iobuf(data, optval, optlen))
		return -EFAULT;
	struct ip_option_set *opt = nullptr;
	int err = ip_options_set_kernel(sock_net(sk), &opt, data, (int)optlen);
	if (err)
		return err;
	if (!opt->optlen) {
		kfree(opt);
		opt = nullptr;
	}
	// Connection sockets would resize their header room and MSS here; the
	// stream transport, which keeps them, is not built yet.
	struct ip_option_set *old = __atomic_exchange_n(&inet_sk(sk)->opt, opt, __ATOMIC_SEQ_CST);
	kfree(old);
	return 0;
}

int ip_set_multicast_if(struct sock *sk, const_io_buf optval, unsigned int optlen)
{
	struct ipv4_sock *inet = inet_sk(sk);
	if (sk->type == SOCK_STREAM || optlen < sizeof(struct in_addr))
		return -EINVAL;
	struct ip_mreqn mreq = {};
	if (optlen >= sizeof(struct ip_mreqn)) {
		if (copy_from_iobuf(&mreq, optval, sizeof(mreq)))
			return -EFAULT;
	} else if (copy_from_iobuf(&mreq.imr_address, optval, sizeof(struct in_addr))) {
		return -EFAULT;
	}
	if (!mreq.imr_ifindex) {
		if (mreq.imr_address.s_addr == INADDR_ANY) {
			inet->mc_index = 0;
			inet->mc_addr = 0;
			return 0;
		}
		struct net_device *dev = ip_dev_find(sock_net(sk), mreq.imr_address.s_addr);
		if (!dev)
			return -EADDRNOTAVAIL;
		mreq.imr_ifindex = dev->ifindex;
		dev_put(dev);
	} else {
		struct net_device *dev = dev_get_by_index(sock_net(sk), mreq.imr_ifindex);
		if (!dev)
			return -EADDRNOTAVAIL;
		dev_put(dev);
	}
	if (sk->bound_dev_if && mreq.imr_ifindex != sk->bound_dev_if)
		return -EINVAL;
	inet->mc_index = mreq.imr_ifindex;
	inet->mc_addr = mreq.imr_address.s_addr;
	return 0;
}

int ip_set_membership(struct sock *sk, int optname, const_io_buf optval, unsigned int optlen)
{
	if (inet_sk(sk)->is_icsk)
		return -EPROTO;
	if (optlen < sizeof(struct ip_mreq))
		return -EINVAL;
	struct ip_mreqn mreq = {};
	unsigned int n = optlen >= sizeof(struct ip_mreqn) ? sizeof(struct ip_mreqn) : sizeof(struct ip_mreq);
	if (copy_from_iobuf(&mreq, optval, n))
		return -EFAULT;
	return optname == IP_ADD_MEMBERSHIP ? ip_mc_join_group(sk, &mreq) : ip_mc_group_leave(sk, &mreq);
}

// One source of a group: the change each of the four requests stands for.
// Joining for a source accepts a group the socket already joined.
int ip_source_request(struct sock *sk, int optname, struct ip_mreq_source *mreqs, int ifindex)
{
	int add, omode;
	switch (optname) {
	case IP_BLOCK_SOURCE:
	case MCAST_BLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 1;
		break;
	case IP_UNBLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
		omode = MCAST_EXCLUDE;
		add = 0;
		break;
	case IP_ADD_SOURCE_MEMBERSHIP:
	case MCAST_JOIN_SOURCE_GROUP: {
		struct ip_mreqn mreq = {};
		mreq.imr_multiaddr.s_addr = mreqs->imr_multiaddr;
		mreq.imr_address.s_addr = mreqs->imr_interface;
		mreq.imr_ifindex = ifindex;
		int err = ip_mc_join_group(sk, &mreq);
		if (err && err != -EADDRINUSE)
			return err;
		omode = MCAST_INCLUDE;
		add = 1;
		break;
	}
	default: // IP_DROP_SOURCE_MEMBERSHIP, MCAST_LEAVE_SOURCE_GROUP
		omode = MCAST_INCLUDE;
		add = 0;
		break;
	}
	return ip_mc_source_change(add, omode, sk, mreqs, ifindex);
}

// The address of an IPv4 socket-address storage, or -EADDRNOTAVAIL.
int ip_storage_addr(const struct sockaddr_storage *ss, __be32 *addr)
{
	if (ss->ss_family != AF_INET)
		return -EADDRNOTAVAIL;
	struct sockaddr_in sin;
	memcpy(&sin, ss, sizeof(sin));
	*addr = sin.sin_addr.s_addr;
	return 0;
}

// The checks both filter requests make of a source count before sizing.
int ip_msfilter_count_check(u32 numsrc)
{
	if (numsrc >= IP_MSFILTER_COUNT_LIMIT || numsrc > (u32)sysctl_igmp_max_msf)
		return -ENOBUFS;
	return 0;
}

int ip_set_msfilter(struct sock *sk, const_io_buf optval, unsigned int optlen)
{
	if (optlen < IP_MSFILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned int)sysctl_optmem_max)
		return -ENOBUFS;
	// At least a whole record, so its first source slot is ours even when
	// the caller gave none.
	size_t size = optlen < sizeof(struct ip_msfilter) ? sizeof(struct ip_msfilter) : optlen;
	auto *msf = (struct ip_msfilter *)kzalloc(size, GFP_KERNEL);
	if (!msf)
		return -ENOBUFS;
	int err = copy_from_iobuf(msf, optval, optlen) ? -EFAULT : ip_msfilter_count_check(msf->imsf_numsrc);
	if (!err && IP_MSFILTER_SIZE((u64)msf->imsf_numsrc) > optlen)
		err = -EINVAL;
	if (!err)
		err = ip_mc_filter_set(sk, msf, 0);
	kfree(msf);
	return err;
}

int ip_set_group_filter(struct sock *sk, const_io_buf optval, unsigned int optlen)
{
	if (optlen < GROUP_FILTER_SIZE(0))
		return -EINVAL;
	if (optlen > (unsigned int)sysctl_optmem_max)
		return -ENOBUFS;
	auto *gsf = (struct group_filter *)kzalloc(optlen < sizeof(struct group_filter) ? sizeof(struct group_filter)
											 : optlen,
						   GFP_KERNEL);
	if (!gsf)
		return -ENOBUFS;
	struct ip_msfilter *msf = nullptr;
	int err = 0;
	if (copy_from_iobuf(gsf, optval, optlen)) {
		err = -EFAULT;
		goto out;
	}
	err = ip_msfilter_count_check(gsf->gf_numsrc);
	if (err)
		goto out;
	if (GROUP_FILTER_SIZE((u64)gsf->gf_numsrc) > optlen) {
		err = -EINVAL;
		goto out;
	}
	msf = (struct ip_msfilter *)kzalloc(IP_MSFILTER_SIZE(gsf->gf_numsrc) < sizeof(struct ip_msfilter)
						    ? sizeof(struct ip_msfilter)
						    : IP_MSFILTER_SIZE(gsf->gf_numsrc),
					    GFP_KERNEL);
	if (!msf) {
		err = -ENOBUFS;
		goto out;
	}
	err = ip_storage_addr(&gsf->gf_group, &msf->imsf_multiaddr);
	if (err)
		goto out;
	msf->imsf_interface = 0;
	msf->imsf_fmode = gsf->gf_fmode;
	msf->imsf_numsrc = gsf->gf_numsrc;
	for (u32 i = 0; i < gsf->gf_numsrc; i++) {
		err = ip_storage_addr(&gsf->gf_slist[i], &msf->imsf_slist[i]);
		if (err)
			goto out;
	}
	err = ip_mc_filter_set(sk, msf, (int)gsf->gf_interface);
out:
	kfree(msf);
	kfree(gsf);
	return err;
}

int ip_set_group_req(struct sock *sk, int optname, const_io_buf optval, unsigned int optlen)
{
	if (optlen < sizeof(struct group_req))
		return -EINVAL;
	struct group_req greq;
	if (copy_from_iobuf(&greq, optval, sizeof(greq)))
		return -EFAULT;
	struct ip_mreqn mreq = {};
	if (ip_storage_addr(&greq.gr_group, &mreq.imr_multiaddr.s_addr))
		return -EINVAL;
	mreq.imr_ifindex = (int)greq.gr_interface;
	return optname == MCAST_JOIN_GROUP ? ip_mc_join_group(sk, &mreq) : ip_mc_group_leave(sk, &mreq);
}

int ip_set_group_source_req(struct sock *sk, int optname, const_io_buf optval, unsigned int optlen)
{
	if (optlen != sizeof(struct group_source_req))
		return -EINVAL;
	struct group_source_req greqs;
	if (copy_from_iobuf(&greqs, optval, sizeof(greqs)))
		return -EFAULT;
	struct ip_mreq_source mreqs = {};
	int err = ip_storage_addr(&greqs.gsr_group, &mreqs.imr_multiaddr);
	if (!err)
		err = ip_storage_addr(&greqs.gsr_source, &mreqs.imr_sourceaddr);
	if (err)
		return err;
	// The request names its interface by index only.
	mreqs.imr_interface = 0;
	return ip_source_request(sk, optname, &mreqs, (int)greqs.gsr_interface);
}

// The options the IP layer knows, with the socket locked; -ENOPROTOOPT for
// the others.
int ip_set_locked(struct sock *sk, int optname, const_io_buf optval, unsigned int optlen, int val)
{
	struct ipv4_sock *inet = inet_sk(sk);
	if (u16 flag = ip_cmsg_flag_of(optname)) {
		if (val)
			inet->cmsg_flags |= flag;
		else
			inet->cmsg_flags &= (u16)~flag;
		return 0;
	}
	switch (optname) {
	case IP_OPTIONS:
		return ip_set_options(sk, optval, optlen);
	case IP_TOS:
		// A stream socket's ECN bits belong to the transport.
		if (sk->type == SOCK_STREAM) {
			val &= ~3;
			val |= inet->tos & 3;
		}
		if (inet->tos != (u8)val) {
			inet->tos = (u8)val;
			sk->priority = tos_priority_map[(val >> 1) & 0xf];
			sk_dst_reset(sk);
		}
		return 0;
	case IP_TTL:
		if (optlen < 1 || val < -1 || val > 255)
			return -EINVAL;
		inet->uc_ttl = (s16)val;
		return 0;
	case IP_HDRINCL:
		if (sk->type != SOCK_RAW)
			return -ENOPROTOOPT;
		inet->hdrincl = val ? 1 : 0;
		return 0;
	case IP_MTU_DISCOVER:
		if (val < IP_PMTUDISC_DONT || val > IP_PMTUDISC_PROBE)
			return -EINVAL;
		inet->pmtudisc = (u8)val;
		return 0;
	case IP_RECVERR:
		inet->recverr = val ? 1 : 0;
		if (!val)
			skb_queue_purge(&sk->error_queue);
		return 0;
	case IP_MULTICAST_TTL:
		if (sk->type == SOCK_STREAM || optlen < 1)
			return -EINVAL;
		if (val == -1)
			val = 1;
		if (val < 0 || val > 255)
			return -EINVAL;
		inet->mc_ttl = (u8)val;
		return 0;
	case IP_MULTICAST_LOOP:
		if (optlen < 1)
			return -EINVAL;
		inet->mc_loop = val ? 1 : 0;
		return 0;
	case IP_MULTICAST_IF:
		return ip_set_multicast_if(sk, optval, optlen);
	case IP_ADD_MEMBERSHIP:
	case IP_DROP_MEMBERSHIP:
		return ip_set_membership(sk, optname, optval, optlen);
	case IP_UNBLOCK_SOURCE:
	case IP_BLOCK_SOURCE:
	case IP_ADD_SOURCE_MEMBERSHIP:
	case IP_DROP_SOURCE_MEMBERSHIP: {
		if (optlen != sizeof(struct ip_mreq_source))
			return -EINVAL;
		struct ip_mreq_source mreqs;
		if (copy_from_iobuf(&mreqs, optval, sizeof(mreqs)))
			return -EFAULT;
		return ip_source_request(sk, optname, &mreqs, 0);
	}
	case IP_MSFILTER:
		return ip_set_msfilter(sk, optval, optlen);
	case MCAST_JOIN_GROUP:
	case MCAST_LEAVE_GROUP:
		return ip_set_group_req(sk, optname, optval, optlen);
	case MCAST_JOIN_SOURCE_GROUP:
	case MCAST_LEAVE_SOURCE_GROUP:
	case MCAST_BLOCK_SOURCE:
	case MCAST_UNBLOCK_SOURCE:
		return ip_set_group_source_req(sk, optname, optval, optlen);
	case MCAST_MSFILTER:
		return ip_set_group_filter(sk, optval, optlen);
	case IP_MULTICAST_ALL:
		if (optlen < 1)
			return -EINVAL;
		if (val != 0 && val != 1)
			return -EINVAL;
		inet->mc_all = val ? 1 : 0;
		return 0;
	case IP_ROUTER_ALERT:
		return ip_router_alert_control(sk, val ? 1 : 0, nullptr);
	case IP_FREEBIND:
		if (optlen < 1)
			return -EINVAL;
		inet->freebind = val ? 1 : 0;
		return 0;
	case IP_IPSEC_POLICY:
	case IP_XFRM_POLICY:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		return xfrm_user_policy(sk, optname, optval, (int)optlen);
	case IP_TRANSPARENT:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		if (optlen < 1)
			return -EINVAL;
		inet->transparent = val ? 1 : 0;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

// An integer answer: one byte for a short buffer when the value fits one,
// else up to a word.
int ip_put_int(io_buf optval, io_buf optlen, int len, int val)
{
	if (len < (int)sizeof(int) && len > 0 && val >= 0 && val <= 255) {
		len = 1;
		if (copy_to_iobuf(optlen, &len, sizeof(len)))
			return -EFAULT;
		return put_iobuf((u8)val, optval) ? -EFAULT : 0;
	}
	if (len > (int)sizeof(int))
		len = sizeof(int);
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	return copy_to_iobuf(optval, &val, (unsigned long)len) ? -EFAULT : 0;
}

int ip_put_bytes(io_buf optval, io_buf optlen, int len, const void *data, int size)
{
	if (len > size)
		len = size;
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	if (!len)
		return 0;
	return copy_to_iobuf(optval, data, (unsigned long)len) ? -EFAULT : 0;
}

int ip_get_options(struct sock *sk, io_buf optval, io_buf optlen, int len)
{
	// The record with room for its bytes, copied out of the lock.
	union {
		struct ip_option_set opt;
		unsigned char bytes[sizeof(struct ip_option_set) + MAX_IPOPTLEN];
	} buf;
	struct ip_option_set *opt = &buf.opt;
	lock_sock(sk);
	struct ip_option_set *cur = inet_sk(sk)->opt;
	if (cur)
		memcpy(opt, cur, sizeof(*cur) + cur->optlen);
	release_sock(sk);
	if (!cur || !opt->optlen)
		return ip_put_bytes(optval, optlen, len, nullptr, 0);
	ip_options_user_form(opt);
	return ip_put_bytes(optval, optlen, len, ip_option_data(opt), opt->optlen);
}

// IP_PKTOPTIONS: the receive control messages of a stream socket, written
// into the option buffer as a receive would.
int ip_get_pktoptions(struct sock *sk, io_buf optval, io_buf optlen, int len)
{
	if (sk->type != SOCK_STREAM)
		return -ENOPROTOOPT;
	struct msghdr msg = {};
	msg.msg_kernel = optval.is_kernel();
	msg.msg_control = msg.msg_kernel ? (void *)optval.kernel_addr() : (void *)optval.user_addr();
	msg.msg_controllen = (size_t)len;
	lock_sock(sk);
	struct ipv4_sock *inet = inet_sk(sk);
	int err = 0;
	if (inet->cmsg_flags & IP_CMSG_PKTINFO) {
		struct in_pktinfo info;
		info.ipi_addr.s_addr = inet->rx_saddr;
		info.ipi_spec_dst.s_addr = inet->rx_saddr;
		info.ipi_ifindex = inet->mc_index;
		err = put_cmsg(&msg, IPPROTO_IP, IP_PKTINFO, sizeof(info), &info);
	}
	if (!err && (inet->cmsg_flags & IP_CMSG_TTL)) {
		int hlim = inet->mc_ttl;
		err = put_cmsg(&msg, IPPROTO_IP, IP_TTL, sizeof(hlim), &hlim);
	}
	release_sock(sk);
	if (err)
		return err;
	len -= (int)msg.msg_controllen;
	return copy_to_iobuf(optlen, &len, sizeof(len)) ? -EFAULT : 0;
}

int ip_get_mtu(struct sock *sk, int *val)
{
	struct dst *dst = sk_dst_check(sk, 0);
	if (!dst)
		return -ENOTCONN;
	*val = (int)dst_metric(dst, RTAX_MTU);
	dst_release(dst);
	return 0;
}

int ip_get_msfilter(struct sock *sk, io_buf optval, io_buf optlen, int len)
{
	if (len < (int)IP_MSFILTER_SIZE(0))
		return -EINVAL;
	struct ip_msfilter msf = {};
	if (copy_from_iobuf(&msf, optval, IP_MSFILTER_SIZE(0)))
		return -EFAULT;
	lock_sock(sk);
	int err = ip_mc_filter_get(sk, &msf, optval, optlen);
	release_sock(sk);
	return err;
}

int ip_get_group_filter(struct sock *sk, io_buf optval, io_buf optlen, int len)
{
	if (len < (int)GROUP_FILTER_SIZE(0))
		return -EINVAL;
	struct group_filter gsf = {};
	if (copy_from_iobuf(&gsf, optval, GROUP_FILTER_SIZE(0)))
		return -EFAULT;
	lock_sock(sk);
	int err = ip_mc_group_filter_get(sk, &gsf, optval, optlen);
	release_sock(sk);
	return err;
}

// The value of an integer option; -ENOPROTOOPT when the option has none.
int ip_get_int_locked(struct sock *sk, int optname, int *val)
{
	struct ipv4_sock *inet = inet_sk(sk);
	if (u16 flag = ip_cmsg_flag_of(optname)) {
		*val = (inet->cmsg_flags & flag) != 0;
		return 0;
	}
	switch (optname) {
	case IP_TOS:
		*val = inet->tos;
		return 0;
	case IP_TTL:
		*val = inet->uc_ttl == -1 ? sysctl_ip_default_ttl : inet->uc_ttl;
		return 0;
	case IP_HDRINCL:
		*val = inet->hdrincl;
		return 0;
	case IP_RECVERR:
		*val = inet->recverr;
		return 0;
	case IP_FREEBIND:
		*val = inet->freebind;
		return 0;
	case IP_TRANSPARENT:
		*val = inet->transparent;
		return 0;
	case IP_MULTICAST_LOOP:
		*val = inet->mc_loop;
		return 0;
	case IP_MULTICAST_ALL:
		*val = inet->mc_all;
		return 0;
	case IP_MTU_DISCOVER:
		*val = inet->pmtudisc;
		return 0;
	case IP_MTU:
		return ip_get_mtu(sk, val);
	case IP_MULTICAST_TTL:
		*val = inet->mc_ttl;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int ip_get(struct sock *sk, int optname, io_buf optval, io_buf optlen, int len)
{
	switch (optname) {
	case IP_OPTIONS:
		return ip_get_options(sk, optval, optlen, len);
	case IP_PKTOPTIONS:
		return ip_get_pktoptions(sk, optval, optlen, len);
	case IP_MSFILTER:
		return ip_get_msfilter(sk, optval, optlen, len);
	case MCAST_MSFILTER:
		return ip_get_group_filter(sk, optval, optlen, len);
	case IP_MULTICAST_IF: {
		lock_sock(sk);
		__be32 addr = inet_sk(sk)->mc_addr;
		release_sock(sk);
		return ip_put_bytes(optval, optlen, len, &addr, sizeof(addr));
	}
	default:
		break;
	}
	int val = 0;
	lock_sock(sk);
	int err = ip_get_int_locked(sk, optname, &val);
	release_sock(sk);
	if (err)
		return err;
	return ip_put_int(optval, optlen, len, val);
}

} // namespace

int ip_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	if (level != IPPROTO_IP)
		return -ENOPROTOOPT;
	int val = 0;
	if (ip_option_is_int(optname)) {
		int err = ip_option_read_int(optval, optlen, &val);
		if (err)
			return err;
	}
	int err = -ENOPROTOOPT;
	if (optname >= 0 && optname <= IP_OPTION_LAST) {
		lock_sock(sk);
		err = ip_set_locked(sk, optname, optval, optlen, val);
		release_sock(sk);
	}
	// What IP does not know may be the packet filter's.
	if (err == -ENOPROTOOPT && optname != IP_HDRINCL && optname != IP_IPSEC_POLICY &&
	    optname != IP_XFRM_POLICY) {
		lock_sock(sk);
		err = nf_setsockopt(sk, PF_INET, optname, optval, optlen);
		release_sock(sk);
	}
	return err;
}

int ip_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen)
{
	if (level != IPPROTO_IP)
		return -EOPNOTSUPP;
	int len;
	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	int err = -ENOPROTOOPT;
	if (optname >= 0 && optname <= IP_OPTION_LAST)
		err = ip_get(sk, optname, optval, optlen, len);
	if (err == -ENOPROTOOPT && optname != IP_PKTOPTIONS) {
		lock_sock(sk);
		err = nf_getsockopt(sk, PF_INET, optname, optval, &len);
		release_sock(sk);
		if (err >= 0 && copy_to_iobuf(optlen, &len, sizeof(len)))
			err = -EFAULT;
	}
	return err;
}

int ip_router_alert_control(struct sock *sk, int on, void (*destructor)(struct sock *sk))
{
	if (sk->type != SOCK_RAW || sk->protocol == IPPROTO_RAW)
		return -EINVAL;
	struct ip_ra_entry *new_ra = nullptr;
	if (on)
		new_ra = (struct ip_ra_entry *)kmalloc(sizeof(*new_ra), GFP_KERNEL);

	write_lock_bh(&ip_ra_lock);
	struct ip_ra_entry **rap = &ip_ra_chain;
	for (struct ip_ra_entry *ra; (ra = *rap) != nullptr; rap = &ra->next) {
		if (ra->sk != sk)
			continue;
		if (on) {
			write_unlock_bh(&ip_ra_lock);
			kfree(new_ra);
			return -EADDRINUSE;
		}
		*rap = ra->next;
		write_unlock_bh(&ip_ra_lock);
		// Readers walk the chain under the read lock, so once it is out
		// of the chain the entry is ours.
		if (ra->destructor)
			ra->destructor(sk);
		sock_put(sk);
		kfree(ra);
		return 0;
	}
	if (!new_ra) {
		write_unlock_bh(&ip_ra_lock);
		return -ENOBUFS;
	}
	new_ra->sk = sk;
	new_ra->destructor = destructor;
	new_ra->next = nullptr;
	sock_hold(sk);
	*rap = new_ra;
	write_unlock_bh(&ip_ra_lock);
	return 0;
}
