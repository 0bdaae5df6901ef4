// The serial core's tests: a fake UART (port methods that record their
// calls over a tiny model: modem inputs, a transmitter that drains the
// ring a byte per poll) and what the terminal layer around the core
// records for them.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/cred.h>
#include <orvane/fs.h>
#include <orvane/serial_core.h>

struct fake_uart {
	struct uart_port port {};
	std::vector<std::string> calls;
	unsigned int modem_in = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
	unsigned int mctrl_written = 0;
	int mctrl_writes = 0;
	bool idle = true;
	bool tx_blocked = false; // the transmitter takes nothing
	int startup_result = 0;
	int request_result = 0;
	unsigned int probe_type = 4;
	int cts_blocked_polls = 0; // poll_cts_blocked says blocked this many times
	std::string wire;          // bytes the transmitter took from the ring
	std::vector<std::pair<unsigned int, unsigned int>> power; // (new, old)
	struct termios applied {};
	bool applied_with_old = false;
	int applies = 0;

	fake_uart();
	int count(const std::string &call) const;
};

fake_uart *fake_of(struct uart_port *port);
extern const struct uart_port_methods fake_uart_methods;

// What the terminal layer saw.
struct fake_tty_record {
	std::vector<unsigned int> devices;     // registered lines
	std::vector<unsigned int> gone;        // unregistered lines
	int register_result = 0;
	int drivers_registered = 0;
	int drivers_put = 0;
	int wakeups = 0;
	int hangups = 0;
	int vhangups = 0;
	int saks = 0;
	int ldisc_flushes = 0;
	std::vector<long> waits_until_sent;
	std::string flip;       // received characters
	std::string flip_flags; // and their flags
	std::vector<int> sysrq_keys;
	struct file *hung_up_file = nullptr;
};
extern fake_tty_record fake_tty;
void fake_tty_reset();
// Ring pages taken from the page allocator and not yet given back, and
// those given back, since the reset.
int ring_pages_live();
int ring_pages_freed();

// A driver of two lines ("ttyS", 4, 64) with one fake UART per line, and
// terminal instances to open them with.
struct SerialCore : ::testing::Test {
	fake_uart uarts[2];
	struct uart_port *polled[2] = {};
	struct uart_driver drv {};
	struct cred admin {}, user {};
	const struct cred *saved_cred = nullptr;

	struct line {
		struct tty tty {};
		struct termios termios {};
		struct file file {};
	};
	std::vector<line *> lines;

	void SetUp() override;
	void TearDown() override;
	void add_ports();
	// An instance of the line as the terminal core makes one (not opened).
	line *instance(int index);
	int open(line *l);
	// Runs the tasklets (the write wake-ups) queued meanwhile.
	static void run_softirqs();
	void close(line *l);
	void as_admin(bool yes) { current->cred = yes ? &admin : &user; }
	struct uart_port_state *state(int index) { return drv.state + index; }
	const struct tty_driver_methods *ops() { return drv.tty_driver->ops; }
};
