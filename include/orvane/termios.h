// include/orvane/termios.h: terminal settings as user space sees them
// (include/orvane/abi/termios.h).
#pragma once
#include <orvane/abi/termios.h>
