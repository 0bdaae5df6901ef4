// The "deadline" scheduler: requests are served in sector order in batches,
// every request has an expiry time, and reads are preferred over writes up
// to a limit of read batches while writes wait.
#include <orvane/elevator.h>
#include <orvane/blkdev.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include "elevator-internal.h"

namespace {

// Each waiting request sits in two places per direction: a tree by start sector and a FIFO by
// expiry. Adding links both, and deadline_dispatch_one unlinks both, moves the request to the
// queue's dispatch list and keeps its successor by sector in next_rq. The next dispatch call
// follows next_rq while the batch lasts, then picks a direction anew. The framework reaches the
// scheduler through deadline_type and its tunables through deadline_attrs.
constexpr int read_expire = HZ / 2;  // ticks
constexpr int write_expire = 5 * HZ;
constexpr int writes_starved = 2;    // read batches while writes wait
constexpr int fifo_batch = 16;

// At most one next_rq entry is set, since a dispatch clears both and then sets only its own
// direction's. batching counts the requests sent in the current batch.
struct deadline_data {
	struct rbtree_root sort_list[2]; // 0 reads, 1 writes
	struct list_head fifo_list[2];
	struct request *next_rq[2];
	unsigned int batching;
	unsigned int starved;
	int fifo_expire[2];
	int fifo_batch;
	int writes_starved;
	int front_merges;
};

deadline_data *dd_of(struct blkdev_queue *q) { return (deadline_data *)q->elevator->elevator_data; }

struct request *rq_entry_fifo(struct list_head *l) { return list_entry(l, struct request, queuelist); }

struct rbtree_root *deadline_rb_root(deadline_data *dd, struct request *rq) { return &dd->sort_list[rq_data_dir(rq)]; }

void deadline_dispatch_one(struct blkdev_queue *q, deadline_data *dd, struct request *rq);

// A request already in the tree at the same sector goes out at once.
void deadline_add_rq_rb(struct blkdev_queue *q, deadline_data *dd, struct request *rq)
{
	struct request *alias;
	// elv_rb_add refuses a second request at the same start sector and returns the one in its way.
	// Dispatching that one takes it out of the tree, so the retry can succeed.
	while ((alias = elv_rb_add(deadline_rb_root(dd, rq), rq)))
		deadline_dispatch_one(q, dd, alias);
}

void deadline_del_rq_rb(deadline_data *dd, struct request *rq)
{
	unsigned dir = rq_data_dir(rq);
	// The successor must be read before the erase, as rb_next needs the node still linked.
	if (dd->next_rq[dir] == rq)
		dd->next_rq[dir] = elv_rb_latter_request(nullptr, rq);
	elv_rb_del(deadline_rb_root(dd, rq), rq);
}

void deadline_remove_request(deadline_data *dd, struct request *rq)
{
	elv_rq_fifo_clear(rq);
	deadline_del_rq_rb(dd, rq);
}

void deadline_dispatch_one(struct blkdev_queue *q, deadline_data *dd, struct request *rq)
{
	unsigned dir = rq_data_dir(rq);
	// The other direction loses its place, so its next batch starts at its FIFO head. next_rq[dir]
	// becomes null when rq has the highest sector.
	dd->next_rq[READ] = dd->next_rq[WRITE] = nullptr;
	dd->next_rq[dir] = elv_rb_latter_request(q, rq);
	deadline_remove_request(dd, rq);
	elv_dispatch_add_tail(q, rq);
}

void deadline_add_request(struct blkdev_queue *q, struct request *rq)
{
	deadline_data *dd = dd_of(q);
	unsigned dir = rq_data_dir(rq);
	deadline_add_rq_rb(q, dd, rq);
	elv_rq_set_fifo_time(rq, jiffies + dd->fifo_expire[dir]);
	list_add_tail(&rq->queuelist, &dd->fifo_list[dir]);
}

int deadline_find_merge(struct blkdev_queue *q, struct request **req, struct bio *bio)
{
	deadline_data *dd = dd_of(q);
	if (!dd->front_merges)
		return ELEVATOR_NO_MERGE;
	// Finds the request that starts where the bio ends: 8 sectors at 100 match a request at 108.
	struct request *rq = elv_rb_find(&dd->sort_list[bio_data_dir(bio)], bio_end_sector(bio));
	if (rq && elv_rq_merge_ok(rq, bio)) {
		*req = rq;
		return ELEVATOR_FRONT_MERGE;
	}
	return ELEVATOR_NO_MERGE;
}

void deadline_bio_merged(struct blkdev_queue *q, struct request *rq, int type)
{
	// A front merge moved the start sector: re-sort.
	if (type == ELEVATOR_FRONT_MERGE) {
		deadline_data *dd = dd_of(q);
		// The erase follows links and compares no keys, so it works although the start sector has
		// already changed.
		elv_rb_del(deadline_rb_root(dd, rq), rq);
		deadline_add_rq_rb(q, dd, rq);
	}
}

void deadline_requests_merged(struct blkdev_queue *q, struct request *rq, struct request *next)
{
	// The merged request keeps the earlier expiry and its FIFO place.
	if (!list_empty(&rq->queuelist) && !list_empty(&next->queuelist) &&
	    time_before(elv_rq_fifo_time(next), elv_rq_fifo_time(rq))) {
		// list_move puts rq right behind next, so rq holds that place once next is removed. The
		// expiry must be copied before the removal overwrites it.
		list_move(&rq->queuelist, &next->queuelist);
		elv_rq_set_fifo_time(rq, elv_rq_fifo_time(next));
	}
	deadline_remove_request(dd_of(q), next);
}

bool deadline_fifo_expired(deadline_data *dd, int dir)
{
	struct request *rq = rq_entry_fifo(dd->fifo_list[dir].next);
	return time_after(jiffies, elv_rq_fifo_time(rq));
}

int deadline_dispatch(struct blkdev_queue *q, int)
{
	deadline_data *dd = dd_of(q);
	bool reads = !list_empty(&dd->fifo_list[READ]), writes = !list_empty(&dd->fifo_list[WRITE]);
	struct request *rq = dd->next_rq[WRITE] ? dd->next_rq[WRITE] : dd->next_rq[READ];
	int dir;

	// A running batch goes on without a look at expiry times. Its first request set batching to 1,
	// so a fifo_batch of 16 sends up to 16 requests.
	if (rq && dd->batching < (unsigned)dd->fifo_batch) {
		dd->batching++;
		deadline_dispatch_one(q, dd, rq);
		return 1;
	}

	// starved moves only when both directions wait. With writes_starved at 2, it lets read batches
	// through at 0 and 1; at 2 the writes get their turn and it restarts from 0.
	if (reads && !(writes && dd->starved++ >= (unsigned)dd->writes_starved)) {
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[READ]));
		dir = READ;
	} else if (writes) {
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[WRITE]));
		dd->starved = 0;
		dir = WRITE;
	} else {
		return 0;
	}

	// next_rq[dir] is null after a change of direction or past the highest sector; the batch then
	// starts at the FIFO head, just as when that head has expired.
	if (deadline_fifo_expired(dd, dir) || !dd->next_rq[dir])
		rq = rq_entry_fifo(dd->fifo_list[dir].next);
	else
		rq = dd->next_rq[dir];
	dd->batching = 1;
	deadline_dispatch_one(q, dd, rq);
	return 1;
}

