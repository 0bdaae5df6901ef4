// The connection-socket layer every connection-oriented IPv4 protocol shares:
// local ports with the address-reuse rules, listening with its table of
// pending requests and the clock that prunes it, accept, cloning a listener
// for a finished handshake, routing a request's reply, the transmit timers
// and the final destruction of a closed socket.
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/ipv6.h>
#include <net/request_sock.h>
#include <net/route.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <net/tcp.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/in.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/jhash.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/random.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/wait.h>

namespace {

// Gives connection-oriented IPv4 sockets their port, their listening state and their timers. A
// socket takes a port from the bind hash, and listening repeats the port check before the socket
// is hashed. Pending requests then sit in the listener's hash table, aged by a pruner that rearms
// the socket's keepalive timer, while finished ones wait in a linked accept queue until accept or
// the stop of the listener takes them off. Bucket locks guard port ownership, the socket lock
// guards the accept queue, and syn_wait_lock covers changes to the request chains.
inline struct inet_hashinfo *sk_hashinfo(const struct sock *sk) { return (struct inet_hashinfo *)sk->prot->h; }

// Whether a new owner of the port may join its bucket without a check.
inline bool may_share(const struct sock *sk) { return sk->reuse && sk->state != TCP_LISTEN; }

// A bucket owner is a full socket or a TIME-WAIT record; the fields the
// conflict test reads sit apart in the two.
inline __be32 owner_rcv_saddr(const struct sock *owner)
{
	// The state is readable through either layout, so it is tested first; a TIME-WAIT record is a
	// different struct and must not go through inet_sk.
	if (owner->state == TCP_TIME_WAIT)
		return inet_twsk(owner)->rcv_saddr;
	return inet_sk(owner)->rcv_saddr;
}
inline bool owner_ipv6_only(const struct sock *owner)
{
	if (owner->state == TCP_TIME_WAIT)
		return inet_twsk(owner)->ipv6only;
	return ipv6_only_sock(owner);
}

int bind_conflict(const struct sock *sk, const struct bind_bucket *tb)
{
	// An address family may bring its own test; a socket without af_ops, or whose af_ops lack the
	// method, gets the IPv4 rule.
	const struct conn_sock_methods *ops = inet_csk(sk)->af_ops;
	if (ops && ops->bind_conflict)
		return ops->bind_conflict(sk, tb);
	return inet_csk_bind_conflict(sk, tb);
}

// One chain can mix ports and namespaces that hash alike, so both are compared. The caller holds
// the bucket lock, which keeps the result valid.
struct bind_bucket *find_bucket(struct bind_hash_bucket *head, const struct net_namespace *net, u16 port)
{
	struct bind_bucket *tb;
	hlist_for_each_entry(tb, &head->chain, node) {
		if (tb->net == net && tb->port == port)
			return tb;
	}
	return nullptr;
}

// The accept queue.
inline bool accept_queue_empty(const struct request_sock_queue *queue) { return queue->rskq_accept_head == nullptr; }

// Gives back the memory without running the destructor; accept and the stop of a listener use it
// for requests that already have a socket of their own.
void request_free_to_cache(struct request_sock *req) { kmem_cache_free(req->rsk_ops->slab, req); }

void request_free(struct request_sock *req)
{
	if (req->rsk_ops->destructor)
		req->rsk_ops->destructor(req);
	request_free_to_cache(req);
}

// Sleeps for the next finished connection; the caller holds the socket
// lock, which is let go around the sleep.
int wait_for_connect(struct sock *sk, long timeo)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	DEFINE_WAIT(wait);
	int err;

