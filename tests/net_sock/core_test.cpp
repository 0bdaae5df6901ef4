// The socket's life (allocation, references, write memory keeping it
// alive, clones), the socket lock with its backlog, receive queueing and
// its limits, and option memory.
#include <orvane/filter.h>
#include "sock_fixture.h"
#include <net/dst.h>
#include <orvane/netdevice.h>
#include "fake_irq_context.h"

namespace {

TEST_F(SockTest, InitialisedSocketHasTheDocumentedDefaults)
{
	EXPECT_EQ(atomic_read(&init_net.count), net_refs + 1) << "the socket holds its namespace";
	EXPECT_EQ(atomic_read(&sk->refcnt), 1);
	// This unit stands for the socket itself. The memory is freed when the count reaches 0, which
	// lets packets in flight outlive the last reference.
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1) << "the socket's own unit";
	EXPECT_EQ(sk->state, TCP_CLOSE);
	EXPECT_EQ(sk->type, (unsigned)SOCK_DGRAM);
	EXPECT_EQ(sk->sleep, &bsd.wait);
	EXPECT_EQ(bsd.sk, sk);
	EXPECT_EQ(sk->rcvbuf, sysctl_rmem_default);
	EXPECT_EQ(sk->sndbuf, sysctl_wmem_default);
	EXPECT_EQ(sk->rcvlowat, 1);
	EXPECT_EQ(sk->rcvtimeo, MAX_SCHEDULE_TIMEOUT_SOCK);
	EXPECT_EQ(sk->sndtimeo, MAX_SCHEDULE_TIMEOUT_SOCK);
	// -1 marks a socket that has not received anything yet; the timestamp call answers -ENOENT on
	// it.
	EXPECT_EQ(sk->stamp.sec, -1);
	EXPECT_TRUE(sock_flag(sk, SOCK_ZAPPED));
	EXPECT_EQ(sk->prot_creator, &test_proto);
	EXPECT_EQ(((struct test_sock *)sk)->own, 0) << "the protocol's part is zeroed too";
	EXPECT_FALSE(sock_owned_by_user(sk));

	// Without a socket there is no wait queue to point to, so both links stay null.
	struct sock *orphan = make(&init_net, nullptr);
	EXPECT_EQ(orphan->sleep, nullptr);
	EXPECT_EQ(orphan->socket, nullptr);
	sock_put(orphan);
}

TEST_F(SockTest, LastPutFreesOnlyOnceSentPacketsAreGone)
{
	struct skbuff *skb = packet(500);
	skb_set_owner_w(skb, sk);
	// The socket's own 1 plus the packet's 500.
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 501);
	sock_hold(sk);
	sock_put(sk);
	EXPECT_EQ(calls.destruct, 0);
	// Gives up the last reference. Only the socket's own unit goes, 501 to 500, and the destructor
	// has to wait for the packet.
	sock_put(sk);
	EXPECT_EQ(calls.destruct, 0) << "a packet in flight keeps the memory";
	EXPECT_EQ(atomic_read(&init_net.count), net_refs + 1);
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 500);
	struct sock *s = sk;
	// The test no longer holds a reference, and the memory goes with the packet freed next, so the
	// pointer must not be used again.
	sk = nullptr;
	kfree_skb(skb);
	EXPECT_EQ(calls.write_space, 1) << "the writer is told before the last unit goes";
	EXPECT_EQ(calls.destruct, 1);
	EXPECT_EQ(atomic_read(&init_net.count), net_refs);
	(void)s;
}

TEST_F(SockTest, WriteQueueFlagSkipsTheWriteSpaceCall)
{
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	struct skbuff *skb = packet(300);
	skb_set_owner_w(skb, sk);
	kfree_skb(skb);
	EXPECT_EQ(calls.write_space, 0);
	// The flag silences only the call. The charge is still returned.
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
}

TEST_F(SockTest, ReceiveOwnershipChargesMemoryAndForwardAllocation)
{
	// Forward allocation is memory already charged to the protocol. Receiving uses it up, 4096 -
	// 1000 = 3096, and freeing the packet puts it back.
	sk->forward_alloc = 4096;
	struct skbuff *skb = packet(1000);
	skb_set_owner_r(skb, sk);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 1000);
	EXPECT_EQ(sk->forward_alloc, 3096);
	kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	EXPECT_EQ(sk->forward_alloc, 4096);
}

