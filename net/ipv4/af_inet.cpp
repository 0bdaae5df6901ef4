// The PF_INET family: the protocol switch from (type, protocol) to a
// transport record and socket operations, socket creation, the family's
// socket calls shared by every IPv4 transport, re-routing of connected
// sockets, kernel control sockets, and the GSO/GRO callbacks of the IPv4
// packet handler.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/kmod.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/random.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/wait.h>
#include <orvane/net.h>
#include <orvane/netdevice.h>
#include <orvane/skbuff.h>
#include <orvane/igmp.h>
#include <orvane/abi/in.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/route.h>
#include <orvane/abi/if.h>
#include <orvane/abi/if_arp.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/inetdevice.h>
#include <asm/checksum.h>
#include <net/checksum.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/inet_sock.h>
#include <net/inet_common.h>
#include <net/inet_connection_sock.h>
#include <net/ipv4_setup.h>
#include <net/protocol.h>
#include <net/tcp.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/udp.h>
#include <net/raw.h>

u32 inet_ehash_secret;
EXPORT_SYMBOL(inet_ehash_secret);

namespace {

// Readers walk the lists under RCU; writers hold the lock with bottom
// halves off.
DEFINE_SPINLOCK(inet_switch_lock);
struct list_head inet_protocol_switch[SOCK_MAX_TYPE];

constexpr int prot_sock = 1024; // ports below need the bind-service capability

} // namespace

// ---- the protocol switch ------------------------------------------------

void inet_register_protosw(struct inet_switch_entry *p)
{
	if (p->type >= SOCK_MAX_TYPE) {
		printk("<3>Ignoring attempt to register invalid socket type %d.\n", p->type);
		return;
	}
	spin_lock_bh(&inet_switch_lock);
	struct list_head *last_perm = &inet_protocol_switch[p->type];
	struct list_head *lh;
	list_for_each (lh, &inet_protocol_switch[p->type]) {
		struct inet_switch_entry *e = list_entry(lh, struct inet_switch_entry, list);
		if (!(e->flags & INET_PROTOSW_PERMANENT))
			break;
		if (e->protocol == p->protocol) {
			spin_unlock_bh(&inet_switch_lock);
			printk("<3>Attempt to override permanent protocol %d.\n", p->protocol);
			return;
		}
		last_perm = lh;
	}
	// After the permanent entries, ahead of earlier overridable ones: a
	// wildcard never shadows a permanent entry, a newer entry wins over an
	// older one. The entry is complete before readers can see it.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	list_add(&p->list, last_perm);
	spin_unlock_bh(&inet_switch_lock);
}
EXPORT_SYMBOL(inet_register_protosw);

void inet_unregister_protosw(struct inet_switch_entry *p)
{
	if (p->flags & INET_PROTOSW_PERMANENT) {
		printk("<3>Attempt to unregister permanent protocol %d.\n", p->protocol);
		return;
	}
	spin_lock_bh(&inet_switch_lock);
	list_del(&p->list);
	spin_unlock_bh(&inet_switch_lock);
	synchronize_net();
}
EXPORT_SYMBOL(inet_unregister_protosw);

void build_ehash_secret(void)
{
	u32 rnd;
	do {
		get_random_bytes(&rnd, sizeof(rnd));
	} while (rnd == 0);
	spin_lock_bh(&inet_switch_lock);
	if (!inet_ehash_secret)
		inet_ehash_secret = rnd;
	spin_unlock_bh(&inet_switch_lock);
}
EXPORT_SYMBOL(build_ehash_secret);

