// The soft-lockup watchdog: a real-time thread renews a stamp whenever it
// runs; the tick reports when it has not run for the threshold.
#include <orvane/softlockup.h>
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include <orvane/sysctl.h>
#include <orvane/notifier.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/irq_regs.h>
#include <orvane/extable.h>
#include <orvane/startup.h>
#include <orvane/kstrtox.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/init.h>


extern "C" {

// The watchdog thread and the tick share softlockup_touch_ts: the thread renews it on each
// wake-up, and the tick measures its age. A stamp of 0 means the measurement restarts at the next
// tick. softlockup_print_ts holds the stamp last reported, so one stall is reported once. The tick
// checks only while softlockup_task is set, which happens when the thread is created.
u32 softlockup_touch_ts;
u32 softlockup_print_ts;
struct task_struct *softlockup_task;
int softlockup_thresh = 60;
int softlockup_panic;
int softlockup_did_panic;
static int nosoftlockup;

// The shift divides nanoseconds by 2^30, so a unit is about 1.07 seconds and the threshold of 60
// is about 64 seconds.
u32 softlockup_stamp_now(void) { return (u32)(cpu_clock(0) >> 30); }

static int __init softlockup_panic_setup(char *str)
{
	softlockup_panic = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

static int __init nosoftlockup_setup(char *)
{
	nosoftlockup = 1;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

static int softlockup_watchdog_thread(void *)
{
	struct sched_param param = {.sched_priority = 99};
	sched_setscheduler_kernel(get_current(), SCHED_FIFO, &param);
	softlockup_touch_ts = softlockup_stamp_now();
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		// Stamped after the state change, so a wake-up from the tick between here and schedule()
		// is not lost.
		softlockup_touch_ts = softlockup_stamp_now();
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

int softlockup_watchdog_cpu_callback(struct notifier *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned int)(unsigned long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN: {
		BUG_ON(softlockup_task);
		struct task_struct *p = kthread_create(softlockup_watchdog_thread, hcpu, "watchdog/%d", cpu);
		if (IS_ERR(p)) {
			printk(KERN_ERR "watchdog for %i failed\n", cpu);
			return NOTIFY_BAD;
		}
		// Makes the tick start a new measurement instead of judging the new thread by an old
		// stamp.
		softlockup_touch_ts = 0;
		softlockup_task = p;
		kthread_bind(p, cpu);
		break;
	}
	case CPU_ONLINE:
	case CPU_ONLINE | CPU_TASKS_FROZEN:
		wake_up_process(softlockup_task);
		break;
	}
	return NOTIFY_DONE;
}

static int softlockup_panic_event(struct notifier *, unsigned long, void *)
{
	softlockup_did_panic = 1;
	return 0;
}
static struct notifier softlockup_panic_nb = {softlockup_panic_event, nullptr, 0};

int __init softlockup_init(void)
{
	// Without the thread softlockup_task stays null, and the tick reports nothing.
	if (nosoftlockup)
		return 0;
	void *cpu = (void *)0ul;
	int err = softlockup_watchdog_cpu_callback(nullptr, CPU_UP_PREPARE, cpu);
	BUG_ON(err == NOTIFY_BAD);
	softlockup_watchdog_cpu_callback(nullptr, CPU_ONLINE, cpu);
	atomic_notifier_chain_register(&panic_notifier_list, &softlockup_panic_nb);
	return 0;
}
early_initcall(softlockup_init);

}
