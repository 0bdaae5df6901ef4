// include/orvane/calendar.h: seconds since 1970 as a broken-down date.
#pragma once
#include <orvane/types.h>

extern "C" {
struct tm {
	s32 tm_sec;   // 0..59
	s32 tm_min;
	s32 tm_hour;
	s32 tm_mday;  // 1..31
	s32 tm_mon;   // 0..11
	s32 tm_year;  // year - 1900
	s32 tm_wday;  // 0 Sunday
	s32 tm_yday;  // 0..365
};

void time_to_tm(s32 totalsecs, int offset, struct tm *result);
}
