// The system call a task is in, as read from its saved user registers.
#include "ktypes.h"
#include "fake_sched.h"
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <asm/ptrace.h>

namespace {

struct stopped_task {
	task_struct task{};
	trap_frame frame{};
	stopped_task(u32 trap)
	{
		task.run_state = 2; // sleeping: its registers stay put
		task.thread.user_frame = &frame;
		frame.trap = trap;
		frame.gpr[0] = 4; // write
		frame.gpr[1] = 0x7ffffe00;
		for (int i = 0; i < 6; i++)
			frame.gpr[3 + i] = 0x100 + i;
		frame.nip = 0x10000abc;
	}
};

TEST(task_current_syscall, reads_number_arguments_and_registers)
{
	struct tcase { u32 trap; u32 r0; unsigned want; long callno; int args_copied; };
	const tcase cases[] = {
		{0xc00, 4, 3, 4, 3},   // a full frame of a system call
		{0xc01, 4, 6, 4, 6},   // partial frame bits are ignored
		{0xc00, ~0u, 6, -1, 0}, // a skipped call copies no arguments
		{0x300, 4, 6, -1, 0},  // a fault, not a system call
	};
	for (const auto &c : cases) {
		stopped_task t(c.trap);
		t.frame.gpr[0] = c.r0;
		long callno = 0;
		unsigned long args[6] = {}, sp = 0, pc = 0;
		ASSERT_EQ(task_current_syscall(&t.task, &callno, args, c.want, &sp, &pc), 0) << std::hex << c.trap;
		EXPECT_EQ(callno, c.callno) << std::hex << c.trap;
		EXPECT_EQ(sp, 0x7ffffe00u);
		EXPECT_EQ(pc, 0x10000abcu);
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(args[i], i < c.args_copied ? 0x100u + i : 0u) << "arg " << i;
	}
}

TEST(task_current_syscall, refuses_what_it_cannot_read)
{
	stopped_task t(0xc00);
	long callno;
	unsigned long args[6], sp, pc;
	EXPECT_EQ(task_current_syscall(&t.task, &callno, args, 7, &sp, &pc), -EINVAL);
	t.task.run_state = 0; // runnable, not the caller
	EXPECT_EQ(task_current_syscall(&t.task, &callno, args, 6, &sp, &pc), -EAGAIN);
	t.task.run_state = 2;
	t.task.thread.user_frame = nullptr; // a kernel thread
	EXPECT_EQ(task_current_syscall(&t.task, &callno, args, 6, &sp, &pc), -EAGAIN);
	// The caller itself may be running.
	stopped_task self(0xc00);
	self.task.run_state = 0;
	task_struct *saved = fake_current;
	fake_current = &self.task;
	EXPECT_EQ(task_current_syscall(&self.task, &callno, args, 6, &sp, &pc), 0);
	fake_current = saved;
}

} // namespace
