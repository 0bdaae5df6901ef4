// kernel/fork_internal.h: the steps of the plain fork (kernel/fork.cpp),
// which the fast path's kernel-thread fork (kernel/fastpath/fork.cpp)
// calls as well. In line: the fast path gives them its clone flags masked
// to the ones it serves, so the branches for the others fold away.
#pragma once
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <orvane/fork.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/iocontext.h>
#include <orvane/mm_lifetime.h>
#include <orvane/hrtimer.h>
#include <orvane/livedump.h>
#include <orvane/pid.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/spinlock_debug.h>
#include <orvane/timekeeping.h>
#include <orvane/tty.h>
#include <orvane/wait.h>
#include <orvane/words_copy.h>
#include <orvane/sem.h>
#include <orvane/nsproxy.h>
#include <orvane/perf_event.h>

// The child starts with no tracing engine and no priority-inheritance
// state of its own.
static inline void fork_child_engines_reset(struct task_struct *p)
{
	p->utrace = nullptr;
	p->utrace_flags = 0;
	spin_lock_init(&p->pi_lock);
	p->pi_waiters = {};
	INIT_LIST_HEAD(&p->pi_waiters.prio_list);
	INIT_LIST_HEAD(&p->pi_waiters.node_list);
	p->pi_blocked_on = nullptr;
}

// Whether the parent's user is at its process limit (the child's copy of
// RLIMIT_NPROC) without a right to go over it. The parent's real set: the
// child's own is set by the credentials' step after this.
static inline bool fork_over_process_limit(const struct task_struct *p)
{
	const struct cred *rc = current->real_cred;
	if (!rc || !rc->user)
		return false;
	struct user_struct *user = rc->user;
	return (u32)atomic_read(&user->processes) >= p->group_signals->rlimits[RLIMIT_NPROC].rlim_cur &&
	       !capable(CAP_SYS_ADMIN) && !capable(CAP_SYS_RESOURCE) && user != &root_user_record;
}

// The child's record and kernel stack, both uninitialised; null when
// either cannot be had.
static __always_inline struct task_struct *task_record_alloc(void **stack)
{
	auto *tsk = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!tsk)
		return nullptr;
	*stack = (void *)__get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!*stack) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	return tsk;
}

// What a new child starts with clear: its accounting and the work under
// way that stays the parent's.
static __always_inline void task_record_clear_parts(struct task_struct *tsk)
{
	tsk->acct = {};
	tsk->transient = {};
}

// The child's stack: the parent's task_stack_info but for its task, the
// end marker; the record's two references (the task's own and the
// parent's until it is reaped).
static __always_inline void task_stack_attach(struct task_struct *tsk, const struct task_struct *orig, void *stack)
{
	tsk->kernel_stack = stack;
	struct task_stack_info *ti = task_stack_info_of(tsk);
	record_copy_inline(ti, task_stack_info_of(orig));
	ti->task = tsk;
	*(u32 *)(ti + 1) = STACK_END_MAGIC;
	atomic_set(&tsk->ref_count, 2);
	zone_kernel_stack_count(stack, 1);
}

// The fields of the copy the child does not keep as the parent had them.
static __always_inline void reset_copy(struct task_struct *p)
{
	p->process_flags = (p->process_flags & ~PF_SUPERPRIV) | PF_FORKNOEXEC | PF_STARTING;
	p->extra_flags &= ~XF_LIVEDUMP;
	p->bit_flags &= ~(TBIT_DID_EXEC | TBIT_IN_EXECVE);
	INIT_LIST_HEAD(&p->child_list);
	spin_lock_init(&p->alloc_lock);
	INIT_LIST_HEAD(&p->private_pending.list);
	p->private_pending.signal[0] = p->private_pending.signal[1] = 0;
	p->cached_sigqueue = nullptr; // the parent's spare entry stays the parent's
	for (auto &l : p->cpu_timers)
		INIT_LIST_HEAD(&l);
	p->big_lock_depth = -1;
	p->default_timer_slack_ns = current->inherited.timer_slack_ns;
	ktime_get_ts_boot_inline(&p->start_monotonic, &p->start_boottime);
	p->io_context = nullptr;
}

