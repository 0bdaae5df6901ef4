// Tagged command queueing: tag maps that say which request holds which of
// a device's command tags, owned by one queue or shared by a host's queues.
#include <orvane/blkdev.h>
#include <orvane/atomic.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/list.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>

namespace {

constexpr int bits_per_word = 32;

int map_words(int depth) { return (depth + bits_per_word - 1) / bits_per_word; }

u32 tag_bit(int tag) { return 1u << (tag % bits_per_word); }

// Queues of one host share a map under different locks: the bits are the
// only thing they agree on, so every access to them is atomic.
bool tag_busy(const u32 *map, int tag)
{
	return __atomic_load_n(&map[tag / bits_per_word], __ATOMIC_RELAXED) & tag_bit(tag);
}

bool tag_test_and_set(u32 *map, int tag)
{
	return __atomic_fetch_or(&map[tag / bits_per_word], tag_bit(tag), __ATOMIC_ACQUIRE) & tag_bit(tag);
}

// Release order: the cleared index entry is seen before the free bit.
void tag_clear(u32 *map, int tag) { __atomic_fetch_and(&map[tag / bits_per_word], ~tag_bit(tag), __ATOMIC_RELEASE); }

// The lowest clear bit below depth, or depth.
int tag_find_free(const u32 *map, int depth)
{
	for (int w = 0; w < map_words(depth); w++) {
		u32 bits = ~__atomic_load_n(&map[w], __ATOMIC_RELAXED);
		if (!bits)
			continue;
		int tag = w * bits_per_word + __builtin_ctz(bits);
		return tag < depth ? tag : depth;
	}
	return depth;
}

int tag_find_busy(const u32 *map, int depth)
{
	for (int tag = 0; tag < depth; tag++)
		if (tag_busy(map, tag))
			return tag;
	return depth;
}

void tag_map_free_arrays(struct blk_tag_map *bqt)
{
	kfree(bqt->tag_index);
	kfree(bqt->tag_map);
	bqt->tag_index = nullptr;
	bqt->tag_map = nullptr;
}

} // namespace

