// The scheduler calls read-copy-update makes, for programs that do not link
// the scheduler core (set_need_resched, cpu_is_idle and runqueue_nr_switches
// have no real definition yet): the tests set the answers and read the
// reschedule requests.
#include "fake_rcu_sched.h"

int fake_resched_requests;
int fake_cpu_idle;
unsigned long fake_nr_switches;

extern "C" {
void set_need_resched(void) { fake_resched_requests++; }
int cpu_is_idle(void) { return fake_cpu_idle; }
unsigned long runqueue_nr_switches(void) { return fake_nr_switches; }
void synchronize_sched_expedited(void) {}
}
