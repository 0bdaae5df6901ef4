// Signal generation, queueing, masks and actions over real task records:
// which thread of a group takes a signal, the pending-set rules for blocked
// and ignored signals, the real-time queue and its limit, the mask and
// action calls, and the frame a handler gets and returns through.
#include "../tasks/task_fixture.h"
#include <asm/host-user.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/mm_types.h>
#include <asm/vdso.h>

extern "C" {
int user_regs_save(struct trap_frame *, void *, int);
// The tests see 0 for success from the save and 1 for a refused context from the restore; the
// callers turn that into SIGSEGV or -EFAULT.
int user_regs_restore(struct trap_frame *, const void *, int);
// Returns 1 when it built a handler frame and pointed the registers at the handler, and 0 when no
// handler ran.
int signal_deliver_pending(struct trap_frame *);
long sys_sigreturn(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
		   struct trap_frame *);
long sys_swapcontext(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			 struct trap_frame *);
}

namespace {

// Signals count from 1 and bits from 0, so signal 9 is bit 8 of word 0 and signal 33 is bit 0 of
// word 1. Passing 0 is not allowed: it would shift by a negative amount.
bool has(const u32 *w, int sig) { return w[(sig - 1) / 32] & (1u << ((sig - 1) % 32)); }

struct sigset_words set_of(std::initializer_list<int> sigs)
{
	struct sigset_words s = {};
	for (int sig : sigs)
		s.sig[(sig - 1) / 32] |= 1u << ((sig - 1) % 32);
	return s;
}

// The pid 77 is only a marker. A test that reads it back knows that this record travelled through
// the queue and was not made up at dequeue.
struct siginfo queued_info(int sig, s32 code, s32 value)
{
	struct siginfo i = {};
	i.si_signo = sig;
	i.si_code = code;
	i.fields.rt.pid = 77;
	i.fields.rt.value = value;
	return i;
}

struct Signals : TasksTest {
	struct task_struct *thread = nullptr;
	void SetUp() override
	{
		TasksTest::SetUp();
		// Static because each test gets a new fixture object while the slab cache must be set up
		// only once per process.
		static bool cache;
		if (!cache) {
			sigqueue_cache_init();
			cache = true;
		}
		// Soft and hard limit of 64 entries, well above what the tests queue; the limit test
		// lowers it to 1 itself.
		cur()->group_signals->rlimits[RLIMIT_SIGPENDING] = {64, 64};
	}
	void TearDown() override
	{
		struct task_struct *me = cur();
		// The extra thread shares the group's signal records and handler table, so it is released
		// before the base fixture takes those down.
		if (thread) {
			pending_flush_on_release(thread);
			release_task(thread);
		}
		signals_flush_locked(me);
		pending_flush_on_release(me); // and the spare entry a dequeue kept
		TasksTest::TearDown();
	}
	void make_thread()
	{
		// CLONE_THREAD puts the new task in the caller's group and CLONE_SIGHAND shares the action
		// table, so one handle() call sets the action for both threads.
		thread = fork_copy_task(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD, 0, nullptr, 0,
					nullptr, nullptr, 0);
		ASSERT_FALSE(IS_ERR(thread));
	}
	// The default handler is just a user address; no test runs code there. SIG_IGN and SIG_DFL can
	// be passed in its place.
	void handle(int sig, u32 handler = 0x10000100, u32 flags = 0)
	{
		struct k_sigaction a = {handler, flags, 0, {0, 0}};
		ASSERT_EQ(sigaction_install(sig, &a, nullptr), 0);
	}
	// Dequeues as the current task with its own mask, so blocked signals stay queued. It returns 0
	// when nothing can be taken. The lock is held because dequeueing changes the pending sets.
	int take(struct siginfo *info)
	{
		spin_lock_irq(&cur()->handlers->siglock);
		int sig = dequeue_signal(cur(), &cur()->blocked_set, info);
		spin_unlock_irq(&cur()->handlers->siglock);
		return sig;
	}
};

TEST_F(Signals, classic_signals_merge_and_real_time_ones_queue_in_order)
{
	handle(SIGUSR1);
	handle(SIGRTMIN + 1);
	// The two records differ only in their value, 1 and 2, which tells later which of them
	// survived the merge.
	struct siginfo a = queued_info(SIGUSR1, SI_QUEUE, 1), b = queued_info(SIGUSR1, SI_QUEUE, 2);
	EXPECT_EQ(send_sig_info(SIGUSR1, &a, cur()), 0);
	EXPECT_EQ(send_sig_info(SIGUSR1, &b, cur()), 0);
	struct siginfo r1 = queued_info(SIGRTMIN + 1, SI_QUEUE, 10), r2 = queued_info(SIGRTMIN + 1, SI_QUEUE, 20);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &r1, cur()), 0);
	EXPECT_EQ(send_sig_info(SIGRTMIN + 1, &r2, cur()), 0);
	EXPECT_TRUE(test_tsk_thread_flag(cur(), TIF_SIGPENDING));

	struct siginfo got;
	EXPECT_EQ(take(&got), SIGUSR1);
	EXPECT_EQ(got.fields.rt.value, 1) << "the first instance's record";
	EXPECT_EQ(take(&got), SIGRTMIN + 1);
	EXPECT_EQ(got.fields.rt.value, 10);
	// The pending bit stands for the whole queue of that number: with 10 taken and 20 still
	// waiting it has to stay set, or the second instance would never be found.
	EXPECT_TRUE(has(cur()->private_pending.signal, SIGRTMIN + 1)) << "a second instance is still queued";
	EXPECT_EQ(take(&got), SIGRTMIN + 1);
	EXPECT_EQ(got.fields.rt.value, 20);
	EXPECT_EQ(got.fields.rt.pid, 77);
	EXPECT_EQ(take(&got), 0);
	EXPECT_FALSE(test_tsk_thread_flag(cur(), TIF_SIGPENDING));
	// Queued entries are charged to the user, so a count above zero here would mean an entry was
	// lost and would eat into the limit for good.
	EXPECT_EQ(atomic_read(&parent->user.sigpending), 0) << "every entry given back";
}

