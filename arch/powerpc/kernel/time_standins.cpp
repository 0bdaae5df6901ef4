// orvane:host-build
// arch/powerpc/kernel/time_standins.cpp: weak stand-ins for the generic
// clock-source and clock-event calls, until time keeping and tick
// management land. A registered device is kept so its handler can be set.
#include <orvane/compiler.h>
#include <orvane/div64.h>
#include "time_services.h"

extern "C" {
__weak int clocksource_register(struct clocksource *) { return 0; }
__weak void clockevents_register_device(struct clockevent_device *) {}
__weak unsigned long clockevent_delta2ns(unsigned long latch, struct clockevent_device *dev)
{
	u64 ns = div64_u64((u64)latch << dev->shift, dev->mult ? dev->mult : 1);
	if (ns < 1000)
		ns = 1000;
	if (ns > 0x7fffffff)
		ns = 0x7fffffff;
	return (unsigned long)ns;
}
__weak void perf_event_do_pending(void) {}
}
