// No spurious-interrupt detector: results are not looked at.
#include <orvane/irqdesc.h>

extern "C" {
int noirqdebug;
void irq_note_result(unsigned int, struct irq_desc *, irqreturn_t) {}
}
