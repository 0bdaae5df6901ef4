// The clock class: calendar arithmetic, registration, the in-kernel time
// and alarm calls, /dev/rtcN and the attributes, over a model clock whose
// time is a counter of seconds.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <asm/host-user.h>
#include "kheaders_prep.h"
#include <orvane/rtc.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/err.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/seq_file.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>
#include "../fs_namei/fixture.h"
#include "../../drivers/rtc/rtc-core.h"

namespace {

// Dates as people write them, with the full year and months from 1. The fields are signed and
// unchecked so the tables can hold impossible values such as hour -1.
struct Tm {
	int year, mon, mday, hour, min, sec;
};

// Shifts year and month to the rtc_time bases: {2011, 6, 15} becomes tm_year 111, tm_mon 5,
// tm_mday 15. Nothing is range checked, so month 0 turns into -1, and weekday and year day stay
// zero.
rtc_time make_tm(Tm t)
{
	rtc_time tm{};
	tm.tm_year = t.year - 1900;
	tm.tm_mon = t.mon - 1;
	tm.tm_mday = t.mday;
	tm.tm_hour = t.hour;
	tm.tm_min = t.min;
	tm.tm_sec = t.sec;
	return tm;
}

// The rows sit on the edges where calendar code slips: the epoch, both ends of a leap day, day
// 366, and 2100, which is divisible by 4 but not a leap year. There 1 March is day 31 + 28 + 1 =
// 60, while in 2000 it is day 61.
TEST(RtcCalendar, SecondsToDatesAndBack)
{
	struct Case {
		unsigned long secs;
		Tm want;
		int wday, yday;
	} cases[] = {
		{0, {1970, 1, 1, 0, 0, 0}, 4, 1},
		{951782400, {2000, 2, 29, 0, 0, 0}, 2, 60},
		{951868799, {2000, 2, 29, 23, 59, 59}, 2, 60},
		{951868800, {2000, 3, 1, 0, 0, 0}, 3, 61},
		{1230767999, {2008, 12, 31, 23, 59, 59}, 3, 366},
		{1230768000, {2009, 1, 1, 0, 0, 0}, 4, 1},
		{4107542400ul, {2100, 3, 1, 0, 0, 0}, 1, 60},
	};
	for (const Case &c : cases) {
		rtc_time tm{};
		// An arbitrary marker: if the conversion cleared or set the field, the 7 would be gone.
		tm.tm_isdst = 7;
		rtc_time_to_tm(c.secs, &tm);
		EXPECT_EQ(tm.tm_year + 1900, c.want.year) << c.secs;
		EXPECT_EQ(tm.tm_mon + 1, c.want.mon) << c.secs;
		EXPECT_EQ(tm.tm_mday, c.want.mday) << c.secs;
		EXPECT_EQ(tm.tm_hour, c.want.hour) << c.secs;
		EXPECT_EQ(tm.tm_min, c.want.min) << c.secs;
		EXPECT_EQ(tm.tm_sec, c.want.sec) << c.secs;
		EXPECT_EQ(tm.tm_wday, c.wday) << c.secs;
		EXPECT_EQ(tm.tm_yday, c.yday) << c.secs;
		EXPECT_EQ(tm.tm_isdst, 7) << "the daylight flag is left alone";
		EXPECT_EQ(rtc_valid_tm(&tm), 0) << c.secs;
		// The way back must give the same count, so the two conversions are checked against each
		// other as well as against the table.
		unsigned long back = 0;
		EXPECT_EQ(rtc_tm_to_time(&tm, &back), 0);
		EXPECT_EQ(back, c.secs);
	}
	// Months count from 0 here, so 1 is February. 2000 is a leap year through the 400 rule, 1900
	// is not through the 100 rule.
	EXPECT_EQ(rtc_month_days(1, 2000), 29);
	EXPECT_EQ(rtc_month_days(1, 1900), 28);
	EXPECT_EQ(rtc_month_days(1, 2012), 29);
	EXPECT_EQ(rtc_month_days(3, 2011), 30);
	// Unlike tm_yday above, this count starts at 0: 1 March 2012 is 31 + 29 + 1 - 1 = 60, and 31
	// December 2011 is 364.
	EXPECT_EQ(rtc_year_days(1, 2, 2012), 60);
	EXPECT_EQ(rtc_year_days(31, 11, 2011), 364);
}

TEST(RtcCalendar, ValidTimesOnly)
{
	// Each refused row breaks a single field of an otherwise good date, so a failure points at one
	// check. 1969 is refused because it lies before the epoch, and second 60 because leap seconds
	// are not accepted.
	struct Case {
		Tm t;
		int want;
	} cases[] = {
		{{1970, 1, 1, 0, 0, 0}, 0},
		{{2000, 2, 29, 23, 59, 59}, 0},
		{{2012, 2, 29, 12, 0, 0}, 0},
		{{2011, 4, 30, 0, 0, 0}, 0},
		{{1969, 12, 31, 23, 59, 59}, -EINVAL},
		{{2011, 13, 1, 0, 0, 0}, -EINVAL},
		{{2011, 0, 1, 0, 0, 0}, -EINVAL}, // month -1: compared unsigned
		{{2011, 4, 31, 0, 0, 0}, -EINVAL},
		{{2100, 2, 29, 0, 0, 0}, -EINVAL},
		{{2011, 2, 29, 0, 0, 0}, -EINVAL},
		{{2011, 5, 0, 0, 0, 0}, -EINVAL},
		{{2011, 5, 1, 24, 0, 0}, -EINVAL},
		{{2011, 5, 1, 0, 60, 0}, -EINVAL},
		{{2011, 5, 1, 0, 0, 60}, -EINVAL},
		{{2011, 5, 1, -1, 0, 0}, -EINVAL},
	};
	for (const Case &c : cases) {
		rtc_time tm = make_tm(c.t);
		EXPECT_EQ(rtc_valid_tm(&tm), c.want) << c.t.year << "-" << c.t.mon << "-" << c.t.mday << " " << c.t.hour
						     << ":" << c.t.min << ":" << c.t.sec;
	}
}

// The model clock: a seconds counter, one alarm whose date fields may be
// absent (-1), a periodic rate and the interrupt switches.
struct ModelClock {
	unsigned long secs;
	// Counts writes through either set_time or set_mmss, which lets a test prove that a request
	// was stopped before the driver.
	int set_calls;
	bool with_mmss;
	rtc_wkalrm alarm;
	// Blanks day, month and year together; the next flag blanks the month alone.
	bool alarm_sans_date;
	bool alarm_sans_month;
	int freq;
	int pie, uie, aie;
	int opens, releases;
	// What model_open answers, so a test can make the driver refuse an open.
	int open_result;
};
// One global record, because the methods get just a struct device. Clocks registered side by side
// share it, and SetUp resets it for each test.
ModelClock model;

int model_read_time(struct device *, struct rtc_time *tm)
{
	rtc_time_to_tm(model.secs, tm);
	return 0;
}
// The call is counted before the conversion, so it shows up whatever the conversion returns.
int model_set_time(struct device *, struct rtc_time *tm)
{
	model.set_calls++;
	return rtc_tm_to_time(tm, &model.secs);
}
int model_set_mmss(struct device *, unsigned long secs)
{
	model.set_calls++;
	model.secs = secs;
	return 0;
}
// The fields are blanked in the caller's copy, leaving the full date in model.alarm for later
// reads and checks.
int model_read_alarm(struct device *, struct rtc_wkalrm *a)
{
	*a = model.alarm;
	if (model.alarm_sans_date)
		a->time.tm_mday = a->time.tm_mon = a->time.tm_year = -1;
	if (model.alarm_sans_month)
		a->time.tm_mon = -1;
	return 0;
}
// Takes the whole record, enabled flag included, so tests can inspect exactly what the class
// passed down.
int model_set_alarm(struct device *, struct rtc_wkalrm *a)
{
	model.alarm = *a;
	return 0;
}
int model_irq_set_state(struct device *, int on)
{
	model.pie = on;
	return 0;
}
int model_irq_set_freq(struct device *, int freq)
{
	model.freq = freq;
	return 0;
}
int model_alarm_irq(struct device *, unsigned int on)
{
	model.aie = (int)on;
	return 0;
}
int model_update_irq(struct device *, unsigned int on)
{
	model.uie = (int)on;
	return 0;
}
// Counts refused opens too, since the counter moves before the result is returned.
int model_open(struct device *)
{
	model.opens++;
	return model.open_result;
}
void model_release(struct device *) { model.releases++; }
int model_proc(struct device *, struct seq_file *seq)
{
	seq_printf(seq, "model\t\t: yes\n");
	return 0;
}

// Has set_time but no set_mmss, so rtc_set_mmss has to read the clock and write through set_time.
const rtc_methods model_ops = {
	.open = model_open,
	.release = model_release,
	.read_time = model_read_time,
	.set_time = model_set_time,
	.read_alarm = model_read_alarm,
	.set_alarm = model_set_alarm,
	.proc = model_proc,
	.irq_set_state = model_irq_set_state,
	.irq_set_freq = model_irq_set_freq,
	.alarm_irq_enable = model_alarm_irq,
	.update_irq_enable = model_update_irq,
};
// The reverse case: without set_time, rtc_set_time must go through set_mmss. The missing alarm and
// interrupt methods also serve the error checks in SingleOpenAndTasks.
const rtc_methods mmss_ops = {
	.read_time = model_read_time,
	.set_mmss = model_set_mmss,
};

// Registers a parent device for each test but no clock; a test calls add() when it wants one. The
// file operations are called directly on the inode and file held here, with no path lookup in
// between.
struct RtcTest : ::testing::Test {
	struct device *parent = nullptr;
	struct rtc_device *rtc = nullptr;
	struct inode inode {};
	struct file file {};
	char *user = nullptr;
	struct cred admin{}, plain{};
	const struct cred *saved_cred = nullptr;

