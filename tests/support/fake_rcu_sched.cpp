// The scheduler calls read-copy-update makes, until the scheduler lands:
// the tests set the answers and read the reschedule requests.
#include "fake_rcu_sched.h"

int fake_resched_requests;
int fake_cpu_idle;
unsigned long fake_nr_switches;

extern "C" {
__attribute__((weak)) void set_need_resched(void) { fake_resched_requests++; }
__attribute__((weak)) int cpu_is_idle(void) { return fake_cpu_idle; }
__attribute__((weak)) unsigned long runqueue_nr_switches(void) { return fake_nr_switches; }
__attribute__((weak)) void synchronize_sched_expedited(void) {}
}
