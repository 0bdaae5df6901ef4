// The "cfq" scheduler's scheduling: busy queues wait on a service tree in
// order of class and key, the leftmost gets a time slice by its priority,
// inside the slice its requests go out in a one-way sweep, and after its
// last sync request the disk may idle for the same process's next one.
// Cooperating processes close together on the disk are found through the
// per-level priority trees keyed by each queue's next request.
#include "cfq-iosched.h"
#include "elevator-internal.h"
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/div64.h>
#include <orvane/bug.h>
#include <orvane/abi/sched.h>

namespace {

constexpr u32 cfq_idle_delay = 200;       // ticks an idle-class queue is keyed behind the last one
constexpr u32 cfq_front_delay = 1000;     // ticks a preempting queue is keyed before the first one
constexpr u32 cfq_min_tt_ms = 2;          // idle time of a seeky queue
constexpr sector_t cfq_seek_thr = 8192;   // sectors: a larger seek mean is seeky
constexpr unsigned cfq_sample_min = 80;   // samples beyond this are valid
constexpr int cfq_hw_queue_min = 5;
constexpr int cfq_hw_samples = 50;

bool sample_valid(unsigned samples) { return samples > cfq_sample_min; }
bool cfqq_seeky(const struct cfq_queue *cfqq) { return cfqq->seek_mean > cfq_seek_thr; }
bool cfq_class_idle(const struct cfq_queue *cfqq) { return cfqq->ioprio_class == IOPRIO_CLASS_IDLE; }
bool cfq_class_rt(const struct cfq_queue *cfqq) { return cfqq->ioprio_class == IOPRIO_CLASS_RT; }
bool rq_is_meta(const struct request *rq) { return rq->cmd_flags & REQ_RW_META; }
bool bio_is_sync(const struct bio *bio) { return bio_data_dir(bio) == READ || bio_sync(bio); }

struct request *rb_entry_rq(struct rbtree_node *n) { return rb_entry(n, struct request, rb_node); }
struct cfq_queue *st_entry(struct rbtree_node *n) { return rb_entry(n, struct cfq_queue, rb_node); }
struct cfq_queue *prio_entry(struct rbtree_node *n) { return rb_entry(n, struct cfq_queue, p_node); }

int rq_in_driver(const struct cfq_sched_data *cfqd) { return cfqd->rq_in_driver[0] + cfqd->rq_in_driver[1]; }

// Slice length by class and level: base + base/5 per level above 4.
int cfq_prio_slice(const struct cfq_sched_data *cfqd, bool sync, int level)
{
	int base = (int)cfqd->cfq_slice[sync];
	return base + base / 5 * (4 - level);
}
int cfq_prio_to_slice(const struct cfq_sched_data *cfqd, const struct cfq_queue *cfqq)
{
	return cfq_prio_slice(cfqd, cfq_cfqq_sync(cfqq), cfqq->ioprio);
}
// Requests an async queue may dispatch in one slice.
unsigned cfq_prio_to_maxrq(const struct cfq_sched_data *cfqd, const struct cfq_queue *cfqq)
{
	return 2 * cfqd->cfq_slice_async_rq * (8 - cfqq->ioprio);
}
bool cfq_slice_used(const struct cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_QF_SLICE_NEW))
		return false;
	return !time_before(jiffies, cfqq->slice_end);
}

// --- the service tree ---

struct cfq_queue *cfq_rb_first(struct cfq_rb_root *root)
{
	if (!root->left)
		root->left = rb_first(&root->rb);
	return root->left ? st_entry(root->left) : nullptr;
}

void cfq_rb_erase(struct rbtree_node *n, struct cfq_rb_root *root)
{
	if (root->left == n)
		root->left = nullptr;
	rb_erase(n, &root->rb);
	RB_CLEAR_NODE(n);
}

// Real-time first, idle class last.
int cfq_rank(const struct cfq_queue *cfqq) { return cfq_class_rt(cfqq) ? 0 : cfq_class_idle(cfqq) ? 2 : 1; }

u32 cfq_slice_offset(const struct cfq_sched_data *cfqd, const struct cfq_queue *cfqq)
{
	// Longer slices are keyed nearer, so higher levels are not starved.
	return (cfqd->busy_queues - 1) * (u32)(cfq_prio_slice(cfqd, true, 0) - cfq_prio_to_slice(cfqd, cfqq));
}

