// No soft-lockup detector.
#include <orvane/softlockup.h>

extern "C" {
void touch_softlockup_watchdog(void) {}
}