TEST_F(SockTest, CloneOfAListenerIsLockedHeldTwiceAndHasNoFile)
{
	// These fields are set on the listener so that the ones a clone must reset can be told from
	// the ones it copies. Of the four locks only the one for the port is dropped.
	sk->userlocks = SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK | SOCK_BINDADDR_LOCK | SOCK_BINDPORT_LOCK;
	sock_set_flag(sk, SOCK_DONE);
	sk->err = 5;
	sk->priority = 3;
	sk->state = TCP_LISTEN;
	((struct test_sock *)sk)->own = 77;
	struct skbuff *skb = packet(700);
	// Raises the listener's write memory to 701. A clone that took over this number would never
	// get to 0, as the packet gives its charge back to the listener.
	skb_set_owner_w(skb, sk);
	int sockets = atomic_read(&test_sockets_allocated);

	struct sock *c = sk_clone(sk, GFP_ATOMIC);
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(spin_is_locked(&c->lock.slock)) << "the caller releases the spinlock";
	// The clone comes back with its spinlock held, so this has to precede any call that takes the
	// lock.
	bh_unlock_sock(c);
	EXPECT_EQ(atomic_read(&c->refcnt), 2);
	EXPECT_EQ(c->socket, nullptr);
	EXPECT_EQ(c->sleep, nullptr);
	EXPECT_EQ(atomic_read(&c->wmem_alloc), 1) << "the listener's packets are not the clone's";
	EXPECT_EQ(c->userlocks, (unsigned)(SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK | SOCK_BINDADDR_LOCK));
	EXPECT_FALSE(sock_flag(c, SOCK_DONE));
	EXPECT_EQ(c->err, 0);
	EXPECT_EQ(c->priority, 0u);
	EXPECT_EQ(c->state, TCP_LISTEN);
	EXPECT_EQ(((struct test_sock *)c)->own, 77) << "the protocol's part is copied";
	EXPECT_TRUE(skb_queue_empty(&c->receive_queue));
	EXPECT_EQ(atomic_read(&test_sockets_allocated), sockets + 1);
	EXPECT_EQ(atomic_read(&init_net.count), net_refs + 2);
	// Just lowers the count and never frees, so it has to be the first of the two. The following
	// put drops the last reference and releases the clone.
	__sock_put(c);
	sock_put(c);
	EXPECT_EQ(atomic_read(&init_net.count), net_refs + 1);
	kfree_skb(skb);
}

TEST_F(SockTest, BacklogRunsInArrivalOrderWhenTheOwnerLetsGo)
{
	lock_sock(sk);
	EXPECT_TRUE(sock_owned_by_user(sk));
	for (int mark = 1; mark <= 3; mark++) {
		sock_hold(sk); // the receive path's lookup reference, dropped by it
		EXPECT_EQ(sk_receive_skb(sk, packet(200, mark), 0), 0);
	}
	EXPECT_TRUE(calls.backlog.empty()) << "queued while owned";
	// Three packets of 200. The count goes by memory size and drops to 0 once the backlog has been
	// run.
	EXPECT_EQ(sk->backlog.len, 600);
	// The counter is shared by all tests, so only the difference is compared.
	int points = fake_cond_resched_calls;
	release_sock(sk);
	EXPECT_EQ(calls.backlog, (std::vector<int>{1, 2, 3}));
	EXPECT_EQ(fake_cond_resched_calls, points + 3) << "a reschedule point after each packet";
	EXPECT_EQ(sk->backlog.len, 0);
	EXPECT_FALSE(sock_owned_by_user(sk));

	sock_hold(sk);
	EXPECT_EQ(sk_receive_skb(sk, packet(200, 4), 0), 0);
	EXPECT_EQ(calls.backlog.back(), 4) << "processed at once without an owner";
	// Each receive call dropped the reference taken before it, on the queued path as well as on
	// the direct one.
	EXPECT_EQ(atomic_read(&sk->refcnt), 1);
}

