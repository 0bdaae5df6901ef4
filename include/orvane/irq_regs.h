// include/orvane/irq_regs.h: the frame of the interrupt being handled.
#pragma once

extern "C" {
struct trap_frame;

// The interrupted frame while an interrupt is handled, else null.
extern struct trap_frame *__irq_regs;
}
