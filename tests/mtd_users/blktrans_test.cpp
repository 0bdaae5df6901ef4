// The block-translation core: a translator registered over present
// devices gets a disk for each, devices arriving and leaving later reach
// it, device numbers and disk names, the disk operations, and requests
// turned into per-block calls by the request thread (range and direction
// checks, a stop in the middle of a request).
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "test_flash.h"
#include "kthread_standin.h"
#include "fake_sched.h"
#include "boot.h"
#include <orvane/mtd/blktrans.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include "../../drivers/mtd/mtd_blkdevs.h"
#include "../../drivers/mtd/mtdblock.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr int TST_MAJOR = 240;

// A translator of 1 KB blocks over the device's bytes, recording its calls.
struct tst_call {
	char op;
	unsigned long block;
};
std::vector<tst_call> calls;
std::vector<struct mtd_blktrans_dev *> tst_devs;
int fail_block = -1;
bool stop_at_first_call;

int tst_read(struct mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	calls.push_back({'r', block});
	if (stop_at_first_call)
		standin_stop_asked = true;
	if ((long)block == fail_block)
		return -EIO;
	memcpy(buf, to_ram_mtd(dev->mtd)->data + block * 1024, 1024);
	return 0;
}

int tst_write(struct mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	calls.push_back({'w', block});
	if ((long)block == fail_block)
		return -EIO;
	memcpy(to_ram_mtd(dev->mtd)->data + block * 1024, buf, 1024);
	return 0;
}

int tst_flush(struct mtd_blktrans_dev *) { return calls.push_back({'f', 0}), -EROFS; }

void tst_add(struct mtd_blktrans *tr, struct mtd_device *mtd)
{
	auto *dev = new mtd_blktrans_dev{};
	dev->tr = tr;
	dev->mtd = mtd;
	dev->devnum = mtd->index;
	dev->size = (u32)(mtd->size / 1024);
	if (add_mtd_blktrans_dev(dev)) {
		delete dev;
		return;
	}
	tst_devs.push_back(dev);
}

void tst_remove(struct mtd_blktrans_dev *dev)
{
	del_mtd_blktrans_dev(dev);
	std::erase(tst_devs, dev);
	delete dev;
}

struct mtd_blktrans make_tr(bool writable, int part_bits)
{
	struct mtd_blktrans tr = {};
	tr.name = "tst";
	tr.major = TST_MAJOR;
	tr.part_bits = part_bits;
	tr.blksize = 1024;
	tr.readsect = tst_read;
	tr.writesect = writable ? tst_write : nullptr;
	tr.flush = tst_flush;
	tr.add_mtd = tst_add;
	tr.remove_dev = tst_remove;
	return tr;
}

struct BlkTrans : ::testing::Test {
	std::vector<std::unique_ptr<test_flash>> devs;
	void SetUp() override
	{
		mtd_users_boot();
		fake_sched_reset();
		calls.clear();
		fail_block = -1;
		stop_at_first_call = false;
		standin_stop_asked = false;
	}
	void TearDown() override
	{
		for (auto &d : devs)
			EXPECT_EQ(d->del(), 0);
		fake_schedule_hook = nullptr;
	}
	test_flash *add(uint64_t size, uint32_t flags = MTD_CAP_NORFLASH)
	{
		devs.push_back(std::make_unique<test_flash>(size, 64 * KB, flags));
		EXPECT_EQ(devs.back()->add(), 0);
		return devs.back().get();
	}
	static struct gendisk *disk_named(const char *name)
	{
		int part;
		u32 devt = blk_lookup_devt(name, 0);
		return devt ? disk_from_devt(devt, &part) : nullptr;
	}
};

TEST_F(BlkTrans, mtdblock_has_a_disk_per_device_while_it_exists)
{
	test_flash *a = add(128 * KB);
	test_flash *b = add(64 * KB, 0);
	std::string na = "mtdblock" + std::to_string(a->mtd.index), nb = "mtdblock" + std::to_string(b->mtd.index);
	struct gendisk *da = disk_named(na.c_str()), *db = disk_named(nb.c_str());
	ASSERT_NE(da, nullptr);
	ASSERT_NE(db, nullptr);
	EXPECT_EQ(da->major, MTD_BLOCK_MAJOR);
	EXPECT_EQ(da->first_minor, a->mtd.index);
	EXPECT_EQ(get_capacity(da), 256u);
	EXPECT_EQ(get_disk_ro(da), 0);
	EXPECT_EQ(get_disk_ro(db), 1); // no writeable flag
	EXPECT_EQ(da->driverfs_dev, &a->mtd.dev);
	EXPECT_EQ(queue_logical_block_size(da->queue), 512);
	put_disk(da);
	put_disk(db);

	EXPECT_EQ(b->del(), 0);
	devs.pop_back();
	EXPECT_EQ(disk_named(nb.c_str()), nullptr);
}

