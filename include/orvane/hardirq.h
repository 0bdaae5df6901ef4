// include/orvane/hardirq.h: which context the processor is running in.
// Declarations only, until the interrupt core provides them.
#pragma once

extern "C" {
// Inside a hardware-interrupt handler.
bool in_irq(void);
// Inside softirq processing, or with bottom halves disabled.
bool in_softirq(void);
}
