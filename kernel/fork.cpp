// Process creation: fork, vfork and clone build a new task from the caller,
// sharing or copying each of its records as the clone flags say; unshare
// gives the caller private copies; the object caches and the thread limit
// are set up at boot.
// This is the plain fork: every fork but the kernel threads of the fast
// path (kernel/fastpath/fork.cpp) takes it, and that path is tested
// against it.
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/utrace.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/iocontext.h>
#include <orvane/livedump.h>
#include <orvane/mm_lifetime.h>
#include <orvane/completion.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/printk.h>
#include <orvane/ratelimit.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <asm/ptrace.h>
#include <orvane/sem.h>
#include <orvane/signal.h>
#include <orvane/profile.h>
#include <orvane/rmap.h>
#include <orvane/swap.h>
#include <orvane/aio.h>
#include <orvane/kthread.h>
#include <orvane/futex.h>
#include <orvane/tty.h>
#include <asm/processor.h>
#include "cred_internal.h"
#include "pid_internal.h"
#include "fork_internal.h"

// Flags unshare knows; anything else (CLONE_THREAD too) is refused.
#define UNSHARE_REFUSED 0x93f8f0ffu

extern "C" {

int thread_limit;
int thread_count = 1; // the boot task
unsigned long fork_count;
int process_counts;
DEFINE_RWLOCK(tasklist_lock);
EXPORT_SYMBOL(tasklist_lock);

struct kmem_cache *task_struct_cachep;
struct kmem_cache *sighand_cachep;
struct kmem_cache *signal_cachep;
struct kmem_cache *mm_cachep;
struct kmem_cache *vm_area_cachep;

#define RLIM_PAIR(c, m) {(u32)(c), (u32)(m)}
constinit struct signal_cache init_signals = {
	.ref_count = ATOMIC_INIT(1),
	.live_threads = ATOMIC_INIT(1),
	.child_exit_wait = {__SPIN_LOCK_UNLOCKED(x), LIST_HEAD_INIT(init_signals.child_exit_wait.waiter_list)},
	.next_target = nullptr,
	.group_pending = {LIST_HEAD_INIT(init_signals.group_pending.list), {0, 0}},
	.group_exit_status = 0,
	.exit_notify_count = 0,
	.group_exit_waiter = nullptr,
	.group_stop_remaining = 0,
	.group_flags = 0,
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.real_timer = {},
	.it_real_incr = {},
	.leader_pid = nullptr,
	.it = {},
	.cputimer = {{}, 0, __SPIN_LOCK_UNLOCKED(x)},
	.cputime_expires = {},
	.cpu_timers = {LIST_HEAD_INIT(init_signals.cpu_timers[0]), LIST_HEAD_INIT(init_signals.cpu_timers[1]),
		       LIST_HEAD_INIT(init_signals.cpu_timers[2])},
	.tty_old_pgrp = nullptr,
	.session_leader = 0,
	.controlling_tty = nullptr,
	.utime = 0, .stime = 0, .cutime = 0, .cstime = 0, .gtime = 0, .cgtime = 0,
	.nvcsw = 0, .nivcsw = 0, .cnvcsw = 0, .cnivcsw = 0,
	.min_flt = 0, .maj_flt = 0, .cmin_flt = 0, .cmaj_flt = 0,
	.inblock = 0, .oublock = 0, .cinblock = 0, .coublock = 0,
	.maxrss = 0, .cmaxrss = 0,
	.sum_sched_runtime = 0,
	.rlimits = {
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // cpu
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // file size
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // data
		RLIM_PAIR(8 * 1024 * 1024, RLIM_INFINITY), // stack
		RLIM_PAIR(0, RLIM_INFINITY),               // core
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // resident set
		RLIM_PAIR(0, 0),                           // processes: set at boot
		RLIM_PAIR(1024, 1024),                     // open files
		RLIM_PAIR(64 * 1024, 64 * 1024),           // locked memory
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // address space
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // file locks
		RLIM_PAIR(0, 0),                           // pending signals: set at boot
		RLIM_PAIR(819200, 819200),                 // message queues
		RLIM_PAIR(0, 0),                           // nice
		RLIM_PAIR(0, 0),                           // real-time priority
		RLIM_PAIR(RLIM_INFINITY, RLIM_INFINITY),   // real-time CPU time
	},
	.oom_adj = 0,
};

constinit struct sighand_cache init_sighand = {
	.ref_count = ATOMIC_INIT(1),
	.action = init_sighand.own_action,
	.frozen = nullptr,
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.signalfd_wqh = {__SPIN_LOCK_UNLOCKED(x), LIST_HEAD_INIT(init_sighand.signalfd_wqh.waiter_list)},
	.own_action = {},
};

}

