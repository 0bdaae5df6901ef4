// The i8042 driver over the controller model: the platform check, the
// interrupt lines and the serio bus stand at the interface (link wraps in
// fixture.cpp), the rest (platform bus, I/O resources, printk, timers) is
// the kernel's own.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "i8042_model.h"
#include "fake_printk.h"
#include <orvane/serio.h>
#include <orvane/i8042.h>
#include "../../drivers/input/serio/i8042.h"

// What reached the serio bus.
struct serio_record {
	struct serio *port;
	u8 data;
	unsigned flags;
};
struct serio_bus_log {
	std::vector<struct serio *> registered; // in registration order
	std::vector<struct serio *> unregistered;
	std::vector<serio_record> bytes;
	void clear() { *this = {}; }
};
extern serio_bus_log serio_log;
extern int legacy_ioport_answer; // what check_legacy_ioport(0x60) says

inline bool printed(const char *text) { return std::strstr(fake_printk_log, text) != nullptr; }
inline unsigned count_printed(const char *text)
{
	unsigned n = 0;
	for (const char *p = fake_printk_log; (p = std::strstr(p, text)); p++)
		n++;
	return n;
}

class i8042_test : public ::testing::Test {
protected:
	i8042_model m;
	bool started = false;

	void SetUp() override;
	void TearDown() override;
	// The start-up call; on success every registered port is started as
	// the bus would.
	int start();
	void stop_driver();
	struct serio *port(int slot) { return i8042_ports[slot].serio; }
	std::vector<serio_record> bytes_to(struct serio *p) const;
};
