// Connection tracking: every connection sits in its namespace's table under
// both its tuples; lookups walk the chains without a lock and re-check the
// tuple once they hold a reference, since records are reused before a
// grace period ends. A connection enters the table only when its first
// packet leaves the system (confirmation), so a dropped first packet
// leaves no trace.
#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_conntrack_l4proto.h>
#include <net/netfilter/nf_conntrack_helper.h>
#include <orvane/jhash.h>
#include <orvane/random.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/hardirq.h>
#include <orvane/net.h>
#include <orvane/err.h>
#include <orvane/bug.h>

extern "C" {
// Finds or creates the connection of each packet and manages its life from allocation to freeing.
// On the way in, a packet's tuple is looked up; a miss allocates a record on the unconfirmed list,
// and the record's reference goes to the packet. Confirmation moves it into the hash table, starts
// its timer and takes a second reference for the table. Expiry or a kill unlinks it and drops that
// reference, and ct_destroy runs when the last one goes. One spinlock guards changes to the table
// and lists, while lookups run under RCU.
unsigned int nf_conntrack_htable_size;
// Zero means no limit, as nf_conntrack_alloc tests it before comparing.
int nf_conntrack_max;
DEFINE_SPINLOCK(nf_conntrack_lock);
struct nf_conn nf_conntrack_untracked;
// Mixed into every tuple hash. It must not change once connections are in the table, or lookups
// would search other buckets than the ones they sit in.
unsigned int nf_conntrack_hash_rnd;
}
static bool hash_rnd_drawn;

// The list values of the two per-namespace lists, apart from any bucket's.
#define UNCONFIRMED_NULLS (1u << 30)
// Both values lie above any bucket number of a table smaller than 2^30 buckets. A walker carried
// onto one of these lists by a moving record therefore sees a foreign end marker and starts again.
#define DYING_NULLS ((1u << 30) + 1)

static u32 hash_conntrack_raw(const struct nf_conntrack_tuple *tuple)
{
	// Source address, source port with layer-3 number, destination address.
	u32 key[9];
	memcpy(key, tuple, sizeof(key));
	// The destination port and protocol are not in the nine words, so they go in through the seed:
	// port word 0x1234 with protocol 6 gives 0x12340006.
	return jhash2(key, 9, nf_conntrack_hash_rnd ^ (((u32)tuple->dst.u.all << 16) | tuple->dst.protonum));
}

extern "C" u32 nf_ct_hash_tuple(const struct nf_conntrack_tuple *tuple, unsigned int size)
{
	// Scales the hash to the table without a division, and the result is always below size. A hash
	// of 0x80000000 with 1024 buckets gives 512.
	return (u32)(((u64)hash_conntrack_raw(tuple) * size) >> 32);
}

static bool tuple_matches(const struct nf_conntrack_tuple_hash *h, const struct nf_conntrack_tuple *tuple)
{
	return nf_ct_tuple_equal(tuple, &h->tuple);
}

// The entry comes back without a reference, so the caller must hold the RCU read lock and take one
// before relying on it, as nf_conntrack_find_get does.
extern "C" struct nf_conntrack_tuple_hash *__nf_conntrack_find(struct net_namespace *net,
							      const struct nf_conntrack_tuple *tuple)
{
	struct nf_conntrack_tuple_hash *h;
	struct hlist_nulls_node *n;
	local_bh_disable();
	unsigned int hash = nf_ct_hash_tuple(tuple, net->ct.htable_size);
again:
	hlist_nulls_for_each_entry_rcu (h, n, &net->ct.hash[hash], hnnode) {
		if (tuple_matches(h, tuple)) {
			NF_CT_STAT_INC(net, found);
			local_bh_enable();
			return h;
		}
		NF_CT_STAT_INC(net, searched);
	}
	// Ended on another chain's marker: our record moved while we walked.
	if (!hlist_nulls_ended_in(n, hash))
		goto again;
	local_bh_enable();
	return nullptr;
}

