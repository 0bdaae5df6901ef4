// Terminal ports: opens with and without carrier, blocking and not, cut
// short by signals and hang-ups; closes that drop, drain and shut down.
#include "ttyaux_fixture.h"
#include <orvane/jiffies.h>
#include <orvane/timer.h>

namespace {

// Recorder shared by the port methods below. carrier and activate_result are answers a test sets
// beforehand; the other members collect what the port code asked for. It lives outside the
// fixture, so SetUp, and tests that loop over cases, assign port_calls{} to return to no carrier
// and a successful activation.
struct port_calls {
	int carrier = 0;
	int activates = 0, activate_result = 0;
	int shutdowns = 0, drops = 0;
	std::string dtr; // '1' raised, '0' lowered, in order
};
port_calls calls;

int p_carrier(struct tty_port *) { return calls.carrier; }
// Appending a character keeps the order as well as the number of changes, so a raise followed by a
// drop reads "10", and a line that was left alone reads "".
void p_dtr_rts(struct tty_port *, int on) { calls.dtr += on ? '1' : '0'; }
void p_shutdown(struct tty_port *) { calls.shutdowns++; }
void p_drop(struct tty_port *) { calls.drops++; }
int p_activate(struct tty_port *, struct tty *)
{
	calls.activates++;
	return calls.activate_result;
}
// The initialisers are positional and must follow the member order of tty_port_methods. p_shutdown
// and p_drop have the same signature, so swapping them would still compile and only the counts
// would come out wrong.
const struct tty_port_methods port_ops = {p_carrier, p_dtr_rts, p_shutdown, p_drop, p_activate};

struct ttyaux_port : ::testing::Test {
	ttyaux_instance inst;
	// Initialised from inst, so inst has to stay declared before it.
	struct tty *tty = inst.tty;
	struct tty_port port;
	struct file file {};