TEST_F(SockTest, ReceiveLimitsReachesVersusExceeds)
{
	sk->rcvbuf = 1000;
	// Queueing refuses a packet that would reach the buffer size...
	struct skbuff *skb = packet(1000);
	// A refused packet stays with the caller, who frees it below. sk_receive_skb, in contrast,
	// takes over the packet even when it drops it, so nothing is freed after those calls.
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -ENOMEM);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	kfree_skb(skb);
	// ...the softirq receive only one that would exceed it.
	sock_hold(sk);
	EXPECT_EQ(sk_receive_skb(sk, packet(1000, 1), 0), 0);
	EXPECT_EQ(calls.backlog, (std::vector<int>{1}));
	sock_hold(sk);
	// Still returns 0 for a dropped packet; the drop shows only in the counter.
	EXPECT_EQ(sk_receive_skb(sk, packet(1001, 2), 0), 0);
	EXPECT_EQ(calls.backlog.size(), 1u);
	EXPECT_EQ(atomic_read(&sk->drops), 1);

	// Over the limit while owned: dropped, counted, the backlog unchanged.
	lock_sock(sk);
	sock_hold(sk);
	sk_receive_skb(sk, packet(600, 3), 0);
	sock_hold(sk);
	sk_receive_skb(sk, packet(600, 4), 0);
	// The first 600 fit under 1000. The second would make 1200, so it is dropped and the backlog
	// keeps its 600.
	EXPECT_EQ(sk->backlog.len, 600);
	EXPECT_EQ(atomic_read(&sk->drops), 2);
	release_sock(sk);
	EXPECT_EQ(calls.backlog, (std::vector<int>{1, 3}));
}

TEST_F(SockTest, FilterDropIsSuccessForTheSoftirqPathAndAnErrorForQueueing)
{
	// A program that keeps nothing.
	auto *fp = (struct socket_filter_prog *)sock_kmalloc(sk, sizeof(struct socket_filter_prog) + sizeof(struct filter_insn),
							      GFP_KERNEL);
	ASSERT_NE(fp, nullptr);
	atomic_set(&fp->refcnt, 1);
	fp->len = 1;
	// Returns the constant 0, the number of bytes to keep, so every packet is dropped.
	fp->insns[0] = {FILTER_RET | FILTER_K, 0, 0, 0};
	ASSERT_EQ(sk_chk_filter(fp->insns, 1), 0);
	sk->filter = fp;
	sock_hold(sk);
	EXPECT_EQ(sk_receive_skb(sk, packet(100), 0), 0);
	EXPECT_TRUE(calls.backlog.empty());
	struct skbuff *skb = packet(100);
	// Here the caller learns of the drop and keeps the packet, so it has to free it.
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -EPERM);
	kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->refcnt), 1);
}

TEST_F(SockTest, QueuedPacketCarriesTheDropCountAndWakesTheReader)
{
	atomic_set(&sk->drops, 7);
	sk->forward_alloc = 8192;
	struct skbuff *skb = packet(500);
	// Makes the length differ from the memory size of 500. The charges checked below follow the
	// memory size.
	skb->len = 40;
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	EXPECT_EQ(skb_peek(&sk->receive_queue), skb);
	EXPECT_EQ(skb->dropcount, 7u);
	EXPECT_EQ(skb->sk, sk);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 500);
	EXPECT_EQ(sk->forward_alloc, 8192 - 500);
	// Purging runs each packet's destructor, which returns the receive memory.
	skb_queue_purge(&sk->receive_queue);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
}

TEST_F(SockTest, QueueingSchedulesMissingReceiveMemory)
{
	// Above the high limit with no forward allocation: refused.
	atomic_set(&test_memory_allocated, 20);
	// Large enough to keep the buffer limit out of the way, so the refusal can come only from the
	// protocol's memory.
	sk->rcvbuf = 100000;
	struct skbuff *skb = packet(6000);
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), -ENOBUFS);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 20) << "the charge is undone";
	EXPECT_EQ(sk->forward_alloc, 0);
	kfree_skb(skb);
	// Below the low limit: two pages charged, the rest forward-allocated.
	atomic_set(&test_memory_allocated, 0);
	skb = packet(6000);
	EXPECT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 2);
	// 6000 bytes need two pages of 4096. The 2192 bytes not used stay with the socket as forward
	// allocation.
	EXPECT_EQ(sk->forward_alloc, 8192 - 6000);
	skb_queue_purge(&sk->receive_queue);
	// Purging brings the forward allocation back to 8192, and reclaiming returns it as two whole
	// pages.
	__sk_mem_reclaim(sk);
	EXPECT_EQ(atomic_read(&test_memory_allocated), 0);
	EXPECT_EQ(sk->forward_alloc, 0);
}

