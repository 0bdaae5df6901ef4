// Registration, opening, releasing and media changes of drives of the
// test's own.
#include "cdrom_env.h"
#include <cstring>
#include <orvane/blkdev.h>

namespace {

// Exercises the life of a drive: registration, opens, releases and media-change reports, checked
// against the calls the fake drive records. A test prepares the tray, disc and packet replies,
// opens through cdrom_open, and compares locks, moves and packets with what that path should
// cause. Registration settles capabilities and options once, and later opens and releases act on
// them and on the shared open_count. Unlike the ioctl fixture, TearDown releases nothing, so each
// test must balance its own successful opens.
struct Drive : ::testing::Test {
	fake_drive d{"sr0"};
	void SetUp() override
	{
		cdrom_env_boot();
		fake_printk_clear();
		ASSERT_EQ(register_cdrom(&d.cdi), 0);
	}
	void TearDown() override
	{
		unregister_cdrom(&d.cdi);
		cdrom_keeplocked = 0;
	}
};

TEST(Register, needs_open_and_release)
{
	cdrom_env_boot();
	fake_drive a{"sr8"}, b{"sr9"};
	// The two operations are taken from different drives so that each missing one is shown to be
	// enough for a refusal. Neither drive gets registered, so there is nothing to unregister.
	a.ops.open = nullptr;
	b.ops.release = nullptr;
	EXPECT_EQ(register_cdrom(&a.cdi), -EINVAL);
	EXPECT_EQ(register_cdrom(&b.cdi), -EINVAL);
}

TEST(Register, missing_operations_take_their_capabilities_away)
{
	cdrom_env_boot();
	fake_drive d{"sr7"};
	d.ops.drive_status = nullptr;
	d.ops.move_tray = nullptr;
	d.ops.lock_tray = nullptr;
	d.ops.read_mcn = nullptr;
	d.ops.send_packet = nullptr;
	ASSERT_EQ(register_cdrom(&d.cdi), 0);
	// Registration edits the driver's own table: each missing operation clears its bits, and
	// move_tray accounts for two, opening and closing.
	EXPECT_EQ(d.ops.capability,
		  0x3BFBFF & ~(CDCAP_DRIVE_STATUS | CDCAP_CLOSE_TRAY | CDCAP_OPEN_TRAY | CDCAP_LOCK | CDCAP_MCN |
			       CDCAP_GENERIC_PACKET));
	// autoclose is on, but the drive cannot close its tray; lockdoor is on.
	EXPECT_EQ(d.cdi.options, (u32)(CDO_USE_OPEN_FLAGS | CDO_DOOR_LOCK));
	// Without packets, digital audio starts in the old mode instead of the multi-frame one.
	EXPECT_EQ(d.cdi.cdda_mode, CDDA_OLD);
	EXPECT_NE(d.cdi.exit_hook, nullptr) << "an MRW-writable drive";

	// The stand-in for send_packet answers as a drive that knows no packets.
	ASSERT_TRUE(d.ops.send_packet);
	u8 sense[CDROM_SENSE_SIZE];
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.sense = sense;
	EXPECT_EQ(d.ops.send_packet(&d.cdi, &pkt), -EIO);
	// The error is reported both as the return value and in the packet, with sense key 5 and code
	// 0x20, an illegal request for an unknown command.
	EXPECT_EQ(pkt.status, -EIO);
	EXPECT_TRUE(cdrom_sense_is(sense, 5, 0x20, 0));
	unregister_cdrom(&d.cdi);
}

TEST(Register, options_follow_the_settings_and_the_table_counts_its_drives)
{
	cdrom_env_boot();
	fake_drive a{"sr5"}, b{"sr6"};
	b.ops = a.ops;
	// Both drives now use a's table, so its counter must reach 2 and return to 0 only after both
	// are gone.
	b.cdi.ops = &a.ops;
	ASSERT_EQ(register_cdrom(&a.cdi), 0);
	ASSERT_EQ(register_cdrom(&b.cdi), 0);
	EXPECT_EQ(a.ops.minor_count, 2);
	EXPECT_EQ(a.cdi.options, (u32)(CDO_USE_OPEN_FLAGS | CDO_CLOSE_ON_OPEN | CDO_DOOR_LOCK));
	unregister_cdrom(&b.cdi);
	EXPECT_EQ(a.ops.minor_count, 1);
	unregister_cdrom(&a.cdi);
	EXPECT_EQ(a.ops.minor_count, 0);
}

TEST_F(Drive, non_blocking_open_leaves_an_open_tray_alone)
{
	d.tray_open = true;
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_NDELAY), 0);
	// Purpose 1 tells the driver that this is a non-blocking open, made without looking at the
	// disc.
	EXPECT_EQ(d.opens, std::vector<int>{1});
	EXPECT_TRUE(d.moves.empty());
	EXPECT_TRUE(d.locks.empty());
	EXPECT_TRUE(d.audio.empty()) << "no disc checks";
	EXPECT_EQ(d.cdi.open_count, 1);
	cdrom_release(&d.cdi, FMODE_READ | FMODE_NDELAY);
	EXPECT_EQ(d.cdi.open_count, 0);
	EXPECT_EQ(d.releases, 1);
	// The last release unlocks the door even though this open did not lock it.
	EXPECT_EQ(d.locks, std::vector<int>{0});
	EXPECT_TRUE(d.moves.empty());
}

