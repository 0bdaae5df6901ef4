// include/orvane/cpumask.h: sets of processors, one bit each. There is one
// processor, but the sets keep the shape callers and user space expect.
#pragma once
#include <orvane/types.h>

extern "C" {
struct cpumask {
	unsigned long bits[1];
};
typedef struct cpumask cpumask_t;
}
