// The send calls: segments filled up to the size goal from user memory and
// from caller pages, the cached send page, the push marks with MSG_MORE and
// the cork, the waits for memory and their errors, bad buffers.
#include "send_fixture.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/abi/signal.h>
#include <asm/checksum.h>

namespace tcpsend {
namespace {

constexpr int SG_CSUM = NETIF_F_SG | NETIF_F_IP_CSUM;
constexpr int SG_TSO = SG_CSUM | NETIF_F_TSO;

// The mark is read from the control block, where the flags sit while the segment is queued.
bool has_psh(const struct skbuff *skb) { return TCP_SKB_CB(skb)->flags & TCPCB_FLAG_PSH; }
int page_refs(struct page *pg) { return atomic_read(&pg->_count); }

// Sequence space is contiguous from iss, and the queue holds exactly data.
void expect_contiguous(const std::vector<struct skbuff *> &segs, u32 iss, const std::string &data)
{
	u32 seq = iss;
	std::string all;
	for (struct skbuff *skb : segs) {
		EXPECT_EQ(TCP_SKB_CB(skb)->seq, seq);
		// The end is exactly the start plus the payload length because no segment here carries a
		// SYN or FIN, which would use up a sequence number.
		EXPECT_EQ(TCP_SKB_CB(skb)->end_seq, seq + skb->len);
		EXPECT_EQ(TCP_SKB_CB(skb)->flags & TCPCB_FLAG_ACK, TCPCB_FLAG_ACK);
		seq += skb->len;
		all += TcpSock::payload(skb);
	}
	EXPECT_EQ(all.size(), data.size());
	// Compared as a boolean, so that a mismatch does not print tens of thousands of bytes; the
	// size check before it gives the first hint.
	EXPECT_TRUE(all == data) << "queued bytes differ from the written ones";
}

// One row of inputs and expected results. segs_before is put in the cached segment count before
// the call, and segs_after is what the cache must hold afterwards.
struct goal_case {
	const char *what;
	int caps;
	u32 max_window;
	u16 segs_before;
	u16 gso_max_segs;
	int flags;
	int goal;
	u16 segs_after;
};

// The goal is the smaller of the offload unit and half the window, cut to whole segments. Half of
// 65535 is 32767, which gives 32 segments or 32000 bytes. A cached 32 is kept because 32767 lies
// between 32000 and 33000; a cached 20 covers only up to 21000 and is worked out again. With
// window 300 no whole segment fits, so the count becomes 0 while the goal is raised to the mss.
TEST_F(TcpSock, SizeGoalFollowsOffloadWindowAndCache)
{
	// mss 1000; offload unit 65536 - 1 - 20 (IPv4) - 20 (TCP) = 65495
	const goal_case cases[] = {
		{"no offload: the mss", SG_CSUM, 65535, 0, 65535, 0, 1000, 0},
		{"half the window, whole segments", SG_TSO, 65535, 0, 65535, 0, 32000, 32},
		{"cached count still fits", SG_TSO, 65535, 32, 65535, 0, 32000, 32},
		{"cached count too small is redone", SG_TSO, 65535, 20, 65535, 0, 32000, 32},
		{"device segment limit", SG_TSO, 65535, 0, 4, 0, 4000, 4},
		{"no window yet: the unit", SG_TSO, 0, 0, 65535, 0, 65000, 65},
		{"tiny window: never below the mss", SG_TSO, 300, 0, 65535, 0, 1000, 0},
		{"urgent data: the mss", SG_TSO, 65535, 7, 65535, MSG_OOB, 1000, 7},
	};
	established(1000, 1000, SG_TSO);
	for (const auto &c : cases) {
		sk->route_caps = c.caps;
		tp->max_window = c.max_window;
		tp->size_goal_segs = c.segs_before;
		sk->gso_max_segs = c.gso_max_segs;
		// Starts at a value no row expects, so a goal that is not written fails the comparison.
		int goal = -1;
		EXPECT_EQ(tcp_size_goal(sk, &goal, c.flags), 1000u) << c.what;
		EXPECT_EQ(goal, c.goal) << c.what;
		EXPECT_EQ(tp->size_goal_segs, c.segs_after) << c.what;
	}
}

TEST_F(TcpSock, LinearSegmentsHoldOneMssEachWithPshOnTheLast)
{
	established(1000, 1000, SG_CSUM);
	std::string data = pattern(3500);
	EXPECT_EQ(send_bytes(data), 3500);
	auto segs = segments();
	// Stops the test here on a wrong count, because the code below indexes the vector. 3500 bytes
	// at an mss of 1000 make three full segments and one of 500.
	ASSERT_EQ(segs.size(), 4u);
	expect_contiguous(segs, 1000, data);
	for (size_t i = 0; i < segs.size(); i++) {
		EXPECT_EQ(skb_shinfo(segs[i])->nr_frags, 0) << "below a page break the data stays linear";
		EXPECT_EQ(segs[i]->ip_summed, CHECKSUM_PARTIAL);
		EXPECT_EQ(has_psh(segs[i]), i == 3) << i;
	}
	EXPECT_EQ(tp->write_seq, 4500u);
	EXPECT_EQ(tp->pushed_seq, 4500u);
	// The window is zero, so nothing has been sent and the first queued segment is still the next
	// to go.
	EXPECT_EQ(sk->send_head, segs[0]);
	EXPECT_EQ(tp->highest_sack, segs[0]);
	int truesize = 0;
	for (auto *s : segs)
		truesize += (int)s->truesize;
	// The queue is charged by truesize, which includes buffer overhead, not by payload length.
	EXPECT_EQ(sk->wmem_queued, truesize);
	EXPECT_GE(sk->forward_alloc, 0);
}

TEST_F(TcpSock, WithoutScatterGatherSegmentsAreLinearAndSummed)
{
	// Vector entries of odd lengths: each segment's software sum must be
	// that of its bytes whatever the boundaries.
	established(1000, 500, 0);
	// The entries of 3, 5 and 1001 bytes make segments of 500, 500 and 9. The first joins 3 + 5 +
	// 492 bytes, so its second piece starts at an odd offset, where a partial sum has to be
	// byte-swapped before it is added.
	std::string data = pattern(1009, 3);
	put_user_bytes(0, data.substr(0, 3));
	put_user_bytes(100, data.substr(3, 5));
	put_user_bytes(200, data.substr(8));
	EXPECT_EQ(send({{0, 3}, {100, 5}, {200, 1001}}), 1009);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 3u);
	expect_contiguous(segs, 1000, data);
	for (auto *skb : segs) {
		EXPECT_LE(skb->len, 500u);
		EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
		EXPECT_EQ(skb->ip_summed, CHECKSUM_NONE);
		std::string p = payload(skb);
		// Both sums are folded first, because different 32-bit partial sums can stand for the same
		// 16-bit checksum.
		EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(p.data(), (int)p.size(), 0)));
	}
}

