/*
 * These tests drive one interrupt line wired to a recording fake chip and compare the exact chip
 * calls, the status bits of the line and the log text. The usual path is to install an action with
 * request(), choose a flow handler with flow() and deliver an event with fire(). Both request()
 * and flow() empty the chip log, so an expected string covers just what happens after them. Tests
 * that want to see the calls made by requesting a line use request_threaded_irq directly.
 */
#include "irq_fixture.h"
#include <orvane/pci.h>

// What each flow handler says to the chip, and the line's state after.
struct flow_case {
	// Printed when a check fails, to tell which row it was, as all rows run in one test.
	const char *what;
	irq_flow_handler_t flow;
	u32 status_before;      // added to a line with one action
	bool no_mask_ack;       // the chip lacks mask_ack
	const char *log;        // exact chip calls
	int handler_calls;
	// A zero mask checks nothing: "level while running" has both at 0, so its status is left
	// unchecked.
	u32 status_set, status_clear; // checked after the event
};

// The rows pair each normal event with the states that stop its handler. Without mask_ack the same
// step shows as "mask ack". A level row that ends without "unmask" is one where the line has to
// stay masked.
static const flow_case flow_cases[] = {
	{"level", handle_level_irq, 0, false, "mask_ack unmask ", 1, 0, IRQ_MASKED | IRQ_INPROGRESS},
	{"level without mask_ack", handle_level_irq, 0, true, "mask ack unmask ", 1, 0, 0},
	{"level while running", handle_level_irq, IRQ_INPROGRESS, false, "mask_ack ", 0, 0, 0},
	{"level disabled", handle_level_irq, IRQ_DISABLED, false, "mask_ack ", 0, 0, 0},
	{"level one-shot", handle_level_irq, IRQ_ONE_SHOT, false, "mask_ack ", 0, IRQ_MASKED, 0},
	{"edge", irq_flow_edge, 0, false, "ack ", 1, 0, IRQ_INPROGRESS | IRQ_PENDING},
	{"edge disabled", irq_flow_edge, IRQ_DISABLED, false, "mask_ack ", 0, IRQ_PENDING | IRQ_MASKED, 0},
	{"edge while running", irq_flow_edge, IRQ_INPROGRESS, true, "mask ack ", 0, IRQ_PENDING | IRQ_MASKED, 0},
	{"edge clears one-shot", irq_flow_edge, IRQ_ONE_SHOT, false, "ack ", 1, 0, IRQ_ONE_SHOT},
	{"fasteoi", irq_flow_fasteoi, 0, false, "eoi ", 1, 0, IRQ_INPROGRESS | IRQ_PENDING},
	{"fasteoi disabled", irq_flow_fasteoi, IRQ_DISABLED, false, "mask eoi ", 0, IRQ_PENDING, 0},
	{"fasteoi while running", irq_flow_fasteoi, IRQ_INPROGRESS, false, "eoi ", 0, 0, 0},
	{"fasteoi one-shot", irq_flow_fasteoi, IRQ_ONE_SHOT, false, "mask eoi ", 0, IRQ_MASKED, 0},
	{"simple", handle_simple_irq, 0, false, "", 1, 0, IRQ_INPROGRESS},
	{"simple disabled", handle_simple_irq, IRQ_DISABLED, false, "", 0, 0, 0},
	{"percpu", irq_flow_percpu, 0, false, "ack eoi ", 1, 0, 0},
};

