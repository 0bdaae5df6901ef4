// SCSI disks over the whole mid-layer and the scripted target: attach and
// naming, revalidation of what the device reports (sizes, write protection,
// the caching page), completion of failed reads, flush and discard
// commands, the control requests and removal under an open disk.
#include <gtest/gtest.h>
#include <string>
#include "../block/block_env.h"
#include "fake_printk.h"
#include "scsi_sim.h"
#include "kheaders_prep.h"
#include <orvane/async.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/slab.h>
#include <orvane/scsi/scsi_ioctl.h>
#include "../../drivers/scsi/sd_priv.h"

namespace {

bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

struct sd_env : ::testing::Test {
	scsi_sim *sim = nullptr;
	scsi_host *shost = nullptr;

	static void SetUpTestSuite()
	{
		block_boot_once();
		static bool up;
		if (!up) {
			ASSERT_EQ(scsi_mid_init(), 0);
			ASSERT_EQ(init_sd(), 0);
			up = true;
		}
	}
	void SetUp() override
	{
		fake_printk_clear();
		sim = scsi_sim_create(4, 1);
		ASSERT_NE(sim, nullptr);
	}
	void TearDown() override
	{
		if (shost)
			scsi_sim_host_remove(sim);
		async_synchronize_full();
		scsi_sim_destroy(sim);
	}
	scsi_sim_lu *unit(unsigned id, u32 sector_size, u64 blocks)
	{
		scsi_sim_lu *lu = scsi_sim_lu_add(sim, 0, id, 0, sector_size, blocks);
		EXPECT_NE(lu, nullptr);
		return lu;
	}
	// The disk of the device at id, attached.
	scsi_disk *attach(unsigned id)
	{
		if (!shost)
			shost = scsi_sim_host_add(sim, nullptr);
		EXPECT_NE(shost, nullptr);
		EXPECT_EQ(scsi_add_device(shost, 0, id, 0), 0);
		async_synchronize_full();
		scsi_device *sdev = scsi_device_lookup(shost, 0, id, 0);
		EXPECT_NE(sdev, nullptr);
		if (!sdev)
			return nullptr;
		scsi_disk *sdkp = sd_disk_get_from_dev(&sdev->bus_device);
		scsi_device_put(sdev);
		if (sdkp)
			sd_disk_put(sdkp); // the device's own reference keeps it
		return sdkp;
	}
	void revalidate(scsi_disk *sdkp)
	{
		fake_printk_clear();
		sd_revalidate_disk(sdkp->disk);
	}
};

TEST_F(sd_env, attach_names_and_sizes)
{
	unit(0, 512, 2048);
	unit(1, 4096, 1000);
	scsi_disk *a = attach(0);
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a->disk->disk_name, "sda");
	EXPECT_EQ(a->disk->major, 8);
	EXPECT_EQ(get_capacity(a->disk), 2048u);
	EXPECT_TRUE(logged("Attached SCSI disk"));
	EXPECT_TRUE(logged("2048 512-byte logical blocks"));
	scsi_disk *b = attach(1);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(b->disk->disk_name, "sdb");
	EXPECT_EQ(b->disk->first_minor, 16);
	// 1000 blocks of 4096 bytes are 8000 sectors.
	EXPECT_EQ(get_capacity(b->disk), 8000u);
	EXPECT_EQ(b->device->logical_block_size, 4096u);
}

