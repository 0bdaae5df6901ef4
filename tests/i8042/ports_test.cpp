// The running driver: bytes from the lines to the ports, writes to the
// devices, the ports' start, stop and close, commands of other drivers,
// the panic blink and the debug messages.
#include "fixture.h"
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/irqflags.h>
#include <orvane/slab.h>

namespace {

// One byte from the model and what has to come of it at a port: status holds the controller's raw
// status bits, flags the serio flags they turn into.
struct arrival {
	const char *what;
	int port; // model port the byte comes from
	u8 data, status;
	bool notimeout;
	int slot; // where it must arrive
	u8 got;
	unsigned flags;
};

} // namespace

TEST_F(i8042_test, bytes_reach_the_port_of_their_side_with_their_flags)
{
	ASSERT_EQ(start(), 0);
	const arrival cases[] = {
		{"keyboard byte", 0, 0x1c, 0, false, I8042_KBD_PORT_NO, 0x1c, 0},
		{"keyboard parity error", 0, 0x1c, I8042_STR_PARITY, false, I8042_KBD_PORT_NO, 0x1c, SERIO_PARITY},
		{"aux byte", 1, 0x08, 0, false, I8042_AUX_PORT_NO, 0x08, 0},
		{"aux timeout", 1, 0xfe, I8042_STR_TIMEOUT, false, I8042_AUX_PORT_NO, 0xfe, SERIO_TIMEOUT},
		{"both", 1, 0x00, I8042_STR_TIMEOUT | I8042_STR_PARITY, false, I8042_AUX_PORT_NO, 0x00,
		 SERIO_TIMEOUT | SERIO_PARITY},
		{"i8042.notimeout", 0, 0x2a, I8042_STR_TIMEOUT, true, I8042_KBD_PORT_NO, 0x2a, 0},
	};
	for (const auto &c : cases) {
		serio_log.bytes.clear();
		// The option is changed on the running driver, which therefore has to look at it for each
		// byte. In the last case the timeout status then gives no flag.
		i8042_notimeout = c.notimeout;
		m.from_device(c.port, c.data, c.status);
		EXPECT_EQ(m.deliver(), 1u) << c.what;
		ASSERT_EQ(serio_log.bytes.size(), 1u) << c.what;
		EXPECT_EQ(serio_log.bytes[0].port, port(c.slot)) << c.what;
		EXPECT_EQ(serio_log.bytes[0].data, c.got) << c.what;
		EXPECT_EQ(serio_log.bytes[0].flags, c.flags) << c.what;
	}
}

