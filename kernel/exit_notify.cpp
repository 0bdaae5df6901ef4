// After the exit: children handed to a new parent, the orphaned-group
// rule, the parent told, and reaping (release_exited_task), which unhashes
// the task and frees its record once nobody can be looking at it.
#include <orvane/posix-timers.h>
#include "exit_core.h"
#include <orvane/utrace.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fork.h>
#include <orvane/kernel_stat.h>
#include <orvane/rcupdate.h>
#include <orvane/wait.h>
#include <orvane/proc_fs.h>
#include <orvane/spinlock_debug.h>
#include <orvane/tail_branch.h>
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

// The new parent of an exiting task's children: a live thread of its
// group, else its namespace's reaper.
struct task_struct *new_parent_find(struct task_struct *father)
{
	struct pid_ns_record *ns = task_active_pid_ns_inline(father);
	// Tested before the loop, so a lone thread does not run the padding
	// that aligns it.
	if (unlikely(!thread_group_empty(father))) {
		for (struct task_struct *t = next_thread(father); t != father; t = next_thread(t)) {
			if (t->process_flags & PF_EXITING)
				continue;
			if (ns && ns->child_reaper == father)
				ns->child_reaper = t;
			return t;
		}
	}
	if (ns && ns->child_reaper == father) {
		if (ns == &init_pid_ns) {
			u32 code = father->group_signals->group_exit_status;
			panic("Attempted to kill init! exitcode=0x%08x\n", code ? code : father->exit_status);
		}
		BUG(); // another namespace's reaper outlived its namespace
	}
	return ns && ns->child_reaper ? ns->child_reaper : &init_task;
}

void task_free_rcu(struct rcu_callback *head)
{
	struct task_struct *p = container_of(head, struct task_struct, reap_rcu);
	// The pid was unhashed with the task, and its grace period is this one.
	put_pid(p->reap_pid);
	p->reap_pid = nullptr;
	put_task_struct(p);
}

// The dead thread's counts go to its group's record.
void signal_totals_add(struct signal_cache *sig, struct task_struct *p)
{
	u64 ut, st;
	task_times_scaled(p, &ut, &st);
	sig->utime += ut;
	sig->stime += st;
	sig->gtime += task_guest_time(p);
	sig->min_flt += p->min_flt;
	sig->maj_flt += p->maj_flt;
	sig->nvcsw += p->nvcsw;
	sig->nivcsw += p->nivcsw;
	sig->sum_sched_runtime += p->se.sum_exec_runtime;
}

static bool cpu_timers_armed(const struct list_head lists[3])
{
	return !list_empty(&lists[0]) || !list_empty(&lists[1]) || !list_empty(&lists[2]);
}

// Out of the signal records, the pid hash and the task lists. Called with
// tasklist_lock held for writing; true when the group record is to be
// freed.
bool task_unhash(struct task_struct *p)
{
	struct signal_cache *sig = p->group_signals;
	struct sighand_cache *sh = p->handlers;
	spin_lock_inline(&sh->siglock);
	// Its CPU timers keep what remained and never fire; with none armed
	// there are no times to take.
	if (cpu_timers_armed(p->cpu_timers))
		cpu_timers_detach_thread(p);
	bool last = atomic_dec_and_test_irqs_off(&sig->ref_count);
	if (last && cpu_timers_armed(sig->cpu_timers))
		cpu_timers_detach_group(p);
	if (!last) {
		if (sig->group_exit_waiter && (u32)atomic_read(&sig->ref_count) == sig->exit_notify_count)
			wake_up_process(sig->group_exit_waiter);
		if (sig->next_target == p)
			sig->next_target = next_thread(p);
		signal_totals_add(sig, p);
	}
	thread_count--;
	// release_exited_task, the only caller, frees the record through
	// task_free_rcu next, which drops the pid too.
	if (p->pid_links[PIDTYPE_PID].pid && p->pid_links[PIDTYPE_PID].pid != &boot_pid)
		p->reap_pid = pid_unlink_task_reaped(p, PIDTYPE_PID);
	if (thread_group_leader(p)) {
		// The group and the session usually outlive their member: the
		// unlinks in line, the release of a last user's pid out of line.
		if (p->pid_links[PIDTYPE_PGID].pid) {
			pid_unlink_task_inline(p, PIDTYPE_PGID);
			pid_unlink_task_inline(p, PIDTYPE_SID);
		}
		if (!list_empty(&p->all_tasks_link)) {
			list_del_init(&p->all_tasks_link);
			process_counts--;
		}
	}
	// A lone thread's link is a list of its own, with nothing to leave.
	if (!list_empty(&p->thread_link))
		list_del_init(&p->thread_link);
	list_del_init(&p->sibling_link);
	// The entries still queued give their owner's pending count back.
	pending_flush_on_release_inline(p);
	p->group_signals = nullptr;
	p->handlers = nullptr;
	spin_unlock_inline(&sh->siglock);
	// The hold on tasklist_lock keeps interrupts off.
	sighand_put_irqs_off(sh);
	// Senders set the flag under the siglock of a task they can still
	// reach; without its records nobody sets it again.
	if (test_tsk_thread_flag(p, TIF_SIGPENDING))
		clear_tsk_thread_flag(p, TIF_SIGPENDING);
	if (last) {
		pending_flush_inline(&sig->group_pending);
		signal_cache_free(sig);
	}
	return last;
}

} // namespace

