// The wall clock the timers take at the tick, for programs whose clock
// stands still.
#include <cstring>

struct ktime;

void hrtimer_tick_time_snapshot(ktime *wall, ktime *wall_to_mono)
{
	std::memset(wall, 0, 8);
	std::memset(wall_to_mono, 0, 8);
}