namespace {

// The entry for (type, protocol): 0 with *entry and *protocol set, or the
// error of a miss. Called under rcu_read_lock.
int switch_lookup(int type, int *protocol, struct inet_switch_entry **entry)
{
	struct list_head *head = &inet_protocol_switch[type];
	if (list_empty(head))
		return -ESOCKTNOSUPPORT;
	struct inet_switch_entry *e;
	list_for_each_entry (e, head, list) {
		if (*protocol == e->protocol) {
			if (*protocol != IPPROTO_IP)
				break;
		} else {
			if (*protocol == IPPROTO_IP) {
				*protocol = e->protocol;
				break;
			}
			if (e->protocol == IPPROTO_IP)
				break;
		}
	}
	if (&e->list == head)
		return -EPROTONOSUPPORT;
	*entry = e;
	return 0;
}

// Namespaces other than the initial one only get protocols marked ready
// for them; a protocol without an entry (raw IP) is always fine.
bool inet_netns_ok(struct net_namespace *net, int protocol)
{
	if (net == &init_net)
		return true;
	const struct inet_protocol_entry *ipprot = rcu_dereference(inet_protocol_table[protocol]);
	return !ipprot || (ipprot->flags & INET_PROTO_NETNS_OK);
}

// A kernel socket is the kernel's own: the rights of whichever task
// caused it to be made (a new namespace, say) do not apply.
int inet_create(struct net_namespace *net, struct socket *sock, int protocol, bool kern)
{
	// The protocol is a byte of every IPv4 header and of the socket: a
	// larger one would be cut to another protocol's number.
	if (protocol < 0 || protocol >= MAX_INET_PROTOS)
		return -EINVAL;
	if (!inet_ehash_secret && sock->type != SOCK_DGRAM && sock->type != SOCK_RAW)
		build_ehash_secret();
	sock->state = SS_UNCONNECTED;

	struct inet_switch_entry *answer = nullptr;
	int err;
	for (int tries = 0;; tries++) {
		int proto = protocol;
		rcu_read_lock();
		err = switch_lookup(sock->type, &proto, &answer);
		if (!err) {
			protocol = proto;
			break;
		}
		rcu_read_unlock();
		if (tries == 0)
			request_module("net-pf-%d-proto-%d-type-%d", PF_INET, protocol, sock->type);
		else if (tries == 1)
			request_module("net-pf-%d-proto-%d", PF_INET, protocol);
		else
			return err;
	}

	// Still under rcu_read_lock: the entry stays until we are done with it.
	if (answer->capability > 0 && !kern && !capable(answer->capability)) {
		rcu_read_unlock();
		return -EPERM;
	}
	if (!inet_netns_ok(net, protocol)) {
		rcu_read_unlock();
		return -EAFNOSUPPORT;
	}
	sock->ops = answer->ops;
	struct proto *answer_prot = answer->prot;
	char answer_no_check = answer->no_check;
	unsigned char answer_flags = answer->flags;
	rcu_read_unlock();

	struct sock *sk = sk_alloc(net, PF_INET, GFP_KERNEL, answer_prot);
	if (!sk)
		return -ENOBUFS;

	sk->no_check = (unsigned)answer_no_check;
	if (answer_flags & INET_PROTOSW_REUSE)
		sk->reuse = 1;
	struct ipv4_sock *inet = inet_sk(sk);
	inet->is_icsk = (answer_flags & INET_PROTOSW_ICSK) != 0;
	if (sock->type == SOCK_RAW) {
		inet->num = (u16)protocol;
		if (protocol == IPPROTO_RAW)
			inet->hdrincl = 1;
	}
	inet->pmtudisc = ipv4_config.no_pmtu_disc ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;
	inet->id = 0;

	sock_init_data(sock, sk);
	sk->destruct = inet_sock_destruct;
	sk->protocol = (unsigned)protocol;
	sk->backlog_rcv = sk->prot->backlog_rcv;

	inet->uc_ttl = -1;
	inet->mc_loop = 1;
	inet->mc_ttl = 1;
	inet->mc_all = 1;
	inet->mc_index = 0;
	inet->mc_list = nullptr;

	if (inet->num) {
		// The raw protocol is the local port: raw input finds the
		// socket by it.
		inet->sport = cpu_to_be16(inet->num);
		sk->prot->hash(sk);
	}
	if (sk->prot->init) {
		err = sk->prot->init(sk);
		if (err) {
			sk_common_release(sk);
			sock->sk = nullptr;
			return err;
		}
	}
	return 0;
}

} // namespace

int inet_socket_create(struct net_namespace *net, struct socket *sock, int protocol)
{
	return inet_create(net, sock, protocol, false);
}

// ---- the family's socket calls -----------------------------------------

