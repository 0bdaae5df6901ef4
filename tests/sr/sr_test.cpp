// The CD-ROM driver over the scripted target's CD-ROM drive, the real
// mid-layer and block layer: attach and capability detection, sector size,
// media changes and drive status, the packet path's sense handling, audio,
// multisession and XA detection, file-system requests and their completion.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include "fake_workqueue.h"
#include "scsi_sim_cdrom.h"
#include "../scsi_scan/scan_fixture.h"
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/jiffies.h>
#include <orvane/scsi/sr.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "../../drivers/scsi/sr_priv.h"

namespace {

// The disabled_caps mask expected when a drive offers no usable capabilities page.
// capability_table also compares against it to decide whether read_cd_ok must be clear.
constexpr int DISABLED_SCSI1 = 0x3be018;

// SetUp builds the simulated target and its drive but adds no host, so a test can script the drive
// before attach() lets sr read it. The pointers from shost onwards, and the hand-made block
// device, are usable after attach() alone.
struct SrTest : ::testing::Test {
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;
	struct scsi_sim_lu *lu = nullptr;
	struct scsi_sim_cdrom *drive = nullptr;
	struct scsi_device *sdev = nullptr;
	struct sr_drive *cd = nullptr;
	struct inode bd_inode;
	struct bdev whole;

	void SetUp() override
	{
		// SetUp runs for each test, but the scan environment, the disk class and the driver may be
		// initialised just once in the process.
		static bool started;
		if (!started) {
			scsi_scan_env::up();
			ASSERT_EQ(genhd_device_init(), 0);
			ASSERT_EQ(init_sr(), 0);
			started = true;
		}
		fake_printk_clear();
		fake_sched_reset();
		// A sleeper waits for the block softirq or queued work; the packet
		// path's 2 s waits see time pass.
		fake_schedule_hook = [] {
			blk_completion_softirq(nullptr);
			fake_workqueue_run();
			// Both tick counters move together by 500 for each sleep, so a wait measured in
			// jiffies ends without real time passing.
			jiffies += 500;
			jiffies_64 += 500;
		};
		sim = scsi_sim_create(SR_MAX_DRIVES + 2, 1);
		ASSERT_NE(sim, nullptr);
		lu = scsi_sim_lu_add_kind(sim, 0, 0, 0, &scsi_sim_cdrom_kind);
		ASSERT_NE(lu, nullptr);
		drive = scsi_sim_cdrom_of(lu);
	}
	void TearDown() override
	{
		if (sim)
			scsi_sim_destroy(sim);
		// Work queued while the simulator went away has to run before the next test, and while the
		// schedule hook is still set in case that work sleeps.
		fake_workqueue_run();
		fake_schedule_hook = nullptr;
		// A driver-wide switch that the multisession test turns on; left set, it would change how
		// later tests probe their discs.
		sr_xa_test = 0;
	}
	// The host and the drive at id 0; sr attaches as the device is added.
	void attach()
	{
		shost = scsi_sim_host_add(sim, nullptr);
		ASSERT_NE(shost, nullptr);
		ASSERT_EQ(scsi_add_device(shost, 0, 0, 0), 0);
		sdev = scsi_device_lookup(shost, 0, 0, 0);
		ASSERT_NE(sdev, nullptr);
		// The lookup's reference is dropped at once, so sdev is a borrowed pointer that lasts as
		// long as the host keeps the device.
		scsi_device_put(sdev);
		cd = (struct sr_drive *)dev_get_drvdata(&sdev->bus_device);
		// The driver data is what sr's attach leaves on the device; null here means that sr did
		// not take it.
		ASSERT_NE(cd, nullptr);
		// Cleared on each call because capability_table attaches several times with the same
		// fixture object.
		memset(&bd_inode, 0, sizeof(bd_inode));
		memset(&whole, 0, sizeof(whole));
		inode_init_once(&bd_inode);
		bd_inode.i_mapping = &bd_inode.i_data;
		whole.bd_inode = &bd_inode;
		// A block device that contains itself stands for the whole disk, so request sectors need
		// no partition offset.
		whole.bd_contains = &whole;
		whole.bd_part = &cd->disk->part0;
		whole.bd_disk = cd->disk;
	}
	bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }
	// Makes the drive answer opcode op with a check condition carrying this sense. A count of 0 in
	// times keeps the fault until scsi_sim_clear_faults; another count lets the command succeed
	// again once it is used up.
	void fault(u8 op, u8 key, u8 asc, u8 ascq, unsigned times, unsigned skip = 0)
	{
		struct scsi_sim_fault f = {};
		f.opcode = op;
		f.kind = SCSI_SIM_CHECK;
		f.key = key;
		f.asc = asc;
		f.ascq = ascq;
		f.times = times;
		f.skip = skip;
		ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	}
	// A packet of the caller's bytes through the layer's entry.
	int packet(std::initializer_list<u8> cdb, void *buf = nullptr, u32 len = 0, int dir = CDROM_DATA_NONE,
		   u8 *sense = nullptr)
	{
		// Command bytes not given stay zero, and so do quiet and timeout: messages are logged and
		// the driver picks its own timeout. The list must fit in pkt.cdb, as nothing checks its
		// length.
		struct cdrom_packet pkt = {};
		unsigned i = 0;
		for (u8 b : cdb)
			pkt.cdb[i++] = b;
		pkt.buffer = (u8 *)buf;
		pkt.length = len;
		pkt.direction = (u8)dir;
		pkt.sense = sense;
		return cd->drive.ops->send_packet(&cd->drive, &pkt);
	}
	// A read of bytes at sector through the disk's queue, in bio vectors of
	// vec bytes; the block layer's error (0 or -EIO).
	struct bio_done {
		// Counted rather than flagged, so that a second completion of the same bio would show up
		// in rw.
		int calls = 0;
		// Starts at a value that is neither 0 nor -EIO, so a bio that never completes cannot pass
		// for a success or an expected failure.
		int error = 1;
	};
	static void end_bio(struct bio *bio, int error)
	{
		auto *d = (bio_done *)bio->bi_private;
		d->calls++;
		d->error = error;
	}
	// Sectors are 512 bytes whatever the disc's block size. bytes must be a multiple of vec, with
	// at most 16 vectors of no more than a page each: 8192 bytes in vectors of 2048 make four.
	int rw(int dir, sector_t sector, unsigned bytes, unsigned vec, u8 *data)
	{
		unsigned n = bytes / vec;
		struct page *pages[16];
		bio_done done;
		struct bio *bio = bio_kmalloc(GFP_KERNEL, (int)n);
		bio->bi_bdev = &whole;
		bio->bi_sector = sector;
		for (unsigned i = 0; i < n; i++) {
			pages[i] = alloc_page(GFP_KERNEL);
			if (dir == WRITE)
				memcpy(page_address(pages[i]), data + i * vec, vec);
			bio->bi_io_vec[i] = {pages[i], vec, 0};
			bio->bi_size += vec;
		}
		bio->bi_vcnt = (u16)n;
		bio->bi_end_io = end_bio;
		bio->bi_private = &done;
		submit_bio(dir, bio);
		// Nothing else drives the queue here, so each round unplugs it, runs the completions and
		// then the queued work, which may requeue a request. The limit of 100 rounds turns a lost
		// completion into a failed test instead of a hang.
		for (int i = 0; i < 100 && !done.calls; i++) {
			generic_unplug_device(cd->disk->queue);
			blk_completion_softirq(nullptr);
			fake_workqueue_run();
		}
		EXPECT_EQ(done.calls, 1);
		for (unsigned i = 0; i < n; i++) {
			// The pages are copied back whatever the outcome, so a caller must look at the
			// returned error before it trusts data.
			if (dir == READ && data)
				memcpy(data + i * vec, page_address(pages[i]), vec);
			__free_page(pages[i]);
		}
		bio_put(bio);
		return done.error;
	}
	void fill_disc()
	{
		// The term i * 7 repeats every 256 bytes and would make all blocks alike; adding the block
		// number tells neighbours apart. Block 2 starts with byte 2, block 3 with byte 3, so a
		// read from the wrong place is noticed.
		for (u64 i = 0; i < lu->store_bytes; i++)
			lu->store[i] = (u8)(i * 7 + i / 2048);
	}
};

