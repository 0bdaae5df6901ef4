// Live core dumps: every thread of a running process clones itself into a
// stopped copy that shares only the memory contents of that moment; the
// copy's leader writes the core file and the copy leaves unseen while the
// process runs on. The request rides on a forced SIGKILL that the signal
// dispatcher turns into a clone for every thread taking part.
#include <orvane/livedump.h>
#include <orvane/capability.h>
#include <orvane/coredump.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fork.h>
#include <orvane/iocontext.h>
#include <orvane/ioprio.h>
#include <orvane/irqflags.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mm_types.h>
#include <orvane/pid.h>
#include <orvane/ptrace.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/timer.h>
#include <orvane/uaccess.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

namespace {

const struct livedump_settings livedump_defaults = {19, 7, 15, 0};

struct task_struct *next_in_group(struct task_struct *t)
{
	return list_entry(t->thread_link.next, struct task_struct, thread_link);
}

// The first error of the dump is the one reported.
void livedump_fail(struct livedump_request *req, int err)
{
	int none = 0;
	if (err)
		__atomic_compare_exchange_n(&req->result, &none, err, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

int livedump_result(struct livedump_request *req) { return __atomic_load_n(&req->result, __ATOMIC_ACQUIRE); }

void livedump_set_phase(struct livedump_request *req, u32 phase)
{
	__atomic_store_n(&req->livedump_phase, phase, __ATOMIC_RELEASE);
}

// Clears the target leader's request pointer and drops the reference it
// held. The leader and the requester may both try after a failure: only
// one of them finds the pointer set.
void livedump_leader_drop(struct livedump_request *req)
{
	struct task_struct *leader = req->target_leader;
	struct livedump_request *old = __atomic_exchange_n(&leader->transient.livedump, nullptr, __ATOMIC_ACQ_REL);
	if (old)
		livedump_request_put(old);
}

// A thread's own pointer goes once its part is done.
void livedump_leave(struct task_struct *t)
{
	struct livedump_request *old = __atomic_exchange_n(&t->transient.livedump, nullptr, __ATOMIC_ACQ_REL);
	if (old)
		livedump_request_put(old);
}

s32 be_word(const u8 *p) { return (s32)(((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3]); }

int livedump_read_settings(struct livedump_settings *out, const void __user *from)
{
	if (!from) {
		*out = livedump_defaults;
		return 0;
	}
	u8 raw[LIVEDUMP_SETTINGS_SIZE];
	if (copy_from_user(raw, from, sizeof(raw)))
		return -EFAULT;
	out->nice = be_word(raw);
	out->ioprio_level = be_word(raw + 4);
	out->oom_adj = be_word(raw + 8);
	out->core_limit = be_word(raw + 12);
	if (out->nice < -20 || out->nice > 19 || out->ioprio_level < 0 || out->ioprio_level > 7 ||
	    out->oom_adj < -17 || out->oom_adj > 15)
		return -EINVAL;
	if (out->nice < 0 && !capable(CAP_SYS_NICE))
		return -EPERM;
	if (out->core_limit && !capable(CAP_SYS_RESOURCE))
		return -EPERM;
	return 0;
}

// The state checks of a new request, under the leader's task lock.
int livedump_claim(struct task_struct *leader)
{
	struct signal_cache *sig = leader->group_signals;
	int ret = 0;
	spin_lock(&leader->alloc_lock);
	// A dump still running shows as such even while its leader takes part.
	if (leader->extra_flags & XF_LIVEDUMP)
		ret = -EINPROGRESS;
	else if (task_traced(leader) || !leader->addr_space || leader->transient.livedump ||
		 (leader->process_flags & PF_SIGNALED) || (sig->group_flags & SIGNAL_GROUP_EXIT) ||
		 sig->group_exit_waiter || (leader->run_state & __TASK_STOPPED) || sig->group_stop_remaining)
		ret = -EINVAL;
	else
		leader->extra_flags |= XF_LIVEDUMP;
	spin_unlock(&leader->alloc_lock);
	return ret;
}

void livedump_unclaim(struct task_struct *leader)
{
	spin_lock(&leader->alloc_lock);
	leader->extra_flags &= ~XF_LIVEDUMP;
	spin_unlock(&leader->alloc_lock);
}

// A dump of the caller's own process: the helper thread drives it while
// this thread waits with only SIGKILL open, so that the dump's SIGKILL
// clones this thread too.
int livedump_of_self(struct livedump_request *req)
{
	struct task_struct *me = current;
	init_completion(&req->helper_done);
	livedump_request_get(req); // the helper's
	long pid = kernel_thread(livedump_helper_thread, req, 0);
	if (pid < 0) {
		livedump_request_put(req);
		return (int)pid;
	}
	struct sigset_words saved = me->blocked_set;
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set.sig[0] = ~sigmask_bit(SIGKILL);
	me->blocked_set.sig[1] = ~0u;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	while (wait_for_completion_interruptible(&req->helper_done)) {
		if (__atomic_load_n(&me->transient.livedump, __ATOMIC_ACQUIRE)) {
			struct siginfo info;
			struct k_sigaction ka = {};
			signal_next_to_deliver(&info, &ka, me->thread.user_frame, nullptr);
		} else {
			// A SIGKILL of somebody else's: it takes effect on the way out.
			schedule_timeout_uninterruptible(1);
		}
	}
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set = saved;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	return livedump_result(req);
}

// Ends the copy's other threads and waits until they are gone: nobody
// waits for the copy's leader, so it is reaped the moment it exits, and
// its threads must not outlive it.
void livedump_copy_threads_end(struct task_struct *me)
{
	spin_lock_irq(&me->handlers->siglock);
	for (struct task_struct *t = next_in_group(me); t != me; t = next_in_group(t))
		signal_send_core(SIGKILL, SIG_INFO_FORCED, t, 0);
	spin_unlock_irq(&me->handlers->siglock);
	while (!list_empty(&me->thread_link))
		schedule_timeout_uninterruptible(1);
}

} // namespace

extern "C" {

void livedump_release(struct kref *ref)
{
	kfree(container_of(ref, struct livedump_request, refs));
}

int ptrace_livedump(struct task_struct *task, void __user *settings)
{
	read_lock(&tasklist_lock);
	struct task_struct *leader = task->thread_group_leader;
	if (leader)
		get_task_struct(leader);
	read_unlock(&tasklist_lock);
	if (!leader)
		return -ESRCH;

	int ret = -EPERM;
	if (!ptrace_access_allowed(leader, PTRACE_MODE_ATTACH) || ptrace_check_stopped_child(task, 0) == 0)
		goto out;
	ret = livedump_claim(leader);
	if (ret)
		goto out;
	{
		auto *req = (struct livedump_request *)kzalloc(sizeof(struct livedump_request), GFP_KERNEL);
		if (!req) {
			ret = -ENOMEM;
		} else if ((ret = livedump_read_settings(&req->settings, settings))) {
			kfree(req);
		} else {
			// The requester keeps a reference of its own: the result is
			// read after every participant may have let go.
			kref_init(&req->refs);
			req->target_leader = leader;
			req->copy_leader = nullptr;
			if (leader != current->thread_group_leader)
				ret = livedump_start(req);
			else
				ret = livedump_of_self(req);
			livedump_request_put(req);
		}
	}
	livedump_unclaim(leader);
out:
	put_task_struct(leader);
	return ret;
}

int livedump_helper_thread(void *arg)
{
	auto *req = (struct livedump_request *)arg;
	struct task_struct *me = current;
	daemonize("%sd", req->target_leader->comm);
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set.sig[0] = me->blocked_set.sig[1] = ~0u;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	// A request that never reached the target has no result stored yet.
	livedump_fail(req, livedump_start(req));
	complete(&req->helper_done);
	livedump_request_put(req);
	return 0;
}

int livedump_start(struct livedump_request *req)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *leader = req->target_leader;
	req->result = 0;
	req->livedump_phase = LIVEDUMP_PHASE_LEADER;
	init_completion(&req->cloned_done);
	init_completion(&req->dumped_done);
	livedump_request_get(req); // the leader's pointer
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(leader, &flags);
	if (!sh) {
		livedump_request_put(req);
		return -ESRCH;
	}
	__atomic_store_n(&leader->transient.livedump, req, __ATOMIC_RELEASE);
	spin_unlock_irqrestore(&sh->siglock, flags);
	signal_force_deliver_forced(SIGKILL, leader);

	wait_for_completion(&req->cloned_done);
	int ret = livedump_result(req);
	if (ret) {
		if (!__atomic_load_n(&req->copy_leader, __ATOMIC_ACQUIRE))
			livedump_leader_drop(req);
		return ret;
	}
	wait_for_completion(&req->dumped_done);
	return livedump_result(req);
}

struct task_struct *livedump_clone_task(const struct livedump_settings *settings, unsigned long clone_flags,
					struct trap_frame *regs)
{
	struct task_struct *me = current;
	if (!regs)
		return (struct task_struct *)ERR_PTR(-EINVAL);
	struct pid *pid = get_pid(me->pid_links[PIDTYPE_PID].pid);
	struct trap_frame frame = *regs;

	// Signals pending from before the dump must not make the copy fail
	// with a restart; the copy gets the thread's own mask back.
	struct sigset_words saved = me->blocked_set;
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set.sig[0] = me->blocked_set.sig[1] = ~0u;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	struct task_struct *p = fork_copy_task(clone_flags | CLONE_STOPPED | CLONE_LIVEDUMP, user_stack_pointer(&frame), &frame, 0,
					       nullptr, pid, 0);
	spin_lock_irq(&me->handlers->siglock);
	me->blocked_set = saved;
	recalc_sigpending();
	spin_unlock_irq(&me->handlers->siglock);
	// The copy's pid link keeps the record alive from here on.
	put_pid(pid);
	if (IS_ERR(p))
		return p;

	p->blocked_set = saved;
	p->blocked_set.sig[sigmask_word(SIGKILL)] &= ~sigmask_bit(SIGKILL);
	p->process_flags &= ~PF_STARTING;
	p->run_state = TASK_STOPPED;
	set_user_nice(p, settings->nice);
	int cls = IOPRIO_PRIO_CLASS(get_task_ioprio(p));
	int err = set_task_ioprio(p, (cls << IOPRIO_CLASS_SHIFT) | settings->ioprio_level);
	if (err) {
		// A copy that cannot be used leaves at once and unseen.
		signal_force_deliver_forced(SIGKILL, p);
		return (struct task_struct *)ERR_PTR(err);
	}
	p->group_signals->oom_adj = settings->oom_adj;
	if (!(clone_flags & CLONE_THREAD) && settings->core_limit) {
		struct rlimit *r = &p->group_signals->rlimits[RLIMIT_CORE];
		r->rlim_cur = r->rlim_max = (u32)settings->core_limit;
	}
	return p;
}

void livedump_clone_leader(void)
{
	struct task_struct *me = current;
	struct livedump_request *req = me->transient.livedump;
	struct task_struct *p = livedump_clone_task(&req->settings, CLONE_PARENT, me->thread.user_frame);
	if (IS_ERR(p)) {
		livedump_fail(req, (int)PTR_ERR(p));
		complete_all(&req->cloned_done);
		return; // the requester drops the leader's reference
	}

	spin_lock_irq(&me->handlers->siglock);
	if (list_empty(&me->thread_link)) {
		livedump_set_phase(req, LIVEDUMP_PHASE_DUMP);
		spin_unlock_irq(&me->handlers->siglock);
		signal_force_deliver_forced(SIGKILL, p);
	} else {
		int n = 0;
		for (struct task_struct *t = next_in_group(me); t != me; t = next_in_group(t))
			n++;
		atomic_set(&req->threads_outstanding, n);
		__atomic_store_n(&req->copy_leader, p, __ATOMIC_RELEASE);
		livedump_set_phase(req, LIVEDUMP_PHASE_CLONING);
		for (struct task_struct *t = next_in_group(me); t != me; t = next_in_group(t)) {
			__atomic_store_n(&t->transient.livedump, livedump_request_get(req), __ATOMIC_RELEASE);
			signal_send_core(SIGKILL, SIG_INFO_FORCED, t, 0);
		}
		spin_unlock_irq(&me->handlers->siglock);
	}
	wait_for_completion(&req->cloned_done);
	livedump_leader_drop(req);
}

void livedump_clone_thread(void)
{
	struct task_struct *me = current;
	struct livedump_request *req = me->transient.livedump;
	struct task_struct *p = livedump_clone_task(&req->settings, CLONE_THREAD | CLONE_SIGHAND, me->thread.user_frame);
	if (IS_ERR(p))
		livedump_fail(req, (int)PTR_ERR(p));
	if (atomic_dec_and_test(&req->threads_outstanding)) {
		livedump_set_phase(req, LIVEDUMP_PHASE_DUMP);
		signal_force_deliver_forced(SIGKILL, req->copy_leader);
	}
	wait_for_completion(&req->cloned_done);
	livedump_leave(me);
}

void livedump_dump_copy(struct trap_frame *regs)
{
	struct task_struct *me = current;
	struct livedump_request *req = me->transient.livedump;
	me->process_flags |= PF_SIGNALED;
	int result = livedump_result(req);
	if (result) {
		complete_all(&req->cloned_done);
	} else {
		struct mm_struct *mm = mm_dup_for_fork(me);
		if (!mm) {
			livedump_fail(req, -ENOMEM);
			complete_all(&req->cloned_done);
		} else {
			complete_all(&req->cloned_done);
			// The copy's threads never ran: their space is swapped under them.
			struct mm_struct *old = me->addr_space;
			spin_lock(&me->alloc_lock);
			{
				irqsave_scope irq;
				struct mm_struct *active = me->active_addr_space;
				me->addr_space = mm;
				me->active_addr_space = mm;
				sched_mm_activate(active, me);
			}
			spin_unlock(&me->alloc_lock);
			spin_lock_irq(&me->handlers->siglock);
			int others = 0;
			for (struct task_struct *t = next_in_group(me); t != me; t = next_in_group(t)) {
				if (t->addr_space != old)
					continue;
				atomic_inc(&mm->mm_user_count);
				t->addr_space = mm;
				t->active_addr_space = mm;
				others++;
			}
			spin_unlock_irq(&me->handlers->siglock);
			while (others--)
				mmput(old);
			mmput(old);

			spin_lock_irq(&me->handlers->siglock);
			me->blocked_set.sig[0] = me->blocked_set.sig[1] = ~0u;
			spin_unlock_irq(&me->handlers->siglock);
			flush_signals(me);
			int r = do_coredump(SIGKILL, SIGKILL, regs);
			result = r == 1 ? 0 : r == 0 ? -EIO : r;
			livedump_fail(req, result);
		}
	}
	complete_all(&req->dumped_done);
	livedump_copy_threads_end(me);
	group_exit_all(SIGKILL);
}

int livedump_sigkill_role(struct task_struct *t)
{
	struct livedump_request *req = __atomic_load_n(&t->transient.livedump, __ATOMIC_ACQUIRE);
	if (!req)
		return -1;
	struct task_struct *target = req->target_leader;
	switch (__atomic_load_n(&req->livedump_phase, __ATOMIC_ACQUIRE)) {
	case LIVEDUMP_PHASE_LEADER:
		return t == target ? LIVEDUMP_PHASE_LEADER : -1;
	case LIVEDUMP_PHASE_CLONING:
		return t != target && t->thread_group_leader == target ? LIVEDUMP_PHASE_CLONING : -1;
	case LIVEDUMP_PHASE_DUMP:
		return t != target && thread_group_leader(t) ? LIVEDUMP_PHASE_DUMP : -1;
	}
	return -1;
}

} // extern "C"