int inet_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (sk) {
		ip_mc_leave_all(sk);
		long timeout = 0;
		if (sock_flag(sk, SOCK_LINGER) && !(current->process_flags & PF_EXITING))
			timeout = (long)sk->lingertime;
		sock->sk = nullptr;
		sk->prot->close(sk, timeout);
	}
	return 0;
}
EXPORT_SYMBOL(inet_release);

int inet_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	if (sk->prot->bind)
		return sk->prot->bind(sk, uaddr, addr_len);

	auto *addr = (struct sockaddr_in *)uaddr;
	if (addr_len < (int)sizeof(struct sockaddr_in) || addr->sin_family != AF_INET)
		return -EINVAL;

	struct ipv4_sock *inet = inet_sk(sk);
	__be32 a = addr->sin_addr.s_addr;
	unsigned int kind = inet_addr_type(sock_net(sk), a);
	if (!sysctl_ip_nonlocal_bind && !(inet->freebind || inet->transparent) && a != cpu_to_be32(INADDR_ANY) &&
	    kind != ROUTE_LOCAL && kind != ROUTE_MULTICAST && kind != ROUTE_BROADCAST)
		return -EADDRNOTAVAIL;

	unsigned short snum = be16_to_cpu(addr->sin_port);
	if (snum && snum < prot_sock && !capable(CAP_NET_BIND_SERVICE))
		return -EACCES;

	int err = -EINVAL;
	lock_sock(sk);
	if (sk->state != TCP_CLOSE || inet->num)
		goto out;
	inet->rcv_saddr = inet->saddr = a;
	// Sent from a multicast or broadcast binding, the device's address
	// is the source.
	if (kind == ROUTE_MULTICAST || kind == ROUTE_BROADCAST)
		inet->saddr = 0;
	if (sk->prot->get_port(sk, snum)) {
		inet->saddr = inet->rcv_saddr = 0;
		err = -EADDRINUSE;
		goto out;
	}
	if (inet->rcv_saddr)
		sk->userlocks |= SOCK_BINDADDR_LOCK;
	if (snum)
		sk->userlocks |= SOCK_BINDPORT_LOCK;
	inet->sport = cpu_to_be16(inet->num);
	inet->daddr = 0;
	inet->dport = 0;
	sk_dst_reset(sk);
	err = 0;
out:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_bind);

int inet_bind_ephemeral(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	int err = 0;
	lock_sock(sk);
	if (!inet->num) {
		if (sk->prot->get_port(sk, 0))
			err = -EAGAIN;
		else
			inet->sport = cpu_to_be16(inet->num);
	}
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_bind_ephemeral);

int inet_dgram_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	if (uaddr->sa_family == AF_UNSPEC)
		return sk->prot->disconnect(sk, flags);
	if (!inet_sk(sk)->num && inet_bind_ephemeral(sk))
		return -EAGAIN;
	return sk->prot->connect(sk, uaddr, addr_len);
}
EXPORT_SYMBOL(inet_dgram_connect);

namespace {

constexpr int state_bit(int state) { return 1 << state; }
constexpr int handshaking = state_bit(TCP_SYN_SENT) | state_bit(TCP_SYN_RECV);

// Sleeps, the socket lock let go, while the handshake runs; the time left.
long inet_wait_for_connect(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
	while (state_bit(sk->state) & handshaking) {
		release_sock(sk);
		timeo = schedule_timeout(timeo);
		lock_sock(sk);
		if (signal_pending(current) || !timeo)
			break;
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
	}
	finish_wait(sk->sleep, &wait);
	return timeo;
}

} // namespace

