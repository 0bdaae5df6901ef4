// Klists: reference-counted list nodes that iterators can stand on while
// the nodes are deleted.
#include <orvane/klist.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/spinlock_debug.h>

#include <orvane/sched.h>


namespace {

struct klist_remove_wait {
	struct list_head list;
	struct klist_node *node;
	struct task_struct *process;
	int woken;
};

LIST_HEAD(klist_remove_waiters);
DEFINE_SPINLOCK(klist_remove_lock);

struct klist *knode_klist(struct klist_node *n)
{
	return (struct klist *)((unsigned long)n->n_klist & ~KLIST_NODE_DEAD);
}

void knode_set_klist(struct klist_node *n, struct klist *k)
{
	n->n_klist = k;
	// A list pointer with the dead bit set cannot be a real list.
	WARN_ON(knode_dead(n));
}

void knode_kill(struct klist_node *n)
{
	WARN_ON(knode_dead(n));
	n->n_klist = (void *)((unsigned long)n->n_klist | KLIST_NODE_DEAD);
}

// A node not yet on its list: nobody else sees it, so its count is a plain
// store. Its links are left to the add that follows, which writes both.
void klist_node_init(struct klist *k, struct klist_node *n)
{
	atomic_set(&n->n_ref.refcount, 1);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

noinline void klist_release(struct klist_node *n)
{
	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	spin_lock(&klist_remove_lock);
	struct klist_remove_wait *w, *tmp;
	list_for_each_entry_safe(w, tmp, &klist_remove_waiters, list) {
		if (w->node != n)
			continue;
		list_del(&w->list);
		w->woken = 1;
		smp_mb();
		wake_up_process(w->process);
	}
	spin_unlock(&klist_remove_lock);
	n->n_klist = nullptr;
}

// The node references, with the list's lock held (or, for the iterator's
// start, on a node the caller pins): a kref's get and put in line, atomic
// but without barriers of their own, which the lock's hold orders.
__always_inline void knode_get(struct klist_node *n)
{
	kref_get_inline(&n->n_ref);
}

// True when that was the last reference; the caller releases the node.
__always_inline bool knode_put_last(struct klist_node *n)
{
	return __atomic_sub_fetch(&n->n_ref.refcount.counter, 1, __ATOMIC_RELAXED) == 0;
}

void klist_node_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	spin_lock_inline(&k->k_lock);
	if (kill)
		knode_kill(n);
	bool released = knode_put_last(n);
	if (released)
		klist_release(n);
	spin_unlock_inline(&k->k_lock);
	if (released && put)
		put(n);
}

struct klist_node *to_klist_node(struct list_head *l)
{
	return container_of(l, struct klist_node, n_node);
}

// The first live node from next on, referenced, or null at the list's end.
__always_inline struct klist_node *klist_first_live(struct klist *k, struct list_head *next)
{
	for (; next != &k->k_list; next = next->next) {
		struct klist_node *n = to_klist_node(next);
		if (!knode_dead(n)) {
			knode_get(n);
			return n;
		}
	}
	return nullptr;
}

// The rest of a step whose drop was the last reference of the node it
// left (a node deleted under the iterator): comes with k_lock held and
// lets it go.
noinline struct klist_node *klist_next_released(struct klist_iter *i, struct klist_node *last,
					       struct list_head *next)
	// called with k_lock held; releases it
	NO_THREAD_SAFETY_ANALYSIS
{
	struct klist *k = i->i_klist;
	klist_release(last);
	struct klist_node *cur = klist_first_live(k, next);
	i->i_cur = cur;
	spin_unlock_inline(&k->k_lock);
	if (k->put)
		k->put(last);
	return cur;
}

} // namespace

extern "C" {

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	klist_init_inline(k, get, put);
}
EXPORT_SYMBOL(klist_init);

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_lock_inline(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
	spin_unlock_inline(&k->k_lock);
}
EXPORT_SYMBOL(klist_add_head);

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_lock_inline(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
	spin_unlock_inline(&k->k_lock);
}
EXPORT_SYMBOL(klist_add_tail);

