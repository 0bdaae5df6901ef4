// Socket monitoring over netlink: lists the connection sockets of a
// transport's tables (listeners and their pending requests, established
// and TIME-WAIT sockets) and answers lookups of single ones, with an
// optional filter program run on every candidate of a dump.
#include <net/inet_diag.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/inet_connection_sock.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <net/ipv6.h>
#include <net/netlink.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kmod.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/hardirq.h>
#include <orvane/string.h>
#include <orvane/abi/socket.h>

namespace {

// Answers netlink requests about connection sockets, using one registered provider per message
// type to reach a transport's hash tables. A request either names one socket, which is looked up
// and sent back by unicast, or starts a dump that walks the listening table and then the
// established one. A dump fills one buffer per call and keeps its position in cb->args, so the
// next call goes on where the buffer ran full. Filter bytecode is audited once when the dump
// starts and then run on each candidate. The provider mutex is held during each lookup or dump
// call, so a provider cannot be unregistered in the middle.
constexpr int AF_INET6_FAMILY = 10;
constexpr u32 state_bit(int state) { return 1u << state; }

// Indexed by message type, with INET_DIAG_GETSOCK_MAX slots; a null slot has no provider. Slots
// are written under inet_diag_providers_mutex.
const struct inet_diag_provider **inet_diag_providers;
DEFINE_MUTEX(inet_diag_input_mutex);
DEFINE_MUTEX(inet_diag_providers_mutex);
struct sock *idiagnl;

// The handler of type with the table mutex held, or -ENOENT (the mutex
// held too); inet_diag_put_provider lets it go.
const struct inet_diag_provider *inet_diag_get_provider(int type) ACQUIRE(&inet_diag_providers_mutex)
{
	// The module is requested before the mutex is taken, because a provider that registers while
	// loading needs that same mutex. The slot is read again under the lock, since the load may
	// have failed.
	if (!inet_diag_providers[type])
		__request_module(true, "net-pf-%d-proto-%d-type-%d", 16, NETLINK_INET_DIAG, type);
	mutex_lock(&inet_diag_providers_mutex);
	if (!inet_diag_providers[type])
		return (const struct inet_diag_provider *)ERR_PTR(-ENOENT);
	return inet_diag_providers[type];
}

// Ignores its argument, so callers may pass the error pointer they got from
// inet_diag_get_provider.
void inet_diag_put_provider(const struct inet_diag_provider *) RELEASE(&inet_diag_providers_mutex)
{
	mutex_unlock(&inet_diag_providers_mutex);
}

// Keeps the low 32 bits of the address; the second cookie word of a reply is 0.
u32 cookie_of(const void *p) { return (u32)(unsigned long)p; }

// Milliseconds until a tick count, rounded up (1 ms ticks); 0 when past.
u32 ms_until(unsigned long when)
{
	// The signed difference stays right when jiffies wraps. 5 ticks ahead give (5000 + 999) / 1000
	// = 5, and a moment already past gives 0.
	long left = (long)(when - jiffies);
	return left > 0 ? (u32)(((unsigned long)left * 1000 + 999) / 1000) : 0;
}

// A socket's bound and remote addresses: the IPv6 pair of a family-10
// socket that has one, else the IPv4 words.
void sock_addrs(const struct sock *sk, const u32 **saddr, const u32 **daddr)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	if (sk->family == AF_INET6_FAMILY && inet->pinet6) {
		*saddr = (const u32 *)&inet->pinet6->rcv_saddr;
		*daddr = (const u32 *)&inet->pinet6->daddr;
	} else {
		*saddr = &inet->rcv_saddr;
		*daddr = &inet->daddr;
	}
}

// The TIME-WAIT counterpart of sock_addrs. The result points into the record, so it is valid only
// as long as the record is.
void tw_addrs(const struct tw_sock *tw, const u32 **saddr, const u32 **daddr)
{
	if (tw->family == AF_INET6_FAMILY && tw->ipv6_offset) {
		const struct tw_ipv6_addrs *a = inet6_twsk(tw);
		*saddr = (const u32 *)&a->rcv_saddr;
		*daddr = (const u32 *)&a->daddr;
	} else {
		*saddr = &tw->rcv_saddr;
		*daddr = &tw->daddr;
	}
}

