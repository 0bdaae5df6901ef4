// Record offsets and sizes for the assembly code. Each DEFINE becomes a
// "->NAME value" marker in the compiler's output that the build turns into
// asm/asm-offsets.h, so no offset is ever typed twice.
#include <orvane/types.h>
#include <asm/processor.h>

#define DEFINE(sym, val) __asm__ __volatile__(".ascii \"->" #sym " %0\"" ::"i"(val))
#define OFFSET(sym, str, mem) DEFINE(sym, __builtin_offsetof(struct str, mem))

extern "C" void asm_offsets(void)
{
	DEFINE(ASM_OFFSETS_PRESENT, 1);

	// TLB-miss handlers (arch/powerpc/mm).
	OFFSET(MMU_THREAD_SCRATCH, arch_thread_state, scratch);
	OFFSET(MMU_THREAD_PGDIR, arch_thread_state, pgdir);
}
