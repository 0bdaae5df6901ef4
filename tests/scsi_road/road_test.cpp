// The request road over the real block layer, command pools and error
// classification: a host driver of the test's own holds the commands it is
// given (or refuses them as scripted) and completes them when a test says;
// completions run through the block softirq, requeues through the block
// work queue.
#include <cstring>
#include <deque>
#include <vector>
#include "../block/block_env.h"
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "scsi_sim.h"
#include <orvane/jiffies.h>
#include <orvane/interrupt.h>

namespace {

// Sends requests through the SCSI request functions to a queuecommand that parks accepted commands
// in hd.held until complete() fills in a result and calls the saved callback. On the way down
// road_prep builds the commands; on the way back road_end_io copies the outcome into an ended
// record that the test inspects. drain() runs the softirq and the work queue by hand, so a test
// decides when completions and requeues take effect. The driver state, the preparation counter and
// the printk log are globals that SetUp resets. road_sim reuses the fixture but replaces the
// parking driver with the scripted target.
struct held_cmd {
	struct scsi_cmd *cmd;
	void (*done)(struct scsi_cmd *);
};

// held keeps arrival order, and complete() takes from its front. Each call uses up one entry of
// answers; once that is empty, commands are accepted.
struct road_driver {
	std::vector<held_cmd> held;
	std::deque<int> answers; // queuecommand's next answers (0: take it)
	int calls = 0;
	std::vector<u8> opcodes; // of the commands taken
};
road_driver hd;

// A refusal returns before the callback is stored, so a refused command stays with the caller and
// is never completed from here. calls counts refusals too, while opcodes lists accepted commands
// only.
int road_queuecommand(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *))
{
	hd.calls++;
	if (!hd.answers.empty()) {
		int a = hd.answers.front();
		hd.answers.pop_front();
		if (a)
			return a;
	}
	// SetUp starts the host's numbering at 1, so a zero means the command arrived without having
	// been given a number.
	EXPECT_NE(cmd->serial, 0ul);
	hd.held.push_back({cmd, done});
	hd.opcodes.push_back(cmd->cdb[0]);
	return 0;
}

struct scsi_host_methods road_tmpl = {};

// An upper driver that builds READ(10), or READ(6) once the device has
// been told it does not take 10-byte commands.
int upper_preps;
// Claims the whole buffer as good. The partial completions in these tests therefore come from the
// residue, not from this hook.
int road_upper_done(struct scsi_cmd *cmd) { return (int)scsi_bufflen(cmd); }
struct scsi_upper_driver road_upper = {};
// add_dev stores the address of this pointer in the disk's private_data, not the address of the
// driver, so the pointer itself must outlive the disks.
struct scsi_upper_driver *road_upper_ptr = &road_upper;

// Runs once for each preparation, not for each dispatch. upper_preps thus tells a rebuilt command
// from one that was kept prepared and sent again.
int road_prep(struct blkdev_queue *q, struct request *rq)
{
	auto *sdev = (struct scsi_device *)q->queuedata;
	upper_preps++;
	if (blk_pc_request(rq))
		return scsi_prep_return(q, rq, scsi_setup_blk_pc_cmnd(sdev, rq));
	int ret = scsi_setup_fs_cmnd(sdev, rq);
	if (ret == PREP_OK) {
		auto *cmd = (struct scsi_cmd *)rq->special;
		u32 lba = (u32)blk_rq_pos(rq), n = blk_rq_sectors(rq);
		// The flag is read on every preparation, so a request prepared again after rw10 was
		// cleared comes out in the six-byte form.
		if (sdev->rw10) {
			cmd->cdb[0] = 0x28;
			// The address goes in big-endian. An 8192-byte read from sector 0 has lba 0 and n 16;
			// when its second half is prepared again, lba and n are both 8.
			cmd->cdb[2] = (u8)(lba >> 24);
			cmd->cdb[3] = (u8)(lba >> 16);
			cmd->cdb[4] = (u8)(lba >> 8);
			cmd->cdb[5] = (u8)lba;
			cmd->cdb[7] = (u8)(n >> 8);
			cmd->cdb[8] = (u8)n;
			cmd->cdb_length = 10;
		} else {
			cmd->cdb[0] = 0x08;
			// Only the low byte of address and count is stored, which is enough for the short
			// reads from sector 0 that the tests make.
			cmd->cdb[3] = (u8)lba;
			cmd->cdb[4] = (u8)n;
			cmd->cdb_length = 6;
		}
		cmd->direction = DIR_FROM_DEVICE;
		cmd->transfer_size = blk_rq_bytes(rq);
		// The total retry time test depends on this 5: with the 30 s timeout it gives (5 + 1) * 30
		// = 180 s.
		cmd->allowed_retries = 5;
	}
	return scsi_prep_return(q, rq, ret);
}

// error starts at 1, which is neither success nor a negative errno, so a record no completion has
// touched fails either check. Pass-through requests point at the sense array in here, so the
// record has to outlive its request.
struct ended {
	bool done = false;
	int error = 1;
	int errors = 0;
	u32 resid = 0;
	u32 sense_len = 0;
	u8 sense[96] = {};
};

