// kernel/time/timeconv.cpp: seconds since 1970 as a calendar date.
#include <orvane/calendar.h>
#include <orvane/export.h>

extern "C" {

// Splits a count of seconds into day and time of day, then finds the year by repeated guesses and
// the month from a table. Days before 1970 are negative, so the year arithmetic rounds downward
// throughout.
static inline bool year_is_leap(s64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Division rounding toward minus infinity.
static inline s64 floor_div(s64 a, s64 b) { return a / b - (a % b != 0 && ((a < 0) != (b < 0))); }

static inline s64 leaps_through(s64 y) { return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400); }

static const unsigned short month_start[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

void time_to_tm(s32 totalsecs, int offset, struct tm *result)
{
	s64 days = totalsecs / 86400;
	// Second -1 leaves day 0 and remainder -1, which the loop turns into day -1, 86399 seconds in.
	s64 rem = totalsecs % 86400 + offset;
	while (rem < 0) {
		rem += 86400;
		days--;
	}
	while (rem >= 86400) {
		rem -= 86400;
		days++;
	}
	result->tm_hour = (s32)(rem / 3600);
	result->tm_min = (s32)(rem % 3600 / 60);
	result->tm_sec = (s32)(rem % 60);
	s32 wday = (s32)((4 + days) % 7); // 1970-01-01 was a Thursday
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	s64 y = 1970;
	// Guessing 365 days a year can overshoot, and the next round steps back: day 1460 first gives
	// 1974 and day -1, then 1973 and day 364, which is 31 December.
	while (days < 0 || days >= (year_is_leap(y) ? 366 : 365)) {
		s64 guess = y + floor_div(days, 365);
		days -= (guess - y) * 365 + leaps_through(guess - 1) - leaps_through(y - 1);
		y = guess;
	}
	result->tm_year = (s32)(y - 1900);
	result->tm_yday = (s32)days;
	const unsigned short *ms = month_start[year_is_leap(y)];
	int m = 11;
	while (ms[m] > days)
		m--;
	result->tm_mon = m;
	result->tm_mday = (s32)(days - ms[m] + 1);
}
EXPORT_SYMBOL(time_to_tm);

}
