// include/orvane/timex.h: clock discipline (NTP) and the adjustment record.
#pragma once
#include <orvane/types.h>

// The adjustment record, as user space lays it out.
#define TIMEX_RECORD_SIZE 128

extern "C" {
struct timex;

int adjtimex_apply(struct timex *txc);
void ntp_reset(void);
void ntp_boot_init(void);
// The length of a tick in nanoseconds, 32.32 fixed point.
u64 ntp_tick_length_get(void);
// Once a second: the leap-second step (-1, 0 or 1) to apply.
int ntp_second_tick(u32 secs);
void notify_cmos_timer(void);
}
