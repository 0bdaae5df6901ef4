// include/orvane/sysrq.h: the system-request key: emergency operations
// chosen by one key character from the keyboard, a serial console break or
// /proc/sysrq-trigger.
#pragma once

extern "C" {
struct tty;

// Dispatches the key when SysRq is enabled; tty is the terminal it came
// from, or null.
void handle_sysrq(int key, struct tty *tty);
}