void cfq_queue_add_to_service_tree(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, bool add_front)
{
	struct cfq_rb_root *st = &cfqd->service_tree;
	u32 key;
	if (cfq_class_idle(cfqq)) {
		struct rbtree_node *last = rb_last(&st->rb);
		key = cfq_idle_delay + (last && last != &cfqq->rb_node ? st_entry(last)->rb_key : jiffies);
	} else if (add_front) {
		struct cfq_queue *first = cfq_rb_first(st);
		key = (first ? first->rb_key : jiffies) - cfq_front_delay;
	} else {
		key = jiffies + cfq_slice_offset(cfqd, cfqq) - (u32)cfqq->slice_resid;
		cfqq->slice_resid = 0;
	}
	if (!RB_EMPTY_NODE(&cfqq->rb_node)) {
		if (key == cfqq->rb_key)
			return;
		cfq_rb_erase(&cfqq->rb_node, st);
	}
	struct rbtree_node **p = &st->rb.rb_node, *parent = nullptr;
	bool leftmost = true;
	int rank = cfq_rank(cfqq);
	while (*p) {
		parent = *p;
		struct cfq_queue *other = st_entry(parent);
		int orank = cfq_rank(other);
		bool go_left = rank != orank ? rank < orank : time_before(key, other->rb_key);
		if (go_left) {
			p = &parent->rb_left;
		} else {
			p = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		st->left = &cfqq->rb_node;
	cfqq->rb_key = key;
	rb_link_node(&cfqq->rb_node, parent, p);
	rb_insert_color(&cfqq->rb_node, &st->rb);
}

// --- the priority trees ---

struct cfq_queue *cfq_prio_tree_lookup(struct rbtree_root *root, sector_t sector, struct rbtree_node **ret_parent,
				       struct rbtree_node ***rb_link)
{
	struct rbtree_node **p = &root->rb_node, *parent = nullptr;
	struct cfq_queue *found = nullptr;
	while (*p) {
		parent = *p;
		struct cfq_queue *cfqq = prio_entry(parent);
		sector_t s = blk_rq_pos(cfqq->next_rq);
		if (sector > s) {
			p = &parent->rb_right;
		} else if (sector < s) {
			p = &parent->rb_left;
		} else {
			found = cfqq;
			break;
		}
	}
	*ret_parent = parent;
	if (rb_link)
		*rb_link = p;
	return found;
}

void cfq_prio_tree_add(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
	if (cfq_class_idle(cfqq) || !cfqq->next_rq)
		return;
	struct rbtree_root *root = &cfqd->prio_trees[cfqq->org_ioprio];
	struct rbtree_node *parent, **link;
	if (cfq_prio_tree_lookup(root, blk_rq_pos(cfqq->next_rq), &parent, &link))
		return;
	cfqq->p_root = root;
	rb_link_node(&cfqq->p_node, parent, link);
	rb_insert_color(&cfqq->p_node, root);
}

void cfq_resort_rr_list(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_QF_ON_RR)) {
		cfq_queue_add_to_service_tree(cfqd, cfqq, false);
		cfq_prio_tree_add(cfqd, cfqq);
	}
}

void cfq_add_cfqq_rr(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	BUG_ON(cfqq_flag(cfqq, CFQ_QF_ON_RR));
	cfqq_set(cfqq, CFQ_QF_ON_RR);
	cfqd->busy_queues++;
	cfq_resort_rr_list(cfqd, cfqq);
}

void cfq_del_cfqq_rr(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	BUG_ON(!cfqq_flag(cfqq, CFQ_QF_ON_RR));
	cfqq_clear(cfqq, CFQ_QF_ON_RR);
	if (!RB_EMPTY_NODE(&cfqq->rb_node))
		cfq_rb_erase(&cfqq->rb_node, &cfqd->service_tree);
	if (cfqq->p_root) {
		rb_erase(&cfqq->p_node, cfqq->p_root);
		cfqq->p_root = nullptr;
	}
	BUG_ON(!cfqd->busy_queues);
	cfqd->busy_queues--;
}

// --- choosing requests ---

struct request *cfq_pick_request(struct cfq_sched_data *cfqd, struct request *rq1, struct request *rq2)
{
	if (!rq1 || rq1 == rq2)
		return rq2;
	if (!rq2)
		return rq1;
	bool sync1 = rq_is_sync(rq1), sync2 = rq_is_sync(rq2);
	if (sync1 != sync2)
		return sync1 ? rq1 : rq2;
	bool meta1 = rq_is_meta(rq1), meta2 = rq_is_meta(rq2);
	if (meta1 != meta2)
		return meta1 ? rq1 : rq2;

	sector_t last = cfqd->last_position;
	sector_t back_max = (sector_t)cfqd->cfq_back_max * 2; // KiB to sectors
	sector_t s1 = blk_rq_pos(rq1), s2 = blk_rq_pos(rq2), d1 = 0, d2 = 0;
	unsigned wrap = 0;
	if (s1 >= last)
		d1 = s1 - last;
	else if (s1 + back_max >= last)
		d1 = (last - s1) * cfqd->cfq_back_penalty;
	else
		wrap |= 1;
	if (s2 >= last)
		d2 = s2 - last;
	else if (s2 + back_max >= last)
		d2 = (last - s2) * cfqd->cfq_back_penalty;
	else
		wrap |= 2;

	switch (wrap) {
	case 0:
		if (d1 != d2)
			return d1 < d2 ? rq1 : rq2;
		return s1 >= s2 ? rq1 : rq2;
	case 1:
		return rq2;
	case 2:
		return rq1;
	default:
		return s1 <= s2 ? rq1 : rq2;
	}
}

// The request to serve after `last` leaves the queue.
struct request *cfq_find_next_rq(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, struct request *last)
{
	struct rbtree_node *rbnext = rb_next(&last->rb_node), *rbprev = rb_prev(&last->rb_node);
	struct request *next = nullptr, *prev = nullptr;
	if (rbprev)
		prev = rb_entry_rq(rbprev);
	if (rbnext) {
		next = rb_entry_rq(rbnext);
	} else {
		rbnext = rb_first(&cfqq->sort_list);
		if (rbnext && rbnext != &last->rb_node)
			next = rb_entry_rq(rbnext);
	}
	return cfq_pick_request(cfqd, next, prev);
}

void cfq_dispatch_one(struct blkdev_queue *q, struct request *rq);

void cfq_add_rq_rb(struct request *rq)
{
	struct cfq_queue *cfqq = rq_cfqq(rq);
	struct cfq_sched_data *cfqd = cfqq->cfqd;
	cfqq->queued[rq_is_sync(rq)]++;
	// An older request at the same sector goes out at once.
	struct request *alias;
	while ((alias = elv_rb_add(&cfqq->sort_list, rq)))
		cfq_dispatch_one(cfqd->queue, alias);
	if (!cfqq_flag(cfqq, CFQ_QF_ON_RR))
		cfq_add_cfqq_rr(cfqd, cfqq);
	struct request *prev = cfqq->next_rq;
	cfqq->next_rq = cfq_pick_request(cfqd, cfqq->next_rq, rq);
	if (prev != cfqq->next_rq)
		cfq_prio_tree_add(cfqd, cfqq);
}

