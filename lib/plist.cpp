// Priority-sorted lists: see include/orvane/plist.h for the two-list layout.
#include <orvane/plist.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" void prio_list_add(struct prio_list_node *node, struct prio_list_head *head)
{
	struct prio_list_node *iter;

	// Adding a node that is still linked would corrupt both lists.
	if (WARN_ON(!list_empty(&node->node_list) || !list_empty(&node->prio_list)))
		return;

	list_for_each_entry(iter, &head->prio_list, prio_list) {
		if (node->prio < iter->prio) {
			list_add_tail(&node->prio_list, &iter->prio_list);
			list_add_tail(&node->node_list, &iter->node_list);
			return;
		}
		if (node->prio == iter->prio) {
			// After every node of this priority: before the next group's head.
			struct list_head *next = iter->prio_list.next;
			struct list_head *before = next == &head->prio_list
				? &head->node_list
				: &list_entry(next, struct prio_list_node, prio_list)->node_list;
			list_add_tail(&node->node_list, before);
			return;
		}
	}
	list_add_tail(&node->prio_list, &head->prio_list);
	list_add_tail(&node->node_list, &head->node_list);
}
EXPORT_SYMBOL(prio_list_add);

extern "C" void prio_list_remove(struct prio_list_node *node, struct prio_list_head *head)
{
	if (!list_empty(&node->prio_list)) {
		// A group head hands its place to the node after it, when that node
		// is of the same priority (not yet on the priority list).
		if (node->node_list.next != &head->node_list) {
			struct prio_list_node *next =
				list_entry(node->node_list.next, struct prio_list_node, node_list);
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}
EXPORT_SYMBOL(prio_list_remove);
