// include/orvane/idr.h: small integer identifiers mapped to pointers (idr)
// or handed out alone (ida). Lookups run under RCU; one writer at a time,
// serialised by the caller. Layers come from a per-tree free list filled by
// the pre-get calls, which may sleep, so allocation can run under a spinlock.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>

#define IDR_BITS 5
#define IDR_SIZE (1 << IDR_BITS)
#define IDR_MASK (IDR_SIZE - 1)
#define IDR_FULL 0xffffffffu
// Six levels of five bits: identifiers 0 .. 2^30 - 1.
#define IDR_MAX_LEVEL 6
#define MAX_ID_SHIFT 31
#define MAX_ID_BIT (1U << MAX_ID_SHIFT)
#define MAX_ID_MASK (MAX_ID_BIT - 1)
// Twice the seven levels 31 identifier bits would need.
#define IDR_FREE_MAX 14
// An ida leaf: a busy count and 31 words of identifier bits, 128 bytes.
#define IDA_BITMAP_LONGS 31
#define IDA_BITMAP_BITS (IDA_BITMAP_LONGS * 32)

extern "C" {

struct idr_layer {
	u32 bitmap; // bit i: slot i full (leaf) or the subtree below it has no free id
	struct idr_layer *ary[IDR_SIZE];
	int count;
	int layer; // 0 at the leaves
	struct rcu_callback rcu_head;
};

struct idr {
	struct idr_layer *top;
	struct idr_layer *id_free; // chained through ary[0]
	int layers;
	int id_free_cnt;
	spinlock_t lock; // the free list and an ida's spare leaf
};

struct ida_leaf {
	int nr_busy;
	u32 bitmap[IDA_BITMAP_LONGS];
};

struct ida {
	struct idr idr;
	struct ida_leaf *free_bitmap;
	// Every id in [busy_from, busy_to) is taken, so a search starting in
	// there starts at busy_to instead.
	int busy_from;
	int busy_to;
	// The leaf of the last allocation and its slot number: a search that
	// starts in it and finds a free id there without filling it needs no
	// walk of the tree.
	struct ida_leaf *last_leaf;
	int last_leaf_id;
	int last_leaf_base; // its first id
};

void idr_init(struct idr *idp);
[[nodiscard]] int idr_pre_get(struct idr *idp, gfp_t gfp_mask);
[[nodiscard]] int idr_get_new_above(struct idr *idp, void *ptr, int starting_id, int *id);
[[nodiscard]] int idr_get_new(struct idr *idp, void *ptr, int *id);
void *idr_find(struct idr *idp, int id);
void *idr_replace(struct idr *idp, void *ptr, int id);
void idr_remove(struct idr *idp, int id);
void idr_remove_all(struct idr *idp);
void idr_destroy(struct idr *idp);
int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data);
void *idr_next_entry(struct idr *idp, int *nextid);

void ida_init(struct ida *ida);
[[nodiscard]] int ida_pre_get(struct ida *ida, gfp_t gfp_mask);
[[nodiscard]] int ida_get_new_above(struct ida *ida, int starting_id, int *p_id);
[[nodiscard]] int ida_get_new(struct ida *ida, int *p_id);
// n ids as n calls of ida_get_new_above in turn would give them (each the
// lowest free one at or above starting_id); a free stretch in the leaf of
// the last allocation is taken together. On failure *got ids were taken.
[[nodiscard]] int ida_get_new_above_n(struct ida *ida, int starting_id, int *ids, unsigned int n,
				      unsigned int *got);
void ida_remove(struct ida *ida, int id);
void ida_destroy(struct ida *ida);
[[nodiscard]] int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp_mask);
void ida_simple_remove(struct ida *ida, unsigned int id);

// Start-up: the layer cache.
void idr_cache_boot_init(void);
}
