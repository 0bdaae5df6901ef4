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

// One task: a completion not yet done could never be completed.
__attribute__((weak)) void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
	x->done--;
}

// No namespaces and no credentials yet: the only task is the boot task,
// user 0 in group 0.
__attribute__((weak)) struct nsproxy *current_nsproxy(void) { return nullptr; }
__attribute__((weak)) uid_t current_euid(void) { return 0; }
__attribute__((weak)) int in_egroup_p(gid_t gid) { return gid == 0; }

}
#endif

// The tick conversions, until the time code that owns them lands. Both
// builds: they are pure arithmetic.
#include "ksvc_services.h"

extern "C" {
__attribute__((weak)) u32 jiffies_to_msecs(u32 j) { return j; }
__attribute__((weak)) u32 msecs_to_jiffies(u32 m) { return (s32)m < 0 ? 0x3ffffffeu : m; }
__attribute__((weak)) u32 clock_t_to_jiffies(u32 ticks) { return ticks >= 0x19999999u ? 0xffffffffu : ticks * 10; }
__attribute__((weak)) u32 jiffies_to_clock_t(u32 j) { return (u32)((u64)j * 1000000 / 10000000); }
}
