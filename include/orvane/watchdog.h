// include/orvane/watchdog.h: the Book-E watchdog driver and the common
// watchdog device interface.
#pragma once
#include <orvane/types.h>

#define WATCHDOG_MINOR 130
#define WDT_PERIOD_DEFAULT 33
// The period names a timebase bit through the 6-bit selector 64 - period:
// only 1..64 fit it.
#define WDT_PERIOD_MIN 1
#define WDT_PERIOD_MAX 64

#include <orvane/abi/watchdog.h>

extern "C" {
struct trap_frame;

extern u32 booke_wdt_enabled;
extern u32 wdt_period;
extern struct trap_frame *vesk_booke_wdt_register_struct;
extern u32 vesk_booke_wdt_sprn_spr3;

// The driver's report when the watchdog exception is taken: the crash
// hook's result at a time hog, else 0.
int booke_wdt_exception_report(struct trap_frame *f);
// tcr with the time-base bit selector of period in WP and WPEXT.
u32 booke_wdt_tcr_period(u32 tcr, u32 period);
int booke_wdt_init(void);
void booke_wdt_exit(void);
}
