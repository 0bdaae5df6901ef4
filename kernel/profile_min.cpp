// No profiler: no buffer, ticks and hits are not recorded, and nobody
// listens for unmapped ranges.
#include <orvane/profile.h>

extern "C" {
int profile_buffer_setup(void) { return 0; }
void profile_hits(int, void *, unsigned int) {}
int profile_handoff_task(struct task_struct *) { return 0; }
void profile_notify_munmap(unsigned long) {}
}
