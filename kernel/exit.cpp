// Ending a task: do_exit gives up what the task holds, hands its children
// on, tells its parent and switches out for the last time; a group exit
// first takes every other thread of the process with it. Reaping
// (release_exited_task) unhashes a dead task and frees its record once
// nobody can be looking at it.
#include "exit_core.h"
#include <orvane/utrace.h>
#include <orvane/perf_event.h>
#include <orvane/ptrace.h>
#include <orvane/compiler.h>
#include <orvane/tty.h>
#include <orvane/bug.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/interrupt.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/signal.h>
#include <orvane/nsproxy.h>
#include <orvane/fdtable.h>
#include <orvane/fs_struct.h>
#include <orvane/iocontext.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mm_types.h>
#include <orvane/hrtimer.h>
#include <orvane/posix-timers.h>
#include <orvane/completion.h>
#include <orvane/livedump.h>
#include <orvane/coredump.h>
#include <orvane/rwsem.h>
#include <orvane/personality.h>
#include <orvane/module.h>
#include <orvane/profile.h>
#include <orvane/sem.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <orvane/cred.h>
#include <orvane/fork.h>
#include <orvane/kernel_stat.h>
#include <orvane/rcupdate.h>
#include <orvane/wait.h>
#include <orvane/proc_fs.h>
#include <orvane/spinlock_debug.h>
#include <asm/syscall.h>
#include <asm/mmu_context.h>
#include "fastpath/fastpath.h"

namespace {

// A process being dumped live does not leave until its copy is taken:
// only SIGKILL gets through meanwhile.
noinline void livedump_exit_park(struct task_struct *tsk)
{
	struct sigset_words saved = tsk->blocked_set;
	spin_lock_irq(&tsk->handlers->siglock);
	tsk->blocked_set.sig[0] = 0xfffffeffu;
	tsk->blocked_set.sig[1] = 0xffffffffu;
	recalc_sigpending();
	spin_unlock_irq(&tsk->handlers->siglock);
	while (tsk->thread_group_leader->extra_flags & XF_LIVEDUMP) {
		schedule_timeout_interruptible(1);
		if (!signal_pending(tsk))
			continue;
		if (__atomic_load_n(&tsk->transient.livedump, __ATOMIC_ACQUIRE) && tsk->thread.user_frame) {
			// The dump's SIGKILL: clone this thread like the others.
			struct siginfo info;
			struct k_sigaction ka = {};
			signal_next_to_deliver(&info, &ka, tsk->thread.user_frame, nullptr);
		} else {
			// Any other SIGKILL waits for the way out.
			schedule_timeout_uninterruptible(1);
		}
	}
	spin_lock_irq(&tsk->handlers->siglock);
	tsk->blocked_set = saved;
	recalc_sigpending();
	spin_unlock_irq(&tsk->handlers->siglock);
}

inline void livedump_exit_wait(struct task_struct *tsk)
{
	if (unlikely(tsk->thread_group_leader->extra_flags & XF_LIVEDUMP))
		livedump_exit_park(tsk);
}

// A thread of a process being dumped that leaves instead of cloning itself
// in the clone phase: the last one lets the copy's leader take the
// snapshot. The copy's own threads only drop their reference.
void livedump_exit_release(struct task_struct *tsk)
{
	// A plain test first: the exchange below orders what follows.
	if (!__atomic_load_n(&tsk->transient.livedump, __ATOMIC_RELAXED))
		return;
	struct livedump_request *ld = __atomic_exchange_n(&tsk->transient.livedump, nullptr, __ATOMIC_ACQ_REL);
	if (!ld)
		return;
	if (tsk->thread_group_leader == ld->target_leader &&
	    __atomic_load_n(&ld->livedump_phase, __ATOMIC_ACQUIRE) == LIVEDUMP_PHASE_CLONING &&
	    atomic_dec_and_test(&ld->threads_outstanding)) {
		__atomic_store_n(&ld->livedump_phase, LIVEDUMP_PHASE_DUMP, __ATOMIC_RELEASE);
		signal_force_deliver_forced(SIGKILL, ld->copy_leader);
	}
	livedump_request_put(ld);
}

// The address space's part of task_exit_mm.
// Opt-out: the read side of mmap_sem is dropped on the dump branch and taken again.
noinline void exit_mm_space(struct task_struct *tsk, struct mm_struct *mm) NO_THREAD_SAFETY_ANALYSIS
{
	// A dump of the space in progress: park until the dumper is done.
	anon_down_read(&mm->mmap_sem);
	if (mm->core_state) {
		anon_up_read(&mm->mmap_sem);
		coredump_exit_park(mm);
		anon_down_read(&mm->mmap_sem);
	}
	BUG_ON(mm != tsk->active_addr_space);
	// The task leaves the space here, not at its last switch: it runs on
	// on the kernel's directory (which that switch lets go of), so the
	// last reference to the space goes with the mmput below, in this
	// context, and no deferred release has to be woken for it.
	atomic_inc(&init_mm.mm_refs);
	spin_lock(&tsk->alloc_lock);
	{
		irqsave_scope irq;
		tsk->addr_space = &init_mm;
		tsk->active_addr_space = &init_mm;
		sched_mm_activate(mm, tsk);
		tsk->addr_space = nullptr;
	}
	spin_unlock(&tsk->alloc_lock);
	anon_up_read(&mm->mmap_sem);
	mmput(mm);
}

// In the exit's own frame: a task without an address space (a kernel
// thread) makes one call here.
__always_inline void exit_mm(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->addr_space;
	mm_release_for_task_inline(tsk, mm);
	if (mm)
		exit_mm_space(tsk, mm);
}

// The new parent of an exiting task's children: a live thread of its
// group, else its namespace's reaper. An exiting reaper hands its part on
// here (or init's exit panics).
noinline struct task_struct *new_parent_find(struct task_struct *father)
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
			panic("Attempted to kill init! exitcode=0x%08x\n", code ? code : father->inherited.exit_status);
		}
		BUG(); // another namespace's reaper outlived its namespace
	}
	return ns && ns->child_reaper ? ns->child_reaper : &init_task;
}

