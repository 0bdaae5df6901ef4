// include/orvane/watchdog.h: the Book-E watchdog driver as the trap code
// sees it.
#pragma once

extern "C" {
struct trap_frame;

// The driver's report when the watchdog exception is taken.
void booke_wdt_exception_report(struct trap_frame *f);
}
