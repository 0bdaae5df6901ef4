// The fork of a kernel thread, tuned: kernel_thread's fork from a
// kernel-mode frame, by a parent with no address space, no tracer, no I/O
// context and no live dump, with the flags kernel threads are made with,
// copies and starts the child in one frame. Any other fork goes to the
// plain code in kernel/fork.cpp, which is the reference this path is
// tested against (tests/fastpath). The path takes the plain fork's steps
// (kernel/fork_internal.h) but where it does less: the record's copy, the
// line clears of a child's clear parts, the link step and the start.
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/spinlock_debug.h>
#include <orvane/words_copy.h>
#include <orvane/record_clear.h>
#include <orvane/utrace.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/sem.h>
#include <orvane/signal.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/cache-insn.h>
#include <asm/copy-thread.h>
#include <asm/thread-copy.h>
#include <asm/tail_branch.h>
#include "../cred_internal.h"
#include "../pid_internal.h"
#include "../fork_internal.h"
#include "fastpath.h"

// The flags kernel threads are made with (kthreadd's, a worker's); any
// other takes the plain fork.
constexpr unsigned long fast_fork_flags = CSIGNAL | CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED;

// The parent's record as a kernel-thread child needs it: the parts it
// inherits and the fields it keeps from the parent, where the plain fork
// copies the record whole and sets most of it again. Every other field is
// set by a step of the fork before anything reads it: the links, ids,
// locks and lists by the fork itself, the scheduler's fields but the
// weight and the virtual time by sched_child_prepare (the entity's tree
// node by the enqueue that puts it in the tree), the allowed processors
// under tasklist_lock. The thread state: the architecture's kernel-child
// copy.
static __always_inline void task_record_copy_kthread(struct task_struct *dst, const struct task_struct *src)
{
	dst->process_flags = src->process_flags;
	dst->extra_flags = src->extra_flags;
	dst->trace_flags = src->trace_flags;
	dst->static_nice_prio = src->static_nice_prio;
	dst->normal_prio_value = src->normal_prio_value;
	dst->rt_priority_value = src->rt_priority_value;
	dst->sched_class_ptr = src->sched_class_ptr;
	dst->se.load = src->se.load;
	dst->se.vruntime = src->se.vruntime;
	dst->rt.rt_watchdog_ticks = src->rt.rt_watchdog_ticks;
	dst->rt.rt_slice_left = src->rt.rt_slice_left;
	dst->policy = src->policy;
	record_copy_inline(&dst->inherited, &src->inherited);
	dst->bit_flags = src->bit_flags;
	// Of the pid links only the pid is read before they are set (for the
	// namespace of the new number).
	dst->pid_links[PIDTYPE_PID].pid = src->pid_links[PIDTYPE_PID].pid;
	memcpy(dst->comm, src->comm, sizeof(dst->comm));
	arch_thread_copy_for_fork(&dst->thread, &src->thread, true);
	dst->namespaces = src->namespaces;
	// The process limit's test reads the limits through the child's
	// pointer before copy_signal gives it its own record.
	dst->group_signals = src->group_signals;
	dst->blocked_set = src->blocked_set;
	// The first exec count is set from the parent's under tasklist_lock.
	dst->exec_ids[1] = src->exec_ids[1];
	// No release of passed descriptors is under way in a new task.
	dst->scm_work_list = nullptr;
}

static __always_inline struct task_struct *task_record_dup_kthread(struct task_struct *orig)
{
	void *stack;
	struct task_struct *tsk = task_record_alloc(&stack);
	if (!tsk)
		return nullptr;
	// The parts a child starts without, a line at a time (the cache's
	// records lie on lines).
	record_clear_lines(&tsk->acct);
	record_clear_lines(&tsk->transient);
	task_record_copy_kthread(tsk, orig);
	task_stack_attach(tsk, orig, stack);
	return tsk;
}

