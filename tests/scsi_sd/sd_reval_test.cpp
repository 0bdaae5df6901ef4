// Revalidation against a scripted device on a real request queue: sizes and
// sector sizes as READ CAPACITY reports them (also absurd ones), the
// write-protect bit, the caching page and its malformed answers, a missing
// medium, and the ordered-write mode that follows.
#include "../scsi_sync/sync_env.h"
#include "fake_printk.h"
#include <cstring>
#include <orvane/genhd.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/bio.h>
#include <orvane/abi/scsi_ioctl.h>
#include <asm/host-user.h>
#include "../../drivers/scsi/sd_priv.h"

// The block tests' board has no high memory.
extern "C" unsigned long totalhigh_pages;
unsigned long totalhigh_pages;

namespace {

bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

sync_reply data_reply(std::vector<u8> bytes)
{
	sync_reply r;
	r.data = std::move(bytes);
	return r;
}

sync_reply rc10(u32 last_lba, u32 len)
{
	return data_reply({(u8)(last_lba >> 24), (u8)(last_lba >> 16), (u8)(last_lba >> 8), (u8)last_lba,
			   (u8)(len >> 24), (u8)(len >> 16), (u8)(len >> 8), (u8)len});
}

// MODE SENSE(6) header for the write-protect probe.
sync_reply wp_header(bool wp) { return data_reply({3, 0, (u8)(wp ? 0x80 : 0), 0}); }

// The two answers of the caching page: header only, then header and page.
void cache_pages(sync_env &env, bool wce, bool rcd, bool dpofua)
{
	u8 dsp = dpofua ? 0x10 : 0;
	env.script.push_back(data_reply({23, 0, dsp, 0}));
	std::vector<u8> full = {23, 0, dsp, 0, 0x08, 0x12, (u8)((wce ? 4 : 0) | (rcd ? 1 : 0))};
	full.resize(24);
	env.script.push_back(data_reply(full));
}

struct reval : ::testing::Test {
	sync_env env;
	struct scsi_disk sdkp {};
	struct gendisk *disk = nullptr;