TEST_F(SrTest, attach_names_the_drive_and_reads_the_capabilities_page)
{
	attach();
	EXPECT_STREQ(cd->disk->disk_name, "sr0");
	EXPECT_STREQ(cd->drive.name, "sr0");
	EXPECT_EQ(cd->disk->major, 11);
	EXPECT_EQ(cd->disk->first_minor, 0);
	EXPECT_EQ(cd->disk->flags & (GENHD_FL_CD | GENHD_FL_REMOVABLE), GENHD_FL_CD | GENHD_FL_REMOVABLE);
	// Attaching does not read the disc's size. The placeholder stays until the first media check,
	// which the set media_changed flag below makes report a change.
	EXPECT_EQ(get_capacity(cd->disk), SR_UNKNOWN_CAPACITY);
	EXPECT_EQ(sdev->logical_block_size, 2048u);
	EXPECT_EQ(sdev->queue->rq_timeout, (u32)SR_TIMEOUT);
	EXPECT_TRUE(sdev->media_changed);
	EXPECT_EQ(cd->vendor, 1u);
	EXPECT_EQ(cd->drive.max_speed, 32);
	EXPECT_TRUE(cd->read_cd_ok);
	EXPECT_TRUE(cd->reads_cdda);
	// The default drive reads CD-R/RW and plays audio: no writing, no DVD.
	EXPECT_EQ(cd->drive.disabled_caps, CDCAP_DVD | CDCAP_DVD_RAM | CDCAP_DVD_R | CDCAP_CD_RW | CDCAP_CD_R);
	EXPECT_TRUE(logged("sr0: scsi3-mmc drive: 24x/32x cd/rw xa/form2 cdda tray\n")) << fake_printk_log;
	EXPECT_TRUE(logged("<7>sr 0:0:0:0: Attached scsi CD-ROM sr0\n")) << fake_printk_log;
	EXPECT_EQ(cd->drive.ops->capability, SR_CAPABILITIES);
}

// One scripted drive: tweak alters its capabilities before attach, disabled is the exact mask
// expected, and message need only occur somewhere in the log.
struct caps_case {
	const char *name;
	std::function<void(scsi_sim_cdrom *)> tweak;
	int disabled;
	const char *message;
	bool writable;
	int max_speed;
};

