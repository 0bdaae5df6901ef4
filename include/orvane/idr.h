// include/orvane/idr.h: small integer identifiers mapped to pointers (idr)
// or handed out alone (ida). Lookups run under RCU; one writer at a time,
// serialised by the caller. Layers come from a per-tree free list filled by
// the pre-get calls, which may sleep, so allocation can run under a spinlock.
#pragma once
#include <orvane/types.h>
#include <orvane/bitops.h>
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
// ida_get_new_above where the quick form in line cannot serve.
[[nodiscard]] int ida_get_new_above_slow(struct ida *ida, int starting_id, int *p_id);

// The quick take: the id after the run of taken ids, when starting_id
// lies in that run and the id is still free in the leaf of the last
// allocation and would not fill it. False, with nothing changed, where it
// cannot serve.
static __always_inline bool ida_next_take(struct ida *ida, int starting_id, int *p_id)
{
	struct ida_leaf *leaf = ida->last_leaf;
	int id = ida->busy_to;
	u32 off = (u32)(id - ida->last_leaf_base);
	if (!(starting_id >= ida->busy_from && starting_id <= id && leaf && off < IDA_BITMAP_BITS &&
	      leaf->nr_busy + 1 < IDA_BITMAP_BITS))
		return false;
	u32 *word = &leaf->bitmap[off / 32];
	u32 bit = 1u << (off % 32);
	if (*word & bit)
		return false;
	*word |= bit;
	leaf->nr_busy++;
	*p_id = id;
	ida->busy_to = (id < 0x7ffffffe ? id : 0x7ffffffe) + 1;
	return true;
}

// The lowest free id at or above starting_id. In line: most allocations
// get it by the quick take, one bit to test, no search. An id that would
// fill the leaf takes the search, which marks the tree full there; a layer
// held in advance is given back out of line.
[[nodiscard]] static __always_inline int ida_get_new_above(struct ida *ida, int starting_id, int *p_id)
{
	if (!ida->idr.id_free_cnt && ida_next_take(ida, starting_id, p_id))
		return 0;
	return ida_get_new_above_slow(ida, starting_id, p_id);
}
[[nodiscard]] static __always_inline int ida_get_new(struct ida *ida, int *p_id)
{
	return ida_get_new_above(ida, 0, p_id);
}

// ida_get_new_above_n where the quick form in line cannot serve: a stretch
// at a time.
[[nodiscard]] int ida_get_new_above_n_runs(struct ida *ida, int starting_id, int *ids, unsigned int n,
					   unsigned int *got);

// The quick form for k ids after the run that lie in the last leaf within
// two of its words (a batch of up to 32), all free: a mask for each word.
// They run on from *p_first. False, with nothing changed, where it cannot
// serve.
static __always_inline bool ida_word_take_run(struct ida *ida, int starting_id, u32 k, int *p_first)
{
	struct ida_leaf *leaf = ida->last_leaf;
	int id = ida->busy_to;
	u32 off = (u32)(id - ida->last_leaf_base);
	if (!(k && k <= 32 && leaf && starting_id >= ida->busy_from && starting_id <= id && off < IDA_BITMAP_BITS &&
	      k <= IDA_BITMAP_BITS - off && leaf->nr_busy + (int)k < IDA_BITMAP_BITS && id < 0x7fffffff - 32))
		return false;
	u32 shift = off % 32;
	u32 *word = &leaf->bitmap[off / 32];
	u32 first = 32 - shift < k ? 32 - shift : k;
	u32 mask = u32_bit_run(shift, first);
	// The ids past the first word's end, at the start of the next (which
	// the leaf has: the stretch ends inside it).
	u32 rest = k - first;
	u32 next_mask = (1u << rest) - 1;
	if ((*word & mask) || (rest && (word[1] & next_mask)))
		return false;
	*word |= mask;
	if (rest)
		word[1] |= next_mask;
	leaf->nr_busy += (int)k;
	ida->busy_to = id + (int)k;
	*p_first = id;
	return true;
}

// The same, each id written out.
static __always_inline bool ida_word_take(struct ida *ida, int starting_id, u32 k, int *ids)
{
	int id;
	if (!ida_word_take_run(ida, starting_id, k, &id))
		return false;
	for (u32 j = 0; j < k; j++)
		ids[j] = id + (int)j;
	return true;
}

// k ids as ida_get_new_above_n would give them, where the quick form can
// serve them and they run on from *first; false, with nothing changed,
// otherwise.
static __always_inline bool ida_get_run_above(struct ida *ida, int starting_id, u32 k, int *first)
{
	return !ida->idr.id_free_cnt && ida_word_take_run(ida, starting_id, k, first);
}

// n ids as n calls of ida_get_new_above in turn would give them (each the
// lowest free one at or above starting_id); a free stretch in the leaf of
// the last allocation is taken together. On failure *got ids were taken.
// In line: most calls are served whole by a word or two of the last leaf,
// and the call's frame would cost more than that take.
[[nodiscard]] static __always_inline int ida_get_new_above_n(struct ida *ida, int starting_id, int *ids, unsigned int n,
						    unsigned int *got)
{
	if (!ida->idr.id_free_cnt && ida_word_take(ida, starting_id, n, ids)) {
		*got = n;
		return 0;
	}
	return ida_get_new_above_n_runs(ida, starting_id, ids, n, got);
}
void ida_remove(struct ida *ida, int id);
void ida_destroy(struct ida *ida);
[[nodiscard]] int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp_mask);
void ida_simple_remove(struct ida *ida, unsigned int id);

// Start-up: the layer cache.
void idr_cache_boot_init(void);
}
