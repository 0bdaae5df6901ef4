// The fork of a kernel thread, tuned: kernel_thread's fork from a
// kernel-mode frame, by a parent with no address space, no tracer, no I/O
// context and no live dump, with the flags kernel threads are made with,
// copies and starts the child in one frame. Any other fork goes to the
// plain code in kernel/fork.cpp, which is the reference this path is
// tested against (tests/fastpath).
#include <orvane/fork.h>
#include <orvane/sched.h>
#include <orvane/words_copy.h>
#include <orvane/spinlock_debug.h>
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
#include <orvane/bug.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <orvane/sem.h>
#include <orvane/signal.h>
#include <orvane/kthread.h>
#include <orvane/tty.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/cache-insn.h>
#include <asm/copy-thread.h>
#include <asm/tail_branch.h>
#include "../cred_internal.h"
#include "../pid_internal.h"
#include "../fork_internal.h"
#include "fastpath.h"

// The same for a short span, in line.
template <size_t From, size_t To>
static __always_inline void task_span_copy_short(struct task_struct *dst, const struct task_struct *src)
{
	words_copy_short<To - From>((char *)dst + From, (const char *)src + From);
}

// Field b comes straight after field a (alignment aside): the spans left
// out below hold just the fields named, so a new field put into one of
// them stops the build instead of starting out as garbage.
#define FIELD_FOLLOWS(type, a, b)                                                                          \
	(offsetof(type, b) == ((offsetof(type, a) + sizeof(((type *)nullptr)->a) +                         \
				alignof(decltype(((type *)nullptr)->b)) - 1) &                             \
			       ~(alignof(decltype(((type *)nullptr)->b)) - 1)))
#define TASK_FIELD_FOLLOWS(a, b) FIELD_FOLLOWS(struct task_struct, a, b)
static_assert(offsetof(struct task_sched_entity, nr_wakeups_idle) + sizeof(u64) == sizeof(struct task_sched_entity) &&
		      TASK_FIELD_FOLLOWS(se, rt),
	      "the scheduler's set-up clears the statistics from wait_start to the end of the entity");
#define SE_FIELD_FOLLOWS(a, b) FIELD_FOLLOWS(struct task_sched_entity, a, b)
static_assert(SE_FIELD_FOLLOWS(list_node, queued) && SE_FIELD_FOLLOWS(queued, exec_start) &&
		      SE_FIELD_FOLLOWS(exec_start, sum_exec_runtime) && SE_FIELD_FOLLOWS(sum_exec_runtime, vruntime) &&
		      SE_FIELD_FOLLOWS(vruntime, slice_start_runtime) &&
		      SE_FIELD_FOLLOWS(slice_start_runtime, last_wakeup_runtime) &&
		      SE_FIELD_FOLLOWS(last_wakeup_runtime, avg_overlap) && SE_FIELD_FOLLOWS(avg_overlap, nr_migrations) &&
		      SE_FIELD_FOLLOWS(nr_migrations, enqueue_runtime) && SE_FIELD_FOLLOWS(enqueue_runtime, avg_wakeup) &&
		      SE_FIELD_FOLLOWS(avg_wakeup, avg_running) && SE_FIELD_FOLLOWS(avg_running, wait_start),
	      "sched_entity_reset writes every field from list_node to the statistics but vruntime");
static_assert(TASK_FIELD_FOLLOWS(sched_info, pushable_node) && TASK_FIELD_FOLLOWS(pushable_node, all_tasks_link),
	      "sched_child_prepare writes both");
