// drivers/char/tty_ioctl.h: the termios set-up step shared by the mode
// commands of tty_ioctl.cpp.
#pragma once
#include <orvane/tty.h>

// Options of a termios change.
#define TERMIOS_FLUSH 1 // flush the discipline's input first
#define TERMIOS_WAIT 2  // let the output drain first
#define TERMIOS_TERMIO 4 // the argument is the older 20-byte form
#define TERMIOS_OLD 8    // the current form; no further effect

extern "C" {
// Reads a termios (or termio) from user space and applies it: 0, -EFAULT,
// -EINTR or the background-check error.
int tty_set_termios_cmd(struct tty *tty, unsigned long arg, int opt);
}
