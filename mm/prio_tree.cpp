// The areas of a file in its priority search tree. Areas with the same
// offset interval (a parent's and its children's after fork) share one tree
// node: the node's area points at its first alias (head), which points back
// and chains the other aliases on its list. Callers hold the mapping's
// i_mmap lock. Also: kernel threads borrowing a user address space.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/prio_tree.h>
#include <orvane/list.h>
#include <orvane/bug.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/mm_lifetime.h>
#include <asm/mmu_context.h>

static inline struct prio_search_node *area_node(struct vm_area_struct *vma)
{
	// The library only touches the three link words of an area's node.
	return reinterpret_cast<struct prio_search_node *>(&vma->shared.prio_tree_node);
}
static inline struct vm_area_struct *node_area(struct prio_search_node *node)
{
	return reinterpret_cast<struct vm_area_struct *>(reinterpret_cast<char *>(node) -
							 __builtin_offsetof(struct vm_area_struct, shared));
}
static inline unsigned long area_last(const struct vm_area_struct *vma)
{
	return vma->vm_pgoff + ((vma->vm_end - vma->vm_start) >> PAGE_SHIFT) - 1;
}

extern "C" {

void vma_prio_tree_area(const struct prio_search_node *node, unsigned long *start, unsigned long *end,
			unsigned long *pgoff)
{
	const auto *vma = node_area(const_cast<struct prio_search_node *>(node));
	*start = vma->vm_start;
	*end = vma->vm_end;
	*pgoff = vma->vm_pgoff;
}

void vma_prio_tree_link_alias(struct vm_area_struct *vma, struct vm_area_struct *old)
{
	BUG_ON(vma->vm_pgoff != old->vm_pgoff);
	BUG_ON(area_last(vma) != area_last(old));

	vma->shared.vm_set.head = nullptr;
	vma->shared.vm_set.parent = nullptr;

	if (!old->shared.vm_set.parent) {
		// old is an alias itself: join its list right after it.
		list_add(&vma->shared.vm_set.list, &old->shared.vm_set.list);
	} else if (old->shared.vm_set.head) {
		list_add_tail(&vma->shared.vm_set.list, &old->shared.vm_set.head->shared.vm_set.list);
	} else {
		INIT_LIST_HEAD(&vma->shared.vm_set.list);
		vma->shared.vm_set.head = old;
		old->shared.vm_set.head = vma;
	}
}

void vma_tree_insert(struct vm_area_struct *vma, struct prio_search_root *root)
{
	vma->shared.vm_set.head = nullptr;
	struct prio_search_node *ptr = prio_node_insert(root, area_node(vma));
	if (ptr != area_node(vma))
		vma_prio_tree_link_alias(vma, node_area(ptr));
}

void vma_tree_remove(struct vm_area_struct *vma, struct prio_search_root *root)
{
	if (!vma->shared.vm_set.head) {
		if (!vma->shared.vm_set.parent)
			list_del_init(&vma->shared.vm_set.list);
		else
			prio_node_remove(root, area_node(vma));
		return;
	}

	BUG_ON(vma->shared.vm_set.head->shared.vm_set.head != vma);
	if (vma->shared.vm_set.parent) {
		// A tree node with aliases: its first alias takes its place.
		struct vm_area_struct *head = vma->shared.vm_set.head;
		struct list_head *rest = &head->shared.vm_set.list;
		struct vm_area_struct *new_head = nullptr;
		if (!list_empty(rest)) {
			new_head = container_of(rest->next, struct vm_area_struct, shared.vm_set.list);
			list_del_init(&new_head->shared.vm_set.list);
		}
		prio_node_replace(root, area_node(vma), area_node(head));
		head->shared.vm_set.head = new_head;
		if (new_head)
			new_head->shared.vm_set.head = head;
	} else {
		// The first alias: the next one on its list becomes first.
		struct vm_area_struct *node = vma->shared.vm_set.head;
		struct list_head *rest = &vma->shared.vm_set.list;
		if (!list_empty(rest)) {
			auto *new_head = container_of(rest->next, struct vm_area_struct, shared.vm_set.list);
			list_del_init(&vma->shared.vm_set.list);
			node->shared.vm_set.head = new_head;
			new_head->shared.vm_set.head = node;
		} else {
			node->shared.vm_set.head = nullptr;
		}
	}
}

struct vm_area_struct *vma_tree_next(struct vm_area_struct *vma, struct prio_search_iter *iter)
{
	if (!vma) {
		struct prio_search_node *ptr = prio_iter_next(iter);
		return ptr ? node_area(ptr) : nullptr;
	}
	if (vma->shared.vm_set.parent) {
		if (vma->shared.vm_set.head)
			return vma->shared.vm_set.head;
	} else {
		auto *next = container_of(vma->shared.vm_set.list.next, struct vm_area_struct, shared.vm_set.list);
		if (!next->shared.vm_set.head)
			return next;
	}
	struct prio_search_node *ptr = prio_iter_next(iter);
	return ptr ? node_area(ptr) : nullptr;
}

void kthread_adopt_user_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	struct mm_struct *active = tsk->active_addr_space;
	if (active != mm) {
		atomic_inc(&mm->mm_refs);
		tsk->active_addr_space = mm;
	}
	tsk->addr_space = mm;
	// The page directory the miss handlers walk, and the MMU context.
	sched_mm_activate(active, tsk);
	spin_unlock(&tsk->alloc_lock);
	if (active != mm && active)
		mmdrop(active);
}

void kthread_drop_user_mm(struct mm_struct *)
{
	struct task_struct *tsk = current;
	spin_lock(&tsk->alloc_lock);
	tsk->addr_space = nullptr;
	spin_unlock(&tsk->alloc_lock);
}

}
