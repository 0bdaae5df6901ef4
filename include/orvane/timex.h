// include/orvane/timex.h: clock discipline (NTP) and the adjustment record.
#pragma once
#include <orvane/types.h>
#include <orvane/time.h>

// The adjustment record, as user space lays it out.
#define TIMEX_RECORD_SIZE 128

// Mode bits of the record.
#define ADJ_OFFSET 0x0001
#define ADJ_FREQUENCY 0x0002
#define ADJ_MAXERROR 0x0004
#define ADJ_ESTERROR 0x0008
#define ADJ_STATUS 0x0010
#define ADJ_TIMECONST 0x0020
#define ADJ_TAI 0x0080
#define ADJ_MICRO 0x1000
#define ADJ_NANO 0x2000
#define ADJ_TICK 0x4000
#define ADJ_OFFSET_SINGLESHOT 0x8000
#define ADJ_OFFSET_SS_READ 0xa001

// Status bits.
#define STA_PLL 0x0001
#define STA_FLL 0x0008
#define STA_INS 0x0010
#define STA_DEL 0x0020
#define STA_UNSYNC 0x0040
#define STA_FREQHOLD 0x0080
#define STA_CLOCKERR 0x1000
#define STA_NANO 0x2000
#define STA_MODE 0x4000
#define STA_RONLY 0xff00

// Leap states; TIME_ERROR is only reported.
#define TIME_OK 0
#define TIME_INS 1
#define TIME_DEL 2
#define TIME_OOP 3
#define TIME_WAIT 4
#define TIME_ERROR 5

#define NTP_SCALE_SHIFT 32
#define NTP_INTERVAL_FREQ 1000
#define MAXPHASE 500000000L     // ns
#define MAXFREQ_SCALED ((s64)500000 << NTP_SCALE_SHIFT)
#define NTP_PHASE_LIMIT 16000000L // us
#define MAXTC 10

extern "C" {
struct timex {
	u32 modes;
	s32 offset, freq, maxerror, esterror, status, constant, precision, tolerance;
	struct timeval time;
	s32 tick;
	s32 ppsfreq, jitter, shift, stabil, jitcnt, calcnt, errcnt, stbcnt;
	s32 tai;
	s32 reserved[11];
};
static_assert(sizeof(struct timex) == TIMEX_RECORD_SIZE, "adjustment record layout");

int adjtimex_apply(struct timex *txc);
void ntp_reset(void);
void ntp_boot_init(void);
// The length of a tick in nanoseconds, 32.32 fixed point.
u64 ntp_tick_length_get(void);
// Once a second: the leap-second step (-1, 0 or 1) to apply.
int ntp_second_tick(u32 secs);
void notify_cmos_timer(void);
// Timer callback writing the wall time to the persistent clock.
void rtc_sync_timer_fn(unsigned long data);
int ntp_tick_adj_option(char *str);
}