// All rows share one line and one chip, so each pass has to undo what it changed before the next
// begins.
TEST_F(irq_line, flow_handlers_talk_to_the_chip_in_order)
{
	for (const auto &c : flow_cases) {
		probe p;
		if (c.no_mask_ack)
			chip.mask_ack = nullptr;
		// The one-shot rows of the level and fasteoi handlers expect no primary call, because the
		// work is left to a thread, so the action must have one.
		ASSERT_EQ(request(&p, 0, c.status_before & IRQ_ONE_SHOT ? probe_thread : nullptr), 0) << c.what;
		flow(c.flow);
		// Added after the request and the handler installation, so that neither can alter the bits
		// before the event sees them.
		desc->status |= c.status_before;
		u32 events = kstat_irqs_cpu(IRQ, 0);
		fire();
		EXPECT_EQ(fake_chip.log, c.log) << c.what;
		EXPECT_EQ(p.calls, c.handler_calls) << c.what;
		EXPECT_EQ(desc->status & c.status_set, c.status_set) << c.what;
		EXPECT_EQ(desc->status & c.status_clear, 0u) << c.what;
		// An event that finds the line already running is not counted: "level while running"
		// expects events + 0, "level disabled" events + 1. Edge rows that start disabled or
		// running are left out of the check below.
		bool counted = !(c.status_before & IRQ_INPROGRESS) || c.flow == irq_flow_percpu;
		if (c.flow != irq_flow_edge || !(c.status_before & (IRQ_DISABLED | IRQ_INPROGRESS))) {
			EXPECT_EQ(kstat_irqs_cpu(IRQ, 0), events + (counted ? 1 : 0)) << c.what;
		}
		// A row that sets IRQ_INPROGRESS by hand has no running handler to clear it, so it is
		// dropped here before the line is freed and reused.
		desc->status &= ~(IRQ_INPROGRESS | IRQ_DISABLED);
		free_irq(IRQ, &p);
		// Puts back the mask_ack that a row may have removed.
		fake_irq_chip_init(&chip);
		fake_chip_reset();
	}
}

// The first event adds one entry to fake_chip.noted. With noirqdebug set the second adds none, so
// the size stays at 1. SetUp puts noirqdebug back to 0 for later tests.
TEST_F(irq_line, results_reach_the_detector_unless_noirqdebug)
{
	probe p;
	p.answer = IRQ_NONE;
	ASSERT_EQ(request(&p), 0);
	flow(irq_flow_fasteoi);
	fire();
	ASSERT_EQ(fake_chip.noted.size(), 1u);
	EXPECT_EQ(fake_chip.noted[0], IRQ_NONE);
	noirqdebug = 1;
	fire();
	EXPECT_EQ(fake_chip.noted.size(), 1u);
}

// The inner call finds the line in progress, so it only does mask_ack and marks the edge pending.
// The outer call then sees the mark, unmasks and runs the actions again, which makes two calls
// from one fire().
TEST_F(irq_line, an_edge_during_the_actions_is_replayed_by_the_running_handler)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	flow(irq_flow_edge);
	// The second edge arrives while the first one's actions run.
	p.during = [&] {
		// The probe counts a call before it runs this hook, so only the first call nests. Without
		// the test each replay would raise another edge.
		if (p.calls == 1)
			desc->handle_irq(IRQ, desc);
	};
	fire();
	EXPECT_EQ(fake_chip.log, "ack mask_ack unmask ");
	EXPECT_EQ(p.calls, 2);
	EXPECT_EQ(desc->status & (IRQ_PENDING | IRQ_MASKED | IRQ_INPROGRESS), 0u);
}

// The handler masks the line on entry and would unmask it at the end, but the disable made
// meanwhile suppresses that. The expected log therefore has no "unmask" after the disable.
TEST_F(irq_line, a_level_line_disabled_during_its_actions_stays_masked)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	flow(handle_level_irq);
	p.during = [&] { disable_irq_nosync(IRQ); };
	fire();
	EXPECT_EQ(fake_chip.log, "mask_ack bus_lock disable bus_sync_unlock ");
}

TEST_F(irq_line, a_pending_edge_is_retriggered_on_enable)
{
	probe p;
	ASSERT_EQ(request(&p), 0);
	flow(irq_flow_edge);
	// An edge that arrives while the line is disabled runs no action; it is kept as IRQ_PENDING
	// until the enable turns it into a retrigger marked IRQ_REPLAY.
	disable_irq(IRQ);
	fire();
	EXPECT_EQ(p.calls, 0);
	EXPECT_TRUE(desc->status & IRQ_PENDING);
	fake_chip.log.clear();
	enable_irq(IRQ);
	EXPECT_EQ(fake_chip.log, "bus_lock enable retrigger bus_sync_unlock ");
	EXPECT_EQ(desc->status & (IRQ_PENDING | IRQ_REPLAY), IRQ_REPLAY);

	// A level line is not replayed: the level is still there.
	desc->status = (desc->status & ~IRQ_REPLAY) | IRQ_PENDING | IRQ_LEVEL;
	disable_irq(IRQ);
	fake_chip.log.clear();
	enable_irq(IRQ);
	EXPECT_EQ(fake_chip.log, "bus_lock enable bus_sync_unlock ");
}

