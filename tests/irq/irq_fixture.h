// One line on the recording chip, with fresh fakes for every test.
#pragma once
#include <orvane/irq.h>
#include <orvane/interrupt.h>
#include <orvane/hardirq.h>
#include "fake_irq_chip.h"
#include "fake_kthread.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include <string>

extern "C" unsigned host_warn_count;

inline bool printed(const char *text) { return std::strstr(fake_printk_log, text) != nullptr; }

// A handler whose answer and calls a test controls through its cookie.
struct probe {
	irqreturn_t answer = IRQ_HANDLED;
	int calls = 0, thread_calls = 0;
	bool irqs_were_disabled = false;
	std::function<void()> during;
};
inline irqreturn_t probe_handler(int irq, void *cookie)
{
	auto *p = static_cast<probe *>(cookie);
	p->calls++;
	p->irqs_were_disabled = irqs_disabled();
	if (p->during)
		p->during();
	return p->answer;
}
inline irqreturn_t probe_thread(int irq, void *cookie)
{
	static_cast<probe *>(cookie)->thread_calls++;
	return IRQ_HANDLED;
}

class irq_line : public ::testing::Test {
protected:
	static constexpr unsigned IRQ = 40;
	struct irq_chip chip;
	struct irq_desc *desc;

	void SetUp() override
	{
		if (!irq_desc_table)
			irq_desc_boot_init();
		fake_chip_reset();
		fake_kthread_reset();
		fake_sched_reset();
		noirqdebug = 0;
		desc = irq_to_desc_alloc(IRQ, 0);
		ASSERT_NE(desc, nullptr);
		irq_dynamic_init(IRQ);
		fake_irq_chip_init(&chip);
		set_irq_chip(IRQ, &chip);
		fake_printk_clear();
		local_irq_enable();
	}
	void TearDown() override
	{
		local_irq_enable();
		while (desc->action)
			free_irq(IRQ, desc->action->dev_cookie);
		irq_dynamic_init(IRQ);
		fake_kthread_reset();
	}
	// Installs a flow handler and forgets what that said to the chip.
	void flow(irq_flow_handler_t h)
	{
		set_irq_handler(IRQ, h);
		fake_chip.log.clear();
	}
	// Delivers one event as the interrupt entry would.
	void fire()
	{
		local_irq_disable();
		hardirq_enter();
		desc->handle_irq(IRQ, desc);
		hardirq_exit();
		local_irq_enable();
	}
	int request(probe *p, unsigned long flags = 0, irq_handler_t thread = nullptr, const char *name = "dev")
	{
		int ret = request_threaded_irq(IRQ, probe_handler, thread, flags, name, p);
		fake_chip.log.clear();
		return ret;
	}
};
