// Process creation: fork, vfork and clone build a new task from the caller,
// sharing or copying each of its records as the clone flags say; unshare
// gives the caller private copies; the object caches and the thread limit
// are set up at boot, and kernel/threads-max shows the limit.
// This is the plain fork: every fork but the kernel threads of the fast
// path (kernel/fastpath/fork.cpp) takes it, and that path is tested
// against it.
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/utrace.h>
#include <orvane/sched_signal.h>
#include <orvane/perf_event.h>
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
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <asm/processor.h>
#include <asm/thread-copy.h>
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
	kfree(tsk->transient.splice_pipe);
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
	if (!profile_claim_dead_task(tsk))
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


// The parent's record as a child starts from it, by parts: what the child
// inherits, the parent's thread state and the fields the child keeps as
// the parent has them. Every other field is set by a step of the fork
// before anything reads it: the links, ids, locks and lists by the fork
// itself (fork_internal.h), the scheduler's entity but its weight and
// virtual time by sched_child_prepare (the tree node by the enqueue), the
// allowed processors under tasklist_lock, the records (files, context,
// actions, space, credentials, undo list) by their copy steps.
static void task_record_copy_parts(struct task_struct *dst, const struct task_struct *src)
{
	dst->run_state = src->run_state;
	dst->process_flags = src->process_flags;
	dst->extra_flags = src->extra_flags;
	dst->trace_flags = src->trace_flags;
	dst->prio = src->prio;
	dst->static_nice_prio = src->static_nice_prio;
	dst->normal_prio_value = src->normal_prio_value;
	dst->rt_priority_value = src->rt_priority_value;
	dst->sched_class_ptr = src->sched_class_ptr;
	dst->se.load = src->se.load;
	dst->se.vruntime = src->se.vruntime;
	dst->rt.rt_watchdog_ticks = src->rt.rt_watchdog_ticks;
	dst->rt.rt_slice_left = src->rt.rt_slice_left;
	dst->policy = src->policy;
	dst->inherited = src->inherited;
	dst->bit_flags = src->bit_flags;
	// Of the pid links only the pid is read before they are set (for the
	// namespace of the new number).
	dst->pid_links[PIDTYPE_PID].pid = src->pid_links[PIDTYPE_PID].pid;
	memcpy(dst->comm, src->comm, sizeof(dst->comm));
	arch_thread_copy_for_fork(&dst->thread, &src->thread, false);
	dst->namespaces = src->namespaces;
	// The process limit's test reads the limits through the child's
	// pointer before copy_signal gives it its own record; a thread keeps it.
	dst->group_signals = src->group_signals;
	dst->blocked_set = src->blocked_set;
	// The first exec count is set from the parent's under tasklist_lock.
	dst->exec_ids[1] = src->exec_ids[1];
	// No release of passed descriptors is under way in a new task.
	dst->scm_work_list = nullptr;
}

// The child's record and kernel stack: the parent's record by parts, the
// parts a new child starts with clear.
static struct task_struct *task_record_dup(struct task_struct *orig)
{
	void *stack;
	struct task_struct *tsk = task_record_alloc(&stack);
	if (!tsk)
		return nullptr;
	task_record_copy_parts(tsk, orig);
	task_record_clear_parts(tsk);
	task_stack_attach(tsk, orig, stack);
	return tsk;
}

static void sighand_ctor(void *data)
{
	auto *sighand = (struct sighand_cache *)data;
	spin_lock_init(&sighand->siglock);
	__init_waitqueue_head(&sighand->signalfd_wqh, nullptr);
}

int fork_files_table_copy(struct task_struct *tsk, struct files_struct *oldf)
{
	int error;
	tsk->files = files_table_copy(oldf, &error);
	return tsk->files ? 0 : error;
}

static void pid_link_clear(struct pid_link *l)
{
	INIT_HLIST_NODE(&l->node);
	l->pid = nullptr;
}

void fork_undo(struct task_struct *p, unsigned long clone_flags, struct task_struct *copy_leader,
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
	case UNDO_PERF:
		perf_task_context_release(p);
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

	fork_child_parent_set(p, clone_flags);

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
		p->transient.livedump = livedump_request_get(ld);

	if (pid && pid != &boot_pid) {
		fork_child_family_link(p, clone_flags, trace);
		if (thread_group_leader(p)) {
			fork_child_process_link(p, pid);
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
	struct livedump_request *cur_ld = current->transient.livedump;
	if (cur_ld && cur_ld->livedump_phase == LIVEDUMP_PHASE_CLONING &&
	    (clone_flags & (CLONE_THREAD | CLONE_LIVEDUMP)) == CLONE_THREAD) {
		atomic_inc(&cur_ld->threads_outstanding);
		p->transient.livedump = livedump_request_get(cur_ld);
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

	struct livedump_request *ld = (clone_flags & CLONE_LIVEDUMP) ? current->transient.livedump : nullptr;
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

	retval = fork_copy_records(p, clone_flags, copy_leader, &undo,
				   [&] { return copy_signal(clone_flags, p, copy_leader); });
	if (retval)
		goto bad_fork_undo;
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

	fork_child_ids_set(p, clone_flags, pid);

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
		p->transient.vfork_completion = &vfork;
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
		current->inherited.ptrace_message = (u32)nr;

	// A fork record only when some event asks for task records.
	if (unlikely(perf_records_wanted()))
		perf_note_fork(p);
	p->process_flags &= ~PF_STARTING;
	if (!stopped)
		sched_child_wake(p, clone_flags);
	else
		p->run_state = TASK_STOPPED;

	if (clone_flags & CLONE_VFORK) {
		wait_for_completion(&vfork);
		utrace_hook_vfork_done(current);
		if (current->trace_flags & 0x100)
			current->inherited.ptrace_message = (u32)nr;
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
	// On lines: the fast path clears the parts a child starts without a
	// line at a time.
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(struct task_struct), 16,
					       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);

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

namespace {

struct sysctl_table fork_kernel_table[] = {
	{.number = 39, .name = "threads-max", .data = &thread_limit, .maxlen = sizeof(thread_limit), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
const struct sysctl_path_entry fork_kernel_path[] = {{"kernel", 1}, {nullptr, 0}};

int fork_sysctl_init(void)
{
	return register_sysctl_paths(fork_kernel_path, fork_kernel_table) ? 0 : -ENOMEM;
}

} // namespace

late_initcall(fork_sysctl_init);
