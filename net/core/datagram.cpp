// The receive road of datagram-style sockets: take or peek the next packet,
// waiting when allowed, copy it to the caller's vector (summing on the way
// where needed) and free it; their poll mask; checksum completion.
#include <orvane/skbuff.h>
#include <orvane/netdevice.h>
#include <orvane/net.h>
#include <orvane/socket.h>
#include <orvane/uio.h>
#include <orvane/poll.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/highmem.h>
#include <orvane/spinlock.h>
#include <orvane/uaccess.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/checksum.h>
#include <net/sock.h>
#include <net/skb_walk.h>

extern "C" {

// Serves the receive side of packet sockets. __skb_recv_datagram takes the head of the receive
// queue, or with MSG_PEEK only adds a reference to it, and sleeps in wait_for_packet while the
// queue is empty and time remains. The caller copies the payload through one of the iovec helpers,
// which give skb_walk a copy operation to run on each piece, and then ends with skb_free_datagram,
// or skb_kill_datagram for a packet it rejects. The queue lock, taken with interrupts off, guards
// peeking and unlinking.
static bool connection_based(const struct sock *sk) { return sk->type == SOCK_SEQPACKET || sk->type == SOCK_STREAM; }

// Woken only for readable or error events (or an event-less wake-up).
static int receiver_wake_function(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	// key carries the poll bits of the wake-up. A pure POLLOUT wake returns 0 here, so this
	// exclusive waiter stays queued and does not use up a wake-up meant for a reader.
	unsigned long bits = (unsigned long)key;
	if (bits && !(bits & (POLLIN | POLLERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// One wait for a packet; non-zero ends the receive with *err.
static int wait_for_packet(struct sock *sk, int *err, long *timeo)
{
	DEFINE_WAIT_FUNC(wait, receiver_wake_function);
	int error;
	// Queueing before the checks below closes the race with a sender: a packet that arrives after
	// the queue test still wakes this task, and schedule_timeout returns at once.
	prepare_to_wait_exclusive(sk->sleep, &wait, TASK_INTERRUPTIBLE);

	if ((error = sock_error(sk)) != 0)
		goto out_err;
	if (!skb_queue_empty(&sk->receive_queue))
		goto out;
	if (sk->shutdown & RCV_SHUTDOWN) {
		*err = 0;
		// Shutdown ends the receive without an error: the non-zero return stops the caller's loop
		// while *err stays 0, which reads as end of data.
		error = 1;
		goto out;
	}
	error = -ENOTCONN;
	if (connection_based(sk) && !(sk->state == TCP_ESTABLISHED || sk->state == TCP_LISTEN))
		goto out_err;
	if (signal_pending(current)) {
		error = sock_intr_errno(*timeo);
		goto out_err;
	}
	// Zero sends the caller back to look at the queue, even after a timeout; *timeo is then 0, and
	// an empty queue gives -EAGAIN there.
	error = 0;
	*timeo = schedule_timeout(*timeo);
out:
	finish_wait(sk->sleep, &wait);
	return error;
out_err:
	*err = error;
	goto out;
}

// Returns a packet on which the caller holds one reference, or null with *err set. A pending
// socket error is reported before any queued packet. *peeked is written only when a packet was
// found.
struct skbuff *__skb_recv_datagram(struct sock *sk, unsigned int flags, int *peeked, int *err)
{
	int error = sock_error(sk);
	if (error)
		goto no_packet;
	{
		long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
		do {
			u32 cpu_flags;
			spin_lock_irqsave(&sk->receive_queue.lock, cpu_flags);
			struct skbuff *skb = skb_peek(&sk->receive_queue);
			if (skb) {
				*peeked = skb->peeked;
				// A peeked packet stays queued, so the caller needs a reference beside the queue's
				// own; a plain take inherits the queue's reference instead. The peeked value
				// handed out is the one from before this call.
				if (flags & MSG_PEEK) {
					skb->peeked = 1;
					atomic_inc(&skb->users);
				} else {
					__skb_unlink(skb, &sk->receive_queue);
				}
			}
			spin_unlock_irqrestore(&sk->receive_queue.lock, cpu_flags);
			if (skb)
				return skb;
			error = -EAGAIN;
			if (!timeo)
				goto no_packet;
		} while (!wait_for_packet(sk, err, &timeo));
		return nullptr;
	}
no_packet:
	*err = error;
	return nullptr;
}
EXPORT_SYMBOL(__skb_recv_datagram);

struct skbuff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err)
{
	int peeked;
	return __skb_recv_datagram(sk, flags | (noblock ? MSG_DONTWAIT : 0), &peeked, err);
}
EXPORT_SYMBOL(skb_recv_datagram);

// Whole pages of an accounted protocol's forward allocation go back.
static void sk_mem_reclaim_partial(struct sock *sk)
{
	if (sk->prot && sk->prot->memory_allocated && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

void skb_free_datagram(struct sock *sk, struct skbuff *skb)
{
	consume_skb(skb);
	sk_mem_reclaim_partial(sk);
}
EXPORT_SYMBOL(skb_free_datagram);

void skb_free_datagram_locked(struct sock *sk, struct skbuff *skb)
{
	// The reclaim changes the socket's forward allocation, so callers that do not already own the
	// socket come through here.
	lock_sock(sk);
	skb_free_datagram(sk, skb);
	release_sock(sk);
}
EXPORT_SYMBOL(skb_free_datagram_locked);

int skb_kill_datagram(struct sock *sk, struct skbuff *skb, unsigned int flags)
{
	int err = 0;
	// A peeked packet may still be queued, and would be met again by the next receive. It is
	// unlinked only if it is still the head; otherwise another reader may have taken it and
	// -ENOENT is returned. Dropping the queue's reference leaves the caller's, for example 2 to 1,
	// and kfree_skb below drops that one.
	if (flags & MSG_PEEK) {
		err = -ENOENT;
		u32 cpu_flags;
		spin_lock_irqsave(&sk->receive_queue.lock, cpu_flags);
		if (skb == sk->receive_queue.next) {
			__skb_unlink(skb, &sk->receive_queue);
			atomic_dec(&skb->users);
			err = 0;
		}
		spin_unlock_irqrestore(&sk->receive_queue.lock, cpu_flags);
	}
	kfree_skb(skb);
	sk_mem_reclaim_partial(sk);
	return err;
}
EXPORT_SYMBOL(skb_kill_datagram);

unsigned int datagram_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	struct sock *sk = sock->sk;
	poll_wait(file, sk->sleep, wait);
	unsigned int mask = 0;

	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	// A receive shutdown counts as readable, because a read would then return at once instead of
	// sleeping.
	if (!skb_queue_empty(&sk->receive_queue) || (sk->shutdown & RCV_SHUTDOWN))
		mask |= POLLIN | POLLRDNORM;
	if (connection_based(sk)) {
		if (sk->state == TCP_CLOSE)
			mask |= POLLHUP;
		// Still sending the connection request.
		if (sk->state == TCP_SYN_SENT)
			return mask;
	}
	// With no room to write, the flag records that someone is waiting for space.
	if (sock_writeable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		set_bit(SOCK_ASYNC_NOSPACE, &sock->flags);
	return mask;
}
EXPORT_SYMBOL(datagram_poll);

int skb_copy_datagram_iovec(const struct skbuff *skb, int offset, struct msghdr *msg, int len)
{
	auto op = [msg](u8 *p, int n, int) { return memcpy_toiovec(msg, p, n) ? -EFAULT : 0; };
	return skb_walk<true>(skb, offset, len, 0, op);
}
EXPORT_SYMBOL(skb_copy_datagram_iovec);

int skb_copy_datagram_const_iovec(const struct skbuff *skb, int offset, const struct msghdr *msg, int to_offset,
				  int len)
{
	// done is the count of bytes already copied, so each piece lands at to_offset + done. The
	// vector is const and is not advanced, unlike in skb_copy_datagram_iovec.
	auto op = [msg, to_offset](u8 *p, int n, int done) {
		return memcpy_toiovecend(msg, p, to_offset + done, n) ? -EFAULT : 0;
	};
	return skb_walk<true>(skb, offset, len, 0, op);
}
EXPORT_SYMBOL(skb_copy_datagram_const_iovec);

int skb_copy_datagram_from_iovec(struct skbuff *skb, int offset, const struct msghdr *msg, int from_offset, int len)
{
	auto op = [msg, from_offset](u8 *p, int n, int done) {
		return memcpy_fromiovecend(p, msg, from_offset + done, n) ? -EFAULT : 0;
	};
	return skb_walk<true>(skb, offset, len, 0, op);
}
EXPORT_SYMBOL(skb_copy_datagram_from_iovec);

// Copies kernel bytes to a buffer and sums them. A kernel destination
// needs no access check.
static __wsum csum_copy_to_iobuf(const void *src, io_buf dst, int len, __wsum sum, int *err)
{
	if (dst.is_kernel())
		return csum_partial_copy_generic(src, dst.kernel_addr(), len, sum, nullptr, nullptr);
	if (!iobuf_access_ok(dst, len)) {
		*err = -EFAULT;
		return sum;
	}
	return csum_partial_copy_generic(src, (void *)dst.user_addr(), len, sum, nullptr, err);
}

// Copies a range to one buffer while adding to *csump.
static int skb_copy_and_csum_datagram(const struct skbuff *skb, int offset, io_buf to, int len, __wsum *csump)
{
	auto op = [to, csump](u8 *p, int n, int done) {
		int err = 0;
		// Each piece is summed from zero and then folded in at its offset. csum_block_add needs
		// done because the sum works on 16-bit words: after a first piece of 3 bytes, the next
		// starts at an odd offset and its sum must be byte-swapped.
		__wsum piece = csum_copy_to_iobuf(p, to + done, n, 0, &err);
		if (err)
			return -EFAULT;
		*csump = csum_block_add(*csump, piece, done);
		return 0;
	};
	return skb_walk<true>(skb, offset, len, 0, op);
}

__sum16 __skb_checksum_complete_head(struct skbuff *skb, int len)
{
	// skb->csum seeds the sum; a correct packet folds to 0, so non-zero means a bad checksum.
	__sum16 sum = csum_fold(skb_checksum(skb, 0, len, skb->csum));
	if (!sum) {
		// The software sum is good although the device's own sum had not settled the matter, so
		// the device is reported.
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			netdev_rx_csum_fault(skb->dev);
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	return sum;
}
EXPORT_SYMBOL(__skb_checksum_complete_head);

__sum16 __skb_checksum_complete(struct skbuff *skb) { return __skb_checksum_complete_head(skb, (int)skb->len); }
EXPORT_SYMBOL(__skb_checksum_complete);

int skb_copy_and_csum_datagram_iovec(struct skbuff *skb, int hlen, struct msghdr *msg)
{
	struct iovec *iov = msg->msg_iov;
	int chunk = (int)skb->len - hlen;
	if (!chunk)
		return 0;
	// Relies on the vector holding at least one non-empty entry when there is payload to copy.
	while (!iov->iov_len)
		iov++;
	if (iov->iov_len < (size_t)chunk) {
		// The payload spans entries: verify first, then copy plainly.
		if (__skb_checksum_complete(skb))
			return -EINVAL;
		return skb_copy_datagram_iovec(skb, hlen, msg, chunk) ? -EFAULT : 0;
	}
	// The header is summed but not copied, and is read straight from skb->data, so its hlen bytes
	// must lie in the linear part.
	__wsum csum = csum_partial(skb->data, hlen, skb->csum);
	if (skb_copy_and_csum_datagram(skb, hlen, msg_buf(msg, (void *)iov->iov_base), chunk, &csum))
		return -EFAULT;
	if (csum_fold(csum))
		return -EINVAL;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		netdev_rx_csum_fault(skb->dev);
	// The entry moves on only once the sum has proved right. After -EINVAL the vector is as it
	// was, and the caller may reuse it for another packet, though the bad bytes have already
	// reached the buffer.
	iov->iov_len -= chunk;
	iov->iov_base = (char __user *)iov->iov_base + chunk;
	return 0;
}
EXPORT_SYMBOL(skb_copy_and_csum_datagram_iovec);

}