// The fields are copied before the put, because dropping the reference may free the request.
void road_end_io(struct request *rq, int error)
{
	auto *e = (ended *)rq->end_io_data;
	e->done = true;
	e->error = error;
	e->errors = rq->errors;
	e->resid = rq->resid_len;
	e->sense_len = rq->sense_len;
	__blk_put_request(rq->q, rq);
}

// The fixture frees the records itself; the last reference only has to
// let go of the name.
void road_dev_release(struct device *) {}

struct road_dev {
	struct scsi_device *sdev;
	struct gendisk disk;
};

// Builds host, target and devices by hand around the real queues. Tests that need a fresh host in
// the middle call TearDown, devs.clear() and SetUp in that order; the clear is needed because
// TearDown deletes the records but leaves their pointers in devs.
struct road_env : ::testing::Test {
	struct scsi_host *shost = nullptr;
	struct scsi_target *starget = nullptr;
	std::vector<road_dev *> devs;
	std::vector<struct page *> pages;

	void SetUp() override
	{
		block_boot_once();
		// The pools are global and outlive a single test, so only the first SetUp creates them.
		if (!scsi_sdb_cache) {
			ASSERT_EQ(scsi_io_pools_init(), 0);
		}
		hd = road_driver{};
		upper_preps = 0;
		scsi_logging_level = 0;
		road_tmpl.name = "road";
		road_tmpl.queuecommand = road_queuecommand;
		road_upper.done = road_upper_done;
		fake_printk_clear();

		// Room for a scripted target's address in the private area.
		shost = (struct scsi_host *)calloc(1, sizeof(*shost) + sizeof(void *));
		INIT_LIST_HEAD(&shost->device_list);
		INIT_LIST_HEAD(&shost->target_list);
		INIT_LIST_HEAD(&shost->starved_devices);
		INIT_LIST_HEAD(&shost->failed_commands);
		spin_lock_init(&shost->own_lock);
		shost->host_lock = &shost->own_lock;
		shost->methods = &road_tmpl;
		shost->can_queue = 8;
		// The limit of 12 is what makes the 16-byte command in the abort test too long.
		shost->max_cmd_len = 12;
		// The countdown tests rely on this 7 for the host and on the 3 given to the target and to
		// each device.
		shost->host_block_limit = 7;
		shost->sg_tablesize = 128;
		shost->max_sectors = 1024;
		shost->segment_boundary = 0xffffffff;
		shost->clustering = 1;
		shost->state = SHS_RUNNING;
		shost->next_serial = 1;
		ASSERT_EQ(scsi_setup_command_freelist(shost), 0);

		starget = (struct scsi_target *)calloc(1, sizeof(*starget));
		INIT_LIST_HEAD(&starget->devices);
		starget->target_block_limit = 3;
		device_initialize(&starget->bus_device);
		starget->bus_device.release = road_dev_release;
		ASSERT_EQ(dev_set_name(&starget->bus_device, "target0:0:0"), 0);
	}

	// A depth of 1 lets a test keep one command out while later requests wait in the queue.
	road_dev *add_dev(unsigned lun, unsigned depth = 4)
	{
		auto *d = new road_dev{};
		auto *sdev = (struct scsi_device *)calloc(1, sizeof(struct scsi_device));
		d->sdev = sdev;
		sdev->host = shost;
		sdev->target = starget;
		sdev->lun = lun;
		sdev->scsi_level = 6;
		sdev->queue_depth = (u16)depth;
		sdev->device_block_limit = 3;
		sdev->rw10 = 1;
		sdev->state = SDS_RUNNING;
		// An initialised link points at itself, and the tests read list_empty() on it as "not
		// starved".
		INIT_LIST_HEAD(&sdev->starved_link);
		INIT_LIST_HEAD(&sdev->commands);
		spin_lock_init(&sdev->cmd_list_lock);
		INIT_WORK(&sdev->restart_work, scsi_requeue_run_queue);
		device_initialize(&sdev->bus_device);
		sdev->bus_device.release = road_dev_release;
		EXPECT_EQ(dev_set_name(&sdev->bus_device, "0:0:0:%u", lun), 0);
		list_add_tail(&sdev->host_link, &shost->device_list);
		list_add_tail(&sdev->target_link, &starget->devices);
		sdev->queue = scsi_make_queue(sdev);
		EXPECT_NE(sdev->queue, nullptr);
		// Set once the queue exists, so that file system and pass-through requests alike are built
		// by road_prep.
		blk_queue_prep_rq(sdev->queue, road_prep);
		snprintf(d->disk.disk_name, sizeof(d->disk.disk_name), "sd%c", 'a' + lun);
		d->disk.private_data = &road_upper_ptr;
		d->disk.queue = sdev->queue;
		devs.push_back(d);
		return d;
	}

	// Drains first so that finished commands leave their devices. Devices go before the command
	// freelist, the target and the host, which they refer to. A command still held is reported as
	// a failure, not completed.
	void TearDown() override
	{
		drain();
		for (auto &h : hd.held)
			ADD_FAILURE() << "command still held by the driver, opcode " << (int)h.cmd->cdb[0];
		for (auto *d : devs) {
			struct blkdev_queue *q = d->sdev->queue;
			EXPECT_TRUE(list_empty(&d->sdev->commands)) << "a command outlived its request";
			// road_prep finds the device through queuedata, so that path is cut before the queue
			// is released and the device freed.
			q->queuedata = nullptr;
			scsi_queue_release(q);
			list_del(&d->sdev->host_link);
			put_device(&d->sdev->bus_device);
			free(d->sdev);
			delete d;
		}
		scsi_destroy_command_freelist(shost);
		put_device(&starget->bus_device);
		free(starget);
		free(shost);
		for (auto *pg : pages)
			__free_pages(pg, 1);
	}