void task_free_rcu(struct rcu_callback *head)
{
	struct task_struct *p = container_of(head, struct task_struct, transient.reap_rcu);
	// The pid was unhashed with the task, and its grace period is this one.
	put_pid(p->transient.reap_pid);
	p->transient.reap_pid = nullptr;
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
	sig->min_flt += p->acct.min_flt;
	sig->maj_flt += p->acct.maj_flt;
	sig->nvcsw += p->acct.nvcsw;
	sig->nivcsw += p->acct.nivcsw;
	sig->sum_sched_runtime += p->se.sum_exec_runtime;
}

bool cpu_timers_armed(const struct list_head lists[3])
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
	// there are no times to take. None queued anywhere, read under the
	// siglock the group's lists share, leaves both alone.
	bool timers = atomic_read(&cpu_timers_queued) != 0;
	if (unlikely(timers) && cpu_timers_armed(p->cpu_timers))
		cpu_timers_detach_thread(p);
	bool last = atomic_dec_and_test_irqs_off(&sig->ref_count);
	if (last && unlikely(timers) && cpu_timers_armed(sig->cpu_timers))
		cpu_timers_detach_group(p);
	if (!last) {
		if (sig->group_exit_waiter && (u32)atomic_read(&sig->ref_count) == sig->exit_notify_count)
			wake_up_process(sig->group_exit_waiter);
		if (sig->next_target == p)
			sig->next_target = next_thread(p);
		signal_totals_add(sig, p);
	}
	thread_count--;
	// Both callers (release_one_task and the self-reaping exit) free the
	// record through task_free_rcu next, which drops the pid too.
	p->transient.reap_pid = pid_unlink_task_reaped_fast(p);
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
		// Entries still queued are given back; the set itself goes with
		// the record, which nobody can reach any more.
		if (!list_empty(&sig->group_pending.list))
			pending_flush(&sig->group_pending);
		signal_cache_free(sig);
	}
	return last;
}

