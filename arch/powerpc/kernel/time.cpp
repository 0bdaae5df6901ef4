// orvane:host-build
// arch/powerpc/kernel/time.cpp: the time base as the "timebase" clock
// source, the decrementer as the one-shot "decrementer" clock-event device,
// the decrementer interrupt, busy-wait delays and the scheduler clock.
#include <asm/time.h>
#include <asm/time-hw.h>
#include <asm/machdep.h>
#include <asm/reg.h>
#include <orvane/div64.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/kernel.h>
#include <orvane/of.h>
#include <orvane/printk.h>
#include <orvane/clockchips.h>
#include <orvane/time.h>
#include <orvane/timekeeping.h>
#include <asm/vdso_datapage.h>
#include <orvane/perf_event.h>
#include <orvane/irq_regs.h>
#include <orvane/clocksource.h>
#include <orvane/jiffies.h>

// Finds the time base frequency once at boot and derives from it the scales used for clock
// reading, delays and the vDSO page. time_init must calibrate first, because the later steps
// divide by tb_freq_hz; it then registers the clock source and the one-shot clock-event device.
// From there decr_set_next_event records a deadline in decr_next_event_tb and loads the
// decrementer, and timer_interrupt compares the time base with that deadline before it calls the
// device's event handler. to_tm stands apart and only does calendar arithmetic.
#define NSEC_PER_SEC_U 1000000000ULL
#define DECR_PARK 0x7fffffffu
#define TSR_CLEAR_ALL 0xcc000000u

extern "C" {
unsigned long tb_freq_hz = 125000000;
unsigned long ppc_proc_freq = 1000000000;
unsigned long tb_ticks_per_sec;
unsigned long tb_ticks_per_jiffy;
unsigned long tb_ticks_per_usec;
u32 tb_us_scale;
u64 tb_xsec_factor;
u64 tb_at_time_init;
unsigned long tick_ns;
u64 last_tick_len;
u64 ticklen_to_xs;
struct tb_ns_conversion tb_ns;
long timezone_offset;
// Time base value at which the armed event is due. It starts at zero, so an interrupt before the
// first arming counts as due.
u64 decr_next_event_tb;
u8 perf_kick_pending;
unsigned long loops_per_jiffy;
}
EXPORT_SYMBOL(ppc_proc_freq);
EXPORT_SYMBOL(tb_ticks_per_sec);
EXPORT_SYMBOL(tb_ticks_per_jiffy);
EXPORT_SYMBOL(timezone_offset);

namespace {

// 128-bit values as two halves: the 32-bit target has no wider integer.
struct u128 {
	u64 hi, lo;
};

// Schoolbook product of 32-bit halves. mid adds three values below 2^32, so it cannot overflow,
// and its upper half is the carry into hi.
u128 mul_64x64(u64 a, u64 b)
{
	u64 al = (u32)a, ah = a >> 32, bl = (u32)b, bh = b >> 32;
	u64 ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
	u64 mid = (ll >> 32) + (u32)lh + (u32)hl;
	return u128{hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (u32)ll};
}

// Long division by a 32-bit divisor, one 32-bit digit at a time.
u128 div_128_by_32(u128 n, u32 d)
{
	u32 digits[4] = {(u32)(n.hi >> 32), (u32)n.hi, (u32)(n.lo >> 32), (u32)n.lo};
	u64 rem = 0;
	for (u32 &dg : digits) {
		u32 r;
		// rem is below d, so each quotient digit fits 32 bits and can replace its dividend digit
		// in place. d must not be zero.
		u64 cur = (rem << 32) | dg;
		dg = (u32)div_u64_rem(cur, d, &r);
		rem = r;
	}
	return u128{((u64)digits[0] << 32) | digits[1], ((u64)digits[2] << 32) | digits[3]};
}

u32 mulhwu(u32 a, u32 b) { return (u32)(((u64)a * b) >> 32); }

u64 timebase_read(struct clocksource *cs)
{
	u64 tb = tb_read();
	// Never behind what time keeping last saw.
	return tb < cs->cycle_last ? cs->cycle_last : tb;
}

} // namespace

