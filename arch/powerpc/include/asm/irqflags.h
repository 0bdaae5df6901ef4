// asm/irqflags.h (powerpc): the saved flags are the whole MSR; restoring
// writes back only MSR[EE].
#pragma once

static inline unsigned long arch_local_save_flags(void)
{
	unsigned long msr;
	__asm__ __volatile__("mfmsr %0" : "=r"(msr));
	return msr;
}
static inline unsigned long arch_local_irq_save(void)
{
	unsigned long msr = arch_local_save_flags();
	__asm__ __volatile__("wrteei 0" ::: "memory");
	return msr;
}
static inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ __volatile__("wrtee %0" ::"r"(flags) : "memory");
}
static inline void arch_local_irq_disable(void) { __asm__ __volatile__("wrteei 0" ::: "memory"); }
static inline void arch_local_irq_enable(void) { __asm__ __volatile__("wrteei 1" ::: "memory"); }
static inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & 0x8000); }
