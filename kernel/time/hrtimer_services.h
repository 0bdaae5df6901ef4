// kernel/time/hrtimer_services.h: the time-keeping, tick and scheduler
// calls the timer queue makes, declared here until their owners' headers
// exist (kernel/time/hrtimer_standins.cpp stands in for them meanwhile).
#pragma once
#include <orvane/ktime.h>

struct clockevent_device;
struct task_struct;

extern "C" {
ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
// Monotonic now; *offset gets what turns it into wall time.
ktime_t ktime_get_with_realtime_offset(ktime_t *offset);
int tick_program_next(ktime_t expires, int force);
int tick_oneshot_change_check(int allow_nohz);
int tick_highres_init(void);
void tick_sched_timer_setup(void);

int wake_up_process(struct task_struct *tsk);
void set_task_state(struct task_struct *tsk, long state);
void schedule(void);
}

// The last tick's wall time and wall-to-monotonic offset, read under the
// time-keeping sequence lock.
void hrtimer_tick_time_snapshot(ktime_t *wall, ktime_t *wall_to_mono);
// Marks the device as having no event programmed.
void hrtimer_device_event_clear(struct clockevent_device *dev);
// The processor's tick device, null before one is installed.
struct clockevent_device *hrtimer_tick_device(void);
