// The driver's ports on the real serio bus: kseriod adds and starts them,
// a protocol driver bound to the keyboard port gets its bytes and writes
// through it, and removal stops and frees every port (the sanitizer sees
// any leak or double free).
#include "../i8042/fixture.h"
#include <orvane/slab.h>

namespace {

std::vector<u8> received;
struct serio *bound;

int kbd_connect(struct serio *serio, struct serio_driver *drv)
{
	if (serio_open(serio, drv))
		return -EIO;
	bound = serio;
	return 0;
}
void kbd_disconnect(struct serio *serio)
{
	serio_close(serio);
	bound = nullptr;
}
irqreturn_t kbd_interrupt(struct serio *, unsigned char data, unsigned int)
{
	received.push_back(data);
	return IRQ_HANDLED;
}

const struct serio_device_id kbd_ids[] = {{SERIO_8042_XL, SERIO_ANY, SERIO_ANY, SERIO_ANY}, {0, 0, 0, 0}};

void run_kseriod()
{
	for (int i = 0; i < 64; i++)
		serio_handle_event();
}

class i8042_bus : public i8042_test {
protected:
	void SetUp() override
	{
		static bool booted;
		if (!booted) {
			booted = true;
			ASSERT_EQ(serio_init(), 0);
		}
		i8042_test::SetUp();
		received.clear();
	}
};

} // namespace

TEST_F(i8042_bus, ports_live_on_the_bus_and_go_with_the_driver)
{
	ASSERT_EQ(i8042_init(), 0);
	run_kseriod();
	EXPECT_TRUE(i8042_ports[I8042_KBD_PORT_NO].exists);
	EXPECT_TRUE(i8042_ports[I8042_AUX_PORT_NO].exists);

	struct serio_driver drv{};
	drv.description = "test keyboard";
	drv.id_table = kbd_ids;
	drv.interrupt = kbd_interrupt;
	drv.connect = kbd_connect;
	drv.disconnect = kbd_disconnect;
	drv.driver.name = "testkbd";
	ASSERT_EQ(serio_register_driver(&drv), 0);
	run_kseriod();
	ASSERT_EQ(bound, port(I8042_KBD_PORT_NO));

	m.from_device(0, 0x1c);
	m.from_device(1, 0x08); // no driver on the auxiliary port: nothing for us
	m.deliver();
	EXPECT_EQ(received, (std::vector<u8>{0x1c}));
	EXPECT_EQ(bound->write(bound, 0xf4), 0);
	EXPECT_EQ(m.sent[0], (std::vector<u8>{0xf4}));
	m.deliver();
	EXPECT_EQ(received, (std::vector<u8>{0x1c, 0xfa}));

	// Closing drains the port: the driver stays bound, the port enabled.
	serio_unregister_driver(&drv);
	run_kseriod();
	EXPECT_EQ(bound, nullptr);
	EXPECT_TRUE(m.ctr & I8042_CTR_KBDINT);

	i8042_exit();
	run_kseriod();
	for (int i = 0; i < I8042_NUM_PORTS; i++) {
		EXPECT_EQ(port(i), nullptr) << i;
		EXPECT_FALSE(i8042_ports[i].exists) << i;
	}
	EXPECT_TRUE(m.irqs[I8042_KBD_IRQ].empty());
	EXPECT_TRUE(m.irqs[I8042_AUX_IRQ].empty());
}
