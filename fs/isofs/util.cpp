// fs/isofs/util.cpp: recording dates of directory records and Rock Ridge
// time stamps, to seconds since 1970.
#include "isofs.h"

extern "C" {

static constexpr u8 iso_month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// p: years since 1900, month, day, hour, minute, second, then the offset
// from GMT in 15-minute steps (absent on High Sierra: flag set).
int iso_date(const u8 *p, int flag)
{
	u32 year = p[0], month = p[1], day = p[2];
	u32 hour = p[3], minute = p[4], second = p[5];
	int tz = flag ? 0 : (s8)p[6];

	if (year < 70)
		return 0;
	u32 days = (year - 70) * 365;
	if (year > 72)
		days += (year - 69) / 4;
	// Month 0 adds nothing; a month byte past 12 comes from the medium
	// and must not read past the table, so it counts the whole year.
	for (u32 m = 1; m < month && m <= 12; m++)
		days += iso_month_days[m - 1];
	if (year % 4 == 0 && month > 2)
		days++;
	days += day - 1;
	// Unsigned arithmetic wraps as the signed 32-bit result would.
	u32 secs = ((days * 24 + hour) * 60 + minute) * 60 + second;
	if (tz >= -52 && tz <= 52)
		secs -= (u32)(tz * 900);
	return (int)secs;
}

}
