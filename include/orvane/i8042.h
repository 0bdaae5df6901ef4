// include/orvane/i8042.h: what the i8042 controller offers the drivers of
// devices behind its ports.
#pragma once
#include <orvane/types.h>

extern "C" {
struct serio;

// Serialise multi-byte exchanges across all ports of the controller.
void i8042_lock_chip(void);
void i8042_unlock_chip(void);
// True when the port is one of the controller's.
bool i8042_check_port_owner(const struct serio *port);
// One controller command: bits 0-7 the command byte, 8-11 the number of
// result bytes read into param, 12-15 the number of parameter bytes taken
// from it. 0, or -1 when the controller did not answer in time.
int i8042_command(unsigned char *param, int command);
}
