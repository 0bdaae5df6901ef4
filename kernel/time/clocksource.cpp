// kernel/time/clocksource.cpp: the registered clock sources in rating
// order, the choice of the current one, the built-in jiffies source and
// the cycle-to-nanosecond services for drivers.
#include <orvane/clocksource.h>
#include <orvane/timekeeping.h>
#include <orvane/jiffies.h>
#include <orvane/tick.h>
#include <orvane/mutex.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/div64.h>
#include <orvane/bitops.h>
#include <orvane/security.h>
#include <orvane/fs.h>
#include <orvane/timex.h>
#include <orvane/softlockup.h>
#include <orvane/sysdev.h>
#include <asm/syscall.h>

// Keeps clock sources sorted by rating, best first, and tells timekeeping when the choice changes.
// Registering, removing, re-rating and writing current_clocksource all call clocksource_pick_best,
// which takes the head of the list unless an override name matches. Until clocksource_boot_done
// sets finished_booting, sources only gather on the list, and a boot option merely stores its
// name. The timecounter functions stand apart: they stretch a wrapping cycle counter into running
// nanoseconds and leave locking to their callers.
static constexpr size_t PAGE_BYTES = 4096;

// Built by initialiser, so it can be locked without a setup call. The waiters list points at
// itself, which means empty.
static struct mutex clocksource_mutex = {
	.lock_count = {1},
	.wait_lock = {},
	.waiters = {&clocksource_mutex.waiters, &clocksource_mutex.waiters},
	.holder = nullptr,
	.self_check = &clocksource_mutex, // as __mutex_init leaves it
};
static struct list_head clocksource_list GUARDED_BY(clocksource_mutex) = {&clocksource_list, &clocksource_list};
static struct clocksource *curr_clocksource GUARDED_BY(clocksource_mutex);
static int finished_booting;

// Cut to 32 bits to agree with the source's mask.
static u64 jiffies_clock_read(struct clocksource *) { return (u32)jiffies_64; }

extern "C" {

char clocksource_override_name[CLOCKSOURCE_NAME_LEN];

// Multiplier and shift cancel out to exactly 1000000 ns per tick. The rating of 1 lets any
// higher-rated source win, and max_idle_ns is filled in at registration.
struct clocksource jiffies_clocksource = {
	.name = "jiffies",
	.list = {nullptr, nullptr},
	.rating = 1,
	.read = jiffies_clock_read,
	.enable = nullptr,
	.disable = nullptr,
	.mask = 0xffffffffull,
	.mult = (u32)NSEC_PER_MSEC << 8,
	.shift = 8,
	.max_idle_ns = 0,
	.flags = 0,
	.resume = nullptr,
	.cycle_last = (u32)INITIAL_JIFFIES,
};

// Finds the largest shift, up to 32, whose multiplier still fits in sftacc bits, as a larger shift
// is more precise. From 1000000 Hz to nanoseconds with minsec 5, sftacc stays 32 and the search
// stops at shift 22 with multiplier 4194304000; shift 23 would need 33 bits. from must not be
// zero.
void clock_mult_shift_calc(u32 *mult, u32 *shift, u32 from, u32 to, u32 minsec)
{
	// Fewer bits of multiplier leave room for minsec seconds of cycles.
	u32 sftacc = 32;
	// Each bit by which the cycle count exceeds 32 bits costs the multiplier one. At 3 GHz for 5 s
	// the count shifted down is 3, so two bits go and sftacc is 30.
	u64 tmp = ((u64)minsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		// Adding half the divisor rounds to the nearest multiplier.
		tmp = ((u64)to << sft) + from / 2;
		tmp = div_u64(tmp, from);
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

}

// The longest the source may go unread: the product must not overflow a
// signed 64-bit value, nor the counter wrap, with a margin of 1/32.
static u64 clocksource_idle_limit_ns(const struct clocksource *cs)
{
	// fls(mult) bits times this power of two stays below 2^63. For jiffies, mult is 256000000,
	// which has 28 bits, giving 2^35 cycles; the 32-bit mask is smaller and sets the limit, about
	// 49.7 days before the margin.
	u64 max_cycles = 1ull << (63 - (fls(cs->mult) - 1 + 1));
	if (max_cycles > cs->mask)
		max_cycles = cs->mask;
	u64 ns = (max_cycles * cs->mult) >> cs->shift;
	return ns - (ns >> 5);
}

// Inserts after the last entry rated at least as high, so among equals the earlier one stays
// ahead. With 400, 300 and 300 listed, a new 300 goes last and a new 350 goes second.
static void clocksource_insert_by_rating(struct clocksource *cs) REQUIRES(clocksource_mutex)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating >= cs->rating)
			entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

// A second registration of a name (or of the same record) would link the
// record into the list twice and loop every walk of it.
static bool clocksource_name_taken(const struct clocksource *cs) REQUIRES(clocksource_mutex)
{
	struct clocksource *tmp;
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp == cs || !strcmp(tmp->name, cs->name))
			return true;
	}
	return false;
}

