// The receive calls over a queued receive queue, the TCP-level options
// with the connection information, the ioctls and polling.
#include "fixture.h"
#include "fake_printk.h"
#include <asm/host-user.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mm.h>
#include <orvane/pipe.h>
#include "../fs_pipe/pipe_boot.h"
#include <orvane/net.h>
#include <orvane/wait.h>
#include <orvane/abi/in.h>
#include <orvane/abi/ioctl.h>
#include <orvane/abi/poll.h>
#include <orvane/abi/socket.h>
#include <orvane/abi/termios.h>

namespace rcvtest {
namespace {

// A message over one kernel buffer.
struct kmsg {
	std::vector<u8> buf;
	struct iovec iov;
	struct msghdr msg = {};
	// The 0xEE fill lets a test tell bytes the receive call wrote from bytes it left alone. msg
	// points at the member iov, and iov at the member buf, so a kmsg has to stay where it was
	// built: a copy would still point into the original.
	explicit kmsg(size_t n) : buf(n, 0xEE)
	{
		iov.iov_base = (void __user *)buf.data();
		iov.iov_len = n;
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		// Marks iov_base as a kernel address in spite of the __user cast. FaultWithNothingCopied
		// clears it so that its null base is taken as a user address.
		msg.msg_kernel = true;
	}
};

// Runs tcp_recvmsg and its relatives on the fixture's socket from the test's own thread. There is
// no second thread, so data that arrives "during" a call has to be parked on the backlog or the
// prequeue beforehand.
class Recv : public Conn {
protected:
	// Non-blocking by default, so an empty queue gives -EAGAIN instead of a sleep. Nothing
	// compares len with the size of m, so the caller keeps it within the buffer.
	int recv(kmsg &m, size_t len, int flags = 0, int nonblock = 1)
	{
		return tcp_recvmsg(nullptr, sk, &m.msg, len, nonblock, flags, nullptr);
	}
	std::vector<u8> bytes(u32 seq, u32 n)
	{
		std::vector<u8> v;
		for (u32 i = 0; i < n; i++)
			v.push_back(data(seq + i));
		return v;
	}
	// A segment whose payload sits in a page, as a paged device leaves it.
	void arrive_paged(u32 seq, u32 len)
	{
		struct skbuff *skb = segment(seq, 0);
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		// A fatal assertion in a helper returns only from the helper, so the test would carry on
		// without this segment.
		ASSERT_NE(page, nullptr);
		u8 *p = (u8 *)page_address(page);
		for (u32 i = 0; i < len; i++)
			p[i] = data(seq + i);
		skb_add_rx_frag(skb, 0, page, 0, (int)len);
		// segment() was given a length of 0, so the control block covers no payload yet. The end
		// is moved by hand because queueing goes by these sequence numbers; with a FIN it would
		// have to be one higher.
		TCP_SKB_CB(skb)->end_seq = seq + len;
		tcp_queue_data(sk, skb);
	}
	// [1000, 1100) queued, [1100, 1200) arrived while the reader held the
	// socket; the reader blocks.
	void blocking_with_backlog(int (*backlog_rcv)(struct sock *, struct skbuff *))
	{
		init_waitqueue_head(&wq);
		sk->sleep = &wq;
		sk->backlog_rcv = backlog_rcv;
		// Without a time limit the reader waits until data comes, so the handler passed in must
		// queue enough to satisfy the call.
		sk->rcvtimeo = MAX_SCHEDULE_TIMEOUT_SOCK;
		arrive(1000, 100);
		// The segment only sits on the backlog here; backlog_rcv sees it once the blocked reader
		// releases the socket.
		sk_add_backlog(sk, segment(1100, 100));
	}
	// sk->sleep points here after blocking_with_backlog, so the tests using it reset that pointer
	// before they end.
	struct waitqueue_head wq;
	std::vector<u8> head(const kmsg &m, size_t n) { return std::vector<u8>(m.buf.begin(), m.buf.begin() + (long)n); }
	// One field holds both the state flag and the urgent byte, and seq is the sequence number of
	// that byte itself. The byte is not taken from the queued data, so a test can choose a value
	// that differs from data(seq).
	void urgent_at(u32 seq, u8 byte)
	{
		tp->urg_seq = seq;
		tp->urg_state = TCP_URG_VALID | byte;
	}
};

TEST_F(Recv, PeekLeavesTheQueueThenReadConsumes)
{
	arrive(1000, 100);
	arrive(1100, 100);
	kmsg m(500);
	// The expected value works out to 150: all 100 bytes of the first packet and 50 of the second,
	// so the peek has to cross a packet boundary without consuming either.
	EXPECT_EQ(recv(m, 150, MSG_PEEK), 200 > 150 ? 150 : 200);
	EXPECT_EQ(head(m, 150), bytes(1000, 150));
	EXPECT_EQ(tp->read_seq, 1000u);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 2u);

