// The time base and decrementer over the host's register model.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ktypes.h"
#include "dt_blob.h"
#undef __always_inline
#include <orvane/of.h>
#include <orvane/of_fdt.h>
#include <orvane/slab.h>
#include <orvane/hardirq.h>
#include <asm/time.h>
#include <asm/time-hw.h>
// The target's in-line scheduler reading (the host build has its own).
#include "../../arch/powerpc/include/asm/sched-clock.h"
#include <asm/reg.h>
#include <asm/machdep.h>
#include <orvane/clocksource.h>
#include <orvane/perf_event.h>
#include <orvane/irq_regs.h>

// The general scheduler reading the in-line one falls back to (its file is
// not in this program): a value no conversion here gives.
const u64 general_reading = 0x5eed5eed5eedull;
extern "C" u64 sched_clock_now(int) { return general_reading; }

namespace {

struct clockevent_device *const registered_dev = &decrementer_cpu0;
int handler_calls;
u32 handler_hardirq;

struct trap_frame *handler_frame;
bool handler_irqs_off;

void count_handler(struct clockevent_device *)
{
	handler_calls++;
	handler_hardirq = hardirq_count();
	handler_frame = __irq_regs;
	handler_irqs_off = irqs_disabled();
}

struct board_tree {
	std::vector<uint8_t> blob;
	of_node *head = nullptr;
	explicit board_tree(const std::string &cpu_props)
		: blob(dtb_from_source("/dts-v1/;\n/ { cpus { cpu@0 { device_type = \"cpu\"; " + cpu_props + " }; }; };"))
	{
		EXPECT_EQ(of_fdt_unflatten_tree(blob.data(), &head), 0);
		allnodes = head;
	}
	~board_tree()
	{
		allnodes = nullptr;
		kfree(head);
	}
};

class e500_time : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_time_hw = {};
		tb_freq_hz = 125000000;
		ppc_proc_freq = 1000000000;
		handler_calls = 0;
		ppc_md.decrementer_calibrate = nullptr;
	}
	void TearDown() override { unregister(); }
	// time_init runs once per boot: undo its registrations so the next one
	// starts from an empty device list, as a fresh boot does.
	static void unregister()
	{
		if (timebase_clocksource.list.next)
			clocksource_unregister(&timebase_clocksource);
		timebase_clocksource.list = {nullptr, nullptr};
		if (decrementer_cpu0.list.next)
			list_del(&decrementer_cpu0.list);
		decrementer_cpu0 = {};
	}
	void boot(unsigned long freq_hz)
	{
		unregister();
		board_tree t("timebase-frequency = <" + std::to_string(freq_hz) + ">; clock-frequency = <800000000>;");
		time_init();
		ASSERT_TRUE(registered_dev->list.next) << "decrementer not registered";
		registered_dev->event_handler = count_handler;
	}
};

} // namespace

struct calib_case {
	const char *props;
	unsigned long tb, cpu;
	bool tb_warned, cpu_warned;
};

TEST_F(e500_time, calibration_reads_tree_or_warns_and_keeps_defaults)
{
	static const calib_case cases[] = {
		{"timebase-frequency = <400000000>; clock-frequency = <800000000>;", 400000000, 800000000, false, false},
		{"ibm,extended-timebase-frequency = <1 50000000>; timebase-frequency = <7>;"
		 "ibm,extended-clock-frequency = <0 900000000>;",
		 50000000, 900000000, false, false},
		{"", 125000000, 1000000000, true, true},
		// Zero or absurd rates are refused by name and estimated.
		{"timebase-frequency = <0>; clock-frequency = <800000000>;", 125000000, 800000000, false, false},
		{"timebase-frequency = <999999>; clock-frequency = <800000000>;", 125000000, 800000000, false, false},
		{"timebase-frequency = <3000000000>; clock-frequency = <800000000>;", 125000000, 800000000, false, false},
	};
	for (const auto &c : cases) {
		tb_freq_hz = 125000000;
		ppc_proc_freq = 1000000000;
		board_tree t(c.props);
		printk_capture cap;
		calibrate_decr_from_tree();
		EXPECT_EQ(tb_freq_hz, c.tb) << c.props;
		EXPECT_EQ(ppc_proc_freq, c.cpu) << c.props;
		EXPECT_EQ(cap.has("WARNING: Estimating decrementer frequency (not found)"), c.tb_warned) << c.props;
		EXPECT_EQ(cap.has("WARNING: Estimating processor frequency (not found)"), c.cpu_warned) << c.props;
		bool refused = c.tb == 125000000 && !c.tb_warned;
		EXPECT_EQ(cap.has("WARNING: timebase-frequency of "), refused) << c.props << cap.text;
	}
	// A refused rate still gives working clocks: no zero multipliers.
	unregister();
	board_tree t("timebase-frequency = <0>;");
	time_init();
	EXPECT_NE(timebase_clocksource.mult, 0u);
	EXPECT_EQ(timebase_clocksource.mult, timebase_mult(125000000));
}