// The cases are initialised by position, so the order of these fields matters, above all the four
// neighbouring flags. The last two lists are the exact tray moves and lock calls expected, where
// lock {1} goes with success and {0} with failure.
struct open_case {
	const char *what;
	bool tray_open, tray_stuck, disc_after_close, no_autoclose;
	int status, toc_err;
	std::vector<u8> tracks;
	bool check_type;
	int open_err;
	int want;
	std::vector<int> moves, locks;
};

TEST_F(Drive, blocking_opens)
{
	static const open_case cases[] = {
		{"data disc", false, false, true, false, CDSTAT_DISC_OK, 0, {4}, false, 0, 0, {}, {1}},
		{"open tray closed by autoclose", true, false, true, false, CDSTAT_DISC_OK, 0, {4}, false, 0, 0, {0}, {1}},
		{"open tray without autoclose", true, false, true, true, CDSTAT_DISC_OK, 0, {4}, false, 0, -ENOMEDIUM, {}, {0}},
		{"tray that will not close", true, true, true, false, CDSTAT_DISC_OK, 0, {4}, false, 0, -ENOMEDIUM, {0}, {0}},
		{"empty tray", true, false, false, false, CDSTAT_DISC_OK, 0, {4}, false, 0, -ENOMEDIUM, {0}, {0}},
		{"drive not ready", false, false, true, false, CDSTAT_DRIVE_NOT_READY, 0, {4}, false, 0, -ENOMEDIUM, {}, {0}},
		{"no disc in the TOC", false, false, true, false, CDSTAT_DISC_OK, -ENOMEDIUM, {4}, false, 0, -ENOMEDIUM, {}, {0}},
		{"audio disc", false, false, true, false, CDSTAT_DISC_OK, 0, {0, 0}, false, 0, 0, {}, {1}},
		{"audio disc with check_media", false, false, true, false, CDSTAT_DISC_OK, 0, {0, 0}, true, 0, -EMEDIUMTYPE, {}, {0}},
		{"mixed disc with check_media", false, false, true, false, CDSTAT_DISC_OK, 0, {4, 0}, true, 0, 0, {}, {1}},
		{"driver refuses", false, false, true, false, CDSTAT_DISC_OK, 0, {4}, false, -EIO, -EIO, {}, {0}},
	};
	for (const auto &c : cases) {
		// All cases share one registered drive, so every field a case can influence is set again,
		// and the records emptied, before the open.
		d.tray_open = c.tray_open;
		d.tray_stuck = c.tray_stuck;
		d.disc_after_close = c.disc_after_close;
		d.status = c.status;
		d.toc_err = c.toc_err;
		d.track_ctrl = c.tracks;
		d.open_err = c.open_err;
		d.moves.clear();
		d.locks.clear();
		d.releases = 0;
		d.cdi.options = CDO_USE_OPEN_FLAGS | CDO_DOOR_LOCK | (c.no_autoclose ? 0 : CDO_CLOSE_ON_OPEN) |
				(c.check_type ? CDO_CHECK_TYPE : 0);
		fake_printk_clear();
		EXPECT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), c.want) << c.what;
		EXPECT_EQ(d.moves, c.moves) << c.what;
		EXPECT_EQ(d.locks, c.locks) << c.what;
		EXPECT_EQ(d.cdi.open_count, c.want ? 0 : 1) << c.what;
		// A failed blocking open must not call the driver's release, including the case where the
		// driver's own open refused.
		EXPECT_EQ(d.releases, 0) << c.what;
		if (c.want == -EMEDIUMTYPE) {
			EXPECT_TRUE(strstr(fake_printk_log, "must open device O_NONBLOCK!")) << c.what;
		}
		if (!c.want) {
			// Without this, open_count would carry over and the next case would not begin as a
			// first open.
			cdrom_release(&d.cdi, FMODE_READ);
			EXPECT_EQ(d.cdi.open_count, 0) << c.what;
		}
	}
}