extern "C" {

struct clocksource timebase_clocksource = {
	.name = "timebase",
	.list = {nullptr, nullptr},
	.rating = 400,
	.read = timebase_read,
	.enable = nullptr,
	.disable = nullptr,
	.mask = ~0ULL,
	.mult = 0,
	.shift = 22,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.cycle_last = 0,
};

static const struct cpumask decrementer_cpus = {{1}};

struct clockevent_device decrementer_clockevent = {
	.name = "decrementer",
	.features = CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 0,
	.shift = 0,
	.rating = 200,
	.irq = 0,
	.cpumask = &decrementer_cpus,
	.set_next_event = decr_set_next_event,
	.set_mode = decr_set_mode,
	.event_handler = nullptr,
	.list = {nullptr, nullptr},
	.mode = 0,
	.next_event = {0, 0},
};

// The processor's own copy, the one registered and interrupted.
struct clockevent_device decrementer_cpu0;

u32 timebase_mult(unsigned long freq)
{
	// Nanoseconds per tick scaled by 2^22, rounded to nearest: 125 MHz gives 8 << 22 = 33554432.
	// The 22 must match the clock source's shift, and the result fits 32 bits only for frequencies
	// above about 977 kHz.
	return (u32)div64_u64((NSEC_PER_SEC_U << 22) + freq / 2, freq);
}

u32 tb_scale_factor(u32 in, u32 out)
{
	u32 m = 0;
	// Builds, from the top bit down, the largest m whose high product word stays below out. For in
	// = 125000000 and out = 1000000 the loop ends with m = 34359738.
	for (u32 bit = 0x80000000u; bit; bit >>= 1) {
		if (mulhwu(in, m | bit) < out)
			m |= bit;
	}
	if (in * (m + 1) > in / 2)
		return m + 1;
	return m;
}

// Tries the two-cell property, then the one-cell one. If neither can be read, *out keeps the
// caller's value, which thereby serves as the default.
static void read_freq(const struct of_node *cpu, const char *ext, const char *plain, unsigned long *out,
		      const char *warning)
{
	u32 cells[2];
	if (cpu && !of_property_read_u32_array(cpu, ext, cells, 2)) {
		*out = cells[1]; // a 2-cell value keeps its low word
		return;
	}
	if (cpu && !of_property_read_u32_array(cpu, plain, cells, 1)) {
		*out = cells[0];
		return;
	}
	printk("%s", warning);
}

void calibrate_decr_from_tree(void)
{
	struct of_node *cpu = of_find_node_by_type(nullptr, "cpu");
	// Read into a local, so a refused frequency never reaches tb_freq_hz and the built-in default
	// stays.
	unsigned long tb = tb_freq_hz;
	read_freq(cpu, "ibm,extended-timebase-frequency", "timebase-frequency", &tb,
		  KERN_ERR "WARNING: Estimating decrementer frequency (not found)\n");
	if (tb < TB_FREQ_MIN || tb > TB_FREQ_MAX)
		printk(KERN_ERR "WARNING: timebase-frequency of %lu Hz refused (%lu to %lu accepted): estimating "
				"decrementer frequency\n", tb, TB_FREQ_MIN, TB_FREQ_MAX);
	else
		tb_freq_hz = tb;
	read_freq(cpu, "ibm,extended-clock-frequency", "clock-frequency", &ppc_proc_freq,
		  KERN_ERR "WARNING: Estimating processor frequency (not found)\n");
	of_node_put(cpu);
}

static void decr_clockevent_setup(void)
{
	struct clockevent_device *dev = &decrementer_cpu0;
	u32 shift = 32;
	u64 mult = 0;
	// Looks for the largest shift whose multiplier still fits 32 bits, for the best precision. At
	// 125 MHz the first try succeeds: shift 32, mult 0x20000000, an eighth of a tick per
	// nanosecond.
	for (; shift > 0; shift--) {
		mult = div64_u64((u64)tb_freq_hz << shift, NSEC_PER_SEC_U);
		if (mult && !(mult >> 32))
			break;
	}
	decrementer_clockevent.mult = (u32)mult;
	decrementer_clockevent.shift = (int)shift;
	// The conversion reads the mult and shift stored just above, so they must be set first. At 125
	// MHz the upper limit is about 17.2 seconds.
	decrementer_clockevent.max_delta_ns = clockevent_delta2ns(DECR_PARK, &decrementer_clockevent);
	decrementer_clockevent.min_delta_ns = clockevent_delta2ns(2, &decrementer_clockevent);
	*dev = decrementer_clockevent;
	printk(KERN_DEBUG "clockevent: %s mult[%x] shift[%d] cpu[%d]\n", dev->name, dev->mult, dev->shift, 0);
	clockevents_register_device(dev);
}

void time_init(void)
{
	if (ppc_md.decrementer_calibrate)
		ppc_md.decrementer_calibrate();
	else
		calibrate_decr_from_tree();
	// Both lines in one call: the second takes the first's level.
	printk(KERN_DEBUG "time_init: decrementer frequency = %lu.%.6lu MHz\n"
			  "time_init: processor frequency   = %lu.%.6lu MHz\n",
	       tb_freq_hz / 1000000, tb_freq_hz % 1000000, ppc_proc_freq / 1000000, ppc_proc_freq % 1000000);

	tb_at_time_init = tb_read();
	tb_ticks_per_usec = tb_freq_hz / 1000000;
	tb_ticks_per_sec = tb_freq_hz;
	tb_ticks_per_jiffy = tb_freq_hz / HZ;
	tb_us_scale = tb_scale_factor((u32)tb_freq_hz, 1000000);

	// Rounded up to a whole nanosecond; last_tick_len holds the same length with 32 fraction bits.
	tick_ns = (unsigned long)div64_u64(NSEC_PER_SEC_U * tb_ticks_per_jiffy + tb_freq_hz - 1, tb_freq_hz);
	last_tick_len = (u64)tick_ns << 32;
	// Together these steps make tb_xsec_factor about 2^84 / tb_freq_hz: the high 64 bits of ticks
	// times factor count units of 2^-20 second. Subtracting tb_freq_hz lowers the factor by about
	// one unit per 2^31 ticks.
	u128 xs = div_128_by_32(u128{(1ULL << 51) - tb_freq_hz, 0}, (u32)(tb_ticks_per_jiffy << 10));
	ticklen_to_xs = div_128_by_32(xs, 1000000000u).lo;
	tb_xsec_factor = mul_64x64(last_tick_len << 11, ticklen_to_xs).hi;

	u128 q = div_128_by_32(u128{NSEC_PER_SEC_U, 0}, (u32)tb_freq_hz);
	unsigned shift = 0;
	// Halves the 128-bit ratio until it fits 64 bits and counts the halvings. At 125 MHz the ratio
	// is 8 * 2^64, which ends as scale 2^63 and shift 4.
	while (q.hi) {
		q.lo = (q.lo >> 1) | (q.hi << 63);
		q.hi >>= 1;
		shift++;
	}
	tb_ns.scale = q.lo;
	tb_ns.shift = shift;
	tb_ns.origin = tb_read();
	// A new scale: the scheduler's short word waits for the clock's start.
	tb_ns.sched_short = 0;
	// __delay counts time base ticks, so a jiffy's loops are its ticks.
	loops_per_jiffy = tb_ticks_per_jiffy;

	{
		unsigned long flags;
		// The time zone and the vDSO fields change together inside the write section, so seqlock
		// readers retry instead of using a mixed set.
		time_seqlock_write_begin(&flags);
		if (timezone_offset) {
			// The offset is in seconds with the opposite sign: 3600 becomes -60 minutes west.
			sys_tz.tz_minuteswest = (s32)(-timezone_offset / 60);
			sys_tz.tz_dsttime = 0;
		}
		vdso_data_page.tb_orig_stamp = tb_at_time_init;
		vdso_data_page.tb_update_count = 0;
		vdso_data_page.tb_ticks_per_sec = tb_ticks_per_sec;
		vdso_data_page.stamp_xsec = (u64)(u32)wall_time.tv_sec << 20;
		vdso_data_page.tb_to_xs = tb_xsec_factor;
		time_seqlock_write_end(flags);
	}

	// Old timer status is cleared before the decrementer interrupt is enabled; otherwise an expiry
	// from earlier could interrupt at once.
	tsr_write(TSR_CLEAR_ALL);
	tcr_write(TCR_DIE);

	timebase_clocksource.mult = timebase_mult(tb_freq_hz);
	if (clocksource_register(&timebase_clocksource))
		printk(KERN_ERR "clocksource: %s is already registered\n", timebase_clocksource.name);
	else
		printk(KERN_INFO "clocksource: %s mult[%x] shift[%d] registered\n", timebase_clocksource.name,
		       timebase_clocksource.mult, (int)timebase_clocksource.shift);
	decr_clockevent_setup();
}

int decr_set_next_event(u32 ticks, struct clockevent_device *)
{
	// The deadline is taken before the counter is loaded, so the decrementer runs out no earlier
	// than the deadline and timer_interrupt does not take it for early.
	decr_next_event_tb = tb_read() + ticks;
	decr_write((u32)ticks);
	return 0;
}

void decr_set_mode(enum clock_event_mode mode, struct clockevent_device *)
{
	// One-shot mode needs nothing here, since decr_set_next_event does the arming. Other modes
	// park the decrementer and push the deadline out with it.
	if (mode == CLOCK_EVT_MODE_ONESHOT)
		return;
	decr_next_event_tb = tb_read() + DECR_PARK;
	decr_write(DECR_PARK);
}

void timer_interrupt(struct trap_frame *frame)
{
	// The light transfer keeps the interrupted MSR[EE]; the tick and the
	// interrupt-safe timers must run with interrupts off.
	irqsave_scope irqs;
	// Parked first, so it does not run out again during the handler, which may load a nearer
	// event.
	decr_write(DECR_PARK);
	u64 now = tb_read();
	if (now < decr_next_event_tb) {
		// Early: wait out the rest instead of running the handler.
		u64 left = decr_next_event_tb - now;
		// A remainder beyond the decrementer's range leaves it parked; the next interrupt checks
		// the deadline again.
		if (left <= DECR_PARK)
			decr_write((u32)left);
		return;
	}
	struct trap_frame *old = __irq_regs;
	__irq_regs = frame;
	hardirq_enter();
	if (perf_kick_pending) {
		// Cleared before the work runs, so a kick raised meanwhile is kept for a later interrupt.
		perf_kick_pending = 0;
		perf_run_pending_work();
	}
	struct clockevent_device *dev = &decrementer_cpu0;
	// Null until a handler has been installed on the registered copy.
	if (dev->event_handler)
		dev->event_handler(dev);
	hardirq_exit();
	__irq_regs = old;
}
EXPORT_SYMBOL(timer_interrupt);

void __delay(unsigned long ticks)
{
	u32 start = tb_read_low();
	// Unsigned 32-bit subtraction survives a wrap of the low word: from 0xfffffff0 to 0x10 is 32
	// ticks.
	while (tb_read_low() - start < ticks)
		tb_spin_hint();
}
EXPORT_SYMBOL(__delay);

// Returns at once before time_init, while tb_ticks_per_usec is zero. The product must fit unsigned
// long: at 125 ticks per microsecond, 32 bits allow up to 34359738.
void udelay(unsigned long usecs) { __delay(usecs * tb_ticks_per_usec); }
EXPORT_SYMBOL(udelay);

u64 timebase_ns_wide(u64 d) { return tb_ns_wide_inline(d); }

u64 timebase_clock_ns(void) { return timebase_ns_inline(); }

void timebase_sched_clock_start(void)
{
	// The short word is used only if the scale's low half is zero, so nothing is lost; 2^63 gives
	// 0x80000000. Otherwise it stays zero.
	if (!(u32)tb_ns.scale)
		tb_ns.sched_short = (u32)(tb_ns.scale >> 32);
}

void perf_pending_kick_decrementer(void)
{
	perf_kick_pending = 1;
	decr_write(1);
}

static const u8 month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static const u16 days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

static bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Splits seconds since 1 January 1970, which must not be negative, as no step borrows. Unlike the
// C library's struct tm, tm_year is the full year and tm_mon runs from 1 to 12.
void to_tm(int seconds, struct rtc_time *tm)
{
	int day = seconds / 86400;
	int rem = seconds % 86400;
	tm->tm_hour = rem / 3600;
	rem %= 3600;
	tm->tm_min = rem / 60;
	tm->tm_sec = rem % 60;
	int y = 1970;
	for (;;) {
		int len = leap_year(y) ? 366 : 365;
		if (day < len)
			break;
		day -= len;
		y++;
	}
	tm->tm_year = y;
	int m = 0;
	// day is already less than the year's length, so the loop breaks with m at most 11 and the
	// table index below stays in range.
	for (; m < 12; m++) {
		int len = month_days[m] + (m == 1 && leap_year(y));
		if (day < len)
			break;
		day -= len;
	}
	tm->tm_mon = m + 1;
	tm->tm_mday = day + 1;
	int p = y - 1;
	// Day of the year counted from 1, with the leap day added from March on: 1 March 2000 gives 59
	// + 1 + 1 = 61.
	int yday = days_before_month[m] + tm->tm_mday + (m > 1 && leap_year(y));
	// Days since the Gregorian epoch; 1 January 1970 comes out as Thursday (4).
	tm->tm_wday = (p / 4 - p / 100 + p / 400 + p * 365 + yday) % 7;
}
EXPORT_SYMBOL(to_tm);

}
