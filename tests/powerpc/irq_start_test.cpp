// The architecture's interrupt start-up: the board hook first, then the
// exception-level stacks.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "kheaders_prep.h"
#include <asm/exception-stacks.h>
#include <asm/machdep.h>
#include <asm/thread_info.h>

namespace {
int hook_calls;
void *stack_seen_by_hook;
void irq_setup_hook()
{
	hook_calls++;
	stack_seen_by_hook = exception_level_stack_table[EXC_LEVEL_MC];
}
} // namespace

TEST(init_irq_start, runs_the_board_hook_then_prepares_the_level_stacks)
{
	void *stacks[EXC_LEVELS];
	for (auto &s : stacks) {
		s = std::aligned_alloc(THREAD_SIZE, THREAD_SIZE);
		std::memset(s, 0xa5, THREAD_SIZE);
	}
	std::memcpy(exception_level_stack_table, stacks, sizeof(stacks));
	auto saved = ppc_md.irq_setup;
	ppc_md.irq_setup = irq_setup_hook;
	init_irq_start();
	EXPECT_EQ(hook_calls, 1);
	const s32 preempt[EXC_LEVELS] = {0, 0, HARDIRQ_OFFSET};
	for (int level = 0; level < EXC_LEVELS; level++) {
		EXPECT_EQ(exception_level_stack_table[level], stacks[level]) << "set-up's stacks are kept";
		auto *ti = (struct task_stack_info *)stacks[level];
		EXPECT_EQ(ti->cpu, 0u);
		EXPECT_EQ(ti->preempt_count, preempt[level]) << level;
		EXPECT_EQ(ti->task, nullptr);
		const u8 *bytes = (const u8 *)stacks[level];
		bool clear = true;
		for (unsigned i = sizeof(*ti); i < THREAD_SIZE; i++)
			clear = clear && !bytes[i];
		EXPECT_TRUE(clear) << "level " << level;
	}
	// Without a board hook only the stacks are prepared.
	ppc_md.irq_setup = nullptr;
	std::memset(stacks[0], 0xa5, THREAD_SIZE);
	init_irq_start();
	EXPECT_EQ(hook_calls, 1);
	EXPECT_EQ(((const u8 *)stacks[0])[100], 0);
	ppc_md.irq_setup = saved;
	std::memset(exception_level_stack_table, 0, sizeof(stacks));
	for (auto s : stacks)
		std::free(s);
}