TEST_F(e500_time, time_init_at_400_mhz_programs_and_registers)
{
	printk_capture cap;
	boot(400000000);
	EXPECT_TRUE(cap.has("time_init: decrementer frequency = 400.000000 MHz")) << cap.text;
	EXPECT_TRUE(cap.has("time_init: processor frequency   = 800.000000 MHz")) << cap.text;
	EXPECT_TRUE(cap.has("clocksource: timebase mult[a00000] shift[22] registered")) << cap.text;
	EXPECT_TRUE(cap.has("clockevent: decrementer mult[66666666] shift[32] cpu[0]")) << cap.text;
	EXPECT_EQ(host_time_hw.tsr, 0xcc000000u);
	EXPECT_EQ(host_time_hw.tcr, (u32)TCR_DIE);
	EXPECT_EQ(tb_ticks_per_jiffy, 400000ul);
	EXPECT_EQ(tb_ticks_per_usec, 400ul);
	EXPECT_EQ(loops_per_jiffy, 400000ul);
	EXPECT_EQ(tick_ns, 1000000ul);
	EXPECT_EQ(registered_dev->min_delta_ns, 1000u);       // 2 ticks = 5 ns, raised
	EXPECT_EQ(registered_dev->max_delta_ns, 0x7fffffffu); // 5.4 s, lowered
	EXPECT_STREQ(registered_dev->name, "decrementer");
}

TEST_F(e500_time, conversions_match_exact_arithmetic)
{
	// 1.5 GHz: a scale that needs no shift.
	for (unsigned long f : {1500000000ul, 400000000ul, 125000000ul, 33333333ul, 1000000ul}) {
		boot(f);
		u32 mult = timebase_mult(f);
		for (u64 cycles : std::vector<u64>{1, 12345, (u64)f, (u64)f * 3600}) {
			unsigned __int128 exact = (unsigned __int128)cycles * 1000000000u / f;
			u64 via_mult = (u64)(((unsigned __int128)cycles * mult) >> 22);
			EXPECT_LE((u64)(via_mult > exact ? via_mult - exact : exact - via_mult), 1 + (u64)(exact >> 20))
				<< f << " " << cycles;
			host_time_hw.tb = tb_ns.origin + cycles;
			u64 sched = timebase_clock_ns();
			// The final shift drops the low tb_ns.shift bits.
			EXPECT_LT((u64)(exact - sched), (1ull << tb_ns.shift) + 1) << f << " " << cycles;
			EXPECT_LE(sched, (u64)exact) << f << " " << cycles;
		}
		// The high word of ticks x scale is microseconds.
		u32 us = (u32)(((u64)(u32)(f * 2) * tb_us_scale) >> 32);
		EXPECT_NEAR(us, 2000000u, 1u) << f;
		// The decrementer's mult and shift: ns -> ticks.
		u64 ticks = (1000000ull * registered_dev->mult) >> registered_dev->shift;
		EXPECT_NEAR((double)ticks, f / 1000.0, 1.0) << f;
	}
}

TEST_F(e500_time, scheduler_clock_is_the_scaled_product_bit_for_bit)
{
	// Rates whose scale has a zero low word take the three-multiply form,
	// the others the full product: both must give ((d x scale) >> 64) <<
	// shift exactly, across the word boundaries of d.
	struct {
		unsigned long f;
		bool short_form;
	} rates[] = {{400000000ul, true},   {125000000ul, true},   {1000000ul, true},
		     {2000000000ul, true},  {33333333ul, false},   {1500000000ul, false}};
	for (auto r : rates) {
		boot(r.f);
		EXPECT_EQ((u32)tb_ns.scale == 0, r.short_form) << r.f;
		for (u64 d : {0ull, 1ull, 0xffffffffull, 0x100000000ull, 0x1ffffffffull, 0x123456789abcdefull,
			      0x7fffffffffffffffull, ~0ull}) {
			host_time_hw.tb = tb_ns.origin + d;
			u64 want = (u64)(((unsigned __int128)d * tb_ns.scale) >> 64) << tb_ns.shift;
			EXPECT_EQ(timebase_clock_ns(), want) << r.f << " " << d;
			EXPECT_EQ(timebase_ns_wide(d), want) << r.f << " " << d;
		}
	}
}

