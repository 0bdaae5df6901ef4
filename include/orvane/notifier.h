// include/orvane/notifier.h: call chains of callbacks. Declarations only,
// until the notifier chains are built.
#pragma once
#include <orvane/types.h>
#include <orvane/rwsem.h>

extern "C" {
struct notifier_block {
	int (*notifier_call)(struct notifier_block *nb, unsigned long event, void *data);
	struct notifier_block *next;
	int priority; // higher runs first
};

// Callbacks may sleep; the chain is guarded by its semaphore.
struct blocking_notifier_head {
	struct anon_rwsem rwsem;
	struct notifier_block *head;
};

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long event, void *data);
}

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

#define BLOCKING_NOTIFIER_INIT(name) { __ANON_RWSEM_INITIALIZER((name).rwsem), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
