// kernel/time/tick-common.cpp: the tick device: which clock-event device
// drives the 1000 Hz tick, and the tick in periodic mode, emulated on a
// one-shot device by programming each event one tick after the last.
#include <orvane/tick.h>
#include <orvane/clockchips.h>
#include <orvane/notifier.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <asm/ptrace.h>
#include <orvane/sched.h>
#include <orvane/interrupt.h>
#include <orvane/kernel_stat.h>
#include <orvane/loadavg.h>
#include <orvane/syspage.h>
#include <orvane/irq_regs.h>
#include <orvane/timekeeping.h>
#include <orvane/printk.h>
#include <orvane/rcupdate.h>
#include <orvane/softlockup.h>
#include <orvane/profile.h>
#include <orvane/perf_event.h>
#include <orvane/posix-timers.h>
#include <orvane/hrtimer.h>
#include <orvane/kernel.h>
#include <orvane/ktime.h>

// Picks the clock-event device that carries the tick and runs the periodic tick on it. The
// notifier callback offers each new device, which replaces the current one if it serves this
// processor alone, keeps one-shot ability and rates higher. The handler installed on the device
// then advances global time and charges the interrupted task, and arms a one-shot device again for
// the following tick. The notifier works under tick_device_lock, while the handler moves the due
// time under the time-keeping sequence lock.
static struct tick_device tick_dev;
static struct tick_sched_state tick_sched;
static DEFINE_SPINLOCK(tick_device_lock);

extern "C" {

// -2 means that no tick device has been taken yet; the first one taken makes processor 0 the
// owner, and the owner advances jiffies.
s32 tick_jiffies_owner = -2;
ktime_t tick_next_due;
ktime_t tick_interval;
ktime_t jiffies_last_update;

struct tick_device *tick_device_get(int cpu) { return &tick_dev; }
struct tick_sched_state *tick_sched_get(int cpu) { return &tick_sched; }

// Sets bit 0 atomically; tick_oneshot_change_check fetches and clears it in one step, so a request
// raised in between stays pending for the next check.
void tick_clock_changed_flag(void) { __atomic_fetch_or(&tick_sched.check_clocks, 1UL, __ATOMIC_SEQ_CST); }
void tick_oneshot_device_flag(void) { __atomic_fetch_or(&tick_sched.check_clocks, 1UL, __ATOMIC_SEQ_CST); }

}

static int tick_interrupted_user(void)
{
	// Without an interrupted frame the tick counts as kernel time.
	struct trap_frame *regs = __irq_regs;
	return regs && user_mode(regs);
}

extern "C" {

void tick_do_periodic(void)
{
	if (tick_jiffies_owner == 0) {
		unsigned long flags;
		time_seqlock_write_begin(&flags);
		// The due time and jiffies move inside one write section, so a retrying reader cannot pair
		// the new value of one with the old value of the other.
		tick_next_due = ktime_add(tick_next_due, tick_interval);
		global_tick(1);
		time_seqlock_write_end(flags);
	}
	process_tick(tick_interrupted_user());
	profile_tick(1);
}

void tick_periodic_handler(struct clockevent_device *dev)
{
	tick_do_periodic();
	if (dev->mode != CLOCK_EVT_MODE_ONESHOT)
		return;
	// Counted from the planned time, not from now, so lateness does not add up: an event due at 5
	// ms but handled at 5.3 ms is followed by one at 6 ms.
	ktime_t next = ktime_add(dev->next_event, tick_interval);
	// A late interrupt: without a continuous clock source the missed ticks
	// cannot be told apart from real time, so they are skipped.
	while (clockevents_program(dev, next, ktime_get())) {
		if (timekeeping_hres_capable())
			tick_do_periodic();
		next = ktime_add(next, tick_interval);
	}
}

void tick_periodic_setup(struct clockevent_device *dev, int broadcast)
{
	dev->event_handler = tick_periodic_handler;
	// A dummy device gets the handler but is neither switched to a mode nor programmed.
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_mode_set(dev, CLOCK_EVT_MODE_PERIODIC);
		return;
	}
	ktime_t next = tick_next_due;
	clockevents_mode_set(dev, CLOCK_EVT_MODE_ONESHOT);
	// Steps over due times already past in whole ticks, which keeps the tick's phase; unlike the
	// handler, setup runs no tick for them.
	while (clockevents_program(dev, next, ktime_get()))
		next = ktime_add(next, tick_interval);
}

}