TEST_F(BlkTrans, registering_covers_present_devices_and_later_ones)
{
	for (int i = 0; i < 6; i++)
		add(64 * KB);
	struct mtd_blktrans tr = make_tr(true, 0);
	standin_thread_names.clear();
	ASSERT_EQ(register_mtd_blktrans(&tr), 0);
	EXPECT_EQ(tr.blkshift, 10);
	ASSERT_EQ(standin_thread_names.size(), 1u);
	EXPECT_EQ(standin_thread_names[0], "tstd");
	ASSERT_EQ(tst_devs.size(), 6u);
	int want = 0;
	struct mtd_blktrans_dev *d;
	list_for_each_entry(d, &tr.devs, list) {
		EXPECT_EQ(d->devnum, want) << want;
		EXPECT_EQ(std::string(d->blkcore_priv->disk_name), "tst" + std::to_string(want));
		EXPECT_EQ(get_capacity(d->blkcore_priv), 128u); // 64 blocks of 1 KB
		want++;
	}
	EXPECT_EQ(want, 6);

	// A later device reaches both translators; its removal leaves both.
	test_flash *late = add(64 * KB);
	EXPECT_EQ(tst_devs.size(), 7u);
	EXPECT_EQ(tst_devs.back()->devnum, late->mtd.index);
	EXPECT_EQ(late->del(), 0);
	devs.pop_back();
	EXPECT_EQ(tst_devs.size(), 6u);

	// An absent device is offered to nobody.
	auto *gone = new test_flash(64 * KB, 64 * KB);
	gone->mtd.type = MTD_ABSENT;
	devs.emplace_back(gone);
	EXPECT_EQ(gone->add(), 0);
	EXPECT_EQ(tst_devs.size(), 6u);

	EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
	EXPECT_TRUE(tst_devs.empty());
	EXPECT_TRUE(list_empty(&tr.devs));
	EXPECT_EQ(standin_stops, 1);
}

TEST_F(BlkTrans, a_taken_major_fails_registration_cleanly)
{
	struct mtd_blktrans tr = make_tr(true, 0);
	tr.major = MTD_BLOCK_MAJOR; // mtdblock has it
	EXPECT_LT(register_mtd_blktrans(&tr), 0);
	EXPECT_EQ(tr.blkcore_priv, nullptr);
	standin_thread_fail = 1;
	tr.major = TST_MAJOR;
	EXPECT_EQ(register_mtd_blktrans(&tr), -ENOMEM);
	// Everything was undone: the major can be had again.
	ASSERT_EQ(register_mtd_blktrans(&tr), 0);
	EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
}

TEST_F(BlkTrans, device_numbers_and_names_with_partition_bits)
{
	test_flash *m = add(64 * KB);
	struct mtd_blktrans tr = make_tr(false, 3);
	tr.add_mtd = [](struct mtd_blktrans *, struct mtd_device *) {};
	ASSERT_EQ(register_mtd_blktrans(&tr), 0);
	std::vector<std::unique_ptr<mtd_blktrans_dev>> made;
	auto try_add = [&](int devnum) {
		made.push_back(std::make_unique<mtd_blktrans_dev>());
		mtd_blktrans_dev *d = made.back().get();
		d->tr = &tr;
		d->mtd = &m->mtd;
		d->devnum = devnum;
		// Empty: a partitionable disk with sectors is scanned as it is
		// added, and that open needs the table mutex the caller holds.
		d->size = 0;
		mutex_lock(&mtd_table_mutex);
		int ret = add_mtd_blktrans_dev(d);
		mutex_unlock(&mtd_table_mutex);
		return ret;
	};
	struct ncase {
		int devnum;
		int err;
		int got;
		const char *name;
		int first_minor;
	};
	const ncase cases[] = {
		{3, 0, 3, "tstd", 24},
		{27, 0, 27, "tstab", 216},
		{-1, 0, 0, "tsta", 0},   // the first gap
		{-1, 0, 1, "tstb", 8},
		{3, -EBUSY, 3, nullptr, 0}, // taken
		{-1, 0, 2, "tstc", 16},
		{-1, 0, 4, "tste", 32},  // past 3
		{33, -EBUSY, 33, nullptr, 0}, // 33 << 3 is past 256 minors
		{32, 0, 32, "tstag", 256},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(try_add(c.devnum), c.err) << c.devnum;
		mtd_blktrans_dev *d = made.back().get();
		EXPECT_EQ(d->devnum, c.got) << c.devnum;
		if (!c.err) {
			EXPECT_STREQ(d->blkcore_priv->disk_name, c.name);
			EXPECT_EQ(d->blkcore_priv->first_minor, c.first_minor);
			EXPECT_EQ(d->blkcore_priv->minors, 8);
			EXPECT_EQ(d->readonly, 1); // no writesect
			EXPECT_EQ(get_disk_ro(d->blkcore_priv), 1);
		}
	}
	// The list stays in ascending order.
	std::vector<int> order;
	struct mtd_blktrans_dev *d;
	list_for_each_entry(d, &tr.devs, list)
		order.push_back(d->devnum);
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 27, 32}));

	tr.remove_dev = [](struct mtd_blktrans_dev *dev) { del_mtd_blktrans_dev(dev); };
	EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
}