extern "C" struct nf_conntrack_tuple_hash *nf_conntrack_find_get(struct net_namespace *net,
								const struct nf_conntrack_tuple *tuple)
{
	rcu_read_lock();
	for (;;) {
		struct nf_conntrack_tuple_hash *h = __nf_conntrack_find(net, tuple);
		if (!h)
			break;
		struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
		// A count already at zero must not be raised again, since that record is being freed.
		// Dying and dead records count as not found.
		if (nf_ct_is_dying(ct) || !atomic_add_unless(&ct->ct_general.use, 1, 0))
			break;
		if (tuple_matches(h, tuple)) {
			rcu_read_unlock();
			return h;
		}
		nf_ct_put(ct); // reused meanwhile
	}
	rcu_read_unlock();
	return nullptr;
}

static void hash_insert(struct nf_conn *ct, unsigned int hash, unsigned int repl_hash)
{
	struct net_namespace *net = nf_ct_net(ct);
	// The bucket number is also the chain's end marker, which __nf_conntrack_find checks to notice
	// that it has strayed.
	hlist_nulls_add_head_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode, &net->ct.hash[hash], hash);
	hlist_nulls_add_head_rcu(&ct->tuplehash[IP_CT_DIR_REPLY].hnnode, &net->ct.hash[repl_hash], repl_hash);
}

// Takes no lock and does not look for duplicates; both are up to the caller.
extern "C" void nf_conntrack_hash_insert(struct nf_conn *ct)
{
	unsigned int size = nf_ct_net(ct)->ct.htable_size;
	hash_insert(ct, nf_ct_hash_tuple(&ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple, size),
		    nf_ct_hash_tuple(&ct->tuplehash[IP_CT_DIR_REPLY].tuple, size));
}

static bool bucket_holds(struct net_namespace *net, unsigned int hash, const struct nf_conntrack_tuple *tuple)
{
	struct nf_conntrack_tuple_hash *h;
	struct hlist_nulls_node *n;
	hlist_nulls_for_each_entry (h, n, &net->ct.hash[hash], hnnode)
		if (tuple_matches(h, tuple))
			return true;
	return false;
}

extern "C" int __nf_conntrack_confirm(struct skbuff *skb)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	// Related packets attached in the other direction confirm nothing.
	if (CTINFO2DIR(ctinfo) != IP_CT_DIR_ORIGINAL)
		return VERDICT_ACCEPT;
	struct net_namespace *net = nf_ct_net(ct);
	unsigned int size = net->ct.htable_size;
	// Both hashes are computed afresh, because NAT may have changed the reply tuple since the
	// connection was created.
	unsigned int hash = nf_ct_hash_tuple(&ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple, size);
	unsigned int repl_hash = nf_ct_hash_tuple(&ct->tuplehash[IP_CT_DIR_REPLY].tuple, size);

	spin_lock_bh(&nf_conntrack_lock);
	BUG_ON(nf_ct_is_confirmed(ct));
	// Another packet confirmed the same connection first, or NAT took it.
	if (bucket_holds(net, hash, &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple) ||
	    bucket_holds(net, repl_hash, &ct->tuplehash[IP_CT_DIR_REPLY].tuple)) {
		NF_CT_STAT_INC(net, insert_failed);
		spin_unlock_bh(&nf_conntrack_lock);
		return VERDICT_DROP;
	}
	// Only the original node was on the unconfirmed list. It has to leave that list before the
	// same node can be linked into a bucket.
	hlist_nulls_del_init_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode);
	// The stored expiry was relative; readers must never find a confirmed
	// connection without its timer, so hashing comes last.
	ct->timeout.expiry += jiffies;
	add_timer(&ct->timeout);
	// This reference belongs to the table and is dropped by ct_timeout_expired.
	atomic_inc(&ct->ct_general.use);
	nf_ct_set_status(ct, CT_CONFIRMED);
	hash_insert(ct, hash, repl_hash);
	NF_CT_STAT_INC(net, insert);
	spin_unlock_bh(&nf_conntrack_lock);
	return VERDICT_ACCEPT;
}

