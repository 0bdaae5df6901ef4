// kernel/time/timekeeping.cpp: the wall clock, the monotonic and raw
// clocks, their per-tick advance with the steered multiplier, clock
// setting, clock-source switches, suspend and boot.
#include <orvane/timekeeping.h>
#include <orvane/clocksource.h>
#include <orvane/tick.h>
#include <orvane/clockchips.h>
#include <orvane/hrtimer.h>
#include <orvane/irqflags.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/div64.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/security.h>
#include <orvane/fs.h>
#include <orvane/timex.h>
#include <orvane/softlockup.h>
#include <orvane/sysdev.h>
#include <asm/syscall.h>

// The NTP scale: tick lengths and errors are nanoseconds << 32.
static constexpr u64 NTP_INTERVAL_NS = NSEC_PER_MSEC;

// The persistent clock's reading at suspend; resume subtracts it to learn how long the sleep
// lasted.
static struct timespec suspend_stamp;

extern "C" {

int timekeeping_suspended;
seqlock_t time_seqlock = {0, __SPIN_LOCK_UNLOCKED(time_seqlock.lock)};
struct timespec wall_time;
// Added to wall_time it gives monotonic time. Whatever steps the wall clock must change this by
// the opposite amount, or monotonic time would jump.
struct timespec wall_to_mono;
struct timespec raw_monotonic;
struct timespec sleep_total;
// The negated wall_to_mono as a ktime_t; it has to be refreshed after each change of wall_to_mono.
ktime_t realtime_offset;
// Bound to the jiffies source from the start, so a reader that runs
// before timekeeping_boot_init sees the ticks since the counter started.
constinit struct timekeeping_state timekeeper = {
	.clock = &jiffies_clocksource,
	.shift = 8,
	.cycle_interval = 1,
	.xtime_interval = (u64)NSEC_PER_MSEC << 8,
	.xtime_remainder = 0,
	.raw_interval = (u32)NSEC_PER_MSEC,
	.xtime_nsec = 0,
	.ntp_error = 0,
	.ntp_error_shift = 24,
	.mult = (u32)NSEC_PER_MSEC << 8,
};

}

static void timespec_add_ns(struct timespec *ts, u64 ns)
{
	u64 rem;
	u32 secs = iter_div_u64_rem((u64)ts->tv_nsec + ns, NSEC_PER_SEC, &rem);
	// Unsigned addition lets the seconds wrap without undefined overflow.
	ts->tv_sec = (s32)((u32)ts->tv_sec + secs);
	ts->tv_nsec = (s32)rem;
}

static struct timespec timespec_add(struct timespec a, struct timespec b)
{
	struct timespec r;
	set_normalized_timespec(&r, (s32)((u32)a.tv_sec + (u32)b.tv_sec), (s64)a.tv_nsec + b.tv_nsec);
	return r;
}

static struct timespec timespec_sub(struct timespec a, struct timespec b)
{
	struct timespec r;
	set_normalized_timespec(&r, (s32)((u32)a.tv_sec - (u32)b.tv_sec), (s64)a.tv_nsec - b.tv_nsec);
	return r;
}

// A time the clock may be set to.
static bool settable_time(const struct timespec *ts)
{
	return timespec_valid(ts) && ts->tv_sec != TIME_SEC_MAX;
}

static u64 clock_cycles_pending(void)
{
	struct clocksource *clock = timekeeper.clock;
	// The mask makes the difference right across a counter wrap: with a 32-bit mask, 0x10 after
	// 0xfffffff0 gives 32 cycles.
	return (clock->read(clock) - clock->cycle_last) & clock->mask;
}

// Nanoseconds since the last update, at the steered multiplier.
static u64 clock_delta_ns(void)
{
	return (clock_cycles_pending() * timekeeper.mult) >> timekeeper.shift;
}

static u64 clock_delta_raw_ns(void)
{
	struct clocksource *clock = timekeeper.clock;
	// Uses the source's own multiplier, which NTP steering does not touch.
	return (clock_cycles_pending() * clock->mult) >> clock->shift;
}

