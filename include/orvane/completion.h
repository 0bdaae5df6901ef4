// include/orvane/completion.h: counted one-shot events a task sleeps on.
// A complete before the wait is not lost: the count remembers it.
#pragma once
#include <orvane/types.h>
#include <orvane/wait.h>

extern "C" {
struct completion {
	u32 done_count;
	struct waitqueue_head waiters;
};

void complete(struct completion *x);
// Done for every current and later waiter.
void complete_all(struct completion *x);
int completion_done(struct completion *x);
// 1 and one count taken when done, else 0 without sleeping.
[[nodiscard]] int try_wait_for_completion(struct completion *x);
void wait_for_completion(struct completion *x);
// Remaining ticks (at least 1) when completed, 0 on time-out.
[[nodiscard]] unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
// 0 when completed, -ERESTARTSYS when a signal interrupted the wait.
[[nodiscard]] int wait_for_completion_interruptible(struct completion *x);
// Remaining ticks (> 0) when completed, 0 on time-out, -ERESTARTSYS on a signal.
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_killable(struct completion *x);
long completion_wait_common(struct completion *x, long timeout, int state);
}

#define COMPLETION_INITIALIZER(work) { 0, __WAITQUEUE_HEAD_INITIALIZER((work).waiters) }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

static inline void init_completion(struct completion *x)
{
	x->done_count = 0;
	waitqueue_head_init_inline(&x->waiters);
}