	// Each round joins the wait queue before it looks at the accept queue, so a connection that
	// finishes between the look and the sleep still wakes this task.
	for (;;) {
		// Exclusive: one incoming connection wakes one accepting task.
		prepare_to_wait_exclusive(sk->sleep, &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (accept_queue_empty(queue))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		err = 0;
		// A finished connection is looked for first, so it wins over a closed listener, a signal
		// or a spent time-out. The socket lock is held again from here through the return.
		if (!accept_queue_empty(queue))
			break;
		err = -EINVAL;
		if (sk->state != TCP_LISTEN)
			break;
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			break;
		err = -EAGAIN;
		if (!timeo)
			break;
	}
	finish_wait(sk->sleep, &wait);
	return err;
}

// Whether a timed-out request goes, and whether its SYN-ACK is resent. A
// request whose final ACK was held back by defer-accept stays quiet for
// defer_accept - 1 rounds and lives up to max_retries.
void syn_ack_recalc(const struct request_sock *req, int thresh, int max_retries, u8 defer_accept, bool *expire,
		    bool *resend)
{
	if (!defer_accept) {
		*expire = req->retrans >= thresh;
		*resend = true;
		return;
	}
	// With defer_accept 4, which the pruner also passes as max_retries, and thresh cut to 2, a
	// request without its final ACK goes at 2 retransmissions. One with the ACK stays until 4, and
	// its SYN-ACK is resent only from retrans 3 on.
	bool acked = inet_rsk(req)->final_ack_seen;
	*expire = req->retrans >= thresh && (!acked || req->retrans >= max_retries);
	*resend = !acked || req->retrans >= defer_accept - 1;
}

} // namespace