static int tick_take_device(struct clockevent_device *nw)
{
	// Only a device serving this processor alone can carry its tick.
	if (nw->cpumask->bits[0] != 1UL)
		return NOTIFY_OK;

	struct clockevent_device *cur = tick_dev.evtdev;
	void (*handler)(struct clockevent_device *) = nullptr;
	ktime_t next_event{};
	if (cur) {
		// One-shot ability outranks rating: a device without it never replaces one that has it.
		if ((cur->features & CLOCK_EVT_FEAT_ONESHOT) && !(nw->features & CLOCK_EVT_FEAT_ONESHOT))
			return NOTIFY_OK;
		// On equal ratings the current device stays.
		if (cur->rating >= nw->rating)
			return NOTIFY_OK;
	}
	clockevents_device_swap(cur, nw);
	if (!cur) {
		// Only the first device starts the tick's time base; after a device was removed, a new one
		// continues with the existing due time and interval.
		if (tick_jiffies_owner == -2) {
			tick_jiffies_owner = 0;
			tick_next_due = ktime_get();
			tick_interval = ktime_set(0, NSEC_PER_SEC / HZ);
		}
		tick_dev.mode = TICKDEV_MODE_PERIODIC;
	} else {
		// In one-shot mode the new device inherits the handler and the pending expiry, so the
		// event the old device was armed for is not lost. The old one gets a no-op handler, so a
		// stray interrupt from it runs no tick.
		handler = cur->event_handler;
		next_event = cur->next_event;
		cur->event_handler = clockevents_noop_handler;
	}
	tick_dev.evtdev = nw;
	if (tick_dev.mode == TICKDEV_MODE_PERIODIC)
		tick_periodic_setup(nw, 0);
	else
		tick_oneshot_setup(nw, handler, next_event);
	if (nw->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_device_flag();
	return NOTIFY_STOP;
}

extern "C" {

int tick_event_notify(struct notifier *nb, unsigned long reason, void *arg)
{
	unsigned long flags;
	int ret = NOTIFY_OK;
	spin_lock_irqsave(&tick_device_lock, flags);
	struct clockevent_device *dev = tick_dev.evtdev;
	switch (reason) {
	case CLOCK_EVT_NOTIFY_ADD:
		ret = tick_take_device((struct clockevent_device *)arg);
		break;
	case CLOCK_EVT_NOTIFY_SUSPEND:
		if (dev)
			clockevents_device_shutdown(dev);
		break;
	case CLOCK_EVT_NOTIFY_RESUME:
		if (dev) {
			clockevents_mode_set(dev, CLOCK_EVT_MODE_RESUME);
			if (tick_dev.mode == TICKDEV_MODE_PERIODIC)
				tick_periodic_setup(dev, 0);
			else
				tick_oneshot_resume();
		}
		break;
	case CLOCK_EVT_NOTIFY_CPU_DYING:
		if (tick_jiffies_owner == (s32)*(unsigned int *)arg)
			tick_jiffies_owner = 0;
		break;
	case CLOCK_EVT_NOTIFY_CPU_DEAD:
		// Back to periodic, so that the next device added is set up by tick_periodic_setup and
		// needs no inherited handler.
		tick_dev.mode = TICKDEV_MODE_PERIODIC;
		if (dev) {
			// Handed back as unused without touching the hardware.
			dev->mode = CLOCK_EVT_MODE_UNUSED;
			clockevents_device_swap(dev, nullptr);
			tick_dev.evtdev = nullptr;
		}
		break;
	default:
		break;
	}
	spin_unlock_irqrestore(&tick_device_lock, flags);
	return ret;
}

static struct notifier tick_notifier = {tick_event_notify, nullptr, 0};

void tick_notifier_init(void) { clockevents_notifier_add(&tick_notifier); }

}