// The identity of a reply (zeroed before): ports, addresses, interface
// and the cookie, which is the record's address.
void put_identity(struct inet_diag_sockid *id, u16 family, int dev_if, const void *record, __be16 sport,
		  __be16 dport, const u32 *saddr, const u32 *daddr)
{
	// saddr and daddr must each offer this many bytes: 16 for family 10, else 4.
	const size_t len = family == AF_INET6_FAMILY ? 16 : 4;
	id->idiag_sport = sport;
	id->idiag_dport = dport;
	memcpy(id->idiag_src, saddr, len);
	memcpy(id->idiag_dst, daddr, len);
	id->idiag_if = (u32)dev_if;
	id->idiag_cookie[0] = cookie_of(record);
	id->idiag_cookie[1] = 0;
}

// Writes one reply for a full socket. The optional attributes are reserved first and filled in
// later; if one does not fit, the whole message is cancelled, so the buffer holds complete replies
// and the caller can try again with a new one.
int fill_sock(struct sock *sk, struct skbuff *skb, int ext, u32 pid, u32 seq, u16 nlmsg_flags,
	      const struct netlink_msg_header *unlh, const struct inet_diag_provider *handler)
{
	const struct ipv4_sock *inet = inet_sk(sk);
	const struct inet_conn_sock *icsk = inet_csk(sk);
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, unlh->nlmsg_type, sizeof(struct inet_diag_msg),
						   nlmsg_flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof(*r));
	// A TIME-WAIT record has another layout and belongs to fill_timewait.
	BUG_ON(sk->state == TCP_TIME_WAIT);

	struct inet_diag_meminfo *minfo = nullptr;
	// Attribute number n is asked for by bit n - 1 of ext: number 3 is requested with 1 << 2 = 4.
	if (ext & (1 << (INET_DIAG_MEMINFO - 1))) {
		struct nla *a = nla_reserve(skb, INET_DIAG_MEMINFO, sizeof(*minfo));
		if (!a)
			goto failure;
		minfo = static_cast<struct inet_diag_meminfo *>(nla_data(a));
	}
	// Declared without an initialiser because C++ does not let the goto above jump past an
	// initialised variable.
	void *info;
	info = nullptr;
	if (ext & (1 << (INET_DIAG_INFO - 1))) {
		struct nla *a = nla_reserve(skb, INET_DIAG_INFO, handler->idiag_info_size);
		if (!a)
			goto failure;
		info = nla_data(a);
		// Zeroed in full, so bytes the provider leaves unwritten do not carry old buffer contents
		// to the receiver.
		memset(info, 0, handler->idiag_info_size);
	}
	if ((ext & (1 << (INET_DIAG_CONG - 1))) && icsk->ca_ops) {
		const char *name = icsk->ca_ops->name;
		if (nla_put(skb, INET_DIAG_CONG, (int)strlen(name) + 1, name))
			goto failure;
	}

	r->idiag_family = (u8)sk->family;
	r->idiag_state = sk->state;
	const u32 *saddr, *daddr;
	sock_addrs(sk, &saddr, &daddr);
	put_identity(&r->id, sk->family, sk->bound_dev_if, sk, inet->sport, inet->dport, saddr, daddr);

	// One timer is reported: 1 for retransmission, 4 for a zero-window probe, 2 for the socket's
	// own timer. The first match wins, and 0 from the memset means none is running.
	if (icsk->pending_timer == ICSK_TIME_RETRANS) {
		r->idiag_timer = 1;
		r->idiag_retrans = icsk->retransmits;
		r->idiag_expires = ms_until(icsk->xmit_timeout);
	} else if (icsk->pending_timer == ICSK_TIME_PROBE0) {
		r->idiag_timer = 4;
		r->idiag_retrans = icsk->probes_out;
		r->idiag_expires = ms_until(icsk->xmit_timeout);
	} else if (timer_pending(&sk->timer)) {
		r->idiag_timer = 2;
		r->idiag_retrans = icsk->probes_out;
		r->idiag_expires = ms_until(sk->timer.expiry);
	}
	r->idiag_uid = (u32)sock_i_uid(sk);
	r->idiag_inode = (u32)sock_i_ino(sk);
	if (minfo) {
		minfo->idiag_rmem = (u32)atomic_read(&sk->rmem_alloc);
		minfo->idiag_wmem = (u32)sk->wmem_queued;
		minfo->idiag_fmem = (u32)sk->forward_alloc;
		minfo->idiag_tmem = (u32)(atomic_read(&sk->wmem_alloc) - 1);
	}
	// info is null unless INET_DIAG_INFO was asked for, so a provider has to cope with null.
	handler->idiag_get_info(sk, r, info);
	if (sk->state < TCP_TIME_WAIT && icsk->ca_ops && icsk->ca_ops->diag_info)
		icsk->ca_ops->diag_info(sk, (u32)ext, skb);
	return nlmsg_end(skb, nlh);

failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

int fill_timewait(struct tw_sock *tw, struct skbuff *skb, u32 pid, u32 seq, u16 nlmsg_flags,
		  const struct netlink_msg_header *unlh)
{
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, unlh->nlmsg_type, sizeof(struct inet_diag_msg),
						   nlmsg_flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof(*r));
	r->idiag_family = (u8)tw->family;
	// The reported state is the record's substate, which may differ from the TCP_TIME_WAIT its
	// type suggests.
	r->idiag_state = tw->substate;
	r->idiag_timer = 3;
	const u32 *saddr, *daddr;
	tw_addrs(tw, &saddr, &daddr);
	put_identity(&r->id, tw->family, tw->bound_dev_if, tw, tw->sport, tw->dport, saddr, daddr);
	r->idiag_expires = ms_until(tw->ttd);
	return nlmsg_end(skb, nlh);
}

// Lookups can return either kind of record through a sock pointer; the state tells which layout it
// has.
int fill_entry(struct sock *sk, struct skbuff *skb, int ext, u32 pid, u32 seq, u16 nlmsg_flags,
	       const struct netlink_msg_header *unlh, const struct inet_diag_provider *handler)
{
	if (sk->state == TCP_TIME_WAIT)
		return fill_timewait(inet_twsk(sk), skb, pid, seq, nlmsg_flags, unlh);
	return fill_sock(sk, skb, ext, pid, seq, nlmsg_flags, unlh, handler);
}

// Answers a request for a single socket. The lookup leaves a reference on what it finds, dropped
// at out in the way its kind needs, and the provider mutex is released on each path, failed
// lookups included.
int get_exact(struct skbuff *in_skb, const struct netlink_msg_header *nlh)
{
	auto *req = static_cast<struct inet_diag_req *>(nlmsg_data(nlh));
	const struct inet_diag_provider *handler = inet_diag_get_provider(nlh->nlmsg_type);
	struct sock *sk = nullptr;
	struct skbuff *rep;
	int err;
	if (IS_ERR(handler)) {
		err = (int)PTR_ERR(handler);
		goto unlock;
	}
	if (req->idiag_family == AF_INET) {
		local_bh_disable();
		// The exact connection is tried first; only if there is none does a listener on the local
		// address and port count.
		sk = __inet_lookup_established(&init_net, handler->idiag_hashinfo, req->id.idiag_dst[0],
					       req->id.idiag_dport, req->id.idiag_src[0],
					       be16_to_cpu(req->id.idiag_sport), (int)req->id.idiag_if);
		if (!sk)
			sk = __inet_lookup_listener(&init_net, handler->idiag_hashinfo, req->id.idiag_src[0],
						    be16_to_cpu(req->id.idiag_sport), (int)req->id.idiag_if);
		local_bh_enable();
	} else if (req->idiag_family == AF_INET6_FAMILY) {
		sk = inet6_lookup(&init_net, handler->idiag_hashinfo, (const struct in6_addr *)req->id.idiag_dst,
				  req->id.idiag_dport, (const struct in6_addr *)req->id.idiag_src, req->id.idiag_sport,
				  (int)req->id.idiag_if);
	} else {
		err = -EINVAL;
		goto unlock;
	}
	err = -ENOENT;
	if (!sk)
		goto unlock;
	err = -ESTALE;
	// A cookie with both words INET_DIAG_NOCOOKIE accepts any socket. Otherwise it must match the
	// one found, so a request for a socket that has since been replaced by another on the same
	// ports gets -ESTALE.
	if ((req->id.idiag_cookie[0] != INET_DIAG_NOCOOKIE || req->id.idiag_cookie[1] != INET_DIAG_NOCOOKIE) &&
	    (req->id.idiag_cookie[0] != cookie_of(sk) || req->id.idiag_cookie[1] != 0))
		goto out;
	err = -ENOMEM;
	// Room for the message, both large attributes and 64 spare bytes, rounded down to a multiple
	// of 4. A reply that does not fit means this sum is too small, hence the warning below.
	rep = nlmsg_new((sizeof(struct inet_diag_msg) + sizeof(struct inet_diag_meminfo) + handler->idiag_info_size +
			 64) & ~3u,
			GFP_KERNEL);
	if (!rep)
		goto out;
	err = fill_entry(sk, rep, req->idiag_ext, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0, nlh, handler);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(rep);
		goto out;
	}
	err = netlink_unicast(idiagnl, rep, NETLINK_CB(in_skb)->portid, 1);
	// A positive result counts as success and is turned into 0, so it is not taken for an error
	// code.
	if (err > 0)
		err = 0;
