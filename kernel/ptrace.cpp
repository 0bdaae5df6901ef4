// Process tracing on top of the tracing engine: each tracee carries one
// engine whose callbacks record a stop code and stop the tracee; the
// tracer learns of the stop through its child wait and answers with
// requests of the ptrace system call.
#include <orvane/ptrace.h>
#include <orvane/utrace.h>
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/bug.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/mutex.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/livedump.h>
#include <orvane/memory.h>
#include <orvane/fork.h>
#include <orvane/rcupdate.h>
#include <orvane/export.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include "exit_core.h"
#include "signal_internal.h"

// These codes lie above the user-visible event numbers, so after the shift by 8 they fall outside
// the low 16 bits that ptrace_notify_tracer_stop reports. A system call stop is kept as 0x1000005
// but reaches the tracer as 0x05, while an exec stop, 0x405, arrives whole.
#define PTRACE_EVENT_SYSCALL 0x10000u
#define PTRACE_EVENT_STEP 0x20000u
#define PTRACE_EVENT_SIGNAL 0x30000u
#define PTRACE_EVENT_EXEC_CODE 4
#define PTRACE_EVENT_EXIT_CODE 6
#define PTRACE_EVENT_VFORK_DONE_CODE 5
#define PTRACE_ENGINE_EVENTS 0x1f0du
#define CLONE_VFORK_FLAG 0x4000ul