// Tells whether a connection other than the ignored one already uses the tuple, so a connection
// does not collide with itself. Unconfirmed connections are not seen, and __nf_conntrack_confirm
// catches clashes with those later.
extern "C" int nf_conntrack_tuple_taken(const struct nf_conntrack_tuple *tuple, const struct nf_conn *ignored)
{
	struct net_namespace *net = nf_ct_net(ignored);
	struct nf_conntrack_tuple_hash *h;
	struct hlist_nulls_node *n;
	unsigned int hash = nf_ct_hash_tuple(tuple, net->ct.htable_size);
	// Under the bottom-half guard the bucket cannot be moved under us.
	local_bh_disable();
	hlist_nulls_for_each_entry_rcu (h, n, &net->ct.hash[hash], hnnode) {
		if (nf_ct_tuplehash_to_ctrack(h) != ignored && tuple_matches(h, tuple)) {
			NF_CT_STAT_INC(net, found);
			local_bh_enable();
			return 1;
		}
		NF_CT_STAT_INC(net, searched);
	}
	local_bh_enable();
	return 0;
}

extern "C" void nf_ct_delete_from_lists(struct nf_conn *ct)
{
	struct net_namespace *net = nf_ct_net(ct);
	nf_ct_helper_destroy(ct);
	spin_lock_bh(&nf_conntrack_lock);
	NF_CT_STAT_INC(net, delete_list);
	hlist_nulls_del_init_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode);
	hlist_nulls_del_init_rcu(&ct->tuplehash[IP_CT_DIR_REPLY].hnnode);
	nf_ct_remove_expectations(ct);
	spin_unlock_bh(&nf_conntrack_lock);
}

extern "C" void ct_timeout_expired(unsigned long data)
{
	struct nf_conn *ct = (struct nf_conn *)data;
	// Marked before unlinking, so that a lookup which still reaches the record turns it down.
	nf_ct_set_status(ct, CT_DYING);
	nf_ct_delete_from_lists(ct);
	nf_ct_put(ct); // the table's
}

// The retry of event delivery for a connection on the dying list.
static void dying_retry_expired(unsigned long data)
{
	struct nf_conn *ct = (struct nf_conn *)data;
	nf_ct_set_status(ct, CT_DYING);
	spin_lock_bh(&nf_conntrack_lock);
	hlist_nulls_del_init_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode);
	spin_unlock_bh(&nf_conntrack_lock);
	nf_ct_put(ct);
}

// Parks a connection that has already left the table, reusing its original node and its timer.
// Neither may be in use at that point, and the list takes over a reference that
// dying_retry_expired drops.
extern "C" void nf_ct_insert_dying_list(struct nf_conn *ct)
{
	struct net_namespace *net = nf_ct_net(ct);
	spin_lock_bh(&nf_conntrack_lock);
	hlist_nulls_add_head_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode, &net->ct.dying, DYING_NULLS);
	spin_unlock_bh(&nf_conntrack_lock);
	unsigned int window = net->ct.sysctl_events_retry_timeout;
	setup_timer(&ct->timeout, dying_retry_expired, (unsigned long)ct);
	// The delay is random, so that many connections parked together do not all fire at once. A
	// window of 100 gives 0 to 99 jiffies, and a window of 0 fires right away.
	ct->timeout.expiry = jiffies + (window ? random32() % window : 0);
	add_timer(&ct->timeout);
}

extern "C" void nf_ct_dying_kill(struct nf_conn *ct)
{
	// Only the caller that stops a pending timer goes on, so the reference is dropped once.
	if (del_timer(&ct->timeout))
		dying_retry_expired((unsigned long)ct);
}

