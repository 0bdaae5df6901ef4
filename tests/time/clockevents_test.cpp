// Clock-event devices: programming with the clamps, mode changes, the
// cycle conversion and the notifier chain.
#include "clockevents_fake.h"
#include <orvane/notifier.h>
#include <gtest/gtest.h>

// Checks the clock-event layer against a fake device that records each programming and mode
// change. A wanted time is clamped to the device's delay range, turned into cycles with mult and
// shift, and handed to the driver callback, whose error comes back to the caller. Warnings are
// counted by host_warn_count, which is shared by the whole process, so tests compare it with an
// earlier reading. Registered listeners and devices outlive their test and are therefore static.
extern "C" unsigned host_warn_count;

static ktime_t at(s64 ns) { return ns_to_ktime(ns); }

TEST(clockevents, programming_clamps_the_delay_and_converts_it_to_cycles)
{
	fake_clockevent f;
	fake_clockevent_init(&f, "fake", CLOCK_EVT_FEAT_ONESHOT, 100);
	f.dev.mult = 3;
	f.dev.shift = 1; // cycles = ns * 1.5
	f.dev.min_delta_ns = 1000;
	f.dev.max_delta_ns = 1000000;
	// Set directly, because a shut-down device would accept the time without being programmed.
	f.dev.mode = CLOCK_EVT_MODE_ONESHOT;
	const s64 now = 5000000000;
	// A delay of 1 is raised to 1000 and gives 1000 * 3 >> 1 = 1500 cycles; 50000000 is lowered to
	// 1000000 and gives 1500000.
	struct { s64 delta; u32 cycles; } cases[] = {
		{1, 1500},             // raised to the minimum
		{200000, 300000},
		{1000000, 1500000},
		{50000000, 1500000},   // lowered to the maximum
	};
	for (auto c : cases) {
		f.cycles.clear();
		EXPECT_EQ(clockevents_program(&f.dev, at(now + c.delta), at(now)), 0) << c.delta;
		ASSERT_EQ(f.cycles.size(), 1u) << c.delta;
		EXPECT_EQ(f.cycles[0], c.cycles) << c.delta;
		EXPECT_EQ(ktime_to_ns(f.dev.next_event), now + c.delta) << "the wanted time, not the clamped one";
	}

	// Not in the future: -ETIME, nothing stored, the hardware untouched.
	f.cycles.clear();
	ktime_t before = f.dev.next_event;
	EXPECT_EQ(clockevents_program(&f.dev, at(now), at(now)), -ETIME);
	EXPECT_EQ(clockevents_program(&f.dev, at(now - 1), at(now)), -ETIME);
	unsigned warns = host_warn_count;
	// Tried twice to catch a repeated warning. The bound is an upper one because a once-only
	// warning may already have been used up earlier in the process.
	EXPECT_EQ(clockevents_program(&f.dev, ktime_set(-1, 0), at(now)), -ETIME);
	EXPECT_EQ(clockevents_program(&f.dev, ktime_set(-1, 0), at(now)), -ETIME);
	EXPECT_LE(host_warn_count, warns + 1) << "warned once at most";
	EXPECT_TRUE(ktime_equal(f.dev.next_event, before));
	EXPECT_TRUE(f.cycles.empty());

	// The device's own error comes back.
	f.refuse = 1;
	// The delay is valid, so this -ETIME can only come from the driver callback.
	EXPECT_EQ(clockevents_program(&f.dev, at(now + 5000), at(now)), -ETIME);
}