// copy_signal's own record (the fast flags never make a thread), its
// clear a line at a time when the record lies on lines (the cache aligns
// its records to them), the part line after them by stores.
static __always_inline int copy_signal_kthread(struct task_struct *tsk)
{
	auto *sig = (struct signal_cache *)kmem_cache_alloc(signal_cachep, GFP_KERNEL);
	tsk->group_signals = sig;
	if (!sig)
		return -ENOMEM;
	constexpr size_t line = 32; // cache_lines_zero's unit
	constexpr size_t clear_bytes = offsetof(struct signal_cache, rlimits);
	constexpr size_t lines = clear_bytes / line * line;
	if (lines && likely(((uintptr_t)sig & (line - 1)) == 0)) {
		cache_lines_zero<0, lines ? lines : line>(sig);
		__builtin_memset((char *)sig + lines, 0, clear_bytes - lines);
	} else {
		memset(sig, 0, clear_bytes);
	}
	signal_cache_setup(sig, tsk);
	return 0;
}

// The child's link into the task list, its parent and its pids: the plain
// fork_link_child for a new process of its own, untraced, with a fresh pid.
// Its own steps: the locks in line, the child's work flags by plain stores
// (nothing reaches them before the child is linked) and the signal
// recalculation left out where it would find nothing.
static __always_inline int fork_link_kthread(struct task_struct *p, unsigned long clone_flags, struct pid *pid)
{
	unsigned long flags;
	local_irq_save(flags);
	write_lock_inline(&tasklist_lock);
	p->allowed_cpus = current->allowed_cpus;
	p->nr_allowed_cpus = current->nr_allowed_cpus;
	// The parent's are read once: with interrupts off on the one core
	// nothing changes them in this hold but the recalculation below.
	u32 parent_flags = __atomic_load_n(&task_stack_info_of(current)->work_flags, __ATOMIC_RELAXED);
	u32 *child_flags = &task_stack_info_of(p)->work_flags;
	*child_flags = (*child_flags & ~(TIF_SYSCALL_TRACE | TIF_KERNEL_TRACE)) | (parent_flags & TIF_KERNEL_TRACE);
	fork_child_parent_set(p, clone_flags);

	spin_lock_inline(&current->handlers->siglock);
	// With the flag clear and nothing queued, no stop under way and no
	// tracing engine, the recalculation would leave the flag clear.
	struct task_struct *cur = current;
	struct signal_cache *cur_sig = cur->group_signals;
	bool pending = parent_flags & TIF_SIGPENDING;
	if (pending || cur->utrace_flags || (cur->private_pending.signal[0] | cur->private_pending.signal[1]) ||
	    (cur_sig && (cur_sig->group_stop_remaining | cur_sig->group_pending.signal[0] |
			 cur_sig->group_pending.signal[1]))) {
		recalc_sigpending();
		pending = test_tsk_thread_flag(current, TIF_SIGPENDING);
	}
	if (pending) {
		// The parent restarts the call once the signal is handled; the
		// child must never have been visible.
		spin_unlock_inline(&current->handlers->siglock);
		write_unlock_inline(&tasklist_lock);
		local_irq_restore(flags);
		return -ERESTARTNOINTR;
	}

	fork_child_family_link(p, clone_flags, 0);
	fork_child_process_link(p, pid);
	// A new pid has no task yet: the child's link goes at the head.
	pid_link_head_inline(p, PIDTYPE_PID, pid);
	thread_count++;
	fork_count++;
	spin_unlock_inline(&current->handlers->siglock);
	write_unlock_inline(&tasklist_lock);
	local_irq_restore(flags);
	return 0;
}

// The child's start: its number to the caller and its first wake-up. The
// preconditions leave out everything else the plain start does (the
// parent's tid word, the vfork wait, a stopped or traced child, the
// tracing engines' hooks).
static __always_inline long fork_start_child(struct task_struct *p, unsigned long clone_flags)
{
	// To a parent of the initial namespace the number is the child's
	// thread id, its pid's number there.
	const struct pid *own = task_pid(current);
	long nr = likely(own && own->level == 0) ? (long)p->thread_id : (long)task_pid_vnr_held(p);
	p->process_flags &= ~PF_STARTING;
	sched_child_wake(p, clone_flags);
	return nr;
}

