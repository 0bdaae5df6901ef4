// What the request road asks of the scheduler framework: merge look-ups
// (hint, end-sector hash, then the scheduler's own), insertion at the four
// positions, the dispatch-list helpers and the shared sort tree. The queue
// lock is held throughout.
#include <orvane/elevator.h>
#include <orvane/blkdev.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include "elevator-internal.h"

namespace {

// Carries a request from insertion to completion on behalf of the installed scheduler, calling its
// optional hooks where they exist. A sorted request is counted in nr_sorted and, if mergeable,
// hashed by end sector; a dispatch helper later undoes both and links it into queue_head, the list
// that front, back and requeue insertions use directly. The hash, last_merge and nr_sorted must
// change together with the scheduler's own lists, or a merge could reach a request that has
// already been dispatched. in_flight is lowered on requeue and on completion.
sector_t rq_end_sector(const struct request *rq) { return blk_rq_end_sector(rq); }

// The low three bits are dropped, so end sectors 1000 and 1007 (both 125 after the shift) share a
// bucket. A look-up must therefore still compare the full sector.
u32 elv_hash_bucket(sector_t key) { return ((u32)(key >> 3) * 0x9e370001u) >> (32 - ELV_HASH_SHIFT); }

void elv_rqhash_del(struct request *rq)
{
	if (!hlist_unhashed(&rq->hash))
		hlist_del_init(&rq->hash);
}

void elv_rqhash_add(struct blkdev_queue *q, struct request *rq)
{
	BUG_ON(!hlist_unhashed(&rq->hash));
	hlist_add_head(&rq->hash, &q->elevator->hash[elv_hash_bucket(rq_end_sector(rq))]);
}

void elv_rqhash_reposition(struct blkdev_queue *q, struct request *rq)
{
	elv_rqhash_del(rq);
	elv_rqhash_add(q, rq);
}

// Requests that stopped being mergeable leave the hash as they are met.
struct request *elv_rqhash_find(struct blkdev_queue *q, sector_t offset)
{
	struct hlist_head *bucket = &q->elevator->hash[elv_hash_bucket(offset)];
	struct request *rq;
	struct hlist_node *tmp;
	// The safe iterator is needed because the loop may unlink the entry it stands on.
	hlist_for_each_entry_safe(rq, tmp, bucket, hash) {
		BUG_ON(hlist_unhashed(&rq->hash));
		if (!rq_mergeable(rq)) {
			elv_rqhash_del(rq);
			continue;
		}
		if (rq_end_sector(rq) == offset)
			return rq;
	}
	return nullptr;
}

bool rq_discard_bit(const struct request *rq) { return rq->bio ? bio_discard(rq->bio) : blk_discard_rq(rq); }

} // namespace

