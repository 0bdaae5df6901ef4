// include/orvane/sysrq.h: the system-request key: one key character runs
// an emergency operation, from the keyboard, a serial console's break
// window or loadable code.
#pragma once

extern "C" {
struct tty;

// Runs the key's operation when SysRq is enabled; tty may be null.
void handle_sysrq(int key, struct tty *tty);
}
