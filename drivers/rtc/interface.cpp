// drivers/rtc/interface.cpp: the in-kernel calls on a clock: time, alarm
// and interrupt control through the driver's methods under ops_lock, and
// the event word drivers feed from their interrupt handlers.
#include <orvane/rtc.h>
#include <orvane/bitops.h>
#include <orvane/export.h>
#include <orvane/fcntl.h>
#include <orvane/printk.h>
#include <orvane/signal.h>
#include <orvane/string.h>
#include <orvane/errno.h>

// Calls the driver's method under ops_lock: -ENODEV once the clock is
// unregistered, -EINVAL when its driver has no such method.
template <typename... A>
static int rtc_method(struct rtc_device *rtc, int (*rtc_methods::*slot)(struct device *, A...), A... args)
{
	// The lock covers the null test as well as the call, because rtc_device_unregister clears ops
	// while holding it.
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (!(rtc->ops->*slot))
		err = -EINVAL;
	else
		err = (rtc->ops->*slot)(rtc->dev.parent, args...);
	mutex_unlock(&rtc->ops_lock);
	return err;
}

extern "C" {

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (!rtc->ops->read_time)
		err = -EINVAL;
	else {
		// Fields the driver does not fill read as 0. The result is not checked here, so callers
		// that need a real date run rtc_valid_tm themselves.
		memset(tm, 0, sizeof(*tm));
		err = rtc->ops->read_time(rtc->dev.parent, tm);
	}
	mutex_unlock(&rtc->ops_lock);
	return err;
}
EXPORT_SYMBOL(rtc_read_time);

int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	// Checked before the lock is taken, so an impossible date never reaches the driver.
	int err = rtc_valid_tm(tm);
	if (err)
		return err;
	err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (rtc->ops->set_time)
		err = rtc->ops->set_time(rtc->dev.parent, tm);
	else if (rtc->ops->set_mmss) {
		// A driver without set_time is given seconds since 1970 instead of calendar fields.
		unsigned long secs;
		err = rtc_tm_to_time(tm, &secs);
		if (!err)
			err = rtc->ops->set_mmss(rtc->dev.parent, secs);
	} else
		err = -EINVAL;
	mutex_unlock(&rtc->ops_lock);
	return err;
}
EXPORT_SYMBOL(rtc_set_time);

int rtc_set_mmss(struct rtc_device *rtc, unsigned long secs)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (rtc->ops->set_mmss)
		err = rtc->ops->set_mmss(rtc->dev.parent, secs);
	else if (rtc->ops->read_time && rtc->ops->set_time) {
		struct rtc_time old, now;
		rtc_time_to_tm(secs, &now);
		memset(&old, 0, sizeof(old));
		// If either the old or the new time lies in 23:59, nothing is written and the result is
		// still 0. With the clock at 23:59:50, for example, a request for 00:00:05 leaves it
		// unchanged.
		err = rtc->ops->read_time(rtc->dev.parent, &old);
		// A minute before midnight a write could land on the wrong day.
		if (!err && !(old.tm_hour == 23 && old.tm_min == 59) && !(now.tm_hour == 23 && now.tm_min == 59))
			err = rtc->ops->set_time(rtc->dev.parent, &now);
	} else
		err = -EINVAL;
	mutex_unlock(&rtc->ops_lock);
	return err;
}
EXPORT_SYMBOL(rtc_set_mmss);

static int rtc_read_alarm_internal(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (!rtc->ops->read_alarm)
		err = -EINVAL;
	else {
		memset(alarm, 0, sizeof(*alarm));
		err = rtc->ops->read_alarm(rtc->dev.parent, alarm);
	}
	mutex_unlock(&rtc->ops_lock);
	return err;
}