TEST_F(Signals, ignored_signals_are_dropped_unless_blocked)
{
	struct {
		int sig;
		u32 handler;
		bool block;
		bool pending;
	} cases[] = {
		{SIGUSR1, SIG_IGN, false, false},
		{SIGCHLD, SIG_DFL, false, false}, // ignored by default
		{SIGWINCH, SIG_DFL, false, false},
		{SIGUSR1, SIG_IGN, true, true},   // blocked: the handler may change first
		{SIGCHLD, SIG_DFL, true, true},
		{SIGUSR2, 0x10000100, false, true},
	};
	for (const auto &c : cases) {
		// Whether to drop is decided at the time of sending, from the action and the mask, so both
		// must be in place before send_sig.
		handle(c.sig, c.handler);
		struct sigset_words b = set_of({c.sig});
		k_sigprocmask(c.block ? SIG_BLOCK : SIG_UNBLOCK, &b, nullptr);
		// Dropping an ignored signal still counts as success for the sender, so 0 is expected in
		// every row.
		EXPECT_EQ(send_sig(c.sig, cur(), 1), 0) << c.sig;
		EXPECT_EQ(has(cur()->private_pending.signal, c.sig), c.pending) << c.sig << " block " << c.block;
		// SIGUSR1 and SIGCHLD occur in two rows each; a leftover instance would make a later row
		// pass or fail for the wrong reason.
		signals_flush_locked(cur());
	}
	// Ignoring a pending signal discards it.
	struct sigset_words b = set_of({SIGUSR2});
	k_sigprocmask(SIG_BLOCK, &b, nullptr);
	handle(SIGUSR2);
	ASSERT_EQ(send_sig(SIGUSR2, cur(), 1), 0);
	ASSERT_TRUE(has(cur()->private_pending.signal, SIGUSR2));
	// Installing SIG_IGN clears the instance already pending, even though the signal is still
	// blocked. This differs from the table above, where a signal sent while blocked and ignored is
	// kept.
	handle(SIGUSR2, SIG_IGN);
	EXPECT_FALSE(has(cur()->private_pending.signal, SIGUSR2));
}

TEST_F(Signals, a_group_signal_goes_to_a_thread_that_can_take_it)
{
	make_thread();
	handle(SIGUSR2);
	struct sigset_words b = set_of({SIGUSR2});
	k_sigprocmask(SIG_BLOCK, &b, nullptr); // the caller blocks it, the thread does not
	thread->blocked_set = {};
	// Cleared so that the flag checked below can only come from this send.
	clear_tsk_thread_flag(thread, TIF_SIGPENDING);
	// The last argument of 1 makes it a group signal: it lands in the shared group_pending set,
	// while the send_sig calls in this test file land in private_pending.
	ASSERT_EQ(signal_send_locked_task(SIGUSR2, SIG_INFO_PRIVATE, cur(), 1), 0);
	EXPECT_TRUE(has(cur()->group_signals->group_pending.signal, SIGUSR2));
	EXPECT_TRUE(test_tsk_thread_flag(thread, TIF_SIGPENDING)) << "the thread that can take it is told";
	EXPECT_EQ(cur()->group_signals->next_target, thread);

	// Nobody can: it waits in the group set, and unblocking finds it.
	signals_flush_locked(cur());
	clear_tsk_thread_flag(thread, TIF_SIGPENDING);
	// Now both threads block SIGUSR2, so neither may be flagged.
	thread->blocked_set = set_of({SIGUSR2});
	ASSERT_EQ(signal_send_locked_task(SIGUSR2, SIG_INFO_PRIVATE, cur(), 1), 0);
	EXPECT_FALSE(test_tsk_thread_flag(thread, TIF_SIGPENDING));
	EXPECT_FALSE(test_tsk_thread_flag(cur(), TIF_SIGPENDING));
	// No new signal is sent here. Changing the mask has to look again at the group set as well as
	// the private one, or the waiting SIGUSR2 would go unnoticed.
	k_sigprocmask(SIG_UNBLOCK, &b, nullptr);
	EXPECT_TRUE(test_tsk_thread_flag(cur(), TIF_SIGPENDING));
	thread->blocked_set = {};
}