static_assert(TASK_FIELD_FOLLOWS(utime, stime) && TASK_FIELD_FOLLOWS(stime, utimescaled) &&
		      TASK_FIELD_FOLLOWS(utimescaled, stimescaled) && TASK_FIELD_FOLLOWS(stimescaled, gtime) &&
		      TASK_FIELD_FOLLOWS(gtime, prev_utime) && TASK_FIELD_FOLLOWS(prev_utime, prev_stime) &&
		      TASK_FIELD_FOLLOWS(prev_stime, nvcsw) && TASK_FIELD_FOLLOWS(nvcsw, nivcsw) &&
		      TASK_FIELD_FOLLOWS(min_flt, maj_flt) && TASK_FIELD_FOLLOWS(nivcsw, last_switch_count) &&
		      TASK_FIELD_FOLLOWS(last_switch_count, start_monotonic) &&
		      TASK_FIELD_FOLLOWS(start_monotonic, start_boottime) && TASK_FIELD_FOLLOWS(start_boottime, min_flt) &&
		      TASK_FIELD_FOLLOWS(maj_flt, cputime_expires) && TASK_FIELD_FOLLOWS(cputime_expires, cpu_timers) &&
		      TASK_FIELD_FOLLOWS(cpu_timers, real_cred),
	      "reset_copy writes every field from utime to the CPU-timer lists but last_switch_count");

#define TASK_FIELDS_FOLLOW(a, b, c) (TASK_FIELD_FOLLOWS(a, b) && TASK_FIELD_FOLLOWS(b, c))
static_assert(TASK_FIELDS_FOLLOW(pushable_node, all_tasks_link, addr_space) &&
		      TASK_FIELDS_FOLLOW(addr_space, active_addr_space, exit_phase) &&
		      TASK_FIELDS_FOLLOW(exit_phase, exit_status, death_signal) &&
		      TASK_FIELDS_FOLLOW(death_signal, parent_death_signal, personality_word) &&
		      TASK_FIELDS_FOLLOW(personality_word, bit_flags, thread_id) &&
		      TASK_FIELDS_FOLLOW(thread_id, group_id, birth_parent) &&
		      TASK_FIELDS_FOLLOW(birth_parent, report_parent, child_list) &&
		      TASK_FIELDS_FOLLOW(child_list, sibling_link, thread_group_leader) &&
		      TASK_FIELDS_FOLLOW(thread_group_leader, traced_children, tracer_link) &&
		      TASK_FIELDS_FOLLOW(tracer_link, pid_links, thread_link) &&
		      TASK_FIELDS_FOLLOW(thread_link, vfork_completion, child_tid_set_addr) &&
		      TASK_FIELDS_FOLLOW(child_tid_set_addr, child_tid_clear_addr, utime),
	      "the fork sets or copies each field from all_tasks_link to utime by name");
static_assert(TASK_FIELDS_FOLLOW(alloc_lock, pi_lock, pi_waiters) &&
		      TASK_FIELDS_FOLLOW(pi_waiters, pi_blocked_on, io_context) &&
		      TASK_FIELDS_FOLLOW(io_context, bio_list, bio_tail) &&
		      TASK_FIELDS_FOLLOW(bio_tail, ptrace_message, robust_list_head) &&
		      TASK_FIELDS_FOLLOW(robust_list_head, pi_records, cred_guard_mutex) &&
		      TASK_FIELDS_FOLLOW(cred_guard_mutex, pi_record_cache, syspage_slot) &&
		      TASK_FIELDS_FOLLOW(syspage_slot, fault_notify, pagefault_disabled) &&
		      TASK_FIELDS_FOLLOW(pagefault_disabled, fs_excl_count, splice_pipe) &&
		      TASK_FIELDS_FOLLOW(splice_pipe, dirty_prop_events, dirty_prop_period) &&
		      TASK_FIELDS_FOLLOW(dirty_prop_period, timer_slack_ns, default_timer_slack_ns) &&
		      TASK_FIELDS_FOLLOW(default_timer_slack_ns, livedump, mutex_waiting_on) &&
		      TASK_FIELDS_FOLLOW(mutex_waiting_on, reap_rcu, reap_pid) && TASK_FIELD_FOLLOWS(reap_pid, reclaim_record) &&
		      offsetof(struct task_struct, reclaim_record) + sizeof(void *) + alignof(struct task_struct) - 1 >=
			      sizeof(struct task_struct),
	      "the fork sets or copies each field from alloc_lock to the end by name, call_rcu the "
	      "reaping record");