void cfq_del_rq_rb(struct request *rq)
{
	struct cfq_queue *cfqq = rq_cfqq(rq);
	struct cfq_sched_data *cfqd = cfqq->cfqd;
	bool sync = rq_is_sync(rq);
	BUG_ON(!cfqq->queued[sync]);
	cfqq->queued[sync]--;
	elv_rb_del(&cfqq->sort_list, rq);
	if (cfqq_flag(cfqq, CFQ_QF_ON_RR) && RB_EMPTY_ROOT(&cfqq->sort_list))
		cfq_del_cfqq_rr(cfqd, cfqq);
}

// `prev_next` is the queue's next request before the caller touched it:
// when it changed, the priority-tree entry follows.
void cfq_remove_request(struct request *rq, struct request *prev_next)
{
	struct cfq_queue *cfqq = rq_cfqq(rq);
	struct cfq_sched_data *cfqd = cfqq->cfqd;
	if (cfqq->next_rq == rq)
		cfqq->next_rq = cfq_find_next_rq(cfqd, cfqq, rq);
	elv_rq_fifo_clear(rq);
	cfq_del_rq_rb(rq);
	cfqd->rq_queued--;
	if (rq_is_meta(rq)) {
		WARN_ON(!cfqq->meta_pending);
		if (cfqq->meta_pending)
			cfqq->meta_pending--;
	}
	if (cfqq->next_rq != prev_next && cfqq_flag(cfqq, CFQ_QF_ON_RR))
		cfq_prio_tree_add(cfqd, cfqq);
}

void cfq_dispatch_one(struct blkdev_queue *q, struct request *rq)
{
	struct cfq_queue *cfqq = rq_cfqq(rq);
	struct cfq_sched_data *cfqd = cfqq->cfqd;
	struct request *prev_next = cfqq->next_rq;
	cfqq->next_rq = cfq_find_next_rq(cfqd, cfqq, rq);
	cfq_remove_request(rq, prev_next);
	cfqq->dispatched++;
	elv_dispatch_sort(q, rq);
	if (cfq_cfqq_sync(cfqq))
		cfqd->sync_flight++;
}

// --- slices ---

void cfq_set_active_queue(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	if (!cfqq)
		cfqq = cfq_rb_first(&cfqd->service_tree);
	if (cfqq) {
		cfqq->slice_end = 0;
		cfqq->slice_dispatch = 0;
		cfqq_clear(cfqq, CFQ_QF_WAIT_REQUEST | CFQ_QF_MUST_DISPATCH | CFQ_QF_MUST_ALLOC | CFQ_QF_FIFO_EXPIRE);
		cfqq_set(cfqq, CFQ_QF_SLICE_NEW);
		del_timer(&cfqd->idle_slice_timer);
	}
	cfqd->active_queue = cfqq;
}

// Within the active queue's seek mean of the last position.
bool cfq_rq_close(struct cfq_sched_data *cfqd, struct cfq_queue *active, struct request *rq)
{
	sector_t sdist = sample_valid(active->seek_samples) ? active->seek_mean : cfq_seek_thr;
	sector_t pos = blk_rq_pos(rq), last = cfqd->last_position;
	return (pos >= last ? pos - last : last - pos) <= sdist;
}

struct cfq_queue *cfqq_close(struct cfq_sched_data *cfqd, struct cfq_queue *cur)
{
	struct rbtree_root *root = &cfqd->prio_trees[cur->org_ioprio];
	sector_t sector = cfqd->last_position;
	if (RB_EMPTY_ROOT(root))
		return nullptr;
	struct rbtree_node *parent;
	struct cfq_queue *found = cfq_prio_tree_lookup(root, sector, &parent, nullptr);
	if (found)
		return found;
	if (!parent)
		return nullptr;
	found = prio_entry(parent);
	if (cfq_rq_close(cfqd, cur, found->next_rq))
		return found;
	// Its neighbour towards the last position.
	struct rbtree_node *node = blk_rq_pos(found->next_rq) < sector ? rb_next(&found->p_node) : rb_prev(&found->p_node);
	if (!node)
		return nullptr;
	found = prio_entry(node);
	return cfq_rq_close(cfqd, cur, found->next_rq) ? found : nullptr;
}

struct cfq_queue *cfq_close_cooperator(struct cfq_sched_data *cfqd, struct cfq_queue *cur)
{
	if (!cfq_cfqq_sync(cur) || cfqq_seeky(cur))
		return nullptr;
	struct cfq_queue *cfqq = cfqq_close(cfqd, cur);
	if (!cfqq || cfqq == cur || !cfq_cfqq_sync(cfqq) || cfqq_seeky(cfqq))
		return nullptr;
	return cfqq;
}

void cfq_setup_merge(struct cfq_queue *cfqq, struct cfq_queue *new_cfqq)
{
	if (!cfqq_process_refs(new_cfqq))
		return;
	// Follow the chain to its end; a chain leading back to us is left alone.
	struct cfq_queue *next;
	while ((next = new_cfqq->new_cfqq)) {
		if (next == cfqq)
			return;
		new_cfqq = next;
	}
	int refs = cfqq_process_refs(cfqq), new_refs = cfqq_process_refs(new_cfqq);
	if (!refs || !new_refs)
		return;
	// The queue with fewer process users is merged into the other.
	if (new_refs >= refs) {
		cfqq->new_cfqq = new_cfqq;
		atomic_add(refs, &new_cfqq->ref);
	} else {
		new_cfqq->new_cfqq = cfqq;
		atomic_add(new_refs, &cfqq->ref);
	}
}

