// orvane:host-build
// The "exception-trace" switch: when set, user faults that end a task
// unhandled and bad signal frames are reported (its sysctl entry is in
// traps_sysctl.cpp).
#include <asm/traps.h>

extern "C" {
int exception_trace_enabled = 0;
}
