// include/orvane/irqreturn.h: what an interrupt handler answers; the answers
// of a line's actions are OR-ed.
#pragma once

extern "C" typedef int irqreturn_t;

#define IRQ_NONE 0
#define IRQ_HANDLED 1
#define IRQ_WAKE_THREAD 2
