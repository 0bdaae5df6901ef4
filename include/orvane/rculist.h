// include/orvane/rculist.h: hash-list changes that lock-free readers may
// watch: a node is published only once it is whole, and a removed node
// keeps its forward link so that a reader standing on it walks on.
#pragma once
#include <orvane/list.h>
#include <orvane/rcupdate.h>

static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	if (first)
		first->pprev = &n->next;
	rcu_assign_pointer(h->first, n);
}
static inline void hlist_del_rcu(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	WRITE_ONCE(*n->pprev, next);
	if (next)
		next->pprev = n->pprev;
	n->pprev = (struct hlist_node **)LIST_POISON2;
}
// new_node takes old_node's place in its chain.
static inline void hlist_replace_rcu(struct hlist_node *old_node, struct hlist_node *new_node)
{
	struct hlist_node *next = old_node->next;
	new_node->next = next;
	new_node->pprev = old_node->pprev;
	rcu_assign_pointer(*new_node->pprev, new_node);
	if (next)
		next->pprev = &new_node->next;
	old_node->pprev = (struct hlist_node **)LIST_POISON2;
}
// Readers, under rcu_read_lock: pos is each entry of the chain.
#define hlist_for_each_entry_rcu(pos, head, member) \
	for (struct hlist_node *__hn = rcu_dereference((head)->first); \
	     __hn && ((pos = hlist_entry(__hn, __typeof__(*pos), member)), 1); __hn = rcu_dereference(__hn->next))
