// A clock for the guest program of the clock class to set and read
// through /dev/rtc0: its time is a count of seconds that only a set moves.
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/rtc.h>
#include <orvane/errno.h>

namespace {
unsigned long model_secs = 1300000000; // 2011-03-13 07:06:40
struct rtc_wkalrm model_alarm;

int model_read_time(struct device *, struct rtc_time *tm)
{
	rtc_time_to_tm(model_secs, tm);
	return 0;
}
int model_set_time(struct device *, struct rtc_time *tm) { return rtc_tm_to_time(tm, &model_secs); }
int model_read_alarm(struct device *, struct rtc_wkalrm *a)
{
	*a = model_alarm;
	return 0;
}
int model_set_alarm(struct device *, struct rtc_wkalrm *a)
{
	model_alarm = *a;
	return 0;
}
const struct rtc_methods model_ops = {
	.read_time = model_read_time,
	.set_time = model_set_time,
	.read_alarm = model_read_alarm,
	.set_alarm = model_set_alarm,
};
} // namespace

extern "C" int rtc_model(void)
{
	struct device *parent = root_device_register("ktrtc");
	if (IS_ERR(parent))
		return (int)PTR_ERR(parent);
	rtc_time_to_tm(model_secs + 3600, &model_alarm.time);
	struct rtc_device *rtc = rtc_device_register("ktrtc", parent, &model_ops, nullptr);
	if (IS_ERR(rtc))
		return (int)PTR_ERR(rtc);
	return rtc->id == 0 && rtc->dev.devt ? 0 : -ENODEV;
}
KTEST_LATE(rtc_model);
