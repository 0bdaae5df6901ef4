// Interrupt timing for the entropy pool, which the host has not: dropped.

extern "C" {
void irq_entropy_event(unsigned int) {}
void irq_entropy_state_alloc(unsigned int) {}
}
