// The thread-state rules that need no assembly: the prctl back ends, stack
// pointer validation, the wait-address walk and the randomisation helpers.
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/reg.h>
#include <asm/cputable.h>
#include <asm/host-user.h>
#include "fake_sched.h"
#include "thread_neighbours.h"

namespace {
// The stack is static and cur_cpu_spec is global, so both outlive a fixture object: SetUp clears
// the first, and TearDown puts the second back.
struct thread_ctl : ::testing::Test {
	alignas(8192) static inline u8 stack[8192];
	task_struct task{};
	trap_frame frame{};
	cpu_spec spec{};
	cpu_spec *saved_spec = nullptr;
	unsigned long ubase = 0;

	void SetUp() override
	{
		memset(stack, 0, sizeof(stack));
		task.kernel_stack = stack;
		task.thread.user_frame = &frame;
		// spec dies with the fixture, so the old pointer is kept for TearDown. A test changes
		// features by writing spec.core_features, which is seen through cur_cpu_spec at once.
		saved_spec = cur_cpu_spec;
		spec.core_features = CPU_FTR_SPE;
		cur_cpu_spec = &spec;
		ubase = (unsigned long)host_user_map(4096);
	}
	void TearDown() override
	{
		cur_cpu_spec = saved_spec;
		host_user_unmap();
	}
	u32 read_user(unsigned long off) { return *(u32 *)(ubase + off); }
};
} // namespace

TEST_F(thread_ctl, fp_exception_modes_map_to_fe_bits_and_back)
{
	// Bit 0 of the prctl value selects FE1 and bit 1 selects FE0: 2 is stored as MSR_FE0, and the
	// getter turns that back into 2.
	struct {
		unsigned val;
		u32 stored;
	} cases[] = {{0, 0}, {1, MSR_FE1}, {2, MSR_FE0}, {3, MSR_FE0 | MSR_FE1}};
	for (const auto &c : cases) {
		// Both FE bits start set, so the cases also show that bits the new mode lacks are cleared,
		// not just that new ones are added.
		frame.msr = MSR_USER | MSR_FP | MSR_FE0 | MSR_FE1;
		ASSERT_EQ(arch_set_fp_exc_mode(&task, c.val), 0) << c.val;
		EXPECT_EQ(task.thread.fp_exception_mode, c.stored) << c.val;
		// The live frame takes the new bits at once while it uses the FPU.
		EXPECT_EQ(frame.msr & (MSR_FE0 | MSR_FE1), c.stored) << c.val;
		ASSERT_EQ(arch_get_fp_exc_mode(&task, ubase), 0);
		EXPECT_EQ(read_user(0), c.val);
	}
	frame.msr = MSR_USER | MSR_FE0;
	ASSERT_EQ(arch_set_fp_exc_mode(&task, 1), 0);
	EXPECT_EQ(frame.msr, MSR_USER | MSR_FE0) << "a frame without MSR[FP] keeps its bits";
}

TEST_F(thread_ctl, fp_exception_mode_errors)
{
	// A valid mode is stored first: the refused calls must leave it alone, and the getter's
	// -EFAULT below can then come only from the address.
	task.thread.fp_exception_mode = MSR_FE1;
	EXPECT_EQ(arch_set_fp_exc_mode(&task, 4), -EINVAL);
	EXPECT_EQ(arch_set_fp_exc_mode(&task, 0x100000), -EINVAL) << "SPE bits need the software-enable bit";
	EXPECT_EQ(task.thread.fp_exception_mode, MSR_FE1) << "a refused mode changes nothing";
	EXPECT_EQ(arch_get_fp_exc_mode(&task, 0x0), -EFAULT);
}

TEST_F(thread_ctl, software_enable_mode_needs_spe)
{
	// The low 0x3 is dropped on the way in: with the software-enable bit set, just that bit and
	// the exception bits are stored and read back.
	unsigned val = PR_FP_EXC_SW_ENABLE | PR_FP_EXC_DIV | PR_FP_EXC_INV | 0x3;
	ASSERT_EQ(arch_set_fp_exc_mode(&task, val), 0);
	EXPECT_EQ(task.thread.fp_exception_mode, PR_FP_EXC_SW_ENABLE | PR_FP_EXC_DIV | PR_FP_EXC_INV);
	ASSERT_EQ(arch_get_fp_exc_mode(&task, ubase), 0);
	EXPECT_EQ(read_user(0), PR_FP_EXC_SW_ENABLE | PR_FP_EXC_DIV | PR_FP_EXC_INV);

	// The stored mode still carries the software-enable bit, so without SPE the getter fails as
	// well as the setter.
	spec.core_features = 0;
	EXPECT_EQ(arch_get_fp_exc_mode(&task, ubase), -EINVAL);
	EXPECT_EQ(arch_set_fp_exc_mode(&task, PR_FP_EXC_SW_ENABLE), -EINVAL);
}