struct cfq_queue *cfq_select_queue(struct cfq_sched_data *cfqd)
{
	struct cfq_queue *cfqq = cfqd->active_queue, *coop = nullptr;
	if (!cfqq)
		goto new_queue;
	if (!cfq_slice_used(cfqq) || cfqq_flag(cfqq, CFQ_QF_MUST_DISPATCH)) {
		if (!RB_EMPTY_ROOT(&cfqq->sort_list))
			return cfqq;
		coop = cfq_close_cooperator(cfqd, cfqq);
		if (coop) {
			if (!cfqq->new_cfqq)
				cfq_setup_merge(cfqq, coop);
		} else if (timer_pending(&cfqd->idle_slice_timer) ||
			   (cfqq->dispatched && cfqq_flag(cfqq, CFQ_QF_IDLE_WINDOW))) {
			// Waiting for this process's next request.
			return nullptr;
		}
	}
	cfq_slice_end_now(cfqd, cfqq, false);
new_queue:
	cfq_set_active_queue(cfqd, coop);
	return cfqd->active_queue;
}

struct request *cfq_check_fifo(struct cfq_queue *cfqq)
{
	if (cfqq_flag(cfqq, CFQ_QF_FIFO_EXPIRE))
		return nullptr;
	cfqq_set(cfqq, CFQ_QF_FIFO_EXPIRE);
	if (list_empty(&cfqq->fifo))
		return nullptr;
	struct request *rq = list_entry(cfqq->fifo.next, struct request, queuelist);
	return time_before(jiffies, elv_rq_fifo_time(rq)) ? nullptr : rq;
}

int cfq_forced_dispatch(struct cfq_sched_data *cfqd)
{
	int dispatched = 0;
	struct cfq_queue *cfqq;
	while ((cfqq = cfq_rb_first(&cfqd->service_tree))) {
		while (cfqq->next_rq) {
			cfq_dispatch_one(cfqd->queue, cfqq->next_rq);
			dispatched++;
		}
		BUG_ON(!list_empty(&cfqq->fifo));
	}
	cfq_slice_end_now(cfqd, cfqd->active_queue, false);
	BUG_ON(cfqd->busy_queues);
	return dispatched;
}

int cfq_dispatch(struct blkdev_queue *q, int force)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	if (!cfqd->busy_queues)
		return 0;
	if (force)
		return cfq_forced_dispatch(cfqd);
	struct cfq_queue *cfqq = cfq_select_queue(cfqd);
	if (!cfqq)
		return 0;
	BUG_ON(RB_EMPTY_ROOT(&cfqq->sort_list));
	// Sync idling waits for async requests to drain; async waits for sync.
	if (cfqq_flag(cfqq, CFQ_QF_IDLE_WINDOW) && cfqd->rq_in_driver[0])
		return 0;
	if (!cfq_cfqq_sync(cfqq) && cfqd->sync_flight)
		return 0;

	unsigned max_dispatch = cfq_class_idle(cfqq) ? 1 : cfqd->cfq_quantum;
	if ((unsigned)cfqq->dispatched >= max_dispatch) {
		if (cfq_class_idle(cfqq) || cfqd->busy_queues > 1)
			return 0;
		max_dispatch *= 4; // the only busy queue may go deeper
	}
	if (!cfq_cfqq_sync(cfqq) && cfqd->cfq_latency) {
		// Async depth grows with the time since the last sync completion.
		u32 since = jiffies - cfqd->last_end_sync_rq;
		unsigned depth = since / cfqd->cfq_slice[1];
		if (!depth && !cfqq->dispatched)
			depth = 1;
		if (depth < max_dispatch)
			max_dispatch = depth;
	}
	if ((unsigned)cfqq->dispatched >= max_dispatch)
		return 0;

	struct request *rq = cfq_check_fifo(cfqq);
	if (!rq)
		rq = cfqq->next_rq;
	cfq_dispatch_one(q, rq);
	if (!cfqd->active_cic) {
		struct cfq_io_context *cic = rq_cic(rq);
		atomic_inc(&cic->ioc->refcount);
		cfqd->active_cic = cic;
	}
	cfqq->slice_dispatch++;
	cfqq_clear(cfqq, CFQ_QF_MUST_DISPATCH);
	if (cfqd->busy_queues > 1 &&
	    ((!cfq_cfqq_sync(cfqq) && cfqq->slice_dispatch >= cfq_prio_to_maxrq(cfqd, cfqq)) || cfq_class_idle(cfqq))) {
		cfqq->slice_end = jiffies + 1;
		cfq_slice_end_now(cfqd, cfqq, false);
	}
	return 1;
}

// --- adding requests ---

void cfq_update_io_thinktime(struct cfq_sched_data *cfqd, struct cfq_io_context *cic)
{
	u32 elapsed = jiffies - cic->last_end_request;
	u32 ttime = elapsed < 2 * cfqd->cfq_slice_idle ? elapsed : 2 * cfqd->cfq_slice_idle;
	cic->ttime_samples = (7 * cic->ttime_samples + 256) / 8;
	cic->ttime_total = (7 * cic->ttime_total + 256 * ttime) / 8;
	cic->ttime_mean = (cic->ttime_total + 128) / cic->ttime_samples;
}