	// Completions and requeues until nothing moves.
	void drain()
	{
		// A completion can requeue a request, and the requeue can lead to another completion, so
		// the two are run in turn. The limit of 20 rounds stops a request that is requeued forever
		// from hanging the test.
		for (int i = 0; i < 20; i++) {
			blk_completion_softirq(nullptr);
			if (!fake_workqueue_run())
				break;
		}
		// Picks up completions raised by the last work run when the loop ends on its limit.
		blk_completion_softirq(nullptr);
	}

	// The 3 retries reappear as the command's allowed_retries, and the timeout of 30000 ticks is
	// 30 s. The request keeps pointers into e, so e must stay alive until road_end_io has run.
	struct request *pc_request(road_dev *d, const std::vector<u8> &cdb, ended *e)
	{
		struct request *rq = blk_get_request(d->sdev->queue, READ, GFP_KERNEL);
		rq->cmd_type = REQ_TYPE_BLOCK_PC;
		memcpy(rq->cmd, cdb.data(), cdb.size());
		rq->cmd_len = (u16)cdb.size();
		rq->timeout = 30000;
		rq->retries = 3;
		rq->sense = e->sense;
		rq->end_io_data = e;
		return rq;
	}

	// A read of bytes (up to 8192) from sector 0, through the upper driver.
	struct request *fs_request(road_dev *d, u32 bytes, ended *e)
	{
		struct blkdev_queue *q = d->sdev->queue;
		struct request *rq = blk_get_request(q, READ, GFP_KERNEL);
		// The argument is an order, not a count: order 1 is two pages, 8192 bytes, and TearDown
		// frees with the same order.
		struct page *pg = block_test_pages(1);
		pages.push_back(pg);
		EXPECT_EQ(blk_rq_map_kern(q, rq, page_address(pg), bytes, GFP_KERNEL), 0);
		// Set after the mapping, which has by then attached the buffer and its length; the type is
		// what sends the request down the scsi_setup_fs_cmnd branch of road_prep.
		rq->cmd_type = REQ_TYPE_FS;
		rq->__sector = 0;
		rq->timeout = 30000;
		rq->end_io_data = e;
		return rq;
	}

	// The 0 queues at the tail. The quiesce test calls the block layer directly with 1 to get
	// ahead of a waiting request.
	void submit(road_dev *d, struct request *rq) { blk_execute_rq_nowait(d->sdev->queue, &d->disk, rq, 0, road_end_io); }

	// The driver finishes its oldest command.
	struct scsi_cmd *complete(int result, int resid = 0, const std::vector<u8> &sense = {})
	{
		EXPECT_FALSE(hd.held.empty());
		if (hd.held.empty())
			return nullptr;
		// Copied and removed before the callback runs, because the drain below may dispatch
		// further commands and push them onto the same vector.
		held_cmd h = hd.held.front();
		hd.held.erase(hd.held.begin());
		h.cmd->result = result;
		scsi_set_resid(h.cmd, resid);
		// The sense bytes have to be in place before done, since the completion reads them to
		// judge the result.
		if (!sense.empty())
			memcpy(h.cmd->sense, sense.data(), sense.size());
		h.done(h.cmd);
		drain();
		return h.cmd;
	}

	// Byte 7 counts what follows the first 8 bytes, so 10 makes the full 18 that the pass-through
	// test expects as sense_len.
	static std::vector<u8> fixed_sense(u8 key, u8 asc, u8 ascq, u8 code = 0x70)
	{
		std::vector<u8> s(18, 0);
		s[0] = code;
		s[2] = key;
		s[7] = 10;
		s[12] = asc;
		s[13] = ascq;
		return s;
	}

	// Every dispatch counts on host, target and device. A path that forgets to give one back would
	// later make that level look full, so tests call this after failures as well as successes.
	void expect_idle()
	{
		EXPECT_EQ(shost->host_busy, 0u);
		EXPECT_EQ(starget->active_count, 0u);
		for (auto *d : devs)
			EXPECT_EQ(d->sdev->active_count, 0u) << sdev_name(d->sdev);
	}
};

// The status fills the low byte of a result as it is; host codes are shifted up by 16 and driver
// codes by 24.
constexpr int CHECK = SAM_STAT_CHECK_CONDITION;

