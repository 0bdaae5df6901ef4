// include/orvane/notifier.h: notifier chains: priority-ordered callbacks
// that one subsystem calls to tell others about an event.
#pragma once
#include <orvane/types.h>

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

extern "C" {
struct notifier {
	int (*notifier_call)(struct notifier *nb, unsigned long event, void *data);
	struct notifier *next;
	int priority;
};

// No locking of its own: the caller serialises.
struct raw_notifier_chain {
	struct notifier *head;
};

int raw_notifier_chain_register(struct raw_notifier_chain *nh, struct notifier *nb);
int raw_notifier_chain_unregister(struct raw_notifier_chain *nh, struct notifier *nb);
int raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data);
int __raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data,
			      int nr_to_call, int *nr_calls);
}
