// Time keeping over a fake clock source whose counter the test moves.
#include "ktypes.h"
#include <orvane/timekeeping.h>
#include <orvane/clocksource.h>
#include <orvane/errno.h>
#include "fake_timekeeping.h"
#include "fake_printk.h"
#include "kfmt.h"

// Drives the real time keeping with a counter that moves only when a test moves it, so elapsed
// time is exact and repeatable. Time passes in two steps: cycles are added to the counter, which
// the fine readers see at once, and tick() then folds whole intervals into the wall time. The
// fixture boots at 1000 s of wall time and switches to a source of 1 ns per cycle before each
// test. Many checks pair the wall clock with the monotonic one, which setting, leaping and
// sleeping must not disturb.
struct fake_clock {
	// Must stay the first member: the callbacks get a pointer to it and cast that to the whole
	// fake_clock.
	struct clocksource cs;
	u64 counter;
	int enable_ret, enables, disables;
};

static u64 fake_clock_read(struct clocksource *cs) { return ((fake_clock *)cs)->counter; }
static int fake_clock_enable(struct clocksource *cs)
{
	auto *f = (fake_clock *)cs;
	f->enables++;
	return f->enable_ret;
}
static void fake_clock_disable(struct clocksource *cs) { ((fake_clock *)cs)->disables++; }

static void fake_clock_setup(fake_clock *f, const char *name, u64 mask, u32 mult, u32 shift)
{
	*f = fake_clock{};
	f->cs.name = name;
	f->cs.read = fake_clock_read;
	f->cs.enable = fake_clock_enable;
	f->cs.disable = fake_clock_disable;
	f->cs.mask = mask;
	f->cs.mult = mult;
	f->cs.shift = shift;
	// The fake is never registered, so the high-resolution flag is set here by hand; the check of
	// timekeeping_hres_capable relies on it.
	f->cs.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES;
}

static s64 ts_ns(const struct timespec &ts) { return (s64)ts.tv_sec * 1000000000 + ts.tv_nsec; }
static s64 mono_ns() { return ktime_to_ns(ktime_get()); }
static s64 wall_ns()
{
	struct timespec ts;
	getnstimeofday(&ts);
	return ts_ns(ts);
}

static void tick()
{
	unsigned long flags;
	// The advance changes several time values that readers combine, so it runs inside the write
	// section. The flags saved here must be the ones handed to the end call.
	time_seqlock_write_begin(&flags);
	wall_time_advance();
	time_seqlock_write_end(flags);
}

// 1 cycle = 1 ns (mult 2^22, shift 22), as the time base's shift is.
class timekeeping : public ::testing::Test {
protected:
	fake_clock clk;
	void SetUp() override
	{
		fake_timekeeping_reset();
		fake_printk_clear();
		fake_tk.persistent_sec = 1000;
		timekeeping_boot_init();
		fake_clock_setup(&clk, "fake", ~0ull, 1u << 22, 22);
		// Set before the switch, which takes the counter as its starting point; these 5 cycles
		// must not show up as elapsed time.
		clk.counter = 5;
		timekeeping_clocksource_changed(&clk.cs);
		ASSERT_EQ(timekeeper.clock, &clk.cs);
	}
	void run_ns(u64 ns, u64 step = 1000000)
	{
		// One step is one tick, and the last step is not cut short: 2500000 ns at the default step
		// run 3000000 ns.
		for (u64 done = 0; done < ns; done += step) {
			clk.counter += step;
			tick();
		}
	}
};

TEST_F(timekeeping, boot_starts_wall_at_persistent_clock_and_mono_at_zero)
{
	EXPECT_EQ(wall_ns(), 1000ll * 1000000000);
	EXPECT_EQ(mono_ns(), 0);
	clk.counter += 1500;
	EXPECT_EQ(mono_ns(), 1500);
	struct timespec raw;
	getrawmonotonic(&raw);
	EXPECT_EQ(ts_ns(raw), 1500);
	struct timespec boot;
	getboottime(&boot);
	EXPECT_EQ(boot.tv_sec, 1000);
	EXPECT_EQ(boot.tv_nsec, 0);
	EXPECT_EQ(ktime_to_ns(realtime_offset), 1000ll * 1000000000);
}

