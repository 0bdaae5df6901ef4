// Host stand-in for the processor masks, for programs that do not link the
// scheduler core: processor 0 is possible, present and online, as on the
// board once it has booted.
#include "kheaders_prep.h"
#include <orvane/cpumask.h>

static struct cpumask fake_cpu0 = {{1ul}};

extern "C" {
const struct cpumask *const cpu_possible_mask = &fake_cpu0;
const struct cpumask *const cpu_online_mask = &fake_cpu0;
const struct cpumask *const cpu_present_mask = &fake_cpu0;
}