extern "C" {

static noinline void sighand_free_frozen_last(struct sighand_cache *sh)
{
	sigaction_frozen_put(sh->frozen);
	kmem_cache_free(sighand_cachep, sh);
}

// A frameless leaf: a record whose frozen table has other borrowers (a
// kernel thread's, lent by kthreadd) drops that reference with a plain
// decrement, nothing running between its load and store with interrupts
// off, and goes back to its cache. The table's last reference goes
// through sigaction_frozen_put, which leaves it to a grace period.
noinline void sighand_free_irqs_off(struct sighand_cache *sh)
{
	struct sigaction_frozen *f = sh->frozen;
	if (f) {
		if (unlikely(atomic_read(&f->ref_count) == 1))
			tail_branch1(sighand_free_frozen_last, sh);
		atomic_sub_return_irqs_off(1, &f->ref_count);
	}
	tail_branch2_void(kmem_cache_free, sighand_cachep, sh);
}

// A frameless leaf: with nobody queued, the common case, a test.
noinline void parent_wait_wakeup(struct task_struct *child, struct task_struct *parent)
{
	// A waiter queues itself before it looks at its children and sleeps
	// only after it looked, and a notifier changed the child's state
	// first: with nobody queued, a later look sees the change.
	struct waitqueue_head *q = &parent->group_signals->child_exit_wait;
	if (!waitqueue_active(q))
		return;
	tail_branch4(__wake_up_sync_key, q, (unsigned int)TASK_INTERRUPTIBLE, 1, (void *)child);
}

// The group of a task that had a parent in another group of its session
// is orphaned now when nobody else keeps it joined; its stopped jobs are
// woken to see the hang-up.
static noinline void pgrp_orphaned_kill(struct pid *pgrp, struct task_struct *ignored)
{
	if (pgrp_will_be_orphaned(pgrp, ignored) && pgrp_has_stopped_jobs(pgrp)) {
		signal_send_to_pgrp_locked(SIGHUP, SIG_INFO_PRIVATE, pgrp);
		signal_send_to_pgrp_locked(SIGCONT, SIG_INFO_PRIVATE, pgrp);
	}
}

// The common case has nothing to check: a parent in the same group or in
// another session.
static __always_inline bool pgrp_parent_joins(struct task_struct *tsk, struct task_struct *parent)
{
	return task_pgrp(parent) != task_pgrp(tsk) && task_session(parent) == task_session(tsk);
}

// A frameless leaf for the common case.
noinline void pgrp_orphan_check_kill(struct task_struct *tsk, struct task_struct *parent)
{
	struct task_struct *ignored = nullptr;
	if (!parent) {
		parent = tsk->birth_parent;
		ignored = tsk;
	}
	if (!pgrp_parent_joins(tsk, parent))
		return;
	tail_branch2(pgrp_orphaned_kill, task_pgrp(tsk), ignored);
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

// Under tasklist_lock held for writing: the children go to the new
// parent; those reaped on the way are queued on dead for the caller to
// release after the unlock.
static noinline void reparent_children_to(struct task_struct *father, struct task_struct *reaper,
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

// The reaper is found even for a task without children: an exiting
// reaper hands its part on (or init's exit panics) either way.
static void reparent_children_locked(struct task_struct *father, struct list_head *dead)
{
	struct task_struct *reaper = new_parent_find(father);
	if (!list_empty(&father->child_list))
		reparent_children_to(father, reaper, dead);
}

// Under tasklist_lock held for writing: the parent is told; true when the
// task reaps itself.
static bool notify_parent_locked(struct task_struct *tsk, int group_dead)
{
	bool autoreap = false;
	if (group_dead) {
		// pgrp_orphan_check_kill's test in line, for the leader's birth parent.
		struct task_struct *leader = tsk->thread_group_leader;
		if (pgrp_parent_joins(leader, leader->birth_parent))
			pgrp_orphaned_kill(task_pgrp(leader), leader);
	}
	// A parent or child that ran a new program since the fork may not
	// understand another signal.
	if (tsk->death_signal != SIGCHLD && tsk->death_signal != -1 &&
	    (tsk->exec_ids[0] != tsk->birth_parent->exec_ids[1] || tsk->exec_ids[1] != tsk->exec_ids[0]))
		tsk->death_signal = SIGCHLD;

	int signal = 0;
	if (tsk->death_signal == -1) {
		if (task_traced(tsk))
			signal = SIGCHLD;
		else
			autoreap = true;
	} else if (thread_group_empty(tsk) && tsk->report_parent == tsk->birth_parent) {
		signal = tsk->death_signal;
	} else if (task_traced(tsk)) {
		signal = SIGCHLD;
	}
	if (signal > 0 && parent_notify_death(tsk, signal) == -1)
		autoreap = true;
	tsk->exit_phase = autoreap ? EXIT_DEAD : EXIT_ZOMBIE;
	struct signal_cache *sig = tsk->group_signals;
	if (thread_group_leader(tsk) && sig->group_exit_waiter && (s32)sig->exit_notify_count < 0)
		wake_up_process(sig->group_exit_waiter);
	return autoreap;
}

// Under tasklist_lock held for writing: the dead task leaves the lists;
// the leader to release next when this was the last thread of a group
// whose leader is a zombie nobody waits for.
static __always_inline struct task_struct *release_locked(struct task_struct *p)
{
	// The hold keeps interrupts off.
	if (p->real_cred && p->real_cred->user)
		atomic_sub_return_irqs_off(1, &p->real_cred->user->processes);
	BUG_ON(!list_empty(&p->traced_children));
	if (task_traced(p) && !list_empty(&p->tracer_link)) {
		list_del_init(&p->tracer_link);
		p->trace_flags = 0;
		p->report_parent = p->birth_parent;
	}
	BUG_ON(!list_empty(&p->tracer_link));
	BUG_ON(p->exit_phase != EXIT_DEAD);
	struct task_struct *leader = p->thread_group_leader;
	task_unhash(p);
	if (leader != p && leader->exit_phase == EXIT_ZOMBIE && thread_group_empty(leader)) {
		BUG_ON(leader->death_signal == -1);
		parent_notify_death(leader, leader->death_signal);
		if (leader->death_signal == -1) {
			leader->exit_phase = EXIT_DEAD;
			return leader;
		}
	}
	return nullptr;
}

void exit_notify(struct task_struct *tsk, int group_dead)
{
	LIST_HEAD(dead);
	// A task that reaps itself with nothing to do between the notice and
	// the release (no tracing engine, no /proc dentries to drop) is
	// released in the notice's hold. Read just before the hold, with
	// nothing that sleeps in between, as the release reads them.
	bool reap_in_hold = !tsk->utrace && !(tsk->utrace_flags & UTRACE_EVENT_DEATH_EVENTS) &&
			    !proc_task_dentries_pending(tsk);
	struct task_struct *next = nullptr;
	// One hold for both steps: the children are handed on before the
	// parent hears of the exit, and nobody sees the one without the other.
	write_lock_irq(&tasklist_lock);
	reparent_children_locked(tsk, &dead);
	bool autoreap = notify_parent_locked(tsk, group_dead);
	// The children reaped on the way go first, as they do below.
	if (autoreap && reap_in_hold && list_empty(&dead))
		next = release_locked(tsk);
	else
		reap_in_hold = false;
	write_unlock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&tsk->child_list));
	if (reap_in_hold) {
		call_rcu(&tsk->reap_rcu, task_free_rcu);
		if (next)
			release_exited_task(next);
		return;
	}
	while (!list_empty(&dead)) {
		struct task_struct *p = list_first_entry(&dead, struct task_struct, tracer_link);
		list_del_init(&p->tracer_link);
		release_exited_task(p);
	}
	if (tsk->utrace_flags & UTRACE_EVENT_DEATH_EVENTS)
		utrace_hook_death(tsk, (struct utrace *)tsk->utrace, group_dead, tsk->death_signal);
	if (autoreap)
		release_exited_task(tsk);
}

// One task's release; the leader to release next, as release_locked
// returns it. Out of the caller's loop, so the common single pass keeps
// no loop constants in saved registers.
static noinline struct task_struct *release_one_task(struct task_struct *p)
{
	// Its /proc dentries go while its pid is still attached.
	if (p->utrace)
		utrace_reap_engines(p, (struct utrace *)p->utrace, 1);
	if (proc_task_dentries_pending(p))
		proc_task_dentries_drop(p);
	write_lock_irq(&tasklist_lock);
	struct task_struct *next = release_locked(p);
	write_unlock_irq(&tasklist_lock);
	call_rcu(&p->reap_rcu, task_free_rcu);
	return next;
}

void release_exited_task(struct task_struct *p)
{
	do
		p = release_one_task(p);
	while (unlikely(p));
}

}
