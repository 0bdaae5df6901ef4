// Task exit for test programs without a task harness.
#include <orvane/types.h>
#include <cstdio>
#include <cstdlib>

extern "C" {

struct task_struct;
struct sched_param;
// No thread of these programs runs to its end: one that does is a test bug.
__attribute__((noreturn)) void do_exit(long)
{
	std::fprintf(stderr, "fake do_exit: a thread ended without a task harness\n");
	std::abort();
}
}
