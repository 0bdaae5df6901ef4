// Managed device resources: records on a device's list released on detach
// in reverse order, groups of them, and managed memory.
#include "base.h"
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {

// Records are told apart by their release function, so each of these must
// keep an address of its own: the distinct bodies keep identical-code
// folding from merging them.
void group_open_release(struct device *, void *) { distinct_body("devres group open"); }
void group_close_release(struct device *, void *) { distinct_body("devres group close"); }

struct devres *node_to_devres(struct devres_node *n) { return container_of(n, struct devres, node); }
struct devres *payload_to_devres(void *res) { return (struct devres *)((u8 *)res - offsetof(struct devres, data)); }

struct devres_group *node_to_group(struct devres_node *node)
{
	if (node->release == group_open_release)
		return container_of(node, struct devres_group, open);
	if (node->release == group_close_release)
		return container_of(node, struct devres_group, close);
	return nullptr;
}

bool node_listed(struct devres_node *n) { return !list_empty(&n->entry); }

void add_node(struct device *dev, struct devres_node *node)
{
	BUG_ON(node_listed(node));
	list_add_tail(&node->entry, &dev->devres_head);
}

struct devres *find_dr(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		struct devres *dr = node_to_devres(node);
		if (node->release != release)
			continue;
		if (match && !match(dev, dr->data, match_data))
			continue;
		return dr;
	}
	return nullptr;
}

// The group of that id, or the newest open one when id is null.
struct devres_group *find_group(struct device *dev, void *id)
{
	struct devres_node *node;
	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		if (node->release != group_open_release)
			continue;
		struct devres_group *grp = container_of(node, struct devres_group, open);
		if (id) {
			if (grp->id == id)
				return grp;
		} else if (!node_listed(&grp->close)) {
			return grp;
		}
	}
	return nullptr;
}

// Moves the records of [first, end) to todo and the markers of groups that
// lie wholly inside the range with them; answers the records moved.
int remove_nodes(struct device *dev, struct list_head *first, struct list_head *end, struct list_head *todo)
{
	int cnt = 0, nr_groups = 0;
	struct list_head *cur = first;
	while (cur != end) {
		struct devres_node *node = container_of(cur, struct devres_node, entry);
		cur = cur->next;
		struct devres_group *grp = node_to_group(node);
		if (grp) {
			grp->color = 0;
			nr_groups++;
		} else {
			if (first == &node->entry)
				first = first->next;
			list_move_tail(&node->entry, todo);
			cnt++;
		}
	}
	if (!nr_groups)
		return cnt;

	cur = first;
	while (cur != end) {
		struct devres_node *node = container_of(cur, struct devres_node, entry);
		cur = cur->next;
		struct devres_group *grp = node_to_group(node);
		BUG_ON(!grp || !node_listed(&grp->open));
		grp->color++;
		if (!node_listed(&grp->close))
			grp->color++;
		BUG_ON(grp->color <= 0 || grp->color > 2);
		if (grp->color == 2) {
			list_move_tail(&grp->open.entry, todo);
			list_del_init(&grp->close.entry);
		}
	}
	return cnt;
}

// Releases what remove_nodes gathered, newest first, without the lock.
void release_todo(struct device *dev, struct list_head *todo)
{
	while (!list_empty(todo)) {
		struct devres_node *node = list_last_entry(todo, struct devres_node, entry);
		list_del(&node->entry);
		struct devres_group *grp = node_to_group(node);
		if (grp) {
			kfree(grp);
		} else {
			struct devres *dr = node_to_devres(node);
			node->release(dev, dr->data);
			kfree(dr);
		}
	}
}

void devm_kzalloc_release(struct device *, void *) { distinct_body("devres memory"); }

int devm_kzalloc_match(struct device *, void *res, void *data) { return res == data; }

} // namespace

