// The peer pool: an AVL tree of inet_peer records keyed by address, an
// unused list of the records nobody holds (oldest first) and a timer that
// reclaims them by age, faster as the pool grows toward its threshold.
// The IP identification of a route's packets comes from its peer's counter;
// without a peer, from a keyed fallback sequence.
#include <net/inetpeer.h>
#include <net/route.h>
#include <net/secure_seq.h>
#include <orvane/abi/ip.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/slab.h>
#include "inetpeer_pool.h"

extern "C" {

int inet_peer_threshold = 65536 + 128;
int inet_peer_minttl = 120 * HZ;
int inet_peer_maxttl = 10 * 60 * HZ;
int inet_peer_gc_mintime = 10 * HZ;
int inet_peer_gc_maxtime = 120 * HZ;

struct inet_peer inet_peer_sentinel = {
	.avl_left = &inet_peer_sentinel,
	.avl_right = &inet_peer_sentinel,
	.avl_height = 0,
};
DEFINE_RWLOCK(inet_peer_pool_lock);
struct inet_peer *inet_peer_root = &inet_peer_sentinel;
int inet_peer_total;
DEFINE_SPINLOCK(inet_peer_unused_lock);
LIST_HEAD(inet_peer_unused);
struct timer inet_peer_gc_timer;
struct kmem_cache *inet_peer_cachep;
DEFINE_SPINLOCK(ip_fb_id_lock);
u32 ip_fallback_id;

// Guards each peer's identification counter.
static DEFINE_SPINLOCK(inet_peer_id_lock);
// Guards the binding of a route's peer.
static DEFINE_SPINLOCK(rt_peer_lock);

static inline bool peer_empty(const struct inet_peer *p) { return p == &inet_peer_sentinel; }

// The links from the root's down to the one where a descent stopped.
struct peer_path {
	struct inet_peer **link[PEER_MAXDEPTH];
	int depth;
};

static struct inet_peer *tree_find(__be32 daddr) REQUIRES_SHARED(inet_peer_pool_lock)
{
	struct inet_peer *u = inet_peer_root;
	while (!peer_empty(u)) {
		if (daddr == u->daddr)
			return u;
		u = (u32)daddr < (u32)u->daddr ? u->avl_left : u->avl_right;
	}
	return nullptr;
}

// As tree_find, remembering the links passed: the last one points at the
// record found, or is the empty link where daddr belongs.
static struct inet_peer *tree_find_path(__be32 daddr, struct peer_path *path) REQUIRES(inet_peer_pool_lock)
{
	struct inet_peer **v = &inet_peer_root;
	path->depth = 0;
	for (;;) {
		path->link[path->depth++] = v;
		struct inet_peer *u = *v;
		if (peer_empty(u))
			return nullptr;
		if (daddr == u->daddr)
			return u;
		v = (u32)daddr < (u32)u->daddr ? &u->avl_left : &u->avl_right;
	}
}

static inline void fix_height(struct inet_peer *n)
{
	u16 l = n->avl_left->avl_height, r = n->avl_right->avl_height;
	n->avl_height = (u16)((l > r ? l : r) + 1);
}

} // extern "C": the helpers below are templates

using peer_link = struct inet_peer *inet_peer::*;

// Lifts n's child on side up into n's place (a right rotation for the left
// side) and answers it.
template <peer_link up, peer_link down>
static struct inet_peer *rotate(struct inet_peer *n)
{
	struct inet_peer *c = n->*up;
	n->*up = c->*down;
	c->*down = n;
	fix_height(n);
	fix_height(c);
	return c;
}

// node's heavy side is two taller than the other: one rotation, or two when
// the heavy child leans the other way. Answers the new subtree root.
template <peer_link heavy, peer_link light>
static struct inet_peer *rebalance_node(struct inet_peer *node)
{
	struct inet_peer *c = node->*heavy;
	if ((c->*heavy)->avl_height < (c->*light)->avl_height)
		node->*heavy = rotate<light, heavy>(c);
	return rotate<heavy, light>(node);
}