TEST_F(SockTest, OptionMemoryStaysBelowTheLimit)
{
	// The limit is global, so it is restored at the end.
	int saved = sysctl_optmem_max;
	sysctl_optmem_max = 1000;
	EXPECT_EQ(sock_kmalloc(sk, 1001, GFP_KERNEL), nullptr);
	EXPECT_EQ(sock_kmalloc(sk, 1000, GFP_KERNEL), nullptr) << "the total must stay below the limit";
	EXPECT_EQ(sock_kmalloc(sk, -1, GFP_KERNEL), nullptr);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	void *a = sock_kmalloc(sk, 600, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 600);
	// 600 + 400 reaches the limit of 1000 and is refused, while 399 gives 999 and passes.
	EXPECT_EQ(sock_kmalloc(sk, 400, GFP_KERNEL), nullptr);
	void *b = sock_kmalloc(sk, 399, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	// The size has to match the one allocated, as it is what gets subtracted from the count.
	sock_kfree_s(sk, a, 600);
	sock_kfree_s(sk, b, 399);
	EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	sysctl_optmem_max = saved;
}

TEST_F(SockTest, ChargedAllocationsRefuseAFullBufferUnlessForced)
{
	sk->sndbuf = 1;
	// The write memory starts at 1 and the limit is 1, so the buffer counts as full before any
	// packet. The third argument overrides the check but not the charge.
	EXPECT_EQ(sock_wmalloc(sk, 100, 0, GFP_KERNEL), nullptr) << "the socket's own unit fills it";
	struct skbuff *skb = sock_wmalloc(sk, 100, 1, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1 + (int)skb->truesize);
	kfree_skb(skb);
	sk->rcvbuf = 0;
	EXPECT_EQ(sock_rmalloc(sk, 100, 0, GFP_KERNEL), nullptr);
	skb = sock_rmalloc(sk, 100, 1, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), (int)skb->truesize);
	kfree_skb(skb);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
}

TEST_F(SockTest, TimestampOfASocketThatNeverReceivedIsENOENT)
{
	struct timeval __user *u = (struct timeval __user *)HOST_USER_BASE;
	EXPECT_EQ(sock_get_timestamp(sk, io_buf::user(u)), -ENOENT);
	// Stamping is switched on even though this call fails, so that later packets have a time to
	// report.
	EXPECT_TRUE(sock_flag(sk, SOCK_TIMESTAMP)) << "asking turns stamping on";
	sk->stamp = ktime{12, 345678};
	EXPECT_EQ(sock_get_timestamp(sk, io_buf::user(u)), 0);
	EXPECT_EQ(u->tv_sec, 12);
	// 345678 ns are cut down to 345 microseconds, not rounded.
	EXPECT_EQ(u->tv_usec, 345);
	struct timespec __user *t = (struct timespec __user *)HOST_USER_BASE;
	EXPECT_EQ(sock_get_timestampns(sk, io_buf::user(t)), 0);
	EXPECT_EQ(t->tv_nsec, 345678);
	// Makes the user page refuse access, so the copy out fails. It is lifted again below, because
	// the page is used by other tests too.
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	EXPECT_EQ(sock_get_timestamp(sk, io_buf::user(u)), -EFAULT);
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 0);
	sock_disable_timestamp(sk, SOCK_TIMESTAMP);
}

