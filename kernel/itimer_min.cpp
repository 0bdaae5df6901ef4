// No interval timers: the real-time timer never arms, so its expiry sends
// nothing.
#include <orvane/sched_signal.h>

extern "C" enum hrtimer_restart itimer_real_expire(struct hrtimer *) { return HRTIMER_NORESTART; }
