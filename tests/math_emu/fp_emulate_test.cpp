// The classic FP instruction emulator on the host: the generator's table
// of instructions (the one the guest program runs too) through
// fp_emulate_insn, then the forms the table does not reach: loads and
// stores with their update and fault rules, the FPSCR moves, Rc and the
// enabled-exception result.
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <asm/emulators.h>
#include <asm/fpscr.h>
#include <asm/ieee754.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/host-user.h>
#include "../../usr/tests/fpu_cases.h"

namespace {

constexpr u32 UBASE = HOST_USER_BASE;
constexpr u64 ONE = 0x3ff0000000000000ull, TWO = 0x4000000000000000ull, PINF = 0x7ff0000000000000ull,
	      NINF = 0xfff0000000000000ull;

// Instruction words: primary, fields and extended opcode.
constexpr u32 d_form(u32 op, u32 d, u32 a, s16 disp) { return (op << 26) | (d << 21) | (a << 16) | (u16)disp; }
constexpr u32 x_form(u32 op, u32 d, u32 a, u32 b, u32 xo, u32 rc = 0)
{
	return (op << 26) | (d << 21) | (a << 16) | (b << 11) | (xo << 1) | rc;
}
constexpr u32 a_form(u32 op, u32 d, u32 a, u32 b, u32 c, u32 xo, u32 rc = 0)
{
	return (op << 26) | (d << 21) | (a << 16) | (b << 11) | (c << 6) | (xo << 1) | rc;
}

struct fp_emulate : ::testing::Test {
	u8 *user = nullptr;
	struct trap_frame f{};
	struct arch_thread_state *t = &init_task.thread;

	void SetUp() override
	{
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		f = trap_frame{};
		f.msr = 0x4000;
		f.nip = UBASE;
		memset(t->fp_regs, 0, sizeof(t->fp_regs));
		t->fp_status = 0;
	}
	void TearDown() override { host_user_unmap(); }

