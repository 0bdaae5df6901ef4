// Stand-ins for the task and timer services the kernel services here call,
// until those subsystems land (weak, so the real ones replace them). Target
// image only, except the tick conversions at the end: the host tests have
// recording fakes.
#ifdef ORVANE_TARGET
#include "ksvc_services.h"
#include <orvane/bug.h>
#include <orvane/completion.h>

extern "C" {

// Nothing advances the state yet: the system counts as booting.
__attribute__((weak)) int system_state = 0;
__attribute__((weak)) void vmalloc_sync_all(void) {}
// One task: there is nobody to wait for, so the tick passes at once.
__attribute__((weak)) long schedule_timeout_interruptible(long) { return 0; }

// No namespaces and no credentials yet: the only task is the boot task,
// user 0 in group 0.
__attribute__((weak)) struct nsproxy *current_nsproxy(void) { return nullptr; }
__attribute__((weak)) uid_t current_euid(void) { return 0; }
__attribute__((weak)) int in_egroup_p(gid_t gid) { return gid == 0; }

}
#endif