TEST_F(timekeeping, invalid_persistent_clock_starts_at_zero_with_warning)
{
	fake_tk.persistent_sec = -5;
	// SetUp has already booted once, so the log is emptied and the boot code run again with the
	// bad value.
	fake_printk_clear();
	timekeeping_boot_init();
	EXPECT_EQ(get_seconds(), 0u);
	EXPECT_NE(strstr(fake_printk_log, "WARNING: Persistent clock returned invalid value!\n"), nullptr)
		<< fake_printk_log;
	EXPECT_NE(strstr(fake_printk_log, "         Check your CMOS/BIOS settings.\n"), nullptr);
}

TEST_F(timekeeping, ticks_accumulate_whole_intervals_only)
{
	// One cycle short of the 1000000-cycle interval. These cycles are not lost: the single one
	// added later completes the interval.
	clk.counter += 999999;
	tick();
	EXPECT_EQ(current_kernel_time().tv_nsec, 0); // less than one interval: nothing
	clk.counter += 1;
	tick();
	// Rounded up by one nanosecond; the error is carried by NTP steering.
	EXPECT_EQ(current_kernel_time().tv_nsec, 1000001);
	EXPECT_EQ(wall_ns(), 1000ll * 1000000000 + 1000001);
}

TEST_F(timekeeping, long_delayed_tick_crosses_seconds_in_one_update)
{
	fake_tk.second_ticks = 0;
	clk.counter += 2100ull * 1000000; // 2.1 s late
	tick();
	EXPECT_EQ(current_kernel_time().tv_sec, 1002);
	// The one call takes in 2100 intervals and passes both 1001 s and 1002 s, so the work done at
	// each new second must run twice.
	EXPECT_EQ(fake_tk.second_ticks, 2);
	EXPECT_NEAR((double)(wall_ns() - 1000ll * 1000000000), 2.1e9, 2);
	struct timespec raw;
	getrawmonotonic(&raw);
	EXPECT_EQ(ts_ns(raw), 2100ll * 1000000);
}

TEST_F(timekeeping, monotonic_never_steps_back_when_the_clock_is_set)
{
	run_ns(5000000);
	s64 m0 = mono_ns();
	struct timespec back = {500, 0};
	ASSERT_EQ(do_settimeofday(&back), 0);
	EXPECT_EQ(get_seconds(), 500u);
	EXPECT_EQ(mono_ns(), m0);
	s64 last = m0;
	for (int i = 0; i < 3000; i++) {
		// Three steps make 999999 cycles, one short of an interval, so the leftover shifts against
		// the ticks and the readings fall at changing points between updates.
		clk.counter += 333333;
		if (i % 3 == 0)
			tick();
		s64 m = mono_ns();
		ASSERT_GE(m, last) << i;
		last = m;
	}
	EXPECT_EQ(fake_tk.cmos_notifies, 1);
}

TEST_F(timekeeping, refused_settings_change_nothing)
{
	run_ns(3000000);
	struct timespec before = current_kernel_time();
	s64 mono = mono_ns();
	struct timespec bad[] = {{-1, 0}, {5, 1000000000}, {5, -1}, {0x7fffffff, 0}};
	for (auto &ts : bad) {
		EXPECT_EQ(do_settimeofday(&ts), -EINVAL) << ts.tv_sec << "," << ts.tv_nsec;
		EXPECT_EQ(timespec_compare(&before, &wall_time), 0);
		EXPECT_EQ(mono_ns(), mono);
	}
	struct timespec edge = {0x7ffffffe, 999999999};
	EXPECT_EQ(do_settimeofday(&edge), 0);
	EXPECT_EQ(mono_ns(), mono);
}

TEST_F(timekeeping, inject_offset_moves_wall_once_and_keeps_monotonic)
{
	s64 w = wall_ns(), m = mono_ns();
	// The seconds carry the sign and the nanoseconds stay positive, so this is -1 s + 0.5 s, half
	// a second back.
	struct timespec off = {-1, 500000000};
	EXPECT_EQ(timekeeping_inject_offset(&off), 0);
	EXPECT_EQ(wall_ns(), w - 500000000);
	EXPECT_EQ(mono_ns(), m);
	// The wall clock stands near 1000 s, so taking off 2000 s would make it negative.
	struct timespec huge = {-2000, 0};
	EXPECT_EQ(timekeeping_inject_offset(&huge), -EINVAL);
	EXPECT_EQ(wall_ns(), w - 500000000);
	struct timespec badns = {0, 1000000000};
	EXPECT_EQ(timekeeping_inject_offset(&badns), -EINVAL);
}

