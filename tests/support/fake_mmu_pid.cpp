// The e500's PID register (head.S, board only): the context code's
// writes are recorded.
#include <asm/mmu_context.h>

extern "C" {
unsigned long fake_mmu_pid;
void mmu_set_pid(unsigned long pid) { fake_mmu_pid = pid; }
}
