// include/orvane/tty.h: terminals as the rest of the kernel meets them.
#pragma once

extern "C" {
// Hangs up the calling task's controlling terminal, if it has one.
void tty_hangup_own_ctty(void);
}