TEST_F(SockTest, ErrorQueueTakesTransmitStamps)
{
	struct skbuff *sent = packet(300);
	// The stamp is queued to the socket that owns the sent packet, so the owner has to be set
	// first.
	skb_set_owner_w(sent, sk);
	skb_tstamp_tx(sent, nullptr);
	struct skbuff *stamp = skb_peek(&sk->error_queue);
	ASSERT_NE(stamp, nullptr);
	EXPECT_EQ(SKB_EXT_ERR(stamp)->ee.ee_errno, (u32)ENOMSG);
	EXPECT_EQ(SKB_EXT_ERR(stamp)->ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
	// The queued stamp counts as receive memory, which is why a receive buffer of 0 refuses the
	// second one.
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), (int)stamp->truesize);
	skb_queue_purge(&sk->error_queue);
	EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	sk->rcvbuf = 0;
	skb_tstamp_tx(sent, nullptr);
	EXPECT_TRUE(skb_queue_empty(&sk->error_queue)) << "a full receiver gets no stamp";
	kfree_skb(sent);
}

} // namespace

namespace {
int route_checks;
// Stands in for a protocol family's check: cookie 1 keeps the route, any other value declares it
// stale. The counter shows whether the check was asked at all.
struct dst *route_check(struct dst *dst, u32 cookie)
{
	route_checks++;
	return cookie == 1 ? dst : nullptr;
}
} // namespace

TEST_F(SockTest, CachedRouteGivesCapabilitiesAndIsDroppedWhenStale)
{
	static struct net_device dev;
	dev.features = NETIF_F_SG | NETIF_F_GSO;
	dev.gso_max_size = 65536;
	dev.gso_max_segs = 64;
	static struct dst_methods ops;
	ops.check = route_check;
	struct dst a = {}, b = {};
	a.dev = b.dev = &dev;
	a.ops = b.ops = &ops;
	// The reference is handed over to the socket when the route is installed. Replacing or
	// dropping the route later takes the count to 0.
	atomic_set(&a.__refcnt, 1); // the socket's
	atomic_set(&b.__refcnt, 1);

	sk->gso_type = 0;
	sk_setup_caps(sk, &a);
	EXPECT_EQ(sk->dst_cache, &a);
	// The device offers only scatter-gather and generic segmentation. The latter lets the socket
	// use the TCP segmentation types as well, since they can be done in software.
	EXPECT_EQ((u32)sk->route_caps,
		  NETIF_F_SG | NETIF_F_GSO | NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO6 | NETIF_F_HW_CSUM);
	EXPECT_EQ(sk->gso_max_size, 65536u);
	EXPECT_EQ(sk->gso_max_segs, 64);
	// A route with room for an outer header takes segmentation away;
	// installing it drops the old route's reference.
	b.header_len = 8;
	// Cleared so that a size written for the second route would be seen.
	sk->gso_max_size = 0;
	sk_setup_caps(sk, &b);
	EXPECT_EQ(atomic_read(&a.__refcnt), 0);
	EXPECT_EQ((u32)sk->route_caps & NETIF_F_GSO_MASK, 0u);
	EXPECT_EQ(sk->gso_max_size, 0u);

	// A live route is not asked; an obsolete one is, and goes when its
	// family says no.
	EXPECT_EQ(__sk_dst_check(sk, 0), &b);
	EXPECT_EQ(route_checks, 0);
	// Any value other than 0 makes the route obsolete, and from now on the check function decides.
	b.obsolete = 3;
	struct dst *held = sk_dst_check(sk, 1);
	EXPECT_EQ(held, &b);
	EXPECT_EQ(atomic_read(&b.__refcnt), 2) << "returned with a reference";
	dst_release(held);
	// Cookie 2 is refused, so the cache is emptied and the socket's reference dropped.
	EXPECT_EQ(sk_dst_check(sk, 2), nullptr);
	EXPECT_EQ(sk->dst_cache, nullptr);
	EXPECT_EQ(atomic_read(&b.__refcnt), 0);
	EXPECT_EQ(route_checks, 2);
	// Put back by hand with one reference, to try the variant that returns the route without
	// taking a reference. Both routes live on this function's stack, so the cache has to be empty
	// again when the test ends.
	sk->dst_cache = &b;
	atomic_set(&b.__refcnt, 1);
	EXPECT_EQ(__sk_dst_check(sk, 2), nullptr);
	EXPECT_EQ(sk->dst_cache, nullptr);
	EXPECT_EQ(atomic_read(&b.__refcnt), 0);
}