out:
	if (sk->state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		sock_put(sk);
unlock:
	inet_diag_put_provider(handler);
	return err;
}

// The first bits bits of a and b agree.
bool inet_diag_prefix_match(const u32 *a, const u32 *b, int bits)
{
	// Whole words are compared first, then the rest under a mask. 20 bits give 0 words and the
	// mask 0xfffff000 in network order; 32 bits give 1 word and no rest.
	int words = bits >> 5;
	bits &= 0x1f;
	if (words && memcmp(a, b, (size_t)words << 2))
		return false;
	// With no bits left the shift would be by 32, which is undefined, and a word past the prefix
	// would be read.
	if (bits) {
		u32 mask = cpu_to_be32((0xffffffffu) << (32 - bits));
		if ((a[words] ^ b[words]) & mask)
			return false;
	}
	return true;
}

// From the operation at off, whether following yes offsets lands exactly
// on the operation at cc bytes before the end.
bool valid_cc(const void *bc, int len, int cc)
{
	while (len >= 0) {
		const auto *op = static_cast<const struct inet_diag_bc_op *>(bc);
		// cc is above 0 when called from the audit, so this test also ends the walk at len 0
		// before an operation past the end is read.
		if (cc > len)
			return false;
		if (cc == len)
			return true;
		// The offsets ahead have not been audited yet, so they are checked here too; a step of at
		// least 4 guarantees that the loop ends.
		if (op->yes < 4 || (op->yes & 3))
			return false;
		len -= op->yes;
		bc = (const char *)bc + op->yes;
	}
	return false;
}

// The filter program a request carries, or null.
struct nla *request_bytecode(const struct netlink_msg_header *nlh)
{
	const int hdrlen = sizeof(struct inet_diag_req);
	if (!nlmsg_attrlen(nlh, hdrlen))
		return nullptr;
	return nla_find(nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), INET_DIAG_REQ_BYTECODE);
}

// Adds sk to the dump if the filter accepts it. A rejected socket returns 0 like a written one, so
// the walk moves on; a negative result means the buffer is full.
int dump_sock(struct skbuff *skb, struct sock *sk, struct netlink_dump_state *cb,
	      const struct inet_diag_provider *handler)
{
	auto *r = static_cast<struct inet_diag_req *>(nlmsg_data(cb->nlh));
	if (struct nla *bc = request_bytecode(cb->nlh)) {
		const struct ipv4_sock *inet = inet_sk(sk);
		struct inet_diag_match_entry entry;
		entry.family = sk->family;
		sock_addrs(sk, &entry.saddr, &entry.daddr);
		// The filter compares ports in host order: num already is, while dport has to be
		// converted.
		entry.sport = inet->num;
		entry.dport = be16_to_cpu(inet->dport);
		entry.userlocks = sk->userlocks;
		if (!inet_diag_bc_match(nla_data(bc), nla_len(bc), &entry))
			return 0;
	}
	return fill_sock(sk, skb, r->idiag_ext, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
			 cb->nlh, handler);
}

int dump_timewait(struct skbuff *skb, struct tw_sock *tw, struct netlink_dump_state *cb)
{
	if (struct nla *bc = request_bytecode(cb->nlh)) {
		struct inet_diag_match_entry entry;
		entry.family = tw->family;
		tw_addrs(tw, &entry.saddr, &entry.daddr);
		entry.sport = tw->num;
		entry.dport = be16_to_cpu(tw->dport);
		// The record is presented with no user locks, so the filter's AUTO test holds for it.
		entry.userlocks = 0;
		if (!inet_diag_bc_match(nla_data(bc), nla_len(bc), &entry))
			return 0;
	}
	return fill_timewait(tw, skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, cb->nlh);
}

