// Blocking, quiescing and events: the state moves with requests waiting on
// the real queue, targets by their bus device or their parent, draining an
// active device, events reaching user space in order, and the page mapping
// of a scatter list at a byte offset.
#include "sync_env.h"
#include <cstring>
#include <string>
#include "fake_printk.h"
#include <orvane/kobject_uevent.h>
#include "sync_neighbours.h"
#include <orvane/irqflags.h>
#include <orvane/jiffies.h>
#include <orvane/slab.h>
#include <orvane/scatterlist.h>
#include <orvane/kobject.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "fake_workqueue.h"
#include "fake_sched.h"

namespace {

struct Block : ::testing::Test {
	sync_env e;
	int ended = 0;
	int end_error = 1;
	void SetUp() override
	{
		e.setup();
		device_initialize(&e.dev->bus_device);
		list_add_tail(&e.dev->host_link, &e.host->device_list);
	}
	void TearDown() override
	{
		list_del_init(&e.dev->host_link);
		e.teardown();
	}
	static void done(struct request *rq, int error)
	{
		Block *t = (Block *)rq->end_io_data;
		t->ended++;
		t->end_error = error;
		__blk_put_request(rq->q, rq);
	}
	// A pass-through request queued without waiting; with preempt it may
	// pass a quiesced or blocked device's preparation.
	void queue_request(u32 flags = 0)
	{
		struct request *rq = blk_get_request(e.dev->queue, READ, GFP_KERNEL);
		rq->cmd_type = REQ_TYPE_BLOCK_PC;
		rq->cmd_len = 6;
		memset(rq->cmd, 0, 6);
		rq->cmd_flags |= flags;
		rq->end_io_data = this;
		blk_execute_rq_nowait(e.dev->queue, nullptr, rq, 0, done);
	}
};

TEST_F(Block, block_and_unblock_by_state)
{
	struct {
		enum scsi_device_state from;
		int block_err;
		enum scsi_device_state blocked;
		enum scsi_device_state unblocked;
	} cases[] = {
		{SDS_RUNNING, 0, SDS_BLOCK, SDS_RUNNING},
		{SDS_CREATED, 0, SDS_CREATED_BLOCK, SDS_CREATED}, // still being scanned
		{SDS_OFFLINE, -EINVAL, SDS_OFFLINE, SDS_OFFLINE},
		{SDS_CANCEL, -EINVAL, SDS_CANCEL, SDS_CANCEL},
		{SDS_QUIESCE, -EINVAL, SDS_QUIESCE, SDS_QUIESCE},
	};
	for (auto &c : cases) {
		e.dev->state = c.from;
		EXPECT_EQ(scsi_internal_device_block(e.dev), c.block_err) << c.from;
		EXPECT_EQ(e.dev->state, c.blocked) << c.from;
		EXPECT_EQ(blk_queue_stopped(e.dev->queue), c.block_err == 0) << c.from;
		int unblock_err = c.from == SDS_QUIESCE ? -EINVAL : 0;
		EXPECT_EQ(scsi_internal_device_unblock(e.dev), unblock_err) << c.from;
		EXPECT_EQ(e.dev->state, c.unblocked) << c.from;
		EXPECT_FALSE(blk_queue_stopped(e.dev->queue)) << c.from;
	}
}

TEST_F(Block, waiting_requests_run_when_unblocked)
{
	EXPECT_EQ(scsi_internal_device_block(e.dev), 0);
	queue_request();
	queue_request();
	EXPECT_TRUE(e.sent.empty()) << "a stopped queue sends nothing";
	EXPECT_EQ(ended, 0);
	EXPECT_EQ(scsi_internal_device_unblock(e.dev), 0);
	EXPECT_EQ(e.sent.size(), 2u);
	EXPECT_EQ(ended, 2);
	EXPECT_EQ(end_error, 0);

	// An offline device's queue restarts too, so what waits is not stuck.
	EXPECT_EQ(scsi_internal_device_block(e.dev), 0);
	queue_request();
	e.dev->state = SDS_OFFLINE;
	EXPECT_EQ(scsi_internal_device_unblock(e.dev), 0);
	EXPECT_EQ(e.dev->state, SDS_OFFLINE);
	EXPECT_EQ(ended, 3);
}

TEST_F(Block, host_blocking)
{
	scsi_block_requests(e.host);
	EXPECT_TRUE(e.host->self_blocked);
	scsi_unblock_requests(e.host);
	EXPECT_FALSE(e.host->self_blocked);
}

Block *draining;
void finish_one(struct blkdev_queue *)
{
	if (draining->e.dev->active_count)
		draining->e.dev->active_count--;
}

TEST_F(Block, quiesce_waits_for_outstanding_commands)
{
	e.dev->active_count = 3;
	// Each sleep of the wait loop: the scheduler's stand-in returns at once.
	int sleeps = 0;
	fake_schedule_hook = [&] {
		sleeps++;
		jiffies += HZ;
		finish_one(nullptr); // a command completes meanwhile
	};
	draining = this;
	EXPECT_EQ(scsi_device_quiesce(e.dev), 0);
	EXPECT_EQ(e.dev->state, SDS_QUIESCE);
	EXPECT_EQ(e.dev->active_count, 0u);
	EXPECT_EQ(sleeps, 3);
	fake_schedule_hook = nullptr;

	// Only preempt requests pass a quiesced device (the road's preparation
	// defers the rest; here the kick shows the queue is run).
	scsi_device_resume(e.dev);
	EXPECT_EQ(e.dev->state, SDS_RUNNING);
	e.dev->state = SDS_CANCEL;
	EXPECT_EQ(scsi_device_quiesce(e.dev), -EINVAL);
	scsi_device_resume(e.dev);
	EXPECT_EQ(e.dev->state, SDS_CANCEL);
}

TEST_F(Block, events_reach_user_space_in_order)
{
	static struct kset test_kset;
	memset(&test_kset, 0, sizeof(test_kset));
	ASSERT_EQ(kobject_set_name(&test_kset.kobj, "scsi"), 0);
	ASSERT_EQ(dev_set_name(&e.dev->bus_device, "3:1:2:5"), 0);
	e.dev->bus_device.kobj.kset = &test_kset;
	INIT_WORK(&e.dev->event_work, scsi_evt_thread);
	uevent_helper[0] = 0;
	uevent_helper_changed();
	sync_uevents.clear();
	sync_record_uevents(true);

	sdev_evt_send_simple(e.dev, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	struct scsi_event *other = sdev_evt_alloc(7, GFP_KERNEL);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(other->type, 7u);
	sdev_evt_send(e.dev, other);
	sdev_evt_send_simple(e.dev, SDEV_EVT_MEDIA_CHANGE, GFP_KERNEL);
	EXPECT_TRUE(sync_uevents.empty()) << "sent from the work, not the caller";
	fake_workqueue_run();
	ASSERT_EQ(sync_uevents.size(), 3u);
	auto has = [](const sync_uevent &u, const char *var) {
		for (auto &v : u.env)
			if (v == var)
				return true;
		return false;
	};
	for (auto &u : sync_uevents)
		EXPECT_EQ(u.action, "change");
	EXPECT_TRUE(has(sync_uevents[0], "SDEV_MEDIA_CHANGE=1"));
	EXPECT_FALSE(has(sync_uevents[1], "SDEV_MEDIA_CHANGE=1")) << "an unknown type carries nothing";
	EXPECT_TRUE(has(sync_uevents[2], "SDEV_MEDIA_CHANGE=1"));
	EXPECT_TRUE(list_empty(&e.dev->events));
	e.dev->bus_device.kobj.kset = nullptr;
	sync_record_uevents(false);
	kfree(e.dev->bus_device.kobj.name);
	e.dev->bus_device.kobj.name = nullptr;
	kfree(test_kset.kobj.name);
}

TEST_F(Block, kmap_sg_finds_the_page_and_cuts_the_length)
{
	struct page *pages = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(pages, nullptr);
	struct sg_entry sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], pages, 100, 50);          // bytes 0-99
	sg_set_page(&sg[1], pages + 1, 6000, 1000);    // bytes 100-6099, over two pages
	unsigned long flags;
	local_irq_save(flags);