	void SetUp() override
	{
		// The boot steps and the class registration last for the whole process, so they run for
		// the first test and later ones reuse them.
		static bool booted;
		if (!booted) {
			booted = true;
			namei_vfs_boot();
			driver_model_boot_init();
			ASSERT_EQ(rtc_class_init(), 0);
		}
		model = {};
		model.secs = make_secs({2011, 6, 15, 12, 0, 0});
		admin.cap_effective = CAP_FULL_SET;
		plain.cap_effective = CAP_EMPTY_SET;
		// current->cred will point at a member of this fixture, so the old pointer must be put
		// back before the fixture is destroyed.
		saved_cred = current->cred;
		current->cred = &admin;
		user = (char *)host_user_map(HOST_USER_PAGE);
		parent = root_device_register("rtcmodel");
		ASSERT_FALSE(IS_ERR(parent));
		parent->power.flags |= DEVICE_POWER_CAN_WAKEUP;
	}
	// The clock goes before its parent device. A test that unregisters the clock itself must set
	// rtc to nullptr, or it would be unregistered a second time here.
	void TearDown() override
	{
		if (rtc)
			rtc_device_unregister(rtc);
		root_device_unregister(parent);
		host_user_unmap();
		current->cred = saved_cred;
	}
	// Ignores the result of the conversion, so pass valid dates. The conversion itself is checked
	// against fixed numbers in RtcCalendar.
	static unsigned long make_secs(Tm t)
	{
		rtc_time tm = make_tm(t);
		unsigned long s;
		rtc_tm_to_time(&tm, &s);
		return s;
	}
	// Overwrites rtc, so a previous clock must be unregistered first or TearDown loses track of
	// it.
	void add(const rtc_methods *ops = &model_ops)
	{
		rtc = rtc_device_register("model", parent, ops, nullptr);
		ASSERT_FALSE(IS_ERR(rtc));
	}
	// Does by hand what opening a device node would do: ties the inode to the clock's character
	// device, takes its operations and calls open. It reads rtc, so the clock must still be
	// registered; close() and ioctl() go through f_op and work after it is gone.
	int open(struct file *f)
	{
		inode.i_cdev = &rtc->char_dev;
		f->f_op = rtc->char_dev.ops;
		return f->f_op->open(&inode, f);
	}
	void close(struct file *f) { f->f_op->release(&inode, f); }
	long ioctl(unsigned int cmd, unsigned long arg) { return file.f_op->unlocked_ioctl(&file, cmd, arg); }
	unsigned long uarg() { return (unsigned long)user; }
	// Walks the class attributes up to the entry without a name and gives nullptr when nothing
	// matches.
	struct device_attribute *attr(const char *name)
	{
		for (struct device_attribute *a = rtc_class->dev_attrs; a->attr.name; a++)
			if (!strcmp(a->attr.name, name))
				return a;
		return nullptr;
	}
	// An error becomes text such as "<error -22>", so a comparison with the expected output fails
	// and shows the code.
	std::string show(struct device_attribute *a)
	{
		char buf[4096];
		ssize_t n = a->show(&rtc->dev, a, buf);
		return n < 0 ? "<error " + std::to_string(n) + ">" : std::string(buf, (size_t)n);
	}
	// The length leaves out the closing NUL, and a successful store returns it: "4095\n" gives 5.
	ssize_t store(struct device_attribute *a, const char *text) { return a->store(&rtc->dev, a, text, strlen(text)); }
};

TEST_F(RtcTest, RegistersAsClassDeviceWithCharacterDevice)
{
	add();
	EXPECT_EQ(rtc->id, 0);
	EXPECT_STREQ(dev_name(&rtc->dev), "rtc0");
	EXPECT_EQ(MINOR(rtc->dev.devt), 0u);
	EXPECT_EQ(MAJOR(rtc->dev.devt), MAJOR(rtc_devt));
	EXPECT_EQ(rtc->max_user_freq, 64);

	// A successful open by name takes a reference that rtc_class_close must give back.
	struct rtc_device *found = rtc_class_open("rtc0");
	ASSERT_EQ(found, rtc);
	rtc_class_close(found);
	EXPECT_EQ(rtc_class_open("rtc9"), nullptr);

	// Unregistered: the calls answer -ENODEV while references remain.
	found = rtc_class_open("rtc0");
	// This reference keeps the record valid across the unregistration below; without it the later
	// calls would use freed memory.
	ASSERT_EQ(found, rtc);
	rtc_device_unregister(rtc);
	rtc = nullptr;
	rtc_time tm;
	EXPECT_EQ(rtc_read_time(found, &tm), -ENODEV);
	// The date is a valid one, so -ENODEV can come only from the missing clock and not from the
	// date check.
	EXPECT_EQ(rtc_set_time(found, &(tm = make_tm({2011, 1, 1, 0, 0, 0}))), -ENODEV);
	// The name is gone at once, even though the record still lives through the reference in found.
	EXPECT_EQ(rtc_class_open("rtc0"), nullptr);
	rtc_class_close(found);
}

TEST_F(RtcTest, AnOpenFileOutlivesTheClock)
{
	add();
	ASSERT_EQ(open(&file), 0);
	rtc_device_unregister(rtc);
	rtc = nullptr;
	EXPECT_EQ(ioctl(RTC_RD_TIME, uarg()), -ENODEV);
	// With no events waiting, a blocking read would sleep; nonblocking mode turns that into
	// -EAGAIN.
	file.f_flags = O_NONBLOCK;
	EXPECT_EQ(file.f_op->read(&file, io_buf::user(user), 4, nullptr), -EAGAIN);
	close(&file);
	EXPECT_EQ(model.releases, 0) << "no method runs once the clock is gone";
}

TEST_F(RtcTest, SeventeenthClockHasNoCharacterDevice)
{
	// Kept apart from the rtc member, which stays nullptr until add() at the end, so the loop
	// below has to unregister them all.
	struct rtc_device *clocks[17];
	for (int i = 0; i < 17; i++) {
		clocks[i] = rtc_device_register("model", parent, &model_ops, nullptr);
		ASSERT_FALSE(IS_ERR(clocks[i])) << i;
	}
	// Minors run from 0 to 15. The seventeenth clock gets id 16 and a device number of 0, yet it
	// is still registered and named.
	EXPECT_EQ(clocks[15]->dev.devt, MKDEV(MAJOR(rtc_devt), 15));
	EXPECT_EQ(clocks[16]->id, 16);
	EXPECT_EQ(clocks[16]->dev.devt, 0u);
	EXPECT_TRUE(device_is_registered(&clocks[16]->dev));
	EXPECT_STREQ(dev_name(&clocks[16]->dev), "rtc16");
	for (struct rtc_device *c : clocks)
		rtc_device_unregister(c);
	// The numbers come back once the records are gone.
	add();
	EXPECT_EQ(rtc->id, 0);
}

TEST_F(RtcTest, SetTimeRefusesBadDatesBeforeTheDriver)
{
	add();
	// 2011 is not a leap year, so 29 February must be refused both by the in-kernel call and by
	// the ioctl.
	rtc_time tm = make_tm({2011, 2, 29, 10, 0, 0});
	EXPECT_EQ(rtc_set_time(rtc, &tm), -EINVAL);
	EXPECT_EQ(model.set_calls, 0);
	ASSERT_EQ(open(&file), 0);
	memcpy(user, &tm, sizeof(tm));
	EXPECT_EQ(ioctl(RTC_SET_TIME, uarg()), -EINVAL);
	EXPECT_EQ(model.set_calls, 0);
	EXPECT_EQ(model.secs, make_secs({2011, 6, 15, 12, 0, 0}));

	tm = make_tm({2012, 2, 29, 23, 30, 5});
	memcpy(user, &tm, sizeof(tm));
	EXPECT_EQ(ioctl(RTC_SET_TIME, uarg()), 0);
	EXPECT_EQ(model.secs, make_secs({2012, 2, 29, 23, 30, 5}));
	// Fills the buffer with junk, so the fields checked below must have been written by the ioctl.
	memset(user, 0x55, sizeof(tm));
	EXPECT_EQ(ioctl(RTC_RD_TIME, uarg()), 0);
	rtc_time back;
	memcpy(&back, user, sizeof(back));
	EXPECT_EQ(back.tm_year, 112);
	EXPECT_EQ(back.tm_mon, 1);
	EXPECT_EQ(back.tm_mday, 29);
	EXPECT_EQ(back.tm_hour, 23);
	EXPECT_EQ(back.tm_min, 30);
	EXPECT_EQ(back.tm_sec, 5);
	// make_tm left weekday and year day at 0; they come back computed from the seconds: a
	// Wednesday, and day 31 + 29 = 60.
	EXPECT_EQ(back.tm_wday, 3);
	EXPECT_EQ(back.tm_yday, 60);

	// Without the time-setting capability, or with a bad buffer.
	current->cred = &plain;
	// Setting needs the capability, while reading the time does not.
	EXPECT_EQ(ioctl(RTC_SET_TIME, uarg()), -EACCES);
	EXPECT_EQ(ioctl(RTC_RD_TIME, uarg()), 0);
	current->cred = &admin;
	// Address 16 lies outside the mapped user page, so the copy fails in either direction.
	EXPECT_EQ(ioctl(RTC_RD_TIME, 16), -EFAULT);
	EXPECT_EQ(ioctl(RTC_SET_TIME, 16), -EFAULT);
	EXPECT_EQ(ioctl(0x7011, 0), -ENOTTY);
	close(&file);
}

TEST_F(RtcTest, SetTimeFallsBackToSecondsAndMmssAvoidsMidnight)
{
	add(&mmss_ops);
	rtc_time tm = make_tm({2011, 3, 1, 1, 2, 3});
	EXPECT_EQ(rtc_set_time(rtc, &tm), 0);
	EXPECT_EQ(model.secs, make_secs({2011, 3, 1, 1, 2, 3}));
	rtc_device_unregister(rtc);
	rtc = nullptr;

	add();
	// The write is skipped when the old or the new time falls in the minute 23:59. Going from
	// 23:58:59 to 00:00:00 the next day is written, because neither end is in that minute.
	struct Case {
		unsigned long old_secs, new_secs;
		bool written;
	} cases[] = {
		{make_secs({2011, 6, 15, 12, 0, 0}), make_secs({2011, 6, 15, 12, 5, 0}), true},
		{make_secs({2011, 6, 15, 23, 59, 10}), make_secs({2011, 6, 15, 12, 5, 0}), false},
		{make_secs({2011, 6, 15, 12, 0, 0}), make_secs({2011, 6, 15, 23, 59, 30}), false},
		{make_secs({2011, 6, 15, 23, 58, 59}), make_secs({2011, 6, 16, 0, 0, 0}), true},
	};
	for (const Case &c : cases) {
		model.secs = c.old_secs;
		model.set_calls = 0;
		// A skipped write also returns 0, so the call counter is what tells the two outcomes
		// apart.
		EXPECT_EQ(rtc_set_mmss(rtc, c.new_secs), 0);
		EXPECT_EQ(model.set_calls, c.written ? 1 : 0) << c.old_secs << " " << c.new_secs;
		EXPECT_EQ(model.secs, c.written ? c.new_secs : c.old_secs);
	}
}

TEST_F(RtcTest, AlarmsFillMissingFieldsAndRollOver)
{
	add();
	// Time of day only, already passed today: tomorrow.
	model.alarm.enabled = 1;
	// The clock stands at 12:00 on 15 June. With the date blanked, 08:30 has passed and moves to
	// the 16th, while 18:00 below stays on the 15th.
	model.alarm.time = make_tm({2011, 6, 15, 8, 30, 0});
	model.alarm_sans_date = true;
	rtc_wkalrm a;
	ASSERT_EQ(rtc_read_alarm(rtc, &a), 0);
	EXPECT_EQ(a.time.tm_year, 111);
	EXPECT_EQ(a.time.tm_mon, 5);
	EXPECT_EQ(a.time.tm_mday, 16);
	EXPECT_EQ(a.time.tm_hour, 8);
	EXPECT_EQ(a.time.tm_min, 30);
	// Still to come today: today.
	model.alarm.time = make_tm({2011, 6, 15, 18, 0, 0});
	ASSERT_EQ(rtc_read_alarm(rtc, &a), 0);
	EXPECT_EQ(a.time.tm_mday, 15);
	// On the last day of the year the roll-over reaches the next year.
	model.secs = make_secs({2011, 12, 31, 20, 0, 0});
	// The alarm is still 18:00 and the clock now says 20:00 on 31 December, so it lands on 1
	// January 2012.
	ASSERT_EQ(rtc_read_alarm(rtc, &a), 0);
	EXPECT_EQ(a.time.tm_year, 112);
	EXPECT_EQ(a.time.tm_mon, 0);
	EXPECT_EQ(a.time.tm_mday, 1);
	// Without a month: the next month that has the day, leap years counted.
	model.alarm_sans_date = false;
	model.alarm_sans_month = true;
	// The month in the alarm column is blanked by the model and does not matter. On 30 January the
	// 29th has passed: in 2000 it moves to 29 February, but in 2011 February has 28 days and it
	// moves on to 29 March.
	struct Case {
		Tm now, alarm, want;
	} months[] = {
		{{2000, 1, 30, 12, 0, 0}, {2000, 1, 29, 6, 0, 0}, {2000, 2, 29, 6, 0, 0}},
		{{2011, 1, 30, 12, 0, 0}, {2011, 1, 29, 6, 0, 0}, {2011, 3, 29, 6, 0, 0}},
		{{2011, 12, 31, 12, 0, 0}, {2011, 1, 31, 6, 0, 0}, {2012, 1, 31, 6, 0, 0}},
		{{2011, 5, 10, 12, 0, 0}, {2011, 1, 20, 6, 0, 0}, {2011, 5, 20, 6, 0, 0}},
	};
	for (const Case &c : months) {
		model.secs = make_secs(c.now);
		model.alarm.time = make_tm(c.alarm);
		ASSERT_EQ(rtc_read_alarm(rtc, &a), 0);
		EXPECT_EQ(a.time.tm_year + 1900, c.want.year) << c.now.year << "-" << c.now.mon;
		EXPECT_EQ(a.time.tm_mon + 1, c.want.mon) << c.now.year << "-" << c.now.mon;
		EXPECT_EQ(a.time.tm_mday, c.want.mday) << c.now.year << "-" << c.now.mon;
	}
	model.alarm_sans_month = false;
	model.alarm_sans_date = true;

	// A disabled alarm comes back as the driver gave it.
	model.alarm.enabled = 0;
	// Missing fields are filled in for enabled alarms; here the -1 passes through.
	ASSERT_EQ(rtc_read_alarm(rtc, &a), 0);
	EXPECT_EQ(a.time.tm_mday, -1);

	// An invalid alarm time never reaches the driver.
	model.alarm_sans_date = false;
	a.time = make_tm({2011, 4, 31, 0, 0, 0});
	// A marker in the driver's record: it would change if the refused alarm for 31 April got
	// through.
	model.alarm.time.tm_mday = 9;
	EXPECT_EQ(rtc_set_alarm(rtc, &a), -EINVAL);
	EXPECT_EQ(model.alarm.time.tm_mday, 9);
}

TEST_F(RtcTest, AlarmIoctls)
{
	add();
	ASSERT_EQ(open(&file), 0);
	// A time of day that has passed goes to tomorrow's date.
	rtc_time tm = make_tm({1999, 1, 1, 9, 15, 0});
	memcpy(user, &tm, sizeof(tm));
	EXPECT_EQ(ioctl(RTC_ALM_SET, uarg()), 0);
	// This command stores the time without switching the alarm on; RTC_AIE_ON is the separate step
	// for that.
	EXPECT_EQ(model.alarm.enabled, 0);
	EXPECT_EQ(model.alarm.time.tm_year, 111);
	EXPECT_EQ(model.alarm.time.tm_mon, 5);
	EXPECT_EQ(model.alarm.time.tm_mday, 16);
	EXPECT_EQ(model.alarm.time.tm_hour, 9);
	EXPECT_EQ(model.alarm.time.tm_wday, -1);
	tm = make_tm({1999, 1, 1, 13, 0, 0});
	memcpy(user, &tm, sizeof(tm));
	EXPECT_EQ(ioctl(RTC_ALM_SET, uarg()), 0);
	EXPECT_EQ(model.alarm.time.tm_mday, 15);
	EXPECT_EQ(ioctl(RTC_ALM_READ, uarg()), 0);
	memcpy(&tm, user, sizeof(tm));
	EXPECT_EQ(tm.tm_hour, 13);

	// The wake alarm record, 40 bytes each way.
	rtc_wkalrm w{};
	w.enabled = 1;
	w.time = make_tm({2011, 7, 1, 6, 0, 0});
	memcpy(user, &w, sizeof(w));
	EXPECT_EQ(ioctl(RTC_WKALM_SET, uarg()), 0);
	memset(user, 0, sizeof(w));
	EXPECT_EQ(ioctl(RTC_WKALM_RD, uarg()), 0);
	rtc_wkalrm back;
	memcpy(&back, user, sizeof(back));
	EXPECT_EQ(back.enabled, 1);
	EXPECT_EQ(back.time.tm_mon, 6);
	EXPECT_EQ(back.time.tm_mday, 1);
	// Months end at 11, so 12 is refused, and the driver keeps July (6) from the earlier set.
	w.time.tm_mon = 12;
	memcpy(user, &w, sizeof(w));
	EXPECT_EQ(ioctl(RTC_WKALM_SET, uarg()), -EINVAL);
	EXPECT_EQ(model.alarm.time.tm_mon, 6);

	EXPECT_EQ(ioctl(RTC_AIE_ON, 0), 0);
	EXPECT_EQ(model.aie, 1);
	EXPECT_EQ(ioctl(RTC_UIE_ON, 0), 0);
	EXPECT_EQ(model.uie, 1);
	close(&file);
	EXPECT_EQ(model.uie, 0) << "closing turns update interrupts off";
}

TEST_F(RtcTest, SingleOpenAndTasks)
{
	add();
	struct file second {};
	// An open refused by the driver must not leave the clock marked busy, or the next open would
	// get -EBUSY.
	model.open_result = -EIO;
	EXPECT_EQ(open(&file), -EIO);
	model.open_result = 0;
	ASSERT_EQ(open(&file), 0);
	EXPECT_EQ(open(&second), -EBUSY);
	// The callback counts its calls through private_data, which is pointed at a local counter
	// below.
	rtc_task task{[](void *p) { ++*(int *)p; }, nullptr};
	int calls = 0;
	task.private_data = &calls;
	// An open file and an in-kernel task exclude each other, so the task has to wait until the
	// file is closed.
	EXPECT_EQ(rtc_irq_register(rtc, &task), -EBUSY);
	close(&file);
	EXPECT_EQ(model.releases, 1);
	EXPECT_EQ(model.pie, 0);

	rtc_task bad{nullptr, nullptr};
	EXPECT_EQ(rtc_irq_register(rtc, &bad), -EINVAL);
	EXPECT_EQ(rtc_irq_register(rtc, nullptr), -EINVAL);
	ASSERT_EQ(rtc_irq_register(rtc, &task), 0);
	// Same function and data but another address: the class tells tasks apart by pointer, so this
	// copy counts as a stranger in the checks below.
	rtc_task other = task;
	EXPECT_EQ(rtc_irq_register(rtc, &other), -EBUSY);
	// Only the installed task steers the periodic interrupt.
	EXPECT_EQ(rtc_irq_set_freq(rtc, &other, 8), -EACCES);
	EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, 8), -EACCES);
	EXPECT_EQ(rtc_irq_set_freq(rtc, &task, 8), 0);
	EXPECT_EQ(rtc->irq_freq, 8);
	EXPECT_EQ(rtc_irq_set_state(rtc, &task, 1), 0);
	EXPECT_EQ(model.pie, 1);
	rtc_update_irq(rtc, 1, RTC_PF | RTC_IRQF);
	EXPECT_EQ(calls, 1);
	// Unregistering a task that is not the installed one changes nothing.
	rtc_irq_unregister(rtc, &other);
	EXPECT_EQ(rtc->irq_task, &task);
	rtc_irq_unregister(rtc, &task);
	EXPECT_EQ(rtc->irq_task, nullptr);
	// With no task installed, nullptr matches the empty slot, so the call is allowed again.
	EXPECT_EQ(rtc_irq_set_state(rtc, nullptr, 0), 0);
	rtc_device_unregister(rtc);
	rtc = nullptr;

	add(&mmss_ops);
	// mmss_ops has no interrupt or alarm methods. The periodic calls answer -ENXIO for that, the
	// alarm calls -EINVAL.
	EXPECT_EQ(rtc_irq_set_state(rtc, nullptr, 1), -ENXIO);
	EXPECT_EQ(rtc_irq_set_freq(rtc, nullptr, 2), -ENXIO);
	EXPECT_EQ(rtc_alarm_irq_enable(rtc, 1), -EINVAL);
	rtc_wkalrm a{};
	EXPECT_EQ(rtc_read_alarm(rtc, &a), -EINVAL);
}

