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

// The common watchdog ioctls in their PowerPC encoding.
#define WDIOC_GETSUPPORT 0x40285700u
#define WDIOC_GETSTATUS 0x40045701u
#define WDIOC_GETBOOTSTATUS 0x40045702u
#define WDIOC_SETOPTIONS 0x40045704u
#define WDIOC_KEEPALIVE 0x40045705u
#define WDIOC_SETTIMEOUT 0xC0045706u
#define WDIOC_GETTIMEOUT 0x40045707u

#define WDIOF_SETTIMEOUT 0x0080u
#define WDIOF_KEEPALIVEPING 0x8000u
#define WDIOS_ENABLECARD 2

extern "C" {
struct trap_frame;

// What the get-support ioctl hands out, 40 bytes.
struct watchdog_info {
	u32 options;
	u32 firmware_version;
	u8 identity[32];
};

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
