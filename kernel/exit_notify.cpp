// What the exit and the reaping share with the rest of the kernel: the
// children's hand-over to a new parent, the orphaned-group rule, the
// parent's wake-up and the action table's free at the release.
#include "exit_core.h"
#include <orvane/bug.h>
#include <orvane/signal.h>
#include <orvane/wait.h>
#include <orvane/slab.h>

namespace {

struct task_struct *pid_member(struct hlist_node *n, enum pid_type type)
{
	return (struct task_struct *)((char *)n - __builtin_offsetof(struct task_struct, pid_links[0].node) -
				      type * sizeof(struct pid_link));
}
#define for_each_pgrp_member(t, pgrp)                                                                  \
	for (struct hlist_node *__n = (pgrp) ? (pgrp)->tasks[PIDTYPE_PGID].first : nullptr;            \
	     __n && ((t = pid_member(__n, PIDTYPE_PGID)), 1); __n = __n->next)

bool is_global_init(const struct task_struct *t) { return t->group_id == 1; }

// A group is orphaned when no member (but the one left out) has a parent
// in another group of the same session. Zombies with no threads and
// children of init do not count.
bool pgrp_will_be_orphaned(struct pid *pgrp, struct task_struct *ignored)
{
	struct task_struct *p;
	for_each_pgrp_member(p, pgrp) {
		if (p == ignored || (p->exit_phase && thread_group_empty(p)) || is_global_init(p->birth_parent))
			continue;
		if (task_pgrp(p->birth_parent) != pgrp && task_session(p->birth_parent) == task_session(p))
			return false;
	}
	return true;
}

bool pgrp_has_stopped_jobs(struct pid *pgrp)
{
	struct task_struct *p;
	for_each_pgrp_member(p, pgrp)
		if (p->run_state & __TASK_STOPPED)
			return true;
	return false;
}


} // namespace

extern "C" {

static void sighand_free_frozen_last(struct sighand_cache *sh)
{
	sigaction_frozen_put(sh->frozen);
	kmem_cache_free(sighand_cachep, sh);
}

// A record whose frozen table has other borrowers (a kernel thread's,
// lent by kthreadd) drops that reference with a plain decrement, nothing
// running between its load and store with interrupts off, and goes back to
// its cache. The table's last reference goes through sigaction_frozen_put,
// which leaves it to a grace period.
void sighand_free_irqs_off(struct sighand_cache *sh)
{
	struct sigaction_frozen *f = sh->frozen;
	if (f) {
		int refs = atomic_read(&f->ref_count);
		if (unlikely(refs == 1)) {
			sighand_free_frozen_last(sh);
			return;
		}
		atomic_set(&f->ref_count, refs - 1);
	}
	kmem_cache_free(sighand_cachep, sh);
}

void parent_wait_wakeup(struct task_struct *child, struct task_struct *parent)
{
	// A waiter queues itself before it looks at its children and sleeps
	// only after it looked, and a notifier changed the child's state
	// first: with nobody queued, a later look sees the change.
	struct waitqueue_head *q = &parent->group_signals->child_exit_wait;
	if (!waitqueue_active(q))
		return;
	__wake_up_sync_key(q, TASK_INTERRUPTIBLE, 1, child);
}

// The group of a task that had a parent in another group of its session
// is orphaned now when nobody else keeps it joined; its stopped jobs are
// woken to see the hang-up.
void pgrp_orphaned_kill(struct pid *pgrp, struct task_struct *ignored)
{
	if (pgrp_will_be_orphaned(pgrp, ignored) && pgrp_has_stopped_jobs(pgrp)) {
		signal_send_to_pgrp_locked(SIGHUP, SIG_INFO_PRIVATE, pgrp);
		signal_send_to_pgrp_locked(SIGCONT, SIG_INFO_PRIVATE, pgrp);
	}
}

void pgrp_orphan_check_kill(struct task_struct *tsk, struct task_struct *parent)
{
	struct task_struct *ignored = nullptr;
	if (!parent) {
		parent = tsk->birth_parent;
		ignored = tsk;
	}
	if (pgrp_parent_joins(tsk, parent))
		pgrp_orphaned_kill(task_pgrp(tsk), ignored);
}

int current_pgrp_is_orphaned(void)
{
	read_lock(&tasklist_lock);
	int ret = pgrp_will_be_orphaned(task_pgrp(current), nullptr);
	read_unlock(&tasklist_lock);
	return ret;
}

struct pid *pgrp_session_lookup(struct pid *pgrp)
{
	struct task_struct *p = pid_task(pgrp, PIDTYPE_PGID);
	if (!p)
		p = pid_task(pgrp, PIDTYPE_PID);
	return p ? task_session(p) : nullptr;
}

noinline void reparent_children_to(struct task_struct *father, struct task_struct *reaper,
			   struct list_head *dead)
{
	while (!list_empty(&father->child_list)) {
		struct task_struct *p = list_first_entry(&father->child_list, struct task_struct, sibling_link);
		p->birth_parent = reaper;
		if (p->report_parent == father) {
			BUG_ON(task_traced(p));
			p->report_parent = reaper;
		}
		if (p->parent_death_signal)
			signal_send_locked_task((int)p->parent_death_signal, SIG_INFO_NONE, p, 0);
		list_move_tail(&p->sibling_link, &reaper->child_list);
		if (p->death_signal != -1) {
			if (reaper->group_signals != father->group_signals)
				p->death_signal = SIGCHLD;
			if (!task_traced(p) && p->exit_phase == EXIT_ZOMBIE && thread_group_empty(p)) {
				parent_notify_death(p, p->death_signal);
				if (p->death_signal == -1) {
					p->exit_phase = EXIT_DEAD;
					list_add_tail(&p->tracer_link, dead);
				}
			}
		}
		pgrp_orphan_check_kill(p, father);
	}
}

}