extern "C" {

// Restores the height rule along the first depth links of the path, from
// the deepest up.
static void rebalance(struct peer_path *path, int depth) REQUIRES(inet_peer_pool_lock)
{
	while (depth > 0) {
		struct inet_peer **link = path->link[--depth];
		struct inet_peer *node = *link;
		int lh = node->avl_left->avl_height, rh = node->avl_right->avl_height;
		if (lh > rh + 1)
			*link = rebalance_node<&inet_peer::avl_left, &inet_peer::avl_right>(node);
		else if (rh > lh + 1)
			*link = rebalance_node<&inet_peer::avl_right, &inet_peer::avl_left>(node);
		else
			fix_height(node);
	}
}

// Takes a record that just got a reference off the unused list (a no-op
// when it is not on it).
static void unlink_from_unused(struct inet_peer *p)
{
	spin_lock_bh(&inet_peer_unused_lock);
	list_del_init(&p->unused);
	spin_unlock_bh(&inet_peer_unused_lock);
}

// Removes p from the tree: a record without left child gives its place to
// its right one, any other to the rightmost record of its left subtree.
static void tree_remove(struct inet_peer *p) REQUIRES(inet_peer_pool_lock)
{
	struct peer_path path;
	if (tree_find_path(p->daddr, &path) != p) {
		BUG();
		return;
	}
	int at = path.depth - 1; // link[at] points at p
	if (peer_empty(p->avl_left)) {
		*path.link[at] = p->avl_right;
		rebalance(&path, at);
		return;
	}
	struct inet_peer **v = &p->avl_left;
	path.link[path.depth++] = v;
	while (!peer_empty((*v)->avl_right)) {
		v = &(*v)->avl_right;
		path.link[path.depth++] = v;
	}
	struct inet_peer *t = *v;
	*v = t->avl_left;
	path.depth--;
	t->avl_left = p->avl_left;
	t->avl_right = p->avl_right;
	t->avl_height = p->avl_height;
	*path.link[at] = t;
	// The walk below p started at p's left link, which is t's now.
	if (path.depth > at + 1)
		path.link[at + 1] = &t->avl_left;
	rebalance(&path, path.depth);
}

// Reclaims the oldest unused record when it has been unused for at least
// ttl ticks (any age for ttl 0). Answers whether one was taken off the
// list; a record somebody took meanwhile is only released again.
static bool reclaim_one(int ttl)
{
	struct inet_peer *p = nullptr;
	spin_lock_bh(&inet_peer_unused_lock);
	if (!list_empty(&inet_peer_unused)) {
		p = list_first_entry(&inet_peer_unused, struct inet_peer, unused);
		if (ttl > 0 && (u32)(jiffies - p->unused_since) < (u32)ttl) {
			p = nullptr;
		} else {
			list_del_init(&p->unused);
			// Ours keeps it alive until the pool lock is taken.
			atomic_inc(&p->refcnt);
		}
	}
	spin_unlock_bh(&inet_peer_unused_lock);
	if (!p)
		return false;

	bool freed = false;
	write_lock_bh(&inet_peer_pool_lock);
	if (atomic_read(&p->refcnt) == 1) {
		tree_remove(p);
		inet_peer_total--;
		freed = true;
	}
	write_unlock_bh(&inet_peer_pool_lock);
	if (freed)
		kmem_cache_free(inet_peer_cachep, p);
	else
		inet_peer_release(p);
	return true;
}

struct inet_peer *inet_peer_lookup(__be32 daddr, int create)
{
	read_lock_bh(&inet_peer_pool_lock);
	struct inet_peer *p = tree_find(daddr);
	if (p)
		atomic_inc(&p->refcnt);
	read_unlock_bh(&inet_peer_pool_lock);
	if (p) {
		unlink_from_unused(p);
		return p;
	}
	if (!create)
		return nullptr;

	struct inet_peer *n = static_cast<struct inet_peer *>(kmem_cache_alloc(inet_peer_cachep, GFP_ATOMIC));
	if (!n)
		return nullptr;
	n->daddr = daddr;
	atomic_set(&n->refcnt, 1);
	atomic_set(&n->frag_count, 0);
	n->ip_id_count = (u16)secure_ipv4_ident(daddr);
	n->tcp_ts = 0;
	n->tcp_ts_stamp = 0;
	n->unused_since = 0;
	INIT_LIST_HEAD(&n->unused);

	struct peer_path path;
	write_lock_bh(&inet_peer_pool_lock);
	p = tree_find_path(daddr, &path);
	if (p) {
		// Somebody else made it meanwhile: use theirs.
		atomic_inc(&p->refcnt);
		write_unlock_bh(&inet_peer_pool_lock);
		unlink_from_unused(p);
		kmem_cache_free(inet_peer_cachep, n);
		return p;
	}
	n->avl_left = n->avl_right = &inet_peer_sentinel;
	n->avl_height = 1;
	*path.link[path.depth - 1] = n;
	rebalance(&path, path.depth);
	inet_peer_total++;
	write_unlock_bh(&inet_peer_pool_lock);

	if (inet_peer_total >= inet_peer_threshold)
		reclaim_one(0);
	return n;
}

void inet_peer_release(struct inet_peer *p)
{
	spin_lock_bh(&inet_peer_unused_lock);
	if (atomic_dec_and_test(&p->refcnt)) {
		list_add_tail(&p->unused, &inet_peer_unused);
		p->unused_since = jiffies;
	}
	spin_unlock_bh(&inet_peer_unused_lock);
}

// Pool size relative to the threshold decides both the age reclaimed and
// the period: from the max value for an empty pool down to the min at the
// threshold, in whole seconds.
static int gc_scaled(int max, int min, int total)
{
	if (total >= inet_peer_threshold)
		return min;
	return max - (max - min) / HZ * total / inet_peer_threshold * HZ;
}

static void peer_check_expire(unsigned long)
{
	u32 start = jiffies;
	int ttl = gc_scaled(inet_peer_maxttl, inet_peer_minttl, inet_peer_total);
	// One tick's worth at most: the rest waits for the next run.
	while (reclaim_one(ttl) && jiffies == start)
		;
	int next = gc_scaled(inet_peer_gc_maxtime, inet_peer_gc_mintime, inet_peer_total);
	mod_timer(&inet_peer_gc_timer, jiffies + (u32)next);
}

void rt_bind_peer(struct ip_dst *rt, int create)
{
	struct inet_peer *peer = inet_peer_lookup(rt->rt_dst, create);
	spin_lock_bh(&rt_peer_lock);
	if (!rt->peer) {
		rt->peer = peer;
		peer = nullptr;
	}
	spin_unlock_bh(&rt_peer_lock);
	if (peer)
		inet_peer_release(peer);
}

static u16 peer_next_ident(struct inet_peer *p, int more)
{
	spin_lock_bh(&inet_peer_id_lock);
	u16 id = p->ip_id_count;
	p->ip_id_count = (u16)(id + 1 + more);
	spin_unlock_bh(&inet_peer_id_lock);
	return id;
}

// Without a peer: each value keys the next, mixed with the destination.
static void ip_select_fb_ident(struct iphdr *iph)
{
	spin_lock_bh(&ip_fb_id_lock);
	u32 salt = secure_ipv4_ident(ip_fallback_id ^ iph->daddr);
	iph->id = cpu_to_be16((u16)salt);
	ip_fallback_id = salt;
	spin_unlock_bh(&ip_fb_id_lock);
}

void __ip_select_ident(struct iphdr *iph, struct dst *dst, int more)
{
	if (dst) {
		struct ip_dst *rt = container_of(dst, struct ip_dst, dst);
		if (!rt->peer)
			rt_bind_peer(rt, 1);
		if (rt->peer) {
			iph->id = cpu_to_be16(peer_next_ident(rt->peer, more));
			return;
		}
	} else {
		printk(KERN_DEBUG "rt_bind_peer(0) @%p\n", __builtin_return_address(0));
	}
	ip_select_fb_ident(iph);
}

void inet_peer_setup(void)
{
	// Small machines get a smaller pool before reclaim turns aggressive.
	if (totalram_pages <= 8192)
		inet_peer_threshold >>= 1;
	if (totalram_pages <= 4096)
		inet_peer_threshold >>= 1;
	if (totalram_pages <= 2048)
		inet_peer_threshold >>= 2;

	inet_peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(struct inet_peer), 0,
					     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	setup_timer(&inet_peer_gc_timer, peer_check_expire, 0);
	mod_timer(&inet_peer_gc_timer,
		  jiffies + random32() % (u32)inet_peer_gc_maxtime + (u32)inet_peer_gc_maxtime);
}
}

