// The probe against controllers that fail in its various steps, and the
// shapes of auxiliary side it finds.
#include "fixture.h"
#include <orvane/ioport.h>
#include <orvane/errno.h>
#include <algorithm>

namespace {

// Counts entries equal to the whole text, so "cmd 20" does not match an entry that merely contains
// it.
unsigned count(const std::vector<std::string> &log, const char *e) { return (unsigned)std::count(log.begin(), log.end(), e); }

} // namespace

TEST_F(i8042_test, self_test_failures)
{
	struct fault {
		const char *what;
		std::function<void(i8042_model &)> set;
		const char *message;
		unsigned times;
	};
	// A wrong answer is tried again, six times in all with a message for each, while a missing
	// answer ends the probe at the first try.
	const fault faults[] = {
		{"wrong answer", [](i8042_model &c) { c.selftest_reply = 0x00; },
		 "<3>i8042: i8042 controller selftest failed. (0x0 != 0x55)\n", 6},
		{"no answer", [](i8042_model &c) { c.lost_result = 0xaa; }, "<3>i8042: i8042 controller self test timeout.\n",
		 1},
	};
	for (const auto &f : faults) {
		// The new model is copied into m instead of replacing it, so i8042_model_current goes on
		// pointing to the model in use.
		m = i8042_model();
		fake_printk_clear();
		f.set(m);
		EXPECT_NE(i8042_init(), 0) << f.what;
		EXPECT_EQ(count_printed(f.message), f.times) << f.what;
		EXPECT_EQ(count(m.log, "cmd aa"), f.times) << f.what;
		// The self test comes before the first CTR read, so a controller that fails it is never
		// asked for its CTR.
		EXPECT_EQ(count(m.log, "cmd 20"), 0u) << f.what;
		EXPECT_TRUE(serio_log.registered.empty());
		EXPECT_EQ(panic_blink, nullptr);
		// Everything was given back: the next start-up finds it free.
		ASSERT_NE(request_region(I8042_DATA_REG, I8042_REGION_SIZE, "probe"), nullptr) << f.what;
		// Taken only to show that it was free; if it were kept, the next round's start-up would
		// find the ports in use.
		release_region(I8042_DATA_REG, I8042_REGION_SIZE);
	}
}

TEST_F(i8042_test, ctr_that_never_reads_the_same_twice)
{
	m.ctr_unstable = true;
	EXPECT_NE(i8042_init(), 0);
	EXPECT_TRUE(printed("<3>i8042: Unable to get stable CTR read.\n"));
	// The probe wants two readings that agree and gives up after ten. Here no two do.
	EXPECT_EQ(count(m.log, "cmd 20"), 10u);
	EXPECT_TRUE(serio_log.registered.empty());
}

TEST_F(i8042_test, ctr_read_and_write_failures)
{
	m.lost_result = 0x20;
	EXPECT_NE(i8042_init(), 0);
	EXPECT_TRUE(printed("<3>i8042: Can't read CTR while initializing i8042.\n"));

	// The write after the self test and the CTR read never gets through.
	m = i8042_model();
	fake_printk_clear();
	// The self test and the CTR read send nothing but command bytes. The count lets them through
	// and leaves the input buffer full by the time the new CTR is to be written.
	m.ibf_stuck_after = 2;
	EXPECT_NE(i8042_init(), 0);
	EXPECT_TRUE(printed("<3>i8042: Can't write CTR while initializing i8042.\n"));
	EXPECT_TRUE(serio_log.registered.empty());
}

