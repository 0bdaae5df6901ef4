// kernel/time/timekeeping_standins.cpp: the neighbours the time keeping
// calls that the image does not have yet (vDSO page, NTP, persistent
// clock, file systems, capabilities, system devices). Each is weak so the
// real one replaces it. Target image only: the host tests link fakes.
#ifdef ORVANE_TARGET
#include <orvane/compiler.h>
#include <orvane/time.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <asm/thread_info.h>
#include "timekeeping_services.h"

extern "C" {

// Only a caller with the capability may set the time; until credentials
// exist the one kernel context holds it.
__weak int security_settime_check(void) { return 0; }

__weak void syscall_return_never_error(void)
{
	unsigned long sp;
	asm volatile("mr %0, 1" : "=r"(sp));
	__atomic_fetch_or(&stack_info_of(sp)->work_flags, TIF_NOERROR, __ATOMIC_RELAXED);
}

__weak void vdso_update_timezone(void) {}
__weak void vdso_update_timekeeping(const struct timespec *, struct clocksource *, u32) {}
__weak void persistent_clock_read(struct timespec *ts) { *ts = timespec{0, 0}; }

__weak int adjtimex_apply(struct timex *) { return -ENOSYS; }
__weak void ntp_reset(void) {}
__weak void ntp_boot_init(void) {}
// Without NTP every tick is the nominal millisecond.
__weak u64 ntp_tick_length_get(void) { return (u64)NSEC_PER_MSEC << 32; }
__weak int ntp_second_tick(u32) { return 0; }
__weak void notify_cmos_timer(void) {}

__weak int sysdev_class_device_register(const char *) { return 0; }
__weak int sysdev_attribute_create(const char *, const char *, u32) { return 0; }
}
#endif
