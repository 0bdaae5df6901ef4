// The profiler for programs that look at what the scheduler reports to it:
// the mode is the test's to set, sleep hits are counted, and nothing else
// is recorded (the "profile=" option and /proc/profile are not set up).
#include "fake_profile.h"
#include <orvane/profile.h>

int fake_profile_sleep_hits;

extern "C" {
unsigned char prof_on__imv;
unsigned int prof_shift;

int profile_option(char *) { return 1; }
int profile_buffer_setup(void) { return 0; }
int profile_proc_create(void) { return 0; }
void profile_hits(int type, void *, unsigned int)
{
	if (type == PROFILE_SLEEP)
		fake_profile_sleep_hits++;
}
int profile_handoff_task(struct task_struct *) { return 0; }
void profile_notify_munmap(unsigned long) {}
}
