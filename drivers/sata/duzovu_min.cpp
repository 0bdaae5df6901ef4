// Until the host layer lands: its microsecond delay, which the core's
// waits run on.
#include "mv_core.h"
#include <asm/time.h>

extern "C" void mv_os_delay_us(void *, u32 us)
{
	// The platform delay is never asked for more than 1000 us at once.
	for (; us >= 1000; us -= 1000)
		udelay(1000);
	if (us)
		udelay(us);
}