TEST_F(sd_env, revalidation_of_what_the_device_reports)
{
	scsi_sim_lu *lu = unit(0, 512, 2048);
	scsi_disk *sdkp = attach(0);
	ASSERT_NE(sdkp, nullptr);

	// A new size is taken over and reported.
	ASSERT_EQ(scsi_sim_lu_resize(lu, 512, 4096), 0);
	revalidate(sdkp);
	EXPECT_EQ(get_capacity(sdkp->disk), 4096u);
	EXPECT_TRUE(logged("4096 512-byte logical blocks"));

	struct size_case {
		u32 sector_size;
		u64 blocks;
		u64 capacity;
		const char *message;
	};
	const size_case cases[] = {
		{0, 100, 100, "Sector size 0 reported, assuming 512."},
		{1000, 100, 0, "Unsupported sector size 1000."},
		{768, 100, 0, "Unsupported sector size 768."},
		{2048, 100, 400, "100 2048-byte logical blocks"},
		{256, 100, 50, "100 256-byte logical blocks"},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(scsi_sim_lu_resize(lu, c.sector_size, c.blocks), 0);
		revalidate(sdkp);
		EXPECT_EQ(sdkp->capacity, c.capacity) << c.sector_size;
		EXPECT_TRUE(logged(c.message)) << c.sector_size << ": " << fake_printk_log;
	}

	// Write protection follows the mode header.
	ASSERT_EQ(scsi_sim_lu_resize(lu, 512, 2048), 0);
	lu->write_protect = true;
	revalidate(sdkp);
	EXPECT_EQ(sdkp->write_protected, 1);
	EXPECT_EQ(get_disk_ro(sdkp->disk), 1);
	EXPECT_TRUE(logged("Write Protect is on"));
	lu->write_protect = false;
	revalidate(sdkp);
	EXPECT_EQ(get_disk_ro(sdkp->disk), 0);

	// The caching page decides the ordered-write mode.
	lu->write_cache = true;
	lu->dpofua = true;
	sdkp->device->rw10 = 1;
	revalidate(sdkp);
	EXPECT_EQ(sdkp->write_cache, 1);
	EXPECT_EQ(sdkp->dpo_fua, 1);
	EXPECT_TRUE(logged("Write cache: enabled, read cache: enabled, supports DPO and FUA"));
	char buf[64];
	{
		struct device_attribute *attr = &sd_disk_class.dev_attrs[0];
		ASSERT_STREQ(attr->attr.name, "cache_type");
		ASSERT_GT(attr->show(&sdkp->dev, attr, buf), 0);
		EXPECT_STREQ(buf, "write back\n");
		// A text without its newline is refused.
		EXPECT_EQ(attr->store(&sdkp->dev, attr, "write back", 10), -EINVAL);
		// The target takes no MODE SELECT: the change is refused.
		unsigned selects = scsi_sim_count(sim, 0x15) + scsi_sim_count(sim, 0x55);
		EXPECT_EQ(attr->store(&sdkp->dev, attr, "write through\n", 14), -EINVAL);
		EXPECT_EQ(scsi_sim_count(sim, 0x15) + scsi_sim_count(sim, 0x55), selects + 1);
		EXPECT_EQ(sdkp->write_cache, 1);
	}
	lu->read_cache_off = true;
	sdkp->device->rw10 = 0;
	revalidate(sdkp);
	EXPECT_EQ(sdkp->read_cache_off, 1);
	EXPECT_EQ(sdkp->dpo_fua, 0);
}

TEST_F(sd_env, medium_error_completes_the_good_part)
{
	unit(0, 512, 2048);
	scsi_disk *sdkp = attach(0);
	ASSERT_NE(sdkp, nullptr);
	struct request rq {};
	struct scsi_cmd cmd {};
	u8 sense[96] = {};
	rq.cmd_type = REQ_TYPE_FS;
	rq.__sector = 100;
	rq.rq_disk = sdkp->disk;
	rq.cmd = rq.__cmd;
	cmd.device = sdkp->device;
	cmd.request = &rq;
	cmd.cdb = rq.cmd;
	cmd.sense = sense;
	cmd.data.length = 8 * 512;

	struct done_case {
		u8 key;
		u32 info;
		int residual;
		int good;
	};
	const done_case cases[] = {
		{3, 103, 0, 3 * 512},            // medium error at start + 3
		{3, 103, 7 * 512, 512},          // but only one block arrived
		{3, 103, 100000, 0},             // a residue beyond the transfer: nothing arrived
		{3, 200, 0, 0},                  // the failing block is outside the request
		{4, 101, 0, 512},                // hardware error alike
		{1, 0, 0, 8 * 512},              // recovered: all of it
		{0, 0, 0, 0},                    // no sense: nothing, and the result is cleared
	};
	for (const auto &c : cases) {
		scsi_sim_build_sense(sense, false, c.key, 0x11, 0);
		sense[0] |= 0x80; // the information field is valid
		sense[3] = (u8)(c.info >> 24);
		sense[4] = (u8)(c.info >> 16);
		sense[5] = (u8)(c.info >> 8);
		sense[6] = (u8)c.info;
		cmd.result = DRV_SENSE << 24 | 0x02;
		cmd.data.residual = c.residual;
		EXPECT_EQ(sd_done(&cmd), c.good) << (int)c.key << " " << c.info;
		if (c.key == 0)
			EXPECT_EQ(cmd.result, 0);
	}
	cmd.result = 0;
	EXPECT_EQ(sd_done(&cmd), 8 * 512);
}