// Moves both clocks up to the present, so that a step, a source switch or a suspend starts from
// the exact time. The caller holds the write side of time_seqlock.
static void timekeeping_catch_up(void)
{
	struct clocksource *clock = timekeeper.clock;
	u64 now = clock->read(clock);
	u64 cycles = (now - clock->cycle_last) & clock->mask;
	// Set from the same reading that gave the cycles; a second reading would lose those that
	// passed in between.
	clock->cycle_last = now;
	timespec_add_ns(&wall_time, (cycles * timekeeper.mult) >> timekeeper.shift);
	timespec_add_ns(&raw_monotonic, (cycles * clock->mult) >> clock->shift);
}

static void realtime_offset_refresh(void)
{
	struct timespec off;
	set_normalized_timespec(&off, (s32)-(u32)wall_to_mono.tv_sec, -(s64)wall_to_mono.tv_nsec);
	realtime_offset = ktime_set(off.tv_sec, off.tv_nsec);
}

static void timekeeping_publish(bool clear_ntp)
{
	// After the clock was stepped, the error gathered against the old time means nothing.
	if (clear_ntp) {
		timekeeper.ntp_error = 0;
		ntp_reset();
	}
	realtime_offset_refresh();
	vdso_update_timekeeping(&wall_time, timekeeper.clock, timekeeper.mult);
}

// Rebases time-keeping on a source. Time not yet taken from the old source must be added first, as
// cycle_last restarts here.
static void timekeeper_bind_clock(struct clocksource *cs)
{
	timekeeper.clock = cs;
	cs->cycle_last = cs->read(cs);
	// Cycles per 1 ms, rounded to nearest. For the jiffies source, shift 8 and mult 256000000,
	// that is (256000000 + 128000000) / 256000000 = 1.
	u64 interval = div_u64((NTP_INTERVAL_NS << cs->shift) + cs->mult / 2, cs->mult);
	if (!interval)
		interval = 1;
	timekeeper.cycle_interval = interval;
	timekeeper.xtime_interval = interval * cs->mult;
	// What rounding to whole cycles adds or drops per interval. It is counted in when the NTP
	// error is computed, so that the rounding is not taken for clock error.
	timekeeper.xtime_remainder = (s64)((NTP_INTERVAL_NS << cs->shift) - timekeeper.xtime_interval);
	timekeeper.raw_interval = (u32)(timekeeper.xtime_interval >> cs->shift);
	timekeeper.xtime_nsec = 0;
	timekeeper.shift = cs->shift;
	timekeeper.ntp_error = 0;
	// Lifts nanoseconds << shift to nanoseconds << 32, the scale of ntp_error: 24 for a shift of
	// 8.
	timekeeper.ntp_error_shift = NTP_SCALE_SHIFT - (int)cs->shift;
	timekeeper.mult = cs->mult;
}

static void clocksource_switch_now(struct clocksource *cs)
{
	struct clocksource *old = timekeeper.clock;
	// Must come before the new source is bound, while cycle_last still belongs to the old one.
	timekeeping_catch_up();
	// If the new source cannot be enabled, the old one stays bound and running.
	if (cs->enable && cs->enable(cs))
		return;
	timekeeper_bind_clock(cs);
	if (old->disable)
		old->disable(old);
}

