/*
 * These tests cover the life of line descriptors and the running of a line's actions: lookup and
 * allocation, how flags and results of shared actions combine, one-shot threads, unexpected
 * interrupts and reuse of a line. Some go through a flow handler with fire(), while others call
 * irq_run_actions directly with interrupts switched off first, as the entry path would have them.
 */
#include <string>
#include "irq_fixture.h"

// 512 is the first number out of range, so lookup and allocation give null and the counter reads
// as 0.
TEST_F(irq_line, lookups_stop_at_nr_irqs)
{
	EXPECT_EQ(irq_to_desc(nr_irqs), nullptr);
	EXPECT_EQ(irq_to_desc_alloc(nr_irqs, 0), nullptr);
	EXPECT_TRUE(printed("irq (512) >= nr_irqs (512) in irq_to_desc_alloc\n"));
	EXPECT_EQ(kstat_irqs_cpu(nr_irqs, 0), 0u);
}

TEST_F(irq_line, allocation_is_idempotent_and_starts_from_the_template)
{
	// SetUp builds the descriptor table only once, and the log lines expected below come from a
	// first allocation. Numbers 300 to 303 should therefore not be allocated by other tests in the
	// same process.
	struct irq_desc *d = irq_to_desc_alloc(300, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(irq_to_desc_alloc(300, 0), d);
	EXPECT_EQ(irq_to_desc(300), d);
	EXPECT_EQ(d->number, 300u);
	EXPECT_EQ(d->status, IRQ_DISABLED);
	EXPECT_EQ(d->depth, 1u);
	EXPECT_EQ(d->chip, &irq_chip_none);
	EXPECT_EQ(d->handle_irq, irq_flow_bad);
	ASSERT_NE(d->kstat_irqs, nullptr);
	EXPECT_EQ(*d->kstat_irqs, 0u);
	// Two lines of the log, each at its level, as two calls would store them.
	EXPECT_TRUE(printed("<7>  alloc irq_desc for 300 on node 0\n<7>  alloc kstat_irqs on node 0\n"));
	// Any node, a negative one too, is named in decimal.
	for (int node : {123456, -1}) {
		// Each node gets a line not yet allocated, 303 for 123456 and 302 for -1, since a repeated
		// allocation returns the existing descriptor.
		unsigned irq = node < 0 ? 302 : 303;
		ASSERT_NE(irq_to_desc_alloc(irq, node), nullptr);
		std::string n = std::to_string(node), i = std::to_string(irq);
		std::string lines = "<7>  alloc irq_desc for " + i + " on node " + n + "\n<7>  alloc kstat_irqs on node " + n + "\n";
		EXPECT_TRUE(printed(lines.c_str())) << node;
	}
	// Each descriptor counts on its own.
	struct irq_desc *e = irq_to_desc_alloc(301, 0);
	ASSERT_NE(e, nullptr);
	EXPECT_NE(e->kstat_irqs, d->kstat_irqs);
	(*d->kstat_irqs)++;
	EXPECT_EQ(kstat_irqs_cpu(300, 0), 1u);
	EXPECT_EQ(kstat_irqs_cpu(301, 0), 0u);
	// Legacy lines exist from boot, with their own counters.
	EXPECT_EQ(irq_to_desc(3), &irq_desc_legacy[3]);
	EXPECT_EQ(irq_desc_legacy[3].number, 3u);
	EXPECT_NE(irq_desc_legacy[3].kstat_irqs, irq_desc_legacy[4].kstat_irqs);
}

// Interrupts are switched on for the whole chain when the first action lacks IRQF_DISABLED, so b's
// flag has no effect while b is second. They are off again on return.
TEST_F(irq_line, only_the_first_actions_flag_keeps_interrupts_off)
{
	probe a, b;
	a.answer = b.answer = IRQ_HANDLED;
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE), 0);
	ASSERT_EQ(request(&b, IRQF_SHARED_LINE | IRQF_DISABLED), 0);
	local_irq_disable();
	EXPECT_EQ(irq_run_actions(IRQ, desc->action), IRQ_HANDLED);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_FALSE(a.irqs_were_disabled);
	EXPECT_FALSE(b.irqs_were_disabled);

	// Freeing both lets b come back as the first action, where its flag does count.
	free_irq(IRQ, &a);
	free_irq(IRQ, &b);
	ASSERT_EQ(request(&b, IRQF_DISABLED), 0);
	local_irq_disable();
	irq_run_actions(IRQ, desc->action);
	EXPECT_TRUE(b.irqs_were_disabled);
}

TEST_F(irq_line, results_are_ored_and_entropy_follows_handled_actions)
{
	probe a, b;
	a.answer = IRQ_NONE;
	b.answer = IRQ_HANDLED;
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE | IRQF_ENTROPY), 0);
	ASSERT_EQ(request(&b, IRQF_SHARED_LINE), 0);
	local_irq_disable();
	EXPECT_EQ(irq_run_actions(IRQ, desc->action), IRQ_HANDLED);
	EXPECT_EQ(fake_entropy_events, 0); // only a's flags ask, and a did not handle it
	b.answer = IRQ_NONE;
	a.answer = IRQ_HANDLED;
	// Now the action that carries IRQF_ENTROPY is the one that handles the interrupt, so exactly
	// one event is added.
	irq_run_actions(IRQ, desc->action);
	EXPECT_EQ(fake_entropy_events, 1);
	local_irq_enable();
}