TEST(clockevents, a_shut_down_device_keeps_the_time_but_is_not_programmed)
{
	fake_clockevent f;
	fake_clockevent_init(&f, "fake", CLOCK_EVT_FEAT_ONESHOT, 100);
	clockevents_device_shutdown(&f.dev);
	EXPECT_EQ(f.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	EXPECT_TRUE(ktime_equal(f.dev.next_event, KTIME_INFINITE));
	// Success without touching the hardware: the time is kept although no cycles are written.
	EXPECT_EQ(clockevents_program(&f.dev, at(2000), at(1000)), 0);
	EXPECT_EQ(ktime_to_ns(f.dev.next_event), 2000);
	EXPECT_TRUE(f.cycles.empty());
}

TEST(clockevents, mode_changes_reach_the_hardware_once_and_repair_a_zero_multiplier)
{
	fake_clockevent f;
	fake_clockevent_init(&f, "fake", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 100);
	clockevents_mode_set(&f.dev, CLOCK_EVT_MODE_PERIODIC);
	clockevents_mode_set(&f.dev, CLOCK_EVT_MODE_PERIODIC);
	// The second, identical request is dropped before it reaches the driver.
	EXPECT_EQ(f.modes, (std::vector<int>{CLOCK_EVT_MODE_PERIODIC}));
	// A zero multiplier would turn every delay into zero cycles, so entering one-shot mode
	// replaces it with 1 and warns.
	f.dev.mult = 0;
	unsigned warns = host_warn_count;
	clockevents_mode_set(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	EXPECT_EQ(f.dev.mult, 1u);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(f.dev.mode, CLOCK_EVT_MODE_ONESHOT);
}

TEST(clockevents, delta2ns_stays_between_one_microsecond_and_the_signed_limit)
{
	fake_clockevent f;
	fake_clockevent_init(&f, "fake", CLOCK_EVT_FEAT_ONESHOT, 100);
	// The result is (cycles << shift) / mult, held within the limits. In the third row 1000000 <<
	// 32 needs 64 bits, and divided by 858993459 it gives 5000000.
	struct { u32 cycles; u32 mult; int shift; u32 ns; } cases[] = {
		{1, 0xffffffff, 0, 1000},
		{0xffffffff, 1, 0, 0x7fffffff},
		{1000000, 858993459, 32, 5000000}, // 200 MHz: 5 ns a cycle
		{3000, 1, 0, 3000},
	};
	for (auto c : cases) {
		f.dev.mult = c.mult;
		f.dev.shift = c.shift;
		EXPECT_EQ(clockevent_delta2ns(c.cycles, &f.dev), c.ns) << c.cycles << " cycles";
	}
	// Used as a divisor here, so a zero must be repaired before the division.
	f.dev.mult = 0;
	f.dev.shift = 0;
	unsigned warns = host_warn_count;
	EXPECT_EQ(clockevent_delta2ns(5000, &f.dev), 5000u);
	EXPECT_EQ(f.dev.mult, 1u);
	EXPECT_EQ(host_warn_count, warns + 1);
}

namespace {
std::vector<std::pair<int, unsigned long>> heard; // (priority, reason)
int record(struct notifier *nb, unsigned long reason, void *arg)
{
	heard.emplace_back(nb->priority, reason);
	// Lets the chain go on to the next listener.
	return NOTIFY_OK;
}
} // namespace

TEST(clockevents, listeners_hear_new_devices_in_priority_order)
{
	static struct notifier low = {record, nullptr, 5}, high = {record, nullptr, 10};
	heard.clear();
	// The lower priority is added first, so hearing 10 before 5 proves sorting and not insertion
	// order.
	EXPECT_EQ(clockevents_notifier_add(&low), 0);
	EXPECT_EQ(clockevents_notifier_add(&high), 0);
	// Serves processor 1 only, so the tick layer would not take it.
	static fake_clockevent f;
	fake_clockevent_init(&f, "other-cpu", CLOCK_EVT_FEAT_ONESHOT, 50, 2);
	clockevents_register_device(&f.dev);
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ON, nullptr);
	std::vector<std::pair<int, unsigned long>> want = {
		{10, CLOCK_EVT_NOTIFY_ADD}, {5, CLOCK_EVT_NOTIFY_ADD},
		{10, CLOCK_EVT_NOTIFY_BROADCAST_ON}, {5, CLOCK_EVT_NOTIFY_BROADCAST_ON}};
	EXPECT_EQ(heard, want);
}

TEST(clockevents, registration_errors_stop_the_system)
{
	fake_clockevent f;
	fake_clockevent_init(&f, "bad", CLOCK_EVT_FEAT_ONESHOT, 50, 2);
	f.dev.mode = CLOCK_EVT_MODE_ONESHOT;
	// The death check runs in a child process, so the parent's device list never holds this local
	// device.
	EXPECT_DEATH(clockevents_register_device(&f.dev), "kernel BUG") << "already in use";
	// Back to unused, so that the missing processor set is the only reason left to stop.
	f.dev.mode = CLOCK_EVT_MODE_UNUSED;
	f.dev.cpumask = nullptr;
	EXPECT_DEATH(clockevents_register_device(&f.dev), "kernel BUG") << "no processor set";
}
