// Protocol memory scheduling with its limits and pressure, the send-buffer
// allocation and its errors, the stream waits that must not sleep, and the
// protocol registry with /proc/net/protocols.
#include "sock_fixture.h"
#include "fake_time_services.h"
#include "fake_crypto_deps.h"
#include <algorithm>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <string>
#include <orvane/abi/signal.h>

namespace {

// Signal numbers start at 1, so signal n sits in bit n - 1. This reads the task's private pending
// set, not signals queued for the whole thread group.
bool pipe_pending() { return current->private_pending.signal[0] & (1u << (SIGPIPE - 1)); }

TEST_F(SockTest, SchedulingFollowsTheThreeLimits)
{
	// limits in pages: low 4, pressure 8, high 12
	test_memory_pressure = 1;
	// The charge is made in whole pages: 3 * 4096 + 1 bytes round up to 4 pages. The flag was
	// raised by hand beforehand so that its clearing can be seen.
	EXPECT_EQ(__sk_mem_schedule(sk, 4096 * 3 + 1, SK_MEM_RECV), 1) << "4 pages: at the low limit";
	EXPECT_EQ(test_memory_pressure, 0) << "pressure ends at the low limit";
	EXPECT_EQ(sk->forward_alloc, 4 * 4096);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 4);

	// Between low and pressure: the receive minimum guarantee (rmem 0 < 4096).
	EXPECT_EQ(__sk_mem_schedule(sk, 4096, SK_MEM_RECV), 1);
	EXPECT_EQ(calls.pressure, 0);
	// Above the pressure limit the protocol hears of it.
	EXPECT_EQ(__sk_mem_schedule(sk, 4 * 4096, SK_MEM_RECV), 1);
	// The count went from 5 to 9 pages, past the pressure limit of 8. The charge is still granted
	// because the socket holds no receive memory, which is below its guaranteed 4096 bytes.
	EXPECT_EQ(calls.pressure, 1);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 9);

	// Past the guarantee, with pressure on: allowed while the sockets'
	// pages stay below the high limit (1 socket, 9 pages forward).
	// 1 socket of (4096 + 10 pages) = 11 pages < 12.
	atomic_set(&sk->rmem_alloc, 4096);
	// The fixture's pressure callback just counts calls and never raises the flag, so the test has
	// to set it.
	test_memory_pressure = 1;
	EXPECT_EQ(__sk_mem_schedule(sk, 100, SK_MEM_RECV), 1);
	atomic_set(&test_sockets_allocated, 2);
	// The attempt brings the forward pages to 11, and the 4096 received bytes make 12 pages. Times
	// two sockets that is 24, well over the high limit of 12.
	EXPECT_EQ(__sk_mem_schedule(sk, 100, SK_MEM_RECV), 0) << "two sockets of this size would pass the limit";
	EXPECT_EQ(atomic_read(&test_memory_allocated), 10) << "a refusal takes its charge back";
	EXPECT_EQ(sk->forward_alloc, 10 * 4096);
	test_memory_pressure = 0;
	EXPECT_EQ(__sk_mem_schedule(sk, 100, SK_MEM_RECV), 1) << "no pressure: allowed";
	EXPECT_EQ(atomic_read(&test_memory_allocated), 11);

	// Above the high limit: refused, datagram send too.
	atomic_set(&test_memory_allocated, 12);
	// The count would become 13, past 12. The high limit is applied before the minimum guarantee,
	// so even a socket with almost nothing to send is refused.
	EXPECT_EQ(__sk_mem_schedule(sk, 1, SK_MEM_SEND), 0);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 12);
	// No packet stands behind this hand-set receive charge, so nothing else would take it back
	// before the socket is released.
	atomic_set(&sk->rmem_alloc, 0);

	// Reclaim gives the whole pages back and keeps the rest.
	atomic_set(&test_memory_allocated, 11);
	// Of 11 * 4096 + 100 bytes, 11 pages return to the protocol and 100 bytes stay with the
	// socket. The count drops to 0, below the low limit, which also ends the pressure.
	sk->forward_alloc = 11 * 4096 + 100;
	test_memory_pressure = 1;
	__sk_mem_reclaim(sk);
	EXPECT_EQ(sk->forward_alloc, 100);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 0);
	EXPECT_EQ(test_memory_pressure, 0);
}