void cfq_update_io_seektime(struct cfq_queue *cfqq, struct request *rq)
{
	sector_t pos = blk_rq_pos(rq), last = cfqq->last_request_pos, sdist = 0;
	if (last)
		sdist = last < pos ? pos - last : last - pos;
	// One far seek must not swamp the mean: the cap tightens once settled.
	sector_t cap = cfqq->seek_mean * 4 + (cfqq->seek_samples <= 60 ? 2u * 1024 * 1024 : 2u * 1024 * 64);
	if (sdist > cap)
		sdist = cap;
	cfqq->seek_samples = (7 * cfqq->seek_samples + 256) / 8;
	cfqq->seek_total = (7 * cfqq->seek_total + (u64)256 * sdist) / 8;
	u64 total = cfqq->seek_total + cfqq->seek_samples / 2;
	do_div(total, cfqq->seek_samples);
	cfqq->seek_mean = total;
	if (cfqq_flag(cfqq, CFQ_QF_COOP)) {
		if (cfqq_seeky(cfqq) && !cfqq->seeky_start)
			cfqq->seeky_start = jiffies;
		else if (!cfqq_seeky(cfqq))
			cfqq->seeky_start = 0;
	}
}

void cfq_update_idle_window(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, struct cfq_io_context *cic)
{
	if (!cfq_cfqq_sync(cfqq) || cfq_class_idle(cfqq))
		return;
	bool enable = cfqq_flag(cfqq, CFQ_QF_IDLE_WINDOW);
	if (!atomic_read(&cic->ioc->nr_tasks) || !cfqd->cfq_slice_idle ||
	    (!cfqd->cfq_latency && cfqd->hw_tag && cfqq_seeky(cfqq))) {
		enable = false;
	} else if (sample_valid(cic->ttime_samples)) {
		u32 slice_idle = cfqd->cfq_slice_idle;
		if (sample_valid(cfqq->seek_samples) && cfqq_seeky(cfqq))
			slice_idle = msecs_to_jiffies(cfq_min_tt_ms);
		enable = cic->ttime_mean <= slice_idle;
	}
	if (enable)
		cfqq_set(cfqq, CFQ_QF_IDLE_WINDOW);
	else
		cfqq_clear(cfqq, CFQ_QF_IDLE_WINDOW);
}

bool cfq_should_preempt(struct cfq_sched_data *cfqd, struct cfq_queue *new_cfqq, struct request *rq)
{
	struct cfq_queue *cfqq = cfqd->active_queue;
	if (!cfqq)
		return false;
	if (cfq_slice_used(cfqq))
		return true;
	if (cfq_class_idle(new_cfqq))
		return false;
	if (cfq_class_idle(cfqq))
		return true;
	if (rq_is_sync(rq) && !cfq_cfqq_sync(cfqq))
		return true;
	if (rq_is_meta(rq) && !cfqq->meta_pending)
		return true;
	if (cfq_class_rt(new_cfqq) && !cfq_class_rt(cfqq))
		return true;
	if (!cfqd->active_cic || !cfqq_flag(cfqq, CFQ_QF_WAIT_REQUEST))
		return false;
	return cfq_rq_close(cfqd, cfqq, rq);
}

void cfq_preempt_queue(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq)
{
	cfq_slice_end_now(cfqd, cfqd->active_queue, true);
	BUG_ON(!cfqq_flag(cfqq, CFQ_QF_ON_RR));
	cfq_queue_add_to_service_tree(cfqd, cfqq, true);
	cfqq->slice_end = 0;
	cfqq_set(cfqq, CFQ_QF_SLICE_NEW);
}

void cfq_add_request(struct blkdev_queue *q, struct request *rq)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	struct cfq_queue *cfqq = rq_cfqq(rq);
	struct cfq_io_context *cic = rq_cic(rq);
	cfq_init_prio_data(cfqq, cic->ioc);
	cfq_add_rq_rb(rq);
	elv_rq_set_fifo_time(rq, jiffies + cfqd->cfq_fifo_expire[rq_is_sync(rq)]);
	list_add_tail(&rq->queuelist, &cfqq->fifo);
	cfqd->rq_queued++;
	if (rq_is_meta(rq))
		cfqq->meta_pending++;
	cfq_update_io_thinktime(cfqd, cic);
	cfq_update_io_seektime(cfqq, rq);
	cfq_update_idle_window(cfqd, cfqq, cic);
	cfqq->last_request_pos = blk_rq_pos(rq) + blk_rq_sectors(rq);

	if (cfqq == cfqd->active_queue) {
		if (cfqq_flag(cfqq, CFQ_QF_WAIT_REQUEST)) {
			cfqq_set(cfqq, CFQ_QF_MUST_DISPATCH);
			// Small requests wait for the run the plug brings anyway.
			if (blk_rq_bytes(rq) > 4096 || cfqd->busy_queues > 1) {
				del_timer(&cfqd->idle_slice_timer);
				__blk_run_queue(q);
			}
		}
	} else if (cfq_should_preempt(cfqd, cfqq, rq)) {
		cfq_preempt_queue(cfqd, cfqq);
		__blk_run_queue(q);
	}
}

// --- completion and idling ---

void cfq_update_hw_tag(struct cfq_sched_data *cfqd)
{
	int in_driver = rq_in_driver(cfqd);
	if (in_driver > cfqd->rq_in_driver_peak)
		cfqd->rq_in_driver_peak = in_driver;
	if (cfqd->rq_queued <= cfq_hw_queue_min && in_driver <= cfq_hw_queue_min)
		return;
	if (cfqd->hw_tag_samples++ < cfq_hw_samples)
		return;
	cfqd->hw_tag = cfqd->rq_in_driver_peak >= cfq_hw_queue_min;
	cfqd->hw_tag_samples = 0;
	cfqd->rq_in_driver_peak = 0;
}

