// Touching the soft-lockup watchdog: long loops that keep the processor
// on purpose restart its measurement.
#include <orvane/softlockup.h>
#include <orvane/export.h>

extern "C" {

void touch_softlockup_watchdog(void) { softlockup_touch_ts = 0; }
EXPORT_SYMBOL(touch_softlockup_watchdog);

void touch_all_softlockup_watchdogs(void) { softlockup_touch_ts = 0; }
EXPORT_SYMBOL(touch_all_softlockup_watchdogs);

}