TEST_F(thread_ctl, only_big_endian_is_accepted)
{
	// Starting with MSR_LE set makes both outcomes visible: a refused call leaves the bit, the
	// accepted one clears it.
	frame.msr = MSR_USER | MSR_LE;
	EXPECT_EQ(arch_set_endian_mode(&task, PR_ENDIAN_LITTLE), -EINVAL);
	EXPECT_EQ(arch_set_endian_mode(&task, PR_ENDIAN_PPC_LITTLE), -EINVAL);
	EXPECT_EQ(arch_set_endian_mode(&task, 3), -EINVAL);
	EXPECT_EQ(frame.msr, MSR_USER | MSR_LE);
	EXPECT_EQ(arch_set_endian_mode(&task, PR_ENDIAN_BIG), 0);
	EXPECT_EQ(frame.msr, MSR_USER);
	EXPECT_EQ(arch_get_endian_mode(&task, ubase), -EINVAL);
	task.thread.user_frame = nullptr;
	EXPECT_EQ(arch_set_endian_mode(&task, PR_ENDIAN_BIG), -EINVAL) << "a kernel thread has no user frame";
}

TEST_F(thread_ctl, unaligned_control_is_stored_and_read_back)
{
	EXPECT_EQ(arch_set_unaligned_ctl(&task, PR_UNALIGN_SIGBUS), 0);
	EXPECT_EQ(task.thread.unaligned_mode, PR_UNALIGN_SIGBUS);
	ASSERT_EQ(arch_get_unaligned_ctl(&task, ubase + 8), 0);
	EXPECT_EQ(read_user(8), PR_UNALIGN_SIGBUS);
	EXPECT_EQ(arch_get_unaligned_ctl(&task, 0xc0000000), -EFAULT);
}

