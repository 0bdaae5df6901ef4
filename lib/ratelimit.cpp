// lib/ratelimit.cpp: message rate limiting by fixed windows of ticks.
#include <orvane/ratelimit.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/string.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/random.h>
#include <orvane/softlockup.h>
#include <orvane/jiffies.h>
#include <orvane/gfp.h>

extern "C" int __ratelimit(struct ratelimit_window *rs)
{
	if (!rs->interval)
		return 1;

	// Whoever holds the window is printing already; dropping this message
	// quietly beats spinning in what may be an interrupt handler.
	unsigned long flags;
	local_irq_save(flags);
	if (!spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		return 0;
	}

	u32 now = (u32)jiffies;
	if (!rs->begin)
		rs->begin = now;
	if ((s32)(rs->begin + (u32)rs->interval - now) < 0) {
		if (rs->missed)
			printk(KERN_DEBUG "%s: %d callbacks suppressed\n", "__ratelimit", rs->missed);
		rs->begin = 0;
		rs->printed = 0;
		rs->missed = 0;
	}
	int ret;
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	spin_unlock_irqrestore(&rs->lock, flags);
	return ret;
}
EXPORT_SYMBOL(__ratelimit);
