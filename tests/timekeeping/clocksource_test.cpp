// Clock-source rating order, selection, the override choice, the sysfs
// texts, the multiplier calculation and the timecounter.
#include "ktypes.h"
#include <orvane/clocksource.h>
#include <orvane/timekeeping.h>
#include <orvane/errno.h>
#include <orvane/tick.h>
#include "fake_timekeeping.h"
#include "fake_printk.h"

// Registers small fake clock sources with the real selection code and checks the outcome through
// the sysfs texts, timekeeper.clock and the kernel log. The source list, the chosen source and the
// override name are shared by the whole program, so a test unregisters its sources, which live on
// its stack, before it returns. The last two suites need no registered source and check the cycle
// arithmetic alone.
static u64 counter_value;
static u64 counter_read(struct clocksource *) { return counter_value; }

static void cs_setup(struct clocksource *cs, const char *name, int rating, u32 flags)
{
	*cs = clocksource{};
	cs->name = name;
	cs->rating = rating;
	cs->read = counter_read;
	cs->mask = ~0ull;
	// A multiplier of 2^22 with a shift of 22 makes one cycle one nanosecond.
	cs->mult = 1u << 22;
	cs->shift = 22;
	cs->flags = flags;
}

static std::string names_in_order()
{
	char page[4096];
	ssize_t n = available_clocksource_show(page);
	return std::string(page, (size_t)n);
}

static std::string current_name()
{
	char page[4096];
	ssize_t n = current_clocksource_show(page);
	return std::string(page, (size_t)n);
}

// The module state lives for the whole program: each test registers its
// own sources and unregisters them again.
class clocksources : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		fake_timekeeping_reset();
		timekeeping_boot_init();
		// Jiffies is registered once for the suite and stays, which gives selection something to
		// fall back to when a test has removed its own sources.
		jiffies_clocksource_init();
		clocksource_boot_done();
	}
	void SetUp() override
	{
		fake_printk_clear();
		// The override name outlives a test; a bare newline stores an empty name and returns the
		// choice to the ratings.
		current_clocksource_store("\n", 1);
	}
};

