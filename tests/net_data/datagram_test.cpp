// Datagram receive: peeking, taking, the refusals before a wait, killing a
// peeked packet, the poll mask, and copies to and from vectors over linear
// data, fragments and fragment-list members, with and without checksums.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "data_fixture.h"
#include <orvane/socket.h>
#include <orvane/net.h>
#include <orvane/poll.h>
#include <asm/checksum.h>
#include <asm/host-user.h>

namespace {

// A peek leaves the packet queued and adds a reference; a take removes it and hands the queue's
// own reference to the reader.
TEST(recv_datagram, peek_then_take)
{
	TestSock ts;
	struct skbuff *a = pattern_skb(64, 0, 10), *b = pattern_skb(64, 0, 20);
	skb_queue_tail(&ts.sk.receive_queue, a);
	skb_queue_tail(&ts.sk.receive_queue, b);
	int peeked = -1, err = 1;

	EXPECT_EQ(__skb_recv_datagram(&ts.sk, MSG_PEEK, &peeked, &err), a);
	// Tells whether the packet had been peeked before this call: 0 the first time, 1 the second.
	EXPECT_EQ(peeked, 0);
	EXPECT_EQ(atomic_read(&a->users), 2);
	EXPECT_EQ(__skb_recv_datagram(&ts.sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &err), a);
	EXPECT_EQ(peeked, 1);
	// Two peeks took two references, so two frees are due; the queue's reference remains and both
	// packets stay queued.
	skb_free_datagram(&ts.sk, a);
	skb_free_datagram(&ts.sk, a);
	EXPECT_EQ(skb_queue_len(&ts.sk.receive_queue), 2u);

	EXPECT_EQ(skb_recv_datagram(&ts.sk, 0, 0, &err), a);
	EXPECT_EQ(skb_queue_len(&ts.sk.receive_queue), 1u);
	skb_free_datagram_locked(&ts.sk, a);
	EXPECT_EQ(skb_recv_datagram(&ts.sk, 0, 1, &err), b);
	skb_free_datagram(&ts.sk, b);

	// The queue is empty now, and the nonblocking argument turns the wait into -EAGAIN.
	EXPECT_EQ(skb_recv_datagram(&ts.sk, 0, 1, &err), nullptr);
	EXPECT_EQ(err, -EAGAIN);
}

TEST(recv_datagram, errors_and_endings_before_a_wait)
{
	TestSock ts;
	int err = 1;
	ts.sk.err = ECONNREFUSED;
	EXPECT_EQ(skb_recv_datagram(&ts.sk, 0, 1, &err), nullptr);
	EXPECT_EQ(err, -ECONNREFUSED);
	EXPECT_EQ(ts.sk.err, 0); // taken

	ts.sk.shutdown = RCV_SHUTDOWN;
	err = 1;
	// This call may block, but a socket shut down for receiving returns at once; null with err 0
	// means the end of the data, not a failure.
	EXPECT_EQ(skb_recv_datagram(&ts.sk, 0, 0, &err), nullptr);
	EXPECT_EQ(err, 0);

	TestSock seq(SOCK_SEQPACKET);
	// A connection-based type that is not connected is refused, also without waiting.
	seq.sk.state = TCP_CLOSE;
	EXPECT_EQ(skb_recv_datagram(&seq.sk, 0, 0, &err), nullptr);
	EXPECT_EQ(err, -ENOTCONN);
	// A packet already queued is delivered whatever the state.
	struct skbuff *a = pattern_skb(64, 0, 10);
	skb_queue_tail(&seq.sk.receive_queue, a);
	EXPECT_EQ(skb_recv_datagram(&seq.sk, 0, 0, &err), a);
	kfree_skb(a);
}

TEST(recv_datagram, kill_after_another_reader_took_it)
{
	TestSock ts;
	struct skbuff *a = pattern_skb(64, 0, 10);
	skb_queue_tail(&ts.sk.receive_queue, a);
	int peeked, err;
	ASSERT_EQ(__skb_recv_datagram(&ts.sk, MSG_PEEK, &peeked, &err), a);
	skb_get(a); // this test's own hold, to watch the count
	// There are three references: the queue's, the peek's and this test's. The kill takes the
	// packet off the queue and drops the first two, so 1 is left.
	EXPECT_EQ(skb_kill_datagram(&ts.sk, a, MSG_PEEK), 0);
	EXPECT_TRUE(skb_queue_empty(&ts.sk.receive_queue));
	EXPECT_EQ(atomic_read(&a->users), 1);

	// The test's remaining reference now becomes the queue's, and the peek below brings the count
	// to 2.
	skb_queue_tail(&ts.sk.receive_queue, a);
	ASSERT_EQ(__skb_recv_datagram(&ts.sk, MSG_PEEK, &peeked, &err), a);
	ASSERT_EQ(skb_recv_datagram(&ts.sk, 0, 1, &err), a); // the other reader
	// The packet is no longer at the queue, so the kill removes nothing and says -ENOENT, yet it
	// still drops the peek's reference. The 1 left belongs to the other reader and is freed last.
	EXPECT_EQ(skb_kill_datagram(&ts.sk, a, MSG_PEEK), -ENOENT);
	EXPECT_EQ(atomic_read(&a->users), 1); // the peek's reference went
	kfree_skb(a);
}

TEST(datagram_poll, mask)
{
	TestSock ts(SOCK_DGRAM);
	struct socket sock = {};
	sock.sk = &ts.sk;
	// Writable means less than half of sndbuf in use: sndbuf is 1000, so 499 passes and 500 does
	// not.
	atomic_set(&ts.sk.wmem_alloc, 499);
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), POLLOUT | POLLWRNORM | POLLWRBAND);
	atomic_set(&ts.sk.wmem_alloc, 500); // exactly half of sndbuf
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), 0u);
	// Polling while there is no room leaves this mark on the socket, for whoever frees the space.
	EXPECT_TRUE(sock.flags & (1ul << SOCK_ASYNC_NOSPACE));

	struct skbuff *a = pattern_skb(64, 0, 10);
	skb_queue_tail(&ts.sk.receive_queue, a);
	ts.sk.err = 1;
	// The memory in use is still 500, so no output bit shows in this mask or the next two.
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), POLLIN | POLLRDNORM | POLLERR);
	ts.sk.err = 0;
	skb_queue_purge(&ts.sk.receive_queue);
	ts.sk.shutdown = RCV_SHUTDOWN;
	// The queue is empty again, yet the socket polls readable, because a read would return the end
	// of the data at once.
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), POLLIN | POLLRDNORM | POLLRDHUP);
	ts.sk.shutdown = SHUTDOWN_MASK;
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), POLLIN | POLLRDNORM | POLLRDHUP | POLLHUP);

	TestSock st(SOCK_STREAM);
	sock.sk = &st.sk;
	st.sk.state = TCP_SYN_SENT;
	// A new socket has 1 byte in use and would count as writable; while the connection is being
	// set up the mask stays 0 all the same.
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), 0u);
	st.sk.state = TCP_CLOSE;
	EXPECT_EQ(datagram_poll(nullptr, &sock, nullptr), POLLHUP | POLLOUT | POLLWRNORM | POLLWRBAND);
}