static void clocksource_pick_best(void) REQUIRES(clocksource_mutex)
{
	if (!finished_booting || list_empty(&clocksource_list))
		return;
	struct clocksource *best = list_entry(clocksource_list.next, struct clocksource, list);
	// A name that matches nothing stays stored and takes effect if such a source registers later.
	if (clocksource_override_name[0]) {
		struct clocksource *cs;
		list_for_each_entry(cs, &clocksource_list, list) {
			if (strcmp(cs->name, clocksource_override_name) != 0)
				continue;
			// With the tick in one-shot mode a source not fit for high resolution is refused, and
			// its name is dropped so that later picks do not try it again.
			if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && tick_oneshot_active()) {
				printk("<4>Override clocksource %s is not HRT compatible. "
				       "Cannot switch while in HRT/NOHZ mode\n", cs->name);
				clocksource_override_name[0] = 0;
			} else {
				best = cs;
			}
			break;
		}
	}
	// Timekeeping is told only of a real change, so repeated picks cost nothing more.
	if (curr_clocksource != best) {
		printk("<6>Switching to clocksource %s\n", best->name);
		curr_clocksource = best;
		timekeeping_clocksource_changed(best);
	}
}

// The text need not be terminated, and is cut to fit. An empty name means no override.
static void override_name_set(const char *s, size_t n)
{
	if (n > CLOCKSOURCE_NAME_LEN - 1)
		n = CLOCKSOURCE_NAME_LEN - 1;
	memcpy(clocksource_override_name, s, n);
	clocksource_override_name[n] = 0;
}

extern "C" {

int clocksource_register(struct clocksource *cs)
{
	mutex_guard g(&clocksource_mutex);
	if (clocksource_name_taken(cs))
		return -EBUSY;
	cs->max_idle_ns = clocksource_idle_limit_ns(cs);
	clocksource_insert_by_rating(cs);
	// Set ahead of the pick, which tests this flag when an override names the source.
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	clocksource_pick_best();
	return 0;
}
EXPORT_SYMBOL(clocksource_register);

// freq counts in units of scale Hz. Dividing the target and multiplying the time by scale keeps
// the range at five seconds: 1000 with scale 1000 gives the same result as 1000000 with scale 1.
// Takes no mutex, because __clocksource_register_scale calls it with the mutex held.
void __clocksource_updatefreq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	clock_mult_shift_calc(&cs->mult, &cs->shift, freq, (u32)NSEC_PER_SEC / scale, 5 * scale);
	cs->max_idle_ns = clocksource_idle_limit_ns(cs);
}
EXPORT_SYMBOL(__clocksource_updatefreq_scale);

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	mutex_guard g(&clocksource_mutex);
	if (clocksource_name_taken(cs))
		return -EBUSY;
	__clocksource_updatefreq_scale(cs, scale, freq);
	clocksource_insert_by_rating(cs);
	clocksource_pick_best();
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	return 0;
}
EXPORT_SYMBOL(__clocksource_register_scale);

void clocksource_unregister(struct clocksource *cs)
{
	mutex_guard g(&clocksource_mutex);
	list_del(&cs->list);
	clocksource_pick_best();
}
EXPORT_SYMBOL(clocksource_unregister);

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	mutex_guard g(&clocksource_mutex);
	// Taken out and inserted again, because the pick relies on the list being in order.
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_insert_by_rating(cs);
	clocksource_pick_best();
}
EXPORT_SYMBOL(clocksource_change_rating);

// Walks the list without the mutex, so the caller must make sure that it cannot change meanwhile.
void clocksource_resume_all(void)
{
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->resume)
			cs->resume(cs);
	}
}

// No watchdog on this system.
void clocksource_watchdog_touch(void) {}