int inet_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sock *sk = sock->sk;
	int err;
	long timeo;

	lock_sock(sk);
	if (uaddr->sa_family == AF_UNSPEC) {
		err = sk->prot->disconnect(sk, flags);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		goto out;
	}

	switch (sock->state) {
	default:
		err = -EINVAL;
		goto out;
	case SS_CONNECTED:
		err = -EISCONN;
		goto out;
	case SS_CONNECTING:
		err = -EALREADY;
		break;
	case SS_UNCONNECTED:
		err = -EISCONN;
		if (sk->state != TCP_CLOSE)
			goto out;
		err = sk->prot->connect(sk, uaddr, addr_len);
		if (err < 0)
			goto out;
		sock->state = SS_CONNECTING;
		err = -EINPROGRESS;
		break;
	}

	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);
	if (state_bit(sk->state) & handshaking) {
		// The pending result stands when nothing happened in time.
		if (!timeo || !inet_wait_for_connect(sk, timeo))
			goto out;
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			goto out;
	}

	if (sk->state == TCP_CLOSE) {
		// The connection was reset, refused or timed out.
		err = sock_error(sk);
		if (!err)
			err = -ECONNABORTED;
		sock->state = SS_UNCONNECTED;
		if (sk->prot->disconnect(sk, flags))
			sock->state = SS_DISCONNECTING;
		goto out;
	}
	sock->state = SS_CONNECTED;
	err = 0;
out:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_stream_connect);

int inet_listen(struct socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	int err = -EINVAL;
	lock_sock(sk);
	if (sock->state != SS_UNCONNECTED || sock->type != SOCK_STREAM)
		goto out;
	if (!(state_bit(sk->state) & (state_bit(TCP_CLOSE) | state_bit(TCP_LISTEN))))
		goto out;
	if (sk->state != TCP_LISTEN) {
		err = inet_csk_listen_start(sk, backlog);
		if (err)
			goto out;
	}
	sk->max_ack_backlog = (u16)backlog;
	err = 0;
out:
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_listen);

int inet_accept(struct socket *sock, struct socket *newsock, int flags)
{
	struct sock *sk1 = sock->sk;
	int err = -EINVAL;
	struct sock *sk2 = sk1->prot->accept(sk1, flags, &err);
	if (!sk2)
		return err;
	lock_sock(sk2);
	WARN_ON(!(state_bit(sk2->state) &
		  (state_bit(TCP_ESTABLISHED) | state_bit(TCP_CLOSE_WAIT) | state_bit(TCP_CLOSE))));
	sock_graft(sk2, newsock);
	newsock->state = SS_CONNECTED;
	release_sock(sk2);
	return 0;
}
EXPORT_SYMBOL(inet_accept);

int inet_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct ipv4_sock *inet = inet_sk(sk);
	auto *sin = (struct sockaddr_in *)uaddr;
	sin->sin_family = AF_INET;
	if (peer) {
		if (!inet->dport ||
		    ((state_bit(sk->state) & (state_bit(TCP_CLOSE) | state_bit(TCP_SYN_SENT))) && peer == 1))
			return -ENOTCONN;
		sin->sin_port = inet->dport;
		sin->sin_addr.s_addr = inet->daddr;
	} else {
		__be32 addr = inet->rcv_saddr;
		if (!addr)
			addr = inet->saddr;
		sin->sin_port = inet->sport;
		sin->sin_addr.s_addr = addr;
	}
	memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
	*uaddr_len = sizeof(*sin);
	return 0;
}
EXPORT_SYMBOL(inet_getname);

int inet_shutdown(struct socket *sock, int how)
{
	struct sock *sk = sock->sk;
	int err = 0;
	// 0, 1, 2 become the bits RCV_SHUTDOWN, SEND_SHUTDOWN or both.
	how++;
	if ((how & ~SHUTDOWN_MASK) || !how)
		return -EINVAL;

	lock_sock(sk);
	if (sock->state == SS_CONNECTING) {
		if (state_bit(sk->state) & (handshaking | state_bit(TCP_CLOSE)))
			sock->state = SS_DISCONNECTING;
		else
			sock->state = SS_CONNECTED;
	}

	switch (sk->state) {
	case TCP_LISTEN:
		if (!(how & RCV_SHUTDOWN))
			break;
		[[fallthrough]];
	case TCP_SYN_SENT:
		err = sk->prot->disconnect(sk, O_NONBLOCK);
		sock->state = err ? SS_DISCONNECTING : SS_UNCONNECTED;
		break;
	case TCP_CLOSE:
		err = -ENOTCONN;
		// The bits are kept all the same: a datagram socket that was
		// never connected stops receiving or sending too.
		[[fallthrough]];
	default:
		sk->shutdown |= (unsigned)how;
		if (sk->prot->shutdown)
			sk->prot->shutdown(sk, how);
		break;
	}
	sk->state_change(sk);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(inet_shutdown);

int inet_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;
	if (!inet_sk(sk)->num && inet_bind_ephemeral(sk))
		return -EAGAIN;
	return sk->prot->sendmsg(iocb, sk, msg, size);
}
EXPORT_SYMBOL(inet_sendmsg);

