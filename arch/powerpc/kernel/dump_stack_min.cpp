// No stack walker: a dump prints nothing.
#include <orvane/kernel.h>

extern "C" void dump_stack(void) {}
