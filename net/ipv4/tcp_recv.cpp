// net/ipv4/tcp_recv.cpp: what an application reaches on a TCP socket
// besides sending and closing: reading (urgent data, peeking, the prequeue
// handshake with the receive path), the read-actor interface splicing
// uses, the window-update ACK after reading, the TCP-level options with the
// connection information, the ioctls and polling.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/hardirq.h>
#include <orvane/kernel.h>
#include <orvane/net.h>
#include <orvane/poll.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/skbuff.h>
#include <orvane/socket.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/poll.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/termios.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/tcp.h>

namespace {

// Readable data lies in sk->receive_queue between tp->read_seq and tp->rcv_nxt. The two read
// loops, tcp_recvmsg and tcp_read_sock, find the packet holding the next sequence number, hand its
// bytes on, move read_seq and free packets that are used up. When the queue runs dry, tcp_recvmsg
// may register itself in tp->ucopy so that the receive path copies straight into its vector; it
// has to take itself out again before returning. tcp_after_read_ack then decides whether the room
// made is worth an ACK. tcp_read_sock takes no lock itself and relies on its caller, as
// tcp_splice_read does, to hold the socket.
constexpr int MAX_DEFER_TIMEOUT = 120; // seconds, the cap of one retransmission
constexpr int DEFER_FIRST_TIMEOUT = 3;
constexpr int MAX_TCP_KEEPIDLE_SECS = 32767;
constexpr int MAX_TCP_COUNT = 127;

// Turns the state into a bit so that one test covers several states; masks are built by or-ing
// TCPF() values.
bool state_in(const struct sock *sk, int mask) { return (1 << sk->state) & mask; }
#define TCPF(s) (1 << (s))

// The unlink takes no queue lock, so the caller must own the socket. The packet is gone
// afterwards, so its header and length have to be read before this call.
void eat(struct sock *sk, struct skbuff *skb)
{
	__skb_unlink(skb, &sk->receive_queue);
	__kfree_skb(skb);
}

// Bytes the message's vector still has room for.
size_t iov_room(const struct msghdr *msg)
{
	size_t n = 0;
	for (size_t i = 0; i < msg->msg_iovlen; i++)
		n += msg->msg_iov[i].iov_len;
	return n;
}

// The packet holding seq, with seq's offset in it (a FIN packet even when
// seq is just past its data).
struct skbuff *skb_at(struct sock *sk, u32 seq, u32 *off)
{
	struct skbuff *skb;
	skb_queue_walk(&sk->receive_queue, skb) {
		// A packet at seq 1000 with 100 bytes gives offset 40 for seq 1040 and matches. For seq
		// 1100 the offset is 100, which matches only if the packet carries a FIN. A SYN uses up
		// one number before the data, hence the decrement.
		u32 offset = seq - TCP_SKB_CB(skb)->seq;
		if (tcp_hdr(skb)->syn)
			offset--;
		if (offset < skb->len || tcp_hdr(skb)->fin) {
			*off = offset;
			return skb;
		}
	}
	return nullptr;
}

int recv_urgent(struct sock *sk, struct msghdr *msg, int len, int flags)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// With SOCK_URGINLINE the byte belongs to the normal stream, so it cannot be fetched here.
	// TCP_URG_READ means an earlier call already took it.
	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_state || tp->urg_state == TCP_URG_READ)
		return -EINVAL;
	if (sk->state == TCP_CLOSE && !sock_flag(sk, SOCK_DONE))
		return -ENOTCONN;
	if (tp->urg_state & TCP_URG_VALID) {
		// The low eight bits of urg_state hold the urgent byte itself, the flags sit above them,
		// so the cast extracts the data.
		unsigned char c = (unsigned char)tp->urg_state;
		if (!(flags & MSG_PEEK))
			tp->urg_state = TCP_URG_READ;
		msg->msg_flags |= MSG_OOB;
		if (len > 0) {
			if (!(flags & MSG_TRUNC) && memcpy_toiovec(msg, &c, 1))
				return -EFAULT;
			return 1;
		}
		// No room was given, so the caller learns through MSG_TRUNC that a byte was there.
		msg->msg_flags |= MSG_TRUNC;
		return 0;
	}
	if (sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN))
		return 0;
	// Never wait for the urgent byte: it may never come.
	return -EAGAIN;
}

// Seconds of deferral to a retransmission count of the SYN-ACK, and back.
u8 secs_to_retrans(int seconds)
{
	if (seconds <= 0)
		return 0;
	// Adds up the waits 3, 6, 12 and so on, each capped at 120, until they cover the request. For
	// 10 seconds the sums are 3, 9 and 21, so the result is 3. The count stops at 255, the most a
	// u8 holds.
	int timeout = DEFER_FIRST_TIMEOUT, period = timeout;
	u8 res = 1;
	while (seconds > period && res < 255) {
		res++;
		timeout <<= 1;
		if (timeout > MAX_DEFER_TIMEOUT)
			timeout = MAX_DEFER_TIMEOUT;
		period += timeout;
	}
	return res;
}

