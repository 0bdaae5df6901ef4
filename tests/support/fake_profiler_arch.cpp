// The profiler's processor side for host programs: arch init answers what
// the test sets (a negative value makes the profiler use the timer), and
// with 0 fills the operations the test provides.
#include "fake_profiler_arch.h"
#include <orvane/profiler.h>

int fake_profiler_arch_result = -19;
struct profiler_ops fake_profiler_arch_ops;
int fake_profiler_arch_exits;

extern "C" {
int ppc_profiler_arch_init(struct profiler_ops *ops)
{
	if (fake_profiler_arch_result == 0)
		*ops = fake_profiler_arch_ops;
	return fake_profiler_arch_result;
}
void ppc_profiler_arch_exit(void) { fake_profiler_arch_exits++; }
}