static DEFINE_RATELIMIT_WINDOW(stopped_flag_rs, 5 * 1000, 10);
static int stopped_flag_budget = 100;

extern "C" void free_task(struct task_struct *tsk)
{
	// The private pipe of direct splicing is empty between transfers and
	// never gets a spare page (no plain write reaches it): the record is all.
	kfree(tsk->splice_pipe);
	zone_kernel_stack_count(tsk->kernel_stack, -1);
	free_pages((unsigned long)tsk->kernel_stack, THREAD_SIZE_ORDER);
	utrace_task_free(tsk);
	kmem_cache_free(task_struct_cachep, tsk);
}
EXPORT_SYMBOL(free_task);

extern "C" void __put_task_struct(struct task_struct *tsk)
{
	BUG_ON(!(tsk->exit_phase & (EXIT_ZOMBIE | EXIT_DEAD)));
	BUG_ON(atomic_read(&tsk->ref_count));
	BUG_ON(tsk == current);
	task_creds_release(tsk);
	if (!profile_handoff_task(tsk))
		free_task(tsk);
}
EXPORT_SYMBOL(__put_task_struct);

extern "C" void get_task_struct(struct task_struct *t) { get_task_struct_inline(t); }

extern "C" void put_task_struct(struct task_struct *t) { put_task_struct_inline(t); }

extern "C" void sighand_put(struct sighand_cache *sighand)
{
	if (atomic_dec_and_test(&sighand->ref_count)) {
		if (sighand->frozen)
			sigaction_frozen_put(sighand->frozen);
		kmem_cache_free(sighand_cachep, sighand);
	}
}

// The controlling terminal's link and the group remembered at hang-up
// hold references.
static void signal_cache_free_refs(struct signal_cache *sig)
{
	tty_kref_put(sig->controlling_tty);
	sig->controlling_tty = nullptr;
	put_pid(sig->tty_old_pgrp);
	sig->tty_old_pgrp = nullptr;
	kmem_cache_free(signal_cachep, sig);
}

// A kernel thread's record, the common case, holds neither reference.
extern "C" void signal_cache_free(struct signal_cache *sig)
{
	if (sig->controlling_tty || sig->tty_old_pgrp)
		signal_cache_free_refs(sig);
	else
		kmem_cache_free(signal_cachep, sig);
}

extern "C" int process_count_get(void)
{
	return process_counts;
}

extern "C" int task_record_copy(struct task_struct *dst, struct task_struct *src)
{
	memcpy(dst, src, sizeof(*dst));
	return 0;
}