// The parent's record as task_record_copy gives it, without the spans the
// fork writes whole straight after: the scheduler's statistics and queue
// information and the run-time figures but the virtual time
// (sched_child_prepare clears or sets them), the task's links, ids and
// parents (the fork sets them), the times, fault counts
// and CPU-timer lists (reset_copy), and the locks, lists and pointers of
// the record's end (reset_copy, the credentials' copy and the fork itself
// set them), whose other fields are copied one by one.
//
// A kernel thread's FP and SPE registers are not live: it runs no user
// code, and every reader (signal frames, ptrace's register sets, the FP and
// SPE emulation and lazy switching) needs a user context, which only exec
// gives it: exec's flush writes them for a task without user registers
// before it can fault or be attached, and start_thread clears them again.
// A kernel-thread child leaves them and the rest of the SPE state as the
// record's memory had them; the words between them that exec keeps are
// copied as before.
static void task_record_copy_for_fork(struct task_struct *dst, const struct task_struct *src)
{
	// The head up to the entity's tree node (the scheduler's set-up
	// writes the entity from the list node on whole).
	static_assert(offsetof(struct task_struct, run_state) == 0 && TASK_FIELD_FOLLOWS(run_state, kernel_stack) &&
			      TASK_FIELDS_FOLLOW(kernel_stack, ref_count, process_flags),
		      "the head's copy leaves out just the state, the stack and the count");
	// The state is sched_child_prepare's (nothing reads it before), the
	// stack and the count are set straight after.
	// The lock depth (reset_copy) and the priority (sched_child_prepare,
	// from the parent's normal one) are set whatever the parent holds.
	static_assert(TASK_FIELDS_FOLLOW(trace_flags, big_lock_depth, prio) &&
			      TASK_FIELD_FOLLOWS(prio, static_nice_prio),
		      "the head's copy leaves out just the lock depth and the priority");
	task_span_copy_short<offsetof(struct task_struct, process_flags), offsetof(struct task_struct, big_lock_depth)>(
		dst, src);
	// The entity's tree node is written whole by the enqueue that puts it
	// in the tree, the first thing that uses it.
	static_assert(offsetof(struct task_sched_entity, load) == 0 && SE_FIELD_FOLLOWS(load, tree_node) &&
			      SE_FIELD_FOLLOWS(tree_node, list_node) && TASK_FIELD_FOLLOWS(sched_class_ptr, se),
		      "the head's copy leaves out just the tree node before the list node");
	task_span_copy_short<offsetof(struct task_struct, static_nice_prio), offsetof(struct task_struct, se.tree_node)>(
		dst, src);
	dst->se.vruntime = src->se.vruntime;
	// The allowed processors are read from the parent again under
	// tasklist_lock, where an affinity change cannot come between; the
	// word after them is padding.
	static_assert(TASK_FIELDS_FOLLOW(policy, allowed_cpus, nr_allowed_cpus) &&
			      TASK_FIELD_FOLLOWS(nr_allowed_cpus, sched_info) && TASK_FIELD_FOLLOWS(rt, policy),
		      "the policy's copy leaves out just the allowed processors");
	task_span_copy_short<offsetof(struct task_struct, rt), offsetof(struct task_struct, allowed_cpus)>(dst, src);
	// Of the links, ids and parents the fork sets, only the pid's link is
	// read before (for the namespace of the new number).
	dst->exit_status = src->exit_status;
	dst->personality_word = src->personality_word;
	dst->bit_flags = src->bit_flags;
	dst->pid_links[PIDTYPE_PID].pid = src->pid_links[PIDTYPE_PID].pid;
	dst->last_switch_count = src->last_switch_count;
	{
		// The thread state's words a kernel-thread child keeps: the
		// architecture's (copy_thread sets the rest it uses).
		static_assert(TASK_FIELD_FOLLOWS(sysvsem_undo_list, thread) && TASK_FIELD_FOLLOWS(thread, fs),
			      "the thread state lies between the undo list and the context");
		// The credentials' copy sets both sets (the process limit's test
		// reads the parent's) and the semaphore step the undo list, each on
		// every path that goes on; the word before the thread state is
		// padding. The prologues' parking words are written before each
		// read.
		static_assert(TASK_FIELDS_FOLLOW(real_cred, cred, comm) &&
				      TASK_FIELDS_FOLLOW(comm, sysvsem_undo_list, thread),
			      "the credentials' span leaves out just the effective set and the undo list");
		task_span_copy_short<offsetof(struct task_struct, comm), offsetof(struct task_struct, sysvsem_undo_list)>(
			dst, src);
		arch_thread_copy_for_fork(&dst->thread, &src->thread, true);
		// The actions and the spare entry (copy_sighand, reset_copy), the
		// private queue (reset_copy) and the tracing engine (set after the
		// copy) are the fork's own.
		static_assert(TASK_FIELDS_FOLLOW(group_signals, handlers, cached_sigqueue) &&
				      TASK_FIELD_FOLLOWS(cached_sigqueue, blocked_set) &&
				      TASK_FIELDS_FOLLOW(saved_sigmask, private_pending, altstack_base) &&
				      TASK_FIELDS_FOLLOW(seccomp_mode, utrace, utrace_flags) &&
				      TASK_FIELDS_FOLLOW(utrace_flags, exec_ids, alloc_lock),
			      "the signal span's copies leave out just the fields the fork sets");
		// The file-system context and the files are the parent's again
		// before their copy steps, which read nothing of the child's before.
		static_assert(TASK_FIELDS_FOLLOW(fs, files, nested_link_count),
			      "the context's copy leaves out just the two pointers");
		task_span_copy_short<offsetof(struct task_struct, nested_link_count),
				     offsetof(struct task_struct, handlers)>(dst, src);
		task_span_copy_short<offsetof(struct task_struct, blocked_set),
				     offsetof(struct task_struct, private_pending)>(dst, src);
		task_span_copy_short<offsetof(struct task_struct, altstack_base), offsetof(struct task_struct, utrace)>(
			dst, src);
		// The first exec count is set from the parent's under
		// tasklist_lock, whichever parent the child gets.
		static_assert(sizeof(src->exec_ids) == 2 * sizeof(u32), "two exec counts");
		task_span_copy_short<offsetof(struct task_struct, exec_ids) + sizeof(u32),
				     offsetof(struct task_struct, alloc_lock)>(dst, src);
	}
	// The child starts outside any make-request function (a parent inside
	// one does not fork); the tail lines' words are task_record_dup's.
	dst->bio_list = nullptr;
	dst->bio_tail = nullptr;
	dst->ptrace_message = src->ptrace_message;
	dst->fault_notify = src->fault_notify;
	dst->timer_slack_ns = src->timer_slack_ns;
}

