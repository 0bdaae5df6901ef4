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

extern "C" {
extern const struct cpumask *const cpu_possible_mask;
extern const struct cpumask *const cpu_online_mask;
extern const struct cpumask *const cpu_present_mask;
extern const struct cpumask *const cpu_active_mask;
// Set (nonzero) or clear the processor's bit.
void cpumask_possible_update(unsigned int cpu, int set);
void cpumask_present_update(unsigned int cpu, int set);
void cpumask_online_update(unsigned int cpu, int set);
void cpumask_active_update(unsigned int cpu, int set);
void cpumask_present_init(const struct cpumask *src);
void cpumask_possible_init(const struct cpumask *src);
void cpumask_online_init(const struct cpumask *src);
}

static inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *m)
{
	return cpu < 32 && (m->bits[0] >> cpu) & 1;
}
