// include/orvane/smp.h: calls run on another processor.
#pragma once

extern "C" {
// Runs fn(arg) on the processor, with interrupts off; 0 or an error.
int smp_call_function_single(int cpu, void (*fn)(void *), void *arg, int wait);
}