// The child's record and kernel stack: the parent's record whole, then the
// fields a new child starts with clear. The fork sets the rest of its own
// fields (links, ids, locks, lists) by name below.
static struct task_struct *task_record_dup(struct task_struct *orig)
{
	auto *tsk = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!tsk)
		return nullptr;
	void *stack = (void *)__get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	*tsk = *orig;
	tsk->kernel_stack = stack;
	tsk->vfork_completion = nullptr;
	tsk->utime = tsk->stime = tsk->utimescaled = tsk->stimescaled = tsk->gtime = 0;
	tsk->prev_utime = tsk->prev_stime = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->min_flt = tsk->maj_flt = 0;
	tsk->cputime_expires = {};
	// The child starts outside any make-request function (a parent inside
	// one does not fork), waits on no mutex and is in no reclaim (the
	// parent, which runs this, is in neither) nor in a section without
	// page faults.
	tsk->bio_list = nullptr;
	tsk->bio_tail = nullptr;
	tsk->syspage_slot = 0;
	tsk->pagefault_disabled = 0;
	atomic_set(&tsk->fs_excl_count, 0);
	tsk->splice_pipe = nullptr;
	tsk->dirty_prop_events = 0;
	tsk->dirty_prop_period = 0;
	tsk->livedump = nullptr;
	tsk->mutex_waiting_on = nullptr;
	tsk->reap_rcu = {};
	tsk->reap_pid = nullptr;
	tsk->reclaim_record = nullptr;

	struct task_stack_info *ti = task_stack_info_of(tsk);
	*ti = *task_stack_info_of(orig);
	ti->task = tsk;
	*(u32 *)(ti + 1) = STACK_END_MAGIC;

	atomic_set(&tsk->ref_count, 2);
	zone_kernel_stack_count(stack, 1);
	return tsk;
}

static void sighand_ctor(void *data)
{
	auto *sighand = (struct sighand_cache *)data;
	spin_lock_init(&sighand->siglock);
	__init_waitqueue_head(&sighand->signalfd_wqh, nullptr);
}

static int copy_files(unsigned long clone_flags, struct task_struct *tsk)
{
	struct files_struct *oldf = current->files;
	tsk->files = oldf;
	if (!oldf)
		return 0;
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->users);
		return 0;
	}
	int error;
	tsk->files = files_table_copy(oldf, &error);
	return tsk->files ? 0 : error;
}

