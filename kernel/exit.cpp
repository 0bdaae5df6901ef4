// Ending a task: do_exit gives up what the task holds, hands its children
// on, tells its parent and switches out for the last time; a group exit
// first takes every other thread of the process with it.
#include "exit_core.h"
#include <orvane/utrace.h>
#include <orvane/ptrace.h>
#include <orvane/compiler.h>
#include <orvane/tty.h>
#include <orvane/bug.h>
#include <orvane/hardirq.h>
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
#include <orvane/sem.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/export.h>
#include <orvane/errno.h>
#include <asm/syscall.h>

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
		if (__atomic_load_n(&tsk->livedump, __ATOMIC_ACQUIRE) && tsk->thread.user_frame) {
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
	if (!__atomic_load_n(&tsk->livedump, __ATOMIC_RELAXED))
		return;
	struct livedump_request *ld = __atomic_exchange_n(&tsk->livedump, nullptr, __ATOMIC_ACQ_REL);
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
noinline void exit_mm_space(struct task_struct *tsk, struct mm_struct *mm) NO_THREAD_SAFETY_ANALYSIS
{
	// A dump of the space in progress: park until the dumper is done.
	anon_down_read(&mm->mmap_sem);
	if (mm->core_state) {
		anon_up_read(&mm->mmap_sem);
		coredump_exit_park(mm);
		anon_down_read(&mm->mmap_sem);
	}
	// The switch away from the dead task drops this reference.
	atomic_inc(&mm->mm_refs);
	BUG_ON(mm != tsk->active_addr_space);
	spin_lock(&tsk->alloc_lock);
	tsk->addr_space = nullptr;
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

} // namespace

extern "C" {

void task_exit_mm(struct task_struct *tsk) { exit_mm(tsk); }

// In do_exit's own frame, and behind exit_task_teardown for the tests.
static __always_inline void exit_teardown(long code)
{
	struct task_struct *tsk = current;
	livedump_exit_wait(tsk);
	if (tsk->livedump)
		tsk->death_signal = -1; // a copy thread: nobody hears of it
	WARN_ON(atomic_read(&tsk->fs_excl_count));
	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!tsk->thread_id))
		panic("Attempted to kill the idle task!");

	if (unlikely(tsk->process_flags & PF_EXITING)) {
		printk("<1>Fixing recursive fault but reboot is needed!\n");
		tsk->process_flags |= PF_EXITPIDONE;
		set_current_state(TASK_UNINTERRUPTIBLE);
		for (;;)
			schedule();
	}
	irq_thread_exit_test();
	// A lone thread only marks itself, just below; one of a group may
	// have group signals and a stop to hand on first.
	if (!thread_group_empty(tsk))
		task_signals_exit(tsk);
	tsk->process_flags |= PF_EXITING;

	u32 count = preempt_count() & ~(u32)PREEMPT_ACTIVE;
	if (unlikely(count))
		printk("<6>note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->thread_id, (int)count);

	struct signal_cache *sig = tsk->group_signals;
	int group_dead = atomic_dec_and_test(&sig->live_threads);
	if (group_dead) {
		// Nobody is left in the group to arm a timer or make one, so an idle
		// timer and an empty list stay so: no calls for them.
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
	if (tsk->utrace_flags & UTRACE_EVENT_EXIT)
		utrace_hook_exit(&code);
	tsk->exit_status = (u32)code;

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
	exit_notify(tsk, group_dead);

	if (tsk->pi_record_cache) {
		kfree(tsk->pi_record_cache);
		tsk->pi_record_cache = nullptr;
	}
	livedump_exit_release(tsk);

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
	schedule();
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

long syscall_exit(int error_code) { do_exit((error_code & 0xff) << 8); }
long syscall_exit_group(int error_code) { group_exit_all((error_code & 0xff) << 8); }

void complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}
EXPORT_SYMBOL(complete_and_exit);

}