TEST_F(irq_line, trigger_types)
{
	// Type 0 asks for no change, so it succeeds without reaching the chip.
	EXPECT_EQ(set_irq_type(IRQ, 0), 0);
	EXPECT_EQ(fake_chip.log, "");
	// 0x14 & 0xf is 4, the level-high type, and the stray 0x10 is dropped.
	EXPECT_EQ(set_irq_type(IRQ, 0x14), 0); // only the low four bits count
	EXPECT_EQ(fake_chip.last_type, IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(desc->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_LEVEL_HIGH | IRQ_LEVEL);
	EXPECT_EQ(set_irq_type(IRQ, IRQ_TYPE_EDGE_FALLING), 0);
	EXPECT_EQ(desc->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_EDGE_FALLING);

	// When the chip refuses, the earlier type must survive: the status still says falling edge
	// after the failed change to rising.
	fake_chip.set_type_result = -EINVAL;
	EXPECT_EQ(set_irq_type(IRQ, IRQ_TYPE_EDGE_RISING), -EINVAL);
	EXPECT_TRUE(printed("<3>setting trigger mode 1 for irq 40 failed ("));
	EXPECT_EQ(desc->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_EDGE_FALLING);

	// nr_irqs is 512, one past the last valid line. This call answers -ENODEV, unlike the setters
	// tested with -EINVAL below.
	EXPECT_EQ(set_irq_type(nr_irqs, 1), -ENODEV);
	EXPECT_TRUE(printed("<3>Trying to set irq type for IRQ512\n"));
}

TEST_F(irq_line, attaching_data_and_msi)
{
	struct msi_entry msi = {};
	EXPECT_EQ(irq_attach_msi(IRQ, &msi), 0);
	EXPECT_EQ(msi.irq, IRQ);
	EXPECT_EQ(desc->msi, &msi);
	// A line with an MSI descriptor runs its actions with interrupts off.
	probe p;
	ASSERT_EQ(request(&p), 0);
	EXPECT_TRUE(desc->action->flags & IRQF_DISABLED);

	// The initializers make all four calls before the loop starts, so every message is already in
	// the log when the first is looked for.
	struct err_case {
		int ret;
		const char *msg;
	} errs[] = {
		{set_irq_chip(nr_irqs, &chip), "<3>Trying to install chip for IRQ512\n"},
		{set_irq_data(nr_irqs, nullptr), "<3>Trying to install controller data for IRQ512\n"},
		{set_irq_chip_data(nr_irqs, nullptr), "<3>Trying to install chip data for IRQ512\n"},
		{irq_attach_msi(nr_irqs, nullptr), "<3>Trying to install msi data for IRQ512\n"},
	};
	for (const auto &e : errs) {
		EXPECT_EQ(e.ret, -EINVAL) << e.msg;
		EXPECT_TRUE(printed(e.msg)) << e.msg;
	}
	set_irq_nested_thread(IRQ, 1);
	EXPECT_TRUE(desc->status & IRQ_NESTED);
	set_irq_nested_thread(IRQ, 0);
	EXPECT_FALSE(desc->status & IRQ_NESTED);
}

TEST_F(irq_line, a_flow_handler_on_a_line_without_chip_gets_the_dummy_chip)
{
	// A null chip becomes irq_chip_none, on which a request fails with -ENOSYS. Installing a flow
	// handler then swaps in the dummy chip but leaves the line disabled.
	set_irq_chip(IRQ, nullptr);
	EXPECT_EQ(desc->chip, &irq_chip_none);
	probe p;
	EXPECT_EQ(request(&p), -ENOSYS);
	set_irq_handler(IRQ, handle_simple_irq);
	EXPECT_TRUE(printed("<4>Trying to install interrupt handler for IRQ40\n"));
	EXPECT_EQ(desc->chip, &irq_chip_dummy);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);

	// Takes the line back to having no chip, so that the chained variant meets the same starting
	// state.
	irq_dynamic_init(IRQ);
	fake_printk_clear();
	set_irq_chained_handler(IRQ, handle_simple_irq);
	EXPECT_TRUE(printed("<4>Trying to install chained interrupt handler for IRQ40\n"));
	// A chained handler starts the line at once, hence depth 0, and closes it to ordinary
	// requests, which now get -EINVAL.
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(desc->status & (IRQ_DISABLED | IRQ_NOREQUEST | IRQ_NOPROBE), IRQ_NOREQUEST | IRQ_NOPROBE);
	EXPECT_EQ(request(&p), -EINVAL);
	EXPECT_EQ(irq_can_request(IRQ, 0), 0);
}

