/* The clock device as the rtc guest program reaches it: the time record
 * and the commands of /dev/rtcN. */
#ifndef RT_RTC_H
#define RT_RTC_H
#include "rt_chardev.h"
#include <orvane/abi/errno.h>

struct rt_rtc_time {
	int sec, min, hour, mday, mon, year, wday, yday, isdst;
};

#define RT_RTC_RD_TIME 0x40247009u
#define RT_RTC_SET_TIME 0x8024700Au
#define RT_RTC_ALM_READ 0x40247008u
#endif