extern "C" {

int elv_rq_merge_ok(struct request *rq, struct bio *bio)
{
	if (!rq_mergeable(rq))
		return 0;
	if (bio_discard(bio) != rq_discard_bit(rq))
		return 0;
	if (bio_data_dir(bio) != rq_data_dir(rq))
		return 0;
	if (!bio->bi_bdev || rq->rq_disk != bio->bi_bdev->bd_disk || rq->special)
		return 0;
	// Adjacency is not tested here; callers do that. A scheduler without allow_bio_merge accepts
	// whatever passed the checks above.
	struct elevator *e = rq->q ? rq->q->elevator : nullptr;
	if (e && e->ops->allow_bio_merge && !e->ops->allow_bio_merge(rq->q, rq, bio))
		return 0;
	return 1;
}

int elv_find_merge(struct blkdev_queue *q, struct request **req, struct bio *bio)
{
	struct request *hint = q->last_merge;
	// The hint is tried even under QUEUE_FLAG_NOMERGES, which stops only the hash and the
	// scheduler's look-up. A hint covering 108 to 116 takes a bio at 116 at its back, or one of 8
	// sectors at 100 at its front.
	if (hint && elv_rq_merge_ok(hint, bio)) {
		if (rq_end_sector(hint) == bio->bi_sector) {
			*req = hint;
			return ELEVATOR_BACK_MERGE;
		}
		if (blk_rq_pos(hint) - bio_sectors(bio) == bio->bi_sector) {
			*req = hint;
			return ELEVATOR_FRONT_MERGE;
		}
	}
	if (blk_queue_flag(q, QUEUE_FLAG_NOMERGES))
		return ELEVATOR_NO_MERGE;

	struct request *rq = elv_rqhash_find(q, bio->bi_sector);
	if (rq && elv_rq_merge_ok(rq, bio)) {
		*req = rq;
		return ELEVATOR_BACK_MERGE;
	}
	if (q->elevator->ops->find_merge)
		return q->elevator->ops->find_merge(q, req, bio);
	return ELEVATOR_NO_MERGE;
}

void elv_bio_merged(struct blkdev_queue *q, struct request *rq, int type)
{
	struct elevator *e = q->elevator;
	if (e->ops->bio_merged)
		e->ops->bio_merged(q, rq, type);
	// Only a back merge moves the end sector, which is the hash key; after a front merge the
	// bucket is still right.
	if (type == ELEVATOR_BACK_MERGE)
		elv_rqhash_reposition(q, rq);
	q->last_merge = rq;
}

void elv_requests_merged(struct blkdev_queue *q, struct request *rq, struct request *next)
{
	struct elevator *e = q->elevator;
	// Only what the scheduler holds is its business: a request that was
	// never sorted in is neither in its lists nor in its count.
	if (next->cmd_flags & REQ_SORTED) {
		if (e->ops->requests_merged)
			e->ops->requests_merged(q, rq, next);
		q->nr_sorted--;
	}
	// rq must already cover next's sectors here, because the new bucket is computed from its
	// current end.
	if (!hlist_unhashed(&rq->hash))
		elv_rqhash_reposition(q, rq);
	elv_rqhash_del(next);
	q->last_merge = rq;
}

struct request *elv_request_before(struct blkdev_queue *q, struct request *rq)
{
	struct elevator *e = q->elevator;
	return e->ops->former_request ? e->ops->former_request(q, rq) : nullptr;
}

struct request *elv_request_after(struct blkdev_queue *q, struct request *rq)
{
	struct elevator *e = q->elevator;
	return e->ops->latter_request ? e->ops->latter_request(q, rq) : nullptr;
}

void elv_drain(struct blkdev_queue *q)
{
	// The second argument asks for forced dispatch, and the loop relies on the scheduler returning
	// 0 once it holds nothing. The warning counter is shared by all queues and stops at 10.
	while (q->elevator->ops->dispatch(q, 1))
		;
	if (q->nr_sorted && elv_drain_warnings < 10) {
		elv_drain_warnings++;
		printk(KERN_ERR "%s: forced dispatching is broken (nr_sorted=%u), please report this\n",
		       q->elevator->elevator_type->name, q->nr_sorted);
	}
}

void elv_insert(struct blkdev_queue *q, struct request *rq, int where)
{
	rq->q = q;
	switch (where) {
	case ELEVATOR_INSERT_FRONT:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->queue_head);
		break;
	case ELEVATOR_INSERT_BACK:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		// Emptying the scheduler first puts what it held ahead of rq on the dispatch list.
		elv_drain(q);
		list_add_tail(&rq->queuelist, &q->queue_head);
		// The driver may be idle with nothing else to wake it.
		__blk_run_queue(q);
		break;
	case ELEVATOR_INSERT_SORT:
		BUG_ON(!blk_fs_request(rq) && !blk_discard_rq(rq));
		rq->cmd_flags |= REQ_SORTED;
		// This count is paired with the decrement in the dispatch helpers or in
		// elv_requests_merged.
		q->nr_sorted++;
		if (rq_mergeable(rq)) {
			// Hash and hint must be set before add_request, since a dispatch from inside it has to
			// be able to undo them.
			elv_rqhash_add(q, rq);
			if (!q->last_merge)
				q->last_merge = rq;
		}
		// The scheduler may run the queue from here: rq is its now.
		q->elevator->ops->add_request(q, rq);
		break;
	case ELEVATOR_INSERT_REQUEUE: {
		rq->cmd_flags |= REQ_SOFTBARRIER;
		if (!q->ordseq) {
			list_add(&rq->queuelist, &q->queue_head);
			return;
		}
		// Keep the ordered sequence's steps in order.
		unsigned step = blk_ordered_request_step(rq);
		struct list_head *pos;
		// Stops at the first request of the same or a later step, and rq goes in before it. If
		// there is none, pos ends as the list head and rq goes to the tail.
		list_for_each(pos, &q->queue_head) {
			struct request *other = list_entry(pos, struct request, queuelist);
			if (blk_ordered_request_step(other) >= step)
				break;
		}
		list_add_tail(&rq->queuelist, pos);
		return;
	}
	default:
		printk(KERN_ERR "%s: bad insertion point %d\n", "elv_insert", where);
		BUG();
	}

	if (blk_queue_plugged(q)) {
		// With counts of 3 and 4 and 1 and 2 in flight, 4 requests are waiting, so a threshold of
		// 4 unplugs the queue.
		int waiting = q->rq.count[0] + q->rq.count[1] - (int)q->in_flight[0] - (int)q->in_flight[1];
		if (waiting >= q->unplug_thresh)
			blk_unplug_locked(q);
	}
}

