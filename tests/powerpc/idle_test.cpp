// The idle loop's order of events, with a scripted power-save hook and
// scheduler pass; the loop never returns, so the fakes leave it with
// longjmp once the script is done.
#include <gtest/gtest.h>
#include <csetjmp>
#include <string>
#include <orvane/sched.h>
#include <asm/processor.h>
#include <asm/machdep.h>
#include "fake_sched.h"
#include "thread_neighbours.h"

extern "C" unsigned long host_msr;
extern "C" int powersave_off(char *);

namespace {
std::jmp_buf idle_exit;
std::string events;
int hook_calls;

struct idle_loop : ::testing::Test {
	alignas(16) static inline task_struct me{};
	alignas(8192) static inline u8 stack[8192];
	task_struct *saved_current = nullptr;
	machdep_calls saved_md{};

	void SetUp() override
	{
		saved_current = fake_current;
		saved_md = ppc_md;
		memset(stack, 0, sizeof(stack));
		me.kernel_stack = stack;
		fake_current = &me;
		events.clear();
		hook_calls = 0;
		fake_sched_passes = 0;
		fake_sched_pass_hook = nullptr;
	}
	void TearDown() override
	{
		fake_current = saved_current;
		ppc_md = saved_md;
		fake_sched_pass_hook = nullptr;
		host_msr |= 0x8000;
	}
	static task_stack_info *ti() { return (task_stack_info *)stack; }
	static char state()
	{
		// Interrupts and polling as the callee sees them: 'd' disabled,
		// 'p' polling.
		char c = (host_msr & 0x8000) ? 'e' : 'd';
		return (ti()->work_flags & TIF_POLLING) ? (char)(c - 32) : c;
	}
	void run()
	{
		if (setjmp(idle_exit) == 0)
			cpu_idle_loop();
	}
};

void leave() { std::longjmp(idle_exit, 1); }
} // namespace

TEST_F(idle_loop, hook_runs_with_interrupts_off_and_a_wakeup_leads_to_a_pass)
{
	ppc_md.power_save_hook = [] {
		events += 'H';
		events += idle_loop::state();
		if (++hook_calls == 1)
			set_tsk_need_resched(fake_current); // the interrupt that woke us
		else
			leave();
	};
	fake_sched_pass_hook = [] {
		events += 'P';
		events += idle_loop::state();
		clear_tsk_need_resched(fake_current);
	};
	run();
	// Hook with interrupts off and polling clear; the pass with interrupts
	// off and polling set; then the hook again.
	EXPECT_EQ(events, "HdPDHd");
}

TEST_F(idle_loop, pending_resched_runs_the_pass_before_any_hook)
{
	set_tsk_need_resched(&me);
	ppc_md.power_save_hook = [] { leave(); };
	fake_sched_pass_hook = [] {
		events += 'P';
		if (fake_sched_passes == 2)
			clear_tsk_need_resched(fake_current);
	};
	run();
	EXPECT_EQ(events, "PP");
	EXPECT_EQ(fake_sched_passes, 2);
}

TEST_F(idle_loop, override_runs_first_and_the_loop_follows)
{
	ppc_md.idle_loop_hook = [] { events += 'O'; };
	ppc_md.power_save_hook = [] {
		events += 'H';
		leave();
	};
	run();
	EXPECT_EQ(events, "OH");
}

TEST_F(idle_loop, powersave_off_leaves_the_loop_polling)
{
	ppc_md.power_save_hook = [] { FAIL() << "hook called after powersave=off"; };
	EXPECT_NE(powersave_off(nullptr), 0) << "the option is consumed";
	EXPECT_EQ(ppc_md.power_save_hook, nullptr);
	// Without a hook the loop only polls: a pass comes once need-resched is
	// set, here by the third pass's own script.
	set_tsk_need_resched(&me);
	fake_sched_pass_hook = [] {
		events += 'P';
		events += idle_loop::state();
		leave();
	};
	run();
	EXPECT_EQ(events, "PD");
}