	struct {
		size_t offset, len;
		bool found;
		struct page *page;
		size_t out_offset, out_len;
	} cases[] = {
		{10, 20, true, pages, 60, 20},
		{100, 8192, true, pages + 1, 1000, 3096},   // first byte of the second entry
		{100 + 3096, 100, true, pages + 2, 0, 100}, // past its first page
		{100 + 3000, 500, true, pages + 1, 4000, 96}, // inside the last bytes of a page
		{6100, 10, false, nullptr, 0, 0},           // at the end
		{9000, 10, false, nullptr, 0, 0},
	};
	for (auto &c : cases) {
		size_t off = c.offset, len = c.len;
		fake_printk_clear();
		void *p = scsi_kmap_atomic_sg(sg, 2, &off, &len);
		if (!c.found) {
			EXPECT_EQ(p, nullptr) << c.offset;
			EXPECT_NE(strstr(fake_printk_log, "scsi_kmap_atomic_sg: Bytes in sg: 6100, requested offset"),
				  nullptr)
				<< fake_printk_log;
			continue;
		}
		ASSERT_NE(p, nullptr) << c.offset;
		EXPECT_EQ(p, page_address(c.page)) << c.offset;
		EXPECT_EQ(off, c.out_offset) << c.offset;
		EXPECT_EQ(len, c.out_len) << c.offset;
		scsi_kunmap_atomic_sg(p);
	}
	// Fewer entries than the list holds: only those count.
	size_t off = 150, len = 1;
	EXPECT_EQ(scsi_kmap_atomic_sg(sg, 1, &off, &len), nullptr);
	local_irq_restore(flags);
	__free_pages(pages, 2);
}

} // namespace
