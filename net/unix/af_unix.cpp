// Unix-domain sockets: names (filesystem nodes and abstract names), the
// table of sockets, creation and release, connection set-up and tear-down,
// connected pairs, shutdown, the queue-size ioctls, /proc/net/unix and the
// net.unix settings. Data transfer is in unix_data.cpp, descriptors in
// flight and the collector in garbage.cpp.
#include <net/af_unix.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/skbuff.h>
#include <orvane/fs.h>
#include <orvane/fs_struct.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/timer.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/uaccess.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/sysctl.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/termios.h>
#include <orvane/abi/signal.h>
#include "unix_int.h"

extern "C" {
// Implements the naming and connection side of Unix sockets. A new socket starts in the table's
// unbound list; bind or autobind gives it a name and moves it to the list where connectors look it
// up. Connecting links two sockets through their peer pointers, each holding a reference on the
// other; a stream connector also queues a ready-made socket on the listener, which accept hands
// out. Release undoes this: out of the table, marked dead, peer told, queue emptied, references
// dropped. Lookups return referenced sockets that may die before they are locked, so connectors
// test SOCK_DEAD under the state lock and look again.
struct hlist_head unix_sock_table[UNIX_HASH_SIZE + 1];
// Guards the lists, the links in them and the autobind counter. unix_seq_show takes a socket's
// state lock while this one is held, so this one must not be taken with a state lock held. Bind
// and autobind take it inside the socket's readlock.
DEFINE_SPINLOCK(unix_table_lock);
// Raised in unix_create1 and lowered by the destructor, so a released socket still counts while
// someone holds a reference to it.
atomic_t unix_nr_socks = ATOMIC_INIT(0);
}

namespace {

// Automatic names cycle through 0x100000 values; the counter is guarded by
// the table lock.
constexpr unsigned AUTOBIND_NAMES = 0x100000;
unsigned autobind_ordernum = 1;

// Its object size and name are filled in by af_unix_init before it is registered.
struct proto unix_proto = {};

bool unix_sk_unhashed(const struct sock *sk) { return hlist_unhashed(&sk->node); }

// Drops the table's reference without a test for the last one, so the caller must hold a reference
// of its own. A socket in no list is left alone.
void __unix_remove_socket(struct sock *sk) REQUIRES(unix_table_lock)
{
	if (!unix_sk_unhashed(sk)) {
		hlist_del_init(&sk->node);
		__sock_put(sk);
	}
}

// The table holds a reference on each socket it lists. A socket sits in one list at a time: to
// move it, remove it first, under the same hold of the lock.
void __unix_insert_socket(struct hlist_head *list, struct sock *sk) REQUIRES(unix_table_lock)
{
	WARN_ON(!unix_sk_unhashed(sk));
	sock_hold(sk);
	hlist_add_head(&sk->node, list);
}

void unix_remove_socket(struct sock *sk)
{
	spin_guard g(&unix_table_lock);
	__unix_remove_socket(sk);
}

void unix_insert_socket(struct hlist_head *list, struct sock *sk)
{
	spin_guard g(&unix_table_lock);
	__unix_insert_socket(list, sk);
}

// The result carries no reference and is good only while the table lock is held. hash comes
// without the type, which is mixed in here: hash 0x12 for a datagram socket (type 2) leads to list
// 0x10. Callers must not pass a stored addr->hash, which already has the type in it.
struct sock *__unix_find_socket_byname(struct net_namespace *net, const struct sockaddr_un *sunname, int len,
				       int type, unsigned hash) REQUIRES(unix_table_lock)
{
	struct sock *s;
	hlist_for_each_entry(s, &unix_sock_table[(hash ^ type) & (UNIX_HASH_SIZE - 1)], node)
	{
		struct unix_sock *u = unix_sk(s);
		if (!net_eq(sock_net(s), net) || s->type != type)
			continue;
		// No null test on addr: a socket enters these lists only after bind or autobind has set
		// its name. Lengths are compared first, and then raw bytes, because an abstract name
		// begins with a 0 byte and is no C string.
		if (u->addr->len == len && !memcmp(&u->addr->name, sunname, len))
			return s;
	}
	return nullptr;
}

struct sock *unix_find_socket_byname(struct net_namespace *net, const struct sockaddr_un *sunname, int len,
				     int type, unsigned hash)
{
	spin_guard g(&unix_table_lock);
	struct sock *s = __unix_find_socket_byname(net, sunname, len, type, hash);
	// The reference is taken before the guard lets go of the lock; afterwards the socket could be
	// released and freed.
	if (s)
		sock_hold(s);
	return s;
}

// Filesystem names are shared by every namespace: no namespace test.
struct sock *unix_find_socket_byinode(struct inode *i)
{
	spin_guard g(&unix_table_lock);
	struct sock *s;
	// The list is picked by inode number, just as unix_bind does for a filesystem name. Different
	// inodes can share a list, hence the comparison below.
	hlist_for_each_entry(s, &unix_sock_table[i->i_ino & (UNIX_HASH_SIZE - 1)], node)
	{
		struct dentry *dentry = unix_sk(s)->dentry;
		// Accepted connections carry their listener's dentry too, but they stay in the unbound
		// list, so this search finds the socket that was bound.
		if (dentry && dentry->d_inode == i) {
			sock_hold(s);
			return s;
		}
	}
	return nullptr;
}

// Takes the thread group leader's pid, so that every thread of a process is reported alike. The
// caller owns the reference returned.
struct pid *current_tgid_ref()
{
	return task_pid_get_ref(get_current()->thread_group_leader, PIDTYPE_PID);
}

void drop_peercred(struct sock *sk)
{
	put_pid(sk->peer_pid);
	sk->peer_pid = nullptr;
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	sk->peer_cred = nullptr;
}

// Records the calling process as the identity the other end will see. Old values are dropped
// first, so a repeated listen leaks nothing.
void init_peercred(struct sock *sk)
{
	drop_peercred(sk);
	sk->peer_pid = current_tgid_ref();
	sk->peer_cred = get_cred(get_current()->cred);
}

// The two sockets must differ: sk's own values are dropped before the peer's are read.
void copy_peercred(struct sock *sk, struct sock *peersk)
{
	drop_peercred(sk);
	sk->peer_pid = get_pid(peersk->peer_pid);
	sk->peer_cred = peersk->peer_cred ? get_cred(peersk->peer_cred) : nullptr;
}

// Runs when the last reference goes, which may be long after unix_release_sock. By then the socket
// must be out of the table, detached from its struct socket and marked dead.
void unix_sock_destructor(struct sock *sk)
{
	struct unix_sock *u = unix_sk(sk);
	skb_queue_purge(&sk->receive_queue);
	// One unit of wmem_alloc is the socket's own; more would mean that packets charged to it still
	// exist.
	WARN_ON(atomic_read(&sk->wmem_alloc) > 1);
	WARN_ON(!unix_sk_unhashed(sk));
	WARN_ON(sk->socket);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk("<6>Attempt to release alive unix socket: %p\n", sk);
		return;
	}
	// The name may be shared with a listener or its other connections, so only this socket's
	// reference is dropped.
	if (u->addr)
		unix_name_put(u->addr);
	u->addr = nullptr;
	atomic_dec(&unix_nr_socks);
	sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
}

