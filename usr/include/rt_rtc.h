/* The clock device as the rtc guest program reaches it: the time record
 * and the commands of /dev/rtcN. */
#ifndef RT_RTC_H
#define RT_RTC_H
#include "rt_chardev.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/rtc.h>

#endif
