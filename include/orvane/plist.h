// include/orvane/plist.h: priority-sorted lists. Every node is on the node
// list in ascending priority (FIFO among equals); the first node of each
// priority is also on the priority list, so an insertion walks one entry per
// distinct priority. No locking: callers serialise.
#pragma once
#include <orvane/list.h>

extern "C" {

struct prio_list_node {
	int prio;
	struct list_head prio_list; // linked only while first of its priority
	struct list_head node_list;
};

struct prio_list_head {
	struct list_head prio_list;
	struct list_head node_list;
};

void prio_list_add(struct prio_list_node *node, struct prio_list_head *head);
void prio_list_remove(struct prio_list_node *node, struct prio_list_head *head);
}

static inline void prio_list_head_init(struct prio_list_head *head)
{
	INIT_LIST_HEAD(&head->prio_list);
	INIT_LIST_HEAD(&head->node_list);
}
static inline void prio_list_node_init(struct prio_list_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}
static inline bool prio_list_empty(const struct prio_list_head *head) { return list_empty(&head->node_list); }
static inline bool prio_list_node_empty(const struct prio_list_node *node) { return list_empty(&node->node_list); }
// The node with the smallest priority value, or null.
static inline struct prio_list_node *prio_list_first(const struct prio_list_head *head)
{
	if (list_empty(&head->node_list))
		return nullptr;
	return list_first_entry(&head->node_list, struct prio_list_node, node_list);
}