extern "C" {

int init_tag_map(struct blkdev_queue *q, struct blk_tag_map *tags, int depth)
{
	if (q && (unsigned long)(unsigned)depth > q->nr_requests * 2) {
		depth = (int)(q->nr_requests * 2);
		printk("<3>%s: adjusted depth to %d\n", "init_tag_map", depth);
	}
	if (depth < 1)
		return -EINVAL;
	auto **index = (struct request **)kcalloc((size_t)depth, sizeof(struct request *), GFP_ATOMIC);
	auto *map = (u32 *)kcalloc((size_t)map_words(depth), sizeof(u32), GFP_ATOMIC);
	if (!index || !map) {
		kfree(index);
		kfree(map);
		return -ENOMEM;
	}
	tags->tag_index = index;
	tags->tag_map = map;
	tags->max_depth = depth;
	tags->real_max_depth = depth;
	return 0;
}
EXPORT_SYMBOL(init_tag_map);

struct blk_tag_map *blk_tag_map_alloc(struct blkdev_queue *q, int depth)
{
	auto *tags = (struct blk_tag_map *)kzalloc(sizeof(struct blk_tag_map), GFP_ATOMIC);
	if (!tags)
		return nullptr;
	if (init_tag_map(q, tags, depth)) {
		kfree(tags);
		return nullptr;
	}
	atomic_set(&tags->refcnt, 1);
	return tags;
}
EXPORT_SYMBOL(blk_tag_map_alloc);

struct blk_tag_map *blk_init_tags(int depth) { return blk_tag_map_alloc(nullptr, depth); }
EXPORT_SYMBOL(blk_init_tags);

int blk_queue_init_tags(struct blkdev_queue *q, int depth, struct blk_tag_map *tags)
{
	struct blk_tag_map *cur = q->queue_tags;
	BUG_ON(tags && cur && tags != cur);
	if (cur) {
		int err = blk_queue_resize_tags(q, depth);
		if (err)
			return err;
		queue_flag_set(QUEUE_FLAG_QUEUED, q);
		return 0;
	}
	if (!tags) {
		tags = blk_tag_map_alloc(q, depth);
		if (!tags)
			return -ENOMEM;
	} else {
		atomic_inc(&tags->refcnt);
	}
	q->queue_tags = tags;
	queue_flag_set(QUEUE_FLAG_QUEUED, q);
	INIT_LIST_HEAD(&q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_init_tags);

int blk_queue_resize_tags(struct blkdev_queue *q, int new_depth)
{
	struct blk_tag_map *bqt = q->queue_tags;
	if (!bqt)
		return -ENXIO;
	if (new_depth < 1)
		return -EINVAL;
	// The arrays never shrink: tags above a lowered depth may be in flight.
	if (new_depth <= bqt->real_max_depth) {
		bqt->max_depth = new_depth;
		return 0;
	}
	if (atomic_read(&bqt->refcnt) != 1)
		return -EBUSY;
	struct blk_tag_map fresh = {};
	int err = init_tag_map(q, &fresh, new_depth);
	if (err)
		return err;
	// The queue's request count may cut the new depth below the old
	// arrays: keep those, busy tags included.
	if (fresh.real_max_depth <= bqt->real_max_depth) {
		tag_map_free_arrays(&fresh);
		bqt->max_depth = fresh.max_depth;
		return 0;
	}
	memcpy(fresh.tag_index, bqt->tag_index, (size_t)bqt->real_max_depth * sizeof(struct request *));
	memcpy(fresh.tag_map, bqt->tag_map, (size_t)map_words(bqt->real_max_depth) * sizeof(u32));
	tag_map_free_arrays(bqt);
	bqt->tag_index = fresh.tag_index;
	bqt->tag_map = fresh.tag_map;
	bqt->max_depth = fresh.max_depth;
	bqt->real_max_depth = fresh.real_max_depth;
	return 0;
}
EXPORT_SYMBOL(blk_queue_resize_tags);

struct request *blk_queue_find_tag(struct blkdev_queue *q, int tag)
{
	struct blk_tag_map *bqt = q->queue_tags;
	if (!bqt || (unsigned)tag >= (unsigned)bqt->real_max_depth)
		return nullptr;
	return bqt->tag_index[tag];
}
EXPORT_SYMBOL(blk_queue_find_tag);

int blk_queue_start_tag(struct blkdev_queue *q, struct request *rq)
{
	struct blk_tag_map *bqt = q->queue_tags;
	if (unlikely(rq->cmd_flags & REQ_QUEUED)) {
		printk("<3>%s: request %p for device [%s] already tagged %d", "blk_queue_start_tag", rq,
		       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->tag);
		BUG();
	}
	// Two tags stay free for sync requests, so a stream of writes cannot
	// starve reads.
	int depth = bqt->max_depth;
	if (!rq_is_sync(rq) && depth > 1) {
		depth -= 2;
		if (!depth)
			depth = 1;
		if (q->in_flight[0] > (unsigned)depth)
			return 1;
	}
	int tag;
	do {
		tag = tag_find_free(bqt->tag_map, depth);
		if (tag >= depth)
			return 1;
	} while (tag_test_and_set(bqt->tag_map, tag));

	rq->cmd_flags |= REQ_QUEUED;
	rq->tag = tag;
	bqt->tag_index[tag] = rq;
	blk_start_request(rq);
	list_add(&rq->queuelist, &q->tag_busy_list);
	return 0;
}
EXPORT_SYMBOL(blk_queue_start_tag);

void blk_queue_end_tag(struct blkdev_queue *q, struct request *rq)
{
	struct blk_tag_map *bqt = q->queue_tags;
	int tag = rq->tag;
	BUG_ON(tag == -1);
	// Lowering the depth leaves the arrays as they were, so only a tag past
	// them is foreign.
	if (unlikely((unsigned)tag >= (unsigned)bqt->real_max_depth))
		return;
	list_del_init(&rq->queuelist);
	rq->cmd_flags &= ~REQ_QUEUED;
	rq->tag = -1;
	if (unlikely(!bqt->tag_index[tag]))
		printk("<3>%s: tag %d is missing\n", "blk_queue_end_tag", tag);
	bqt->tag_index[tag] = nullptr;
	if (unlikely(!tag_busy(bqt->tag_map, tag))) {
		printk("<3>%s: attempt to clear non-busy tag (%d)\n", "blk_queue_end_tag", tag);
		return;
	}
	tag_clear(bqt->tag_map, tag);
}
EXPORT_SYMBOL(blk_queue_end_tag);

void blk_queue_invalidate_tags(struct blkdev_queue *q)
{
	struct list_head *pos, *next;
	list_for_each_safe(pos, next, &q->tag_busy_list)
		blk_requeue_request(q, list_entry(pos, struct request, queuelist));
}
EXPORT_SYMBOL(blk_queue_invalidate_tags);

void blk_queue_free_tags(struct blkdev_queue *q) { queue_flag_clear(QUEUE_FLAG_QUEUED, q); }
EXPORT_SYMBOL(blk_queue_free_tags);

bool blk_tag_map_put(struct blk_tag_map *bqt)
{
	if (!atomic_dec_and_test(&bqt->refcnt))
		return false;
	BUG_ON(tag_find_busy(bqt->tag_map, bqt->max_depth) < bqt->max_depth);
	tag_map_free_arrays(bqt);
	kfree(bqt);
	return true;
}
EXPORT_SYMBOL(blk_tag_map_put);

void blk_free_tags(struct blk_tag_map *bqt)
{
	if (unlikely(!blk_tag_map_put(bqt)))
		BUG();
}
EXPORT_SYMBOL(blk_free_tags);

void blk_queue_tags_drop(struct blkdev_queue *q)
{
	struct blk_tag_map *bqt = q->queue_tags;
	if (!bqt)
		return;
	(void)blk_tag_map_put(bqt);
	q->queue_tags = nullptr;
	queue_flag_clear(QUEUE_FLAG_QUEUED, q);
}
EXPORT_SYMBOL(blk_queue_tags_drop);

}
