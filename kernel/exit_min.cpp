// Task exit, as far as tasks that nobody waits for need it: kernel threads
// (kthreadd lets its children go) and helper threads. The task gives up
// what it holds, leaves the task lists and its pids, and switches out for
// the last time; the switch tail drops the scheduler's reference. There are
// no exit reports, zombies, waiting parents or reparenting.
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/hardirq.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/nsproxy.h>
#include <orvane/fork.h>
#include <orvane/fdtable.h>
#include <orvane/fs_struct.h>
#include <orvane/iocontext.h>
#include <orvane/mm_lifetime.h>
#include <orvane/export.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <asm/syscall.h>


// Out of the lists and the pid hash; the record's "reaped" reference goes.
static void task_self_reap(struct task_struct *tsk)
{
	write_lock_irq(&tasklist_lock);
	if (!list_empty(&tsk->sibling_link))
		list_del_init(&tsk->sibling_link);
	if (!list_empty(&tsk->thread_link))
		list_del_init(&tsk->thread_link);
	if (thread_group_leader(tsk)) {
		if (!list_empty(&tsk->all_tasks_link)) {
			list_del_init(&tsk->all_tasks_link);
			process_counts--;
		}
		if (tsk->pid_links[PIDTYPE_PGID].pid) {
			pid_unlink_task(tsk, PIDTYPE_PGID);
			pid_unlink_task(tsk, PIDTYPE_SID);
		}
	}
	if (tsk->pid_links[PIDTYPE_PID].pid && tsk->pid_links[PIDTYPE_PID].pid != &boot_pid)
		pid_unlink_task(tsk, PIDTYPE_PID);
	thread_count--;
	tsk->exit_phase = EXIT_DEAD;
	write_unlock_irq(&tasklist_lock);
	put_task_struct(tsk);
}

extern "C" void do_exit(long code)
{
	struct task_struct *tsk = current;
	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(tsk == &init_task))
		panic("Attempted to kill the idle task!");

	tsk->process_flags |= PF_EXITING;
	tsk->exit_status = (u32)code;

	struct mm_struct *mm = tsk->addr_space;
	mm_release_for_task(tsk, mm);
	if (mm) {
		tsk->addr_space = nullptr;
		mmput(mm);
	}
	if (tsk->files) {
		struct files_struct *files = tsk->files;
		tsk->files = nullptr;
		put_files_struct(files);
	}
	fs_context_exit(tsk);
	task_namespaces_exit(tsk);
	io_context_exit_task(tsk);
	sighand_put(tsk->handlers);
	tsk->handlers = nullptr;
	if (atomic_dec_and_test(&tsk->group_signals->ref_count))
		signal_cache_free(tsk->group_signals);
	tsk->group_signals = nullptr;

	tsk->process_flags |= PF_EXITPIDONE;
	task_self_reap(tsk);

	local_irq_disable();
	tsk->run_state = TASK_DEAD;
	schedule();
	BUG(); // a dead task is never picked again
	for (;;)
		;
}
EXPORT_SYMBOL(do_exit);

extern "C" long syscall_exit(int error_code) { do_exit((error_code & 0xff) << 8); }

// Nobody waits: no task exits as a zombie.
extern "C" long syscall_wait4(s32, int *, int, void *) { return -ECHILD; }

// Nobody waits for the old leader an exec replaced: it goes at once.
extern "C" void release_exited_task(struct task_struct *p) { task_self_reap(p); }