// Two runs of whole cache lines of the record hold only fields that are
// zero in a new child or written whole by the fork before anything reads
// them: the accounting lines, from the thread link's second word through
// the first two CPU-time expiries (the thread link and the thread-id
// addresses, the switch count the copy takes, the start times written),
// and the tail lines from the system-page slot to the end (the fault
// notice and the timer slacks written, the reaping record call_rcu's at
// the release). A record that starts on a line has them cleared by dcbz
// before the copy; any other takes the zero stores.
constexpr size_t task_acct_lines_from = offsetof(struct task_struct, thread_link) + sizeof(struct list_head *);
constexpr size_t task_acct_lines_to = offsetof(struct task_struct, cputime_expires.sched_exp);
constexpr size_t task_tail_lines_from = offsetof(struct task_struct, syspage_slot);
constexpr bool task_clear_lines_fit =
	task_acct_lines_from % 32 == 0 && task_acct_lines_to % 32 == 0 &&
	offsetof(struct task_struct, vfork_completion) == task_acct_lines_from + sizeof(void *) &&
	TASK_FIELD_FOLLOWS(thread_link, vfork_completion) && offsetof(struct task_cputime_expires, sched_exp) == 2 * sizeof(u64) &&
	task_tail_lines_from % 32 == 0 && sizeof(struct task_struct) % 32 == 0 &&
	TASK_FIELD_FOLLOWS(pi_record_cache, syspage_slot);
// The host's layout (wider pointers) puts the runs off the lines: it
// takes the stores.
static_assert(sizeof(void *) != 4 || task_clear_lines_fit, "the accounting lines hold the fields from the thread link's second word to the "
				    "second expiry, the tail lines those from the system-page slot to the end");