	void SetUp() override
	{
		ttyaux_reset();
		calls = port_calls{};
		// The fixture object is built anew for each test, but the timer wheel belongs to the
		// process and is set up once, hence the static flag. It is set only after the assertion
		// holds, so a failed set-up is tried again by the next test.
		static bool wheel;
		if (!wheel) {
			ASSERT_EQ(timer_wheel_cpu_callback(nullptr, 3, nullptr), 1);
			wheel = true;
		}
		tty_port_init(&port);
		port.ops = &port_ops;
		// One open of the instance, which makes a close the last one unless a test raises the
		// count.
		tty->count = 1;
	}
	// Replaces the output speed code alone; flags such as CLOCAL and HUPCL keep their values.
	void set_speed(u32 code) { tty->termios->c_cflag = (tty->termios->c_cflag & ~CBAUD) | code; }
	// Lets time pass tick by tick until the sleeper is woken; the ticks it took.
	static long sleep_ticks()
	{
		int woken = fake_wakeups;
		long n = 0;
		// Any wake-up after entry ends the loop. The limit turns a lost wake-up into a wrong tick
		// count instead of a test that hangs.
		while (fake_wakeups == woken && n < 100000) {
			jiffies_64 = jiffies_64 + 1;
			// Both clocks have to move before the timers run; jiffies is the low 32 bits of
			// jiffies_64.
			jiffies = (u32)jiffies_64;
			timer_run_softirq(nullptr);
			n++;
		}
		return n;
	}
};

TEST_F(ttyaux_port, init_sets_the_delays_and_nothing_else)
{
	EXPECT_EQ(port.close_delay, 500u);
	EXPECT_EQ(port.closing_wait, 30000u);
	EXPECT_EQ(port.count, 0);
	EXPECT_EQ(port.flags, 0u);
	EXPECT_EQ(port.tty, nullptr);
	EXPECT_EQ(tty_port_carrier_raised(&port), 0);
	port.ops = nullptr;
	EXPECT_EQ(tty_port_carrier_raised(&port), 1); // no method: always carrier
}

TEST_F(ttyaux_port, a_non_blocking_open_succeeds_at_once_without_carrier)
{
	struct {
		u32 speed;
		const char *dtr;
	} cases[] = {{B9600, "1"}, {B0, ""}};
	for (auto &c : cases) {
		calls = port_calls{};
		// A successful open leaves PORTB_INITIALIZED set, and an initialised port is not activated
		// again. Without a fresh port the second case would count 0 activations.
		tty_port_init(&port);
		port.ops = &port_ops;
		set_speed(c.speed);
		file.f_flags = O_NONBLOCK;
		EXPECT_EQ(tty_port_open(&port, tty, &file), 0);
		// B0 means hang up, so that open succeeds without raising DTR.
		EXPECT_EQ(calls.dtr, c.dtr);
		EXPECT_EQ(calls.activates, 1);
		EXPECT_EQ(port.count, 1);
		EXPECT_EQ(port.tty, tty);
		EXPECT_TRUE(test_bit(PORTB_INITIALIZED, &port.flags));
		EXPECT_TRUE(test_bit(PORTB_NORMAL_ACTIVE, &port.flags));
		EXPECT_EQ(fake_schedules, 0);
		// Detaching gives back the reference the port holds on the instance; the check after the
		// loop relies on it to find the count at 1 again.
		tty_port_tty_set(&port, nullptr);
	}
	EXPECT_EQ(atomic_read(&tty->kref.refcount), 1);
}

TEST_F(ttyaux_port, a_failed_activation_is_returned_and_retried_at_the_next_open)
{
	calls.activate_result = -EIO;
	file.f_flags = O_NONBLOCK;
	EXPECT_EQ(tty_port_open(&port, tty, &file), -EIO);
	// The flag staying clear is what makes the next open call activate again, for two calls in
	// all.
	EXPECT_FALSE(test_bit(PORTB_INITIALIZED, &port.flags));
	calls.activate_result = 0;
	EXPECT_EQ(tty_port_open(&port, tty, &file), 0);
	EXPECT_EQ(calls.activates, 2);
	tty_port_tty_set(&port, nullptr);
}

TEST_F(ttyaux_port, a_blocking_open_waits_for_carrier_unless_clocal)
{
	// CLOCAL tells the line to ignore modem control, so this blocking open does not sleep although
	// carrier is 0.
	tty->termios->c_cflag |= CLOCAL;
	EXPECT_EQ(tty_port_open(&port, tty, &file), 0);
	EXPECT_EQ(fake_schedules, 0);
	EXPECT_EQ(port.count, 1);

	tty->termios->c_cflag &= ~CLOCAL;
	calls.dtr.clear();
	// Plays the rest of the system while the open sleeps. Carrier is raised before the wake-up,
	// because the woken open looks at it again and would go back to sleep without it.
	fake_schedule_hook = [&] {
		EXPECT_EQ(port.blocked_open, 1);
		EXPECT_EQ(port.count, 1); // the sleeper is not counted meanwhile
		calls.carrier = 1;
		wake_up_interruptible(&port.open_wait);
	};
	EXPECT_EQ(tty_port_open(&port, tty, &file), 0);
	EXPECT_EQ(fake_schedules, 1);
	// The first open plus the sleeper, which is counted again once its wait is over.
	EXPECT_EQ(port.count, 2);
	EXPECT_EQ(port.blocked_open, 0);
	EXPECT_EQ(calls.dtr, "11"); // raised on each pass of the wait
	// The one activation dates from the first open; the second found the port initialised.
	EXPECT_EQ(calls.activates, 1);
	tty_port_tty_set(&port, nullptr);
}

TEST_F(ttyaux_port, a_blocked_open_is_cut_short_by_a_signal_or_a_hang_up)
{
	// A signal ends the wait with -ERESTARTSYS. A hang-up gives the same result unless
	// PORTB_HUP_NOTIFY is set, which turns it into -EAGAIN so that the caller hears of it.
	struct {
		bool hang_up, hup_notify;
		int result;
	} cases[] = {{false, false, -ERESTARTSYS}, {true, false, -ERESTARTSYS}, {true, true, -EAGAIN}};
	for (auto &c : cases) {
		calls = port_calls{};
		tty_port_init(&port);
		port.ops = &port_ops;
		if (c.hup_notify)
			set_bit(PORTB_HUP_NOTIFY, &port.flags);
		fake_sched_reset();
		// The first case leaves a signal pending; the hang-up cases must not see it, or the signal
		// could end their wait.
		fake_time_signal_pending = 0;
		fake_schedule_hook = [&] {
			if (c.hang_up)
				tty_port_hangup(&port);
			else
				fake_time_signal_pending = 1;
		};
		EXPECT_EQ(tty_port_open(&port, tty, &file), c.result);
		EXPECT_EQ(port.blocked_open, 0);
		EXPECT_FALSE(test_bit(PORTB_NORMAL_ACTIVE, &port.flags));
		// A signal ends only the waiting open and leaves the line up; the hang-up shuts it down.
		EXPECT_EQ(calls.shutdowns, c.hang_up ? 1 : 0);
		// A hang-up reset the count; the sleeper's open counts again.
		EXPECT_EQ(port.count, 1);
		tty_port_tty_set(&port, nullptr);
	}
	fake_time_signal_pending = 0;
}

TEST_F(ttyaux_port, an_open_during_a_close_waits_for_it_then_retries)
{
	// tty_port_block_til_ready is called directly here, so the flags a running close would show
	// are set by hand.
	set_bit(PORTB_CLOSING, &port.flags);
	set_bit(PORTB_INITIALIZED, &port.flags);
	fake_schedule_hook = [&] {
		clear_bit(PORTB_CLOSING, &port.flags);
		wake_up_interruptible(&port.close_wait);
	};
	// The open does not go on once the close is over: it returns -ERESTARTSYS so that the whole
	// call starts afresh on the closed port.
	EXPECT_EQ(tty_port_block_til_ready(&port, tty, &file), -ERESTARTSYS);
	EXPECT_EQ(fake_schedules, 1);
	set_bit(PORTB_HUP_NOTIFY, &port.flags);
	file.f_op = &hung_up_tty_fops; // a hung-up file does not wait for anything
	EXPECT_EQ(tty_port_block_til_ready(&port, tty, &file), -EAGAIN);
	EXPECT_EQ(fake_schedules, 1);
	file.f_op = nullptr;

	set_bit(TTY_IO_ERROR, &tty->flags); // a line in error opens at once
	// Carrier is still 0 and the file is a blocking one, so the error flag alone lets this open
	// through.
	EXPECT_EQ(tty_port_block_til_ready(&port, tty, &file), 0);
	EXPECT_TRUE(test_bit(PORTB_NORMAL_ACTIVE, &port.flags));
}

TEST_F(ttyaux_port, only_the_last_close_shuts_the_line_down)
{
	file.f_flags = O_NONBLOCK;
	ASSERT_EQ(tty_port_open(&port, tty, &file), 0);
	ASSERT_EQ(tty_port_open(&port, tty, &file), 0);
	// Nothing here keeps the instance's own count, so it is set to match the two opens; a mismatch
	// would take the repair path instead.
	tty->count = 2;
	// 0 tells the caller to stop there, because another open is left: port.count goes from 2 to 1
	// and the line stays up.
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 0);
	// drop is called for a close that leaves other opens behind. The last close goes to shutdown
	// instead, so this count is still 1 at the end of the test.
	EXPECT_EQ(calls.drops, 1);
	EXPECT_EQ(port.count, 1);
	EXPECT_EQ(calls.shutdowns, 0);