ssize_t inet_send_page(struct socket *sock, struct page *page, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (!inet_sk(sk)->num && inet_bind_ephemeral(sk))
		return -EAGAIN;
	if (sk->prot->sendpage)
		return sk->prot->sendpage(sk, page, offset, size, flags);
	return sock_no_sendpage(sock, page, offset, size, flags);
}
EXPORT_SYMBOL(inet_send_page);

int inet_ioctl(struct socket *sock, unsigned int cmd, io_buf arg)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	switch (cmd) {
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, arg);
	}
	// The namespace's configuration and the protocols read their records
	// from user memory; a kernel caller configures through those calls
	// directly.
	if (arg.is_kernel())
		return -ENOIOCTLCMD;
	char __user *uarg = arg.user_addr();
	// The route message and the private flags are the FIB's and the
	// address code's to refuse; packet sockets do not pass them.
	if (cmd == SIOCRTMSG)
		return fib_route_ioctl(net, cmd, arg);
	if (cmd == SIOCSIFPFLAGS || cmd == SIOCGIFPFLAGS)
		return inet_addr_ioctl(net, cmd, arg);
	int err = inet_config_ioctl(net, cmd, uarg);
	if (err != -ENOIOCTLCMD)
		return err;
	if (!sk->prot->ioctl)
		return -ENOIOCTLCMD;
	return sk->prot->ioctl(sk, (int)cmd, (unsigned long)uarg);
}
EXPORT_SYMBOL(inet_ioctl);

// ---- routes of connected sockets ---------------------------------------

namespace {

__be32 inet_first_hop(const struct ipv4_sock *inet)
{
	return inet->opt && inet->opt->srr ? inet->opt->faddr : inet->daddr;
}

} // namespace

int inet_sk_reselect_saddr(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	__be32 old_saddr = inet->saddr;
	struct flow_key fl;
	ip4_sk_flow(sk, &fl, sk->bound_dev_if, inet_first_hop(inet), 0, inet->dport);
	struct ip_dst *rt = nullptr;
	// Also called from the retransmit timer: never waits for a key.
	int err = ip4_route_connect(sock_net(sk), &rt, &fl, sk, 0);
	if (err)
		return err;
	sk_setup_caps(sk, &rt->dst);

	__be32 new_saddr = rt->rt_src;
	if (new_saddr == old_saddr)
		return 0;
	if (sysctl_ip_dynaddr > 1)
		printk("<6>%s(): shifting inet->saddr from %pI4 to %pI4\n", "inet_sk_reselect_saddr", &old_saddr,
		       &new_saddr);
	inet->saddr = inet->rcv_saddr = new_saddr;
	// The lookup tables keyed the socket by its old address.
	sk->prot->unhash(sk);
	sk->prot->hash(sk);
	return 0;
}
EXPORT_SYMBOL(inet_sk_reselect_saddr);

int inet_sk_rebuild_header(struct sock *sk)
{
	if (__sk_dst_check(sk, 0))
		return 0;
	struct ipv4_sock *inet = inet_sk(sk);
	struct flow_key fl;
	ip4_sk_flow(sk, &fl, sk->bound_dev_if, inet_first_hop(inet), inet->saddr, inet->dport);
	struct ip_dst *rt = nullptr;
	int err = ip_route_output_flow(sock_net(sk), &rt, &fl, sk, 0);
	if (!err) {
		sk_setup_caps(sk, &rt->dst);
		return 0;
	}
	sk->route_caps = 0;
	// A connecting socket whose address was not fixed by bind may move to
	// the address of a new route (dial-up links).
	if (!sysctl_ip_dynaddr || sk->state != TCP_SYN_SENT || (sk->userlocks & SOCK_BINDADDR_LOCK) ||
	    (err = inet_sk_reselect_saddr(sk)) != 0)
		sk->err_soft = -err;
	return err;
}
EXPORT_SYMBOL(inet_sk_rebuild_header);

