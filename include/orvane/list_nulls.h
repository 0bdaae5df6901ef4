// include/orvane/list_nulls.h: hash chains whose end is a marker carrying a
// number instead of a null pointer. A lock-free reader whose node was moved
// to another chain meanwhile ends on that chain's marker and knows to start
// over. Markers have their low bit set; nodes are at least 2-byte aligned.
// A head of 0 is an empty chain whose marker is its own bucket's, so a
// table of them comes from cleared pages; a node never holds 0, the marker
// its bucket names is written at the first node linked there.
#pragma once
#include <orvane/types.h>
#include <orvane/kernel.h>
#include <orvane/rcupdate.h>

extern "C" {

struct hlist_nulls_node {
	struct hlist_nulls_node *next, **pprev;
};
struct hlist_nulls_head {
	struct hlist_nulls_node *first;
};

static inline struct hlist_nulls_node *nulls_marker(unsigned long value)
{
	return (struct hlist_nulls_node *)(1ul | (value << 1));
}
static inline bool is_a_nulls(const struct hlist_nulls_node *p) { return !p || ((unsigned long)p & 1); }
static inline unsigned long get_nulls_value(const struct hlist_nulls_node *p) { return (unsigned long)p >> 1; }
// Whether a walk that stopped at end (is_a_nulls) stopped in the chain of
// marker nulls: a 0 is only ever read from the walk's own head.
static inline bool hlist_nulls_ended_in(const struct hlist_nulls_node *end, unsigned long nulls)
{
	return !end || get_nulls_value(end) == nulls;
}

static inline void INIT_HLIST_NULLS_HEAD(struct hlist_nulls_head *h, unsigned long nulls)
{
	h->first = nulls_marker(nulls);
}
static inline bool hlist_nulls_unhashed(const struct hlist_nulls_node *n) { return !n->pprev; }
static inline bool hlist_nulls_empty(const struct hlist_nulls_head *h) { return is_a_nulls(READ_ONCE(h->first)); }

// Publishes n at the head of the chain of marker nulls; readers may be
// walking the chain.
static inline void hlist_nulls_add_head_rcu(struct hlist_nulls_node *n, struct hlist_nulls_head *h,
					    unsigned long nulls)
{
	struct hlist_nulls_node *first = h->first;
	n->next = first ? first : nulls_marker(nulls);
	n->pprev = &h->first;
	rcu_assign_pointer(h->first, n);
	if (!is_a_nulls(first))
		first->pprev = &n->next;
}

// Unlinks n; its next stays valid for a reader standing on it.
static inline void __hlist_nulls_del(struct hlist_nulls_node *n)
{
	struct hlist_nulls_node *next = n->next, **pprev = n->pprev;
	WRITE_ONCE(*pprev, next);
	if (!is_a_nulls(next))
		next->pprev = pprev;
}
static inline void hlist_nulls_del_init_rcu(struct hlist_nulls_node *n)
{
	if (!hlist_nulls_unhashed(n)) {
		__hlist_nulls_del(n);
		n->pprev = nullptr;
	}
}
}

#define hlist_nulls_entry(ptr, type, member) container_of(ptr, type, member)

// Walks a chain to its marker, leaving pos on the marker at the end.
#define hlist_nulls_for_each_entry_rcu(tpos, pos, head, member)                                               \
	for ((pos) = rcu_dereference((head)->first);                                                           \
	     !is_a_nulls(pos) && ({ (tpos) = hlist_nulls_entry(pos, __typeof__(*(tpos)), member); true; });     \
	     (pos) = rcu_dereference((pos)->next))
#define hlist_nulls_for_each_entry(tpos, pos, head, member)                                                   \
	for ((pos) = (head)->first;                                                                             \
	     !is_a_nulls(pos) && ({ (tpos) = hlist_nulls_entry(pos, __typeof__(*(tpos)), member); true; });     \
	     (pos) = (pos)->next)
