// include/orvane/softlockup.h: the detector of processors stuck in the
// kernel.
#pragma once

extern "C" {
void softlockup_tick(void);
// The processor is making progress.
void touch_softlockup_watchdog(void);
}