TEST_F(RtcTest, ReadsTakeAccumulatedEvents)
{
	add();
	ASSERT_EQ(open(&file), 0);
	file.f_flags = O_NONBLOCK;
	EXPECT_EQ(file.f_op->read(&file, io_buf::user(user), 4, nullptr), -EAGAIN);
	EXPECT_EQ(file.f_op->poll(&file, nullptr), 0u);
	// Two reports before any read are merged: the counts add up to 1 + 2 = 3 above the low eight
	// bits, and the flags are combined in the low byte.
	rtc_update_irq(rtc, 1, RTC_UF | RTC_IRQF);
	rtc_update_irq(rtc, 2, RTC_AF | RTC_IRQF);
	EXPECT_EQ(file.f_op->poll(&file, nullptr), POLLIN | POLLRDNORM);
	// A buffer below four bytes is refused without using up the events, which the next read still
	// gets. That read offers eight bytes and receives one four-byte word.
	EXPECT_EQ(file.f_op->read(&file, io_buf::user(user), 3, nullptr), -EINVAL);
	EXPECT_EQ(file.f_op->read(&file, io_buf::user(user), 8, nullptr), 4);
	u32 word;
	memcpy(&word, user, 4);
	EXPECT_EQ(word, (3u << 8) | RTC_UF | RTC_AF | RTC_IRQF);
	EXPECT_EQ(file.f_op->read(&file, io_buf::user(user), 4, nullptr), -EAGAIN) << "the read takes the events";
	// A fresh event is needed here, or the read would stop at -EAGAIN before it ever touched the
	// bad address.
	rtc_update_irq(rtc, 1, RTC_UF);
	EXPECT_EQ(file.f_op->read(&file, io_buf::user((char *)16), 4, nullptr), -EFAULT);
	close(&file);
}

