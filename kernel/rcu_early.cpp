// Read-copy-update before the real grace-period machinery exists: callbacks
// wait on a list until rcu_barrier (or synchronize_rcu) runs them. Nothing
// sleeps inside a read-side section and there is one processor, so any
// caller of these, outside a read-side section, is past a grace period.
#include <orvane/rcupdate.h>
#include <orvane/irqflags.h>

static struct rcu_head *rcu_pending_head;
static struct rcu_head **rcu_pending_tail = &rcu_pending_head;

extern "C" void call_rcu(struct rcu_head *head, void (*func)(struct rcu_head *head))
{
	irqsave_scope irq;
	head->func = func;
	head->next = nullptr;
	*rcu_pending_tail = head;
	rcu_pending_tail = &head->next;
}

extern "C" void rcu_barrier(void)
{
	for (;;) {
		struct rcu_head *list;
		{
			irqsave_scope irq;
			list = rcu_pending_head;
			rcu_pending_head = nullptr;
			rcu_pending_tail = &rcu_pending_head;
		}
		if (!list)
			return;
		while (list) {
			struct rcu_head *next = list->next;
			list->func(list);
			list = next;
		}
	}
}

extern "C" void synchronize_rcu(void)
{
	rcu_barrier();
}