TEST_F(i8042_test, a_line_without_data_is_not_ours)
{
	i8042_debug = true;
	ASSERT_EQ(start(), 0);
	fake_printk_clear();
	// The handler is called directly with nothing to read, as happens on a shared line when
	// another device raised the interrupt. It must answer that the interrupt is not its own.
	EXPECT_EQ(i8042_interrupt(1, i8042_platform_device), IRQ_NONE);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: Interrupt 1, without any data ["));
	// The close's own run says nothing.
	fake_printk_clear();
	EXPECT_EQ(i8042_interrupt(0, nullptr), IRQ_NONE);
	EXPECT_EQ(fake_printk_len, 0u);
}

TEST_F(i8042_test, a_stopped_port_gets_nothing_and_its_slot_is_cleared)
{
	ASSERT_EQ(start(), 0);
	struct serio *kbd = port(I8042_KBD_PORT_NO);
	kbd->stop(kbd);
	// The stop waits for both lines, the auxiliary one first, so that a handler still running on
	// either is through with the port before the port may be freed.
	EXPECT_EQ(m.synchronized, (std::vector<int>{I8042_AUX_IRQ, I8042_KBD_IRQ}));
	EXPECT_EQ(port(I8042_KBD_PORT_NO), nullptr);
	EXPECT_FALSE(i8042_check_port_owner(kbd));
	m.from_device(0, 0x1c);
	EXPECT_EQ(m.deliver(), 1u);
	EXPECT_TRUE(m.out.empty()) << "read and dropped";
	EXPECT_TRUE(serio_log.bytes.empty());
	// The slot no longer points to this port, so the driver's removal in TearDown() cannot reach
	// it and the test has to free it.
	kfree(kbd);
}

TEST_F(i8042_test, multiplexed_bytes_and_errors)
{
	m.mux_version = 0x11;
	ASSERT_EQ(start(), 0);
	// Puts a multiplexer error straight into the output buffer. The port number goes into the top
	// two status bits, so port 3 adds 0xc0.
	auto mux_err = [&](u8 data, u8 status_port) {
		m.out.push_back({data, (u8)(I8042_STR_AUXDATA | I8042_STR_MUXERR | (status_port << 6))});
		m.deliver();
	};
	struct step {
		const char *what;
		u32 after; // ms since the last multiplexed byte
		bool error;
		int from; // multiplexed port of the status
		u8 data;
		int slot;
		u8 got;
		unsigned flags;
	};
	// The steps depend on their order, since the driver remembers which multiplexed port sent last
	// and when. An error 50 ms after a byte from port 2 is therefore taken as data of port 2,
	// though its status names port 0; after 200 ms the status is believed again and port 1 gets a
	// timeout.
	const step steps[] = {
		{"error before any multiplexed byte: timeout", 0, true, 1, 0x42, I8042_MUX_PORT_NO + 1, 0xfe, SERIO_TIMEOUT},
		{"a byte from port 2", 1000, false, 2, 0x08, I8042_MUX_PORT_NO + 2, 0x08, 0},
		{"error 50 ms later: same port", 50, true, 0, 0x42, I8042_MUX_PORT_NO + 2, 0x42, 0},
		{"error 200 ms later: timeout", 200, true, 1, 0x42, I8042_MUX_PORT_NO + 1, 0xfe, SERIO_TIMEOUT},
		{"0xfd", 10, true, 3, 0xfd, I8042_MUX_PORT_NO + 3, 0xfe, SERIO_TIMEOUT},
		{"0xff", 10, true, 0, 0xff, I8042_MUX_PORT_NO + 0, 0xfe, SERIO_PARITY},
		{"the keyboard beside them", 10, false, -1, 0x1c, I8042_KBD_PORT_NO, 0x1c, 0},
	};
	for (const auto &s : steps) {
		serio_log.bytes.clear();
		// One tick counts as one millisecond here, so the step's time is added as it is.
		jiffies = jiffies + s.after;
		// A negative port means the keyboard, which is model port 0. The multiplexed ports begin
		// at model port 2, so port 2 of the status is model port 4.
		if (s.from < 0)
			m.from_device(0, s.data);
		else if (s.error)
			mux_err(s.data, (u8)s.from);
		else
			m.from_device(2 + s.from, s.data);
		// An error step has already been delivered inside mux_err(), and this second run must add
		// nothing to its one byte.
		m.deliver();
		ASSERT_EQ(serio_log.bytes.size(), 1u) << s.what;
		EXPECT_EQ(serio_log.bytes[0].port, port(s.slot)) << s.what;
		EXPECT_EQ(serio_log.bytes[0].data, s.got) << s.what;
		EXPECT_EQ(serio_log.bytes[0].flags, s.flags) << s.what;
	}
}

TEST_F(i8042_test, writes_reach_the_devices)
{
	ASSERT_EQ(start(), 0);
	struct serio *kbd = port(I8042_KBD_PORT_NO), *aux = port(I8042_AUX_PORT_NO);
	EXPECT_EQ(kbd->write(kbd, 0xed), 0);
	EXPECT_EQ(aux->write(aux, 0xf4), 0);
	EXPECT_EQ(m.sent[0], (std::vector<u8>{0xed}));
	EXPECT_EQ(m.sent[1], (std::vector<u8>{0xf4}));
	// Each device's acknowledgement comes back on its own port.
	m.deliver();
	ASSERT_EQ(serio_log.bytes.size(), 2u);
	EXPECT_EQ(serio_log.bytes[0].port, kbd);
	EXPECT_EQ(serio_log.bytes[1].port, aux);

	// A controller that stops taking bytes: the write fails after its
	// bounded wait.
	m.ibf_stuck_after = 1; // the command byte and its parameter
	// An auxiliary write is two bytes, a command and the data, with a wait before each. The
	// command passes and the data byte is still taken but stays in the buffer, so this write
	// succeeds and the following ones find the controller busy.
	EXPECT_EQ(aux->write(aux, 0xf5), 0) << "the last bytes taken";
	EXPECT_EQ(kbd->write(kbd, 0xf4), -1);
	EXPECT_EQ(aux->write(aux, 0xf4), -1);
}

TEST_F(i8042_test, a_slow_controller_is_waited_for)
{
	// Set before the start, so the probe has to wait for the controller as well; the two
	// registered ports show that it did not give up on either side.
	m.busy_polls = 30;
	ASSERT_EQ(start(), 0);
	EXPECT_EQ(serio_log.registered.size(), 2u);
	struct serio *kbd = port(I8042_KBD_PORT_NO);
	EXPECT_EQ(kbd->write(kbd, 0xf2), 0);
	EXPECT_EQ(m.sent[0].back(), 0xf2);
}

TEST_F(i8042_test, multiplexed_writes_carry_their_port)
{
	m.mux_version = 0x12;
	ASSERT_EQ(start(), 0);
	for (int n = 0; n < 4; n++) {
		struct serio *p = port(I8042_MUX_PORT_NO + n);
		// Each port gets a different byte, 0xe0 to 0xe3, so a write that went to the wrong device
		// would show in that device's list.
		EXPECT_EQ(p->write(p, (u8)(0xe0 + n)), 0);
		EXPECT_EQ(m.sent[2 + n], (std::vector<u8>{(u8)(0xe0 + n)})) << n;
	}
	m.deliver();
	ASSERT_EQ(serio_log.bytes.size(), 4u);
	for (int n = 0; n < 4; n++)
		EXPECT_EQ(serio_log.bytes[n].port, port(I8042_MUX_PORT_NO + n)) << n;
}

TEST_F(i8042_test, closing_a_port_drains_it_and_leaves_it_enabled)
{
	ASSERT_EQ(start(), 0);
	struct serio *kbd = port(I8042_KBD_PORT_NO), *aux = port(I8042_AUX_PORT_NO);
	for (struct serio *p : {kbd, aux}) {
		serio_log.bytes.clear();
		m.log.clear();
		// A byte waits that no interrupt delivered.
		m.out.push_back({0x55, (u8)(p == aux ? I8042_STR_AUXDATA : 0)});
		// With interrupts off, no delivery can take the waiting byte first, so it reaches the port
		// only if the close itself reads the buffer.
		local_irq_disable();
		p->close(p);
		local_irq_enable();
		u8 bits = p == aux ? I8042_CTR_AUXINT : I8042_CTR_KBDINT;
		u8 dis = p == aux ? I8042_CTR_AUXDIS : I8042_CTR_KBDDIS;
		// The close writes CTR twice, each time as a command and a parameter: first with the
		// port's interrupt off, then with it on again.
		ASSERT_EQ(m.log.size(), 4u);
		// CTR is 0x47 while both ports run. Without the auxiliary interrupt bit 0x02 it is 0x45,
		// without the keyboard's 0x01 it is 0x46.
		EXPECT_EQ(m.log[1], "param 60 " + std::string(p == aux ? "45" : "46")) << "its interrupt off";
		EXPECT_TRUE(m.ctr & bits);
		EXPECT_FALSE(m.ctr & dis);
		ASSERT_EQ(serio_log.bytes.size(), 1u);
		EXPECT_EQ(serio_log.bytes[0].port, p);
		EXPECT_EQ(serio_log.bytes[0].data, 0x55);
	}
	// A controller that takes no more CTR writes: both are reported.
	fake_printk_clear();
	m.ibf_stuck_after = 0;
	kbd->close(kbd);
	EXPECT_TRUE(printed("<4>i8042: Can't write CTR while closing KBD port.\n"));
	EXPECT_TRUE(printed("<3>i8042: Can't reactivate KBD port.\n"));
}

TEST_F(i8042_test, commands_of_other_drivers)
{
	ASSERT_EQ(start(), 0);
	unsigned char b[2] = {0x5a, 0};
	EXPECT_EQ(i8042_command(b, I8042_CMD_AUX_LOOP), 0);
	// The same buffer carries the parameter out and the result back, so this is the echo written
	// over the byte that was sent.
	EXPECT_EQ(b[0], 0x5a);
	EXPECT_EQ(i8042_command(b, I8042_CMD_CTL_RCTR), 0);
	EXPECT_EQ(b[0], m.ctr);

	i8042_noloop = true;
	m.log.clear();
	unsigned status_reads = m.status_reads;
	EXPECT_EQ(i8042_command(b, I8042_CMD_AUX_LOOP), -1);
	EXPECT_TRUE(m.log.empty());
	EXPECT_EQ(m.status_reads, status_reads) << "refused before touching the controller";
	// The mask clears the digit that counts result bytes. The command still sends its parameter
	// but returns without waiting for the echo, which stays in the output buffer for the delivery
	// below.
	EXPECT_EQ(i8042_command(b, I8042_CMD_AUX_LOOP & 0xf0ff), 0) << "only the waiting loop-back is refused";
	i8042_noloop = false;
	m.deliver();
	ASSERT_EQ(serio_log.bytes.size(), 1u);
	EXPECT_EQ(serio_log.bytes[0].port, port(I8042_AUX_PORT_NO)) << "the echo arrives as the device's";

	// A result that never comes ends after the bounded wait.
	m.lost_result = 0x20;
	i8042_debug = true;
	fake_printk_clear();
	EXPECT_EQ(i8042_command(b, I8042_CMD_CTL_RCTR), -1);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042:      -- i8042 (timeout) ["));

	i8042_lock_chip();
	EXPECT_TRUE(mutex_is_locked(&i8042_mutex));
	i8042_unlock_chip();
	EXPECT_FALSE(mutex_is_locked(&i8042_mutex));
}

TEST_F(i8042_test, debug_messages_carry_the_path_and_the_time)
{
	u32 t0 = jiffies;
	ASSERT_EQ(start(), 0);
	// Messages are switched on only after the start-up, so the time they count from has to be
	// recorded even while they are off.
	i8042_debug = true;
	jiffies = t0 + 1234; // the start-up's wait took some
	fake_printk_clear();
	unsigned char b;
	ASSERT_EQ(i8042_command(&b, I8042_CMD_CTL_RCTR), 0);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: 20 -> i8042 (command) [1234]\n"));
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: 47 <- i8042 (return) [1234]\n"));
	struct serio *kbd = port(I8042_KBD_PORT_NO);
	ASSERT_EQ(kbd->write(kbd, 0xf4), 0);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: f4 -> i8042 (kbd-data) [1234]\n"));
	m.from_device(1, 0x08, I8042_STR_PARITY | I8042_STR_TIMEOUT);
	m.out.pop_front(); // the keyboard's acknowledgement
	m.deliver();
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: 08 <- i8042 (interrupt, 1, 12, bad parity, timeout) [1234]\n"));
	i8042_debug = false;
	fake_printk_clear();
	ASSERT_EQ(i8042_command(&b, I8042_CMD_CTL_RCTR), 0);
	EXPECT_EQ(fake_printk_len, 0u);
}

TEST_F(i8042_test, panic_blink_toggles_the_leds_and_swallows_the_acks)
{
	ASSERT_EQ(start(), 0);
	ASSERT_EQ(panic_blink, i8042_panic_blink);
	local_irq_disable(); // as in a panic
	m.log.clear();
	EXPECT_EQ(i8042_panic_blink(0), 0) << "within the first interval";
	EXPECT_EQ(i8042_panic_blink(499), 0);
	EXPECT_TRUE(m.log.empty());
	// The answer counts the delay steps spent, three when the controller takes both bytes at once.
	EXPECT_EQ(i8042_panic_blink(500), 3);
	// 0xed is the keyboard's command to set its LEDs. The 0x05 lights two of them and the 0x00 of
	// the next blink puts them out.
	EXPECT_EQ(m.log, (std::vector<std::string>{"kbd ed", "kbd 05"}));
	// The interval runs from the last blink at 500, so 999 is one short of it and 1000 is due.
	EXPECT_EQ(i8042_panic_blink(999), 0);
	// The keyboard's two acknowledgements do not reach its port (taken
	// here between the blinks); what follows them does.
	local_irq_enable();
	EXPECT_EQ(m.out.size(), 2u);
	m.deliver();
	EXPECT_TRUE(serio_log.bytes.empty());
	local_irq_disable();
	EXPECT_EQ(i8042_panic_blink(1000), 3);
	EXPECT_EQ(m.sent[0], (std::vector<u8>{0xed, 0x05, 0xed, 0x00}));
	local_irq_enable();
	m.deliver();
	EXPECT_TRUE(serio_log.bytes.empty());
	m.from_device(0, 0x1c);
	m.deliver();
	ASSERT_EQ(serio_log.bytes.size(), 1u);
	EXPECT_EQ(serio_log.bytes[0].data, 0x1c);

	// A controller that never takes the byte: ten steps and out.
	local_irq_disable();
	m.ibf_stuck_after = 0;
	m.write_data(0); // the one that sticks
	// Eleven is the first count above the limit of ten. In a panic nothing else can end this wait,
	// so it has to be bounded.
	EXPECT_EQ(i8042_panic_blink(1500), 11);
	i8042_blink_frequency = 0;
	// A frequency of zero turns the blinking off. The controller is still stuck, so an attempt to
	// blink would have answered 11 again.
	EXPECT_EQ(i8042_panic_blink(5000), 0);
	local_irq_enable();
}
