// What the interrupt core calls in subsystems the image does not have yet:
// the entropy pool and the spurious-interrupt detector. Each is weak so the
// real one replaces it. Target image only: the host tests link fakes.
#ifdef ORVANE_TARGET
#include <orvane/irqdesc.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/compiler.h>
#include "services.h"

extern "C" {

__weak void irq_entropy_event(unsigned int) {}

__weak int noirqdebug;
__weak void irq_note_result(unsigned int, struct irq_desc *, irqreturn_t) {}
}
#endif
