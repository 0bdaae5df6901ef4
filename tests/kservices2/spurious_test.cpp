/*
 * Drives the detector for interrupts that no handler claims, without real hardware. Handlers
 * answer what the test tells them, and events() calls a line's flow handler directly, so counts on
 * the line descriptor are exact. From there the tests follow a line being switched off and polled,
 * handlers on other lines being tried, and the /proc entries. SetUp resets the detector's global
 * settings, and TearDown stops the poll timer and frees the handlers still installed.
 */
#include <gtest/gtest.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <cstring>
#include <string>
#include <vector>
#include "fake_irq_chip.h"
#include "fake_printk.h"
#include "fake_proc.h"
#include "seq_text.h"

namespace {

// The cookie of one installed handler: the test sets the answer, and the handler counts its calls.
struct counted {
	irqreturn_t answer = IRQ_NONE;
	int calls = 0;
};
irqreturn_t counted_handler(int, void *cookie)
{
	auto *c = static_cast<counted *>(cookie);
	c->calls++;
	return c->answer;
}

// Two lines on the recording chip, with the detector's state fresh.
struct spurious : ::testing::Test {
	static constexpr unsigned IRQ = 41, OTHER = 42;
	struct irq_chip chip;
	struct irq_desc *desc, *other;
	std::vector<std::pair<unsigned, void *>> installed;