	kmsg r(500);
	EXPECT_EQ(recv(r, 500), 200);
	EXPECT_EQ(head(r, 200), bytes(1000, 200));
	EXPECT_EQ(tp->read_seq, 1200u);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	// Consumed packets must also give back the receive memory they were charged for, or the buffer
	// would slowly fill up with nothing in it.
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	// Nothing left, not blocking.
	EXPECT_EQ(recv(r, 10), -EAGAIN);
}

TEST_F(Recv, PartialReadsKeepThePacket)
{
	arrive(1000, 300);
	kmsg m(100);
	EXPECT_EQ(recv(m, 100), 100);
	// 200 bytes are still unread, so the packet stays; the position inside it follows from
	// read_seq, now 1100.
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	kmsg n(300);
	// Once something has been copied, running out of data ends the call with the short count, not
	// with -EAGAIN.
	EXPECT_EQ(recv(n, 300), 200);
	EXPECT_EQ(head(n, 200), bytes(1100, 200));
}

TEST_F(Recv, TruncateDiscards)
{
	arrive(1000, 100);
	kmsg m(100);
	EXPECT_EQ(recv(m, 60, MSG_TRUNC), 60);
	// The fill is untouched: the 60 bytes were counted and consumed but not copied.
	EXPECT_EQ(m.buf[0], 0xEE);
	EXPECT_EQ(tp->read_seq, 1060u);
}

TEST_F(Recv, UrgentMarkStopsAndIsSkipped)
{
	arrive(1000, 300);
	// The mark splits [1000, 1300) into 100 bytes before it, the urgent byte at 1100, and 199
	// bytes from 1101 on.
	urgent_at(1100, 'U');
	kmsg m(300);
	// Data before the mark comes first, alone.
	EXPECT_EQ(recv(m, 300), 100);
	EXPECT_EQ(head(m, 100), bytes(1000, 100));
	// At the mark the urgent byte is skipped (not inline).
	kmsg n(300);
	EXPECT_EQ(recv(n, 300), 199);
	EXPECT_EQ(head(n, 199), bytes(1101, 199));
	// Reading past the mark retires it, although the byte was never fetched out of band.
	EXPECT_EQ(tp->urg_state, 0);

	// Inline, the urgent byte is ordinary data.
	arrive(1300, 100);
	sock_set_flag(sk, SOCK_URGINLINE);
	urgent_at(1300, 'V');
	kmsg o(300);
	EXPECT_EQ(recv(o, 300), 100);
	EXPECT_EQ(head(o, 100), bytes(1300, 100));
}

TEST_F(Recv, OutOfBandReads)
{
	kmsg m(10);
	EXPECT_EQ(recv(m, 10, MSG_OOB), -EINVAL); // none pending
	tp->urg_state = TCP_URG_NOTYET;
	EXPECT_EQ(recv(m, 10, MSG_OOB), -EAGAIN); // not arrived yet
	urgent_at(1100, 'Q');
	// Peeking leaves the byte pending, so the zero-length read that follows still finds it.
	EXPECT_EQ(recv(m, 10, MSG_OOB | MSG_PEEK), 1);
	EXPECT_EQ(m.buf[0], 'Q');
	EXPECT_TRUE(m.msg.msg_flags & MSG_OOB);
	kmsg z(10);
	EXPECT_EQ(recv(z, 0, MSG_OOB), 0); // no room: truncated, and taken
	EXPECT_TRUE(z.msg.msg_flags & MSG_TRUNC);
	EXPECT_EQ(recv(m, 10, MSG_OOB), -EINVAL); // already read
	urgent_at(1100, 'R');
	kmsg n(10);
	EXPECT_EQ(recv(n, 10, MSG_OOB), 1);
	EXPECT_EQ(n.buf[0], 'R');
	EXPECT_EQ(tp->urg_state, TCP_URG_READ);
	urgent_at(1100, 'S');
	sock_set_flag(sk, SOCK_URGINLINE);
	// A valid byte is pending here, but with inline delivery it belongs to the normal stream and
	// there is no out-of-band read.
	EXPECT_EQ(recv(n, 10, MSG_OOB), -EINVAL);
}

TEST_F(Recv, EndOfStream)
{
	arrive(1000, 100, true);
	kmsg m(500);
	EXPECT_EQ(recv(m, 500), 100);
	// The FIN takes one sequence number: 1000 + 100 data bytes + 1.
	EXPECT_EQ(tp->read_seq, 1101u);
	// These calls do not block either, yet the result is 0 and not -EAGAIN, because the stream has
	// ended. It stays 0 however often it is asked.
	EXPECT_EQ(recv(m, 500), 0);
	EXPECT_EQ(recv(m, 500, MSG_PEEK), 0);
}

TEST_F(Recv, StateErrors)
{
	kmsg m(10);
	sk->state = TCP_LISTEN;
	EXPECT_EQ(recv(m, 10), -ENOTCONN);
	sk->state = TCP_CLOSE;
	EXPECT_EQ(recv(m, 10), -ENOTCONN);
	sk->state = TCP_ESTABLISHED;
	sk->err = ECONNRESET;
	EXPECT_EQ(recv(m, 10), -ECONNRESET);
	// A pending error is reported once and cleared by that report, which is why the next call gets
	// as far as the shutdown check.
	EXPECT_EQ(sk->err, 0);
	sk->shutdown = RCV_SHUTDOWN;
	EXPECT_EQ(recv(m, 10), 0);
}

TEST_F(Recv, FaultWithNothingCopied)
{
	arrive(1000, 100);
	kmsg m(100);
	m.msg.msg_kernel = false;
	m.iov.iov_base = nullptr;
	EXPECT_EQ(recv(m, 100), -EFAULT);
	// Nothing was delivered, so the position must not move; otherwise the 100 bytes would be lost
	// to the next read.
	EXPECT_EQ(tp->read_seq, 1000u);
}

// The receive path run from the backlog when the reader lets the socket go.
int backlog_queue(struct sock *sk, struct skbuff *skb)
{
	tcp_queue_data(sk, skb);
	return 0;
}

TEST_F(Recv, WaitAllTakesWhatTheBacklogBrings)
{
	blocking_with_backlog(backlog_queue);
	kmsg m(200);
	// The queue supplies [1000, 1100). MSG_WAITALL keeps the reader waiting for the rest, and the
	// wait releases the socket, which runs backlog_queue and brings in [1100, 1200).
	EXPECT_EQ(recv(m, 200, MSG_WAITALL, 0), 200);
	EXPECT_EQ(head(m, 200), bytes(1000, 200));
	EXPECT_EQ(sk->backlog.tail, nullptr);
	// The wait queue belongs to the test object, so the socket is detached from it before
	// teardown.
	sk->sleep = nullptr;
}

// Another reader took the first packet while the peeking one slept.
int backlog_and_steal(struct sock *sk, struct skbuff *skb)
{
	struct skbuff *first = skb_peek(&sk->receive_queue);
	// The order matters: the end is read from the packet's control block, so this comes before the
	// free, and the packet leaves the list before it is freed.
	tcp_sk(sk)->read_seq = TCP_SKB_CB(first)->end_seq;
	__skb_unlink(first, &sk->receive_queue);
	kfree_skb(first);
	tcp_queue_data(sk, skb);
	return 0;
}

TEST_F(Recv, PeekNoticesAConcurrentReader)
{
	blocking_with_backlog(backlog_and_steal);
	fake_printk_clear();
	kmsg m(200);
	// The peek copies [1000, 1100) and sleeps. Meanwhile the handler moves read_seq from 1000 to
	// 1100 and queues [1100, 1200). On waking, the peek finds read_seq changed behind its back,
	// logs the message and continues from 1100.
	EXPECT_EQ(recv(m, 200, MSG_PEEK | MSG_WAITALL, 0), 200);
	EXPECT_NE(strstr(fake_printk_log, "Application bug, race in MSG_PEEK."), nullptr);
	// Resynchronised: the second hundred follows the first.
	EXPECT_EQ(head(m, 200), bytes(1000, 200));
	// This advance is the handler's work; the peek itself consumes nothing.
	EXPECT_EQ(tp->read_seq, 1100u);
	sk->sleep = nullptr;
}

// A user-space reader: the receive path copies straight into its buffer.
TEST_F(Recv, ReaderGetsPrequeuedDataDirectly)
{
	// A mapped user page is used instead of a kmsg, and msg_kernel stays false, so the direct copy
	// goes through a user address.
	u8 *u = (u8 *)host_user_map(HOST_USER_PAGE);
	struct iovec iov = {(void __user *)u, 300};
	struct msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	arrive(1000, 100);
	sk->backlog_rcv = backlog_queue;
	// Segments for the reader: processed in its context, copied directly.
	__skb_queue_tail(&tp->ucopy.prequeue, segment(1100, 100));
	__skb_queue_tail(&tp->ucopy.prequeue, segment(1200, 100));
	sk->rcvtimeo = MAX_SCHEDULE_TIMEOUT_SOCK;
	// 100 bytes come from the receive queue and 200 from the two prequeued segments.
	EXPECT_EQ(tcp_recvmsg(nullptr, sk, &msg, 300, 0, MSG_WAITALL, nullptr), 300);
	for (u32 i = 0; i < 300; i++)
		ASSERT_EQ(u[i], data(1000 + i)) << i;
	EXPECT_EQ(tp->read_seq, 1300u);
	EXPECT_EQ(tp->rcv_nxt, 1300u);
	// Working off the prequeue counts once, although it held two segments; the next counter counts
	// bytes.
	EXPECT_EQ(counter(NET_MIB_TCPPREQUEUED), 1u);
	EXPECT_EQ(counter(NET_MIB_TCPDIRECTCOPYFROMPREQUEUE), 200u);
	// A reader left registered would let later segments be copied into the buffer of a call that
	// has already returned.
	EXPECT_EQ(tp->ucopy.reader_task, nullptr);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	host_user_unmap();
}

TEST_F(Recv, WindowUpdateAfterReading)
{
	// The buffer opened up: twice the window now on offer is worth an ACK.
	tp->rcv_wnd = 4000;
	tp->window_clamp = 65535;
	tp->rcv_wnd_limit = 65535;
	arrive(1000, 3000);
	// With no ACK pending, one that goes out can only be due to the window.
	icsk->ack.ack_pending = 0;
	sent.clear();
	kmsg m(3000);
	// The arrival used 3000 of the 4000 bytes on offer, leaving 1000. After the read far more than
	// twice that can be offered.
	EXPECT_EQ(recv(m, 3000), 3000);
	EXPECT_EQ(acks_sent(4000), 1u);
	ASSERT_FALSE(sent.empty());
	EXPECT_GT(sent.back().window, 4000); // the update offers the larger window
	EXPECT_EQ(tp->rcv_wnd_base, tp->rcv_nxt);

	// Emptying the buffer after pushed data acknowledges at once.
	TearDown();
	SetUp();
	arrive(1000, 100);
	icsk->ack.ack_pending = ICSK_ACK_SCHED | ICSK_ACK_PUSHED;
	sent.clear();
	kmsg n(100);
	EXPECT_EQ(recv(n, 100), 100);
	EXPECT_EQ(acks_sent(1100), 1u);
	EXPECT_EQ(icsk->ack.ack_pending, 0);

	// Interactive, one push is not enough.
	TearDown();
	SetUp();
	arrive(1000, 100);
	icsk->ack.ack_pending = ICSK_ACK_SCHED | ICSK_ACK_PUSHED;
	icsk->ack.ack_pingpong = 1;
	sent.clear();
	kmsg o(100);
	EXPECT_EQ(recv(o, 100), 100);
	EXPECT_TRUE(sent.empty());
	// The ACK is only put off: it stays pending for a later event to send.
	EXPECT_NE(icsk->ack.ack_pending, 0);
}

// limit is what the actor will still accept; it shrinks with each call and is separate from the
// descriptor's count.
struct read_log {
	std::vector<u8> got;
	size_t limit;
};

// Takes at most limit bytes starting at offset and returns how many it took, which is how far
// tcp_read_sock advances. With a limit of 150 over two 100-byte packets it takes 100, then 50.
int log_actor(read_descriptor_t *desc, struct skbuff *skb, unsigned int offset, size_t len)
{
	auto *log = static_cast<read_log *>(desc->arg.kdata);
	size_t n = std::min(len, log->limit);
	std::vector<u8> b(n);
	EXPECT_EQ(skb_copy_bits(skb, (int)offset, b.data(), (int)n), 0);
	log->got.insert(log->got.end(), b.begin(), b.end());
	log->limit -= n;
	desc->count -= n;
	return (int)n;
}

TEST_F(Recv, ReadSockFeedsTheActor)
{
	arrive(1000, 100);
	arrive(1100, 100, true);
	read_log log{{}, 150};
	read_descriptor_t desc = {.written = 0, .count = 150, .arg = {.kdata = &log}, .error = 0};
	EXPECT_EQ(tcp_read_sock(sk, &desc, log_actor), 150);
	EXPECT_EQ(log.got, bytes(1000, 150));
	EXPECT_EQ(tp->read_seq, 1150u);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	log.limit = 100;
	desc.count = 100;
	// The actor would take 100, but only [1150, 1200) is left.
	EXPECT_EQ(tcp_read_sock(sk, &desc, log_actor), 50);
	EXPECT_EQ(tp->read_seq, 1201u); // past the FIN
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	sk->state = TCP_LISTEN;
	EXPECT_EQ(tcp_read_sock(sk, &desc, log_actor), -ENOTCONN);
}

TEST_F(Recv, SpliceIntoAPipe)
{
	struct socket sock = {};
	sock.sk = sk;
	loff_t pos = 5;
	// The null pipe is never reached: a stream has no file position, so a nonzero offset is
	// refused first.
	EXPECT_EQ(tcp_splice_read(&sock, &pos, nullptr, 10, 0), -ESPIPE);
	pos = 0;

	int fds[2];
	ASSERT_EQ(pipe_create_pair(fds, 0), 0);
	// The pipe is only handed out as descriptors, so its internals are reached through the
	// descriptor table of the current task.
	struct file *rf = current->files->table->slots[fds[0]];
	struct pipe *pipe = rf->f_path.dentry->d_inode->i_pipe;
	arrive_paged(1000, 100);
	arrive_paged(1100, 100);
	sk->rcvtimeo = 0;
	EXPECT_EQ(tcp_splice_read(&sock, &pos, pipe, 150, 0), 150);
	EXPECT_EQ(tp->read_seq, 1150u);
	EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	std::vector<u8> got;
	// Walks the filled ring entries, oldest first. The index wraps at PIPE_BUFFERS, and each
	// entry's bytes start at its own offset within its page.
	for (unsigned i = 0; i < pipe->filled; i++) {
		const struct pipe_buf *b = &pipe->ring[(pipe->first + i) % PIPE_BUFFERS];
		const u8 *p = (const u8 *)page_address(b->page) + b->offset;
		got.insert(got.end(), p, p + b->len);
	}
	EXPECT_EQ(got, bytes(1000, 150));
	// Nothing more to take, not blocking.
	arrive(1200, 0, true);
	// The first splice stopped at 1150, so 50 bytes remain before the FIN.
	EXPECT_EQ(tcp_splice_read(&sock, &pos, pipe, 100, 0), 50);
	EXPECT_EQ(tcp_splice_read(&sock, &pos, pipe, 100, 0), 0); // end of stream
	close_fd(fds[0]);
	close_fd(fds[1]);
}

// ---- ioctls ----

TEST_F(Recv, Ioctls)
{
	int *u = (int *)host_user_map(HOST_USER_PAGE);
	// Returns the error if there is one, otherwise the value written to user memory. The cell is
	// preset, so a -7 means the call succeeded without writing.
	auto ask = [&](unsigned int cmd) {
		*u = -7;
		int rc = tcp_ioctl(sk, (int)cmd, (unsigned long)u);
		return rc ? rc : *u;
	};
	arrive(1000, 100);
	EXPECT_EQ(ask(FIONREAD), 100);
	arrive(1100, 0, true); // a FIN alone
	// rcv_nxt is now 1101, but the FIN's sequence number is not a readable byte.
	EXPECT_EQ(ask(FIONREAD), 100);
	EXPECT_EQ(ask(SIOCATMARK), 0);
	urgent_at(1040, 'x');
	// Only the bytes before the urgent mark count: 1040 - 1000.
	EXPECT_EQ(ask(FIONREAD), 40);
	tp->read_seq = 1040;
	EXPECT_EQ(ask(SIOCATMARK), 1);
	tp->urg_state = 0;
	tp->read_seq = 1101; // everything read, FIN included
	EXPECT_EQ(ask(FIONREAD), 0);
	tp->write_seq = 5000;
	tp->snd_una = 4200;
	// Everything written but not yet acknowledged: 5000 - 4200.
	EXPECT_EQ(ask(TIOCOUTQ), 800);
	sk->state = TCP_SYN_SENT;
	EXPECT_EQ(ask(FIONREAD), 0);
	EXPECT_EQ(ask(TIOCOUTQ), 0);
	sk->state = TCP_LISTEN;
	EXPECT_EQ(ask(FIONREAD), -EINVAL);
	EXPECT_EQ(ask(TIOCOUTQ), -EINVAL);
	// This code marks a command TCP does not know, so that the caller can try another handler.
	EXPECT_EQ(ask(0x1234), -ENOIOCTLCMD);
	sk->state = TCP_ESTABLISHED;
	host_user_set_fault((unsigned long)u, 4, 1);
	EXPECT_EQ(tcp_ioctl(sk, (int)FIONREAD, (unsigned long)u), -EFAULT);
	host_user_unmap();
}

TEST_F(Recv, FinOnlyReadsAsNothing)
{
	int *u = (int *)host_user_map(HOST_USER_PAGE);
	arrive(1000, 0, true);
	// The sequence numbers differ by 1 here, and that one is the FIN, so the answer is 0.
	EXPECT_EQ(tcp_ioctl(sk, (int)FIONREAD, (unsigned long)u), 0);
	EXPECT_EQ(*u, 0);
	host_user_unmap();
}

// ---- polling ----

TEST_F(Recv, PollMasks)
{
	struct socket sock = {};
	init_waitqueue_head(&sock.wait);
	sock.sk = sk;
	sk->socket = &sock;
	sk->sleep = &sock.wait;
	// Without a file and a wait table the call only computes the mask and registers no waiter.
	auto poll = [&] { return tcp_poll(nullptr, &sock, nullptr); };
	EXPECT_EQ(poll(), POLLOUT | POLLWRNORM);
	arrive(1000, 10);
	EXPECT_EQ(poll(), POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
	// The low-water mark holds readers back; a pending urgent byte next
	// lets them in.
	sk->rcvlowat = 20;
	// 10 bytes are queued against a mark of 20.
	EXPECT_EQ(poll() & POLLIN, 0u);
	urgent_at(1000, 'u');
	EXPECT_EQ(poll() & (POLLIN | POLLPRI), 0u + POLLPRI);
	// No data is queued for this; availability is judged by sequence numbers. 1019 - 1000 = 19
	// bytes are enough against a mark of 20 while the urgent byte is next.
	tp->rcv_nxt = 1019;
	EXPECT_EQ(poll() & POLLIN, POLLIN);
	tp->urg_state = 0;
	// No room to write: the socket notes it.
	sk->sndbuf = 1000;
	sk->wmem_queued = 900;
	EXPECT_EQ(poll() & POLLOUT, 0u);
	// This bit records that a writer wants to be woken when space becomes free.
	EXPECT_TRUE(sock.flags & (1ul << SOCK_NOSPACE));
	sk->err = EPIPE;
	sk->shutdown = SHUTDOWN_MASK;
	EXPECT_EQ(poll() & (POLLERR | POLLHUP | POLLRDHUP), POLLERR | POLLHUP | POLLRDHUP);
	sk->state = TCP_LISTEN;
	// The error and shutdown from above are still set, but a listener reports only on its accept
	// queue, which is empty.
	EXPECT_EQ(poll(), 0u);
	sk->err = 0;
	sk->shutdown = 0;
	sk->state = TCP_SYN_SENT;
	EXPECT_EQ(poll(), 0u);
	// sock is a local variable, so the socket must not keep pointers to it after the test returns.
	sk->socket = nullptr;
	sk->sleep = nullptr;
}

// ---- options ----

class Opts : public Conn {
protected:
	// len is passed on as given and may differ from the size of val, which LengthsAndFaults uses.
	int set(int opt, int val, unsigned int len = sizeof(int))
	{
		return tcp_setsockopt(sk, IPPROTO_TCP, opt, const_io_buf::kernel(&val), len);
	}
	// len goes in as the room available and comes back as the length written, which is kept in
	// last_len because the parameter is a copy.
	int get(int opt, int *val, int len = sizeof(int))
	{
		int rc = tcp_getsockopt(sk, IPPROTO_TCP, opt, io_buf::kernel(val), io_buf::kernel(&len));
		last_len = len;
		return rc;
	}
	int value(int opt)
	{
		// The odd start value shows up in the failure output if the option call did not fill it
		// in.
		int v = -12345;
		EXPECT_EQ(get(opt, &v), 0) << opt;
		return v;
	}
	int last_len = 0;
};

TEST_F(Opts, SetAndGetTable)
{
	struct opt_case {
		int opt, in;
		int rc;  // of the set
		int out; // read back after it (when rc is 0)
	} cases[] = {
		{TCP_NODELAY, 5, 0, 1},      {TCP_NODELAY, 0, 0, 0},       {TCP_CORK, 1, 0, 1},
		{TCP_CORK, 0, 0, 0},         {TCP_MAXSEG, 87, -EINVAL, 0}, {TCP_MAXSEG, 32768, -EINVAL, 0},
		{TCP_KEEPIDLE, 0, -EINVAL, 0}, {TCP_KEEPIDLE, 32768, -EINVAL, 0}, {TCP_KEEPIDLE, 30, 0, 30},
		{TCP_KEEPINTVL, 0, -EINVAL, 0}, {TCP_KEEPINTVL, 5, 0, 5},  {TCP_KEEPCNT, 128, -EINVAL, 0},
		{TCP_KEEPCNT, 3, 0, 3},      {TCP_SYNCNT, 0, -EINVAL, 0},  {TCP_SYNCNT, 127, 0, 127},
		{TCP_LINGER2, -5, 0, -1},    {TCP_LINGER2, 30, 0, 30},     {TCP_LINGER2, 100, 0, 60},
		{TCP_DEFER_ACCEPT, 4, 0, 9}, {TCP_DEFER_ACCEPT, 0, 0, 0},  {TCP_DEFER_ACCEPT, -3, 0, 0},
		{TCP_DEFER_ACCEPT, 3, 0, 3}, {TCP_DEFER_ACCEPT, 200, 0, 309},
		{TCP_WINDOW_CLAMP, 50, 0, 128}, {TCP_WINDOW_CLAMP, 0, -EINVAL, 0}, {TCP_WINDOW_CLAMP, 9000, 0, 9000},
		{TCP_QUICKACK, 0, 0, 0},     {TCP_QUICKACK, 1, 0, 1},      {TCP_INFO, 1, -ENOPROTOOPT, 0},
		{99, 1, -ENOPROTOOPT, 0},
	};
	// The cases share one connected socket and are not reset in between. That it is connected is
	// why clearing the window clamp is refused here and allowed after the state change below.
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "option " << c.opt << " value " << c.in);
		EXPECT_EQ(set(c.opt, c.in), c.rc);
		if (!c.rc && c.opt != TCP_INFO)
			EXPECT_EQ(value(c.opt), c.out);
	}
	// What the stored forms are.
	set(TCP_DEFER_ACCEPT, 4);
	// The seconds are stored as a number of retransmissions whose doubling intervals cover them: 3
	// + 6 = 9 covers 4, hence 2 stored and 9 read back. For 200, 3 + 6 + 12 + 24 + 48 + 96 = 189
	// falls short, and a further step limited to 120 gives 309.
	EXPECT_EQ(inet_csk(sk)->accept_queue.rskq_defer_accept, 2);
	set(TCP_KEEPIDLE, 30);
	// Stored in ticks, at 1000 per second.
	EXPECT_EQ(tp->keepalive_time, 30000u);
	set(TCP_LINGER2, 100);
	// A value above the limit is stored as 0, which stands for the system default, so 100 reads
	// back as 60.
	EXPECT_EQ(tp->linger2, 0);
	set(TCP_MAXSEG, 88);
	// 88 is the smallest value accepted. It is checked in the field because a connected socket
	// reads back its current MSS instead.
	EXPECT_EQ(tp->rx_opt.user_mss, 88);
	// A closed socket may clear the clamp.
	sk->state = TCP_CLOSE;
	EXPECT_EQ(set(TCP_WINDOW_CLAMP, 0), 0);
	EXPECT_EQ(tp->window_clamp, 0u);
}

