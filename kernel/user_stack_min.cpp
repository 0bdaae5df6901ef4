// No user call-chain walker yet: the fatal-signal report names no frames.
#include <orvane/kernel.h>

extern "C" void user_stack_trace_print(struct trap_frame *) {}