TEST_F(RtcTest, PeriodicRatesAboveTheUserLimitNeedTheCapability)
{
	add();
	ASSERT_EQ(open(&file), 0);
	current->cred = &plain;
	// The limit starts at 64 and is inclusive: 64 passes for a plain user, 65 does not, and the
	// refused rate never reaches the driver.
	EXPECT_EQ(ioctl(RTC_IRQP_SET, 64), 0);
	EXPECT_EQ(ioctl(RTC_IRQP_SET, 65), -EACCES);
	EXPECT_EQ(model.freq, 64);
	struct device_attribute *max = attr("max_user_freq");
	ASSERT_NE(max, nullptr);
	// Values from 1 to 4095 are taken. The rows run in order on the same attribute, so the last
	// good one, 128, is what remains and lets the rate 65 through below.
	struct Case {
		const char *text;
		ssize_t want;
	} cases[] = {{"4096", -EINVAL}, {"0", -EINVAL}, {"-5", -EINVAL}, {"12x", -EINVAL}, {"4095\n", 5}, {"128", 3}};
	for (const Case &c : cases)
		EXPECT_EQ(store(max, c.text), c.want) << c.text;
	EXPECT_EQ(show(max), "128\n");
	EXPECT_EQ(ioctl(RTC_IRQP_SET, 65), 0);
	EXPECT_EQ(ioctl(RTC_IRQP_READ, uarg()), 0);
	int rate;
	memcpy(&rate, user, 4);
	EXPECT_EQ(rate, 65);
	EXPECT_EQ(ioctl(RTC_PIE_ON, 0), 0);
	EXPECT_EQ(model.pie, 1);
	// A recorded rate above a lowered limit keeps periodic interrupts off.
	EXPECT_EQ(store(max, "32"), 2);
	// The rate 65 is still recorded and now exceeds 32, so the check runs again when interrupts
	// are switched on; the capability lifts it.
	EXPECT_EQ(ioctl(RTC_PIE_ON, 0), -EACCES);
	current->cred = &admin;
	EXPECT_EQ(ioctl(RTC_PIE_ON, 0), 0);
	close(&file);
}