TEST_F(road_env, pass_through_is_prepared_dispatched_and_completed)
{
	road_dev *d = add_dev(0);
	ended e;
	// Submitting also runs the queue, so the command is already with the driver when this returns.
	submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e)); // TEST UNIT READY
	ASSERT_EQ(hd.held.size(), 1u);
	struct scsi_cmd *cmd = hd.held[0].cmd;
	EXPECT_EQ(cmd->cdb_length, 6);
	EXPECT_EQ(cmd->direction, DIR_NONE);
	EXPECT_EQ(cmd->allowed_retries, 3);
	EXPECT_EQ(shost->host_busy, 1u);
	EXPECT_EQ(starget->active_count, 1u);
	EXPECT_EQ(d->sdev->active_count, 1u);
	EXPECT_FALSE(e.done);

	complete(0);
	EXPECT_TRUE(e.done);
	EXPECT_EQ(e.error, 0);
	EXPECT_EQ(e.errors, 0);
	EXPECT_EQ(atomic_read(&d->sdev->iorequest_cnt), 1);
	EXPECT_EQ(atomic_read(&d->sdev->iodone_cnt), 1);
	EXPECT_EQ(atomic_read(&d->sdev->ioerr_cnt), 0);
	expect_idle();
}

TEST_F(road_env, a_file_system_read_maps_its_segments_and_completes_in_parts)
{
	road_dev *d = add_dev(0);
	ended e;
	submit(d, fs_request(d, 8192, &e));
	ASSERT_EQ(hd.held.size(), 1u);
	struct scsi_cmd *cmd = hd.held[0].cmd;
	EXPECT_EQ(cmd->cdb[0], 0x28);
	EXPECT_EQ(scsi_bufflen(cmd), 8192u);
	EXPECT_GE(scsi_sg_count(cmd), 1u);

	// Half of it moved: the rest goes out as a new command.
	complete(0, 4096);
	EXPECT_FALSE(e.done);
	ASSERT_EQ(hd.held.size(), 1u);
	EXPECT_EQ(scsi_bufflen(hd.held[0].cmd), 4096u);
	// The second preparation is the proof that the rest was built anew and not resent from the
	// first command.
	EXPECT_EQ(upper_preps, 2);
	complete(0);
	EXPECT_TRUE(e.done);
	EXPECT_EQ(e.error, 0);
	expect_idle();
}

TEST_F(road_env, a_residue_larger_than_the_transfer_is_refused)
{
	road_dev *d = add_dev(0);
	// One byte more than the transfer, and a negative value: the nearest misses on either side of
	// the valid range 0 to 8192.
	for (int resid : {8193, -1}) {
		ended e;
		submit(d, fs_request(d, 8192, &e));
		complete(0, resid);
		EXPECT_TRUE(e.done) << resid;
		EXPECT_EQ(e.error, -EIO) << resid;
		// hd is not reset between the rounds, so one call per round adds up to 1 and then 2.
		EXPECT_EQ(hd.calls, resid == 8193 ? 1 : 2) << "resent after a bogus residue " << resid;
		EXPECT_NE(strstr(fake_printk_log, "refused"), nullptr) << resid;
		fake_printk_clear();
	}
	expect_idle();
}

TEST_F(road_env, a_refusing_host_starts_the_countdown_of_its_level)
{
	struct row {
		int answer;
		int reason;
	};
	const row rows[] = {
		{QUEUE_HOST_BUSY, QUEUE_HOST_BUSY},
		{QUEUE_DEVICE_BUSY, QUEUE_DEVICE_BUSY},
		{QUEUE_TARGET_BUSY, QUEUE_TARGET_BUSY},
		{-5, QUEUE_HOST_BUSY}, // anything else counts as the host's
	};
	road_dev *d = add_dev(0);
	for (const row &r : rows) {
		// Each row starts with all three countdowns at zero, so the one found running afterwards
		// belongs to this row's refusal.
		shost->host_block_count = starget->target_block_count = d->sdev->device_blocked = 0;
		hd = road_driver{};
		hd.answers = {r.answer};
		ended e;
		submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e));
		EXPECT_EQ(hd.calls, 1) << r.answer;
		EXPECT_TRUE(hd.held.empty());
		// Submitting ran the queue once more after the refusal: one pass
		// of the countdown has gone by.
		EXPECT_EQ(shost->host_block_count, r.reason == QUEUE_HOST_BUSY ? 6u : 0u) << r.answer;
		// The target and device limits are 3, so one pass leaves 2 where the host's 7 leaves 6.
		EXPECT_EQ(starget->target_block_count, r.reason == QUEUE_TARGET_BUSY ? 2u : 0u) << r.answer;
		EXPECT_EQ(d->sdev->device_blocked, r.reason == QUEUE_DEVICE_BUSY ? 2u : 0u) << r.answer;
		expect_idle();
		// The countdown runs down one pass at a time, then the command goes.
		for (int pass = 0; pass < 10 && hd.held.empty(); pass++) {
			// Ten passes are more than the longest countdown of 7 needs; the assertion after the
			// loop catches a command that never goes.
			fake_workqueue_run();
			blk_run_queue(d->sdev->queue);
		}
		ASSERT_EQ(hd.held.size(), 1u) << r.answer;
		complete(0);
		EXPECT_TRUE(e.done);
		EXPECT_EQ(e.error, 0);
	}
}