static void ct_destroy(struct nf_conntrack *nfct)
{
	struct nf_conn *ct = (struct nf_conn *)nfct;
	struct net_namespace *net = nf_ct_net(ct);
	BUG_ON(atomic_read(&nfct->use) != 0);
	BUG_ON(timer_pending(&ct->timeout));
	rcu_read_lock();
	struct nf_conntrack_l4proto *l4proto = __nf_ct_l4proto_find(nf_ct_l3num(ct), nf_ct_protonum(ct));
	if (l4proto->destroy)
		l4proto->destroy(ct);
	rcu_read_unlock();
	spin_lock_bh(&nf_conntrack_lock);
	// An expectation may have been made while it was unconfirmed.
	nf_ct_remove_expectations(ct);
	// A confirmed connection was unlinked when it expired, but an unconfirmed one is still on the
	// unconfirmed list here.
	if (!nf_ct_is_confirmed(ct))
		hlist_nulls_del_init_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode);
	NF_CT_STAT_INC(net, delete_);
	spin_unlock_bh(&nf_conntrack_lock);
	// Done after the lock is released: this may be the master's last reference, and its own
	// ct_destroy takes the same spinlock.
	if (ct->master)
		nf_ct_put(ct->master);
	nf_conntrack_free(ct);
}

// The oldest unassured connection met from bucket start on, killed.
static bool ct_early_drop(struct net_namespace *net, unsigned int hash)
{
	struct nf_conn *victim = nullptr;
	unsigned int seen = 0;
	rcu_read_lock();
	for (unsigned int i = 0; i < net->ct.htable_size; i++) {
		struct nf_conntrack_tuple_hash *h;
		struct hlist_nulls_node *n;
		struct nf_conn *cand = nullptr;
		hlist_nulls_for_each_entry_rcu (h, n, &net->ct.hash[hash], hnnode) {
			struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
			if (!(READ_ONCE(ct->status) & CT_ASSURED))
				cand = ct; // chains are newest first: the last is oldest
			seen++;
		}
		// The reference keeps the victim from being freed between leaving the RCU section and the
		// kill.
		if (cand && !nf_ct_is_dying(cand) && atomic_add_unless(&cand->ct_general.use, 1, 0)) {
			victim = cand;
			break;
		}
		// Bounds the work, but only between buckets, since a chain is always walked to its end.
		// Three assured entries and then six more make nine, and the search gives up.
		if (seen >= 8)
			break;
		hash = (hash + 1) % net->ct.htable_size;
	}
	rcu_read_unlock();
	if (!victim)
		return false;
	bool dropped = nf_ct_kill(victim);
	if (dropped)
		NF_CT_STAT_INC(net, early_drop);
	nf_ct_put(victim);
	return dropped;
}

extern "C" struct nf_conn *nf_conntrack_alloc(struct net_namespace *net, const struct nf_conntrack_tuple *orig,
					      const struct nf_conntrack_tuple *repl, gfp_t gfp)
{
	if (unlikely(!hash_rnd_drawn)) {
		get_random_bytes(&nf_conntrack_hash_rnd, sizeof(nf_conntrack_hash_rnd));
		hash_rnd_drawn = true;
	}
	// Counted before the check, so the new record is included: with a limit of 4, the fifth
	// allocation has to evict something. Each failure below takes the count back.
	atomic_inc(&net->ct.count);
	if (nf_conntrack_max && unlikely(atomic_read(&net->ct.count) > nf_conntrack_max)) {
		if (!ct_early_drop(net, nf_ct_hash_tuple(orig, net->ct.htable_size))) {
			atomic_dec(&net->ct.count);
			if (net_ratelimit())
				printk(KERN_WARNING "nf_conntrack: table full, dropping packet.\n");
			return (struct nf_conn *)ERR_PTR(-ENOMEM);
		}
	}
	struct nf_conn *ct = (struct nf_conn *)kmem_cache_alloc(net->ct.nf_conntrack_cachep, gfp);
	if (!ct) {
		atomic_dec(&net->ct.count);
		return (struct nf_conn *)ERR_PTR(-ENOMEM);
	}
	// Clearing starts at status, because a lookup may still be standing on the old record. The
	// fields before it are set one by one, and only pprev of the list nodes is touched, so such a
	// reader can still follow next.
	memset(&ct->status, 0, sizeof(*ct) - __builtin_offsetof(struct nf_conn, status));
	spin_lock_init(&ct->lock);
	ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple = *orig;
	ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.dst.dir = IP_CT_DIR_ORIGINAL;
	ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode.pprev = nullptr;
	ct->tuplehash[IP_CT_DIR_REPLY].tuple = *repl;
	ct->tuplehash[IP_CT_DIR_REPLY].tuple.dst.dir = IP_CT_DIR_REPLY;
	ct->tuplehash[IP_CT_DIR_REPLY].hnnode.pprev = nullptr;
	setup_timer(&ct->timeout, ct_timeout_expired, (unsigned long)ct);
	ct->ct_net = net;
	// A lookup racing on a reused record must see the tuples first.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	atomic_set(&ct->ct_general.use, 1);
	return ct;
}

