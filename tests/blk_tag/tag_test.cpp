// Tag maps over a real request queue: requests are taken from the dispatch
// list as a request function would, tagged, ended through the normal
// completion, requeued, and maps resized and shared between queues.
#include "../block/block_env.h"
#include <cstring>
#include <orvane/elevator.h>

namespace {

struct tag_env : ::testing::Test {
	test_disk d;

	void SetUp() override
	{
		d.setup(1 << 20, 0, 0);
		fake_printk_clear();
	}
	void TearDown() override
	{
		spin_lock_irq(d.q->queue_lock);
		while (!list_empty(&d.q->tag_busy_list))
			__blk_end_request_all(list_entry(d.q->tag_busy_list.next, struct request, queuelist), 0);
		spin_unlock_irq(d.q->queue_lock);
		blk_queue_tags_drop(d.q);
		d.teardown();
	}
	// A request on the dispatch list, as blk_peek_request leaves it.
	struct request *pending(struct blkdev_queue *q, bool sync)
	{
		struct request *rq = blk_get_request(q, sync ? READ : WRITE, GFP_KERNEL);
		rq->cmd_type = REQ_TYPE_FS;
		rq->cmd_flags |= REQ_STARTED;
		spin_lock_irq(q->queue_lock);
		list_add_tail(&rq->queuelist, &q->queue_head);
		spin_unlock_irq(q->queue_lock);
		return rq;
	}
	struct request *pending(bool sync = true) { return pending(d.q, sync); }
	static int start(struct request *rq)
	{
		spin_lock_irq(rq->q->queue_lock);
		int r = blk_queue_start_tag(rq->q, rq);
		spin_unlock_irq(rq->q->queue_lock);
		return r;
	}
	static void finish(struct request *rq)
	{
		struct blkdev_queue *q = rq->q;
		spin_lock_irq(q->queue_lock);
		__blk_end_request_all(rq, 0);
		spin_unlock_irq(q->queue_lock);
	}
	// A request left untagged goes back to the pool.
	static void drop(struct request *rq)
	{
		struct blkdev_queue *q = rq->q;
		spin_lock_irq(q->queue_lock);
		list_del_init(&rq->queuelist);
		rq->cmd_flags &= ~REQ_STARTED;
		__blk_put_request(q, rq);
		spin_unlock_irq(q->queue_lock);
	}
	static bool busy(struct blk_tag_map *bqt, int tag) { return bqt->tag_map[tag / 32] & (1u << (tag % 32)); }
	size_t busy_list_length()
	{
		size_t n = 0;
		struct list_head *pos;
		list_for_each(pos, &d.q->tag_busy_list)
			n++;
		return n;
	}
};

TEST_F(tag_env, depth_is_cut_to_twice_the_queues_requests)
{
	ASSERT_EQ(d.q->nr_requests, 128u);
	ASSERT_EQ(blk_queue_init_tags(d.q, 1000, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	ASSERT_NE(bqt, nullptr);
	EXPECT_EQ(bqt->max_depth, 256);
	EXPECT_EQ(bqt->real_max_depth, 256);
	EXPECT_EQ(atomic_read(&bqt->refcnt), 1);
	EXPECT_TRUE(blk_queue_flag(d.q, QUEUE_FLAG_QUEUED));
	EXPECT_NE(strstr(fake_printk_log, "<3>init_tag_map: adjusted depth to 256\n"), nullptr) << fake_printk_log;

	// A map of no queue keeps its depth; a depth below 1 makes none.
	struct blk_tag_map *free_standing = blk_init_tags(1000);
	ASSERT_NE(free_standing, nullptr);
	EXPECT_EQ(free_standing->real_max_depth, 1000);
	EXPECT_TRUE(blk_tag_map_put(free_standing));
	EXPECT_EQ(blk_init_tags(0), nullptr);
	EXPECT_EQ(blk_init_tags(-5), nullptr);
}

TEST_F(tag_env, tags_go_lowest_first_and_come_back_at_the_end)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 4, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	struct request *rq[5];
	for (int i = 0; i < 5; i++)
		rq[i] = pending();
	for (int i = 0; i < 4; i++) {
		ASSERT_EQ(start(rq[i]), 0) << i;
		EXPECT_EQ(rq[i]->tag, i);
		EXPECT_TRUE(rq[i]->cmd_flags & REQ_QUEUED);
		EXPECT_EQ(blk_queue_find_tag(d.q, i), rq[i]);
		EXPECT_TRUE(busy(bqt, i));
	}
	EXPECT_EQ(busy_list_length(), 4u);
	// Full: the fifth stays on the dispatch list for a later try.
	EXPECT_EQ(start(rq[4]), 1);
	EXPECT_EQ(rq[4]->tag, -1);
	EXPECT_EQ(d.q->queue_head.next, &rq[4]->queuelist);

	finish(rq[1]);
	EXPECT_FALSE(busy(bqt, 1));
	EXPECT_EQ(blk_queue_find_tag(d.q, 1), nullptr);
	EXPECT_EQ(busy_list_length(), 3u);
	ASSERT_EQ(start(rq[4]), 0);
	EXPECT_EQ(rq[4]->tag, 1);
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;

	// Tags at or past the arrays find nothing.
	EXPECT_EQ(blk_queue_find_tag(d.q, 4), nullptr);
	EXPECT_EQ(blk_queue_find_tag(d.q, -2), nullptr);
}

TEST_F(tag_env, async_requests_leave_two_tags_for_sync_ones)
{
	struct limit_case {
		int depth;
		int async_in_flight; // tagged async requests already out
		int want;            // start's answer for one more async request
	};
	const limit_case cases[] = {
		{1, 0, 0}, // a single tag is for anyone
		{2, 0, 0},
		{2, 1, 1}, // depth 2: only while no other async request is out
		{3, 1, 1},
		{4, 1, 0},
		{4, 2, 1},
		{8, 6, 1},
		{8, 5, 0},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(blk_queue_init_tags(d.q, c.depth, nullptr), 0);
		std::vector<struct request *> out;
		for (int i = 0; i < c.async_in_flight; i++) {
			out.push_back(pending(false));
			ASSERT_EQ(start(out.back()), 0) << c.depth << "/" << i;
		}
		ASSERT_EQ(d.q->in_flight[0], (u32)c.async_in_flight);
		struct request *rq = pending(false);
		EXPECT_EQ(start(rq), c.want) << c.depth << "/" << c.async_in_flight;
		if (c.want)
			drop(rq);
		else
			out.push_back(rq);
		// A sync request still finds the reserved tags.
		if (c.async_in_flight + 1 < c.depth) {
			struct request *s = pending(true);
			EXPECT_EQ(start(s), 0) << c.depth << "/" << c.async_in_flight;
			out.push_back(s);
		}
		for (auto *r : out)
			finish(r);
		EXPECT_EQ(d.q->in_flight[0] + d.q->in_flight[1], 0u);
		blk_queue_tags_drop(d.q);
	}
}

TEST_F(tag_env, lowering_the_depth_keeps_tags_above_it_valid)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 64, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	std::vector<struct request *> rq;
	for (int i = 0; i < 64; i++) {
		rq.push_back(pending());
		ASSERT_EQ(start(rq.back()), 0);
	}
	struct request **index = bqt->tag_index;
	ASSERT_EQ(blk_queue_resize_tags(d.q, 16), 0);
	EXPECT_EQ(bqt->max_depth, 16);
	EXPECT_EQ(bqt->real_max_depth, 64);
	EXPECT_EQ(blk_queue_find_tag(d.q, 40), rq[40]);

	// Tag 40 ends normally; a new request may not take it.
	finish(rq[40]);
	EXPECT_FALSE(busy(bqt, 40));
	struct request *extra = pending();
	EXPECT_EQ(start(extra), 1);
	finish(rq[3]);
	ASSERT_EQ(start(extra), 0);
	EXPECT_EQ(extra->tag, 3);

	// Back to 64: the arrays are the same ones.
	ASSERT_EQ(blk_queue_resize_tags(d.q, 64), 0);
	EXPECT_EQ(bqt->tag_index, index);
	EXPECT_EQ(bqt->max_depth, 64);
	struct request *again = pending();
	ASSERT_EQ(start(again), 0);
	EXPECT_EQ(again->tag, 40);
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;
}

TEST_F(tag_env, growing_copies_the_busy_tags)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 40, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	std::vector<struct request *> rq;
	for (int i = 0; i < 40; i++) {
		rq.push_back(pending());
		ASSERT_EQ(start(rq.back()), 0);
	}
	// Through the init call on a queue that has a map.
	ASSERT_EQ(blk_queue_init_tags(d.q, 100, nullptr), 0);
	EXPECT_EQ(bqt->real_max_depth, 100);
	EXPECT_EQ(bqt->max_depth, 100);
	for (int i = 0; i < 40; i++) {
		EXPECT_EQ(blk_queue_find_tag(d.q, i), rq[i]) << i;
		EXPECT_TRUE(busy(bqt, i)) << i;
	}
	for (int i = 40; i < 100; i++)
		EXPECT_FALSE(busy(bqt, i)) << i;
	struct request *next = pending();
	ASSERT_EQ(start(next), 0);
	EXPECT_EQ(next->tag, 40);