TEST_F(road_env, host_busy_with_nothing_outstanding_sends_on_the_seventh_pass)
{
	road_dev *d = add_dev(0);
	hd.answers = {QUEUE_HOST_BUSY};
	ended e;
	submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e));
	// The submission's second run of the queue was the first pass.
	EXPECT_EQ(shost->host_block_count, 6u);
	fake_workqueue_run(); // the requeue's own run: the second pass
	EXPECT_EQ(hd.calls, 1);
	// The count stands at 5 after the second pass. Passes 3 to 6 bring it to 1 without sending,
	// and the run after the loop takes it to 0 and dispatches.
	for (int pass = 3; pass <= 6; pass++) {
		blk_run_queue(d->sdev->queue);
		EXPECT_EQ(hd.calls, 1) << "pass " << pass;
	}
	EXPECT_EQ(shost->host_block_count, 1u);
	blk_run_queue(d->sdev->queue);
	EXPECT_EQ(hd.calls, 2);
	EXPECT_EQ(hd.held.size(), 1u);
	complete(0);
	EXPECT_EQ(e.error, 0);
}

TEST_F(road_env, a_completion_on_the_host_ends_its_countdown_at_once)
{
	road_dev *a = add_dev(0), *b = add_dev(1);
	ended ea, eb;
	submit(a, pc_request(a, {0x00, 0, 0, 0, 0, 0}, &ea));
	hd.answers = {QUEUE_HOST_BUSY};
	submit(b, pc_request(b, {0x00, 0, 0, 0, 0, 0}, &eb));
	// Still the full 7, because the countdown moves only while the host has nothing outstanding,
	// and a's command is out.
	EXPECT_EQ(shost->host_block_count, 7u);
	fake_workqueue_run();
	blk_run_queue(b->sdev->queue);
	EXPECT_EQ(hd.held.size(), 1u); // blocked while a's command is out
	complete(0);                   // a's
	EXPECT_EQ(shost->host_block_count, 0u);
	ASSERT_EQ(hd.held.size(), 1u); // b's went out from the starved list
	EXPECT_EQ(hd.held[0].cmd->device, b->sdev);
	complete(0);
	EXPECT_EQ(eb.error, 0);
	expect_idle();
}

TEST_F(road_env, a_full_target_or_host_starves_its_devices_until_room_is_made)
{
	for (bool target_limit : {true, false}) {
		SCOPED_TRACE(target_limit ? "target can_queue 1" : "host can_queue 1");
		road_dev *a = add_dev(0), *b = add_dev(1);
		// A can_queue of 0 on the target means no limit, so each round has exactly one level that
		// is full.
		starget->can_queue = target_limit ? 1 : 0;
		shost->can_queue = target_limit ? 8 : 1;
		ended ea, eb;
		submit(a, pc_request(a, {0x00, 0, 0, 0, 0, 0}, &ea));
		submit(b, pc_request(b, {0x00, 0, 0, 0, 0, 0}, &eb));
		EXPECT_EQ(hd.held.size(), 1u);
		EXPECT_FALSE(list_empty(&b->sdev->starved_link));
		// Running b again neither sends nor lists it twice.
		blk_run_queue(b->sdev->queue);
		EXPECT_EQ(hd.held.size(), 1u);
		// The entry after the first is the list head again, so there is exactly one starved
		// device.
		EXPECT_EQ(shost->starved_devices.next->next, &shost->starved_devices);
		complete(0);
		EXPECT_TRUE(list_empty(&b->sdev->starved_link));
		ASSERT_EQ(hd.held.size(), 1u);
		EXPECT_EQ(hd.held[0].cmd->device, b->sdev);
		complete(0);
		EXPECT_EQ(ea.error, 0);
		EXPECT_EQ(eb.error, 0);
		expect_idle();
		// Rebuilding gives the second round a host and target with the default limits and no
		// devices from the first.
		TearDown();
		devs.clear();
		SetUp();
	}
}

TEST_F(road_env, not_ready_while_an_operation_runs_is_sent_again_on_the_third_pass)
{
	road_dev *d = add_dev(0);
	ended e;
	submit(d, fs_request(d, 4096, &e));
	struct scsi_cmd *first = hd.held[0].cmd;
	// Format in progress: classification lets it through, the completion
	// holds the device back for a few passes.
	complete(CHECK, 4096, fixed_sense(NOT_READY, 0x04, 0x04));
	EXPECT_FALSE(e.done);
	// The requeue's pass took the countdown from 3 to 2.
	EXPECT_EQ(d->sdev->device_blocked, 2u);
	EXPECT_TRUE(hd.held.empty());
	// This pass takes the count from 2 to 1 and sends nothing; the next takes it to 0 and lets the
	// command go.
	blk_run_queue(d->sdev->queue);
	EXPECT_TRUE(hd.held.empty());
	blk_run_queue(d->sdev->queue);
	ASSERT_EQ(hd.held.size(), 1u);
	EXPECT_EQ(hd.held[0].cmd, first); // the same command, kept prepared
	complete(0);
	EXPECT_EQ(e.error, 0);
}

