// drivers/rtc/lib.cpp: calendar arithmetic of the clock class.
#include <orvane/rtc.h>
#include <orvane/export.h>
#include <orvane/time.h>
#include <orvane/errno.h>

extern "C" {

// Converts between seconds since 1970 and calendar fields, and checks such fields. In struct
// rtc_time months count from 0 and years from 1900, whereas the day-count helpers take the full
// year, so callers add 1900 first. Apart from constant tables the functions share no state and
// take no locks.
static const unsigned char rtc_days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static const unsigned short rtc_ydays[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

static bool is_leap_year(unsigned int year) { return (!(year % 4) && (year % 100)) || !(year % 400); }

#define LEAPS_THRU_END_OF(y) ((y) / 4 - (y) / 100 + (y) / 400)

// month runs from 0 to 11 and indexes the table unchecked, so the caller must have tested it.
int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}
EXPORT_SYMBOL(rtc_month_days);

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	// Counts 1 January as 0: 1 March of a leap year gives 60 + 1 - 1 = 60.
	return rtc_ydays[is_leap_year(year)][month] + (int)day - 1;
}
EXPORT_SYMBOL(rtc_year_days);

void rtc_time_to_tm(unsigned long time, struct rtc_time *tm)
{
	unsigned long days = time / 86400;
	time -= days * 86400;
	// Day 0, 1 January 1970, was a Thursday, which is 4 when Sunday is 0.
	tm->tm_wday = (int)((days + 4) % 7);

	// Dividing by 365 ignores leap days, so the guess can be a year late. Day 1095 gives 1973 with
	// d = -1; the correction below makes it 1972 with d = 365, which is 31 December.
	int year = 1970 + (int)(days / 365);
	long d = (long)days - (long)(year - 1970) * 365 - (LEAPS_THRU_END_OF(year - 1) - LEAPS_THRU_END_OF(1970 - 1));
	if (d < 0) {
		year -= 1;
		d += 365 + is_leap_year((unsigned)year);
	}
	tm->tm_year = year - 1900;
	tm->tm_yday = (int)d + 1;

	int month;
	for (month = 0; month < 11; month++) {
		long newdays = d - rtc_month_days((unsigned)month, (unsigned)year);
		if (newdays < 0)
			break;
		d = newdays;
	}
	tm->tm_mon = month;
	tm->tm_mday = (int)d + 1;

	tm->tm_hour = (int)(time / 3600);
	time -= (unsigned long)tm->tm_hour * 3600;
	tm->tm_min = (int)(time / 60);
	tm->tm_sec = (int)(time - (unsigned long)tm->tm_min * 60);
}
EXPORT_SYMBOL(rtc_time_to_tm);

int rtc_valid_tm(struct rtc_time *tm)
{
	// The unsigned casts turn negative values into huge ones, so one comparison covers both ends.
	// The month is tested before it is used to look up the month's length.
	if (tm->tm_year < 70 || (unsigned)tm->tm_mon >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days((unsigned)tm->tm_mon, (unsigned)tm->tm_year + 1900) ||
	    (unsigned)tm->tm_hour >= 24 || (unsigned)tm->tm_min >= 60 || (unsigned)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(rtc_valid_tm);

int rtc_tm_to_time(struct rtc_time *tm, unsigned long *time)
{
	*time = mktime((u32)tm->tm_year + 1900, (u32)tm->tm_mon + 1, (u32)tm->tm_mday, (u32)tm->tm_hour,
		       (u32)tm->tm_min, (u32)tm->tm_sec);
	return 0;
}
EXPORT_SYMBOL(rtc_tm_to_time);
}