static int copy_fs(unsigned long clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;
	tsk->fs = fs;
	if (!fs)
		return 0;
	if (clone_flags & CLONE_FS) {
		write_lock(&fs->lock);
		if (fs->exec_pending) {
			write_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		write_unlock(&fs->lock);
		return 0;
	}
	tsk->fs = fs_context_copy(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

static int copy_sighand(unsigned long clone_flags, struct task_struct *tsk, struct task_struct *copy_leader)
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

static int copy_signal(unsigned long clone_flags, struct task_struct *tsk, struct task_struct *copy_leader)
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
	struct signal_cache *old = current->group_signals;
	// Everything but the limits and the OOM adjustment starts clear.
	memset(sig, 0, offsetof(struct signal_cache, rlimits));
	atomic_set(&sig->ref_count, 1);
	atomic_set(&sig->live_threads, 1);
	init_waitqueue_head(&sig->child_exit_wait);
	sig->next_target = tsk;
	INIT_LIST_HEAD(&sig->group_pending.list);
	INIT_LIST_HEAD(&sig->posix_timers);
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = itimer_real_expire;
	spin_lock_init(&sig->cputimer.lock);
	for (auto &l : sig->cpu_timers)
		INIT_LIST_HEAD(&l);

	spin_lock(&current->thread_group_leader->alloc_lock);
	memcpy(sig->rlimits, old->rlimits, sizeof(sig->rlimits));
	spin_unlock(&current->thread_group_leader->alloc_lock);

	u32 cpu_limit = sig->rlimits[RLIMIT_CPU].rlim_cur;
	if (cpu_limit != RLIM_INFINITY) {
		// Seconds to ticks of the process CPU clock.
		sig->cputime_expires.stime = (u64)cpu_limit * 1000;
		sig->cputimer.running = 1;
	}
	sig->oom_adj = old->oom_adj;
	return 0;
}

// A live dump's copy of a thread takes the space of the group it copies.
static bool livedump_thread_copy(unsigned long clone_flags, struct task_struct *copy_leader)
{
	return (clone_flags & CLONE_THREAD) && (clone_flags & CLONE_LIVEDUMP) && copy_leader;
}

static int copy_mm(unsigned long clone_flags, struct task_struct *tsk, struct task_struct *copy_leader)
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

static int copy_io(unsigned long clone_flags, struct task_struct *tsk)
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

static void pid_link_clear(struct pid_link *l)
{
	INIT_HLIST_NODE(&l->node);
	l->pid = nullptr;
}

static void reset_copy(struct task_struct *p)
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
	p->default_timer_slack_ns = current->timer_slack_ns;
	ktime_get_ts_boot(&p->start_monotonic, &p->start_boottime);
	p->io_context = nullptr;
}

// The shared records a failed fork took, given back in reverse order.
enum fork_undo { UNDO_ALL, UNDO_IO, UNDO_NAMESPACES, UNDO_MM, UNDO_SIGNAL, UNDO_SIGHAND, UNDO_FS, UNDO_FILES,
		 UNDO_SEMUNDO, UNDO_COUNT };

static void fork_undo(struct task_struct *p, unsigned long clone_flags, struct task_struct *copy_leader,
		      enum fork_undo from)
{
	switch (from) {
	case UNDO_ALL:
	case UNDO_IO:
		io_context_exit_task(p);
		[[fallthrough]];
	case UNDO_NAMESPACES:
		task_namespaces_exit(p);
		[[fallthrough]];
	case UNDO_MM:
		if (p->addr_space)
			mmput(p->addr_space);
		[[fallthrough]];
	case UNDO_SIGNAL:
		if (!(clone_flags & CLONE_THREAD)) {
			signal_cache_free(p->group_signals);
		} else if ((clone_flags & CLONE_LIVEDUMP) && copy_leader) {
			atomic_dec(&p->group_signals->live_threads);
			atomic_dec(&p->group_signals->ref_count);
		}
		[[fallthrough]];
	case UNDO_SIGHAND:
		if (p->handlers)
			sighand_put(p->handlers);
		[[fallthrough]];
	case UNDO_FS:
		fs_context_exit(p);
		[[fallthrough]];
	case UNDO_FILES:
		task_files_release(p);
		[[fallthrough]];
	case UNDO_SEMUNDO:
		sysv_sem_exit(p);
		[[fallthrough]];
	case UNDO_COUNT:
		if (p->real_cred && p->real_cred->user)
			atomic_dec(&p->real_cred->user->processes);
		task_creds_release(p);
	}
}

// Links the copied child into the task list, its parents, its group and
// its pids; -ERESTARTNOINTR when a signal came for the parent meanwhile
// (the child was never visible then).
static int fork_link_child(struct task_struct *p, unsigned long clone_flags, struct pid *pid, int trace,
			   struct livedump_request *ld, struct task_struct *copy_leader)
{
	unsigned long flags;
	write_lock_irqsave(&tasklist_lock, flags);
	p->allowed_cpus = current->allowed_cpus;
	p->nr_allowed_cpus = current->nr_allowed_cpus;
	clear_tsk_thread_flag(p, TIF_SYSCALL_TRACE);
	if (test_tsk_thread_flag(current, TIF_KERNEL_TRACE))
		set_tsk_thread_flag(p, TIF_KERNEL_TRACE);
	else
		clear_tsk_thread_flag(p, TIF_KERNEL_TRACE);

	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->birth_parent = current->birth_parent;
		p->exec_ids[0] = current->exec_ids[0];
	} else {
		p->birth_parent = current;
		p->exec_ids[0] = current->exec_ids[1];
	}

	spin_lock(&current->handlers->siglock);
	recalc_sigpending();
	if (test_tsk_thread_flag(current, TIF_SIGPENDING)) {
		spin_unlock(&current->handlers->siglock);
		write_unlock_irqrestore(&tasklist_lock, flags);
		return -ERESTARTNOINTR;
	}

	if ((clone_flags & CLONE_THREAD) && (clone_flags & CLONE_LIVEDUMP)) {
		if (copy_leader) {
			p->thread_group_leader = copy_leader;
			list_add_tail(&p->thread_link, &copy_leader->thread_link);
		}
	} else if (clone_flags & CLONE_THREAD) {
		atomic_inc(&current->group_signals->ref_count);
		atomic_inc(&current->group_signals->live_threads);
		p->thread_group_leader = current->thread_group_leader;
		list_add_tail(&p->thread_link, &p->thread_group_leader->thread_link);
	}
	if (ld)
		p->livedump = livedump_request_get(ld);

	if (pid && pid != &boot_pid) {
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

		if (thread_group_leader(p)) {
			// The child's pid is not linked yet: its namespace is the
			// innermost one of the new pid.
			struct upid *inner = &pid->numbers[pid->level];
			if (inner->ns && inner->nr == 1)
				inner->ns->child_reaper = p;
			p->group_signals->leader_pid = pid;
			p->group_signals->controlling_tty = tty_kref_get(current->group_signals->controlling_tty);
			struct task_struct *pl = current->thread_group_leader;
			pid_link_task(p, PIDTYPE_PGID, pl->pid_links[PIDTYPE_PGID].pid);
			pid_link_task(p, PIDTYPE_SID, pl->pid_links[PIDTYPE_SID].pid);
			list_add_tail(&p->all_tasks_link, &init_task.all_tasks_link);
			process_counts++;
		} else {
			pid_link_clear(&p->pid_links[PIDTYPE_PGID]);
			pid_link_clear(&p->pid_links[PIDTYPE_SID]);
			INIT_LIST_HEAD(&p->all_tasks_link);
		}
		pid_link_task(p, PIDTYPE_PID, pid);
		thread_count++;
	} else {
		// An idle task (the boot pid) or one without a number: known
		// to nobody but its processor.
		for (auto &l : p->pid_links)
			pid_link_clear(&l);
		p->pid_links[PIDTYPE_PID].pid = pid;
		p->report_parent = p->birth_parent;
		INIT_LIST_HEAD(&p->traced_children);
		INIT_LIST_HEAD(&p->tracer_link);
		INIT_LIST_HEAD(&p->sibling_link);
		INIT_LIST_HEAD(&p->all_tasks_link);
	}

	// A new thread of a process that is being dumped clones itself into
	// the copy like the others.
	struct livedump_request *cur_ld = current->livedump;
	if (cur_ld && cur_ld->livedump_phase == LIVEDUMP_PHASE_CLONING &&
	    (clone_flags & (CLONE_THREAD | CLONE_LIVEDUMP)) == CLONE_THREAD) {
		atomic_inc(&cur_ld->threads_outstanding);
		p->livedump = livedump_request_get(cur_ld);
		// Under the shared siglock already: mark it directly.
		p->private_pending.signal[sigmask_word(SIGKILL)] |= sigmask_bit(SIGKILL);
		set_tsk_thread_flag(p, TIF_SIGPENDING);
	}

	fork_count++;
	spin_unlock(&current->handlers->siglock);
	write_unlock_irqrestore(&tasklist_lock, flags);
	return 0;
}

