// fake_workqueue.h: controls of the host stand-in for work queues. Queued
// work runs only when a test asks, which stands in for the queue's thread.
#pragma once

struct work;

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
// Runs inside each cancel while the cancel owns the item, where an
// interrupt could come; null for none.
extern void (*fake_workqueue_cancel_hook)(struct work *);
}