TEST_F(thread_ctl, validate_sp_bounds)
{
	unsigned long b = (unsigned long)stack;
	// The lowest valid sp is 512 bytes above the base, and sp + bytes may reach 8192 but not pass
	// it: 8176 + 16 fits, 8177 + 16 = 8193 does not. An sp outside the stack fails even for 0
	// bytes.
	struct {
		unsigned long sp, bytes;
		bool ok;
	} cases[] = {
		{b + 512, 16, true},   {b + 511, 16, false},     {b + 8176, 16, true}, {b + 8177, 16, false},
		{b + 8192, 0, true},   {b + 8192 - 192, 192, true}, {b + 8000, 193, false}, {b - 4, 0, false},
		{b + 600, 8192, false}, {b + 8192 + 512, 0, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(validate_sp(c.sp, &task, c.bytes), c.ok) << std::hex << c.sp - b << " " << c.bytes;
}

namespace {
// A sleeping task's stack: frames chained from saved_ksp upwards; each
// frame's word 1 is the return address saved by the function it called.
// The stack is placed in the simulated user memory, which lies below 4 GB
// as every address of the board does.
struct wait_stack : thread_ctl {
	void SetUp() override
	{
		thread_ctl::SetUp();
		// This must follow the base SetUp, which points ubase and kernel_stack elsewhere.
		ubase = (unsigned long)host_user_map(8192);
		task.kernel_stack = (void *)ubase;
	}
	unsigned long b() const { return ubase; }
	// Word 0 of each frame holds the address of the next and is 0 in the last one. The offsets are
	// bytes from the stack base; the casts to u32 lose nothing because the stack lies below 4 GB.
	void chain(const unsigned *offs, const u32 *lrs, int n)
	{
		task.thread.saved_ksp = (u32)(b() + offs[0]);
		for (int i = 0; i < n; i++) {
			u32 *f = (u32 *)(b() + offs[i]);
			f[0] = i + 1 < n ? (u32)(b() + offs[i + 1]) : 0;
			f[1] = lrs[i];
		}
	}
};
} // namespace

TEST_F(wait_stack, skips_the_switch_frame_and_scheduler_frames)
{
	fake_sched_text_start = 0x1000;
	fake_sched_text_end = 0x2000;
	task.run_state = TASK_INTERRUPTIBLE;
	const unsigned offs[] = {1000, 1200, 1400, 1600};
	// 0x9999 lies outside the scheduler's range, yet it is not the answer, because the first frame
	// is skipped unread. 0x1500 and 0x1800 fall inside the range, which leaves 0x4321.
	const u32 lrs[] = {0x9999, 0x1500, 0x1800, 0x4321};
	chain(offs, lrs, 4);
	EXPECT_EQ(task_wait_address(&task), 0x4321u);
	task.run_state = TASK_RUNNING;
	EXPECT_EQ(task_wait_address(&task), 0u);
	EXPECT_EQ(task_wait_address(nullptr), 0u);
}

TEST_F(wait_stack, frames_outside_the_stack_end_the_walk)
{
	fake_sched_text_start = 0x1000;
	fake_sched_text_end = 0x2000;
	task.run_state = TASK_UNINTERRUPTIBLE;
	// The walk goes from 1000 to 1200 and on to 300, which is below the 512-byte bound. Without
	// that check it would return 0x4321.
	const unsigned offs[] = {1000, 1200, 300};
	const u32 lrs[] = {0x9999, 0x1500, 0x4321};
	chain(offs, lrs, 3);
	EXPECT_EQ(task_wait_address(&task), 0u) << "a frame below base + 512";
	task.thread.saved_ksp = (u32)(b() + 100);
	EXPECT_EQ(task_wait_address(&task), 0u);
	// A loop of scheduler frames gives up after 16.
	u32 *f = (u32 *)(b() + 2000);
	// The frame points to itself and its return address stays in the scheduler's range, so nothing
	// but the frame count can end this walk.
	f[0] = (u32)(b() + 2000);
	f[1] = 0x1100;
	task.thread.saved_ksp = (u32)(b() + 2000);
	EXPECT_EQ(task_wait_address(&task), 0u);
}

TEST(randomize, dyn_base_and_brk_move_by_pages_below_8mb)
{
	struct {
		unsigned long base;
		u32 rnd;
		unsigned long want;
	} cases[] = {
		{0x10000000, 0, 0x10000000},
		{0x10000000, 1, 0x10001000},
		{0x10000000, 0x7ff, 0x107ff000},
		{0x10000000, 0x800, 0x10000000},      // only 11 bits count: below 8 MB
		{0x10000000, 0xffffffff, 0x107ff000},
		{0x10000123, 0, 0x10001000},          // rounded up to a page
		{0xfffff000, 5, 0xfffff000},          // would wrap: the base stays
	};
	for (const auto &c : cases) {
		fake_random_value = c.rnd;
		EXPECT_EQ(elf_randomize_dyn_base(c.base), c.want) << std::hex << c.base << " " << c.rnd;
		fake_program_break = c.base;
		EXPECT_EQ(mm_randomize_brk(nullptr), c.want) << std::hex << c.base << " " << c.rnd;
	}
}

TEST(randomize, stack_pointer_offset_below_a_page_and_16_byte_aligned)
{
	task_struct *saved = fake_current;
	alignas(16) static task_struct me;
	fake_current = &me;
	// The offset is rnd & 0xfff, taken off before rounding down to 16: 0x7ffffffc - 0xfff =
	// 0x7fffeffd gives 0x7fffeff0. Personality bit 0x40000 or level 0 leaves just the rounding.
	struct {
		u32 personality;
		int level;
		u32 rnd;
		unsigned long want;
	} cases[] = {
		{0, 2, 0, 0x7ffffff0},        {0, 2, 0x1010, 0x7fffffe0}, {0, 2, 0xfff, 0x7fffeff0},
		{0x40000, 2, 0xfff, 0x7ffffff0}, {0, 0, 0xfff, 0x7ffffff0},
	};
	for (const auto &c : cases) {
		me.inherited.personality_word = c.personality;
		randomize_va_space = c.level;
		fake_random_value = c.rnd;
		EXPECT_EQ(stack_pointer_randomize_align(0x7ffffffc), c.want) << std::hex << c.rnd << " " << c.personality;
	}
	// Later tests must not inherit level 0 from the last case, nor a current task that belongs to
	// this one.
	randomize_va_space = 2;
	fake_current = saved;
}