extern "C" {

// State of one tracee, allocated by ptrace_engine_attach and owned by the engine once attached.
// The callbacks set stop_code and stop the tracee; the tracer's request changes signr and resume
// and clears stop_code, and the callbacks read these when the tracee runs again.
struct ptrace_context {
	u32 options;
	u32 signr;                // to deliver on resumption
	struct siginfo *siginfo;  // of the current signal stop, on the tracee's stack
	u32 stop_code;            // (event << 8) | low byte; 0 when no stop is pending
	// The new child's pid after a clone event or the exit code after an exit event, for
	// PTRACE_GETEVENTMSG.
	u32 eventmsg;
	// What the callbacks return while no stop is pending. UTRACE_DETACH here marks an engine that
	// is on its way out and may be taken over by a new attach.
	enum utrace_resume_action resume;
};

extern const struct utrace_report_ops ptrace_report_ops;

static inline struct ptrace_context *ptrace_context_of(struct utrace_engine *e)
{
	return (struct ptrace_context *)e->data;
}

// The event of the pending stop: 1-6 for the user-visible events, else one
// of the PTRACE_EVENT_* codes above.
static inline u32 stop_event(const struct ptrace_context *ctx) { return ctx->stop_code >> 8; }
static inline bool stop_event_is(const struct ptrace_context *ctx, u32 event) { return stop_event(ctx) == event; }
static void ptrace_context_release(void *data) { kfree(data); }

// The ops table's address is the key that tells this engine from others on the task. The result is
// an error pointer when there is none; otherwise the caller holds a reference and must put it.
static struct utrace_engine *ptrace_engine_lookup(struct task_struct *tracee)
{
	return utrace_attach_task(tracee, UTRACE_ATTACH_MATCH_OPS, &ptrace_report_ops, nullptr);
}

// The exit event is subscribed to on request alone, which is why the exit callback tests no
// option.
static unsigned long ptrace_events(const struct ptrace_context *ctx)
{
	return PTRACE_ENGINE_EVENTS | ((ctx->options & PTRACE_O_TRACEEXIT) ? UTRACE_EVENT_EXIT : 0u);
}

// Gives the tracee an engine but no tracer: callers link it afterwards under tasklist_lock, and
// undo this with ptrace_engine_detach if that fails. An engine that is already in use gives
// -EPERM.
static int ptrace_engine_attach(struct task_struct *tracee, u32 options)
{
	struct utrace_engine *engine = nullptr;
	struct ptrace_context *ctx;
	if (tracee->utrace_flags) {
		engine = ptrace_engine_lookup(tracee);
		if (!IS_ERR(engine)) {
			ctx = ptrace_context_of(engine);
			BUG_ON(engine->ops != &ptrace_report_ops);
			if (ctx->resume != UTRACE_DETACH) {
				utrace_engine_put(engine);
				return -EPERM;
			}
			// Still finishing a detach after a signal: take it over.
			ctx->eventmsg = 0;
			ctx->options = 0;
			// Cutting the events down to quiesce may find a callback still running, told by
			// -EINPROGRESS. The barrier waits for it, and resume is changed before the wait so
			// that a callback reading it from then on no longer gets UTRACE_DETACH.
			int err = utrace_set_events(tracee, engine, UTRACE_EVENT_QUIESCE);
			if (err == -EINPROGRESS) {
				ctx->resume = UTRACE_RESUME;
				err = utrace_barrier(tracee, engine);
			}
			if (err) {
				utrace_engine_put(engine);
				return -EPERM;
			}
			ctx->resume = UTRACE_RESUME;
			goto reuse;
		}
	}
	ctx = (struct ptrace_context *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->resume = UTRACE_RESUME;
	engine = utrace_attach_task(tracee, UTRACE_ATTACH_CREATE | UTRACE_ATTACH_EXCLUSIVE | UTRACE_ATTACH_MATCH_OPS,
				    &ptrace_report_ops, ctx);
	// The engine never took the context, so it is freed here and not by the release callback.
	// Errors other than a vanished task or a restart are all reported as -EPERM.
	if (IS_ERR(engine)) {
		kfree(ctx);
		int err = (int)PTR_ERR(engine);
		return (err == -ESRCH || err == -ERESTARTNOINTR) ? err : -EPERM;
	}
reuse:
	ctx->options = options;
	// A failure does not fail the attach; it is expected of a task already exiting.
	// ptrace_attach_task looks at exit_phase again under the lock before it links.
	if (int err = utrace_set_events(tracee, engine, ptrace_events(ctx)))
		WARN_ON(err && !tracee->exit_phase);
	utrace_engine_put(engine);
	return 0;
}

// --- links -----------------------------------------------------------------------------

void ptrace_link_to_tracer(struct task_struct *task, struct task_struct *tracer)
{
	// The callers in this file hold tasklist_lock for writing. A task can be on one tracer's list
	// at a time, so it must have been unlinked before.
	BUG_ON(!list_empty(&task->tracer_link));
	list_add(&task->tracer_link, &tracer->traced_children);
	task->report_parent = tracer;
}

// Hands reporting back to the birth parent. list_del_init leaves the link empty rather than
// dangling, as the list_empty checks of a later link rely on it.
void ptrace_unlink(struct task_struct *task)
{
	BUG_ON(!task->trace_flags);
	task->trace_flags = 0;
	task->report_parent = task->birth_parent;
	list_del_init(&task->tracer_link);
}

// Publishes the stop as an exit status for the tracer's wait. trace_flags is tested under the lock
// because the tracer may have detached in the meantime, and then nobody is told.
static void ptrace_notify_tracer_stop(struct task_struct *task, struct ptrace_context *ctx)
{
	task->inherited.exit_status = ctx->stop_code & 0xffff;
	WARN_ON(!task->inherited.exit_status);
	read_lock(&tasklist_lock);
	if (task->trace_flags)
		parent_notify_stop_continue(task, CLD_TRAPPED);
	read_unlock(&tasklist_lock);
}

void ptrace_stop_hook(struct task_struct *task)
{
	struct utrace_engine *engine = ptrace_engine_lookup(task);
	if (IS_ERR(engine))
		return;
	ptrace_notify_tracer_stop(task, ptrace_context_of(engine));
	utrace_engine_put(engine);
}

// --- waking --------------------------------------------------------------------------------

static void ptrace_wake_tracee(struct task_struct *tracee, struct utrace_engine *engine,
			       enum utrace_resume_action action, bool force)
{
	// The stop code must be cleared before the tracee is let go, as the callbacks answer a nonzero
	// one with another stop. UTRACE_REPORT keeps it for just that effect: the tracee goes on to
	// its next report and stops there with the code already set.
	struct ptrace_context *ctx = ptrace_context_of(engine);
	if (force) {
		// A group-stopped tracee goes on too.
		spin_lock_irq(&tracee->handlers->siglock);
		tracee->group_signals->group_flags &= ~SIGNAL_STOP_STOPPED;
		spin_unlock_irq(&tracee->handlers->siglock);
	}
	if (action != UTRACE_REPORT)
		ctx->stop_code = 0;
	utrace_control(tracee, engine, action);
}

// A sig of 0 detaches at once and drops the signal of a signal stop. A positive one is sent at a
// system call stop or replaces the stopped signal. With -1, used when the tracer exits, nothing
// new is sent, but a signal already reported still goes out, and a group stop is left in place.
static void ptrace_engine_detach(struct task_struct *tracee, int sig)
{
	struct utrace_engine *engine = ptrace_engine_lookup(tracee);
	if (IS_ERR(engine))
		return;
	struct ptrace_context *ctx = ptrace_context_of(engine);
	enum utrace_resume_action action = UTRACE_DETACH;
	bool explicit_sig = sig >= 0;
	if (sig) {
		if (stop_event_is(ctx, PTRACE_EVENT_SYSCALL)) {
			if (explicit_sig)
				send_sig(sig, tracee, 1);
		} else if (stop_event_is(ctx, PTRACE_EVENT_SIGNAL)) {
			if (explicit_sig)
				ctx->signr = (u32)sig;
			// The engine stays until the signal is out, then detaches.
			ctx->resume = UTRACE_DETACH;
			action = UTRACE_RESUME;
		}
	}
	ptrace_wake_tracee(tracee, engine, action, explicit_sig);
	utrace_engine_put(engine);
}

// Returns true when the caller has to release the task itself, after dropping tasklist_lock. That
// happens to a zombie whose death_signal is -1, so that no parent will collect it; a task still
// alive is just unlinked.
bool ptrace_tracer_detach_child(struct task_struct *tracer, struct task_struct *task)
{
	ptrace_unlink(task);
	if (task->exit_phase != EXIT_ZOMBIE)
		return false;
	if (task->death_signal != -1 && thread_group_empty(task)) {
		// A birth parent in another process is told of the death now. If it is the tracer's own
		// process, the zombie is left for its wait, unless it ignores SIGCHLD or set SA_NOCLDWAIT,
		// in which case the task reaps itself.
		if (task->birth_parent->group_signals != tracer->group_signals) {
			parent_notify_death(task, task->death_signal);
		} else {
			struct sighand_cache *sh = tracer->handlers;
			if (sh->action[SIGCHLD - 1].handler == SIG_IGN ||
			    (sh->action[SIGCHLD - 1].flags & SA_NOCLDWAIT)) {
				parent_wait_wakeup(task, tracer);
				task->death_signal = -1;
			}
		}
	}
	if (task->death_signal == -1) {
		task->exit_phase = EXIT_DEAD;
		return true;
	}
	return false;
}

static void ptrace_detach_tracee(struct task_struct *tracee, int sig)
{
	bool release = false;
	bool traced = false;
	write_lock_irq(&tasklist_lock);
	// The link is tested under the lock, so a task that is no longer traced by the caller is left
	// alone. Both follow-ups wait for the unlock: the engine detach may use spin_unlock_irq, which
	// would turn interrupts on inside the locked section.
	if (tracee->trace_flags && tracee->report_parent == current) {
		traced = true;
		release = ptrace_tracer_detach_child(current, tracee);
	}
	write_unlock_irq(&tasklist_lock);
	if (release)
		release_exited_task(tracee);
	else if (traced)
		ptrace_engine_detach(tracee, sig);
}

// Restarts from the head each time because the lock is dropped for the detach, with a reference
// keeping the task in memory. The tracer has to be current: ptrace_detach_tracee unlinks only
// tracees of current, and without the unlink the loop would not end.
static noinline void ptrace_tracees_detach(struct task_struct *tracer)
{
	for (;;) {
		read_lock(&tasklist_lock);
		if (list_empty(&tracer->traced_children)) {
			read_unlock(&tasklist_lock);
			return;
		}
		struct task_struct *t = list_first_entry(&tracer->traced_children, struct task_struct, tracer_link);
		get_task_struct(t);
		read_unlock(&tasklist_lock);
		ptrace_detach_tracee(t, -1);
		put_task_struct(t);
	}
}

// Adds to the list are made under tasklist_lock for writing, each with one
// store of the head's next link; on the one processor such a writer runs
// to its unlock before this task runs again. So an unlocked read that finds
// the list empty sees it as a read under the lock would have, just before
// or just after some add, and an add after either read is for the exit's
// reparenting to find. Only a list seen non-empty is walked under the lock.
void ptrace_tracer_exit(struct task_struct *tracer)
{
	if (READ_ONCE(tracer->traced_children.next) != &tracer->traced_children)
		ptrace_tracees_detach(tracer);
}

// --- attaching --------------------------------------------------------------------------------

static int ptrace_attach_task(struct task_struct *task)
{
	struct task_struct *me = current;
	if ((task->process_flags & PF_KTHREAD) || task->group_id == me->group_id)
		return -EPERM;
	// Held from the access check until the link is made, so that the credentials judged by the
	// check are not changed by another holder of this mutex before the tracing starts.
	if (mutex_lock_interruptible(&task->cred_guard_mutex))
		return -ERESTARTNOINTR;
	spin_lock(&task->alloc_lock);
	int err = ptrace_access_check(task, PTRACE_MODE_ATTACH);
	spin_unlock(&task->alloc_lock);
	if (!err)
		err = ptrace_engine_attach(task, 0);
	if (!err) {
		write_lock_irq(&tasklist_lock);
		// The task may have exited since the engine was attached. The engine is then taken off
		// again with signal 0; on success a SIGSTOP gives the tracer its first stop.
		if (task->exit_phase) {
			err = -EPERM;
		} else {
			BUG_ON(task->trace_flags);
			task->trace_flags = PT_UTRACED | (capable(CAP_SYS_PTRACE) ? PT_PTRACE_CAP : 0u);
			ptrace_link_to_tracer(task, me);
		}
		write_unlock_irq(&tasklist_lock);
		if (err)
			ptrace_engine_detach(task, 0);
		else
			send_sig_info(SIGSTOP, SIG_INFO_FORCED, task);
	}
	mutex_unlock(&task->cred_guard_mutex);
	return err;
}

static int ptrace_traceme_current(void)
{
	struct task_struct *me = current;
	// Attached before the lock is taken, since the allocation may sleep. A refusal below removes
	// it again.
	int err = ptrace_engine_attach(me, 0);
	if (err)
		return err;
	write_lock_irq(&tasklist_lock);
	BUG_ON(me->trace_flags);
	err = capability_traceme_check(me->report_parent);
	// An exiting parent may already have detached its tracees and would not do so for this one.
	if (!err && (me->birth_parent->process_flags & PF_EXITING))
		err = -EPERM;
	if (!err) {
		me->trace_flags = PT_UTRACED;
		ptrace_link_to_tracer(me, me->birth_parent);
	}
	write_unlock_irq(&tasklist_lock);
	if (err)
		ptrace_engine_detach(me, 0);
	return err;
}

// Gate for requests on an attached child: 0 if current traces it and it is held stopped, else
// -ESRCH. A kill needs the link but not the stop.
int ptrace_check_stopped_child(struct task_struct *task, int kill)
{
	struct utrace_engine *engine = ptrace_engine_lookup(task);
	if (IS_ERR(engine))
		return -ESRCH;
	int ret = -ESRCH;
	read_lock(&tasklist_lock);
	bool mine = task->trace_flags && task->report_parent == current;
	read_unlock(&tasklist_lock);
	if (mine) {
		if (kill)
			ret = 0;
		if (task->run_state & (__TASK_STOPPED | __TASK_TRACED)) {
			struct utrace_exam_record exam;
			// A group-stopped task could be continued by someone else, so the engine first claims
			// the stop as its own and then confirms that the task can be examined.
			if (!utrace_control(task, engine, UTRACE_STOP) && !utrace_prepare_examine(task, engine, &exam))
				ret = 0;
		}
	}
	utrace_engine_put(engine);
	return ret;
}

// --- memory -------------------------------------------------------------------------------------

#define PTRACE_CHUNK 128

// Copies through a stack buffer, so 300 bytes go as 128, 128 and 44. If the tracee's memory ends
// early the bytes so far are returned, and -EIO if there are none; a fault on the caller's side
// gives -EFAULT whatever was copied.
int ptrace_read_block(struct task_struct *task, unsigned long src, void __user *dst, int len)
{
	int copied = 0;
	u8 buf[PTRACE_CHUNK];
	while (len > 0) {
		int n = len > PTRACE_CHUNK ? PTRACE_CHUNK : len;
		int got = access_process_vm(task, src, buf, n, 0);
		if (!got)
			return copied ? copied : -EIO;
		if (copy_to_user(dst, buf, (unsigned long)got))
			return -EFAULT;
		copied += got;
		src += (unsigned long)got;
		dst = (u8 __user *)dst + got;
		len -= got;
	}
	return copied;
}

int ptrace_write_block(struct task_struct *task, const void __user *src, unsigned long dst, int len)
{
	int copied = 0;
	u8 buf[PTRACE_CHUNK];
	while (len > 0) {
		int n = len > PTRACE_CHUNK ? PTRACE_CHUNK : len;
		if (copy_from_user(buf, src, (unsigned long)n))
			return -EFAULT;
		// A short write advances both pointers by what was taken, and the rest is fetched again.
		// Chunks written before a later -EFAULT stay in the tracee.
		int put = access_process_vm(task, dst, buf, n, 1);
		if (!put)
			return copied ? copied : -EIO;
		copied += put;
		src = (const u8 __user *)src + put;
		dst += (unsigned long)put;
		len -= put;
	}
	return copied;
}

// --- resuming ------------------------------------------------------------------------------------

static u32 syscall_stop_code(const struct ptrace_context *ctx)
{
	// With PTRACE_O_TRACESYSGOOD bit 0x80 is added to SIGTRAP (5), so the tracer can tell 0x85
	// from a real trap.
	return PTRACE_EVENT_SYSCALL << 8 | ((ctx->options & PTRACE_O_TRACESYSGOOD) ? 0x85u : 0x05u);
}

// Here data is the signal to go on with, 0 for none; the unsigned compare rejects negative values
// too. The events are changed before the stop state, so a failure there leaves the tracee stopped.
static int ptrace_resume_tracee(struct task_struct *tracee, struct utrace_engine *engine, long request, long data)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	if ((unsigned long)data > _NSIG)
		return -EIO;
	ctx->options &= ~PTRACE_O_SYSEMU;
	unsigned long events = engine->flags & ~(ENGINE_STOP | UTRACE_EVENT_SYSCALL);
	enum utrace_resume_action action;
	switch (request) {
	case PTRACE_CONT:
		action = UTRACE_RESUME;
		break;
	case PTRACE_SINGLESTEP:
		action = UTRACE_SINGLESTEP;
		// A step over a system call ends at its exit, where the exit callback turns the pending
		// step into a SIGTRAP.
		events |= UTRACE_EVENT_SYSCALL_EXIT;
		break;
	case PTRACE_SYSCALL:
		action = UTRACE_RESUME;
		events |= UTRACE_EVENT_SYSCALL;
		break;
	case PTRACE_SINGLEBLOCK:
		action = UTRACE_BLOCKSTEP;
		events |= UTRACE_EVENT_SYSCALL_EXIT;
		break;
	default:
		return -EIO;
	}
	if (events != (engine->flags & ~ENGINE_STOP) && utrace_set_events(tracee, engine, events))
		return -ESRCH;

	if (ctx->stop_code) {
		u32 ev = stop_event(ctx);
		if (ev == PTRACE_EVENT_SYSCALL) {
			if (data)
				send_sig((int)data, tracee, 1);
		} else if (ev == PTRACE_EVENT_SIGNAL) {
			// Read by the signal callback when the tracee runs: the same number delivers the
			// signal, another replaces it and 0 drops it.
			ctx->signr = (u32)data;
		} else if (ev == PTRACE_EVENT_FORK || ev == PTRACE_EVENT_CLONE || ev == PTRACE_EVENT_EXEC_CODE ||
			   ev == PTRACE_EVENT_VFORK_DONE_CODE || ev == PTRACE_EVENT_VFORK) {
			if (request == PTRACE_SYSCALL && ev != PTRACE_EVENT_VFORK) {
				// The exit of the call that reported stops at once.
				ctx->stop_code = syscall_stop_code(ctx);
				// The tracee does not run at all here: its stop is relabelled as a system call
				// stop and announced again. A vfork is left out and is really resumed.
				ptrace_notify_tracer_stop(tracee, ctx);
				return 0;
			}
			if (action == UTRACE_SINGLESTEP || action == UTRACE_BLOCKSTEP) {
				// The step is already over, as the tracee is inside the call. The interrupt brings
				// it to the signal callback, which finds signr without a siginfo and raises the
				// step trap.
				ctx->signr = SIGTRAP;
				action = UTRACE_INTERRUPT;
			}
			if (ev == PTRACE_EVENT_VFORK && (ctx->options & PTRACE_O_TRACEVFORKDONE)) {
				// The code becomes 0x505 before the wake, and UTRACE_REPORT keeps it, so the
				// tracee stops with it at its next report.
				ctx->stop_code = (PTRACE_EVENT_VFORK_DONE_CODE << 8) | SIGTRAP;
				action = UTRACE_REPORT;
			}
		}
	}
	// Stored before the wake, because the callbacks of the running tracee return it.
	ctx->resume = action;
	ptrace_wake_tracee(tracee, engine, action, true);
	return 0;
}

// --- signal information ---------------------------------------------------------------------------

static int ptrace_siginfo_access(struct task_struct *tracee, struct ptrace_context *ctx, struct siginfo *info,
				 bool write)
{
	if (ctx->stop_code < 0x100)
		return -EINVAL;
	if (stop_event_is(ctx, PTRACE_EVENT_SIGNAL)) {
		int err = -ESRCH;
		spin_lock_irq(&tracee->handlers->siglock);
		// The siginfo lives on the tracee's stack, so it is touched only while the tracee is in
		// its traced stop, under siglock.
		if ((tracee->run_state & __TASK_TRACED) && ctx->siginfo) {
			if (write)
				*ctx->siginfo = *info;
			else
				*info = *ctx->siginfo;
			err = 0;
		}
		spin_unlock_irq(&tracee->handlers->siglock);
		return err;
	}
	// Other stops have no siginfo of their own: a write is accepted and dropped, and a read gets
	// one built from the stop code, such as si_code 0x405 for exec.
	if (write)
		return 0;
	memset(info, 0, sizeof(*info));
	info->si_signo = SIGTRAP;
	info->si_code = (s32)(ctx->stop_code & 0xffff);
	info->fields.kill.pid = task_pid_vnr(tracee);
	info->fields.kill.uid = sig_task_uid(tracee);
	return 0;
}

int ptrace_request_generic(struct task_struct *child, long request, long addr, long data)
{
	struct utrace_engine *engine = ptrace_engine_lookup(child);
	if (IS_ERR(engine))
		return -ESRCH;
	struct ptrace_context *ctx = ptrace_context_of(engine);
	int ret = 0;
	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA: {
		u32 word;
		if (access_process_vm(child, (unsigned long)addr, &word, 4, 0) != 4)
			ret = -EIO;
		else if (put_user(word, (u32 __user *)data))
			ret = -EFAULT;
		break;
	}
	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA: {
		u32 word = (u32)data;
		if (access_process_vm(child, (unsigned long)addr, &word, 4, 1) != 4)
			ret = -EIO;
		break;
	}
	case PTRACE_KILL:
		// A tracee that is not in a traced stop is left as it is, and the request still returns 0.
		if (child->run_state & __TASK_TRACED)
			ptrace_resume_tracee(child, engine, PTRACE_CONT, SIGKILL);
		break;
	case PTRACE_DETACH:
		if ((unsigned long)data > _NSIG)
			ret = -EIO;
		else
			ptrace_detach_tracee(child, (int)data);
		break;
	case PTRACE_SETOPTIONS:
		// Known bits take effect even when an unknown one makes the result -EINVAL. The system
		// call events belong to the last resume request, not to the options, and are carried over.
		ctx->options = (ctx->options & ~PTRACE_O_MASK) | ((u32)data & PTRACE_O_MASK);
		if (utrace_set_events(child, engine, ptrace_events(ctx) | (engine->flags & UTRACE_EVENT_SYSCALL)))
			ret = -ESRCH;
		if ((u32)data & ~PTRACE_O_MASK)
			ret = -EINVAL;
		break;
	case PTRACE_GETEVENTMSG:
		ret = put_user(ctx->eventmsg, (u32 __user *)data) ? -EFAULT : 0;
		break;
	case PTRACE_GETSIGINFO: {
		struct siginfo info;
		ret = ptrace_siginfo_access(child, ctx, &info, false);
		if (!ret)
			ret = siginfo_copy_out_user((struct siginfo __user *)data, &info);
		break;
	}
	case PTRACE_SETSIGINFO: {
		struct siginfo info;
		if (copy_from_user(&info, (const void __user *)data, sizeof(info)))
			ret = -EFAULT;
		else
			ret = ptrace_siginfo_access(child, ctx, &info, true);
		break;
	}
	default:
		ret = ptrace_resume_tracee(child, engine, request, data);
		break;
	}
	utrace_engine_put(engine);
	return ret;
}

