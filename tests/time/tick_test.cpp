// The tick layer on fake one-shot devices and the fake clock: taking a
// device, the periodic tick emulated one event at a time, late
// interrupts, the minimum-delay repair and the switch to one-shot mode.
// The tick device is one per system, so the story runs in one order.
#include "hrtimer_fixture.h"
#include "clockevents_fake.h"
#include "fake_time_services.h"
#include <orvane/tick.h>
#include <orvane/timer.h>

static const s64 MS = 1000000;

namespace {
fake_clockevent decr, weaker, periodic_only, better;

void fire(fake_clockevent *f)
{
	ftd.now_ns = ktime_to_ns(f->dev.next_event);
	f->dev.event_handler(&f->dev);
}
} // namespace

// One story: the tick device is one per system and cannot be reset.
TEST(tick, device_choice_periodic_emulation_late_ticks_min_delta_repair_and_the_one_shot_switch)
{
	fake_time_services_reset();
	ftd = fake_tick_device{};
	ftd.now_ns = 10 * MS;
	tick_notifier_init();
	EXPECT_EQ(tick_jiffies_owner, -2);

	fake_clockevent_init(&decr, "decrementer", CLOCK_EVT_FEAT_ONESHOT, 200);
	clockevents_register_device(&decr.dev);
	EXPECT_EQ(tick_device_get(0)->evtdev, &decr.dev);
	EXPECT_EQ(tick_device_get(0)->mode, TICKDEV_MODE_PERIODIC);
	EXPECT_EQ(tick_jiffies_owner, 0);
	EXPECT_EQ(ktime_to_ns(tick_interval), MS);
	EXPECT_EQ(decr.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(tick_sched_get(0)->check_clocks & 1, 1ul) << "a one-shot device asks for the re-check";
	// Due now is already past: the first event is one tick ahead.
	EXPECT_EQ(ktime_to_ns(decr.dev.next_event), 11 * MS);
	EXPECT_EQ(decr.cycles.back(), (u32)MS);

	u32 j = jiffies;
	for (int i = 0; i < 5; i++)
		fire(&decr);
	EXPECT_EQ(jiffies - j, 5u);
	EXPECT_EQ(ktime_to_ns(decr.dev.next_event), 16 * MS) << "each event one tick after the last";
	EXPECT_EQ(decr.cycles.back(), (u32)MS);
	EXPECT_EQ(ktime_to_ns(tick_next_due), 15 * MS);
	EXPECT_EQ(fake_tick.profile_tick, 5);
	EXPECT_EQ(fake_tick.sched_tick, 5);

	// A late interrupt accounts the missed ticks only with a continuous
	// clock; with the jiffies clock the lost time cannot be measured.
	struct { int hres; s64 now; u32 ticks; s64 next; u32 cycles; } late[] = {
		{1, 18 * MS + MS / 2, 3, 19 * MS, MS / 2}, // due at 16, 17 and 18 ms
		{0, 21 * MS + MS / 2, 1, 22 * MS, MS / 2}, // 19 ran, 20 and 21 skipped
	};
	for (auto c : late) {
		fake_hres_capable = c.hres;
		j = jiffies;
		ftd.now_ns = c.now;
		decr.dev.event_handler(&decr.dev);
		EXPECT_EQ(jiffies - j, c.ticks) << "continuous clock " << c.hres;
		EXPECT_EQ(ktime_to_ns(decr.dev.next_event), c.next) << "continuous clock " << c.hres;
		EXPECT_EQ(decr.cycles.back(), c.cycles) << "continuous clock " << c.hres;
	}

	// Only a better-rated device that keeps one-shot is taken.
	fake_clockevent_init(&weaker, "weaker", CLOCK_EVT_FEAT_ONESHOT, 200);
	clockevents_register_device(&weaker.dev);
	EXPECT_EQ(tick_device_get(0)->evtdev, &decr.dev) << "equal rating";
	fake_clockevent_init(&periodic_only, "periodic", CLOCK_EVT_FEAT_PERIODIC, 300);
	clockevents_register_device(&periodic_only.dev);
	EXPECT_EQ(tick_device_get(0)->evtdev, &decr.dev) << "would lose one-shot";

	fake_clockevent_init(&better, "better", CLOCK_EVT_FEAT_ONESHOT, 300);
	clockevents_register_device(&better.dev);
	EXPECT_EQ(tick_device_get(0)->evtdev, &better.dev);
	EXPECT_EQ(decr.dev.mode, CLOCK_EVT_MODE_UNUSED);
	EXPECT_EQ(decr.dev.event_handler, clockevents_noop_handler);
	EXPECT_EQ(better.dev.mode, CLOCK_EVT_MODE_ONESHOT);
	j = jiffies;
	fire(&better);
	EXPECT_EQ(jiffies - j, 1u);

	// Forced programming that keeps failing raises the minimum delay.
	fake_printk_clear();
	better.dev.min_delta_ns = 0;
	better.refuse = 6;
	EXPECT_EQ(tick_device_program(&better.dev, ns(ftd.now_ns + 100), 1), 0);
	EXPECT_EQ(better.dev.min_delta_ns, 7500u);
	EXPECT_TRUE(std::strstr(fake_printk_log, "CE: better increasing min_delta_ns to 5000 nsec\n"));
	EXPECT_TRUE(std::strstr(fake_printk_log, "CE: better increasing min_delta_ns to 7500 nsec\n"));
	better.refuse = 1;
	EXPECT_EQ(tick_device_program(&better.dev, ns(ftd.now_ns + 100), 0), -ETIME) << "unforced: one try";
	better.dev.min_delta_ns = 1000;

	// The switch to one-shot installs the handler; it needs a tick device.
	EXPECT_EQ(tick_oneshot_switch(clockevents_noop_handler), 0);
	EXPECT_EQ(tick_oneshot_active(), 1);
	EXPECT_EQ(better.dev.event_handler, clockevents_noop_handler);

	// A processor's death hands the device back and clears the tick.
	unsigned int cpu = 0;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &cpu);
	EXPECT_EQ(tick_device_get(0)->evtdev, nullptr);
	EXPECT_EQ(tick_oneshot_active(), 0);
	fake_printk_clear();
	EXPECT_EQ(tick_oneshot_switch(clockevents_noop_handler), -EINVAL);
	EXPECT_STREQ(fake_printk_log, "<6>Clockevents: could not switch to one-shot mode: no tick device\n");
}
