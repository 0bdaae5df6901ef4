// include/orvane/irqflags.h: interrupt enable state and its scoped guard.
#pragma once
#include <asm/irqflags.h>

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define local_save_flags(flags) ((flags) = arch_local_save_flags())
#define irqs_disabled() arch_irqs_disabled_flags(arch_local_save_flags())

// Interrupts off for a scope; the previous state comes back on every path.
struct irqsave_scope {
	unsigned long flags;
	irqsave_scope() : flags(arch_local_irq_save()) {}
	~irqsave_scope() { arch_local_irq_restore(flags); }
	irqsave_scope(const irqsave_scope &) = delete;
	irqsave_scope &operator=(const irqsave_scope &) = delete;
};
