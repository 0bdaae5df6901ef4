// The host has no FP or SPE unit holding a task's registers: the thread
// state is always current, a write-back only counts, and there is no
// ownership to drop.
#include "fake_fpu_state.h"

extern "C" {
struct task_struct;

unsigned fake_fp_state_syncs;
unsigned fake_spe_state_syncs;

void fp_state_sync(struct task_struct *) { fake_fp_state_syncs++; }
void spe_state_sync(struct task_struct *) { fake_spe_state_syncs++; }
void discard_lazy_state(void) {}
}