TEST_F(RtcTest, AttributesAndProcFile)
{
	add();
	model.secs = make_secs({2011, 6, 5, 7, 8, 9});
	EXPECT_EQ(show(attr("name")), "model\n");
	EXPECT_EQ(show(attr("date")), "2011-06-05\n");
	EXPECT_EQ(show(attr("time")), "07:08:09\n");
	EXPECT_EQ(show(attr("since_epoch")), std::to_string(model.secs) + "\n");
	EXPECT_EQ(show(attr("hctosys")), "1\n");

	model.alarm.enabled = 1;
	model.alarm.time = make_tm({2011, 6, 5, 9, 0, 0});
	// The proc text still shows a full date: 09:00 is yet to come at 07:08:09, so the missing
	// fields are filled with today.
	model.alarm_sans_date = true;
	static char buf[4096];
	// Built by hand over a plain buffer; count tells how much of it has been written.
	struct seq_file seq {};
	seq.buffer = buf;
	seq.size = sizeof(buf);
	seq.private_data = rtc;
	ASSERT_EQ(rtc_proc_show(&seq, nullptr), 0);
	std::string proc(buf, seq.count);
	EXPECT_EQ(proc, "rtc_time\t: 07:08:09\nrtc_date\t: 2011-06-05\n"
			"alrm_time\t: 09:00:00\nalrm_date\t: 2011-06-05\n"
			"alarm_IRQ\t: yes\nalrm_pending\t: no\n24hr\t\t: yes\nmodel\t\t: yes\n");

	// Fields the alarm lacks show as stars.
	model.alarm_sans_date = false;
	// Every field is put out of range: hour 25, minute -1, second 60, month 12, day 0, and year
	// 201, which is 2101 and shows as ****.
	model.alarm.time.tm_hour = 25;
	model.alarm.time.tm_min = -1;
	model.alarm.time.tm_sec = 60;
	model.alarm.time.tm_year = 201;
	model.alarm.time.tm_mon = 12;
	model.alarm.time.tm_mday = 0;
	// The alarm has to be disabled, or reading it would try to fill in the missing minute's
	// neighbours rather than hand the fields through as they are.
	model.alarm.enabled = 0;
	model.alarm.pending = 1;
	// Starts the buffer over; otherwise the second report would be appended to the first.
	seq.count = 0;
	ASSERT_EQ(rtc_proc_show(&seq, nullptr), 0);
	proc.assign(buf, seq.count);
	EXPECT_NE(proc.find("alrm_time\t: **:**:**\nalrm_date\t: ****-**-**\nalarm_IRQ\t: no\nalrm_pending\t: yes\n"),
		  std::string::npos)
		<< proc;
}

