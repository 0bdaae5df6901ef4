// orvane:host-build
// arch/powerpc/kernel/time_standins.cpp: weak stand-ins for the clock-source
// clock-event and performance-event calls, until their subsystems land.
#include <orvane/compiler.h>
#include <orvane/clockchips.h>
#include <orvane/div64.h>
#include "time_services.h"

extern "C" {
__weak int clocksource_register(struct clocksource *) { return 0; }
__weak void perf_event_do_pending(void) {}
__weak void clockevents_register_device(struct clockevent_device *) {}
__weak u32 clockevent_delta2ns(u32 cycles, struct clockevent_device *dev)
{
	u64 ns = div64_u64((u64)cycles << dev->shift, dev->mult ? dev->mult : 1);
	if (ns < 1000)
		ns = 1000;
	return ns > 0x7fffffff ? 0x7fffffff : (u32)ns;
}
}
