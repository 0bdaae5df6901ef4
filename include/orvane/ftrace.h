// include/orvane/ftrace.h: the function tracer. Optional: a weak reference
// that reads null in an image without it.
#pragma once
#include <orvane/compiler.h>

extern "C" {
// Stops tracing, so the trace shows what led up to now.
__weak void tracing_off(void);
}
