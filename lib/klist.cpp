// Klists: reference-counted list nodes that iterators can stand on while
// the nodes are deleted.
#include <orvane/klist.h>
#include <orvane/bug.h>
#include <orvane/export.h>

#include <orvane/sched.h>


namespace {

constexpr unsigned long KNODE_DEAD = 1;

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
	return (struct klist *)((unsigned long)n->n_klist & ~KNODE_DEAD);
}

bool knode_dead(struct klist_node *n)
{
	return (unsigned long)n->n_klist & KNODE_DEAD;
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
	n->n_klist = (void *)((unsigned long)n->n_klist | KNODE_DEAD);
}

void klist_node_init(struct klist *k, struct klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_init(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

void klist_release(struct kref *kref)
{
	struct klist_node *n = container_of(kref, struct klist_node, n_ref);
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

int klist_dec_and_del(struct klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

void klist_node_put(struct klist_node *n, bool kill)
{
	struct klist *k = knode_klist(n);
	void (*put)(struct klist_node *) = k->put;

	spin_lock(&k->k_lock);
	if (kill)
		knode_kill(n);
	if (!klist_dec_and_del(n))
		put = nullptr;
	spin_unlock(&k->k_lock);
	if (put)
		put(n);
}

struct klist_node *to_klist_node(struct list_head *l)
{
	return container_of(l, struct klist_node, n_node);
}

} // namespace

extern "C" {

void klist_init(struct klist *k, void (*get)(struct klist_node *), void (*put)(struct klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}
EXPORT_SYMBOL(klist_init);

void klist_add_head(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard guard(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}
EXPORT_SYMBOL(klist_add_head);

void klist_add_tail(struct klist_node *n, struct klist *k)
{
	klist_node_init(k, n);
	spin_guard guard(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}
EXPORT_SYMBOL(klist_add_tail);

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
		kref_get(&n->n_ref);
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
{
	struct klist *k = i->i_klist;
	void (*put)(struct klist_node *) = k->put;
	struct klist_node *last = i->i_cur;
	struct list_head *next;

	spin_lock(&k->k_lock);
	if (last) {
		next = last->n_node.next;
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		next = k->k_list.next;
	}

	i->i_cur = nullptr;
	while (next != &k->k_list) {
		struct klist_node *n = to_klist_node(next);
		if (!knode_dead(n)) {
			kref_get(&n->n_ref);
			i->i_cur = n;
			break;
		}
		next = n->n_node.next;
	}
	spin_unlock(&k->k_lock);

	if (put && last)
		put(last);
	return i->i_cur;
}
EXPORT_SYMBOL(klist_next);

}