TEST_F(SockTest, StreamSendUnderPressureShrinksOnlyAnUnfixedBuffer)
{
	sk->type = SOCK_STREAM;
	// 20 pages are already past the high limit of 12, so each charge below takes the path for an
	// exhausted protocol.
	atomic_set(&test_memory_allocated, 20);
	sk->sndbuf = 100000;
	sk->wmem_queued = 10000;
	// The queue is past the halved buffer: the charge stands and the
	// writer will wait for the queue to drain.
	EXPECT_EQ(__sk_mem_schedule(sk, 1000, SK_MEM_SEND), 1);
	EXPECT_EQ(sk->sndbuf, 5000) << "half of what is queued";
	EXPECT_EQ(atomic_read(&test_memory_allocated), 21);
	sk->wmem_queued = 3000;
	EXPECT_EQ(__sk_mem_schedule(sk, 1000, SK_MEM_SEND), 1);
	// Half of 3000 is 1500, which is raised to the floor of 2048. The 3000 queued bytes still
	// exceed that, so this charge stands as well.
	EXPECT_EQ(sk->sndbuf, 2048) << "never below the minimum";
	// The two granted charges left 22 pages and a forward balance. Both are reset because a
	// leftover balance would blur the next case.
	atomic_set(&test_memory_allocated, 20);
	sk->forward_alloc = 0;

	sk->userlocks |= SOCK_SNDBUF_LOCK;
	sk->sndbuf = 100000;
	sk->wmem_queued = 10000;
	// With the size locked the buffer stays at 100000, and 10000 queued bytes plus 1000 are far
	// below it. The writer would not wait for the queue to drain, so the charge is refused.
	EXPECT_EQ(__sk_mem_schedule(sk, 1000, SK_MEM_SEND), 0);
	EXPECT_EQ(sk->sndbuf, 100000) << "a buffer the user fixed keeps its size";
	sk->wmem_queued = 0;
}

TEST_F(SockTest, SendAllocationTakesPagesUpToTheFragmentLimit)
{
	int err = 0;
	// 100 bytes are asked for the linear part and 18 * 4096 = 73728 for page fragments, one full
	// page in each of the 18.
	struct skbuff *skb = sock_alloc_send_pskb(sk, 100, 18 * 4096, 1, &err);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 18);
	EXPECT_EQ(skb_shinfo(skb)->frags[17].size, 4096u);
	EXPECT_EQ(skb->sk, sk);
	// The socket's own unit keeps wmem_alloc at 1 with nothing queued. The packet adds its true
	// size, and freeing it must bring the count back to exactly 1.
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1 + (int)skb->truesize);
	kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
	skb = sock_alloc_send_pskb(sk, 100, 4096 + 10, 1, &err);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 2);
	EXPECT_EQ(skb_shinfo(skb)->frags[1].size, 10u);
	kfree_skb(skb);

	// One byte more would need a 19th fragment. The request fails as too large whatever room the
	// send buffer has, so waiting could not help.
	EXPECT_EQ(sock_alloc_send_pskb(sk, 100, 18 * 4096 + 1, 1, &err), nullptr);
	EXPECT_EQ(err, -EMSGSIZE);
	skb = sock_alloc_send_skb(sk, 200, 1, &err);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
	kfree_skb(skb);
}

// The checks run in a fixed order: pending error, send shutdown, buffer room, then the wait. Each
// case clears the earlier conditions to reach the next one. The blocking calls return because an
// error or a signal stops them before they sleep.
TEST_F(SockTest, SendAllocationErrors)
{
	int err = 0;
	sk->err = ECONNRESET;
	EXPECT_EQ(sock_alloc_send_skb(sk, 10, 0, &err), nullptr);
	EXPECT_EQ(err, -ECONNRESET);
	EXPECT_EQ(sk->err, 0) << "the pending error is taken";

	sk->shutdown = SEND_SHUTDOWN;
	EXPECT_EQ(sock_alloc_send_skb(sk, 10, 0, &err), nullptr);
	EXPECT_EQ(err, -EPIPE);
	sk->shutdown = 0;

	// Allocation needs wmem_alloc below sndbuf, and 1 is not below 1. Both no-space bits are then
	// set so that a later write-space callback knows someone is short of room.
	sk->sndbuf = 1; // the socket's own unit fills it
	EXPECT_EQ(sock_alloc_send_skb(sk, 10, 1, &err), nullptr);
	EXPECT_EQ(err, -EAGAIN);
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &bsd.flags));
	EXPECT_TRUE(test_bit(SOCK_ASYNC_NOSPACE, &bsd.flags));

	fake_time_signal_pending = 1;
	EXPECT_EQ(sock_alloc_send_skb(sk, 10, 0, &err), nullptr);
	EXPECT_EQ(err, -ERESTARTSYS) << "a wait for ever restarts";
	// With a finite time-out the interrupted call returns -EINTR, since restarting it would begin
	// the full wait again.
	sk->sndtimeo = 500;
	EXPECT_EQ(sock_alloc_send_skb(sk, 10, 0, &err), nullptr);
	EXPECT_EQ(err, -EINTR);
	fake_time_signal_pending = 0;
}

