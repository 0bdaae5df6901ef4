// include/orvane/tick.h: the 1000 Hz tick on a clock-event device:
// periodic tick mode, then one-shot mode under the high-resolution timers.
#pragma once
#include <orvane/types.h>
#include <orvane/ktime.h>
#include <orvane/hrtimer.h>

extern "C" {
// Processors in tickless idle, as a word of bits.
extern u32 nohz_cpu_mask_word;
struct clockevent_device;
struct notifier;

enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_device {
	struct clockevent_device *evtdev;
	s32 mode;
};

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE = 0,
};

// The idle fields stay zero: the tick is never stopped.
struct tick_sched_state {
	struct hrtimer sched_timer;
	unsigned long check_clocks; // bit 0: re-check one-shot capability
	s32 nohz_mode;
	s32 tick_stopped;
	ktime_t idle_tick;
	u32 idle_jiffies;
	u32 idle_calls;
	u32 idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	u32 last_jiffies;
	u32 next_jiffies;
	ktime_t idle_expires;
};

extern s32 tick_jiffies_owner; // -2 until the first tick device
extern ktime_t tick_next_due;
extern ktime_t tick_interval;
extern ktime_t jiffies_last_update;

void tick_notifier_init(void);
int tick_event_notify(struct notifier *nb, unsigned long reason, void *arg);
void tick_periodic_setup(struct clockevent_device *dev, int broadcast);
void tick_periodic_handler(struct clockevent_device *dev);
void tick_do_periodic(void);
int tick_oneshot_switch(void (*handler)(struct clockevent_device *));
int tick_highres_init(void);
int tick_device_program(struct clockevent_device *dev, ktime_t expires, int force);
int tick_program_next(ktime_t expires, int force);
void tick_oneshot_setup(struct clockevent_device *dev, void (*handler)(struct clockevent_device *),
			ktime_t next_event);
void tick_oneshot_resume(void);
int tick_oneshot_active(void);
int tick_oneshot_capable(void);
struct tick_device *tick_device_get(int cpu);
struct tick_sched_state *tick_sched_get(int cpu);
void tick_clock_changed_flag(void);
void tick_oneshot_device_flag(void);
int tick_oneshot_change_check(int allow_nohz);
void tick_sched_timer_setup(void);
void tick_sched_timer_cancel(void);
void tick_idle_check_hook(int cpu);
}