TEST_F(Drive, write_open_of_a_read_only_drive_is_refused_with_the_door_unlocked)
{
	// The drive answers no GET CONFIGURATION: no MRW, no random writes.
	EXPECT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_WRITE), -EROFS);
	// The open itself succeeds and locks the door before the write check refuses it, so both steps
	// have to be undone: one unlock and one driver release.
	EXPECT_EQ(d.locks, (std::vector<int>{1, 0}));
	EXPECT_EQ(d.releases, 1);
	EXPECT_EQ(d.cdi.open_count, 0);
	EXPECT_TRUE(d.cdi.disabled_caps & CDCAP_RAM);
	EXPECT_TRUE(d.cdi.disabled_caps & CDCAP_MRW);
	// 0xFFFF marks a profile that could not be read.
	EXPECT_EQ(d.cdi.profile, 0xFFFF);
}

TEST_F(Drive, dvd_plus_rw_is_finalized_on_the_last_release_after_a_write)
{
	// With these two capabilities gone, the write open has to rest on the feature replies queued
	// below.
	d.cdi.disabled_caps = CDCAP_DVD_RAM | CDCAP_MRW_W;
	d.reply_data(CDCMD_GET_CONFIGURATION, 0, config_reply(0x1A, 0));
	// Feature 0x20 is random writing. Reported as current, it lets the write open through and
	// keeps the RAM capability enabled.
	d.reply_data(CDCMD_GET_CONFIGURATION, 0x20, config_reply(0x1A, 0x20));
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_WRITE), 0);
	EXPECT_EQ(d.cdi.profile, 0x1A);
	EXPECT_FALSE(d.cdi.disabled_caps & CDCAP_RAM);
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0);
	// The flag is what marks the disc as needing to be finalized; opening for writing alone does
	// not set it in this test.
	d.cdi.media_written = 1; // the driver wrote
	d.packets.clear();
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_TRUE(d.packets.empty()) << "not the last release";
	cdrom_release(&d.cdi, FMODE_READ | FMODE_WRITE);
	// The order matters: cached data is flushed first, then the track is closed with function 0
	// and finally with function 2.
	ASSERT_EQ(d.packets.size(), 3u);
	EXPECT_EQ(d.packets[0].cdb[0], CDCMD_SYNCHRONIZE_CACHE);
	EXPECT_EQ(d.packets[0].timeout, 30 * 1000);
	EXPECT_EQ(d.packets[1].cdb[0], CDCMD_CLOSE_TRACK);
	EXPECT_EQ(d.packets[1].cdb[2], 0);
	EXPECT_EQ(d.packets[1].timeout, 3000 * 1000);
	EXPECT_TRUE(d.packets[1].quiet);
	EXPECT_EQ(d.packets[2].cdb[0], CDCMD_CLOSE_TRACK);
	EXPECT_EQ(d.packets[2].cdb[2], 2);
	EXPECT_EQ(d.cdi.media_written, 0);
	EXPECT_TRUE(strstr(fake_printk_log, "sr0: dirty DVD+RW media, \"finalizing\""));

	// The flag was cleared by the finalizing, so a later open and release without a write send
	// nothing.
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0);
	d.packets.clear();
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_TRUE(d.packets.empty()) << "clean media";
}

