// Kernel-thread stop for the request-thread tests: a stop is a flag the
// thread body sees at its next check.
#include "kthread_stop_standin.h"

bool standin_stop_asked;
int standin_stops;

extern "C" {
struct task_struct;
int kthread_should_stop(void) { return standin_stop_asked; }
int kthread_stop(struct task_struct *)
{
	standin_stops++;
	standin_stop_asked = true;
	return 0;
}
}
