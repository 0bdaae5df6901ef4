// Waits and wake-ups of connection-oriented sockets around sending: the
// connection, send memory and the close, the stream write-space wake-up,
// send errors and the final purge. The caller holds the socket lock; the
// waits let it go while they sleep.
#include <net/sock.h>
#include <orvane/net.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/random.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/bitops.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/abi/poll.h>
#include <orvane/abi/signal.h>
#include <orvane/abi/socket.h>

namespace {

// Strictly less: a queue that exactly fills sndbuf counts as full.
bool stream_memory_free(const struct sock *sk) { return sk->wmem_queued < sk->sndbuf; }

bool stream_closing(const struct sock *sk)
{
	return sk->state == TCP_FIN_WAIT1 || sk->state == TCP_CLOSING || sk->state == TCP_LAST_ACK;
}

} // namespace

extern "C" {

void sk_stream_write_space(struct sock *sk)
{
	struct socket *sock = sk->socket;
	// Wakes writers only once free space is at least half of what is queued, so they are not woken
	// for every small release. With sndbuf 90000, a queue of 60000 passes (30000 >= 30000) and one
	// of 60002 does not.
	if (sk->sndbuf - sk->wmem_queued >= (sk->wmem_queued >> 1) && sock) {
		clear_bit(SOCK_NOSPACE, &sock->flags);
		if (sk->sleep && waitqueue_active(sk->sleep))
			__wake_up_sync_key(sk->sleep, TASK_INTERRUPTIBLE, 1,
					   (void *)(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND));
		if (sock->fasync_list && !(sk->shutdown & SEND_SHUTDOWN))
			sock_wake_async(sock, SOCK_WAKE_SPACE, POLL_OUT);
	}
}
EXPORT_SYMBOL(sk_stream_write_space);

// Meant for a socket still connecting: one already established on entry gets -EPIPE. Returns 0
// once the connection is up.
int sk_stream_wait_connect(struct sock *sk, long *timeo_p)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// Tested again after each wake-up, so a connection that failed during the sleep reports
		// its own error before the state, timeout and signal checks.
		if (sk->err)
			return sock_error(sk);
		if (sk->state != TCP_SYN_SENT && sk->state != TCP_SYN_RECV)
			return -EPIPE;
		if (!*timeo_p)
			return -EAGAIN;
		if (signal_pending(current))
			return sock_intr_errno(*timeo_p);
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		sk->write_pending++;
		int done = sk_wait_event(sk, timeo_p,
					 !sk->err && (sk->state == TCP_ESTABLISHED || sk->state == TCP_CLOSE_WAIT));
		finish_wait(sk->sleep, &wait);
		sk->write_pending--;
		if (done)
			return 0;
	}
}
EXPORT_SYMBOL(sk_stream_wait_connect);

// Sleeps until the socket leaves the three closing states, the timeout runs out or a signal
// arrives. It returns nothing, so a caller that needs to know which must look at the state.
void sk_stream_wait_close(struct sock *sk, long timeout)
{
	if (!timeout)
		return;
	DEFINE_WAIT(wait);
	do {
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		if (sk_wait_event(sk, &timeout, !stream_closing(sk)))
			break;
	} while (!signal_pending(current) && timeout);
	finish_wait(sk->sleep, &wait);
}
EXPORT_SYMBOL(sk_stream_wait_close);

int sk_stream_wait_memory(struct sock *sk, long *timeo_p)
{
	int err = 0;
	long current_timeo = *timeo_p;
	long vm_wait = 0;
	DEFINE_WAIT(wait);

	// Memory free on entry: the caller was refused under pressure, so
	// back off for a short random time before trying again.
	if (stream_memory_free(sk))
		current_timeo = vm_wait = (long)(random32() % (2 * 100)) + 2;

	for (;;) {
		sk_socket_set_bit(sk, SOCK_ASYNC_NOSPACE);
		prepare_to_wait(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		// Error and shutdown come before the timeout and signal checks, so a dead socket gives
		// -EPIPE even to a non-blocking caller.
		if (sk->err || (sk->shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo_p) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			err = sock_intr_errno(*timeo_p);
			break;
		}
		sk_socket_clear_bit(sk, SOCK_ASYNC_NOSPACE);
		// Free memory ends the wait only when no back-off is pending; vm_wait is cleared after the
		// first sleep, so the next pass can leave here.
		if (stream_memory_free(sk) && !vm_wait)
			break;

		sk_socket_set_bit(sk, SOCK_NOSPACE);
		sk->write_pending++;
		sk_wait_event(sk, &current_timeo,
			      !sk->err && !(sk->shutdown & SEND_SHUTDOWN) && stream_memory_free(sk) && vm_wait);
		sk->write_pending--;

		if (vm_wait) {
			// Turns the back-off into the time actually slept and charges it to the caller's
			// timeout: a back-off of 50 with 20 left means 30 slept, so 1000 becomes 970. An
			// unlimited timeout is not reduced.
			vm_wait -= current_timeo;
			current_timeo = *timeo_p;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT_SOCK && (current_timeo -= vm_wait) < 0)
				current_timeo = 0;
			vm_wait = 0;
		}
		*timeo_p = current_timeo;
	}
	finish_wait(sk->sleep, &wait);
	return err;
}
EXPORT_SYMBOL(sk_stream_wait_memory);

int sk_stream_error(struct sock *sk, int flags, int err)
{
	if (err == -EPIPE) {
		// A more specific pending error replaces -EPIPE, and then no SIGPIPE is sent.
		int pending = sock_error(sk);
		if (pending && pending != -EPIPE)
			return pending;
		if (!(flags & MSG_NOSIGNAL))
			send_sig(SIGPIPE, current, 0);
		return -EPIPE;
	}
	return err;
}
EXPORT_SYMBOL(sk_stream_error);

void sk_stream_kill_queues(struct sock *sk)
{
	skb_queue_purge(&sk->receive_queue);
	skb_queue_purge(&sk->error_queue);
	// The write queue is not purged here; the caller must have emptied it already.
	WARN_ON(!skb_queue_empty(&sk->write_queue));
	// Returns reserved memory before the checks below, which expect both counters to have reached
	// zero.
	if (sk->prot->memory_allocated && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
	WARN_ON(sk->wmem_queued);
	WARN_ON(sk->forward_alloc);
}
EXPORT_SYMBOL(sk_stream_kill_queues);

} // extern "C"