extern "C" {

// Returns 1 if sk cannot share the bucket's port with one of the other owners, else 0. The caller
// holds the bucket lock, as the owner list is walked bare.
int inet_csk_bind_conflict(const struct sock *sk, const struct bind_bucket *tb)
{
	__be32 sk_rcv_saddr = inet_sk(sk)->rcv_saddr;
	const struct sock *sk2;

	// Every owner belongs to the bucket's namespace.
	hlist_for_each_entry(sk2, &tb->owners, bind_node) {
		// A socket that already owns the port meets itself here when listen repeats the check. An
		// IPv6-only owner takes no IPv4 traffic, so it cannot clash.
		if (sk2 == sk || owner_ipv6_only(sk2))
			continue;
		// Device 0 means not bound to a device and overlaps with each of them; two different
		// devices keep the sockets apart.
		if (sk->bound_dev_if && sk2->bound_dev_if && sk->bound_dev_if != sk2->bound_dev_if)
			continue;
		// Reuse needs the consent of both sides, and an owner that listens does not share even
		// then.
		if (sk->reuse && sk2->reuse && sk2->state != TCP_LISTEN)
			continue;
		// An address of 0 stands for all local addresses and clashes with any other; two different
		// non-zero addresses may hold the same port.
		__be32 sk2_rcv_saddr = owner_rcv_saddr(sk2);
		if (!sk2_rcv_saddr || !sk_rcv_saddr || sk2_rcv_saddr == sk_rcv_saddr)
			return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(inet_csk_bind_conflict);

// Binds sk to port snum, or to one picked from the local range when snum is 0. Returns 0 on
// success and 1 on failure. Bottom halves stay off throughout, and one bucket lock covers the step
// from the check to the entry in the owner list, so no other socket can take the port in between.
int inet_csk_get_port(struct sock *sk, unsigned short snum) NO_THREAD_SAFETY_ANALYSIS // bucket lock across labels
{
	struct inet_hashinfo *h = sk_hashinfo(sk);
	struct net_namespace *net = sock_net(sk);
	struct bind_hash_bucket *head;
	struct bind_bucket *tb;
	int ret, attempts = 5;
	int smallest_size = -1, smallest_rover = 0;

	local_bh_disable();
again:
	if (!snum) {
		int low, high;
		inet_get_local_port_range(net, &low, &high);
		// The walk starts at a random port and wraps once round the range. For 1000 to 1009 there
		// are 10 ports, and a random 27 gives 27 % 10 + 1000 = 1007.
		int remaining = high - low + 1;
		int rover = (int)(random32() % (u32)remaining) + low;
		smallest_size = -1;
		smallest_rover = rover;
		do {
			head = inet_bhash_bucket(h, net, (u16)rover);
			spin_lock(&head->lock);
			tb = find_bucket(head, net, (u16)rover);
			if (!tb)
				break; // free: keep the lock
			// Remembers the shareable port with the fewest owners, in case the walk finds no free
			// one.
			if (tb->fastreuse > 0 && may_share(sk) &&
			    (tb->num_owners < smallest_size || smallest_size == -1)) {
				smallest_size = tb->num_owners;
				smallest_rover = rover;
				// More bound sockets than ports: every port is taken, so
				// the least shared one will do.
				if (atomic_read(&h->bsockets) > (high - low) + 1) {
					spin_unlock(&head->lock);
					snum = (unsigned short)smallest_rover;
					goto have_snum;
				}
			}
			spin_unlock(&head->lock);
			if (++rover > high)
				rover = low;
		} while (--remaining > 0);

		ret = 1;
		// The break on a free port skips the decrement, so remaining is still above 0 then; 0
		// means the whole range was walked without one.
		if (remaining <= 0) {
			if (smallest_size != -1) {
				snum = (unsigned short)smallest_rover;
				goto have_snum;
			}
			goto fail;
		}
		// Nobody holds this port; its bucket is still locked.
		snum = (unsigned short)rover;
	} else {
	have_snum:
		// The bucket is looked up afresh, since a port remembered by the walk was unlocked again
		// and its bucket may have changed or gone.
		head = inet_bhash_bucket(h, net, snum);
		spin_lock(&head->lock);
		tb = find_bucket(head, net, snum);
		if (tb)
			goto tb_found;
	}
	tb = nullptr;
	goto tb_not_found;
tb_found:
	if (!hlist_empty(&tb->owners)) {
		// With fastreuse set, the owners joined as sharing non-listeners, so the walk over them
		// can be skipped. A port chosen by the search still takes the full test, because
		// smallest_size is then not -1.
		if (tb->fastreuse > 0 && may_share(sk) && smallest_size == -1)
			goto success;
		ret = 1;
		if (bind_conflict(sk, tb)) {
			if (may_share(sk) && smallest_size != -1 && --attempts >= 0) {
				spin_unlock(&head->lock);
				goto again;
			}
			goto fail_unlock;
		}
	}
tb_not_found:
	ret = 1;
	if (!tb && !(tb = inet_bind_bucket_create(h->bind_bucket_cachep, net, head, snum)))
		goto fail_unlock;
	// An empty bucket takes its fastreuse from this socket. Later owners can clear the flag but
	// not set it, since one owner that does not share is enough to require the full test.
	if (hlist_empty(&tb->owners))
		tb->fastreuse = may_share(sk) ? 1 : 0;
	else if (tb->fastreuse && !may_share(sk))
		tb->fastreuse = 0;
success:
	// A socket that listens on its bound port is already in the bucket, and a second insertion
	// would corrupt the owner list.
	if (!inet_csk(sk)->bind_hash)
		inet_bind_hash(sk, tb, snum);
	WARN_ON(inet_csk(sk)->bind_hash != tb);
	ret = 0;
fail_unlock:
	spin_unlock(&head->lock);
fail:
	local_bh_enable();
	return ret;
}
EXPORT_SYMBOL_GPL(inet_csk_get_port);

// Turns a bound socket into a listener, or one without a port when num is 0. The request table is
// allocated first, so that a failure there leaves the state untouched.
int inet_csk_listen_start(struct sock *sk, int nr_table_entries)
{
	struct ipv4_sock *inet = inet_sk(sk);
	struct inet_conn_sock *icsk = inet_csk(sk);
	int rc = reqsk_queue_init_table(&icsk->accept_queue, (unsigned int)nr_table_entries);
	if (rc)
		return rc;
	icsk->accept_queue.rskq_accept_tail = nullptr;

	sk->max_ack_backlog = 0;
	sk->ack_backlog = 0;
	inet_csk_delack_init(sk);

	// The state goes first: the port check must see a listener.
	sk->state = TCP_LISTEN;
	// The port is checked again because a bind shared through reuse may be fine for a plain socket
	// but not for a listener.
	if (!sk->prot->get_port(sk, inet->num)) {
		inet->sport = cpu_to_be16(inet->num);
		sk_dst_reset(sk);
		// Hashing comes last, so lookups find the listener with its table and port in place.
		sk->prot->hash(sk);
		return 0;
	}

	sk->state = TCP_CLOSE;
	reqsk_table_free(&icsk->accept_queue);
	// The pointer is cleared after the free because the pruner and the request dump take a null
	// table to mean that nothing is pending.
	icsk->accept_queue.listen_opt = nullptr;
	return -EADDRINUSE;
}
EXPORT_SYMBOL_GPL(inet_csk_listen_start);

void inet_csk_listen_stop(struct sock *sk)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;

	// This timer paces the pruner, so it stops before the table goes.
	inet_csk_delete_keepalive_timer(sk);

	// The finished requests are detached first, so that draining the queue leaves them to the loop
	// below.
	struct request_sock *acc_req = queue->rskq_accept_head;
	queue->rskq_accept_head = nullptr;
	queue->rskq_accept_tail = nullptr;
	reqsk_queue_drain_free(queue);

	// Connections finished but never accepted: nobody will claim them.
	while (struct request_sock *req = acc_req) {
		struct sock *child = req->sk;
		acc_req = req->dl_next;

		local_bh_disable();
		bh_lock_sock(child);
		WARN_ON(sock_owned_by_user(child));
		// inet_csk_destroy_sock drops a reference, and the child is still unlocked afterwards, so
		// an extra one is held until then.
		sock_hold(child);

		sk->prot->disconnect(child, O_NONBLOCK);
		sock_orphan(child);
		// Balances the decrement in inet_csk_destroy_sock.
		if (sk->prot->orphan_count)
			atomic_inc(sk->prot->orphan_count);
		inet_csk_destroy_sock(child);

		bh_unlock_sock(child);
		local_bh_enable();
		sock_put(child);

		sk->ack_backlog--;
		request_free_to_cache(req);
	}
	WARN_ON(sk->ack_backlog);
}
EXPORT_SYMBOL_GPL(inet_csk_listen_stop);

// Takes the oldest finished connection off the queue. On failure it returns null with the reason
// in err; on success err is not written.
struct sock *inet_csk_accept(struct sock *sk, int flags, int *err)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	struct sock *newsk = nullptr;
	int error;

	lock_sock(sk);
	error = -EINVAL;
	if (sk->state != TCP_LISTEN)
		goto out_err;
	if (accept_queue_empty(queue)) {
		long timeo = sock_rcvtimeo(sk, flags & O_NONBLOCK);
		error = -EAGAIN;
		if (!timeo)
			goto out_err;
		error = wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}

	{
		// The queue is non-empty here and the socket lock is held, also after a wait, so no other
		// accept can take the same request.
		struct request_sock *req = queue->rskq_accept_head;
		WARN_ON(!req);
		queue->rskq_accept_head = req->dl_next;
		// The tail must not keep pointing at a request that is about to be freed.
		if (!queue->rskq_accept_head)
			queue->rskq_accept_tail = nullptr;
		newsk = req->sk;
		WARN_ON(!newsk);
		sk->ack_backlog--;
		request_free_to_cache(req);
	}
	WARN_ON(newsk->state == TCP_SYN_RECV);
	release_sock(sk);
	return newsk;

out_err:
	*err = error;
	release_sock(sk);
	return nullptr;
}
EXPORT_SYMBOL(inet_csk_accept);

// Final teardown of a socket that is closed, dead and unhashed. It drops a reference at the end,
// so a caller that touches sk afterwards must hold its own.
void inet_csk_destroy_sock(struct sock *sk)
{
	WARN_ON(sk->state != TCP_CLOSE);
	WARN_ON(!sock_flag(sk, SOCK_DEAD));
	WARN_ON(!sk_unhashed(sk));
	WARN_ON(inet_sk(sk)->num && !inet_csk(sk)->bind_hash);

	sk->prot->destroy(sk);
	sk_stream_kill_queues(sk);
	xfrm_socket_policy_set(sk, XFRM_DIR_IN, nullptr);
	xfrm_socket_policy_set(sk, XFRM_DIR_OUT, nullptr);
	if (sk->prot->orphan_count)
		atomic_dec(sk->prot->orphan_count);
	sock_put(sk);
}
EXPORT_SYMBOL(inet_csk_destroy_sock);

struct sock *inet_csk_clone(struct sock *sk, const struct request_sock *req, gfp_t priority)
{
	struct sock *newsk = sk_clone(sk, priority);
	if (!newsk)
		return nullptr;
	struct inet_conn_sock *newicsk = inet_csk(newsk);
	const struct inet_request_sock *ireq = inet_rsk(req);

	newsk->state = TCP_SYN_RECV;
	// The copy would otherwise claim the listener's bucket without being in its owner list. The
	// child has a port number but no bucket yet, and must join one before inet_csk_destroy_sock
	// sees it.
	newicsk->bind_hash = nullptr;
	inet_sk(newsk)->dport = ireq->rmt_port;
	inet_sk(newsk)->num = be16_to_cpu(ireq->loc_port);
	inet_sk(newsk)->sport = ireq->loc_port;
	newsk->write_space = sk_stream_write_space;

	newicsk->retransmits = 0;
	newicsk->backoff = 0;
	newicsk->probes_out = 0;
	// The copied queue still points at the listener's request table; clearing it keeps the child
	// from using or freeing that table.
	memset(&newicsk->accept_queue, 0, sizeof(newicsk->accept_queue));
	return newsk;
}
EXPORT_SYMBOL_GPL(inet_csk_clone);

// Finds the route for a reply to a request that has no socket yet, taking the addresses from the
// request and the rest from the listener. The caller owns the reference on the result; null means
// no usable route and is counted.
struct dst *inet_csk_route_req(struct sock *sk, const struct request_sock *req)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	const struct ip_option_set *opt = ireq->opt;
	struct net_namespace *net = sock_net(sk);
	struct ip_dst *rt = nullptr;
	struct flow_key fl = {};

	fl.oif = sk->bound_dev_if;
	// With a source route the packet goes first to the option's first hop, not to the peer itself.
	fl.nl.ip4.daddr = (opt && opt->srr) ? opt->faddr : ireq->rmt_addr;
	fl.nl.ip4.saddr = ireq->loc_addr;
	fl.nl.ip4.tos = (u8)((inet_sk(sk)->tos & 0x1e) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
	fl.proto = (u8)sk->protocol;
	fl.flags = inet_sk(sk)->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli.ports.sport = inet_sk(sk)->sport;
	fl.uli.ports.dport = ireq->rmt_port;
	if (ip_route_output_flow(net, &rt, &fl, sk, 0))
		goto no_route;
	// A strict source route must reach its first hop directly.
	if (opt && opt->is_strictroute && rt->rt_dst != rt->rt_gateway) {
		ip_rt_put(rt);
		goto no_route;
	}
	return &rt->dst;

no_route:
	IP_INC_STATS_BH(net, IP_MIB_OUTNOROUTES);
	return nullptr;
}
EXPORT_SYMBOL_GPL(inet_csk_route_req);

u32 inet_synq_hash(__be32 raddr, __be16 rport, u32 rnd, u32 synq_hsize)
{
	// The mask works only for a power-of-two table size: with 16 slots, a hash of 37 gives 37 & 15
	// = 5.
	return jhash_3words((u32)raddr, (u32)rport, 0, rnd) & (synq_hsize - 1);
}

// Returns the pending request for this peer and local address, or null. On a hit, prevp receives
// the link that points at the request, so the caller can unlink it without a second walk; on a
// miss it is left alone.
struct request_sock *inet_csk_search_req(const struct sock *sk, struct request_sock ***prevp, __be16 rport,
					 __be32 raddr, __be32 laddr)
{
	struct listen_sock *lopt = inet_csk(sk)->accept_queue.listen_opt;
	struct request_sock *req, **prev;

	for (prev = &lopt->syn_table[inet_synq_hash(raddr, rport, lopt->hash_rnd, lopt->nr_table_entries)];
	     (req = *prev) != nullptr; prev = &req->dl_next) {
		const struct inet_request_sock *ireq = inet_rsk(req);
		if (ireq->rmt_port == rport && ireq->rmt_addr == raddr && ireq->loc_addr == laddr &&
		    req->rsk_ops->family == AF_INET) {
			// A request in this table has no socket yet; sk is set to null when it is added.
			WARN_ON(req->sk);
			*prevp = prev;
			break;
		}
	}
	return req;
}
EXPORT_SYMBOL_GPL(inet_csk_search_req);

void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req, unsigned long timeout)
{
	struct request_sock_queue *queue = &inet_csk(sk)->accept_queue;
	struct listen_sock *lopt = queue->listen_opt;
	const struct inet_request_sock *ireq = inet_rsk(req);
	u32 h = inet_synq_hash(ireq->rmt_addr, ireq->rmt_port, lopt->hash_rnd, lopt->nr_table_entries);

	req->expires = jiffies + timeout;
	req->retrans = 0;
	req->sk = nullptr;
	// The link is set before the request is published under the lock, so a reader never meets a
	// half-linked entry. The chain head is read outside the lock, so two adds, or an add and a
	// prune, must not run at once.
	req->dl_next = lopt->syn_table[h];

	write_lock(&queue->syn_wait_lock);
	lopt->syn_table[h] = req;
	write_unlock(&queue->syn_wait_lock);

	int prev_qlen = lopt->qlen;
	lopt->qlen_young++;
	lopt->qlen++;
	// The first pending request starts the pruning clock.
	if (prev_qlen == 0)
		inet_csk_reset_keepalive_timer(sk, timeout);
}
EXPORT_SYMBOL_GPL(inet_csk_reqsk_queue_hash_add);