	void SetUp() override
	{
		if (!irq_desc_table)
			irq_desc_boot_init();
		fake_chip_reset();
		fake_proc_reset();
		// The reset just dropped the fake entries, so directory pointers kept from an earlier test
		// must be cleared before the /proc setup creates new ones.
		for (unsigned irq : {IRQ, OTHER})
			if (irq_to_desc(irq))
				irq_to_desc(irq)->proc_dir = nullptr;
		irq_proc_setup();
		noirqdebug = 0;
		irqfixup = 0;
		// The budget of bogus-result reports counts down, so it has to be refilled for each test.
		bad_irq_reports = 100;
		fake_irq_chip_init(&chip);
		desc = line(IRQ);
		other = line(OTHER);
		fake_printk_clear();
		local_irq_enable();
	}
	void TearDown() override
	{
		// A line that was switched off leaves the poll timer armed, and it must not run into the
		// next test.
		del_timer(&spurious_poll_timer);
		for (auto &[irq, cookie] : installed)
			free_irq(irq, cookie);
	}
	struct irq_desc *line(unsigned irq)
	{
		struct irq_desc *d = irq_to_desc_alloc(irq, 0);
		irq_dynamic_init(irq);
		set_irq_chip(irq, &chip);
		set_irq_handler(irq, handle_simple_irq);
		return d;
	}
	int install(unsigned irq, counted *c, const char *name)
	{
		// The shared flag lets several handlers sit on one line; the cookie's address tells them
		// apart when one is freed.
		int err = request_irq(irq, counted_handler, IRQF_SHARED_LINE, name, c);
		if (err == 0)
			installed.push_back({irq, c});
		return err;
	}
	void remove(unsigned irq, counted *c)
	{
		free_irq(irq, c);
		// Forgets the pair so that TearDown does not free the same handler twice.
		std::erase(installed, std::pair<unsigned, void *>{irq, c});
	}
	struct irq_action_entry *action_of(unsigned irq, counted *c)
	{
		for (struct irq_action_entry *a = irq_to_desc(irq)->action; a; a = a->next)
			if (a->dev_cookie == c)
				return a;
		return nullptr;
	}
	// n events on a line whose handlers all answer what they are told.
	void events(unsigned irq, unsigned n)
	{
		struct irq_desc *d = irq_to_desc(irq);
		for (unsigned i = 0; i < n; i++) {
			// Interrupts are off around the call, as they are when a real interrupt enters the
			// flow handler.
			local_irq_disable();
			d->handle_irq(irq, d);
			local_irq_enable();
		}
	}
};

TEST_F(spurious, a_stuck_line_is_disabled_and_polled_past_the_threshold)
{
	// The verdict falls at the 100000th event: more than 99900 unclaimed ones switch the line off.
	// The second case makes 99901 unclaimed and 99 handled, one over the limit; the first stays
	// exactly on it.
	struct {
		unsigned unclaimed;
		bool disabled;
	} cases[] = {{99900, false}, {99901, true}};
	for (auto &c : cases) {
		counted dev;
		ASSERT_EQ(install(IRQ, &dev, "dev"), 0);
		// Cleared after the install, so a "disable" in the chip log can only stem from the events.
		fake_chip_reset();
		fake_printk_clear();
		dev.answer = IRQ_NONE;
		events(IRQ, c.unclaimed);
		dev.answer = IRQ_HANDLED;
		events(IRQ, 100000 - c.unclaimed);
		EXPECT_EQ((desc->status & IRQ_SPURIOUS_OFF) != 0, c.disabled) << c.unclaimed;
		EXPECT_EQ((desc->status & IRQ_DISABLED) != 0, c.disabled) << c.unclaimed;
		EXPECT_EQ(fake_chip.log.find("disable") != std::string::npos, c.disabled) << c.unclaimed;
		EXPECT_EQ(strstr(fake_printk_log, "Disabling IRQ #41") != nullptr, c.disabled) << c.unclaimed;
		// Both counters start over after the verdict, whichever way it went.
		EXPECT_EQ(desc->count, 0u);
		EXPECT_EQ(desc->unhandled, 0u);
		if (c.disabled) {
			EXPECT_NE(strstr(fake_printk_log, "irq 41: nobody cared (try booting with the \"irqpoll\" option)"),
				  nullptr);
			EXPECT_NE(strstr(fake_printk_log, "handlers:"), nullptr);
			EXPECT_NE(timer_pending(&spurious_poll_timer), 0);
			// The poll keeps serving the switched-off line's shared handlers.
			int before = dev.calls;
			// Calls the timer function by hand; it must reach the handler once, leave no
			// in-progress mark and arm itself again 100 ticks ahead.
			irq_poll_spurious(0);
			EXPECT_EQ(dev.calls, before + 1);
			EXPECT_EQ(desc->status & IRQ_INPROGRESS, 0u);
			EXPECT_EQ(spurious_poll_timer.expiry, jiffies + 100);
		}
		remove(IRQ, &dev);
		// The marks are cleared by hand so that the next user of this descriptor starts with an
		// enabled line.
		desc->status &= ~(IRQ_SPURIOUS_OFF | IRQ_DISABLED);
	}
}

TEST_F(spurious, unclaimed_events_far_apart_do_not_accumulate)
{
	counted dev;
	ASSERT_EQ(install(IRQ, &dev, "dev"), 0);
	events(IRQ, 5);
	EXPECT_EQ(desc->unhandled, 5u);
	// A gap of 101 ticks starts the count again at 1, while the gap of exactly 100 further down
	// still adds up to 2.
	jiffies = jiffies + 101;
	events(IRQ, 1);
	EXPECT_EQ(desc->unhandled, 1u);
	EXPECT_EQ(desc->last_unhandled, jiffies);
	jiffies = jiffies + 100;
	events(IRQ, 1);
	EXPECT_EQ(desc->unhandled, 2u);
}

TEST_F(spurious, only_the_first_hundred_bogus_results_are_reported)
{
	counted dev;
	// 4 is not a valid handler result, so each event counts as bogus and uses up one report: 150
	// events, 100 reports.
	dev.answer = (irqreturn_t)4;
	ASSERT_EQ(install(IRQ, &dev, "dev"), 0);
	events(IRQ, 150);
	EXPECT_EQ(bad_irq_reports, 0);
	unsigned reports = 0;
	for (const char *p = fake_printk_log; (p = strstr(p, "irq event 41: bogus return value 4")); p++)
		reports++;
	EXPECT_EQ(reports, 100u);
}

TEST_F(spurious, misrouted_recovery_credits_a_handler_on_another_line)
{
	counted dev, elsewhere;
	elsewhere.answer = IRQ_HANDLED;
	ASSERT_EQ(install(IRQ, &dev, "dev"), 0);
	ASSERT_EQ(install(OTHER, &elsewhere, "elsewhere"), 0);
	// Turns on the search of other lines: each event that dev leaves unclaimed is offered to the
	// handler on OTHER. Its claim counts for the first line, so nothing is recorded as unhandled.
	irqfixup = 1;
	events(IRQ, 3);
	EXPECT_EQ(elsewhere.calls, 3);
	EXPECT_EQ(desc->unhandled, 0u);
	// A line already running is asked to run again and not entered twice.
	other->status |= IRQ_INPROGRESS;
	EXPECT_EQ(irq_try_one(OTHER, other), 0);
	EXPECT_NE(other->status & IRQ_PENDING, 0u);
	// Takes back the marks set by hand, or the line would look as if it were still running.
	other->status &= ~(IRQ_INPROGRESS | IRQ_PENDING);
}

TEST_F(spurious, proc_irq_has_one_directory_per_line_and_action_name)
{
	counted a, b, c;
	ASSERT_EQ(install(IRQ, &a, "eth"), 0);
	ASSERT_EQ(install(IRQ, &b, "eth"), 0);
	ASSERT_EQ(install(IRQ, &c, nullptr), 0);
	EXPECT_TRUE(fake_proc_entries.count("irq"));
	ASSERT_TRUE(fake_proc_entries.count("irq/41/spurious"));
	EXPECT_EQ(fake_proc_entries["irq/41/spurious"].mode, 0444);
	EXPECT_TRUE(fake_proc_entries["irq/41/eth"].dir);
	// Only the first handler named "eth" owns the directory; the second has the same name and the
	// third has none, so neither gets one.
	EXPECT_NE(action_of(IRQ, &a)->proc_dir, nullptr);
	EXPECT_EQ(action_of(IRQ, &b)->proc_dir, nullptr);
	EXPECT_EQ(action_of(IRQ, &c)->proc_dir, nullptr);
	// Removing the owner takes the directory away, although b still carries the same name.
	remove(IRQ, &a);
	EXPECT_FALSE(fake_proc_entries.count("irq/41/eth"));

	desc->count = 7;
	desc->unhandled = 3;
	// Stored in ticks and printed in milliseconds; here one tick is one millisecond, so 250 stays
	// 250.
	desc->last_unhandled = 250;
	EXPECT_EQ(seq_text(&irq_spurious_seq_ops, desc), "count 7\nunhandled 3\nlast_unhandled 250 ms\n");
}

} // namespace