// Makes a socket with one reference for its owner and one for the table. sock is null for the
// connection a stream connector prepares, which gets its struct socket in unix_accept.
struct sock *unix_create1(struct net_namespace *net, struct socket *sock)
{
	// Counting before testing keeps two creators from both taking the last place. With a file
	// limit of 1000, the 2001st socket is refused and its count taken back.
	if (atomic_inc_return(&unix_nr_socks) > 2 * get_max_files()) {
		atomic_dec(&unix_nr_socks);
		return nullptr;
	}
	struct sock *sk = sk_alloc(net, PF_UNIX, GFP_KERNEL, &unix_proto);
	if (!sk) {
		atomic_dec(&unix_nr_socks);
		return nullptr;
	}
	sock_init_data(sock, sk);
	sk->write_space = unix_write_space;
	// Read once, at creation: a later change of the namespace's setting does not reach this
	// socket. unix_listen replaces the value with its backlog.
	sk->max_ack_backlog = net->sysctl_unix_max_dgram_qlen;
	sk->destruct = unix_sock_destructor;
	struct unix_sock *u = unix_sk(sk);
	u->addr = nullptr;
	u->dentry = nullptr;
	u->mnt = nullptr;
	u->peer = nullptr;
	u->other = nullptr;
	spin_lock_init(&u->lock);
	atomic_set(&u->inflight, 0);
	INIT_LIST_HEAD(&u->link);
	u->gc_candidate = 0;
	u->gc_maybe_cycle = 0;
	u->recursion_level = 0;
	mutex_init(&u->readlock, "unix_readlock");
	init_waitqueue_head(&u->peer_wait);
	// From here on the socket shows in /proc/net/unix, so the name, dentry and state lock must be
	// set up before this.
	unix_insert_socket(&unix_sock_table[UNIX_UNBOUND_LIST], sk);
	sock_prot_inuse_add(net, sk->prot, 1);
	return sk;
}

extern const struct socket_ops unix_stream_ops;
extern const struct socket_ops unix_dgram_ops;
extern const struct socket_ops unix_seqpacket_ops;

int unix_create(struct net_namespace *net, struct socket *sock, int protocol)
{
	if (protocol && protocol != PF_UNIX)
		return -EPROTONOSUPPORT;
	sock->state = SS_UNCONNECTED;
	switch (sock->type) {
	case SOCK_STREAM:
		sock->ops = &unix_stream_ops;
		break;
	case SOCK_RAW:
		// Raw means datagram here.
		sock->type = SOCK_DGRAM;
		[[fallthrough]];
	case SOCK_DGRAM:
		sock->ops = &unix_dgram_ops;
		break;
	case SOCK_SEQPACKET:
		sock->ops = &unix_seqpacket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}
	return unix_create1(net, sock) ? 0 : -ENOMEM;
}

