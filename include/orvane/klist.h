// include/orvane/klist.h: lists whose members may be removed while others
// walk them. An iterator pins the node it stands on; a deleted node is only
// marked dead and stays linked until its last reference goes.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/kref.h>

extern "C" {

struct klist_node;

struct klist {
	spinlock_t k_lock;
	struct list_head k_list;
	void (*get)(struct klist_node *n);
	void (*put)(struct klist_node *n);
};

struct klist_node {
	void *n_klist; // the owning klist; bit 0 marks the node dead
	struct list_head n_node;
	struct kref n_ref;
};
#define KLIST_NODE_DEAD 1ul

// Whether the node was removed from its list (it stays linked while held).
static inline bool knode_dead(const struct klist_node *n)
{
	return (unsigned long)n->n_klist & KLIST_NODE_DEAD;
}

struct klist_iter {
	struct klist *i_klist;
	struct klist_node *i_cur;
};

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *));
// klist_init in line, for records that set up a list each as they are made.
static inline void klist_init_inline(struct klist *k, void (*get)(struct klist_node *),
				     void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}
void klist_add_head(struct klist_node *n, struct klist *k);
void klist_add_tail(struct klist_node *n, struct klist *k);
// klist_add_tail unless *veto reads non-zero under the list's lock (the
// node is then left as it was); true when added.
bool klist_add_tail_unless(struct klist_node *n, struct klist *k, const u32 *veto);
// The n nodes on the end in their order, in one hold of the lock, unless
// *veto: all or none.
bool klist_add_tail_n_unless(struct klist_node *const *nodes, size_t n, struct klist *k, const u32 *veto);
void klist_add_after(struct klist_node *n, struct klist_node *pos);
void klist_add_before(struct klist_node *n, struct klist_node *pos);
void klist_del(struct klist_node *n);
// Deletes and sleeps until the node is unlinked.
void klist_remove(struct klist_node *n);
int klist_node_attached(struct klist_node *n);
void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n);
void klist_iter_init(struct klist *k, struct klist_iter *i);
struct klist_node *klist_next(struct klist_iter *i);
void klist_iter_exit(struct klist_iter *i);

}

// The first live node match accepts, searched with the list's lock held
// throughout instead of pinning and dropping each node passed: match must
// not sleep or take the lock. take, under the lock too, pins on the node
// found what the caller needs of it. Null when none matches. Both in line:
// a search's test is mostly a load and a compare.
template <typename Match, typename Take>
inline struct klist_node *klist_search(struct klist *k, Match match, Take take)
{
	spin_guard guard(&k->k_lock);
	for (struct list_head *pos = k->k_list.next; pos != &k->k_list; pos = pos->next) {
		struct klist_node *n = container_of(pos, struct klist_node, n_node);
		if (match(n) && !knode_dead(n)) {
			take(n);
			return n;
		}
	}
	return nullptr;
}