TEST_F(road_env, unit_attention_retries_a_fixed_disk_and_fails_a_removable_one)
{
	for (bool removable : {false, true}) {
		// The flag doubles as the lun, 0 and then 1, so the second device gets its own name beside
		// the first, which remains until TearDown.
		road_dev *d = add_dev(removable);
		d->sdev->removable = removable;
		ended e;
		submit(d, fs_request(d, 4096, &e));
		complete(CHECK, 4096, fixed_sense(UNIT_ATTENTION, 0x29, 0x00));
		if (removable) {
			EXPECT_TRUE(e.done);
			EXPECT_EQ(e.error, -EIO);
			EXPECT_TRUE(d->sdev->media_changed);
			EXPECT_NE(strstr(fake_printk_log, "Media Changed"), nullptr);
		} else {
			EXPECT_FALSE(e.done);
			ASSERT_EQ(hd.held.size(), 1u);
			EXPECT_EQ(hd.held[0].cmd->retries, 0); // not counted against it
			complete(0);
			EXPECT_EQ(e.error, 0);
		}
	}
	expect_idle();
}

TEST_F(road_env, illegal_request_on_read10_falls_back_to_six_byte_commands)
{
	road_dev *d = add_dev(0);
	ended e;
	submit(d, fs_request(d, 4096, &e));
	// ASC 0x20 says the opcode is not supported. The completion clears rw10 and has the request
	// prepared again, which is how road_prep gets to choose READ(6).
	complete(CHECK, 4096, fixed_sense(ILLEGAL_REQUEST, 0x20, 0x00));
	EXPECT_FALSE(d->sdev->rw10);
	ASSERT_EQ(hd.held.size(), 1u);
	EXPECT_EQ(hd.opcodes.back(), 0x08);
	complete(0);
	EXPECT_EQ(e.error, 0);
}

TEST_F(road_env, a_partial_read_then_a_retryable_error_sends_a_new_command_for_the_rest)
{
	road_dev *d = add_dev(0);
	ended e;
	submit(d, fs_request(d, 8192, &e));
	struct scsi_cmd *first = hd.held[0].cmd;
	(void)first;
	// 4096 bytes came, then the bus was reset: resending the first command
	// would move data into pages already handed back.
	complete(HOST_RESET << 16, 4096);
	EXPECT_FALSE(e.done);
	ASSERT_EQ(hd.held.size(), 1u);
	// Resending the first command would show 8192 here.
	EXPECT_EQ(scsi_bufflen(hd.held[0].cmd), 4096u);
	complete(0);
	EXPECT_EQ(e.error, 0);
}

TEST_F(road_env, a_long_command_completes_with_abort_without_reaching_the_driver)
{
	road_dev *d = add_dev(0);
	ended e;
	std::vector<u8> cdb16(16, 0);
	cdb16[0] = 0x88; // READ(16)
	submit(d, pc_request(d, cdb16, &e));
	// The abort is delivered as a normal completion through the softirq, so it is not visible
	// until that has run.
	drain();
	EXPECT_EQ(hd.calls, 0);
	EXPECT_TRUE(e.done);
	EXPECT_EQ(host_byte(e.errors), HOST_ABORT);
	EXPECT_EQ(e.error, -EIO);
	expect_idle();
}

TEST_F(road_env, deferred_sense_of_a_pass_through_reports_no_error_but_keeps_the_result)
{
	road_dev *d = add_dev(0);
	// Code 0x71 is deferred sense, which reports on an earlier command, so this request gets no
	// error; 0x70 concerns the request itself and gives -EIO.
	for (u8 code : {0x71, 0x70}) {
		ended e;
		struct request *rq = pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e);
		rq->retries = 0; // classification would retry deferred sense otherwise
		submit(d, rq);
		complete(CHECK, 0, fixed_sense(MEDIUM_ERROR, 0x11, 0x00, code));
		EXPECT_TRUE(e.done);
		EXPECT_EQ(e.error, code == 0x71 ? 0 : -EIO) << (int)code;
		// The test supplied the bare status; the driver byte was added on the way back because
		// valid sense was found.
		EXPECT_EQ(e.errors, CHECK | DRV_SENSE << 24);
		EXPECT_EQ(e.sense_len, 18u);
		EXPECT_EQ(e.sense[12], 0x11);
	}
}

TEST_F(road_env, a_command_past_its_total_retry_time_is_finished)
{
	road_dev *d = add_dev(0);
	ended e;
	submit(d, fs_request(d, 4096, &e));
	// (5 + 1) retries of 30 s each have gone by; a busy bus would be
	// worth another try.
	jiffies = jiffies + 6 * 30000 + 1;
	complete(HOST_BUS_BUSY << 16, 4096);
	EXPECT_TRUE(e.done);
	EXPECT_EQ(e.error, -EIO);
	// 6 * 30000 ticks at 1000 a second are the 180 s in the message.
	EXPECT_NE(strstr(fake_printk_log, "timing out command, waited 180s"), nullptr);
	EXPECT_EQ(hd.calls, 1);
}

TEST_F(road_env, a_quiesced_device_defers_preparation_but_lets_preempt_requests_pass)
{
	road_dev *d = add_dev(0);
	d->sdev->state = SDS_QUIESCE;
	ended e;
	submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e));
	EXPECT_EQ(hd.calls, 0);
	EXPECT_TRUE(blk_queue_plugged(d->sdev->queue)); // idle: plugged so it runs again
	EXPECT_TRUE(list_empty(&d->sdev->commands));    // the deferred request holds none
	ended p;
	struct request *rq = pc_request(d, {0x00, 0, 0, 0, 0, 0}, &p);
	// This flag is what gets a request past the quiesced state; the plain one before it stays
	// queued.
	rq->cmd_flags |= REQ_PREEMPT;
	blk_execute_rq_nowait(d->sdev->queue, &d->disk, rq, 1, road_end_io);
	blk_run_queue(d->sdev->queue);
	EXPECT_EQ(hd.calls, 1);
	complete(0);
	EXPECT_EQ(p.error, 0);
	EXPECT_FALSE(e.done);
	d->sdev->state = SDS_RUNNING;
	// Changing the state by hand does not start the queue, so it is run here to release the
	// deferred request.
	blk_run_queue(d->sdev->queue);
	EXPECT_EQ(hd.calls, 2);
	complete(0);
	EXPECT_EQ(e.error, 0);
}