// Ends the socket's life as an endpoint and drops the creation reference. embrion is nonzero for a
// connection that was not accepted, so its peer gets a reset even if no data was left unread.
void unix_release_sock(struct sock *sk, int embrion)
{
	struct unix_sock *u = unix_sk(sk);
	// Done first so that no new lookup finds the socket, and before the state lock because the
	// table lock ranks ahead of it.
	unix_remove_socket(sk);

	unix_state_lock(sk);
	// Marks the socket dead under its state lock. A connector that found it earlier sees the flag
	// once it has the lock, and searches again.
	sock_orphan(sk);
	sk->shutdown = SHUTDOWN_MASK;
	// Only detached here; the references are put further down, after the spinlock is released,
	// since dropping the last one can sleep.
	struct dentry *dentry = u->dentry;
	struct vfsmount *mnt = u->mnt;
	u->dentry = nullptr;
	u->mnt = nullptr;
	// The old state is kept because the loop below must know whether the queue held connections or
	// data.
	int state = sk->state;
	sk->state = TCP_CLOSE;
	unix_state_unlock(sk);

	// Connectors waiting for room in the queue must wake to find the socket dead.
	wake_up_interruptible_all(&u->peer_wait);

	struct sock *skpair = unix_peer(sk);
	if (skpair) {
		if (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) {
			unix_state_lock(skpair);
			skpair->shutdown = SHUTDOWN_MASK;
			// Must be tested before the queue is emptied below: data left unread turns a plain end
			// of connection into a reset for the peer.
			if (!skb_queue_empty(&sk->receive_queue) || embrion)
				skpair->err = ECONNRESET;
			unix_state_unlock(skpair);
			skpair->state_change(skpair);
			read_lock(&skpair->callback_lock);
			sk_wake_async(skpair, SOCK_WAKE_WAITD, POLL_HUP);
			read_unlock(&skpair->callback_lock);
		}
		// Gives back the reference that the connection or the pair took on the peer.
		sock_put(skpair);
		u->peer = nullptr;
	}

	// Unaccepted connections of a listener go with it, as embryos.
	struct skbuff *skb;
	while ((skb = skb_dequeue(&sk->receive_queue))) {
		// The recursion goes one level: a queued connection is in state TCP_ESTABLISHED, so its
		// own queue is treated as data.
		if (state == TCP_LISTEN)
			unix_release_sock(skb->sk, 1);
		kfree_skb(skb);
	}

	if (dentry) {
		dput(dentry);
		mntput(mnt);
	}
	// Drops the creation reference. The destructor may run here, so sk must not be touched
	// afterwards.
	sock_put(sk);

	// A socket released may have been the last way into a cycle.
	if (unix_tot_inflight)
		unix_gc();
}

int unix_release(struct socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	sock->sk = nullptr;
	unix_release_sock(sk, 0);
	return 0;
}

// Makes the filesystem node for a name. On success out holds references on the dentry and the
// mount, which the socket keeps until release; on failure nothing is left held.
int unix_bind_node(struct socket *sock, const char *path, struct path *out)
	// lookup_create returns holding the parent's i_mutex
	NO_THREAD_SAFETY_ANALYSIS
{
	struct lookup_data ld;
	int err = kernel_path_parent_lookup(AT_FDCWD, path, &ld);
	if (err)
		return err;
	struct dentry *parent = ld.position.dentry;
	struct dentry *dentry = lookup_create(&ld, 0);
	err = IS_ERR(dentry) ? (int)PTR_ERR(dentry) : 0;
	if (!err) {
		// The permissions are those of the socket's own inode less the umask: 0777 with umask 022
		// gives a node of mode 0755.
		int mode = S_IFSOCK | (SOCK_INODE(sock)->i_mode & 0777 & ~(int)current_umask());
		err = mnt_want_write(ld.position.mnt);
		if (!err) {
			err = vfs_mknod(parent->d_inode, dentry, mode, 0);
			mnt_drop_write(ld.position.mnt);
		}
		if (err)
			dput(dentry);
	}
	// The mutex is held even when lookup_create failed, so both outcomes come through here.
	mutex_unlock(&parent->d_inode->i_mutex);
	if (err) {
		path_put(&ld.position);
		return err == -EEXIST ? -EADDRINUSE : err;
	}
	// The parent's reference ends here, while the mount's is passed on to the caller.
	dput(parent);
	out->dentry = dentry;
	out->mnt = ld.position.mnt;
	return 0;
}

int unix_bind(struct socket *sock, struct sockaddr *uaddr, int addr_len)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;

	if (addr_len < (int)sizeof(sunaddr->sun_family) || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	// An address of just the family asks for an automatic name.
	if (addr_len == (int)sizeof(sunaddr->sun_family))
		return unix_autobind(sock);

	unsigned hash = 0;
	int len = unix_mkname(sunaddr, addr_len, &hash);
	if (len < 0)
		return len;

	// Held across the whole naming, so that a bind and an autobind of the same socket cannot both
	// find it unnamed.
	mutex_lock(&u->readlock);
	int err = -EINVAL;
	struct unix_name *addr = nullptr;
	struct path path = {nullptr, nullptr};
	// A name is given once; a second bind fails with -EINVAL. Accepted connections have their
	// listener's name and fail as well.
	if (u->addr)
		goto out;
	err = -ENOMEM;
	addr = unix_name_alloc(sunaddr, len, hash ^ sk->type);
	if (!addr)
		goto out;

	if (sunaddr->sun_path[0]) {
		err = unix_bind_node(sock, sunaddr->sun_path, &path);
		if (err) {
			unix_name_put(addr);
			goto out;
		}
		// A filesystem name is found by inode, not by the hash of its text, so it carries this
		// fixed mark instead.
		addr->hash = UNIX_FS_NAME_HASH;
	}

	{
		spin_guard g(&unix_table_lock);
		struct hlist_head *list;
		if (!sunaddr->sun_path[0]) {
			// Search and insertion share one hold of the lock, otherwise two sockets could take
			// the same abstract name. Leaving by goto also releases the guard.
			if (__unix_find_socket_byname(net, sunaddr, len, sk->type, hash)) {
				err = -EADDRINUSE;
				unix_name_put(addr);
				goto out;
			}
			list = &unix_sock_table[addr->hash];
		} else {
			list = &unix_sock_table[path.dentry->d_inode->i_ino & (UNIX_HASH_SIZE - 1)];
			u->dentry = path.dentry;
			u->mnt = path.mnt;
		}
		// Leaves the unbound list before entering the new one. The name is set in between, since
		// lookups read addr without a null test.
		__unix_remove_socket(sk);
		u->addr = addr;
		__unix_insert_socket(list, sk);
		err = 0;
	}
out:
	mutex_unlock(&u->readlock);
	return err;
}

