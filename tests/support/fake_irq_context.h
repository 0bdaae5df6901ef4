// fake_irq_context.h: interrupt context for host tests. Setting a flag
// enters or leaves that context in the preemption count the kernel's
// in_irq() and in_softirq() read.
#pragma once
#include <orvane/types.h>

struct fake_context_flag {
	s32 bits; // the count's share for this context
	bool on;
	fake_context_flag &operator=(bool v);
	operator bool() const { return on; }
};
extern fake_context_flag fake_in_irq, fake_in_softirq;
extern int fake_cond_resched_calls;