int fork_files_table_copy(struct task_struct *tsk, struct files_struct *oldf);

// The open files: shared, copied, or none for a task without a table.
// oldf is the parent's table.
static __always_inline int copy_files(unsigned long clone_flags, struct task_struct *tsk, struct files_struct *oldf)
{
	tsk->files = oldf;
	if (!oldf)
		return 0;
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->users);
		return 0;
	}
	return fork_files_table_copy(tsk, oldf);
}

// The file-system context, likewise; a context whose exec is under way is
// not shared.
static __always_inline int copy_fs(unsigned long clone_flags, struct task_struct *tsk, struct fs_struct *fs)
{
	tsk->fs = fs;
	if (!fs)
		return 0;
	if (clone_flags & CLONE_FS) {
		write_lock_inline(&fs->lock);
		if (fs->exec_pending) {
			write_unlock_inline(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		write_unlock_inline(&fs->lock);
		return 0;
	}
	tsk->fs = fs_context_copy(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

static __always_inline int copy_sighand(unsigned long clone_flags, struct task_struct *tsk,
					struct task_struct *copy_leader)
{
	if (clone_flags & CLONE_SIGHAND) {
		struct task_struct *from = (clone_flags & CLONE_LIVEDUMP) && copy_leader ? copy_leader : current;
		tsk->handlers = from->handlers;
		atomic_inc(&from->handlers->ref_count);
		return 0;
	}
	auto *sig = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	tsk->handlers = sig;
	if (!sig)
		return -ENOMEM;
	atomic_set(&sig->ref_count, 1);
	sighand_share_actions(sig, current->handlers);
	return 0;
}

// A new process's signal record, cleared up to the limits: set up from
// there, the limits and the OOM adjustment the parent's.
static __always_inline void signal_cache_setup(struct signal_cache *sig, struct task_struct *tsk)
{
	static_assert(offsetof(struct signal_cache, real_timer) + sizeof(sig->real_timer) <=
			      offsetof(struct signal_cache, rlimits),
		      "the interval timer is in the cleared part");
	static_assert(offsetof(struct signal_cache, oom_adj) + sizeof(s32) + alignof(struct signal_cache) - 1 >=
			      sizeof(struct signal_cache),
		      "the record ends with the OOM adjustment: nothing after it is left unset");
	struct signal_cache *old = current->group_signals;
	atomic_set(&sig->ref_count, 1);
	atomic_set(&sig->live_threads, 1);
	waitqueue_head_init_inline(&sig->child_exit_wait);
	sig->next_target = tsk;
	INIT_LIST_HEAD(&sig->group_pending.list);
	INIT_LIST_HEAD(&sig->posix_timers);
	hrtimer_init_cleared(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = itimer_real_expire;
	spin_lock_init(&sig->cputimer.lock);
	for (auto &l : sig->cpu_timers)
		INIT_LIST_HEAD(&l);

	spinlock_t *leader_lock = &current->thread_group_leader->alloc_lock;
	spin_lock_inline(leader_lock);
	record_copy_inline(&sig->rlimits, &old->rlimits);
	spin_unlock_inline(leader_lock);

	u32 cpu_limit = sig->rlimits[RLIMIT_CPU].rlim_cur;
	if (cpu_limit != RLIM_INFINITY) {
		// Seconds to ticks of the process CPU clock.
		sig->cputime_expires.stime = (u64)cpu_limit * 1000;
		sig->cputimer.running = 1;
	}
	sig->oom_adj = old->oom_adj;
}

static __always_inline int copy_signal(unsigned long clone_flags, struct task_struct *tsk,
				       struct task_struct *copy_leader)
{
	if (clone_flags & CLONE_THREAD) {
		if ((clone_flags & CLONE_LIVEDUMP) && copy_leader) {
			tsk->group_signals = copy_leader->group_signals;
			atomic_inc(&tsk->group_signals->ref_count);
			atomic_inc(&tsk->group_signals->live_threads);
		}
		return 0;
	}
	auto *sig = (struct signal_cache *)kmem_cache_alloc(signal_cachep, GFP_KERNEL);
	tsk->group_signals = sig;
	if (!sig)
		return -ENOMEM;
	// Everything but the limits and the OOM adjustment starts clear.
	memset(sig, 0, offsetof(struct signal_cache, rlimits));
	signal_cache_setup(sig, tsk);
	return 0;
}

// A live dump's copy of a thread takes the space of the group it copies.
static __always_inline bool livedump_thread_copy(unsigned long clone_flags, struct task_struct *copy_leader)
{
	return (clone_flags & CLONE_THREAD) && (clone_flags & CLONE_LIVEDUMP) && copy_leader;
}

static __always_inline int copy_mm(unsigned long clone_flags, struct task_struct *tsk,
				   struct task_struct *copy_leader)
{
	struct mm_struct *mm;

	tsk->addr_space = nullptr;
	tsk->active_addr_space = nullptr;
	if (livedump_thread_copy(clone_flags, copy_leader)) {
		mm = copy_leader->addr_space;
		if (!mm)
			return 0;
		atomic_inc(&mm->mm_user_count);
	} else {
		struct mm_struct *oldmm = current->addr_space;
		// A kernel thread's fork has no space to share.
		if (!oldmm)
			return 0;
		if (clone_flags & CLONE_VM) {
			atomic_inc(&oldmm->mm_user_count);
			mm = oldmm;
		} else {
			mm = mm_dup_for_fork(tsk);
			if (!mm)
				return -ENOMEM;
		}
		mm->token_priority = 0;
		mm->last_interval = 0;
	}
	tsk->addr_space = mm;
	tsk->active_addr_space = mm;
	return 0;
}

static __always_inline int copy_io(unsigned long clone_flags, struct task_struct *tsk)
{
	struct io_context *ioc = current->io_context;
	tsk->io_context = nullptr;
	if (!ioc)
		return 0;
	if (clone_flags & CLONE_IO) {
		// A context on its way out is not revived.
		if (!atomic_inc_not_zero(&ioc->refcount))
			return -ENOMEM;
		atomic_inc(&ioc->nr_tasks);
		tsk->io_context = ioc;
	} else if (IOPRIO_PRIO_CLASS(ioc->ioprio)) {
		tsk->io_context = io_context_alloc(GFP_KERNEL, -1);
		if (!tsk->io_context)
			return -ENOMEM;
		tsk->io_context->ioprio = ioc->ioprio;
	}
	return 0;
}

// The shared records a failed fork took, given back in reverse order from
// the step named.
enum fork_undo { UNDO_ALL, UNDO_IO, UNDO_NAMESPACES, UNDO_MM, UNDO_SIGNAL, UNDO_SIGHAND, UNDO_FS, UNDO_FILES,
		 UNDO_SEMUNDO, UNDO_PERF, UNDO_COUNT };
void fork_undo(struct task_struct *p, unsigned long clone_flags, struct task_struct *copy_leader,
	       enum fork_undo from);

// The steps from the child's reset to its I/O context, in their order.
// On a failure *undo names the last step to give back. signal_step makes
// the child's signal record.
template <typename SignalStep>
static __always_inline int fork_copy_records(struct task_struct *p, unsigned long clone_flags,
					     struct task_struct *copy_leader, enum fork_undo *undo,
					     SignalStep signal_step)
{
	int retval;
	reset_copy(p);
	sched_child_prepare(p, clone_flags);
	if (likely(!current->perf_event_ctxp)) {
		// Nothing to inherit: the child's fields as the inheritance
		// would leave them, in line.
		p->perf_event_ctxp = nullptr;
		mutex_init(&p->perf_event_mutex, "&child->perf_event_mutex");
		INIT_LIST_HEAD(&p->perf_event_list);
	} else {
		// A part-made context of the child is given back on failure too.
		retval = perf_task_inherit_events(p);
		*undo = UNDO_PERF;
		if (retval)
			return retval;
	}
	if ((retval = sysv_sem_fork_copy_inline(clone_flags, p)))
		return retval;
	*undo = UNDO_SEMUNDO;
	if ((retval = copy_files(clone_flags, p, current->files)))
		return retval;
	*undo = UNDO_FILES;
	if ((retval = copy_fs(clone_flags, p, current->fs)))
		return retval;
	*undo = UNDO_FS;
	if ((retval = copy_sighand(clone_flags, p, copy_leader)))
		return retval;
	*undo = UNDO_SIGHAND;
	if ((retval = signal_step()))
		return retval;
	*undo = UNDO_SIGNAL;
	if ((retval = copy_mm(clone_flags, p, copy_leader)))
		return retval;
	*undo = UNDO_MM;
	if ((retval = nsproxy_copy_for_fork_inline(clone_flags, p)))
		return retval;
	*undo = UNDO_NAMESPACES;
	if ((retval = copy_io(clone_flags, p)))
		return retval;
	*undo = UNDO_IO;
	return 0;
}

// The child's ids, its place in its group and the state a new task starts
// with, once it has its pid.
static __always_inline void fork_child_ids_set(struct task_struct *p, unsigned long clone_flags, struct pid *pid)
{
	p->thread_id = pid_nr(pid);
	p->group_id = (clone_flags & CLONE_THREAD) ? current->group_id : p->thread_id;
	p->robust_list_head = nullptr;
	INIT_LIST_HEAD(&p->pi_records);
	p->pi_record_cache = nullptr;
	// A thread with its own stack cannot run handlers on the parent's
	// alternate stack; a vfork child runs on the parent's stack anyway.
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM)
		p->inherited.altstack_base = p->inherited.altstack_size = 0;
	p->death_signal = (clone_flags & (CLONE_THREAD | CLONE_LIVEDUMP)) ? -1 : (s32)(clone_flags & CSIGNAL);
	p->parent_death_signal = 0;
	p->exit_phase = 0;
	p->thread_group_leader = p;
	INIT_LIST_HEAD(&p->thread_link);
}

// The child's parents and first exec count (tasklist_lock held).
static __always_inline void fork_child_parent_set(struct task_struct *p, unsigned long clone_flags)
	REQUIRES(tasklist_lock)
{
	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->birth_parent = current->birth_parent;
		p->exec_ids[0] = current->exec_ids[0];
	} else {
		p->birth_parent = current;
		p->exec_ids[0] = current->exec_ids[1];
	}
}

// A child with a number of its own: among its parent's children, traced
// when its parent is and the fork asked for it (tasklist_lock held).
static __always_inline void fork_child_family_link(struct task_struct *p, unsigned long clone_flags, int trace)
	REQUIRES(tasklist_lock)
{
	list_add_tail(&p->sibling_link, &p->birth_parent->child_list);
	INIT_LIST_HEAD(&p->traced_children);
	INIT_LIST_HEAD(&p->tracer_link);
	p->trace_flags = 0;
	p->report_parent = p->birth_parent;
	if (((clone_flags & CLONE_PTRACE) || trace) && (current->trace_flags & PT_PTRACED)) {
		p->trace_flags = current->trace_flags;
		p->report_parent = current->report_parent;
		list_add_tail(&p->tracer_link, &current->report_parent->traced_children);
	}
}

// A new process: its pid namespace's reaper when it is the first there,
// its group's leader pid and terminal, the parent's process group and
// session, and its place in the task list (tasklist_lock held). Its own
// pid link is made after.
static __always_inline void fork_child_process_link(struct task_struct *p, struct pid *pid)
	REQUIRES(tasklist_lock)
{
	// The child's pid is not linked yet: its namespace is the innermost
	// one of the new pid.
	struct upid *inner = &pid->numbers[pid->level];
	if (inner->ns && inner->nr == 1)
		inner->ns->child_reaper = p;
	p->group_signals->leader_pid = pid;
	p->group_signals->controlling_tty = tty_kref_get(current->group_signals->controlling_tty);
	struct task_struct *pl = current->thread_group_leader;
	pid_link_head_inline(p, PIDTYPE_PGID, pl->pid_links[PIDTYPE_PGID].pid);
	pid_link_head_inline(p, PIDTYPE_SID, pl->pid_links[PIDTYPE_SID].pid);
	list_add_tail(&p->all_tasks_link, &init_task.all_tasks_link);
	process_counts++;
}
