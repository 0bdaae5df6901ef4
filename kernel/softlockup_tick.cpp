// The soft-lockup check of every timer tick.
#include <orvane/softlockup.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/irq_regs.h>
#include <orvane/extable.h>
#include <orvane/startup.h>

extern "C" {

// Each tick compares the age of the watchdog stamp with the threshold, first waking the thread and
// later reporting the stall, with print_lock held around the report.
static DEFINE_SPINLOCK(print_lock);

void softlockup_tick(void)
{
	u32 touch_ts = softlockup_touch_ts;

	if (!softlockup_task || softlockup_thresh <= 0) {
		// Zeroed so that a check enabled later starts from a fresh stamp.
		if (touch_ts)
			softlockup_touch_ts = 0;
		return;
	}
	if (touch_ts == 0) {
		softlockup_touch_ts = softlockup_stamp_now();
		return;
	}
	// This stamp was already reported; only a renewed one can lead to another report.
	if (touch_ts == softlockup_print_ts || softlockup_did_panic)
		return;
	if (system_state != SYSTEM_RUNNING) {
		softlockup_touch_ts = softlockup_stamp_now();
		return;
	}
	u32 now = softlockup_stamp_now();
	// Starved for half the threshold: give the thread a push.
	if (now > touch_ts + (u32)softlockup_thresh / 2)
		wake_up_process(softlockup_task);
	// With a stamp of 100 and a threshold of 60, the push comes from 131 on and the report at 161.
	if (now <= touch_ts + (u32)softlockup_thresh)
		return;

	softlockup_print_ts = touch_ts;
	struct task_struct *cur = get_current();
	spin_lock(&print_lock);
	printk(KERN_ERR "BUG: soft lockup - CPU#%d stuck for %lus! [%s:%d]\n", 0, (unsigned long)(now - touch_ts),
	       cur->comm, task_pid_nr(cur));
	oops_list_modules();
	if (__irq_regs)
		show_regs(__irq_regs);
	else
		dump_stack();
	spin_unlock(&print_lock);
	if (softlockup_panic)
		panic("softlockup: hung tasks");
}

}
