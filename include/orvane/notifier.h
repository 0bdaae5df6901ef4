// include/orvane/notifier.h: priority-ordered call chains. The four heads
// differ only in how walkers and registrars are kept apart.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/rwsem.h>
#include <orvane/mutex.h>
#include <orvane/srcu.h>

extern "C" {
struct pt_regs;

struct notifier {
	int (*notifier_call)(struct notifier *nb, unsigned long event, void *data);
	struct notifier *next;
	int priority; // higher runs first
};

// No locking at all: the caller provides it.
struct raw_notifier_chain {
	struct notifier *head;
};

// Walkable from any context; registrars take the spinlock.
struct atomic_notifier_chain {
	spinlock_t lock;
	struct notifier *head;
};

// Callbacks may sleep; the chain is guarded by its semaphore.
struct blocking_notifier_chain {
	struct anon_rwsem rwsem;
	struct notifier *head;
};

// Walkers never hold up writers for long.
struct srcu_notifier_chain {
	struct mutex mutex;
	struct srcu_struct srcu;
	struct notifier *head;
};

struct die_event_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

int raw_notifier_chain_register(struct raw_notifier_chain *nh, struct notifier *nb);
int raw_notifier_chain_unregister(struct raw_notifier_chain *nh, struct notifier *nb);
int raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data);
// Walks at most nr_to_call blocks (-1: all); adds the number called to
// *nr_calls when nr_calls is given.
int __raw_notifier_call_chain(struct raw_notifier_chain *nh, unsigned long event, void *data,
			      int nr_to_call, int *nr_calls);

int atomic_notifier_chain_register(struct atomic_notifier_chain *nh, struct notifier *nb);
// Waits for a grace period before returning, so the caller may free nb.
int atomic_notifier_chain_unregister(struct atomic_notifier_chain *nh, struct notifier *nb);
int atomic_notifier_call_chain(struct atomic_notifier_chain *nh, unsigned long event, void *data);
int __atomic_notifier_call_chain(struct atomic_notifier_chain *nh, unsigned long event, void *data,
				 int nr_to_call, int *nr_calls);

int blocking_notifier_chain_register(struct blocking_notifier_chain *nh, struct notifier *nb);
// Inserts nb unless it is already on the chain; always 0.
int blocking_notifier_chain_cond_register(struct blocking_notifier_chain *nh, struct notifier *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_chain *nh, struct notifier *nb);
int blocking_notifier_call_chain(struct blocking_notifier_chain *nh, unsigned long event, void *data);
int __blocking_notifier_call_chain(struct blocking_notifier_chain *nh, unsigned long event, void *data,
				   int nr_to_call, int *nr_calls);

void srcu_init_notifier_head(struct srcu_notifier_chain *nh);
int srcu_notifier_chain_register(struct srcu_notifier_chain *nh, struct notifier *nb);
int srcu_notifier_chain_unregister(struct srcu_notifier_chain *nh, struct notifier *nb);
int srcu_notifier_call_chain(struct srcu_notifier_chain *nh, unsigned long event, void *data);
int __srcu_notifier_call_chain(struct srcu_notifier_chain *nh, unsigned long event, void *data,
			       int nr_to_call, int *nr_calls);

extern struct atomic_notifier_chain die_notifier_chain;
extern struct atomic_notifier_chain idle_notifier_chain;
extern struct blocking_notifier_chain reboot_notifier_chain;

int register_die_notifier(struct notifier *nb);
int unregister_die_notifier(struct notifier *nb);
int register_idle_notifier(struct notifier *nb);
int unregister_idle_notifier(struct notifier *nb);
void notify_idle(unsigned long event);
int register_reboot_notifier(struct notifier *nb);
int unregister_reboot_notifier(struct notifier *nb);
int die_notifiers_call(unsigned long event, const char *str, struct pt_regs *regs, long err,
		       int trapnr, int signr);
}

#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)

// Events of the processor notifier chain; the frozen forms carry
// CPU_TASKS_FROZEN as well.
#define CPU_ONLINE 0x0002
#define CPU_UP_PREPARE 0x0003
#define CPU_DEAD 0x0007
#define CPU_TASKS_FROZEN 0x0010
#define CPU_UP_PREPARE_FROZEN (CPU_UP_PREPARE | CPU_TASKS_FROZEN)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

#define RAW_NOTIFIER_INIT(name) { nullptr }
#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED((name).lock), nullptr }
#define BLOCKING_NOTIFIER_INIT(name) { __ANON_RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_chain name = RAW_NOTIFIER_INIT(name)
#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_chain name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_chain name = BLOCKING_NOTIFIER_INIT(name)