extern "C" struct task_struct *fork_copy_task(unsigned long clone_flags, unsigned long stack_start,
					      struct trap_frame *regs, unsigned long stack_size,
					      int __user *child_tidptr, struct pid *pid, int trace)
{
	(void)stack_size;
	if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	// Threads share signal actions, and shared actions need a shared
	// address space (a live-dump copy shares its leader's actions only).
	if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM) && !(clone_flags & CLONE_LIVEDUMP))
		return (struct task_struct *)ERR_PTR(-EINVAL);
	// A sibling of init could not be reaped.
	if ((clone_flags & CLONE_PARENT) && (current->group_signals->group_flags & SIGNAL_UNKILLABLE))
		return (struct task_struct *)ERR_PTR(-EINVAL);

	struct livedump_request *ld = (clone_flags & CLONE_LIVEDUMP) ? current->livedump : nullptr;
	struct task_struct *copy_leader = ld ? ld->copy_leader : nullptr;
	int retval;

	arch_prepare_fork_copy(current);

	struct task_struct *p = task_record_dup(current);
	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	p->child_tid_set_addr = (clone_flags & CLONE_CHILD_SETTID) ? child_tidptr : nullptr;
	p->child_tid_clear_addr = (clone_flags & CLONE_CHILD_CLEARTID) ? child_tidptr : nullptr;
	fork_child_engines_reset(p);

	retval = -EAGAIN;
	if (fork_over_process_limit(p))
		goto bad_fork_free;

	retval = fork_copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	enum fork_undo undo;
	undo = UNDO_COUNT;
	retval = -EAGAIN;
	if (thread_count >= thread_limit)
		goto bad_fork_undo;

	reset_copy(p);
	sched_child_prepare(p, clone_flags);
	if ((retval = sysv_sem_fork_copy(clone_flags, p)))
		goto bad_fork_undo;
	undo = UNDO_SEMUNDO;
	if ((retval = copy_files(clone_flags, p)))
		goto bad_fork_undo;
	undo = UNDO_FILES;
	if ((retval = copy_fs(clone_flags, p)))
		goto bad_fork_undo;
	undo = UNDO_FS;
	if ((retval = copy_sighand(clone_flags, p, copy_leader)))
		goto bad_fork_undo;
	undo = UNDO_SIGHAND;
	if ((retval = copy_signal(clone_flags, p, copy_leader)))
		goto bad_fork_undo;
	undo = UNDO_SIGNAL;
	if ((retval = copy_mm(clone_flags, p, copy_leader)))
		goto bad_fork_undo;
	undo = UNDO_MM;
	if ((retval = nsproxy_copy_for_fork(clone_flags, p)))
		goto bad_fork_undo;
	undo = UNDO_NAMESPACES;
	if ((retval = copy_io(clone_flags, p)))
		goto bad_fork_undo;
	undo = UNDO_IO;
	if ((retval = copy_thread(clone_flags, stack_start, 0, p, regs)))
		goto bad_fork_undo;

	if (pid == &boot_pid) {
		// a processor's idle task keeps number 0
	} else if (clone_flags & CLONE_LIVEDUMP) {
		// the copy shares the pid of the thread it copies
	} else {
		// Numbers run out as the process limits do: -EAGAIN, not -ENOMEM.
		pid = pid_alloc(task_active_pid_ns(p));
		if (IS_ERR(pid)) {
			retval = (int)PTR_ERR(pid);
			goto bad_fork_undo;
		}
	}

	p->thread_id = pid_nr(pid);
	p->group_id = (clone_flags & CLONE_THREAD) ? current->group_id : p->thread_id;
	p->robust_list_head = nullptr;
	INIT_LIST_HEAD(&p->pi_records);
	p->pi_record_cache = nullptr;
	// A thread with its own stack cannot run handlers on the parent's
	// alternate stack; a vfork child runs on the parent's stack anyway.
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM)
		p->altstack_base = p->altstack_size = 0;
	p->death_signal = (clone_flags & (CLONE_THREAD | CLONE_LIVEDUMP)) ? -1 : (s32)(clone_flags & CSIGNAL);
	p->parent_death_signal = 0;
	p->exit_phase = 0;
	p->thread_group_leader = p;
	INIT_LIST_HEAD(&p->thread_link);

	retval = fork_link_child(p, clone_flags, pid, trace, ld, copy_leader);
	if (retval) {
		if (pid && pid != &boot_pid && !(clone_flags & CLONE_LIVEDUMP))
			pid_release(pid);
		undo = UNDO_ALL;
		goto bad_fork_undo;
	}
	return p;

