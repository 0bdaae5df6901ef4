// Socket-level options (SOL_SOCKET), shared by every family, with the
// router's two VRF options: 35 moves the socket into a VRF's namespace,
// 36 moves the calling task.
#include <net/sock.h>
#include <net/net_namespace.h>
#include <orvane/net.h>
#include <orvane/filter.h>
#include <orvane/netdevice.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/nsproxy.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/time.h>
#include <orvane/abi/filter.h>

namespace {

// Timeouts are kept in ticks, so user values in seconds and microseconds are scaled by this on the
// way in and scaled back by sock_getsockopt.
constexpr long TICKS_PER_SEC = 1000;

// Converts a user timeval to ticks for the receive and send timeouts. A zero timeval means no
// limit and is stored as MAX_SCHEDULE_TIMEOUT_SOCK, while a negative tv_sec is stored as 0, which
// means do not wait at all.
int sock_set_timeout(long *timeo_p, const_io_buf optval, unsigned int optlen)
{
	struct timeval tv;
	if (optlen < sizeof(tv))
		return -EINVAL;
	if (copy_from_iobuf(&tv, optval, sizeof(tv)))
		return -EFAULT;
	// Checked before the sign of tv_sec, so a bad microsecond part fails with -EDOM and leaves the
	// stored timeout as it was.
	if (tv.tv_usec < 0 || tv.tv_usec >= 1000000)
		return -EDOM;
	if (tv.tv_sec < 0) {
		static int warned;
		*timeo_p = 0;
		// The counter limits the message to ten in total, for all tasks together; the timeout is
		// set to 0 whether or not it is printed.
		if (warned < 10 && net_ratelimit()) {
			warned++;
			printk("<6>sock_set_timeout: `%s' (pid %d) tries to set negative timeout\n", current->comm,
			       task_pid_vnr(current));
		}
		return 0;
	}
	*timeo_p = MAX_SCHEDULE_TIMEOUT_SOCK;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	// Microseconds round up, so a short timeout never becomes 0: 1 s and 500 us give 1000 + (500 +
	// 999) / 1000 = 1001 ticks. The "- 1" leaves room for 999999 us, which rounds up to a whole
	// second. Larger values keep the unlimited timeout stored above.
	if (tv.tv_sec < MAX_SCHEDULE_TIMEOUT_SOCK / TICKS_PER_SEC - 1)
		*timeo_p = tv.tv_sec * TICKS_PER_SEC + (tv.tv_usec + (1000000 / TICKS_PER_SEC - 1)) / (1000000 / TICKS_PER_SEC);
	return 0;
}

// Prints only when the task name differs from the last one warned about, and at most five times.
// Tasks A, B and A in turn use up three of the five messages.
void sock_warn_obsolete_bsdism(const char *name)
{
	static int warned;
	static char warncomm[16];
	if (strcmp(warncomm, current->comm) && warned < 5) {
		strcpy(warncomm, current->comm);
		printk("<4>process `%s' is using obsolete %s SO_BSDCOMPAT\n", warncomm, name);
		warned++;
	}
}

// Takes the socket lock itself, so it must be entered without it. The name is looked up in the
// socket's own namespace, and an empty name stores index 0, which removes the binding.
int sock_bindtodevice(struct sock *sk, const_io_buf optval, int optlen)
{
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	if (optlen < 0)
		return -EINVAL;
	char devname[IFNAMSIZ];
	// Cut to leave the last byte of the zeroed array untouched, so the name is terminated even
	// when the user's string is not.
	int len = optlen > IFNAMSIZ - 1 ? IFNAMSIZ - 1 : optlen;
	memset(devname, 0, sizeof(devname));
	if (copy_from_iobuf(devname, optval, (unsigned long)len))
		return -EFAULT;
	int index = 0;
	if (devname[0]) {
		rcu_read_lock();
		struct net_device *dev = dev_get_by_name_rcu(sock_net(sk), devname);
		// The device is only valid inside the RCU section, so its index is copied out here; after
		// the unlock the pointer is merely compared with null.
		if (dev)
			index = dev->ifindex;
		rcu_read_unlock();
		if (!dev)
			return -ENODEV;
	}
	lock_sock(sk);
	sk->bound_dev_if = index;
	// The cached route may lead out through the previous device, so it is dropped and the next
	// send has to look one up again.
	sk_dst_reset(sk);
	release_sock(sk);
	return 0;
}

// Twice the value (the bookkeeping overhead), kept within the int range.
int doubled_buffer(int val, int floor)
{
	// Doubled in 64 bits because the int product could overflow: 0x40000000 becomes 0x80000000
	// here and is then cut to 0x7fffffff.
	long long v = (long long)val * 2;
	if (v > 0x7fffffff)
		v = 0x7fffffff;
	// Zero, small and negative requests all end at the floor.
	return v > floor ? (int)v : floor;
}

void sock_set_sndbuf(struct sock *sk, int val)
{
	// Records that the size was set by request.
	sk->userlocks |= SOCK_SNDBUF_LOCK;
	sk->sndbuf = doubled_buffer(val, SOCK_MIN_SNDBUF);
	// Waiters may write now that the buffer may have grown.
	sk->write_space(sk);
}

void sock_set_rcvbuf(struct sock *sk, int val)
{
	sk->userlocks |= SOCK_RCVBUF_LOCK;
	sk->rcvbuf = doubled_buffer(val, SOCK_MIN_RCVBUF);
}

// Moves the socket into the namespace of the VRF; the lookup's reference
// becomes the socket's, the old namespace loses the socket's one.
int sock_set_vrf(struct sock *sk, int vrfid)
{
	// Leaves before the lookup, so no reference is taken when nothing changes.
	if ((s32)sock_net(sk)->vrfid == vrfid)
		return 0;
	struct net_namespace *net = get_net_ns_by_vrfid((u32)vrfid);
	if (!net)
		return -EINVAL;
	struct net_namespace *old = sock_net(sk);
	// The new namespace is installed before the old reference is dropped, so sk->net never points
	// at a namespace the socket has no reference to.
	sk->net = net;
	put_net(old);
	return 0;
}

// Gives the calling task a namespace set with the VRF's namespace in place
// of its network namespace; its existing sockets stay where they are.
int sock_set_task_vrf(int vrfid)
{
	struct nsproxy *cur = current->namespaces;
	if (cur && cur->net_ns && (s32)cur->net_ns->vrfid == vrfid)
		return 0;
	struct net_namespace *net = get_net_ns_by_vrfid((u32)vrfid);
	if (!net)
		return -EINVAL;
	// The copy is made with no flags, and only its network namespace is replaced before the task
	// switches to it.
	struct nsproxy *n = nsproxy_create_copy(0, current, current->fs);
	if (IS_ERR(n)) {
		// The namespace found by the lookup has no owner yet, so its reference must be given back
		// on this path.
		put_net(net);
		return (int)PTR_ERR(n);
	}
	// The copy came with its own reference on the task's present network namespace; it is dropped
	// before the pointer is overwritten, and the lookup's reference takes its place.
	put_net(n->net_ns);
	n->net_ns = net;
	nsproxy_switch_task(current, n);
	return 0;
}

// Rebuilds the user's bit mask from the separate socket flags, the reverse of
// sock_set_timestamping. A new bit has to be added to both, or it would not read back as it was
// set.
unsigned int timestamping_mask(const struct sock *sk)
{
	unsigned int v = 0;
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE))
		v |= SOF_TIMESTAMPING_TX_HARDWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE))
		v |= SOF_TIMESTAMPING_TX_SOFTWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_RX_HARDWARE))
		v |= SOF_TIMESTAMPING_RX_HARDWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE))
		v |= SOF_TIMESTAMPING_RX_SOFTWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE))
		v |= SOF_TIMESTAMPING_SOFTWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE))
		v |= SOF_TIMESTAMPING_SYS_HARDWARE;
	if (sock_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE))
		v |= SOF_TIMESTAMPING_RAW_HARDWARE;
	return v;
}

