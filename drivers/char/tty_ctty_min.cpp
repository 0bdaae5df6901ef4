// The controlling terminal before terminals exist.
#include <orvane/tty.h>

// No task has a controlling terminal yet, so there is none to hang up.
extern "C" void tty_hangup_own_ctty(void) {}

// Nothing reaches these without a terminal; they answer "none".
extern "C" struct pid *tty_get_pgrp(struct tty *) { return nullptr; }
extern "C" u32 tty_devnum(struct tty *) { return 0; }
