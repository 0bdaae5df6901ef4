// Hash routing tables: one zone per prefix length, each a hash of
// destination keys, kept in a list from the longest prefix to the
// shortest so that the first hit of a lookup is the longest match. Each
// key's routes are aliases ordered by TOS (highest first) and priority
// (lowest first). Also /proc/net/route, the main table as text.
#include "fib_lookup.h"
#include "fib_hash.h"
#include <net/ip_fib.h>
#include <net/arp.h>
#include <net/flow.h>
#include <net/neighbour.h>
#include <net/netlink.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <orvane/inetdevice.h>
#include <orvane/netdevice.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file_net.h>
#include <orvane/spinlock.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/printk.h>
#include <orvane/byteorder.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/abi/rtnetlink.h>
#include <orvane/abi/route.h>

extern "C" {
// One lock covers the zones, keys and aliases of all tables in all namespaces. Lookups, dumps and
// the proc walk take it for reading. Insert and delete search without it and take it for writing
// just around the change, which works only while their callers are serialised, as fib_route_ioctl
// is by the RTNL lock.
DEFINE_RWLOCK(fib_tables_lock);
// Raised inside each write section of this file. The proc walk compares it to learn whether the
// pointers it saved can still be used.
unsigned int fib_tables_generation;
}

namespace {

struct kmem_cache *fib_hash_node_cache;
struct kmem_cache *fib_alias_cache;

// The smallest page order that holds size bytes. With 4096-byte pages, 8192 bytes give order 1 and
// 8193 give order 2. Allocation and release both compute it, so they must be given the same size.
unsigned int fib_buckets_order(size_t size)
{
	unsigned int order = 0;
	while (((size_t)PAGE_SIZE << order) < size)
		order++;
	return order;
}

// The key's bucket: its top fz_order bits, folded.
inline u32 fib_zone_hash(__be32 key, const struct fib_zone *fz)
{
	u32 h = fz->fz_order ? be32_to_cpu(key) >> (32 - fz->fz_order) : 0;
	h ^= h >> 20;
	h ^= h >> 10;
	h ^= h >> 5;
	return h & fz->fz_hashmask;
}

struct fib_zone *fib_zone_create(struct fib_zone_dir *table, int z)
{
	auto *fz = (struct fib_zone *)kzalloc(sizeof(struct fib_zone), GFP_KERNEL);
	if (!fz)
		return nullptr;
	// The zone of prefix length 0 has a single possible key, so one bucket is enough;
	// fib_hash_select_default relies on this and reads bucket 0 directly. Bucket counts stay
	// powers of two so that count minus one works as a mask.
	fz->fz_divisor = z ? 16 : 1;
	fz->fz_hashmask = fz->fz_divisor - 1;
	fz->fz_hash = fib_zone_buckets_alloc(fz->fz_divisor);
	if (!fz->fz_hash) {
		kfree(fz);
		return nullptr;
	}
	fz->fz_order = z;
	fz->fz_mask = inet_make_mask(z);