// True when children reaped on the way are queued on dead, which is set
// up only when there are children to hand on.
bool reparent_children_locked(struct task_struct *father, struct list_head *dead)
{
	if (likely(list_empty(&father->child_list))) {
		// Nobody to hand on: the search's one effect left is a reaper's
		// hand-over, so only its namespace's reaper makes it.
		struct pid_ns_record *ns = task_active_pid_ns_inline(father);
		if (unlikely(ns && ns->child_reaper == father))
			new_parent_find(father);
		return false;
	}
	struct task_struct *reaper = new_parent_find(father);
	INIT_LIST_HEAD(dead);
	reparent_children_to(father, reaper, dead);
	return !list_empty(dead);
}

// Under tasklist_lock held for writing: the parent is told; true when the
// task reaps itself.
bool notify_parent_locked(struct task_struct *tsk, int group_dead)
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
	if (signal > 0 && parent_notify_death_fast(tsk, signal) == -1)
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
__always_inline struct task_struct *release_locked(struct task_struct *p)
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
		parent_notify_death_fast(leader, leader->death_signal);
		if (leader->death_signal == -1) {
			leader->exit_phase = EXIT_DEAD;
			return leader;
		}
	}
	return nullptr;
}

} // namespace

extern "C" {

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
	// The hold has interrupts off already.
	call_rcu_irqs_off(&p->transient.reap_rcu, task_free_rcu);
	write_unlock_irq(&tasklist_lock);
	return next;
}

void release_exited_task(struct task_struct *p)
{
	do
		p = release_one_task(p);
	while (unlikely(p));
}

void task_exit_mm(struct task_struct *tsk) { exit_mm(tsk); }

// The children go to another thread of the group or the namespace's
// reaper, then the parent is told; the task becomes a zombie or reaps
// itself. In do_exit's own frame: its saved registers are there for the
// teardown's calls anyway, and the task is current, r2, throughout.
static __always_inline void exit_notify(struct task_struct *tsk, int group_dead)
{
	struct list_head dead;
	struct task_struct *next = nullptr;
	// One hold for both steps: the children are handed on before the
	// parent hears of the exit, and nobody sees the one without the other.
	write_lock_irq(&tasklist_lock);
	bool reaped = reparent_children_locked(tsk, &dead);
	bool autoreap = notify_parent_locked(tsk, group_dead);
	// A task that reaps itself with nothing to do between the notice and
	// the release (no tracing engine, no /proc dentries to drop) is
	// released in the notice's hold; the children reaped on the way go
	// first, as they do below. The tests are read in the hold, where
	// nothing else runs, and only by a task that reaps itself: a zombie
	// has no use for them.
	// The engine and its death events tested as one word.
	bool reap_in_hold = autoreap && !reaped &&
			    !((uintptr_t)tsk->utrace | (tsk->utrace_flags & UTRACE_EVENT_DEATH_EVENTS)) &&
			    !proc_task_dentries_pending(tsk);
	if (reap_in_hold) {
		next = release_locked(tsk);
		call_rcu_irqs_off(&tsk->transient.reap_rcu, task_free_rcu);
	}
	write_unlock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&tsk->child_list));
	if (reap_in_hold) {
		if (next)
			release_exited_task(next);
		return;
	}
	while (reaped && !list_empty(&dead)) {
		struct task_struct *p = list_first_entry(&dead, struct task_struct, tracer_link);
		list_del_init(&p->tracer_link);
		release_exited_task(p);
	}
	if (tsk->utrace_flags & UTRACE_EVENT_DEATH_EVENTS)
		utrace_hook_death(tsk, (struct utrace *)tsk->utrace, group_dead, tsk->death_signal);
	if (autoreap)
		release_exited_task(tsk);
}