TEST_F(i8042_test, key_lock_and_translation)
{
	m.keylock = true;
	m.ctr = 0x05; // untranslated
	ASSERT_EQ(start(), 0);
	EXPECT_TRUE(printed("<4>i8042: Warning: Keylock active.\n"));
	// A CTR of 0x05 lacks the translation bit 0x40. The driver concludes that the keyboard is
	// untranslated and sets the option itself, which also decides the port's type below.
	EXPECT_TRUE(i8042_direct);
	EXPECT_EQ(port(0)->id.type, SERIO_8042);
	// An active key lock is only warned about; overriding it takes i8042_unlock, as the second
	// start shows.
	EXPECT_FALSE(m.ctr & (I8042_CTR_IGNKEYLOCK | I8042_CTR_XLATE));
	stop_driver();

	m = i8042_model();
	m.keylock = true;
	// The first start set this option by itself. Left on, it would switch translation off again
	// and the port would not be of the translated type.
	i8042_direct = false;
	i8042_unlock = true;
	fake_printk_clear();
	ASSERT_EQ(start(), 0);
	EXPECT_FALSE(printed("Keylock"));
	EXPECT_TRUE(m.ctr & I8042_CTR_IGNKEYLOCK);
	EXPECT_EQ(port(0)->id.type, SERIO_8042_XL);

	// "i8042.direct" turns translation off on a translating controller.
	stop_driver();
	m = i8042_model();
	i8042_direct = true;
	ASSERT_EQ(start(), 0);
	EXPECT_FALSE(m.ctr & I8042_CTR_XLATE);
	EXPECT_EQ(port(0)->id.type, SERIO_8042);
}

TEST_F(i8042_test, auxiliary_sides)
{
	// The two booleans are separate because a port can be made without the interrupt test, and the
	// test can be run for a port that is then dropped.
	struct shape {
		const char *what;
		std::function<void(i8042_model &)> set;
		bool aux; // a plain auxiliary port is made
		bool irq_tested; // the interrupt test's loop-back was sent
		const char *message = nullptr; // something the probe prints
	};
	const shape shapes[] = {
		{"working", [](i8042_model &) {}, true, true},
		{"absent: echo from the keyboard side, interface test fails",
		 [](i8042_model &c) {
			 c.has_aux = false;
			 c.aux_test_reply = 0x01;
		 },
		 false, false, "     -- i8042 (auxerr) ["},
		{"no loop-back, interface test 0xfa",
		 [](i8042_model &c) {
			 c.loop_reply = 0x00;
			 // When the loop-back gives no usable echo, the interface test decides. Its answer
			 // 0xfa is accepted, while 0x02 in the next shape rules the port out.
			 c.aux_test_reply = 0xfa;
		 },
		 true, false},
		{"no loop-back, interface test fails",
		 [](i8042_model &c) {
			 c.loop_reply = 0x00;
			 c.aux_test_reply = 0x02;
		 },
		 false, false},
		{"interrupt goes elsewhere", [](i8042_model &c) { c.aux_irq_routed = false; }, false, true},
		{"interface cannot be enabled",
		 [](i8042_model &c) {
			 c.has_aux = false; // 0xa8 leaves the disable bit set
			 // The interface test passes here, so it is the disable bit still set after the enable
			 // command that rules the port out.
			 c.aux_test_reply = 0x00;
		 },
		 false, false},
		{"i8042.noloop", [](i8042_model &) { i8042_noloop = true; }, true, false},
		{"interface that does not switch off", [](i8042_model &c) { c.aux_disable_ignored = true; }, true, true,
		 "<4>Failed to disable AUX port, but continuing anyway... Is this a SiS?\n"
		 "<4>If AUX port is really absent please use the 'i8042.noaux' option.\n"},
	};
	for (const auto &s : shapes) {
		m = i8042_model();
		serio_log.clear();
		fake_printk_clear();
		// A shape's set function may change this option, so it is put back before the function
		// runs and not after.
		i8042_noloop = false;
		// Some of the expected messages are debug messages, which are printed only with this on.
		i8042_debug = true;
		s.set(m);
		// A missing or broken auxiliary side must not fail the start-up: in every shape the
		// keyboard port is still made.
		ASSERT_EQ(start(), 0) << s.what;
		EXPECT_NE(port(I8042_KBD_PORT_NO), nullptr) << s.what;
		EXPECT_EQ(port(I8042_AUX_PORT_NO) != nullptr, s.aux) << s.what;
		EXPECT_EQ(serio_log.registered.size(), s.aux ? 2u : 1u) << s.what;
		EXPECT_EQ(m.irqs[I8042_AUX_IRQ].size(), s.aux ? 1u : 0u) << s.what;
		// 0xa5 is the byte the interrupt test sends through the loop-back, so its count tells
		// whether the probe got as far as that test.
		EXPECT_EQ(count(m.log, "param d3 a5"), s.irq_tested ? 1u : 0u) << s.what;
		EXPECT_EQ(bool(m.ctr & I8042_CTR_AUXINT), s.aux) << s.what;
		if (s.message)
			EXPECT_TRUE(printed(s.message)) << s.what;
		stop_driver();
	}
}

