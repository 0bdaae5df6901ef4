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

int flush_work(struct work *work)
{
	bool was = work->data & 1;
	if (was)
		fake_workqueue_run();
	return was;
}
}