void cfq_arm_slice_timer(struct cfq_sched_data *cfqd)
{
	struct cfq_queue *cfqq = cfqd->active_queue;
	// A queueing flash device loses nothing by seeking.
	if (blk_queue_nonrot(cfqd->queue) && cfqd->hw_tag)
		return;
	if (!cfqd->cfq_slice_idle || !cfqq_flag(cfqq, CFQ_QF_IDLE_WINDOW))
		return;
	if (rq_in_driver(cfqd))
		return;
	struct cfq_io_context *cic = cfqd->active_cic;
	if (!cic || !atomic_read(&cic->ioc->nr_tasks))
		return;
	// Not worth it when the process thinks longer than the slice has left.
	if (sample_valid(cic->ttime_samples) && (s32)(cfqq->slice_end - jiffies) < (s32)cic->ttime_mean)
		return;
	cfqq_set(cfqq, CFQ_QF_WAIT_REQUEST);
	u32 sl = cfqd->cfq_slice_idle;
	if (sample_valid(cfqq->seek_samples) && cfqq_seeky(cfqq) && msecs_to_jiffies(cfq_min_tt_ms) < sl)
		sl = msecs_to_jiffies(cfq_min_tt_ms);
	mod_timer(&cfqd->idle_slice_timer, jiffies + sl);
}

void cfq_completed_request(struct blkdev_queue *q, struct request *rq)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	struct cfq_queue *cfqq = rq_cfqq(rq);
	bool sync = rq_is_sync(rq);
	u32 now = jiffies;

	cfq_update_hw_tag(cfqd);
	WARN_ON(!cfqd->rq_in_driver[sync]);
	WARN_ON(!cfqq->dispatched);
	if (cfqd->rq_in_driver[sync])
		cfqd->rq_in_driver[sync]--;
	if (cfqq->dispatched)
		cfqq->dispatched--;
	if (cfq_cfqq_sync(cfqq) && cfqd->sync_flight)
		cfqd->sync_flight--;
	if (sync) {
		rq_cic(rq)->last_end_request = now;
		cfqd->last_end_sync_rq = now;
	}

	if (cfqd->active_queue == cfqq) {
		// The slice starts counting at its first completion.
		if (cfqq_flag(cfqq, CFQ_QF_SLICE_NEW)) {
			cfqq->slice_end = now + (u32)cfq_prio_to_slice(cfqd, cfqq);
			cfqq_clear(cfqq, CFQ_QF_SLICE_NEW);
		}
		if (cfq_slice_used(cfqq) || cfq_class_idle(cfqq))
			cfq_slice_end_now(cfqd, cfqq, true);
		else if (RB_EMPTY_ROOT(&cfqq->sort_list) && !cfq_close_cooperator(cfqd, cfqq) && sync &&
			 !(rq->cmd_flags & REQ_NOIDLE))
			cfq_arm_slice_timer(cfqd);
	}
	if (!rq_in_driver(cfqd))
		cfq_schedule_dispatch(cfqd);
}

void cfq_idle_timer_fired(unsigned long data)
{
	auto *cfqd = (struct cfq_sched_data *)data;
	unsigned long flags;
	spin_lock_irqsave(cfqd->queue->queue_lock, flags);
	struct cfq_queue *cfqq = cfqd->active_queue;
	if (cfqq && !cfqq_flag(cfqq, CFQ_QF_MUST_DISPATCH)) {
		if (!cfq_slice_used(cfqq)) {
			if (!cfqd->busy_queues)
				goto out;
			if (!RB_EMPTY_ROOT(&cfqq->sort_list))
				goto kick;
		}
		cfq_slice_end_now(cfqd, cfqq, false);
	}
kick:
	cfq_schedule_dispatch(cfqd);
out:
	spin_unlock_irqrestore(cfqd->queue->queue_lock, flags);
}

void cfq_dispatch_work(struct work *work)
{
	struct cfq_sched_data *cfqd = container_of(work, struct cfq_sched_data, unplug_work);
	struct blkdev_queue *q = cfqd->queue;
	spin_lock_irq(q->queue_lock);
	__blk_run_queue(q);
	spin_unlock_irq(q->queue_lock);
}

// --- merging and the other hooks ---

int cfq_find_merge(struct blkdev_queue *q, struct request **req, struct bio *bio)
{
	struct cfq_io_context *cic = cfq_context_lookup(cfqd_of(q), current->io_context);
	if (!cic)
		return ELEVATOR_NO_MERGE;
	struct cfq_queue *cfqq = cic_to_cfqq(cic, bio_is_sync(bio));
	if (!cfqq)
		return ELEVATOR_NO_MERGE;
	struct request *rq = elv_rb_find(&cfqq->sort_list, bio_end_sector(bio));
	if (rq && elv_rq_merge_ok(rq, bio)) {
		*req = rq;
		return ELEVATOR_FRONT_MERGE;
	}
	return ELEVATOR_NO_MERGE;
}

void cfq_bio_merged(struct blkdev_queue *, struct request *rq, int type)
{
	if (type != ELEVATOR_FRONT_MERGE)
		return;
	// The start sector moved: sort it in again.
	struct cfq_queue *cfqq = rq_cfqq(rq);
	cfqq->queued[rq_is_sync(rq)]--;
	elv_rb_del(&cfqq->sort_list, rq);
	cfq_add_rq_rb(rq);
}

