// kernel/time/hrtimer_services.h: the time-keeping calls the
// timer queue makes, declared here until their owners' headers exist
// (kernel/time/hrtimer_standins.cpp stands in for them meanwhile).
#pragma once
#include <orvane/ktime.h>

extern "C" {
ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
// Monotonic now; *offset gets what turns it into wall time.
ktime_t ktime_get_with_realtime_offset(ktime_t *offset);
}

// The last tick's wall time and wall-to-monotonic offset, read under the
// time-keeping sequence lock.
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono);
