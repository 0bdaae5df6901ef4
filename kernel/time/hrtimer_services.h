// kernel/time/hrtimer_services.h: what the timer queue reads of the time
// keeping beyond its public readers.
#pragma once
#include <orvane/ktime.h>
#include <orvane/timekeeping.h>

// The last tick's wall time and wall-to-monotonic offset, read under the
// time-keeping sequence lock.
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono);
