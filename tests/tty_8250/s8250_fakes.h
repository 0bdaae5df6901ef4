// Fakes of the serial core, terminal and SysRq calls the 8250 driver makes,
// for the driver's tests; what they record.
#pragma once
#include <vector>
#include <orvane/serial_core.h>

extern std::vector<int> s8250_sysrq_keys;
extern unsigned s8250_write_wakeups;
extern unsigned s8250_hangups;
extern std::vector<unsigned> s8250_added_lines;
// The type a port with an address gets when the fake core adds it.
extern unsigned s8250_add_type;
// Whether the fake core runs the port's configure method on add.
extern bool s8250_add_configures;
void s8250_fakes_reset();
