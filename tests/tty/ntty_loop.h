// A loopback line for the N_TTY tests: a driver whose output is kept, whose
// write room the test sets, and a terminal instance with N_TTY open on it.
// Received bytes are fed straight to the discipline's receive method.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <cstdint>
#include <cstdlib>
#include "kernel_time_names.h"
#include "kheaders_prep.h"
#include <orvane/tty.h>
#include <orvane/tty_ldisc.h>
#include <orvane/tty_buffer.h>
#include <orvane/termios.h>
#include <orvane/pid.h>
#include <asm/host-user.h>
#include <orvane/fs.h>
#include "../../drivers/char/tty_io_internal.h"

// The loopback driver's methods, as the terminal layer called them.
struct ntty_calls {
	int throttle, unthrottle, start, stop, driver_flush, flush_chars;
};
extern ntty_calls ntty_seen;

struct LoopLine {
	struct tty *tty;
	struct tty_driver driver {};
	struct termios termios {}, locked {};
	struct tty_ldisc ld {}; // N_TTY, attached as the core attaches it
	std::string out;
	int room = 4096; // the driver's write room; it takes at most this much
	bool room_shrinks = false; // output uses the room up
	int write_error = 0;       // what write returns instead, when set
	int queued = 0;            // what chars_in_buffer reports
	bool reached_write = false;

	LoopLine();
	~LoopLine();
	// Feeds bytes as received, all with the same flag.
	void rx(const std::string &bytes, char flag = TTY_NORMAL);
	void rx_flags(const std::string &bytes, const std::vector<char> &flags);
	// Bytes the driver received and pushed, waiting in the flip buffers
	// for their delivery.
	void pend(const std::string &bytes);
	// Re-applies the termios as the mode control would, after a change.
	void apply(const std::function<void(struct termios &)> &change);
	std::string take() { std::string s = out; out.clear(); return s; }
};

// A file the hang-up switched to the hung-up operations, or back.
inline void ntty_hang_up(struct file *f, bool hung) { f->f_op = hung ? &hung_up_tty_fops : nullptr; }

// The standard settings a line starts with.
struct termios ntty_std_termios();

// A user buffer at the start of the simulated user space.
inline unsigned char *ntty_user_buf(size_t len = 3 * HOST_USER_PAGE)
{
	return (unsigned char *)host_user_map(len);
}
