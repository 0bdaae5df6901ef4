// Conversions between time units, calendar seconds and the classic time
// calls over the real time keeping.
#include "ktypes.h"
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include "fake_timekeeping.h"

// Checks unit conversions, timespec arithmetic and the calendar against tables of expected
// results, then runs the classic time calls over the real clock code. A jiffy is 1 ms and a
// clock_t tick 10 ms throughout. For the time calls the fixture boots the clock at 1000 s and maps
// two user pages, the second of which a test can turn bad to provoke a fault.
TEST(time_conversions, jiffy_table)
{
	// Microseconds round up to whole jiffies (1001 gives 2), while nanoseconds and clock_t round
	// down (2999999 ns gives 2, 1009 jiffies give 100). Oversized millisecond and microsecond
	// inputs give 0x3ffffffe. jiffies_to_usecs wraps instead: 4294968000 less 2^32 leaves 704.
	struct { const char *what; u32 got, want; } cases[] = {
		{"msecs 5", msecs_to_jiffies(5), 5},
		{"msecs 0x80000000", msecs_to_jiffies(0x80000000u), 0x3ffffffe},
		{"usecs 1", usecs_to_jiffies(1), 1},
		{"usecs 1000", usecs_to_jiffies(1000), 1},
		{"usecs 1001", usecs_to_jiffies(1001), 2},
		{"usecs 0xfffff830", usecs_to_jiffies(0xfffff830u), 4294966},
		{"usecs 0xfffff831", usecs_to_jiffies(0xfffff831u), 0x3ffffffe},
		{"jiffies_to_msecs", jiffies_to_msecs(1234), 1234},
		{"jiffies_to_usecs", jiffies_to_usecs(1234), 1234000},
		{"jiffies_to_usecs wraps", jiffies_to_usecs(4294968), (u32)(4294968ull * 1000)},
		{"clock_t 7", clock_t_to_jiffies(7), 70},
		{"clock_t 0x19999998", clock_t_to_jiffies(0x19999998), 0xfffffff0},
		{"clock_t 0x19999999", clock_t_to_jiffies(0x19999999), 0xffffffff},
		{"to clock_t 1009", (u32)jiffies_to_clock_t(1009), 100},
		{"to clock_t max", (u32)jiffies_to_clock_t(0xffffffff), 429496729},
		{"from ns", (u32)jiffies_from_ns(2999999), 2},
		{"from ns low word", (u32)jiffies_from_ns(0x100000000ull * 1000000 + 3000000), 3},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
	EXPECT_EQ(jiffies_64_to_clock_t(12345678901ull), 1234567890ull);
	EXPECT_EQ(nsec_to_clock_t(25000000ull), 2ull);
}

TEST(time_conversions, timespec_and_timeval_to_jiffies)
{
	// The same fraction is nanoseconds in one record and microseconds in the other: 500000 is half
	// a millisecond, rounded up to 1 jiffy, or 500 ms, which gives 501. From 1073741 s on both
	// answers stay at 1073741000.
	struct { s32 s, frac; u32 ts_want, tv_want; } cases[] = {
		{0, 0, 0, 0},
		{0, 1, 1, 1},
		{0, 999, 1, 1},
		{0, 1000, 1, 2},       // an exact millisecond in µs rounds one higher
		{0, 1000000, 1, 1001}, // as µs this is a whole second
		{3, 500000, 3001, 3501},
		{1073740, 999999, 1073740001, 1073741000},
		{1073741, 0, 1073741000, 1073741000},
		{2000000, 0, 1073741000, 1073741000},
	};
	for (auto &c : cases) {
		struct timespec ts = {c.s, c.frac};
		struct timeval tv = {c.s, c.frac};
		EXPECT_EQ(timespec_to_jiffies(&ts), c.ts_want) << c.s << "," << c.frac;
		EXPECT_EQ(timeval_to_jiffies(&tv), c.tv_want) << c.s << "," << c.frac;
	}
}

TEST(time_conversions, jiffies_to_records)
{
	struct timespec ts;
	struct timeval tv;
	jiffies_to_timespec(0xffffffffu, &ts);
	EXPECT_EQ(ts.tv_sec, 4294967);
	EXPECT_EQ(ts.tv_nsec, 295000000);
	jiffies_to_timeval(1234, &tv);
	EXPECT_EQ(tv.tv_sec, 1);
	EXPECT_EQ(tv.tv_usec, 234000);
}

TEST(time_conversions, ns_to_records_floor_negative_values)
{
	// Seconds round towards minus infinity so that the nanoseconds stay within 0..999999999; plain
	// C division would turn -1 into 0 s and -1 ns.
	struct { s64 ns; s32 sec, nsec; } cases[] = {
		{0, 0, 0},
		{-1, -1, 999999999},
		{-1000000000, -1, 0},
		{-1000000001, -2, 999999999},
		{1999999999, 1, 999999999},
	};
	for (auto &c : cases) {
		struct timespec ts = ns_to_timespec(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	struct timeval tv = ns_to_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999999);
}

TEST(time_values, normalise_sum_and_truncate)
{
	struct timespec ts;
	set_normalized_timespec(&ts, 5, -1);
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	set_normalized_timespec(&ts, 5, 3000000001ll);
	EXPECT_EQ(ts.tv_sec, 8);
	EXPECT_EQ(ts.tv_nsec, 1);

	struct timespec s = timespec_sum_clamped({1, 600000000}, {2, 700000000});
	EXPECT_EQ(s.tv_sec, 4);
	EXPECT_EQ(s.tv_nsec, 300000000);
	// One more second would overflow the signed field, so the seconds stay at their largest value.
	s = timespec_sum_clamped({0x7fffffff, 5}, {1, 0});
	EXPECT_EQ(s.tv_sec, 0x7fffffff);
	EXPECT_EQ(s.tv_nsec, 5);

	struct timespec t = {10, 123456789};
	EXPECT_EQ(timespec_trunc(t, 1).tv_nsec, 123456789);
	// A granularity of no more than one jiffy leaves the time alone, so 1000000 cuts nothing;
	// 10000000 takes off the remainder, 3456789.
	EXPECT_EQ(timespec_trunc(t, 1000000).tv_nsec, 123456789);
	EXPECT_EQ(timespec_trunc(t, 10000000).tv_nsec, 120000000);
	EXPECT_EQ(timespec_trunc(t, 1000000000).tv_nsec, 0);
}

TEST(time_values, mktime_calendar)
{
	EXPECT_EQ(mktime(1970, 1, 1, 0, 0, 0), 0u);
	EXPECT_EQ(mktime(2000, 3, 1, 0, 0, 0), 951868800u);
	EXPECT_EQ(mktime(2000, 2, 29, 23, 59, 59), 951868799u);
	// The result is unsigned, so it runs on past the signed limit in 2038 to the last second that
	// 32 bits can hold.
	EXPECT_EQ(mktime(2038, 1, 19, 3, 14, 8), 0x80000000u);
	EXPECT_EQ(mktime(2106, 2, 7, 6, 28, 15), 0xffffffffu);
}

// The time calls over the real clock, with user memory from the host model.
class time_calls : public ::testing::Test {
protected:
	u8 *user;
	void SetUp() override
	{
		fake_timekeeping_reset();
		// Belongs between the reset and the boot code, which takes the starting wall time from it.
		fake_tk.persistent_sec = 1000;
		timekeeping_boot_init();
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		sys_tz = {0, 0};
		// The first zone setting uses up the warp, so it is armed again for each test.
		tz_warp_pending = 1;
	}
	void TearDown() override { host_user_unmap(); }
	u8 *bad() { return user + HOST_USER_PAGE; }
	void make_bad() { host_user_set_fault((unsigned long)bad(), HOST_USER_PAGE, 1); }
};

TEST_F(time_calls, time_stores_and_faults)
{
	s32 *t = (s32 *)user;
	EXPECT_EQ(sys_time(t), 1000);
	EXPECT_EQ(*t, 1000);
	EXPECT_EQ(sys_time(nullptr), 1000);
	make_bad();
	EXPECT_EQ(sys_time((s32 *)bad()), -EFAULT);
}

TEST_F(time_calls, time_after_2038_is_marked_not_an_error)
{
	struct timespec ts = {0x7ffffff0, 0};
	ASSERT_EQ(do_settimeofday(&ts), 0);
	// Stored directly, as do_settimeofday refuses negative seconds. Read as a signed result this
	// is -4096, so sys_time has to mark it as a success.
	wall_time.tv_sec = (s32)0xfffff000u; // past 2038 as unsigned seconds
	int marks = fake_tk.never_error_marks;
	EXPECT_EQ((u32)sys_time(nullptr), 0xfffff000u);
	EXPECT_EQ(fake_tk.never_error_marks, marks + 1);
}

TEST_F(time_calls, stime_reports_refusal_and_privilege)
{
	s32 *t = (s32 *)user;
	*t = -5;
	EXPECT_EQ(sys_stime(t), -EINVAL);
	EXPECT_EQ(get_seconds(), 1000u);
	*t = 5000;
	// 5000 is a valid time, so the refusal comes from the fake alone; the same value goes through
	// once the error is cleared.
	fake_tk.settime_err = -EPERM;
	EXPECT_EQ(sys_stime(t), -EPERM);
	EXPECT_EQ(get_seconds(), 1000u);
	fake_tk.settime_err = 0;
	EXPECT_EQ(sys_stime(t), 0);
	EXPECT_EQ(get_seconds(), 5000u);
	make_bad();
	EXPECT_EQ(sys_stime((s32 *)bad()), -EFAULT);
}

TEST_F(time_calls, gettimeofday_copies_time_and_zone)
{
	sys_tz = {-60, 1};
	struct timeval *tv = (struct timeval *)user;
	struct timezone *tz = (struct timezone *)(user + 16);
	EXPECT_EQ(sys_gettimeofday(tv, tz), 0);
	EXPECT_EQ(tv->tv_sec, 1000);
	EXPECT_EQ(tz->tz_minuteswest, -60);
	EXPECT_EQ(tz->tz_dsttime, 1);
	make_bad();
	EXPECT_EQ(sys_gettimeofday((struct timeval *)bad(), nullptr), -EFAULT);
	EXPECT_EQ(sys_gettimeofday(nullptr, (struct timezone *)bad()), -EFAULT);
}

TEST_F(time_calls, first_zone_setting_warps_the_clock_once)
{
	struct timezone *tz = (struct timezone *)user;
	*tz = {60, 0};
	EXPECT_EQ(sys_settimeofday(nullptr, tz), 0);
	// 60 minutes west means the clock held a local time one hour behind UTC, hence the 3600 s
	// added.
	EXPECT_EQ(get_seconds(), 1000u + 3600);
	EXPECT_EQ(sys_tz.tz_minuteswest, 60);
	EXPECT_EQ(fake_tk.vdso_tz_updates, 1);
	EXPECT_EQ(sys_settimeofday(nullptr, tz), 0);
	EXPECT_EQ(get_seconds(), 1000u + 3600);
}

TEST_F(time_calls, settimeofday_validates_before_converting)
{
	struct timeval *tv = (struct timeval *)user;
	// The range check has to precede the multiplication by 1000: 2147484 would become 2147484000,
	// past the signed 32-bit limit. The valid case stands last, so the clock still reads 1000
	// after each refusal.
	struct { s32 usec; long want; } cases[] = {
		{1000000, -EINVAL},
		{-1, -EINVAL},
		{4294968, -EINVAL}, // × 1000 wraps to 32704 in 32 bits
		{(s32)2147484, -EINVAL},
		{999999, 0},
	};
	for (auto &c : cases) {
		*tv = {2000, c.usec};
		EXPECT_EQ(sys_settimeofday(tv, nullptr), c.want) << c.usec;
		if (c.want) {
			EXPECT_EQ(get_seconds(), 1000u) << c.usec;
		}
	}
	EXPECT_EQ(get_seconds(), 2000u);
	EXPECT_EQ(current_kernel_time().tv_nsec, 999999000);

	*tv = {3000, 0};
	fake_tk.settime_err = -EPERM;
	EXPECT_EQ(sys_settimeofday(tv, nullptr), -EPERM);
	fake_tk.settime_err = 0;
	make_bad();
	EXPECT_EQ(sys_settimeofday((struct timeval *)bad(), nullptr), -EFAULT);
	// tv is readable and asks for 3000 s, yet the clock stays at 2000: a zone that cannot be read
	// stops the call before the time is set.
	EXPECT_EQ(sys_settimeofday(tv, (struct timezone *)bad()), -EFAULT);
	EXPECT_EQ(get_seconds(), 2000u);
}

TEST_F(time_calls, adjtimex_round_trip_and_faults)
{
	fake_tk.adjtimex_ret = 5;
	EXPECT_EQ(sys_adjtimex(user), 5);
	// The record passed below starts 64 bytes before the bad page and runs from good memory into
	// it.
	make_bad();
	// Copy back fails: still applied, reported as a fault.
	EXPECT_EQ(sys_adjtimex(bad() - 64), -EFAULT);
	EXPECT_EQ(fake_tk.adjtimex_calls, 1);
}