	tty->count = 1;
	calls.dtr.clear();
	tty_port_close(&port, tty, &file);
	EXPECT_EQ(calls.shutdowns, 1);
	EXPECT_EQ(calls.dtr, "0"); // HUPCL
	EXPECT_EQ(ttyaux_rec.ld_flushes, 1); // the input goes at the last close
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 1);
	// The default closing_wait from tty_port_init, handed on as the limit of the drain.
	EXPECT_EQ(ttyaux_rec.wait_until_sent_timeout, 30000);
	EXPECT_EQ(port.count, 0);
	EXPECT_EQ(port.tty, nullptr);
	EXPECT_EQ(port.flags, 0u);
	EXPECT_FALSE(tty->closing);
	EXPECT_EQ(atomic_read(&tty->kref.refcount), 1);

	// A close of a hung-up file does nothing.
	file.f_op = &hung_up_tty_fops;
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 0);
	EXPECT_EQ(calls.drops, 1);
}

TEST_F(ttyaux_port, inconsistent_counts_are_repaired_with_a_warning)
{
	// The instance's count wins: 1 against 3 means the last close, so the port's count is brought
	// to 1 and then lowered to 0.
	port.count = 3; // the instance says this is the last close
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
	EXPECT_EQ(port.count, 0);
	EXPECT_STREQ(fake_printk_last, "<4>tty_port_close_start: tty->count = 1 port count = 3.\n");
	tty_port_close_end(&port, tty);

	tty->count = 2;
	port.count = 0;
	// With two opens of the instance the first repair does not apply. The port's count drops from
	// 0 to -1, is reported and set back to 0, and is then treated as a last close.
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
	EXPECT_EQ(port.count, 0);
	EXPECT_STREQ(fake_printk_last, "<4>tty_port_close_start: count = -1\n");
	tty_port_close_end(&port, tty);
}