TEST_F(Opts, DefaultsAndMss)
{
	EXPECT_EQ(value(TCP_KEEPIDLE), TCP_KEEPALIVE_TIME / 1000);
	EXPECT_EQ(value(TCP_KEEPINTVL), TCP_KEEPALIVE_INTVL / 1000);
	EXPECT_EQ(value(TCP_KEEPCNT), TCP_KEEPALIVE_PROBES);
	EXPECT_EQ(value(TCP_SYNCNT), sysctl_tcp_syn_retries);
	EXPECT_EQ(value(TCP_LINGER2), sysctl_tcp_fin_timeout / 1000);
	EXPECT_EQ(value(TCP_MAXSEG), 1460);
	tp->send_mss = 0;
	tp->rx_opt.user_mss = 1000;
	EXPECT_EQ(value(TCP_MAXSEG), 0); // connected: the current MSS
	sk->state = TCP_CLOSE;
	EXPECT_EQ(value(TCP_MAXSEG), 1000);
}

TEST_F(Opts, LengthsAndFaults)
{
	int v = 0x11223344;
	EXPECT_EQ(set(TCP_NODELAY, 1, 3), -EINVAL);
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_NODELAY, const_io_buf::user(nullptr), 4), -EFAULT);
	// A short length gets that much of the value, a negative one all of it.
	set(TCP_WINDOW_CLAMP, 0x10203);
	unsigned char two[4] = {0xAA, 0xAA, 0xAA, 0xAA};
	EXPECT_EQ(get(TCP_WINDOW_CLAMP, (int *)two, 2), 0);
	EXPECT_EQ(last_len, 2);
	int whole = 0x10203;
	EXPECT_EQ(memcmp(two, &whole, 2), 0);
	// The byte after the two requested ones must keep its preset value.
	EXPECT_EQ(two[2], 0xAA);
	EXPECT_EQ(get(TCP_WINDOW_CLAMP, &v, -1), 0);
	EXPECT_EQ(last_len, 4);
	EXPECT_EQ(v, 0x10203);
	EXPECT_EQ(get(TCP_WINDOW_CLAMP, &v, 100), 0);
	EXPECT_EQ(last_len, 4);
	EXPECT_EQ(tcp_getsockopt(sk, IPPROTO_TCP, TCP_NODELAY, io_buf::kernel(&v), io_buf::user(nullptr)), -EFAULT);
	int len = 4;
	EXPECT_EQ(tcp_getsockopt(sk, IPPROTO_TCP, TCP_NODELAY, io_buf::user(nullptr), io_buf::kernel(&len)),
		  -EFAULT);
	EXPECT_EQ(get(77, &v), -ENOPROTOOPT);
}