// 10 linear bytes, a 13-byte fragment at an odd page offset, a 9-byte member.
struct skbuff *mixed()
{
	// 32 bytes in all: 0 to 9 are linear, 10 to 22 lie in the fragment and 23 to 31 in the member.
	struct skbuff *skb = pattern_skb(64, 0, 10);
	add_frag(skb, 101, 13);
	add_member(skb, 9);
	return skb;
}

TEST(datagram_copy, to_and_from_vectors)
{
	UserMem um(2);
	struct skbuff *skb = mixed();
	auto want = bytes_of(skb);
	// From offset 3 the 26 bytes split into 3 to 7, 8 to 14 and 15 to 28. The second entry crosses
	// from the linear data into the fragment, the third from the fragment into the member.
	struct iovec v[3] = {{um.base, 5}, {um.base + 100, 7}, {um.base + 200, 40}};
	ASSERT_EQ(skb_copy_datagram_iovec(skb, 3, MsgOver(v, 3), 26), 0);
	EXPECT_EQ(memcmp(um.base, &want[3], 5), 0);
	EXPECT_EQ(memcmp(um.base + 100, &want[8], 7), 0);
	EXPECT_EQ(memcmp(um.base + 200, &want[15], 14), 0);
	// This copy uses up the entries as it goes: 14 of the last one's 40 bytes are written, and 26
	// remain.
	EXPECT_EQ(v[2].iov_len, 26u);
	struct iovec v2 = {um.base, 64};
	// Bytes 30 to 32 are asked for, and the last one is 31.
	EXPECT_EQ(skb_copy_datagram_iovec(skb, 30, MsgOver(&v2, 1), 3), -EFAULT); // past the packet

	memset(um.base, 0, 300);
	struct iovec c[2] = {{um.base, 4}, {um.base + 100, 40}};
	// Vector offset 2 skips two bytes of the first entry, which then takes packet bytes 0 and 1;
	// the other 30 go to the second.
	ASSERT_EQ(skb_copy_datagram_const_iovec(skb, 0, MsgOver(c, 2), 2, 32), 0);
	EXPECT_EQ(memcmp(um.base + 2, &want[0], 2), 0);
	EXPECT_EQ(memcmp(um.base + 100, &want[2], 30), 0);
	// The const copy leaves the lengths alone, so the same vector can serve as the source below.
	EXPECT_EQ(c[0].iov_len, 4u);

	// Back into a fresh packet of the same shape, from vector offset 2.
	struct skbuff *dst = mixed();
	// The new packet already holds the expected pattern; unless it is cleared, the comparison
	// would pass without a copy.
	memset(dst->data, 0, 10);
	ASSERT_EQ(skb_store_bits(dst, 0, std::vector<unsigned char>(32, 0).data(), 32), 0);
	ASSERT_EQ(skb_copy_datagram_from_iovec(dst, 0, MsgOver(c, 2), 2, 32), 0);
	EXPECT_EQ(bytes_of(dst), want);

	// Makes the first user page fault, so the copy fails on its target and not on the packet.
	host_user_set_fault((unsigned long)um.base, HOST_USER_PAGE, 1);
	struct iovec bad = {um.base, 64};
	EXPECT_EQ(skb_copy_datagram_iovec(skb, 0, MsgOver(&bad, 1), 32), -EFAULT);
	kfree_skb(skb);
	kfree_skb(dst);
}

