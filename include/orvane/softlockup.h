// include/orvane/softlockup.h: the detectors of a processor stuck in the
// kernel (soft lockup) and of tasks that never wake (hung tasks).
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>

extern "C" {
struct task_struct;
struct sysctl_table;
struct notifier;

// Called from every timer tick.
void softlockup_tick(void);
// The processor is making progress: the next tick restarts the measurement.
void touch_softlockup_watchdog(void);
void touch_all_softlockup_watchdogs(void);

// Stamp in units of 2^30 ns, 0 when touched.
extern u32 softlockup_touch_ts;
// The scheduler clock in stamp units.
u32 softlockup_stamp_now(void);
extern u32 softlockup_print_ts;
extern struct task_struct *softlockup_task;
// Seconds; 0 or below switches detection off.
extern int softlockup_thresh;
extern int softlockup_panic;
extern int softlockup_did_panic;

int softlockup_thresh_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos);
int softlockup_watchdog_cpu_callback(struct notifier *nb, unsigned long action, void *hcpu);
int softlockup_init(void);

extern unsigned long hung_task_timeout_secs;
extern unsigned long hung_task_check_count;
extern unsigned long hung_task_warnings;
extern int hung_task_panic;
extern int hung_task_did_panic;
extern struct task_struct *hungtask_thread;
int hung_task_timeout_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos);
// One pass over every thread, as the detector makes after each period.
void hung_task_check(unsigned long timeout);
int hung_task_init(void);
}