TEST_F(TcpSock, OffloadSegmentsFillSharedCachedPagesUpToTheGoal)
{
	established(1000, 1000, SG_TSO);
	std::string data = pattern(40000);
	long pages = fake_pages_in_use;
	EXPECT_EQ(send_bytes(data), 40000);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 2u);
	expect_contiguous(segs, 1000, data);
	EXPECT_EQ(segs[0]->len, 32000u) << "the size goal";
	EXPECT_EQ(skb_headlen(segs[0]), 0u) << "all data in pages";
	// Seven full pages hold 28672 bytes and the eighth supplies the remaining 3328, which makes
	// 32000.
	EXPECT_EQ(skb_shinfo(segs[0])->nr_frags, 8);
	EXPECT_FALSE(has_psh(segs[0]));
	EXPECT_TRUE(has_psh(segs[1]));
	EXPECT_EQ(fake_pages_in_use - pages, 10) << "40000 bytes in ten pages";
	// The eighth page is shared: the first segment ends in it, the second
	// starts in it, and the cache holds the last one.
	struct skb_frag *last0 = &skb_shinfo(segs[0])->frags[7];
	// The second segment begins at offset 3328 of the shared page and takes its last 768 bytes,
	// then a full page, then 3136 bytes: 8000 in all.
	struct skb_frag *first1 = &skb_shinfo(segs[1])->frags[0];
	EXPECT_EQ(last0->page, first1->page);
	EXPECT_EQ(first1->page_offset, last0->page_offset + last0->size);
	// One reference for each of the two fragments; the cache has moved on to a later page and
	// holds none here.
	EXPECT_EQ(page_refs(first1->page), 2);
	ASSERT_NE(sk->sndmsg_page, nullptr);
	EXPECT_EQ(sk->sndmsg_off, 40000u % 4096);
	EXPECT_EQ(page_refs(sk->sndmsg_page), 2) << "one per fragment and one for the cache";

	// A later write appends to the cached page's last fragment.
	int frags = skb_shinfo(segs[1])->nr_frags;
	// The second segment is well below the goal, and its last fragment ends exactly where the
	// cache's free space begins, so the three bytes extend that fragment instead of adding one.
	EXPECT_EQ(send_bytes("xyz"), 3);
	EXPECT_EQ(skb_shinfo(segs[1])->nr_frags, frags);
	EXPECT_EQ(sk->sndmsg_off, 40000u % 4096 + 3);
	EXPECT_EQ(tp->write_seq, 41003u);
}

