// Start-up, probe and removal: what the driver finds of the controller and
// which ports it makes of it.
#include "fixture.h"
#include <orvane/ioport.h>
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/interrupt.h>
#include <orvane/platform_device.h>
#include <algorithm>

namespace {

// Claims the driver's range and gives it straight back, so a true result changes nothing for the
// next check. The claim fails for as long as the driver, or a test, still holds the region.
bool region_free()
{
	struct resource *r = request_region(I8042_DATA_REG, I8042_REGION_SIZE, "probe");
	if (!r)
		return false;
	release_region(I8042_DATA_REG, I8042_REGION_SIZE);
	return true;
}

} // namespace

TEST_F(i8042_test, without_a_declared_controller_nothing_is_touched)
{
	legacy_ioport_answer = -ENODEV;
	EXPECT_EQ(i8042_init(), -ENODEV);
	EXPECT_EQ(m.status_reads + m.data_reads + m.writes, 0u);
	EXPECT_EQ(fake_printk_len, 0u);
	EXPECT_TRUE(region_free());
	EXPECT_EQ(panic_blink, nullptr);
	// Nor do other drivers' commands reach the ports.
	unsigned char b = 0;
	EXPECT_EQ(i8042_command(&b, I8042_CMD_CTL_RCTR), -1);
	EXPECT_EQ(m.status_reads + m.writes, 0u);
}

TEST_F(i8042_test, a_declared_controller_without_a_port_window_is_left_alone)
{
	m.port_window = false;
	EXPECT_EQ(i8042_init(), -ENODEV);
	EXPECT_EQ(m.status_reads + m.data_reads + m.writes, 0u);
	EXPECT_EQ(fake_printk_len, 0u);
	EXPECT_TRUE(region_free());
}

TEST_F(i8042_test, a_claimed_region_is_busy)
{
	// One port is enough: a claim of the whole region must fail when any part of it is taken. The
	// test gives the port back itself, as the failed init never owned it.
	ASSERT_NE(request_region(I8042_DATA_REG, 1, "other"), nullptr);
	EXPECT_EQ(i8042_init(), -EBUSY);
	release_region(I8042_DATA_REG, 1);
	EXPECT_EQ(m.status_reads, 0u);
}

TEST_F(i8042_test, a_buffer_that_never_drains_is_no_controller)
{
	m.dead = true;
	EXPECT_EQ(i8042_init(), -ENODEV);
	EXPECT_TRUE(printed("<3>i8042: No controller found.\n"));
	// Draining is bounded. After 16 reads of the data port the driver gives up, so init ends with
	// an error instead of looping on a buffer that stays full.
	EXPECT_EQ(m.data_reads, 16u);
	EXPECT_TRUE(region_free());
	EXPECT_EQ(panic_blink, nullptr);
}

TEST_F(i8042_test, plain_controller_gets_a_keyboard_and_an_aux_port)
{
	ASSERT_EQ(start(), 0);
	// Fatal, because the next line indexes both entries. Their order matters as well: the keyboard
	// port is registered before the auxiliary one.
	ASSERT_EQ(serio_log.registered.size(), 2u);
	struct serio *kbd = serio_log.registered[0], *aux = serio_log.registered[1];
	EXPECT_EQ(kbd, port(I8042_KBD_PORT_NO));
	EXPECT_EQ(aux, port(I8042_AUX_PORT_NO));
	EXPECT_STREQ(kbd->name, "i8042 KBD port");
	EXPECT_STREQ(kbd->phys, "isa0060/serio0");
	EXPECT_EQ(kbd->id.type, SERIO_8042_XL);
	EXPECT_NE(kbd->write, nullptr);
	EXPECT_NE(kbd->close, nullptr);
	EXPECT_STREQ(aux->name, "i8042 AUX port");
	EXPECT_STREQ(aux->phys, "isa0060/serio1");
	EXPECT_EQ(aux->id.type, SERIO_8042);
	EXPECT_NE(aux->close, nullptr);
	EXPECT_EQ(kbd->dev.parent, &i8042_platform_device->dev);
	EXPECT_EQ(aux->dev.parent, &i8042_platform_device->dev);
	EXPECT_EQ(i8042_ports[I8042_AUX_PORT_NO].mux, -1);
	EXPECT_TRUE(printed("<6>serio: i8042 KBD port at 0x60,0x64 irq 1\n"));
	EXPECT_TRUE(printed("<6>serio: i8042 AUX port at 0x60,0x64 irq 12\n"));
	EXPECT_TRUE(i8042_check_port_owner(kbd));
	EXPECT_TRUE(i8042_check_port_owner(aux));
	struct serio other = {};
	EXPECT_FALSE(i8042_check_port_owner(&other));

	// Both lines shared, named "i8042", the test handler gone.
	for (int irq : {I8042_KBD_IRQ, I8042_AUX_IRQ}) {
		// Fatal, because the checks below index entry 0. A second entry would be a handler that
		// probe left on the line.
		ASSERT_EQ(m.irqs[irq].size(), 1u) << irq;
		EXPECT_EQ(m.irqs[irq][0].handler, i8042_interrupt);
		EXPECT_EQ(m.irqs[irq][0].name, "i8042");
		EXPECT_TRUE(m.irqs[irq][0].flags & IRQF_SHARED_LINE);
	}
	// Self test, the interrupt test's loop-back, both sides enabled,
	// translation kept.
	auto has = [&](const char *e) { return std::find(m.log.begin(), m.log.end(), e) != m.log.end(); };
	EXPECT_TRUE(has("cmd aa"));
	EXPECT_TRUE(has("param d3 a5"));
	// With the 8042's usual bit values this is 0x47: the 0x45 found at probe, plus the auxiliary
	// interrupt bit 0x02.
	EXPECT_EQ(m.ctr, I8042_CTR_XLATE | I8042_CTR_KBDINT | I8042_CTR_AUXINT | 0x04);
	EXPECT_EQ(panic_blink, i8042_panic_blink);
	EXPECT_FALSE(region_free());

	// Shutting down leaves the controller as found, after a self test.
	m.log.clear();
	struct device *dev = &i8042_platform_device->dev;
	// Called through the device's driver, the way the platform's shutdown path reaches it. The
	// ports stay registered here; stop_driver below still has the whole removal to do.
	dev->driver->shutdown(dev);
	EXPECT_EQ(m.ctr, 0x45);
	// The lambda looks at m.log by reference, and the log was cleared above, so this self test is
	// the one from shutdown and not the one from probe.
	EXPECT_TRUE(has("cmd aa"));

	stop_driver();
	EXPECT_EQ(serio_log.unregistered.size(), 2u);
	// The driver must drop its own pointers too, or later code would reach ports that are already
	// unregistered.
	EXPECT_EQ(port(0), nullptr);
	EXPECT_EQ(port(1), nullptr);
	EXPECT_TRUE(m.irqs[I8042_KBD_IRQ].empty());
	EXPECT_TRUE(m.irqs[I8042_AUX_IRQ].empty());
	EXPECT_EQ(m.ctr, 0x45) << "the CTR found at probe is restored";
	EXPECT_TRUE(region_free());
	EXPECT_EQ(panic_blink, nullptr);
}