TEST_F(Signals, an_unhandled_fatal_signal_kills_the_group_unless_it_dumps_core)
{
	make_thread();
	// No handler is installed, so the default action applies. For SIGSEGV that is a core dump,
	// which must be made by the thread that takes the signal, so sending alone may not mark the
	// group as exiting.
	ASSERT_EQ(signal_send_locked_task(SIGSEGV, SIG_INFO_PRIVATE, cur(), 1), 0);
	EXPECT_FALSE(cur()->group_signals->group_flags & SIGNAL_GROUP_EXIT) << "the chosen thread dumps";
	signals_flush_locked(cur());
	// SIGTERM's default action only terminates, so the send itself finishes the job: it sets the
	// exit flag, records the signal as the status and queues SIGKILL to both threads.
	ASSERT_EQ(signal_send_locked_task(SIGTERM, SIG_INFO_PRIVATE, cur(), 1), 0);
	EXPECT_TRUE(cur()->group_signals->group_flags & SIGNAL_GROUP_EXIT);
	EXPECT_EQ(cur()->group_signals->group_exit_status, (u32)SIGTERM);
	EXPECT_TRUE(has(cur()->private_pending.signal, SIGKILL));
	EXPECT_TRUE(has(thread->private_pending.signal, SIGKILL));
	// The exit state was only provoked for the checks; it is taken back so that teardown works on
	// a group that is not exiting.
	cur()->group_signals->group_flags = 0;
}

TEST_F(Signals, sigcont_discards_stops_and_a_stop_discards_sigcont)
{
	handle(SIGCONT, SIG_IGN);
	// SIGCONT is blocked as well, so that it stays pending despite SIG_IGN and the later SIGSTOP
	// has something to discard.
	struct sigset_words b = set_of({SIGTSTP, SIGCONT});
	k_sigprocmask(SIG_BLOCK, &b, nullptr);
	ASSERT_EQ(send_sig(SIGTSTP, cur(), 1), 0);
	ASSERT_TRUE(has(cur()->private_pending.signal, SIGTSTP));
	// The stopped state is set by hand, as no task really stops here. The equality check after
	// SIGCONT then proves that the stopped bit is gone, not merely that the continued bits were
	// added.
	cur()->group_signals->group_flags = SIGNAL_STOP_STOPPED;
	ASSERT_EQ(send_sig(SIGCONT, cur(), 1), 0);
	EXPECT_FALSE(has(cur()->private_pending.signal, SIGTSTP)) << "even though SIGCONT is ignored";
	EXPECT_EQ(cur()->group_signals->group_flags, SIGNAL_STOP_CONTINUED | SIGNAL_CLD_CONTINUED);
	ASSERT_EQ(send_sig(SIGSTOP, cur(), 1), 0);
	EXPECT_FALSE(has(cur()->private_pending.signal, SIGCONT));
	cur()->group_signals->group_flags = 0;
}

TEST_F(Signals, the_pending_limit_drops_information_or_refuses_real_time_signals)
{
	handle(SIGUSR1);
	handle(SIGRTMIN);
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	// One entry for the whole user: the first queued signal takes it, and everything after that
	// runs at the limit.
	cur()->group_signals->rlimits[RLIMIT_SIGPENDING] = {1, 1};
	// The record's signal number is left at 0; the number that counts is the one passed to the
	// call.
	struct siginfo q = queued_info(0, SI_QUEUE, 5);
	memcpy(user, &q, sizeof(q));
	auto *uq = (struct siginfo *)user;
	s32 me = cur()->group_id;
	EXPECT_EQ(sys_rt_sigqueueinfo(me, SIGRTMIN, uq), 0);
	EXPECT_EQ(sys_rt_sigqueueinfo(me, SIGRTMIN, uq), -EAGAIN) << "over the limit, and told so";
	// kill carries no data: one instance may wait without its record, but
	// a second would merge into it and be lost, so it is refused.
	handle(SIGRTMIN + 2);
	EXPECT_EQ(sys_kill(me, SIGRTMIN + 2), 0);
	EXPECT_EQ(sys_kill(me, SIGRTMIN + 2), -EAGAIN);
	// A classic signal from the kernel still arrives, without its record
	// when the limit is reached and the sender is a user.
	EXPECT_EQ(sys_rt_sigqueueinfo(me, SIGUSR1, uq), 0);
	// Either set will do, since this test is about the signal arriving and not about where it
	// waits.
	EXPECT_TRUE(has(cur()->private_pending.signal, SIGUSR1) || has(cur()->group_signals->group_pending.signal, SIGUSR1));
	struct siginfo got;
	EXPECT_EQ(take(&got), SIGUSR1);
	// The record with value 5 was not kept for SIGUSR1, so dequeue finds only the pending bit and
	// fills in a neutral record: SI_USER with pid 0.
	EXPECT_EQ(got.si_code, SI_USER);
	EXPECT_EQ(got.fields.kill.pid, 0);
	EXPECT_EQ(take(&got), SIGRTMIN);
	EXPECT_EQ(got.fields.rt.value, 5);
	// This instance had no queue entry either. Its bit alone delivers it, exactly once, as the
	// next take returning 0 shows.
	EXPECT_EQ(take(&got), SIGRTMIN + 2);
	EXPECT_EQ(take(&got), 0);
	host_user_unmap();
}

