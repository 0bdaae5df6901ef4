// orvane:host-build
// The address-space randomisation helpers of exec, apart from the thread
// checks: a program that asks for a wait address then needs neither the
// random source nor the address space.
#include <orvane/types.h>
#include <orvane/sched.h>
#include <asm/page.h>
#include <orvane/fs.h>
#include <orvane/random.h>
#include <orvane/mm.h>
#include <orvane/personality.h>
#include <orvane/signal.h>

// Addresses of this core are 32 bits: an offset that would wrap leaves the
// base as it is.
static unsigned long randomize_above(unsigned long base)
{
	u32 b = (u32)base;
	u32 rnd = (random_u32_hashed() << 12) & 0x7ff000u;
	u32 ret = (u32)PAGE_ALIGN((u64)b + rnd);
	return ret < b ? b : ret;
}

extern "C" unsigned long elf_randomize_dyn_base(unsigned long base) { return randomize_above(base); }

extern "C" unsigned long mm_randomize_brk(struct mm_struct *mm) { return randomize_above(mm_program_break(mm)); }

extern "C" unsigned long stack_pointer_randomize_align(unsigned long sp)
{
	if (!(current->inherited.personality_word & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= random_u32_hashed() & 4095u;
	return sp & ~0xful;
}