	// Past twice the requests the arrays stop at 256.
	ASSERT_EQ(blk_queue_resize_tags(d.q, 300), 0);
	EXPECT_EQ(bqt->real_max_depth, 256);
	EXPECT_EQ(blk_queue_find_tag(d.q, 17), rq[17]);
	EXPECT_EQ(blk_queue_resize_tags(d.q, 0), -EINVAL);
	EXPECT_EQ(bqt->max_depth, 256);
}

TEST_F(tag_env, growing_past_the_queues_limit_keeps_larger_arrays)
{
	// A map made for no queue can hold more tags than the queue that ends
	// up its only user would be given.
	struct blk_tag_map *bqt = blk_init_tags(300);
	ASSERT_NE(bqt, nullptr);
	ASSERT_EQ(blk_queue_init_tags(d.q, 300, bqt), 0);
	EXPECT_FALSE(blk_tag_map_put(bqt));
	std::vector<struct request *> rq;
	for (int i = 0; i < 128; i++) {
		rq.push_back(pending(i % 2));
		ASSERT_EQ(start(rq.back()), 0);
	}
	struct request **index = bqt->tag_index;
	ASSERT_EQ(blk_queue_resize_tags(d.q, 400), 0);
	EXPECT_EQ(bqt->tag_index, index);
	EXPECT_EQ(bqt->real_max_depth, 300);
	EXPECT_EQ(bqt->max_depth, 256);
	EXPECT_EQ(blk_queue_find_tag(d.q, 127), rq[127]);
}