// A chip may store only part of an alarm's date and report the rest as -1. This reads the alarm
// until two clock readings around it agree, fills the gaps from the current time, and, if the
// result is not in the future, moves it on by the finest date field that was missing.
int rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	struct rtc_time before, now{};
	int err = rtc_read_time(rtc, &before);
	if (err)
		return err;
	for (;;) {
		err = rtc_read_alarm_internal(rtc, alarm);
		if (err)
			return err;
		// A disabled alarm is returned as read, so callers can meet -1 in its fields.
		if (!alarm->enabled)
			return 0;
		if (rtc_valid_tm(&alarm->time) == 0)
			return 0;
		err = rtc_read_time(rtc, &now);
		if (err)
			return err;
		// Read again when the clock rolled over a field the alarm may lack.
		bool same = before.tm_min == now.tm_min && before.tm_hour == now.tm_hour &&
			    before.tm_mon == now.tm_mon && before.tm_year == now.tm_year;
		if (same)
			break;
		before = now;
	}

	// Keeps the finest missing date field: with day, month and year all absent it ends as
	// MISSING_DAY, since the later tests set it only while it is MISSING_NONE.
	enum { MISSING_NONE, MISSING_DAY, MISSING_MONTH, MISSING_YEAR } missing = MISSING_NONE;
	struct rtc_time *t = &alarm->time;
	if (t->tm_sec == -1)
		t->tm_sec = now.tm_sec;
	if (t->tm_min == -1)
		t->tm_min = now.tm_min;
	if (t->tm_hour == -1)
		t->tm_hour = now.tm_hour;
	if (t->tm_mday == -1) {
		t->tm_mday = now.tm_mday;
		missing = MISSING_DAY;
	}
	if (t->tm_mon == -1) {
		t->tm_mon = now.tm_mon;
		if (missing == MISSING_NONE)
			missing = MISSING_MONTH;
	}
	if (t->tm_year == -1) {
		t->tm_year = now.tm_year;
		if (missing == MISSING_NONE)
			missing = MISSING_YEAR;
	}

	unsigned long now_secs, t_secs;
	rtc_tm_to_time(&now, &now_secs);
	rtc_tm_to_time(t, &t_secs);
	// An alarm due this very second counts as past and is moved on.
	if (t_secs > now_secs)
		return 0;

	switch (missing) {
	case MISSING_DAY:
		// At 10:00 on 10 March, an alarm known only as 09:00 is first filled in as 10 March 09:00,
		// which has passed, and so becomes 11 March 09:00.
		rtc_time_to_tm(t_secs + 86400, t);
		break;
	case MISSING_MONTH:
		// The month's length by the full year: the stored one would make
		// February 2000 a common month.
		do {
			// Months too short for the day are skipped: a passed alarm on 31 January tries
			// February, whose 28 or 29 days are too few, and settles on 31 March.
			if (t->tm_mon < 11)
				t->tm_mon++;
			else {
				t->tm_mon = 0;
				t->tm_year++;
			}
		} while (rtc_month_days((unsigned)t->tm_mon, (unsigned)t->tm_year + 1900) < t->tm_mday);
		break;
	case MISSING_YEAR:
		do
			t->tm_year++;
		while (rtc_valid_tm(t) != 0);
		break;
	default:
		// No date field was missing, so there is no unit to advance by; the alarm goes back as it
		// is, with result 0.
		printk(KERN_WARNING "%s %s: alarm rollover not handled\n", dev_driver_string(&rtc->dev),
		       dev_name(&rtc->dev));
	}
	return 0;
}
EXPORT_SYMBOL(rtc_read_alarm);

int rtc_set_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = rtc_valid_tm(&alarm->time);
	if (err)
		return err;
	return rtc_method(rtc, &rtc_methods::set_alarm, alarm);
}
EXPORT_SYMBOL(rtc_set_alarm);

int rtc_alarm_irq_enable(struct rtc_device *rtc, unsigned int enabled)
{
	return rtc_method(rtc, &rtc_methods::alarm_irq_enable, enabled);
}
EXPORT_SYMBOL(rtc_alarm_irq_enable);