TEST_F(SrTest, capability_table)
{
	const caps_case cases[] = {
		{"no page: scsi-1", [](scsi_sim_cdrom *d) { d->no_caps_page = true; }, DISABLED_SCSI1,
		 "sr0: scsi-1 drive\n", false, 1},
		{"caddy, no eject, a DVD writer",
		 [](scsi_sim_cdrom *d) {
			 // Bit 3 of byte 2 says the drive reads DVD; without it CDCAP_DVD is disabled.
			 d->caps[2] = 0x0b;
			 // The write bits: 0x01 and 0x02 for CD-R and CD-RW, 0x10 and 0x20 for DVD-R and
			 // DVD-RAM. All four are set, so none of these abilities ends up in the disabled mask.
			 d->caps[3] = 0x33;
			 // The top three bits give the loading mechanism, here 0 for a caddy, and bit 3, the
			 // eject ability, is clear. That disables both closing and opening the tray.
			 d->caps[6] = 0x01;
			 // Bytes 8 and 9 are the top speed in KB/s, high byte first: 0x1080 is 4224, and 4224
			 // / 176 gives 24.
			 d->caps[8] = 0x10;
			 d->caps[9] = 0x80; // 4224 KB/s: 24x
		 },
		 CDCAP_CLOSE_TRAY | CDCAP_OPEN_TRAY, "sr0: scsi3-mmc drive: 24x/24x writer dvd-ram cd/rw xa/form2 cdda caddy\n",
		 true, 24},
		{"pop-up CD-RW writer",
		 [](scsi_sim_cdrom *d) {
			 d->caps[3] = 0x03;
			 // 0x48 >> 5 is 2, a pop-up loader, and the 0x08 bit keeps ejecting allowed. The
			 // changer further down uses 0x88, where 0x88 >> 5 is 4; as cdrom_number_of_slots
			 // answers 1, selecting a disc is still disabled.
			 d->caps[6] = 0x48;
		 },
		 CDCAP_DVD | CDCAP_DVD_RAM | CDCAP_DVD_R, "drive: 24x/32x writer cd/rw xa/form2 cdda pop-up\n", true, 32},
		// The page would lie past what was fetched: taken as no page.
		{"block descriptors past the answer", [](scsi_sim_cdrom *d) { d->bd_len_claim = 200; }, DISABLED_SCSI1,
		 "sr0: scsi-1 drive\n", false, 1},
		{"changer of one slot",
		 [](scsi_sim_cdrom *d) { d->caps[6] = 0x88; },
		 CDCAP_DVD | CDCAP_DVD_RAM | CDCAP_DVD_R | CDCAP_CD_RW | CDCAP_CD_R | CDCAP_SELECT_DISC, " changer\n", true,
		 32},
	};
	bool first = true;
	for (const auto &c : cases) {
		if (!first) {
			// The capabilities are read during attach, so each further case needs a new target.
			// The member sim is replaced as well, which leaves the last one for TearDown to
			// destroy.
			scsi_sim_destroy(sim);
			// The old drive must have given back its index by now, because later cases expect the
			// name sr0 again.
			fake_workqueue_run();
			sim = scsi_sim_create(2, 1);
			lu = scsi_sim_lu_add_kind(sim, 0, 0, 0, &scsi_sim_cdrom_kind);
			drive = scsi_sim_cdrom_of(lu);
		}
		first = false;
		fake_printk_clear();
		c.tweak(drive);
		attach();
		EXPECT_EQ(cd->drive.disabled_caps, c.disabled) << c.name;
		EXPECT_TRUE(logged(c.message)) << c.name << ": " << fake_printk_log;
		// Writable is not the same as able to burn: the one-slot changer has every CD and DVD
		// writing ability disabled and is still expected to be writable.
		EXPECT_EQ((bool)sdev->writable, c.writable) << c.name;
		EXPECT_EQ(cd->drive.max_speed, c.max_speed) << c.name;
		EXPECT_EQ((bool)cd->read_cd_ok, c.disabled != DISABLED_SCSI1) << c.name;
	}
}

} // namespace

TEST_F(SrTest, media_change_reads_the_sector_size_once_and_a_missing_disc_counts_as_a_change)
{
	attach();
	struct cdrom_drive *cdi = &cd->drive;
	// The driver answers for the current slot alone; a slot number, even 0, is an invalid
	// argument.
	EXPECT_EQ(cdi->ops->media_changed(cdi, 0), -EINVAL);
	EXPECT_EQ(cdi->ops->media_changed(cdi, CDSLOT_CURRENT), 1);
	EXPECT_FALSE(sdev->media_changed);
	// Capacity is kept in 512-byte sectors, four to each 2048-byte block.
	EXPECT_EQ(cd->capacity, SCSI_SIM_CDROM_BLOCKS * 4);
	EXPECT_EQ(get_capacity(cd->disk), SCSI_SIM_CDROM_BLOCKS * 4);
	EXPECT_EQ(cdi->ops->media_changed(cdi, CDSLOT_CURRENT), 0);

	scsi_sim_cdrom_eject(lu);
	EXPECT_EQ(cdi->ops->media_changed(cdi, CDSLOT_CURRENT), 1);
	// With no disc the flag stays set, so whatever is inserted next is reported as changed and
	// measured again.
	EXPECT_TRUE(sdev->media_changed);
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_TRAY_OPEN);
	// A new, smaller disc: its unit attention is absorbed and its size read.
	ASSERT_EQ(scsi_sim_cdrom_insert(lu, 100), 0);
	EXPECT_EQ(cdi->ops->media_changed(cdi, CDSLOT_CURRENT), 1);
	EXPECT_EQ(get_capacity(cd->disk), 400u);
	// The change was used up by the call before; a second report would make the block layer drop
	// its state for the same disc again.
	EXPECT_EQ(cdi->ops->media_changed(cdi, CDSLOT_CURRENT), 0);
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_DISC_OK);
	EXPECT_EQ(cdi->ops->drive_status(cdi, 1), -EINVAL);
}

TEST_F(SrTest, drive_status_table)
{
	attach();
	struct cdrom_drive *cdi = &cd->drive;
	// Becoming ready beats the media event.
	fault(0x00, 2, 0x04, 0x01, 0);
	// Opcode 0x00 is TEST UNIT READY. The disc is present throughout, so a result taken from the
	// media event would have been CDSTAT_DISC_OK.
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_DRIVE_NOT_READY);
	scsi_sim_clear_faults(lu);
	// Without media events the sense decides.
	drive->no_events = true;
	fault(0x00, 2, 0x04, 0x04, 0); // format in progress
	// A disc being formatted is not ready, yet it is there, so the status counts it as a disc.
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_DISC_OK);
	scsi_sim_clear_faults(lu);
	scsi_sim_cdrom_eject(lu);
	// The tray is really open, but the sense reports just a missing medium, and without events the
	// driver cannot tell the two apart.
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_NO_DISC);
	// A hardware error says nothing about the disc; with no event to consult, the answer falls
	// back to an open tray.
	fault(0x00, 4, 0x44, 0x00, 0);
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_TRAY_OPEN);
	scsi_sim_clear_faults(lu);
	// With them: an empty closed tray.
	drive->no_events = false;
	// Closes the tray without putting the disc back, so the event reports neither an open door nor
	// a medium.
	drive->tray_open = false;
	EXPECT_EQ(cdi->ops->drive_status(cdi, CDSLOT_CURRENT), CDSTAT_NO_DISC);
}

