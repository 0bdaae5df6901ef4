// Host stand-in for completions: a wait runs the pending fake kernel
// threads, then either finds the completion done or reports the timeout or
// signal the test asked for.
#include "fake_crypto_deps.h"
#include "fake_sched.h"
#include <cstdio>
#include <cstdlib>
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/err.h>

[[noreturn]] static void fake_fail(const char *what)
{
	std::fprintf(stderr, "fake completion: %s\n", what);
	std::abort();
}

extern "C" {
static constexpr u32 DONE_ALL = 0x7fffffff;
void complete(struct completion *x)
{
	if (x->done_count != DONE_ALL)
		x->done_count++;
}
void complete_all(struct completion *x) { x->done_count = DONE_ALL; }
// 1 completed, 0 timed out, -1 interrupted.
static int fake_wait(struct completion *x)
{
	fake_completion_waits++;
	if (fake_completion_signal)
		return -1;
	if (!x->done_count) {
		if (auto hook = fake_completion_wait_hook) {
			fake_completion_wait_hook = nullptr;
			hook();
		}
		if (!fake_kthreads_hold)
			fake_kthreads_run();
	}
	if (!x->done_count) {
		if (!fake_completion_timeout)
			fake_fail("a wait that nothing completes");
		return 0;
	}
	if (x->done_count != DONE_ALL)
		x->done_count--;
	return 1;
}
int wait_for_completion_interruptible(struct completion *x)
{
	int r = fake_wait(x);
	if (!r)
		fake_fail("an unbounded wait that nothing completes");
	return r < 0 ? -ERESTARTSYS : 0;
}
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	int r = fake_wait(x);
	return r < 0 ? -ERESTARTSYS : r ? (long)timeout : 0;
}
// The test's schedule hook stands for whoever completes it meanwhile.
void wait_for_completion(struct completion *x)
{
	while (!x->done_count)
		schedule();
	x->done_count--;
}
}