TEST_F(tag_env, resizing_without_a_map_or_growing_a_shared_one_is_refused)
{
	EXPECT_EQ(blk_queue_resize_tags(d.q, 8), -ENXIO);

	test_disk other;
	other.setup(1 << 20, 0, 0);
	struct blk_tag_map *shared = blk_init_tags(8);
	ASSERT_NE(shared, nullptr);
	ASSERT_EQ(blk_queue_init_tags(d.q, 8, shared), 0);
	ASSERT_EQ(blk_queue_init_tags(other.q, 8, shared), 0);
	EXPECT_EQ(atomic_read(&shared->refcnt), 3);
	EXPECT_EQ(blk_queue_resize_tags(d.q, 16), -EBUSY);
	EXPECT_EQ(shared->real_max_depth, 8);
	EXPECT_EQ(blk_queue_resize_tags(d.q, 4), 0); // shrinking touches no array
	EXPECT_EQ(shared->max_depth, 4);

	blk_queue_tags_drop(other.q);
	EXPECT_EQ(other.q->queue_tags, nullptr);
	EXPECT_FALSE(blk_queue_flag(other.q, QUEUE_FLAG_QUEUED));
	EXPECT_EQ(atomic_read(&shared->refcnt), 2);
	other.teardown();
	EXPECT_FALSE(blk_tag_map_put(shared)); // the host's reference; d.q keeps it alive
	EXPECT_EQ(atomic_read(&shared->refcnt), 1);
}

TEST_F(tag_env, queues_sharing_a_map_never_hold_the_same_tag)
{
	test_disk other;
	other.setup(1 << 20, 0, 0);
	struct blk_tag_map *shared = blk_init_tags(6);
	ASSERT_EQ(blk_queue_init_tags(d.q, 6, shared), 0);
	ASSERT_EQ(blk_queue_init_tags(other.q, 6, shared), 0);
	std::vector<struct request *> out;
	bool seen[6] = {};
	for (int i = 0; i < 6; i++) {
		struct request *rq = pending(i % 2 ? other.q : d.q, true);
		ASSERT_EQ(start(rq), 0) << i;
		ASSERT_FALSE(seen[rq->tag]) << rq->tag;
		seen[rq->tag] = true;
		out.push_back(rq);
	}
	struct request *late = pending(other.q, true);
	EXPECT_EQ(start(late), 1);
	finish(out[2]); // a tag of d.q's frees one for the other queue
	ASSERT_EQ(start(late), 0);
	EXPECT_EQ(late->tag, 2);
	EXPECT_EQ(blk_queue_find_tag(other.q, 2), late);
	out[2] = late;
	for (auto *rq : out)
		finish(rq);
	blk_queue_tags_drop(other.q);
	other.teardown();
	blk_queue_tags_drop(d.q);
	EXPECT_EQ(atomic_read(&shared->refcnt), 1);
	blk_free_tags(shared);
}

