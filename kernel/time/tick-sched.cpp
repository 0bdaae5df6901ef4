// kernel/time/tick-sched.cpp: the tick in high-resolution mode, emulated
// by the sched tick timer every 1 ms, and the calls the high-resolution
// timers make into the tick layer. No tick-less idle: the tick never stops.
#include <orvane/tick.h>
#include <orvane/clockchips.h>
#include <orvane/hrtimer.h>
#include <orvane/timer.h>
#include <orvane/div64.h>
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
#include <orvane/kernel.h>
#include <orvane/ktime.h>

static bool sched_timer_initialised;

static enum hrtimer_restart tick_sched_timer_fn(struct hrtimer *timer)
{
	struct tick_sched_state *ts = tick_sched_get(0);
	ktime_t now = ktime_get();

	if (tick_jiffies_owner == 0) {
		s64 interval = ktime_to_ns(tick_interval);
		if (ktime_to_ns(now) - ktime_to_ns(jiffies_last_update) >= interval) {
			unsigned long flags;
			time_seqlock_write_begin(&flags);
			s64 delta = ktime_to_ns(now) - ktime_to_ns(jiffies_last_update);
			if (delta >= interval) {
				delta -= interval;
				jiffies_last_update = ktime_add(jiffies_last_update, tick_interval);
				unsigned long ticks = 1;
				if (delta >= interval) {
					u64 n = div64_u64((u64)delta, (u64)interval);
					jiffies_last_update = ns_to_ktime(ktime_to_ns(jiffies_last_update) + (s64)(n * interval));
					ticks = (unsigned long)n + 1;
				}
				global_tick(ticks);
				tick_next_due = ktime_add(jiffies_last_update, tick_interval);
			}
			time_seqlock_write_end(flags);
		}
	}

	u64 intervals = hrtimer_forward(timer, now, tick_interval);
	if (struct trap_frame *regs = __irq_regs) {
		if (ts->tick_stopped) {
			touch_softlockup_watchdog();
			ts->idle_jiffies++;
		}
		// A late tick stands for every interval it missed, as the periodic
		// tick runs each missed one: the interrupted task ran through them
		// (interrupts off, or a host that did not run the board), and its
		// CPU time, the limits and the profiling timers must see them.
		for (u64 i = 1; i < intervals; i++)
			tick_account_process_time(get_current(), user_mode(regs));
		process_tick(user_mode(regs));
		profile_tick(1);
	}
	return HRTIMER_RESTART;
}

extern "C" {

int tick_highres_init(void)
{
	// The queue names the device record its own way; the handler's
	// argument is the same tick device.
	return tick_oneshot_switch(reinterpret_cast<void (*)(struct clockevent_device *)>(hrtimer_expiry_interrupt));
}

int tick_program_next(ktime_t expires, int force)
{
	return tick_device_program(tick_device_get(0)->evtdev, expires, force);
}

int tick_oneshot_change_check(int allow_nohz)
{
	struct tick_sched_state *ts = tick_sched_get(0);
	if (!(__atomic_fetch_and(&ts->check_clocks, ~1UL, __ATOMIC_SEQ_CST) & 1))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_hres_capable() || !tick_oneshot_capable())
		return 0;
	return allow_nohz ? 0 : 1;
}

void tick_sched_timer_setup(void)
{
	struct tick_sched_state *ts = tick_sched_get(0);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ts->sched_timer.function = tick_sched_timer_fn;
	ts->sched_timer.irqsafe = 1;
	sched_timer_initialised = true;

	unsigned long flags;
	time_seqlock_write_begin(&flags);
	if (ktime_equal(jiffies_last_update, ktime_set(0, 0)))
		jiffies_last_update = tick_next_due;
	ktime_t first = jiffies_last_update;
	time_seqlock_write_end(flags);
	ts->sched_timer.expires = ts->sched_timer.softexpires = first;

	for (;;) {
		hrtimer_forward(&ts->sched_timer, now, tick_interval);
		ktime_t soft = ts->sched_timer.softexpires;
		s64 slack = ktime_to_ns(ts->sched_timer.expires) - ktime_to_ns(soft);
		hrtimer_start_range_ns(&ts->sched_timer, soft, (unsigned long)slack, HRTIMER_MODE_ABS_PINNED);
		if (hrtimer_is_queued(&ts->sched_timer))
			break;
		now = ktime_get();
	}
}

void tick_sched_timer_cancel(void)
{
	struct tick_sched_state *ts = tick_sched_get(0);
	if (sched_timer_initialised)
		hrtimer_cancel(&ts->sched_timer);
	ts->nohz_mode = NOHZ_MODE_INACTIVE;
}

void tick_idle_check_hook(int cpu) {}

}
