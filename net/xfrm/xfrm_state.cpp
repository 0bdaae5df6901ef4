// The association database: every namespace's SAs in three hash tables
// sharing one mask (by destination and source with request id, by source
// pair, by SPI) and one list for walks; larval SAs stand for negotiations
// still running. Dead SAs are freed by a work item, so that their timers
// can be stopped synchronously away from the packet path.
#include <net/xfrm.h>
#include <net/netns_ipsec.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/timer.h>
#include <orvane/time.h>
#include <orvane/jiffies.h>
#include <orvane/wait.h>
#include <orvane/workqueue.h>
#include <orvane/random.h>
#include <orvane/module.h>
#include <orvane/byteorder.h>
#include <orvane/bug.h>
#include <orvane/abi/socket.h>

// Keeps SAs from allocation through lookup, replacement and deletion to the work item that frees
// them. An SA enters the tables ready made, through insert, add or update, or as a larval one that
// xfrm_state_resolve or xfrm_find_acq creates. The reference it was born with then belongs to the
// tables, and __xfrm_state_delete drops it; lookups hand the caller a reference of its own.
// xfrm_sad_lock guards the chains, the list, the count and the mask, and nests inside an SA's own
// lock, so it must be released before xfrm_state_delete is called. A second work item doubles the
// tables as they fill, and teardown waits for both works before freeing them.
DEFINE_SPINLOCK(xfrm_sad_lock);
// Upper bound on the buckets of one table, read by grow_check: 8 buckets doubled 17 times make
// 1048576, and from there no more growth is scheduled.
u32 xfrm_sa_table_max = 1048576;

// The acquire sequence counter; external so its wrap can be exercised.
extern "C" {
u32 xfrm_acqseq_counter;
}

namespace {

DEFINE_SPINLOCK(xfrm_acqseq_lock);
// Guards the lists of dead SAs. It is held just to push an SA or detach a list, not while SAs are
// torn down, since that waits for timers.
DEFINE_SPINLOCK(xfrm_state_gc_lock);
// Held across a whole growth, so that the bucket count read before the allocations still holds
// when the chains are moved.
DEFINE_MUTEX(xfrm_state_grow_mutex);

// Bumped on every insertion; bundles copy it to notice replaced SAs.
u32 xfrm_state_genid GUARDED_BY(xfrm_sad_lock);

// Must be a power of two: the mask is this minus one, and the hashes pick a bucket by ANDing with
// it.
constexpr unsigned int XFRM_SA_INITIAL_BUCKETS = 8;

const union xfrm_address xfrm_wildcard_saddr = {};

// Folds the upper half of h onto the lower, so that small tables also see high bits. With AF_INET
// (2), reqid 0, an address sum of 0x00030001 and mask 7, h is 0x00030003; the fold gives
// 0x00030000 and bucket 0, where the low bits alone would give 3.
unsigned int dst_hash(const union xfrm_address *d, const union xfrm_address *s, u32 reqid,
		      unsigned short family, unsigned int hmask)
{
	u32 h = family ^ reqid;
	if (family == AF_INET)
		h ^= d->a4 + s->a4;
	else if (family == AF_INET6)
		h ^= d->a6[2] ^ d->a6[3] ^ s->a6[2] ^ s->a6[3];
	return (h ^ (h >> 16)) & hmask;
}

// Leaves the request id out, since lookup_byaddr_locked has none to offer. Adding or XORing the
// addresses puts both directions of a pair in one chain, so whoever walks it must compare source
// and destination separately.
unsigned int src_hash(const union xfrm_address *d, const union xfrm_address *s, unsigned short family,
		      unsigned int hmask)
{
	u32 h = family;
	if (family == AF_INET)
		h ^= d->a4 + s->a4;
	else if (family == AF_INET6)
		h ^= d->a6[2] ^ d->a6[3] ^ s->a6[2] ^ s->a6[3];
	return (h ^ (h >> 16)) & hmask;
}

// The folds by 10 and 20 bits let SPIs with equal low bits still land in different buckets. The
// SPI is hashed in network byte order, so callers must pass it unconverted.
unsigned int spi_hash(const union xfrm_address *d, __be32 spi, u8 proto, unsigned short family,
		      unsigned int hmask)
{
	u32 h = spi ^ proto;
	if (family == AF_INET)
		h ^= d->a4;
	else if (family == AF_INET6)
		h ^= d->a6[2] ^ d->a6[3];
	return (h ^ (h >> 10) ^ (h >> 20)) & hmask;
}

bool addr_equal(const union xfrm_address *a, const union xfrm_address *b, unsigned short family)
{
	// For IPv4 just the first word counts: find_acq_locked fills in a4 alone, so the rest of the
	// union must not decide.
	if (family == AF_INET)
		return a->a4 == b->a4;
	return !memcmp(a, b, sizeof(*a));
}

bool addr_any(const union xfrm_address *a, unsigned short family)
{
	if (family == AF_INET)
		return !a->a4;
	return !memcmp(a, &xfrm_wildcard_saddr, sizeof(*a));
}

// Destination must be x's; the sources may differ only when one is a wildcard.
bool state_addr_check(const struct xfrm_state *x, const union xfrm_address *d, const union xfrm_address *s,
		      unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return false;
	if (!addr_equal(&x->id.daddr, d, family))
		return false;
	return addr_equal(&x->props.saddr, s, family) || addr_any(s, family) || addr_any(&x->props.saddr, family);
}

// An SA with a protocol of the IPsec family is found by SPI.
bool state_uses_spi(u8 proto) { return xfrm_id_proto_match(proto, XFRM_PROTO_ANY_IPSEC); }

struct xfrm_state *xfrm_state_of(struct xfrm_state_walker *w) { return container_of(w, struct xfrm_state, km); }

// Asks for a doubling when the new SA landed in an occupied chain and there is at least one SA per
// bucket: with 8 buckets (mask 7), from the eighth SA on. It only queues work, because the tables
// are allocated outside the spinlock. state_num must already include the new SA.
void grow_check(struct net_namespace *net, bool collision) REQUIRES(xfrm_sad_lock)
{
	if (collision && net->xfrm.state_hmask + 1 < xfrm_sa_table_max &&
	    net->xfrm.state_num > net->xfrm.state_hmask)
		schedule_work(&net->xfrm.state_hash_work);
}

void link_bydst(struct xfrm_state *x, unsigned int h) REQUIRES(xfrm_sad_lock)
{
	hlist_add_head(&x->bydst, x->net->xfrm.state_bydst + h);
}

// The SPI chain is picked from x's own fields, so x->id must be filled in first. An SA without an
// SPI stays off byspi, and so a lookup by SPI cannot find it.
void link_bysrc_byspi(struct xfrm_state *x, const union xfrm_address *d, const union xfrm_address *s)
	REQUIRES(xfrm_sad_lock)
{
	struct netns_ipsec *nx = &x->net->xfrm;
	unsigned short family = x->props.family;
	hlist_add_head(&x->bysrc, nx->state_bysrc + src_hash(d, s, family, nx->state_hmask));
	if (x->id.spi)
		hlist_add_head(&x->byspi,
			       nx->state_byspi + spi_hash(&x->id.daddr, x->id.spi, x->id.proto, family, nx->state_hmask));
}

// Takes over the caller's reference for the tables. It makes no search for duplicates; callers
// that care do that first under the same hold of the lock.
void state_insert_locked(struct xfrm_state *x) REQUIRES(xfrm_sad_lock)
{
	struct netns_ipsec *nx = &x->net->xfrm;
	x->genid = ++xfrm_state_genid;
	list_add(&x->km.all, &nx->state_all);
	link_bydst(x, dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid, x->props.family, nx->state_hmask));
	link_bysrc_byspi(x, &x->id.daddr, &x->props.saddr);
	// The first run, a second from now, works out the real deadlines from x->lft and rearms the
	// timer for the nearest one.
	mod_timer(&x->timer, jiffies + HZ);
	if (x->replay_maxage)
		mod_timer(&x->rtimer, jiffies + x->replay_maxage);
	wake_up(&nx->km_waitq);
	nx->state_num++;
	// hlist_add_head puts x in front, so a non-null next means that the chain was occupied before.
	grow_check(x->net, x->bydst.next != nullptr);
}

