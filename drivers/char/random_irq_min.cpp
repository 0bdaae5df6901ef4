// Interrupt timings are not collected: there is no entropy pool.
#include <orvane/random.h>

extern "C" void irq_entropy_event(unsigned int) {}
