// fake_workqueue.h: controls of the host stand-in for work queues. Queued
// work runs only when a test asks, which stands in for the queue's thread.
#pragma once

extern "C" {
// Runs queued work items, oldest first, until none is pending; returns how
// many ran.
unsigned fake_workqueue_run(void);
unsigned fake_workqueue_pending(void);
}
