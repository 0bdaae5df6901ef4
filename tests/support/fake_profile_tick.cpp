// The profiler's tick hook for programs that run the tick: it counts the
// calls (fake_tick.profile_tick) so tests can see the tick's work happen.
// Apart from fake_time_services so that a program can drop it and run the
// real profile_tick.
#include "fake_time_services.h"
#include <orvane/profile.h>

extern "C" void profile_tick(int) { fake_tick.profile_tick++; }