bad_fork_undo:
	fork_undo(p, clone_flags, copy_leader, undo);
bad_fork_free:
	free_task(p);
	return (struct task_struct *)ERR_PTR(retval);
}

// The trace event a fork from user mode reports, if its tracer asked.
static int fork_trace_event(unsigned long clone_flags, struct trap_frame *regs)
{
	if (regs && user_mode(regs) && !(clone_flags & CLONE_UNTRACED)) {
		if (clone_flags & CLONE_VFORK) {
			if (current->trace_flags & 0x20)
				return PTRACE_EVENT_VFORK;
		} else if ((clone_flags & CSIGNAL) != SIGCHLD) {
			if (current->trace_flags & 0x40)
				return PTRACE_EVENT_CLONE;
		} else if (current->trace_flags & 0x10) {
			return PTRACE_EVENT_FORK;
		}
	}
	return 0;
}

// The child the copy made: its number to the caller, the vfork wait, the
// tracing hooks and the first wake-up (or its stop).
static long fork_start_child(struct task_struct *p, unsigned long clone_flags, int __user *parent_tidptr, int trace)
{
	const bool stopped = clone_flags & CLONE_STOPPED;
	long nr = task_pid_vnr_held(p);
	if (clone_flags & CLONE_PARENT_SETTID)
		(void)put_user((int)nr, parent_tidptr);

	struct completion vfork;
	if (clone_flags & CLONE_VFORK) {
		p->vfork_completion = &vfork;
		init_completion(&vfork);
	}

	if (current->utrace_flags & UTRACE_EVENT_CLONE)
		utrace_hook_clone(clone_flags, p);

	if ((p->trace_flags & PT_PTRACED) || stopped) {
		// Stopped children and traced ones start with SIGSTOP pending.
		p->private_pending.signal[sigmask_word(SIGSTOP)] |= sigmask_bit(SIGSTOP);
		set_tsk_thread_flag(p, TIF_SIGPENDING);
	}

	// The tracer reads the parent's message only once the parent stops on
	// the event, after this call: stored before the wake-up.
	if (trace)
		current->ptrace_message = (u32)nr;

	p->process_flags &= ~PF_STARTING;
	if (!stopped)
		sched_child_wake(p, clone_flags);
	else
		p->run_state = TASK_STOPPED;

	if (clone_flags & CLONE_VFORK) {
		wait_for_completion(&vfork);
		utrace_hook_vfork_done(current);
		if (current->trace_flags & 0x100)
			current->ptrace_message = (u32)nr;
	}
	return nr;
}