// An MRW drive: feature 0x28 writable, its mode page at 0x2C.
static void teach_mrw(fake_drive &d, u16 bd_len, u8 mrw_status)
{
	// Byte 4 of the feature descriptor carries the write bit; 1 makes the drive an MRW writer.
	d.reply_data(CDCMD_GET_CONFIGURATION, 0x28, config_reply(0x03, 0x28, 1, 1));
	d.reply_data(CDCMD_GET_CONFIGURATION, 0x20, config_reply(0x03, 0x20));
	// 8 header bytes and an 8-byte page. Byte 11 of the reply is byte 3 of the page, where 1
	// selects the LBA space and 0 the DMA space.
	std::vector<u8> page(16, 0);
	page[1] = 14;         // mode data length: 16 bytes in all
	page[6] = (u8)(bd_len >> 8);
	page[7] = (u8)bd_len;
	page[8] = 0x2C;
	page[11] = 1;         // the LBA space
	d.reply_data(CDCMD_MODE_SENSE_10, 0x2C, page);
	d.reply_data(CDCMD_MODE_SELECT_10, 0, {});
	std::vector<u8> di(36, 0);
	di[1] = 32;
	di[2] = 0x10;         // erasable
	di[7] = mrw_status;
	d.reply_data(CDCMD_READ_DISC_INFO, 0, di);
	d.reply_data(CDCMD_FORMAT_UNIT, 0, {});
}

TEST_F(Drive, mrw_write_open_selects_the_dma_space_and_restarts_the_format)
{
	teach_mrw(d, 0, 1);
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_WRITE), 0);
	EXPECT_EQ(d.cdi.mrw_page, 0x2C);
	auto sel = d.sent(CDCMD_MODE_SELECT_10);
	ASSERT_EQ(sel.size(), 1u);
	EXPECT_EQ(sel[0].length, 16u);
	// The page goes back with only its address space changed from 1 to 0.
	EXPECT_EQ(sel[0].out[11], 0) << "DMA address space";
	auto fmt = d.sent(CDCMD_FORMAT_UNIT);
	ASSERT_EQ(fmt.size(), 1u);
	EXPECT_EQ(fmt[0].cdb[1], 0x11);
	// A 4-byte header announces an 8-byte descriptor. Its block count is all ones, 0x90 is format
	// type 0x24 shifted left by 2, and the final 1 continues the inactive format instead of
	// starting anew.
	EXPECT_EQ(fmt[0].out, (std::vector<u8>{0, 2, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0, 0, 1}));
	EXPECT_EQ(fmt[0].timeout, 300 * 1000);
	EXPECT_TRUE(strstr(fake_printk_log, "cdrom: sr0: mrw address space DMA selected"));
	EXPECT_TRUE(strstr(fake_printk_log, "mrw_status 'bgformat inactive'"));
	cdrom_release(&d.cdi, FMODE_READ | FMODE_WRITE);
}

TEST_F(Drive, mrw_page_past_the_buffer_refuses_the_write_open)
{
	// A block-descriptor length that would put the page outside the reply.
	teach_mrw(d, 200, 1);
	EXPECT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_WRITE), -EROFS);
	EXPECT_TRUE(d.sent(CDCMD_MODE_SELECT_10).empty());
	EXPECT_TRUE(strstr(fake_printk_log, "<3>cdrom: failed setting lba address space"));
	EXPECT_EQ(d.cdi.open_count, 0);
}

TEST_F(Drive, last_release_of_a_data_open_ejects_when_asked)
{
	d.cdi.options |= CDO_EJECT_ON_RELEASE;
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0);
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0);
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_TRUE(d.moves.empty());
	// One lock for each open and nothing yet for the release, since another opener remains.
	EXPECT_EQ(d.locks, (std::vector<int>{1, 1}));
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_EQ(d.moves, std::vector<int>{1});
	// The unlock joins the list at the last release, the same one that opens the tray.
	EXPECT_EQ(d.locks, (std::vector<int>{1, 1, 0}));

	// A quick open never ejects; a kept lock stays on.
	d.moves.clear();
	d.locks.clear();
	cdrom_keeplocked = 1;
	ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ | FMODE_NDELAY), 0);
	// Ejecting on release is still switched on, so the empty move list comes from the open being
	// non-blocking, and the empty lock list from the kept lock.
	cdrom_release(&d.cdi, FMODE_READ | FMODE_NDELAY);
	EXPECT_TRUE(d.moves.empty());
	EXPECT_TRUE(d.locks.empty());
}