TEST_F(Signals, queueing_calls_refuse_kernel_codes_and_bad_ids)
{
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	auto *uq = (struct siginfo *)user;
	s32 me = cur()->group_id;
	struct {
		s32 code;
		// A record from user space may not pass itself off as coming from the kernel, kill or
		// tkill. The refusal holds even though the caller signals its own process.
		long want;
	} codes[] = {{SI_USER, -EPERM}, {SI_KERNEL, -EPERM}, {SI_TKILL, -EPERM}, {SI_QUEUE, 0}};
	handle(SIGUSR1);
	for (const auto &c : codes) {
		struct siginfo q = queued_info(0, c.code, 0);
		memcpy(user, &q, sizeof(q));
		EXPECT_EQ(sys_rt_sigqueueinfo(me, SIGUSR1, uq), c.want) << c.code;
		EXPECT_EQ(sys_rt_tgsigqueueinfo(me, me, SIGUSR1, uq), c.want) << c.code;
	}
	// The address is the first byte past the single mapped page, so copying the record in fails.
	EXPECT_EQ(sys_rt_sigqueueinfo(me, SIGUSR1, (struct siginfo *)(HOST_USER_BASE + HOST_USER_PAGE)), -EFAULT);
	// An id of zero or below is rejected as an argument, while a plausible id that matches nothing
	// gives -ESRCH, as the tgkill case further down shows.
	EXPECT_EQ(sys_rt_tgsigqueueinfo(0, me, SIGUSR1, uq), -EINVAL);
	EXPECT_EQ(sys_tkill(0, SIGUSR1), -EINVAL);
	EXPECT_EQ(sys_tgkill(me, -1, SIGUSR1), -EINVAL);
	EXPECT_EQ(sys_tgkill(me + 1000, me, SIGUSR1), -ESRCH) << "the thread is not in that group";
	EXPECT_EQ(sys_tkill(me, 0), 0) << "signal 0 only checks";
	// Signal numbers end at 64, so 65 is the first one past the range.
	EXPECT_EQ(sys_kill(me, 65), -EINVAL);
	host_user_unmap();
}

TEST_F(Signals, kill_needs_a_matching_user_or_cap_kill)
{
	test_process *other = make_process();
	// Both ids of the target that can match a sender are set to 2000, so a caller with uid and
	// euid 1000 has no claim on it.
	other->cred->uid = other->cred->suid = 2000;
	s32 pid = other->task->group_id;
	parent->cred->uid = parent->cred->euid = 1000;
	EXPECT_EQ(sys_kill(pid, SIGUSR1), -EPERM);
	// Signal 0 delivers nothing but goes through the same permission check.
	EXPECT_EQ(sys_kill(pid, 0), -EPERM);
	// kill(-1): nobody else at all is ESRCH; others it may not signal are
	// not an error.
	EXPECT_EQ(sys_kill(-1, SIGUSR1), -ESRCH);
	// kill(-1) walks the global task list, and the other process was not on it until now. Once
	// linked it is found but may not be signalled, which counts as success.
	list_add_tail(&other->task->all_tasks_link, &init_task.all_tasks_link);
	EXPECT_EQ(sys_kill(-1, SIGUSR1), 0);
	// Unlinked again before the process is destroyed, so the global list never holds a dead entry.
	list_del_init(&other->task->all_tasks_link);
	parent->cred->cap_effective.cap[0] |= cap_bit(5); // CAP_KILL
	EXPECT_EQ(sys_kill(pid, 0), 0);
	// Dropped again so that the later success can only come from the matching saved id.
	parent->cred->cap_effective.cap[0] &= ~cap_bit(5);
	other->cred->suid = 1000; // the saved id matches
	// handle() works on the current task only, so the other process's table is written directly.
	// Without a handler the default action of SIGUSR1 would kill that group.
	sighand_actions_private(other->task->handlers)[SIGUSR1 - 1].handler = 0x10000100;
	EXPECT_EQ(sys_kill(pid, SIGUSR1), 0);
	EXPECT_TRUE(has(other->task->group_signals->group_pending.signal, SIGUSR1));
	struct task_struct *saved = fake_current;
	// The flush runs as the owner of the records. The real current task must be back before
	// destroy_process and the last kill.
	fake_current = other->task;
	signals_flush_locked(other->task);
	fake_current = saved;
	destroy_process(other);
	EXPECT_EQ(sys_kill(999999, SIGUSR1), -ESRCH);
}

