// The host has no FP or SPE unit holding a task's registers: the thread
// state is always current, a write-back only counts, and there is no
// ownership to drop. Nor has it a data-breakpoint register: a load is
// recorded.
#include "fake_fpu_state.h"

extern "C" {
struct task_struct;

unsigned fake_fp_state_syncs;
unsigned fake_spe_state_syncs;

void fp_state_sync(struct task_struct *) { fake_fp_state_syncs++; }
void spe_state_sync(struct task_struct *) { fake_spe_state_syncs++; }
void discard_lazy_state(void) {}
// Nothing of the processor is loaded for a task here: exec has no live
// state or breakpoint register to clear.
void arch_thread_flush_on_exec(void) {}

unsigned fake_dabr_loads;
unsigned long fake_last_dabr = ~0ul;
int dabr_load(unsigned long dabr)
{
	fake_dabr_loads++;
	fake_last_dabr = dabr;
	return 0;
}
}