TEST_F(road_env, a_device_going_away_fails_what_is_queued_and_balances_its_counts)
{
	struct row {
		enum scsi_device_state state;
		const char *prep_text; // what preparation says of the unprepared one
	};
	const row rows[] = {
		{SDS_OFFLINE, "rejecting I/O to offline device"},
		{SDS_DEL, "rejecting I/O to dead device"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.prep_text);
		road_dev *d = add_dev(0, 1); // one command at a time
		ended e[3];
		hd = road_driver{};
		for (auto &x : e)
			submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &x));
		// One is out, one was prepared and is waiting, one is not prepared yet.
		ASSERT_EQ(hd.held.size(), 1u);
		// Changed while the first command is out, so the queue run that follows its completion is
		// what meets the two waiting requests in the new state.
		d->sdev->state = r.state;
		complete(0);
		EXPECT_EQ(e[0].error, 0);
		for (int i = 1; i < 3; i++) {
			EXPECT_TRUE(e[i].done) << i;
			EXPECT_EQ(e[i].error, -EIO) << i;
		}
		// Only the first command reached the driver; the other two were failed on the way.
		EXPECT_EQ(hd.calls, 1);
		EXPECT_NE(strstr(fake_printk_log, r.prep_text), nullptr);
		expect_idle();
		TearDown();
		devs.clear();
		SetUp();
	}
}

TEST_F(road_env, queues_take_the_host_limits)
{
	struct device parent = {};
	u64 mask = 0x3fffffffull;
	struct row {
		bool isa;
		u64 *parent_mask;
		bool clustering;
		u64 bounce;
	};
	// The ISA flag wins over the parent's mask and gives 16 MB, the parent's 30-bit mask comes
	// next, and without a parent the limit is 32 bits.
	const row rows[] = {
		{true, &mask, true, 0x00ffffffull},
		{false, &mask, false, 0x3fffffffull},
		{false, nullptr, true, 0xffffffffull},
	};
	for (const row &r : rows) {
		shost->unchecked_isa_dma = r.isa;
		shost->clustering = r.clustering;
		parent.dma_mask = r.parent_mask;
		shost->bus_device.parent = r.parent_mask ? &parent : nullptr;
		shost->sg_tablesize = 64;
		shost->max_sectors = 256;
		EXPECT_EQ(scsi_calculate_bounce_limit(shost), r.bounce);
		// The host fields are set above because the queue takes its limits from them when it is
		// allocated.
		struct blkdev_queue *q = __scsi_alloc_queue(shost, scsi_request_fn);
		ASSERT_NE(q, nullptr);
		EXPECT_EQ(queue_max_hw_segments(q), 64);
		EXPECT_EQ(queue_max_phys_segments(q), 2048);
		EXPECT_EQ(queue_max_sectors(q), 256u);
		EXPECT_EQ(queue_max_segment_size(q), 65536u);
		EXPECT_EQ(blk_queue_clustering(q), r.clustering);
		// The alignment is a mask, so 3 asks for 4-byte boundaries.
		EXPECT_EQ(q->dma_alignment, 3u);
		blk_cleanup_queue(q);
	}
	// parent is a local of this test, so the host must not keep pointing at it.
	shost->bus_device.parent = nullptr;
}

TEST_F(road_env, a_prepared_request_on_a_device_gone_offline_is_killed_with_no_connect)
{
	road_dev *d = add_dev(0);
	hd.answers = {QUEUE_DEVICE_BUSY}; // bounced: kept prepared at the head
	ended e;
	submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e));
	d->sdev->state = SDS_OFFLINE;
	// The device has to sit out its countdown of at most 3 passes before the request is looked at
	// again, so four are enough.
	for (int pass = 0; pass < 4 && !e.done; pass++) {
		fake_workqueue_run();
		blk_run_queue(d->sdev->queue);
		drain();
	}
	EXPECT_TRUE(e.done);
	EXPECT_EQ(e.error, -EIO);
	// The request was already prepared, so it is dispatch and not preparation that rejects it;
	// that is why a host code is set and the log says "killing request".
	EXPECT_EQ(host_byte(e.errors), HOST_NO_CONNECT);
	EXPECT_NE(strstr(fake_printk_log, "killing request"), nullptr);
	EXPECT_EQ(hd.calls, 1);
	expect_idle();
}