TEST_F(timekeeping, counter_wrap_at_the_mask)
{
	fake_clock small;
	fake_clock_setup(&small, "small", 0xffffff, 1u << 22, 22); // 24-bit counter
	small.counter = 0xffffff - 400000;
	timekeeping_clocksource_changed(&small.cs);
	s64 m0 = mono_ns(), w0 = wall_ns();
	// 16377215 + 1000000 wraps to 599999; subtracting the old value and masking with 0xffffff
	// still gives 1000000.
	small.counter = (small.counter + 1000000) & 0xffffff; // wraps past the mask
	EXPECT_EQ(mono_ns() - m0, 1000000);
	tick();
	EXPECT_EQ(wall_ns() - w0, 1000000 + 1); // one interval, rounded up
	// Forty more steps cross the 24-bit range twice again. This works because each tick comes long
	// before the counter could lap its last reading.
	for (int i = 0; i < 40; i++) {
		small.counter = (small.counter + 1000000) & 0xffffff;
		tick();
	}
	EXPECT_NEAR((double)(mono_ns() - m0), 41e6, 50);
}

TEST_F(timekeeping, switching_sources_keeps_time_continuous)
{
	run_ns(2500000);
	s64 m0 = mono_ns(), w0 = wall_ns();
	fake_clock other;
	// 4 ns per cycle.
	fake_clock_setup(&other, "other", ~0ull, 1u << 24, 22);
	// The switch must take this value as a mere base; counted as time gone by, it would make both
	// clocks jump.
	other.counter = 123456789;
	timekeeping_clocksource_changed(&other.cs);
	EXPECT_EQ(timekeeper.clock, &other.cs);
	EXPECT_EQ(other.enables, 1);
	EXPECT_EQ(clk.disables, 1);
	EXPECT_EQ(mono_ns(), m0);
	EXPECT_EQ(wall_ns(), w0);
	other.counter += 250000; // 1 ms
	EXPECT_EQ(mono_ns(), m0 + 1000000);

	// A source that refuses to start is not switched to.
	fake_clock refusing;
	fake_clock_setup(&refusing, "refusing", ~0ull, 1u << 22, 22);
	refusing.enable_ret = -1;
	timekeeping_clocksource_changed(&refusing.cs);
	EXPECT_EQ(timekeeper.clock, &other.cs);
	// The refusal must come before the old source is stopped, or time would be left without a
	// running counter.
	EXPECT_EQ(other.disables, 0);
}

TEST_F(timekeeping, steering_follows_a_longer_ntp_tick)
{
	// NTP asks for 1,000,100 ns per tick (100 ppm fast).
	fake_tk.tick_length = (u64)1000100 << 32;
	u32 mult0 = timekeeper.mult;
	s64 w0 = wall_ns();
	run_ns(2000000000);
	EXPECT_GT(timekeeper.mult, mult0);
	// The clock gained about 100 µs per second after converging.
	s64 gained = (wall_ns() - w0) - 2000000000;
	// 2000 ticks at 100 ns extra would give 200000 ns; the bounds leave room for the steering to
	// lag and then catch up.
	EXPECT_GT(gained, 100000);
	EXPECT_LT(gained, 220000);
	// The steered multiplier stays consistent with the interval.
	EXPECT_EQ(timekeeper.xtime_interval, timekeeper.cycle_interval * timekeeper.mult);
	// The raw clock is never steered.
	struct timespec raw;
	getrawmonotonic(&raw);
	EXPECT_EQ(ts_ns(raw), 2000000000);
}

TEST_F(timekeeping, nominal_tick_keeps_mult_and_small_error)
{
	run_ns(1000000000);
	// Only the round-up of each tick is steered away.
	EXPECT_NEAR((double)timekeeper.mult, (double)(1u << 22), 4);
	// Still within 2 ns after 1000 ticks, so the round-up must not add up from tick to tick.
	EXPECT_NEAR((double)(wall_ns() - 1000ll * 1000000000), 1e9, 2);
}