static __always_inline void task_clear_lines_fields(struct task_struct *p)
{
	p->vfork_completion = nullptr;
	p->utime = p->stime = p->utimescaled = p->stimescaled = p->gtime = 0;
	p->prev_utime = p->prev_stime = 0;
	p->nvcsw = p->nivcsw = 0;
	p->min_flt = p->maj_flt = 0;
	p->cputime_expires.prof_exp = p->cputime_expires.virt_exp = 0;
	p->syspage_slot = 0;
	// The child waits on no mutex and is in no reclaim (the parent, which
	// runs this, is in neither) nor in a section without page faults.
	p->pagefault_disabled = 0;
	atomic_set(&p->fs_excl_count, 0);
	p->splice_pipe = nullptr;
	p->dirty_prop_events = 0;
	p->dirty_prop_period = 0;
	p->livedump = nullptr;
	p->mutex_waiting_on = nullptr;
	p->reap_pid = nullptr;
	p->reclaim_record = nullptr;
}

// The child's kind is found from regs after the allocations: the fork keeps
// regs for copy_thread anyway, and a test made before the calls would be
// kept through them in a condition field.
static struct task_struct *task_record_dup(struct task_struct *orig, struct trap_frame *regs)
{
	auto *tsk = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!tsk)
		return nullptr;
	void *stack = (void *)__get_free_pages(GFP_KERNEL, THREAD_SIZE_ORDER);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	if (task_clear_lines_fit && likely(((uintptr_t)tsk & 31) == 0)) {
		// (Line bounds stand in for the host's, whose branch never runs.)
		constexpr size_t a = task_clear_lines_fit ? task_acct_lines_from : 0;
		constexpr size_t b = task_clear_lines_fit ? task_acct_lines_to : 32;
		constexpr size_t c = task_clear_lines_fit ? task_tail_lines_from : 0;
		constexpr size_t d = task_clear_lines_fit ? sizeof(struct task_struct) : 32;
		cache_lines_zero<a, b>(tsk);
		cache_lines_zero<c, d>(tsk);
	} else {
		task_clear_lines_fields(tsk);
	}
	task_record_copy_for_fork(tsk, orig);
	tsk->kernel_stack = stack;

	struct task_stack_info *ti = task_stack_info_of(tsk);
	static_assert(offsetof(struct task_stack_info, task) == 0);
	ti->task = tsk;
	words_copy_short<sizeof(*ti) - sizeof(ti->task)>(&ti->exec_domain, &task_stack_info_of(orig)->exec_domain);
	*(u32 *)(ti + 1) = STACK_END_MAGIC;

	atomic_set(&tsk->ref_count, 2);
	zone_kernel_stack_count(stack, 1);
	return tsk;
}


static noinline int copy_files_table(struct task_struct *tsk, struct files_struct *oldf)
{
	int error;
	struct files_struct *newf = files_table_copy(oldf, &error);
	tsk->files = newf;
	return newf ? 0 : error;
}

// The steps with nothing to copy (a shared table, no context, no address
// space) are tested in line: a call would build its frame before its test.
static __always_inline int copy_files(unsigned long clone_flags, struct task_struct *tsk, struct files_struct *oldf)
{
	if (!oldf)
		return 0;
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&oldf->users);
		return 0;
	}
	return copy_files_table(tsk, oldf);
}