TEST_F(road_env, the_busy_hook_follows_device_target_and_host)
{
	road_dev *d = add_dev(0, 1);
	struct blkdev_queue *q = d->sdev->queue;
	// Each condition is set alone and put back before the next, so every busy answer has a single
	// cause.
	EXPECT_EQ(scsi_queue_busy(q), 0);
	d->sdev->device_blocked = 1;
	EXPECT_EQ(scsi_queue_busy(q), 1);
	d->sdev->device_blocked = 0;
	starget->target_block_count = 1;
	EXPECT_EQ(scsi_queue_busy(q), 1);
	starget->target_block_count = 0;
	shost->self_blocked = 1;
	EXPECT_EQ(scsi_queue_busy(q), 1);
	shost->self_blocked = 0;
	shost->state = SHS_RECOVERY;
	EXPECT_EQ(scsi_queue_busy(q), 1);
	shost->state = SHS_RUNNING;
	ended e;
	submit(d, pc_request(d, {0x00, 0, 0, 0, 0, 0}, &e));
	// No blocking field is set here; the one command that is out fills the device by itself.
	EXPECT_EQ(scsi_queue_busy(q), 1); // at its depth of 1
	complete(0);
	EXPECT_EQ(scsi_queue_busy(q), 0);
}

// The same road in front of the scripted target: its answers come from a
// RAM-backed unit, so what the road maps is what the host moves.
struct road_sim : road_env {
	scsi_sim *sim = nullptr;
	scsi_sim_lu *lu = nullptr;
	road_dev *d = nullptr;

	void SetUp() override
	{
		road_env::SetUp();
		sim = scsi_sim_create(1, 1);
		lu = scsi_sim_lu_add(sim, 0, 0, 0, 512, 2048);
		ASSERT_NE(lu, nullptr);
		// i * 7 alone repeats every 256 bytes, so all sectors would look alike. Adding the sector
		// number tells them apart: byte 0 holds 0 and byte 512 holds 1, and a read from the wrong
		// sector shows up.
		for (u64 i = 0; i < lu->store_bytes; i++)
			lu->store[i] = (u8)(i * 7 + (i >> 9));
		// Methods and private area are switched before add_dev, so the device and its queue are
		// built on a host that already belongs to the scripted target.
		shost->methods = &scsi_sim_template;
		*(scsi_sim **)shost->private_area = sim;
		d = add_dev(0);
	}
	void TearDown() override
	{
		// The base teardown drains the queues and may still reach the target, so the target is
		// destroyed after it.
		road_env::TearDown();
		scsi_sim_destroy(sim);
	}
	// The page belongs to the most recent fs_request and stays allocated until TearDown, so it can
	// be read after the request has ended.
	const u8 *data_of_last() { return (const u8 *)page_address(pages.back()); }
};

TEST_F(road_sim, a_read_brings_the_units_bytes)
{
	ended e;
	submit(d, fs_request(d, 8192, &e));
	drain();
	EXPECT_TRUE(e.done);
	EXPECT_EQ(e.error, 0);
	EXPECT_EQ(memcmp(data_of_last(), lu->store, 8192), 0);
	EXPECT_EQ(scsi_sim_count(sim, 0x28), 1u);
	expect_idle();
}

TEST_F(road_sim, faults_of_the_unit_end_as_the_road_decides)
{
	struct row {
		const char *what;
		scsi_sim_fault fault;
		int error;
		unsigned calls; // queuecommand calls the target saw
	};
	// Each fault fires once, so a request that is sent again meets a healthy unit and the expected
	// count is 2. Faults that end the request leave it at 1.
	const row rows[] = {
		{"short transfer, then the rest", {.opcode = 0x28, .kind = SCSI_SIM_SHORT, .length = 4096, .times = 1}, 0, 2},
		{"residue beyond the transfer", {.opcode = 0x28, .kind = SCSI_SIM_RESIDUE, .residual = 1 << 20, .times = 1},
		 -EIO, 1},
		{"host busy once", {.opcode = 0x28, .kind = SCSI_SIM_REQUEUE, .requeue = QUEUE_HOST_BUSY, .times = 1}, 0, 2},
		{"medium error", {.opcode = 0x28, .kind = SCSI_SIM_CHECK, .key = MEDIUM_ERROR, .asc = 0x11, .times = 1}, -EIO, 1},
		{"unit gone", {.opcode = 0x28, .kind = SCSI_SIM_UNPLUG, .times = 1}, -EIO, 1},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// Counts, faults, the plug state and the host's countdown are all put back, so a row does
		// not depend on the one before it.
		scsi_sim_reset_counts(sim);
		scsi_sim_clear_faults(lu);
		scsi_sim_replug(lu);
		shost->host_block_count = 0;
		ASSERT_EQ(scsi_sim_inject(lu, &r.fault), 0);
		ended e;
		submit(d, fs_request(d, 8192, &e));
		// The host busy row needs the most passes, 7, which the bound of 10 covers.
		for (int pass = 0; pass < 10 && !e.done; pass++) {
			drain();
			blk_run_queue(d->sdev->queue);
		}
		drain();
		EXPECT_TRUE(e.done);
		EXPECT_EQ(e.error, r.error);
		// The buffer is compared only when the read succeeded; for the short transfer this shows
		// that both halves landed in their places.
		if (!r.error) {
			EXPECT_EQ(memcmp(data_of_last(), lu->store, 8192), 0);
		}
		EXPECT_EQ(sim->queued, r.calls);
		expect_idle();
	}
}

} // namespace
