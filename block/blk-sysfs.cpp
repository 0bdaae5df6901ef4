// The queue directory "queue" of a registered disk: its seventeen setting
// files, the scheduler's "iosched" below it, and the queue's release with
// the last reference to its kernel object.
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/genhd.h>
#include <orvane/mempool.h>
#include <orvane/slab.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/mm.h>

namespace {

// Turns reads and writes of the queue's files into calls on the queue. The dispatchers
// blk_queue_attr_show and blk_queue_attr_store receive an embedded attribute and kobject, recover
// the table entry and the queue from them with container_of, and run the entry's function under
// sysfs_lock unless the queue is dead. Numbers travel as decimal text through queue_var_show and
// queue_var_store. Handlers that change the request count, the sector limit or a flag also take
// the queue lock inside sysfs_lock. blk_queue_ktype ties the file list, the dispatchers and the
// release function to the kobject.
struct queue_sysfs_entry {
	// Embedded rather than pointed to, because container_of computes the entry's address from it.
	struct attribute attr;
	// A null show or store makes the dispatcher answer -EIO.
	ssize_t (*show)(struct blkdev_queue *q, char *page);
	ssize_t (*store)(struct blkdev_queue *q, const char *page, size_t count);
};

ssize_t queue_var_show(unsigned long var, char *page) { return sprintf(page, "%lu\n", var); }

// Reports the whole input as consumed, whatever the text held. Text without leading digits reads
// as 0, so each caller applies its own range.
ssize_t queue_var_store(unsigned long *var, const char *page, size_t count)
{
	*var = simple_strtoul(page, nullptr, 10);
	return (ssize_t)count;
}

ssize_t queue_requests_show(struct blkdev_queue *q, char *page) { return queue_var_show(q->nr_requests, page); }

ssize_t queue_requests_store(struct blkdev_queue *q, const char *page, size_t count)
{
	// Only a queue with a request function has its request count tuned here.
	if (!q->request_fn)
		return -EINVAL;
	unsigned long nr;
	ssize_t ret = queue_var_store(&nr, page, count);
	// Too small a count is raised without an error, and the write still reports success.
	if (nr < BLKDEV_MIN_RQ)
		nr = BLKDEV_MIN_RQ;

	struct request_list *rl = &q->rq;
	// The count, its thresholds and the flags derived from them change under one hold of the lock,
	// so holders of that lock do not see a new count with old flags.
	spin_lock_irq(q->queue_lock);
	q->nr_requests = nr;
	blk_queue_congestion_limits(q);
	static constexpr int classes[] = {1, 0}; // sync first
	for (int sync : classes) {
		// Between the two thresholds the state stays as it is. With 128 requests, 113 or more sets
		// it, 102 or fewer clears it, and 103 to 112 changes nothing.
		if (rl->count[sync] >= (int)q->nr_congestion_on)
			set_bdi_congested(&q->backing_dev_info, sync);
		else if (rl->count[sync] < (int)q->nr_congestion_off)
			clear_bdi_congested(&q->backing_dev_info, sync);
	}
	// A smaller count can make a class full at once; a larger one can free it.
	for (int sync : classes) {
		unsigned bit = sync ? QUEUE_FLAG_SYNCFULL : QUEUE_FLAG_ASYNCFULL;
		if ((unsigned long)rl->count[sync] >= q->nr_requests) {
			queue_flag_set(bit, q);
		} else if ((unsigned long)rl->count[sync] + 1 <= q->nr_requests) {
			queue_flag_clear(bit, q);
			// Tasks that slept because the class was full must be woken here, since the raised
			// count may now admit them.
			wake_up(&rl->wait[sync]);
		}
	}
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_ra_show(struct blkdev_queue *q, char *page)
{
	// Pages to kilobytes, four per page: 32 pages show as 128.
	return queue_var_show((unsigned long)q->backing_dev_info.ra_pages << 2, page);
}

ssize_t queue_ra_store(struct blkdev_queue *q, const char *page, size_t count)
{
	unsigned long kb;
	ssize_t ret = queue_var_store(&kb, page, count);
	// Rounds down to whole pages: 130 KB is stored as 32 pages and reads back as 128, and less
	// than 4 KB gives 0.
	q->backing_dev_info.ra_pages = (u32)(kb >> 2);
	return ret;
}

ssize_t queue_max_hw_sectors_show(struct blkdev_queue *q, char *page)
{
	// Sectors are 512 bytes, so half their number is kilobytes.
	return queue_var_show(queue_max_hw_sectors(q) >> 1, page);
}

ssize_t queue_max_sectors_show(struct blkdev_queue *q, char *page) { return queue_var_show(queue_max_sectors(q) >> 1, page); }

ssize_t queue_max_sectors_store(struct blkdev_queue *q, const char *page, size_t count)
{
	unsigned long kb, max_hw_kb = queue_max_hw_sectors(q) >> 1;
	ssize_t ret = queue_var_store(&kb, page, count);
	// The soft limit must lie between one page and the hardware limit. Unlike nr_requests, a value
	// out of range is refused, not adjusted, and the old limit stays.
	if (kb > max_hw_kb || kb < (PAGE_SIZE >> 10))
		return -EINVAL;
	spin_lock_irq(q->queue_lock);
	q->limits.max_sectors = (u32)(kb << 1);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

ssize_t queue_logical_block_size_show(struct blkdev_queue *q, char *page)
{
	return queue_var_show(queue_logical_block_size(q), page);
}

ssize_t queue_physical_block_size_show(struct blkdev_queue *q, char *page)
{
	return queue_var_show(q->limits.physical_block_size, page);
}

ssize_t queue_io_min_show(struct blkdev_queue *q, char *page) { return queue_var_show(q->limits.io_min, page); }
ssize_t queue_io_opt_show(struct blkdev_queue *q, char *page) { return queue_var_show(q->limits.io_opt, page); }

ssize_t queue_discard_granularity_show(struct blkdev_queue *q, char *page)
{
	return queue_var_show(q->limits.discard_granularity, page);
}

ssize_t queue_discard_max_show(struct blkdev_queue *q, char *page)
{
	// Widened before the shift, so on a 64-bit build a large sector count does not overflow when
	// turned into bytes.
	return queue_var_show((unsigned long)q->limits.max_discard_sectors << 9, page);
}

ssize_t queue_discard_zeroes_data_show(struct blkdev_queue *q, char *page)
{
	// Only an exact 1 counts as a promise of zeroes; the default of -1 shows as 0.
	return queue_var_show(q->limits.discard_zeroes_data == 1, page);
}

// A flag file: shown as 0 or 1 (inverted for "rotational"), set under the
// queue lock.
template <unsigned Bit, bool Inverted> ssize_t queue_flag_show(struct blkdev_queue *q, char *page)
{
	// For "rotational" the stored flag says the opposite of the file: with QUEUE_FLAG_NONROT set,
	// the file reads 0.
	return queue_var_show(blk_queue_flag(q, Bit) != Inverted, page);
}

template <unsigned Bit, bool Inverted> ssize_t queue_flag_store(struct blkdev_queue *q, const char *page, size_t count)
{
	unsigned long val;
	ssize_t ret = queue_var_store(&val, page, count);
	spin_lock_irq(q->queue_lock);
	// Any nonzero number counts as 1. Writing 1 to "rotational" gives true != true, so
	// QUEUE_FLAG_NONROT is cleared; writing 0 sets it.
	if ((val != 0) != Inverted)
		queue_flag_set(Bit, q);
	else
		queue_flag_clear(Bit, q);
	spin_unlock_irq(q->queue_lock);
	return ret;
}

// The file can be read, but each write is refused and the flag stays as it is.
ssize_t queue_rq_affinity_store(struct blkdev_queue *, const char *, size_t) { return -EINVAL; }

constexpr umode_t RW = 0644, RO = 0444;

// The order matters only to queue_default_attrs, which picks entries by index. "hw_sector_size"
// and "logical_block_size" share one function and show the same value.
struct queue_sysfs_entry queue_entries[] = {
	{{"nr_requests", nullptr, RW}, queue_requests_show, queue_requests_store},
	{{"read_ahead_kb", nullptr, RW}, queue_ra_show, queue_ra_store},
	{{"max_hw_sectors_kb", nullptr, RO}, queue_max_hw_sectors_show, nullptr},
	{{"max_sectors_kb", nullptr, RW}, queue_max_sectors_show, queue_max_sectors_store},
	{{"scheduler", nullptr, RW}, elv_scheduler_show, elv_switch_by_name},
	{{"hw_sector_size", nullptr, RO}, queue_logical_block_size_show, nullptr},
	{{"logical_block_size", nullptr, RO}, queue_logical_block_size_show, nullptr},
	{{"physical_block_size", nullptr, RO}, queue_physical_block_size_show, nullptr},
	{{"minimum_io_size", nullptr, RO}, queue_io_min_show, nullptr},
	{{"optimal_io_size", nullptr, RO}, queue_io_opt_show, nullptr},
	{{"discard_granularity", nullptr, RO}, queue_discard_granularity_show, nullptr},
	{{"discard_max_bytes", nullptr, RO}, queue_discard_max_show, nullptr},
	{{"discard_zeroes_data", nullptr, RO}, queue_discard_zeroes_data_show, nullptr},
	{{"rotational", nullptr, RW}, queue_flag_show<QUEUE_FLAG_NONROT, true>, queue_flag_store<QUEUE_FLAG_NONROT, true>},
	{{"nomerges", nullptr, RW}, queue_flag_show<QUEUE_FLAG_NOMERGES, false>,
	 queue_flag_store<QUEUE_FLAG_NOMERGES, false>},
	{{"rq_affinity", nullptr, RW}, queue_flag_show<QUEUE_FLAG_SAME_COMP, false>, queue_rq_affinity_store},
	{{"iostats", nullptr, RW}, queue_flag_show<QUEUE_FLAG_IO_STAT, false>, queue_flag_store<QUEUE_FLAG_IO_STAT, false>},
};

// The null entry ends the list. A new setting needs a row in the table and its address here;
// without the address its file would not appear.
struct attribute *queue_default_attrs[] = {
	&queue_entries[0].attr,  &queue_entries[1].attr,  &queue_entries[2].attr,  &queue_entries[3].attr,
	&queue_entries[4].attr,  &queue_entries[5].attr,  &queue_entries[6].attr,  &queue_entries[7].attr,
	&queue_entries[8].attr,  &queue_entries[9].attr,  &queue_entries[10].attr, &queue_entries[11].attr,
	&queue_entries[12].attr, &queue_entries[13].attr, &queue_entries[14].attr, &queue_entries[15].attr,
	&queue_entries[16].attr, nullptr,
};
// Stops the build when the table changes size, as a reminder to bring the list of addresses above
// into line.
static_assert(sizeof(queue_entries) / sizeof(queue_entries[0]) == 17);

const struct sysfs_attr_ops queue_sysfs_ops = {
	.show = blk_queue_attr_show,
	.store = blk_queue_attr_store,
};

} // namespace

extern "C" {

ssize_t blk_queue_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct queue_sysfs_entry, attr);
	struct blkdev_queue *q = container_of(kobj, struct blkdev_queue, kobj);
	if (!entry->show)
		return -EIO;
	// Held across both the dead check and the handler, so handlers for one queue run one at a
	// time.
	mutex_lock(&q->sysfs_lock);
	ssize_t res = blk_queue_dead(q) ? -ENOENT : entry->show(q, page);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

ssize_t blk_queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length)
{
	auto *entry = container_of(attr, struct queue_sysfs_entry, attr);
	struct blkdev_queue *q = container_of(kobj, struct blkdev_queue, kobj);
	if (!entry->store)
		return -EIO;
	mutex_lock(&q->sysfs_lock);
	// The handler's result is passed on: the byte count on success, a negative error otherwise.
	ssize_t res = blk_queue_dead(q) ? -ENOENT : entry->store(q, page, length);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

// Runs when the last reference to the kobject is dropped. The queue contains that kobject, so its
// memory can only be freed here.
void blk_queue_release(struct kobject *kobj)
{
	struct blkdev_queue *q = container_of(kobj, struct blkdev_queue, kobj);
	// Pending timer and deferred work must end first, since it could still use what is torn down
	// below.
	blk_sync_queue(q);
	// The scheduler and the request pool may be absent, for instance on a queue without a request
	// function, so each is checked.
	if (q->elevator)
		elevator_exit(q->elevator);
	if (q->rq.rq_pool)
		mempool_destroy(q->rq.rq_pool);
	blk_queue_tags_drop(q);
	bdi_destroy(&q->backing_dev_info);
	// Last, because every step above still reads the queue.
	kmem_cache_free(blk_requestq_cachep, q);
}

struct ktype blk_queue_ktype = {
	.release = blk_queue_release,
	.sysfs_ops = &queue_sysfs_ops,
	.default_attrs = queue_default_attrs,
};

}