	u32 fpscr() const { return (u32)t->fp_status; }
	int run(u32 word)
	{
		memcpy(user, &word, 4);
		f.nip = UBASE;
		return fp_emulate_insn(&f);
	}
	template <typename T> T at(u32 off) const
	{
		T v;
		memcpy(&v, user + off, sizeof(v));
		return v;
	}
	template <typename T> void put(u32 off, T v) { memcpy(user + off, &v, sizeof(v)); }
};

TEST_F(fp_emulate, table_of_host_results)
{
	unsigned failures = 0;
	for (const auto &c : fpu_cases) {
		memset(t->fp_regs, 0, sizeof(t->fp_regs));
		t->fp_regs[1] = c.a;
		t->fp_regs[2] = c.b;
		t->fp_regs[4] = c.c;
		t->fp_regs[3] = 0x5a5a5a5a5a5a5a5aull;
		t->fp_status = c.mode;
		f.cr = 0;
		int rc = run(c.word);
		bool ok = rc == 0 && f.nip == UBASE + 4 && fpscr() == c.fpscr;
		if (c.crf >= 0)
			ok = ok && ((f.cr >> 8) & 0xf) == (u32)c.crf && t->fp_regs[3] == 0x5a5a5a5a5a5a5a5aull;
		else
			ok = ok && t->fp_regs[3] == c.result;
		if (!ok && ++failures <= 20)
			ADD_FAILURE() << c.name << " mode " << c.mode << std::hex << " a=" << c.a << " b=" << c.b
				      << " c=" << c.c << ": rc " << rc << " got " << t->fp_regs[3] << " fpscr "
				      << fpscr() << " cr " << f.cr << ", want " << c.result << " fpscr " << c.fpscr;
	}
	EXPECT_EQ(failures, 0u);
}

TEST_F(fp_emulate, invalid_add_with_ve_signals_and_shows_in_cr1)
{
	t->fp_regs[1] = PINF;
	t->fp_regs[2] = NINF;
	t->fp_regs[3] = ONE;
	t->fp_status = FPSCR_VE;
	EXPECT_EQ(run(a_form(63, 3, 1, 2, 0, 21, 1)), 1); // fadd. f3,f1,f2
	EXPECT_EQ(f.nip, UBASE);                           // not advanced
	EXPECT_EQ(t->fp_regs[3], ONE);                     // nor the target written
	EXPECT_EQ(fpscr(), FPSCR_FX | FPSCR_FEX | FPSCR_VX | FPSCR_VXISI | FPSCR_VE);
	EXPECT_EQ(f.cr & 0x0f000000u, 0x0e000000u); // FX, FEX, VX
	t->fp_status = 0;
	EXPECT_EQ(run(a_form(63, 3, 1, 2, 0, 21, 1)), 0);
	EXPECT_EQ(f.cr & 0x0f000000u, 0x0a000000u); // FX and VX
	EXPECT_EQ(t->fp_regs[3], 0x7ff8000000000000ull);
}

TEST_F(fp_emulate, enabled_zero_divide_keeps_the_target)
{
	t->fp_regs[1] = ONE;
	t->fp_regs[2] = 0;
	t->fp_regs[3] = TWO;
	t->fp_status = FPSCR_ZE;
	EXPECT_EQ(run(a_form(63, 3, 1, 2, 0, 18)), 1); // fdiv f3,f1,f2
	EXPECT_EQ(t->fp_regs[3], TWO);
	EXPECT_EQ(fpscr(), FPSCR_FX | FPSCR_FEX | FPSCR_ZX | FPSCR_ZE);
	t->fp_status = 0;
	EXPECT_EQ(run(a_form(63, 3, 1, 2, 0, 18)), 0);
	EXPECT_EQ(t->fp_regs[3], PINF);
}

TEST_F(fp_emulate, loads_and_stores)
{
	f.gpr[5] = UBASE + 0x100;
	put<u32>(0x108, 0x3fc00000); // 1.5f
	EXPECT_EQ(run(d_form(48, 7, 5, 8)), 0); // lfs f7,8(r5)
	EXPECT_EQ(t->fp_regs[7], 0x3ff8000000000000ull);
	put<u32>(0x10c, 0x7fa00001); // a signalling NaN stays one on load
	EXPECT_EQ(run(d_form(48, 7, 5, 12)), 0);
	EXPECT_EQ(t->fp_regs[7], 0x7ff4000020000000ull);
	EXPECT_EQ(fpscr(), 0u);

	t->fp_regs[8] = 0x400921fb54442d18ull;        // pi
	EXPECT_EQ(run(d_form(55, 8, 5, -16)), 0);      // stfdu f8,-16(r5)
	EXPECT_EQ(f.gpr[5], UBASE + 0xf0);
	EXPECT_EQ(at<u64>(0xf0), 0x400921fb54442d18ull);
	EXPECT_EQ(run(d_form(52, 8, 5, 0)), 0);        // stfs f8,0(r5): rounded to single
	EXPECT_EQ(at<u32>(0xf0), 0x40490fdbu);
	t->fp_status = IEEE_ROUND_ZERO;
	EXPECT_EQ(run(d_form(52, 8, 5, 0)), 0);
	EXPECT_EQ(at<u32>(0xf0), 0x40490fdau);
	EXPECT_EQ(fpscr(), (u32)IEEE_ROUND_ZERO); // a store raises nothing

	EXPECT_EQ(run(d_form(54, 8, 5, 0x90)), 0);     // stfd f8,0x90(r5): at 0x180
	f.gpr[6] = 0x90;
	EXPECT_EQ(run(x_form(31, 9, 5, 6, 599)), 0); // lfdx f9,r5,r6
	EXPECT_EQ(t->fp_regs[9], 0x400921fb54442d18ull);
	f.gpr[6] = UBASE + 0x180;
	EXPECT_EQ(run(x_form(31, 10, 0, 6, 599)), 0); // lfdx f10,0,r6: rA 0 reads as zero
	EXPECT_EQ(t->fp_regs[10], 0x400921fb54442d18ull);
	f.gpr[6] = 0x20;
	EXPECT_EQ(run(x_form(31, 9, 5, 6, 567)), 0); // lfsux f9,r5,r6
	EXPECT_EQ(f.gpr[5], UBASE + 0x110);

	t->fp_regs[11] = 0xfff8000012345678ull;
	f.gpr[6] = UBASE + 0x200;
	EXPECT_EQ(run(x_form(31, 11, 0, 6, 983)), 0); // stfiwx f11,0,r6 stores to r6
	EXPECT_EQ(at<u32>(0x200), 0x12345678u);
}

TEST_F(fp_emulate, update_forms_with_ra_zero_are_not_emulated)
{
	EXPECT_EQ(run(d_form(49, 1, 0, 0)), -ENOSYS);         // lfsu f1,0(0)
	EXPECT_EQ(run(x_form(31, 1, 0, 2, 631)), -ENOSYS);    // lfdux f1,0,r2
	EXPECT_EQ(f.nip, UBASE);
}

TEST_F(fp_emulate, faulting_access_changes_nothing)
{
	t->fp_regs[1] = ONE;
	t->fp_status = FPSCR_XX | FPSCR_FX;
	host_user_set_fault(UBASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	f.gpr[5] = UBASE + HOST_USER_PAGE;
	EXPECT_EQ(run(d_form(51, 1, 5, 0)), -EFAULT);  // lfdu f1,0(r5)
	EXPECT_EQ(run(d_form(55, 1, 5, 8)), -EFAULT);  // stfdu
	EXPECT_EQ(run(d_form(52, 1, 5, 8)), -EFAULT);  // stfs
	EXPECT_EQ(t->fp_regs[1], ONE);
	EXPECT_EQ(f.gpr[5], UBASE + HOST_USER_PAGE);
	EXPECT_EQ(fpscr(), FPSCR_XX | FPSCR_FX);
	EXPECT_EQ(f.nip, UBASE);
	f.nip = UBASE + HOST_USER_PAGE; // the instruction itself
	EXPECT_EQ(fp_emulate_insn(&f), -EFAULT);
}

TEST_F(fp_emulate, words_that_are_no_fp_instruction)
{
	for (u32 w : {0x7c0004acu /* sync */, 0x38600001u /* li */, a_form(59, 1, 2, 3, 0, 23) /* 59/23 */,
		      x_form(63, 1, 0, 2, 1000), x_form(31, 1, 2, 3, 536), 0x00000000u}) {
		EXPECT_EQ(run(w), -ENOSYS) << std::hex << w;
		EXPECT_EQ(f.nip, UBASE);
	}
}

TEST_F(fp_emulate, fpscr_moves)
{
	t->fp_status = FPSCR_RN & 2;
	EXPECT_EQ(run(x_form(63, 3, 0, 0, 38)), 0); // mtfsb1 3 (OX)
	EXPECT_EQ(fpscr(), FPSCR_FX | FPSCR_OX | 2);
	EXPECT_EQ(run(x_form(63, 25, 0, 0, 38)), 1); // mtfsb1 25 (OE): enabled and raised
	EXPECT_EQ(fpscr(), FPSCR_FX | FPSCR_FEX | FPSCR_OX | FPSCR_OE | 2);
	t->fp_status = FPSCR_FX | FPSCR_OX | 2;
	EXPECT_EQ(run(x_form(63, 3, 0, 0, 70)), 0); // mtfsb0 3
	EXPECT_EQ(fpscr(), FPSCR_FX | 2);

	t->fp_status = FPSCR_FX | FPSCR_VX | FPSCR_VXSNAN | FPSCR_XX | 0x4000;
	f.cr = 0;
	EXPECT_EQ(run(x_form(63, 2 << 2, 0 << 2, 0, 64)), 0); // mcrfs cr2, 0
	EXPECT_EQ((f.cr >> 20) & 0xf, 0xau);                  // FX, VX
	EXPECT_EQ(fpscr(), FPSCR_VXSNAN | FPSCR_VX | FPSCR_XX | 0x4000); // FX cleared; VX still summarises
	EXPECT_EQ(run(x_form(63, 1 << 2, 1 << 2, 0, 64)), 0); // mcrfs cr1, 1: clears XX and VXSNAN
	EXPECT_EQ(fpscr(), 0x4000u);

	t->fp_status = 0;
	EXPECT_EQ(run((63u << 26) | (7u << 23) | (0x9u << 12) | (134u << 1)), 0); // mtfsfi 7,9
	EXPECT_EQ(fpscr(), 0x9u);
	EXPECT_EQ(run(x_form(63, 4, 0, 0, 583)), 0); // mffs f4
	EXPECT_EQ(t->fp_regs[4], 0xfff8000000000009ull);
	t->fp_regs[5] = 0x00000000ffffff83ull;
	EXPECT_EQ(run((63u << 26) | (0x01u << 17) | (5u << 11) | (711u << 1)), 0); // mtfsf 0x01,f5: field 7
	EXPECT_EQ(fpscr(), 0x3u);
	EXPECT_EQ(run((63u << 26) | (0x81u << 17) | (5u << 11) | (711u << 1)), 0); // fields 0 and 7
	EXPECT_EQ(fpscr(), 0x90000003u); // FEX and VX are not written, only summarised
}

TEST_F(fp_emulate, estimates)
{
	t->fp_regs[2] = TWO;
	EXPECT_EQ(run(a_form(59, 3, 0, 2, 0, 24)), 0); // fres
	EXPECT_EQ(t->fp_regs[3], 0x3fe0000000000000ull);
	t->fp_regs[2] = 0x4010000000000000ull;        // 4
	EXPECT_EQ(run(a_form(63, 3, 0, 2, 0, 26)), 0); // frsqrte
	EXPECT_EQ(t->fp_regs[3], 0x3fe0000000000000ull);
	t->fp_regs[2] = 0x8000000000000000ull;
	EXPECT_EQ(run(a_form(63, 3, 0, 2, 0, 26)), 0);
	EXPECT_EQ(t->fp_regs[3], NINF);
	EXPECT_EQ(fpscr(), FPSCR_FX | FPSCR_ZX);
}

} // namespace
