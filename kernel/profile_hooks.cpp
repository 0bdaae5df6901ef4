// The profiler's hooks on hot paths: the hit counters, the timer hook and
// the task-exit, unmap and task hand-off chains. Apart from the option,
// buffer and /proc code (profile.cpp), so the exit, fork and unmap paths
// that call in bring no allocator or /proc with them; the tick's part is
// profile_tick.cpp.
#include <orvane/profile.h>
#include <orvane/notifier.h>
#include <orvane/rcupdate.h>
#include <orvane/sections.h>
#include <orvane/compiler.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <orvane/bug.h>

extern "C" {

unsigned char prof_on__imv;
EXPORT_SYMBOL(prof_on__imv);
unsigned int prof_shift;
unsigned int prof_len;
atomic_t *prof_buffer;
struct cpumask prof_cpu_mask;
profile_timer_hook_t profile_timer_hook;

static BLOCKING_NOTIFIER_HEAD(task_exit_notifier);
static BLOCKING_NOTIFIER_HEAD(munmap_notifier);
static ATOMIC_NOTIFIER_HEAD(task_free_notifier);

void profile_hits(int, void *ip, unsigned int nr_hits)
{
	atomic_t *buffer = READ_ONCE(prof_buffer);
	if (!buffer)
		return;
	// Below the text wraps round to a large offset: the last bucket too.
	unsigned long pc = ((unsigned long)ip - (unsigned long)_stext) >> prof_shift;
	if (pc >= prof_len)
		pc = prof_len - 1;
	atomic_add((int)nr_hits, &buffer[pc]);
}
EXPORT_SYMBOL(profile_hits);

int register_timer_hook(profile_timer_hook_t hook)
{
	profile_timer_hook_t none = nullptr;
	if (!__atomic_compare_exchange_n(&profile_timer_hook, &none, hook, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return -EBUSY;
	return 0;
}
EXPORT_SYMBOL(register_timer_hook);

void unregister_timer_hook(profile_timer_hook_t hook)
{
	WARN_ON(READ_ONCE(profile_timer_hook) != hook);
	__atomic_store_n(&profile_timer_hook, nullptr, __ATOMIC_SEQ_CST);
	// A tick already in the hook finishes before the caller may free it.
	synchronize_sched();
}
EXPORT_SYMBOL(unregister_timer_hook);

static struct blocking_notifier_chain *profile_chain(int type)
{
	if (type == PROFILE_TASK_EXIT)
		return &task_exit_notifier;
	if (type == PROFILE_MUNMAP)
		return &munmap_notifier;
	return nullptr;
}

int profile_event_register(int type, struct notifier *n)
{
	struct blocking_notifier_chain *chain = profile_chain(type);
	return chain ? blocking_notifier_chain_register(chain, n) : -EINVAL;
}
EXPORT_SYMBOL(profile_event_register);

int profile_event_unregister(int type, struct notifier *n)
{
	struct blocking_notifier_chain *chain = profile_chain(type);
	return chain ? blocking_notifier_chain_unregister(chain, n) : -EINVAL;
}
EXPORT_SYMBOL(profile_event_unregister);

int task_handoff_register(struct notifier *n) { return atomic_notifier_chain_register(&task_free_notifier, n); }
EXPORT_SYMBOL(task_handoff_register);

int task_handoff_unregister(struct notifier *n) { return atomic_notifier_chain_unregister(&task_free_notifier, n); }
EXPORT_SYMBOL(task_handoff_unregister);

// Every exit and every freed task pass here: with no profiler listening
// (an unlocked look at the head) the chains are not walked at all.
void profile_notify_task_exit(struct task_struct *task)
{
	if (__atomic_load_n(&task_exit_notifier.head, __ATOMIC_RELAXED))
		blocking_notifier_call_chain(&task_exit_notifier, 0, task);
}

void profile_notify_munmap(unsigned long addr)
{
	blocking_notifier_call_chain(&munmap_notifier, 0, (void *)addr);
}

int profile_claim_dead_task(struct task_struct *task)
{
	if (!__atomic_load_n(&task_free_notifier.head, __ATOMIC_RELAXED))
		return 0;
	return atomic_notifier_call_chain(&task_free_notifier, 0, task) == NOTIFY_OK;
}
}
