// kernel/time/ntp.cpp: the clock discipline. Keeps the state a time daemon
// steers through adjtimex, hands time keeping the length of each tick,
// steps the leap-second state machine once a second and keeps the
// persistent clock in line with the wall clock.
#include <orvane/timex.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <orvane/timer.h>
#include <orvane/jiffies.h>
#include <orvane/spinlock.h>
#include <orvane/cred.h>
#include <orvane/div64.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/kstrtox.h>
#include <orvane/init.h>
#include <orvane/export.h>

extern "C" {

// Works out the length of each tick in nanoseconds, scaled up by NTP_SCALE_SHIFT bits, and gives
// it out through ntp_tick_length_get. adjtimex_apply stores new settings, and
// ntp_frequency_recompute turns them into a base length. ntp_second_tick, meant to run once a
// second, adds a share of the outstanding corrections to that base. The tick lengths, corrections
// and leap state change under ntp_lock. Apart from this, rtc_sync_timer_fn writes the persistent
// clock from a kernel timer, which ntp_boot_init has to set up first.
static DEFINE_SPINLOCK(ntp_lock);

static long tick_usec = 10000; // user ticks are 1/100 s
static unsigned long tick_nsec;
// The base length plus this second's share of corrections; ntp_second_tick rebuilds it each
// second.
static u64 tick_length;
static u64 tick_length_base;
// An inserted second goes through TIME_INS and TIME_OOP to TIME_WAIT, a deleted one through
// TIME_DEL to TIME_WAIT.
static int time_state = TIME_OK;
static int time_status = STA_UNSYNC;
static long time_maxerror = NTP_PHASE_LIMIT;
static long time_esterror = NTP_PHASE_LIMIT;
static long time_constant = 2;
// The phase correction still to be made, as scaled nanoseconds per tick.
static s64 time_offset;
static s64 time_freq;
// What is left of a single-shot slew, in microseconds.
static long time_adjust;
static long time_reftime;
static long time_tai;
static s64 ntp_tick_adj;
static struct timer rtc_sync_timer;

// Signed shift that rounds toward zero, as the daemon's arithmetic expects.
static inline s64 shift_right(s64 x, unsigned n)
{
	// -5 shifted by 1 gives -2 here, where a plain arithmetic shift would give -3.
	return x < 0 ? -(s64)((u64)-x >> n) : (s64)((u64)x >> n);
}

static inline s64 clamp_freq(s64 f)
{
	if (f > MAXFREQ_SCALED)
		return MAXFREQ_SCALED;
	if (f < -MAXFREQ_SCALED)
		return -MAXFREQ_SCALED;
	return f;
}

// Caller holds ntp_lock.
static void ntp_frequency_recompute(void)
{
	// 10000 us times 100 user ticks makes a second of 1000000000 ns. Negative adjustments added
	// below wrap in u64 and so subtract correctly.
	u64 second_length = ((u64)tick_usec * NSEC_PER_USEC * 100) << NTP_SCALE_SHIFT;
	second_length += (u64)ntp_tick_adj + (u64)time_freq;
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	tick_nsec = (unsigned long)(new_base >> NTP_SCALE_SHIFT);
	// A change counts from this tick on, not from the next second.
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

// Drops all pending corrections but keeps time_freq, so the learned frequency stays in force.
void ntp_reset(void)
{
	unsigned long flags;
	spin_lock_irqsave(&ntp_lock, flags);
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	time_adjust = 0;
	ntp_frequency_recompute();
	// The recompute only shifts tick_length by the change in base; this removes the slew still in
	// it.
	tick_length = tick_length_base;
	time_offset = 0;
	spin_unlock_irqrestore(&ntp_lock, flags);
}

void ntp_boot_init(void)
{
	setup_timer(&rtc_sync_timer, rtc_sync_timer_fn, 0);
	ntp_reset();
}

u64 ntp_tick_length_get(void)
{
	unsigned long flags;
	spin_lock_irqsave(&ntp_lock, flags);
	u64 len = tick_length;
	spin_unlock_irqrestore(&ntp_lock, flags);
	return len;
}

// After a leap the next request waits for the next midnight.
static void leap_arm_from_status(void)
{
	if (time_status & STA_INS)
		time_state = TIME_INS;
	else if (time_status & STA_DEL)
		time_state = TIME_DEL;
}

int ntp_second_tick(u32 secs)
{
	int leap = 0;
	unsigned long flags;
	spin_lock_irqsave(&ntp_lock, flags);

	switch (time_state) {
	case TIME_OK:
		leap_arm_from_status();
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			time_state = TIME_OK;
		} else if (secs % 86400 == 0) {
			// A multiple of 86400 is midnight, so stepping back one second repeats the last second
			// of the day.
			leap = -1;
			time_state = TIME_OOP;
			printk("<5>Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			time_state = TIME_OK;
		} else if ((secs + 1) % 86400 == 0) {
			// At 86399, which is 23:59:59, stepping forward skips that second.
			leap = 1;
			time_tai--;
			time_state = TIME_WAIT;
			printk("<5>Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		// The TAI offset grows one second after the step, once the inserted second is over.
		time_tai++;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		leap_arm_from_status();
		break;
	default:
		break;
	}

	// The error bound grows until a daemon sets it again; at the limit the clock counts as
	// unsynchronised.
	time_maxerror += 500;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	tick_length = tick_length_base;
	// Takes 1/2^(time_constant + 2) of the rest each second, a sixteenth at constant 2, so the
	// correction fades out and larger constants act more slowly.
	s64 delta = shift_right(time_offset, (unsigned)(time_constant + 2));
	time_offset -= delta;
	tick_length += (u64)delta;

	// At most 500 us of a single-shot slew per second.
	if (time_adjust > 500) {
		time_adjust -= 500;
		// 500 ns per tick makes 500 us per second only with 1000 ticks a second; the last branch
		// works from NTP_INTERVAL_FREQ instead.
		tick_length += (u64)500 << NTP_SCALE_SHIFT;
	} else if (time_adjust < -500) {
		time_adjust += 500;
		tick_length -= (u64)500 << NTP_SCALE_SHIFT;
	} else {
		tick_length += (u64)((s64)time_adjust * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT;
		time_adjust = 0;
	}

	spin_unlock_irqrestore(&ntp_lock, flags);
	return leap;
}

// Caller holds ntp_lock; offset in ns.
static void ntp_offset_update(long offset, long wall_sec)
{
	if (!(time_status & STA_PLL))
		return;
	// Without STA_NANO the value arrives in microseconds.
	if (!(time_status & STA_NANO))
		offset *= NSEC_PER_USEC;
	if (offset > MAXPHASE)
		offset = MAXPHASE;
	else if (offset < -MAXPHASE)
		offset = -MAXPHASE;

	// With zero seconds the frequency stays as it is and only the phase is corrected.
	long secs = (time_status & STA_FREQHOLD) ? 0 : wall_sec - time_reftime;
	time_reftime = wall_sec;

	// Each step of the time constant cuts the frequency gain to a quarter: the shift is 20 at
	// constant 2 and 18 at 3.
	s64 freq_adj = (s64)((u64)((s64)offset * secs) << (2 * (12 - time_constant)));
	time_status &= ~STA_MODE;
	// The second term applies to updates far apart: from 256 s if STA_FLL is set, above 2048 s
	// regardless. The lower bound also keeps the divisor from being zero.
	if (secs >= 256 && ((time_status & STA_FLL) || secs > 2048)) {
		freq_adj += div_s64((s64)((u64)(s64)offset << 30), (s32)secs);
		time_status |= STA_MODE;
	}
	time_freq = clamp_freq(time_freq + freq_adj);
	time_offset = div_s64((s64)((u64)(s64)offset << NTP_SCALE_SHIFT), NTP_INTERVAL_FREQ);
}

// Returns the clock state or a negative error; modes of 0 only reads. The checks come before the
// first change, so a refused call alters nothing.
int adjtimex_apply(struct timex *txc)
{
	u32 modes = txc->modes;
	if (modes & ADJ_OFFSET_SINGLESHOT) {
		if (!(modes & ADJ_OFFSET))
			return -EINVAL;
		// Together with ADJ_OFFSET_SINGLESHOT, ADJ_NANO makes the call read the slew without
		// changing it, so no privilege is needed.
		if (!(modes & ADJ_NANO) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else if (modes) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if ((modes & ADJ_TICK) && (txc->tick < 9000 || txc->tick > 11000))
			return -EINVAL;
	}

	struct timespec ts;
	getnstimeofday(&ts);

	unsigned long flags;
	spin_lock_irqsave(&ntp_lock, flags);

	if (modes & ADJ_OFFSET_SINGLESHOT) {
		long save_adjust = time_adjust;
		if (!(modes & ADJ_NANO)) {
			time_adjust = txc->offset;
			ntp_frequency_recompute();
		}
		txc->offset = (s32)save_adjust;
	} else {
		if (modes & ADJ_STATUS) {
			if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
				time_state = TIME_OK;
				time_status = STA_UNSYNC;
			}
			// Starts the interval afresh, or the first offset would count all the time the PLL was
			// off.
			if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
				time_reftime = ts.tv_sec;
			time_status = (time_status & STA_RONLY) | (txc->status & 0x00ff);
		}
		if (modes & ADJ_NANO)
			time_status |= STA_NANO;
		if (modes & ADJ_MICRO)
			time_status &= ~STA_NANO;
		// txc->freq is in parts per million with 16 fraction bits: 65536 stands for 1000 ns per
		// second.
		if (modes & ADJ_FREQUENCY)
			time_freq = clamp_freq((s64)txc->freq * (NSEC_PER_USEC << (NTP_SCALE_SHIFT - 16)));
		if (modes & ADJ_MAXERROR)
			time_maxerror = txc->maxerror;
		if (modes & ADJ_ESTERROR)
			time_esterror = txc->esterror;
		if (modes & ADJ_TIMECONST) {
			long c = txc->constant;
			if (!(time_status & STA_NANO))
				c += 4;
			time_constant = c < 0 ? 0 : c > MAXTC ? MAXTC : c;
		}
		if ((modes & ADJ_TAI) && txc->constant > 0)
			time_tai = txc->constant;
		// Comes after the status and unit bits, because ntp_offset_update goes by STA_PLL and
		// STA_NANO.
		if (modes & ADJ_OFFSET)
			ntp_offset_update(txc->offset, ts.tv_sec);
		if (modes & ADJ_TICK)
			tick_usec = txc->tick;
		if (modes & (ADJ_OFFSET | ADJ_FREQUENCY | ADJ_TICK))
			ntp_frequency_recompute();

		s64 off = shift_right(time_offset * NSEC_PER_USEC, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			off = div_s64(off, NSEC_PER_USEC);
		txc->offset = (s32)off;
	}

	int result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;

	// Undoes the scaling of ADJ_FREQUENCY, a division by 1000 << 16: the shift by 19 leaves a
	// factor of 125, and 34359739 / 2^32 is about 1/125.
	txc->freq = (s32)shift_right(shift_right(time_freq, 19) * 34359739, 32);
	txc->maxerror = (s32)time_maxerror;
	txc->esterror = (s32)time_esterror;
	txc->status = time_status;
	txc->constant = (s32)time_constant;
	txc->precision = 1;
	txc->tolerance = 32768000;
	txc->tick = (s32)tick_usec;
	txc->tai = (s32)time_tai;
	txc->ppsfreq = txc->jitter = txc->shift = txc->stabil = 0;
	txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	bool nano = time_status & STA_NANO;

	spin_unlock_irqrestore(&ntp_lock, flags);

	txc->time.tv_sec = ts.tv_sec;
	txc->time.tv_usec = nano ? ts.tv_nsec : ts.tv_nsec / (s32)NSEC_PER_USEC;
	notify_cmos_timer();
	return result;
}

void rtc_sync_timer_fn(unsigned long)
{
	struct timespec now;
	getnstimeofday(&now);
	long off = now.tv_nsec - 500000000L;
	bool failed = true;
	// Writes only within half a tick of the half-second mark; otherwise the timer is just set
	// again.
	if ((off < 0 ? -off : off) <= (long)(tick_nsec / 2))
		failed = persistent_clock_write(&now) != 0;

	// Aim at the next half second; after a good write, 659 s later.
	s64 ns = 499500000L - now.tv_nsec;
	if (ns <= 0)
		ns += NSEC_PER_SEC;
	if (!failed)
		ns += (s64)659 * NSEC_PER_SEC;
	// Rounds up to whole milliseconds, which the aim of 499.5 ms allows for: at 200 ms past the
	// second, 299.5 ms becomes 300 and the timer fires at the half second.
	u32 delay = (u32)div_u64((u64)ns + NSEC_PER_MSEC - 1, NSEC_PER_MSEC);
	mod_timer(&rtc_sync_timer, jiffies + delay);
}

void notify_cmos_timer(void)
{
	mod_timer(&rtc_sync_timer, jiffies + 1);
}

// The value is in nanoseconds per second and may be negative. It takes effect at the next
// ntp_frequency_recompute.
int ntp_tick_adj_option(char *str)
{
	ntp_tick_adj = (s64)((u64)(s64)simple_strtol(str, nullptr, 0) << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_option);

}