TEST_F(i8042_test, interrupt_test_timeout_is_logged_and_flushed)
{
	m.aux_irq_routed = false;
	i8042_debug = true;
	ASSERT_EQ(start(), 0);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042:      -- i8042 (aux irq test timeout) ["));
	// The echo came but raised no interrupt, so it is still in the output buffer when the wait
	// runs out. It has to be read away, or it would be in front of the next answer.
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: a5 <- i8042 (flush, aux) ["));
	EXPECT_EQ(port(I8042_AUX_PORT_NO), nullptr);
	EXPECT_TRUE(m.irqs[I8042_AUX_IRQ].empty()) << "the test handler is gone";
}

TEST_F(i8042_test, the_interrupt_test_sees_the_echo_on_line_12)
{
	i8042_debug = true;
	ASSERT_EQ(start(), 0);
	EXPECT_TRUE(printed("<7>drivers/input/serio/i8042: a5 <- i8042 (aux_test_irq, aux) ["));
	// The test's handler has read the echo, so nothing is left that could pass for a byte from the
	// mouse.
	EXPECT_TRUE(m.out.empty());
}

TEST_F(i8042_test, multiplexer)
{
	m.mux_version = 0x11;
	ASSERT_EQ(start(), 0);
	EXPECT_TRUE(printed("<6>i8042: Detected active multiplexing controller, rev 1.1.\n"));
	EXPECT_TRUE(i8042_mux_present);
	EXPECT_TRUE(m.mux_mode);
	EXPECT_EQ(port(I8042_AUX_PORT_NO), nullptr);
	// One keyboard port and four multiplexed ones, the keyboard registered first, which is why the
	// loop compares from index 1.
	ASSERT_EQ(serio_log.registered.size(), 5u);
	for (int n = 0; n < 4; n++) {
		struct serio *p = port(I8042_MUX_PORT_NO + n);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p, serio_log.registered[1 + n]) << "slot order";
		EXPECT_EQ(std::string(p->name), "i8042 AUX" + std::to_string(n) + " port");
		// The number in the path is one ahead of the one in the name: AUX0 is serio1.
		EXPECT_EQ(std::string(p->phys), "isa0060/serio" + std::to_string(n + 1));
		// The four ports share one interrupt line and one interrupt bit in CTR. Closing one would
		// switch the interrupt off for the others, so none of them has a close.
		EXPECT_EQ(p->close, nullptr);
		EXPECT_EQ(i8042_ports[I8042_MUX_PORT_NO + n].mux, n);
		EXPECT_EQ(i8042_ports[I8042_MUX_PORT_NO + n].irq, I8042_AUX_IRQ);
		EXPECT_TRUE(m.mux_enabled[n]) << n;
		char line[64];
		std::snprintf(line, sizeof(line), "<6>serio: i8042 AUX%d port at 0x60,0x64 irq 12\n", n);
		EXPECT_TRUE(printed(line));
	}
	EXPECT_TRUE(m.ctr & I8042_CTR_AUXINT);
	EXPECT_FALSE(m.ctr & I8042_CTR_AUXDIS);
	// Removal switches multiplexing off again.
	stop_driver();
	// The stop has to take the controller out of multiplexed mode, or whatever uses it next would
	// meet it in a state it did not ask for.
	EXPECT_FALSE(m.mux_mode);
	EXPECT_EQ(serio_log.unregistered.size(), 5u);
}

TEST_F(i8042_test, multiplexer_refused)
{
	struct shape {
		const char *what;
		int version;
		bool nomux;
	};
	const shape shapes[] = {
		{"version 0xac is firmware emulation", 0xac, false},
		{"i8042.nomux", 0x11, true},
		{"no multiplexer", -1, false},
	};
	for (const auto &s : shapes) {
		m = i8042_model();
		serio_log.clear();
		fake_printk_clear();
		m.mux_version = s.version;
		i8042_nomux = s.nomux;
		ASSERT_EQ(start(), 0) << s.what;
		EXPECT_FALSE(i8042_mux_present) << s.what;
		EXPECT_FALSE(printed("multiplexing")) << s.what;
		// A refused multiplexer is no error: the probe falls back to one plain auxiliary port and
		// leaves the multiplexed slots empty.
		EXPECT_NE(port(I8042_AUX_PORT_NO), nullptr) << s.what;
		EXPECT_EQ(port(I8042_MUX_PORT_NO), nullptr) << s.what;
		stop_driver();
	}
}

TEST_F(i8042_test, options_that_leave_out_a_side)
{
	i8042_noaux = true;
	ASSERT_EQ(start(), 0);
	EXPECT_EQ(serio_log.registered.size(), 1u);
	// 0xd3 is the loop-back command. With the option set the auxiliary side is not even tested.
	EXPECT_EQ(count(m.log, "cmd d3"), 0u);
	stop_driver();

	m = i8042_model();
	serio_log.clear();
	i8042_noaux = false;
	i8042_nokbd = true;
	// This has no keyboard port to act on yet; it takes effect in the last start, where
	// i8042_nokbd is off again.
	i8042_dumbkbd = true;
	ASSERT_EQ(start(), 0);
	ASSERT_EQ(serio_log.registered.size(), 1u);
	EXPECT_EQ(serio_log.registered[0], port(I8042_AUX_PORT_NO));
	EXPECT_TRUE(m.irqs[I8042_KBD_IRQ].empty());
	stop_driver();

	m = i8042_model();
	serio_log.clear();
	i8042_nokbd = false;
	ASSERT_EQ(start(), 0);
	EXPECT_EQ(port(I8042_KBD_PORT_NO)->write, nullptr) << "i8042.dumbkbd";
}

TEST_F(i8042_test, keyboard_failure_undoes_the_probe)
{
	m.fail_request[I8042_KBD_IRQ] = -EBUSY;
	EXPECT_NE(i8042_init(), 0);
	EXPECT_TRUE(serio_log.registered.empty());
	// The auxiliary side is set up before the keyboard, so its line and its port already exist
	// when the keyboard's request fails, and both have to be undone.
	EXPECT_TRUE(m.irqs[I8042_AUX_IRQ].empty()) << "the auxiliary line is freed";
	EXPECT_EQ(port(I8042_AUX_PORT_NO), nullptr);
	EXPECT_EQ(m.ctr, 0x45) << "the controller is reset";
	EXPECT_EQ(panic_blink, nullptr);

	// An auxiliary line that cannot be had leaves the keyboard.
	m = i8042_model();
	// The failure is spent on the interrupt test's request. The later request for the port itself
	// succeeds, so the port can still be made.
	m.fail_request[I8042_AUX_IRQ] = -EBUSY; // the interrupt test's request
	ASSERT_EQ(start(), 0);
	EXPECT_NE(port(I8042_AUX_PORT_NO), nullptr) << "the loop-back worked: taken as usable";
	// Without its handler the test could not see the echo, so the byte is not sent at all.
	EXPECT_EQ(count(m.log, "param d3 a5"), 0u);
}
