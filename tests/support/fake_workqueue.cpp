// Host stand-in for work queues and bottom-half sections: one process and no
// threads, so queued work waits for the test to run it.
#include <cstdlib>
#include <cstring>
#include <deque>
#include "kheaders_prep.h"
#include <orvane/workqueue.h>
#include <orvane/bottom_half.h>

struct workqueue {
	char name[32];
};

namespace {
std::deque<work *> &pending()
{
	static std::deque<work *> q;
	return q;
}
}

extern "C" {

// No helper queue: the helpers' checks in line find none.
struct workqueue *khelper_wq;

struct workqueue *__create_workqueue_key(const char *name, int, int, int,
								       struct lock_class_key *, const char *)
{
	auto *wq = static_cast<workqueue *>(std::calloc(1, sizeof(workqueue)));
	if (wq)
		std::strncpy(wq->name, name, sizeof(wq->name) - 1);
	return wq;
}

unsigned fake_workqueue_run(void)
{
	unsigned n = 0;
	while (!pending().empty()) {
		work *w = pending().front();
		pending().pop_front();
		w->data &= ~1UL;
		w->func(w);
		n++;
	}
	return n;
}

unsigned fake_workqueue_pending(void) { return (unsigned)pending().size(); }

unsigned fake_workqueue_run_pending(void)
{
	unsigned n = (unsigned)pending().size(), ran = 0;
	while (ran < n && !pending().empty()) {
		work *w = pending().front();
		pending().pop_front();
		w->data &= ~1UL;
		w->func(w);
		ran++;
	}
	return ran;
}

void destroy_workqueue(struct workqueue *wq)
{
	fake_workqueue_run();
	std::free(wq);
}

int queue_work(struct workqueue *, struct work *work)
{
	if (work->data & 1)
		return 0;
	work->data |= 1;
	pending().push_back(work);
	return 1;
}

int schedule_work(struct work *work) { return queue_work(nullptr, work); }

// The shared queue is always there to take work.
int events_queue_ready(void) { return 1; }

int flush_work(struct work *work)
{
	bool was = work->data & 1;
	if (was)
		fake_workqueue_run();
	return was;
}

// Delayed work is queued at once; the delay asked for is kept for the test.
unsigned long fake_workqueue_last_delay;

int queue_delayed_work(struct workqueue *wq, struct delayed_work *dwork, unsigned long delay)
{
	int queued = queue_work(wq, &dwork->work);
	if (queued)
		fake_workqueue_last_delay = delay;
	return queued;
}

int schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(nullptr, dwork, delay);
}

void (*fake_workqueue_cancel_hook)(struct work *);

// Like the real cancel, it owns the item (pending bit set) until it returns:
// a queueing attempt meanwhile (the hook) is absorbed.
int cancel_work_sync(struct work *work)
{
	bool was = work->data & 1;
	work->data |= 1;
	if (fake_workqueue_cancel_hook)
		fake_workqueue_cancel_hook(work);
	for (auto it = pending().begin(); was && it != pending().end(); ++it) {
		if (*it == work) {
			pending().erase(it);
			break;
		}
	}
	work->data &= ~1UL;
	return was;
}

int cancel_delayed_work_sync(struct delayed_work *dwork) { return cancel_work_sync(&dwork->work); }

// Delayed work has no timer here: a still-queued item is taken back.
int cancel_delayed_work(struct delayed_work *dwork) { return cancel_work_sync(&dwork->work); }

// The system queue's thread catches up at once.
void flush_scheduled_work(void) { fake_workqueue_run(); }
// One list serves every queue: flushing one runs them all.
void flush_workqueue(struct workqueue *) { fake_workqueue_run(); }
// Tests run in process context: the work runs at once.
int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	fn(&ew->work);
	return 0;
}

void flush_delayed_work(struct delayed_work *dwork)
{
	if (cancel_work_sync(&dwork->work))
		dwork->work.func(&dwork->work);
}
}
