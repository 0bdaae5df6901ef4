// include/orvane/notifier.h: call chains of callbacks. Declarations only,
// until the notifier chains are built.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>

extern "C" {
struct notifier_block {
	int (*notifier_call)(struct notifier_block *nb, unsigned long event, void *data);
	struct notifier_block *next;
	int priority; // higher runs first
};

// Callbacks run in atomic context; the chain is guarded by a spinlock.
struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long event, void *data);
}

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED((name).lock), nullptr }
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
