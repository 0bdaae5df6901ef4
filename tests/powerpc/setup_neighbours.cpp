// What setup_arch calls of the MMU code, for the set-up tests of this
// program: the real context set-up needs the e500's PID register (its own
// tests run in test_ppc_mm).
extern "C" {
unsigned mmu_context_setup_calls;
void mmu_context_setup(void) { mmu_context_setup_calls++; }
}
