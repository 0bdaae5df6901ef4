// orvane:host-build
// The "exception-trace" switch before its sysctl entry exists: off.
#include <asm/traps.h>

extern "C" int exception_trace_enabled = 0;
