// The signal-action tables of processes: a fork without CLONE_SIGHAND
// lends the child a frozen copy of the parent's table instead of copying
// it, and the first change on either side gives that side its own again.
#include <orvane/sched_signal.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/irqflags.h>

extern "C" {

static void sigaction_frozen_free(struct rcu_callback *head)
{
	kfree(container_of(head, struct sigaction_frozen, rcu));
}

// Readers that hold no siglock may still be looking at a table their
// record has just traded away: the memory waits for a grace period.
void sigaction_frozen_put(struct sigaction_frozen *f)
{
	if (atomic_dec_and_test(&f->ref_count))
		call_rcu(&f->rcu, sigaction_frozen_free);
}

void sighand_unfreeze(struct sighand_cache *sh)
{
	struct sigaction_frozen *f = sh->frozen;
	sh->frozen = nullptr;
	if (sh->action != sh->own_action) {
		memcpy(sh->own_action, f->action, sizeof(sh->own_action));
		__atomic_store_n(&sh->action, (const struct k_sigaction *)sh->own_action, __ATOMIC_RELEASE);
	}
	sigaction_frozen_put(f);
}

// No frozen table to take: one is made under the lock (or the new record
// gets its own copy when there is no memory for one).
static noinline void sighand_share_actions_slow(struct sighand_cache *to, struct sighand_cache *from)
{
	struct sigaction_frozen *held = __atomic_load_n(&from->frozen, __ATOMIC_ACQUIRE);
	// The frozen copy is made under the lock, so no change is half in it;
	// its memory is asked for before, where sleeping is allowed.
	struct sigaction_frozen *spare = nullptr;
	if (!held)
		spare = (struct sigaction_frozen *)kmalloc(sizeof(*spare), GFP_KERNEL);
	spin_lock_irq(&from->siglock);
	struct sigaction_frozen *f = from->frozen;
	if (!f && spare) {
		f = spare;
		spare = nullptr;
		atomic_set(&f->ref_count, 1);
		f->reset_form = SIGACTION_RESET_UNKNOWN;
		memcpy(f->action, from->own_action, sizeof(f->action));
		__atomic_store_n(&from->frozen, f, __ATOMIC_RELEASE);
	}
	if (f) {
		atomic_inc(&f->ref_count);
		to->frozen = f;
		to->action = f->action;
	} else {
		// No memory for a frozen table: the new record gets its copy now.
		memcpy(to->own_action, from->action, sizeof(to->own_action));
		to->frozen = nullptr;
		to->action = to->own_action;
	}
	spin_unlock_irq(&from->siglock);
	kfree(spare);
}

// Sharing a frozen table that is there is a count and two stores;
// anything else goes on to the slow path.
void sighand_share_actions(struct sighand_cache *to, struct sighand_cache *from)
{
	// A frozen table that is there is taken without the lock: a writer
	// dropping it at the same time leaves its memory to a grace period,
	// and one whose count reached zero is not taken.
	rcu_read_lock();
	struct sigaction_frozen *held = __atomic_load_n(&from->frozen, __ATOMIC_ACQUIRE);
	if (likely(held)) {
		// The count's test and raise with interrupts off: on the one
		// processor nothing runs between the load and the store, and the
		// drops elsewhere are atomic operations, which the section cannot
		// split (no reservation and barriers of a compare-and-swap loop).
		unsigned long flags;
		local_irq_save(flags);
		int c = atomic_read(&held->ref_count);
		if (likely(c)) {
			atomic_set(&held->ref_count, c + 1);
			local_irq_restore(flags);
			rcu_read_unlock();
			to->frozen = held;
			to->action = held->action;
			return;
		}
		local_irq_restore(flags);
	}
	rcu_read_unlock();
	sighand_share_actions_slow(to, from);
}

}
