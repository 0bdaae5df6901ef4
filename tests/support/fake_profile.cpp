// The profiler for programs that look at what the scheduler reports to it:
// the mode is the test's to set, sleep hits are counted, and nothing else
// is recorded (the "profile=" option and /proc/profile are not set up, the
// chains have no listeners). It stands for the whole profiler, so that
// none of the kernel's profiler objects joins the link beside it.
#include "fake_profile.h"
#include <orvane/profile.h>

int fake_profile_sleep_hits;

extern "C" {
unsigned char prof_on__imv;
unsigned int prof_shift;
unsigned int prof_len;
atomic_t *prof_buffer;
struct cpumask prof_cpu_mask;
profile_timer_hook_t profile_timer_hook;

int profile_option(char *) { return 1; }
int profile_buffer_setup(void) { return 0; }
int profile_proc_create(void) { return 0; }
void profile_hits(int type, void *, unsigned int)
{
	if (type == PROFILE_SLEEP)
		fake_profile_sleep_hits++;
}
int register_timer_hook(profile_timer_hook_t) { return 0; }
void unregister_timer_hook(profile_timer_hook_t) {}
int profile_event_register(int, struct notifier *) { return 0; }
int profile_event_unregister(int, struct notifier *) { return 0; }
int task_handoff_register(struct notifier *) { return 0; }
int task_handoff_unregister(struct notifier *) { return 0; }
void profile_notify_task_exit(struct task_struct *) {}
void profile_notify_munmap(unsigned long) {}
int profile_claim_dead_task(struct task_struct *) { return 0; }
}