void cfq_requests_merged(struct blkdev_queue *, struct request *rq, struct request *next)
{
	// The merged request keeps the earlier expiry and its FIFO place.
	if (!list_empty(&rq->queuelist) && !list_empty(&next->queuelist) &&
	    time_before(elv_rq_fifo_time(next), elv_rq_fifo_time(rq))) {
		list_move(&rq->queuelist, &next->queuelist);
		elv_rq_set_fifo_time(rq, elv_rq_fifo_time(next));
	}
	cfq_remove_request(next, rq_cfqq(next)->next_rq);
}

int cfq_allow_bio_merge(struct blkdev_queue *q, struct request *rq, struct bio *bio)
{
	bool sync = bio_is_sync(bio);
	if (sync && !rq_is_sync(rq))
		return 0;
	struct cfq_io_context *cic = cfq_context_lookup(cfqd_of(q), current->io_context);
	if (!cic)
		return 0;
	return cic_to_cfqq(cic, sync) == rq_cfqq(rq);
}

void cfq_activate_request(struct blkdev_queue *q, struct request *rq)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	cfqd->rq_in_driver[rq_is_sync(rq)]++;
	cfqd->last_position = blk_rq_pos(rq) + blk_rq_sectors(rq);
}

void cfq_deactivate_request(struct blkdev_queue *q, struct request *rq)
{
	struct cfq_sched_data *cfqd = cfqd_of(q);
	bool sync = rq_is_sync(rq);
	WARN_ON(!cfqd->rq_in_driver[sync]);
	if (cfqd->rq_in_driver[sync])
		cfqd->rq_in_driver[sync]--;
}

int cfq_queue_empty(struct blkdev_queue *q) { return !cfqd_of(q)->busy_queues; }

void *cfq_init_queue(struct blkdev_queue *q)
{
	auto *cfqd = (struct cfq_sched_data *)kzalloc(sizeof(struct cfq_sched_data), GFP_KERNEL);
	if (!cfqd)
		return nullptr;
	cfqd->service_tree.rb = RB_ROOT;
	cfqd->service_tree.left = nullptr;
	for (auto &root : cfqd->prio_trees)
		root = RB_ROOT;
	// The fallback queue: never freed, never sync.
	cfq_queue_setup(cfqd, &cfqd->oom_cfqq, 1, false);
	atomic_inc(&cfqd->oom_cfqq.ref);
	INIT_LIST_HEAD(&cfqd->cic_list);
	cfqd->queue = q;
	setup_timer(&cfqd->idle_slice_timer, cfq_idle_timer_fired, (unsigned long)cfqd);
	INIT_WORK(&cfqd->unplug_work, cfq_dispatch_work);
	cfqd->cfq_quantum = 4;
	cfqd->cfq_fifo_expire[0] = msecs_to_jiffies(250);
	cfqd->cfq_fifo_expire[1] = msecs_to_jiffies(125);
	cfqd->cfq_back_max = 16 * 1024;
	cfqd->cfq_back_penalty = 2;
	cfqd->cfq_slice[0] = msecs_to_jiffies(40);
	cfqd->cfq_slice[1] = msecs_to_jiffies(100);
	cfqd->cfq_slice_async_rq = 2;
	cfqd->cfq_slice_idle = msecs_to_jiffies(8);
	cfqd->cfq_latency = 1;
	cfqd->hw_tag = 1;
	cfqd->last_end_sync_rq = jiffies;
	return cfqd;
}

// --- the tunables ---

enum class cfq_tun { quantum, fifo_sync, fifo_async, back_max, back_penalty, slice_sync, slice_async, slice_async_rq, slice_idle, low_latency };

unsigned *cfq_tun_ptr(struct cfq_sched_data *cfqd, cfq_tun t)
{
	switch (t) {
	case cfq_tun::quantum: return &cfqd->cfq_quantum;
	case cfq_tun::fifo_sync: return &cfqd->cfq_fifo_expire[1];
	case cfq_tun::fifo_async: return &cfqd->cfq_fifo_expire[0];
	case cfq_tun::back_max: return &cfqd->cfq_back_max;
	case cfq_tun::back_penalty: return &cfqd->cfq_back_penalty;
	case cfq_tun::slice_sync: return &cfqd->cfq_slice[1];
	case cfq_tun::slice_async: return &cfqd->cfq_slice[0];
	case cfq_tun::slice_async_rq: return &cfqd->cfq_slice_async_rq;
	case cfq_tun::slice_idle: return &cfqd->cfq_slice_idle;
	case cfq_tun::low_latency: return &cfqd->cfq_latency;
	}
	return nullptr;
}

constexpr bool cfq_tun_is_time(cfq_tun t)
{
	return t == cfq_tun::fifo_sync || t == cfq_tun::fifo_async || t == cfq_tun::slice_sync ||
	       t == cfq_tun::slice_async || t == cfq_tun::slice_idle;
}
// Which may be 0 (the others store 1 for it).
constexpr bool cfq_tun_takes_zero(cfq_tun t) { return t == cfq_tun::back_max || t == cfq_tun::slice_idle || t == cfq_tun::low_latency; }

template <cfq_tun T> ssize_t cfq_show(struct elevator *e, char *page)
{
	unsigned v = *cfq_tun_ptr((struct cfq_sched_data *)e->elevator_data, T);
	if (cfq_tun_is_time(T))
		v = jiffies_to_msecs(v);
	return sprintf(page, "%d\n", (int)v);
}

