// drivers/rtc/sysfs.cpp: the attributes of /sys/class/rtc/rtcN, with the
// wake alarm for clocks whose parent can wake the system.
#include "rtc-core.h"
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>

extern "C" {

// Backs the sysfs files of each clock. The readers find the clock through to_rtc_device, print a
// single line into buf and return its length, or pass on the error of the rtc core. Time and alarm
// are read afresh at each access, so nothing is cached here. rtc_sysfs_init gives the class the
// table of common attributes, while rtc_sysfs_add_device and rtc_sysfs_del_device handle the wake
// alarm file clock by clock. Both writers parse their input with rtc_parse_ulong.
static ssize_t rtc_sysfs_show_name(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_rtc_device(dev)->name);
}

static ssize_t rtc_sysfs_show_date(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(to_rtc_device(dev), &tm);
	if (err)
		return err;
	// tm_year counts from 1900 and tm_mon from 0: year 107, month 2, day 9 prints as 2007-03-09.
	return sprintf(buf, "%04d-%02d-%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

static ssize_t rtc_sysfs_show_time(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(to_rtc_device(dev), &tm);
	if (err)
		return err;
	return sprintf(buf, "%02d:%02d:%02d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

static ssize_t rtc_sysfs_show_since_epoch(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_time tm;
	int err = rtc_read_time(to_rtc_device(dev), &tm);
	if (err)
		return err;
	unsigned long secs;
	rtc_tm_to_time(&tm, &secs);
	return sprintf(buf, "%lu\n", secs);
}

static ssize_t rtc_sysfs_show_max_user_freq(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", to_rtc_device(dev)->max_user_freq);
}

// A whole unsigned number, a newline allowed after it.
static int rtc_parse_ulong(const char *buf, size_t n, unsigned long *val)
{
	char *end;
	// The digit test turns away signs and leading blanks, which simple_strtoul is not asked to
	// judge. Base 0 then lets the prefix choose: "0x10" is 16 and "010" is 8.
	if (n == 0 || buf[0] < '0' || buf[0] > '9')
		return -EINVAL;
	*val = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	if (*end == '\n')
		end++;
	// "64\n" with n 3 passes, as end has moved past the newline and end - buf is 3. "64 k" stops
	// at the blank and fails.
	return (size_t)(end - buf) == n || *end == '\0' ? 0 : -EINVAL;
}

static ssize_t rtc_sysfs_set_max_user_freq(struct device *dev, struct device_attribute *, const char *buf,
					   size_t n)
{
	unsigned long val;
	// The accepted range is 1 to 4095, so the cast to int below loses nothing.
	if (rtc_parse_ulong(buf, n, &val) || val >= 4096 || val == 0)
		return -EINVAL;
	to_rtc_device(dev)->max_user_freq = (int)val;
	return (ssize_t)n;
}

static ssize_t rtc_sysfs_show_hctosys(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, strcmp(dev_name(dev), "rtc0") == 0 ? "1\n" : "0\n");
}

// The empty entry ends the table. The wake alarm is kept out of it because not every clock gets
// that file.
static struct device_attribute rtc_attrs[] = {
	{{"name", nullptr, 0444}, rtc_sysfs_show_name, nullptr},
	{{"date", nullptr, 0444}, rtc_sysfs_show_date, nullptr},
	{{"time", nullptr, 0444}, rtc_sysfs_show_time, nullptr},
	{{"since_epoch", nullptr, 0444}, rtc_sysfs_show_since_epoch, nullptr},
	{{"max_user_freq", nullptr, 0644}, rtc_sysfs_show_max_user_freq, rtc_sysfs_set_max_user_freq},
	{{"hctosys", nullptr, 0444}, rtc_sysfs_show_hctosys, nullptr},
	{},
};

static ssize_t rtc_sysfs_show_wakealarm(struct device *dev, struct device_attribute *, char *buf)
{
	struct rtc_wkalrm alm;
	int err = rtc_read_alarm(to_rtc_device(dev), &alm);
	// With the alarm off and no error, err is 0 and the file reads as empty.
	if (err == 0 && alm.enabled) {
		unsigned long alarm;
		rtc_tm_to_time(&alm.time, &alarm);
		return sprintf(buf, "%lu\n", alarm);
	}
	return err;
}

// Takes seconds since the epoch, or "+N" counted from the clock's own time. With the clock at
// 1000, "+60" asks for 1060, while "0" or another time not after 1000 switches the alarm off.
static ssize_t rtc_sysfs_set_wakealarm(struct device *dev, struct device_attribute *, const char *buf, size_t n)
{
	struct rtc_device *rtc = to_rtc_device(dev);
	struct rtc_wkalrm alm;
	unsigned long now, alarm;

	int err = rtc_read_time(rtc, &alm.time);
	if (err < 0)
		return err;
	rtc_tm_to_time(&alm.time, &now);

	bool adjust = n > 0 && buf[0] == '+';
	if (adjust) {
		buf++;
		n--;
	}
	if (rtc_parse_ulong(buf, n, &alarm))
		return -EINVAL;
	if (adjust)
		alarm += now;

	if (alarm > now) {
		// Never replace an alarm set earlier: that one must be cleared first.
		err = rtc_read_alarm(rtc, &alm);
		if (err < 0)
			return err;
		if (alm.enabled)
			return -EBUSY;
		alm.enabled = 1;
	} else {
		alm.enabled = 0;
		// The hardware wants some time even with the alarm off.
		alarm = now + 300;
	}
	// alm.time still holds the current time or the old alarm, so it is cleared before the new time
	// goes in.
	memset(&alm.time, 0, sizeof(alm.time));
	rtc_time_to_tm(alarm, &alm.time);
	err = rtc_set_alarm(rtc, &alm);
	// Adds back the stripped plus: "+60\n" arrives as 4 bytes, is parsed as 3 and must report 4,
	// or the writer would take the last byte as unwritten.
	return err < 0 ? err : (ssize_t)(n + adjust);
}

struct device_attribute rtc_wakealarm_attr = {
	{"wakealarm", nullptr, 0644}, rtc_sysfs_show_wakealarm, rtc_sysfs_set_wakealarm};

static bool rtc_does_wakealarm(struct rtc_device *rtc)
{
	struct device *parent = rtc->dev.parent;
	if (!parent || !(parent->power.flags & DEVICE_POWER_CAN_WAKEUP))
		return false;
	return rtc->ops && rtc->ops->set_alarm;
}

void rtc_sysfs_add_device(struct rtc_device *rtc)
{
	if (!rtc_does_wakealarm(rtc))
		return;
	int err = device_create_file(&rtc->dev, &rtc_wakealarm_attr);
	if (err)
		printk(KERN_ERR "%s %s: failed to create alarm attribute, %d\n", dev_driver_string(rtc->dev.parent),
		       dev_name(rtc->dev.parent), err);
}

// Repeats the test made at add time, so the parent and rtc->ops must still be in place here; with
// ops gone the test says no and the file is not removed.
void rtc_sysfs_del_device(struct rtc_device *rtc)
{
	if (rtc_does_wakealarm(rtc))
		device_remove_file(&rtc->dev, &rtc_wakealarm_attr);
}

void rtc_sysfs_init(struct device_class *cls) { cls->dev_attrs = rtc_attrs; }
}