TEST_F(Opts, QuickAckFlushesAScheduledAck)
{
	icsk->ack.ack_pingpong = 1;
	icsk->ack.ack_pending = ICSK_ACK_SCHED;
	// Gives the ACK 10 received bytes to acknowledge.
	tp->rcv_nxt = tp->rcv_wnd_base + 10;
	// Pushed with the buffer empty: the scheduled ACK goes out now; an even
	// value returns to interactive mode afterwards.
	EXPECT_EQ(set(TCP_QUICKACK, 2), 0);
	EXPECT_EQ(acks_sent(tp->rcv_nxt), 1u);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_EQ(icsk->ack.ack_pingpong, 1);
	icsk->ack.ack_pending = ICSK_ACK_SCHED;
	tp->rcv_nxt += 10;
	EXPECT_EQ(set(TCP_QUICKACK, 1), 0);
	EXPECT_EQ(acks_sent(tp->rcv_nxt), 1u);
	EXPECT_EQ(icsk->ack.ack_pending, 0);
	EXPECT_EQ(icsk->ack.ack_pingpong, 0);
}

TEST_F(Opts, KeepaliveIdleRearmsTheTimer)
{
	sock_set_flag(sk, SOCK_KEEPOPEN);
	jiffies = 200000;
	tp->ack_rcv_time = jiffies - 10000;
	EXPECT_EQ(set(TCP_KEEPIDLE, 30), 0);
	// 10 of the 30 seconds have already passed since the last ACK arrived, so 20000 ticks remain.
	EXPECT_EQ(sk->timer.expiry, (u32)jiffies + 20000);
	tp->ack_rcv_time = jiffies - 50000; // already overdue: at once
	EXPECT_EQ(set(TCP_KEEPIDLE, 30), 0);
	EXPECT_EQ(sk->timer.expiry, (u32)jiffies);
}