TEST_F(sd_env, flush_discard_and_control_requests)
{
	scsi_sim_lu *lu = unit(0, 512, 2048);
	lu->write_cache = true;
	scsi_disk *sdkp = attach(0);
	ASSERT_NE(sdkp, nullptr);

	unsigned before = scsi_sim_count(sim, 0x35);
	EXPECT_EQ(sd_flush_cache(sdkp), 0);
	EXPECT_EQ(scsi_sim_count(sim, 0x35), before + 1);
	// Three failed tries give -EIO.
	scsi_sim_fault f = {};
	f.opcode = 0x35;
	f.kind = SCSI_SIM_CHECK;
	f.key = 4;
	f.asc = 0x44;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	EXPECT_EQ(sd_flush_cache(sdkp), -EIO);
	scsi_sim_clear_faults(lu);

	struct request rq {};
	rq.cmd = rq.__cmd;
	rq.cmd_len = 16;
	sd_flush_prepare(sdkp->device->queue, &rq);
	EXPECT_EQ(rq.cmd_type, REQ_TYPE_BLOCK_PC);
	EXPECT_EQ(rq.cmd[0], 0x35);
	EXPECT_EQ(rq.cmd_len, 10);
	EXPECT_EQ(rq.timeout, (u32)SD_TIMEOUT);
	EXPECT_EQ(rq.retries, SD_MAX_RETRIES);

	// Geometry: the defaults of 64 heads and 32 sectors.
	struct bdev bdev {};
	bdev.bd_disk = sdkp->disk;
	struct hd_geometry geo {};
	EXPECT_EQ(sd_get_geometry(&bdev, &geo), 0);
	EXPECT_EQ(geo.heads, 64);
	EXPECT_EQ(geo.sectors, 32);
	EXPECT_EQ(geo.cylinders, 1);

	// Suspend flushes; a failing flush is returned and the disk not stopped.
	sdkp->device->manage_start_stop = 1;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	unsigned stops = scsi_sim_count(sim, 0x1b);
	EXPECT_EQ(sd_suspend_dev(&sdkp->device->bus_device, 0x2), -EIO);
	EXPECT_EQ(scsi_sim_count(sim, 0x1b), stops);
	scsi_sim_clear_faults(lu);
	EXPECT_EQ(sd_suspend_dev(&sdkp->device->bus_device, 0x2), 0);
	EXPECT_EQ(scsi_sim_count(sim, 0x1b), stops + 1);
	EXPECT_EQ(sd_resume_dev(&sdkp->device->bus_device), 0);
	EXPECT_EQ(scsi_sim_count(sim, 0x1b), stops + 2);
}

TEST_F(sd_env, removal_under_an_open_disk)
{
	unit(0, 512, 2048);
	scsi_disk *sdkp = attach(0);
	ASSERT_NE(sdkp, nullptr);
	struct gendisk *disk = sdkp->disk;
	struct bdev bdev {};
	bdev.bd_disk = disk;
	ASSERT_EQ(sd_open(&bdev, FMODE_READ), 0);
	EXPECT_EQ(sdkp->open_count, 1u);
	get_disk(disk); // the open file's hold on the disk record

	scsi_device *sdev = sdkp->device;
	scsi_remove_device(sdev);
	// The disk is unpublished: a new open finds nothing.
	EXPECT_EQ(disk->private_data, &sdkp->driver);
	EXPECT_EQ(sd_disk_get_from_dev(&sdev->bus_device), nullptr);
	// The open file's close still works; the record goes with it.
	EXPECT_EQ(sd_release(disk, FMODE_READ), 0);
	EXPECT_EQ(disk->private_data, nullptr);
	struct bdev again {};
	again.bd_disk = disk;
	EXPECT_EQ(sd_open(&again, FMODE_READ), -ENXIO);
	put_disk(disk);
}

} // namespace