static void sleep_time_add(const struct timespec *delta)
{
	if (!settable_time(delta)) {
		printk("<4>__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	wall_time = timespec_add(wall_time, *delta);
	// Taking the sleep off here keeps monotonic time from counting it; sleep_total records it for
	// boot-based time.
	wall_to_mono = timespec_sub(wall_to_mono, *delta);
	sleep_total = timespec_add(sleep_total, *delta);
}

// The clock was set: the high-resolution timers and the persistent clock
// follow, after the lock is dropped.
static void clock_was_set(void)
{
	hrtimer_clock_changed();
	notify_cmos_timer();
}

// Holds the write lock with interrupts off for one scope. Callers close that scope before they
// notify the timers or the tick layer.
struct SCOPED_CAPABILITY time_write_guard {
	unsigned long flags;
	time_write_guard() ACQUIRE(time_seqlock.lock) { time_seqlock_write_begin(&flags); }
	~time_write_guard() RELEASE() { time_seqlock_write_end(flags); }
};

extern "C" {

void time_seqlock_write_begin(unsigned long *flags)
{
	// Interrupts go off first: a handler on this processor that read the time during a write would
	// retry forever.
	local_irq_save(*flags);
	write_seqlock(&time_seqlock);
}

void time_seqlock_write_end(unsigned long flags)
{
	write_sequnlock(&time_seqlock);
	local_irq_restore(flags);
}

void getnstimeofday(struct timespec *ts)
{
	u64 nsecs;
	WARN_ON(timekeeping_suspended);
	// The body may run several times, so it only copies and computes; the result is normalised
	// once, after a consistent pass.
	time_read_consistent([&] {
		*ts = wall_time;
		nsecs = clock_delta_ns();
	});
	timespec_add_ns(ts, nsecs);
}
EXPORT_SYMBOL(getnstimeofday);

void do_gettimeofday(struct timeval *tv)
{
	struct timespec now;
	getnstimeofday(&now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = now.tv_nsec / 1000;
}
EXPORT_SYMBOL(do_gettimeofday);

ktime_t ktime_get_real(void)
{
	struct timespec now;
	getnstimeofday(&now);
	return ktime_set(now.tv_sec, now.tv_nsec);
}
EXPORT_SYMBOL(ktime_get_real);

void ktime_get_ts(struct timespec *ts)
{
	struct timespec w2m;
	u64 nsecs;
	WARN_ON(timekeeping_suspended);
	time_read_consistent([&] {
		*ts = wall_time;
		w2m = wall_to_mono;
		nsecs = clock_delta_ns();
	});
	// Wall time plus wall_to_mono is the monotonic time of the last update; the nanoseconds since
	// then are added on top.
	set_normalized_timespec(ts, (s32)((u32)ts->tv_sec + (u32)w2m.tv_sec), (s64)ts->tv_nsec + w2m.tv_nsec);
	timespec_add_ns(ts, nsecs);
}
EXPORT_SYMBOL(ktime_get_ts);

noinline void start_times_general(struct timespec *mono, struct timespec *boot, struct timespec wall,
				  struct timespec w2m, struct timespec slept, u64 nsecs)
{
	*mono = timespec_add(wall, w2m);
	timespec_add_ns(mono, nsecs);
	*boot = timespec_add(*mono, slept);
}

void ktime_get_ts_boot(struct timespec *mono, struct timespec *boot)
{
	ktime_get_ts_boot_inline(mono, boot);
}

ktime_t ktime_get(void)
{
	struct timespec ts;
	ktime_get_ts(&ts);
	return ktime_set(ts.tv_sec, ts.tv_nsec);
}
EXPORT_SYMBOL(ktime_get);

ktime_t ktime_get_with_realtime_offset(ktime_t *offset)
{
	// Reads wall time and offset in one consistent pass, so the monotonic time returned and the
	// offset handed out belong together even if the clock is set meanwhile.
	struct timespec now;
	u64 nsecs;
	ktime_t off;
	time_read_consistent([&] {
		now = wall_time;
		nsecs = clock_delta_ns();
		off = realtime_offset;
	});
	timespec_add_ns(&now, nsecs);
	*offset = off;
	return ktime_sub(ktime_set(now.tv_sec, now.tv_nsec), off);
}

void getrawmonotonic(struct timespec *ts)
{
	u64 nsecs;
	time_read_consistent([&] {
		*ts = raw_monotonic;
		nsecs = clock_delta_raw_ns();
	});
	timespec_add_ns(ts, nsecs);
}
EXPORT_SYMBOL(getrawmonotonic);

struct timespec current_kernel_time(void)
{
	struct timespec now;
	time_read_consistent([&] {
		// The time of the last update, without reading the clock source, so it can lag by a tick
		// or more.
		now = wall_time;
	});
	return now;
}
EXPORT_SYMBOL(current_kernel_time);

// One word, read without the lock.
u32 get_seconds(void) { return (u32)*(volatile s32 *)&wall_time.tv_sec; }
EXPORT_SYMBOL(get_seconds);

void wall_time_snapshot(struct timespec *ts) { *ts = wall_time; }


// This platform has no separate boot clock.
void boot_clock_read(struct timespec *ts) { *ts = timespec{0, 0}; }

void monotonic_coarse_get(struct timespec *ts)
{
	struct timespec now, w2m;
	time_read_consistent([&] {
		now = wall_time;
		w2m = wall_to_mono;
	});
	*ts = timespec_add(now, w2m);
}

void monotonic_to_bootbased(struct timespec *ts) { *ts = timespec_add(*ts, sleep_total); }
EXPORT_SYMBOL(monotonic_to_bootbased);

void getboottime(struct timespec *ts)
{
	// The wall time at boot is the negated sum: with wall_to_mono at -1000 s and 200 s slept, boot
	// was at 800 s.
	struct timespec b = timespec_add(wall_to_mono, sleep_total);
	set_normalized_timespec(ts, (s32)-(u32)b.tv_sec, -(s64)b.tv_nsec);
}
EXPORT_SYMBOL(getboottime);

int timekeeping_hres_capable(void)
{
	int ret;
	time_read_consistent([&] {
		ret = (timekeeper.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES) != 0;
	});
	return ret;
}

u64 timekeeping_max_idle_ns(void)
{
	u64 ret;
	time_read_consistent([&] {
		ret = timekeeper.clock->max_idle_ns;
	});
	return ret;
}

int do_settimeofday(const struct timespec *ts)
{
	if (!settable_time(ts))
		return -EINVAL;
	{
		time_write_guard g;
		timekeeping_catch_up();
		// Changes by old minus new time, so the sum of both stays the same: setting the wall clock
		// 5 s ahead lowers wall_to_mono by 5 s.
		wall_to_mono = timespec_add(wall_to_mono, timespec_sub(wall_time, *ts));
		wall_time = *ts;
		timekeeping_publish(true);
	}
	clock_was_set();
	return 0;
}
EXPORT_SYMBOL(do_settimeofday);

int timekeeping_inject_offset(const struct timespec *ts)
{
	// A negative offset needs a negative tv_sec with tv_nsec still from 0 to 999999999; -0.5 s is
	// {-1, 500000000}.
	if ((u32)ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;
	int ret = 0;
	{
		time_write_guard g;
		timekeeping_catch_up();
		struct timespec next = timespec_add(wall_time, *ts);
		if (!settable_time(&next)) {
			ret = -EINVAL;
		} else {
			wall_time = next;
			wall_to_mono = timespec_sub(wall_to_mono, *ts);
		}
		// Runs for a refused offset as well, because the catch-up above has already moved the
		// clock.
		timekeeping_publish(true);
	}
	clock_was_set();
	return ret;
}
EXPORT_SYMBOL(timekeeping_inject_offset);

void timekeeping_add_sleep_time(const struct timespec *delta)
{
	struct timespec ts;
	persistent_clock_read(&ts);
	// A running persistent clock already counted the sleep.
	if (ts.tv_sec || ts.tv_nsec)
		return;
	{
		time_write_guard g;
		timekeeping_catch_up();
		sleep_time_add(delta);
		timekeeping_publish(true);
	}
	hrtimer_clock_changed();
}

void timekeeping_clocksource_changed(struct clocksource *cs)
{
	if (timekeeper.clock == cs)
		return;
	{
		time_write_guard g;
		clocksource_switch_now(cs);
		timekeeping_publish(false);
	}
	// Makes the tick layer check again whether one-shot operation has become possible with this
	// source.
	tick_clock_changed_flag();
}

}

static void second_overflow(void)
{
	// A leap second shifts wall_time and wall_to_mono in opposite directions, so monotonic time
	// does not notice it.
	int leap = ntp_second_tick((u32)wall_time.tv_sec);
	wall_time.tv_sec += leap;
	wall_to_mono.tv_sec -= leap;
	if (leap)
		hrtimer_clock_change_deferred();
}

// Accounts for 1 << s intervals at once and returns the cycles left over. The caller makes sure
// that offset covers that many.
static u64 accumulate_chunk(u64 offset, int s, u64 tick_length)
{
	struct timekeeping_state *tk = &timekeeper;
	u64 cycles = tk->cycle_interval << s;
	offset -= cycles;
	tk->clock->cycle_last += cycles;

	tk->xtime_nsec += (s64)(tk->xtime_interval << s);
	// One second in the clock's shifted nanoseconds; a large chunk may carry several, and each
	// must pass through the leap-second check.
	s64 sec_shifted = (s64)NSEC_PER_SEC << tk->shift;
	while (tk->xtime_nsec >= sec_shifted) {
		tk->xtime_nsec -= sec_shifted;
		wall_time.tv_sec++;
		second_overflow();
	}

	s64 raw = (s64)raw_monotonic.tv_nsec + ((s64)tk->raw_interval << s);
	while (raw >= NSEC_PER_SEC) {
		raw -= NSEC_PER_SEC;
		raw_monotonic.tv_sec++;
	}
	raw_monotonic.tv_nsec = (s32)raw;

	// The error grows by the time NTP wanted for these intervals and shrinks by the time the clock
	// really advanced.
	tk->ntp_error += (s64)(tick_length << s);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder) << (tk->ntp_error_shift + s));
	return offset;
}

// A large error is approached gradually: look ahead by how far it is off.
static s64 big_adjust(s64 error, s64 *interval, s64 *offset, u64 tick_length)
{
	struct timekeeping_state *tk = &timekeeper;
	s64 e2 = tk->ntp_error >> (NTP_SCALE_SHIFT + 2);
	s32 error2 = (s32)(e2 < 0 ? -e2 : e2);
	u32 look_ahead = 0;
	// One step of look-ahead for each factor of four in the error, so a larger error is spread
	// over more ticks.
	while (error2 > 0) {
		error2 >>= 2;
		look_ahead++;
	}
	// Half the difference between the wanted tick and the current one. It is kept out of the
	// damping, as this part of the error comes back with every tick.
	s64 tick_error = (s64)(tick_length >> (tk->ntp_error_shift + 1)) - (s64)(tk->xtime_interval >> 1);
	error = ((error - tick_error) >> look_ahead) + tick_error;
	s64 i = *interval;
	s64 sign = 1;
	if (error < 0) {
		error = -error;
		*interval = -*interval;
		*offset = -*offset;
		sign = -1;
	}
	int adj;
	// Finds the power of two to change the multiplier by: interval 100 and error 700 halve to 350,
	// 175 and 87, so the step is 8. Interval and offset are scaled alike.
	for (adj = 0; error > i; adj++)
		error >>= 1;
	*interval <<= adj;
	*offset <<= adj;
	return sign << adj;
}

// Steers the multiplier by the accumulated NTP error. The offset is the cycles not yet
// accumulated, which readers will convert at the new multiplier.
static void adjust_mult(s64 offset, u64 tick_length)
{
	struct timekeeping_state *tk = &timekeeper;
	s64 interval = (s64)tk->cycle_interval;
	// Shifted by one less, so this is twice the error in clock units; nothing changes while the
	// error is within half an interval's worth of one multiplier step.
	s64 error = tk->ntp_error >> (tk->ntp_error_shift - 1);
	s64 adj;
	if (error > interval) {
		error >>= 2;
		if (error <= interval)
			adj = 1;
		else
			adj = big_adjust(error, &interval, &offset, tick_length);
	} else if (error < -interval) {
		error >>= 2;
		if (error >= -interval) {
			adj = -1;
			interval = -interval;
			offset = -offset;
		} else {
			adj = big_adjust(error, &interval, &offset, tick_length);
		}
	} else {
		return;
	}
	tk->mult = (u32)((s64)tk->mult + adj);
	// One more in mult adds one shifted unit per cycle, hence cycle_interval units per interval.
	tk->xtime_interval = (u64)((s64)tk->xtime_interval + interval);
	// The pending cycles now convert to that much more; taking it off here keeps the time readers
	// see from jumping at the change.
	tk->xtime_nsec -= offset;
	tk->ntp_error -= (interval - offset) << tk->ntp_error_shift;
}

extern "C" void wall_time_advance(void)
{
	struct timekeeping_state *tk = &timekeeper;
	if (timekeeping_suspended)
		return;
	u64 offset = clock_cycles_pending();
	// Picks up from wall_time, which may have been set or caught up since the last tick.
	tk->xtime_nsec = (s64)wall_time.tv_nsec << tk->shift;
	if (offset < tk->cycle_interval)
		return;

	u64 tick_length = ntp_tick_length_get();
	// Catch up in power-of-two chunks of intervals, largest first.
	int shift = fls64(offset) - fls64(tk->cycle_interval);
	if (shift < 0)
		shift = 0;
	// Keeps tick_length << shift within 63 bits: a length of 1000000 << 32 has 52 bits, so the
	// shift may reach 11.
	int maxshift = 63 - fls64(tick_length);
	if (shift > maxshift)
		shift = maxshift > 0 ? maxshift : 0;
	while (offset >= tk->cycle_interval) {
		if (offset >= tk->cycle_interval << shift)
			offset = accumulate_chunk(offset, shift, tick_length);
		else
			shift--;
	}

	adjust_mult((s64)offset, tick_length);

	// Steering can take off more than has accumulated. The time is held at zero nanoseconds and
	// the shortfall goes to the error, to be worked off later.
	if (tk->xtime_nsec < 0) {
		tk->ntp_error += (-tk->xtime_nsec) << tk->ntp_error_shift;
		tk->xtime_nsec = 0;
	}
	// Rounded up; what is left over (zero or less) counts as NTP error.
	wall_time.tv_nsec = (s32)(tk->xtime_nsec >> tk->shift) + 1;
	tk->xtime_nsec -= (s64)wall_time.tv_nsec << tk->shift;
	tk->ntp_error += tk->xtime_nsec << tk->ntp_error_shift;
	// Rounding up can complete a second that the chunks had not, so the carry and leap check are
	// repeated.
	if (wall_time.tv_nsec >= NSEC_PER_SEC) {
		wall_time.tv_nsec -= NSEC_PER_SEC;
		wall_time.tv_sec++;
		second_overflow();
	}
	timekeeping_publish(false);
}

extern "C" {

int timekeeping_sysdev_suspend(void)
{
	persistent_clock_read(&suspend_stamp);
	{
		time_write_guard g;
		timekeeping_catch_up();
		// From now on ticks no longer advance the clock, and reading it through getnstimeofday or
		// ktime_get_ts warns.
		timekeeping_suspended = 1;
	}
	// The tick device is stopped after the clock has been brought up to date.
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	return 0;
}

int timekeeping_sysdev_resume(void)
{
	struct timespec ts;
	persistent_clock_read(&ts);
	// The sources must run again before the current one is read below.
	clocksource_resume_all();
	{
		time_write_guard g;
		// A persistent clock that did not move, or reads zero both times, adds no sleep.
		if (timespec_compare(&ts, &suspend_stamp) > 0) {
			struct timespec slept = timespec_sub(ts, suspend_stamp);
			sleep_time_add(&slept);
		}
		// The counter may have stopped or restarted during sleep, so the cycles since suspend are
		// dropped; the persistent clock has supplied that time.
		timekeeper.clock->cycle_last = timekeeper.clock->read(timekeeper.clock);
		timekeeper.ntp_error = 0;
		timekeeping_suspended = 0;
		timekeeping_publish(false);
	}
	touch_softlockup_watchdog();
	// The tick comes back only after the clock runs, since programming its next event reads the
	// time.
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	hrtimer_resume_after_sleep();
	return 0;
}

int timekeeping_sysdev_init(void)
{
	return sysdev_class_device_register("timekeeping");
}
device_initcall(timekeeping_sysdev_init);

void timekeeping_boot_init(void)
{
	struct timespec now, boot;
	persistent_clock_read(&now);
	if (!settable_time(&now)) {
		printk("<4>WARNING: Persistent clock returned invalid value!\n"
		       "         Check your CMOS/BIOS settings.\n");
		now = timespec{0, 0};
	}
	boot_clock_read(&boot);
	if (!settable_time(&boot)) {
		printk("<4>WARNING: Boot clock returned invalid value!\n"
		       "         Check your CMOS/BIOS settings.\n");
		boot = timespec{0, 0};
	}
	// Held to the end of the function, so no reader sees a new source with an old wall time.
	time_write_guard g;
	ntp_boot_init();
	struct clocksource *clock = clocksource_default_get();
	if (clock->enable)
		clock->enable(clock);
	timekeeper_bind_clock(clock);
	wall_time = now;
	raw_monotonic = timespec{0, 0};
	// With no separate boot time, boot equals now, and monotonic time starts at zero.
	if (!boot.tv_sec && !boot.tv_nsec)
		boot = now;
	set_normalized_timespec(&wall_to_mono, (s32)-(u32)boot.tv_sec, -(s64)boot.tv_nsec);
	realtime_offset_refresh();
	sleep_total = timespec{0, 0};
}

}