TEST_F(SockTest, StreamWaitsThatEndAtOnce)
{
	long timeo = 1000;
	// The stream waits expect the caller to own the socket lock, because they let it go while
	// sleeping and take it again before they return.
	lock_sock(sk);
	EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -EPIPE) << "a closed socket is not connecting";
	sk->state = TCP_SYN_SENT;
	sk->err = ETIMEDOUT;
	EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -ETIMEDOUT);
	EXPECT_EQ(sk->err, 0);
	timeo = 0;
	EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -EAGAIN);
	// The signal case needs time left to wait. With timeo still 0 the call would end in -EAGAIN
	// before looking at signals.
	timeo = MAX_SCHEDULE_TIMEOUT_SOCK;
	fake_time_signal_pending = 1;
	EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), -ERESTARTSYS);
	fake_time_signal_pending = 0;

	// No send memory and no time: -EAGAIN, the async no-space flag left set.
	sk->sndbuf = 1000;
	// Queued bytes equal to the buffer size count as no room, as 1000 is not below 1000.
	sk->wmem_queued = 1000;
	timeo = 0;
	EXPECT_EQ(sk_stream_wait_memory(sk, &timeo), -EAGAIN);
	EXPECT_TRUE(test_bit(SOCK_ASYNC_NOSPACE, &bsd.flags));
	sk->shutdown = SEND_SHUTDOWN;
	timeo = 100;
	EXPECT_EQ(sk_stream_wait_memory(sk, &timeo), -EPIPE);
	sk->shutdown = 0;
	sk->wmem_queued = 0;

	// In this state the peer has yet to answer the close, so there is something to wait for and
	// just the zero time-out ends the call.
	sk->state = TCP_FIN_WAIT1;
	sk_stream_wait_close(sk, 0);
	EXPECT_TRUE(sock_owned_by_user(sk)) << "returns at once, still locked";
	sk->state = TCP_CLOSE;
	release_sock(sk);
}

TEST_F(SockTest, StreamErrorAndWriteSpace)
{
	// An error other than -EPIPE passes through unchanged and raises no signal, even without
	// MSG_NOSIGNAL.
	EXPECT_EQ(sk_stream_error(sk, 0, -EAGAIN), -EAGAIN);
	sk->err = ECONNRESET;
	EXPECT_EQ(sk_stream_error(sk, MSG_NOSIGNAL, -EPIPE), -ECONNRESET) << "the socket's own error first";
	EXPECT_EQ(sk_stream_error(sk, MSG_NOSIGNAL, -EPIPE), -EPIPE);
	EXPECT_FALSE(pipe_pending()) << "MSG_NOSIGNAL sends no signal";

	set_bit(SOCK_NOSPACE, &bsd.flags);
	sk->sndbuf = 3000;
	sk->wmem_queued = 2500;
	// The function is called directly because the fixture replaced the socket's write_space with a
	// counter. Writers are woken once the free room is at least half of what is queued: 3000 -
	// 2500 = 500 is short of 1250, while 3000 - 2000 = 1000 just meets 1000.
	sk_stream_write_space(sk);
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &bsd.flags)) << "too little room yet";
	sk->wmem_queued = 2000;
	sk_stream_write_space(sk);
	EXPECT_FALSE(test_bit(SOCK_NOSPACE, &bsd.flags));
	sk->wmem_queued = 0;
}

TEST_F(SockTest, KillQueuesPurgesAndReclaims)
{
	// The packets are queued without being charged to the socket, so purging them leaves the
	// accounting alone and the two pages set below are what the reclaim returns.
	skb_queue_tail(&sk->receive_queue, packet(100));
	skb_queue_tail(&sk->error_queue, packet(100));
	sk->forward_alloc = 2 * 4096;
	atomic_set(&test_memory_allocated, 2);
	sk_stream_kill_queues(sk);
	EXPECT_TRUE(skb_queue_empty(&sk->receive_queue));
	EXPECT_TRUE(skb_queue_empty(&sk->error_queue));
	EXPECT_EQ(sk->forward_alloc, 0);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 0);
}

TEST_F(SockTest, InUseCountersArePerNamespaceAndNeverNegative)
{
	net_namespace *v2 = vrf(2);
	sock_prot_inuse_add(&init_net, &test_proto, 3);
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &test_proto), 3);
	EXPECT_EQ(sock_prot_inuse_get(v2, &test_proto), 0);
	sock_prot_inuse_add(&init_net, &test_proto, -5);
	// The sum is now 3 - 5 = -2 and just the reading is cut to 0. Adding 2 below still reads 0,
	// which shows that the stored sum was not clamped; otherwise it would read 2.
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &test_proto), 0);
	sock_prot_inuse_add(&init_net, &test_proto, 2);
	EXPECT_EQ(sock_prot_inuse_get(&init_net, &test_proto), 0);
	net_namespace *iso = clone_isolated();
	ASSERT_NE(iso->prot_inuse, nullptr) << "a new namespace gets its counters";
	EXPECT_EQ(sock_prot_inuse_get(iso, &test_proto), 0);
}