TEST_F(timekeeping, inserted_leap_second_repeats_and_keeps_monotonic)
{
	struct timespec ts = {86400 * 2 - 1, 0};
	ASSERT_EQ(do_settimeofday(&ts), 0);
	fake_tk.leap_at = 86400 * 2;
	fake_tk.leap = -1;
	s64 m0 = mono_ns();
	struct timespec w2m0 = wall_to_mono;
	run_ns(1000000000);
	// At 172800 s the leap takes one second off, so 172799 is shown twice. wall_to_mono gains that
	// second, and the sum of the two runs on evenly.
	EXPECT_EQ(get_seconds(), 86400u * 2 - 1);
	EXPECT_EQ(wall_to_mono.tv_sec, w2m0.tv_sec + 1);
	EXPECT_NEAR((double)(mono_ns() - m0), 1e9, 2);
}

TEST_F(timekeeping, suspend_adds_sleep_to_wall_and_boot_time_only)
{
	// Suspend stamps the persistent clock, so the value is set first; resume at 2030 then finds 30
	// s of sleep.
	fake_tk.persistent_sec = 2000;
	s64 m0 = mono_ns(), w0 = wall_ns();
	EXPECT_EQ(timekeeping_sysdev_suspend(), 0);
	clk.counter += 7000000; // a tick while asleep does nothing
	tick();
	fake_tk.persistent_sec = 2030;
	EXPECT_EQ(timekeeping_sysdev_resume(), 0);
	// The 7000000 cycles counted during the sleep are not added: resume starts from the counter as
	// it finds it.
	EXPECT_EQ(mono_ns(), m0);
	EXPECT_EQ(wall_ns(), w0 + 30ll * 1000000000);
	EXPECT_EQ(sleep_total.tv_sec, 30);
	struct timespec bb = {0, 0};
	monotonic_to_bootbased(&bb);
	EXPECT_EQ(bb.tv_sec, 30);

	// A persistent clock earlier than the stamp adds nothing.
	EXPECT_EQ(timekeeping_sysdev_suspend(), 0);
	// The last stamp was taken at 2030, so this would make a sleep of -530 s.
	fake_tk.persistent_sec = 1500;
	EXPECT_EQ(timekeeping_sysdev_resume(), 0);
	EXPECT_EQ(sleep_total.tv_sec, 30);
}

TEST_F(timekeeping, readers_warn_while_suspended)
{
	EXPECT_EQ(timekeeping_sysdev_suspend(), 0);
	// The warning count is shared with other tests, so only its growth is compared: one warning
	// for each of the two readers.
	unsigned before = host_warn_count;
	(void)mono_ns();
	(void)wall_ns();
	EXPECT_EQ(host_warn_count, before + 2);
	EXPECT_EQ(timekeeping_sysdev_resume(), 0);
}

TEST_F(timekeeping, coarse_and_hres_readers)
{
	clk.counter += 400;
	struct timespec c;
	monotonic_coarse_get(&c);
	// The coarse reader gives the time of the last update and ignores the 400 cycles; the fine
	// reader below counts them.
	EXPECT_EQ(ts_ns(c), 0);
	EXPECT_EQ(timekeeping_hres_capable(), 1);
	ktime_t off;
	ktime_t now = ktime_get_with_realtime_offset(&off);
	EXPECT_EQ(ktime_to_ns(now), 400);
	EXPECT_EQ(ktime_to_ns(off), 1000ll * 1000000000);
}