TEST_F(tag_env, invalidating_requeues_in_order_so_each_request_gets_its_tag_back)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 8, nullptr), 0);
	struct request *rq[5];
	for (int i = 0; i < 5; i++) {
		rq[i] = pending();
		ASSERT_EQ(start(rq[i]), 0);
	}
	spin_lock_irq(d.q->queue_lock);
	blk_queue_invalidate_tags(d.q);
	spin_unlock_irq(d.q->queue_lock);
	EXPECT_TRUE(list_empty(&d.q->tag_busy_list));
	for (int t = 0; t < 8; t++)
		EXPECT_EQ(blk_queue_find_tag(d.q, t), nullptr) << t;
	EXPECT_EQ(d.q->in_flight[1], 0u);

	// The dispatch list has them in their first order, so started again
	// from its head each takes the tag it had.
	std::vector<struct request *> order = d.dispatched();
	ASSERT_EQ(order.size(), 5u);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(order[i], rq[i]) << i;
		EXPECT_EQ(order[i]->tag, -1);
		EXPECT_FALSE(order[i]->cmd_flags & REQ_QUEUED);
	}
	for (int i = 0; i < 5; i++) {
		order[i]->cmd_flags |= REQ_STARTED;
		ASSERT_EQ(start(order[i]), 0);
		EXPECT_EQ(rq[i]->tag, i);
	}
	EXPECT_EQ(fake_printk_log[0], 0) << fake_printk_log;
}

TEST_F(tag_env, inconsistent_ends_are_reported_and_survived)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 4, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	struct request *a = pending(), *b = pending();
	ASSERT_EQ(start(a), 0);
	ASSERT_EQ(start(b), 0);

	bqt->tag_index[0] = nullptr; // the entry lost
	spin_lock_irq(d.q->queue_lock);
	blk_queue_end_tag(d.q, a);
	spin_unlock_irq(d.q->queue_lock);
	EXPECT_NE(strstr(fake_printk_log, "<3>blk_queue_end_tag: tag 0 is missing\n"), nullptr) << fake_printk_log;
	EXPECT_EQ(a->tag, -1);
	EXPECT_FALSE(busy(bqt, 0));
	EXPECT_TRUE(list_empty(&a->queuelist));

	fake_printk_clear();
	bqt->tag_map[0] &= ~2u; // the bit lost
	spin_lock_irq(d.q->queue_lock);
	blk_queue_end_tag(d.q, b);
	spin_unlock_irq(d.q->queue_lock);
	EXPECT_NE(strstr(fake_printk_log, "<3>blk_queue_end_tag: attempt to clear non-busy tag (1)\n"), nullptr)
		<< fake_printk_log;
	EXPECT_EQ(blk_queue_find_tag(d.q, 1), nullptr);
	EXPECT_FALSE(b->cmd_flags & REQ_QUEUED);

	// Both now end as untagged requests.
	finish(a);
	finish(b);
	EXPECT_EQ(bqt->tag_map[0], 0u);
}

TEST_F(tag_env, freeing_tags_stops_tagging_but_keeps_the_map)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 4, nullptr), 0);
	struct blk_tag_map *bqt = d.q->queue_tags;
	blk_queue_free_tags(d.q);
	EXPECT_FALSE(blk_queue_flag(d.q, QUEUE_FLAG_QUEUED));
	EXPECT_EQ(d.q->queue_tags, bqt);
	// Turning it on again reuses the map.
	ASSERT_EQ(blk_queue_init_tags(d.q, 4, nullptr), 0);
	EXPECT_EQ(d.q->queue_tags, bqt);
	EXPECT_TRUE(blk_queue_flag(d.q, QUEUE_FLAG_QUEUED));
}

TEST_F(tag_env, tagging_a_request_twice_stops_the_system)
{
	ASSERT_EQ(blk_queue_init_tags(d.q, 4, nullptr), 0);
	struct request *rq = pending();
	ASSERT_EQ(start(rq), 0);
	EXPECT_DEATH(start(rq), "kernel BUG");
}

} // namespace
