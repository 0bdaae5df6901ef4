// The "noop" scheduler: one first-in first-out list; the framework's sorted
// dispatch insertion does what ordering there is.
#include <orvane/elevator.h>
#include <orvane/blkdev.h>
#include <orvane/slab.h>
#include <orvane/bug.h>

namespace {

// Hangs off elevator_data from noop_init_queue() to noop_exit_queue(). Requests are linked through
// their own queuelist, so adding one allocates nothing.
struct noop_data {
	struct list_head queue;
};

noop_data *noop_of(struct blkdev_queue *q) { return (noop_data *)q->elevator->elevator_data; }

void noop_requests_merged(struct blkdev_queue *, struct request *, struct request *next)
{
	// next has been absorbed by the other request; left on the list, it would be dispatched as
	// well.
	list_del_init(&next->queuelist);
}

// Moves at most one request, the oldest, and returns how many it moved.
int noop_dispatch(struct blkdev_queue *q, int)
{
	noop_data *nd = noop_of(q);
	if (list_empty(&nd->queue))
		return 0;
	struct request *rq = list_entry(nd->queue.next, struct request, queuelist);
	// Unlinked first, because elv_dispatch_sort() links the request again through the same
	// queuelist.
	list_del_init(&rq->queuelist);
	elv_dispatch_sort(q, rq);
	return 1;
}

void noop_add_request(struct blkdev_queue *q, struct request *rq) { list_add_tail(&rq->queuelist, &noop_of(q)->queue); }

int noop_queue_empty(struct blkdev_queue *q) { return list_empty(&noop_of(q)->queue); }

struct request *noop_former_request(struct blkdev_queue *q, struct request *rq)
{
	// The list is circular: the first request's prev is the head itself, which lies in noop_data
	// and must not be turned into a request by list_entry().
	if (rq->queuelist.prev == &noop_of(q)->queue)
		return nullptr;
	return list_entry(rq->queuelist.prev, struct request, queuelist);
}

struct request *noop_latter_request(struct blkdev_queue *q, struct request *rq)
{
	if (rq->queuelist.next == &noop_of(q)->queue)
		return nullptr;
	return list_entry(rq->queuelist.next, struct request, queuelist);
}

void *noop_init_queue(struct blkdev_queue *)
{
	auto *nd = (noop_data *)kmalloc(sizeof(noop_data), GFP_KERNEL);
	if (nd)
		INIT_LIST_HEAD(&nd->queue);
	return nd;
}

void noop_exit_queue(struct elevator *e)
{
	auto *nd = (noop_data *)e->elevator_data;
	// The list must be drained by now: a request still linked would point into the memory freed
	// next.
	BUG_ON(!list_empty(&nd->queue));
	kfree(nd);
}

struct elv_sched_type noop_type = {
	.ops =
		{
			.requests_merged = noop_requests_merged,
			.dispatch = noop_dispatch,
			.add_request = noop_add_request,
			.queue_empty = noop_queue_empty,
			.former_request = noop_former_request,
			.latter_request = noop_latter_request,
			.init_queue = noop_init_queue,
			.exit_queue = noop_exit_queue,
		},
	.name = "noop",
};

} // namespace

extern "C" int noop_sched_init(void)
{
	elv_register(&noop_type);
	return 0;
}