TEST_F(ttyaux_port, the_close_drains_unless_told_not_to)
{
	set_bit(PORTB_INITIALIZED, &port.flags);
	port.count = 1;
	port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 0);
	// Stays set between close_start and close_end, which is why a start that returned 1 is paired
	// with an end.
	EXPECT_TRUE(tty->closing);
	tty_port_close_end(&port, tty);

	// A flow-stopped line has its output thrown away instead of waiting.
	port.count = 1;
	port.closing_wait = 5;
	tty->flow_stopped = 1;
	ttyaux_rec.chars_in_buffer = 10;
	// The driver goes on reporting 10 characters, so only the timeout can end the wait; ticks must
	// pass here for its 5 to run out.
	fake_schedule_hook = [] { sleep_ticks(); };
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
	EXPECT_EQ(ttyaux_rec.drv_flushes, 1);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_calls, 1);
	EXPECT_EQ(ttyaux_rec.wait_until_sent_timeout, 5);
	tty_port_close_end(&port, tty);
}

TEST_F(ttyaux_port, the_drain_delay_scales_with_the_speed)
{
	// At 9600 a drain of 1 gives 10000 / 9600 = 1, which is raised to 100. A drain of 200 gives
	// 2000000 / 9600 = 208.3, cut to 208 by integer division.
	struct {
		u32 code;
		int drain;
		long ticks;
	} cases[] = {
		{B9600, 1, 100},   // the minimum
		{B9600, 200, 208}, // 200 * 10000 / 9600
		{B1200, 1, 2000},  // slow lines get two seconds
	};
	for (auto &c : cases) {
		port.count = 1;
		// Skips the wait for output, so the ticks measured are those of the drain delay alone.
		port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
		port.drain_delay = c.drain;
		set_speed(c.code);
		// Tells a close that never slept from one that slept for no ticks.
		long slept = -1;
		fake_schedule_hook = [&] { slept = sleep_ticks(); };
		EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
		EXPECT_EQ(slept, c.ticks) << c.code << " " << c.drain;
		tty_port_close_end(&port, tty);
	}
}

TEST_F(ttyaux_port, blocked_opens_are_woken_after_the_close_delay)
{
	port.count = 1;
	// Stands for an open asleep on the port; it gives close_end a reason to hold back for
	// close_delay, 500 by default.
	port.blocked_open = 1;
	port.closing_wait = TTY_PORT_CLOSING_WAIT_NONE;
	EXPECT_EQ(tty_port_close_start(&port, tty, &file), 1);
	long slept = 0;
	// Installed after close_start so that only close_end is timed, and summed in case it sleeps
	// more than once. The range allows for a tick or two of rounding in the timeout.
	fake_schedule_hook = [&] { slept += sleep_ticks(); };
	tty_port_close_end(&port, tty);
	EXPECT_GE(slept, 500);
	EXPECT_LE(slept, 502);
	EXPECT_FALSE(test_bit(PORTB_CLOSING, &port.flags));
}

TEST_F(ttyaux_port, the_transmit_buffer_is_one_page_allocated_once)
{
	EXPECT_EQ(tty_port_alloc_xmit_buf(&port), 0);
	unsigned char *buf = port.xmit_buf;
	ASSERT_NE(buf, nullptr);
	// Touches the last byte of a 4096-byte page, to show that the whole page is there.
	buf[4095] = 1;
	EXPECT_EQ(tty_port_alloc_xmit_buf(&port), 0);
	EXPECT_EQ(port.xmit_buf, buf);
	tty_port_free_xmit_buf(&port);
	// An existing buffer is kept by the allocation, so a pointer left behind here would be handed
	// out again after the free.
	EXPECT_EQ(port.xmit_buf, nullptr);
}

TEST_F(ttyaux_port, the_attached_instance_is_referenced)
{
	tty_port_tty_set(&port, tty);
	// One reference from creation and one held by the port. tty_port_tty_get adds a third for its
	// caller, which must put it back; the hang-up then drops the port's own, leaving 1.
	EXPECT_EQ(atomic_read(&tty->kref.refcount), 2);
	struct tty *got = tty_port_tty_get(&port);
	EXPECT_EQ(got, tty);
	EXPECT_EQ(atomic_read(&tty->kref.refcount), 3);
	tty_kref_put(got);
	tty_port_hangup(&port);
	EXPECT_EQ(port.tty, nullptr);
	EXPECT_EQ(atomic_read(&tty->kref.refcount), 1);
	EXPECT_EQ(tty_port_tty_get(&port), nullptr);
}

} // namespace