extern "C" long do_fork_task(unsigned long clone_flags, unsigned long stack_start, struct trap_frame *regs,
			     unsigned long stack_size, int __user *parent_tidptr, int __user *child_tidptr)
{
	if (clone_flags & CLONE_NEWUSER) {
		if (clone_flags & CLONE_THREAD)
			return -EINVAL;
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SETUID) || !capable(CAP_SETGID))
			return -EPERM;
	}
	if (clone_flags & CLONE_STOPPED) {
		if (stopped_flag_budget > 0 && __ratelimit(&stopped_flag_rs)) {
			stopped_flag_budget--;
			printk("<6>fork(): process `%s' used deprecated clone flags 0x%lx\n", current->comm,
			       clone_flags & CLONE_STOPPED);
		}
	}
	int trace = fork_trace_event(clone_flags, regs);
	struct task_struct *p = fork_copy_task(clone_flags, stack_start, regs, stack_size, child_tidptr, nullptr, trace);
	if (IS_ERR(p))
		return PTR_ERR(p);
	return fork_start_child(p, clone_flags, parent_tidptr, trace);
}

extern "C" long sys_set_tid_address(int __user *tidptr)
{
	current->child_tid_clear_addr = tidptr;
	return task_pid_vnr(current);
}

extern "C" int files_unshare_copy(unsigned long unshare_flags, struct files_struct **new_fdp)
{
	struct files_struct *fd = current->files;
	if ((unshare_flags & CLONE_FILES) && fd && atomic_read(&fd->users) > 1) {
		int error;
		*new_fdp = files_table_copy(fd, &error);
		if (!*new_fdp)
			return error;
	}
	return 0;
}

