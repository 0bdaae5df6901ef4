// Kernel threads. Creation requests go to one creator thread, kthreadd,
// which forks every kernel thread from itself, so a new thread inherits a
// clean context rather than whatever its requester had. A new thread
// sleeps until its creator wakes it; kthread_stop learns of its exit
// through the completion that exit signals for vfork_completion.
#include <orvane/kthread.h>
#include <orvane/completion.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/export.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/resource.h>
#include <orvane/fork.h>
#include <asm/processor.h>

#define PF_FREEZER_SKIP 0x80000000u

// On the requester's stack until its completion is signalled.
struct kthread_create_request {
	int (*threadfn)(void *data);
	void *data;
	struct task_struct *result;
	struct completion done;
	struct list_head list;
};

// On the new thread's stack for its whole life; vfork_completion points at
// exited, so the flag is the word before it. One core: the stopper's store
// and the thread's load need only the compiler's order (the thread runs
// after a switch that follows the store), not the processor's barriers.
struct kthread_self_record {
	int should_stop;
	struct completion exited;
};

extern "C" {
LIST_HEAD(kthread_request_list);
DEFINE_SPINLOCK(kthread_request_lock);
struct task_struct *kthread_creator_task;
}

static int kthread_start_routine(void *arg)
{
	struct kthread_create_request *create = (struct kthread_create_request *)arg;
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;

	struct kthread_self_record self;
	self.should_stop = 0;
	init_completion(&self.exited);
	current->transient.vfork_completion = &self.exited;

	set_task_state_inline(current, TASK_UNINTERRUPTIBLE);
	create->result = current;
	complete(&create->done); // the request is gone after this
	schedule();

	int ret = -EINTR;
	if (!__atomic_load_n(&self.should_stop, __ATOMIC_RELAXED))
		ret = threadfn(data);
	do_exit(ret);
}

static void create_kthread(struct kthread_create_request *create)
{
	int pid = kernel_thread(kthread_start_routine, create, CLONE_FS | CLONE_FILES | SIGCHLD);
	if (pid < 0) {
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(&create->done);
	}
}

// A name without conversions is copied as it stands, in one pass that
// stores each byte before it tests it (a NUL stored ends the name, a '%'
// stored is written over by the formatter). The formatter would keep only
// the first 15 bytes too, so a '%' past them changes nothing and the scan
// stops there. False when a '%' comes first: the caller formats.
//
// One mask test a byte finds both: only NUL, '%' and six other bytes
// (0x01, 0x04, 0x05, ' ', '!', '$') have none of the bits 0xda, and those
// six go on after the exact tests.
constexpr u32 kthread_name_stop_bits = 0xda;
static_assert(('%' & kthread_name_stop_bits) == 0);

static inline bool kthread_name_plain(char *comm, const char *s)
{
	constexpr u32 last = sizeof(((struct task_struct *)nullptr)->comm) - 1;
	loop_unroll(15)
	for (u32 n = 0; n < last; n++) {
		char ch = s[n];
		comm[n] = ch;
		if (unlikely(((u8)ch & kthread_name_stop_bits) == 0)) {
			if (!ch)
				return true;
			if (ch == '%')
				return false;
		}
	}
	comm[last] = 0;
	return true;
}

extern "C" struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
{
	// Nobody could serve the request before the creator runs.
	if (!kthread_creator_task)
		return (struct task_struct *)ERR_PTR(-EAGAIN);

	struct kthread_create_request create;
	create.threadfn = threadfn;
	create.data = data;
	create.result = nullptr;
	init_completion(&create.done);

	// One read of the running task for both ends of the hold: the
	// release's owner test is then against the value the take stored.
	struct task_struct *self = current;
	spin_lock_inline(&kthread_request_lock, self);
	list_add_tail(&create.list, &kthread_request_list);
	spin_unlock_inline(&kthread_request_lock, self);
	wake_up_process(kthread_creator_task);
	wait_for_completion(&create.done);

	if (!IS_ERR(create.result)) {
		char *comm = create.result->comm;
		if (!kthread_name_plain(comm, namefmt)) {
			va_list args;
			va_start(args, namefmt);
			vsnprintf(comm, sizeof(create.result->comm), namefmt, args);
			va_end(args);
		}
		// A thread forked from a kthreadd that runs normally at its own
		// priority has that policy already; it has taken no lock, so
		// nothing boosts it, and the change would store what is there.
		// The five tests as one: each word is zero when its test passes.
		struct task_struct *t = create.result;
		static_assert(SCHED_NORMAL == 0);
		u32 differs = t->policy | t->rt_priority_value | (t->bit_flags & TBIT_RESET_ON_FORK) |
			      (u32)(t->normal_prio_value ^ t->static_nice_prio) | (u32)(t->prio ^ t->normal_prio_value);
		if (differs) {
			static const struct sched_param param = {.sched_priority = 0};
			sched_setscheduler_kernel(t, SCHED_NORMAL, &param);
		}
	}
	return create.result;
}
EXPORT_SYMBOL(kthread_create);

static struct kthread_self_record *self_record_of(struct task_struct *k)
{
	struct completion *c = k->transient.vfork_completion;
	return c ? container_of(c, struct kthread_self_record, exited) : nullptr;
}

extern "C" int kthread_should_stop(void)
{
	struct kthread_self_record *self = self_record_of(current);
	bool stop = self && __atomic_load_n(&self->should_stop, __ATOMIC_RELAXED);
	barrier();
	return stop;
}
EXPORT_SYMBOL(kthread_should_stop);

extern "C" int kthread_stop(struct task_struct *k)
{
	get_task_struct_inline(k);
	if (struct kthread_self_record *self = self_record_of(k)) {
		barrier();
		__atomic_store_n(&self->should_stop, 1, __ATOMIC_RELAXED);
		wake_up_process(k);
		wait_for_completion(&self->exited);
	}
	int ret = (int)k->inherited.exit_status;
	put_task_struct_inline(k);
	return ret;
}
EXPORT_SYMBOL(kthread_stop);

extern "C" int kthreadd(void *)
{
	struct task_struct *tsk = current;
	strlcpy(tsk->comm, "kthreadd", sizeof(tsk->comm));
	signals_ignore_all(tsk);
	tsk->process_flags |= PF_NOFREEZE | PF_FREEZER_SKIP;
	kthread_creator_task = tsk;

	for (;;) {
		set_task_state_inline(tsk, TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_request_list))
			schedule();
		set_task_state_inline(tsk, TASK_RUNNING);

		// One request a pass: the next pass finds the list empty or not
		// without the lock, after the state change a new request's wake-up
		// undoes, so none is missed and none costs a second lock round.
		spin_lock_inline(&kthread_request_lock, tsk);
		if (!list_empty(&kthread_request_list)) {
			struct kthread_create_request *create =
				list_first_entry(&kthread_request_list, struct kthread_create_request, list);
			list_del_init(&create->list);
			spin_unlock_inline(&kthread_request_lock, tsk);
			create_kthread(create);
		} else {
			spin_unlock_inline(&kthread_request_lock, tsk);
		}
	}
}