int fill_request(struct skbuff *skb, struct sock *sk, struct request_sock *req, u32 pid, u32 seq,
		 const struct netlink_msg_header *unlh)
{
	const struct inet_request_sock *ireq = inet_rsk(req);
	struct netlink_msg_header *nlh = nlmsg_put(skb, pid, seq, unlh->nlmsg_type, sizeof(struct inet_diag_msg),
						   NLM_F_MULTI);
	if (!nlh)
		return -1;
	auto *r = static_cast<struct inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof(*r));
	r->idiag_family = (u8)sk->family;
	r->idiag_state = TCP_SYN_RECV;
	// The same timer code that fill_sock uses for retransmission. The user id is the listener's,
	// and the inode stays 0.
	r->idiag_timer = 1;
	r->idiag_retrans = req->retrans;
	// A request keeps the IPv4 addresses alone.
	put_identity(&r->id, AF_INET, sk->bound_dev_if, req, inet_sk(sk)->sport, ireq->rmt_port, &ireq->loc_addr,
		     &ireq->rmt_addr);
	r->idiag_expires = ms_until(req->expires);
	r->idiag_uid = (u32)sock_i_uid(sk);
	return nlmsg_end(skb, nlh);
}

// The pending requests of a listener, resuming at args[3] (chain) and
// args[4] (position in it).
int dump_requests(struct skbuff *skb, struct sock *sk, struct netlink_dump_state *cb)
{
	auto *r = static_cast<struct inet_diag_req *>(nlmsg_data(cb->nlh));
	struct inet_conn_sock *icsk = inet_csk(sk);
	struct ipv4_sock *inet = inet_sk(sk);
	struct nla *bc = request_bytecode(cb->nlh);
	int j = (int)cb->args[4], err = 0;
	// The pruner unlinks requests under the write side of this lock and frees them afterwards, so
	// none can vanish during the walk.
	read_lock_bh(&icsk->accept_queue.syn_wait_lock);
	struct listen_sock *lopt = icsk->accept_queue.listen_opt;
	if (!lopt || !lopt->qlen)
		goto out;
	for (u32 i = (u32)cb->args[3]; i < lopt->nr_table_entries; i++) {
		int k = 0;
		for (struct request_sock *req = lopt->syn_table[i]; req; req = req->dl_next, k++) {
			struct inet_request_sock *ireq = inet_rsk(req);
			if (k < j)
				continue;
			// A port of 0 in the request matches all. The local port was already compared by the
			// caller, since pending requests share the listener's.
			if (r->id.idiag_dport != ireq->rmt_port && r->id.idiag_dport)
				continue;
			if (bc) {
				struct inet_diag_match_entry entry;
				entry.saddr = &ireq->loc_addr;
				entry.daddr = &ireq->rmt_addr;
				entry.family = sk->family;
				entry.sport = inet->num;
				entry.dport = be16_to_cpu(ireq->rmt_port);
				entry.userlocks = 0;
				if (!inet_diag_bc_match(nla_data(bc), nla_len(bc), &entry))
					continue;
			}
			err = fill_request(skb, sk, req, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, cb->nlh);
			if (err < 0) {
				cb->args[3] = i + 1;
				cb->args[4] = k;
				goto out;
			}
		}
		j = 0;
	}
out:
	read_unlock_bh(&icsk->accept_queue.syn_wait_lock);
	return err;
}

