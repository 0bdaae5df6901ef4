// A grace period for programs without read-copy-update: it only counts.
#include "fake_ksvc.h"

extern "C" {
void synchronize_sched(void) { fake_grace_periods++; }
}