// For records with no users left, or ones that never got beyond creation. The extension area waits
// for a grace period, while the record itself goes straight back to the cache and may be reused at
// once.
extern "C" void nf_conntrack_free(struct nf_conn *ct)
{
	struct net_namespace *net = nf_ct_net(ct);
	__nf_ct_ext_destroy(ct);
	atomic_dec(&net->ct.count);
	// NAT's source-hash walkers may still be reading the area.
	if (ct->ext)
		call_rcu(&ct->ext->rcu, nf_ct_ext_free_rcu);
	ct->ext = nullptr;
	kmem_cache_free(net->ct.nf_conntrack_cachep, ct);
}

extern "C" bool nf_ct_get_tuple(const struct skbuff *skb, unsigned int nhoff, unsigned int dataoff, u16 l3num,
				u8 protonum, struct nf_conntrack_tuple *tuple,
				const struct nf_conntrack_l3proto *l3proto, const struct nf_conntrack_l4proto *l4proto)
{
	// Tuples are hashed as raw memory, so bytes a protocol leaves unset must be zero, or equal
	// tuples would land in different buckets.
	memset(tuple, 0, sizeof(*tuple));
	tuple->src.l3num = l3num;
	if (!l3proto->pkt_to_tuple(skb, nhoff, tuple))
		return false;
	tuple->dst.protonum = protonum;
	tuple->dst.dir = IP_CT_DIR_ORIGINAL;
	return l4proto->pkt_to_tuple(skb, dataoff, tuple);
}

extern "C" bool nf_ct_get_tuplepr(const struct skbuff *skb, unsigned int nhoff, u16 l3num,
				  struct nf_conntrack_tuple *tuple)
{
	unsigned int protoff;
	u8 protonum;
	rcu_read_lock();
	struct nf_conntrack_l3proto *l3proto = __nf_ct_l3proto_find(l3num);
	bool ok = l3proto->get_l4proto(skb, nhoff, &protoff, &protonum) == VERDICT_ACCEPT;
	if (ok)
		ok = nf_ct_get_tuple(skb, nhoff, protoff, l3num, protonum, tuple, l3proto,
				     __nf_ct_l4proto_find(l3num, protonum));
	rcu_read_unlock();
	return ok;
}

// Builds the tuple that replies will carry. The layer-3 tracker inverts its part, then the layer-4
// tracker its own, and if either refuses the result is false and the inverse is not to be used.
extern "C" bool nf_ct_invert_tuple(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig,
				   const struct nf_conntrack_l3proto *l3proto,
				   const struct nf_conntrack_l4proto *l4proto)
{
	memset(inverse, 0, sizeof(*inverse));
	inverse->src.l3num = orig->src.l3num;
	if (!l3proto->invert_tuple(inverse, orig))
		return false;
	inverse->dst.dir = !orig->dst.dir;
	inverse->dst.protonum = orig->dst.protonum;
	return l4proto->invert_tuple(inverse, orig);
}

