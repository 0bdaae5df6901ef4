// No flusher threads yet: there is nobody to wake.
#include <orvane/writeback.h>

extern "C" void flushers_wake_all(long) {}