// Ages the pending requests of a listener, a slice of the table per call. Each timed-out request
// is either kept with a longer time-out or unlinked and freed, and the timer is rearmed while
// requests remain.
void inet_csk_reqsk_queue_prune(struct sock *parent, unsigned long interval, unsigned long timeout,
				unsigned long max_rto)
{
	struct inet_conn_sock *icsk = inet_csk(parent);
	struct request_sock_queue *queue = &icsk->accept_queue;
	struct listen_sock *lopt = queue->listen_opt;
	int max_retries = icsk->syn_retries ? icsk->syn_retries : sysctl_tcp_synack_retries;
	int thresh = max_retries;
	u32 now = jiffies;

	if (!lopt || lopt->qlen == 0)
		return;

	// A table at least half full: requests that were never answered
	// (young) are what a flood leaves, so with few of them the old ones
	// get fewer retries, down to 2.
	if (lopt->qlen >> (lopt->max_qlen_log - 1)) {
		// With max_qlen_log 8 the cut starts at 128 requests. For 200 pending, 60 of them young
		// and thresh 5, 200 is not below 120, so thresh drops to 4, and 200 < 240 ends the loop.
		int young = lopt->qlen_young << 1;
		while (thresh > 2) {
			if (lopt->qlen < young)
				break;
			thresh--;
			young <<= 1;
		}
	}

	// thresh already holds the SYN-ACK limit; from here on max_retries is the limit for requests
	// whose final ACK was seen.
	u8 defer_accept = queue->rskq_defer_accept;
	if (defer_accept)
		max_retries = defer_accept;

	// Visit every chain about twice per time-out.
	unsigned long rounds = interval ? timeout / interval : 0;
	if (!rounds)
		rounds = 1;
	// With 512 chains, timeout 3000 and interval 200 there are 15 rounds, and 2 * (512 / 15) = 68
	// chains are visited per call. A budget of 0 still visits one.
	int budget = (int)(2 * (lopt->nr_table_entries / rounds));
	u32 i = lopt->clock_hand;

	do {
		struct request_sock **reqp = &lopt->syn_table[i];
		struct request_sock *req;
		while ((req = *reqp) != nullptr) {
			if (!time_after_eq(now, (u32)req->expires)) {
				reqp = &req->dl_next;
				continue;
			}
			bool expire, resend;
			syn_ack_recalc(req, thresh, max_retries, defer_accept, &expire, &resend);
			// A live request stays if this is a quiet round, if the SYN-ACK went out, or if its
			// final ACK was seen. An unacknowledged one whose resend fails is dropped at once.
			if (!expire && (!resend || (req->rsk_ops->rtx_syn_ack && !req->rsk_ops->rtx_syn_ack(parent, req)) ||
					inet_rsk(req)->final_ack_seen)) {
				if (req->retrans++ == 0)
					lopt->qlen_young--;
				// The wait doubles each time: a timeout of 3000 gives 6000, then 12000. Shifting
				// back and comparing catches bits lost to overflow, which also end at max_rto.
				unsigned long timeo = timeout << req->retrans;
				if (timeo > max_rto || (timeo >> req->retrans) != timeout)
					timeo = max_rto;
				req->expires = now + timeo;
				reqp = &req->dl_next;
				continue;
			}

			// Readers walk the chains under the read side of this lock, so once the request is
			// unlinked none can reach it and it can be freed after the unlock. reqp stays put, as
			// it now leads to the next request.
			write_lock(&queue->syn_wait_lock);
			*reqp = req->dl_next;
			write_unlock(&queue->syn_wait_lock);
			if (req->retrans == 0)
				lopt->qlen_young--;
			lopt->qlen--;
			request_free(req);
		}
		i = (i + 1) & (lopt->nr_table_entries - 1);
	} while (--budget > 0);

	lopt->clock_hand = i;
	// An empty table lets the clock stop; the next request added starts it again.
	if (lopt->qlen)
		inet_csk_reset_keepalive_timer(parent, interval);
}
EXPORT_SYMBOL_GPL(inet_csk_reqsk_queue_prune);