TEST_F(Opts, CongestionControlByName)
{
	char name[32] = "reno";
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_CONGESTION, const_io_buf::kernel(name), 0), -EINVAL);
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_CONGESTION, const_io_buf::kernel(name), 32), 0);
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_CONGESTION, const_io_buf::user(nullptr), 4), -EFAULT);
	char bad[] = "nosuch";
	// The length leaves out the terminating null, so the name has to be delimited by the length.
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_TCP, TCP_CONGESTION, const_io_buf::kernel(bad), 6), -ENOENT);
	char out[32];
	memset(out, 'z', sizeof(out));
	int len = 32;
	EXPECT_EQ(tcp_getsockopt(sk, IPPROTO_TCP, TCP_CONGESTION, io_buf::kernel(out), io_buf::kernel(&len)), 0);
	EXPECT_EQ(len, TCP_CA_NAME_MAX);
	EXPECT_STREQ(out, "reno");
	// The caller offered 32 bytes, but no more than TCP_CA_NAME_MAX may be written.
	EXPECT_EQ(out[TCP_CA_NAME_MAX], 'z');
}

// Other levels go to the family's handlers.
int family_level_seen;
int family_set(struct sock *, int level, int, const_io_buf, unsigned int)
{
	family_level_seen = level;
	// An error is returned so that the test can see the handler's own result passed back to the
	// caller.
	return -ENOPROTOOPT;
}
int family_get(struct sock *, int level, int, io_buf, io_buf)
{
	family_level_seen = level;
	return 0;
}