// The value replaces the whole set: a bit missing from val switches its flag off. The caller has
// already refused unknown bits.
void sock_set_timestamping(struct sock *sk, unsigned int val)
{
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE, val & SOF_TIMESTAMPING_TX_HARDWARE);
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE, val & SOF_TIMESTAMPING_TX_SOFTWARE);
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_RX_HARDWARE, val & SOF_TIMESTAMPING_RX_HARDWARE);
	// Receive software stamps need the system-wide stamping on.
	if (val & SOF_TIMESTAMPING_RX_SOFTWARE)
		sock_enable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	else
		sock_disable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_SOFTWARE, val & SOF_TIMESTAMPING_SOFTWARE);
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_SYS_HARDWARE, val & SOF_TIMESTAMPING_SYS_HARDWARE);
	sock_valbool_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE, val & SOF_TIMESTAMPING_RAW_HARDWARE);
}

// The table of options that take one 32-bit value, under the socket lock.
int sock_set_value(struct socket *sock, struct sock *sk, int optname, int val, const_io_buf optval,
		   unsigned int optlen)
{
	int valbool = val ? 1 : 0;
	switch (optname) {
	case SO_DEBUG:
		// Only switching on needs the capability; any task may switch debugging off.
		if (val && !capable(CAP_NET_ADMIN))
			return -EACCES;
		sock_valbool_flag(sk, SOCK_DBG, valbool);
		return 0;
	case SO_REUSEADDR:
		sk->reuse = (u8)valbool;
		return 0;
	case SO_DONTROUTE:
		sock_valbool_flag(sk, SOCK_LOCALROUTE, valbool);
		return 0;
	case SO_BROADCAST:
		sock_valbool_flag(sk, SOCK_BROADCAST, valbool);
		return 0;
	case SO_SNDBUF:
		// The unsigned comparison also catches negative values: -1 becomes 0xffffffff and is cut
		// to the limit. The limit applies before doubling, so the stored size can be twice
		// sysctl_wmem_max.
		sock_set_sndbuf(sk, (unsigned)val > (unsigned)sysctl_wmem_max ? sysctl_wmem_max : val);
		return 0;
	case SO_SNDBUFFORCE:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		// Not held to the sysctl limit, so a negative value reaches doubled_buffer and ends at the
		// floor.
		sock_set_sndbuf(sk, val);
		return 0;
	case SO_RCVBUF:
		sock_set_rcvbuf(sk, (unsigned)val > (unsigned)sysctl_rmem_max ? sysctl_rmem_max : val);
		return 0;
	case SO_RCVBUFFORCE:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		sock_set_rcvbuf(sk, val);
		return 0;
	case SO_KEEPALIVE:
		// TCP's own keep-alive timer joins here when TCP does.
		sock_valbool_flag(sk, SOCK_KEEPOPEN, valbool);
		return 0;
	case SO_OOBINLINE:
		sock_valbool_flag(sk, SOCK_URGINLINE, valbool);
		return 0;
	case SO_NO_CHECK:
		sk->no_check = (unsigned)valbool;
		return 0;
	case SO_PRIORITY:
		// Priorities 0 to 6 are open to everyone. As unsigned, a negative value is above 6 and
		// needs the capability too.
		if ((unsigned)val > 6 && !capable(CAP_NET_ADMIN))
			return -EPERM;
		sk->priority = (u32)val;
		return 0;
	case SO_LINGER: {
		struct linger ling;
		// The caller only checked for room for an int, so options that take a structure check
		// their own size and read the buffer again.
		if (optlen < sizeof(ling))
			return -EINVAL;
		if (copy_from_iobuf(&ling, optval, sizeof(ling)))
			return -EFAULT;
		if (!ling.l_onoff) {
			// Only the flag is cleared; the stored linger time stays and is still reported by
			// sock_getsockopt.
			sock_reset_flag(sk, SOCK_LINGER);
			return 0;
		}
		if ((unsigned)ling.l_linger >= (unsigned)(MAX_SCHEDULE_TIMEOUT_SOCK / TICKS_PER_SEC))
			sk->lingertime = MAX_SCHEDULE_TIMEOUT_SOCK;
		else
			sk->lingertime = (unsigned long)(unsigned)ling.l_linger * TICKS_PER_SEC;
		sock_set_flag(sk, SOCK_LINGER);
		return 0;
	}
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("setsockopt");
		return 0;
	case SO_PASSCRED:
		if (valbool)
			set_bit(SOCK_PASSCRED, &sock->flags);
		else
			clear_bit(SOCK_PASSCRED, &sock->flags);
		return 0;
	case SO_TIMESTAMP:
	case SO_TIMESTAMPNS:
		if (valbool) {
			// One flag says that stamps are wanted and the other picks the nanosecond form, so the
			// last of the two options set wins. Switching either off clears both flags.
			sock_valbool_flag(sk, SOCK_RCVTSTAMPNS, optname == SO_TIMESTAMPNS);
			sock_set_flag(sk, SOCK_RCVTSTAMP);
			sock_enable_timestamp(sk, SOCK_TIMESTAMP);
		} else {
			sock_reset_flag(sk, SOCK_RCVTSTAMP);
			sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
		}
		return 0;
	case SO_TIMESTAMPING:
		// Checked before any flag changes, so a mask with an unknown bit is refused as a whole.
		if ((unsigned)val & ~(unsigned)SOF_TIMESTAMPING_MASK)
			return -EINVAL;
		sock_set_timestamping(sk, (unsigned)val);
		return 0;
	case SO_RCVLOWAT:
		// Negative means as much as possible and zero becomes 1, so the stored mark is always at
		// least 1.
		if (val < 0)
			val = 0x7fffffff;
		sk->rcvlowat = val ? val : 1;
		return 0;
	case SO_RCVTIMEO:
		return sock_set_timeout(&sk->rcvtimeo, optval, optlen);
	case SO_SNDTIMEO:
		return sock_set_timeout(&sk->sndtimeo, optval, optlen);
	case SO_ATTACH_FILTER: {
		struct filter_prog_desc fprog;
		if (optlen != sizeof(fprog))
			return -EINVAL;
		if (copy_from_iobuf(&fprog, optval, sizeof(fprog)))
			return -EFAULT;
		return sk_filter_attach(&fprog, sk, optval.is_kernel());
	}
	case SO_DETACH_FILTER:
		return sk_filter_detach(sk);
	case SO_PASSSEC:
		if (valbool)
			set_bit(SOCK_PASSSEC, &sock->flags);
		else
			clear_bit(SOCK_PASSSEC, &sock->flags);
		return 0;
	case SO_VRF:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		return sock_set_vrf(sk, val);
	case SO_TASK_VRF:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return sock_set_task_vrf(val);
	case SO_MARK:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		sk->mark = (u32)val;
		return 0;
	case SO_RXQ_OVFL:
		sock_valbool_flag(sk, SOCK_RXQ_OVFL, valbool);
		return 0;
	default:
		// Options that can only be read, such as SO_TYPE, SO_ERROR and SO_PEERCRED, end here as
		// well.
		return -ENOPROTOOPT;
	}
}

} // namespace

