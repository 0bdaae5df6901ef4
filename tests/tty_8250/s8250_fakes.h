// What the 8250 driver's tests run over besides the real serial and
// terminal cores: the ioremap stand-in's unmap and the shared SysRq
// stand-in, reset before each test.
#pragma once
#include <vector>
#include <orvane/serial_core.h>
#include "fake_sysrq.h"

void s8250_fakes_reset();
// Whether the terminal core made the device of ttyS<line>.
bool s8250_has_device(unsigned line);
