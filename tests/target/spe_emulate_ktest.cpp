// The SPE special-case emulation and the round fix-up on the board, over
// the tables the host test runs (tests/math_emu/spe_cases.h, from the host
// generator). The
// board's SPE model finishes these cases itself without trapping, so the
// check hands spe_fp_emulate each instruction word and its operands in a
// frame of its own, the word in user memory, as the data exception would.
#include <orvane/types.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/mm.h>
#include <orvane/sched.h>
#include <asm/emulators.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/trap-hw.h>
#include "user_scratch.h"
#include "../math_emu/spe_cases.h"

extern "C" int spe_emulate_cases(void);

int spe_emulate_cases(void)
{
	user_scratch mem(PAGE_SIZE);
	auto *word = (u32 __user *)mem.take(sizeof(u32));
	if (!word)
		return mem.error() ? mem.error() : -ENOMEM;
	struct arch_thread_state *t = &current->thread;
	u32 saved_spefscr = trap_hw_spefscr();
	unsigned failures = 0, n = 0;
	for (const auto &c : spe_cases) {
		struct trap_frame f;
		memset(&f, 0, sizeof(f));
		f.msr = 0x4000;
		if (mem.set(word, &c.word, sizeof(u32)))
			return -EFAULT;
		f.nip = (u32)(unsigned long)word;
		t->spe_high[5] = (u32)(c.d >> 32);
		f.gpr[5] = (u32)c.d;
		t->spe_high[6] = (u32)(c.a >> 32);
		f.gpr[6] = (u32)c.a;
		t->spe_high[7] = (u32)(c.b >> 32);
		f.gpr[7] = (u32)c.b;
		trap_hw_spefscr_write(c.mode | 0x003e0000);
		int rc = spe_fp_emulate(&f);
		u64 d = ((u64)t->spe_high[5] << 32) | f.gpr[5];
		u32 spefscr = trap_hw_spefscr();
		bool ok = rc == 0 && spefscr == (c.mode | c.sticky) && t->spe_status == spefscr;
		ok = ok && (c.crf >= 0 ? ((f.cr >> 16) & 0xf) == (u32)c.crf && d == c.d : d == c.result);
		n++;
		if (!ok && ++failures <= 10)
			printk("spe_emulate_cases: %s mode %u a=%016llx b=%016llx: rc %d got %016llx spefscr %08x cr %08x, want %016llx sticky %08x\n",
			       c.name, c.mode, (unsigned long long)c.a, (unsigned long long)c.b, rc,
			       (unsigned long long)d, spefscr, f.cr, (unsigned long long)c.result, c.sticky);
	}
	for (const auto &c : spe_round_cases) {
		struct trap_frame f;
		memset(&f, 0, sizeof(f));
		if (mem.set(word, &c.word, sizeof(u32)))
			return -EFAULT;
		f.nip = (u32)(unsigned long)word;
		t->spe_high[5] = (u32)(c.d >> 32);
		f.gpr[5] = (u32)c.d;
		trap_hw_spefscr_write(c.mode);
		int rc = spe_round_fixup(&f);
		u64 d = ((u64)t->spe_high[5] << 32) | f.gpr[5];
		n++;
		if ((rc != 0 || d != c.result) && ++failures <= 10)
			printk("spe_emulate_cases: round %s mode %u d=%016llx: rc %d got %016llx, want %016llx\n", c.name,
			       c.mode, (unsigned long long)c.d, rc, (unsigned long long)d, (unsigned long long)c.result);
	}
	trap_hw_spefscr_write(saved_spefscr);
	memset(t->spe_high, 0, sizeof(t->spe_high));
	t->spe_status = saved_spefscr;
	printk("spe_emulate_cases: %u cases, %u failures\n", n, failures);
	return failures ? -1 : 0;
}
KTEST(spe_emulate_cases);