// What the drive reports as block length, and what must follow. sector_size is the device's own
// record and lbs the queue's limit; they part for refused lengths, as with 1000, where the device
// keeps 1000 and the queue 2048.
struct capacity_case {
	u32 block_len;
	u32 sector_size;
	u32 capacity;
	unsigned lbs;
};

TEST_F(SrTest, read_capacity_table)
{
	attach();
	const capacity_case cases[] = {
		{2048, 2048, SCSI_SIM_CDROM_BLOCKS * 4, 2048},
		{2352, 2048, SCSI_SIM_CDROM_BLOCKS * 4, 2048}, // raw lengths are 2048-byte blocks
		{2340, 2048, SCSI_SIM_CDROM_BLOCKS * 4, 2048},
		{0, 2048, SCSI_SIM_CDROM_BLOCKS * 4, 2048},
		{512, 512, SCSI_SIM_CDROM_BLOCKS, 512},
		{1000, 1000, 0, 2048}, // refused: no capacity, and the queue keeps a usable size
		{0x10000, 0x10000, 0, 2048},
	};
	for (const auto &c : cases) {
		drive->capacity_block_len = c.block_len;
		fake_printk_clear();
		// Called directly, since a media check would read the capacity again only after a change.
		sr_read_capacity(cd);
		EXPECT_EQ(sdev->logical_block_size, c.sector_size) << c.block_len;
		EXPECT_EQ(cd->capacity, c.capacity) << c.block_len;
		EXPECT_EQ(get_capacity(cd->disk), c.capacity) << c.block_len;
		EXPECT_EQ(queue_logical_block_size(sdev->queue), c.lbs) << c.block_len;
		// The warning must appear exactly when the length is refused, which the table marks with a
		// capacity of 0.
		EXPECT_EQ(logged("unsupported sector size"), c.capacity == 0) << c.block_len;
	}
	// A last block of all ones: the sector count saturates, it does not wrap.
	drive->capacity_block_len = 0;
	// The last address is then 0xffffffff. Adding one to get a count, or multiplying by four to
	// get sectors, would wrap in 32 bits and make a huge disc look empty.
	lu->blocks = 1ull << 32;
	sr_read_capacity(cd);
	EXPECT_EQ(cd->capacity, 0xffffffffu);
	// The real size is restored and read once more, so the failing read that follows has a good
	// disk capacity to leave alone.
	lu->blocks = SCSI_SIM_CDROM_BLOCKS;
	// Every try failing: the unknown capacity, the disk's size untouched.
	sr_read_capacity(cd);
	// 0x25 is READ CAPACITY, and a count of 0 makes all the retries fail too.
	fault(0x25, 3, 0x11, 0, 0);
	sr_read_capacity(cd);
	EXPECT_EQ(cd->capacity, SR_UNKNOWN_CAPACITY);
	EXPECT_EQ(get_capacity(cd->disk), SCSI_SIM_CDROM_BLOCKS * 4);
	EXPECT_EQ(queue_logical_block_size(sdev->queue), 2048u);
}

// times is how often the drive fails the command, 0 meaning without end; commands is how many
// copies of it reach the drive, retries included. A null message leaves the log unchecked.
struct packet_case {
	const char *name;
	u8 key, asc, ascq;
	unsigned times;
	int err;
	unsigned commands;
	const char *message;
};

TEST_F(SrTest, packet_sense_table)
{
	attach();
	const packet_case cases[] = {
		{"invalid opcode", 5, 0x20, 0, 1, -EOPNOTSUPP, 1, nullptr},
		{"invalid field", 5, 0x24, 0, 1, -EIO, 1, nullptr},
		{"no medium", 2, 0x3a, 0, 1, -ENOMEDIUM, 1, "<6>sr0: CDROM not ready.  Make sure there is a disc in the drive.\n"},
		// The mid-layer's own retries come first: ten tries of four each.
		{"becoming ready for ever", 2, 0x04, 0x01, 0, -ENOMEDIUM, 40, "<6>sr0: CDROM not ready yet.\n"},
		{"nine unit attentions", 6, 0x28, 0, 9, 0, 10, "<6>sr0: disc change detected.\n"},
		{"ten unit attentions", 6, 0x28, 0, 10, -ENOMEDIUM, 10, nullptr},
		{"medium error", 3, 0x11, 0, 1, -EIO, 1, "<3>sr0: CDROM (ioctl) error, command: "},
	};
	for (const auto &c : cases) {
		scsi_sim_clear_faults(lu);
		scsi_sim_reset_counts(sim);
		// Attach leaves the flag set, so it is cleared to let the check at the end of the loop
		// show that a unit attention, key 6, sets it and the other sense keys do not.
		sdev->media_changed = 0;
		fake_printk_clear();
		fault(CDCMD_SET_SPEED, c.key, c.asc, c.ascq, c.times);
		EXPECT_EQ(packet({CDCMD_SET_SPEED, 0, 0xff, 0xff}), c.err) << c.name;
		// The counts pin down the retry limit. Nine unit attentions are followed by a tenth try
		// that succeeds; with ten, the tenth try fails as well and the packet gives up with
		// -ENOMEDIUM.
		EXPECT_EQ(scsi_sim_count(sim, CDCMD_SET_SPEED), c.commands) << c.name;
		if (c.message)
			EXPECT_TRUE(logged(c.message)) << c.name << ": " << fake_printk_log;
		EXPECT_EQ((bool)sdev->media_changed, c.key == 6) << c.name;
	}
	// Quiet packets say nothing of a missing disc.
	scsi_sim_clear_faults(lu);
	fault(CDCMD_SET_SPEED, 2, 0x3a, 0, 1);
	fake_printk_clear();
	struct cdrom_packet pkt = {};
	pkt.cdb[0] = CDCMD_SET_SPEED;
	pkt.direction = CDROM_DATA_NONE;
	pkt.quiet = 1;
	EXPECT_EQ(sr_send_packet(&cd->drive, &pkt), -ENOMEDIUM);
	// The error is stored in the packet as well as returned, and the timeout left at zero has been
	// replaced by the driver's default.
	EXPECT_EQ(pkt.status, -ENOMEDIUM);
	EXPECT_EQ(pkt.timeout, SR_TIMEOUT);
	EXPECT_FALSE(logged("not ready"));
}

