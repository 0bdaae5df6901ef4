// Unix-domain data transfer: stream and datagram send and receive with the
// sender's credentials and passed descriptors riding on every packet,
// readiness for poll, and the write-space wake-up.
#include <net/af_unix.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/skbuff.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/timer.h>
#include <orvane/cred.h>
#include <orvane/pid.h>
#include <orvane/string.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/abi/signal.h>
#include "unix_int.h"

namespace {

// The largest stream packet: what fits a 16 KB allocation with its
// bookkeeping.
constexpr int UNIX_STREAM_MAX_PACKET = 15936;
// A datagram leaves this much of the send buffer for its bookkeeping.
constexpr int UNIX_DGRAM_OVERHEAD = 32;

// Installed as the destructor by unix_scm_to_skb, so freeing a packet on any path also lets go of
// the sender's identity and files. The references move into a local cookie and the packet's fields
// are cleared first, which leaves scm_destroy as their single release.
void unix_destruct_scm(struct skbuff *skb)
{
	struct scm_cookie scm = {};
	scm.pid = UNIXCB(skb)->pid;
	scm.cred = UNIXCB(skb)->cred;
	UNIXCB(skb)->pid = nullptr;
	UNIXCB(skb)->cred = nullptr;
	// A receive that already took the files left fp null through unix_detach_fds. Otherwise they
	// are still counted as in flight and must be taken out before the cookie drops them.
	if (UNIXCB(skb)->fp)
		unix_detach_fds(&scm, skb);
	// Drops the pid, the credentials and any files still held.
	scm_destroy(&scm);
	// Comes last: it returns the packet's memory to the send buffer that sock_alloc_send_skb
	// charged.
	sock_wfree(skb);
}

// The send's credentials and, when asked, its files onto the packet: the
// deepest recursion level among the files, or an error.
int unix_scm_to_skb(struct scm_cookie *scm, struct skbuff *skb, bool send_fds)
{
	// Stays 0 when no files are attached. The senders add 1 to the result, so plain data counts as
	// level 1, and a passed socket at level 2 puts its receiver at level 3.
	int err = 0;
	UNIXCB(skb)->pid = get_pid(scm->pid);
	UNIXCB(skb)->cred = scm->cred ? get_cred(scm->cred) : nullptr;
	UNIXCB(skb)->fp = nullptr;
	if (scm->fp && send_fds)
		err = unix_attach_fds(scm, skb);
	// Set even when attaching failed: the pid and credential references are on the packet by now,
	// and the caller's kfree_skb releases them through this destructor.
	skb->destructor = unix_destruct_scm;
	return err;
}

// A receive's cookie takes the packet's sender, as the receiver sees it.
void unix_set_scm_cred(struct scm_cookie *scm, struct pid *pid, const struct cred *cred)
{
	// The cookie takes references of its own, because the packet's are dropped when it is freed.
	// pid_vnr numbers the pid in the namespace of the calling task, so this has to run in the
	// receiver.
	scm->pid = get_pid(pid);
	scm->cred = cred ? get_cred(cred) : nullptr;
	scm->creds.pid = (u32)pid_vnr(pid);
	scm->creds.uid = cred ? cred->euid : 0;
	scm->creds.gid = cred ? cred->egid : 0;
}

// An unbound sender has no address record and leaves the length at 0, which is how the receiver
// sees an anonymous peer. msg_name needs room for the whole address, since nothing is cut here.
void unix_copy_addr(struct msghdr *msg, struct sock *sk)
{
	struct unix_sock *u = unix_sk(sk);
	msg->msg_namelen = 0;
	if (u->addr) {
		msg->msg_namelen = u->addr->len;
		memcpy(msg->msg_name, &u->addr->name, u->addr->len);
	}
}

// other may take packets from sk: it is unconnected or connected to sk.
bool unix_may_send(struct sock *sk, struct sock *other) { return !unix_peer(other) || unix_peer(other) == sk; }

// Sleeps until the stream has data, an error, a receive shutdown, a signal or no time left, and
// returns the remaining time. It does not say which of these happened, so unix_stream_recvmsg
// looks at the queue again.
long unix_stream_data_wait(struct sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	unix_state_lock(sk);
	for (;;) {
		// Joining the wait queue before testing the conditions means that a wake-up arriving
		// between the test and schedule_timeout is not lost.
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		if (!skb_queue_empty(&sk->receive_queue) || sk->err || (sk->shutdown & RCV_SHUTDOWN) ||
		    signal_pending(get_current()) || !timeo)
			break;
		set_bit(SOCK_ASYNC_WAITDATA, &sk->socket->flags);
		// The state lock cannot be held while sleeping, and a sender needs the same lock on this
		// socket to queue its packet.
		unix_state_unlock(sk);
		timeo = schedule_timeout(timeo);
		unix_state_lock(sk);
		clear_bit(SOCK_ASYNC_WAITDATA, &sk->socket->flags);
	}
	finish_wait(sk->sleep, &wait);
	unix_state_unlock(sk);
	return timeo;
}

// The receive's end for its control data: delivered when something was
// read, else only released.
void unix_finish_scm(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, int flags, bool deliver)
{
	if (deliver)
		scm_recv(sock, msg, scm, flags);
	else
		scm_destroy(scm);
}

// What every send does first: wait out a collector run, take the sender's
// credentials and control messages, refuse out-of-band data. On an error
// the cookie holds nothing.
int unix_send_begin(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm)
{
	wait_for_unix_gc();
	int err = scm_send(sock, msg, scm);
	if (err < 0)
		return err;
	// By now scm_send has filled the cookie, so this refusal has to release it; the earlier return
	// relies on a failed scm_send leaving nothing behind.
	if (msg->msg_flags & MSG_OOB) {
		scm_destroy(scm);
		return -EOPNOTSUPP;
	}
	return 0;
}

// The events of the receiving side both polls share.
unsigned int unix_poll_input(const struct sock *sk)
{
	unsigned int mask = 0;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP;
	// A receive shutdown counts as readable, because a read then returns at once with end of input
	// instead of blocking.
	if (!skb_queue_empty(&sk->receive_queue) || (sk->shutdown & RCV_SHUTDOWN))
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

} // namespace

extern "C" {

long unix_wait_for_peer(struct sock *other, long timeo)
{
	struct unix_sock *u = unix_sk(other);
	DEFINE_WAIT(wait);
	// The wait is joined while other's lock is still held and before the queue is tested, so a
	// reader making room after the unlock still wakes us. Being exclusive, one wake-up from
	// unix_dgram_recvmsg rouses one sender rather than all of them.
	prepare_to_wait_exclusive(&u->peer_wait, &wait, TASK_INTERRUPTIBLE);
	bool sched = !sock_flag(other, SOCK_DEAD) && !(other->shutdown & RCV_SHUTDOWN) && unix_recvq_full(other);
	unix_state_unlock(other);
	// When other has died, shut down or gained room there is no sleep and timeo comes back
	// unchanged. The caller must check other afresh either way.
	if (sched)
		timeo = schedule_timeout(timeo);
	finish_wait(&u->peer_wait, &wait);
	return timeo;
}

void unix_write_space(struct sock *sk)
{
	// The callback lock covers both the test of sk->sleep, which may be null, and its use.
	read_lock(&sk->callback_lock);
	if (unix_writable(sk)) {
		if (sk->sleep && waitqueue_active(sk->sleep))
			__wake_up_sync(sk->sleep, TASK_INTERRUPTIBLE, 1);
		sk_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
	}
	read_unlock(&sk->callback_lock);
}

// Builds the whole packet before touching the receiver, then loops through restart until it is
// queued or refused. From the lookup on, other carries one reference, which ends either after
// delivery or at out; scm is released on every path.
int unix_dgram_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct net_namespace *net = sock_net(sk);
	struct unix_sock *u = unix_sk(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)msg->msg_name;
	struct sock *other = nullptr;
	struct skbuff *skb = nullptr;
	struct scm_cookie scm = {};
	unsigned hash = 0;
	int namelen = 0;
	int max_level;
	long timeo;

	int err = unix_send_begin(sock, msg, &scm);
	if (err < 0)
		return err;

	if (msg->msg_namelen) {
		err = unix_mkname(sunaddr, msg->msg_namelen, &hash);
		if (err < 0)
			goto out;
		namelen = err;
	} else {
		// Without a destination the connected peer is used. A null sunaddr also tells the restart
		// step that there is no name to look up again.
		sunaddr = nullptr;
		err = -ENOTCONN;
		other = unix_peer_get(sk);
		if (!other)
			goto out;
	}

	// A sender that asked for credentials is given an automatic name, so that receivers have an
	// address to answer.
	if (test_bit(SOCK_PASSCRED, &sock->flags) && !u->addr) {
		err = unix_autobind(sock);
		if (err)
			goto out;
	}

	// With a send buffer of 4096 the largest datagram is 4064 bytes; 4065 is refused. A datagram
	// is never split.
	err = -EMSGSIZE;
	if (len > (size_t)(sk->sndbuf - UNIX_DGRAM_OVERHEAD))
		goto out;

	skb = sock_alloc_send_skb(sk, len, msg->msg_flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto out;
	err = unix_scm_to_skb(&scm, skb, true);
	if (err < 0)
		goto out_free;
	max_level = err + 1;
	err = memcpy_fromiovec(skb_put(skb, len), msg, len);
	if (err)
		goto out_free;

	timeo = sock_sndtimeo(sk, msg->msg_flags & MSG_DONTWAIT);

restart:
	if (!other) {
		err = -ECONNRESET;
		if (!sunaddr)
			goto out_free;
		other = unix_find_other(net, sunaddr, namelen, sk->type, hash, &err);
		if (!other)
			goto out_free;
	}

	// Death, shutdown, peer and queue length are all judged under this lock, and the packet is
	// queued under it too, so none of them can change in between.
	unix_state_lock(other);
	err = -EPERM;
	if (!unix_may_send(sk, other))
		goto out_unlock;

	if (sock_flag(other, SOCK_DEAD)) {
		// The name may have been bound again: look it up afresh, unless
		// the dead one was our connected peer.
		unix_state_unlock(other);
		// Drops the reference from the lookup. Below, the old pointer is only compared with our
		// peer; if it matches, the connection's own reference is still there to be put separately.
		sock_put(other);
		err = 0;
		unix_state_lock(sk);
		if (unix_peer(sk) == other) {
			u->peer = nullptr;
			unix_state_unlock(sk);
			unix_dgram_disconnected(sk, other);
			sock_put(other);
			err = -ECONNREFUSED;
		} else {
			unix_state_unlock(sk);
		}
		other = nullptr;
		if (err)
			goto out_free;
		goto restart;
	}

	err = -EPIPE;
	if (other->shutdown & RCV_SHUTDOWN)
		goto out_unlock;

	// A peer connected back to us is exempt from the backlog limit. For the others,
	// unix_wait_for_peer drops the lock, so everything is checked again from restart.
	if (unix_peer(other) != sk && unix_recvq_full(other)) {
		if (!timeo) {
			err = -EAGAIN;
			goto out_unlock;
		}
		timeo = unix_wait_for_peer(other, timeo);
		err = sock_intr_errno(timeo);
		if (signal_pending(get_current()))
			goto out_free;
		goto restart;
	}

	skb_queue_tail(&other->receive_queue, skb);
	// Raised under the receiver's state lock and never lowered here; unix_stream_recvmsg resets it
	// once a stream's queue is empty.
	if (max_level > unix_sk(other)->recursion_level)
		unix_sk(other)->recursion_level = (u8)max_level;
	unix_state_unlock(other);
	other->data_ready(other, (int)len);
	sock_put(other);
	scm_destroy(&scm);
	return (int)len;

out_unlock:
	unix_state_unlock(other);
out_free:
	kfree_skb(skb);
out:
	if (other)
		sock_put(other);
	scm_destroy(&scm);
	return err;
}

// Cuts the data into packets and queues them one by one on the peer. An error after the first
// packet is hidden behind the count already sent, and the caller meets it on the next call.
int unix_stream_sendmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	struct sock *other = nullptr;
	struct scm_cookie scm = {};
	struct skbuff *skb;
	size_t sent = 0;
	bool fds_sent = false;
	int max_level;

	int err = unix_send_begin(sock, msg, &scm);
	if (err < 0)
		return err;

	if (msg->msg_namelen) {
		err = sk->state == TCP_ESTABLISHED ? -EISCONN : -EOPNOTSUPP;
		goto out_err;
	}
	err = -ENOTCONN;
	// No reference is taken, so unlike the datagram send no exit path here puts other.
	other = unix_peer(sk);
	if (!other)
		goto out_err;

	if (sk->shutdown & SEND_SHUTDOWN)
		goto pipe_err;

	while (sent < len) {
		// With a send buffer of 16384 the limit is 8192 - 64 = 8128, so 20000 bytes go out as
		// 8128, 8128 and 3744. A buffer of 65536 would allow 32704, which the fixed maximum cuts
		// to 15936.
		int size = (int)(len - sent);
		// Half the send buffer per packet keeps two in flight.
		if (size > (sk->sndbuf >> 1) - 64)
			size = (sk->sndbuf >> 1) - 64;
		if (size > UNIX_STREAM_MAX_PACKET)
			size = UNIX_STREAM_MAX_PACKET;

		skb = sock_alloc_send_skb(sk, size, msg->msg_flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto out_err;
		if (size > skb_tailroom(skb))
			size = skb_tailroom(skb);

		// Descriptors ride on the first packet only.
		err = unix_scm_to_skb(&scm, skb, !fds_sent);
		if (err < 0) {
			kfree_skb(skb);
			goto out_err;
		}
		max_level = err + 1;
		fds_sent = true;

		err = memcpy_fromiovec(skb_put(skb, size), msg, size);
		if (err) {
			kfree_skb(skb);
			goto out_err;
		}

		unix_state_lock(other);
		if (sock_flag(other, SOCK_DEAD) || (other->shutdown & RCV_SHUTDOWN)) {
			unix_state_unlock(other);
			kfree_skb(skb);
			goto pipe_err;
		}
		skb_queue_tail(&other->receive_queue, skb);
		if (max_level > unix_sk(other)->recursion_level)
			unix_sk(other)->recursion_level = (u8)max_level;
		unix_state_unlock(other);
		other->data_ready(other, size);
		sent += size;
	}
	scm_destroy(&scm);
	return (int)sent;

// SIGPIPE is raised only when nothing was sent. If one packet of 8128 bytes got through, the call
// returns 8128 without a signal.
pipe_err:
	if (sent == 0 && !(msg->msg_flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, get_current(), 0);
	err = -EPIPE;
out_err:
	scm_destroy(&scm);
	return sent ? (int)sent : err;
}

int unix_seqpacket_sendmsg(struct kiocb *kiocb, struct socket *sock, struct msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	int err = sock_error(sk);
	if (err)
		return err;
	if (sk->state != TCP_ESTABLISHED)
		return -ENOTCONN;
	// The peer is the only destination.
	msg->msg_namelen = 0;
	return unix_dgram_sendmsg(kiocb, sock, msg, len);
}

int unix_dgram_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	struct scm_cookie scm = {};
	int noblock = flags & MSG_DONTWAIT;
	int err = -EOPNOTSUPP;
	if (flags & MSG_OOB)
		return err;

	msg->msg_namelen = 0;
	mutex_lock(&u->readlock);
	struct skbuff *skb = skb_recv_datagram(sk, flags, noblock, &err);
	if (!skb) {
		unix_state_lock(sk);
		// A sequenced-packet socket whose peer is gone is at end of input.
		if (sk->type == SOCK_SEQPACKET && err == -EAGAIN && (sk->shutdown & RCV_SHUTDOWN))
			err = 0;
		unix_state_unlock(sk);
		goto out_unlock;
	}

	// Room for one more sender.
	wake_up_interruptible(&u->peer_wait);

	if (msg->msg_name)
		unix_copy_addr(msg, skb->sk);

	// A 100-byte datagram read into 60 bytes returns 60 with MSG_TRUNC set, and the other 40 bytes
	// are gone unless this was a peek.
	if (size > skb->len)
		size = skb->len;
	else if (size < skb->len)
		msg->msg_flags |= MSG_TRUNC;

	err = memcpy_toiovec(msg, skb->data, (int)size);
	if (err)
		goto out_free;

	unix_set_scm_cred(&scm, UNIXCB(skb)->pid, UNIXCB(skb)->cred);
	if (!(flags & MSG_PEEK)) {
		if (UNIXCB(skb)->fp)
			unix_detach_fds(&scm, skb);
	} else if (UNIXCB(skb)->fp) {
		// A peek hands out copies; the packet keeps its own.
		scm.fp = scm_fp_dup(UNIXCB(skb)->fp);
	}
	err = (int)size;
	scm_recv(sock, msg, &scm, flags);

out_free:
	skb_free_datagram(sk, skb);
out_unlock:
	mutex_unlock(&u->readlock);
	return err;
}

int unix_seqpacket_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	if (sock->sk->state != TCP_ESTABLISHED)
		return -ENOTCONN;
	return unix_dgram_recvmsg(iocb, sock, msg, size, flags);
}

int unix_stream_recvmsg(struct kiocb *iocb, struct socket *sock, struct msghdr *msg, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	struct unix_sock *u = unix_sk(sk);
	struct sockaddr_un *sunaddr = (struct sockaddr_un *)msg->msg_name;
	struct scm_cookie scm = {};
	bool check_creds = false;
	int copied = 0;
	int err = -EINVAL;

	if (sk->state != TCP_ESTABLISHED)
		return err;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;

	int target = sock_rcvlowat(sk, flags & MSG_WAITALL, (int)size);
	long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
	msg->msg_namelen = 0;

	// Readers take turns on readlock, which keeps the bytes of one read together. The state lock
	// nests inside it and is held just for the dequeue and the empty-queue checks.
	mutex_lock(&u->readlock);
	do {
		unix_state_lock(sk);
		struct skbuff *skb = skb_dequeue(&sk->receive_queue);
		if (!skb) {
			// An empty queue holds no passed sockets, so the nesting depth starts over.
			unix_sk(sk)->recursion_level = 0;
			if (copied >= target)
				err = 0;
			else if ((err = sock_error(sk)) == 0 && !(sk->shutdown & RCV_SHUTDOWN))
				err = 1; // nothing stops us: wait
			unix_state_unlock(sk);
			if (err <= 0)
				break;
			err = -EAGAIN;
			if (!timeo)
				break;
			// Released for the sleep so that other readers can proceed. One of them may take the
			// new data, hence the fresh dequeue after waking.
			mutex_unlock(&u->readlock);
			timeo = unix_stream_data_wait(sk, timeo);
			mutex_lock(&u->readlock);
			if (signal_pending(get_current())) {
				err = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		unix_state_unlock(sk);

		if (check_creds) {
			// Bytes of two writers are never merged into one read.
			if (UNIXCB(skb)->pid != scm.pid || UNIXCB(skb)->cred != scm.cred) {
				skb_queue_head(&sk->receive_queue, skb);
				break;
			}
		} else {
			unix_set_scm_cred(&scm, UNIXCB(skb)->pid, UNIXCB(skb)->cred);
			check_creds = true;
		}

		if (sunaddr) {
			unix_copy_addr(msg, skb->sk);
			sunaddr = nullptr;
		}

		int chunk = (int)skb->len < (int)size ? (int)skb->len : (int)size;
		if (memcpy_toiovec(msg, skb->data, chunk)) {
			// The packet returns to the head to keep stream order. Bytes copied from earlier
			// packets still count as success; -EFAULT is reported only if there were none.
			skb_queue_head(&sk->receive_queue, skb);
			if (!copied)
				copied = -EFAULT;
			break;
		}
		copied += chunk;
		size -= chunk;

		if (!(flags & MSG_PEEK)) {
			// Reading 60 bytes of a 100-byte packet leaves 40 at the head of the queue. The files
			// go with the first bytes taken, so the remainder carries none.
			skb_pull(skb, chunk);
			if (UNIXCB(skb)->fp)
				unix_detach_fds(&scm, skb);
			if (skb->len) {
				skb_queue_head(&sk->receive_queue, skb);
				break;
			}
			consume_skb(skb);
			// Descriptors end a read: they belong with their bytes.
			if (scm.fp)
				break;
		} else {
			if (UNIXCB(skb)->fp)
				scm.fp = scm_fp_dup(UNIXCB(skb)->fp);
			skb_queue_head(&sk->receive_queue, skb);
			break;
		}
	} while (size);
	mutex_unlock(&u->readlock);

	unix_finish_scm(sock, msg, &scm, flags, copied > 0);
	// Any bytes copied win over err, so a timeout or signal after a partial read returns the
	// count.
	return copied ? copied : err;
}

unsigned int unix_stream_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	struct sock *sk = sock->sk;
	poll_wait(file, sk->sleep, wait);
	unsigned int mask = unix_poll_input(sk);
	if (sk->err)
		mask |= POLLERR;
	// A connection-based socket in the closed state, including one not yet connected, polls as
	// hung up.
	if ((sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) && sk->state == TCP_CLOSE)
		mask |= POLLHUP;
	if (unix_writable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	return mask;
}

unsigned int unix_dgram_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	struct sock *sk = sock->sk;
	poll_wait(file, sk->sleep, wait);
	unsigned int mask = unix_poll_input(sk);
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR;
	if (sk->type == SOCK_SEQPACKET && sk->state == TCP_CLOSE)
		mask |= POLLHUP;

	bool writable = unix_writable(sk);
	if (writable) {
		struct sock *other = unix_peer_get(sk);
		if (other) {
			// A peer that is not connected back bounds what we may queue.
			if (unix_peer(other) != sk) {
				poll_wait(file, &unix_sk(other)->peer_wait, wait);
				if (unix_recvq_full(other))
					writable = false;
			}
			sock_put(other);
		}
	}
	// The flag is set only when the poller was not told it can write, and records that it found no
	// space.
	if (writable)
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		set_bit(SOCK_ASYNC_NOSPACE, &sk->socket->flags);
	return mask;
}
}