extern "C" {

int sock_setsockopt(struct socket *sock, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	struct sock *sk = sock->sk;
	// The device lookup may not run under the socket lock.
	if (optname == SO_BINDTODEVICE)
		return sock_bindtodevice(sk, optval, (int)optlen);
	// Applies to every option past this point, even those that read a structure or ignore the
	// value.
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (copy_from_iobuf(&val, optval, sizeof(val)))
		return -EFAULT;
	// Held across the whole option switch, so a case must return through here and must not call
	// anything that takes the socket lock again.
	lock_sock(sk);
	int ret = sock_set_value(sock, sk, optname, val, optval, optlen);
	release_sock(sk);
	return ret;
}
EXPORT_SYMBOL(sock_setsockopt);

void cred_to_ucred(struct pid *pid, const struct cred *cred, struct ucred *ucred)
{
	// A missing pid is reported as 0 and missing credentials as -1 for both ids.
	ucred->pid = pid ? pid_vnr(pid) : 0;
	ucred->uid = ucred->gid = (u32)-1;
	// One user namespace: the effective ids are the caller's view.
	if (cred) {
		ucred->uid = cred->euid;
		ucred->gid = cred->egid;
	}
}
EXPORT_SYMBOL_GPL(cred_to_ucred);

// The length goes both ways: the caller passes its buffer size and gets back the number of bytes
// written.
int sock_getsockopt(struct socket *sock, int level, int optname, io_buf optval, io_buf optlen)
{
	struct sock *sk = sock->sk;
	union {
		int val;
		struct linger ling;
		struct timeval tm;
	} v;
	int len;
	unsigned int lv = sizeof(int);

	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	// Clears the whole union, so cases that set only part of it, or nothing, return zeros and not
	// stack contents.
	memset(&v, 0, sizeof(v));

	switch (optname) {
	case SO_DEBUG:
		v.val = sock_flag(sk, SOCK_DBG);
		break;
	case SO_DONTROUTE:
		v.val = sock_flag(sk, SOCK_LOCALROUTE);
		break;
	case SO_BROADCAST:
		v.val = sock_flag(sk, SOCK_BROADCAST);
		break;
	case SO_SNDBUF:
		v.val = sk->sndbuf;
		break;
	case SO_RCVBUF:
		v.val = sk->rcvbuf;
		break;
	case SO_REUSEADDR:
		v.val = sk->reuse;
		break;
	case SO_KEEPALIVE:
		v.val = sock_flag(sk, SOCK_KEEPOPEN);
		break;
	case SO_TYPE:
		v.val = (int)sk->type;
		break;
	case SO_PROTOCOL:
		v.val = (int)sk->protocol;
		break;
	case SO_DOMAIN:
		v.val = sk->family;
		break;
	case SO_ERROR:
		// The sign is turned because sock_error returns a negative code. The soft error is
		// fetched, and cleared by the exchange, only when there is no hard one.
		v.val = -sock_error(sk);
		if (v.val == 0)
			v.val = __atomic_exchange_n(&sk->err_soft, 0, __ATOMIC_SEQ_CST);
		break;
	case SO_OOBINLINE:
		v.val = sock_flag(sk, SOCK_URGINLINE);
		break;
	case SO_NO_CHECK:
		v.val = (int)sk->no_check;
		break;
	case SO_PRIORITY:
		v.val = (int)sk->priority;
		break;
	case SO_LINGER:
		lv = sizeof(v.ling);
		v.ling.l_onoff = sock_flag(sk, SOCK_LINGER);
		v.ling.l_linger = (s32)(sk->lingertime / TICKS_PER_SEC);
		break;
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("getsockopt");
		break;
	case SO_TIMESTAMP:
		v.val = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPNS:
		v.val = sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_TIMESTAMPING:
		v.val = (int)timestamping_mask(sk);
		break;
	case SO_RCVTIMEO:
	case SO_SNDTIMEO: {
		long t = optname == SO_RCVTIMEO ? sk->rcvtimeo : sk->sndtimeo;
		lv = sizeof(struct timeval);
		// An unlimited timeout stays all zero, the same form that sets it. Otherwise 1001 ticks
		// read back as 1 s and 1000 us, so a value that was rounded up does not return exactly.
		if (t != MAX_SCHEDULE_TIMEOUT_SOCK) {
			v.tm.tv_sec = (s32)(t / TICKS_PER_SEC);
			v.tm.tv_usec = (s32)(((t % TICKS_PER_SEC) * 1000000) / TICKS_PER_SEC);
		}
		break;
	}
	case SO_RCVLOWAT:
		v.val = sk->rcvlowat;
		break;
	case SO_SNDLOWAT:
		v.val = 1;
		break;
	case SO_PASSCRED:
		v.val = test_bit(SOCK_PASSCRED, &sock->flags) ? 1 : 0;
		break;
	case SO_PEERCRED: {
		struct ucred peercred;
		if (len > (int)sizeof(peercred))
			len = sizeof(peercred);
		cred_to_ucred(sk->peer_pid, sk->peer_cred, &peercred);
		if (copy_to_iobuf(optval, &peercred, (unsigned long)len))
			return -EFAULT;
		goto lenout;
	}
	case SO_PEERNAME: {
		char address[128];
		int alen = sizeof(address);
		memset(address, 0, sizeof(address));
		if (sock->ops->getname(sock, (struct sockaddr *)address, &alen, 2))
			return -ENOTCONN;
		// A buffer longer than the name is refused, not shortened: with a 16-byte name, a length
		// of 28 fails, while 8 returns the first 8 bytes.
		if (alen < len || len > (int)sizeof(address))
			return -EINVAL;
		if (copy_to_iobuf(optval, address, (unsigned long)len))
			return -EFAULT;
		goto lenout;
	}
	case SO_ACCEPTCONN:
		v.val = sk->state == TCP_LISTEN;
		break;
	case SO_PASSSEC:
		v.val = test_bit(SOCK_PASSSEC, &sock->flags) ? 1 : 0;
		break;
	case SO_VRF:
		v.val = (int)sock_net(sk)->vrfid;
		break;
	case SO_MARK:
		v.val = (int)sk->mark;
		break;
	case SO_RXQ_OVFL:
		v.val = sock_flag(sk, SOCK_RXQ_OVFL);
		break;
	default:
		return -ENOPROTOOPT;
	}

	// Never copies more than the value holds: a length of 8 for an int option becomes 4, and a
	// length of 2 returns only the first two bytes.
	if ((unsigned)len > lv)
		len = (int)lv;
	if (copy_to_iobuf(optval, &v, (unsigned long)len))
		return -EFAULT;
lenout:
	// Peer credentials and peer name jump here because they have already copied their own data;
	// only the final length is left to report.
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	return 0;
}
EXPORT_SYMBOL(sock_getsockopt);

} // extern "C"
