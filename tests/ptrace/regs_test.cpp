// The tracer's view of a task's registers on the host: the user-area word
// numbering over the register frame and the FP words, the write filter that
// keeps the MSR and the read-only words out of a tracer's reach, the
// register-set transfers, and the debug controls of stepping and the data
// breakpoint.
#include <gtest/gtest.h>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <asm/debug_ctl.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include <asm/thread_info.h>
#include "../support/kernel_buffers.h"

// The requests of the generic layer and the tracer side stay out of this
// program.
extern "C" {
int ptrace_request_generic(struct task_struct *, long request, long, long) { return -1000 - (int)request; }
void ptrace_stop_hook(struct task_struct *) {}
void ptrace_tracer_exit(struct task_struct *) {}
}

namespace {

constexpr u32 USER_MSR = MSR_USER | MSR_DE;

struct RegsTest : ::testing::Test {
	struct trap_frame frame;
	struct arch_thread_state saved;
	struct task_struct *t;
	test_kernel_buffers kernel_buffers; // the requests' buffers are ours

	void SetUp() override
	{
		t = current;
		saved = t->thread;
		reset();
	}
	// A known frame and FP state, without debug controls.
	void reset()
	{
		u32 *w = reinterpret_cast<u32 *>(&frame);
		for (unsigned i = 0; i < 44; i++)
			w[i] = 0x1000 + i;
		frame.msr = USER_MSR;
		frame.trap = 0xc00; // a full system-call frame
		t->thread.user_frame = &frame;
		t->thread.fp_exception_mode = 0x900;
		// The FP words in memory order: register n is words 2n and 2n + 1
		// (high half first on the board), the FPSCR the last one.
		u32 *fw = reinterpret_cast<u32 *>(t->thread.fp_regs);
		for (unsigned i = 0; i < 64; i++)
			fw[i] = 0x20000 + i;
		fw[64] = 0;
		fw[65] = 0xf8;
		debug_ctl0_set(&t->thread, task_stack_info_of(t), 0);
		t->thread.dabr = 0;
		clear_tsk_thread_flag(t, TIF_SINGLESTEP);
	}
	void TearDown() override
	{
		t->thread = saved;
		clear_tsk_thread_flag(t, TIF_SINGLESTEP);
	}
	long peek(unsigned index, u32 *out)
	{
		return arch_ptrace(t, PTRACE_PEEKUSR, (long)index * 4, (long)out);
	}
};

TEST_F(RegsTest, user_area_words_map_onto_the_frame_and_fp_state)
{
	struct {
		unsigned index;
		u32 want;
	} cases[] = {
		{0, 0x1000},  {1, 0x1001},  {31, 0x101f},
		{32, 0x1020},                          // nip
		{33, USER_MSR | 0x900},                // msr with the FP exception mode
		{34, 0x1022}, {35, 0x1023}, {36, 0x1024}, {37, 0x1025}, {38, 0x1026}, {39, 0x1027},
		{40, 0xc00},  {41, 0},      {42, 0},      {43, 0x102b}, // no fault registers: a system call
		{48, 0x20000}, {49, 0x20001}, {111, 0x2003f}, // fp register 0, both words; 31's last
		{113, 0xf8},                           // FPSCR
	};
	for (auto &c : cases) {
		u32 v = 0xdeadbeef;
		EXPECT_EQ(peek(c.index, &v), 0) << c.index;
		EXPECT_EQ(v, c.want) << c.index;
	}
	u32 v;
	for (unsigned bad : {44u, 45u, 47u, 114u})
		EXPECT_EQ(peek(bad, &v), -EIO) << bad;
	EXPECT_EQ(arch_ptrace(t, PTRACE_PEEKUSR, 2, (long)&v), -EIO);
	// A register holding what looks like an error still reads as a value.
	frame.gpr[5] = (u32)-EIO;
	EXPECT_EQ(peek(5, &v), 0);
	EXPECT_EQ(v, (u32)-EIO);

	// A data storage fault's frame shows its own DEAR and ESR.
	frame.trap = 0x300;
	EXPECT_EQ(peek(41, &v), 0);
	EXPECT_EQ(v, 0x1029u);
	EXPECT_EQ(peek(42, &v), 0);
	EXPECT_EQ(v, 0x102au);

	t->thread.user_frame = nullptr;
	EXPECT_EQ(peek(0, &v), -EIO);
	EXPECT_EQ(ptrace_reg_read(t, 0), -EIO);
}

TEST_F(RegsTest, pokes_cannot_touch_the_msr_or_the_read_only_words)
{
	struct {
		unsigned index;
		u32 value;
		long ret;
		u32 stored; // what the word reads afterwards
	} cases[] = {
		{3, 0xabcd, 0, 0xabcd},
		{32, 0x10000000, 0, 0x10000000},
		{33, 0, 0, USER_MSR | 0x900},           // kernel mode asked for: ignored
		{33, MSR_KERNEL, 0, USER_MSR | 0x900},
		{40, 0x1234, 0, 0x1230},                 // trap: level and partial bits dropped
		{40, 0xffffffff, 0, 0xfff0},
		{41, 1, -EIO, 0},                        // a system call's frame shows no DEAR
		{43, 1, -EIO, 0x102b},
		{48, 0x5555, 0, 0x5555},
	};
	for (auto &c : cases) {
		reset();
		EXPECT_EQ(arch_ptrace(t, PTRACE_POKEUSR, (long)c.index * 4, (long)c.value), c.ret) << c.index;
		u32 v = 0;
		EXPECT_EQ(peek(c.index, &v), 0);
		EXPECT_EQ(v, c.stored) << c.index;
		EXPECT_EQ(frame.msr, USER_MSR) << c.index;
		if (c.ret)
			EXPECT_EQ(reinterpret_cast<const u32 *>(&frame)[c.index], 0x1000 + c.index) << "refused, kept";
	}
	EXPECT_EQ(arch_ptrace(t, PTRACE_POKEUSR, 44 * 4, 0), -EIO);
}

TEST_F(RegsTest, setregs_filters_the_msr_and_the_trap_word)
{
	u32 regs[44];
	ASSERT_EQ(arch_ptrace(t, PTRACE_GETREGS, 0, (long)regs), 0);
	EXPECT_EQ(regs[33], USER_MSR | 0x900);
	for (unsigned i = 0; i < 44; i++)
		regs[i] = 0x7000 + i;
	regs[33] = 0; // supervisor state, interrupts off
	regs[40] = 0xffff;
	ASSERT_EQ(arch_ptrace(t, PTRACE_SETREGS, 0, (long)regs), 0);
	const u32 *w = reinterpret_cast<const u32 *>(&frame);
	for (unsigned i = 0; i < 44; i++) {
		u32 want = i == 33 ? USER_MSR : i == 40 ? 0xfff0 : i > 40 ? 0x1000 + i : 0x7000 + i;
		EXPECT_EQ(w[i], want) << i;
	}
	EXPECT_TRUE(user_mode(&frame));

	// The short forms move gpr[0..31] only.
	u32 short_regs[33];
	short_regs[32] = 0x5a5a5a5a;
	ASSERT_EQ(arch_ptrace(t, PTRACE_GETREGS_SHORT, 0, (long)short_regs), 0);
	EXPECT_EQ(short_regs[31], 0x701fu);
	EXPECT_EQ(short_regs[32], 0x5a5a5a5au);
}

TEST_F(RegsTest, register_set_transfers_start_and_end_inside_words)
{
	const struct user_regset_view *view = task_user_regset_view(t);
	ASSERT_STREQ(view->name, "ppc");
	ASSERT_EQ(view->n, 3u);
	const struct user_regset *gpr = &view->regsets[0];
	EXPECT_EQ(gpr->n * gpr->size, 48u * 4);
	EXPECT_EQ(view->regsets[1].n * view->regsets[1].size, 33u * 8);
	EXPECT_EQ(view->regsets[2].n * view->regsets[2].size, 35u * 4);

	// Bytes 130-135: the last two bytes of nip and the whole MSR word.
	u8 buf[6];
	ASSERT_EQ(gpr->get(t, gpr, 130, 6, buf, nullptr), 0);
	u32 pair[2] = {frame.nip, USER_MSR | 0x900};
	EXPECT_EQ(memcmp(buf, reinterpret_cast<u8 *>(pair) + 2, 6), 0);
	// The words past the frame read as zero.
	u32 tail[4] = {1, 1, 1, 1};
	ASSERT_EQ(gpr->get(t, gpr, 44 * 4, 16, tail, nullptr), 0);
	EXPECT_EQ(tail[0] | tail[1] | tail[2] | tail[3], 0u);

	// A write across the nip/MSR boundary changes nip only.
	u8 in[4] = {0xaa, 0xbb, 0x00, 0x00};
	u32 nip = frame.nip;
	memcpy(reinterpret_cast<u8 *>(&nip) + 2, in, 2);
	ASSERT_EQ(gpr->set(t, gpr, 130, 4, in, nullptr), 0);
	EXPECT_EQ(frame.nip, nip);
	EXPECT_NE(frame.nip, 0x1020u);
	EXPECT_EQ(frame.msr, USER_MSR);

	// The SPE set is active only once the task has used SPE.
	const struct user_regset *spe = &view->regsets[2];
	t->thread.spe_used = 0;
	EXPECT_EQ(spe->active(t, spe), 0);
	t->thread.spe_used = 1;
	EXPECT_EQ(spe->active(t, spe), 35);
}

// The system-call fast path skips the DBCR0 switch unless this flag is set.
static bool own_dbcr0_flag(struct task_struct *t) { return test_tsk_thread_flag(t, TIF_OWN_DBCR0); }

TEST_F(RegsTest, stepping_controls)
{
	ptrace_single_step_on(t);
	EXPECT_EQ(t->thread.debug_ctl0, (u32)(DBCR0_IDM | DBCR0_IC));
	EXPECT_TRUE(own_dbcr0_flag(t));
	EXPECT_TRUE(frame.msr & MSR_DE);
	EXPECT_TRUE(test_tsk_thread_flag(t, TIF_SINGLESTEP));
	// Branch stepping replaces the whole word: no instruction completion.
	ptrace_branch_step_on(t);
	EXPECT_EQ(t->thread.debug_ctl0, (u32)(DBCR0_IDM | DBCR0_BT));
	EXPECT_TRUE(own_dbcr0_flag(t));
	ptrace_step_off(t);
	EXPECT_EQ(t->thread.debug_ctl0, 0u);
	EXPECT_FALSE(own_dbcr0_flag(t));
	EXPECT_FALSE(frame.msr & MSR_DE);
	EXPECT_FALSE(test_tsk_thread_flag(t, TIF_SINGLESTEP));
}

TEST_F(RegsTest, data_breakpoint)
{
	struct {
		unsigned long index, value;
		int ret;
		u32 dabr, ctl;
		bool de;
	} cases[] = {
		{0, 5, 0, 4, DBCR0_IDM | DBCR0_DAC1R, true},              // address 4, read
		{0, 0x1002, 0, 0x1000, DBCR0_IDM | DBCR0_DAC1W, true},   // write
		{0, 0x1003, 0, 0x1000, DBCR0_IDM | DBCR0_DAC1R | DBCR0_DAC1W, true},
		{0, 4, -EINVAL, 4, 0, false},                             // neither read nor write
		{0, 0xc0000001, -EIO, 0, 0, false},                       // a kernel address
		{1, 5, -EINVAL, 0, 0, false},
		{0, 0, 0, 0, 0, false},
	};
	for (auto &c : cases) {
		reset();
		frame.msr = MSR_USER;
		EXPECT_EQ(ptrace_debugreg_set(t, c.index, c.value), c.ret) << c.value;
		EXPECT_EQ(t->thread.dabr, c.dabr) << c.value;
		EXPECT_EQ(t->thread.debug_ctl0, c.ctl) << c.value;
		EXPECT_EQ(own_dbcr0_flag(t), !!(c.ctl & DBCR0_IDM)) << c.value;
		EXPECT_EQ(!!(frame.msr & MSR_DE), c.de) << c.value;
	}
	// With a breakpoint armed, ending a step keeps the debug interrupts on.
	reset();
	ASSERT_EQ(ptrace_debugreg_set(t, 0, 5), 0);
	ptrace_single_step_on(t);
	ptrace_step_off(t);
	EXPECT_TRUE(frame.msr & MSR_DE);
	EXPECT_EQ(t->thread.debug_ctl0 & (DBCR0_IC | DBCR0_BT), 0u);
	EXPECT_TRUE(own_dbcr0_flag(t));
	u32 v = 0;
	EXPECT_EQ(arch_ptrace(t, PTRACE_GET_DEBUGREG, 0, (long)&v), 0);
	EXPECT_EQ(v, 4u);
	EXPECT_EQ(arch_ptrace(t, PTRACE_GET_DEBUGREG, 1, (long)&v), -EINVAL);
	// Requests the platform does not know go to the generic layer.
	EXPECT_EQ(arch_ptrace(t, PTRACE_CONT, 0, 0), -1000 - PTRACE_CONT);
}

} // namespace