TEST_F(SrTest, packet_failures_without_sense_are_errors_and_long_sense_stays_in_the_record)
{
	attach();
	struct scsi_sim_fault f = {};
	f.opcode = CDCMD_SET_SPEED;
	f.kind = SCSI_SIM_HOST_ERROR;
	// The command fails in the host, so no sense data arrives; the packet path has to report an
	// error instead of reading an empty sense buffer as success.
	f.host_byte = HOST_ERROR;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	EXPECT_EQ(packet({CDCMD_SET_SPEED}), -EIO);

	// A device's 96 bytes of sense: the packet's 64-byte record gets its start.
	scsi_sim_clear_faults(lu);
	// Starts from a blank fault so that no host error field carries over into the check condition.
	f = {};
	f.opcode = CDCMD_SET_SPEED;
	f.kind = SCSI_SIM_CHECK;
	f.times = 1;
	f.sense_len = 96;
	f.sense[0] = 0x70;
	f.sense[2] = 0x05;
	// The additional length counts the bytes after byte 7: 96 - 8 = 88.
	f.sense[7] = 88;
	f.sense[12] = 0x20;
	// Each byte past the fixed fields holds its own index, so finding 63 at sense[63] proves that
	// the copy ran to the end of the record and did not shift.
	for (unsigned i = 18; i < 96; i++)
		f.sense[i] = (u8)i;
	ASSERT_EQ(scsi_sim_inject(lu, &f), 0);
	// The allocation is exactly as long as the record, so a copy of all 96 bytes would run past
	// it, where a memory checker can catch it.
	u8 *sense = (u8 *)malloc(CDROM_SENSE_SIZE);
	EXPECT_EQ(packet({CDCMD_SET_SPEED}, nullptr, 0, CDROM_DATA_NONE, sense), -EOPNOTSUPP);
	EXPECT_EQ(sense[2], 0x05);
	EXPECT_EQ(sense[63], 63);
	free(sense);
}

TEST_F(SrTest, tray_lock_speed_and_catalogue_number)
{
	attach();
	struct cdrom_drive *cdi = &cd->drive;
	EXPECT_EQ(cdi->ops->lock_tray(cdi, 1), 0);
	EXPECT_TRUE(lu->locked);
	EXPECT_NE(cdi->ops->move_tray(cdi, 1), 0); // a locked tray stays shut
	EXPECT_FALSE(drive->tray_open);
	EXPECT_EQ(cdi->ops->lock_tray(cdi, 0), 0);
	EXPECT_FALSE(lu->locked);
	EXPECT_EQ(cdi->ops->move_tray(cdi, 1), 0);
	EXPECT_TRUE(drive->tray_open);
	// Byte 4 of START STOP UNIT: bit 1 asks for load or eject and bit 0 for start. Eject is 2, and
	// closing the tray below is 3.
	EXPECT_EQ(scsi_sim_last_cdb(sim, 0)[4], 2);
	EXPECT_EQ(cdi->ops->move_tray(cdi, 0), 0);
	EXPECT_FALSE(drive->tray_open);
	EXPECT_EQ(scsi_sim_last_cdb(sim, 0)[4], 3);

	// One speed step is 177 KB/s, so 8 becomes 1416, and 0 asks for the maximum, 0xffff. 370 is
	// already taken as the maximum although 370 * 177 = 65490 would fit in 16 bits. The largest
	// int would overflow if it were multiplied before being limited.
	const struct {
		int speed;
		u32 kbs;
	} speeds[] = {{0, 0xffff}, {1, 177}, {8, 1416}, {370, 0xffff}, {0x7fffffff, 0xffff}};
	for (const auto &s : speeds) {
		EXPECT_EQ(cdi->ops->set_speed(cdi, s.speed), 0) << s.speed;
		EXPECT_EQ(drive->speed, s.kbs) << s.speed;
	}
	fault(CDCMD_SET_SPEED, 5, 0x24, 0, 1);
	EXPECT_EQ(cdi->ops->set_speed(cdi, 4), -EIO);

	struct cdrom_catalogue mcn;
	// Filled with non-zero bytes, so the string comparison passes only if the driver writes the
	// terminator itself.
	memset(&mcn, 0x55, sizeof(mcn));
	EXPECT_EQ(cdi->ops->read_mcn(cdi, &mcn), 0);
	EXPECT_STREQ((const char *)mcn.mcn, "0123456789012");
	EXPECT_EQ(cdi->ops->reset(cdi), 0);
}