TEST_F(TcpSock, HalfThePeerWindowForcesAPush)
{
	// Window 9000: goal 4000; at 8000 bytes write_seq is past
	// pushed_seq + 4500, so the second segment is marked at once.
	established(1000, 1000, SG_TSO);
	tp->max_window = 9000;
	std::string data = pattern(12000);
	EXPECT_EQ(send_bytes(data), 12000);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 3u);
	expect_contiguous(segs, 1000, data);
	// After 4000 bytes write_seq is 5000, still short of 1000 + 4500, so the first segment stays
	// unmarked.
	EXPECT_FALSE(has_psh(segs[0]));
	EXPECT_TRUE(has_psh(segs[1]));
	// The forced push moved pushed_seq to 9000, and 13000 is not past 9000 + 4500. This mark comes
	// from the end of the call instead.
	EXPECT_TRUE(has_psh(segs[2]));
	EXPECT_EQ(tp->pushed_seq, 13000u);
}

TEST_F(TcpSock, MoreToComeHoldsThePushMarkUntilAWriteWithout)
{
	established(1000, 1000, SG_CSUM);
	// Stands for a push left pending by earlier activity; queuing a new segment has to clear it.
	tp->nagle_bits = TCP_NAGLE_PUSH;
	EXPECT_EQ(send_bytes("abc", MSG_MORE), 3);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 1u);
	EXPECT_FALSE(has_psh(segs[0]));
	EXPECT_EQ(tp->pushed_seq, 1000u);
	EXPECT_EQ(tp->nagle_bits & TCP_NAGLE_PUSH, 0) << "a new segment ends a pending push";

	EXPECT_EQ(send_bytes("def"), 3);
	segs = segments();
	ASSERT_EQ(segs.size(), 1u) << "the small tail grows";
	EXPECT_EQ(payload(segs[0]), "abcdef");
	// The mark belongs to the whole segment, so it now covers the bytes held back by the first
	// write too.
	EXPECT_TRUE(has_psh(segs[0]));
	EXPECT_EQ(tp->pushed_seq, 1006u);

	// Corked by the option, a write without the flag still marks it.
	tp->nagle_bits = TCP_NAGLE_CORK;
	EXPECT_EQ(send_bytes("g"), 1);
	EXPECT_TRUE(has_psh(segments().back()));
	EXPECT_EQ(tp->pushed_seq, 1007u);

	// With the flag but half a window queued since the mark, it is due.
	tp->max_window = 4;
	// Half of the window of 4 is 2, and write_seq reaches 1012, past 1007 + 2, so the mark is set
	// in spite of MSG_MORE.
	EXPECT_EQ(send_bytes("hijkl", MSG_MORE), 5);
	EXPECT_EQ(tp->pushed_seq, 1012u);
}

TEST_F(TcpSock, UrgentDataMarksTheUrgentPointer)
{
	established(1000, 1000, SG_TSO);
	EXPECT_EQ(send_bytes(pattern(2500), MSG_OOB), 2500);
	// The urgent pointer is set to the sequence just after the last byte written: 1000 + 2500.
	EXPECT_EQ(tp->snd_up, 3500u);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 3u) << "urgent sends use the mss, not the offload goal";
	EXPECT_EQ(segs[0]->len, 1000u);
}