TEST_F(e500_time, scheduler_reading_goes_the_general_way_until_the_start)
{
	// The in-line reading tests one word of the record: before the start,
	// and for a rate of the full product, it must leave the reading to the
	// general way (which tests the running flag); after the start a
	// short-form rate (2 GHz: no final shift) reads the clock bit for bit.
	struct {
		unsigned long f;
		bool in_line;
	} rates[] = {{400000000ul, true}, {2000000000ul, true}, {33333333ul, false}};
	for (auto r : rates) {
		u64 ns = 0;
		boot(r.f);
		host_time_hw.tb = tb_ns.origin + 12345;
		EXPECT_FALSE(arch_sched_clock_read(&ns)) << r.f;
		timebase_sched_clock_start();
		for (u64 d : {0ull, 1ull, 0xffffffffull, 0x100000000ull, 0x123456789abcdefull, ~0ull}) {
			host_time_hw.tb = tb_ns.origin + d;
			ASSERT_EQ(arch_sched_clock_read(&ns), r.in_line) << r.f << " " << d;
			if (r.in_line)
				EXPECT_EQ(ns, timebase_clock_ns()) << r.f << " " << d;
		}
		// A new scale (time_init again) waits for the next start.
		boot(r.f);
		EXPECT_FALSE(arch_sched_clock_read(&ns)) << r.f;
	}
}

TEST_F(e500_time, clock_source_never_reads_behind_last_cycle)
{
	boot(400000000);
	host_time_hw.tb = 5000;
	timebase_clocksource.cycle_last = 7000;
	EXPECT_EQ(timebase_clocksource.read(&timebase_clocksource), 7000u);
	host_time_hw.tb = 9000;
	EXPECT_EQ(timebase_clocksource.read(&timebase_clocksource), 9000u);
	timebase_clocksource.cycle_last = 0;
}

TEST_F(e500_time, decrementer_programs_and_early_interrupt_rearms)
{
	boot(400000000);
	host_time_hw.tb = 1000;
	EXPECT_EQ(registered_dev->set_next_event(5000, registered_dev), 0);
	EXPECT_EQ(decr_next_event_tb, 6000u);
	EXPECT_EQ(host_time_hw.dec, 5000u);

	host_time_hw.tb = 4000; // early: re-arm for the rest, no handler
	timer_interrupt(nullptr);
	EXPECT_EQ(host_time_hw.dec, 2000u);
	EXPECT_EQ(handler_calls, 0);

	host_time_hw.tb = 6000;
	local_irq_enable();
	struct trap_frame *frame = reinterpret_cast<struct trap_frame *>(&handler_calls);
	timer_interrupt(frame);
	EXPECT_EQ(handler_calls, 1);
	EXPECT_EQ(handler_frame, frame); // the tick sees the interrupted frame
	EXPECT_TRUE(handler_irqs_off);   // even when it interrupted code with them on
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(__irq_regs, nullptr);
	EXPECT_NE(handler_hardirq, 0u);
	EXPECT_EQ(hardirq_count(), 0u);
	EXPECT_EQ(host_time_hw.dec, 0x7fffffffu); // parked until the handler programs it

	registered_dev->set_mode(CLOCK_EVT_MODE_SHUTDOWN, registered_dev); // any mode but one-shot parks
	EXPECT_EQ(decr_next_event_tb, 6000u + 0x7fffffff);
	host_time_hw.dec = 5;
	registered_dev->set_mode(CLOCK_EVT_MODE_ONESHOT, registered_dev);
	EXPECT_EQ(host_time_hw.dec, 5u);
}

TEST_F(e500_time, udelay_waits_at_least_the_ticks)
{
	boot(400000000);
	host_time_hw.tb = 0xfffffff0ull; // the low word wraps during the wait
	host_time_hw.spin_step = 7;
	udelay(3);
	EXPECT_GE(host_time_hw.tb - 0xfffffff0ull, 1200u);
	EXPECT_LT(host_time_hw.tb - 0xfffffff0ull, 1200u + 7 + 1);
}

struct tm_case {
	int seconds;
	int year, mon, mday, hour, min, sec, wday;
};

TEST(to_tm, calendar_table)
{
	static const tm_case cases[] = {
		{0, 1970, 1, 1, 0, 0, 0, 4},             // a Thursday
		{951782400, 2000, 2, 29, 0, 0, 0, 2},    // leap day of a year divisible by 400
		{983318400, 2001, 2, 28, 0, 0, 0, 3},    // February has 28 days again
		{983404800, 2001, 3, 1, 0, 0, 0, 4},
		{1709251199, 2024, 2, 29, 23, 59, 59, 4},
		{2147483647, 2038, 1, 19, 3, 14, 7, 2},
	};
	for (const auto &c : cases) {
		rtc_time tm{};
		to_tm(c.seconds, &tm);
		EXPECT_EQ(tm.tm_year, c.year) << c.seconds;
		EXPECT_EQ(tm.tm_mon, c.mon) << c.seconds;
		EXPECT_EQ(tm.tm_mday, c.mday) << c.seconds;
		EXPECT_EQ(tm.tm_hour, c.hour) << c.seconds;
		EXPECT_EQ(tm.tm_min, c.min) << c.seconds;
		EXPECT_EQ(tm.tm_sec, c.sec) << c.seconds;
		EXPECT_EQ(tm.tm_wday, c.wday) << c.seconds;
	}
}
