// include/orvane/completion.h: one-shot events a task sleeps on.
// Declarations only, until the scheduler's completions are built.
#pragma once
#include <orvane/types.h>
#include <orvane/wait.h>

extern "C" {
struct completion {
	u32 done;
	struct waitqueue_head wait;
};

void complete(struct completion *x);
// Done for every current and later waiter.
void complete_all(struct completion *x);
// 0 when completed, -ERESTARTSYS when a signal interrupted the wait.
int wait_for_completion_interruptible(struct completion *x);
// Remaining ticks (> 0) when completed, 0 on time-out, negative on a signal.
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
}

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	__init_waitqueue_head(&x->wait, nullptr);
}