long sys_ptrace(long request, long pid, long addr, long data)
{
	if (request == PTRACE_TRACEME)
		return ptrace_traceme_current();
	rcu_read_lock();
	struct task_struct *child = find_task_by_vpid((s32)pid);
	// The reference is taken inside the RCU section, as the task found may be freed once it ends.
	if (child)
		get_task_struct(child);
	rcu_read_unlock();
	if (!child)
		return -ESRCH;
	long ret;
	if (request == PTRACE_LIVEDUMP) {
		ret = ptrace_access_allowed(child, PTRACE_MODE_ATTACH) ? ptrace_livedump(child, (void __user *)data)
								       : -EPERM;
	} else if (request == PTRACE_ATTACH) {
		ret = ptrace_attach_task(child);
	} else {
		ret = ptrace_check_stopped_child(child, request == PTRACE_KILL);
		if (!ret)
			ret = arch_ptrace(child, request, addr, data);
	}
	put_task_struct(child);
	return ret;
}

// --- engine callbacks ------------------------------------------------------------------------------

static u32 ptrace_report_quiesce_cb(u32, struct utrace_engine *engine, unsigned long event)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	// A pending stop is held until the tracer clears it. Without one, the stored action, which may
	// be a step or a detach, is given just for event 0; at other events the tracee simply runs on.
	if (ctx->stop_code)
		return UTRACE_STOP;
	return event ? UTRACE_RESUME : ctx->resume;
}

