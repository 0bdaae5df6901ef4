// asm/irqflags.h (host): a simulated MSR[EE] bit in a process-wide word.
#pragma once

// Saving returns the whole word, but restoring takes back only bit 0x8000, so other bits changed
// in between stay. Nested sections must unwind in reverse order, so that an inner restore leaves
// interrupts disabled.
extern "C" unsigned long host_msr;

static inline unsigned long arch_local_save_flags(void) { return host_msr; }
static inline unsigned long arch_local_irq_save(void)
{
	unsigned long f = host_msr;
	host_msr &= ~0x8000UL;
	return f;
}
static inline void arch_local_irq_restore(unsigned long flags) { host_msr = (host_msr & ~0x8000UL) | (flags & 0x8000UL); }
static inline void arch_local_irq_disable(void) { host_msr &= ~0x8000UL; }
static inline void arch_local_irq_enable(void) { host_msr |= 0x8000UL; }
static inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & 0x8000); }
