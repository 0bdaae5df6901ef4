// Host stand-ins for the e500 MMU contexts that address-space code calls,
// for programs that do not link the e500 MMU code.
#include <cstdlib>
#include <orvane/types.h>
#include <asm/mmu.h>

extern "C" {
struct task_struct;

void mmu_context_release(mm_context_t *mm) { mm->id = MMU_NO_CONTEXT; }
void mmu_context_oops_release(void) {}
}