// Locks two state locks, the lower address first.
void unix_state_double_lock(struct sock *sk1, struct sock *sk2)
{
	// With one fixed order, two sockets connecting to each other at once cannot each hold the lock
	// the other needs. A socket connected to itself, or with no second one, is locked once.
	if (sk1 == sk2 || !sk2) {
		unix_state_lock(sk1);
		return;
	}
	if (sk1 < sk2) {
		unix_state_lock(sk1);
		unix_state_lock(sk2);
	} else {
		unix_state_lock(sk2);
		unix_state_lock(sk1);
	}
}

void unix_state_double_unlock(struct sock *sk1, struct sock *sk2)
{
	if (sk1 == sk2 || !sk2) {
		unix_state_unlock(sk1);
		return;
	}
	unix_state_unlock(sk1);
	unix_state_unlock(sk2);
}

// Sets, replaces or, with AF_UNSPEC, clears the default peer. No handshake takes place and the
// peer need not point back.
int unix_dgram_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)addr;
	struct sock *other;
	int err;

	if (alen >= (int)sizeof(sunaddr->sun_family) && addr->sa_family == AF_UNSPEC) {
		// Disconnect: no new peer.
		other = nullptr;
		unix_state_double_lock(sk, other);
	} else {
		unsigned hash = 0;
		alen = unix_mkname(sunaddr, alen, &hash);
		if (alen < 0)
			return alen;
		if (test_bit(SOCK_PASSCRED, &sock->flags) && !unix_sk(sk)->addr) {
			err = unix_autobind(sock);
			if (err)
				return err;
		}
	restart:
		other = unix_find_other(net, sunaddr, alen, sock->type, hash, &err);
		if (!other)
			return err;
		unix_state_double_lock(sk, other);
		// The socket was released between the lookup and the lock. Another search finds a
		// successor with the same name or fails.
		if (sock_flag(other, SOCK_DEAD)) {
			unix_state_double_unlock(sk, other);
			sock_put(other);
			goto restart;
		}
		// A socket that has a peer of its own accepts connections from that peer alone.
		if (unix_peer(other) && unix_peer(other) != sk) {
			unix_state_double_unlock(sk, other);
			sock_put(other);
			return -EPERM;
		}
	}

	// The new peer replaces the old one.
	struct sock *old = unix_peer(sk);
	// The reference from unix_find_other becomes the peer pointer's; the old peer's is dropped
	// below. Reconnecting to the same peer swaps one reference for another and leaves the queue as
	// it is.
	if (old) {
		unix_sk(sk)->peer = other;
		unix_state_double_unlock(sk, other);
		if (other != old)
			unix_dgram_disconnected(sk, old);
		sock_put(old);
	} else {
		unix_sk(sk)->peer = other;
		unix_state_double_unlock(sk, other);
	}
	return 0;
}

