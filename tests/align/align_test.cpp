// The alignment fix-up on the host: the decoder over a table of instruction
// words, then fix_alignment on a frame whose instruction and data lie in
// the user-memory model, with the registers and bytes it must leave.
#include <gtest/gtest.h>
#include <cstring>

#include "fake_fpu_state.h"
#include "fake_printk.h"
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <asm/align.h>
#include <asm/emulators.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include <asm/host-user.h>

namespace {

// Runs align_decode and fix_alignment against tables of PowerPC instruction words built by the
// four encoders below. The fixture holds what the emulation tests share: two user pages, a trap
// frame whose nip locates the instruction and whose dear gives the data address, and the FP and
// SPE registers of the current thread. A case passes through SetUp, its own preparation, the call
// and the checks, and table tests rebuild the fixture for each row so that no row sees another's
// leftovers. In the expected results 1 means emulated, 0 not emulated, and a negative errno a
// fault or an unknown form.
constexpr u32 UBASE = HOST_USER_BASE;
constexpr u32 DATA = UBASE + 0x101; // odd: every access here is unaligned

// Primary opcode in the top six bits, then two register fields and the displacement: dform(32, 3,
// 4) is 0x80640001. The mask keeps a negative displacement from spilling into the register fields.
constexpr u32 dform(u32 p, u32 rt, u32 ra, u32 d = 1) { return p << 26 | rt << 21 | ra << 16 | (d & 0xffff); }
// The displacement is fixed at 8, which leaves the low two bits free for sub; these tell apart
// forms with one primary opcode, as 58 with 0, 1 and 2 gives ld, ldu and lwa.
constexpr u32 dsform(u32 p, u32 rt, u32 ra, u32 sub) { return p << 26 | rt << 21 | ra << 16 | 8 | sub; }
// The extended opcode starts one bit up because the lowest bit is the record bit; the stwcx. rows
// OR in that 1 themselves.
constexpr u32 xform(u32 xo, u32 rt, u32 ra, u32 rb) { return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1; }
// SPE opcodes reach down to bit 0, with no record bit. The rb field is a register in the indexed
// forms and an immediate offset in the others, which is why some rows pass 1 and some 5.
constexpr u32 evx(u32 xo, u32 rt, u32 ra, u32 rb) { return 4u << 26 | rt << 21 | ra << 16 | rb << 11 | xo; }

// One word and the align_form that align_decode must produce for it. When index is -1 the
// remaining fields are not compared.
struct decode_case {
	const char *name;
	u32 word;
	int index; // -1: not an emulated form
	u8 len, flags, spe;
};

// In the D-form rows the index is the four opcode bits above the lowest one, plus 16 when the
// lowest is set: lhau is 43, or 101011 in binary, so 0101 gives 5 and the total is 21. In the SPE
// rows it is the extended opcode shifted right by one, low five bits: 0x317 gives 11. Different
// words can therefore meet at one index, and the decoder has to tell them apart.
const decode_case decode_cases[] = {
	{"lwz", dform(32, 3, 4), 0, 4, 0x00, 0},
	{"stw", dform(36, 3, 4), 2, 4, 0x01, 0},
	{"lha", dform(42, 3, 4), 5, 2, 0x02, 0},
	{"lmw", dform(46, 30, 4), 7, 4, 0x10, 0},
	{"lfs", dform(48, 1, 4), 8, 4, 0x44, 0},
	{"stfd", dform(54, 1, 4), 11, 8, 0x05, 0},
	{"ld", dsform(58, 3, 4, 0), 13, 8, 0x00, 0},
	{"lhau", dform(43, 3, 4), 21, 2, 0x0a, 0},
	{"stmw", dform(47, 28, 4), 23, 4, 0x11, 0},
	{"stfdu", dform(55, 2, 4), 27, 8, 0x0d, 0},
	{"lfdp", dsform(57, 2, 4, 0), 28, 16, 0x04, 0},
	{"stfdp", dsform(61, 2, 4, 0), 30, 16, 0x05, 0},
	{"lwax", xform(341, 3, 4, 5), 37, 4, 0x02, 0},
	{"lswx", xform(533, 3, 4, 5), 40, 4, 0xd0, 0},
	{"lswi", xform(597, 3, 4, 5), 41, 4, 0x90, 0},
	{"stswx", xform(661, 3, 4, 5), 42, 4, 0xd1, 0},
	{"stswi", xform(725, 3, 4, 5), 43, 4, 0x91, 0},
	{"ldu", dsform(58, 3, 4, 1), 45, 8, 0x08, 0},
	{"stdu", dsform(62, 3, 4, 1), 47, 8, 0x09, 0},
	{"lwaux", xform(373, 3, 4, 5), 53, 4, 0x0a, 0},
	{"lwbrx", xform(534, 3, 4, 5), 72, 4, 0x20, 0},
	{"lwa", dsform(58, 3, 4, 2), 77, 4, 0x02, 0},
	{"sthbrx", xform(918, 3, 4, 5), 78, 2, 0x21, 0},
	{"dcbz", xform(1014, 0, 4, 5), 95, 0, 0x81, 0},
	{"lwzx", xform(23, 3, 4, 5), 96, 4, 0x00, 0},
	{"lhax", xform(343, 3, 4, 5), 101, 2, 0x02, 0},
	{"stfsx", xform(663, 1, 4, 5), 106, 4, 0x45, 0},
	{"lfiwax", xform(855, 1, 4, 5), 109, 4, 0x06, 0},
	{"stfdpx", xform(919, 2, 4, 5), 110, 16, 0x05, 0},
	{"stfiwx", xform(983, 1, 4, 5), 111, 4, 0x05, 0},
	{"lhaux", xform(375, 3, 4, 5), 117, 2, 0x0a, 0},
	{"stfdux", xform(759, 1, 4, 5), 123, 8, 0x0d, 0},
	{"x-form 867", xform(867, 1, 4, 5), 125, 4, 0x04, 0},
	{"evldd", evx(0x301, 3, 4, 1), 0, 8, 0x80, 1},
	{"evlddx", evx(0x300, 3, 4, 5), 0, 8, 0x80, 1},
	{"evlhhossplat", evx(0x30f, 3, 4, 1), 7, 2, 0x02, 1},
	{"evlwhos", evx(0x317, 3, 4, 1), 11, 4, 0x02, 1},
	{"evstdd", evx(0x321, 3, 4, 1), 16, 8, 0x81, 1},
	{"evstwwox", evx(0x33c, 3, 4, 5), 30, 4, 0x41, 1},
	// Words that share an index with a form of the table, or name none.
	{"lwarx (index of lwz)", xform(20, 3, 4, 5), -1, 0, 0, 0},
	{"stwcx.", xform(150, 3, 4, 5) | 1, -1, 0, 0, 0},
	{"lbz", dform(34, 3, 4), -1, 0, 0, 0},
	{"stb", dform(38, 3, 4), -1, 0, 0, 0},
	{"word 0 (index of lwz)", 0, -1, 0, 0, 0},
	{"addi (index of stmw)", dform(14, 3, 4), -1, 0, 0, 0},
	{"fadd (primary 63)", 0xfc22182a, -1, 0, 0, 0},
	{"evaddw", evx(0x200, 3, 4, 5), -1, 0, 0, 0},
	{"evlddx-like hole (SPE index 3)", evx(0x307, 3, 4, 1), -1, 0, 0, 0},
};

TEST(align_decode, forms_table)
{
	for (const auto &c : decode_cases) {
		// Prefilled with a value that no row expects, so a field the decoder forgets to write
		// shows up, even where the expected value is 0.
		struct align_form form = {0xff, 0xff, 0xff, 0xff};
		int r = align_decode(c.word, &form);
		if (c.index < 0) {
			EXPECT_EQ(r, -EINVAL) << c.name;
			continue;
		}
		// ASSERT rather than EXPECT, since the form means nothing after a failed decode; it ends
		// the whole test, so later rows do not run.
		ASSERT_EQ(r, 0) << c.name;
		EXPECT_EQ(form.index, c.index) << c.name;
		EXPECT_EQ(form.len, c.len) << c.name;
		EXPECT_EQ(form.flags, c.flags) << c.name;
		EXPECT_EQ(form.spe, c.spe) << c.name;
	}
}

struct align_fixture : ::testing::Test {
	u8 *user = nullptr; // two pages at UBASE
	struct trap_frame f{};
	// This state belongs to current and outlives a single test, which is why SetUp clears the
	// parts the tests use.
	struct arch_thread_state *t = &current->thread;

