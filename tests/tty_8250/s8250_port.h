// A driver port wired to a register model, for the 8250 tests.
#pragma once
#include "s8250_model.h"
#include <orvane/serial_8250.h>
#include <orvane/tty.h>
#include <orvane/tty_buffer.h>
#include "wake_counter.h"
#include <map>
#include <string>

struct s8250_harness {
	uart_model model;
	serial8250_port up = {};
	// A one-line serial driver of the harness's own (the core picks its
	// numbers), whose line record the port serves as a registered port's.
	uart_driver line_driver = {};
	char driver_name[16] = {};
	uart_port_state &state = register_line(line_driver, driver_name);
	unsigned char ring[UART_XMIT_SIZE] = {};
	tty *tt = nullptr;
	wake_counter writers; // the terminal's writers
	tty_buffer *chunk = nullptr;
	termios tios = {};

	explicit s8250_harness(uart_model::kind k = uart_model::K16550A);
	~s8250_harness();
	// Gives the port a terminal instance as the terminal core makes one,
	// whose flip chunk the receive path fills.
	void attach_tty();
	// Whether the received bytes were pushed to the terminal (its delivery
	// is queued, and the flip chunk committed up to what it holds).
	bool pushed() const;
	// The characters and flags the terminal received.
	std::string rx_chars() const;
	std::string rx_flags() const;
	// Runs the tasklets queued meanwhile (the write wake-ups).
	static void run_softirqs();
	static uart_port_state &register_line(uart_driver &d, char *name);
	// A 16550A as the probe leaves it, with the line at cflag and iflag.
	void as_16550a();
	void set_termios(u32 cflag, u32 iflag = 0);
	void queue(const std::string &bytes);
	// Runs the port's service as the interrupt would, with the model's IIR.
	void service();
};
