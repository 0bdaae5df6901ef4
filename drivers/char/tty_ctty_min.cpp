// Hanging up the controlling terminal before terminals exist.
#include <orvane/tty.h>

// No task has a controlling terminal yet, so there is none to hang up.
extern "C" void tty_hangup_own_ctty(void) {}