extern "C" int files_unshare_current(struct files_struct **displaced)
{
	struct files_struct *copy = nullptr;
	int error = files_unshare_copy(CLONE_FILES, &copy);
	if (error || !copy) {
		*displaced = nullptr;
		return error;
	}
	struct task_struct *task = current;
	*displaced = task->files;
	spin_lock(&task->alloc_lock);
	task->files = copy;
	spin_unlock(&task->alloc_lock);
	return 0;
}

extern "C" long sys_unshare(unsigned long unshare_flags)
{
	struct task_struct *cur = current;
	if (unshare_flags & CLONE_THREAD)
		unshare_flags |= CLONE_VM;
	if (unshare_flags & CLONE_VM)
		unshare_flags |= CLONE_SIGHAND;
	if ((unshare_flags & CLONE_SIGHAND) && atomic_read(&cur->group_signals->ref_count) > 1)
		unshare_flags |= CLONE_THREAD;
	if (unshare_flags & CLONE_NEWNS)
		unshare_flags |= CLONE_FS;
	if ((unshare_flags & UNSHARE_REFUSED) || (unshare_flags & CLONE_THREAD))
		return -EINVAL;

	struct fs_struct *new_fs = nullptr;
	struct files_struct *new_fd = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	long err = 0;

	struct fs_struct *fs = cur->fs;
	if ((unshare_flags & CLONE_FS) && fs && fs->users > 1) {
		new_fs = fs_context_copy(fs);
		if (!new_fs)
			return -ENOMEM;
	}
	if ((unshare_flags & CLONE_SIGHAND) && atomic_read(&cur->handlers->ref_count) > 1) {
		err = -EINVAL;
		goto out;
	}
	if ((unshare_flags & CLONE_VM) && cur->addr_space && atomic_read(&cur->addr_space->mm_user_count) > 1) {
		err = -EINVAL;
		goto out;
	}
	err = files_unshare_copy(unshare_flags, &new_fd);
	if (err)
		goto out;
	err = nsproxy_unshare_prepare(unshare_flags, &new_nsproxy, new_fs);
	if (err)
		goto out;

	if (new_fs || new_fd || new_nsproxy || (unshare_flags & (CLONE_SYSVSEM | CLONE_NEWIPC))) {
		if (unshare_flags & (CLONE_SYSVSEM | CLONE_NEWIPC))
			sysv_sem_exit(cur);
		if (new_nsproxy) {
			nsproxy_switch_task(cur, new_nsproxy);
			new_nsproxy = nullptr;
		}
		spin_lock(&cur->alloc_lock);
		if (new_fs) {
			fs = cur->fs;
			write_lock(&fs->lock);
			cur->fs = new_fs;
			// The old context goes with its last user.
			new_fs = --fs->users ? nullptr : fs;
			write_unlock(&fs->lock);
		}
		if (new_fd) {
			struct files_struct *fd = cur->files;
			cur->files = new_fd;
			new_fd = fd;
		}
		spin_unlock(&cur->alloc_lock);
	}

out:
	if (new_fd)
		put_files_struct(new_fd);
	if (new_fs)
		fs_context_free(new_fs);
	return err;
}

extern "C" void task_cache_init(unsigned long mempages)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 16, SLAB_PANIC, nullptr);

	// At most half of memory in kernel stacks.
	thread_limit = (int)(mempages / (8 * THREAD_SIZE / PAGE_SIZE));
	if (thread_limit < 20)
		thread_limit = 20;
	u32 half = (u32)thread_limit / 2;
	init_signals.rlimits[RLIMIT_NPROC] = {half, half};
	init_signals.rlimits[RLIMIT_SIGPENDING] = {half, half};

	INIT_LIST_HEAD(&deferred_mm_list);
}

extern "C" void process_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_cache), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_DESTROY_BY_RCU, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_cache), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	files_cachep = kmem_cache_create("files_cache", sizeof(struct files_struct), 0,
					 SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 4, SLAB_PANIC, nullptr);
	vm_commit_counter_init();
}