int deadline_queue_empty(struct blkdev_queue *q)
{
	deadline_data *dd = dd_of(q);
	return list_empty(&dd->fifo_list[READ]) && list_empty(&dd->fifo_list[WRITE]);
}

void *deadline_init_queue(struct blkdev_queue *)
{
	auto *dd = (deadline_data *)kzalloc(sizeof(deadline_data), GFP_KERNEL);
	if (!dd)
		return nullptr;
	for (int d = 0; d < 2; d++) {
		INIT_LIST_HEAD(&dd->fifo_list[d]);
		dd->sort_list[d] = RB_ROOT;
	}
	dd->fifo_expire[READ] = read_expire;
	dd->fifo_expire[WRITE] = write_expire;
	dd->writes_starved = writes_starved;
	dd->front_merges = 1;
	dd->fifo_batch = fifo_batch;
	return dd;
}

void deadline_exit_queue(struct elevator *e)
{
	auto *dd = (deadline_data *)e->elevator_data;
	// An instance must be drained before it goes; elv_switch_begin does this when a queue changes
	// schedulers.
	BUG_ON(!list_empty(&dd->fifo_list[READ]));
	BUG_ON(!list_empty(&dd->fifo_list[WRITE]));
	kfree(dd);
}

// The tunables. Times are kept in ticks and shown in milliseconds.
enum class dd_field { read_expire, write_expire, writes_starved, front_merges, fifo_batch };

int *dd_field_ptr(deadline_data *dd, dd_field f)
{
	switch (f) {
	case dd_field::read_expire: return &dd->fifo_expire[READ];
	case dd_field::write_expire: return &dd->fifo_expire[WRITE];
	case dd_field::writes_starved: return &dd->writes_starved;
	case dd_field::front_merges: return &dd->front_merges;
	case dd_field::fifo_batch: return &dd->fifo_batch;
	}
	return nullptr;
}

bool dd_field_is_time(dd_field f) { return f == dd_field::read_expire || f == dd_field::write_expire; }

template <dd_field F> ssize_t dd_show(struct elevator *e, char *page)
{
	int v = *dd_field_ptr((deadline_data *)e->elevator_data, F);
	if (dd_field_is_time(F))
		v = (int)jiffies_to_msecs((u32)v);
	return sprintf(page, "%d\n", v);
}

template <dd_field F> ssize_t dd_store(struct elevator *e, const char *text, size_t len)
{
	// Negative input becomes 0 except for writes_starved, and front_merges ends as 0 or 1, so
	// writing 7 stores 1.
	int v = (int)simple_strtol(text, nullptr, 10);
	if (F != dd_field::writes_starved && v < 0)
		v = 0;
	if (F == dd_field::front_merges && v > 1)
		v = 1;
	if (dd_field_is_time(F))
		v = (int)msecs_to_jiffies((unsigned)v);
	*dd_field_ptr((deadline_data *)e->elevator_data, F) = v;
	return (ssize_t)len;
}

#define DD_ATTR(name) {{#name, nullptr, 0644}, dd_show<dd_field::name>, dd_store<dd_field::name>}

struct elv_sched_attr deadline_attrs[] = {
	DD_ATTR(read_expire), DD_ATTR(write_expire), DD_ATTR(writes_starved),
	DD_ATTR(front_merges), DD_ATTR(fifo_batch), {},
};

// Without a may_queue hook the framework answers ELV_MQUEUE_MAY, and without set_request it just
// clears elevator_private.
struct elv_sched_type deadline_type = {
	.ops =
		{
			.find_merge = deadline_find_merge,
			.bio_merged = deadline_bio_merged,
			.requests_merged = deadline_requests_merged,
			.dispatch = deadline_dispatch,
			.add_request = deadline_add_request,
			.queue_empty = deadline_queue_empty,
			.former_request = elv_rb_former_request,
			.latter_request = elv_rb_latter_request,
			.init_queue = deadline_init_queue,
			.exit_queue = deadline_exit_queue,
		},
	.attrs = deadline_attrs,
	.name = "deadline",
};

} // namespace

extern "C" int deadline_sched_init(void)
{
	elv_register(&deadline_type);
	return 0;
}
