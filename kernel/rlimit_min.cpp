// No resource limit of real-time run time is ever set.
#include <orvane/posix-timers.h>

extern "C" void task_rttime_limits(struct task_struct *, u32 *soft, u32 *hard) { *soft = *hard = ~0u; }
