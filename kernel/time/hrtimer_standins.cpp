// kernel/time/hrtimer_standins.cpp: weak stand-ins for the time-keeping
// and tick calls of the timer queue, until those subsystems land. With no
// clock yet, time stands at zero and no tick device can be programmed.
#ifdef ORVANE_TARGET
#include <orvane/compiler.h>
#include <orvane/tick.h>
#include "hrtimer_services.h"

extern "C" {
__weak ktime_t ktime_get(void) { return ktime_t{0, 0}; }
__weak ktime_t ktime_get_real(void) { return ktime_t{0, 0}; }
__weak ktime_t ktime_get_with_realtime_offset(ktime_t *offset)
{
	*offset = ktime_t{0, 0};
	return ktime_t{0, 0};
}

// Until tick management lands: no tick device, so nothing can be programmed.
__weak int tick_program_next(ktime, int) { return -19; }
__weak int tick_oneshot_change_check(int) { return 0; }
__weak int tick_highres_init(void) { return -19; }
__weak void tick_sched_timer_setup(void) {}
__weak struct tick_device *tick_device_get(int) { return nullptr; }
}

__weak void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono)
{
	*wall = ktime_get_real();
	*wall_to_mono = ktime_sub(ktime_get(), *wall);
}
#endif