void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long))
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	setup_timer(&icsk->retransmit_timer, retransmit_handler, (unsigned long)sk);
	setup_timer(&icsk->delack_timer, delack_handler, (unsigned long)sk);
	setup_timer(&sk->timer, keepalive_handler, (unsigned long)sk);
	icsk->pending_timer = 0;
	icsk->ack.ack_pending = 0;
}
EXPORT_SYMBOL(inet_csk_init_xmit_timers);

// Stops all three timers, the flags first, so that code reading them finds nothing due.
void inet_csk_clear_xmit_timers(struct sock *sk)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	icsk->pending_timer = 0;
	icsk->ack.ack_pending = 0;
	icsk->ack.ack_blocked = 0;
	sk_stop_timer(sk, &icsk->retransmit_timer);
	sk_stop_timer(sk, &icsk->delack_timer);
	sk_stop_timer(sk, &sk->timer);
}
EXPORT_SYMBOL(inet_csk_clear_xmit_timers);

void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long delay)
{
	sk_reset_timer(sk, &sk->timer, jiffies + delay);
}
EXPORT_SYMBOL(inet_csk_reset_keepalive_timer);

void inet_csk_delete_keepalive_timer(struct sock *sk) { sk_stop_timer(sk, &sk->timer); }
EXPORT_SYMBOL(inet_csk_delete_keepalive_timer);

