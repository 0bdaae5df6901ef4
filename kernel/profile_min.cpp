// No profiler: no buffer, and ticks and hits are not recorded.
#include <orvane/profile.h>

extern "C" {
int profile_buffer_setup(void) { return 0; }
void profile_hits(int, void *, unsigned int) {}
int profile_handoff_task(struct task_struct *) { return 0; }
}