// ---- kernel sockets and the destructor ---------------------------------

int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 struct net_namespace *net)
{
	struct socket *sock;
	int rc;
	if (family == PF_INET) {
		rc = sock_create_lite(family, type, protocol, &sock);
		if (rc)
			return rc;
		rc = inet_create(&init_net, sock, protocol, true);
		if (rc) {
			sock->ops = nullptr;
			sock_release(sock);
			return rc;
		}
	} else {
		rc = sock_create_kern(family, type, protocol, &sock);
		if (rc)
			return rc;
	}
	*sk = sock->sk;
	(*sk)->allocation = GFP_ATOMIC;
	// Input must never find a control socket.
	(*sk)->prot->unhash(*sk);
	// Living in net without keeping it alive: the reference taken on the
	// initial namespace goes.
	put_net(sock_net(*sk));
	(*sk)->net = net;
	return 0;
}
EXPORT_SYMBOL(inet_ctl_sock_create);

void inet_sock_destruct(struct sock *sk)
{
	struct ipv4_sock *inet = inet_sk(sk);
	__skb_queue_purge(&sk->receive_queue);
	__skb_queue_purge(&sk->error_queue);
	if (sk->prot->memory_allocated && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);

	if (sk->type == SOCK_STREAM && sk->state != TCP_CLOSE) {
		printk("<3>Attempt to release TCP socket in state %d %p\n", sk->state, (void *)sk);
		return;
	}
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk("<3>Attempt to release alive inet socket %p\n", (void *)sk);
		return;
	}
	WARN_ON(atomic_read(&sk->rmem_alloc));
	WARN_ON(atomic_read(&sk->wmem_alloc));
	WARN_ON(sk->wmem_queued);
	WARN_ON(sk->forward_alloc);

	kfree(inet->opt);
	inet->opt = nullptr;
	dst_release(sk->dst_cache);
	sk->dst_cache = nullptr;
}
EXPORT_SYMBOL(inet_sock_destruct);

// ---- operation tables ---------------------------------------------------

namespace {

// Datagram and raw sockets differ only in how they are polled.
constexpr struct socket_ops inet_datagram_socket_ops(unsigned int (*poll)(struct file *, struct socket *,
									 struct poll_hook *))
{
	return {
		.family = PF_INET,
		.owner = nullptr,
		.release = inet_release,
		.bind = inet_bind,
		.connect = inet_dgram_connect,
		.socketpair = sock_no_socketpair,
		.accept = sock_no_accept,
		.getname = inet_getname,
		.poll = poll,
		.ioctl = inet_ioctl,
		.unused_10 = nullptr,
		.listen = sock_no_listen,
		.shutdown = inet_shutdown,
		.setsockopt = sock_common_setsockopt,
		.getsockopt = sock_common_getsockopt,
		.unused_15 = nullptr,
		.unused_16 = nullptr,
		.sendmsg = inet_sendmsg,
		.recvmsg = sock_common_recvmsg,
		.mmap = sock_no_mmap,
		.sendpage = inet_send_page,
		.splice_read = nullptr,
	};
}

} // namespace

constinit const struct socket_ops inet_stream_ops = {
	.family = PF_INET,
	.owner = nullptr,
	.release = inet_release,
	.bind = inet_bind,
	.connect = inet_stream_connect,
	.socketpair = sock_no_socketpair,
	.accept = inet_accept,
	.getname = inet_getname,
	.poll = tcp_poll,
	.ioctl = inet_ioctl,
	.unused_10 = nullptr,
	.listen = inet_listen,
	.shutdown = inet_shutdown,
	.setsockopt = sock_common_setsockopt,
	.getsockopt = sock_common_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = tcp_sendmsg,
	.recvmsg = sock_common_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = tcp_sendpage,
	.splice_read = tcp_splice_read,
};
EXPORT_SYMBOL(inet_stream_ops);

