// Fakes of the serial core calls the 8250 driver makes,
// for the driver's tests; what they record.
#pragma once
#include <vector>
#include <orvane/serial_core.h>
#include "fake_sysrq.h"

extern unsigned s8250_write_wakeups;
extern std::vector<unsigned> s8250_added_lines;
// The type a port with an address gets when the fake core adds it.
extern unsigned s8250_add_type;
// Whether the fake core runs the port's configure method on add.
extern bool s8250_add_configures;
void s8250_fakes_reset();