TEST_F(BlkTrans, disk_operations_count_the_device_and_pass_on_flush)
{
	test_flash *m = add(64 * KB);
	struct mtd_blktrans tr = make_tr(true, 0);
	tr.open = [](struct mtd_blktrans_dev *) { return calls.push_back({'o', 0}), 0; };
	tr.release = [](struct mtd_blktrans_dev *) { return calls.push_back({'c', 0}), 0; };
	ASSERT_EQ(register_mtd_blktrans(&tr), 0);
	ASSERT_EQ(tst_devs.size(), 1u);
	struct gendisk *disk = tst_devs[0]->blkcore_priv;
	struct bdev bdev {};
	bdev.bd_disk = disk;

	EXPECT_EQ(mtd_blktrans_ops.open(&bdev, FMODE_READ), 0);
	EXPECT_EQ(m->mtd.usecount, 2);
	EXPECT_EQ(m->del(), -EBUSY);
	EXPECT_EQ(mtd_blktrans_ops.ioctl(&bdev, FMODE_READ, BLKFLSBUF, 0), -EROFS); // the translator's answer
	EXPECT_EQ(mtd_blktrans_ops.ioctl(&bdev, FMODE_READ, 0x1234, 0), -ENOTTY);
	EXPECT_EQ(mtd_blktrans_ops.getgeo(&bdev, nullptr), -ENOTTY);
	EXPECT_EQ(mtd_blktrans_ops.release(disk, FMODE_READ), 0);
	EXPECT_EQ(m->mtd.usecount, 0);
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0].op, 'o');
	EXPECT_EQ(calls[1].op, 'f');
	EXPECT_EQ(calls[2].op, 'c');

	// A translator open that fails takes everything back.
	tr.open = [](struct mtd_blktrans_dev *) { return -EIO; };
	EXPECT_EQ(mtd_blktrans_ops.open(&bdev, FMODE_READ), -EIO);
	EXPECT_EQ(m->mtd.usecount, 0);
	EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
}

// Requests through the queue to the thread body.
struct Requests : BlkTrans {
	test_flash *m = nullptr;
	struct mtd_blktrans tr {};
	struct gendisk *disk = nullptr;
	struct bdev bdev {};
	struct page *pages = nullptr;
	std::vector<std::pair<struct request *, int>> done;
	static Requests *self;