int rtc_update_irq_enable(struct rtc_device *rtc, unsigned int enabled)
{
	return rtc_method(rtc, &rtc_methods::update_irq_enable, enabled);
}
EXPORT_SYMBOL(rtc_update_irq_enable);

void rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events)
{
	u32 flags;
	spin_lock_irqsave(&rtc->irq_lock, flags);
	// The low byte collects event flags and the bits above it count interrupts. Starting from 0,
	// two calls with num 1 give 0x100 and then 0x200, each with the flags or-ed in. events must
	// fit in the low byte or it would disturb the count.
	rtc->irq_data = (rtc->irq_data + (num << 8)) | events;
	spin_unlock_irqrestore(&rtc->irq_lock, flags);

	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	// The callback runs with irq_task_lock held and interrupts off. It must not sleep, nor call
	// the register, unregister, set_state or set_freq functions here, which take the same lock.
	if (rtc->irq_task)
		rtc->irq_task->func(rtc->irq_task->private_data);
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);

	// Waking comes after irq_data is stored, so a woken reader finds the event.
	wake_up_interruptible(&rtc->irq_queue);
	kill_fasync(&rtc->async_queue, SIGIO, KSI_POLL_IN);
}
EXPORT_SYMBOL(rtc_update_irq);

int rtc_irq_register(struct rtc_device *rtc, struct rtc_task *task)
{
	if (!task || !task->func)
		return -EINVAL;
	// The character device holds the clock while it is open.
	if (test_and_set_bit(RTC_DEV_BUSY, &rtc->flags))
		return -EBUSY;
	// The busy bit is held just while the task is installed, which keeps an open of the character
	// device from slipping in. The pointer itself is stored, so the task must stay valid until
	// rtc_irq_unregister.
	int err = -EBUSY;
	u32 flags;
	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	if (!rtc->irq_task) {
		rtc->irq_task = task;
		err = 0;
	}
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);
	clear_bit(RTC_DEV_BUSY, &rtc->flags);
	return err;
}
EXPORT_SYMBOL(rtc_irq_register);

void rtc_irq_unregister(struct rtc_device *rtc, struct rtc_task *task)
{
	u32 flags;
	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	// Another caller's task is left alone. As the callback runs under this lock, it is no longer
	// running through this clock once the function returns.
	if (rtc->irq_task == task)
		rtc->irq_task = nullptr;
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);
}
EXPORT_SYMBOL(rtc_irq_unregister);

// Callers pass the installed task, or none while none is installed.
static bool rtc_task_matches(struct rtc_device *rtc, struct rtc_task *task)
{
	u32 flags;
	spin_lock_irqsave(&rtc->irq_task_lock, flags);
	bool ok = rtc->irq_task == task;
	spin_unlock_irqrestore(&rtc->irq_task_lock, flags);
	return ok;
}

int rtc_irq_set_state(struct rtc_device *rtc, struct rtc_task *task, int enabled)
{
	if (!rtc->ops || !rtc->ops->irq_set_state)
		return -ENXIO;
	if (!rtc_task_matches(rtc, task))
		return -EACCES;
	return rtc->ops->irq_set_state(rtc->dev.parent, enabled);
}
EXPORT_SYMBOL(rtc_irq_set_state);

int rtc_irq_set_freq(struct rtc_device *rtc, struct rtc_task *task, int freq)
{
	if (!rtc->ops || !rtc->ops->irq_set_freq)
		return -ENXIO;
	if (!rtc_task_matches(rtc, task))
		return -EACCES;
	int err = rtc->ops->irq_set_freq(rtc->dev.parent, freq);
	// Stored only after the driver accepts the rate, because RTC_IRQP_READ reports this field and
	// RTC_PIE_ON checks it.
	if (err == 0)
		rtc->irq_freq = freq;
	return err;
}
EXPORT_SYMBOL(rtc_irq_set_freq);
}
