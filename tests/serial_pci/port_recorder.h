// The 8250 driver's registration calls as these tests see them: each
// registered port is kept (a copy), lines are handed out up to a limit.
#pragma once
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/serial_core.h>

struct port_recorder {
	static inline std::vector<struct uart_port> ports; // by line
	static inline std::vector<bool> in_use;
	static inline unsigned int lines = 2;
	static inline std::vector<std::string> calls; // "unregister 0", "suspend 1", "set_termios", ...
	static void reset(unsigned int nr_lines)
	{
		ports.assign(nr_lines, uart_port{});
		in_use.assign(nr_lines, false);
		lines = nr_lines;
		calls.clear();
	}
};
