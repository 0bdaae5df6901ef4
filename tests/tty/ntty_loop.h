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

// Calls into the other parts of the terminal layer, as the fakes saw them.
struct ntty_calls {
	int throttle, unthrottle, start, stop, driver_flush, flush_chars, deliver_now, check_change;
	int check_change_result; // what tty_check_change answers
	int hung_up;             // what tty_hung_up_p answers
	int helper_cmd;          // the last command passed to the shared handler
};
extern ntty_calls ntty_seen;
// Run by tty_flip_deliver_now: the received bytes the flip buffers held.
extern std::function<void()> ntty_deliver_hook;

struct LoopLine {
	struct tty *tty;
	struct tty_driver driver {};
	struct termios termios {}, locked {};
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
	// Re-applies the termios as the mode control would, after a change.
	void apply(const std::function<void(struct termios &)> &change);
	std::string take() { std::string s = out; out.clear(); return s; }
};

// The standard settings a line starts with.
struct termios ntty_std_termios();

// A user buffer at the start of the simulated user space.
inline unsigned char *ntty_user_buf(size_t len = 3 * HOST_USER_PAGE)
{
	return (unsigned char *)host_user_map(len);
}