	void SetUp() override
	{
		env.setup();
		env.dev->type = 0;
		env.dev->scsi_level = 3;
		env.dev->logical_block_size = 512;
		disk = alloc_disk(16);
		ASSERT_NE(disk, nullptr);
		strcpy(disk->disk_name, "sda");
		disk->private_data = &sdkp.driver;
		disk->queue = env.dev->queue;
		sdkp.driver = &sd_template;
		sdkp.device = env.dev;
		sdkp.disk = disk;
		sdkp.medium_present = 1;
		sdkp.first_revalidate = 1;
	}
	void TearDown() override
	{
		put_disk(disk);
		env.teardown();
	}
	// One pass with a good TEST UNIT READY, the capacity answers given,
	// then the write-protect and caching answers.
	void run(std::vector<sync_reply> capacity, bool wp = false, bool wce = false, bool rcd = false,
		 bool dpofua = false)
	{
		env.script.clear();
		env.sent.clear();
		env.script.push_back(sync_reply{});
		for (auto &r : capacity)
			env.script.push_back(r);
		env.script.push_back(wp_header(wp));
		cache_pages(env, wce, rcd, dpofua);
		fake_printk_clear();
		EXPECT_EQ(sd_revalidate_disk(disk), 0);
		EXPECT_TRUE(env.script.empty()) << env.script.size() << " answers left";
	}
};

TEST_F(reval, capacity_and_sector_sizes)
{
	struct size_case {
		u32 last_lba;
		u32 len;
		u64 capacity; // 512-byte sectors
		u32 logical;  // the device's logical block size afterwards
		const char *message;
	};
	const size_case cases[] = {
		{2047, 512, 2048, 512, "2048 512-byte logical blocks: (1.04 MB/1.00 MiB)"},
		{999, 4096, 8000, 4096, "1000 4096-byte logical blocks"},
		{99, 2048, 400, 2048, "100 2048-byte logical blocks"},
		{99, 1024, 200, 1024, "100 1024-byte logical blocks"},
		{99, 256, 50, 256, "100 256-byte logical blocks"},
		{99, 0, 100, 512, "Sector size 0 reported, assuming 512."},
		{99, 1000, 0, 512, "Unsupported sector size 1000."},
		{99, 3072, 0, 512, "Unsupported sector size 3072."},
		{99, 0x80000000u, 0, 512, "Unsupported sector size 2147483648."},
	};
	for (const auto &c : cases) {
		sdkp.first_revalidate = 1;
		run({rc10(c.last_lba, c.len)});
		EXPECT_EQ(get_capacity(disk), c.capacity) << c.len;
		EXPECT_EQ(env.dev->logical_block_size, c.logical) << c.len;
		EXPECT_TRUE(logged(c.message)) << c.len << ": " << fake_printk_log;
	}
	// The first command is READ CAPACITY(10) after the unit check.
	EXPECT_EQ(env.sent[0].cdb[0], 0x00);
	EXPECT_EQ(env.sent[1].cdb[0], 0x25);
}

TEST_F(reval, changes_are_reported_once)
{
	run({rc10(2047, 512)});
	EXPECT_TRUE(logged("2048 512-byte logical blocks"));
	EXPECT_EQ(sdkp.first_revalidate, 0u);
	run({rc10(2047, 512)});
	EXPECT_FALSE(logged("logical blocks"));
	run({rc10(4095, 512)});
	EXPECT_EQ(get_capacity(disk), 4096u);
	EXPECT_TRUE(logged("4096 512-byte logical blocks"));
}

TEST_F(reval, very_big_device_without_read_capacity_16)
{
	run({rc10(0xffffffff, 512), check(5, 0x20, 0)});
	EXPECT_TRUE(logged("Very big device. Trying to use READ CAPACITY(16)."));
	EXPECT_TRUE(logged("Using 0xffffffff as device size"));
	EXPECT_EQ(get_capacity(disk), 0x100000000ull);
	EXPECT_EQ(env.sent[2].cdb[0], 0x9e);
	EXPECT_EQ(env.sent[2].cdb[1], 0x10);
	EXPECT_EQ(env.sent[2].cdb[13], 32);
}

sync_reply rc16(u64 last_lba, u32 len)
{
	std::vector<u8> d(32, 0);
	for (int i = 0; i < 8; i++)
		d[i] = (u8)(last_lba >> (56 - 8 * i));
	d[8] = (u8)(len >> 24);
	d[9] = (u8)(len >> 16);
	d[10] = (u8)(len >> 8);
	d[11] = (u8)len;
	return data_reply(d);
}

TEST_F(reval, absurd_sixteen_byte_capacities)
{
	// A last block of all ones would wrap the count to 0: refused, the
	// ten-byte answer stands.
	run({rc10(0xffffffff, 512), rc16(~0ull, 512)});
	EXPECT_TRUE(logged("READ CAPACITY(16) reported an impossible size"));
	EXPECT_TRUE(logged("Using 0xffffffff as device size"));
	EXPECT_EQ(get_capacity(disk), 0x100000000ull);
	// A count whose size in bytes does not fit 64 bits: no size.
	run({rc10(0xffffffff, 4096), rc16(1ull << 62, 4096)});
	EXPECT_TRUE(logged("Unsupported capacity"));
	EXPECT_EQ(get_capacity(disk), 0u);
	// A sane answer is taken.
	run({rc10(0xffffffff, 512), rc16(0x1ffffffffull, 512)});
	EXPECT_EQ(get_capacity(disk), 0x200000000ull);
}

TEST_F(reval, read_capacity_failures_give_no_size)
{
	// Three failed tries: the size is unknown.
	run({check(4, 0x44), check(4, 0x44), check(4, 0x44)});
	EXPECT_TRUE(logged("READ CAPACITY failed"));
	EXPECT_EQ(get_capacity(disk), 0u);
}

TEST_F(reval, write_protect_and_cache)
{
	run({rc10(2047, 512)}, true);
	EXPECT_EQ(sdkp.write_protected, 1);
	EXPECT_EQ(get_disk_ro(disk), 1);
	EXPECT_TRUE(logged("Write Protect is on"));
	EXPECT_EQ(env.dev->queue->ordered, (u32)QUEUE_ORDERED_DRAIN);
	run({rc10(2047, 512)}, false);
	EXPECT_EQ(get_disk_ro(disk), 0);
	EXPECT_TRUE(logged("Write Protect is off"));

	env.dev->rw10 = 1;
	run({rc10(2047, 512)}, false, true, false, true);
	EXPECT_EQ(sdkp.write_cache, 1);
	EXPECT_EQ(sdkp.dpo_fua, 1);
	EXPECT_TRUE(logged("Write cache: enabled, read cache: enabled, supports DPO and FUA"));
	EXPECT_EQ(env.dev->queue->ordered, (u32)QUEUE_ORDERED_DRAIN_FUA);

	env.dev->rw10 = 0;
	run({rc10(2047, 512)}, false, true, true, true);
	EXPECT_EQ(sdkp.read_cache_off, 1);
	EXPECT_EQ(sdkp.dpo_fua, 0);
	EXPECT_TRUE(logged("Uses READ/WRITE(6), disabling FUA"));
	EXPECT_EQ(env.dev->queue->ordered, (u32)QUEUE_ORDERED_DRAIN_FLUSH);
}

TEST_F(reval, malformed_caching_answers)
{
	sdkp.write_cache = 1;
	// A mode data length below 3.
	env.script = {sync_reply{}, rc10(2047, 512), wp_header(false), data_reply({1, 0, 0, 0})};
	env.sent.clear();
	fake_printk_clear();
	sd_revalidate_disk(disk);
	EXPECT_TRUE(logged("Asking for cache data failed"));
	EXPECT_TRUE(logged("Assuming drive cache: write through"));
	EXPECT_EQ(sdkp.write_cache, 0);

	// The second answer claims block descriptors that were never asked for:
	// the page would lie past the bytes read.
	sdkp.write_cache = 1;
	std::vector<u8> liar = {23, 0, 0, 200, 0x08, 0x12, 0x04};
	liar.resize(24);
	env.script = {sync_reply{}, rc10(2047, 512), wp_header(false), data_reply({23, 0, 0, 0}), data_reply(liar)};
	fake_printk_clear();
	sd_revalidate_disk(disk);
	EXPECT_TRUE(logged("Malformed MODE SENSE response"));
	EXPECT_EQ(sdkp.write_cache, 0);

	// Another page than the one asked for.
	std::vector<u8> other = {23, 0, 0, 0, 0x0a, 0x12, 0x04};
	other.resize(24);
	env.script = {sync_reply{}, rc10(2047, 512), wp_header(false), data_reply({23, 0, 0, 0}), data_reply(other)};
	fake_printk_clear();
	sd_revalidate_disk(disk);
	EXPECT_TRUE(logged("Got wrong page"));
	EXPECT_TRUE(env.script.empty());
}

TEST_F(reval, control_page_for_the_application_tag)
{
	sdkp.protection_type = 1;
	auto pass = [&](std::vector<u8> control) {
		env.script = {sync_reply{}, rc10(2047, 512), wp_header(false)};
		cache_pages(env, false, false, false);
		control.resize(36);
		env.script.push_back(data_reply(control));
		fake_printk_clear();
		sd_revalidate_disk(disk);
		EXPECT_TRUE(env.script.empty());
	};
	pass({35, 0, 0, 0, 0x0a, 0x0a, 0, 0, 0, 0x80});
	EXPECT_EQ(sdkp.app_tag_own, 1u);
	EXPECT_EQ(env.sent.back().cdb[2], 0x0a);
	sdkp.app_tag_own = 0;
	// Block descriptors that push the page past the 36 bytes read.
	pass({35, 0, 0, 40, 0x0a, 0x0a, 0, 0, 0, 0x80});
	EXPECT_TRUE(logged("Malformed MODE SENSE response"));
	EXPECT_EQ(sdkp.app_tag_own, 0u);
	pass({35, 0, 0, 0, 0x08, 0x0a, 0, 0, 0, 0x80});
	EXPECT_TRUE(logged("ATO Got wrong page"));
	pass({4, 0, 0, 0, 0x0a});
	EXPECT_TRUE(logged("getting Control mode page failed, assume no ATO"));
	EXPECT_EQ(sdkp.app_tag_own, 0u);
}

TEST_F(reval, removable_without_medium)
{
	env.dev->removable = 1;
	env.script = {check(2, 0x3a, 0)};
	env.sent.clear();
	sd_revalidate_disk(disk);
	EXPECT_EQ(sdkp.medium_present, 0);
	EXPECT_EQ(get_capacity(disk), 0u);
	EXPECT_EQ(env.dev->media_changed, 1u);
	// Nothing after the first unit check.
	EXPECT_EQ(env.sent.size(), 1u);
	EXPECT_EQ(env.dev->queue->ordered, (u32)QUEUE_ORDERED_DRAIN);
}

TEST_F(reval, discard_commands)
{
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(pg, nullptr);
	struct biovec vec = {pg, 4096, 0};
	struct bio bio {};
	bio.bi_sector = 800;
	bio.bi_size = 64 * 512;
	bio.bi_io_vec = &vec;
	bio.bi_vcnt = 1;
	struct request rq {};
	rq.cmd = rq.__cmd;
	rq.cmd_len = 16;
	rq.bio = &bio;
	rq.__data_len = bio.bi_size;
	rq.cmd_flags = REQ_DISCARD | REQ_WRITE;

	// Without UNMAP: WRITE SAME(16) with the unmap bit, in device blocks.
	env.dev->logical_block_size = 4096;
	ASSERT_EQ(sd_prep_discard(&sdkp, &rq), PREP_OK);
	EXPECT_EQ(rq.cmd_type, REQ_TYPE_BLOCK_PC);
	EXPECT_EQ(rq.cmd_len, 16);
	EXPECT_EQ(rq.cmd[0], 0x93);
	EXPECT_EQ(rq.cmd[1], 0x08);
	EXPECT_EQ(rq.cmd[9], 100); // 800 / 8
	EXPECT_EQ(rq.cmd[13], 8);  // 64 / 8
	EXPECT_EQ(rq.timeout, (u32)SD_TIMEOUT);

	// With UNMAP: the 24-byte parameter list goes into the bio's page.
	env.dev->logical_block_size = 512;
	sdkp.unmap_supported = 1;
	bio.bi_size = 64 * 512;
	ASSERT_EQ(sd_prep_discard(&sdkp, &rq), PREP_OK);
	EXPECT_EQ(rq.cmd[0], 0x42);
	EXPECT_EQ(rq.cmd[8], 24);
	EXPECT_EQ(rq.cmd_len, 10);
	EXPECT_EQ(blk_rq_bytes(&rq), 24u);
	EXPECT_EQ(bio.bi_size, 24u);
	EXPECT_EQ(vec.bv_len, 24u);
	const u8 *list = (const u8 *)page_address(pg);
	const u8 want[24] = {0, 22, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x20, 0, 0, 0, 64, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(list, want, 24), 0);
	// A discard without a page to carry the list is refused.
	bio.bi_vcnt = 0;
	EXPECT_EQ(sd_prep_discard(&sdkp, &rq), PREP_KILL);
	__free_pages(pg, 0);
}

TEST_F(reval, control_requests)
{
	host_user_map(HOST_USER_PAGE);
	struct bdev bdev {};
	bdev.bd_disk = disk;
	void __user *arg = (void __user *)HOST_USER_BASE;
	EXPECT_EQ(sd_ioctl(&bdev, FMODE_READ, SCSI_REQ_GET_IDLUN, (unsigned long)arg), 0);
	u32 packed = 0;
	memcpy(&packed, (const void *)HOST_USER_BASE, 4);
	EXPECT_EQ(packed, 2u | 5u << 8 | 1u << 16 | 3u << 24);
	EXPECT_EQ(sd_ioctl(&bdev, FMODE_READ, SCSI_REQ_GET_BUS_NUMBER, (unsigned long)arg), 0);
	// Nothing was sent to the device for either.
	EXPECT_TRUE(env.sent.empty());
	// A device that is gone answers nothing.
	env.dev->state = SDS_OFFLINE;
	EXPECT_NE(sd_ioctl(&bdev, FMODE_READ, SCSI_REQ_GET_IDLUN, (unsigned long)arg), 0);
	env.dev->state = SDS_RUNNING;
	host_user_unmap();
}

TEST_F(reval, media_change_check)
{
	// A fixed disk never changes.
	EXPECT_EQ(sd_media_changed(disk), 0);
	EXPECT_TRUE(env.sent.empty());

	env.dev->removable = 1;
	sdkp.last_change_state = 1;
	env.script = {check(2, 0x3a, 0)};
	EXPECT_EQ(sd_media_changed(disk), 1);
	EXPECT_EQ(sdkp.medium_present, 0);
	EXPECT_EQ(env.dev->media_changed, 1u);

	// The medium is back: the change is reported once, then cleared.
	env.script = {sync_reply{}};
	EXPECT_EQ(sd_media_changed(disk), 1);
	EXPECT_EQ(sdkp.medium_present, 1);
	EXPECT_EQ(env.dev->media_changed, 0u);
	env.script = {sync_reply{}};
	EXPECT_EQ(sd_media_changed(disk), 0);
	EXPECT_EQ(sdkp.last_change_state, 0u);

	// A gone device counts as a medium taken out, without a command.
	env.sent.clear();
	env.dev->state = SDS_OFFLINE;
	EXPECT_EQ(sd_media_changed(disk), 1);
	EXPECT_EQ(sdkp.capacity, 0u);
	EXPECT_TRUE(env.sent.empty());
	env.dev->state = SDS_RUNNING;

	// An event for each change of the answer (1 -> 0 -> 1), none for
	// repeats; the test's device has no event worker, so they are taken
	// off here.
	unsigned events = 0;
	struct scsi_event *evt, *next;
	list_for_each_entry_safe(evt, next, &env.dev->events, node) {
		EXPECT_EQ(evt->type, (u32)SDEV_EVT_MEDIA_CHANGE);
		list_del(&evt->node);
		kfree(evt);
		events++;
	}
	EXPECT_EQ(events, 2u);
}

} // namespace