TEST_F(SrTest, toc_requests_and_play_by_addresses_when_track_play_is_refused)
{
	drive->ntracks = 3;
	drive->track_ctrl[0] = 0; // audio
	drive->track_ctrl[1] = 0;
	drive->track_ctrl[2] = 4; // data
	drive->track_start[1] = 1000;
	drive->track_start[2] = 2000;
	attach();
	struct cdrom_drive *cdi = &cd->drive;
	struct cdrom_toc_header h = {};
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROM_READ_TOC_HEADER, &h), 0);
	EXPECT_EQ(h.first_track, 1);
	EXPECT_EQ(h.last_track, 3);
	struct cdrom_toc_entry e = {};
	e.cdte_track = 3;
	e.cdte_format = CDROM_LBA;
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROM_READ_TOC_ENTRY, &e), 0);
	EXPECT_EQ(e.cdte_addr.lba, 2000);
	EXPECT_EQ(e.cdte_ctrl, 4);
	EXPECT_EQ(e.cdte_adr, 1);
	// The data mode follows the control bits: 4 marks a data track and gives 1, while audio track
	// 2 below gives 0.
	EXPECT_EQ(e.cdte_datamode, 1);
	e.cdte_track = 2;
	e.cdte_format = CDROM_MSF;
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROM_READ_TOC_ENTRY, &e), 0);
	// Block 1000 is 1150 frames in: 0:15.25.
	EXPECT_EQ(e.cdte_addr.msf.minute, 0);
	EXPECT_EQ(e.cdte_addr.msf.second, 15);
	EXPECT_EQ(e.cdte_addr.msf.frame, 25);
	EXPECT_EQ(e.cdte_datamode, 0);
	EXPECT_EQ(cdi->ops->audio_request(cdi, 0x5399, &e), -EINVAL);
	// Two of the three tracks are audio, but a single data track is enough to make the disc a data
	// disc.
	EXPECT_EQ(sr_disc_kind(cd), CDSTAT_DATA_1);

	// Start track and index, then end track and index.
	struct cdrom_track_index ti = {1, 1, 2, 1};
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROMPLAYTRKIND, &ti), 0);
	EXPECT_EQ(drive->play_ti[0], 1);
	EXPECT_EQ(drive->play_ti[2], 2);

	drive->no_play_ti = true;
	// Tracks 1 to 2: up to the start of track 3.
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROMPLAYTRKIND, &ti), 0);
	// Minute, second and frame of the start, then of the end, at 75 frames a second with 150
	// frames of lead-in. Block 2000 is frame 2150, and 2150 = 28 * 75 + 50.
	const u8 to_track3[6] = {0, 2, 0, 0, 28, 50}; // 150 and 2150 frames
	EXPECT_EQ(memcmp(drive->play, to_track3, 6), 0);
	// The last track plays to the lead-out (block 4096: 4246 frames, 0:56.46).
	ti.end_track = 3;
	EXPECT_EQ(cdi->ops->audio_request(cdi, CDROMPLAYTRKIND, &ti), 0);
	const u8 to_lead_out[6] = {0, 2, 0, 0, 56, 46};
	EXPECT_EQ(memcmp(drive->play, to_lead_out, 6), 0);
	// Every track audio: an audio disc.
	drive->track_ctrl[2] = 0;
	EXPECT_EQ(sr_disc_kind(cd), CDSTAT_AUDIO);
}

TEST_F(SrTest, multisession_offset_and_xa_detection)
{
	drive->ntracks = 2;
	drive->track_ctrl[1] = 4;
	drive->track_start[1] = 3000;
	// The last session begins with track 2, so its start at block 3000 is the offset a file system
	// must add.
	drive->last_session_track = 2;
	drive->sector_mode = 2;
	attach();
	struct cdrom_drive *cdi = &cd->drive;
	// Without the XA test the disc is plain data, but multisession.
	EXPECT_EQ(sr_check_sessions(cd), 0);
	EXPECT_EQ(cd->session_start, 3000u);
	EXPECT_FALSE(cd->xa_disc);
	struct cdrom_session_info info = {};
	EXPECT_EQ(cdi->ops->last_session(cdi, &info), 0);
	EXPECT_EQ(info.addr.lba, 3000);
	// Set although xa_disc is false: a session start other than zero is enough to raise the flag.
	EXPECT_EQ(info.xa_flag, 1);

	sr_xa_test = 1;
	EXPECT_EQ(sr_check_sessions(cd), 0);
	EXPECT_TRUE(cd->xa_disc);
	// One sector is read with READ CD to learn its mode. This count is the base for the refusal
	// checks below.
	EXPECT_EQ(scsi_sim_count(sim, CDCMD_READ_CD), 1u);
	EXPECT_EQ(sr_disc_kind(cd), CDSTAT_XA_2_1);
	// Finding the disc's kind went back to the table of contents but did not probe a sector again.
	EXPECT_EQ(scsi_sim_last_cdb(sim, 0)[0], CDCMD_READ_TOC);

	// A drive refusing READ CD is asked once, then read raw at 2340 bytes,
	// and left at 2048 again.
	drive->no_read_cd = true;
	// The disc now has mode 1 sectors, so the raw read must clear the xa_disc flag left by the
	// earlier probe.
	drive->sector_mode = 1;
	EXPECT_EQ(sr_check_sessions(cd), 0);
	EXPECT_FALSE(cd->read_cd_ok);
	EXPECT_FALSE(cd->xa_disc);
	EXPECT_TRUE(logged("CDROM does'nt support READ CD (0xbe) command\n"));
	// One MODE SELECT to go to 2340 bytes and one to come back.
	EXPECT_EQ(drive->mode_selects, 2u);
	EXPECT_EQ(sdev->logical_block_size, 2048u);
	EXPECT_EQ(drive->block_len, 2048u);
	EXPECT_EQ(sr_check_sessions(cd), 0);
	// One READ CD that worked and one that was refused. The third check sends none, because
	// read_cd_ok has been cleared.
	EXPECT_EQ(scsi_sim_count(sim, CDCMD_READ_CD), 2u);

	// A single-session disc.
	drive->last_session_track = 1;
	EXPECT_EQ(sr_check_sessions(cd), 0);
	EXPECT_EQ(cd->session_start, 0u);
}

