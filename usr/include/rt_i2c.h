/* The board's I2C clock as the i2c guest program reaches it: the system
 * time call and the seconds of a broken-down time. */
#ifndef RT_I2C_H
#define RT_I2C_H
#include "rt_rtc.h"

static inline long i2c_time(void) { return SC1(SYS_time, 0); }

/* Seconds since 1970 of a time in the clock's record (UTC). */
static inline long i2c_tm_secs(const struct rtc_time *t)
{
	static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	long y = t->tm_year + 1900;
	long days = (y - 1970) * 365 + (y - 1969) / 4 - (y - 1901) / 100 + (y - 1601) / 400;
	days += before[t->tm_mon] + t->tm_mday - 1;
	if (t->tm_mon > 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
		days++;
	return ((days * 24 + t->tm_hour) * 60 + t->tm_min) * 60 + t->tm_sec;
}

/* The broken-down UTC time of seconds since 1970. */
static inline void i2c_secs_to_tm(long secs, struct rtc_time *t)
{
	long days = secs / 86400, rem = secs % 86400;
	memset(t, 0, sizeof(*t));
	t->tm_sec = (int)(rem % 60);
	t->tm_min = (int)(rem / 60 % 60);
	t->tm_hour = (int)(rem / 3600);
	t->tm_wday = (int)((days + 4) % 7);
	int year = 1970;
	for (;;) {
		int len = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 366 : 365;
		if (days < len)
			break;
		days -= len;
		year++;
	}
	t->tm_year = year - 1900;
	t->tm_mday = 1;
	while (t->tm_mon < 11) {
		t->tm_mon++;
		if (i2c_tm_secs(t) > secs) {
			t->tm_mon--;
			break;
		}
	}
	t->tm_mday = (int)((secs - i2c_tm_secs(t)) / 86400) + 1;
}

static inline long i2c_atol(const char *s)
{
	long v = 0;
	while (s && *s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}
#endif
