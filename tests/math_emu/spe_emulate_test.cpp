// The SPE special-case emulation on the host over the generator's table
// (the one tests/target runs on the board), then the round fix-up and the
// refusals: words of another primary opcode, unsupported instructions and
// faulting fetches change no register and no SPEFSCR.
#include <gtest/gtest.h>
#include <cstring>
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <asm/emulators.h>
#include <asm/fpscr.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/host-user.h>
#include <asm/trap-hw.h>
#include "spe_cases.h"

namespace {

constexpr u32 UBASE = HOST_USER_BASE;

constexpr u32 spe_word(u32 op, u32 d, u32 a, u32 b) { return (4u << 26) | (d << 21) | (a << 16) | (b << 11) | op; }

struct spe_emulate : ::testing::Test {
	u8 *user = nullptr;
	struct trap_frame f{};
	struct arch_thread_state *t = &init_task.thread;

	void SetUp() override
	{
		user = (u8 *)host_user_map(HOST_USER_PAGE);
		f = trap_frame{};
		f.msr = 0x4000;
		memset(t->spe_high, 0, sizeof(t->spe_high));
		t->spe_status = 0;
		host_trap_hw = host_trap_regs{};
		fake_printk_clear();
	}
	void TearDown() override { host_user_unmap(); }

	void set(unsigned r, u64 v)
	{
		t->spe_high[r] = (u32)(v >> 32);
		f.gpr[r] = (u32)v;
	}
	u64 get(unsigned r) const { return ((u64)t->spe_high[r] << 32) | f.gpr[r]; }
	void place(u32 word)
	{
		memcpy(user, &word, 4);
		f.nip = UBASE;
	}
};

TEST_F(spe_emulate, table_of_host_results)
{
	unsigned failures = 0;
	for (const auto &c : spe_cases) {
		set(5, c.d);
		set(6, c.a);
		set(7, c.b);
		f.cr = 0;
		host_trap_hw.spefscr = c.mode | 0x003e0000; // stale sticky bits are replaced
		place(c.word);
		int rc = spe_fp_emulate(&f);
		bool ok = rc == 0 && f.nip == UBASE && host_trap_hw.spefscr == (c.mode | c.sticky) &&
			  t->spe_status == host_trap_hw.spefscr;
		if (c.crf >= 0)
			ok = ok && ((f.cr >> 16) & 0xf) == (u32)c.crf && get(5) == c.d;
		else
			ok = ok && get(5) == c.result;
		if (!ok && ++failures <= 20)
			ADD_FAILURE() << c.name << " mode " << c.mode << std::hex << " a=" << c.a << " b=" << c.b << ": rc "
				      << rc << " got " << get(5) << " spefscr " << host_trap_hw.spefscr << " cr " << f.cr
				      << ", want " << c.result << " sticky " << c.sticky;
	}
	EXPECT_EQ(failures, 0u);
}

TEST_F(spe_emulate, round_fixup_table_of_host_results)
{
	for (const auto &c : spe_round_cases) {
		set(5, c.d);
		host_trap_hw.spefscr = c.mode;
		place(c.word);
		EXPECT_EQ(spe_round_fixup(&f), 0);
		EXPECT_EQ(get(5), c.result) << c.name << " mode " << c.mode << std::hex << " d=" << c.d;
	}
}

TEST_F(spe_emulate, round_fixup_grows_the_magnitude_in_directed_modes)
{
	struct {
		u32 op, mode;
		u64 before, after;
	} cases[] = {
		{712, 2, 0x111111113f800000ull, 0x111111113f800001ull}, // efsmul, +inf mode, positive: one ulp up
		{712, 2, 0x11111111bf800000ull, 0x11111111bf800000ull}, // negative: unchanged
		{712, 3, 0x11111111bf800000ull, 0x11111111bf800001ull}, // -inf mode, negative grows
		{712, 3, 0x111111113f800000ull, 0x111111113f800000ull},
		{744, 2, 0x3ff00000ffffffffull, 0x3ff0000100000000ull}, // efdmul: the carry reaches the high word
		{744, 3, 0x3ff00000ffffffffull, 0x3ff00000ffffffffull},
		{648, 2, 0x3f800000bf800000ull, 0x3f800001bf800000ull}, // evfsmul: each element by its own sign
		{648, 3, 0x3f800000bf800000ull, 0x3f800000bf800001ull},
	};
	for (const auto &c : cases) {
		set(5, c.before);
		host_trap_hw.spefscr = c.mode;
		place(spe_word(c.op, 5, 6, 7));
		EXPECT_EQ(spe_round_fixup(&f), 0);
		EXPECT_EQ(get(5), c.after) << c.op << " mode " << c.mode;
		EXPECT_EQ(t->spe_status, c.mode);
	}
	place(spe_word(716, 3 << 2, 6, 7)); // efscmpgt
	EXPECT_EQ(spe_round_fixup(&f), -ENOSYS);
	place(0x7c000000u | 712);
	EXPECT_EQ(spe_round_fixup(&f), -EINVAL);
}

TEST_F(spe_emulate, refusals_change_nothing)
{
	set(5, 0x1234567887654321ull);
	set(6, 0x3f8000003f800000ull);
	host_trap_hw.spefscr = 0x00200002;
	place(0x7c000000u | 704); // primary 31
	EXPECT_EQ(spe_fp_emulate(&f), -EINVAL);
	place(spe_word(656, 5, 6, 7)); // evfscfui: not a class the handler knows
	EXPECT_EQ(spe_fp_emulate(&f), -ENOSYS);
	EXPECT_NE(std::string(fake_printk_log).find("Ooops! SPE instruction no type found."), std::string::npos);
	EXPECT_NE(std::string(fake_printk_log).find("inst code: 10a63a90"), std::string::npos);
	f.nip = UBASE + HOST_USER_PAGE; // unmapped
	EXPECT_EQ(spe_fp_emulate(&f), -EFAULT);
	EXPECT_EQ(spe_round_fixup(&f), -EFAULT);
	EXPECT_EQ(get(5), 0x1234567887654321ull);
	EXPECT_EQ(host_trap_hw.spefscr, 0x00200002u);
}

TEST_F(spe_emulate, instruction_classes)
{
	struct {
		u32 op;
		int cls;
	} cases[] = {
		{640, SPE_CLASS_AB}, {745, SPE_CLASS_AB}, {644, SPE_CLASS_A}, {742, SPE_CLASS_A},
		{660, SPE_CLASS_B}, {666, SPE_CLASS_B}, {719, SPE_CLASS_B}, {751, SPE_CLASS_B},
		{762, SPE_CLASS_B}, {652, SPE_CLASS_CMP}, {750, SPE_CLASS_CMP}, {665, SPE_CLASS_NONE},
		{720, SPE_CLASS_NONE}, {732, SPE_CLASS_NONE}, {0, SPE_CLASS_NONE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(spe_insn_class(spe_word(c.op, 1, 2, 3)), c.cls) << c.op;
}

TEST_F(spe_emulate, edge_cases)
{
	// efsadd of a subnormal and a normal: exact IEEE result, the other sticky bits gone.
	set(6, 0x00000001);
	set(7, 0x3f800000);
	host_trap_hw.spefscr = 0x003e0000;
	place(spe_word(704, 5, 6, 7));
	EXPECT_EQ(spe_fp_emulate(&f), 0);
	EXPECT_EQ((u32)get(5), 0x3f800000u);
	EXPECT_EQ(host_trap_hw.spefscr, SPEFSCR_FINXS);
	// efsdiv by zero: only FDBZS.
	set(7, 0);
	place(spe_word(713, 5, 6, 7));
	EXPECT_EQ(spe_fp_emulate(&f), 0);
	EXPECT_EQ(host_trap_hw.spefscr, SPEFSCR_FDBZS);
	EXPECT_EQ((u32)get(5), 0x7f800000u);
	// efscmpgt 2.0 > 1.0 sets crfD to 0x4.
	set(6, 0x40000000);
	set(7, 0x3f800000);
	f.cr = 0xffffffff;
	place(spe_word(716, 2 << 2, 6, 7));
	EXPECT_EQ(spe_fp_emulate(&f), 0);
	EXPECT_EQ(f.cr, 0xff4fffffu);
}

} // namespace
