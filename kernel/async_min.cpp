// Start-up work runs synchronously: there is never anything to wait for.
#include <orvane/async.h>

extern "C" void async_synchronize_full(void) {}