// /proc/net/protocols of net, opened as a file of net's directory and read
// whole into user memory.
std::string protocols_read(struct net_namespace *net)
{
	auto e = std::find_if(fake_proc_entries.begin(), fake_proc_entries.end(),
			      [](const fake_proc_entry &x) { return x.name == "protocols"; });
	if (e == fake_proc_entries.end())
		return "<no file>";
	// The open call finds its namespace by going from the inode to its entry, to the parent
	// directory and to that directory's data, so this chain is built by hand on the stack.
	struct proc_dir_entry dir {}, file_entry {};
	dir.data = net;
	file_entry.parent = &dir;
	struct proc_inode pi {};
	pi.entry = &file_entry;
	struct file f = {};
	if (e->fops->open(&pi.vfs_inode, &f))
		return "<open failed>";
	char *buf = (char *)HOST_USER_BASE;
	std::string out;
	loff_t pos = 0;
	ssize_t n;
	// The read call moves pos forward itself. The loop ends at 0 for the end of the file, and also
	// on a negative error, which leaves the text read so far.
	while ((n = e->fops->read(&f, io_buf::user(buf), 4 * HOST_USER_PAGE, &pos)) > 0)
		out.append(buf, (size_t)n);
	e->fops->release(&pi.vfs_inode, &f);
	return out;
}

struct proto make_proto(const char *name)
{
	struct proto p {};
	p.obj_size = sizeof(struct sock);
	strcpy(p.name, name);
	return p;
}

TEST_F(SockTest, RegistryGivesIndicesUntilTheLastAndListsProtocols)
{
	// The registry links the records by address, so the vector gets its full size first; growing
	// it later would move registered records.
	std::vector<struct proto> protos(PROTO_INUSE_NR);
	int first_last = -1;
	for (int i = 0; i < PROTO_INUSE_NR; i++) {
		protos[i] = make_proto(("P" + std::to_string(i)).c_str());
		ASSERT_EQ(proto_register(&protos[i], 0), 0) << "registration succeeds even when exhausted";
		if (protos[i].inuse_idx == PROTO_INUSE_NR - 1 && first_last < 0)
			first_last = i;
	}
	// TESTP stays registered from the fixture and holds an index of its own, so this many further
	// protocols are sure to run out.
	ASSERT_GE(first_last, 0);
	EXPECT_EQ(protos.back().inuse_idx, PROTO_INUSE_NR - 1) << "every later one shares the last index";
	for (int i = 0; i < first_last; i++)
		EXPECT_LT(protos[i].inuse_idx, PROTO_INUSE_NR - 1);
	for (int i = PROTO_INUSE_NR - 1; i >= 0; i--)
		proto_unregister(&protos[i]);

	struct proto again = make_proto("AGAIN");
	EXPECT_EQ(proto_register(&again, 0), 0);
	EXPECT_EQ(again.inuse_idx, protos[0].inuse_idx) << "indices are given back";
	proto_unregister(&again);

	std::string text = protocols_read(&init_net);
	// Without a newline find gives npos, and npos + 1 wraps to 0, so the comparison fails on an
	// empty string instead of throwing.
	EXPECT_EQ(text.substr(0, text.find('\n') + 1),
		  "protocol  size sockets  memory press maxhdr  slab module     cl co di ac io in de sh ss gs se re "
		  "sp bi br ha uh gp em\n");
	char want[200];
	// The sockets column comes from the in-use counter and reads 0, although
	// test_sockets_allocated is 1. The slab column is yes because the fixture registers TESTP with
	// a cache.
	snprintf(want, sizeof(want), "%-9s %4u %6d  %6d   %-3s %6u   %-3s  %-10s", "TESTP",
		 (unsigned)sizeof(struct test_sock), 0, 0, "no", 32u, "yes", "kernel");
	std::string line = want;
	// The letters follow the header's order. The two y's are br and em, the backlog_rcv and
	// enter_memory_pressure callbacks, which are the ones test_proto fills in.
	line += "  n  n  n  n  n  n  n  n  n  n  n  n  n  n  y  n  n  n  y\n";
	EXPECT_NE(text.find(line), std::string::npos) << text;
	EXPECT_EQ(text.find("P0 "), std::string::npos) << "unregistered protocols are gone";
}

} // namespace