static u32 ptrace_report_syscall_entry_cb(u32 action, struct utrace_engine *engine, struct trap_frame *)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	// The first pass records the stop; the pass after resumption has UTRACE_SYSCALL_RESUMED set
	// and must not stop again. Under PTRACE_O_SYSEMU the call is skipped, and the stop follows at
	// the next report through the quiesce callback.
	if (!(action & UTRACE_SYSCALL_RESUMED)) {
		WARN_ON(ctx->stop_code);
		ctx->stop_code = syscall_stop_code(ctx);
		if (ctx->options & PTRACE_O_SYSEMU)
			return UTRACE_SYSCALL_ABORT | UTRACE_REPORT;
		return UTRACE_SYSCALL_RUN | UTRACE_STOP;
	}
	if (ctx->options & PTRACE_O_SYSEMU)
		return UTRACE_SYSCALL_ABORT | UTRACE_REPORT;
	return (action & UTRACE_SYSCALL_MASK) | UTRACE_RESUME;
}

static u32 ptrace_report_syscall_exit_cb(u32, struct utrace_engine *engine, struct trap_frame *)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	if (ctx->stop_code)
		return UTRACE_STOP;
	if (ctx->resume != UTRACE_RESUME) {
		WARN_ON(ctx->resume != UTRACE_SINGLESTEP && ctx->resume != UTRACE_BLOCKSTEP);
		// The step is used up here, or the following calls would trap as well. SIGTRAP in signr is
		// the note by which the signal callback knows to raise the trap.
		ctx->resume = UTRACE_RESUME;
		ctx->signr = SIGTRAP;
		return UTRACE_INTERRUPT;
	}
	ctx->stop_code = syscall_stop_code(ctx);
	return UTRACE_STOP;
}