// Fills one buffer of a dump. args[0] is the phase, 0 for listeners and 1 for the established
// table; args[1] is the bucket and args[2] the position in it. If the third entry of bucket 7 does
// not fit, 7 and 2 are stored, and the next call skips two entries and starts with the third.
int inet_diag_dump_all(struct skbuff *skb, struct netlink_dump_state *cb)
{
	auto *r = static_cast<struct inet_diag_req *>(nlmsg_data(cb->nlh));
	const struct inet_diag_provider *handler = inet_diag_get_provider(cb->nlh->nlmsg_type);
	struct inet_hashinfo *hashinfo;
	int i, num, s_i, s_num;
	if (IS_ERR(handler))
		goto unlock;
	hashinfo = handler->idiag_hashinfo;
	s_i = (int)cb->args[1];
	s_num = num = (int)cb->args[2];

	if (cb->args[0] == 0) {
		if (!(r->idiag_states & (state_bit(TCP_LISTEN) | state_bit(TCP_SYN_RECV))))
			goto skip_listen_ht;
		for (i = s_i; i < INET_LHTABLE_SIZE; i++) {
			struct listen_bucket *ilb = &hashinfo->listening_hash[i];
			struct hlist_nulls_node *pos;
			struct sock *sk;
			num = 0;
			spin_lock_bh(&ilb->lock);
			hlist_nulls_for_each_entry(sk, pos, &ilb->head, nulls_node) {
				struct ipv4_sock *inet = inet_sk(sk);
				// Skipped entries do not pass through next_listen, because that would clear
				// args[3] and args[4], which the listener being resumed still needs.
				if (num < s_num) {
					num++;
					continue;
				}
				if (r->id.idiag_sport != inet->sport && r->id.idiag_sport)
					goto next_listen;
				if (!(r->idiag_states & state_bit(TCP_LISTEN)) || r->id.idiag_dport || cb->args[3] > 0)
					goto syn_recv;
				if (dump_sock(skb, sk, cb, handler) < 0) {
					spin_unlock_bh(&ilb->lock);
					goto done;
				}
			syn_recv:
				if (!(r->idiag_states & state_bit(TCP_SYN_RECV)))
					goto next_listen;
				if (dump_requests(skb, sk, cb) < 0) {
					spin_unlock_bh(&ilb->lock);
					goto done;
				}
			next_listen:
				// Reached once a listener is done with, so the next one starts at its first
				// request.
				cb->args[3] = 0;
				cb->args[4] = 0;
				num++;
			}
			spin_unlock_bh(&ilb->lock);
			s_num = 0;
			cb->args[3] = 0;
			cb->args[4] = 0;
		}
	skip_listen_ht:
		cb->args[0] = 1;
		// The saved bucket and position belonged to the listening table and mean nothing in the
		// established one.
		s_i = num = s_num = 0;
	}

	// Only listener states were asked for, so the second table is not walked.
	if (!(r->idiag_states & ~(state_bit(TCP_LISTEN) | state_bit(TCP_SYN_RECV))))
		goto unlock;

	for (i = s_i; i <= (int)hashinfo->ehash_mask; i++) {
		struct established_bucket *head = &hashinfo->ehash[i];
		spinlock_t *lock = inet_ehash_lockp(hashinfo, (u32)i);
		struct hlist_nulls_node *pos;
		struct sock *sk;
		struct tw_sock *tw;
		num = 0;
		if (hlist_nulls_empty(&head->chain) && hlist_nulls_empty(&head->twchain))
			continue;
		// The saved position applies to the first bucket alone; later ones start at their first
		// entry.
		if (i > s_i)
			s_num = 0;
		spin_lock_bh(lock);
		hlist_nulls_for_each_entry(sk, pos, &head->chain, nulls_node) {
			struct ipv4_sock *inet = inet_sk(sk);
			// Entries that the filters reject are counted as well, so a position means the same on
			// each call whatever the request selects.
			if (num < s_num)
				goto next_normal;
			if (!(r->idiag_states & state_bit(sk->state)))
				goto next_normal;
			if (r->id.idiag_sport != inet->sport && r->id.idiag_sport)
				goto next_normal;
			if (r->id.idiag_dport != inet->dport && r->id.idiag_dport)
				goto next_normal;
			if (dump_sock(skb, sk, cb, handler) < 0) {
				spin_unlock_bh(lock);
				goto done;
			}
		next_normal:
			num++;
		}
		if (r->idiag_states & state_bit(TCP_TIME_WAIT)) {
			// num runs on from the established chain, so one position covers both chains of the
			// bucket, which share a lock.
			hlist_nulls_for_each_entry(tw, pos, &head->twchain, node) {
				if (num < s_num)
					goto next_dying;
				if (r->id.idiag_sport != tw->sport && r->id.idiag_sport)
					goto next_dying;
				if (r->id.idiag_dport != tw->dport && r->id.idiag_dport)
					goto next_dying;
				if (dump_timewait(skb, tw, cb) < 0) {
					spin_unlock_bh(lock);
					goto done;
				}
			next_dying:
				num++;
			}
		}
		spin_unlock_bh(lock);
	}

done:
	// Also reached when the walk is complete; i is then past the last bucket, so a further call
	// adds nothing.
	cb->args[1] = i;
	cb->args[2] = num;
unlock:
	inet_diag_put_provider(handler);
	// An empty buffer ends a netlink dump. A missing provider ends it the same way, as nothing was
	// added.
	return skb->len;
}

} // namespace