// The handler asks for a thread that the request did not supply. The result is turned into
// IRQ_HANDLED, and three runs leave a single warning.
TEST_F(irq_line, wake_thread_without_a_thread_warns_once_and_counts_as_handled)
{
	probe p;
	p.answer = IRQ_WAKE_THREAD;
	ASSERT_EQ(request(&p), 0);
	local_irq_disable();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(irq_run_actions(IRQ, desc->action), IRQ_HANDLED);
	local_irq_enable();
	const char *msg = "IRQ 40 device dev returned IRQ_WAKE_THREAD but no thread function available.";
	const char *first = std::strstr(fake_printk_log, msg);
	ASSERT_NE(first, nullptr);
	// Searching from one character past the first match would find a second copy of the message.
	EXPECT_EQ(std::strstr(first + 1, msg), nullptr);
}

TEST_F(irq_line, one_shot_defers_the_primary_handler_and_keeps_its_bit)
{
	probe a, b;
	ASSERT_EQ(request(&a, IRQF_SHARED_LINE | IRQF_ONE_SHOT, probe_thread), 0);
	ASSERT_EQ(request(&b, IRQF_SHARED_LINE | IRQF_ONE_SHOT, probe_thread), 0);
	flow(handle_level_irq);
	fire();
	EXPECT_EQ(a.calls + b.calls, 0);
	// Each action owns one bit, 1 for a and 2 for b, and both are set because both threads were
	// asked to run: 1 | 2 = 3.
	EXPECT_EQ(desc->forced_mask, 3u);
	// fire() only wakes the threads, so a's has to be run by hand; a is the first action on the
	// line.
	fake_kthread_run(desc->action->thread);
	EXPECT_EQ(a.thread_calls, 1);
	EXPECT_EQ(desc->forced_mask, 3u); // cleared only when a thread exits
	// Freeing a ends its thread, which drops its bit: 3 & ~1 = 2.
	free_irq(IRQ, &a);
	EXPECT_EQ(desc->forced_mask, 2u);
}

TEST_F(irq_line, unexpected_interrupts_are_counted_and_reported)
{
	// Gives the status dump a second bit to name beside IRQ_DISABLED, which the unrequested line
	// already has.
	desc->status |= IRQ_LEVEL;
	u32 before = kstat_irqs_cpu(IRQ, 0);
	irq_flow_bad(IRQ, desc);
	EXPECT_EQ(kstat_irqs_cpu(IRQ, 0), before + 1);
	EXPECT_TRUE(printed("irq 40, desc: "));
	EXPECT_TRUE(printed("     IRQ_LEVEL set\n"));
	EXPECT_TRUE(printed("  IRQ_DISABLED set\n"));
	EXPECT_TRUE(printed("<2>unexpected IRQ trap at vector 28\n"));
	fake_printk_clear();
	// Reports the trap but does not count it, so the counter stays at before + 1.
	irq_ack_bad(IRQ);
	EXPECT_EQ(kstat_irqs_cpu(IRQ, 0), before + 1);
	EXPECT_TRUE(printed("unexpected IRQ trap at vector 28\n"));
}

TEST_F(irq_line, recycling_a_line)
{
	probe p;
	// Only its address is used, as a recognisable pointer.
	int data;
	set_irq_chip_data(IRQ, &data);
	set_irq_data(IRQ, &data);
	// This variant preserves chip_data alone of the two pointers; the handler data and the chip
	// are still reset.
	irq_dynamic_init_keep(IRQ);
	EXPECT_EQ(desc->chip_data, &data);
	EXPECT_EQ(desc->handler_data, nullptr);
	EXPECT_EQ(desc->chip, &irq_chip_none);
	irq_dynamic_init(IRQ);
	EXPECT_EQ(desc->chip_data, nullptr);

	set_irq_chip(IRQ, &chip);
	ASSERT_EQ(request(&p), 0);
	unsigned warns = host_warn_count;
	// With an action still installed the cleanup refuses, logs and warns, and leaves the chip in
	// place. After free_irq the same call succeeds.
	irq_dynamic_cleanup(IRQ);
	EXPECT_TRUE(printed("<3>Destroying IRQ40 without calling free_irq\n"));
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(desc->chip, &chip);
	free_irq(IRQ, &p);
	irq_dynamic_cleanup(IRQ);
	EXPECT_EQ(desc->chip, &irq_chip_none);
	EXPECT_EQ(desc->handle_irq, irq_flow_bad);

	// An invalid number is only reported, by both the initialisation and the cleanup.
	irq_dynamic_init(nr_irqs);
	EXPECT_TRUE(printed("<3>Trying to initialize invalid IRQ512\n"));
	irq_dynamic_cleanup(nr_irqs);
	EXPECT_TRUE(printed("<3>Trying to cleanup invalid IRQ512\n"));
}
