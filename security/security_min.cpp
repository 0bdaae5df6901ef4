// No security module: the one kernel context may set the time.
#include <orvane/security.h>

extern "C" int security_settime_check(void) { return 0; }
