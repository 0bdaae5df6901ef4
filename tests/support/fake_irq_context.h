// fake_irq_context.h: controls of the host stand-ins for in_irq, in_softirq
// and _cond_resched.
#pragma once

extern bool fake_in_irq, fake_in_softirq;
extern int fake_cond_resched_calls;
