/*
 * Wires the test protocol's operations to the real connection-socket code or to recorders that log
 * their calls in the shared `seen`, and builds the sockets and requests that tests work on. SetUp
 * fills the operation tables before a test makes a socket or request. TearDown goes the other way:
 * sockets first, since draining their queues gives requests back to the slab and may call the
 * operations, then the slab, the operations and the base tables.
 */
#include "csk_fixture.h"
#include <cstdlib>
#include <orvane/byteorder.h>
#include <orvane/inet.h>
#include <orvane/jiffies.h>
#include <orvane/spinlock.h>

namespace csk {

calls seen;
atomic_t orphans;

namespace {

void no_timer(unsigned long) {}

// As TCP's disconnect ends: the socket is closed and out of the tables.
int test_disconnect(struct sock *sk, int flags)
{
	seen.disconnect.push_back({sk, flags});
	inet_unhash(sk);
	sk->state = TCP_CLOSE;
	return 0;
}

// As TCP's destructor: the local port goes with the socket.
void test_destroy(struct sock *sk)
{
	seen.destroy.push_back(sk);
	if (inet_csk(sk)->bind_hash)
		inet_put_port(sk);
}

int test_rtx_synack(struct sock *, struct request_sock *req)
{
	seen.synack.push_back(req);
	return seen.synack_answer;
}

void test_req_destructor(struct request_sock *req) { seen.destructor.push_back(req); }

} // namespace

void Csk::SetUp()
{
	Tables::SetUp();
	// `seen` and `orphans` are globals, so records of an earlier test would otherwise show up in
	// this one.
	seen = calls{};
	atomic_set(&orphans, 0);
	hasht::test_prot.get_port = inet_csk_get_port;
	hasht::test_prot.hash = inet_hash;
	hasht::test_prot.unhash = inet_unhash;
	hasht::test_prot.disconnect = test_disconnect;
	hasht::test_prot.destroy = test_destroy;
	hasht::test_prot.orphan_count = &orphans;
	rsk_ops.family = AF_INET;
	rsk_ops.obj_size = sizeof(struct tcp_request_sock);
	rsk_ops.slab = kmem_cache_create("test_csk_request", sizeof(struct tcp_request_sock), 0, 0, nullptr);
	rsk_ops.rtx_syn_ack = test_rtx_synack;
	rsk_ops.destructor = test_req_destructor;
	init_waitqueue_head(&wq);
	// The warning count only serves as a baseline: tests compare the later count with it.
	warns = host_warn_count;
}

void Csk::TearDown()
{
	for (struct sock *sk : reals)
		free_real(sk);
	for (struct sock *sk : socks) {
		// An armed timer would keep pointing into fixture memory after the socket is gone.
		if (timer_pending(&sk->timer))
			inet_csk_delete_keepalive_timer(sk);
		if (inet_csk(sk)->accept_queue.listen_opt)
			reqsk_queue_drain_free(&inet_csk(sk)->accept_queue);
	}
	kmem_cache_destroy(rsk_ops.slab);
	hasht::test_prot.get_port = nullptr;
	hasht::test_prot.hash = nullptr;
	hasht::test_prot.unhash = nullptr;
	hasht::test_prot.disconnect = nullptr;
	hasht::test_prot.destroy = nullptr;
	hasht::test_prot.orphan_count = nullptr;
	Tables::TearDown();
}

struct sock *Csk::closed(const char *laddr, int dev, bool reuse, u16 num)
{
	struct sock *sk = sock4(&init_net, laddr, num, "0.0.0.0", 0, dev);
	sk->state = TCP_CLOSE;
	sk->reuse = reuse;
	spin_lock_init(&sk->lock.slock);
	init_waitqueue_head(&sk->lock.wq);
	rwlock_init(&sk->dst_lock);
	rwlock_init(&sk->callback_lock);
	inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
	return sk;
}

struct sock *Csk::real_sock(const char *laddr, u16 num)
{
	struct sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &hasht::test_prot);
	// Not an ASSERT, which needs a function returning void.
	EXPECT_NE(sk, nullptr);
	sock_init_data(nullptr, sk);
	sk->sleep = &wq;
	inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = hasht::ip(laddr);
	inet_sk(sk)->num = num;
	inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
	reals.push_back(sk);
	return sk;
}

struct request_sock *Csk::request(const char *raddr, u16 rport, const char *laddr, u16 lport)
{
	auto *req = static_cast<struct request_sock *>(kmem_cache_zalloc(rsk_ops.slab, GFP_KERNEL));
	req->rsk_ops = &rsk_ops;
	struct inet_request_sock *ireq = inet_rsk(req);
	ireq->rmt_addr = hasht::ip(raddr);
	ireq->rmt_port = cpu_to_be16(rport);
	ireq->loc_addr = hasht::ip(laddr);
	ireq->loc_port = cpu_to_be16(lport);
	return req;
}

void Csk::free_real(struct sock *sk)
{
	// An armed timer holds a reference, so it goes before the count is checked.
	inet_csk_delete_keepalive_timer(sk);
	if (inet_csk(sk)->accept_queue.listen_opt)
		reqsk_queue_drain_free(&inet_csk(sk)->accept_queue);
	inet_unhash(sk);
	if (inet_csk(sk)->bind_hash)
		inet_put_port(sk);
	// Only the creation reference may be left; a higher count means a test kept one.
	EXPECT_EQ(atomic_read(&sk->refcnt), 1);
	sock_put(sk);
}

} // namespace csk
