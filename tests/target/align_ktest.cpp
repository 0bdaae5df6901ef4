// The alignment fix-up on the board, handed chosen instruction words: the
// board's core completes unaligned multiple-word and SPE accesses itself and
// raises the alignment exception only for reserved loads and stores, so the
// other forms reach fix_alignment here, on a user-mode frame whose
// instruction and data are copies of this check's buffers in user memory.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/sched.h>
#include <asm/emulators.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include "user_scratch.h"

namespace {

// Kernel-side copy of the data. Each case starts with byte i holding i, so with no setup the word
// at DATA reads 0x41424344 and a misplaced byte shows its origin. It is copied to user memory
// before the fix-up and read back after it, so the checks look here.
u8 area[256] __aligned(32);
u32 insn_word __aligned(4);
constexpr unsigned DATA = 0x41; // odd: every access is unaligned
constexpr u32 UNMAPPED = 0x80000001u; // no user mapping on the boot task

// One instruction word and its outcome: result 1 means emulated, 0 not emulated, a negative errno
// refused or faulted. setup runs once the frame is filled but before area is copied out, so it may
// change registers, DEAR or the data. Either callback may be null.
struct align_ktest_case {
	const char *name;
	u32 word;
	int result;
	void (*setup)(struct trap_frame &f, struct arch_thread_state &t);
	bool (*check)(const struct trap_frame &f, const struct arch_thread_state &t);
};

u32 be32_at(unsigned off) { return (u32)area[off] << 24 | (u32)area[off + 1] << 16 | (u32)area[off + 2] << 8 | area[off + 3]; }

const align_ktest_case cases[] = {
	{"lmw r29", 0xbba40001, 1, nullptr,
	 [](const trap_frame &f, const arch_thread_state &) {
		 // r29 to r31 take 0x41424344, 0x45464748 and 0x494a4b4c; r28, just below the range, keeps
		 // its seed.
		 return f.gpr[29] == be32_at(DATA) && f.gpr[30] == be32_at(DATA + 4) && f.gpr[31] == be32_at(DATA + 8) &&
			f.gpr[28] == 28;
	 }},
	{"stmw r30", 0xbfc40001, 1, nullptr,
	 [](const trap_frame &, const arch_thread_state &) {
		 // Eight bytes from 0x41 to 0x48 are stored; the neighbours at 0x40 and 0x49 must still
		 // hold their own offsets.
		 return be32_at(DATA) == 30 && be32_at(DATA + 4) == 31 && area[DATA - 1] == DATA - 1 && area[DATA + 8] == DATA + 8;
	 }},
	// NB 12 from r31: r31, then r0 and r1.
	{"lswi r31,r4,12", 0x7fe464aa, 1, nullptr,
	 [](const trap_frame &f, const arch_thread_state &) {
		 return f.gpr[31] == be32_at(DATA) && f.gpr[0] == be32_at(DATA + 4) && f.gpr[1] == be32_at(DATA + 8);
	 }},
	{"stswx r5, XER 6", 0x7ca4552a, 1, [](trap_frame &f, arch_thread_state &) { f.xer = 6; },
	 [](const trap_frame &, const arch_thread_state &) {
		 // Six bytes are the whole of r5 (00 00 00 05) and the top two of r6 (00 00); offset 0x47
		 // stays untouched.
		 return be32_at(DATA) == 5 && area[DATA + 4] == 0 && area[DATA + 5] == 0 && area[DATA + 6] == DATA + 6;
	 }},
	{"evldd r5", 0x10a40301, 1, nullptr,
	 [](const trap_frame &f, const arch_thread_state &t) {
		 return t.spe_high[5] == be32_at(DATA) && f.gpr[5] == be32_at(DATA + 4);
	 }},
	{"evstdd r6", 0x10c40321, 1, [](trap_frame &, arch_thread_state &t) { t.spe_high[6] = 0xa1a2a3a4; },
	 [](const trap_frame &, const arch_thread_state &) { return be32_at(DATA) == 0xa1a2a3a4 && be32_at(DATA + 4) == 6; }},
	{"evlwhos r7", 0x10e40317, 1, [](trap_frame &, arch_thread_state &) { area[DATA] = 0x80; },
	 [](const trap_frame &f, const arch_thread_state &t) {
		 // Each halfword is sign-extended: 0x8042 becomes 0xffff8042 in the high half, 0x4344
		 // becomes 0x00004344 in the low one. The 0x80 from setup is what makes the extension
		 // visible.
		 return t.spe_high[7] == (0xffff0000u | (u32)0x80 << 8 | (DATA + 1)) &&
			f.gpr[7] == ((u32)(DATA + 2) << 8 | (DATA + 3));
	 }},
	{"lfdu f2,1(r4)", 0xcc440001, 1, nullptr,
	 [](const trap_frame &f, const arch_thread_state &t) {
		 // The frame's r4 holds 4, so the updated base has to come from DEAR and not from r4 + 1.
		 return t.fp_regs[2] == ((u64)be32_at(DATA) << 32 | be32_at(DATA + 4)) && f.gpr[4] == f.dear;
	 }},
	{"dcbz r0,r4", 0x7c0027ec, 1, nullptr,
	 [](const trap_frame &, const arch_thread_state &) {
		 // The whole 32-byte block around offset 0x41 is cleared, 0x40 to 0x5f, which needs uarea
		 // to start on a 32-byte boundary.
		 for (unsigned i = 0; i < sizeof(area); i++)
			 if (area[i] != ((i >= 0x40 && i < 0x60) ? 0 : (u8)i))
				 return false;
		 return true;
	 }},
	{"lwarx r3 (not emulated)", 0x7c64282c, 0, nullptr, nullptr},
	{"lfs f1 (not emulated)", 0xc0240001, 0, nullptr, nullptr},
	{"lmw r28 unmapped", 0xbb840001, -EFAULT, [](trap_frame &f, arch_thread_state &) { f.dear = UNMAPPED; }, nullptr},
	{"evldd r5 unmapped", 0x10a40301, -EFAULT, [](trap_frame &f, arch_thread_state &) { f.dear = UNMAPPED; }, nullptr},
	{"evaddw (no SPE load or store)", 0x10a42a00, -EINVAL, nullptr, nullptr},
};

int align_fixups(void)
{
	user_scratch mem(PAGE_SIZE);
	auto *uarea = (u8 __user *)mem.take(sizeof(area));
	auto *uinsn = (u32 __user *)mem.take(sizeof(insn_word));
	if (!uarea || !uinsn)
		return mem.error() ? mem.error() : -ENOMEM;
	// fix_alignment is handed only the frame; the upper SPE halves and the floating-point
	// registers are checked in the running task's thread state.
	struct arch_thread_state &t = current->thread;
	int failed = 0;
	for (const auto &c : cases) {
		for (unsigned i = 0; i < sizeof(area); i++)
			area[i] = (u8)i;
		struct trap_frame f = {};
		for (u32 r = 0; r < 32; r++) {
			f.gpr[r] = r;
			t.spe_high[r] = 0x100 + r;
			t.fp_regs[r] = r;
		}
		insn_word = c.word;
		f.msr = MSR_PR | MSR_EE;
		f.nip = (u32)(unsigned long)uinsn;
		f.trap = 0x600;
		f.dear = (u32)(unsigned long)&uarea[DATA];
		if (c.setup)
			c.setup(f, t);
		// Taken after setup, so that its own changes don't count as damage.
		struct trap_frame before = f;
		u32 high_before[32];
		memcpy(high_before, t.spe_high, sizeof(high_before));
		if (mem.set(uarea, area, sizeof(area)) || mem.set(uinsn, &insn_word, sizeof(insn_word)))
			return -EFAULT;
		int r = fix_alignment(&f);
		if (mem.get(area, uarea, sizeof(area)))
			return -EFAULT;
		// The instruction pointer must stay put even when the access was emulated.
		bool ok = r == c.result && f.nip == before.nip;
		if (ok && c.check)
			ok = c.check(f, t);
		// Anything not emulated leaves every register as it was.
		if (ok && r != 1)
			ok = !memcmp(&f, &before, sizeof(f)) && !memcmp(high_before, t.spe_high, sizeof(high_before));
		// A failed case is logged and the loop goes on, so one run names each mismatch; a failed
		// copy to or from user memory ends the run at once.
		if (!ok) {
			printk(KERN_INFO "align_fixups: %s: result %d (want %d)\n", c.name, r, c.result);
			failed++;
		}
	}
	return failed ? -EINVAL : 0;
}
KTEST(align_fixups);

} // namespace
