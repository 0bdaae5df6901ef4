// Read-copy-update's tick and softirq-thread calls, for programs that do
// not run the real quiescent-state code: the tick tests count the calls.
#include "fake_time_services.h"

extern "C" {
void rcu_tick_check(int, int) { fake_tick.rcu_tick++; }
}