static __always_inline int copy_fs(unsigned long clone_flags, struct task_struct *tsk, struct fs_struct *fs)
{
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

// The child's own action record: the fast flags never share one.
static __always_inline int copy_sighand(struct task_struct *tsk)
{
	auto *sig = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	tsk->handlers = sig;
	if (!sig)
		return -ENOMEM;
	atomic_set(&sig->ref_count, 1);
	sighand_share_actions(sig, current->handlers);
	return 0;
}

// The child's own signal record: the fast flags never make a thread.
static __always_inline int copy_signal(struct task_struct *tsk)
{
	auto *sig = (struct signal_cache *)kmem_cache_alloc(signal_cachep, GFP_KERNEL);
	tsk->group_signals = sig;
	if (!sig)
		return -ENOMEM;
	struct signal_cache *old = current->group_signals;
	// The limits and the OOM adjustment, the record's end, are copied below.
	static_assert(offsetof(struct signal_cache, oom_adj) + sizeof(s32) + alignof(struct signal_cache) - 1 >=
			      sizeof(struct signal_cache) &&
		      offsetof(struct signal_cache, rlimits) + sizeof(sig->rlimits) == offsetof(struct signal_cache, oom_adj),
		      "copy_signal clears the record up to the limits");
	static_assert(offsetof(struct signal_cache, real_timer) + sizeof(sig->real_timer) <=
			      offsetof(struct signal_cache, rlimits),
		      "the interval timer is in the cleared part");
	// The cache aligns its records to a line: the whole lines go by dcbz
	// in line, one instruction each, without memset's alignment and
	// mapping tests or clear_lines' call and loop, the words of the part
	// line after them by stores.
	constexpr size_t clear_bytes = offsetof(struct signal_cache, rlimits), line = 32;
	static_assert(clear_bytes >= line, "one whole line at least");
	if (likely(((uintptr_t)sig & (line - 1)) == 0)) {
		cache_lines_zero<0, clear_bytes / line * line>(sig);
		words_clear_short<clear_bytes % line>((char *)sig + clear_bytes / line * line);
	} else {
		memset(sig, 0, clear_bytes);
	}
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
	words_copy_short<sizeof(sig->rlimits)>(sig->rlimits, old->rlimits);
	spin_unlock_inline(leader_lock);

	u32 cpu_limit = sig->rlimits[RLIMIT_CPU].rlim_cur;
	if (cpu_limit != RLIM_INFINITY) {
		// Seconds to ticks of the process CPU clock.
		sig->cputime_expires.stime = (u64)cpu_limit * 1000;
		sig->cputimer.running = 1;
	}
	sig->oom_adj = old->oom_adj;
	return 0;
}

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
	// The rest of the accounting is clear from task_record_dup.
	p->cputime_expires.sched_exp = 0;
	for (auto &l : p->cpu_timers)
		INIT_LIST_HEAD(&l);
	p->big_lock_depth = -1;
	p->default_timer_slack_ns = current->timer_slack_ns;
	ktime_get_ts_boot_inline(&p->start_monotonic, &p->start_boottime);
	p->io_context = nullptr;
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
	struct pid *pid;
	int retval;

	arch_prepare_fork_copy(current);

	struct task_struct *p = task_record_dup(current, regs);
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

	retval = -EAGAIN;
	if (thread_count >= thread_limit)
		goto bad_fork_cleanup_count;

	reset_copy(p);

	sched_child_prepare(p, clone_flags);
	retval = sysv_sem_fork_copy_inline(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;

	// The steps take the parent's pointers as just stored in the child: a
	// load from the parent again could see the store, for all the compiler
	// knows.
	p->files = current->files;
	if ((retval = copy_files(clone_flags, p, p->files)))
		goto bad_fork_cleanup_semundo;
	p->fs = current->fs;
	if ((retval = copy_fs(clone_flags, p, p->fs)))
		goto bad_fork_cleanup_files;
	if ((retval = copy_sighand(p)))
		goto bad_fork_cleanup_fs;
	if ((retval = copy_signal(p)))
		goto bad_fork_cleanup_sighand;
	// A kernel thread's child has no space, as its parent has none, nor an
	// I/O context (reset_copy cleared it), as its parent has none.
	p->addr_space = nullptr;
	p->active_addr_space = nullptr;
	if ((retval = nsproxy_copy_for_fork_inline(clone_flags, p)))
		goto bad_fork_cleanup_signal;
	// copy_thread's work in line (its third argument, a stack size, is
	// unused).
	if ((retval = copy_thread_inline(clone_flags, stack_start, p, p->kernel_stack, &p->thread, regs)))
		goto bad_fork_cleanup_namespaces;

	// Numbers run out as the process limits do: -EAGAIN, not -ENOMEM.
	pid = pid_alloc_inline(task_active_pid_ns_inline(p));
	if (IS_ERR(pid)) {
		retval = (int)PTR_ERR(pid);
		goto bad_fork_cleanup_namespaces;
	}

	p->thread_id = pid_nr(pid);
	p->group_id = p->thread_id;
	p->robust_list_head = nullptr;
	INIT_LIST_HEAD(&p->pi_records);
	p->pi_record_cache = nullptr;
	// A thread with its own stack cannot run handlers on the parent's
	// alternate stack; a vfork child runs on the parent's stack anyway.
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM)
		p->altstack_base = p->altstack_size = 0;
	p->death_signal = (s32)(clone_flags & CSIGNAL);
	p->parent_death_signal = 0;
	p->exit_phase = 0;
	p->thread_group_leader = p;
	INIT_LIST_HEAD(&p->thread_link);
	// The pid links, the sibling link and the all-tasks link are set below,
	// each either linked or made empty in the path the child takes (nothing
	// reads them before, and a fork that fails frees the child unlinked).

	{
		unsigned long flags;
		// The checking pair in line: the fork's frame saves every register
		// it can already.
		local_irq_save(flags);
		write_lock_inline(&tasklist_lock);
		p->allowed_cpus = current->allowed_cpus;
		p->nr_allowed_cpus = current->nr_allowed_cpus;
		// Nothing reaches the child's flags before it is linked below in
		// this hold (its pid lists no task yet): plain stores do. The
		// parent's are read once: with interrupts off on the one core
		// nothing changes them in this hold but the recalculation below.
		u32 parent_flags = __atomic_load_n(&task_stack_info_of(current)->work_flags, __ATOMIC_RELAXED);
		u32 *child_flags = &task_stack_info_of(p)->work_flags;
		*child_flags = (*child_flags & ~(TIF_SYSCALL_TRACE | TIF_KERNEL_TRACE)) | (parent_flags & TIF_KERNEL_TRACE);

		p->birth_parent = current;
		p->exec_ids[0] = current->exec_ids[1];

		spin_lock_inline(&current->handlers->siglock);
		// With the flag clear and nothing queued, no stop under way and no
		// tracing engine, the recalculation would leave the flag clear.
		// The flag is read again only after a recalculation.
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
			retval = -ERESTARTNOINTR;
			goto bad_fork_free_pid;
		}

		// A process of its own, untraced, reporting to its parent.
		list_add_tail(&p->sibling_link, &p->birth_parent->child_list);
		INIT_LIST_HEAD(&p->traced_children);
		INIT_LIST_HEAD(&p->tracer_link);
		p->trace_flags = 0;
		p->report_parent = p->birth_parent;
		// The child's pid is not linked yet: its namespace is the
		// innermost one of the new pid, whose entry is the pid's number
		// there (a pid's level is its namespace's).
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
		pid_link_head_inline(p, PIDTYPE_PID, pid);
		thread_count++;

		fork_count++;
		spin_unlock_inline(&current->handlers->siglock);
		write_unlock_inline(&tasklist_lock);
		local_irq_restore(flags);
	}
	if (!start)
		return (long)p;
	return fork_start_child(p, clone_flags);