// UDP's poll also drops datagrams whose checksum fails before it answers.
constinit const struct socket_ops inet_dgram_ops = inet_datagram_socket_ops(udp_poll);
EXPORT_SYMBOL(inet_dgram_ops);
constinit const struct socket_ops inet_raw_socket_ops = inet_datagram_socket_ops(datagram_poll);

constinit const struct net_family_entry inet_family_entry = {
	.family = PF_INET,
	.create = inet_socket_create,
	.owner = nullptr,
};

namespace {

// The built-in entries, in registration order.
constinit struct inet_switch_entry inet_switch_builtin[] = {
	{
		.list = {},
		.type = SOCK_STREAM,
		.protocol = IPPROTO_TCP,
		.prot = &tcp_prot,
		.ops = &inet_stream_ops,
		.capability = -1,
		.no_check = 0,
		.flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK,
	},
	{
		.list = {},
		.type = SOCK_DGRAM,
		.protocol = IPPROTO_UDP,
		.prot = &udp_prot,
		.ops = &inet_dgram_ops,
		.capability = -1,
		.no_check = 0, // UDP checksums are always made
		.flags = INET_PROTOSW_PERMANENT,
	},
	{
		.list = {},
		.type = SOCK_RAW,
		.protocol = IPPROTO_IP, // any protocol
		.prot = &raw_prot,
		.ops = &inet_raw_socket_ops,
		.capability = CAP_NET_RAW,
		.no_check = 1,
		.flags = INET_PROTOSW_REUSE,
	},
};

} // namespace

void inet_switch_setup(void)
{
	for (struct list_head &l : inet_protocol_switch)
		INIT_LIST_HEAD(&l);
	for (struct inet_switch_entry &e : inet_switch_builtin)
		inet_register_protosw(&e);
}

// ---- GSO and GRO of IPv4 -------------------------------------------------

namespace {

// The header of a packet about to be segmented, pulled, with the
// transport header set: its protocol entry (under rcu_read_lock), or an
// error pointer.
const struct inet_protocol_entry *inet_gso_header(struct skbuff *skb, const struct iphdr **iphp)
{
	if (unlikely(!pskb_may_pull(skb, sizeof(struct iphdr))))
		return (const struct inet_protocol_entry *)ERR_PTR(-EINVAL);
	const struct iphdr *iph = ip_hdr(skb);
	unsigned int ihl = iph->ihl * 4u;
	if (ihl < sizeof(*iph))
		return (const struct inet_protocol_entry *)ERR_PTR(-EINVAL);
	if (unlikely(!pskb_may_pull(skb, ihl)))
		return (const struct inet_protocol_entry *)ERR_PTR(-EINVAL);
	iph = ip_hdr(skb);
	__skb_pull(skb, ihl);
	skb_reset_transport_header(skb);
	*iphp = iph;
	return rcu_dereference(inet_protocol_table[iph->protocol]);
}

// The IPv4 header of a packet offered to receive offload, at the current
// offload offset: from the first page fragment when the linear part is
// empty, else from the linear part (pulled as needed); null when absent.
struct iphdr *gro_ip_header(struct skbuff *skb)
{
	struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
	unsigned int off = (unsigned)cb->data_offset;
	unsigned int hlen = off + sizeof(struct iphdr);
	if (cb->frag0 && cb->frag0_len >= hlen)
		return (struct iphdr *)((char *)cb->frag0 + off);
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	if (!pskb_may_pull(skb, hlen))
		return nullptr;
	return (struct iphdr *)(skb->data + off);
}

} // namespace

int inet_gso_check(struct skbuff *skb)
{
	int err = -EINVAL;
	const struct iphdr *iph;
	rcu_read_lock();
	const struct inet_protocol_entry *ops = inet_gso_header(skb, &iph);
	if (IS_ERR(ops)) {
		err = (int)PTR_ERR(ops);
	} else {
		err = -EPROTONOSUPPORT;
		if (ops && ops->gso_send_check)
			err = ops->gso_send_check(skb);
	}
	rcu_read_unlock();
	return err;
}

struct skbuff *inet_gso_split(struct skbuff *skb, int features)
{
	if (unlikely(skb_shinfo(skb)->gso_type & ~(SKB_GSO_TCPV4 | SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_TCP_ECN)))
		return (struct skbuff *)ERR_PTR(-EINVAL);

