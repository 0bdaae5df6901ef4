// Host stand-ins for the vDSO page, NTP, the persistent clock and the
// capability check, recording what time keeping asked.
#include "fake_timekeeping.h"
#include <cstring>

// One record holds both the answers a test sets and the counts the calls leave behind, so state
// carries over between tests until it is reset.
fake_tk_state fake_tk;

void fake_timekeeping_reset()
{
	std::memset(&fake_tk, 0, sizeof(fake_tk));
}

struct timespec_k {
	int32_t tv_sec, tv_nsec;
};

extern "C" {
int security_settime_check(void) { return fake_tk.settime_err; }
void syscall_return_never_error(void) { fake_tk.never_error_marks++; }
void vdso_update_timezone(void) { fake_tk.vdso_tz_updates++; }
void vdso_update_timekeeping(const void *, void *, uint32_t) { fake_tk.vdso_tk_updates++; }
void persistent_clock_read(timespec_k *ts)
{
	ts->tv_sec = (int32_t)fake_tk.persistent_sec;
	ts->tv_nsec = (int32_t)fake_tk.persistent_nsec;
}
int persistent_clock_write(const timespec_k *)
{
	// Counted before the result is chosen, so a failing write counts too; the time passed in is
	// ignored.
	fake_tk.persistent_writes++;
	return fake_tk.persistent_write_err;
}
int adjtimex_apply(void *)
{
	fake_tk.adjtimex_calls++;
	return fake_tk.adjtimex_ret;
}
void ntp_reset(void) { fake_tk.ntp_resets++; }
void ntp_boot_init(void) { fake_tk.ntp_boot_inits++; }
uint64_t ntp_tick_length_get(void)
{
	// Nanoseconds sit above 32 fraction bits, so the default is 1000000 ns; without the cast the
	// shift would overflow an int.
	return fake_tk.tick_length ? fake_tk.tick_length : (uint64_t)1000000 << 32;
}
int ntp_second_tick(uint32_t secs)
{
	fake_tk.second_ticks++;
	// Only an exact match fires, and clearing leap makes it one-shot: with leap -1 at 100, the
	// first call for 100 returns -1, a repeat 0.
	if (fake_tk.leap && secs == fake_tk.leap_at) {
		int l = fake_tk.leap;
		fake_tk.leap = 0;
		return l;
	}
	return 0;
}
void notify_cmos_timer(void) { fake_tk.cmos_notifies++; }
int sysdev_class_device_register(const char *) { return 0; }
int sysdev_attribute_create(const char *, const char *, uint32_t, long (*)(char *), long (*)(const char *, size_t))
{
	return 0;
}
}
