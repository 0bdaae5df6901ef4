// No profiler: ticks are not recorded.
#include <orvane/profile.h>

extern "C" void profile_tick(int) {}
