// FAT dates and times both ways, against the host's calendar.
#include "../fat_cache/fat_fakes.h"
#include <random>

namespace {

struct fat_times : ::testing::Test {
	struct fat_super_info sbi {};
	void SetUp() override
	{
		sbi.options.tz_utc = 1;
		sys_tz.tz_minuteswest = 0;
	}
	// sys_tz is global, so a zone set by one test would otherwise leak into the next.
	void TearDown() override { sys_tz.tz_minuteswest = 0; }
	// The proleptic Gregorian calendar, worked out independently of the
	// code under test: days since 1970-01-01 and back.
	static s64 days_from_civil(s64 y, unsigned m, unsigned d)
	{
		// Years are counted from March, which puts the leap day at the very end. January and
		// February therefore belong to the year before.
		y -= m <= 2;
		// An era is 400 years, or 146097 days. The adjustment makes the division round down for
		// negative years too.
		s64 era = (y >= 0 ? y : y - 399) / 400;
		unsigned yoe = (unsigned)(y - era * 400);
		// From March on, every five months have 153 days, which this formula spreads over the
		// months. For 2000-03-01 the era is 5 and doe is 0, so the result is 5 * 146097 - 719468 =
		// 11017 days.
		unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
		unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
		return era * 146097 + (s64)doe - 719468;
	}
	static void civil_from_days(s64 z, int *y, int *m, int *d)
	{
		z += 719468;
		s64 era = (z >= 0 ? z : z - 146096) / 146097;
		unsigned doe = (unsigned)(z - era * 146097);
		// Takes the leap days out of the day count before dividing by 365, so that the last day of
		// a leap year doesn't spill into the next year.
		unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
		unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
		unsigned mp = (5 * doy + 2) / 153;
		*d = (int)(doy - (153 * mp + 2) / 5 + 1);
		*m = (int)(mp < 10 ? mp + 3 : mp - 9);
		*y = (int)(yoe + era * 400 + (*m <= 2));
	}
	static s64 utc(int y, int mo, int d, int h, int mi, int s)
	{
		return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
	}
	static u16 fat_date(int y, int mo, int d) { return (u16)((y - 1980) << 9 | mo << 5 | d); }
	// Seconds are stored in steps of two, so an odd second is lost here and has to travel in the
	// separate hundredths byte.
	static u16 fat_time(int h, int mi, int s) { return (u16)(h << 11 | mi << 5 | s / 2); }
};

TEST_F(fat_times, unix_to_fat_table)
{
	struct unix2fat_case {
		s64 secs;
		s32 nsec;
		u16 date, time;
		u8 cs;
	};
	// The last column holds the odd second as 100 plus the hundredths: 23:59:59.99 is stored as
	// 23:59:58 with 100 + 99 = 199.
	const unix2fat_case cases[] = {
		{utc(1980, 1, 1, 0, 0, 0), 0, 0x0021, 0, 0},
		{utc(1979, 12, 31, 23, 59, 59), 0, 0x0021, 0, 0}, // before FAT time: its first day
		{-1, 0, 0x0021, 0, 0},
		{utc(2000, 3, 1, 12, 34, 56), 0, 0x2861, 0x645C, 0},
		{utc(2000, 2, 29, 0, 0, 1), 0, 0x285D, 0, 100},
		{utc(2000, 2, 28, 23, 59, 59), 990000000, fat_date(2000, 2, 28), fat_time(23, 59, 58), 199},
		{utc(2001, 12, 31, 0, 0, 0), 0, fat_date(2001, 12, 31), 0, 0},
		{utc(1996, 12, 31, 12, 0, 0), 120000000, fat_date(1996, 12, 31), fat_time(12, 0, 0), 12},
		{0x7fffffff, 0, fat_date(2038, 1, 19), fat_time(3, 14, 7), 100},
	};
	for (const auto &c : cases) {
		struct timespec ts = {(s32)c.secs, c.nsec};
		__le16 time, date;
		// A non-zero filler, so a conversion that forgot to write the byte would fail the rows
		// expecting 0.
		u8 cs = 0xaa;
		fat_time_unix2fat(&sbi, &ts, &time, &date, &cs);
		EXPECT_EQ(le16_to_cpu(date), c.date) << c.secs;
		EXPECT_EQ(le16_to_cpu(time), c.time) << c.secs;
		EXPECT_EQ(cs, c.cs) << c.secs;
	}
}

TEST_F(fat_times, fat_to_unix_table)
{
	struct fat2unix_case {
		u16 date, time;
		u8 cs;
		s64 secs;
		s32 nsec;
	};
	// A hundredths value of 199 adds one second and 990000000 ns. On the last day, 03:14:06 plus
	// 100 lands exactly on 0x7fffffff, while 03:14:08 is the first stamp past it. Year 2107 is the
	// largest the seven-bit field can hold, 1980 + 127.
	const fat2unix_case cases[] = {
		{0x0021, 0, 0, utc(1980, 1, 1, 0, 0, 0), 0},
		{0x0000, 0, 0, utc(1980, 1, 1, 0, 0, 0), 0}, // month 0, day 0: January 1st
		{fat_date(2000, 0, 0), fat_time(1, 2, 4), 0, utc(2000, 1, 1, 1, 2, 4), 0},
		{(u16)(20 << 9 | 13 << 5 | 5), 0, 0, utc(2000, 1, 5, 0, 0, 0), 0}, // month 13 as January
		{(u16)(20 << 9 | 15 << 5 | 31), 0, 0, utc(2000, 1, 31, 0, 0, 0), 0},
		{0x2861, 0x645C, 0, utc(2000, 3, 1, 12, 34, 56), 0},
		{0x285D, 0, 100, utc(2000, 2, 29, 0, 0, 1), 0},
		{fat_date(2000, 2, 28), fat_time(23, 59, 58), 199, utc(2000, 2, 28, 23, 59, 59), 990000000},
		{fat_date(2038, 1, 19), fat_time(3, 14, 6), 100, 0x7fffffff, 0},
		// Past 2038 the seconds would wrap: they saturate.
		{fat_date(2038, 1, 19), fat_time(3, 14, 8), 0, 0x7fffffff, 0},
		{fat_date(2107, 12, 31), fat_time(23, 59, 58), 199, 0x7fffffff, 0},
	};
	for (const auto &c : cases) {
		struct timespec ts = {-5, -5};
		fat_time_to_unix(&sbi, &ts, cpu_to_le16(c.time), cpu_to_le16(c.date), c.cs);
		EXPECT_EQ(ts.tv_sec, c.secs) << std::hex << c.date << " " << c.time;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << std::hex << c.date << " " << c.time;
	}
}

TEST_F(fat_times, every_date_agrees_with_the_host_calendar_and_round_trips)
{
	std::mt19937 rng(1980);
	// The range runs from 1980-01-01 to the largest signed 32-bit second, so neither clamp comes
	// into play. The fixed seed makes a failure repeatable.
	std::uniform_int_distribution<s64> pick(315532800, 0x7fffffff);
	for (int i = 0; i < 20000; i++) {
		s64 secs = pick(rng);
		struct timespec ts = {(s32)secs, (s32)(rng() % 1000000000)};
		__le16 time, date;
		u8 cs;
		fat_time_unix2fat(&sbi, &ts, &time, &date, &cs);
		int y, m, d;
		civil_from_days(secs / 86400, &y, &m, &d);
		int sod = (int)(secs % 86400);
		ASSERT_EQ(le16_to_cpu(date), fat_date(y, m, d)) << secs;
		ASSERT_EQ(le16_to_cpu(time), fat_time(sod / 3600, sod / 60 % 60, sod % 60)) << secs;
		struct timespec back;
		fat_time_to_unix(&sbi, &back, time, date, cs);
		ASSERT_EQ(back.tv_sec, ts.tv_sec) << secs;
		// Hundredths are the finest step on disk, so the nanoseconds come back cut to a multiple
		// of 10000000.
		ASSERT_EQ(back.tv_nsec, ts.tv_nsec / 10000000 * 10000000) << secs;
		// Without the hundredths byte the odd second is gone as well, and the time falls back to
		// the even second.
		fat_time_to_unix(&sbi, &back, time, date, 0);
		ASSERT_EQ(back.tv_sec, ts.tv_sec & ~1) << secs;
	}
}

TEST_F(fat_times, without_tz_utc_the_disk_holds_local_time)
{
	sys_tz.tz_minuteswest = -60; // one hour east
	sbi.options.tz_utc = 0;
	// Half past eleven at night in UTC is 00:30 local time, so the shift has to carry into the
	// date as well.
	struct timespec ts = {(s32)utc(2000, 3, 1, 23, 30, 0), 0};
	__le16 time, date;
	// The hundredths pointer may be null for stamps that have no such byte.
	fat_time_unix2fat(&sbi, &ts, &time, &date, nullptr);
	EXPECT_EQ(le16_to_cpu(date), fat_date(2000, 3, 2));
	EXPECT_EQ(le16_to_cpu(time), fat_time(0, 30, 0));
	struct timespec back;
	fat_time_to_unix(&sbi, &back, time, date, 0);
	EXPECT_EQ(back.tv_sec, ts.tv_sec);

	// tz=UTC ignores the zone.
	sbi.options.tz_utc = 1;
	fat_time_unix2fat(&sbi, &ts, &time, &date, nullptr);
	EXPECT_EQ(le16_to_cpu(date), fat_date(2000, 3, 1));
	EXPECT_EQ(le16_to_cpu(time), fat_time(23, 30, 0));
}

} // namespace
