// include/orvane/ratelimit.h: at most `burst` messages per `interval` ticks.
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * 1000)
#define DEFAULT_RATELIMIT_BURST 10

extern "C" {
struct ratelimit_window {
	spinlock_t lock;
	int interval; // ticks; 0 = no limit
	int burst;    // messages allowed per window
	int printed;
	int missed;
	unsigned begin; // tick count at the window start; 0 = not started
};

// 1 when the caller may print, 0 when the message is suppressed.
int __ratelimit(struct ratelimit_window *rs);
}

#define DEFINE_RATELIMIT_WINDOW(name, interval_init, burst_init) \
	struct ratelimit_window name = { __SPIN_LOCK_UNLOCKED(name.lock), (interval_init), (burst_init), 0, 0, 0 }
