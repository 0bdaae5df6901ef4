/*
 * Stands between the i8042 driver and its surroundings: interrupt requests, registered ports and
 * received bytes are recorded instead of reaching a kernel. Handlers are kept per line in the
 * current model, whose deliver() is called from the delay and sleep hooks that SetUp() installs,
 * as long as interrupts are on. The model pointer must be set before the driver runs and may be
 * cleared only after it has stopped, because freeing a line looks it up.
 */
#include "fixture.h"
#include "fake_delay.h"
#include "fake_sched.h"
#include <orvane/interrupt.h>
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include <orvane/errno.h>

serio_bus_log serio_log;
int legacy_ioport_answer;

namespace {
// Interrupts are taken wherever the driver waits with them on.
void take_interrupts()
{
	if (i8042_model_current && !irqs_disabled())
		i8042_model_current->deliver();
}
} // namespace

extern "C" {

int __wrap_check_legacy_ioport(unsigned long port) { return port == I8042_DATA_REG ? legacy_ioport_answer : -ENODEV; }

int __wrap_request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread, unsigned long flags,
				const char *name, void *cookie)
{
	i8042_model *m = i8042_model_current;
	EXPECT_EQ(thread, nullptr);
	if (!m || irq >= 16)
		return -EINVAL;
	// A planned failure is used up by one request, so a later request for the same line succeeds.
	if (m->fail_request[irq]) {
		int err = m->fail_request[irq];
		m->fail_request[irq] = 0;
		return err;
	}
	m->irqs[irq].push_back({handler, cookie, name, flags});
	return 0;
}

void __wrap_free_irq(unsigned int irq, void *cookie)
{
	i8042_model *m = i8042_model_current;
	ASSERT_TRUE(m && irq < 16);
	auto &v = m->irqs[irq];
	for (auto it = v.begin(); it != v.end(); ++it)
		if (it->cookie == cookie) {
			v.erase(it);
			return;
		}
	ADD_FAILURE() << "free_irq of a free line " << irq;
}

void __wrap_synchronize_irq(unsigned int irq)
{
	if (i8042_model_current)
		i8042_model_current->synchronized.push_back((int)irq);
}

void __wrap___serio_register_port(struct serio *serio, struct module *) { serio_log.registered.push_back(serio); }

// As the bus does when a port goes: stop it, then free it.
void __wrap_serio_unregister_port(struct serio *serio)
{
	serio_log.unregistered.push_back(serio);
	if (serio->stop)
		serio->stop(serio);
	// The port is gone after this, so the pointers in the unregistered list may be counted or
	// compared but not followed.
	kfree(serio);
}

irqreturn_t __wrap_serio_interrupt(struct serio *serio, unsigned char data, unsigned int flags)
{
	serio_log.bytes.push_back({serio, data, flags});
	return IRQ_HANDLED;
}
}

void i8042_test::SetUp()
{
	i8042_model_current = &m;
	legacy_ioport_answer = 0;
	serio_log.clear();
	fake_printk_clear();
	fake_sched_reset();
	fake_delay_hook = take_interrupts;
	fake_schedule_hook = [] {
		take_interrupts();
		// Each sleep moves the clock on by one tick; without it a wait bounded by jiffies would
		// never run out.
		jiffies = jiffies + 1;
	};
	i8042_noaux = i8042_nomux = i8042_unlock = i8042_reset = i8042_direct = i8042_dumbkbd = false;
	i8042_noloop = i8042_notimeout = i8042_nokbd = i8042_debug = false;
	i8042_blink_frequency = 500;
	local_irq_enable();
}

void i8042_test::TearDown()
{
	if (started)
		stop_driver();
	fake_delay_hook = nullptr;
	fake_schedule_hook = nullptr;
	i8042_model_current = nullptr;
}

int i8042_test::start()
{
	// A test may start the driver several times, and ports left from an earlier start have been
	// freed by its stop.
	serio_log.registered.clear();
	int err = i8042_init();
	if (err)
		return err;
	// Set only on success, so that TearDown() does not remove a driver whose start-up failed.
	started = true;
	for (struct serio *p : serio_log.registered)
		EXPECT_EQ(p->start(p), 0);
	return 0;
}

void i8042_test::stop_driver()
{
	started = false;
	i8042_exit();
}

std::vector<serio_record> i8042_test::bytes_to(struct serio *p) const
{
	std::vector<serio_record> r;
	for (auto &b : serio_log.bytes)
		if (b.port == p)
			r.push_back(b);
	return r;
}
