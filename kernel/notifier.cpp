// kernel/notifier.cpp: raw notifier chains, priority ordered; the caller
// serialises registration and calls.
#include <orvane/notifier.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

int raw_notifier_chain_register(struct raw_notifier_chain *nh, struct notifier *n)
{
	struct notifier **nl = &nh->head;
	// After every block of greater or equal priority: equal ones run in
	// registration order.
	while (*nl && (*nl)->priority >= n->priority)
		nl = &(*nl)->next;
	n->next = *nl;
	*nl = n;
	return 0;
}
EXPORT_SYMBOL(raw_notifier_chain_register);

int raw_notifier_chain_unregister(struct raw_notifier_chain *nh, struct notifier *n)
{
	for (struct notifier **nl = &nh->head; *nl; nl = &(*nl)->next) {
		if (*nl == n) {
			*nl = n->next;
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(raw_notifier_chain_unregister);

int __raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data,
			      int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier *nb = nh->head;
	while (nb && nr_to_call) {
		struct notifier *next = nb->next; // the callback may unregister itself
		ret = nb->notifier_call(nb, event, data);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next;
		nr_to_call--;
	}
	return ret;
}
EXPORT_SYMBOL(__raw_notifier_call_chain);

int raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data)
{
	return __raw_notifier_call_chain(nh, event, data, -1, nullptr);
}
EXPORT_SYMBOL(raw_notifier_call_chain);
}