// Builds the server's end of the connection here, in the connector, and queues it on the listener.
// The connector is therefore connected before anyone calls accept.
int unix_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags)
{
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	struct sock *newsk = nullptr;
	struct sock *other = nullptr;
	struct skbuff *skb = nullptr;
	unsigned hash = 0;
	int st, err;
	long timeo;

	err = unix_mkname(sunaddr, addr_len, &hash);
	if (err < 0)
		return err;
	addr_len = err;

	if (test_bit(SOCK_PASSCRED, &sock->flags) && !u->addr) {
		err = unix_autobind(sock);
		if (err)
			return err;
	}

	timeo = sock_sndtimeo(sk, flags & O_NONBLOCK);

	// The connection's socket and the packet that queues it on the
	// listener, made before anything is locked.
	err = -ENOMEM;
	// Both allocations can sleep, so they come before the spinlocks. They also survive each
	// restart and are undone only at out.
	newsk = unix_create1(sock_net(sk), nullptr);
	if (!newsk)
		goto out;
	skb = sock_wmalloc(newsk, 1, 0, GFP_KERNEL);
	if (!skb)
		goto out;

restart:
	other = unix_find_other(net, sunaddr, addr_len, sk->type, hash, &err);
	if (!other)
		goto out;

	unix_state_lock(other);
	if (sock_flag(other, SOCK_DEAD)) {
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}

	err = -ECONNREFUSED;
	// The listener may have changed since the lookup, so its state is tested under its lock.
	if (other->state != TCP_LISTEN || (other->shutdown & RCV_SHUTDOWN))
		goto out_unlock;

	if (unix_recvq_full(other)) {
		err = -EAGAIN;
		if (!timeo)
			goto out_unlock;
		// Returns with the listener's lock released, which is why neither way out below unlocks
		// it. The time left is carried through the restart, so repeated waits share one timeout;
		// at 0, a queue still full gives -EAGAIN.
		timeo = unix_wait_for_peer(other, timeo);
		err = sock_intr_errno(timeo);
		if (signal_pending(get_current()))
			goto out;
		sock_put(other);
		goto restart;
	}

	// Only a closed socket may connect. Its state is read without its
	// lock first (the lock order puts the listener's first), then checked
	// again under both.
	st = sk->state;
	// This also stops a listener from connecting to itself: its state is TCP_LISTEN, so it leaves
	// with -EINVAL before its own lock would be taken twice.
	switch (st) {
	case TCP_CLOSE:
		break;
	case TCP_ESTABLISHED:
		err = -EISCONN;
		goto out_unlock;
	default:
		err = -EINVAL;
		goto out_unlock;
	}

	unix_state_lock(sk);
	// Another thread may have connected or listened on sk before its lock was taken. Everything is
	// then looked at afresh.
	if (sk->state != st) {
		unix_state_unlock(sk);
		unix_state_unlock(other);
		sock_put(other);
		goto restart;
	}

	{
		struct unix_sock *newu = unix_sk(newsk);
		struct unix_sock *otheru = unix_sk(other);
		// Each end holds a reference on the other: this one belongs to newsk's peer pointer, the
		// one on newsk below to sk's.
		sock_hold(sk);
		newu->peer = sk;
		newsk->state = TCP_ESTABLISHED;
		newsk->type = sk->type;
		// The accepting side will see the connecting process as its peer.
		init_peercred(newsk);
		// Until accepted, its readers sleep where its senders do.
		newsk->sleep = &newu->peer_wait;
		// The new connection answers to the listener's name but stays in the unbound list, so
		// lookups keep finding the listener.
		if (otheru->addr) {
			atomic_inc(&otheru->addr->refcnt);
			newu->addr = otheru->addr;
		}
		if (otheru->dentry) {
			newu->dentry = dget(otheru->dentry);
			newu->mnt = mntget(otheru->mnt);
		}

		// The connector sees the identity stored by unix_listen, that is, whoever called listen,
		// not whoever accepts.
		copy_peercred(sk, other);
		sock->state = SS_CONNECTED;
		sk->state = TCP_ESTABLISHED;
		sock_hold(newsk);
		u->peer = newsk;
	}
	unix_state_unlock(sk);

	// The packet's owner is the new connection.
	spin_lock(&other->receive_queue.lock);
	// The listener's state lock is still held, so a release can mark it dead only after this, and
	// then meets the packet when emptying the queue. The queue's own lock is taken by hand around
	// the unlocked variant.
	__skb_queue_tail(&other->receive_queue, skb);
	spin_unlock(&other->receive_queue.lock);
	unix_state_unlock(other);
	other->data_ready(other, 0);
	sock_put(other);
	return 0;

out_unlock:
	unix_state_unlock(other);
out:
	// The packet is charged to newsk, so it goes before newsk is released.
	if (skb)
		kfree_skb(skb);
	if (newsk)
		unix_release_sock(newsk, 1);
	if (other)
		sock_put(other);
	return err;
}

// Links both ends directly, without names or the table. Datagram pairs get peers but no connected
// state.
int unix_socketpair(struct socket *socka, struct socket *sockb)
{
	struct sock *ska = socka->sk, *skb = sockb->sk;
	sock_hold(ska);
	sock_hold(skb);
	unix_sk(ska)->peer = skb;
	unix_sk(skb)->peer = ska;
	init_peercred(ska);
	init_peercred(skb);
	if (ska->type != SOCK_DGRAM) {
		ska->state = TCP_ESTABLISHED;
		skb->state = TCP_ESTABLISHED;
		socka->state = SS_CONNECTED;
		sockb->state = SS_CONNECTED;
	}
	return 0;
}

int unix_accept(struct socket *sock, struct socket *newsock, int flags)
{
	struct sock *sk = sock->sk;
	int err;
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (sk->state != TCP_LISTEN)
		return -EINVAL;

	// The connection packets are plain datagrams of the listener's queue.
	struct skbuff *skb = skb_recv_datagram(sk, 0, flags & O_NONBLOCK, &err);
	if (!skb) {
		// A listener whose receive side was shut down.
		return err == 0 ? -EINVAL : err;
	}
	// Read before the packet is freed. The connection itself lives on by its creation reference,
	// which now passes to the accepted socket.
	struct sock *tsk = skb->sk;
	skb_free_datagram(sk, skb);
	// The queue has a free place again, so one waiting connector may try.
	wake_up_interruptible(&unix_sk(sk)->peer_wait);

	unix_state_lock(tsk);
	newsock->state = SS_CONNECTED;
	sock_graft(tsk, newsock);
	unix_state_unlock(tsk);
	return 0;
}

int unix_getname(struct socket *sock, struct sockaddr *uaddr, int *uaddr_len, int peer)
{
	struct sock *sk = sock->sk;
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)uaddr;
	if (peer) {
		sk = unix_peer_get(sk);
		if (!sk)
			return -ENOTCONN;
	} else {
		// Matches the reference unix_peer_get takes, so both cases end in the same sock_put.
		sock_hold(sk);
	}
	unix_state_lock(sk);
	struct unix_name *addr = unix_sk(sk)->addr;
	if (!addr) {
		sunaddr->sun_family = AF_UNIX;
		sunaddr->sun_path[0] = 0;
		*uaddr_len = sizeof(short);
	} else {
		*uaddr_len = addr->len;
		memcpy(sunaddr, &addr->name, addr->len);
	}
	unix_state_unlock(sk);
	sock_put(sk);
	return 0;
}