TEST_F(TcpSock, PageArraySpansPagesFromAnOffsetAndCoalesces)
{
	established(1000, 1000, SG_TSO);
	struct page *pages[3];
	std::string data;
	for (int i = 0; i < 3; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		ASSERT_NE(pages[i], nullptr);
		// A different first byte for each page makes swapped or repeated pages visible in the
		// payload.
		std::string p = pattern(4096, i * 11);
		memcpy(page_address(pages[i]), p.data(), 4096);
		data += p;
	}
	EXPECT_EQ(tcp_sendpages(&bsd, pages, 100, 9000, 0), 9000);
	auto segs = segments();
	ASSERT_EQ(segs.size(), 1u);
	expect_contiguous(segs, 1000, data.substr(100, 9000));
	struct skb_shared_info *sh = skb_shinfo(segs[0]);
	ASSERT_EQ(sh->nr_frags, 3);
	// The first page gives 4096 - 100 = 3996 bytes, the second all 4096, and the third the
	// remaining 908.
	const u32 offs[3] = {100, 0, 0}, sizes[3] = {3996, 4096, 908};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(sh->frags[i].page, pages[i]);
		EXPECT_EQ(sh->frags[i].page_offset, offs[i]);
		EXPECT_EQ(sh->frags[i].size, sizes[i]);
		EXPECT_EQ(page_refs(pages[i]), 2) << "the caller's and the fragment's";
	}
	EXPECT_EQ(segs[0]->ip_summed, CHECKSUM_PARTIAL);
	EXPECT_TRUE(has_psh(segs[0]));

	// Contiguous in the last page: the fragment grows.
	EXPECT_EQ(tcp_sendpages(&bsd, &pages[2], 908, 1000, 0), 1000);
	// The new range starts at 908 in the same page, right where the fragment ended. It grows to
	// 908 + 1000 and needs no further page reference.
	EXPECT_EQ(sh->nr_frags, 3);
	EXPECT_EQ(sh->frags[2].size, 1908u);
	EXPECT_EQ(page_refs(pages[2]), 2);
	EXPECT_EQ(tp->write_seq, 11000u);
	// Frees the segments, and with them the fragments' page references, so that just the caller's
	// are left. sh points into a freed segment from here on.
	release();
	for (auto *pg : pages) {
		EXPECT_EQ(page_refs(pg), 1);
		put_page(pg);
	}
}

TEST_F(TcpSock, EighteenFragmentsStartANewSegment)
{
	established(1000, 1000, SG_TSO);
	struct page *pages[19];
	for (auto &pg : pages) {
		pg = alloc_page(GFP_KERNEL);
		ASSERT_NE(pg, nullptr);
		// Separate pages cannot coalesce, so each call uses up a fragment slot. MSG_MORE keeps the
		// calls from setting the push mark, which leaves the full table as the reason for the mark
		// checked below.
		EXPECT_EQ(tcp_sendpages(&bsd, &pg, 0, 100, MSG_MORE), 100);
	}
	auto segs = segments();
	ASSERT_EQ(segs.size(), 2u);
	EXPECT_EQ(skb_shinfo(segs[0])->nr_frags, MAX_SKB_FRAGS);
	EXPECT_TRUE(has_psh(segs[0])) << "a full fragment table is pushed";
	EXPECT_EQ(skb_shinfo(segs[1])->nr_frags, 1);
	// Eighteen fragments of 100 bytes fill the first segment, so the nineteenth page starts at
	// sequence 2800.
	EXPECT_EQ(TCP_SKB_CB(segs[1])->seq, 1000u + 18 * 100);
	release();
	for (auto *pg : pages)
		put_page(pg);
}

TEST_F(TcpSock, SinglePageSendCopiesOnARouteWithoutChecksumOffload)
{
	// Scatter-gather without checksum offload: the route could take page fragments, but the
	// checksum has to be computed in software.
	established(1000, 1000, NETIF_F_SG);
	struct page *pg = alloc_page(GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	std::string p = pattern(4096, 5);
	memcpy(page_address(pg), p.data(), 4096);
	EXPECT_EQ(tcp_sendpage(&bsd, pg, 10, 1500, 0), 1500);
	auto segs = segments();
	expect_contiguous(segs, 1000, p.substr(10, 1500));
	for (auto *skb : segs)
		for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
			EXPECT_NE(skb_shinfo(skb)->frags[i].page, pg) << "the generic sender copies";
	// The data was copied, so no fragment took a reference and the caller may change the page
	// without touching what is queued.
	EXPECT_EQ(page_refs(pg), 1);

	// The page array attaches whatever the route.
	EXPECT_EQ(tcp_sendpages(&bsd, &pg, 2000, 100, 0), 100);
	struct skbuff *tail = segments().back();
	EXPECT_EQ(skb_shinfo(tail)->frags[skb_shinfo(tail)->nr_frags - 1].page, pg);
	release();
	put_page(pg);
}

TEST_F(TcpSock, FullSendBufferWaitsOrFailsWithoutWaiting)
{
	established(1000, 1000, SG_CSUM);
	// Set after established, which would otherwise put back its large buffer.
	sk->sndbuf = 2048;
	std::string data = pattern(5000);
	// Part of the data fits; a non-blocking write returns what it queued.
	int n = send_bytes(data, MSG_DONTWAIT);
	// The exact count depends on buffer overhead, since the limit applies to truesize, so the test
	// asks just for a partial write.
	ASSERT_GT(n, 0);
	ASSERT_LT(n, 5000);
	expect_contiguous(segments(), 1000, data.substr(0, n));
	EXPECT_TRUE(has_psh(segments().back())) << "what was queued is pushed before giving up";
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &bsd.flags));

	// Nothing fits any more: EAGAIN, also with a zero send time-out.
	size_t before = segments().size();
	EXPECT_EQ(send_bytes("more", MSG_DONTWAIT), -EAGAIN);
	// A zero time-out makes a write without MSG_DONTWAIT give up at once; nothing in this test
	// would free space to wake a sleeping sender.
	sk->sndtimeo = 0;
	EXPECT_EQ(send_bytes("more"), -EAGAIN);
	EXPECT_EQ(segments().size(), before);
	EXPECT_EQ(tp->write_seq, 1000u + n);
}

