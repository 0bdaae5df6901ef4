// kernel/time/timekeeping_services.h: what the time values, clock sources
// and time keeping call in subsystems that have no header of their own yet
// (the vDSO page, NTP, the persistent clock, capabilities,
// the system-call return path, system devices). timekeeping_standins.cpp
// stands in for them in the image; the host tests link fakes.
#pragma once
#include <orvane/types.h>

struct timespec;
struct timex;
struct clocksource;

extern "C" {
// The capability to set the time: 0 or -EPERM.
int security_settime_check(void);
// Tells the return path that a large result is not an error number.
void syscall_return_never_error(void);

void vdso_update_timezone(void);
void vdso_update_timekeeping(const struct timespec *wall, struct clocksource *cs, u32 mult);
void persistent_clock_read(struct timespec *ts);

// The adjustment record, as user space lays it out.
#define TIMEX_RECORD_SIZE 128
int adjtimex_apply(struct timex *txc);
void ntp_reset(void);
void ntp_boot_init(void);
u64 ntp_tick_length_get(void);
int ntp_second_tick(u32 secs);
void notify_cmos_timer(void);

void touch_softlockup_watchdog(void);

// The "timekeeping" and "clocksource" system-device classes: register the
// class and device 0 (and its attribute files); 0 or the first error.
int sysdev_class_device_register(const char *cls);
int sysdev_attribute_create(const char *cls, const char *name, u32 mode);
}
