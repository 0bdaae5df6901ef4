// fake_timekeeping.h: controls of the host stand-ins for what the time
// values and time keeping call in subsystems that have not landed
// (fake_timekeeping.cpp).
#pragma once
#include <cstdint>

struct fake_tk_state {
	int settime_err;          // what the capability check returns
	int never_error_marks;    // syscall_return_never_error calls
	int vdso_tz_updates, vdso_tk_updates, ntp_resets, ntp_boot_inits, cmos_notifies;
	int adjtimex_calls, adjtimex_ret;
	int64_t persistent_sec, persistent_nsec;
	int persistent_writes, persistent_write_err;
	uint64_t tick_length;     // NTP tick length (ns << 32); 0: nominal
	// ntp_second_tick returns leap once when the seconds reach leap_at.
	uint32_t leap_at;
	int leap;
	int second_ticks;
};
extern fake_tk_state fake_tk;
void fake_timekeeping_reset();