static u32 ptrace_report_exec_cb(u32, struct utrace_engine *engine, const struct binfmt *,
				 const struct binprm *, struct trap_frame *)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	if (!(ctx->options & PTRACE_O_TRACEEXEC)) {
		// Without the option, exec shows up as an ordinary SIGTRAP, which then goes through the
		// signal callback.
		send_sig(SIGTRAP, current, 0);
		return UTRACE_RESUME;
	}
	ctx->stop_code = (PTRACE_EVENT_EXEC_CODE << 8) | SIGTRAP;
	return UTRACE_STOP;
}

static u32 ptrace_report_exit_cb(u32, struct utrace_engine *engine, long orig_code, long *)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	// A stop may still be pending if a group exit cut it short; its code is overwritten.
	WARN_ON(ctx->stop_code && !(current->group_signals->group_flags & SIGNAL_GROUP_EXIT));
	ctx->stop_code = (PTRACE_EVENT_EXIT_CODE << 8) | SIGTRAP;
	ctx->eventmsg = (u32)orig_code;
	return UTRACE_STOP;
}

static u32 ptrace_report_clone_cb(u32, struct utrace_engine *engine, unsigned long clone_flags,
				  struct task_struct *child)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	u32 event = 0;
	if (clone_flags & CLONE_UNTRACED)
		return UTRACE_RESUME;
	// The vfork flag is looked at first, then the exit signal in the low byte: anything but
	// SIGCHLD counts as a clone, the rest as a fork.
	if (clone_flags & CLONE_VFORK_FLAG) {
		if (ctx->options & PTRACE_O_TRACEVFORK)
			event = PTRACE_EVENT_VFORK;
		else if (ctx->options & PTRACE_O_TRACEVFORKDONE)
			event = PTRACE_EVENT_VFORK_DONE_CODE;
	} else if ((clone_flags & 0xff) != SIGCHLD) {
		if (ctx->options & PTRACE_O_TRACECLONE)
			event = PTRACE_EVENT_CLONE;
	} else if (ctx->options & PTRACE_O_TRACEFORK) {
		event = PTRACE_EVENT_FORK;
	}
	// The child is traced for a fork, vfork or clone event or if CLONE_PTRACE asks for it. A
	// vfork-done event alone does not attach it.
	if ((event >= PTRACE_EVENT_FORK && event <= PTRACE_EVENT_CLONE) || (clone_flags & CLONE_PTRACE)) {
		struct task_struct *me = current;
		WARN_ON(ptrace_engine_attach(child, ctx->options));
		bool linked = false;
		write_lock_irq(&tasklist_lock);
		struct task_struct *tracer = me->report_parent;
		// The tracer may be exiting or have detached since the event began, so this is tested
		// under the lock; if so the child's new engine is removed again.
		if (!(tracer->process_flags & PF_EXITING) && me->trace_flags) {
			child->trace_flags = me->trace_flags;
			if (list_empty(&child->tracer_link))
				ptrace_link_to_tracer(child, tracer);
			// Marked pending directly, without a siginfo, so that the child meets a SIGSTOP first.
			child->private_pending.signal[sigmask_word(SIGSTOP)] |= sigmask_bit(SIGSTOP);
			set_tsk_thread_flag(child, TIF_SIGPENDING);
			linked = true;
		}
		write_unlock_irq(&tasklist_lock);
		if (!linked)
			ptrace_engine_detach(child, 0);
	}
	if (!event)
		return UTRACE_RESUME;
	ctx->stop_code = (event << 8) | SIGTRAP;
	ctx->eventmsg = (u32)task_pid_vnr(child);
	return event == PTRACE_EVENT_VFORK_DONE_CODE ? UTRACE_REPORT : UTRACE_STOP;
}