TEST_F(Opts, OtherLevelsGoToTheFamily)
{
	struct conn_sock_methods family = {};
	family.setsockopt = family_set;
	family.getsockopt = family_get;
	icsk->af_ops = &family;
	int v = 1;
	EXPECT_EQ(tcp_setsockopt(sk, IPPROTO_IP, 1, const_io_buf::kernel(&v), 4), -ENOPROTOOPT);
	EXPECT_EQ(family_level_seen, IPPROTO_IP);
	family_level_seen = 0;
	int len = 4;
	EXPECT_EQ(tcp_getsockopt(sk, SOL_SOCKET, 1, io_buf::kernel(&v), io_buf::kernel(&len)), 0);
	EXPECT_EQ(family_level_seen, SOL_SOCKET);
	// family lives on this test's stack, so the connection must not point to it after the return.
	icsk->af_ops = nullptr;
}

// ---- connection information ----

u32 word_at(const u8 *b, int off)
{
	u32 v;
	// Copying avoids any demand on the alignment of b + off.
	memcpy(&v, b + off, 4);
	return v;
}

TEST_F(Opts, InfoRecordLayout)
{
	jiffies = 300000;
	sk->state = TCP_ESTABLISHED;
	icsk->ca_state = TCP_CA_Recovery;
	icsk->retransmits = 2;
	icsk->probes_out = 3;
	icsk->backoff = 4;
	tp->rx_opt.tstamp_ok = 1;
	tp->rx_opt.wscale_ok = 1;
	tp->rx_opt.snd_wscale = 7;
	tp->rx_opt.rcv_wscale = 5;
	tp->ecn_flags = TCP_ECN_OK;
	icsk->rto = 250;
	icsk->ack.ato = 40;
	tp->send_mss = 1448;
	icsk->ack.rcv_mss = 1400;
	tp->packets_out = 11;
	tp->sacked_out = 12;
	tp->lost_out = 13;
	tp->retrans_out = 14;
	tp->fack_count = 15;
	tp->data_send_time = jiffies - 16;
	icsk->ack.last_rcv_time = jiffies - 17;
	tp->ack_rcv_time = jiffies - 18;
	icsk->pmtu_cookie = 1500;
	tp->rcv_wnd_limit = 29200;
	// srtt is kept as eight times its value and mdev as four times, so the record must show 20 and
	// 5 ticks, that is 20000 and 5000 microseconds. rcv_rtt is scaled by eight in the same way.
	tp->srtt = 8 * 20;
	tp->mdev = 4 * 5;
	tp->snd_ssthresh = 21;
	tp->snd_cwnd = 22;
	tp->adv_mss = 1460;
	tp->reordering = 3;
	tp->rcv_rtt = 8 * 30;
	tp->rcvq_space = 23;
	tp->total_retrans = 24;

	u8 b[128];
	memset(b, 0xCC, sizeof(b));
	// Larger than both the record and b, so the call has to cut it to the record's 104 bytes.
	int len = 200;
	ASSERT_EQ(tcp_getsockopt(sk, IPPROTO_TCP, TCP_INFO, io_buf::kernel(b), io_buf::kernel(&len)), 0);
	EXPECT_EQ(len, 104);
	EXPECT_EQ(b[104], 0xCC);
	EXPECT_EQ(b[0], TCP_ESTABLISHED);
	EXPECT_EQ(b[1], TCP_CA_Recovery);
	EXPECT_EQ(b[2], 2);
	EXPECT_EQ(b[3], 3);
	EXPECT_EQ(b[4], 4);
	// The SACK bit comes from the fixture's own setup; the other three are switched on above.
	EXPECT_EQ(b[5], TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK | TCPI_OPT_WSCALE | TCPI_OPT_ECN);
	// The send scale 7 sits in the upper four bits and the receive scale 5 in the lower four.
	EXPECT_EQ(b[6], 0x75);
	EXPECT_EQ(b[7], 0);
	// 24 words after 8 single bytes make 8 + 24 * 4 = 104. The 0 at offset 48 has no source among
	// the fields set above.
	const u32 want[] = {250000, 40000, 1448, 1400, 11, 12, 13, 14, 15, 16, 0, 17, 18,
			    1500, 29200, 20000, 5000, 21, 22, 1460, 3, 30000, 23, 24};
	for (int i = 0; i < 24; i++)
		EXPECT_EQ(word_at(b, 8 + 4 * i), want[i]) << "offset " << 8 + 4 * i;

	// A listener reports its accept backlog; a short length cuts the record.
	sk->state = TCP_LISTEN;
	sk->ack_backlog = 3;
	sk->max_ack_backlog = 128;
	tp->rx_opt.wscale_ok = 0;
	memset(b, 0xCC, sizeof(b));
	len = 32;
	ASSERT_EQ(tcp_getsockopt(sk, IPPROTO_TCP, TCP_INFO, io_buf::kernel(b), io_buf::kernel(&len)), 0);
	EXPECT_EQ(len, 32);
	// The scales are still 7 and 5 in the socket, but without wscale_ok they are reported as 0.
	EXPECT_EQ(b[6], 0);
	// Offsets 24 and 28 held packets_out and sacked_out for the connection; a listener uses the
	// same two words for its queue length and limit.
	EXPECT_EQ(word_at(b, 24), 3u);
	EXPECT_EQ(word_at(b, 28), 128u);
	EXPECT_EQ(b[32], 0xCC);
}

} // namespace
} // namespace rcvtest