TEST_F(SrTest, reads_become_read10_of_2048_byte_blocks_once_the_change_is_noticed)
{
	attach();
	fill_disc();
	static u8 got[8192];
	// Until the media change has been noticed nothing reaches the drive.
	EXPECT_EQ(rw(READ, 8, 8192, 2048, got), -EIO);
	EXPECT_EQ(scsi_sim_count(sim, CDCMD_READ_10), 0u);
	EXPECT_EQ(cd->drive.ops->media_changed(&cd->drive, CDSLOT_CURRENT), 1);

	EXPECT_EQ(rw(READ, 8, 8192, 2048, got), 0);
	// Sector 8 is byte 4096, the start of block 2.
	EXPECT_EQ(memcmp(got, lu->store + 2 * 2048, sizeof(got)), 0);
	const u8 *cdb = scsi_sim_last_cdb(sim, 0);
	// Bytes 2 to 5 hold the block address, 8 / 4 = 2, and bytes 7 and 8 the block count, 8192 /
	// 2048 = 4.
	const u8 want[10] = {CDCMD_READ_10, 0, 0, 0, 0, 2, 0, 0, 4, 0};
	EXPECT_EQ(memcmp(cdb, want, 10), 0);

	// Not on a 2048-byte boundary: refused, whatever the queue allowed.
	fake_printk_clear();
	// Sector 9 lies 512 bytes into block 2, so no block address can express it.
	EXPECT_EQ(rw(READ, 9, 2048, 2048, got), -EIO);
	EXPECT_TRUE(logged(": [sr0] unaligned transfer\n")) << fake_printk_log;
	EXPECT_EQ(scsi_sim_count(sim, CDCMD_READ_10), 1u);

	// A pressed disc refuses the write the driver lets through.
	EXPECT_TRUE(sdev->writable);
	EXPECT_EQ(rw(WRITE, 0, 2048, 2048, got), -EIO);
	// 0x2a is WRITE(10). A count of one shows that the drive, not the driver, turned the write
	// down, and that it was not retried.
	EXPECT_EQ(scsi_sim_count(sim, 0x2a), 1u);
	// Set by sending a write, whether or not the write succeeds.
	EXPECT_TRUE(cd->drive.media_written);
}

TEST_F(SrTest, a_write_open_of_a_pressed_disc_is_refused)
{
	attach();
	// cdrom_open tests no write flag, so the refusal has to come from the driver. It also leaves
	// no open to release, which is why the single release below matches the read open.
	EXPECT_EQ(sr_block_open(&whole, FMODE_READ | FMODE_WRITE), -EROFS);
	EXPECT_EQ(sr_block_open(&whole, FMODE_READ), 0);
	EXPECT_EQ(sr_block_release(cd->disk, FMODE_READ), 0);
	EXPECT_EQ(scsi_sim_count(sim, 0x2a), 0u);
}

TEST_F(SrTest, a_drive_without_rewritable_media_gets_no_writes)
{
	drive->no_caps_page = true;
	attach();
	// Takes the media change out of the way first; otherwise the write would fail for that reason
	// and show nothing about write support.
	EXPECT_EQ(cd->drive.ops->media_changed(&cd->drive, CDSLOT_CURRENT), 1);
	static u8 data[2048];
	EXPECT_EQ(rw(WRITE, 0, 2048, 2048, data), -EIO);
	EXPECT_EQ(scsi_sim_count(sim, 0x2a), 0u);
	// Unlike the refused write to a pressed disc, this one never became a command, so the flag
	// stays clear.
	EXPECT_FALSE(cd->drive.media_written);
}

TEST_F(SrTest, a_request_at_2340_bytes_is_refused_and_the_length_switched_back)
{
	attach();
	EXPECT_EQ(cd->drive.ops->media_changed(&cd->drive, CDSLOT_CURRENT), 1);
	// Leaves the drive as an interrupted raw read would, with both the device record and the drive
	// itself at 2340 bytes.
	ASSERT_EQ(sr_switch_block_length(&cd->drive, 2340), 0);
	EXPECT_EQ(sdev->logical_block_size, 2340u);
	EXPECT_EQ(drive->block_len, 2340u);
	fake_printk_clear();
	static u8 got[2048];
	EXPECT_EQ(rw(READ, 0, 2048, 2048, got), -EIO);
	EXPECT_TRUE(logged("[sr0] bad sector size 2340\n")) << fake_printk_log;
	EXPECT_EQ(sdev->logical_block_size, 2048u);
	EXPECT_EQ(drive->block_len, 2048u);
	fill_disc();
	// The switch back costs just the one failed request; the same read then works and returns
	// block 0.
	EXPECT_EQ(rw(READ, 0, 2048, 2048, got), 0);
	EXPECT_EQ(memcmp(got, lu->store, 2048), 0);
}

// One finished command and the bytes of it that count as transferred. bio_bytes is the size of the
// request's bio, which sets how coarsely the error position is rounded down.
struct good_case {
	const char *name;
	int result;
	u8 code, key;
	u32 info; // 2048-byte block of the error
	u32 bio_bytes;
	int good;
};