struct clocksource *clocksource_default_get(void) { return &jiffies_clocksource; }

void timecounter_init(struct timecounter *tc, const struct cycle_counter *cc, u64 start_ns)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_ns;
}
EXPORT_SYMBOL(timecounter_init);

// The masked difference survives one wrap: with mask 0xff, a last reading of 250 and a new one of
// 4 give 10 cycles. Reads must therefore come more often than the counter wraps.
u64 timecounter_read(struct timecounter *tc)
{
	const struct cycle_counter *cc = tc->cc;
	u64 now = cc->read(cc);
	u64 delta = (now - tc->cycle_last) & cc->mask;
	tc->nsec += (delta * cc->mult) >> cc->shift;
	tc->cycle_last = now;
	return tc->nsec;
}
EXPORT_SYMBOL(timecounter_read);

// Converts a stamp without moving the counter on. With mask 0xff and a last reading of 10, stamp
// 250 looks 240 ahead, more than 127, so it is taken as 16 cycles earlier. Stamps must lie within
// half the counter's range.
u64 timecounter_cyc2time(struct timecounter *tc, u64 stamp)
{
	const struct cycle_counter *cc = tc->cc;
	u64 delta = (stamp - tc->cycle_last) & cc->mask;
	// A stamp more than half the counter ahead was taken before the last read.
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - stamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult) >> cc->shift);
}
EXPORT_SYMBOL(timecounter_cyc2time);

int clocksource_option(char *str)
{
	mutex_guard g(&clocksource_mutex);
	override_name_set(str, strlen(str));
	// For a boot option, 1 means that it was handled.
	return 1;
}

int clock_option_deprecated(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		printk("Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n");
		// A writable array, because clocksource_option takes a plain char pointer.
		static char acpi_pm[] = "acpi_pm";
		return clocksource_option(acpi_pm);
	}
	printk("Warning! clock= boot option is deprecated. Use clocksource=xyz\n");
	return clocksource_option(str);
}

ssize_t current_clocksource_show(char *buf)
{
	mutex_guard g(&clocksource_mutex);
	return snprintf(buf, PAGE_BYTES, "%s\n", curr_clocksource ? curr_clocksource->name : "");
}

ssize_t current_clocksource_store(const char *buf, size_t count)
{
	// The limit counts a trailing newline too. An unknown name is still accepted, and an empty
	// line removes the override.
	if (count > CLOCKSOURCE_NAME_LEN - 1)
		return -EINVAL;
	size_t n = count;
	if (n && buf[n - 1] == '\n')
		n--;
	mutex_guard g(&clocksource_mutex);
	override_name_set(buf, n);
	clocksource_pick_best();
	return (ssize_t)count;
}

ssize_t available_clocksource_show(char *buf)
{
	size_t len = 0;
	mutex_guard g(&clocksource_mutex);
	struct clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		// The same test as in clocksource_pick_best, so sources it would refuse are not listed.
		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && tick_oneshot_active())
			continue;
		// scnprintf returns what it really stored, so len stays within the page even when the list
		// is cut short.
		len += scnprintf(buf + len, PAGE_BYTES - len, "%s ", cs->name);
	}
	len += scnprintf(buf + len, PAGE_BYTES - len, "\n");
	return (ssize_t)len;
}

int jiffies_clocksource_init(void) { return clocksource_register(&jiffies_clocksource); }
core_initcall(jiffies_clocksource_init);

int clocksource_boot_done(void)
{
	{
		mutex_guard g(&clocksource_mutex);
		// Starting from jiffies, the pick below switches only if another source wins. The jiffies
		// source is already listed, since core initcalls run before fs ones.
		curr_clocksource = clocksource_default_get();
	}
	mutex_guard g(&clocksource_mutex);
	finished_booting = 1;
	clocksource_pick_best();
	return 0;
}
fs_initcall(clocksource_boot_done);

// Each step runs only if the one before succeeded, and the first error is returned.
int clocksource_sysfs_init(void)
{
	int err = sysdev_class_device_register("clocksource");
	if (!err)
		err = sysdev_attribute_create("clocksource", "current_clocksource", 0644, current_clocksource_show,
					      current_clocksource_store);
	if (!err)
		err = sysdev_attribute_create("clocksource", "available_clocksource", 0444, available_clocksource_show,
					      nullptr);
	return err;
}
device_initcall(clocksource_sysfs_init);

}