void __elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug)
{
	if (q->ordcolor)
		rq->cmd_flags |= REQ_ORDERED_COLOR;
	if (rq->cmd_flags & (REQ_SOFTBARRIER | REQ_HARDBARRIER)) {
		// Barriers take the colour they were queued with, then flip it.
		if (blk_barrier_rq(rq))
			q->ordcolor ^= 1;
		// A barrier may not be sorted among other requests. Inserting at the back drains the
		// scheduler first, which keeps earlier requests ahead of it.
		if (where == ELEVATOR_INSERT_SORT)
			where = ELEVATOR_INSERT_BACK;
		if (blk_fs_request(rq) || blk_discard_rq(rq)) {
			q->end_sector = rq_end_sector(rq);
			q->boundary_rq = rq;
		}
	} else if (!(rq->cmd_flags & REQ_ELVPRIV) && where == ELEVATOR_INSERT_SORT) {
		where = ELEVATOR_INSERT_BACK;
	}
	// Plugging comes before the insertion so that the threshold test at the end of elv_insert sees
	// the queue plugged.
	if (plug)
		blk_plug_device(q);
	elv_insert(q, rq, where);
}

void elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug)
{
	u32 flags;
	spin_lock_irqsave(q->queue_lock, flags);
	__elv_add_request(q, rq, where, plug);
	spin_unlock_irqrestore(q->queue_lock, flags);
}

void elv_request_requeue(struct blkdev_queue *q, struct request *rq)
{
	// This must run before REQ_STARTED is cleared, because blk_account_rq tests that flag;
	// otherwise in_flight would stay too high.
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if ((rq->cmd_flags & REQ_SORTED) && q->elevator->ops->deactivate_request)
			q->elevator->ops->deactivate_request(q, rq);
	}
	rq->cmd_flags &= ~REQ_STARTED;
	elv_insert(q, rq, ELEVATOR_INSERT_REQUEUE);
}

void elv_request_done(struct blkdev_queue *q, struct request *rq)
{
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if ((rq->cmd_flags & REQ_SORTED) && q->elevator->ops->completed_request)
			q->elevator->ops->completed_request(q, rq);
	}
	// The last request in flight ends the drain step of a sequence.
	if (q->ordseq && !q->in_flight[0] && !q->in_flight[1] && blk_ordered_current_step(q) == QUEUE_ORDSEQ_DRAIN) {
		// Even with nothing in flight, a request at the head whose step is not past the drain must
		// go first. Once the step is done, the queue is run to start what follows.
		struct request *first =
			list_empty(&q->queue_head) ? nullptr : list_entry(q->queue_head.next, struct request, queuelist);
		if (!first || blk_ordered_request_step(first) > QUEUE_ORDSEQ_DRAIN) {
			blk_ordered_step_done(q, QUEUE_ORDSEQ_DRAIN, 0);
			__blk_run_queue(q);
		}
	}
}

int elv_queue_empty(struct blkdev_queue *q)
{
	if (!list_empty(&q->queue_head))
		return 0;
	if (blk_queue_dead(q) || !q->elevator)
		return 1;
	if (q->elevator->ops->queue_empty)
		return q->elevator->ops->queue_empty(q);
	return 1;
}

int elv_request_set(struct blkdev_queue *q, struct request *rq, gfp_t flags)
{
	struct elevator *e = q->elevator;
	if (e->ops->set_request)
		return e->ops->set_request(q, rq, flags);
	rq->elevator_private = nullptr;
	return 0;
}

void elv_request_put(struct blkdev_queue *q, struct request *rq)
{
	struct elevator *e = q->elevator;
	if (e->ops->put_request)
		e->ops->put_request(rq);
}

int elv_may_queue_check(struct blkdev_queue *q, int rw)
{
	struct elevator *e = q->elevator;
	return e->ops->may_queue ? e->ops->may_queue(q, rw) : ELV_MQUEUE_MAY;
}