bool klist_add_tail_unless(struct klist_node *n, struct klist *k, const u32 *veto)
{
	spin_lock_inline(&k->k_lock);
	bool add = !*veto;
	if (add) {
		// The get runs under the lock here: the list's callbacks only count.
		klist_node_init(k, n);
		list_add_tail(&n->n_node, &k->k_list);
	}
	spin_unlock_inline(&k->k_lock);
	return add;
}
EXPORT_SYMBOL(klist_add_tail_unless);

bool klist_add_tail_n_unless(struct klist_node *const *nodes, size_t n, struct klist *k, const u32 *veto)
{
	spin_lock_inline(&k->k_lock);
	bool add = !*veto;
	if (add && n) {
		// Each node linked after the one before, the run's ends to the
		// list once.
		struct list_head *prev = k->k_list.prev;
		for (size_t i = 0; i < n; i++) {
			struct klist_node *node = nodes[i];
			klist_node_init(k, node);
			node->n_node.prev = prev;
			prev->next = &node->n_node;
			prev = &node->n_node;
		}
		prev->next = &k->k_list;
		k->k_list.prev = prev;
	}
	spin_unlock_inline(&k->k_lock);
	return add;
}
EXPORT_SYMBOL(klist_add_tail_n_unless);

void klist_add_after(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_guard guard(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}
EXPORT_SYMBOL(klist_add_after);

void klist_add_before(struct klist_node *n, struct klist_node *pos)
{
	struct klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_guard guard(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}
EXPORT_SYMBOL(klist_add_before);

void klist_del(struct klist_node *n)
{
	klist_node_put(n, true);
}
EXPORT_SYMBOL(klist_del);

void klist_remove(struct klist_node *n)
{
	struct klist_remove_wait waiter;
	waiter.node = n;
	waiter.process = current;
	waiter.woken = 0;
	spin_lock(&klist_remove_lock);
	list_add(&waiter.list, &klist_remove_waiters);
	spin_unlock(&klist_remove_lock);

	klist_del(n);

	for (;;) {
		set_task_state(waiter.process, TASK_UNINTERRUPTIBLE);
		smp_mb();
		if (READ_ONCE(waiter.woken))
			break;
		schedule();
	}
	set_task_state(waiter.process, TASK_RUNNING);
}
EXPORT_SYMBOL(klist_remove);

int klist_node_attached(struct klist_node *n)
{
	return n->n_klist != nullptr;
}
EXPORT_SYMBOL(klist_node_attached);

void klist_iter_init_node(struct klist *k, struct klist_iter *i, struct klist_node *n)
{
	i->i_klist = k;
	i->i_cur = n;
	if (n)
		knode_get(n);
}
EXPORT_SYMBOL(klist_iter_init_node);

void klist_iter_init(struct klist *k, struct klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}
EXPORT_SYMBOL(klist_iter_init);

void klist_iter_exit(struct klist_iter *i)
{
	if (i->i_cur) {
		klist_node_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}
EXPORT_SYMBOL(klist_iter_exit);

struct klist_node *klist_next(struct klist_iter *i)
	// the out-of-line step releases the lock on its path
	NO_THREAD_SAFETY_ANALYSIS
{
	struct klist *k = i->i_klist;
	struct klist_node *last = i->i_cur;
	struct list_head *next;

	// A step of a walk: the lock and both references in line; a step
	// that releases the node it leaves goes on out of line.
	spin_lock_inline(&k->k_lock);
	if (last) {
		next = last->n_node.next;
		if (knode_put_last(last))
			return klist_next_released(i, last, next);
	} else {
		next = k->k_list.next;
	}
	struct klist_node *cur = klist_first_live(k, next);
	i->i_cur = cur;
	spin_unlock_inline(&k->k_lock);
	return cur;
}
EXPORT_SYMBOL(klist_next);

}
