// No /proc/irq directories.
#include <orvane/irq.h>

extern "C" void irq_proc_setup(void) {}