// The copy of the caller into a new task for a fork the preconditions
// (fork_fast_ok) let through, and with start the child's start as well, in
// this one frame: do_fork_kernel branches here with no frame of its own.
// Returns the child (or an error pointer) without start, the child's
// number (or an error) with it.
static noinline long fork_copy_start(unsigned long clone_flags, unsigned long stack_start, struct trap_frame *regs,
				     bool start)
{
	// The plain steps see only the flags this path serves.
	clone_flags &= fast_fork_flags;
	struct pid *pid;
	enum fork_undo undo;
	int retval;

	arch_prepare_fork_copy(current);

	struct task_struct *p = task_record_dup_kthread(current);
	if (!p)
		return (long)ERR_PTR(-ENOMEM);
	p->child_tid_set_addr = nullptr;
	p->child_tid_clear_addr = nullptr;
	fork_child_engines_reset(p);

	retval = -EAGAIN;
	if (fork_over_process_limit(p))
		goto bad_fork_free;
	retval = fork_copy_creds_inline(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;

	undo = UNDO_COUNT;
	retval = -EAGAIN;
	if (thread_count >= thread_limit)
		goto bad_fork_undo;

	retval = fork_copy_records(p, clone_flags, nullptr, &undo, [p] { return copy_signal_kthread(p); });
	if (retval)
		goto bad_fork_undo;
	// copy_thread's work in line (its third argument, a stack size, is
	// unused).
	if ((retval = copy_thread_inline(clone_flags, stack_start, p, p->kernel_stack, &p->thread, regs)))
		goto bad_fork_undo;

	// Numbers run out as the process limits do: -EAGAIN, not -ENOMEM.
	pid = pid_alloc_inline(task_active_pid_ns_inline(p));
	if (IS_ERR(pid)) {
		retval = (int)PTR_ERR(pid);
		goto bad_fork_undo;
	}
	fork_child_ids_set(p, clone_flags, pid);

	retval = fork_link_kthread(p, clone_flags, pid);
	if (retval) {
		pid_release(pid);
		undo = UNDO_ALL;
		goto bad_fork_undo;
	}
	if (!start)
		return (long)p;
	return fork_start_child(p, clone_flags);

bad_fork_undo:
	fork_undo(p, clone_flags, nullptr, undo);
bad_fork_free:
	free_task(p);
	return (long)ERR_PTR(retval);
}

static __always_inline bool fork_fast_ok(unsigned long clone_flags, const struct trap_frame *regs)
{
	const struct task_struct *cur = current;
	return !(clone_flags & ~fast_fork_flags) && !user_mode(regs) && !cur->addr_space && !cur->io_context &&
	       !cur->transient.livedump && !cur->utrace_flags && !(cur->trace_flags & PT_PTRACED);
}

extern "C" bool fork_fast_applies(unsigned long clone_flags, const struct trap_frame *regs)
{
	return fork_fast_ok(clone_flags, regs);
}

// A frameless leaf: a fork the fast path serves copies and starts the
// child in the copy's frame; any other branches to the plain fork with
// the arguments in place.
extern "C" noinline long do_fork_kernel(unsigned long clone_flags, struct trap_frame *regs)
{
	unsigned long sp = user_stack_pointer(regs);
	if (unlikely(!fork_fast_ok(clone_flags, regs)))
		tail_branch6(do_fork_task, clone_flags, sp, regs, 0ul, (int __user *)nullptr, (int __user *)nullptr);
	tail_branch4(fork_copy_start, clone_flags, sp, regs, true);
}

// The same path for a test: the copy alone, as fork_copy_task gives it.
extern "C" struct task_struct *fork_fast_copy(unsigned long clone_flags, struct trap_frame *regs)
{
	return (struct task_struct *)fork_copy_start(clone_flags, user_stack_pointer(regs), regs, false);
}