// May be called again on a listener to change its backlog. A name is required, since connectors
// have no other way to find the socket.
int unix_listen(struct socket *sock, int backlog)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	if (sock->type != SOCK_STREAM && sock->type != SOCK_SEQPACKET)
		return -EOPNOTSUPP;
	if (!u->addr)
		return -EINVAL;
	unix_state_lock(sk);
	int err = -EINVAL;
	if (sk->state == TCP_CLOSE || sk->state == TCP_LISTEN) {
		// A larger backlog makes room for connectors already waiting.
		if (backlog > sk->max_ack_backlog)
			wake_up_interruptible_all(&u->peer_wait);
		sk->max_ack_backlog = backlog;
		sk->state = TCP_LISTEN;
		// Kept for connectors, which copy it in unix_stream_connect.
		init_peercred(sk);
		err = 0;
	}
	unix_state_unlock(sk);
	return err;
}

int unix_shutdown(struct socket *sock, int mode)
{
	struct sock *sk = sock->sk;
	// Turns the caller's 0, 1, 2 into bits: 0 (read) gives 1, 1 (write) gives 2, 2 (both) gives 3.
	// A 3 would become 4, which the mask reduces to 0, and nothing happens.
	mode = (mode + 1) & (RCV_SHUTDOWN | SEND_SHUTDOWN);
	if (!mode)
		return 0;

	unix_state_lock(sk);
	sk->shutdown |= mode;
	struct sock *other = unix_peer(sk);
	// The reference keeps the peer alive after sk is unlocked. The two state locks are taken in
	// turn, not together, so their order does not matter.
	if (other)
		sock_hold(other);
	unix_state_unlock(sk);
	sk->state_change(sk);

	if (other && (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET)) {
		// The directions cross over: what this end no longer reads, the peer can no longer send,
		// and the reverse.
		int peer_mode = 0;
		if (mode & RCV_SHUTDOWN)
			peer_mode |= SEND_SHUTDOWN;
		if (mode & SEND_SHUTDOWN)
			peer_mode |= RCV_SHUTDOWN;
		unix_state_lock(other);
		other->shutdown |= peer_mode;
		unix_state_unlock(other);
		other->state_change(other);
		read_lock(&other->callback_lock);
		if (peer_mode == SHUTDOWN_MASK)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_HUP);
		else if (peer_mode & RCV_SHUTDOWN)
			sk_wake_async(other, SOCK_WAKE_WAITD, POLL_IN);
		read_unlock(&other->callback_lock);
	}
	if (other)
		sock_put(other);
	return 0;
}

// What a read could return: with 100 and 50 bytes queued, a stream or seqpacket socket reports
// 150, a datagram socket 100, its first message. A listener's queue holds connections, not data,
// hence -EINVAL.
int unix_inq_len(struct sock *sk)
{
	if (sk->state == TCP_LISTEN)
		return -EINVAL;
	spin_guard g(&sk->receive_queue.lock);
	int amount = 0;
	if (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) {
		for (struct skbuff *skb = sk->receive_queue.next; skb != (struct skbuff *)&sk->receive_queue;
		     skb = skb->next)
			amount += skb->len;
	} else {
		struct skbuff *skb = skb_peek(&sk->receive_queue);
		if (skb)
			amount = skb->len;
	}
	return amount;
}

int unix_ioctl(struct socket *sock, unsigned int cmd, io_buf arg)
{
	struct sock *sk = sock->sk;
	int amount;
	switch (cmd) {
	case TIOCOUTQ:
		// The socket's own unit is not data.
		amount = atomic_read(&sk->wmem_alloc) - 1;
		if (amount < 0)
			amount = 0;
		break;
	case FIONREAD:
		amount = unix_inq_len(sk);
		if (amount < 0)
			return amount;
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return copy_to_iobuf(arg, &amount, sizeof(amount)) ? -EFAULT : 0;
}

// ---- /proc/net/unix ----

void *const UNIX_SEQ_HEADER = (void *)1;

// The socket at position pos (1-based) of the reader's namespace.
struct sock *unix_seq_idx(struct seq_file *seq, loff_t pos) REQUIRES(unix_table_lock)
{
	struct net_namespace *net = seq_file_net(seq);
	loff_t off = 0;
	for (auto &list : unix_sock_table) {
		struct sock *s;
		hlist_for_each_entry(s, &list, node)
		{
			if (!net_eq(sock_net(s), net))
				continue;
			if (++off == pos)
				return s;
		}
	}
	return nullptr;
}

// Position 0 is the heading, sockets count from 1. The table lock taken here is held until
// unix_seq_stop, so the entries shown in between cannot leave the table.
void *unix_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE(unix_table_lock)
{
	spin_lock(&unix_table_lock);
	return *pos ? (void *)unix_seq_idx(seq, *pos) : UNIX_SEQ_HEADER;
}

void *unix_seq_next(struct seq_file *seq, void *v, loff_t *pos) REQUIRES(unix_table_lock)
{
	// The position alone is carried on; each step counts again from the first list.
	++*pos;
	return unix_seq_idx(seq, *pos);
}

void unix_seq_stop(struct seq_file *seq, void *v) RELEASE(unix_table_lock) { spin_unlock(&unix_table_lock); }

int unix_seq_show(struct seq_file *seq, void *v)
{
	if (v == UNIX_SEQ_HEADER) {
		seq_puts(seq, "Num       RefCount Protocol Flags    Type St Inode Path\n");
		return 0;
	}
	struct sock *s = (struct sock *)v;
	struct unix_sock *u = unix_sk(s);
	unix_state_lock(s);
	// A socket without a struct socket is either waiting to be accepted, shown as connecting, or
	// being released, shown as disconnecting.
	int st = s->socket ? (s->state == TCP_ESTABLISHED ? SS_CONNECTED : SS_UNCONNECTED)
			   : (s->state == TCP_ESTABLISHED ? SS_CONNECTING : SS_DISCONNECTING);
	seq_printf(seq, "%p: %08X %08X %08X %04X %02X %5lu", s, (unsigned)atomic_read(&s->refcnt), 0u,
		   s->state == TCP_LISTEN ? 0x00010000u : 0u, (unsigned)s->type, (unsigned)st, sock_i_ino(s));
	if (u->addr) {
		seq_putc(seq, ' ');
		// Counts the bytes after the family. An automatic name of length 8 leaves 6: its 0 byte is
		// shown as @ and the five digits follow, as in @00001.
		int len = u->addr->len - (int)sizeof(short);
		const char *p = u->addr->name.sun_path;
		int i = 0;
		if (u->dentry) {
			len--; // the terminator is not shown
		} else {
			seq_putc(seq, '@');
			i = 1;
		}
		for (; i < len; i++)
			seq_putc(seq, p[i]);
	}
	unix_state_unlock(s);
	seq_putc(seq, '\n');
	return 0;
}

const struct seq_iter_ops unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

int unix_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &unix_seq_ops, sizeof(struct seq_net_private));
}