// The same copies for a kernel caller's message land in kernel memory; a
// system call's message with those addresses faults.
TEST(datagram_copy, kernel_message_vectors)
{
	struct skbuff *skb = mixed();
	auto want = bytes_of(skb);
	std::vector<unsigned char> a(7), b(40);
	struct iovec v[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
	ASSERT_EQ(skb_copy_datagram_iovec(skb, 0, MsgOver(v, 2, true), 32), 0);
	// The first entry takes 7 bytes and the second the remaining 25 of the 32.
	EXPECT_EQ(memcmp(a.data(), &want[0], 7), 0);
	EXPECT_EQ(memcmp(b.data(), &want[7], 25), 0);

	// New entries over the same buffers, because the copy above used up those in v.
	struct iovec c[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
	struct skbuff *dst = mixed();
	ASSERT_EQ(skb_store_bits(dst, 0, std::vector<unsigned char>(32, 0).data(), 32), 0);
	ASSERT_EQ(skb_copy_datagram_from_iovec(dst, 0, MsgOver(c, 2, true), 0, 32), 0);
	EXPECT_EQ(bytes_of(dst), want);
	// Entry offset 3 leaves four bytes in a, for packet bytes 4 to 7; the other six go to the
	// start of b.
	ASSERT_EQ(skb_copy_datagram_const_iovec(skb, 4, MsgOver(c, 2, true), 3, 10), 0);
	EXPECT_EQ(memcmp(a.data() + 3, &want[4], 4), 0);

	// Only the kernel mark is missing here: the same addresses are then taken as user memory and
	// refused.
	EXPECT_EQ(skb_copy_datagram_iovec(skb, 0, MsgOver(c, 2), 32), -EFAULT);
	EXPECT_EQ(skb_copy_datagram_from_iovec(dst, 0, MsgOver(c, 2), 0, 32), -EFAULT);
	kfree_skb(skb);
	kfree_skb(dst);
}

// A packet whose bytes sum (with the sum of its header, 8 bytes) to zero:
// the last two payload bytes complete it.
struct skbuff *summed(bool paged)
{
	// Both shapes are 40 bytes long: 40 linear, or 12 + 15 + 13. The length must be even so that
	// the last two bytes form one 16-bit word of the sum.
	struct skbuff *skb = pattern_skb(128, 0, paged ? 12 : 40);
	if (paged) {
		add_frag(skb, 33, 15);
		add_member(skb, 13);
	}
	auto b = bytes_of(skb);
	// The word is zeroed in the copy and in the packet before summing. csum_fold gives the
	// complement of the sum, so storing it there brings the whole packet's sum to zero.
	b[b.size() - 2] = b[b.size() - 1] = 0;
	EXPECT_EQ(skb_store_bits(skb, (int)b.size() - 2, "\0\0", 2), 0);
	__sum16 fix = csum_fold(csum_partial(b.data(), (int)b.size(), 0));
	// A 16-bit word at an even offset completes the sum.
	EXPECT_EQ(b.size() % 2, 0u);
	EXPECT_EQ(skb_store_bits(skb, (int)b.size() - 2, &fix, 2), 0);
	skb->csum = 0;
	return skb;
}

TEST(datagram_copy, copy_and_checksum)
{
	UserMem um(2);
	for (bool paged : {false, true}) {
		struct skbuff *skb = summed(paged);
		auto want = bytes_of(skb);
		// The empty first entry has to be passed over; the 32 bytes after the 8-byte header then
		// fit into the second, which allows summing while copying.
		struct iovec v[2] = {{um.base, 0}, {um.base + 100, 64}};
		ASSERT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(v, 2)), 0) << paged;
		EXPECT_EQ(memcmp(um.base + 100, &want[8], want.size() - 8), 0);
		// 64 - (40 - 8) = 32 bytes of room are left.
		EXPECT_EQ(v[1].iov_len, 64u - (want.size() - 8));

		// Spanning two entries: verified first, then copied.
		memset(um.base, 0, 300);
		// The first entry holds 5 of the 32 bytes, so the copy cannot be done in one piece; the
		// other 27 go to the second.
		struct iovec s[2] = {{um.base, 5}, {um.base + 100, 64}};
		ASSERT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(s, 2)), 0);
		EXPECT_EQ(memcmp(um.base, &want[8], 5), 0);
		EXPECT_EQ(memcmp(um.base + 100, &want[13], want.size() - 13), 0);
		EXPECT_EQ(skb->ip_summed, CHECKSUM_UNNECESSARY);

		// Into a kernel caller's buffer, summed on the way.
		std::vector<unsigned char> k(64);
		struct iovec kv = {k.data(), k.size()};
		ASSERT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(&kv, 1, true)), 0);
		EXPECT_EQ(memcmp(k.data(), &want[8], want.size() - 8), 0);
		// The previous call used up kv, so a full-length entry over the same buffer is needed to
		// reach the fault.
		struct iovec kv2 = {k.data(), k.size()};
		EXPECT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(&kv2, 1)), -EFAULT);

		// Flips one bit of the second payload byte, which makes the sum wrong.
		unsigned char bad = want[9] ^ 0x40;
		ASSERT_EQ(skb_store_bits(skb, 9, &bad, 1), 0);
		// The spanning copy above marked the packet as verified; without this reset the damaged
		// byte would not be looked for.
		skb->ip_summed = CHECKSUM_NONE;
		struct iovec w = {um.base + 100, 64};
		// One entry is enough here, so the error comes from the sum made during the copy; the two
		// entries below take the path that verifies first.
		EXPECT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(&w, 1)), -EINVAL);
		struct iovec s2[2] = {{um.base, 5}, {um.base + 100, 64}};
		EXPECT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, MsgOver(s2, 2)), -EINVAL);
		EXPECT_NE(__skb_checksum_complete(skb), 0);
		kfree_skb(skb);
	}
}

} // namespace