TEST_F(SrTest, good_bytes_table)
{
	attach();
	EXPECT_EQ(cd->drive.ops->media_changed(&cd->drive, CDSLOT_CURRENT), 1);
	// Driver byte for valid sense data, with status 2, CHECK CONDITION.
	constexpr int check = DRV_SENSE << 24 | 2;
	// A 4 KB read of blocks 10 and 11 (sectors 40-47).
	const good_case cases[] = {
		{"done", 0, 0, 0, 0, 4096, 4096},
		{"host error", HOST_ERROR << 16, 0x70, 3, 11, 2048, 0},
		{"recovered", check, 0x70, 1, 0, 4096, 4096},
		{"medium error in the second block", check, 0xf0, 3, 11, 2048, 2048},
		{"rounded to the bio's 4 KB", check, 0xf0, 3, 11, 4096, 0},
		{"in the first block", check, 0xf0, 3, 10, 2048, 0},
		{"before the request", check, 0xf0, 5, 2, 2048, 0},
		{"past the request", check, 0xf0, 0x0d, 12, 2048, 0},
		{"another response code", check, 0x61, 3, 11, 2048, 0},
		{"descriptor format", check, 0xf2, 3, 11, 2048, 0},
		{"hardware error", check, 0xf0, 4, 11, 2048, 0},
	};
	for (const auto &c : cases) {
		// Built by hand on the stack and passed straight to sr_good_bytes, so no drive or queue
		// takes part.
		struct request rq = {};
		struct bio bio = {};
		bio.bi_size = c.bio_bytes;
		rq.bio = &bio;
		// Block 10. An error in block 11 is sector 44, four sectors in, which leaves 2048 good
		// bytes. With a 4096-byte bio, 44 is rounded down to a multiple of eight, 40, and nothing
		// is good.
		rq.__sector = 40;
		rq.rq_disk = cd->disk;
		u8 sense[SCSI_SENSE_BUFFERSIZE] = {};
		sense[0] = c.code;
		sense[2] = c.key;
		// The information field, bytes 3 to 6, high byte first. It counts where byte 0 has its top
		// bit set, so 0xf0 is 0x70 with a valid address.
		sr_put_be32(sense + 3, c.info);
		struct scsi_cmd cmd = {};
		cmd.device = sdev;
		cmd.request = &rq;
		cmd.result = c.result;
		cmd.sense = sense;
		cmd.data.length = 4096;
		EXPECT_EQ(sr_good_bytes(&cmd), c.good) << c.name;
	}
	// None of these errors lies near the end of the disc, so the capacity must not have shrunk.
	EXPECT_EQ(get_capacity(cd->disk), SCSI_SIM_CDROM_BLOCKS * 4);
	// An error just short of the end: the disc ends there.
	struct request rq = {};
	// Eight blocks before the end, with the error six blocks before it: two blocks, 4096 bytes,
	// are good, and the capacity shrinks to the failed block. No bio is attached, so no bio size
	// widens the rounding.
	rq.__sector = (SCSI_SIM_CDROM_BLOCKS - 8) * 4;
	rq.rq_disk = cd->disk;
	u8 sense[SCSI_SENSE_BUFFERSIZE] = {0xf0, 0, 3};
	sr_put_be32(sense + 3, SCSI_SIM_CDROM_BLOCKS - 6);
	struct scsi_cmd cmd = {};
	cmd.device = sdev;
	cmd.request = &rq;
	cmd.result = check;
	cmd.sense = sense;
	cmd.data.length = 16384;
	EXPECT_EQ(sr_good_bytes(&cmd), 4096);
	EXPECT_EQ(get_capacity(cd->disk), (SCSI_SIM_CDROM_BLOCKS - 6) * 4);
}

TEST_F(SrTest, the_record_outlives_its_device_while_open_and_the_257th_drive_is_refused)
{
	attach();
	// FMODE_NDELAY opens without asking for a disc; what matters here is the reference that the
	// open takes.
	EXPECT_EQ(sr_block_open(&whole, FMODE_READ | FMODE_NDELAY), 0);
	struct gendisk *disk = cd->disk;
	scsi_remove_device(sdev);
	fake_workqueue_run();
	EXPECT_EQ(disk->private_data, &cd->driver); // still ours: an open holds it
	// The last reference goes with this close, so neither disk nor cd may be touched afterwards.
	// It also frees index 0 for the next drive.
	EXPECT_EQ(sr_block_release(disk, FMODE_READ | FMODE_NDELAY), 0);

	// Indexes 0..255: a 257th drive finds none.
	struct scsi_sim_lu *lu1 = scsi_sim_lu_add_kind(sim, 0, 1, 0, &scsi_sim_cdrom_kind);
	ASSERT_NE(lu1, nullptr);
	ASSERT_EQ(scsi_add_device(shost, 0, 1, 0), 0);
	struct scsi_device *d = scsi_device_lookup(shost, 0, 1, 0);
	ASSERT_NE(d, nullptr);
	struct sr_drive *first = (struct sr_drive *)dev_get_drvdata(&d->bus_device);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->disk->first_minor, 0); // the removed drive's index came back
	std::vector<struct sr_drive *> more;
	for (int i = 1; i < SR_MAX_DRIVES; i++) {
		// Attaching the same device again takes another index and overwrites the driver data, so
		// each record is saved at once. 255 of these and the first make 256.
		ASSERT_EQ(sr_attach(&d->bus_device), 0) << i;
		more.push_back((struct sr_drive *)dev_get_drvdata(&d->bus_device));
	}
	EXPECT_STREQ(more.back()->drive.name, "sr255");
	EXPECT_EQ(sr_attach(&d->bus_device), -EBUSY);
	for (auto *m : more) {
		// Detach finds its drive through the driver data, so each record is put back before its
		// own detach.
		dev_set_drvdata(&d->bus_device, m);
		EXPECT_EQ(sr_detach(&d->bus_device), 0);
	}
	// The first record goes back last, so that removing the device in TearDown detaches the drive
	// that belongs to it.
	dev_set_drvdata(&d->bus_device, first);
	scsi_device_put(d);
	// A disk is not a CD-ROM drive.
	ASSERT_NE(scsi_sim_lu_add(sim, 0, 2, 0, 512, 64), nullptr);
	ASSERT_EQ(scsi_add_device(shost, 0, 2, 0), 0);
	d = scsi_device_lookup(shost, 0, 2, 0);
	ASSERT_NE(d, nullptr);
	// Null shows that the automatic attach passed the disk by; the direct call below gives the
	// reason as -ENODEV.
	EXPECT_EQ(dev_get_drvdata(&d->bus_device), nullptr);
	EXPECT_EQ(sr_attach(&d->bus_device), -ENODEV);
	scsi_device_put(d);
}