// SAs between the same endpoints lose the generation their bundles hold.
void state_genids_bump(struct xfrm_state *x) REQUIRES(xfrm_sad_lock)
{
	struct netns_ipsec *nx = &x->net->xfrm;
	unsigned short family = x->props.family;
	u32 reqid = x->props.reqid;
	unsigned int h = dst_hash(&x->id.daddr, &x->props.saddr, reqid, family, nx->state_hmask);
	struct xfrm_state *y;
	hlist_for_each_entry(y, nx->state_bydst + h, bydst) {
		if (y->props.family == family && y->props.reqid == reqid &&
		    addr_equal(&y->id.daddr, &x->id.daddr, family) && addr_equal(&y->props.saddr, &x->props.saddr, family))
			y->genid = xfrm_state_genid;
	}
}

struct xfrm_state *lookup_locked(struct net_namespace *net, const union xfrm_address *daddr, __be32 spi, u8 proto,
				 unsigned short family) REQUIRES(xfrm_sad_lock)
{
	unsigned int h = spi_hash(daddr, spi, proto, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_byspi + h, byspi) {
		if (x->props.family == family && x->id.spi == spi && x->id.proto == proto &&
		    addr_equal(&x->id.daddr, daddr, family)) {
			// The reference is taken before the lock is released; after that a deletion could
			// unlink the SA and drop the tables' own.
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}

// Takes the first match whatever its SPI or state, so a larval SA can be returned too; callers
// must look at km.state.
struct xfrm_state *lookup_byaddr_locked(struct net_namespace *net, const union xfrm_address *daddr,
					const union xfrm_address *saddr, u8 proto, unsigned short family)
	REQUIRES(xfrm_sad_lock)
{
	unsigned int h = src_hash(daddr, saddr, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bysrc + h, bysrc) {
		if (x->props.family == family && x->id.proto == proto && addr_equal(&x->id.daddr, daddr, family) &&
		    addr_equal(&x->props.saddr, saddr, family)) {
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}

// The SA that x would replace or collide with.
struct xfrm_state *locate_locked(struct xfrm_state *x, bool use_spi) REQUIRES(xfrm_sad_lock)
{
	// SAs without an SPI are not in byspi, so with use_spi set an x whose SPI is 0 collides with
	// nothing.
	if (use_spi)
		return lookup_locked(x->net, &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
	return lookup_byaddr_locked(x->net, &x->id.daddr, &x->props.saddr, x->id.proto, x->props.family);
}

// No table is keyed by sequence number, so this visits every chain, and its cost under the lock
// grows with the number of SAs.
struct xfrm_state *find_acq_byseq_locked(struct net_namespace *net, u32 seq) REQUIRES(xfrm_sad_lock)
{
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
			if (x->km.seq == seq && x->km.state == XFRM_SA_ACQUIRING) {
				xfrm_state_hold(x);
				return x;
			}
		}
	}
	return nullptr;
}

// A larval SA lives for the acquire-expiry setting unless a key manager
// answers first.
void larval_arm(struct xfrm_state *x)
{
	u32 expires = x->net->xfrm.sysctl_acq_expires;
	// The limit is needed as well as the timer, because xfrm_state_lifetime_timer checks it again.
	// With 30, the handler finds add_time + 30 - now at 0 after 30 seconds and expires the SA;
	// with no limit set it would find no deadline and leave the SA in place.
	x->lft.hard_add_expires_seconds = expires;
	mod_timer(&x->timer, jiffies + expires * HZ);
}

struct xfrm_state *find_acq_locked(struct net_namespace *net, unsigned short family, u8 mode, u32 reqid, u8 proto,
				   const union xfrm_address *daddr, const union xfrm_address *saddr, bool create)
	REQUIRES(xfrm_sad_lock)
{
	unsigned int h = dst_hash(daddr, saddr, reqid, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		// A larval SA that xfrm_alloc_spi has given an SPI no longer matches: it already belongs
		// to one negotiation and must not be shared with the next.
		if (x->props.reqid != reqid || x->props.mode != mode || x->props.family != family ||
		    x->km.state != XFRM_SA_ACQUIRING || x->id.spi || x->id.proto != proto)
			continue;
		if (!addr_equal(&x->id.daddr, daddr, family) || !addr_equal(&x->props.saddr, saddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	if (!create)
		return nullptr;

	x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	// The selector is narrowed to this one pair of hosts, hence full-length prefixes of 32 or 128
	// bits.
	if (family == AF_INET) {
		x->sel.daddr.a4 = daddr->a4;
		x->sel.saddr.a4 = saddr->a4;
		x->sel.prefixlen_d = 32;
		x->sel.prefixlen_s = 32;
		x->props.saddr.a4 = saddr->a4;
		x->id.daddr.a4 = daddr->a4;
	} else if (family == AF_INET6) {
		x->sel.daddr = *daddr;
		x->sel.saddr = *saddr;
		x->sel.prefixlen_d = 128;
		x->sel.prefixlen_s = 128;
		x->props.saddr = *saddr;
		x->id.daddr = *daddr;
	}
	x->km.state = XFRM_SA_ACQUIRING;
	x->id.proto = proto;
	x->props.family = family;
	x->props.mode = mode;
	x->props.reqid = reqid;
	xfrm_state_hold(x); // the caller's; the list keeps the first
	larval_arm(x);
	list_add(&x->km.all, &net->xfrm.state_all);
	// The chain number is still right: the lock has been held since it was computed, so the mask
	// cannot have changed.
	link_bydst(x, h);
	link_bysrc_byspi(x, daddr, saddr);
	net->xfrm.state_num++;
	grow_check(net, x->bydst.next != nullptr);
	return x;
}

// What the scans for one resolve have found so far. best carries no reference and is good only
// while xfrm_sad_lock stays held.
struct resolve_scan {
	const struct flow_key *fl;
	struct xfrm_state *best;
	bool acquire_in_progress;
	int error;
};

// Ranks one SA that matches the template. A fresh SA beats a dying one whatever their ages;
// between equals the later add_time wins. A dying best added at 200 thus loses to a fresh x added
// at 100, while of two fresh ones added at 100 and 200 the second is kept.
void candidate_consider(struct xfrm_state *x, struct resolve_scan *rs)
{
	switch (x->km.state) {
	case XFRM_SA_VALID: {
		if (x->sel.family && !xfrm_selector_matches(&x->sel, rs->fl, x->sel.family))
			return;
		struct xfrm_state *best = rs->best;
		if (!best || (best->km.dying && !x->km.dying) ||
		    (best->km.dying == x->km.dying && best->curlft.add_time < x->curlft.add_time))
			rs->best = x;
		break;
	}
	case XFRM_SA_ACQUIRING:
		rs->acquire_in_progress = true;
		break;
	case XFRM_SA_ERROR:
	case XFRM_SA_EXPIRED:
		// A dead end counts against the flow only if the SA has a selector and that selector
		// covers the flow; otherwise it is ignored.
		if (x->sel.family && xfrm_selector_matches(&x->sel, rs->fl, x->sel.family))
			rs->error = -ESRCH;
		break;
	default:
		break;
	}
}

// Adds to what rs already holds, so that several chains can be scanned in turn. A template SPI of
// 0 accepts any SPI.
void resolve_scan_chain(struct net_namespace *net, unsigned int h, const union xfrm_address *daddr,
			const union xfrm_address *saddr, const struct xfrm_sa_template *tmpl, unsigned short family,
			struct resolve_scan *rs) REQUIRES(xfrm_sad_lock)
{
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		if (x->props.family == family && x->props.reqid == tmpl->reqid &&
		    !(x->props.flags & XFRM_SAFLAG_WILDRECV) && state_addr_check(x, daddr, saddr, family) &&
		    tmpl->mode == x->props.mode && tmpl->id.proto == x->id.proto &&
		    (tmpl->id.spi == x->id.spi || !tmpl->id.spi))
			candidate_consider(x, rs);
	}
}

// The keys do not stay behind in freed memory.
void free_alg(struct xfrmu_algorithm *alg)
{
	if (!alg)
		return;
	// key_len is in bits and the key follows the header: 128 bits add 16 bytes, 129 add 17.
	// memzero_explicit is used because the compiler may drop a plain memset just before a free.
	memzero_explicit(alg, sizeof(*alg) + (alg->key_len + 7) / 8);
	kfree(alg);
}

// Runs from the work item, because del_timer_sync waits for a running handler. The timers go
// first, since both handlers use x. The type's own destructor must run before module_put, which
// may let the module holding its code go.
void state_destroy_one(struct xfrm_state *x)
{
	del_timer_sync(&x->timer);
	del_timer_sync(&x->rtimer);
	free_alg(x->aalg);
	free_alg(x->ealg);
	free_alg(x->calg);
	if (x->aead) {
		memzero_explicit(x->aead, sizeof(*x->aead) + (x->aead->key_len + 7) / 8);
		kfree(x->aead);
	}
	kfree(x->encap);
	kfree(x->coaddr);
	if (x->inner_mode)
		xfrm_mode_put(x->inner_mode);
	if (x->inner_mode_iaf)
		xfrm_mode_put(x->inner_mode_iaf);
	if (x->outer_mode)
		xfrm_mode_put(x->outer_mode);
	if (x->type) {
		if (x->type->state_destroy)
			x->type->state_destroy(x);
		module_put(x->type->owner);
	}
	kfree(x);
}

// Detaches the whole list under the lock and destroys it outside. SAs pushed after that are left
// to the next run, which __xfrm_state_destroy queues after each push.
void xfrm_state_reaper(struct work *work)
{
	struct net_namespace *net = container_of(work, struct net_namespace, xfrm.state_gc_work);
	struct hlist_head dead;
	spin_lock_bh(&xfrm_state_gc_lock);
	dead.first = net->xfrm.state_gc_list.first;
	INIT_HLIST_HEAD(&net->xfrm.state_gc_list);
	// The first node still points back at the namespace's list head; it must point at the local
	// one before the list is used from here.
	if (dead.first)
		dead.first->pprev = &dead.first;
	spin_unlock_bh(&xfrm_state_gc_lock);

	struct xfrm_state *x;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(x, tmp, &dead, bydst)
		state_destroy_one(x);
	wake_up(&net->xfrm.km_waitq);
}

// Moves one old destination chain into the new tables. The nodes are relinked without being
// unlinked, as the old arrays are thrown away, so the safe iterator must fetch the next node
// before bydst is overwritten. The other two tables are rebuilt on the same pass, which relies on
// every linked SA being in bydst.
void hash_transfer(struct hlist_head *chain, struct hlist_head *ndst, struct hlist_head *nsrc,
		   struct hlist_head *nspi, unsigned int nmask) REQUIRES(xfrm_sad_lock)
{
	struct xfrm_state *x;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(x, tmp, chain, bydst) {
		unsigned short family = x->props.family;
		hlist_add_head(&x->bydst, ndst + dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid, family, nmask));
		hlist_add_head(&x->bysrc, nsrc + src_hash(&x->id.daddr, &x->props.saddr, family, nmask));
		if (x->id.spi)
			hlist_add_head(&x->byspi, nspi + spi_hash(&x->id.daddr, x->id.spi, x->id.proto, family, nmask));
	}
}

void xfrm_state_hash_grow(struct work *work)
{
	struct net_namespace *net = container_of(work, struct net_namespace, xfrm.state_hash_work);
	mutex_guard guard(&xfrm_state_grow_mutex);

	// Only this work changes the mask, and the mutex serialises it.
	unsigned int obuckets = net->xfrm.state_hmask + 1;
	size_t osize = obuckets * sizeof(struct hlist_head);
	size_t nsize = osize * 2;
	// Allocated before the spinlock is taken. Each later allocation is tried only if the one
	// before succeeded, so testing nspi alone covers all three.
	struct hlist_head *ndst = xfrm_table_alloc(nsize);
	struct hlist_head *nsrc = ndst ? xfrm_table_alloc(nsize) : nullptr;
	struct hlist_head *nspi = nsrc ? xfrm_table_alloc(nsize) : nullptr;
	if (!nspi) {
		if (nsrc)
			xfrm_table_free(nsrc, nsize);
		if (ndst)
			xfrm_table_free(ndst, nsize);
		// Not an error: the old tables keep working, and a later colliding insertion asks again.
		return;
	}

	spin_lock_bh(&xfrm_sad_lock);
	// 8 buckets become 16 and the mask goes from 7 to 15, so the SAs of old bucket 3 end up in
	// bucket 3 or 11.
	unsigned int nmask = obuckets * 2 - 1;
	for (unsigned int i = obuckets; i-- > 0;)
		hash_transfer(net->xfrm.state_bydst + i, ndst, nsrc, nspi, nmask);
	struct hlist_head *odst = net->xfrm.state_bydst;
	struct hlist_head *osrc = net->xfrm.state_bysrc;
	struct hlist_head *ospi = net->xfrm.state_byspi;
	net->xfrm.state_bydst = ndst;
	net->xfrm.state_bysrc = nsrc;
	net->xfrm.state_byspi = nspi;
	net->xfrm.state_hmask = nmask;
	spin_unlock_bh(&xfrm_sad_lock);

	// Chains are walked under xfrm_sad_lock, so once it has been released with the new pointers in
	// place nobody can still be in the old arrays.
	xfrm_table_free(odst, osize);
	xfrm_table_free(osrc, osize);
	xfrm_table_free(ospi, osize);
}

// The first SA of a destination bucket a flush may take, referenced.
struct xfrm_state *flush_victim(struct net_namespace *net, unsigned int i, u8 proto) REQUIRES(xfrm_sad_lock)
{
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + i, bydst) {
		if (!xfrm_state_kern(x) && xfrm_id_proto_match(x->id.proto, proto)) {
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}

bool table_empty(const struct hlist_head *table, unsigned int hmask)
{
	for (unsigned int i = 0; i <= hmask; i++)
		if (table[i].first)
			return false;
	return true;
}

} // namespace

// Returns an unlinked SA with one reference, or null. GFP_ATOMIC is needed because find_acq_locked
// and xfrm_state_resolve call this with a spinlock held.
struct xfrm_state *xfrm_state_alloc(struct net_namespace *net)
{
	struct xfrm_state *x = (struct xfrm_state *)kzalloc(sizeof(*x), GFP_ATOMIC);
	if (!x)
		return nullptr;
	x->net = net;
	atomic_set(&x->refcnt, 1);
	atomic_set(&x->tunnel_users, 0);
	// The empty links matter even if the SA is never inserted: __xfrm_state_delete tells by km.all
	// whether it was counted, and unlinking an unhashed node does nothing.
	INIT_LIST_HEAD(&x->km.all);
	INIT_HLIST_NODE(&x->bydst);
	INIT_HLIST_NODE(&x->bysrc);
	INIT_HLIST_NODE(&x->byspi);
	setup_timer(&x->timer, xfrm_state_lifetime_timer, (unsigned long)x);
	setup_timer(&x->rtimer, xfrm_replay_timer, (unsigned long)x);
	x->curlft.add_time = get_seconds();
	// A volume limit is hit when the counter is greater than or equal to it, so a limit left at 0
	// would expire the SA on its first check; all ones stands for no limit. The time limits work
	// the other way, with 0 meaning unset.
	x->lft.soft_byte_limit = ~0ULL;
	x->lft.soft_packet_limit = ~0ULL;
	x->lft.hard_byte_limit = ~0ULL;
	x->lft.hard_packet_limit = ~0ULL;
	__raw_spin_lock_init(&x->lock.rlock, "&(&x->lock)->rlock", nullptr);
	return x;
}

// Hands x to the reaper instead of freeing it here. The lifetime timer's handler deletes SAs
// itself, and a del_timer_sync from inside it would wait for itself. bydst is reused as the list
// link, so x must already be out of the destination table.
void __xfrm_state_destroy(struct xfrm_state *x)
{
	WARN_ON(x->km.state != XFRM_SA_DEAD);
	struct netns_ipsec *nx = &x->net->xfrm;
	spin_lock_bh(&xfrm_state_gc_lock);
	hlist_add_head(&x->bydst, &nx->state_gc_list);
	spin_unlock_bh(&xfrm_state_gc_lock);
	schedule_work(&nx->state_gc_work);
}

void xfrm_state_insert(struct xfrm_state *x)
{
	spin_lock_bh(&xfrm_sad_lock);
	state_genids_bump(x);
	state_insert_locked(x);
	spin_unlock_bh(&xfrm_sad_lock);
}

// On success the tables own the caller's reference; on -EEXIST x is untouched and stays the
// caller's. A larval SA waiting for this one is looked up by sequence number first, then by its
// full key, and removed.
int xfrm_state_add(struct xfrm_state *x)
{
	bool use_spi = state_uses_spi(x->id.proto);
	unsigned short family = x->props.family;
	struct xfrm_state *larval = nullptr;

	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *x1 = locate_locked(x, use_spi);
	if (x1) {
		spin_unlock_bh(&xfrm_sad_lock);
		xfrm_state_put(x1);
		return -EEXIST;
	}
	if (use_spi && x->km.seq) {
		larval = find_acq_byseq_locked(x->net, x->km.seq);
		// A matching sequence number is not enough: the larval SA must also be for the same
		// protocol and destination, or it is some other negotiation's.
		if (larval && (larval->id.proto != x->id.proto || !addr_equal(&larval->id.daddr, &x->id.daddr, family))) {
			xfrm_state_put(larval);
			larval = nullptr;
		}
	}
	if (use_spi && !larval)
		larval = find_acq_locked(x->net, family, x->props.mode, x->props.reqid, x->id.proto, &x->id.daddr,
					 &x->props.saddr, false);
	state_genids_bump(x);
	state_insert_locked(x);
	spin_unlock_bh(&xfrm_sad_lock);

	// Done after the unlock, because xfrm_state_delete takes the SA's lock before xfrm_sad_lock. x
	// is already in the tables, so a concurrent resolve does not find a gap and start another
	// negotiation.
	if (larval) {
		xfrm_state_delete(larval);
		xfrm_state_put(larval);
	}
	return 0;
}

// Either puts x in place of a larval SA, or copies its settings into the valid SA already there.
// On success x is used up, by the tables or by the final put; on error it stays the caller's.
int xfrm_state_update(struct xfrm_state *x)
{
	bool use_spi = state_uses_spi(x->id.proto);
	bool replaced_larval = false;

	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *y = locate_locked(x, use_spi);
	if (!y) {
		spin_unlock_bh(&xfrm_sad_lock);
		return -ESRCH;
	}
	// SAs that belong to the kernel are not for key managers to change.
	if (xfrm_state_kern(y)) {
		spin_unlock_bh(&xfrm_sad_lock);
		xfrm_state_put(y);
		return -EEXIST;
	}
	if (y->km.state == XFRM_SA_ACQUIRING) {
		state_insert_locked(x);
		replaced_larval = true;
	}
	spin_unlock_bh(&xfrm_sad_lock);

	if (replaced_larval) {
		xfrm_state_delete(y);
		xfrm_state_put(y);
		return 0;
	}

	int err = -EINVAL;
	spin_lock_bh(&y->lock);
	// The transform framed its packets for the encapsulation type it was
	// set up with: an update may move the ports, not change the type.
	if (y->km.state == XFRM_SA_VALID &&
	    !(x->encap && y->encap && x->encap->encap_type != y->encap->encap_type)) {
		if (x->encap && y->encap)
			memcpy(y->encap, x->encap, sizeof(*y->encap));
		if (x->coaddr && y->coaddr)
			memcpy(y->coaddr, x->coaddr, sizeof(*y->coaddr));
		// Where SAs are found by SPI the selector is left as it was; only the other protocols may
		// have it changed.
		if (!use_spi && memcmp(&x->sel, &y->sel, sizeof(y->sel)))
			memcpy(&y->sel, &x->sel, sizeof(y->sel));
		memcpy(&y->lft, &x->lft, sizeof(y->lft));
		// Lets the soft limits warn again, now against the new lifetimes; the timer recomputes its
		// deadlines in a second.
		y->km.dying = 0;
		mod_timer(&y->timer, jiffies + HZ);
		// xfrm_state_check_expire would stamp a first use on an unused SA, so it is called only
		// for one already in use. Volume already counted applies to the new limits: with 5000
		// bytes used and a new hard limit of 4000 the SA expires at once, yet the update still
		// returns 0.
		if (y->curlft.use_time)
			xfrm_state_check_expire(y);
		err = 0;
	}
	spin_unlock_bh(&y->lock);

	if (!err) {
		// x was never inserted, so it is marked dead by hand; __xfrm_state_destroy warns about any
		// other state.
		x->km.state = XFRM_SA_DEAD;
		xfrm_state_put(x);
	}
	xfrm_state_put(y);
	return err;
}

// The caller holds x->lock with bottom halves off, which is why a plain spin_lock is enough below.
// Setting the state first makes deletion happen once: a second caller gets -ESRCH and cannot drop
// the tables' reference again.
int __xfrm_state_delete(struct xfrm_state *x)
{
	if (x->km.state == XFRM_SA_DEAD)
		return -ESRCH;
	x->km.state = XFRM_SA_DEAD;
	spin_lock(&xfrm_sad_lock);
	// An SA never inserted has nothing to unlink and was never counted.
	if (!list_empty(&x->km.all)) {
		list_del_init(&x->km.all);
		x->net->xfrm.state_num--;
	}
	hlist_del_init(&x->bydst);
	hlist_del_init(&x->bysrc);
	hlist_del_init(&x->byspi);
	spin_unlock(&xfrm_sad_lock);
	// Drops the reference the SA was born with. Callers other than the timer handler need one of
	// their own if they go on using x.
	xfrm_state_put(x);
	return 0;
}

int xfrm_state_delete(struct xfrm_state *x)
{
	spin_lock_bh(&x->lock);
	int err = __xfrm_state_delete(x);
	spin_unlock_bh(&x->lock);
	return err;
}

// Drops x's hold on the tunnel SA it uses. With three users this merely lowers the count to 2; the
// next user to leave then finds 2 and deletes the tunnel too.
void xfrm_state_delete_tunnel(struct xfrm_state *x)
{
	struct xfrm_state *t = x->tunnel;
	if (!t)
		return;
	// Two users: the tunnel's own creator and x, the last one.
	if (atomic_read(&t->tunnel_users) == 2)
		xfrm_state_delete(t);
	atomic_dec(&t->tunnel_users);
	xfrm_state_put(t);
	x->tunnel = nullptr;
}

int xfrm_state_flush(struct net_namespace *net, u8 proto, void *)
{
	spin_lock_bh(&xfrm_sad_lock);
	// The mask is read anew on each turn because the tables may grow while the lock is dropped.
	// That loses nothing: doubling sends bucket i to i or to i plus the old size, and both are
	// still ahead.
	for (unsigned int i = 0; i <= net->xfrm.state_hmask; i++) {
		struct xfrm_state *x;
		while ((x = flush_victim(net, i, proto))) {
			// Deletion takes the SA's lock and then this one, so it must be released first. The
			// chain may change meanwhile, and flush_victim therefore starts from its head each
			// time.
			spin_unlock_bh(&xfrm_sad_lock);
			xfrm_state_delete(x);
			xfrm_state_put(x);
			spin_lock_bh(&xfrm_sad_lock);
		}
	}
	spin_unlock_bh(&xfrm_sad_lock);
	wake_up(&net->xfrm.km_waitq);
	return 0;
}

struct xfrm_state *xfrm_state_lookup(struct net_namespace *net, const union xfrm_address *daddr, __be32 spi,
				     u8 proto, unsigned short family)
{
	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *x = lookup_locked(net, daddr, spi, proto, family);
	spin_unlock_bh(&xfrm_sad_lock);
	return x;
}

struct xfrm_state *xfrm_state_lookup_byaddr(struct net_namespace *net, const union xfrm_address *daddr,
					    const union xfrm_address *saddr, u8 proto, unsigned short family)
{
	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *x = lookup_byaddr_locked(net, daddr, saddr, proto, family);
	spin_unlock_bh(&xfrm_sad_lock);
	return x;
}

// Takes the first valid match, without preferring the newest, and starts no negotiation when there
// is none.
struct xfrm_state *xfrm_stateonly_find(struct net_namespace *net, const union xfrm_address *daddr,
				       const union xfrm_address *saddr, unsigned short family, u8 mode, u8 proto,
				       u32 reqid)
{
	struct xfrm_state *found = nullptr;
	spin_lock(&xfrm_sad_lock);
	unsigned int h = dst_hash(daddr, saddr, reqid, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		if (x->props.family == family && x->props.reqid == reqid && !(x->props.flags & XFRM_SAFLAG_WILDRECV) &&
		    state_addr_check(x, daddr, saddr, family) && mode == x->props.mode && proto == x->id.proto &&
		    x->km.state == XFRM_SA_VALID) {
			found = x;
			xfrm_state_hold(x);
			break;
		}
	}
	spin_unlock(&xfrm_sad_lock);
	return found;
}

// Looks for the best SA, and if nothing at all is known starts a negotiation. The call that starts
// it gets the larval SA with *err 0; later ones get null and -EAGAIN until it is settled. The lock
// is held throughout, km_query included, so two callers cannot both start the same negotiation,
// and km_query must neither sleep nor take this lock.
struct xfrm_state *xfrm_state_resolve(const union xfrm_address *daddr, const union xfrm_address *saddr,
				      const struct flow_key *fl, struct xfrm_sa_template *tmpl,
				      struct xfrm_policy *pol, int *err, unsigned short family)
{
	struct net_namespace *net = pol->net;
	struct resolve_scan rs = { .fl = fl, .best = nullptr, .acquire_in_progress = false, .error = 0 };

	spin_lock_bh(&xfrm_sad_lock);
	unsigned int h = dst_hash(daddr, saddr, tmpl->reqid, family, net->xfrm.state_hmask);
	resolve_scan_chain(net, h, daddr, saddr, tmpl, family, &rs);
	// An SA with a wildcard source hashes to another chain, so it takes a second scan, made only
	// if the first found nothing usable.
	if (!rs.best) {
		unsigned int hw = dst_hash(daddr, &xfrm_wildcard_saddr, tmpl->reqid, family, net->xfrm.state_hmask);
		resolve_scan_chain(net, hw, daddr, &xfrm_wildcard_saddr, tmpl, family, &rs);
	}

	struct xfrm_state *x = rs.best;
	// A matching expired or failed SA holds back a new negotiation: callers get -ESRCH until it is
	// gone.
	if (!x && !rs.error && !rs.acquire_in_progress) {
		struct xfrm_state *x0;
		// The template asks for a given SPI. If some SA already has it but did not match above,
		// negotiating the same SPI again would collide, hence -EEXIST.
		if (tmpl->id.spi && (x0 = lookup_locked(net, daddr, tmpl->id.spi, tmpl->id.proto, family))) {
			xfrm_state_put(x0); // still linked: never the last reference
			rs.error = -EEXIST;
			goto out;
		}
		x = xfrm_state_alloc(net);
		if (!x) {
			rs.error = -ENOMEM;
			goto out;
		}
		struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_get(family);
		if (!afinfo) {
			x->km.state = XFRM_SA_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			rs.error = -EAFNOSUPPORT;
			goto out;
		}
		afinfo->tempsel_init(x, fl, tmpl, daddr, saddr);
		xfrm_state_afinfo_put(afinfo);

		// The SA is linked only after a key manager has accepted the request, so a refused one can
		// be dropped without touching the tables.
		if (km_query(x, tmpl, pol) == 0) {
			x->km.state = XFRM_SA_ACQUIRING;
			list_add(&x->km.all, &net->xfrm.state_all);
			link_bydst(x, h);
			link_bysrc_byspi(x, daddr, saddr);
			larval_arm(x);
			net->xfrm.state_num++;
			grow_check(net, x->bydst.next != nullptr);
		} else {
			x->km.state = XFRM_SA_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			rs.error = -ESRCH;
		}
	}
out:
	// This reference is the caller's, on top of the tables' own. With no SA to return, a
	// negotiation in progress outranks an error, so the caller is told to try again.
	if (x)
		xfrm_state_hold(x);
	*err = x ? 0 : (rs.acquire_in_progress ? -EAGAIN : rs.error);
	spin_unlock_bh(&xfrm_sad_lock);
	return x;
}

struct xfrm_state *xfrm_find_acq(struct net_namespace *net, u8 mode, u32 reqid, u8 proto,
				 const union xfrm_address *daddr, const union xfrm_address *saddr, int create,
				 unsigned short family)
{
	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *x = find_acq_locked(net, family, mode, reqid, proto, daddr, saddr, create != 0);
	spin_unlock_bh(&xfrm_sad_lock);
	return x;
}

struct xfrm_state *xfrm_find_acq_byseq(struct net_namespace *net, u32 seq)
{
	spin_lock_bh(&xfrm_sad_lock);
	struct xfrm_state *x = find_acq_byseq_locked(net, seq);
	spin_unlock_bh(&xfrm_sad_lock);
	return x;
}

// Skips 0 on wrap, so 0xffffffff is followed by 1: xfrm_state_add reads a sequence number of 0 as
// having none.
u32 xfrm_get_acqseq(void)
{
	spin_lock_bh(&xfrm_acqseq_lock);
	u32 res = ++xfrm_acqseq_counter;
	if (!res)
		res = xfrm_acqseq_counter = 1;
	spin_unlock_bh(&xfrm_acqseq_lock);
	return res;
}

// Gives x an SPI from low to high, both in host order, that no SA with the same destination,
// protocol and family has. An SA that already has an SPI keeps it and 0 is returned; a dead one,
// or no free value found, gives -ENOENT. x->lock is held throughout and xfrm_sad_lock taken inside
// it.
int xfrm_alloc_spi(struct xfrm_state *x, u32 low, u32 high)
{
	struct net_namespace *net = x->net;
	unsigned short family = x->props.family;
	int err = -ENOENT;

	spin_lock_bh(&x->lock);
	if (x->km.state == XFRM_SA_DEAD)
		goto unlock;
	err = 0;
	if (x->id.spi)
		goto unlock;
	err = -ENOENT;

	if (low == high) {
		struct xfrm_state *x0 = xfrm_state_lookup(net, &x->id.daddr, cpu_to_be32(low), x->id.proto, family);
		if (x0) {
			xfrm_state_put(x0);
			goto unlock;
		}
		x->id.spi = cpu_to_be32(low);
	} else {
		// Makes at most as many random draws as the range has values, repeats included. For 256 to
		// 259, n is 4, and a random 10 gives 256 + 2 = 258.
		u32 n = high - low + 1;
		for (u32 tries = 0; tries < n; tries++) {
			u32 spi = low + random32() % n;
			// 0 means "no SPI": never handed out. Skipping it would
			// spend a try, so a range [0, 1] could fail with 1 free;
			// 1 is in any range that holds 0 here.
			if (!spi)
				spi = 1;
			struct xfrm_state *x0 =
				xfrm_state_lookup(net, &x->id.daddr, cpu_to_be32(spi), x->id.proto, family);
			if (!x0) {
				x->id.spi = cpu_to_be32(spi);
				break;
			}
			xfrm_state_put(x0);
		}
	}
	// Still 0 if every draw was taken, or if the single value asked for was 0; err is then left at
	// -ENOENT.
	if (x->id.spi) {
		spin_lock_bh(&xfrm_sad_lock);
		hlist_add_head(&x->byspi, net->xfrm.state_byspi + spi_hash(&x->id.daddr, x->id.spi, x->id.proto, family,
									      net->xfrm.state_hmask));
		spin_unlock_bh(&xfrm_sad_lock);
		err = 0;
	}
unlock:
	spin_unlock_bh(&x->lock);
	return err;
}

void xfrm_state_walk_init(struct xfrm_state_walker *walk, u8 proto)
{
	INIT_LIST_HEAD(&walk->all);
	// The walker is linked into the same list as the SAs, and the dead state is how other walks
	// recognise and skip it.
	walk->state = XFRM_SA_DEAD;
	walk->dying = 0;
	walk->proto = proto;
	walk->seq = 0;
}

// Calls func on each live SA of the wanted protocol until it returns nonzero, and passes that
// value on. func runs under xfrm_sad_lock, so it must not sleep or call back into functions that
// take it. A stopped walk stays linked until it is resumed to the end or given to
// xfrm_state_walk_done.
int xfrm_state_walk(struct net_namespace *net, struct xfrm_state_walker *walk,
		    int (*func)(struct xfrm_state *, int count, void *data), void *data)
{
	// A walk that visited SAs and left the list has seen them all.
	if (walk->seq && list_empty(&walk->all))
		return 0;

	int err = 0;
	spin_lock_bh(&xfrm_sad_lock);
	struct list_head *head = &net->xfrm.state_all;
	// A resumed walk goes on behind its own marker. If func stopped at B in A, B, C, the list is
	// now A, marker, B, C and B comes next; if B has been deleted since, it is C.
	struct list_head *pos = list_empty(&walk->all) ? head->next : walk->all.next;
	for (; pos != head; pos = pos->next) {
		struct xfrm_state_walker *e = container_of(pos, struct xfrm_state_walker, all);
		// Must come before the conversion below: another walk's marker has no SA around it.
		if (e->state == XFRM_SA_DEAD)
			continue;
		struct xfrm_state *x = xfrm_state_of(e);
		if (!xfrm_id_proto_match(x->id.proto, walk->proto))
			continue;
		err = func(x, (int)walk->seq, data);
		if (err) {
			// Resume at this SA next time.
			list_move_tail(&walk->all, &e->all);
			goto out;
		}
		// Counted after func succeeds, so an SA that is offered again gets the same number.
		walk->seq++;
	}
	// Nothing matched in the whole walk, which is reported differently from a finished one.
	if (!walk->seq) {
		err = -ENOENT;
		goto out;
	}
	list_del_init(&walk->all);
out:
	spin_unlock_bh(&xfrm_sad_lock);
	return err;
}

void xfrm_state_walk_done(struct xfrm_state_walker *walk)
{
	if (list_empty(&walk->all))
		return;
	spin_lock_bh(&xfrm_sad_lock);
	list_del_init(&walk->all);
	spin_unlock_bh(&xfrm_sad_lock);
}

void xfrm_sad_getinfo(struct net_namespace *net, struct xfrm_sad_info *si)
{
	spin_lock_bh(&xfrm_sad_lock);
	si->sadhcnt = net->xfrm.state_hmask;
	si->sadhmcnt = xfrm_sa_table_max;
	si->sadcnt = net->xfrm.state_num;
	spin_unlock_bh(&xfrm_sad_lock);
}

int xfrm_state_payload_mtu(struct xfrm_state *x, int mtu)
{
	int res;
	spin_lock_bh(&x->lock);
	// A type without its own calculation, or an SA that is not valid, just loses the header: 1500
	// with a header_len of 36 gives 1464.
	if (x->km.state == XFRM_SA_VALID && x->type && x->type->payload_mtu)
		res = (int)x->type->payload_mtu(x, mtu);
	else
		res = mtu - x->props.header_len;
	spin_unlock_bh(&x->lock);
	return res;
}

int xfrm_state_db_setup(struct net_namespace *net)
{
	struct netns_ipsec *nx = &net->xfrm;
	size_t size = XFRM_SA_INITIAL_BUCKETS * sizeof(struct hlist_head);

	INIT_LIST_HEAD(&nx->state_all);
	nx->state_bydst = xfrm_table_alloc(size);
	nx->state_bysrc = nx->state_bydst ? xfrm_table_alloc(size) : nullptr;
	nx->state_byspi = nx->state_bysrc ? xfrm_table_alloc(size) : nullptr;
	if (!nx->state_byspi) {
		if (nx->state_bysrc)
			xfrm_table_free(nx->state_bysrc, size);
		if (nx->state_bydst)
			xfrm_table_free(nx->state_bydst, size);
		// Leaves no pointer to a freed table behind; state_byspi is already null here.
		nx->state_bydst = nx->state_bysrc = nullptr;
		return -ENOMEM;
	}
	nx->state_hmask = XFRM_SA_INITIAL_BUCKETS - 1;
	nx->state_num = 0;
	INIT_WORK(&nx->state_hash_work, xfrm_state_hash_grow);
	INIT_HLIST_HEAD(&nx->state_gc_list);
	INIT_WORK(&nx->state_gc_work, xfrm_state_reaper);
	init_waitqueue_head(&nx->km_waitq);
	return 0;
}

void xfrm_state_db_teardown(struct net_namespace *net)
{
	struct netns_ipsec *nx = &net->xfrm;
	// A growth still running would swap the tables, so it must finish before their size is read
	// and they are freed.
	flush_work(&nx->state_hash_work);
	// Every protocol: a larval SA of another one must not outlive the
	// tables its timer would unlink it from.
	xfrm_state_flush(net, 0, nullptr);
	// The flush only queued its SAs for the reaper; this waits until they have been destroyed.
	flush_work(&nx->state_gc_work);
	WARN_ON(!list_empty(&nx->state_all));

	// The mask gives the present size, which may be larger than the one allocated at setup.
	size_t size = (nx->state_hmask + 1) * sizeof(struct hlist_head);
	WARN_ON(!table_empty(nx->state_byspi, nx->state_hmask));
	xfrm_table_free(nx->state_byspi, size);
	WARN_ON(!table_empty(nx->state_bysrc, nx->state_hmask));
	xfrm_table_free(nx->state_bysrc, size);
	WARN_ON(!table_empty(nx->state_bydst, nx->state_hmask));
	xfrm_table_free(nx->state_bydst, size);
	nx->state_bydst = nx->state_bysrc = nx->state_byspi = nullptr;
}