TEST_F(Signals, masks_never_block_sigkill_or_sigstop)
{
	struct sigset_words all = {{~0u, ~0u}}, old;
	ASSERT_EQ(k_sigprocmask(SIG_SETMASK, &all, &old), 0);
	EXPECT_FALSE(has(cur()->blocked_set.sig, SIGKILL));
	EXPECT_FALSE(has(cur()->blocked_set.sig, SIGSTOP));
	EXPECT_TRUE(has(cur()->blocked_set.sig, SIGRTMAX));
	EXPECT_EQ(k_sigprocmask(7, &all, nullptr), -EINVAL);
	// The call returns the mask it replaces. The expected value is the full set from SIG_SETMASK,
	// which also shows that the -EINVAL call left it alone.
	EXPECT_EQ(sys_ssetmask(-1), (long)(~0u & ~SIG_KERNEL_ONLY_MASK));
	// The old call carries a single word, signals 1 to 32; the second word is cleared, not kept.
	EXPECT_EQ(cur()->blocked_set.sig[1], 0u);

	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	auto *uset = (struct sigset_words *)user;
	// The size must be exactly the 8 bytes of the two-word set: 4 fails here and 9 fails for
	// sigpending below.
	EXPECT_EQ(sys_rt_sigprocmask(SIG_SETMASK, uset, nullptr, 4), -EINVAL);
	memset(user, 0, 8);
	EXPECT_EQ(sys_rt_sigprocmask(SIG_SETMASK, uset, uset + 1, 8), 0);
	EXPECT_EQ(cur()->blocked_set.sig[0], 0u);
	// The pending set shows only blocked signals.
	handle(SIGUSR1);
	handle(SIGUSR2);
	struct sigset_words b = set_of({SIGUSR2});
	k_sigprocmask(SIG_BLOCK, &b, nullptr);
	// SIGUSR1 is pending too but not blocked, so the equality check fails if the call reports it.
	send_sig(SIGUSR1, cur(), 1);
	send_sig(SIGUSR2, cur(), 1);
	EXPECT_EQ(sys_rt_sigpending(uset, 8), 0);
	EXPECT_EQ(uset->sig[0], b.sig[0]);
	EXPECT_EQ(sys_rt_sigpending(uset, 9), -EINVAL);
	EXPECT_EQ(sys_sigpending((struct sigset_words *)(HOST_USER_BASE + HOST_USER_PAGE)), -EFAULT);
	host_user_unmap();
}

TEST_F(Signals, actions_of_the_kernel_only_signals_cannot_change)
{
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	auto *ua = (struct k_sigaction *)user;
	// The mask asks to block signals 1 to 32, to show that installing the action strips SIGKILL
	// and SIGSTOP from it.
	struct k_sigaction a = {0x10000100, SA_RESTART, 0, {~0u, 0}};
	memcpy(user, &a, sizeof(a));
	EXPECT_EQ(sys_rt_sigaction(SIGKILL, ua, nullptr, 8), -EINVAL);
	// With no new action the call only copies the old one out, so SIGKILL is accepted.
	EXPECT_EQ(sys_rt_sigaction(SIGKILL, nullptr, ua + 1, 8), 0) << "reading it is fine";
	EXPECT_EQ(sys_rt_sigaction(SIGUSR1, ua, nullptr, 4), -EINVAL);
	EXPECT_EQ(sys_rt_sigaction(65, ua, nullptr, 8), -EINVAL);
	EXPECT_EQ(sys_rt_sigaction(SIGUSR1, ua, ua + 1, 8), 0);
	EXPECT_EQ(cur()->handlers->action[SIGUSR1 - 1].mask[0], ~SIG_KERNEL_ONLY_MASK);
	EXPECT_EQ(sys_rt_sigaction(SIGUSR1, (struct k_sigaction *)(HOST_USER_BASE + HOST_USER_PAGE), nullptr, 8),
		  -EFAULT);
	// signal() installs a one-shot handler and returns the old one.
	EXPECT_EQ(sys_signal(SIGUSR2, 0x10000200), 0);
	EXPECT_EQ(sys_signal(SIGUSR2, 0x10000300), 0x10000200);
	EXPECT_EQ(cur()->handlers->action[SIGUSR2 - 1].flags, SA_RESETHAND | SA_NODEFER);
	host_user_unmap();
}

TEST_F(Signals, the_alternate_stack_checks_size_flags_and_use)
{
	u8 *user = (u8 *)host_user_map(HOST_USER_PAGE);
	u32 *ss = (u32 *)user;
	// The three words are the stack's base, its flags and its size, in that order.
	ss[0] = 0x20000000;
	ss[1] = 0;
	// 2047 bytes is refused as too small, while 4096 is accepted below.
	ss[2] = 2047;
	EXPECT_EQ(sigaltstack_update(ss, nullptr, 0x30000000), -ENOMEM);
	ss[2] = 4096;
	ss[1] = 4;
	EXPECT_EQ(sigaltstack_update(ss, nullptr, 0x30000000), -EINVAL);
	ss[1] = 0;
	EXPECT_EQ(sigaltstack_update(ss, nullptr, 0x30000000), 0);
	// The stack spans 0x20000000 to 0x20001000, so the given stack pointer lies in its middle.
	// Replacing a stack in use is refused, but the query that follows still works and reports
	// SS_ONSTACK.
	EXPECT_EQ(sigaltstack_update(ss, ss + 3, 0x20000800), -EPERM) << "running on it";
	EXPECT_EQ(sigaltstack_update(nullptr, ss + 3, 0x20000800), 0);
	EXPECT_EQ(ss[3], 0x20000000u);
	EXPECT_EQ(ss[4], (u32)SS_ONSTACK);
	// The size word still says 4096, so the zero checked below comes from the disable flag.
	ss[1] = SS_DISABLE;
	EXPECT_EQ(sigaltstack_update(ss, nullptr, 0x30000000), 0);
	EXPECT_EQ(cur()->inherited.altstack_size, 0u);
	host_user_unmap();
}