extern "C" bool nf_ct_invert_tuplepr(struct nf_conntrack_tuple *inverse, const struct nf_conntrack_tuple *orig)
{
	rcu_read_lock();
	bool ok = nf_ct_invert_tuple(inverse, orig, __nf_ct_l3proto_find(orig->src.l3num),
				     __nf_ct_l4proto_find(orig->src.l3num, orig->dst.protonum));
	rcu_read_unlock();
	return ok;
}

// A new, unconfirmed connection for the packet's tuple, on the
// unconfirmed list; none when the tracker refuses it.
static struct nf_conntrack_tuple_hash *ct_create_new(struct net_namespace *net, const struct nf_conntrack_tuple *tuple,
						     const struct nf_conntrack_l3proto *l3proto,
						     const struct nf_conntrack_l4proto *l4proto, struct skbuff *skb,
						     unsigned int dataoff)
{
	struct nf_conntrack_tuple repl_tuple;
	if (!nf_ct_invert_tuple(&repl_tuple, tuple, l3proto, l4proto))
		return nullptr;
	struct nf_conn *ct = nf_conntrack_alloc(net, tuple, &repl_tuple, GFP_ATOMIC);
	// The error pointer is passed on as it is, so the caller can tell lack of memory, which drops
	// the packet, from a refusal given as null, which lets it pass untracked.
	if (IS_ERR(ct))
		return (struct nf_conntrack_tuple_hash *)ct;
	if (!l4proto->new_(ct, skb, dataoff)) {
		nf_conntrack_free(ct);
		return nullptr;
	}
	// Extensions are added while no other CPU can find the connection.
	if (net->ct.sysctl_acct)
		__nf_ct_ext_add(ct, NF_CT_EXT_ACCT, GFP_ATOMIC);
	if (net->ct.sysctl_events)
		__nf_ct_ext_add(ct, NF_CT_EXT_ECACHE, GFP_ATOMIC);

	spin_lock_bh(&nf_conntrack_lock);
	// An expected connection takes over its master's mark and the expectation's helper, and holds
	// a reference to the master until ct_destroy.
	struct nf_conntrack_expect *exp = nf_ct_expect_take(net, tuple);
	if (exp) {
		nf_ct_set_status(ct, CT_EXPECTED);
		ct->master = exp->master;
		if (exp->helper) {
			struct nf_conn_helper_ext *help = nf_ct_helper_ext_add(ct, GFP_ATOMIC);
			if (help)
				help->helper = exp->helper;
		}
		ct->mark = exp->master->mark;
		atomic_inc(&ct->master->ct_general.use);
		NF_CT_STAT_INC(net, expect_new);
	} else {
		__nf_ct_try_assign_helper(ct, GFP_ATOMIC);
		NF_CT_STAT_INC(net, new_);
	}
	hlist_nulls_add_head_rcu(&ct->tuplehash[IP_CT_DIR_ORIGINAL].hnnode, &net->ct.unconfirmed, UNCONFIRMED_NULLS);
	spin_unlock_bh(&nf_conntrack_lock);
	// The callback runs after the spinlock is released. The expectation stays valid because its
	// reference is dropped only afterwards.
	if (exp) {
		if (exp->expectfn)
			exp->expectfn(ct, exp);
		nf_ct_expect_put(exp);
	}
	return &ct->tuplehash[IP_CT_DIR_ORIGINAL];
}

enum resolve_result { RESOLVED, RESOLVE_INVALID, RESOLVE_NOMEM };

