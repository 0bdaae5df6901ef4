// No POSIX timers can be created yet: a group never holds any.
#include <orvane/posix-timers.h>

extern "C" void posix_timers_delete_all(struct signal_cache *) {}