// The frame a handler gets, and what sigreturn takes back from it: the
// registers, but of the MSR only the byte order, and never a kernel address
// to resume at.
TEST_F(Signals, a_classic_frame_round_trip_keeps_the_kernel_msr)
{
	u8 *user = (u8 *)host_user_map(16 * HOST_USER_PAGE);
	const u32 stack_top = (u32)HOST_USER_BASE + 16 * HOST_USER_PAGE - 256;
	handle(SIGUSR1, 0x10001000);
	struct trap_frame regs = {};
	for (int i = 0; i < 32; i++)
		regs.gpr[i] = 0x100 + i;
	regs.gpr[1] = stack_top;
	regs.nip = 0x10000400;
	regs.msr = 0x2d002; // the user MSR
	regs.trap = 0xc00;
	// Together with trap 0xc00, the SO bit marks a failed system call, whose error sits in r3 as a
	// positive number. The first argument was overwritten by it and survives only in entry_r3.
	regs.cr = CR0_SO;
	regs.gpr[3] = ERESTARTSYS;
	regs.entry_r3 = 0x55;
	ASSERT_EQ(send_sig(SIGUSR1, cur(), 1), 0);
	ASSERT_EQ(signal_deliver_pending(&regs), 1);
	EXPECT_EQ(regs.nip, 0x10001000u);
	EXPECT_EQ(regs.gpr[3], (u32)SIGUSR1);
	EXPECT_TRUE(has(cur()->blocked_set.sig, SIGUSR1)) << "blocked while it runs";
	// The handler's second argument register holds the frame's address; all offsets below count
	// from it.
	u32 frame = regs.gpr[4];
	// The handler starts 64 bytes below the frame, and sigreturn later adds the same distance to
	// r1 to find the frame again.
	EXPECT_EQ(regs.gpr[1], frame - 64);
	EXPECT_EQ(frame % 16, 0u);
	auto *w = (u32 *)(user + (frame - HOST_USER_BASE));
	EXPECT_EQ(w[4], (u32)SIGUSR1);
	EXPECT_EQ(w[5], 0x10001000u);
	EXPECT_EQ(w[7], frame + 32) << "the machine context follows";
	// The signal context takes 8 words, 32 bytes. In the machine context words 0 to 31 are the
	// general registers, 32 is the resume address, 33 the MSR and 40 the trap.
	u32 *mc = w + 8;
	EXPECT_EQ(mc[3], (u32)EINTR) << "no SA_RESTART: the call fails with EINTR";
	EXPECT_EQ(mc[32], 0x10000400u);
	// The two words are the PowerPC instructions "li r0,119" and "sc".
	EXPECT_EQ(mc[456 / 4], 0x38000000u + 119) << "the trampoline calls sigreturn";
	EXPECT_EQ(mc[460 / 4], 0x44000002u);
	EXPECT_EQ(regs.lr, frame + 32 + 456);

	// A forged context: every MSR bit set, byte order included, a partial
	// trap word at another level.
	mc[33] = 0xffffffff;
	// The low four bits of the trap word are not taken over: 0xc0f must come back as 0xc00.
	mc[40] = 0xc0f;
	mc[5] = 0xabcd;
	// r1 is put where the handler had it on entry, as it would be when the handler returns.
	regs.gpr[1] = frame - 64;
	regs.msr = 0x2d002;
	EXPECT_EQ(sys_sigreturn(0, 0, 0, 0, 0, 0, &regs), 0);
	EXPECT_EQ(regs.gpr[5], 0xabcdu);
	EXPECT_EQ(regs.nip, 0x10000400u);
	EXPECT_EQ(regs.gpr[1], stack_top);
	EXPECT_EQ(regs.msr, 0x2d002u | MSR_LE) << "only the byte order comes from user memory";
	EXPECT_EQ(regs.trap, 0xc00u);
	EXPECT_FALSE(has(cur()->blocked_set.sig, SIGUSR1)) << "the mask before delivery is back";
	EXPECT_TRUE(test_tsk_thread_flag(cur(), TIF_RESTOREALL));
	// Cleared so that the refused context below can show that it does not set the flag.
	clear_tsk_thread_flag(cur(), TIF_RESTOREALL);

	// A context that resumes in the kernel is refused.
	mc[32] = 0xc0001000;
	EXPECT_EQ(user_regs_restore(&regs, mc, 1), 1);
	// The successful return moved r1 back to stack_top, so it has to point below the frame again.
	regs.gpr[1] = frame - 64;
	EXPECT_EQ(sys_sigreturn(0, 0, 0, 0, 0, 0, &regs), 0);
	EXPECT_FALSE(test_tsk_thread_flag(cur(), TIF_RESTOREALL));
	EXPECT_TRUE(has(cur()->private_pending.signal, SIGSEGV)) << "a bad frame ends in SIGSEGV";
	host_user_unmap();
}