// A signal takes two passes. The first, the default case, keeps its siginfo and stops the tracee;
// the second, after resumption, arrives as UTRACE_SIGNAL_REPORT and delivers, swaps or drops it
// according to signr.
static u32 ptrace_report_signal_cb(u32 action, struct utrace_engine *engine, struct trap_frame *regs,
				   struct siginfo *info, const struct k_sigaction *, struct k_sigaction *return_ka)
{
	struct ptrace_context *ctx = ptrace_context_of(engine);
	struct task_struct *me = current;
	u32 disposition = action & UTRACE_SIGNAL_MASK;
	if (ctx->stop_code) {
		WARN_ON(disposition != UTRACE_SIGNAL_REPORT);
		return disposition | UTRACE_STOP;
	}
	switch (disposition) {
	case UTRACE_SIGNAL_HANDLER:
		WARN_ON(ctx->siginfo);
		// A handler was just set up during a step, so the tracee stops before the handler runs.
		if (ctx->resume != UTRACE_RESUME) {
			ctx->stop_code = PTRACE_EVENT_STEP << 8 | SIGTRAP;
			return UTRACE_STOP | UTRACE_SIGNAL_IGN;
		}
		[[fallthrough]];
	case UTRACE_SIGNAL_REPORT:
		if (!ctx->siginfo) {
			if (ctx->signr) {
				// The step trap of a step over a system call.
				WARN_ON(ctx->signr != SIGTRAP);
				struct siginfo step;
				ptrace_step_siginfo_fill(me, regs, &step);
				force_sig_info(SIGTRAP, &step, me);
				ctx->signr = 0;
			}
			return ctx->resume | UTRACE_SIGNAL_IGN;
		}
		WARN_ON(ctx->siginfo != info);
		// Cleared before the signal goes on, as the pointer is of no use after this stop.
		ctx->siginfo = nullptr;
		if (!ctx->signr)
			return ctx->resume | UTRACE_SIGNAL_IGN;
		// The tracer chose another signal, so the details no longer fit. Stopped for 10 and
		// resumed with 15, the tracee sees si_signo 15, sent by the tracer.
		if ((int)ctx->signr != info->si_signo) {
			struct task_struct *tracer = me->report_parent;
			info->si_signo = (int)ctx->signr;
			info->si_errno = 0;
			info->si_code = SI_USER;
			info->fields.kill.pid = task_pid_vnr(tracer);
			info->fields.kill.uid = sig_task_uid(tracer);
		}
		// The replacement may be blocked; it is then queued for later instead of delivered.
		if (sig_in_words(me->blocked_set.sig, info->si_signo)) {
			send_sig_info(info->si_signo, info, me);
			return ctx->resume | UTRACE_SIGNAL_IGN;
		}
		// The action is looked up afresh by the final number, which may differ from the one first
		// dequeued.
		spin_lock_irq(&me->handlers->siglock);
		*return_ka = me->handlers->action[info->si_signo - 1];
		spin_unlock_irq(&me->handlers->siglock);
		return ctx->resume | UTRACE_SIGNAL_DELIVER;
	default:
		WARN_ON(ctx->siginfo);
		ctx->siginfo = info;
		// Asks for another pass through this callback after the stop; without it the held signal
		// would not be delivered. signr starts as the signal itself, so it goes out unchanged if
		// the tracer exits.
		WARN_ON(utrace_control(me, engine, UTRACE_INTERRUPT));
		ctx->signr = (u32)info->si_signo;
		ctx->stop_code = PTRACE_EVENT_SIGNAL << 8 | (u32)info->si_signo;
		return UTRACE_STOP | UTRACE_SIGNAL_IGN;
	}
}

const struct utrace_report_ops ptrace_report_ops = {
	.report_quiesce = ptrace_report_quiesce_cb,
	.report_signal = ptrace_report_signal_cb,
	.report_clone = ptrace_report_clone_cb,
	.report_jctl = nullptr,
	.report_exec = ptrace_report_exec_cb,
	.report_syscall_entry = ptrace_report_syscall_entry_cb,
	.report_syscall_exit = ptrace_report_syscall_exit_cb,
	.report_exit = ptrace_report_exit_cb,
	.report_death = nullptr,
	.report_reap = nullptr,
	.release = ptrace_context_release,
};

} // extern "C"
