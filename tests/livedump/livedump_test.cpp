// Live-dump requests that are refused before anything is cloned: the
// target's state, a dump already running and the settings record. A
// refused request leaves the target as it found it.
#include "../tasks/task_fixture.h"
#include <orvane/livedump.h>
#include <orvane/capability.h>
#include <asm/host-user.h>
#include <orvane/signal.h>

namespace {

struct LivedumpRefusals : TasksTest {
	test_process *target = nullptr;
	void SetUp() override
	{
		TasksTest::SetUp();
		target = make_process();
	}
	void TearDown() override
	{
		destroy_process(target);
		host_user_unmap();
		TasksTest::TearDown();
	}
	struct task_struct *t() { return target->task; }
};

TEST_F(LivedumpRefusals, target_states_that_cannot_be_dumped)
{
	struct {
		const char *what;
		void (*spoil)(struct task_struct *);
		void (*mend)(struct task_struct *);
		int want;
	} cases[] = {
		{"dump running", [](struct task_struct *p) { p->extra_flags |= XF_LIVEDUMP; },
		 [](struct task_struct *p) { p->extra_flags &= ~XF_LIVEDUMP; }, -EINPROGRESS},
		{"group exiting", [](struct task_struct *p) { p->group_signals->group_flags |= SIGNAL_GROUP_EXIT; },
		 [](struct task_struct *p) { p->group_signals->group_flags &= ~SIGNAL_GROUP_EXIT; }, -EINVAL},
		{"killed by a signal", [](struct task_struct *p) { p->process_flags |= PF_SIGNALED; },
		 [](struct task_struct *p) { p->process_flags &= ~PF_SIGNALED; }, -EINVAL},
		{"stopped", [](struct task_struct *p) { p->run_state = TASK_STOPPED; },
		 [](struct task_struct *p) { p->run_state = TASK_RUNNING; }, -EINVAL},
		{"group stop", [](struct task_struct *p) { p->group_signals->group_stop_remaining = 1; },
		 [](struct task_struct *p) { p->group_signals->group_stop_remaining = 0; }, -EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.spoil(t());
		u32 before = t()->extra_flags;
		EXPECT_EQ(ptrace_livedump(t(), nullptr), c.want);
		EXPECT_EQ(t()->extra_flags, before) << "a refusal changes nothing";
		EXPECT_EQ(t()->transient.livedump, nullptr);
		c.mend(t());
	}
}

TEST_F(LivedumpRefusals, settings_out_of_range_or_beyond_the_caller_s_rights)
{
	auto *u = (u8 *)host_user_map(HOST_USER_PAGE);
	void __user *rec = (void __user *)HOST_USER_BASE;
	struct {
		s32 words[4];
		int want;
	} cases[] = {
		{{20, 7, 15, 0}, -EINVAL},  {{-21, 7, 15, 0}, -EINVAL}, {{19, -1, 15, 0}, -EINVAL},
		{{19, 8, 15, 0}, -EINVAL},  {{19, 7, 16, 0}, -EINVAL},  {{19, 7, -18, 0}, -EINVAL},
		{{-5, 7, 15, 0}, -EPERM},   {{19, 7, 15, 1}, -EPERM},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.words[0] << "/" << c.words[1] << "/" << c.words[2] << "/"
						<< c.words[3]);
		for (int i = 0; i < 4; i++)
			for (int b = 0; b < 4; b++)
				u[4 * i + b] = (u8)((u32)c.words[i] >> (24 - 8 * b));
		EXPECT_EQ(ptrace_livedump(t(), rec), c.want);
		EXPECT_FALSE(t()->extra_flags & XF_LIVEDUMP) << "the claim is given back";
		EXPECT_EQ(t()->transient.livedump, nullptr);
	}
	host_user_set_fault(HOST_USER_BASE, HOST_USER_PAGE, 1);
	EXPECT_EQ(ptrace_livedump(t(), rec), -EFAULT);
	EXPECT_FALSE(t()->extra_flags & XF_LIVEDUMP);
}

TEST_F(LivedumpRefusals, signals_to_a_process_being_dumped_are_discarded)
{
	// A handler of its own: the signal would be queued, not kill the group.
	sighand_actions_private(t()->handlers)[SIGUSR1 - 1].handler = 0x10000000u;
	auto send = [&] {
		spin_lock_irq(&t()->handlers->siglock);
		int r = signal_send_core(SIGUSR1, SIG_INFO_PRIVATE, t(), 1);
		spin_unlock_irq(&t()->handlers->siglock);
		return r;
	};
	auto pending = [&] { return sig_in_words(t()->group_signals->group_pending.signal, SIGUSR1); };
	t()->extra_flags |= XF_LIVEDUMP;
	EXPECT_EQ(send(), 0);
	EXPECT_FALSE(pending()) << "discarded while the dump runs";
	t()->extra_flags &= ~XF_LIVEDUMP;
	EXPECT_EQ(send(), 0);
	EXPECT_TRUE(pending()) << "queued once it is over";
	flush_signals(t());
}

} // namespace