// The exit's rare first steps, out of line: a copy thread's notice, the
// fault checks, an interrupt thread's exit, a group's signals.
static noinline void exit_entry_steps(struct task_struct *tsk)
{
	if (tsk->transient.livedump)
		tsk->death_signal = -1; // a copy thread: nobody hears of it
	if (unlikely(((u32)atomic_read(&tsk->transient.fs_excl_count) | (preempt_count() & IN_INTERRUPT_MASK) |
		      (tsk->process_flags & PF_EXITING)) || !tsk->thread_id)) {
		WARN_ON(atomic_read(&tsk->transient.fs_excl_count));
		if (in_interrupt())
			panic("Aiee, killing interrupt handler!");
		if (!tsk->thread_id)
			panic("Attempted to kill the idle task!");
		if (tsk->process_flags & PF_EXITING) {
			printk("<1>Fixing recursive fault but reboot is needed!\n");
			tsk->process_flags |= PF_EXITPIDONE;
			set_current_state(TASK_UNINTERRUPTIBLE);
			for (;;)
				schedule();
		}
	}
	irq_thread_exit_test();
	// A lone thread only marks itself, just after; one of a group may
	// have group signals and a stop to hand on first.
	if (!thread_group_empty(tsk))
		task_signals_exit(tsk);
}

