// include/orvane/abi/rtc.h: the records and commands of /dev/rtcN and the
// event bits of the word a read returns.
#pragma once
#include <orvane/abi/types.h>

// Broken-down time: tm_year counts from 1900, tm_mon from 0.
struct rtc_time {
	abi_s32 tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
ABI_ASSERT(sizeof(struct rtc_time) == 36);

// The wake alarm.
struct rtc_wkalrm {
	abi_u8 enabled;
	abi_u8 pending;
	abi_u8 pad[2];
	struct rtc_time time;
};
ABI_ASSERT(sizeof(struct rtc_wkalrm) == 40);
ABI_ASSERT(__builtin_offsetof(struct rtc_wkalrm, time) == 4);

// Commands of /dev/rtcN.
#define RTC_AIE_ON 0x20007001u
#define RTC_AIE_OFF 0x20007002u
#define RTC_UIE_ON 0x20007003u
#define RTC_UIE_OFF 0x20007004u
#define RTC_PIE_ON 0x20007005u
#define RTC_PIE_OFF 0x20007006u
#define RTC_ALM_SET 0x80247007u
#define RTC_ALM_READ 0x40247008u
#define RTC_RD_TIME 0x40247009u
#define RTC_SET_TIME 0x8024700Au
#define RTC_IRQP_READ 0x4004700Bu
#define RTC_IRQP_SET 0x8004700Cu
#define RTC_WKALM_SET 0x8028700Fu
#define RTC_WKALM_RD 0x40287010u

// Event kinds of the word a read returns (bits 0-7; the count sits above
// them).
#define RTC_IRQF 0x80
#define RTC_PF 0x40
#define RTC_AF 0x20
#define RTC_UF 0x10