TEST_F(TcpSock, PageShortageEntersPressureAndLeavesNoEmptySegment)
{
	established(1000, 1000, SG_TSO);
	sk->sndbuf = 100000;
	unsigned long pressures = net_stat(NET_MIB_TCPMEMORYPRESSURES);
	// Makes page allocation fail while the send buffer still has room, so the failure comes from
	// the missing page and not from a full buffer. It is switched off right after the call.
	fake_pages_fail_after = 0;
	EXPECT_EQ(send_bytes("data", MSG_DONTWAIT), -EAGAIN);
	fake_pages_fail_after = -1;
	EXPECT_TRUE(segments().empty()) << "the segment made for the copy is gone";
	// Both pointers named the segment that was dropped, so they have to be cleared along with it
	// or they would point at freed memory.
	EXPECT_EQ(sk->send_head, nullptr);
	EXPECT_EQ(tp->highest_sack, nullptr);
	EXPECT_EQ(sk->wmem_queued, 0);
	EXPECT_EQ(tp->write_seq, 1000u);
	EXPECT_EQ(tcp_memory_pressure, 1);
	EXPECT_EQ(net_stat(NET_MIB_TCPMEMORYPRESSURES), pressures + 1);
	EXPECT_EQ(sk->sndbuf, SOCK_MIN_SNDBUF) << "the buffer shrinks to what is queued, at least the minimum";
	// Pressure already on: not counted again.
	tcp_enter_memory_pressure(sk);
	EXPECT_EQ(net_stat(NET_MIB_TCPMEMORYPRESSURES), pressures + 1);
	tcp_memory_pressure = 0;
}

TEST_F(TcpSock, RefusedAccountingFailsTheSegment)
{
	established(1000, 1000, SG_CSUM);
	sk->type = SOCK_STREAM;
	sk->wmem_queued = 0;
	// With the limits from SetUp this is 3001, past the last one of 3000 before the send asks for
	// anything.
	atomic_set(&tcp_memory_allocated, sysctl_tcp_mem[2] + 1); // above the high mark
	EXPECT_EQ(send_bytes("data", MSG_DONTWAIT), -EAGAIN);
	EXPECT_EQ(atomic_read(&tcp_memory_allocated), sysctl_tcp_mem[2] + 1) << "the refused charge went back";
	EXPECT_TRUE(segments().empty());
	// Nothing real stands behind this count, so it is cleared before TearDown, which expects zero.
	atomic_set(&tcp_memory_allocated, 0);
	tcp_memory_pressure = 0;
}

// The socket's condition before a one-byte write and the value that write must return. err is a
// positive errno; result is negative.
struct pipe_case {
	const char *what;
	int state;
	int shutdown;
	int err;
	int flags;
	int result;
};

