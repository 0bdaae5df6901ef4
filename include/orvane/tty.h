// include/orvane/tty.h: terminals as the rest of the kernel meets them.
#pragma once
#include <orvane/types.h>

extern "C" {
struct tty_struct;
struct pid;

// Hangs up the calling task's controlling terminal, if it has one.
void tty_hangup_own_ctty(void);
// The terminal's foreground process group with a reference, or null.
struct pid *tty_get_pgrp(struct tty_struct *tty);
// The terminal's device number.
u32 tty_devnum(struct tty_struct *tty);
}