// The inverse of secs_to_retrans, rounded up to a whole number of waits: a request of 10 seconds
// is stored as 3 and reads back as 3 + 6 + 12 = 21. Zero must leave early, since the pre-decrement
// in the loop would wrap it to 255.
int retrans_to_secs(u8 retrans)
{
	if (!retrans)
		return 0;
	int timeout = DEFER_FIRST_TIMEOUT, period = timeout;
	while (--retrans) {
		timeout <<= 1;
		if (timeout > MAX_DEFER_TIMEOUT)
			timeout = MAX_DEFER_TIMEOUT;
		period += timeout;
	}
	return period;
}

void push_now(struct sock *sk)
{
	// Without an unsent segment there is nothing to push, and the MSS need not be worked out.
	if (tcp_send_head(sk))
		tcp_push_pending(sk, tcp_current_send_mss(sk), tcp_sk(sk)->nagle_bits);
}

// Options that take an int, under the socket lock.
int set_int_option(struct sock *sk, int optname, int val)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	switch (optname) {
	case TCP_MAXSEG:
		if (val < TCP_MIN_MSS || val > MAX_TCP_WINDOW)
			return -EINVAL;
		tp->rx_opt.user_mss = (u16)val;
		return 0;
	case TCP_NODELAY:
		if (val) {
			// TCP_NAGLE_OFF stays until the option is cleared, while TCP_NAGLE_PUSH is good for
			// what is queued now: tcp_queue_new_segment drops it with the next new segment.
			tp->nagle_bits |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
			push_now(sk);
		} else {
			tp->nagle_bits &= ~TCP_NAGLE_OFF;
		}
		return 0;
	case TCP_CORK:
		if (val) {
			tp->nagle_bits |= TCP_NAGLE_CORK;
		} else {
			// Uncorking sends the partial segment held back so far. If TCP_NODELAY is also on, the
			// push bit is set again, as it may have been dropped by segments queued while corked.
			tp->nagle_bits &= ~TCP_NAGLE_CORK;
			if (tp->nagle_bits & TCP_NAGLE_OFF)
				tp->nagle_bits |= TCP_NAGLE_PUSH;
			push_now(sk);
		}
		return 0;
	case TCP_KEEPIDLE:
		if (val < 1 || val > MAX_TCP_KEEPIDLE_SECS)
			return -EINVAL;
		tp->keepalive_time = (u32)val * 1000;
		// A running timer was set from the old idle time, so it is restarted with what remains of
		// the new one. With 60 seconds set and the last ACK 45000 ms ago, 15000 ms are left; if
		// more than the new time has passed, the timer gets 0.
		if (sock_flag(sk, SOCK_KEEPOPEN) && !state_in(sk, TCPF(TCP_CLOSE) | TCPF(TCP_LISTEN))) {
			u32 elapsed = tcp_time_stamp() - tp->ack_rcv_time;
			long left = elapsed < tp->keepalive_time ? (long)(tp->keepalive_time - elapsed) : 0;
			inet_csk_reset_keepalive_timer(sk, (unsigned long)left);
		}
		return 0;
	case TCP_KEEPINTVL:
		if (val < 1 || val > MAX_TCP_KEEPIDLE_SECS)
			return -EINVAL;
		tp->keepalive_intvl = (u32)val * 1000;
		return 0;
	case TCP_KEEPCNT:
		if (val < 1 || val > MAX_TCP_COUNT)
			return -EINVAL;
		tp->keepalive_probes = (u8)val;
		return 0;
	case TCP_SYNCNT:
		if (val < 1 || val > MAX_TCP_COUNT)
			return -EINVAL;
		icsk->syn_retries = (u8)val;
		return 0;
	case TCP_LINGER2:
		// Three cases share the field: -1 for any negative value, 0 for the system default, else
		// milliseconds. With sysctl_tcp_fin_timeout at 60000, a value of 30 stores 30000, and 90
		// exceeds the limit of 60 and stores 0, which get_int_option reports as 60.
		if (val < 0)
			tp->linger2 = -1;
		else if (val > sysctl_tcp_fin_timeout / 1000)
			tp->linger2 = 0;
		else
			tp->linger2 = val * 1000;
		return 0;
	case TCP_DEFER_ACCEPT:
		inet_csk(sk)->accept_queue.rskq_defer_accept = secs_to_retrans(val);
		return 0;
	case TCP_WINDOW_CLAMP:
		if (!val) {
			// The clamp can be removed only while the socket is closed. Other values are raised to
			// at least SOCK_MIN_RCVBUF / 2.
			if (sk->state != TCP_CLOSE)
				return -EINVAL;
			tp->window_clamp = 0;
		} else {
			tp->window_clamp = val < SOCK_MIN_RCVBUF / 2 ? SOCK_MIN_RCVBUF / 2 : (u32)val;
		}
		return 0;
	case TCP_QUICKACK:
		if (!val) {
			icsk->ack.ack_pingpong = 1;
		} else {
			icsk->ack.ack_pingpong = 0;
			if (state_in(sk, TCPF(TCP_ESTABLISHED) | TCPF(TCP_CLOSE_WAIT)) && inet_csk_ack_scheduled(sk)) {
				// Marking the pending ACK as pushed and passing a copied count of 1 lets the
				// emptied-buffer test in tcp_after_read_ack succeed, so the ACK goes out now if no
				// received data is held. An even value such as 2 then goes back to delayed ACKs,
				// while an odd one stays in quick mode.
				icsk->ack.ack_pending |= ICSK_ACK_PUSHED;
				tcp_after_read_ack(sk, 1);
				if (!(val & 1))
					icsk->ack.ack_pingpong = 1;
			}
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int get_int_option(struct sock *sk, int optname, int *val)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	switch (optname) {
	case TCP_MAXSEG:
		*val = (int)tp->send_mss;
		// Before a connection exists there may be no MSS in use yet, so the value the user asked
		// for is reported instead.
		if (!*val && state_in(sk, TCPF(TCP_CLOSE) | TCPF(TCP_LISTEN)))
			*val = tp->rx_opt.user_mss;
		return 0;
	case TCP_NODELAY:
		*val = !!(tp->nagle_bits & TCP_NAGLE_OFF);
		return 0;
	case TCP_CORK:
		*val = !!(tp->nagle_bits & TCP_NAGLE_CORK);
		return 0;
	case TCP_KEEPIDLE:
		*val = keepalive_time_when(tp) / 1000;
		return 0;
	case TCP_KEEPINTVL:
		*val = keepalive_intvl_when(tp) / 1000;
		return 0;
	case TCP_KEEPCNT:
		*val = keepalive_probes(tp);
		return 0;
	case TCP_SYNCNT:
		*val = icsk->syn_retries ? icsk->syn_retries : sysctl_tcp_syn_retries;
		return 0;
	case TCP_LINGER2:
		*val = tp->linger2;
		if (*val >= 0)
			*val = (*val ? *val : sysctl_tcp_fin_timeout) / 1000;
		return 0;
	case TCP_DEFER_ACCEPT:
		*val = retrans_to_secs(inet_csk(sk)->accept_queue.rskq_defer_accept);
		return 0;
	case TCP_WINDOW_CLAMP:
		*val = (int)tp->window_clamp;
		return 0;
	case TCP_QUICKACK:
		*val = !icsk->ack.ack_pingpong;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

// Writes the clamped length, then len bytes of value.
int put_option(io_buf optval, io_buf optlen, const void *value, int len)
{
	if (copy_to_iobuf(optlen, &len, sizeof(len)))
		return -EFAULT;
	if (copy_to_iobuf(optval, value, (unsigned long)len))
		return -EFAULT;
	return 0;
}

// Ticks are milliseconds here. The product fits in 32 bits up to 4294967 ticks, and callers with
// scaled values shift only after this conversion so as to keep the precision.
u32 ticks_to_usecs(u32 ticks) { return ticks * 1000; }

// Drains the prequeue into the installed reader; the bytes copied directly.
int drain_counted(struct sock *sk, int *len)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	// The receive path lowers reader_len by what it copies into the reader's vector, so the drop
	// across the drain is the number of bytes delivered. Packets it queued instead do not count
	// and are found by the next queue walk.
	int before_len = tp->ucopy.reader_len;
	tcp_drain_prequeue(sk);
	int chunk = before_len - tp->ucopy.reader_len;
	if (chunk <= 0)
		return 0;
	NET_ADD_STATS_USER(sock_net(sk), NET_MIB_TCPDIRECTCOPYFROMPREQUEUE, chunk);
	*len -= chunk;
	return chunk;
}

} // namespace

extern "C" {

// Called with the socket locked after data was taken, or before sleeping for more. It sends an ACK
// if one is overdue or if the reader freed enough buffer for the peer to be told of a larger
// window.
void tcp_after_read_ack(struct sock *sk, int copied)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	bool time_to_ack = false;
	struct skbuff *skb = skb_peek(&sk->receive_queue);
	if (skb && !before(tp->read_seq, TCP_SKB_CB(skb)->end_seq))
		printk(KERN_INFO "cleanup rbuf bug: copied %X seq %X rcvnxt %X\n", tp->read_seq,
		       TCP_SKB_CB(skb)->end_seq, tp->rcv_nxt);

	if (inet_csk_ack_scheduled(sk)) {
		const u8 pending = icsk->ack.ack_pending;
		// The delayed ACK could not go out while we held the socket, a
		// full segment is unacknowledged, or we emptied the buffer after
		// pushed data and the peer may be waiting for it.
		if (icsk->ack.ack_blocked || tp->rcv_nxt - tp->rcv_wnd_base > icsk->ack.rcv_mss ||
		    (copied > 0 &&
		     ((pending & ICSK_ACK_PUSHED2) || ((pending & ICSK_ACK_PUSHED) && !icsk->ack.ack_pingpong)) &&
		     !atomic_read(&sk->rmem_alloc)))
			time_to_ack = true;
	}
	if (copied > 0 && !time_to_ack && !(sk->shutdown & RCV_SHUTDOWN)) {
		u32 win_now = tcp_receive_window(tp);
		// The new window is computed only if it could double within the clamp, and is announced
		// only if it does. With 20000 bytes open and a clamp of 65535, an update goes out once at
		// least 40000 can be offered. This keeps small reads from causing an ACK each.
		if (2 * win_now <= tp->window_clamp) {
			u32 new_window = tcp_compute_rcv_window(sk);
			if (new_window && new_window >= 2 * win_now)
				time_to_ack = true;
		}
	}
	if (time_to_ack)
		tcp_send_pure_ack(sk);
}
EXPORT_SYMBOL(tcp_after_read_ack);

void tcp_drain_prequeue(struct sock *sk)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	NET_INC_STATS(sock_net(sk), NET_MIB_TCPPREQUEUED);
	// backlog_rcv handles these packets as the softirq path would, so bottom halves stay off while
	// they are processed.
	local_bh_disable();
	struct skbuff *skb;
	while ((skb = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
		sk->backlog_rcv(sk, skb);
	local_bh_enable();
	// The queue is empty now, so its memory count starts over.
	tp->ucopy.prequeue_mem = 0;
}
EXPORT_SYMBOL(tcp_drain_prequeue);

int tcp_recvmsg(struct kiocb *iocb, struct sock *sk, struct msghdr *msg, size_t len_in, int nonblock, int flags,
		int *addr_len)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int copied = 0;
	// The number of bytes is returned as an int, so longer requests are cut to INT_MAX.
	int len = len_in > (size_t)INT_MAX ? INT_MAX : (int)len_in;
	struct task_struct *user_recv = nullptr;
	int offered = 0; // reader_len as we last set it
	u32 urg_hole = 0;
	(void)iocb;
	(void)addr_len;

	lock_sock(sk);
	if (sk->state == TCP_LISTEN) {
		release_sock(sk);
		return -ENOTCONN;
	}
	long timeo = sock_rcvtimeo(sk, nonblock);
	if (flags & MSG_OOB) {
		int err = recv_urgent(sk, msg, len, flags);
		release_sock(sk);
		return err;
	}
	u32 peek_seq = tp->read_seq;
	// A normal read moves tp->read_seq itself through this pointer, so the position is right
	// whenever the socket is released. A peek moves a private copy and leaves the stream as it
	// was.
	u32 *seq = (flags & MSG_PEEK) ? &peek_seq : &tp->read_seq;
	int target = sock_rcvlowat(sk, flags & MSG_WAITALL, len);

	do {
		struct skbuff *skb;
		u32 offset;

		// At the urgent mark: stop there, the reader asks again.
		if (tp->urg_state && tp->urg_seq == *seq) {
			if (copied)
				break;
			if (signal_pending(get_current())) {
				copied = timeo ? sock_intr_errno(timeo) : -EAGAIN;
				break;
			}
		}

		skb_queue_walk(&sk->receive_queue, skb) {
			struct tcp_seg_cb *cb = TCP_SKB_CB(skb);
			if (before(*seq, cb->seq)) {
				printk(KERN_INFO "recvmsg bug: copied %X seq %X rcvnxt %X fl %X\n", *seq, cb->seq,
				       tp->rcv_nxt, flags);
				break;
			}
			// The first packet that still has data at *seq wins. After a SYN at 1000 the reader
			// stands at 1001, which gives 1, less one for the SYN, so offset 0.
			offset = *seq - cb->seq;
			if (tcp_hdr(skb)->syn)
				offset--;
			if (offset < skb->len)
				goto found_ok_skb;
			if (tcp_hdr(skb)->fin)
				goto found_fin_ok;
			if (!(flags & MSG_PEEK))
				printk(KERN_INFO "recvmsg bug 2: copied %X seq %X rcvnxt %X fl %X\n", *seq, cb->seq,
				       tp->rcv_nxt, flags);
		}

		{
			// Nothing queued for us.
			if (copied >= target && !sk->backlog.tail)
				break;
			if (copied) {
				// Some bytes are already in hand, so these conditions only end the call with that
				// count. The error is tested but not fetched, which leaves it for the next call to
				// report.
				if (sk->err || sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN) || !timeo ||
				    signal_pending(get_current()))
					break;
			} else {
				// From here nothing was copied. SOCK_DONE comes first, so a stream that already
				// ended returns 0 rather than an error.
				if (sock_flag(sk, SOCK_DONE))
					break;
				if (sk->err) {
					copied = sock_error(sk);
					break;
				}
				if (sk->shutdown & RCV_SHUTDOWN)
					break;
				if (sk->state == TCP_CLOSE) {
					if (!sock_flag(sk, SOCK_DONE))
						copied = -ENOTCONN;
					break;
				}
				// A timeout of zero means the caller does not block, or that the wait has been
				// used up.
				if (!timeo) {
					copied = -EAGAIN;
					break;
				}
				if (signal_pending(get_current())) {
					copied = sock_intr_errno(timeo);
					break;
				}
			}

			// Before a possible sleep the peer must hear of any room just made, or it could be
			// waiting for a window update while we wait for its data.
			tcp_after_read_ack(sk, copied);

			bool drain_now = false;
			// Both are null on the first pass if no reader is registered, and equal later if it is
			// us. If another task is registered, this call leaves it alone and just sleeps. Peeks
			// may not register, because a direct copy consumes the data, nor may MSG_TRUNC, which
			// copies nothing.
			if (!sysctl_tcp_low_latency && tp->ucopy.reader_task == user_recv) {
				// Direct copies go through the vector as user memory.
				if (!user_recv && !(flags & (MSG_TRUNC | MSG_PEEK)) && !msg->msg_kernel) {
					user_recv = get_current();
					tp->ucopy.reader_task = user_recv;
					tp->ucopy.reader_iov = msg->msg_iov;
				}
				if (user_recv) {
					// len can be larger than the vector, so the receive path is offered no more
					// than really fits.
					offered = (int)min((size_t)len, iov_room(msg));
					tp->ucopy.reader_len = offered;
					drain_now = !skb_queue_empty(&tp->ucopy.prequeue);
				}
			}

			if (!drain_now) {
				// With the target met, this point is reached only if the backlog holds packets.
				// Releasing the socket runs them through the receive path, and locking it again
				// lets the loop see the result without sleeping.
				if (copied >= target) {
					release_sock(sk);
					lock_sock(sk);
				} else {
					sk_wait_data(sk, &timeo);
				}
			}

			if (user_recv) {
				if (!drain_now) {
					// What the receive path copied while we slept.
					int chunk = offered - tp->ucopy.reader_len;
					if (chunk > 0) {
						NET_ADD_STATS_USER(sock_net(sk), NET_MIB_TCPDIRECTCOPYFROMBACKLOG, chunk);
						len -= chunk;
						copied += chunk;
					}
				}
				// After a sleep the prequeue is drained only if everything received in order has
				// been read; otherwise the queued bytes come first and must be copied before any
				// later ones.
				if (drain_now || (tp->rcv_nxt == tp->read_seq && !skb_queue_empty(&tp->ucopy.prequeue)))
					copied += drain_counted(sk, &len);
			}
			// Peeked bytes plus skipped urgent ones must lead back to read_seq: starting at 5000,
			// after 100 bytes peek_seq is 5100. If not, someone else read while the socket was
			// released, and peeking resumes at the new read_seq.
			if ((flags & MSG_PEEK) && peek_seq - (u32)copied - urg_hole != tp->read_seq) {
				if (net_ratelimit())
					printk(KERN_DEBUG "TCP(%s:%d): Application bug, race in MSG_PEEK.\n",
					       get_current()->comm, task_pid_nr(get_current()));
				peek_seq = tp->read_seq;
			}
			// In this loop continue goes to the test of len, so a direct copy that filled the
			// request ends the call here. The code below is entered only by the jumps out of the
			// queue walk.
			continue;
		}

	found_ok_skb: {
		u32 used = skb->len - offset;
		if ((u32)len < used)
			used = (u32)len;
		if (tp->urg_state) {
			// Take *seq 1000, the mark at 1040 and 100 bytes in the packet. The first pass copies
			// 40 bytes and the test at the loop top ends the call. The next call starts on the
			// mark, steps over that byte unless it is inline, and copies the remaining 59.
			u32 urg_offset = tp->urg_seq - *seq;
			if (urg_offset < used) {
				if (!urg_offset) {
					if (!sock_flag(sk, SOCK_URGINLINE)) {
						++*seq;
						urg_hole++;
						offset++;
						used--;
						if (!used)
							goto skip_copy;
					}
				} else {
					used = urg_offset;
				}
			}
		}
		if (!(flags & MSG_TRUNC)) {
			if (skb_copy_datagram_iovec(skb, (int)offset, msg, (int)used)) {
				// A fault after some progress returns the bytes already copied; *seq has not moved
				// for the failed part, so it stays readable.
				if (!copied)
					copied = -EFAULT;
				break;
			}
		}
		*seq += used;
		copied += (int)used;
		len -= (int)used;
		tcp_autotune_rcvbuf(sk);
	skip_copy:
		// Once the reader is past the mark, the urgent state is dropped and the fast receive path
		// is checked again. The test uses read_seq, so a peek beyond the mark does not clear it.
		if (tp->urg_state && after(tp->read_seq, tp->urg_seq)) {
			tp->urg_state = 0;
			tcp_fast_path_check(sk);
		}
		// The packet still holds unread bytes and stays queued. Otherwise its FIN, if any, is
		// consumed at once with the last data.
		if (used + offset < skb->len)
			continue;
		if (tcp_hdr(skb)->fin)
			goto found_fin_ok;
		if (!(flags & MSG_PEEK))
			eat(sk, skb);
		continue;
	}

	found_fin_ok:
		// The FIN takes one sequence number, so the position has to step over it although no byte
		// is delivered.
		++*seq;
		if (!(flags & MSG_PEEK))
			eat(sk, skb);
		break;
	} while (len > 0);

	if (user_recv) {
		// Packets left in the prequeue must be processed before the reader is taken out. If
		// nothing was copied or an error is due, the offered length is 0, so they are only queued
		// and the result stays unchanged.
		if (!skb_queue_empty(&tp->ucopy.prequeue)) {
			tp->ucopy.reader_len = copied > 0 ? (int)min((size_t)len, iov_room(msg)) : 0;
			int chunk = drain_counted(sk, &len);
			if (copied > 0)
				copied += chunk;
		}
		tp->ucopy.reader_task = nullptr;
		tp->ucopy.reader_len = 0;
	}
	tcp_after_read_ack(sk, copied);
	release_sock(sk);
	return copied;
}
EXPORT_SYMBOL(tcp_recvmsg);