// With the vDSO mapped a handler returns through its trampolines and the
// frame carries none; without it (no base, or an image without the
// trampoline) the frame's own words serve.
TEST_F(Signals, frames_return_through_the_vdso_when_it_is_mapped)
{
	u8 *user = (u8 *)host_user_map(16 * HOST_USER_PAGE);
	const u32 stack_top = (u32)HOST_USER_BASE + 16 * HOST_USER_PAGE - 256;
	struct mm_struct fake_mm = {};
	struct mm_struct *saved_mm = cur()->addr_space;
	struct mm_struct *mm = saved_mm ? saved_mm : &fake_mm;
	// The task may have no address space in this fixture, so a local one stands in. It must be
	// unhooked before the test returns, since it lives on this stack.
	cur()->addr_space = mm;
	unsigned long saved_base = mm->vdso_base;
	const u32 saved_off[2] = {vdso32_sigtramp, vdso32_rt_sigtramp};
	// These are offsets into the vDSO image: base 0x100000 plus 0x5f0 gives the expected link
	// register 0x1005f0. A zero offset means the image lacks that trampoline.
	vdso32_sigtramp = 0x5f0;
	vdso32_rt_sigtramp = 0x5fc;
	handle(SIGUSR1, 0x10001000);
	// SA_SIGINFO selects the larger frame, where the trampoline sits at 128 + 192 + 456 = 776
	// instead of 32 + 456 = 488.
	handle(SIGUSR2, 0x10002000, SA_SIGINFO);
	struct {
		int sig;
		unsigned long base;
		u32 classic_off;
		u32 tramp_at; // the trampoline's offset in the frame
		u32 want_lr;  // 0: the frame's own trampoline
		u32 nr;
	} cases[] = {
		{SIGUSR1, 0x100000, 0x5f0, 32 + 456, 0x1005f0, 119},
		{SIGUSR2, 0x100000, 0x5f0, 128 + 192 + 456, 0x1005fc, 172},
		{SIGUSR1, 0, 0x5f0, 32 + 456, 0, 119},
		{SIGUSR2, 0, 0x5f0, 128 + 192 + 456, 0, 172},
		{SIGUSR1, 0x100000, 0, 32 + 456, 0, 119}, // the image had no classic trampoline
	};
	for (const auto &c : cases) {
		mm->vdso_base = c.base;
		vdso32_sigtramp = c.classic_off;
		// The fill pattern shows whether delivery wrote to the trampoline words; it is renewed per
		// case because frames land in the same place.
		memset(user, 0xa5, 16 * HOST_USER_PAGE);
		struct trap_frame regs = {};
		regs.gpr[1] = stack_top;
		regs.nip = 0x10000400;
		regs.msr = 0x2d002;
		// Not a system call, so no restart handling touches the registers.
		regs.trap = 0x900;
		ASSERT_EQ(send_sig(c.sig, cur(), 1), 0);
		ASSERT_EQ(signal_deliver_pending(&regs), 1) << c.sig;
		u32 frame = regs.gpr[4];
		auto *tramp = (u32 *)(user + (frame - HOST_USER_BASE) + c.tramp_at);
		if (c.want_lr) {
			EXPECT_EQ(regs.lr, c.want_lr) << c.sig << " base " << c.base;
			EXPECT_EQ(tramp[0], 0xa5a5a5a5u) << "no trampoline written into the frame";
		} else {
			EXPECT_EQ(regs.lr, frame + c.tramp_at) << c.sig << " base " << c.base;
			EXPECT_EQ(tramp[0], 0x38000000u + c.nr);
			EXPECT_EQ(tramp[1], 0x44000002u);
		}
		struct sigset_words none = {};
		// Delivery blocked the signal for the handler, which never returns here. Left blocked, the
		// next instance would only wait and no frame would be built.
		k_sigprocmask(SIG_SETMASK, &none, nullptr); // the handler's mask off again
	}
	mm->vdso_base = saved_base;
	cur()->addr_space = saved_mm;
	vdso32_sigtramp = saved_off[0];
	vdso32_rt_sigtramp = saved_off[1];
	host_user_unmap();
}

// A context to switch to that cannot be read at either end is refused
// with -EFAULT before anything is replaced: the caller lives on.
// The context's DEAR and ESR words are the exception's own only where it
// sets them: a system call or an interrupt finds older values in the
// frame, here a kernel address, which must not reach the handler.
TEST_F(Signals, a_context_shows_fault_registers_only_for_the_fault_that_set_them)
{
	u8 *user = (u8 *)host_user_map(4 * HOST_USER_PAGE);
	const u32 mctx = (u32)HOST_USER_BASE + HOST_USER_PAGE;
	// Both values are nonzero, so a register leaking from an earlier exception shows up against
	// the expected 0.
	const u32 stale_dear = 0xe100e0a0, stale_esr = 0x00800000;
	struct {
		u32 trap, dear, esr;
		bool keep_dear, keep_esr;
	} cases[] = {
		{0xc00, stale_dear, stale_esr, false, false}, // system call
		{0x900, stale_dear, stale_esr, false, false}, // decrementer
		{0x500, stale_dear, stale_esr, false, false}, // external input
		{0x700, stale_dear, 0x00020000, false, true}, // program check: ESR only
		{0x300, 0x10002000, 0x00800000, true, true},  // data storage
		{0x400, 0x10000400, stale_esr, true, false},  // instruction storage: the address
		{0x600, 0x10002003, 0x00800000, true, true},  // alignment
	};
	for (auto &c : cases) {
		struct trap_frame regs = {};
		for (int i = 0; i < 32; i++)
			regs.gpr[i] = 0x100 + i;
		regs.nip = 0x10000400;
		regs.msr = 0x2d002;
		regs.trap = c.trap;
		regs.dear = c.dear;
		regs.esr = c.esr;
		regs.syscall_result = 0x77;
		// 192 bytes are 48 words, enough to cover every index checked. With the pattern in place,
		// a 0 in words 41 and 42 proves that it was written and not just skipped.
		memset(user + HOST_USER_PAGE, 0xa5, 192);
		ASSERT_EQ(user_regs_save(&regs, (void *)(unsigned long)mctx, 0), 0) << std::hex << c.trap;
		const u32 *g = (const u32 *)(user + HOST_USER_PAGE);
		EXPECT_EQ(g[41], c.keep_dear ? c.dear : 0u) << std::hex << c.trap;
		EXPECT_EQ(g[42], c.keep_esr ? c.esr : 0u) << std::hex << c.trap;
		EXPECT_EQ(g[40], c.trap);
		EXPECT_EQ(g[43], 0x77u);
		EXPECT_EQ(g[7], 0x107u);
		EXPECT_EQ(g[32], 0x10000400u);
	}
	host_user_unmap();
}