TEST_F(clocksources, rating_order_and_equal_ratings_keep_registration_order)
{
	struct clocksource a, b, c;
	cs_setup(&a, "a", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	cs_setup(&b, "b", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	cs_setup(&c, "c", 100, CLOCK_SOURCE_IS_CONTINUOUS);
	// The lowest rating goes in first, so the expected order cannot be plain registration order; a
	// before b settles the tie at 300.
	EXPECT_EQ(clocksource_register(&c), 0);
	EXPECT_EQ(clocksource_register(&a), 0);
	EXPECT_EQ(clocksource_register(&b), 0);
	EXPECT_EQ(names_in_order(), "a b c jiffies \n");
	EXPECT_EQ(current_name(), "a\n");
	EXPECT_EQ(timekeeper.clock, &a);
	EXPECT_TRUE(a.flags & CLOCK_SOURCE_VALID_FOR_HRES);

	clocksource_change_rating(&c, 350);
	EXPECT_EQ(names_in_order(), "c a b jiffies \n");
	EXPECT_EQ(timekeeper.clock, &c);

	clocksource_unregister(&c);
	clocksource_unregister(&a);
	EXPECT_EQ(current_name(), "b\n");
	clocksource_unregister(&b);
	EXPECT_EQ(current_name(), "jiffies\n");
	EXPECT_EQ(timekeeper.clock, &jiffies_clocksource);
}

TEST_F(clocksources, a_second_registration_of_a_name_is_refused)
{
	struct clocksource a, twin;
	cs_setup(&a, "a", 300, CLOCK_SOURCE_IS_CONTINUOUS);
	cs_setup(&twin, "a", 500, CLOCK_SOURCE_IS_CONTINUOUS);
	EXPECT_EQ(clocksource_register(&a), 0);
	EXPECT_EQ(clocksource_register(&a), -EBUSY);
	// The twin has another address and a higher rating: its name alone must refuse it, or it would
	// take over from a.
	EXPECT_EQ(clocksource_register(&twin), -EBUSY);
	EXPECT_EQ(__clocksource_register_scale(&twin, 1, 1000000), -EBUSY);
	EXPECT_EQ(names_in_order(), "a jiffies \n"); // listed once, the walk ends
	EXPECT_EQ(current_name(), "a\n");
	clocksource_unregister(&a);
	EXPECT_EQ(current_name(), "jiffies\n");
}

TEST_F(clocksources, override_by_name_and_clearing)
{
	struct clocksource tb;
	cs_setup(&tb, "timebase", 400, CLOCK_SOURCE_IS_CONTINUOUS);
	EXPECT_EQ(clocksource_register(&tb), 0);
	EXPECT_EQ(current_name(), "timebase\n");
	fake_printk_clear();
	EXPECT_EQ(current_clocksource_store("jiffies\n", 8), 8);
	EXPECT_EQ(current_name(), "jiffies\n");
	EXPECT_STREQ(clocksource_override_name, "jiffies");
	EXPECT_NE(strstr(fake_printk_log, "Switching to clocksource jiffies\n"), nullptr);
	// A name nobody has is kept but changes nothing.
	EXPECT_EQ(current_clocksource_store("nosuch", 6), 6);
	EXPECT_EQ(current_name(), "timebase\n");
	EXPECT_EQ(current_clocksource_store("", 0), 0);
	EXPECT_EQ(clocksource_override_name[0], 0);
	char longname[40];
	memset(longname, 'x', sizeof(longname));
	// The array has no terminator, so the length has to bound the copy. 32 characters would leave
	// no room for one in the name.
	EXPECT_EQ(current_clocksource_store(longname, 32), -EINVAL);
	EXPECT_EQ(clocksource_override_name[0], 0);
	clocksource_unregister(&tb);
}

TEST_F(clocksources, one_shot_mode_refuses_and_hides_a_source_without_hres)
{
	struct clocksource tb;
	cs_setup(&tb, "timebase", 400, CLOCK_SOURCE_IS_CONTINUOUS);
	EXPECT_EQ(clocksource_register(&tb), 0);
	EXPECT_EQ(names_in_order(), "timebase jiffies \n");
	struct tick_device *td = tick_device_get(0);
	auto mode = td->mode;
	td->mode = TICKDEV_MODE_ONESHOT;
	fake_printk_clear();
	// The write still reports all 8 bytes as taken; the refusal shows in the log and in the
	// emptied override name.
	EXPECT_EQ(current_clocksource_store("jiffies\n", 8), 8);
	EXPECT_NE(strstr(fake_printk_log, "Override clocksource jiffies is not HRT compatible. "
	                                  "Cannot switch while in HRT/NOHZ mode\n"), nullptr);
	EXPECT_EQ(clocksource_override_name[0], 0);
	EXPECT_EQ(current_name(), "timebase\n");
	EXPECT_EQ(names_in_order(), "timebase \n");
	// The tick device outlives the test. Its mode goes back before tb leaves, so the fall back to
	// jiffies does not happen in one-shot mode.
	td->mode = mode;
	clocksource_unregister(&tb);
}

TEST_F(clocksources, boot_option_is_bounded)
{
	char longname[] = "0123456789012345678901234567890123456789";
	EXPECT_EQ(clocksource_option(longname), 1);
	EXPECT_EQ(strlen(clocksource_override_name), 31u);
	char pm[] = "pmtmr";
	EXPECT_EQ(clock_option_deprecated(pm), 1);
	EXPECT_STREQ(clocksource_override_name, "acpi_pm");
	EXPECT_NE(strstr(fake_printk_log, "Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n"), nullptr);
	char other[] = "tsc";
	EXPECT_EQ(clock_option_deprecated(other), 1);
	EXPECT_STREQ(clocksource_override_name, "tsc");
	clocksource_option((char *)"");
}

TEST(clocksource_math, mult_shift_and_idle_limit)
{
	struct { u32 freq, scale; } cases[] = {{25000000, 1}, {1000000000, 1}, {32768, 1}, {400000, 1000}};
	for (auto &c : cases) {
		u32 mult, shift;
		// With a scale of 1000 the rate is in kHz: 400000 cycles pair with 1000000 ns, both per
		// millisecond, and the 5 s limit becomes 5000.
		u32 to = 1000000000u / c.scale;
		clock_mult_shift_calc(&mult, &shift, c.freq, to, 5 * c.scale);
		// One second of cycles converts to one second, and 5 s fit.
		u64 cycles = (u64)c.freq * c.scale;
		double ns = (double)((cycles * mult) >> shift);
		EXPECT_NEAR(ns, 1e9, 1e9 * 1e-6) << c.freq;
		// Compared in 128 bits, as a product that overflowed 64 bits would wrap and could look
		// small enough.
		EXPECT_LT((unsigned __int128)cycles * 5 * mult, (unsigned __int128)1 << 64) << c.freq;
	}
	struct clocksource cs;
	cs_setup(&cs, "hz", 10, 0);
	__clocksource_updatefreq_scale(&cs, 1, 25000000);
	// 40 ns per cycle with the largest shift whose multiplier fits 32 bits.
	EXPECT_EQ(cs.shift, 26u);
	// 40 << 26 is 2684354560 and fits; 40 << 27 would be 5368709120, past 2^32.
	EXPECT_EQ(cs.mult, 40u << 26);
	// 2^31 cycles keep the product within 63 bits; less a 1/32 margin.
	EXPECT_EQ(cs.max_idle_ns, 85899345920ull - (85899345920ull >> 5));
}

static u64 cc_value;
static u64 cc_read(const struct cycle_counter *) { return cc_value; }

TEST(timecounter, reads_and_converts_stamps_near_the_last_read)
{
	struct cycle_counter cc = {cc_read, 0xffff, 1u << 10, 8}; // 4 ns per cycle, 16 bits
	struct timecounter tc;
	cc_value = 0xfff0;
	timecounter_init(&tc, &cc, 1000);
	cc_value = 0x0010; // wrapped: 0x20 cycles later
	// (0x0010 - 0xfff0) & 0xffff is 0x20, so 32 cycles of 4 ns bring 1000 to 1128.
	EXPECT_EQ(timecounter_read(&tc), 1000u + 0x20 * 4);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x0012), 1128u + 8);
	// One cycle before the last read at 0x0010. The masked difference is 0xffff; being over half
	// the range, it counts as one cycle back and not 65535 forward.
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x000f), 1128u - 4);
}