// Finds or creates the packet's connection and attaches it to the packet.
static enum resolve_result resolve_normal_ct(struct net_namespace *net, struct skbuff *skb, unsigned int dataoff,
					     u16 l3num, u8 protonum, const struct nf_conntrack_l3proto *l3proto,
					     const struct nf_conntrack_l4proto *l4proto, bool *set_reply)
{
	struct nf_conntrack_tuple tuple;
	if (!nf_ct_get_tuple(skb, skb_network_offset(skb), dataoff, l3num, protonum, &tuple, l3proto, l4proto))
		return RESOLVE_INVALID;
	struct nf_conntrack_tuple_hash *h = nf_conntrack_find_get(net, &tuple);
	if (!h) {
		h = ct_create_new(net, &tuple, l3proto, l4proto, skb, dataoff);
		if (!h)
			return RESOLVE_INVALID;
		if (IS_ERR(h))
			return RESOLVE_NOMEM;
	}
	struct nf_conn *ct = nf_ct_tuplehash_to_ctrack(h);
	enum ip_conntrack_info ctinfo;
	// The direction stored in the matched tuple tells which side sent the packet. A first packet
	// is NEW, the answer ESTABLISHED_REPLY, and the next one from the first side ESTABLISHED.
	if (h->tuple.dst.dir == IP_CT_DIR_REPLY) {
		ctinfo = CTINFO_ESTABLISHED_REPLY;
		*set_reply = true;
	} else {
		if (ct->status & CT_SEEN_REPLY)
			ctinfo = CTINFO_ESTABLISHED;
		else if (ct->status & CT_EXPECTED)
			ctinfo = CTINFO_RELATED;
		else
			ctinfo = CTINFO_NEW;
		*set_reply = false;
	}
	// The reference from the lookup or from the allocation passes to the packet here.
	skb->nfct = &ct->ct_general;
	skb->nfctinfo = ctinfo;
	return RESOLVED;
}

extern "C" unsigned int nf_conntrack_in(struct net_namespace *net, u8 pf, unsigned int hooknum, struct skbuff *skb)
{
	// A packet that already carries a connection, such as one set by ct_attach_related, is not
	// looked up again.
	if (skb->nfct) {
		NF_CT_STAT_INC(net, ignore);
		return VERDICT_ACCEPT;
	}
	unsigned int dataoff;
	u8 protonum;
	rcu_read_lock();
	struct nf_conntrack_l3proto *l3proto = __nf_ct_l3proto_find(pf);
	int ret = l3proto->get_l4proto(skb, skb_network_offset(skb), &dataoff, &protonum);
	// Trackers return a positive number to go on, otherwise a negated verdict: 0 gives verdict 0
	// and -1 gives verdict 1.
	if (ret <= 0) {
		NF_CT_STAT_INC(net, icmp_error);
		NF_CT_STAT_INC(net, invalid);
		rcu_read_unlock();
		return -ret;
	}
	struct nf_conntrack_l4proto *l4proto = __nf_ct_l4proto_find(pf, protonum);
	if (l4proto->error) {
		enum ip_conntrack_info ctinfo;
		ret = l4proto->error(net, skb, dataoff, &ctinfo, pf, hooknum);
		if (ret <= 0) {
			NF_CT_STAT_INC(net, icmp_error);
			NF_CT_STAT_INC(net, invalid);
			rcu_read_unlock();
			return -ret;
		}
	}
	bool set_reply = false;
	switch (resolve_normal_ct(net, skb, dataoff, pf, protonum, l3proto, l4proto, &set_reply)) {
	case RESOLVE_INVALID:
		NF_CT_STAT_INC(net, invalid);
		rcu_read_unlock();
		return VERDICT_ACCEPT;
	case RESOLVE_NOMEM:
		NF_CT_STAT_INC(net, drop);
		rcu_read_unlock();
		return VERDICT_DROP;
	case RESOLVED:
		break;
	}
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	ret = l4proto->packet(ct, skb, dataoff, ctinfo, pf, hooknum);
	if (ret <= 0) {
		// The packet gives up its reference. For a connection just created this can be the last
		// one, which destroys it.
		nf_conntrack_put(skb->nfct);
		skb->nfct = nullptr;
		NF_CT_STAT_INC(net, invalid);
		if (ret == 0)
			NF_CT_STAT_INC(net, drop);
		rcu_read_unlock();
		return -ret;
	}
	// Set only after the protocol tracker has accepted the packet, so an invalid reply does not
	// make the connection look answered.
	if (set_reply)
		nf_ct_set_status(ct, CT_SEEN_REPLY);
	rcu_read_unlock();
	return ret;
}

