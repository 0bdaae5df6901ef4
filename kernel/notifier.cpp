// Notifier chains. All four kinds share one ordered insert, one removal and
// one walk; they differ in what they hold around them.
#include <orvane/notifier.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/rcupdate.h>
#include <orvane/bug.h>
#include <orvane/startup.h>
#include <orvane/vmalloc.h>
#include <orvane/timer.h>
#include <orvane/completion.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/jiffies.h>

namespace {

// Equal priorities run in registration order: go past every block whose
// priority is at least ours. The block's next is set before it is
// published, for walkers that take no lock.
int notifier_chain_register(struct notifier **nl, struct notifier *n)
{
	// nl is the address of a link, so the head needs no special case. Adding priority 5 to a chain
	// of 10, 5, 0 passes 10 and 5 and stops at the link to 0. The block must not be on the chain
	// already: the walk could pass the block itself and link it to itself.
	while (*nl && (*nl)->priority >= n->priority)
		nl = &(*nl)->next;
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_cond_register(struct notifier **nl, struct notifier *n)
{
	// A block already present counts as success, and the caller cannot tell the two apart. The
	// search and the insert are one step only under the caller's lock.
	for (struct notifier *p = *nl; p; p = p->next)
		if (p == n)
			return 0;
	return notifier_chain_register(nl, n);
}

int notifier_chain_unregister(struct notifier **nl, struct notifier *n)
{
	for (; *nl; nl = &(*nl)->next)
		if (*nl == n) {
			// The removed block keeps its own next, so a walker standing on it still reaches the
			// rest of the chain. For that reason it must stay intact until such walkers are done.
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
	return -ENOENT;
}

// The next block is read before the call, so a callback may take itself off.
int notifier_chain_run(struct notifier **nl, unsigned long event, void *data, int nr_to_call,
		       int *nr_calls)
{
	// Also the result when the chain is empty or nr_to_call is 0.
	int ret = NOTIFY_DONE;
	struct notifier *nb = rcu_dereference(*nl);

	// Callers without a limit pass -1, which counts down away from zero, so the end of the chain
	// stops the walk.
	while (nb && nr_to_call) {
		struct notifier *next = rcu_dereference(nb->next);
		ret = nb->notifier_call(nb, event, data);
		// Only ever added to, so the caller sets the starting value. The callback that stops the
		// walk is counted too.
		if (nr_calls)
			(*nr_calls)++;
		// The last callback run decides the result; what earlier ones returned is overwritten.
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next;
		nr_to_call--;
	}
	return ret;
}

} // namespace

extern "C" {

int raw_notifier_chain_register(struct raw_notifier_chain *nh, struct notifier *n)
{
	// The raw kind takes no lock at all: callers must keep registration, removal and walks from
	// clashing.
	return notifier_chain_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_chain_register);

int raw_notifier_chain_unregister(struct raw_notifier_chain *nh, struct notifier *n)
{
	return notifier_chain_unregister(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_chain_unregister);

int __raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long val, void *v, int nr_to_call,
			      int *nr_calls)
{
	return notifier_chain_run(&nh->head, val, v, nr_to_call, nr_calls);
}
EXPORT_SYMBOL_GPL(__raw_notifier_call_chain);

int raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long val, void *v)
{
	return __raw_notifier_call_chain(nh, val, v, -1, nullptr);
}
EXPORT_SYMBOL_GPL(raw_notifier_call_chain);

int atomic_notifier_chain_register(struct atomic_notifier_chain *nh, struct notifier *n)
{
	// Keeps registrars apart from each other only; walkers do not take this lock.
	spin_irqsave_guard guard(&nh->lock);
	return notifier_chain_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(atomic_notifier_chain_register);

int atomic_notifier_chain_unregister(struct atomic_notifier_chain *nh, struct notifier *n)
{
	int ret;
	{
		// The inner block drops the lock before the wait below, which sleeps and so must not run
		// with a spinlock held and interrupts off. Removal therefore needs a context that may
		// sleep.
		spin_irqsave_guard guard(&nh->lock);
		ret = notifier_chain_unregister(&nh->head, n);
	}
	// Walkers hold no lock: wait them out, found or not.
	synchronize_sched();
	return ret;
}
EXPORT_SYMBOL_GPL(atomic_notifier_chain_unregister);

int __atomic_notifier_call_chain(struct atomic_notifier_chain *nh, unsigned long val, void *v,
				 int nr_to_call, int *nr_calls)
{
	// The whole walk is one read-side section, so callbacks on an atomic chain must not sleep.
	rcu_read_lock();
	int ret = notifier_chain_run(&nh->head, val, v, nr_to_call, nr_calls);
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(__atomic_notifier_call_chain);

int atomic_notifier_call_chain(struct atomic_notifier_chain *nh, unsigned long val, void *v)
{
	return __atomic_notifier_call_chain(nh, val, v, -1, nullptr);
}
EXPORT_SYMBOL_GPL(atomic_notifier_call_chain);

// Early in the boot the semaphore may not be usable yet, and nothing else
// runs: registrars then skip it.
int blocking_notifier_chain_register(struct blocking_notifier_chain *nh, struct notifier *n)
{
	if (system_state < SYSTEM_RUNNING)
		return notifier_chain_register(&nh->head, n);
	rwsem_write_guard guard(&nh->rwsem);
	return notifier_chain_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_register);

int blocking_notifier_chain_cond_register(struct blocking_notifier_chain *nh, struct notifier *n)
{
	// Search and insert share one hold of the semaphore, so two callers with the same block cannot
	// both add it.
	rwsem_write_guard guard(&nh->rwsem);
	return notifier_chain_cond_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_cond_register);

int blocking_notifier_chain_unregister(struct blocking_notifier_chain *nh, struct notifier *n)
{
	if (system_state == SYSTEM_BOOTING)
		return notifier_chain_unregister(&nh->head, n);
	// Getting the write side means no walk that holds the read side is still running, so no grace
	// period is needed. A callback must not do this on its own chain: it would wait for the read
	// side its own walk holds.
	rwsem_write_guard guard(&nh->rwsem);
	return notifier_chain_unregister(&nh->head, n);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_unregister);

int __blocking_notifier_call_chain(struct blocking_notifier_chain *nh, unsigned long val, void *v,
				   int nr_to_call, int *nr_calls)
{
	// An unlocked look first: most chains are empty most of the time.
	if (!rcu_dereference(nh->head))
		return NOTIFY_DONE;
	// Callbacks may sleep under this semaphore. The walk reads the head again, since the chain can
	// change after the unlocked look.
	rwsem_read_guard guard(&nh->rwsem);
	return notifier_chain_run(&nh->head, val, v, nr_to_call, nr_calls);
}
EXPORT_SYMBOL_GPL(__blocking_notifier_call_chain);

int blocking_notifier_call_chain(struct blocking_notifier_chain *nh, unsigned long val, void *v)
{
	return __blocking_notifier_call_chain(nh, val, v, -1, nullptr);
}
EXPORT_SYMBOL_GPL(blocking_notifier_call_chain);

void srcu_init_notifier_head(struct srcu_notifier_chain *nh)
{
	// This kind of chain is set up at run time, before any other use. Setting up its SRCU state
	// can fail, and with no result to return that is fatal.
	mutex_init(&nh->mutex, "&nh->mutex");
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}
EXPORT_SYMBOL_GPL(srcu_init_notifier_head);

int srcu_notifier_chain_register(struct srcu_notifier_chain *nh, struct notifier *n)
{
	if (system_state == SYSTEM_BOOTING)
		return notifier_chain_register(&nh->head, n);
	// Shuts out other registrars, not walkers, which rely on SRCU alone.
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_register(&nh->head, n);
	mutex_unlock(&nh->mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(srcu_notifier_chain_register);

int srcu_notifier_chain_unregister(struct srcu_notifier_chain *nh, struct notifier *n)
{
	if (system_state == SYSTEM_BOOTING)
		return notifier_chain_unregister(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->mutex);
	// Waits for the walks of this chain only, and after the mutex is dropped, so other registrars
	// are not held up. Called from a callback of the same chain it would wait for itself.
	synchronize_srcu(&nh->srcu);
	return ret;
}
EXPORT_SYMBOL_GPL(srcu_notifier_chain_unregister);

int __srcu_notifier_call_chain(struct srcu_notifier_chain *nh, unsigned long val, void *v, int nr_to_call,
			       int *nr_calls)
{
	// The index says which reader count was raised and must go back to the matching unlock.
	// Callbacks here may sleep.
	int idx = srcu_read_lock(&nh->srcu);
	int ret = notifier_chain_run(&nh->head, val, v, nr_to_call, nr_calls);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}
EXPORT_SYMBOL_GPL(__srcu_notifier_call_chain);

int srcu_notifier_call_chain(struct srcu_notifier_chain *nh, unsigned long val, void *v)
{
	return __srcu_notifier_call_chain(nh, val, v, -1, nullptr);
}
EXPORT_SYMBOL_GPL(srcu_notifier_call_chain);

// Initialised at compile time, so blocks can be registered before any setup code has run.
constinit ATOMIC_NOTIFIER_HEAD(die_notifier_chain);
constinit ATOMIC_NOTIFIER_HEAD(idle_notifier_chain);
constinit BLOCKING_NOTIFIER_HEAD(reboot_notifier_chain);
EXPORT_SYMBOL_GPL(reboot_notifier_chain);

int register_die_notifier(struct notifier *nb)
{
	// Comes first because the callback can be called as soon as it is on the chain. A callback in
	// vmalloc memory should already be mapped everywhere, rather than fault while a fault is being
	// handled.
	vmalloc_sync_all();
	return atomic_notifier_chain_register(&die_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(register_die_notifier);

int unregister_die_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_unregister(&die_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(unregister_die_notifier);

int register_idle_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_register(&idle_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(register_idle_notifier);

int unregister_idle_notifier(struct notifier *nb)
{
	return atomic_notifier_chain_unregister(&idle_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(unregister_idle_notifier);

void notify_idle(unsigned long event)
{
	// The result is dropped, so a callback cannot refuse the event, though a stop value still
	// keeps later callbacks from seeing it.
	atomic_notifier_call_chain(&idle_notifier_chain, event, nullptr);
}
EXPORT_SYMBOL_GPL(notify_idle);

int register_reboot_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_chain, nb);
}
EXPORT_SYMBOL(register_reboot_notifier);

int unregister_reboot_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_chain, nb);
}
EXPORT_SYMBOL(unregister_reboot_notifier);

int die_notifiers_call(unsigned long event, const char *str, struct pt_regs *regs, long err, int trapnr,
		       int signr)
{
	// Lives on this stack frame: callbacks may use it during the call but must not keep the
	// pointer.
	struct die_event_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trapnr,
		.signr = signr,
	};
	// Hands back the last callback's value with its stop bit, so the caller can see whether one
	// ended the walk.
	return atomic_notifier_call_chain(&die_notifier_chain, event, &args);
}
EXPORT_SYMBOL_GPL(die_notifiers_call);

}
