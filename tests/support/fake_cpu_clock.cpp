// The scheduler clock for programs without the scheduler: it reads what
// the test set (fake_cpu_clock_ns).
#include "fake_printk.h"
#include <orvane/types.h>

extern "C" {
u64 cpu_clock(int) { return (u64)fake_cpu_clock_ns; }
}