bad_fork_free_pid:
	pid_release(pid);
bad_fork_cleanup_namespaces:
	task_namespaces_exit(p);
bad_fork_cleanup_signal:
	signal_cache_free(p->group_signals);
bad_fork_cleanup_sighand:
	if (p->handlers)
		sighand_put(p->handlers);
bad_fork_cleanup_fs:
	fs_context_exit(p);
bad_fork_cleanup_files:
	task_files_release(p);
bad_fork_cleanup_semundo:
	sysv_sem_exit(p);
bad_fork_cleanup_count:
	// The set's address found again from p: kept from the record's copy,
	// it took a saved register on every fork.
	value_fence(p);
	if (p->real_cred && p->real_cred->user)
		atomic_dec(&p->real_cred->user->processes);
	task_creds_release(p);
bad_fork_free:
	free_task(p);
	return (long)ERR_PTR(retval);
}


// The flags kernel threads are made with (kthreadd's, a worker's); any
// other takes the plain fork.
constexpr unsigned long fast_fork_flags = CSIGNAL | CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED;

static __always_inline bool fork_fast_ok(unsigned long clone_flags, const struct trap_frame *regs)
{
	const struct task_struct *cur = current;
	return !(clone_flags & ~fast_fork_flags) && !user_mode(regs) && !cur->addr_space && !cur->io_context &&
	       !cur->livedump && !cur->utrace_flags && !(cur->trace_flags & PT_PTRACED);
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
