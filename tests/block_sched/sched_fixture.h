// A request queue made by hand for the scheduler and dispatch tests: the
// request function records its calls and leaves the dispatch list alone,
// requests and bios are the test's own, with one disk behind them.
#pragma once
#include <gtest/gtest.h>
#include <orvane/blkdev.h>
#include <orvane/elevator.h>
#include <orvane/genhd.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/gfp.h>
#include <vector>
#include <string>
#include <memory>
#include "../block/block_env.h"

struct SchedQueue : ::testing::Test {
	struct blkdev_queue *q = nullptr;
	struct gendisk disk{};
	struct bdev bdev{};
	std::vector<struct request *> rqs;
	std::vector<struct bio *> bios;
	static inline int request_fn_calls;

	static void request_fn(struct blkdev_queue *) { request_fn_calls++; }
	void SetUp() override
	{
		block_boot_once();
		request_fn_calls = 0;
		q = (struct blkdev_queue *)calloc(1, sizeof(struct blkdev_queue));
		spin_lock_init(&q->__queue_lock);
		q->queue_lock = &q->__queue_lock;
		q->request_fn = request_fn;
		q->unplug_thresh = 4;
		q->nr_requests = 128;
		INIT_LIST_HEAD(&q->timeout_list);
		init_waitqueue_head(&q->rq.wait[0]);
		init_waitqueue_head(&q->rq.wait[1]);
		setup_timer(&q->unplug_timer, blk_plug_timer_fired, (unsigned long)q);
		setup_timer(&q->timeout, blk_timeout_timer_fired, (unsigned long)q);
		mutex_init(&q->sysfs_lock, "&q->sysfs_lock");
		strcpy(disk.disk_name, "tdisk");
		disk.queue = q;
		bdev.bd_disk = &disk;
		bdev.bd_contains = &bdev;
	}
	void TearDown() override
	{
		if (q->elevator) {
			// Whatever a test left in the scheduler goes out first.
			spin_lock_irq(q->queue_lock);
			elv_drain(q);
			spin_unlock_irq(q->queue_lock);
			elevator_exit(q->elevator);
		}
		del_timer(&q->timeout);
		del_timer(&q->unplug_timer);
		free(q);
		for (auto *rq : rqs)
			free(rq);
		for (auto *b : bios)
			free(b);
	}

	void use(const char *name) { ASSERT_EQ(elevator_init(q, name), 0) << name; }

	// A file-system request as allocation leaves it: scheduler data may
	// be attached, so it is sorted.
	struct request *fs_rq(sector_t sector, u32 sectors, bool write = false)
	{
		auto *rq = (struct request *)calloc(1, sizeof(struct request));
		blk_rq_init(q, rq);
		rq->cmd_type = REQ_TYPE_FS;
		rq->cmd_flags = REQ_ELVPRIV | (write ? REQ_WRITE : 0u);
		rq->__sector = sector;
		rq->__data_len = sectors << 9;
		rq->rq_disk = &disk;
		rqs.push_back(rq);
		return rq;
	}
	struct request *add_sorted(sector_t sector, u32 sectors, bool write = false)
	{
		struct request *rq = fs_rq(sector, sectors, write);
		spin_lock_irq(q->queue_lock);
		__elv_add_request(q, rq, ELEVATOR_INSERT_SORT, 0);
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	// A bio of one vector per size given, with no page behind it unless
	// the test gives one.
	struct bio *make_bio(sector_t sector, std::initializer_list<u32> vecs, bool write = false)
	{
		size_t n = vecs.size();
		auto *b = (struct bio *)calloc(1, sizeof(struct bio) + n * sizeof(struct biovec));
		b->bi_io_vec = b->bi_inline_vecs;
		for (u32 len : vecs) {
			b->bi_io_vec[b->bi_vcnt].bv_len = len;
			b->bi_vcnt++;
			b->bi_size += len;
		}
		b->bi_sector = sector;
		b->bi_rw = write ? 1u : 0u;
		b->bi_bdev = &bdev;
		b->bi_flags = 1u << BIO_UPTODATE;
		b->bi_comp_cpu = -1;
		atomic_set(&b->bi_cnt, 1);
		bios.push_back(b);
		return b;
	}

	// The dispatch list as start sectors, head first.
	std::vector<sector_t> dispatched()
	{
		std::vector<sector_t> v;
		struct list_head *p;
		list_for_each(p, &q->queue_head)
			v.push_back(blk_rq_pos(list_entry(p, struct request, queuelist)));
		return v;
	}
	// One scheduler decision.
	int dispatch_one(int force = 0)
	{
		spin_lock_irq(q->queue_lock);
		int n = q->elevator->ops->dispatch(q, force);
		spin_unlock_irq(q->queue_lock);
		return n;
	}
	// Takes everything off the dispatch list, as a driver would.
	void take_all()
	{
		while (!list_empty(&q->queue_head))
			list_del_init(q->queue_head.next);
	}
	struct elv_sched_attr *attr(const char *name)
	{
		for (struct elv_sched_attr *a = q->elevator->elevator_type->attrs; a && a->attr.name; a++)
			if (!strcmp(a->attr.name, name))
				return a;
		return nullptr;
	}
	std::string show(const char *name)
	{
		char page[4096] = {};
		ssize_t n = elv_sysfs_show(&q->elevator->kobj, &attr(name)->attr, page);
		return n < 0 ? "error" : std::string(page, n);
	}
	ssize_t store(const char *name, const char *text)
	{
		return elv_sysfs_store(&q->elevator->kobj, &attr(name)->attr, text, strlen(text));
	}
};
