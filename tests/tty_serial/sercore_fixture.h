// The serial core's tests: a fake UART (port methods that record their
// calls over a tiny model: modem inputs, a transmitter that drains the
// ring a byte per poll) under the real serial core, terminal core, flip
// buffers and N_TTY. Lines are opened as files of the driver's device
// numbers, through the terminal core.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/serial_core.h>
#include <orvane/tty.h>
#include "wake_counter.h"

struct fake_uart {
	struct uart_port port {};
	std::vector<std::string> calls;
	unsigned int modem_in = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
	unsigned int mctrl_written = 0;
	int mctrl_writes = 0;
	bool idle = true;
	int idle_polls = 0;         // tx_idle calls
	int idle_polls_at_stop = 0; // tx_idle calls before the last stop_rx
	bool tx_blocked = false;    // the transmitter takes nothing
	int startup_result = 0;
	int request_result = 0;
	unsigned int probe_type = 4;
	int cts_blocked_polls = 0; // poll_cts_blocked says blocked this many times
	int busy_every = 0;        // every busy_every-th transmit step sends nothing
	int tx_steps = 0;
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
// The same with the optional run of transmit steps.
extern const struct uart_port_methods fake_uart_run_methods;

// Pages taken from the page allocator since the test began and not given
// back (the transmit rings).
int pages_outstanding();

// The bytes a driver put into a terminal's flip buffers and not yet
// handed to the discipline, and their flags as digits.
std::string flip_chars(struct tty *tty);
std::string flip_flags(struct tty *tty);

// A driver of two lines ("ttyS", 4, 64) with one fake UART per line.
struct SerialCore : ::testing::Test {
	fake_uart uarts[2];
	struct uart_port *polled[2] = {};
	struct uart_driver drv {};
	struct cred admin {}, user {};
	const struct cred *saved_cred = nullptr;
	size_t pages_before = 0;

	// A file of one line.
	struct line {
		struct inode inode {};
		struct dentry dentry {};
		struct file file {};
		bool opened = false;
		wake_counter writers; // the terminal's writers, while it is open
		struct tty *tty() { return file_tty(&file); }
		struct termios &termios() { return *tty()->termios; }
	};
	std::vector<line *> lines;

	void SetUp() override;
	void TearDown() override;
	void add_ports();
	// A file of ttyS<index>, not opened.
	line *instance(int index);
	// Opens the file through the terminal core; a refused open is
	// released there.
	int open(line *l);
	// The file's last reference goes: the terminal core releases it.
	void close(line *l);
	// The settings the line's next first open starts from.
	struct termios *termios_before_open(int index);
	// Whether the terminal core made the line's device.
	bool has_device(int index);
	// Runs the tasklets (the write wake-ups) queued meanwhile.
	static void run_softirqs();
	void as_admin(bool yes) { current->cred = yes ? &admin : &user; }
	struct uart_port_state *state(int index) { return drv.state + index; }
	const struct tty_driver_methods *ops() { return drv.tty_driver->ops; }
};
