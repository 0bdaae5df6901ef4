// The spurious-interrupt detector's side, recording what the flow handlers
// hand it, for tests of the flow handlers themselves.
#include "fake_irq_chip.h"
#include <orvane/irqdesc.h>

extern "C" {
int noirqdebug;
void irq_note_result(unsigned int, struct irq_desc *, irqreturn_t result) { fake_chip.noted.push_back(result); }
}