// A null handler becomes irq_flow_bad, and the line is left masked with depth 1, inside the bus
// lock.
TEST_F(irq_line, removing_the_flow_handler_masks_and_disables)
{
	flow(handle_level_irq);
	set_irq_handler(IRQ, nullptr);
	EXPECT_EQ(fake_chip.log, "bus_lock mask_ack bus_sync_unlock ");
	EXPECT_EQ(desc->handle_irq, irq_flow_bad);
	EXPECT_TRUE(desc->status & IRQ_DISABLED);
	EXPECT_EQ(desc->depth, 1u);
}

// A function of its own, so that its address shows where the default shutdown came from.
static void drv_disable(unsigned) { fake_chip.log += "drv_disable "; }

TEST_F(irq_line, chip_defaults)
{
	struct irq_chip c = {};
	c.type_name = "old";
	c.disable = drv_disable;
	// Fills only what is unset: name is taken from type_name and shutdown from the given disable.
	irq_chip_set_defaults(&c);
	EXPECT_EQ(c.shutdown, drv_disable);
	EXPECT_STREQ(c.name, "old");
	EXPECT_NE(c.enable, nullptr);
	EXPECT_NE(c.startup, nullptr);
	EXPECT_NE(c.end, nullptr);

	// The default start-up enables through unmask; the default shut-down masks.
	fake_irq_chip_init(&chip);
	chip.enable = nullptr;
	chip.disable = nullptr;
	probe p;
	ASSERT_EQ(request_threaded_irq(IRQ, probe_handler, nullptr, 0, "dev", &p), 0);
	EXPECT_EQ(fake_chip.log, "bus_lock unmask bus_sync_unlock ");
	fake_chip.log.clear();
	free_irq(IRQ, &p);
	EXPECT_EQ(fake_chip.log, "bus_lock mask bus_sync_unlock ");
	EXPECT_TRUE(desc->status & IRQ_MASKED);

	// A controller with neither mask nor unmask (only end of interrupt)
	// still starts, shuts down and takes edges.
	fake_irq_chip_init(&chip);
	chip.enable = chip.disable = chip.mask = chip.unmask = chip.mask_ack = chip.ack = nullptr;
	fake_chip.log.clear();
	ASSERT_EQ(request_threaded_irq(IRQ, probe_handler, nullptr, 0, "dev", &p), 0);
	flow(irq_flow_edge);
	fire();
	EXPECT_EQ(p.calls, 1);
	free_irq(IRQ, &p);
	// flow() emptied the log, so this also proves that the edge itself made no chip call.
	EXPECT_EQ(fake_chip.log, "bus_lock bus_sync_unlock ");
}

TEST_F(irq_line, nested_lines_run_the_first_thread_handler_directly)
{
	set_irq_nested_thread(IRQ, 1);
	probe p;
	EXPECT_EQ(request(&p), -EINVAL); // nested needs a thread handler
	ASSERT_EQ(request(&p, 0, probe_thread), 0);
	// A nested line gets no thread of its own; handle_nested_irq calls the thread handler in the
	// caller's context.
	EXPECT_EQ(fake_kthread_created, 0);
	handle_nested_irq(IRQ);
	EXPECT_EQ(p.thread_calls, 1);
	EXPECT_EQ(p.calls, 0);
	EXPECT_FALSE(desc->status & IRQ_INPROGRESS);
	ASSERT_EQ(fake_chip.noted.size(), 1u);
	// Its primary handler must never run in interrupt context.
	unsigned warns = host_warn_count;
	// The installed primary is a stub in place of probe_handler: it warns and returns IRQ_NONE.
	EXPECT_EQ(desc->action->handler(IRQ, &p), IRQ_NONE);
	EXPECT_TRUE(printed("Primary handler called for nested irq 40\n"));
	EXPECT_EQ(host_warn_count, warns + 1);
}