TEST_F(Signals, swapcontext_refuses_an_unreadable_context)
{
	host_user_map(4 * HOST_USER_PAGE);
	const unsigned long hole = HOST_USER_BASE + 2 * HOST_USER_PAGE;
	// The third of the four pages faults, with readable pages on both sides.
	host_user_set_fault(hole, HOST_USER_PAGE, 1);
	struct trap_frame regs = {};
	regs.gpr[1] = (u32)hole - 512;
	regs.gpr[5] = 0x5555;
	regs.nip = 0x10000400;
	regs.msr = 0x2d002;
	regs.trap = 0xc00;
	const unsigned long size = 1184;
	// The three contexts start in the hole, start readable 100 bytes before it, and start in its
	// last 100 bytes but end in the readable fourth page. Checking only one end would let one of
	// them through.
	for (unsigned long ctx : {hole, hole - 100, hole + HOST_USER_PAGE - 100}) {
		EXPECT_EQ(sys_swapcontext(0, ctx, size, 0, 0, 0, &regs), -EFAULT) << std::hex << ctx;
		// The marker in r5 shows that no part of the new context was loaded before the refusal.
		EXPECT_EQ(regs.gpr[5], 0x5555u);
		EXPECT_FALSE(has(cur()->private_pending.signal, SIGSEGV));
	}
	host_user_unmap();
}

TEST_F(Signals, restarts_follow_the_handler_flags)
{
	host_user_map(16 * HOST_USER_PAGE);
	const u32 stack_top = (u32)HOST_USER_BASE + 16 * HOST_USER_PAGE - 256;
	// With a handler, ERESTARTSYS depends on SA_RESTART, ERESTARTNOINTR restarts regardless and
	// ERESTARTNOHAND never does. Without a handler the two codes tried both restart.
	struct {
		u32 result;
		bool handler;
		u32 flags;
		bool restart;
	} cases[] = {
		{ERESTARTSYS, true, SA_RESTART, true}, {ERESTARTSYS, true, 0, false},
		{ERESTARTNOINTR, true, 0, true},       {ERESTARTNOHAND, true, SA_RESTART, false},
		{ERESTARTNOHAND, false, 0, true},      {ERESTART_RESTARTBLOCK, false, 0, true},
	};
	for (const auto &c : cases) {
		struct trap_frame regs = {};
		regs.gpr[1] = stack_top;
		// The address after the system call instruction. A restart steps back 4 bytes, to
		// 0x10000400, so that the call is made again.
		regs.nip = 0x10000404;
		regs.msr = 0x2d002;
		regs.trap = 0xc00;
		regs.cr = CR0_SO;
		regs.gpr[0] = 162;
		regs.gpr[3] = c.result;
		regs.entry_r3 = 0x77;
		if (c.handler) {
			handle(SIGUSR1, 0x10001000, c.flags);
			ASSERT_EQ(send_sig(SIGUSR1, cur(), 1), 0);
		}
		int built = signal_deliver_pending(&regs);
		EXPECT_EQ(built, c.handler ? 1 : 0);
		// When a handler runs, the live registers already describe its entry, and the restart
		// decision shows only in the saved context. Without one, the live registers themselves are
		// adjusted.
		u32 *mc = c.handler ? (u32 *)(unsigned long)(regs.gpr[4] + 32) : regs.gpr;
		u32 nip = c.handler ? mc[32] : regs.nip;
		if (c.restart) {
			EXPECT_EQ(nip, 0x10000400u) << c.result;
			if (c.result == ERESTART_RESTARTBLOCK)
				EXPECT_EQ(mc[0], 0u) << "through the restart call";
			else
				EXPECT_EQ(mc[3], 0x77u) << "the first argument as entered";
		} else {
			EXPECT_EQ(nip, 0x10000404u) << c.result;
			EXPECT_EQ(mc[3], (u32)EINTR) << c.result;
		}
		k_sigprocmask(SIG_SETMASK, &cur()->inherited.saved_sigmask, nullptr);
		struct sigset_words none = {};
		// An empty mask for the next row, or its SIGUSR1 would stay blocked from this delivery.
		k_sigprocmask(SIG_SETMASK, &none, nullptr);
	}
	host_user_unmap();
}

} // namespace