// In do_exit's own frame, and behind exit_task_teardown for the tests.
static __always_inline void exit_teardown(long code)
{
	struct task_struct *tsk = current;
	livedump_exit_wait(tsk);
	// The rare steps before the mark tested as one first (a live dump's
	// copy thread, the faults: a held exclusive file-system count, an
	// interrupt, a second exit, the idle task; an interrupt thread alive,
	// other threads in the group), then each in its order.
	u32 count = preempt_count();
	if (unlikely(((uintptr_t)tsk->transient.livedump | (u32)atomic_read(&tsk->transient.fs_excl_count) |
		      (count & IN_INTERRUPT_MASK) | (tsk->process_flags & PF_EXITING) | (u32)__atomic_load_n(&irq_threads_alive, __ATOMIC_RELAXED) |
		      ((uintptr_t)tsk->thread_link.next ^ (uintptr_t)&tsk->thread_link)) ||
		     !tsk->thread_id))
		exit_entry_steps(tsk);
	tsk->process_flags |= PF_EXITING;

	// The count as read above: the calls since leave it as they found it.
	count &= ~(u32)PREEMPT_ACTIVE;
	if (unlikely(count))
		printk("<6>note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->thread_id, (int)count);

	struct signal_cache *sig = tsk->group_signals;
	// A lone thread's count has no other writer: only a member of the
	// group adds a thread to it, and a thread leaves the list only after
	// its own drop. So the drop needs no reserved pair or barriers (this is
	// the one processor); the list is read again here rather than kept.
	int live;
	if (thread_group_empty(tsk)) {
		live = atomic_read(&sig->live_threads) - 1;
		atomic_set(&sig->live_threads, live);
	} else {
		live = atomic_sub_return(1, &sig->live_threads);
	}
	int group_dead = live == 0;
	// Nobody is left in the group to arm a timer or make one, so an idle
	// timer and an empty list stay so, and the session and the address
	// space are the task's own: one test of the four first (a kernel
	// thread's group has none), then each in its order.
	static_assert(HRTIMER_STATE_INACTIVE == 0, "an idle timer's state word is zero");
	if (group_dead && unlikely(sig->real_timer.state | sig->session_leader | (uintptr_t)tsk->addr_space |
				   ((uintptr_t)sig->posix_timers.next ^ (uintptr_t)&sig->posix_timers))) {
		if (hrtimer_active(&sig->real_timer))
			hrtimer_cancel(&sig->real_timer);
		if (!list_empty(&sig->posix_timers))
			posix_timers_delete_all(sig);
		// A session leader's terminal is hung up and its groups told.
		if (sig->session_leader)
			ctty_disassociate_session(1);
		if (struct mm_struct *mm = tsk->addr_space) {
			unsigned long rss = mm->file_rss + mm->anon_rss;
			unsigned long hiwater = rss > mm->hiwater_rss ? rss : mm->hiwater_rss;
			if (sig->maxrss < hiwater)
				sig->maxrss = (u32)hiwater;
		}
	}
	if (tsk->utrace_flags & UTRACE_EVENT_EXIT) {
		// A copy for the hook: code's own address taken would keep it on
		// the stack from the entry on.
		long hooked = code;
		utrace_hook_exit(&hooked);
		code = hooked;
	}
	tsk->inherited.exit_status = (u32)code;

	// Profilers still see the address space their samples point into.
	profile_notify_task_exit(tsk);
	exit_mm(tsk);
	// The steps below with nothing to give up (no undo list, the built-in
	// domain, no tracees, no I/O context) are skipped here rather than
	// called.
	if (tsk->sysvsem_undo_list)
		sysv_sem_exit(tsk);
	fs_files_exit_inline(tsk);
	// The built-in domain, a null entry too, has no module to let go.
	struct exec_domain *ed = task_stack_info_of(tsk)->exec_domain;
	if (ed && ed->module)
		module_put(ed->module);
	// ptrace_tracer_exit's unlocked test in line: a list read empty has no
	// tracee to detach.
	if (READ_ONCE(tsk->traced_children.next) != &tsk->traced_children)
		ptrace_tracer_exit(tsk);

	task_namespaces_exit_inline(tsk);
	// Without a context only an exit record could be due.
	if (unlikely((uintptr_t)tsk->perf_event_ctxp | perf_records_wanted()))
		perf_task_exit_events(tsk);
	exit_notify(tsk, group_dead);

	// Neither a spare priority-inheritance record nor a live dump's
	// request (a kernel thread's case): one test for both.
	if (unlikely((uintptr_t)tsk->pi_record_cache |
		     (uintptr_t)__atomic_load_n(&tsk->transient.livedump, __ATOMIC_RELAXED))) {
		if (tsk->pi_record_cache) {
			kfree(tsk->pi_record_cache);
			tsk->pi_record_cache = nullptr;
		}
		livedump_exit_release(tsk);
	}

	tsk->process_flags |= PF_EXITPIDONE;
	if (tsk->io_context)
		io_context_exit_task(tsk);
}

void exit_task_teardown(long code) { exit_teardown(code); }

void do_exit(long code)
{
	exit_teardown(code);
	local_irq_disable();
	current->run_state = TASK_DEAD;
	sched_run_pass_dead();
	BUG(); // a dead task is never picked again
	for (;;)
		;
}
EXPORT_SYMBOL(do_exit);

void group_exit_all(long code)
{
	BUG_ON(code & 0x80);
	struct task_struct *tsk = current;
	livedump_exit_wait(tsk);
	struct signal_cache *sig = tsk->group_signals;
	if ((sig->group_flags & SIGNAL_GROUP_EXIT) || sig->group_exit_waiter) {
		code = sig->group_exit_status;
	} else if (!thread_group_empty(tsk)) {
		spin_lock_irq(&tsk->handlers->siglock);
		if ((sig->group_flags & SIGNAL_GROUP_EXIT) || sig->group_exit_waiter) {
			code = sig->group_exit_status;
		} else {
			sig->group_exit_status = (u32)code;
			sig->group_flags = SIGNAL_GROUP_EXIT;
			thread_group_kill_others(tsk);
		}
		spin_unlock_irq(&tsk->handlers->siglock);
	}
	do_exit(code);
}

long sys_exit(int error_code) { do_exit((error_code & 0xff) << 8); }
long sys_exit_group(int error_code) { group_exit_all((error_code & 0xff) << 8); }

void complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}
EXPORT_SYMBOL(complete_and_exit);

}
