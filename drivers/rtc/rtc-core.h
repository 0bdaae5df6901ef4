// drivers/rtc/rtc-core.h: what the parts of the clock class tell each other.
#pragma once
#include <orvane/rtc.h>

extern "C" {
void rtc_dev_init(void);
void rtc_dev_prepare(struct rtc_device *rtc);
void rtc_dev_add_device(struct rtc_device *rtc);
void rtc_dev_del_device(struct rtc_device *rtc);
void rtc_sysfs_init(struct device_class *cls);
extern struct device_attribute rtc_wakealarm_attr;
void rtc_sysfs_add_device(struct rtc_device *rtc);
void rtc_sysfs_del_device(struct rtc_device *rtc);
// The text of /proc/driver/rtc; seq->private_data is the clock.
int rtc_proc_show(struct seq_file *seq, void *v);
void rtc_proc_add_device(struct rtc_device *rtc);
void rtc_proc_del_device(struct rtc_device *rtc);
}