	// Behind the shortest zone that is still longer than this one.
	int i = z + 1;
	while (i <= 32 && !table->fn_zones[i])
		i++;
	write_lock_bh(&fib_tables_lock);
	// No longer zone exists, so this one heads the list. Otherwise it goes right behind zone i:
	// with /32 and /16 present, a new /24 finds i = 32 and lands between them.
	if (i > 32) {
		fz->fz_next = table->fn_zone_list;
		table->fn_zone_list = fz;
	} else {
		fz->fz_next = table->fn_zones[i]->fz_next;
		table->fn_zones[i]->fz_next = fz;
	}
	table->fn_zones[z] = fz;
	fib_tables_generation++;
	write_unlock_bh(&fib_tables_lock);
	return fz;
}

// Rehashes a crowded zone into the next bucket count; a failed allocation
// keeps the old buckets.
void fib_zone_grow(struct fib_zone *fz)
{
	int old = fz->fz_divisor, divisor;
	// Steps are 16, 256, 1024 and then doubling up to the limit.
	switch (old) {
	case 16:
		divisor = 256;
		break;
	case 256:
		divisor = 1024;
		break;
	default:
		if ((u32)old * 2 > FIB_ZONE_MAX_DIVISOR) {
			printk("<2>route: bad divisor %d!\n", old);
			return;
		}
		divisor = old * 2;
		break;
	}
	// Allocated before the lock is taken, since GFP_KERNEL may sleep.
	struct hlist_head *ht = fib_zone_buckets_alloc(divisor);
	if (!ht)
		return;
	write_lock_bh(&fib_tables_lock);
	struct hlist_head *old_ht = fz->fz_hash;
	// The mask has to change before the loop, because fib_zone_hash reads it to place each key in
	// the new array. Readers are locked out until fz_hash matches the mask again.
	fz->fz_hashmask = divisor - 1;
	fz->fz_divisor = divisor;
	for (int i = 0; i < old; i++) {
		struct fib_hash_node *f;
		struct hlist_node *next;
		hlist_for_each_entry_safe(f, next, &old_ht[i], fn_hash) {
			hlist_del(&f->fn_hash);
			hlist_add_head(&f->fn_hash, &ht[fib_zone_hash(f->fn_key, fz)]);
		}
	}
	fz->fz_hash = ht;
	fib_tables_generation++;
	write_unlock_bh(&fib_tables_lock);
	// Readers reach buckets while holding the lock, so after the unlock none can still be in the
	// old array.
	fib_zone_buckets_free(old_ht, old);
}

// Sixteen buckets are crowded from 33 keys on. A /4 zone has just 16 possible keys and stays at 16
// buckets, while a /8 zone can grow to 256 and no further. Length 32 needs no such test.
bool fib_zone_crowded(const struct fib_zone *fz, int dst_len)
{
	// A zone never gets more buckets than it can have keys.
	return fz->fz_nent > 2 * fz->fz_divisor && (u32)fz->fz_divisor < FIB_ZONE_MAX_DIVISOR &&
	       (dst_len == 32 || (1ull << dst_len) > (u64)fz->fz_divisor);
}

struct fib_hash_node *fib_find_node(const struct fib_zone *fz, __be32 key)
{
	struct fib_hash_node *f;
	hlist_for_each_entry(f, &fz->fz_hash[fib_zone_hash(key, fz)], fn_hash)
		if (f->fn_key == key)
			return f;
	return nullptr;
}

// Where a route of tos and priority belongs: the first alias of lower or
// equal TOS whose priority is not lower (or whose TOS is lower).
struct fib_alias *fib_find_alias(struct list_head *head, u8 tos, u32 prio)
{
	// With aliases (TOS 16, priority 0), (TOS 0, priority 0) and (TOS 0, priority 10), a search
	// for TOS 0 and priority 5 returns the third. Inserting in front of it keeps the order. Null
	// means the new route belongs at the end.
	struct fib_alias *fa;
	list_for_each_entry(fa, head, fa_list) {
		if (fa->fa_tos > tos)
			continue;
		if (fa->fa_info->fib_priority >= prio || fa->fa_tos < tos)
			return fa;
	}
	return nullptr;
}

void fib_alias_free(struct fib_alias *fa, struct fib_hash_node *f)
{
	fib_release_info(fa->fa_info);
	// The embedded alias is part of its node and cannot be freed alone. The null fa_info marks it
	// as free, which is what fib_hash_insert tests before using it again.
	if (fa == &f->fn_embedded_alias)
		fa->fa_info = nullptr;
	else
		kmem_cache_free(fib_alias_cache, fa);
}

// Unlinks an alias, and its node when that was the last; true then.
bool fib_alias_unlink(struct fib_alias *fa, struct fib_hash_node *f)
{
	bool kill = false;
	write_lock_bh(&fib_tables_lock);
	// An empty node must leave its bucket in the same write section, so readers do not meet a key
	// without routes. Freeing both and lowering fz_nent is left to the caller.
	list_del(&fa->fa_list);
	if (list_empty(&f->fn_alias)) {
		hlist_del(&f->fn_hash);
		kill = true;
	}
	fib_tables_generation++;
	write_unlock_bh(&fib_tables_lock);
	return kill;
}

int fib_hash_lookup(struct fib_route_table *tb, const struct flow_key *flp, struct fib_lookup_result *res)
{
	// Returns 0 for a match, a negative error when the matching route says so, and 1 when nothing
	// fits. A positive result from fib_semantic_match means that no alias of this key suits the
	// flow, so the search goes on in shorter prefixes.
	int err = 1;
	read_lock(&fib_tables_lock);
	for (struct fib_zone *fz = fib_table_zones(tb)->fn_zone_list; fz; fz = fz->fz_next) {
		__be32 k = flp->nl.ip4.daddr & fz->fz_mask;
		struct fib_hash_node *f;
		hlist_for_each_entry(f, &fz->fz_hash[fib_zone_hash(k, fz)], fn_hash) {
			if (f->fn_key != k)
				continue;
			err = fib_semantic_match(&f->fn_alias, flp, res, fz->fz_order);
			if (err <= 0)
				goto out;
		}
	}
	err = 1;
out:
	read_unlock(&fib_tables_lock);
	return err;
}

int fib_hash_insert(struct fib_route_table *tb, struct fib_route_config *cfg)
{
	struct fib_zone_dir *table = fib_table_zones(tb);
	if (cfg->fc_dst_len > 32)
		return -EINVAL;
	struct fib_zone *fz = table->fn_zones[cfg->fc_dst_len];
	if (!fz && !(fz = fib_zone_create(table, cfg->fc_dst_len)))
		return -ENOBUFS;
	__be32 key = 0;
	if (cfg->fc_dst) {
		if (cfg->fc_dst & ~fz->fz_mask)
			return -EINVAL;
		key = cfg->fc_dst;
	}

	// From here on this function holds a reference on fi, and each way out has to release it or
	// hand it to an alias.
	struct fib_info *fi = fib_create_info(cfg);
	if (IS_ERR(fi))
		return PTR_ERR(fi);

	// Done before the key is searched, because growing moves nodes between buckets.
	if (fib_zone_crowded(fz, cfg->fc_dst_len))
		fib_zone_grow(fz);

	struct fib_hash_node *f = fib_find_node(fz, key);
	struct fib_alias *fa = f ? fib_find_alias(&f->fn_alias, cfg->fc_tos, fi->fib_priority) : nullptr;
	struct list_head *pos = fa ? &fa->fa_list : nullptr; // insert in front of it; null: at the end

	// Routes with the same TOS and priority exist already, and the netlink flags decide: EXCL
	// refuses, REPLACE rewrites the first of them, APPEND goes behind them, and otherwise the new
	// route goes in front.
	if (fa && fa->fa_tos == cfg->fc_tos && fa->fa_info->fib_priority == fi->fib_priority) {
		if (cfg->fc_nlflags & NLM_F_EXCL) {
			fib_release_info(fi);
			return -EEXIST;
		}
		// The run of routes with this TOS and priority, and an exact
		// match in it (records are shared: equal content, same record).
		struct fib_alias *first = fa, *match = nullptr;
		// Starts as the list head, which means the end of the list, for the case that the run
		// reaches that far.
		struct list_head *after = &f->fn_alias;
		for (struct list_head *p = &first->fa_list; p != &f->fn_alias; p = p->next) {
			struct fib_alias *a = list_entry(p, struct fib_alias, fa_list);
			if (a->fa_tos != cfg->fc_tos || a->fa_info->fib_priority != fi->fib_priority) {
				after = p;
				break;
			}
			if (a->fa_type == cfg->fc_type && a->fa_scope == cfg->fc_scope && a->fa_info == fi) {
				match = a;
				break;
			}
		}
		if (cfg->fc_nlflags & NLM_F_REPLACE) {
			if (match) {
				fib_release_info(fi);
				// If the first route of the run is already identical there is nothing to change.
				// If the identical one stands further back, replacing the first would create a
				// duplicate.
				return match == first ? 0 : -EEXIST;
			}
			// The alias is rewritten in place, so readers see either the old route or the new one
			// and no gap between them. The old record is released after the unlock, when no reader
			// can be using it through this alias.
			write_lock_bh(&fib_tables_lock);
			struct fib_info *old = first->fa_info;
			u8 state = first->fa_state;
			first->fa_info = fi;
			first->fa_type = cfg->fc_type;
			first->fa_scope = cfg->fc_scope;
			first->fa_state = state & ~FA_S_ACCESSED;
			fib_tables_generation++;
			write_unlock_bh(&fib_tables_lock);
			fib_release_info(old);
			// Without the accessed mark no lookup has used the old route, so the cache holds
			// nothing made from it.
			if (state & FA_S_ACCESSED)
				route_cache_flush(cfg->fc_nlinfo.net, -1);
			rtmsg_fib(RTM_NEWROUTE, key, first, cfg->fc_dst_len, tb->tb_id, cfg, NLM_F_REPLACE);
			return 0;
		}
		if (match) {
			fib_release_info(fi);
			return -EEXIST;
		}
		pos = cfg->fc_nlflags & NLM_F_APPEND ? after : &first->fa_list;
	}

	// Reached when nothing was replaced. A request that lacks NLM_F_CREATE was meant to change an
	// existing route, hence -ENOENT.
	if (!(cfg->fc_nlflags & NLM_F_CREATE)) {
		fib_release_info(fi);
		return -ENOENT;
	}

	// Everything that may sleep or fail is done before the lock is taken, so a failure leaves the
	// table untouched.
	struct fib_hash_node *new_f = nullptr;
	if (!f) {
		new_f = (struct fib_hash_node *)kmem_cache_zalloc(fib_hash_node_cache, GFP_KERNEL);
		if (!new_f) {
			fib_release_info(fi);
			return -ENOBUFS;
		}
		INIT_HLIST_NODE(&new_f->fn_hash);
		INIT_LIST_HEAD(&new_f->fn_alias);
		new_f->fn_key = key;
		f = new_f;
	}
	struct fib_alias *new_fa = &f->fn_embedded_alias;
	// A null fa_info means the embedded alias is unused, as in a new zeroed node. The first route
	// of a key therefore needs no second allocation.
	if (new_fa->fa_info) {
		new_fa = (struct fib_alias *)kmem_cache_alloc(fib_alias_cache, GFP_KERNEL);
		if (!new_fa) {
			if (new_f)
				kmem_cache_free(fib_hash_node_cache, new_f);
			fib_release_info(fi);
			return -ENOBUFS;
		}
	}
	new_fa->fa_info = fi;
	new_fa->fa_tos = cfg->fc_tos;
	new_fa->fa_type = cfg->fc_type;
	new_fa->fa_scope = cfg->fc_scope;
	new_fa->fa_state = 0;

	write_lock_bh(&fib_tables_lock);
	if (new_f) {
		// The bucket is computed from the current mask at the moment of linking. fz_nent counts
		// keys and not routes, so it rises just for a new node.
		hlist_add_head(&f->fn_hash, &fz->fz_hash[fib_zone_hash(key, fz)]);
		fz->fz_nent++;
	}
	// Adding at the tail of pos puts the alias directly in front of it, and with the list head as
	// pos it becomes the last.
	list_add_tail(&new_fa->fa_list, pos ? pos : &f->fn_alias);
	fib_tables_generation++;
	write_unlock_bh(&fib_tables_lock);

	route_cache_flush(cfg->fc_nlinfo.net, -1);
	rtmsg_fib(RTM_NEWROUTE, key, new_fa, cfg->fc_dst_len, tb->tb_id, cfg, 0);
	return 0;
}

int fib_hash_delete(struct fib_route_table *tb, struct fib_route_config *cfg)
{
	if (cfg->fc_dst_len > 32)
		return -EINVAL;
	struct fib_zone *fz = fib_table_zones(tb)->fn_zones[cfg->fc_dst_len];
	if (!fz)
		return -ESRCH;
	__be32 key = 0;
	if (cfg->fc_dst) {
		if (cfg->fc_dst & ~fz->fz_mask)
			return -EINVAL;
		key = cfg->fc_dst;
	}
	struct fib_hash_node *f = fib_find_node(fz, key);
	// Priority 0 makes the search return the first alias of this TOS. If it returns one of lower
	// TOS, the loop below stops at once and the result is -ESRCH.
	struct fib_alias *fa = f ? fib_find_alias(&f->fn_alias, cfg->fc_tos, 0) : nullptr;
	if (!fa)
		return -ESRCH;

	struct fib_alias *victim = nullptr;
	for (struct list_head *p = &fa->fa_list; p != &f->fn_alias; p = p->next) {
		struct fib_alias *a = list_entry(p, struct fib_alias, fa_list);
		struct fib_info *fi = a->fa_info;
		if (a->fa_tos != cfg->fc_tos)
			break;
		// Type 0, SCOPE_NONE and protocol 0 each stand for any, so a sparse request removes the
		// first route of that TOS with a fitting next hop.
		if ((!cfg->fc_type || a->fa_type == cfg->fc_type) &&
		    (cfg->fc_scope == SCOPE_NONE || a->fa_scope == cfg->fc_scope) &&
		    (!cfg->fc_protocol || fi->fib_protocol == cfg->fc_protocol) && !fib_nh_match(cfg, fi)) {
			victim = a;
			break;
		}
	}
	if (!victim)
		return -ESRCH;

	// Sent while the alias and its record are still intact, since the message is built from them.
	rtmsg_fib(RTM_DELROUTE, key, victim, cfg->fc_dst_len, tb->tb_id, cfg, 0);
	bool kill = fib_alias_unlink(victim, f);
	if (victim->fa_state & FA_S_ACCESSED)
		route_cache_flush(cfg->fc_nlinfo.net, -1);
	// The alias comes before its node, because an embedded alias lies inside the node's memory.
	fib_alias_free(victim, f);
	if (kill) {
		kmem_cache_free(fib_hash_node_cache, f);
		fz->fz_nent--;
	}
	return 0;
}

int fib_hash_flush_bucket(struct fib_zone *fz, struct hlist_head *head)
{
	int found = 0;
	struct fib_hash_node *f;
	struct hlist_node *fnext;
	hlist_for_each_entry_safe(f, fnext, head, fn_hash) {
		struct fib_alias *fa, *next;
		bool kill = false;
		list_for_each_entry_safe(fa, next, &f->fn_alias, fa_list) {
			// NH_DEAD is set elsewhere, when a device or address goes away, and this pass only
			// collects. A flush without such marks removes nothing.
			if (!(fa->fa_info->fib_flags & NH_DEAD))
				continue;
			kill = fib_alias_unlink(fa, f);
			fib_alias_free(fa, f);
			found++;
		}
		// kill can be true only after the node's last alias was unlinked, so the alias loop has
		// ended and the node can go.
		if (kill) {
			kmem_cache_free(fib_hash_node_cache, f);
			fz->fz_nent--;
		}
	}
	return found;
}

// Returns how many routes were removed, which fib_flush_namespace uses to decide whether the route
// cache must be flushed.
int fib_hash_flush(struct fib_route_table *tb)
{
	int found = 0;
	for (struct fib_zone *fz = fib_table_zones(tb)->fn_zone_list; fz; fz = fz->fz_next)
		for (int i = fz->fz_divisor - 1; i >= 0; i--)
			found += fib_hash_flush_bucket(fz, &fz->fz_hash[i]);
	return found;
}

// One bucket's routes from alias position args[5]; -1 when the buffer is full.
int fib_hash_dump_bucket(struct skbuff *skb, struct netlink_dump_state *cb, struct fib_route_table *tb,
			 const struct fib_zone *fz, struct hlist_head *head)
{
	long s_i = cb->args[5], i = 0;
	struct fib_hash_node *f;
	hlist_for_each_entry(f, head, fn_hash) {
		struct fib_alias *fa;
		list_for_each_entry(fa, &f->fn_alias, fa_list) {
			// Aliases are counted across all keys of the bucket. If the buffer fills at i = 3,
			// args[5] becomes 3 and the next call counts past routes 0 to 2 without writing them.
			if (i >= s_i && fib_dump_info(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, RTM_NEWROUTE,
						      tb->tb_id, fa->fa_type, fa->fa_scope, f->fn_key, fz->fz_order,
						      fa->fa_tos, fa->fa_info, NLM_F_MULTI) < 0) {
				cb->args[5] = i;
				return -1;
			}
			i++;
		}
	}
	cb->args[5] = i;
	return skb->len;
}

int fib_hash_dump_zone(struct skbuff *skb, struct netlink_dump_state *cb, struct fib_route_table *tb,
		       const struct fib_zone *fz)
{
	long h = cb->args[4];
	for (; h < fz->fz_divisor; h++) {
		if (hlist_empty(&fz->fz_hash[h]))
			continue;
		if (fib_hash_dump_bucket(skb, cb, tb, fz, &fz->fz_hash[h]) < 0) {
			cb->args[4] = h;
			return -1;
		}
		// The saved position belongs to the bucket just finished. Left in place, it would make the
		// next bucket skip that many routes.
		cb->args[5] = cb->args[6] = 0;
	}
	cb->args[4] = h;
	return skb->len;
}

int fib_hash_dump(struct fib_route_table *tb, struct skbuff *skb, struct netlink_dump_state *cb)
{
	// The position is kept as counts of zones, buckets and aliases, so no pointer into the table
	// is held while the lock is dropped between two calls.
	long s_m = cb->args[3], m = 0;
	read_lock(&fib_tables_lock);
	for (struct fib_zone *fz = fib_table_zones(tb)->fn_zone_list; fz; fz = fz->fz_next, m++) {
		if (m < s_m)
			continue;
		if (fib_hash_dump_zone(skb, cb, tb, fz) < 0) {
			cb->args[3] = m;
			read_unlock(&fib_tables_lock);
			return -1;
		}
		cb->args[4] = cb->args[5] = cb->args[6] = 0;
	}
	read_unlock(&fib_tables_lock);
	cb->args[3] = m;
	return skb->len;
}

// The result now holds fi instead of its former record.
void fib_result_assign(struct fib_lookup_result *res, struct fib_info *fi)
{
	// Taken before the old reference is dropped, so the count cannot reach zero in between if both
	// are the same record.
	atomic_inc(&fi->fib_clntref);
	if (res->fi)
		fib_info_put(res->fi);
	res->fi = fi;
}

// Picks among the default gateways of equal scope and priority the first
// whose neighbour looks alive, starting behind the one chosen last.
void fib_hash_select_default(struct fib_route_table *tb, const struct flow_key *flp, struct fib_lookup_result *res)
{
	(void)flp;
	// Default routes have prefix length 0, so this zone holds all candidates.
	struct fib_zone *fz = fib_table_zones(tb)->fn_zones[0];
	if (!fz)
		return;
	struct fib_info *fi = nullptr, *last_resort = nullptr;
	// order is the position of fi among the candidates and last_idx that of the fallback; -1 means
	// none yet.
	int order = -1, last_idx = -1;
	read_lock(&fib_tables_lock);
	struct fib_hash_node *f;
	hlist_for_each_entry(f, &fz->fz_hash[0], fn_hash) {
		struct fib_alias *fa;
		list_for_each_entry(fa, &f->fn_alias, fa_list) {
			struct fib_info *next_fi = fa->fa_info;
			if (fa->fa_scope != res->scope || fa->fa_type != ROUTE_UNICAST)
				continue;
			// Aliases of one TOS are sorted by priority, so what follows is no better than the
			// route already found.
			if (next_fi->fib_priority > res->fi->fib_priority)
				break;
			if (!next_fi->fib_nh[0].nh_gw || next_fi->fib_nh[0].nh_scope != SCOPE_LINK)
				continue;
			fa->fa_state |= FA_S_ACCESSED;
			// fi trails one candidate behind, so each is judged when its successor turns up. The
			// first must be the route the lookup found, or the choice is left alone. Take gateways
			// A, B and C with tb_default 0, A stale and B reachable: A becomes the fallback, B is
			// taken, and tb_default becomes 1.
			if (!fi) {
				if (next_fi != res->fi)
					break;
			} else if (fib_gateway_liveness(fi, order, &last_resort, &last_idx, tb->tb_default)) {
				fib_result_assign(res, fi);
				tb->tb_default = order;
				goto out;
			}
			fi = next_fi;
			order++;
		}
	}
	// With a single candidate there is nothing to choose, so the result stays as it was and the
	// memory of the last choice is cleared.
	if (order <= 0 || !fi) {
		tb->tb_default = -1;
		goto out;
	}
	if (fib_gateway_liveness(fi, order, &last_resort, &last_idx, tb->tb_default)) {
		fib_result_assign(res, fi);
		tb->tb_default = order;
		goto out;
	}
	// No gateway passed the test. The fallback is used if there is one; otherwise the looked-up
	// route stays and tb_default becomes -1.
	if (last_idx >= 0)
		fib_result_assign(res, last_resort);
	tb->tb_default = last_idx;
out:
	read_unlock(&fib_tables_lock);
}

// ---- /proc/net/route ----

// Where the walk over the main table stands; valid while the generation
// it saw is current.
struct fib_route_iter {
	struct seq_net_private p;
	struct fib_zone *zone;
	int bucket;
	struct fib_hash_node *fn;
	struct fib_alias *fa;
	loff_t pos;
	unsigned int genid;
	int valid;
};

// The first alias of the nodes from `from` on in the iterator's bucket.
struct fib_alias *fib_route_iter_node(struct fib_route_iter *iter, struct hlist_node *from)
{
	for (struct hlist_node *n = from; n; n = n->next) {
		struct fib_hash_node *fn = hlist_entry(n, struct fib_hash_node, fn_hash);
		if (!list_empty(&fn->fn_alias)) {
			iter->fn = fn;
			iter->fa = list_first_entry(&fn->fn_alias, struct fib_alias, fa_list);
			return iter->fa;
		}
	}
	return nullptr;
}

// The first alias from the iterator's bucket on, through the later zones.
struct fib_alias *fib_route_iter_scan(struct fib_route_iter *iter)
{
	while (iter->zone) {
		// A zone without keys is passed over without looking at its buckets.
		if (iter->zone->fz_nent)
			for (; iter->bucket < iter->zone->fz_divisor; iter->bucket++) {
				if (fib_route_iter_node(iter, iter->zone->fz_hash[iter->bucket].first))
					return iter->fa;
			}
		iter->zone = iter->zone->fz_next;
		iter->bucket = 0;
	}
	iter->fn = nullptr;
	iter->fa = nullptr;
	return nullptr;
}

// Restarts the walk and records the current generation under the lock, which makes the saved
// position usable for later reads.
struct fib_alias *fib_route_first(struct seq_file *seq) REQUIRES_SHARED(fib_tables_lock)
{
	auto *iter = (struct fib_route_iter *)seq->private_data;
	struct fib_route_table *tb = fib_table_by_id(seq_file_net(seq), TABLE_MAIN);
	iter->zone = tb ? fib_table_zones(tb)->fn_zone_list : nullptr;
	iter->bucket = 0;
	iter->fn = nullptr;
	iter->fa = nullptr;
	iter->pos = 0;
	iter->genid = fib_tables_generation;
	iter->valid = 1;
	return fib_route_iter_scan(iter);
}

struct fib_alias *fib_route_next(struct seq_file *seq)
{
	auto *iter = (struct fib_route_iter *)seq->private_data;
	struct fib_alias *fa = iter->fa;
	if (fa) {
		if (fa->fa_list.next != &iter->fn->fn_alias) {
			iter->fa = list_entry(fa->fa_list.next, struct fib_alias, fa_list);
		} else if (!fib_route_iter_node(iter, iter->fn->fn_hash.next)) {
			iter->bucket++;
			fib_route_iter_scan(iter);
		}
	}
	iter->pos++;
	return iter->fa;
}

struct fib_alias *fib_route_idx(struct seq_file *seq, loff_t pos) REQUIRES_SHARED(fib_tables_lock)
{
	auto *iter = (struct fib_route_iter *)seq->private_data;
	struct fib_alias *fa;
	// Continues from the saved place if no table changed and the target is not behind it. At saved
	// position 40, a request for 42 takes two steps. Otherwise it walks from the first route.
	if (iter->valid && pos >= iter->pos && iter->genid == fib_tables_generation) {
		fa = iter->fa;
		pos -= iter->pos;
	} else {
		fa = fib_route_first(seq);
	}
	while (fa && pos) {
		fa = fib_route_next(seq);
		pos--;
	}
	return pos ? nullptr : fa;
}

void *fib_route_seq_start(struct seq_file *seq, loff_t *pos) ACQUIRE_SHARED(fib_tables_lock)
{
	// Taken even if null is returned below, because seq_file calls stop after start in that case
	// too, and stop unlocks.
	read_lock(&fib_tables_lock);
	if (!*pos)
		return SEQ_START_TOKEN;
	if (!fib_table_by_id(seq_file_net(seq), TABLE_MAIN))
		return nullptr;
	// File position 0 is the header line, so route n is at position n + 1.
	return fib_route_idx(seq, *pos - 1);
}

void *fib_route_seq_next(struct seq_file *seq, void *v, loff_t *pos) REQUIRES_SHARED(fib_tables_lock)
{
	++*pos;
	if (v == SEQ_START_TOKEN)
		return fib_route_first(seq);
	return fib_route_next(seq);
}

void fib_route_seq_stop(struct seq_file *seq, void *v) RELEASE_SHARED(fib_tables_lock)
{
	(void)seq;
	(void)v;
	read_unlock(&fib_tables_lock);
}

unsigned int fib_route_flags(u8 type, __be32 mask, const struct fib_info *fi)
{
	unsigned int flags = type == ROUTE_UNREACHABLE || type == ROUTE_PROHIBIT ? RTF_REJECT : 0;
	if (fi && fi->fib_nh[0].nh_gw)
		flags |= RTF_GATEWAY;
	// A full mask means that the destination is a single host.
	if (mask == cpu_to_be32(0xffffffff))
		flags |= RTF_HOST;
	return flags | RTF_UP;
}

int fib_route_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
		return 0;
	}
	auto *iter = (struct fib_route_iter *)seq->private_data;
	const struct fib_alias *fa = iter->fa;
	const struct fib_info *fi = fa->fa_info;
	__be32 mask = iter->zone->fz_mask;
	unsigned int flags = fib_route_flags(fa->fa_type, mask, fi);
	// Addresses print as numbers whose first byte is the address's first.
	u32 start = seq->count;
	if (fi) {
		// Metrics are stored from index 0 while the RTAX numbers start at 1. An unset segment size
		// prints as MTU 0, not as 40.
		u32 advmss = fi->fib_metrics[RTAX_ADVMSS - 1];
		const struct net_device *dev = fi->fib_nh[0].nh_dev;
		seq_printf(seq, "%s\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u", dev ? dev->name : "*",
			   be32_to_cpu(iter->fn->fn_key), be32_to_cpu(fi->fib_nh[0].nh_gw), flags, 0, 0,
			   (int)fi->fib_priority, be32_to_cpu(mask), advmss ? (int)advmss + 40 : 0,
			   fi->fib_metrics[RTAX_WINDOW - 1], fi->fib_metrics[RTAX_RTT - 1] >> 3);
	} else {
		seq_printf(seq, "*\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u", be32_to_cpu(iter->fn->fn_key), 0,
			   flags, 0, 0, 0, be32_to_cpu(mask), 0, 0, 0);
	}
	// Lines are padded to 127 characters plus the newline, like the header. A line of 60
	// characters gets 67 spaces, and a longer one gets none.
	int len = seq->count - start;
	seq_printf(seq, "%*s\n", len < 127 ? 127 - len : 0, "");
	return 0;
}