extern "C" {

// Runs the filter on one candidate. Each operation moves ahead by its yes or its no offset, and
// the candidate matches if the program ends exactly at its end. The offsets are not checked here,
// so the program must have passed inet_diag_bc_audit.
int inet_diag_bc_match(const void *bc, int len, const struct inet_diag_match_entry *entry)
{
	while (len > 0) {
		int yes = 1;
		const auto *op = static_cast<const struct inet_diag_bc_op *>(bc);
		switch (op->code) {
		case INET_DIAG_BC_NOP:
			break;
		case INET_DIAG_BC_JMP:
			// A jump has no condition; it takes the no offset each time.
			yes = 0;
			break;
		case INET_DIAG_BC_S_GE:
			// The port to compare with sits in the no field of the following slot. With 1024
			// there, source port 8080 passes and 80 does not.
			yes = entry->sport >= op[1].no;
			break;
		case INET_DIAG_BC_S_LE:
			// The source port, as its name says; compare the destination
			// with D_LE.
			yes = entry->sport <= op[1].no;
			break;
		case INET_DIAG_BC_D_GE:
			yes = entry->dport >= op[1].no;
			break;
		case INET_DIAG_BC_D_LE:
			yes = entry->dport <= op[1].no;
			break;
		case INET_DIAG_BC_AUTO:
			// Holds for a socket whose port was not fixed by an explicit bind.
			yes = !(entry->userlocks & SOCK_BINDPORT_LOCK);
			break;
		case INET_DIAG_BC_S_COND:
		case INET_DIAG_BC_D_COND: {
			const auto *cond = reinterpret_cast<const struct inet_diag_hostcond *>(op + 1);
			const u32 *addr;
			// A port of -1 matches any. The port is tested before the address, and a mismatch
			// settles the condition.
			if (cond->port != -1 &&
			    cond->port != (op->code == INET_DIAG_BC_S_COND ? entry->sport : entry->dport)) {
				yes = 0;
				break;
			}
			// A prefix of 0 asks for no address at all, so the condition holds whatever the
			// families are.
			if (cond->prefix_len == 0)
				break;
			addr = op->code == INET_DIAG_BC_S_COND ? entry->saddr : entry->daddr;
			if (cond->family == AF_INET6_FAMILY && entry->family == AF_INET6_FAMILY) {
				yes = inet_diag_prefix_match(addr, cond->addr, cond->prefix_len);
			} else if (cond->family == AF_INET && entry->family == AF_INET) {
				// An IPv4 address is one word, so a longer prefix is cut to 32 to keep the
				// comparison inside it.
				yes = inet_diag_prefix_match(addr, cond->addr, cond->prefix_len > 32 ? 32 : cond->prefix_len);
			} else if (cond->family == AF_INET && entry->family == AF_INET6_FAMILY) {
				// An IPv4 condition matches an IPv4-mapped IPv6 address.
				if (addr[0] == 0 && addr[1] == 0 && addr[2] == cpu_to_be32(0xffff))
					yes = inet_diag_prefix_match(addr + 3, cond->addr,
								     cond->prefix_len > 32 ? 32 : cond->prefix_len);
				else
					yes = 0;
			} else {
				// What is left, such as an IPv6 condition on an IPv4 socket, does not match.
				yes = 0;
			}
			break;
		}
		}
		if (yes) {
			len -= op->yes;
			bc = (const char *)bc + op->yes;
		} else {
			len -= op->no;
			bc = (const char *)bc + op->no;
		}
	}
	// A no offset can point 4 bytes past the end, which leaves len at -4: that is how a program
	// rejects a candidate.
	return len == 0;
}

// Checks the offsets of a filter before it is run. The loop follows the yes offsets from the
// start, and each no offset inside the program must land on an operation of that same path, so
// both branches lead to operations checked here. Returns 0 or -EINVAL.
int inet_diag_bc_audit(const void *bytecode, int bytecode_len)
{
	const void *bc = bytecode;
	int len = bytecode_len;
	while (len > 0) {
		const auto *op = static_cast<const struct inet_diag_bc_op *>(bc);
		switch (op->code) {
		case INET_DIAG_BC_AUTO:
		case INET_DIAG_BC_S_COND:
		case INET_DIAG_BC_D_COND:
		case INET_DIAG_BC_S_GE:
		case INET_DIAG_BC_S_LE:
		case INET_DIAG_BC_D_GE:
		case INET_DIAG_BC_D_LE:
		case INET_DIAG_BC_JMP:
			// Offsets are multiples of 4 and at least 4, so a running filter always moves ahead.
			// With 12 bytes left, a no of 12 ends in a match and 16 in a rejection.
			if (op->no < 4 || op->no > len + 4 || (op->no & 3))
				return -EINVAL;
			if (op->no < len && !valid_cc(bytecode, bytecode_len, len - op->no))
				return -EINVAL;
			break;
		// Its no offset is not checked, since the filter always takes the yes offset here.
		case INET_DIAG_BC_NOP:
			break;
		default:
			return -EINVAL;
		}
		if (op->yes < 4 || op->yes > len + 4 || (op->yes & 3))
			return -EINVAL;
		bc = (const char *)bc + op->yes;
		len -= op->yes;
	}
	// A yes path that runs past the end leaves len at -4 and is refused, unlike a no offset of
	// that size.
	return len == 0 ? 0 : -EINVAL;
}

int inet_diag_handle_msg(struct skbuff *skb, struct netlink_msg_header *nlh)
{
	int hdrlen = sizeof(struct inet_diag_req);
	// The type becomes an index into the provider table, so it is bounded before either path uses
	// it.
	if (nlh->nlmsg_type >= INET_DIAG_GETSOCK_MAX || nlmsg_len(nlh) < hdrlen)
		return -EINVAL;
	if (nlh->nlmsg_flags & (NLM_F_ROOT | NLM_F_MATCH)) {
		if (nlmsg_attrlen(nlh, hdrlen)) {
			struct nla *attr = request_bytecode(nlh);
			// Attributes on a dump must include a filter that passes the audit. This is the one
			// place it is checked; the dump calls then run it as it stands.
			if (!attr || nla_len(attr) < (int)sizeof(struct inet_diag_bc_op) ||
			    inet_diag_bc_audit(nla_data(attr), nla_len(attr)))
				return -EINVAL;
		}
		return netlink_dump_start(idiagnl, skb, nlh, inet_diag_dump_all, nullptr);
	}
	return get_exact(skb, nlh);
}

// Handles one batch of requests at a time. The provider mutex is taken inside this one, so code
// that needs both must keep that order.
void inet_diag_netlink_input(struct skbuff *skb)
{
	mutex_lock(&inet_diag_input_mutex);
	netlink_rcv_skb(skb, &inet_diag_handle_msg);
	mutex_unlock(&inet_diag_input_mutex);
}

// Claims the slot of the provider's type. The first one keeps it and a second gets -EEXIST. h
// itself is stored, so it must stay alive until it is unregistered.
int inet_diag_register(const struct inet_diag_provider *h)
{
	const u16 type = h->idiag_type;
	if (type >= INET_DIAG_GETSOCK_MAX)
		return -EINVAL;
	int err = -EEXIST;
	mutex_lock(&inet_diag_providers_mutex);
	if (!inet_diag_providers[type]) {
		inet_diag_providers[type] = h;
		err = 0;
	}
	mutex_unlock(&inet_diag_providers_mutex);
	return err;
}
EXPORT_SYMBOL_GPL(inet_diag_register);

void inet_diag_unregister(const struct inet_diag_provider *h)
{
	const u16 type = h->idiag_type;
	if (type >= INET_DIAG_GETSOCK_MAX)
		return;
	// Waits for a lookup or dump call in progress, which holds this mutex; after the return, none
	// can still be using the provider.
	mutex_lock(&inet_diag_providers_mutex);
	inet_diag_providers[type] = nullptr;
	mutex_unlock(&inet_diag_providers_mutex);
}
EXPORT_SYMBOL_GPL(inet_diag_unregister);

int inet_diag_setup(void)
{
	// The table comes before the netlink socket, because requests may arrive as soon as the socket
	// exists and they index the table.
	inet_diag_providers = static_cast<const struct inet_diag_provider **>(
		kzalloc(INET_DIAG_GETSOCK_MAX * sizeof(*inet_diag_providers), GFP_KERNEL));
	if (!inet_diag_providers)
		return -ENOMEM;
	idiagnl = netlink_kernel_create(&init_net, NETLINK_INET_DIAG, 0, inet_diag_netlink_input, nullptr, nullptr);
	if (!idiagnl) {
		kfree(inet_diag_providers);
		inet_diag_providers = nullptr;
		return -ENOMEM;
	}
	return 0;
}
module_init(inet_diag_setup);

}