	struct skbuff *segs;
	const struct iphdr *iph;
	rcu_read_lock();
	const struct inet_protocol_entry *ops = inet_gso_header(skb, &iph);
	if (IS_ERR(ops)) {
		segs = (struct skbuff *)ops;
	} else if (!ops || !ops->gso_segment) {
		segs = (struct skbuff *)ERR_PTR(-EPROTONOSUPPORT);
	} else {
		int ihl = iph->ihl * 4;
		u16 id = be16_to_cpu(iph->id);
		bool udp = iph->protocol == IPPROTO_UDP;
		segs = ops->gso_segment(skb, features);
		// The segments carry the packet's header; only the fields that
		// tell them apart change.
		unsigned int offset = 0;
		for (struct skbuff *s = IS_ERR_OR_NULL(segs) ? nullptr : segs; s; s = s->next) {
			struct iphdr *h = ip_hdr(s);
			unsigned int len = s->len - s->mac_len;
			if (udp) {
				// Fragments of one datagram: one id, the offset
				// in 8-byte units.
				h->id = cpu_to_be16(id);
				u16 frag = (u16)(offset >> 3);
				if (s->next)
					frag |= IP_MF;
				h->frag_off = cpu_to_be16(frag);
				offset += len - (unsigned)ihl;
			} else {
				h->id = cpu_to_be16(id++);
			}
			h->tot_len = cpu_to_be16((u16)len);
			h->check = 0;
			h->check = ip_fast_csum(h, h->ihl);
		}
	}
	rcu_read_unlock();
	return segs;
}

struct skbuff **inet_gro_merge(struct skbuff **head, struct skbuff *skb)
{
	struct skbuff **pp = nullptr;
	int flush = 1;
	struct iphdr *iph = gro_ip_header(skb);
	if (unlikely(!iph))
		goto out;

	rcu_read_lock();
	{
		const struct inet_protocol_entry *ops = rcu_dereference(inet_protocol_table[iph->protocol]);
		if (!ops || !ops->gro_receive)
			goto out_unlock;
		if (*(u8 *)iph != 0x45)
			goto out_unlock;
		if (unlikely(ip_fast_csum(iph, iph->ihl)))
			goto out_unlock;

		struct napi_gro_cb *cb = NAPI_GRO_CB(skb);
		unsigned int gro_len = skb->len - (unsigned)cb->data_offset;
		flush = be16_to_cpu(iph->tot_len) != gro_len || (iph->frag_off ^ cpu_to_be16(IP_DF)) != 0;
		u16 id = be16_to_cpu(iph->id);

		for (struct skbuff *p = *head; p; p = p->next) {
			struct napi_gro_cb *pcb = NAPI_GRO_CB(p);
			if (!pcb->same_flow)
				continue;
			const struct iphdr *iph2 = ip_hdr(p);
			if (iph->protocol != iph2->protocol || iph->tos != iph2->tos || iph->saddr != iph2->saddr ||
			    iph->daddr != iph2->daddr) {
				pcb->same_flow = 0;
				continue;
			}
			// Segments of one flow follow each other without gaps.
			pcb->flush |= (iph->ttl ^ iph2->ttl) | ((u16)(be16_to_cpu(iph2->id) + pcb->count) ^ id);
			pcb->flush |= flush;
		}
		cb->flush |= flush;
		cb->data_offset += (int)sizeof(struct iphdr);
		skb->transport_header = skb->data + cb->data_offset;
		pp = ops->gro_receive(head, skb);
	}
out_unlock:
	rcu_read_unlock();
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int inet_gro_finish(struct skbuff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	__be16 newlen = cpu_to_be16((u16)(skb->len - skb_network_offset(skb)));
	csum_replace2(&iph->check, iph->tot_len, newlen);
	iph->tot_len = newlen;

	int err = -ENOSYS;
	rcu_read_lock();
	const struct inet_protocol_entry *ops = rcu_dereference(inet_protocol_table[iph->protocol]);
	if (!WARN_ON(!ops || !ops->gro_complete))
		err = ops->gro_complete(skb);
	rcu_read_unlock();
	return err;
}