TEST_F(RtcTest, WakeAlarmAttribute)
{
	add();
	struct device_attribute *wake = &rtc_wakealarm_attr;
	model.alarm.time = make_tm({2011, 1, 1, 0, 0, 0});
	EXPECT_EQ(show(wake), "") << "nothing while no alarm is enabled";

	// The model clock does not advance by itself, so sums based on now stay exact throughout the
	// test.
	unsigned long now = model.secs;
	// A leading plus means seconds from the clock's current time; the return value is the three
	// characters taken.
	EXPECT_EQ(store(wake, "+60"), 3);
	unsigned long at;
	EXPECT_EQ(model.alarm.enabled, 1);
	rtc_tm_to_time(&model.alarm.time, &at);
	EXPECT_EQ(at, now + 60);
	EXPECT_EQ(show(wake), std::to_string(now + 60) + "\n");
	// A second alarm in the future waits until the first is cleared.
	EXPECT_EQ(store(wake, std::to_string(now + 500).c_str()), -EBUSY);
	// A time that is not in the future switches the alarm off. The driver still gets a valid date,
	// set 300 seconds ahead of now, as the check below shows.
	EXPECT_EQ(store(wake, "0\n"), 2);
	EXPECT_EQ(model.alarm.enabled, 0);
	rtc_tm_to_time(&model.alarm.time, &at);
	EXPECT_EQ(at, now + 300);
	EXPECT_EQ(store(wake, std::to_string(now + 500).c_str()), (ssize_t)std::to_string(now + 500).size());
	rtc_tm_to_time(&model.alarm.time, &at);
	EXPECT_EQ(at, now + 500);
	EXPECT_EQ(store(wake, "+"), -EINVAL);
	EXPECT_EQ(store(wake, "soon"), -EINVAL);
}

TEST_F(RtcTest, SystemClockFromTheFirstClock)
{
	// No clock is registered yet, so there is nothing to read the time from.
	EXPECT_EQ(rtc_hctosys(), -ENODEV);
	add();
	model.secs = make_secs({2011, 6, 15, 12, 0, 0});
	EXPECT_EQ(rtc_hctosys(), 0);
	struct timespec ts;
	getnstimeofday(&ts);
	EXPECT_EQ((unsigned long)ts.tv_sec, model.secs);
	// The clock gives whole seconds and the system time is set to the middle of that second. Both
	// checks hold as long as less than half a second passes before the time is read.
	EXPECT_GE(ts.tv_nsec, 500000000);
}

} // namespace
