// net/ipv4/fib_hash.h: the hash routing tables (net/ipv4/fib_hash.cpp):
// one zone of hash buckets per prefix length, one node per destination key
// in a zone, the node's routes as aliases; and the lock and generation all
// tables share.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/compiler.h>
#include <orvane/spinlock_types.h>
#include "fib_lookup.h"

extern "C" {

// Buckets of a zone never exceed this.
#define FIB_ZONE_MAX_DIVISOR (1u << 25)

struct fib_hash_node {
	struct hlist_node fn_hash;   // the zone bucket
	struct list_head fn_alias;   // never empty while linked
	__be32 fn_key;               // destination & zone mask
	struct fib_alias fn_embedded_alias; // the first route; free while fa_info is null
};

// One per prefix length in use; lives as long as its table.
struct fib_zone {
	struct fib_zone *fz_next;    // toward shorter prefixes
	struct hlist_head *fz_hash;  // fz_divisor buckets of fib_hash_node
	int fz_nent;                 // nodes (keys, not routes)
	int fz_divisor;              // 1 for length 0, else 16, 256, 1024, then doubling
	u32 fz_hashmask;
	int fz_order;                // the prefix length
	__be32 fz_mask;
};

// The zone directory in a table's tb_data.
struct fib_zone_dir {
	struct fib_zone *fn_zones[33];
	struct fib_zone *fn_zone_list; // longest prefix first
};

static inline struct fib_zone_dir *fib_table_zones(struct fib_route_table *tb)
{
	return (struct fib_zone_dir *)tb->tb_data;
}

// Readers: lookup, dump, select_default, /proc/net/route. Writers disable
// bottom halves and hold it only around list changes.
extern rwlock_t fib_tables_lock;
// Raised under the write lock at every structural change of any table.
extern unsigned int fib_tables_generation GUARDED_BY(fib_tables_lock);

// count zero-filled list heads, from the general allocator up to a page,
// else whole pages; null on failure.
struct hlist_head *fib_zone_buckets_alloc(unsigned int count);
void fib_zone_buckets_free(struct hlist_head *hash, unsigned int count);

// Whether the default gateway of fi (at position order of the default
// routes) is to be used: 1 alive. A route that may serve when no live one
// is found is recorded in *last_resort and *last_idx.
int fib_gateway_liveness(struct fib_info *fi, int order, struct fib_info **last_resort, int *last_idx,
			 int dflt);
}
