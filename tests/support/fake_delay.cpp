// Host stand-in for the time base's busy wait: each call is one tick that
// a test may spend on releasing what the waiter waits for. Without such a
// hook a long wait is a lock nobody can release, and fails the test.
#include "fake_delay.h"
#include <cstdio>
#include <cstdlib>

extern "C" {
// A thousand tries per lock-up pass.
unsigned long loops_per_jiffy = 1;
}

unsigned long fake_delay_calls;
std::function<void()> fake_delay_hook;

extern "C" void __delay(unsigned long)
{
	fake_delay_calls++;
	if (fake_delay_hook) {
		fake_delay_hook();
		return;
	}
	if (fake_delay_calls > 1000000) {
		std::fprintf(stderr, "fake __delay: waiting for a lock nobody can release\n");
		std::abort();
	}
}

// The printk delay's microsecond wait: one busy-wait tick.
extern "C" void udelay(unsigned long) { __delay(1); }