// The caller holds the socket lock. The actor returns how many bytes it took, which may be fewer
// than offered, or a negative error, reported only if nothing was taken before. Setting
// desc->count to 0 ends the run after the current packet.
int tcp_read_sock(struct sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	u32 seq = tp->read_seq;
	u32 offset;
	int copied = 0;
	struct skbuff *skb;

	if (sk->state == TCP_LISTEN)
		return -ENOTCONN;
	while ((skb = skb_at(sk, seq, &offset)) != nullptr) {
		if (offset < skb->len) {
			size_t len = skb->len - offset;
			if (tp->urg_state) {
				u32 urg_offset = tp->urg_seq - seq;
				// Offers only the bytes before the urgent mark. Standing on the mark leaves
				// nothing to offer and ends the run.
				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			int used = recv_actor(desc, skb, offset, len);
			if (used < 0) {
				if (!copied)
					copied = used;
				break;
			}
			if ((size_t)used <= len) {
				seq += (u32)used;
				copied += used;
				offset += (u32)used;
			}
			// The actor may have let the socket go: look again.
			skb = skb_at(sk, seq - 1, &offset);
			// Looks up the last byte taken. In a packet at 1000 with 100 bytes, taking all looks
			// for 1099, and 99 + 1 equals the length, so the packet can be freed. Taking 60 gives
			// 59 + 1, and the loop ends with the packet still queued. An actor that took nothing
			// ends it too.
			if (!skb || offset + 1 != skb->len)
				break;
		}
		if (tcp_hdr(skb)->fin) {
			eat(sk, skb);
			++seq;
			break;
		}
		eat(sk, skb);
		if (!desc->count)
			break;
		// The packet is freed, so read_seq must pass it before the next actor call, which may let
		// the socket go.
		tp->read_seq = seq;
	}
	tp->read_seq = seq;
	tcp_autotune_rcvbuf(sk);
	if (copied > 0)
		tcp_after_read_ack(sk, copied);
	return copied;
}
EXPORT_SYMBOL(tcp_read_sock);

namespace {
struct splice_state {
	struct pipe *pipe;
	unsigned int flags;
};

// Moves at most what the request still wants into the pipe and lowers desc->count by the amount
// moved, which is how tcp_read_sock learns that the request is complete.
int splice_actor(read_descriptor_t *desc, struct skbuff *skb, unsigned int offset, size_t len)
{
	auto *st = static_cast<splice_state *>(desc->arg.kdata);
	size_t n = min(desc->count, len);
	int ret = skb_splice_frags(skb, offset, st->pipe, (unsigned int)n, st->flags);
	if (ret > 0)
		desc->count -= (size_t)ret;
	return ret;
}
} // namespace

ssize_t tcp_splice_read(struct socket *sock, loff_t *ppos, struct pipe *pipe, size_t len, unsigned int flags)
{
	struct sock *sk = sock->sk;
	// A stream has no file position, so only offset 0 is accepted.
	if (*ppos)
		return -ESPIPE;
	splice_state st = {pipe, flags};
	ssize_t spliced = 0;
	int ret = 0;

	lock_sock(sk);
	long timeo = sock_rcvtimeo(sk, sock->file && (sock->file->f_flags & O_NONBLOCK));
	while (len) {
		read_descriptor_t desc = {.written = 0, .count = len, .arg = {.kdata = &st}, .error = 0};
		ret = tcp_read_sock(sk, &desc, splice_actor);
		if (ret < 0)
			break;
		if (!ret) {
			// Data already in the pipe is returned at once instead of waiting for more. The tests
			// below apply only to a call that has moved nothing yet.
			if (spliced)
				break;
			if (sock_flag(sk, SOCK_DONE))
				break;
			if (sk->err) {
				ret = sock_error(sk);
				break;
			}
			if (sk->shutdown & RCV_SHUTDOWN)
				break;
			if (sk->state == TCP_CLOSE) {
				if (!sock_flag(sk, SOCK_DONE))
					ret = -ENOTCONN;
				break;
			}
			if (!timeo) {
				ret = -EAGAIN;
				break;
			}
			sk_wait_data(sk, &timeo);
			if (signal_pending(get_current())) {
				ret = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		len -= (size_t)ret;
		spliced += ret;
		if (!timeo)
			break;
		// Releasing the socket lets its backlog be processed, so the next round may find more
		// data. The state is tested again because it can change in between.
		release_sock(sk);
		lock_sock(sk);
		if (sk->err || sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN) ||
		    signal_pending(get_current()))
			break;
	}
	release_sock(sk);
	return spliced ? spliced : ret;
}
EXPORT_SYMBOL(tcp_splice_read);

int tcp_setsockopt(struct sock *sk, int level, int optname, const_io_buf optval, unsigned int optlen)
{
	// Options of other levels go to the address family's handler, so this one can sit in front for
	// the whole socket.
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->af_ops->setsockopt(sk, level, optname, optval, optlen);

	if (optname == TCP_CONGESTION) {
		char name[TCP_CA_NAME_MAX];
		if ((int)optlen < 1)
			return -EINVAL;
		// One byte is kept free for the terminator, so longer names are cut.
		unsigned int n = min(optlen, (unsigned int)TCP_CA_NAME_MAX - 1);
		if (copy_from_iobuf(name, optval, n))
			return -EFAULT;
		name[n] = 0;
		lock_sock(sk);
		int err = tcp_cc_set_for_socket(sk, name);
		release_sock(sk);
		return err;
	}
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (copy_from_iobuf(&val, optval, sizeof(val)))
		return -EFAULT;
	lock_sock(sk);
	int err = set_int_option(sk, optname, val);
	release_sock(sk);
	return err;
}
EXPORT_SYMBOL(tcp_setsockopt);

int tcp_getsockopt(struct sock *sk, int level, int optname, io_buf optval, io_buf optlen)
{
	if (level != IPPROTO_TCP)
		return inet_csk(sk)->af_ops->getsockopt(sk, level, optname, optval, optlen);

	int len;
	if (copy_from_iobuf(&len, optlen, sizeof(len)))
		return -EFAULT;
	// A negative length reads as a large one.
	unsigned int ulen = (unsigned int)len;

	if (optname == TCP_INFO) {
		struct tcp_info info;
		tcp_get_info(sk, &info);
		// A caller with a shorter structure gets just its leading part, and the length written
		// back says how much.
		return put_option(optval, optlen, &info, (int)min(ulen, (unsigned int)sizeof(info)));
	}
	if (optname == TCP_CONGESTION) {
		char name[TCP_CA_NAME_MAX] = {};
		const struct tcp_congestion_methods *ca = inet_csk(sk)->ca_ops;
		if (ca)
			strlcpy(name, ca->name, sizeof(name));
		return put_option(optval, optlen, name, (int)min(ulen, (unsigned int)TCP_CA_NAME_MAX));
	}
	int val;
	int err = get_int_option(sk, optname, &val);
	if (err)
		return err;
	// A length of 2 copies two bytes of the int and writes back 2; a length of -1 becomes
	// 4294967295 and is cut to 4.
	return put_option(optval, optlen, &val, (int)min(ulen, (unsigned int)sizeof(int)));
}
EXPORT_SYMBOL(tcp_getsockopt);

void tcp_get_info(struct sock *sk, struct tcp_info *info)
{
	const struct tcp_control_block *tp = tcp_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	u32 now = tcp_time_stamp();

	// The whole structure is copied out, so fields and padding not set below must read as zero.
	memset(info, 0, sizeof(*info));
	info->tcpi_state = sk->state;
	info->tcpi_ca_state = icsk->ca_state;
	info->tcpi_retransmits = icsk->retransmits;
	info->tcpi_probes = icsk->probes_out;
	info->tcpi_backoff = icsk->backoff;
	if (tp->rx_opt.tstamp_ok)
		info->tcpi_options |= TCPI_OPT_TIMESTAMPS;
	if (tcp_is_sack(tp))
		info->tcpi_options |= TCPI_OPT_SACK;
	if (tp->rx_opt.wscale_ok) {
		info->tcpi_options |= TCPI_OPT_WSCALE;
		info->tcpi_wscale = (u8)(tp->rx_opt.snd_wscale << 4 | tp->rx_opt.rcv_wscale);
	}
	if (tp->ecn_flags & TCP_ECN_OK)
		info->tcpi_options |= TCPI_OPT_ECN;

	info->tcpi_rto = ticks_to_usecs(icsk->rto);
	info->tcpi_ato = ticks_to_usecs(icsk->ack.ato);
	info->tcpi_snd_mss = tp->send_mss;
	info->tcpi_rcv_mss = icsk->ack.rcv_mss;
	// A listening socket has no segments in flight, so these two fields carry its accept queue
	// instead: the current length and the limit.
	if (sk->state == TCP_LISTEN) {
		info->tcpi_unacked = sk->ack_backlog;
		info->tcpi_sacked = sk->max_ack_backlog;
	} else {
		info->tcpi_unacked = tp->packets_out;
		info->tcpi_sacked = tp->sacked_out;
	}
	info->tcpi_lost = tp->lost_out;
	info->tcpi_retrans = tp->retrans_out;
	info->tcpi_fackets = tp->fack_count;
	// Unsigned subtraction gives the right age even after the clock has wrapped.
	info->tcpi_last_data_sent = now - tp->data_send_time;
	info->tcpi_last_data_recv = now - icsk->ack.last_rcv_time;
	info->tcpi_last_ack_recv = now - tp->ack_rcv_time;
	info->tcpi_pmtu = icsk->pmtu_cookie;
	info->tcpi_rcv_ssthresh = tp->rcv_wnd_limit;
	// srtt is kept as eight times the value and mdev as four times. A stored srtt of 800 becomes
	// 800000 and, shifted by 3, 100000 microseconds.
	info->tcpi_rtt = ticks_to_usecs(tp->srtt) >> 3;
	info->tcpi_rttvar = ticks_to_usecs(tp->mdev) >> 2;
	info->tcpi_snd_ssthresh = tp->snd_ssthresh;
	info->tcpi_snd_cwnd = tp->snd_cwnd;
	info->tcpi_advmss = tp->adv_mss;
	info->tcpi_reordering = tp->reordering;
	info->tcpi_rcv_rtt = ticks_to_usecs(tp->rcv_rtt) >> 3;
	info->tcpi_rcv_space = (u32)tp->rcvq_space;
	info->tcpi_total_retrans = tp->total_retrans;
}
EXPORT_SYMBOL(tcp_get_info);

int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg)
{
	struct tcp_control_block *tp = tcp_sk(sk);
	int answ;
	switch ((unsigned int)cmd) {
	case FIONREAD: // bytes readable
		if (sk->state == TCP_LISTEN)
			return -EINVAL;
		lock_sock(sk);
		if (state_in(sk, TCPF(TCP_SYN_SENT) | TCPF(TCP_SYN_RECV))) {
			answ = 0;
		} else if (tp->urg_state && !sock_flag(sk, SOCK_URGINLINE) && !before(tp->urg_seq, tp->read_seq) &&
			   before(tp->urg_seq, tp->rcv_nxt)) {
			// Counts only up to the urgent mark, where tcp_recvmsg stops as well: with read_seq
			// 1000, the mark at 1040 and rcv_nxt 1100, the answer is 40.
			answ = (int)(tp->urg_seq - tp->read_seq);
		} else {
			answ = (int)(tp->rcv_nxt - tp->read_seq);
			struct skbuff *last = skb_peek_tail(&sk->receive_queue);
			// The FIN takes a sequence number but is no byte to read.
			if (answ && last && tcp_hdr(last)->fin)
				answ--;
		}
		release_sock(sk);
		break;
	case SIOCATMARK:
		answ = tp->urg_state && tp->urg_seq == tp->read_seq;
		break;
	case TIOCOUTQ: // bytes not yet acknowledged
		if (sk->state == TCP_LISTEN)
			return -EINVAL;
		// During the handshake only the SYN is outstanding, which is no data. Otherwise the count
		// covers bytes sent but not acknowledged and bytes not sent yet.
		if (state_in(sk, TCPF(TCP_SYN_SENT) | TCPF(TCP_SYN_RECV)))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_una);
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return copy_to_user((void __user *)arg, &answ, sizeof(answ)) ? -EFAULT : 0;
}
EXPORT_SYMBOL(tcp_ioctl);

unsigned int tcp_poll(struct file *file, struct socket *sock, struct poll_hook *wait)
{
	struct sock *sk = sock->sk;
	const struct tcp_control_block *tp = tcp_sk(sk);
	// Registers on the wait queue before looking at any state, so a change after the tests still
	// wakes the caller.
	poll_wait(file, sk->sleep, wait);
	if (sk->state == TCP_LISTEN)
		return inet_csk(sk)->accept_queue.rskq_accept_head ? POLLIN | POLLRDNORM : 0;

	unsigned int mask = 0;
	if (sk->err)
		mask = POLLERR;
	// POLLHUP needs both directions shut down; a peer that only finished sending shows up as
	// readable with POLLRDHUP below.
	if (sk->shutdown == SHUTDOWN_MASK || sk->state == TCP_CLOSE)
		mask |= POLLHUP;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLIN | POLLRDNORM | POLLRDHUP;

	if (!state_in(sk, TCPF(TCP_SYN_SENT) | TCPF(TCP_SYN_RECV))) {
		int target = sock_rcvlowat(sk, 0, INT_MAX);
		// A pending out-of-band byte next: wake the reader to take it.
		if (tp->urg_seq == tp->read_seq && !sock_flag(sk, SOCK_URGINLINE) && tp->urg_state)
			target--;
		if ((int)(tp->rcv_nxt - tp->read_seq) >= target)
			mask |= POLLIN | POLLRDNORM;
		if (!(sk->shutdown & SEND_SHUTDOWN)) {
			// Writable while the free space is at least half of what is queued. With a send buffer
			// of 30000 that holds up to 20000 queued bytes. The gap avoids waking a writer for
			// every small piece freed.
			if (sk->sndbuf - sk->wmem_queued >= sk->wmem_queued / 2) {
				mask |= POLLOUT | POLLWRNORM;
			} else {
				// The bits ask for a wake-up when space is freed, so they are set before the
				// second test; in the other order, space freed in between could go unnoticed.
				sk_socket_set_bit(sk, SOCK_ASYNC_NOSPACE);
				sk_socket_set_bit(sk, SOCK_NOSPACE);
				// Space may have come free since the test.
				if (sk->sndbuf - sk->wmem_queued >= sk->wmem_queued / 2)
					mask |= POLLOUT | POLLWRNORM;
			}
		}
		if (tp->urg_state & TCP_URG_VALID)
			mask |= POLLPRI;
	}
	return mask;
}
EXPORT_SYMBOL(tcp_poll);
}
