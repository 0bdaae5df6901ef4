// No per-zone statistics: kernel stacks are not counted.
#include <orvane/mm.h>

extern "C" void zone_kernel_stack_count(void *, int) {}