// One read gives what ktime_get_ts and monotonic_to_bootbased give apart:
// sums that cross a second, a delta of more than a second (and of more
// than 2^32 ns), and a time set
// with nanoseconds out of range (only a direct store makes one).
TEST_F(timekeeping, monotonic_and_boot_time_from_one_read)
{
	// In the second case 999999999 + 1 + 1 ns carry into the whole second left by 1000 - 999, so
	// monotonic time is 2 s 1 ns. Adding 30 s 999999999 ns of sleep carries again and gives 33 s 0
	// ns.
	struct {
		struct timespec wall, w2m, slept;
		u64 delta;
	} cases[] = {
		{{1000, 0}, {-1000, 0}, {0, 0}, 0},
		{{1000, 999999999}, {-999, 1}, {30, 999999999}, 1},
		{{1000, 500000000}, {-1001, 600000000}, {2, 900000000}, 999999999},
		{{1000, 1}, {-1000, 999999999}, {0, 1}, 3500000000ull},
		// Over 2^32 ns with the low word below a second.
		{{1000, 1}, {-1000, 0}, {0, 0}, (1ull << 32) + 5},
		{{1000, 1999999999}, {-1000, -5}, {1, 0}, 7},
		{{5, 0}, {-3, 0}, {0, 1000000000}, 0},
	};
	for (auto &c : cases) {
		// Stored straight into the globals, since do_settimeofday refuses nanoseconds out of
		// range.
		wall_time = c.wall;
		wall_to_mono = c.w2m;
		sleep_total = c.slept;
		// Moving cycle_last up to the counter drops time left from the case before, so delta is
		// all that the readers have to add.
		clk.cs.cycle_last = clk.counter;
		clk.counter += c.delta;
		struct timespec want_mono, want_boot, mono, boot;
		ktime_get_ts(&want_mono);
		// monotonic_to_bootbased adds in place and so needs a copy. The counter stands still
		// between these calls, which lets separate reads be compared exactly.
		want_boot = want_mono;
		monotonic_to_bootbased(&want_boot);
		ktime_get_ts_boot(&mono, &boot);
		EXPECT_EQ(mono.tv_sec, want_mono.tv_sec) << c.wall.tv_sec << "." << c.wall.tv_nsec << " +" << c.delta;
		EXPECT_EQ(mono.tv_nsec, want_mono.tv_nsec) << c.wall.tv_nsec << " +" << c.delta;
		EXPECT_EQ(boot.tv_sec, want_boot.tv_sec) << c.slept.tv_nsec;
		EXPECT_EQ(boot.tv_nsec, want_boot.tv_nsec) << c.slept.tv_nsec;
		EXPECT_GE(boot.tv_nsec, 0);
		EXPECT_LT(boot.tv_nsec, 1000000000);
	}
}

// The start times come from bases the write side's end keeps: after each
// kind of change (a tick, a clock set, an offset, slept time, the clock
// moving on) they match the monotonic time and its boot-based form.
TEST_F(timekeeping, start_times_follow_every_change_of_the_times)
{
	struct timespec set = {5000, 999999990}, offset = {-2, 500000000}, slept = {3, 700000000};
	const struct {
		const char *what;
		void (*change)(fake_clock &, struct timespec *, struct timespec *, struct timespec *);
	} steps[] = {
		{"tick", [](fake_clock &c, struct timespec *, struct timespec *, struct timespec *) {
			 c.counter += 1000000;
			 tick();
		 }},
		{"set", [](fake_clock &, struct timespec *s, struct timespec *, struct timespec *) {
			 // A failed ASSERT leaves only this lambda; the comparisons after the step still run.
			 ASSERT_EQ(do_settimeofday(s), 0);
		 }},
		{"offset", [](fake_clock &, struct timespec *, struct timespec *o, struct timespec *) {
			 ASSERT_EQ(timekeeping_inject_offset(o), 0);
		 }},
		{"sleep", [](fake_clock &, struct timespec *, struct timespec *, struct timespec *d) {
			 // Without a persistent clock the sleep is added as given.
			 fake_tk.persistent_sec = fake_tk.persistent_nsec = 0;
			 timekeeping_add_sleep_time(d);
		 }},
		{"no update", [](fake_clock &c, struct timespec *, struct timespec *, struct timespec *) {
			 // No tick follows, so the readers must add almost a whole second to the stored bases
			 // themselves.
			 c.counter += 999999999;
		 }},
	};
	// The steps build on one another: each starts from the times the one before it left, so their
	// order is part of the test.
	for (auto &st : steps) {
		st.change(clk, &set, &offset, &slept);
		struct timespec want_mono, want_boot, mono, boot;
		ktime_get_ts(&want_mono);
		want_boot = want_mono;
		monotonic_to_bootbased(&want_boot);
		ktime_get_ts_boot(&mono, &boot);
		EXPECT_EQ(ts_ns(mono), ts_ns(want_mono)) << st.what;
		EXPECT_EQ(ts_ns(boot), ts_ns(want_boot)) << st.what;
	}
	EXPECT_EQ(sleep_total.tv_sec, 3);
}