constinit const struct file_operations unix_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unix_seq_open,
	.release = seq_release_net,
};

// ---- net.unix ----

constexpr int UNIX_MAX_DGRAM_QLEN_DEFAULT = 10;

// A template: unix_sysctl_register copies it for each namespace and points data at that
// namespace's own value. The empty entry ends the table and is copied with it.
struct sysctl_table unix_table[] = {
	{.number = 1, .name = "max_dgram_qlen", .data = &init_net.sysctl_unix_max_dgram_qlen,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr, .handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};

const struct sysctl_path_entry unix_path[] = {{"net", 3}, {"unix", 1}, {}};

int unix_sysctl_register(struct net_namespace *net)
{
	struct sysctl_table *tbl = (struct sysctl_table *)kmalloc(sizeof(unix_table), GFP_KERNEL);
	if (!tbl)
		return -ENOMEM;
	memcpy(tbl, unix_table, sizeof(unix_table));
	tbl[0].data = &net->sysctl_unix_max_dgram_qlen;
	net->unix_ctl = register_net_sysctl_table(net, unix_path, tbl);
	if (!net->unix_ctl) {
		kfree(tbl);
		return -ENOMEM;
	}
	return 0;
}

// The copy is freed only after it is unregistered, so sysctl does not reach freed memory. Its
// address is fetched first, while the header is still valid.
void unix_sysctl_unregister(struct net_namespace *net)
{
	struct sysctl_table *tbl = net->unix_ctl->caller_table;
	unregister_net_sysctl_table(net->unix_ctl);
	net->unix_ctl = nullptr;
	kfree(tbl);
}

int unix_net_init(struct net_namespace *net)
{
	// Set before the table is registered, so that a reader does not meet an unset value.
	net->sysctl_unix_max_dgram_qlen = UNIX_MAX_DGRAM_QLEN_DEFAULT;
	int err = unix_sysctl_register(net);
	if (err)
		return err;
	if (!proc_net_fops_create(net, "unix", 0444, &unix_seq_fops)) {
		unix_sysctl_unregister(net);
		return -ENOMEM;
	}
	return 0;
}

// The table must go here: sysctl_net_exit warns if a namespace ends with tables still in its set.
void unix_net_exit(struct net_namespace *net)
{
	unix_sysctl_unregister(net);
	proc_net_remove(net, "unix");
}

constinit struct pernet_methods unix_net_ops = {
	.list = {},
	.init = unix_net_init,
	.exit = unix_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

constinit const struct net_family_entry unix_family_ops = {
	.family = PF_UNIX,
	.create = unix_create,
	.owner = nullptr,
};

// ---- the operation tables ----

constinit const struct socket_ops unix_stream_ops = {
	.family = PF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_stream_poll,
	.ioctl = unix_ioctl,
	.unused_10 = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = unix_stream_sendmsg,
	.recvmsg = unix_stream_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

constinit const struct socket_ops unix_dgram_ops = {
	.family = PF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_dgram_connect,
	.socketpair = unix_socketpair,
	.accept = sock_no_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.unused_10 = nullptr,
	.listen = sock_no_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = unix_dgram_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// Connects, listens and accepts like a stream, but polls like a datagram socket and has its own
// send and receive calls.
constinit const struct socket_ops unix_seqpacket_ops = {
	.family = PF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.unused_10 = nullptr,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.unused_15 = nullptr,
	.unused_16 = nullptr,
	.sendmsg = unix_seqpacket_sendmsg,
	.recvmsg = unix_seqpacket_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

} // namespace

extern "C" {

// Takes the reference under the state lock, as the peer may be replaced or dropped once the lock
// is free. The caller must put it.
struct sock *unix_peer_get(struct sock *s)
{
	unix_state_lock(s);
	struct sock *peer = unix_peer(s);
	if (peer)
		sock_hold(peer);
	unix_state_unlock(s);
	return peer;
}

// Finds the socket an address names and returns it with a reference, or null with the reason in
// *error. A first byte of 0 in sun_path selects the abstract names of net; other names go through
// the filesystem.
struct sock *unix_find_other(struct net_namespace *net, struct sockaddr_un *sunname, int len, int type,
			     unsigned hash, int *error)
{
	struct sock *u;
	if (sunname->sun_path[0]) {
		struct path path;
		int err = kern_path(sunname->sun_path, WALK_FOLLOW, &path);
		if (err) {
			*error = err;
			return nullptr;
		}
		struct inode *inode = path.dentry->d_inode;
		// Connecting or sending to a filesystem name needs write permission on its node.
		err = inode_permission(inode, ACCESS_WRITE);
		if (err)
			goto put_fail;
		err = -ECONNREFUSED;
		if (!S_ISSOCK(inode->i_mode))
			goto put_fail;
		// The node can outlive the socket that made it; with no socket bound to it, the caller
		// gets -ECONNREFUSED.
		u = unix_find_socket_byinode(inode);
		if (!u)
			goto put_fail;
		if (u->type == type)
			touch_atime(path.mnt, path.dentry);
		path_put(&path);
		// The inode search ignores the type, so a mismatch is reported as such. For abstract names
		// the type is part of the search, and a mismatch looks like a missing name.
		if (u->type != type) {
			sock_put(u);
			*error = -EPROTOTYPE;
			return nullptr;
		}
		return u;
	put_fail:
		path_put(&path);
		*error = err;
		return nullptr;
	}
	u = unix_find_socket_byname(net, sunname, len, type, hash);
	if (!u) {
		*error = -ECONNREFUSED;
		return nullptr;
	}
	struct dentry *dentry = unix_sk(u)->dentry;
	if (dentry)
		touch_atime(unix_sk(u)->mnt, dentry);
	return u;
}

// Gives an unnamed socket a free abstract name of five hex digits; one that has a name is left
// alone and 0 is returned. After every number has been tried once, the result is -ENOSPC.
int unix_autobind(struct socket *sock)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	int err = 0;

	mutex_lock(&u->readlock);
	if (u->addr)
		goto out;
	err = -ENOMEM;
	{
		struct unix_name *addr = (struct unix_name *)kzalloc(sizeof(*addr), GFP_KERNEL);
		if (!addr)
			goto out;
		addr->name.sun_family = AF_UNIX;
		atomic_set(&addr->refcnt, 1);
		err = -ENOSPC;
		for (unsigned tries = 0; tries < AUTOBIND_NAMES; tries++) {
			char buf[8];
			unsigned ordernum;
			{
				spin_guard g(&unix_table_lock);
				ordernum = autobind_ordernum;
			}
			// A 0 byte, then five hex digits: 8 bytes with the family.
			snprintf(buf, sizeof(buf), "%05x", ordernum);
			addr->name.sun_path[0] = 0;
			memcpy(addr->name.sun_path + 1, buf, 5);
			addr->len = (int)sizeof(short) + 1 + 5;
			addr->hash = unix_name_hash(&addr->name, addr->len);

			spin_lock(&unix_table_lock);
			// Advances whether or not the name is free, so the next try or caller starts further
			// on; after fffff it returns to 00000. The lock was dropped while the name was built,
			// so two callers may hold the same number, and the search below makes the second try
			// again.
			autobind_ordernum = (autobind_ordernum + 1) % AUTOBIND_NAMES;
			if (!__unix_find_socket_byname(net, &addr->name, addr->len, sock->type, addr->hash)) {
				// The search wants the hash without the type, the stored value has it mixed in, as
				// in unix_bind.
				addr->hash ^= sk->type;
				__unix_remove_socket(sk);
				u->addr = addr;
				__unix_insert_socket(&unix_sock_table[addr->hash], sk);
				spin_unlock(&unix_table_lock);
				err = 0;
				break;
			}
			spin_unlock(&unix_table_lock);
			// Reached with the spinlock released, so a long run of taken names does not hog the
			// processor.
			cond_resched();
		}
		if (err)
			kfree(addr);
	}
out:
	mutex_unlock(&u->readlock);
	return err;
}

// Discards what the former peer had queued, so that it is not read as coming from the new one.
// Senders waiting for room are woken. With an empty queue nothing was lost and the old peer is not
// told.
void unix_dgram_disconnected(struct sock *sk, struct sock *other)
{
	if (!skb_queue_empty(&sk->receive_queue)) {
		skb_queue_purge(&sk->receive_queue);
		wake_up_interruptible_all(&unix_sk(sk)->peer_wait);
		// The old peer, if it still points back here, learns it was
		// dropped.
		if (!sock_flag(other, SOCK_DEAD) && unix_peer(other) == sk) {
			other->err = ECONNRESET;
			other->error_report(other);
		}
	}
}

int af_unix_init(void)
{
	// Must be set before registration, so that sk_alloc returns objects with room for the whole
	// unix_sock and not just its sock.
	unix_proto.obj_size = sizeof(struct unix_sock);
	strlcpy(unix_proto.name, "UNIX", sizeof(unix_proto.name));
	int rc = proto_register(&unix_proto, 1);
	if (rc) {
		printk("<2>%s: Cannot create unix_sock SLAB cache!\n", __func__);
		return rc;
	}
	sock_register(&unix_family_ops);
	register_pernet_subsys(&unix_net_ops);
	return rc;
}
}

// Runs after the subsys_initcall stage, in which net_sysctl_init sets up the sysctl roots that
// unix_net_init registers its table with.
fs_initcall(af_unix_init);
