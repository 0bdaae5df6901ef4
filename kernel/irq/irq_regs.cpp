// The frame of the interrupt being handled, set by the architecture's
// entry for the tick's and the scheduler's reports.
#include <orvane/irq_regs.h>

extern "C" {
struct trap_frame *__irq_regs;
}