// Retransmission and zero-window probe share one timer, so arming either replaces the other, and
// pending_timer tells which one is due. The delayed ACK has a timer of its own. The delay is
// capped at max_when.
void inet_csk_reset_xmit_timer(struct sock *sk, int what, unsigned long when, unsigned long max_when)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (when > max_when)
		when = max_when;
	if (what == ICSK_TIME_RETRANS || what == ICSK_TIME_PROBE0) {
		icsk->pending_timer = (u8)what;
		icsk->xmit_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->retransmit_timer, icsk->xmit_timeout);
	} else if (what == ICSK_TIME_DACK) {
		icsk->ack.ack_pending |= ICSK_ACK_TIMER;
		icsk->ack.ack_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->delack_timer, icsk->ack.ack_timeout);
	} else {
		WARN_ON(1); // not a transmit timer
	}
}
EXPORT_SYMBOL(inet_csk_reset_xmit_timer);

void inet_csk_clear_xmit_timer(struct sock *sk, int what)
{
	struct inet_conn_sock *icsk = inet_csk(sk);
	if (what == ICSK_TIME_RETRANS || what == ICSK_TIME_PROBE0) {
		icsk->pending_timer = 0;
		sk_stop_timer(sk, &icsk->retransmit_timer);
	} else if (what == ICSK_TIME_DACK) {
		// Clears the whole delayed-ACK state, not just the timer bit that arming it sets.
		icsk->ack.ack_pending = 0;
		icsk->ack.ack_blocked = 0;
		sk_stop_timer(sk, &icsk->delack_timer);
	} else {
		WARN_ON(1); // not a transmit timer
	}
}
EXPORT_SYMBOL(inet_csk_clear_xmit_timer);

// Writes the peer's address and port, both in network byte order; uaddr must have room for a
// sockaddr_in.
void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(uaddr);
	const struct ipv4_sock *inet = inet_sk(sk);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = inet->daddr;
	sin->sin_port = inet->dport;
}
EXPORT_SYMBOL_GPL(inet_csk_addr2sockaddr);

} // extern "C"
