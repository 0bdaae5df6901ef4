// The timer core's tick calls and the clock, for programs that do not link
// the real ones: the tick calls are counted and time stands still.
#include "fake_time_services.h"

struct ktime_words {
	int32_t sec, nsec;
};

extern "C" {
void hrtimer_lowres_expire(void) { fake_tick.lowres_expire++; }
void hrtimer_softirq_check_highres(void) { fake_tick.check_highres++; }
ktime_words ktime_get(void) { return {0, 0}; }
ktime_words ktime_get_real(void) { return {0, 0}; }
ktime_words ktime_get_with_realtime_offset(ktime_words *offset)
{
	*offset = {0, 0};
	return {0, 0};
}
}
