// include/orvane/rtc.h: the real-time clock class: clock devices, their
// driver methods, the in-kernel time and alarm calls, calendar helpers and
// the /dev/rtcN interface's commands and records.
#pragma once
#include <asm/time.h> // the board's clock hooks
#include <orvane/abi/rtc.h>
#include <orvane/types.h>
#include <orvane/cdev.h>
#include <orvane/device.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

extern "C" {
struct module;
struct seq_file;
struct fasync_struct;

#define RTC_DEVICE_NAME_SIZE 20
#define RTC_DEV_MAX 16
#define RTC_DEV_BUSY 0 // bit of rtc_device.flags

// Driver methods; each takes the driver's (parent) device first.
struct rtc_methods {
	int (*open)(struct device *dev);
	void (*release)(struct device *dev);
	int (*ioctl)(struct device *dev, unsigned int cmd, unsigned long arg);
	int (*read_time)(struct device *dev, struct rtc_time *tm);
	int (*set_time)(struct device *dev, struct rtc_time *tm);
	int (*read_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
	int (*set_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
	int (*proc)(struct device *dev, struct seq_file *seq);
	int (*set_mmss)(struct device *dev, unsigned long secs);
	int (*irq_set_state)(struct device *dev, int enabled);
	int (*irq_set_freq)(struct device *dev, int freq);
	int (*read_callback)(struct device *dev, int data);
	int (*alarm_irq_enable)(struct device *dev, unsigned int enabled);
	int (*update_irq_enable)(struct device *dev, unsigned int enabled);
};

// One in-kernel user of a clock's interrupts.
struct rtc_task {
	void (*func)(void *private_data);
	void *private_data;
};

struct rtc_device {
	struct device dev;
	struct module *owner;
	int id;
	char name[RTC_DEVICE_NAME_SIZE];
	const struct rtc_methods *ops; // cleared at unregistration
	struct mutex ops_lock;         // serialises every method call
	struct cdev char_dev;
	unsigned long flags;
	unsigned long irq_data;
	spinlock_t irq_lock;
	struct waitqueue_head irq_queue;
	struct fasync_struct *async_queue;
	struct rtc_task *irq_task;
	spinlock_t irq_task_lock;
	int irq_freq;
	int max_user_freq;
};

static inline struct rtc_device *to_rtc_device(struct device *d) { return container_of(d, struct rtc_device, dev); }

// Calendar helpers.
int rtc_month_days(unsigned int month, unsigned int year);
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
int rtc_valid_tm(struct rtc_time *tm);
int rtc_tm_to_time(struct rtc_time *tm, unsigned long *time);
void rtc_time_to_tm(unsigned long time, struct rtc_time *tm);

// Registration; the device or an error pointer.
struct rtc_device *rtc_device_register(const char *name, struct device *dev, const struct rtc_methods *ops,
				       struct module *owner);
void rtc_device_unregister(struct rtc_device *rtc);
struct rtc_device *rtc_class_open(const char *name);
void rtc_class_close(struct rtc_device *rtc);

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm);
int rtc_set_mmss(struct rtc_device *rtc, unsigned long secs);
int rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alrm);
int rtc_set_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alrm);
int rtc_alarm_irq_enable(struct rtc_device *rtc, unsigned int enabled);
int rtc_update_irq_enable(struct rtc_device *rtc, unsigned int enabled);
void rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events);
int rtc_irq_register(struct rtc_device *rtc, struct rtc_task *task);
void rtc_irq_unregister(struct rtc_device *rtc, struct rtc_task *task);
int rtc_irq_set_state(struct rtc_device *rtc, struct rtc_task *task, int enabled);
int rtc_irq_set_freq(struct rtc_device *rtc, struct rtc_task *task, int freq);

// The class "rtc" (set up by rtc_class_init) and its character region.
extern struct device_class *rtc_class;
extern u32 rtc_devt;
int rtc_class_init(void);
// Sets the system clock from "rtc0" (a late start-up call).
int rtc_hctosys(void);
}
