// The soft-lockup check of the tick, counted.
#include "fake_time_services.h"

extern "C" void softlockup_tick(void) { fake_tick.softlockup_tick++; }
