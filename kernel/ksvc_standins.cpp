// Stand-ins for the task and timer services the kernel services here call,
// until those subsystems land (weak, so the real ones replace them). Target
// image only: the host tests have recording fakes.
#ifdef ORVANE_TARGET
#include "ksvc_services.h"

extern "C" {

// Nothing advances the state yet: the system counts as booting.
__attribute__((weak)) int system_state = 0;
__attribute__((weak)) void vmalloc_sync_all(void) {}
// One task: there is nobody to wait for, so the tick passes at once.
__attribute__((weak)) long schedule_timeout_interruptible(long) { return 0; }

}
#endif
