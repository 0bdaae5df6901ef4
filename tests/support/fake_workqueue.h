// fake_workqueue.h: controls of the host stand-in for work queues. Queued
// work runs only when a test asks, which stands in for the queue's thread.
#pragma once

extern "C" {
// Runs queued work items, oldest first, until none is pending; returns how
// many ran.
unsigned fake_workqueue_run(void);
unsigned fake_workqueue_pending(void);
// Runs only the items pending now, so work that queues itself again waits
// for the next call.
unsigned fake_workqueue_run_pending(void);
// The delay of the last delayed item queued.
extern unsigned long fake_workqueue_last_delay;
}