constinit const struct seq_iter_ops fib_route_seq_ops = {
	.start = fib_route_seq_start,
	.stop = fib_route_seq_stop,
	.next = fib_route_seq_next,
	.show = fib_route_seq_show,
};

int fib_route_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &fib_route_seq_ops, sizeof(struct fib_route_iter));
}

constinit const struct file_operations fib_route_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_route_seq_open,
	.release = seq_release_net,
};

} // namespace

extern "C" {

struct hlist_head *fib_zone_buckets_alloc(unsigned int count)
{
	size_t size = (size_t)count * sizeof(struct hlist_head);
	// Arrays up to one page come from kzalloc and larger ones from the page allocator.
	// fib_zone_buckets_free repeats this test, so it must be given the count used here.
	if (size <= PAGE_SIZE)
		return (struct hlist_head *)kzalloc(size, GFP_KERNEL);
	return (struct hlist_head *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, fib_buckets_order(size));
}

void fib_zone_buckets_free(struct hlist_head *hash, unsigned int count)
{
	if (!hash)
		return;
	size_t size = (size_t)count * sizeof(struct hlist_head);
	if (size <= PAGE_SIZE)
		kfree(hash);
	else
		free_pages((unsigned long)hash, fib_buckets_order(size));
}

int fib_gateway_liveness(struct fib_info *fi, int order, struct fib_info **last_resort, int *last_idx, int dflt)
{
	int state = NUD_NONE;
	// Nothing more than the state is needed, so the neighbour's reference is dropped at once. A
	// gateway without an entry counts as NUD_NONE.
	struct neighbour *n = neigh_lookup(&arp_tbl, &fi->fib_nh[0].nh_gw, fi->fib_nh[0].nh_dev);
	if (n) {
		state = n->nud_state;
		neigh_release(n);
	}
	if (state == NUD_REACHABLE)
		return 1;
	// A valid but unconfirmed gateway is accepted unless it is the one chosen last time. That one
	// has to be reachable, so traffic moves on when it stops being confirmed.
	if ((state & NUD_VALID) && order != dflt)
		return 1;
	// Remembers a fallback for when no gateway passes: the latest one with a valid entry, or,
	// while there is none, the first one behind the last choice.
	if ((state & NUD_VALID) || (*last_idx < 0 && order > dflt)) {
		*last_resort = fi;
		*last_idx = order;
	}
	return 0;
}

struct fib_route_table *fib_hash_table_create(u32 id)
{
	// Table and zone directory share one zeroed allocation, so the table starts without zones and
	// a single kfree releases both.
	auto *tb = (struct fib_route_table *)kzalloc(sizeof(struct fib_route_table) + sizeof(struct fib_zone_dir), GFP_KERNEL);
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	tb->tb_default = -1;
	tb->tb_lookup = fib_hash_lookup;
	tb->tb_insert = fib_hash_insert;
	tb->tb_delete = fib_hash_delete;
	tb->tb_dump = fib_hash_dump;
	tb->tb_flush = fib_hash_flush;
	tb->tb_select_default = fib_hash_select_default;
	return tb;
}

// The table must already be off its namespace's hash, as fib_tables_destroy ensures. Its zones are
// detached under the lock, and the freeing then runs without it.
void fib_hash_table_free(struct fib_route_table *tb)
{
	struct fib_zone_dir *table = fib_table_zones(tb);
	write_lock_bh(&fib_tables_lock);
	struct fib_zone *fz = table->fn_zone_list;
	table->fn_zone_list = nullptr;
	for (int i = 0; i <= 32; i++)
		table->fn_zones[i] = nullptr;
	fib_tables_generation++;
	write_unlock_bh(&fib_tables_lock);
	while (fz) {
		struct fib_zone *next = fz->fz_next;
		for (int i = 0; i < fz->fz_divisor; i++) {
			struct fib_hash_node *f;
			struct hlist_node *fnext;
			hlist_for_each_entry_safe(f, fnext, &fz->fz_hash[i], fn_hash) {
				struct fib_alias *fa, *anext;
				list_for_each_entry_safe(fa, anext, &f->fn_alias, fa_list) {
					list_del(&fa->fa_list);
					// Releases the route record and, unless embedded, the alias. It has to happen
					// before the node is freed.
					fib_alias_free(fa, f);
				}
				kmem_cache_free(fib_hash_node_cache, f);
			}
		}
		fib_zone_buckets_free(fz->fz_hash, fz->fz_divisor);
		kfree(fz);
		fz = next;
	}
	kfree(tb);
}

void fib_hash_caches_init(void)
{
	// SLAB_PANIC halts the system if a cache cannot be made, which is why neither result is
	// tested.
	fib_hash_node_cache = kmem_cache_create("ip_fib_hash", sizeof(struct fib_hash_node), 0, SLAB_PANIC, nullptr);
	fib_alias_cache = kmem_cache_create("ip_fib_alias", sizeof(struct fib_alias), 0, SLAB_PANIC, nullptr);
}

int fib_route_proc_init(struct net_namespace *net)
{
	return proc_net_fops_create(net, "route", 0444, &fib_route_fops) ? 0 : -ENOMEM;
}

void fib_route_proc_exit(struct net_namespace *net) { proc_net_remove(net, "route"); }
}