TEST_F(TcpSock, WritesThatCannotGoAnywhereFail)
{
	const pipe_case cases[] = {
		{"shut for sending", TCP_ESTABLISHED, SEND_SHUTDOWN, 0, 0, -EPIPE},
		{"shut, no signal", TCP_CLOSE_WAIT, SEND_SHUTDOWN, 0, MSG_NOSIGNAL, -EPIPE},
		{"pending error", TCP_ESTABLISHED, 0, ECONNRESET, 0, -ECONNRESET},
		{"closed", TCP_CLOSE, 0, 0, 0, -EPIPE},
		{"closing", TCP_FIN_WAIT1, 0, 0, MSG_NOSIGNAL, -EPIPE},
		{"connecting, not waiting", TCP_SYN_SENT, 0, 0, MSG_DONTWAIT, -EAGAIN},
	};
	for (const auto &c : cases) {
		// Restores the sequence numbers and state for each row. It leaves shutdown and err alone,
		// which is why the lines below set both every time.
		established(1000, 1000, SG_CSUM);
		sk->state = (u8)c.state;
		sk->shutdown = c.shutdown;
		sk->err = c.err;
		EXPECT_EQ(send_bytes("x", c.flags), c.result) << c.what;
		EXPECT_EQ(sk->err, 0) << c.what << ": the error is reported once";
		EXPECT_TRUE(segments().empty()) << c.what;
	}
	sk->shutdown = 0;
}

TEST_F(TcpSock, FaultingBufferReturnsWhatWasQueued)
{
	// Linear segments of 1000: the fault at 4096 stops the fifth copy.
	established(1000, 1000, SG_CSUM);
	std::string data = pattern(6000);
	put_user_bytes(0, data);
	host_user_set_fault(HOST_USER_BASE + 4096, 1, 1);
	// The fifth segment would take bytes 4000 to 4999. The first 96 of them are readable, but the
	// failed copy is dropped as a whole, so the result is 4000 and not 4096.
	EXPECT_EQ(send({{0, 6000}}), 4000);
	expect_contiguous(segments(), 1000, data.substr(0, 4000));
	EXPECT_EQ(segments().size(), 4u) << "no empty segment after the fault";
	EXPECT_TRUE(has_psh(segments().back()));

	// At the very first byte: EFAULT and nothing queued.
	EXPECT_EQ(send({{4096, 100}}), -EFAULT);
	EXPECT_EQ(segments().size(), 4u);
	EXPECT_EQ(tp->write_seq, 5000u);
	// Makes the page readable again before the test ends.
	host_user_set_fault(HOST_USER_BASE + 4096, 1, 0);
}

TEST_F(TcpSock, FaultingBufferIntoPagesKeepsTheFreshPage)
{
	established(1000, 1000, SG_TSO);
	host_user_set_fault(HOST_USER_BASE, 1, 1);
	// The page is obtained before the bytes are copied, so the fault strikes when a fresh page is
	// already in hand.
	EXPECT_EQ(send({{0, 100}}), -EFAULT);
	EXPECT_TRUE(segments().empty()) << "no empty segment is left queued";
	EXPECT_EQ(sk->wmem_queued, 0);
	// The socket now owns this page through its cache; test_destroy gives it back if no later
	// write uses it up.
	ASSERT_NE(sk->sndmsg_page, nullptr) << "the new page is cached, not lost";
	EXPECT_EQ(sk->sndmsg_off, 0u);
	host_user_set_fault(HOST_USER_BASE, 1, 0);

	// The next write uses it from its start.
	struct page *cached = sk->sndmsg_page;
	EXPECT_EQ(send_bytes("abc"), 3);
	ASSERT_EQ(segments().size(), 1u);
	EXPECT_EQ(skb_shinfo(segments()[0])->frags[0].page, cached);
	EXPECT_EQ(skb_shinfo(segments()[0])->frags[0].page_offset, 0u);
}

TEST_F(TcpSock, NewSegmentsAreSizedAndCharged)
{
	established(1000, 1000, SG_CSUM);
	struct skbuff *skb = tcp_alloc_send_segment(sk, 1001, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	// 1001 rounded up to a multiple of 4 is 1004.
	EXPECT_EQ(skb_tailroom(skb), 1004) << "rounded to 4 bytes, no more room";
	EXPECT_GE(skb_headroom(skb), MAX_TCP_HEADER);
	EXPECT_GE(sk->forward_alloc, (int)skb->truesize) << "its memory is scheduled";
	// The segment was not put on the write queue, so release would not find it and the test frees
	// it here. The reclaim then hands the scheduled memory back, which brings the global count to
	// zero.
	__kfree_skb(skb);
	__sk_mem_reclaim(sk);
	EXPECT_EQ(atomic_read(&tcp_memory_allocated), 0);
}

} // namespace
} // namespace tcpsend