void elv_abort_queue(struct blkdev_queue *q)
{
	while (!list_empty(&q->queue_head)) {
		struct request *rq = list_entry(q->queue_head.next, struct request, queuelist);
		rq->cmd_flags |= REQ_QUIET;
		blk_start_request(rq);
		__blk_end_request_all(rq, -EIO);
	}
}

void elv_dispatch_add_tail(struct blkdev_queue *q, struct request *rq)
{
	// With the hint and the hash entry gone, elv_find_merge no longer offers rq through either.
	// The new end_sector becomes the boundary for later elv_dispatch_sort calls.
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(rq);
	q->nr_sorted--;
	q->end_sector = rq_end_sector(rq);
	q->boundary_rq = rq;
	list_add_tail(&rq->queuelist, &q->queue_head);
}

// One upward sweep from the last end sector, then a second sweep for what
// lies below it; barriers and started requests are never passed.
void elv_dispatch_sort(struct blkdev_queue *q, struct request *rq)
{
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	elv_rqhash_del(rq);
	q->nr_sorted--;

	sector_t boundary = q->end_sector;
	const u32 stop_flags = REQ_SOFTBARRIER | REQ_HARDBARRIER | REQ_STARTED;
	struct list_head *entry;
	for (entry = q->queue_head.prev; entry != &q->queue_head; entry = entry->prev) {
		struct request *pos = list_entry(entry, struct request, queuelist);
		if (blk_discard_rq(rq) != blk_discard_rq(pos) || rq_data_dir(rq) != rq_data_dir(pos))
			break;
		if (pos->cmd_flags & stop_flags)
			break;
		// Positions at or above the boundary come first, those below it after them. With boundary
		// 100 and a list of 120, 150, 30, a request at 130 skips 30, passes 150 and stops behind
		// 120; one at 20 passes 30 and stops behind 150.
		if (blk_rq_pos(rq) >= boundary) {
			if (blk_rq_pos(pos) < boundary)
				continue;
		} else if (blk_rq_pos(pos) >= boundary) {
			break;
		}
		if (blk_rq_pos(rq) >= blk_rq_pos(pos))
			break;
	}
	// If nothing stopped the walk, entry is the list head itself and rq becomes the first request.
	list_add(&rq->queuelist, entry);
}

// The sort tree, keyed by start sector.

struct request *elv_rb_add(struct rbtree_root *root, struct request *rq)
{
	// p addresses the link to fill, so an empty tree needs no special case. On an equal start
	// sector nothing is inserted, and the caller must deal with the returned request.
	struct rbtree_node **p = &root->rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct request *other = rb_entry(parent, struct request, rb_node);
		if (blk_rq_pos(rq) < blk_rq_pos(other))
			p = &(*p)->rb_left;
		else if (blk_rq_pos(rq) > blk_rq_pos(other))
			p = &(*p)->rb_right;
		else
			return other;
	}
	rb_link_node(&rq->rb_node, parent, p);
	rb_insert_color(&rq->rb_node, root);
	return nullptr;
}

void elv_rb_del(struct rbtree_root *root, struct request *rq)
{
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	rb_erase(&rq->rb_node, root);
	// Clearing the node marks it as outside a tree, which is what the check above relies on to
	// catch a second removal.
	RB_CLEAR_NODE(&rq->rb_node);
}

struct request *elv_rb_find(struct rbtree_root *root, u64 sector)
{
	struct rbtree_node *n = root->rb_node;
	while (n) {
		struct request *rq = rb_entry(n, struct request, rb_node);
		if (sector < blk_rq_pos(rq))
			n = n->rb_left;
		else if (sector > blk_rq_pos(rq))
			n = n->rb_right;
		else
			return rq;
	}
	return nullptr;
}

struct request *elv_rb_former_request(struct blkdev_queue *, struct request *rq)
{
	// The queue argument is unused, but rq must still be in its tree. The lowest sector has no
	// predecessor and gives null.
	struct rbtree_node *n = rb_prev(&rq->rb_node);
	return n ? rb_entry(n, struct request, rb_node) : nullptr;
}

struct request *elv_rb_latter_request(struct blkdev_queue *, struct request *rq)
{
	struct rbtree_node *n = rb_next(&rq->rb_node);
	return n ? rb_entry(n, struct request, rb_node) : nullptr;
}

}
