// The disk driver on records of the test's own over the real mid-layer
// calls it makes without a host: completion of failed commands (good bytes
// by sense key, residues), flush requests, the class attributes' refusals,
// opens and a disk whose device is deleted under an open.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "fake_printk.h"
#include "../block/block_env.h"
#include "cred_scope.h"
#include "kheaders_prep.h"
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/errno.h>
#include <orvane/wait.h>
#include <orvane/slab.h>
#include "../../drivers/scsi/sd_priv.h"

namespace {

struct record_fixture : ::testing::Test {
	struct scsi_host_methods methods {};
	struct scsi_host *host = nullptr;
	struct scsi_device *sdev = nullptr;
	struct scsi_disk sdkp {};
	struct gendisk disk {};
	u8 inquiry[36] = {};

	static void SetUpTestSuite() { block_boot_once(); }
	void SetUp() override
	{
		fake_printk_clear();
		host = (struct scsi_host *)calloc(1, sizeof(*host));
		sdev = (struct scsi_device *)calloc(1, sizeof(*sdev));
		methods.name = "test";
		host->methods = &methods;
		host->state = SHS_RUNNING;
		init_waitqueue_head(&host->recovery_wait);
		sdev->host = host;
		sdev->type = 0;
		sdev->logical_block_size = 512;
		sdev->writable = 1;
		sdev->inquiry_data = inquiry;
		sdev->inquiry_length = sizeof(inquiry);
		sdev->state = SDS_RUNNING;
		device_initialize(&sdev->bus_device);
		dev_set_name(&sdev->bus_device, "0:0:0:0");
		sdkp.device = sdev;
		sdkp.disk = &disk;
		sdkp.driver = &sd_template;
		device_initialize(&sdkp.dev);
		// The test's record is not the class's to free.
		sdkp.dev.release = [](struct device *) {};
		disk.private_data = &sdkp.driver;
		strcpy(disk.disk_name, "sda");
		set_capacity(&disk, 2048);
	}
	void TearDown() override
	{
		put_device(&sdkp.dev);
		free(host);
		// The bus device's name goes with its last reference; the
		// record itself is the test's.
		kfree(sdev->bus_device.kobj.name);
		free(sdev);
	}
};

// Fixed-format sense with a valid information field.
void fixed_sense(u8 *sense, u8 key, u8 asc, u32 info)
{
	memset(sense, 0, 96);
	sense[0] = 0xf0;
	sense[2] = key;
	sense[3] = (u8)(info >> 24);
	sense[4] = (u8)(info >> 16);
	sense[5] = (u8)(info >> 8);
	sense[6] = (u8)info;
	sense[7] = 10;
	sense[12] = asc;
}

TEST_F(record_fixture, completion_good_bytes)
{
	struct request rq {};
	struct scsi_cmd cmd {};
	u8 sense[96];
	rq.cmd_type = REQ_TYPE_FS;
	rq.__sector = 100;
	rq.rq_disk = &disk;
	rq.cmd = rq.__cmd;
	cmd.device = sdev;
	cmd.request = &rq;
	cmd.cdb = rq.cmd;
	cmd.sense = sense;

	struct done_case {
		u32 sector_size;
		u8 key;
		u8 asc;
		u32 info;
		int residual;
		int good;
		int result_after; // -1: unchanged
	};
	const done_case cases[] = {
		{512, 3, 0x11, 103, 0, 3 * 512, -1},       // medium error at start + 3
		{512, 3, 0x11, 103, 7 * 512, 512, -1},     // only one block arrived
		{512, 3, 0x11, 103, 100000, 0, -1},        // a residue beyond the transfer: nothing arrived
		{512, 3, 0x11, 100, 0, 0, -1},             // the first block failed
		{512, 3, 0x11, 200, 0, 0, -1},             // the failing block lies outside the request
		{512, 3, 0x11, 99, 0, 0, -1},
		{512, 4, 0x44, 101, 0, 512, -1},           // hardware error alike
		{512, 1, 0x17, 0, 0, 8 * 512, -1},         // recovered: all of it
		{512, 0, 0, 0, 0, 0, 0},                   // no sense: nothing, the result cleared
		{512, 6, 0x29, 0, 0, 0, -1},               // unit attention: left to the road
		{512, 5, 0x10, 102, 0, 2 * 512, -1},       // protection error found by the target
		{512, 5, 0x24, 102, 0, 0, -1},             // other illegal requests: unchanged
		{2048, 3, 0x11, 27, 0, 2 * 2048, -1},      // 2048-byte blocks: start 100/4 = 25
		{256, 3, 0x11, 203, 0, 3 * 256, -1},       // 256-byte blocks: start 200
	};
	for (const auto &c : cases) {
		sdev->logical_block_size = c.sector_size;
		cmd.data.length = c.sector_size == 2048 ? 4 * 2048 : 8 * 512;
		fixed_sense(sense, c.key, c.asc, c.info);
		cmd.result = DRV_SENSE << 24 | 0x02;
		cmd.data.residual = c.residual;
		EXPECT_EQ(sd_done(&cmd), c.good) << (int)c.key << " " << c.info << " " << c.sector_size;
		if (c.result_after >= 0) {
			EXPECT_EQ(cmd.result, c.result_after);
			EXPECT_EQ(sense[2], 0);
		}
	}
	// A whole-buffer success, and a one-sector buffer that cannot split.
	sdev->logical_block_size = 512;
	cmd.result = 0;
	cmd.data.length = 8 * 512;
	EXPECT_EQ(sd_done(&cmd), 8 * 512);
	fixed_sense(sense, 3, 0x11, 100);
	cmd.result = DRV_SENSE << 24 | 0x02;
	cmd.data.length = 512;
	EXPECT_EQ(sd_done(&cmd), 0);
	// Pass-through requests never complete partly.
	rq.cmd_type = REQ_TYPE_BLOCK_PC;
	cmd.data.length = 8 * 512;
	fixed_sense(sense, 3, 0x11, 103);
	EXPECT_EQ(sd_done(&cmd), 0);
}

TEST_F(record_fixture, flush_request)
{
	struct request rq {};
	rq.cmd = rq.__cmd;
	rq.cmd_len = 16;
	rq.__cmd[5] = 0xff;
	sd_flush_prepare(nullptr, &rq);
	EXPECT_EQ(rq.cmd_type, REQ_TYPE_BLOCK_PC);
	EXPECT_EQ(rq.cmd[0], 0x35);
	EXPECT_EQ(rq.cmd[5], 0);
	EXPECT_EQ(rq.cmd_len, 10);
	EXPECT_EQ(rq.timeout, (u32)SD_TIMEOUT);
	EXPECT_EQ(rq.retries, SD_MAX_RETRIES);
	// A gone device gets no command at all.
	sdev->state = SDS_OFFLINE;
	EXPECT_EQ(sd_flush_cache(&sdkp), -ENODEV);
	EXPECT_EQ(sd_start_stop(&sdkp, 1), -ENODEV);
}

struct device_attribute *attr_named(const char *name)
{
	for (struct device_attribute *a = sd_disk_class.dev_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			return a;
	return nullptr;
}

TEST_F(record_fixture, class_attributes)
{
	char buf[64];
	struct device_attribute *ct = attr_named("cache_type");
	ASSERT_NE(ct, nullptr);
	const char *texts[4] = {"write through\n", "none\n", "write back\n", "write back, no read (daft)\n"};
	for (int i = 0; i < 4; i++) {
		sdkp.write_cache = i >> 1;
		sdkp.read_cache_off = i & 1;
		ASSERT_GT(ct->show(&sdkp.dev, ct, buf), 0);
		EXPECT_STREQ(buf, texts[i]);
	}
	// Texts must match exactly, newline included; nothing is sent for them.
	EXPECT_EQ(ct->store(&sdkp.dev, ct, "write back", 10), -EINVAL);
	EXPECT_EQ(ct->store(&sdkp.dev, ct, "write backs\n", 12), -EINVAL);
	EXPECT_EQ(ct->store(&sdkp.dev, ct, "\n", 1), -EINVAL);
	sdev->type = 14;
	EXPECT_EQ(ct->store(&sdkp.dev, ct, "write back\n", 11), -EINVAL);

	struct device_attribute *ar = attr_named("allow_restart");
	ASSERT_NE(ar, nullptr);
	struct device_attribute *ms = attr_named("manage_start_stop");
	ASSERT_NE(ms, nullptr);
	{
		cred_scope user(false);
		EXPECT_EQ(ar->store(&sdkp.dev, ar, "1", 1), -EACCES);
		EXPECT_EQ(ms->store(&sdkp.dev, ms, "1", 1), -EACCES);
	}
	cred_scope admin(true);
	EXPECT_EQ(ar->store(&sdkp.dev, ar, "1", 1), -EINVAL); // an RBC device
	sdev->type = 0;
	EXPECT_EQ(ar->store(&sdkp.dev, ar, "3", 1), 1);
	EXPECT_EQ(sdev->allow_restart, 1u);
	ASSERT_GT(ar->show(&sdkp.dev, ar, buf), 0);
	EXPECT_STREQ(buf, "1\n");

	EXPECT_EQ(ms->store(&sdkp.dev, ms, "2", 1), 1);
	EXPECT_EQ(sdev->manage_start_stop, 0u);

	sdkp.protection_type = 1;
	struct device_attribute *pt = attr_named("protection_type");
	ASSERT_NE(pt, nullptr);
	ASSERT_GT(pt->show(&sdkp.dev, pt, buf), 0);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_NE(attr_named("FUA"), nullptr);
	EXPECT_NE(attr_named("app_tag_own"), nullptr);
	EXPECT_NE(attr_named("thin_provisioning"), nullptr);
}

TEST_F(record_fixture, open_checks_and_a_device_deleted_under_an_open)
{
	static const struct bdev_disk_ops ops = {.media_changed = sd_media_changed};
	disk.fops = &ops;
	struct bdev bdev {};
	bdev.bd_disk = &disk;
	// A write-protected medium is read-only.
	sdkp.write_protected = 1;
	EXPECT_EQ(sd_open(&bdev, FMODE_READ | FMODE_WRITE), -EROFS);
	EXPECT_EQ(sdkp.open_count, 0u);
	sdkp.write_protected = 0;
	ASSERT_EQ(sd_open(&bdev, FMODE_READ | FMODE_WRITE), 0);
	EXPECT_EQ(sdkp.open_count, 1u);

	// The device goes away under the open: no new opens, the old one closes.
	sdev->state = SDS_DEL;
	struct bdev again {};
	again.bd_disk = &disk;
	EXPECT_EQ(sd_open(&again, FMODE_READ), -ENXIO);
	EXPECT_EQ(sdkp.open_count, 1u);
	EXPECT_EQ(sd_release(&disk, FMODE_READ | FMODE_WRITE), 0);
	EXPECT_EQ(sdkp.open_count, 0u);
	// Once unpublished (the removal clears the disk's private data), opens
	// find no record.
	sdev->state = SDS_RUNNING;
	disk.private_data = nullptr;
	EXPECT_EQ(sd_open(&again, FMODE_READ), -ENXIO);
	disk.private_data = &sdkp.driver;

	// An offline device refuses opens; the references taken are dropped.
	int refs = atomic_read(&sdev->bus_device.kobj.kref.refcount);
	sdev->state = SDS_OFFLINE;
	EXPECT_EQ(sd_open(&again, FMODE_READ), -ENXIO);
	EXPECT_EQ(atomic_read(&sdev->bus_device.kobj.kref.refcount), refs);
}

} // namespace
