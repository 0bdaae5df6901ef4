// An i8042 keyboard controller for host tests: the status, data and
// command registers as the driver's register access reaches them
// (i8042_read_status/read_data/write_data/write_command, which this file
// defines in place of the board's port accessors), the control register,
// the command set (CTR read/write, self test, auxiliary enable, disable,
// test, loop-back and send, the multiplexer's prefixes and its loop-back
// handshake), a keyboard and auxiliary devices that answer what is sent to
// them, and faults: a dead controller, stuck input buffer, lost results,
// unstable CTR reads, loop-back without the auxiliary side, misrouted
// auxiliary interrupts.
//
// Interrupt lines 1 and 12 are level: while a byte waits and its side's
// interrupt is enabled in the CTR, deliver() runs the handlers registered
// for the line (see irqs). Tests call it at the points where interrupts
// would be taken: the fixture runs it from busy waits and sleeps when
// interrupts are on.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include <orvane/types.h>
#include <orvane/irqdesc.h>

struct i8042_model {
	// --- configuration ---
	u8 ctr = 0x45; // what the firmware left: translation, keyboard interrupt
	u8 selftest_reply = 0x55;
	u8 aux_test_reply = 0x00;
	bool has_aux = true; // the auxiliary interface exists
	int loop_reply = -1; // >= 0: the loop-back answers this byte instead of the echo
	int mux_version = -1; // >= 0: an active multiplexer answering this version
	bool aux_irq_routed = true; // auxiliary bytes reach line 12
	bool aux_disable_ignored = false; // 0xa7 leaves the interface on
	bool dead = false; // no controller: every register reads 0xff
	bool port_window = true; // a bridge maps the I/O ports
	bool keylock = false; // the key lock is active
	bool ctr_unstable = false; // CTR reads alternate between two values
	int lost_result = -1; // command byte whose result never comes
	int ibf_stuck_after = -1; // >= 0: after this many more writes the input buffer never empties
	unsigned busy_polls = 0; // status reads with the input buffer full after each write
	// The devices behind the ports: what a byte sent to port p (0 keyboard,
	// 1 auxiliary, 2..5 multiplexed) makes them answer. Default: an
	// acknowledgement 0xfa.
	std::function<std::vector<u8>(int port, u8 byte)> device;

	// --- state ---
	struct out_byte {
		u8 data;
		u8 status; // AUXDATA, mux port bits, error bits
	};
	std::deque<out_byte> out; // out.front() is in the output buffer
	bool mux_mode = false;
	bool mux_enabled[4] = {};
	std::vector<u8> sent[6]; // bytes each device received
	std::vector<std::string> log; // "cmd 20", "param 60 45", ...
	unsigned status_reads = 0, data_reads = 0, writes = 0;

	// Interrupt handlers of the two lines as the driver requested them.
	struct irq_action {
		irq_handler_t handler;
		void *cookie;
		std::string name;
		unsigned long flags;
	};
	std::vector<irq_action> irqs[16];
	int fail_request[16] = {}; // error for the next request of the line
	std::vector<int> synchronized; // lines synchronize_irq waited for, in order
	unsigned delivered = 0;

	// A byte from a device (port as for device); status adds error bits
	// (0x40 timeout, 0x80 parity, 0x04 multiplexer error).
	void from_device(int port, u8 byte, u8 status = 0);
	// Runs the handlers of the lines whose condition holds; the number of
	// handler runs.
	unsigned deliver();
	bool busy() const { return busy_left > 0 || ibf_stuck; }

	// --- the register interface ---
	u8 read_status();
	u8 read_data();
	void write_data(u8 v);
	void write_command(u8 v);

private:
	enum { NONE, WCTR, LOOP, LOOP_NOWAIT, AUX_SEND, MUX_SEND } expect = NONE;
	int mux_target = -1; // after a 0x90+n command byte
	std::vector<u8> loop_seq; // the last loop-back bytes (multiplexer handshake)
	unsigned ctr_reads = 0;
	unsigned busy_left = 0;
	bool ibf_stuck = false;
	bool in_handler = false;
	void push(u8 data, u8 status) { out.push_back({data, status}); }
	void result(u8 data) { push(data, 0); }
	void accepted();
	void to_device(int port, u8 byte);
	void loop_back(u8 byte);
	void command(u8 c);
};

// The model the driver's register access reaches; null: no controller
// (the registers read 0xff).
extern i8042_model *i8042_model_current;