	void SetUp() override
	{
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		// The checks expect exactly one sync per emulated instruction, so both counters have to
		// start from zero for each row.
		fake_fp_state_syncs = fake_spe_state_syncs = 0;
		std::memset(t->fp_regs, 0, sizeof(t->fp_regs));
		std::memset(t->spe_high, 0, sizeof(t->spe_high));
		f = trap_frame{};
		// Gives the registers recognisable nonzero values: r3 is 0x44444444 and r7 is 0x88888888.
		// The factor runs from 1 to 15 and then repeats, which keeps the product within 32 bits;
		// r0, r15 and r30 all hold 0x11111111.
		for (u32 r = 0; r < 32; r++)
			f.gpr[r] = 0x11111111u * (r % 15 + 1);
		f.msr = MSR_USER;
		f.nip = UBASE;
		// The low bit is clear, which stands for a full register set;
		// partial_frame_is_reported_and_fixed sets it.
		f.trap = 0x600;
		// The data address comes from here and not from the encoded operands: r4 holds 0x55555555,
		// so 1(r4) would point elsewhere. Update forms must leave this value in the base register.
		f.dear = DATA;
	}
	void TearDown() override { host_user_unmap(); }

	// Turns a user address into a host pointer without a range check, so addr has to lie within
	// the two pages. It also bypasses faults set by host_user_set_fault, which lets tests inspect
	// and fill memory directly.
	u8 *at(u32 addr) { return user + (addr - UBASE); }
	// Copies the word in host byte order, unlike the data bytes in the tables, which are spelled
	// out in big-endian order.
	void put_insn(u32 w) { std::memcpy(at(f.nip), &w, 4); }
	void put_bytes(u32 addr, std::initializer_list<u8> b) { std::copy(b.begin(), b.end(), at(addr)); }
	// Writes the instruction at nip first, so nip must point into the mapped pages. A test of a
	// failing fetch calls fix_alignment directly instead.
	int run(u32 w)
	{
		put_insn(w);
		return fix_alignment(&f);
	}
};

// One instruction at nip and DEAR = DATA: what must hold after.
struct emu_case {
	const char *name;
	u32 word;
	int result;
	// Runs on a fresh fixture before the instruction is stored. Both function pointers may be
	// null, and the lambdas cannot capture, so they reach all state through their argument.
	void (*setup)(align_fixture &);
	void (*check)(align_fixture &);
};

const emu_case emu_cases[] = {
	{"lwz r3", dform(32, 3, 4), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x89, 0xab, 0xcd, 0xef}); },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x89abcdefu); }},
	{"stw r3", dform(36, 3, 4), 1, [](align_fixture &x) { x.f.gpr[3] = 0x01020304; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\x01\x02\x03\x04", 4), 0); }},
	{"sthx r3", xform(407, 3, 4, 5), 1, [](align_fixture &x) { x.f.gpr[3] = 0xdeadbeef; },
	 [](align_fixture &x) {
		 // The store takes the low halfword of 0xdeadbeef, and the third byte must stay 0 because
		 // only two bytes may be written.
		 EXPECT_EQ(std::memcmp(x.at(DATA), "\xbe\xef", 2), 0);
		 EXPECT_EQ(x.at(DATA)[2], 0);
	 }},
	// The sign-extended halfword, and the base register becomes the address.
	{"lhau r3,1(r4)", dform(43, 3, 4), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.f.gpr[3], 0xffff8001u);
		 EXPECT_EQ(x.f.gpr[4], DATA);
	 }},
	{"lhz r3", dform(40, 3, 4), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01}); },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x8001u); }},
	{"lwbrx r3", xform(534, 3, 4, 5), 1, [](align_fixture &x) { x.put_bytes(DATA, {1, 2, 3, 4}); },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x04030201u); }},
	{"lhbrx r3", xform(790, 3, 4, 5), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x01, 0x80}); },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x8001u); }},
	{"stwbrx r3", xform(662, 3, 4, 5), 1, [](align_fixture &x) { x.f.gpr[3] = 0x01020304; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\x04\x03\x02\x01", 4), 0); }},
	{"sthbrx r3", xform(918, 3, 4, 5), 1, [](align_fixture &x) { x.f.gpr[3] = 0xaabb1122; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\x22\x11", 2), 0); }},
	{"lwzux r3,r4,r5", xform(55, 3, 4, 5), 1, [](align_fixture &x) { x.put_bytes(DATA, {0, 0, 0, 7}); },
	 [](align_fixture &x) {
		 // The indexed update form, too, puts the data address into the base register.
		 EXPECT_EQ(x.f.gpr[3], 7u);
		 EXPECT_EQ(x.f.gpr[4], DATA);
	 }},
	{"lwa r3 (negative word)", dsform(58, 3, 4, 2), 1, [](align_fixture &x) { x.put_bytes(DATA, {0xff, 0, 0, 1}); },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0xff000001u); }},
	// A little-endian task's plain load is byte-reversed, its lwbrx is not.
	{"lwz r3, little-endian", dform(32, 3, 4), 1,
	 [](align_fixture &x) {
		 x.f.msr |= MSR_LE;
		 x.put_bytes(DATA, {1, 2, 3, 4});
	 },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x04030201u); }},
	{"lwbrx r3, little-endian", xform(534, 3, 4, 5), 1,
	 [](align_fixture &x) {
		 x.f.msr |= MSR_LE;
		 x.put_bytes(DATA, {1, 2, 3, 4});
	 },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[3], 0x01020304u); }},
	// lmw from r30 moves 8 bytes and nothing else.
	{"lmw r30", dform(46, 30, 4), 1, [](align_fixture &x) { x.put_bytes(DATA, {1, 2, 3, 4, 5, 6, 7, 8, 9}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.f.gpr[30], 0x01020304u);
		 EXPECT_EQ(x.f.gpr[31], 0x05060708u);
		 // r0 would change if the transfer ran past r31 and wrapped as a string load does; r29
		 // would change if it began one register early.
		 EXPECT_EQ(x.f.gpr[0], 0x11111111u);
		 EXPECT_EQ(x.f.gpr[29], 0x11111111u * 15);
	 }},
	{"stmw r28", dform(47, 28, 4), 1,
	 [](align_fixture &x) {
		 x.f.gpr[28] = 0x01020304, x.f.gpr[29] = 0x05060708, x.f.gpr[30] = 0x090a0b0c, x.f.gpr[31] = 0x0d0e0f10;
	 },
	 [](align_fixture &x) {
		 // Four registers, r28 to r31, make 16 bytes numbered 1 to 16. The bytes just before and
		 // after must still be zero.
		 for (int i = 0; i < 16; i++)
			 EXPECT_EQ(x.at(DATA)[i], i + 1) << i;
		 EXPECT_EQ(x.at(DATA)[16], 0);
		 EXPECT_EQ(x.at(DATA - 1)[0], 0);
	 }},
	// NB 16 from r30 fills r30, r31, then wraps to r0 and r1.
	{"lswi r30,r4,16", xform(597, 30, 4, 16), 1,
	 [](align_fixture &x) {
		 // One byte more than the instruction asks for, so that reading too far would reach r2,
		 // which has to keep its starting 0x33333333.
		 for (int i = 0; i < 17; i++)
			 x.at(DATA)[i] = (u8)(i + 1);
	 },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.f.gpr[30], 0x01020304u);
		 EXPECT_EQ(x.f.gpr[31], 0x05060708u);
		 EXPECT_EQ(x.f.gpr[0], 0x090a0b0cu);
		 EXPECT_EQ(x.f.gpr[1], 0x0d0e0f10u);
		 EXPECT_EQ(x.f.gpr[2], 0x33333333u);
	 }},
	// Five bytes: the second register keeps one byte, cleared below it.
	{"lswx r7, XER 5", xform(533, 7, 4, 5), 1,
	 [](align_fixture &x) {
		 // The byte count is in the low seven bits of XER; the high bit set here must not count.
		 // Of the six bytes in memory the last must not be loaded, and r9 keeps its starting
		 // pattern.
		 x.f.xer = 0x20000005;
		 x.put_bytes(DATA, {1, 2, 3, 4, 5, 6});
	 },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.f.gpr[7], 0x01020304u);
		 EXPECT_EQ(x.f.gpr[8], 0x05000000u);
		 EXPECT_EQ(x.f.gpr[9], 0xaaaaaaaau);
	 }},
	// A zero count completes without touching memory or registers.
	{"lswx r7, XER 0", xform(533, 7, 4, 5), 1,
	 [](align_fixture &x) {
		 x.f.xer = 0x20000000;
		 // An address check made before looking at the count would return -EFAULT here instead of
		 // 1.
		 x.f.dear = 0xc0000000; // not even a user address
	 },
	 [](align_fixture &x) { EXPECT_EQ(x.f.gpr[7], 0x88888888u); }},
	{"stswi r5,r4,6", xform(725, 5, 4, 6), 1, [](align_fixture &x) { x.f.gpr[5] = 0x01020304, x.f.gpr[6] = 0x05060708; },
	 [](align_fixture &x) {
		 // Six bytes are all of r5 and the upper two bytes of r6; 07 and 08 are not stored, so the
		 // next byte in memory stays 0.
		 EXPECT_EQ(std::memcmp(x.at(DATA), "\x01\x02\x03\x04\x05\x06", 6), 0);
		 EXPECT_EQ(x.at(DATA)[6], 0);
	 }},
	{"lfdu f1,1(r4)", dform(51, 1, 4), 1,
	 [](align_fixture &x) { x.put_bytes(DATA, {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.t->fp_regs[1], 0x400921fb54442d18ull);
		 EXPECT_EQ(x.f.gpr[4], DATA);
		 // A load needs the sync as well as a store: the register image in the thread is what gets
		 // changed, so it must be up to date first.
		 EXPECT_EQ(fake_fp_state_syncs, 1u);
	 }},
	{"stfd f1", dform(54, 1, 4), 1, [](align_fixture &x) { x.t->fp_regs[1] = 0x0102030405060708ull; },
	 [](align_fixture &x) {
		 EXPECT_EQ(std::memcmp(x.at(DATA), "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
		 EXPECT_EQ(fake_fp_state_syncs, 1u);
	 }},
	{"lfdp f2", dsform(57, 2, 4, 0), 1,
	 [](align_fixture &x) {
		 for (int i = 0; i < 16; i++)
			 x.at(DATA)[i] = (u8)(0xa0 + i);
	 },
	 [](align_fixture &x) {
		 // The doubleword at the lower address goes to the even register and the next one to its
		 // odd partner.
		 EXPECT_EQ(x.t->fp_regs[2], 0xa0a1a2a3a4a5a6a7ull);
		 EXPECT_EQ(x.t->fp_regs[3], 0xa8a9aaabacadaeafull);
	 }},
	{"stfdpx f4", xform(919, 4, 4, 5), 1,
	 [](align_fixture &x) { x.t->fp_regs[4] = 0x0102030405060708ull, x.t->fp_regs[5] = 0x090a0b0c0d0e0f10ull; },
	 [](align_fixture &x) {
		 for (int i = 0; i < 16; i++)
			 EXPECT_EQ(x.at(DATA)[i], i + 1) << i;
	 }},
	// The pair forms need an even register; single precision needs a
	// conversion the fix-up does not do.
	{"lfdp f3 (odd)", dsform(57, 3, 4, 0), 0, nullptr, [](align_fixture &x) { EXPECT_EQ(x.t->fp_regs[3], 0u); }},
	{"lfs f1", dform(48, 1, 4), 0, [](align_fixture &x) { x.put_bytes(DATA, {0x3f, 0x80, 0, 0}); },
	 [](align_fixture &x) { EXPECT_EQ(x.t->fp_regs[1], 0u); }},
	{"stfsux f1", xform(695, 1, 4, 5), 0, nullptr, [](align_fixture &x) { EXPECT_EQ(x.f.gpr[4], 0x55555555u); }},
	{"lfiwax f1", xform(855, 1, 4, 5), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0, 0, 2}); },
	 [](align_fixture &x) { EXPECT_EQ(x.t->fp_regs[1], 0xffffffff80000002ull); }},
	{"x-form 867 f1", xform(867, 1, 4, 5), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0, 0, 2}); },
	 [](align_fixture &x) { EXPECT_EQ(x.t->fp_regs[1], 0x80000002ull); }},
	{"stfiwx f1", xform(983, 1, 4, 5), 1, [](align_fixture &x) { x.t->fp_regs[1] = 0x1122334455667788ull; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\x55\x66\x77\x88", 4), 0); }},
	// dcbz at an address ending in 0x1c clears its whole 32-byte block.
	{"dcbz", xform(1014, 0, 4, 5), 1,
	 [](align_fixture &x) {
		 // Fills three 32-byte blocks, 0x1e0 to 0x23f. The address 0x21c rounds down to 0x200, so
		 // only the middle block becomes zero and the blocks on both sides show any overrun.
		 std::memset(x.at(UBASE + 0x1e0), 0xee, 0x60);
		 x.f.dear = UBASE + 0x21c;
	 },
	 [](align_fixture &x) {
		 for (u32 a = UBASE + 0x1e0; a < UBASE + 0x240; a++)
			 EXPECT_EQ(x.at(a)[0], (a >= UBASE + 0x200 && a < UBASE + 0x220) ? 0 : 0xee) << std::hex << a;
	 }},
	{"dcbz, little-endian", xform(1014, 0, 4, 5), 1,
	 [](align_fixture &x) {
		 // Byte order plays no part in clearing: 0x201 rounds down to 0x200 and the same whole
		 // block is zeroed.
		 x.f.msr |= MSR_LE;
		 std::memset(x.at(UBASE + 0x200), 0xee, 0x20);
		 x.f.dear = UBASE + 0x201;
	 },
	 [](align_fixture &x) {
		 for (u32 a = UBASE + 0x200; a < UBASE + 0x220; a++)
			 EXPECT_EQ(x.at(a)[0], 0) << std::hex << a;
	 }},
	{"evldd r3", evx(0x301, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {1, 2, 3, 4, 5, 6, 7, 8}); },
	 [](align_fixture &x) {
		 // An SPE register is 64 bits wide: its upper word is kept in spe_high and its lower word
		 // is the ordinary GPR. The first four bytes in memory belong to the upper word.
		 EXPECT_EQ(x.t->spe_high[3], 0x01020304u);
		 EXPECT_EQ(x.f.gpr[3], 0x05060708u);
		 EXPECT_EQ(fake_spe_state_syncs, 1u);
	 }},
	{"evstddx r3", evx(0x320, 3, 4, 5), 1, [](align_fixture &x) { x.t->spe_high[3] = 0xa1a2a3a4, x.f.gpr[3] = 0xb1b2b3b4; },
	 [](align_fixture &x) {
		 EXPECT_EQ(std::memcmp(x.at(DATA), "\xa1\xa2\xa3\xa4\xb1\xb2\xb3\xb4", 8), 0);
		 EXPECT_EQ(fake_spe_state_syncs, 1u);
	 }},
	// Negative high halfword, positive low halfword: each word sign-extended.
	{"evlwhos r3", evx(0x317, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01, 0x12, 0x34}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.t->spe_high[3], 0xffff8001u);
		 EXPECT_EQ(x.f.gpr[3], 0x00001234u);
	 }},
	{"evlwhou r3", evx(0x315, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01, 0x12, 0x34}); },
	 [](align_fixture &x) {
		 // The same bytes as for evlwhos, but zero-extended: 0x8001 gets no leading ones.
		 EXPECT_EQ(x.t->spe_high[3], 0x00008001u);
		 EXPECT_EQ(x.f.gpr[3], 0x00001234u);
	 }},
	{"evlwhe r3", evx(0x311, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01, 0x12, 0x34}); },
	 [](align_fixture &x) {
		 // The even forms put each halfword into the upper half of its word and leave zeros below.
		 EXPECT_EQ(x.t->spe_high[3], 0x80010000u);
		 EXPECT_EQ(x.f.gpr[3], 0x12340000u);
	 }},
	{"evlhhesplat r3", evx(0x309, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01}); },
	 [](align_fixture &x) {
		 // A splat copies one halfword into both words; in this even form it again sits in the
		 // upper half.
		 EXPECT_EQ(x.t->spe_high[3], 0x80010000u);
		 EXPECT_EQ(x.f.gpr[3], 0x80010000u);
	 }},
	{"evlhhossplat r3", evx(0x30f, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x80, 0x01}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.t->spe_high[3], 0xffff8001u);
		 EXPECT_EQ(x.f.gpr[3], 0xffff8001u);
	 }},
	{"evlwwsplat r3", evx(0x319, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {1, 2, 3, 4}); },
	 [](align_fixture &x) {
		 EXPECT_EQ(x.t->spe_high[3], 0x01020304u);
		 EXPECT_EQ(x.f.gpr[3], 0x01020304u);
	 }},
	{"evlwhsplat r3", evx(0x31d, 3, 4, 1), 1, [](align_fixture &x) { x.put_bytes(DATA, {0x12, 0x34, 0x56, 0x78}); },
	 [](align_fixture &x) {
		 // Each halfword is doubled within its own word, so 0x1234 fills the upper word and 0x5678
		 // the lower one.
		 EXPECT_EQ(x.t->spe_high[3], 0x12341234u);
		 EXPECT_EQ(x.f.gpr[3], 0x56785678u);
	 }},
	{"evstwhe r3", evx(0x331, 3, 4, 1), 1, [](align_fixture &x) { x.t->spe_high[3] = 0xa1a2a3a4, x.f.gpr[3] = 0xb1b2b3b4; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\xa1\xa2\xb1\xb2", 4), 0); }},
	{"evstwho r3", evx(0x335, 3, 4, 1), 1, [](align_fixture &x) { x.t->spe_high[3] = 0xa1a2a3a4, x.f.gpr[3] = 0xb1b2b3b4; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\xa3\xa4\xb3\xb4", 4), 0); }},
	{"evstwwe r3", evx(0x339, 3, 4, 1), 1, [](align_fixture &x) { x.t->spe_high[3] = 0xa1a2a3a4, x.f.gpr[3] = 0xb1b2b3b4; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\xa1\xa2\xa3\xa4", 4), 0); }},
	{"evstwwo r3", evx(0x33d, 3, 4, 1), 1, [](align_fixture &x) { x.t->spe_high[3] = 0xa1a2a3a4, x.f.gpr[3] = 0xb1b2b3b4; },
	 [](align_fixture &x) { EXPECT_EQ(std::memcmp(x.at(DATA), "\xb1\xb2\xb3\xb4", 4), 0); }},
	{"evaddw (no SPE load or store)", evx(0x200, 3, 4, 5), -EINVAL, nullptr, nullptr},
};

// Runs the rows of emu_cases in turn, each on fresh pages and registers.
TEST_F(align_fixture, emulation_table)
{
	for (const auto &c : emu_cases) {
		// The test framework has already called SetUp, so the old pages are released before new
		// ones are mapped; its own final TearDown releases those of the last row.
		TearDown();
		SetUp();
		if (c.setup)
			c.setup(*this);
		// Adds the row's name to failures reported from inside the check lambdas, which do not
		// know it.
		SCOPED_TRACE(c.name);
		EXPECT_EQ(run(c.word), c.result);
		EXPECT_EQ(f.nip, UBASE); // the caller advances it
		if (c.check)
			c.check(*this);
	}
}

// Registers a fault must leave alone: the GPRs, the SPE upper halves, the
// FP registers.
struct reg_snapshot {
	// The arrays take 128, 128 and 256 bytes, so the u64 part is already aligned and there is no
	// padding. The memcmp in same() relies on this.
	u32 gpr[32];
	u32 spe_high[32];
	u64 fp_regs[32];
};

reg_snapshot snapshot(const trap_frame &f, const arch_thread_state *t)
{
	reg_snapshot s;
	std::memcpy(s.gpr, f.gpr, sizeof(s.gpr));
	std::memcpy(s.spe_high, t->spe_high, sizeof(s.spe_high));
	std::memcpy(s.fp_regs, t->fp_regs, sizeof(s.fp_regs));
	return s;
}

bool same(const reg_snapshot &a, const reg_snapshot &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// An instruction that must fail or be refused, the data address to report for it, and the exact
// result.
struct bad_case {
	const char *name;
	u32 word;
	u32 dear; // 0: the second page, made to fault, with the access starting 3 bytes before it
	int result;
};

constexpr u32 PAGE2 = UBASE + HOST_USER_PAGE;

// The lmw row near the limit moves 16 bytes from 0xbffffff5 and would end at 0xc0000005, so
// checking only its first byte would let it through. The unknown SPE form appears twice: at a
// kernel address the address error wins with -EFAULT, at DATA the result is -EINVAL.
const bad_case bad_cases[] = {
	// A fault after some bytes were read: no register takes any of them.
	{"lmw r20 into a faulting page", dform(46, 20, 4), 0, -EFAULT},
	{"lswi r30,16 into a faulting page", xform(597, 30, 4, 16), 0, -EFAULT},
	{"lfdp f2 into a faulting page", dsform(57, 2, 4, 0), 0, -EFAULT},
	{"lwzu into a faulting page", dform(33, 3, 4), 0, -EFAULT},
	{"evldd into a faulting page", evx(0x301, 3, 4, 1), 0, -EFAULT},
	// Kernel addresses are no user memory.
	{"lwz at a kernel address", dform(32, 3, 4), 0xc0000001, -EFAULT},
	{"lmw ending past the user limit", dform(46, 28, 4), 0xbffffff5, -EFAULT},
	{"evlwhos at a kernel address", evx(0x317, 3, 4, 1), 0xc0000101, -EFAULT},
	{"unknown SPE form at a kernel address", evx(0x307, 3, 4, 1), 0xc0000101, -EFAULT},
	{"unmapped lhau", dform(43, 3, 4), 0x00010001, -EFAULT},
	// Not emulated: the caller's SIGBUS.
	{"lwarx", xform(20, 3, 4, 5), DATA, 0},
	{"stwcx.", xform(150, 3, 4, 5) | 1, DATA, 0},
	{"lbz", dform(34, 3, 4), DATA, 0},
	{"word 0", 0, DATA, 0},
	{"lfsu", dform(49, 1, 4), DATA, 0},
	{"unknown SPE form", evx(0x307, 3, 4, 1), DATA, -EINVAL},
};

TEST_F(align_fixture, bad_input_changes_no_register)
{
	for (const auto &c : bad_cases) {
		TearDown();
		SetUp();
		SCOPED_TRACE(c.name);
		// From here three bytes can be read before the access enters the faulting page, so a
		// multi-byte load fails with part of its data already fetched.
		f.dear = c.dear ? c.dear : PAGE2 - 3;
		for (u32 i = 0; i < 3; i++)
			at(PAGE2 - 3)[i] = 0x5a;
		// Each register gets its own nonzero value. With the zeros left by SetUp, a handler that
		// wrongly cleared a register would go unnoticed.
		for (int r = 0; r < 32; r++)
			t->spe_high[r] = 0xabc00000u + r, t->fp_regs[r] = 0x1234000000000000ull + r;
		put_insn(c.word);
		host_user_set_fault(PAGE2, HOST_USER_PAGE, 1);
		// Taken after all preparation, so any difference comes from fix_alignment alone. It covers
		// the base register as well: a faulting lwzu must not update r4.
		reg_snapshot before = snapshot(f, t);
		EXPECT_EQ(fix_alignment(&f), c.result);
		EXPECT_TRUE(same(before, snapshot(f, t)));
		EXPECT_EQ(f.nip, UBASE);
	}
}

// A store that faults half-way leaves the bytes it wrote before the fault.
TEST_F(align_fixture, store_fault_keeps_bytes_before_it)
{
	// The store of r28 to r31 is 16 bytes long, but only its first three fit before the faulting
	// page. These are 01 02 03 from r28; the fourth would be the first one on the second page.
	f.dear = PAGE2 - 3;
	f.gpr[28] = 0x01020304;
	host_user_set_fault(PAGE2, HOST_USER_PAGE, 1);
	EXPECT_EQ(run(dform(47, 28, 4)), -EFAULT);
	EXPECT_EQ(std::memcmp(at(PAGE2 - 3), "\x01\x02\x03", 3), 0);
}

TEST_F(align_fixture, instruction_fetch_fault)
{
	// The data address stays valid, so the error can only come from reading the instruction.
	f.nip = PAGE2;
	host_user_set_fault(PAGE2, HOST_USER_PAGE, 1);
	reg_snapshot before = snapshot(f, t);
	EXPECT_EQ(fix_alignment(&f), -EFAULT);
	EXPECT_TRUE(same(before, snapshot(f, t)));
}

TEST_F(align_fixture, partial_frame_is_reported_and_fixed)
{
	// Empties the log so that the message found below must come from this call.
	fake_printk_clear();
	// The low bit of the trap number marks a frame with a partial register set. The fix-up reports
	// this and still completes the load.
	f.trap = 0x601;
	put_bytes(DATA, {0, 0, 0, 9});
	EXPECT_EQ(run(dform(32, 3, 4)), 1);
	EXPECT_EQ(f.gpr[3], 9u);
	EXPECT_NE(std::strstr(fake_printk_log, "<2>fix_alignment: partial register set\n"), nullptr) << fake_printk_log;
}

// In kernel mode only the plain loads and stores and dcbz are done; the
// multiple, string, FP and SPE forms end in the kernel's bad-access path.
TEST_F(align_fixture, kernel_mode_forms)
{
	const struct {
		const char *name;
		u32 word;
		int result;
	} cases[] = {
		{"lwz", dform(32, 3, 4), 1},
		{"sthu", dform(45, 3, 4), 1},
		{"dcbz", xform(1014, 0, 4, 5), 1},
		{"lmw", dform(46, 30, 4), 0},
		{"stswi", xform(725, 5, 4, 6), 0},
		{"lfd", dform(50, 1, 4), 0},
		{"evldd", evx(0x301, 3, 4, 1), 0},
		{"unknown SPE form", evx(0x307, 3, 4, 1), 0},
	};
	for (const auto &c : cases) {
		TearDown();
		SetUp();
		SCOPED_TRACE(c.name);
		// Replaces the whole MSR instead of adding a bit, which drops the user-mode bit that SetUp
		// had set.
		f.msr = MSR_EE;
		put_bytes(DATA, {0x12, 0x34, 0x56, 0x78});
		reg_snapshot before = snapshot(f, t);
		EXPECT_EQ(run(c.word), c.result);
		// Emulated forms may change registers, as lwz does with r3, so the comparison is only for
		// refused ones. The unknown SPE form gives 0 here but -EINVAL in user mode.
		if (c.result != 1) {
			EXPECT_TRUE(same(before, snapshot(f, t)));
		}
	}
}

} // namespace
