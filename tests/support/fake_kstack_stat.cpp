// Host stand-in for the zone statistics of kernel stacks, for programs
// without the zones: stacks are not counted.
#include <orvane/mm.h>

extern "C" void zone_kernel_stack_count(void *, int) {}