TEST_F(Drive, a_change_is_reported_once_to_each_queue)
{
	EXPECT_EQ(cdrom_media_changed(nullptr), 0);
	d.cdi.media_written = 1;
	d.changed = 1;
	// The driver reports a change once, but the block layer and the ioctl callers each have a
	// pending mark. Reading one clears only that one, so the ioctl below still sees the change.
	EXPECT_EQ(cdrom_media_changed(&d.cdi), 1);
	// A changed disc is not the one that was written, so the mark for finalizing is dropped.
	EXPECT_EQ(d.cdi.media_written, 0);
	EXPECT_EQ(cdrom_media_changed(&d.cdi), 0);
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_MEDIA_CHANGED, CDSLOT_CURRENT), 1);
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_MEDIA_CHANGED, CDSLOT_CURRENT), 0);

	// Without the capability the block layer hears nothing.
	d.cdi.disabled_caps = CDCAP_MEDIA_CHANGED;
	d.changed = 1;
	EXPECT_EQ(cdrom_media_changed(&d.cdi), 0);
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_MEDIA_CHANGED, CDSLOT_CURRENT), -ENOSYS);
}

TEST_F(Drive, media_event_is_taken_only_from_a_media_class_answer)
{
	struct cdrom_media_event med {};
	EXPECT_EQ(cdrom_get_media_event(&d.cdi, &med), 1) << "command fails";
	// Byte 2 holds the event class, where 4 is media, byte 4 the event code and byte 5 the status
	// with the disc-present bit.
	d.reply_data(CDCMD_GET_EVENT_STATUS, 0, {0, 6, 0x04, 0x10, 0x02, 0x02, 0, 0});
	ASSERT_EQ(cdrom_get_media_event(&d.cdi, &med), 0);
	EXPECT_EQ(med.event_code, 2);
	EXPECT_TRUE(med.status & CDROM_MEDIA_PRESENT);
	auto sent = d.sent(CDCMD_GET_EVENT_STATUS);
	ASSERT_FALSE(sent.empty());
	EXPECT_EQ(sent.back().cdb[1], 1);
	// The request takes a bit mask of classes, so class 4 is asked for as 1 << 4 = 0x10.
	EXPECT_EQ(sent.back().cdb[4], 0x10);
	EXPECT_EQ(sent.back().cdb[8], 8);
	d.replies.clear();
	// 0x84 is class 4 with the top bit set, which says that no event is available; the class must
	// not be taken without checking that bit.
	d.reply_data(CDCMD_GET_EVENT_STATUS, 0, {0, 6, 0x84, 0x10, 0x02, 0x02, 0, 0});
	EXPECT_EQ(cdrom_get_media_event(&d.cdi, &med), 1) << "no event available";
	d.replies.clear();
	d.reply_data(CDCMD_GET_EVENT_STATUS, 0, {0, 6, 0x02, 0x10, 0x02, 0x02, 0, 0});
	EXPECT_EQ(cdrom_get_media_event(&d.cdi, &med), 1) << "another class";
}

TEST_F(Drive, slot_count_comes_from_the_mechanism_status)
{
	std::vector<u8> mech(8, 0);
	mech[5] = 4;
	d.reply_data(CDCMD_MECHANISM_STATUS, 0, mech);
	EXPECT_EQ(cdrom_number_of_slots(&d.cdi), 4);
	// The count is in the header, so only its 8 bytes are requested and no slot entries.
	EXPECT_EQ(d.sent(CDCMD_MECHANISM_STATUS).back().cdb[9], 8) << "header only";
	d.replies.clear();
	EXPECT_EQ(cdrom_number_of_slots(&d.cdi), 1) << "a failed status gives one slot";
}

} // namespace