extern "C" void nf_conntrack_alter_reply(struct nf_conn *ct, const struct nf_conntrack_tuple *newreply)
{
	// The reply tuple decides the bucket, so it may change only while the connection is not yet in
	// the table.
	BUG_ON(nf_ct_is_confirmed(ct));
	ct->tuplehash[IP_CT_DIR_REPLY].tuple = *newreply;
	ct->tuplehash[IP_CT_DIR_REPLY].tuple.dst.dir = IP_CT_DIR_REPLY;
	struct nf_conn_helper_ext *help = nfct_help(ct);
	// The helper is left alone if it came from an expectation or already has expectations
	// outstanding.
	if (ct->master || (help && (help->expecting[0] || help->expecting[1] || help->expecting[2])))
		return;
	rcu_read_lock();
	__nf_ct_try_assign_helper(ct, GFP_ATOMIC);
	rcu_read_unlock();
}

static void account(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb)
{
	struct nf_conn_acct_counters *acct = nf_conn_acct_find(ct);
	if (!acct || !skb)
		return;
	spin_lock_bh(&ct->lock);
	acct[CTINFO2DIR(ctinfo)].packets++;
	// Counts from the network header on: a length of 1514 with the header at offset 14 adds 1500.
	acct[CTINFO2DIR(ctinfo)].bytes += skb->len - skb_network_offset(skb);
	spin_unlock_bh(&ct->lock);
}

// Before confirmation only the relative timeout is stored, and __nf_conntrack_confirm later adds
// the current time. A connection with a fixed timeout keeps it, but its packets are still counted.
extern "C" void __nf_ct_refresh_acct(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb,
				     unsigned long extra_jiffies, int do_acct)
{
	if (!(ct->status & CT_FIXED_TIMEOUT)) {
		if (!nf_ct_is_confirmed(ct)) {
			ct->timeout.expiry = extra_jiffies;
		} else {
			// The difference is unsigned, so an earlier expiry wraps to a large number and a
			// shortened timeout takes effect at once.
			u32 newtime = jiffies + extra_jiffies;
			// Move at most once per second of change; never restart a
			// timer that already fired.
			if (newtime - ct->timeout.expiry >= HZ)
				mod_timer_pending(&ct->timeout, newtime);
		}
	}
	if (do_acct)
		account(ct, ctinfo, skb);
}

extern "C" bool __nf_ct_kill_acct(struct nf_conn *ct, enum ip_conntrack_info ctinfo, const struct skbuff *skb,
				  int do_acct)
{
	if (do_acct)
		account(ct, ctinfo, skb);
	// Stopping the pending timer decides who ends the connection: the winner runs the expiry
	// function itself. False means the timer was not pending, because it has fired, was stopped by
	// another caller, or was never started.
	if (del_timer(&ct->timeout)) {
		ct->timeout.function((unsigned long)ct);
		return true;
	}
	return false;
}

// A generated packet inherits skb's connection, seen from the other side.
static void ct_attach_related(struct skbuff *nskb, struct skbuff *skb)
{
	enum ip_conntrack_info ctinfo;
	struct nf_conn *ct = nf_ct_get(skb, &ctinfo);
	if (!ct)
		return;
	nskb->nfct = &ct->ct_general;
	// An error sent about an original packet travels back to its sender, so it counts as related
	// in the reply direction.
	nskb->nfctinfo = CTINFO2DIR(ctinfo) == IP_CT_DIR_ORIGINAL ? CTINFO_RELATED_REPLY : CTINFO_RELATED;
	// The new packet needs a reference of its own, as the two packets are freed independently.
	nf_conntrack_get(nskb->nfct);
}

// Fills the pointers through which nf_ct_attach and nf_conntrack_destroy reach this code. It must
// run before any tracked packet can be freed, since nf_conntrack_destroy stops the system on a
// null pointer.
extern "C" void nf_conntrack_core_publish(void)
{
	WRITE_ONCE(ip_ct_attach, ct_attach_related);
	WRITE_ONCE(nf_ct_destroy, ct_destroy);
	nf_ct_nat_offset = nullptr;
}