extern "C" {

void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp)
{
	auto *dr = (struct devres *)kzalloc(sizeof(struct devres) + size, gfp);
	if (!dr)
		return nullptr;
	INIT_LIST_HEAD(&dr->node.entry);
	dr->node.release = release;
	return dr->data;
}
EXPORT_SYMBOL(devres_alloc);

void devres_free(void *res)
{
	if (!res)
		return;
	struct devres *dr = payload_to_devres(res);
	BUG_ON(node_listed(&dr->node));
	kfree(dr);
}
EXPORT_SYMBOL(devres_free);

void devres_add(struct device *dev, void *res)
{
	struct devres *dr = payload_to_devres(res);
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_node(dev, &dr->node);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}
EXPORT_SYMBOL(devres_add);

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}
EXPORT_SYMBOL(devres_find);

void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data)
{
	struct devres *new_dr = payload_to_devres(new_res);
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, new_dr->node.release, match, match_data);
	if (!dr) {
		add_node(dev, &new_dr->node);
		dr = new_dr;
		new_dr = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	if (new_dr)
		devres_free(new_res);
	return dr->data;
}
EXPORT_SYMBOL(devres_get);

void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres *dr = find_dr(dev, release, match, match_data);
	if (dr)
		list_del_init(&dr->node.entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return dr ? dr->data : nullptr;
}
EXPORT_SYMBOL(devres_remove);

int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}
EXPORT_SYMBOL(devres_destroy);

void *devres_open_group(struct device *dev, void *id, gfp_t gfp)
{
	auto *grp = (struct devres_group *)kzalloc(sizeof(struct devres_group), gfp);
	if (!grp)
		return nullptr;
	grp->open.release = group_open_release;
	grp->close.release = group_close_release;
	INIT_LIST_HEAD(&grp->open.entry);
	INIT_LIST_HEAD(&grp->close.entry);
	grp->id = id ? id : grp;
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	add_node(dev, &grp->open);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return grp->id;
}
EXPORT_SYMBOL(devres_open_group);

void devres_close_group(struct device *dev, void *id)
{
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp)
		add_node(dev, &grp->close);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	WARN_ON(!grp);
}
EXPORT_SYMBOL(devres_close_group);

void devres_remove_group(struct device *dev, void *id)
{
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (grp) {
		list_del_init(&grp->open.entry);
		list_del_init(&grp->close.entry);
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	kfree(grp);
	WARN_ON(!grp);
}
EXPORT_SYMBOL(devres_remove_group);

int devres_release_group(struct device *dev, void *id)
{
	u32 flags;
	spin_lock_irqsave(&dev->devres_lock, flags);
	struct devres_group *grp = find_group(dev, id);
	if (!grp) {
		spin_unlock_irqrestore(&dev->devres_lock, flags);
		WARN_ON(1);
		return 0;
	}
	struct list_head *first = &grp->open.entry;
	struct list_head *end = node_listed(&grp->close) ? grp->close.entry.next : &dev->devres_head;
	LIST_HEAD(todo);
	int cnt = remove_nodes(dev, first, end, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	release_todo(dev, &todo);
	return cnt;
}
EXPORT_SYMBOL(devres_release_group);

int devres_release_on_detach(struct device *dev)
{
	if (WARN_ON(dev->devres_head.next == nullptr))
		return -ENODEV;
	u32 flags;
	LIST_HEAD(todo);
	spin_lock_irqsave(&dev->devres_lock, flags);
	int cnt = remove_nodes(dev, dev->devres_head.next, &dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	release_todo(dev, &todo);
	return cnt;
}

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	void *p = devres_alloc(devm_kzalloc_release, size, gfp);
	if (p)
		devres_add(dev, p);
	return p;
}
EXPORT_SYMBOL(devm_kzalloc);

void devm_kfree(struct device *dev, void *p)
{
	int rc = devres_destroy(dev, devm_kzalloc_release, devm_kzalloc_match, p);
	WARN_ON(rc);
}
EXPORT_SYMBOL(devm_kfree);

}
