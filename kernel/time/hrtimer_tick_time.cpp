// kernel/time/hrtimer_tick_time.cpp: the last tick's wall time for the
// low-resolution expiry of the timer queue, from the time keeping's own
// record. The host tests of the queue drive a fake clock instead.
#include <orvane/timekeeping.h>


void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *to_mono)
{
	struct timespec w, m;
	time_read_consistent([&] {
		w = wall_time;
		m = wall_to_mono;
	});
	*wall = ktime_set(w.tv_sec, w.tv_nsec);
	*to_mono = ktime_set(m.tv_sec, m.tv_nsec);
}
