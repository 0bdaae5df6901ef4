// No soft-lockup detector to run at the tick.
#include <orvane/softlockup.h>

extern "C" void softlockup_tick(void) {}