	void SetUp() override
	{
		BlkTrans::SetUp();
		self = this;
		m = add(64 * KB);
		for (size_t i = 0; i < m->size; i++)
			m->data[i] = (uint8_t)(i / 1024 + 1);
		tr = make_tr(true, 0);
		ASSERT_EQ(register_mtd_blktrans(&tr), 0);
		ASSERT_EQ(tst_devs.size(), 1u);
		disk = tst_devs[0]->blkcore_priv;
		bdev.bd_disk = disk;
		pages = block_test_pages(2);
		// The thread sleeps when the queue is empty: a stop ends it.
		fake_schedule_hook = [] { standin_stop_asked = true; };
	}
	bool registered = true;
	void TearDown() override
	{
		if (registered)
			EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
		for (struct bio *b : bios)
			bio_put(b);
		__free_pages(pages, 2);
		BlkTrans::TearDown();
	}
	static void end_io(struct request *rq, int error)
	{
		self->done.push_back({rq, error});
		__blk_put_request(rq->q, rq);
	}
	// A request of n vectors of len bytes at sector, queued.
	bio_result *queue(int rw, sector_t sector, unsigned n, unsigned len, bool fs = true)
	{
		auto *res = new bio_result;
		struct bio *bio = make_bio(&bdev, sector, n, len, pages, 0, res);
		bio->bi_rw |= rw ? 1u << BIO_RW : 0;
		struct request *rq = blk_get_request(disk->queue, rw, GFP_KERNEL);
		blk_request_from_bio(rq, bio);
		if (!fs)
			rq->cmd_type = REQ_TYPE_BLOCK_PC;
		blk_execute_rq_nowait(disk->queue, disk, rq, 0, end_io);
		results.emplace_back(res);
		bios.push_back(bio);
		return res;
	}
	std::vector<std::unique_ptr<bio_result>> results;
	std::vector<struct bio *> bios;
	u8 *mem() { return (u8 *)page_address(pages); }
	// The body runs on the test's own task: its flags are put back.
	void run_thread()
	{
		standin_stop_asked = false;
		u32 flags = current->process_flags;
		EXPECT_EQ(mtd_blktrans_thread(&tr), 0);
		EXPECT_TRUE(current->process_flags & TASK_IN_RECLAIM);
		current->process_flags = flags;
	}
};
Requests *Requests::self;

TEST_F(Requests, reads_and_writes_become_block_calls)
{
	int wakeups = fake_wakeups;
	bio_result *r = queue(0, 4, 2, 1024); // blocks 2 and 3
	EXPECT_GT(fake_wakeups, wakeups); // the request function woke the thread
	run_thread();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, 0);
	EXPECT_EQ(r->error, 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].op, 'r');
	EXPECT_EQ(calls[0].block, 2u);
	EXPECT_EQ(calls[1].block, 3u);
	EXPECT_EQ(mem()[0], 3);
	EXPECT_EQ(((u8 *)page_address(pages + 1))[1023], 4);

	memset(mem(), 0x77, 1024);
	queue(1, 10, 1, 1024);
	calls.clear();
	run_thread();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].op, 'w');
	EXPECT_EQ(calls[0].block, 5u);
	EXPECT_EQ(m->data[5 * 1024], 0x77);
	EXPECT_EQ(done.back().second, 0);
}

TEST_F(Requests, bad_requests_end_with_io_errors)
{
	struct rcase {
		int rw;
		sector_t sector;
		unsigned n;
		bool fs;
		size_t calls;
	};
	const rcase cases[] = {
		{0, 126, 1, true, 1},  // the last block: fine
		{0, 127, 1, true, 0},  // one sector past the capacity
		{1, 200, 1, true, 0},  // far past it
		{0, 0, 1, false, 0},   // not a file-system request
		{0, 8, 1, true, 1},    // the translator fails block 4
	};
	for (const auto &c : cases) {
		calls.clear();
		done.clear();
		fail_block = 4;
		queue(c.rw, c.sector, c.n, 1024, c.fs);
		run_thread();
		ASSERT_EQ(done.size(), 1u) << c.sector;
		bool ok = c.sector == 126;
		EXPECT_EQ(done[0].second, ok ? 0 : -EIO) << c.sector;
		EXPECT_EQ(calls.size(), c.calls) << c.sector;
	}
}

TEST_F(Requests, writes_to_a_read_only_translator_fail)
{
	tr.writesect = nullptr;
	queue(1, 0, 1, 1024);
	run_thread();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, -EIO);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(m->data[0], 1);
}

TEST_F(Requests, a_stop_in_the_middle_ends_the_rest_with_io_errors)
{
	bio_result *r = queue(0, 0, 3, 1024);
	stop_at_first_call = true;
	run_thread();
	// The first chunk was done, the other two were not tried.
	EXPECT_EQ(calls.size(), 1u);
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, -EIO);
	EXPECT_EQ(r->error, -EIO);
	EXPECT_EQ(mem()[0], 1);
}

TEST_F(Requests, requests_after_the_thread_stopped_fail_at_once)
{
	// Removing the disks may still write to them: nobody is left to do it.
	tr.remove_dev = [](struct mtd_blktrans_dev *dev) {
		self->queue(0, 0, 1, 1024);
		tst_remove(dev);
	};
	EXPECT_EQ(deregister_mtd_blktrans(&tr), 0);
	registered = false;
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].second, -EIO);
	EXPECT_TRUE(calls.empty());
}

} // namespace