template <cfq_tun T> ssize_t cfq_store(struct elevator *e, const char *text, size_t len)
{
	auto v = (unsigned)simple_strtoul(text, nullptr, 10);
	if (!v && !cfq_tun_takes_zero(T))
		v = 1;
	if (T == cfq_tun::low_latency && v > 1)
		v = 1;
	if (cfq_tun_is_time(T))
		v = msecs_to_jiffies(v);
	*cfq_tun_ptr((struct cfq_sched_data *)e->elevator_data, T) = v;
	return (ssize_t)len;
}

#define CFQ_ATTR(file, t) {{file, nullptr, 0644}, cfq_show<cfq_tun::t>, cfq_store<cfq_tun::t>}

struct elv_sched_attr cfq_attrs[] = {
	CFQ_ATTR("quantum", quantum),
	CFQ_ATTR("fifo_expire_sync", fifo_sync),
	CFQ_ATTR("fifo_expire_async", fifo_async),
	CFQ_ATTR("back_seek_max", back_max),
	CFQ_ATTR("back_seek_penalty", back_penalty),
	CFQ_ATTR("slice_sync", slice_sync),
	CFQ_ATTR("slice_async", slice_async),
	CFQ_ATTR("slice_async_rq", slice_async_rq),
	CFQ_ATTR("slice_idle", slice_idle),
	CFQ_ATTR("low_latency", low_latency),
	{},
};

} // namespace

extern "C" {

void cfq_init_prio_data(struct cfq_queue *cfqq, struct io_context *ioc)
{
	if (!cfqq_flag(cfqq, CFQ_QF_PRIO_CHANGED))
		return;
	struct task_struct *tsk = current;
	unsigned cls = IOPRIO_PRIO_CLASS(ioc->ioprio);
	switch (cls) {
	case IOPRIO_CLASS_RT:
	case IOPRIO_CLASS_BE:
		cfqq->ioprio = IOPRIO_PRIO_DATA(ioc->ioprio);
		cfqq->ioprio_class = (u16)cls;
		break;
	case IOPRIO_CLASS_IDLE:
		cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		cfqq->ioprio = 7;
		cfqq_clear(cfqq, CFQ_QF_IDLE_WINDOW);
		break;
	default:
		printk(KERN_ERR "cfq: bad prio %x\n", cls);
		[[fallthrough]];
	case IOPRIO_CLASS_NONE:
		// From the CPU priority and scheduling policy.
		cfqq->ioprio = (u16)((task_nice(tsk) + 20) / 5);
		if (tsk->policy == SCHED_IDLE)
			cfqq->ioprio_class = IOPRIO_CLASS_IDLE;
		else if (tsk->policy == SCHED_FIFO || tsk->policy == SCHED_RR)
			cfqq->ioprio_class = IOPRIO_CLASS_RT;
		else
			cfqq->ioprio_class = IOPRIO_CLASS_BE;
		break;
	}
	cfqq->org_ioprio = cfqq->ioprio;
	cfqq->org_ioprio_class = cfqq->ioprio_class;
	cfqq_clear(cfqq, CFQ_QF_PRIO_CHANGED);
}

void cfq_queue_setup(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, s32 pid, bool is_sync)
{
	RB_CLEAR_NODE(&cfqq->rb_node);
	RB_CLEAR_NODE(&cfqq->p_node);
	cfqq->sort_list = RB_ROOT;
	INIT_LIST_HEAD(&cfqq->fifo);
	atomic_set(&cfqq->ref, 0);
	cfqq->cfqd = cfqd;
	cfqq_set(cfqq, CFQ_QF_PRIO_CHANGED);
	if (is_sync)
		cfqq_set(cfqq, CFQ_QF_IDLE_WINDOW | CFQ_QF_SYNC);
	cfqq->pid = pid;
}

void cfq_schedule_dispatch(struct cfq_sched_data *cfqd)
{
	if (cfqd->busy_queues)
		kblockd_schedule_work(cfqd->queue, &cfqd->unplug_work);
}

void cfq_slice_end_now(struct cfq_sched_data *cfqd, struct cfq_queue *cfqq, bool save_resid)
{
	if (!cfqq)
		return;
	if (cfqq_flag(cfqq, CFQ_QF_WAIT_REQUEST))
		del_timer(&cfqd->idle_slice_timer);
	cfqq_clear(cfqq, CFQ_QF_WAIT_REQUEST);
	if (save_resid && !cfqq_flag(cfqq, CFQ_QF_SLICE_NEW))
		cfqq->slice_resid = (s32)(cfqq->slice_end - jiffies);
	cfq_resort_rr_list(cfqd, cfqq);
	if (cfqq == cfqd->active_queue)
		cfqd->active_queue = nullptr;
	if (cfqd->active_cic) {
		put_io_context(cfqd->active_cic->ioc);
		cfqd->active_cic = nullptr;
	}
}

struct elv_sched_type cfq_type = {
	.ops =
		{
			.find_merge = cfq_find_merge,
			.bio_merged = cfq_bio_merged,
			.requests_merged = cfq_requests_merged,
			.allow_bio_merge = cfq_allow_bio_merge,
			.dispatch = cfq_dispatch,
			.add_request = cfq_add_request,
			.activate_request = cfq_activate_request,
			.deactivate_request = cfq_deactivate_request,
			.queue_empty = cfq_queue_empty,
			.completed_request = cfq_completed_request,
			.former_request = elv_rb_former_request,
			.latter_request = elv_rb_latter_request,
			.set_request = cfq_set_request,
			.put_request = cfq_put_request,
			.may_queue = cfq_may_queue,
			.init_queue = cfq_init_queue,
			.exit_queue = cfq_exit_queue,
			.trim_context = cfq_trim_context,
		},
	.attrs = cfq_attrs,
	.name = "cfq",
};

}
