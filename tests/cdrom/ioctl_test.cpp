// The control requests: the layer's own, those built as packets, and the
// audio requests the driver serves.
#include "cdrom_env.h"
#include <cstring>
#include "cred_scope.h"
#include "kernel_buffers.h"
#include "../scsi_sync/sync_env.h"
#include <asm/host-user.h>
#include <orvane/blkdev.h>
#include <orvane/byteorder.h>

namespace {

// Drives the CD-ROM layer's control requests through cdrom_ioctl and checks both the answer and
// what reached the fake drive underneath. The Ioctl fixture registers a fresh drive for each test.
// A test queues replies or changes the drive's fields, issues a request, then reads the recorded
// locks, moves, audio calls or packets. The Changer fixture adds a slot mechanism on top, while
// Cdda swaps in a real request queue for digital audio reads. Recorded calls accumulate and the
// lock flag is global to the layer, so tests clear the records before counting and TearDown resets
// the flag.
struct Ioctl : ::testing::Test {
	fake_drive d{"sr0"};
	test_kernel_buffers kb; // the tests' records stand in for the caller's
	void SetUp() override
	{
		cdrom_env_boot();
		fake_printk_clear();
		ASSERT_EQ(register_cdrom(&d.cdi), 0);
	}
	void TearDown() override
	{
		// Tests may end with opens outstanding, so each one is released here before the drive is
		// unregistered. The loop ends only because every release lowers open_count.
		while (d.cdi.open_count)
			cdrom_release(&d.cdi, FMODE_READ);
		unregister_cdrom(&d.cdi);
		// The flag belongs to the layer and not to the drive. Left at 1, it would make the next
		// test's eject answer -EBUSY.
		cdrom_keeplocked = 0;
	}
	int ioctl(unsigned cmd, unsigned long arg) { return cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, cmd, arg); }
	// Two overloads mean a plain 0 would be ambiguous between an integer and a null pointer, which
	// is why the tests write 0ul for integer arguments.
	int ioctl(unsigned cmd, void *arg) { return ioctl(cmd, (unsigned long)arg); }
	// A failed ASSERT here returns from this helper only; the test body that called it carries on.
	void open() { ASSERT_EQ(cdrom_open(&d.cdi, nullptr, FMODE_READ), 0); }
};

// The refusals are peeled off one at a time: two opens give -EBUSY, then one open with the kept
// lock still gives -EBUSY, and one open without it succeeds.
TEST_F(Ioctl, eject_needs_the_only_open_and_no_kept_lock)
{
	open();
	open();
	EXPECT_EQ(ioctl(CDROMEJECT, 0ul), -EBUSY);
	cdrom_release(&d.cdi, FMODE_READ);
	cdrom_keeplocked = 1;
	EXPECT_EQ(ioctl(CDROMEJECT, 0ul), -EBUSY);
	cdrom_keeplocked = 0;
	// The two opens above each recorded a door lock. Clearing them leaves the eject's own unlock
	// as the sole entry, so {0} is exact.
	d.locks.clear();
	EXPECT_EQ(ioctl(CDROMEJECT, 0ul), 0);
	EXPECT_EQ(d.locks, std::vector<int>{0});
	EXPECT_EQ(d.moves, std::vector<int>{1});
	// An unlock that fails ends the eject, and the caller gets the driver's error unchanged.
	d.lock_err = -EIO;
	EXPECT_EQ(ioctl(CDROMEJECT, 0ul), -EIO) << "the unlock's error";
	d.lock_err = 0;
	d.cdi.disabled_caps = CDCAP_OPEN_TRAY;
	EXPECT_EQ(ioctl(CDROMEJECT, 0ul), -ENOSYS);
	EXPECT_EQ(ioctl(CDROMEJECT_SW, 1ul), -ENOSYS);
}

// One request switches closing on open and ejecting on release together: a nonzero argument sets
// both bits and 0 clears both. The kept door lock refuses it just as it refuses a real eject.
TEST_F(Ioctl, software_eject_sets_both_automatic_options)
{
	EXPECT_EQ(ioctl(CDROMEJECT_SW, 1ul), 0);
	EXPECT_EQ(d.cdi.options & (CDO_CLOSE_ON_OPEN | CDO_EJECT_ON_RELEASE), (u32)(CDO_CLOSE_ON_OPEN | CDO_EJECT_ON_RELEASE));
	EXPECT_EQ(ioctl(CDROMEJECT_SW, 0ul), 0);
	EXPECT_EQ(d.cdi.options & (CDO_CLOSE_ON_OPEN | CDO_EJECT_ON_RELEASE), 0u);
	cdrom_keeplocked = 1;
	EXPECT_EQ(ioctl(CDROMEJECT_SW, 1ul), -EBUSY);
}

TEST_F(Ioctl, options)
{
	u32 base = d.cdi.options;
	// Setting adds bits to those already there and returns the result, so setting 0 reads the
	// options without changing them.
	EXPECT_EQ(ioctl(CDROM_SET_OPTIONS, 0ul), (int)base);
	EXPECT_EQ(ioctl(CDROM_SET_OPTIONS, (unsigned long)CDO_CHECK_TYPE), (int)(base | CDO_CHECK_TYPE));
	EXPECT_EQ(ioctl(CDROM_SET_OPTIONS, (unsigned long)CDO_EJECT_ON_RELEASE),
		  (int)(base | CDO_CHECK_TYPE | CDO_EJECT_ON_RELEASE));
	// Clearing these two bits gives exactly base again, which also shows that neither was set
	// after registration.
	EXPECT_EQ(ioctl(CDROM_CLEAR_OPTIONS, (unsigned long)(CDO_CHECK_TYPE | CDO_EJECT_ON_RELEASE)), (int)base);
	// An option that depends on a capability is refused when the drive lacks it, and the refused
	// request must leave the option bits as they were.
	d.cdi.disabled_caps = CDCAP_LOCK | CDCAP_OPEN_TRAY;
	EXPECT_EQ(ioctl(CDROM_SET_OPTIONS, (unsigned long)CDO_DOOR_LOCK), -ENOSYS);
	EXPECT_EQ(ioctl(CDROM_SET_OPTIONS, (unsigned long)CDO_EJECT_ON_RELEASE), -ENOSYS);
	EXPECT_EQ(d.cdi.options, base);
	// The reported capability is the driver's full mask less the bits disabled for this drive.
	EXPECT_EQ(ioctl(CDROM_GET_CAPABILITY, 0ul), 0x3BFBFF & ~(CDCAP_LOCK | CDCAP_OPEN_TRAY));
}

// A changer of four slots with the generic selection; the mechanism
// status says slot 2 is loaded.
struct Changer : Ioctl {
	// The base SetUp has to be called by hand because this override replaces it; without it the
	// drive would not be registered. One queued mechanism reply is enough, since the last reply
	// for a key repeats.
	void SetUp() override
	{
		Ioctl::SetUp();
		d.cdi.slots = 4;
		// The record is an 8-byte header and four slot entries of 4 bytes each, 24 bytes in all.
		std::vector<u8> mech(8 + 16, 0);
		mech[0] = 2;
		mech[5] = 4;
		// Slot 1's entry starts at byte 8 + 4 * 1 = 12. The other entries stay zero, meaning no
		// disc and no change, so slot 2 is current yet has no disc bit.
		mech[8 + 4 * 1] = CDROM_SLOT_DISC | CDROM_SLOT_CHANGED;
		d.reply_data(CDCMD_MECHANISM_STATUS, 0, mech);
		d.reply_data(CDCMD_LOAD_UNLOAD, 0, {});
	}
};

TEST_F(Changer, current_slot_of_a_busy_changer_loads_nothing)
{
	open();
	open();
	// Asking for the current slot only reads the mechanism status, so a second open does not
	// matter. Choosing slot 1 would move discs under the other opener and is refused.
	EXPECT_EQ(ioctl(CDROM_SELECT_DISC, (unsigned long)CDSLOT_CURRENT), 2);
	EXPECT_EQ(ioctl(CDROM_SELECT_DISC, 1ul), -EBUSY);
	EXPECT_TRUE(d.sent(CDCMD_LOAD_UNLOAD).empty());
}

TEST_F(Changer, selection_loads_and_unloads)
{
	EXPECT_EQ(ioctl(CDROM_SELECT_DISC, 1ul), 1);
	auto load = d.sent(CDCMD_LOAD_UNLOAD);
	ASSERT_EQ(load.size(), 1u);
	// In byte 4, bit 1 asks for a load or unload and bit 0 tells which: 3 loads the slot named in
	// byte 8, and 2 unloads.
	EXPECT_EQ(load[0].cdb[4], 3);
	EXPECT_EQ(load[0].cdb[8], 1);
	EXPECT_EQ(load[0].timeout, 60 * 1000);
	EXPECT_EQ(ioctl(CDROM_SELECT_DISC, (unsigned long)CDSLOT_NONE), 0);
	EXPECT_EQ(d.sent(CDCMD_LOAD_UNLOAD).back().cdb[4], 2);
	// Four slots are numbered 0 to 3, so 4 is the first one out of range. The negative numbers
	// reach the layer as huge unsigned arguments and must not slip past the bound.
	for (long bad : {4L, 100L, -1L, -5L})
		EXPECT_EQ(ioctl(CDROM_SELECT_DISC, (unsigned long)bad), -EINVAL) << bad;
	// The two commands are the load and the unload above; the refused selections sent nothing.
	EXPECT_EQ(d.sent(CDCMD_LOAD_UNLOAD).size(), 2u);
	EXPECT_EQ(ioctl(CDROM_CHANGER_NSLOTS, 0ul), 4);
}

TEST_F(Changer, slot_status_and_changes_from_the_mechanism)
{
	EXPECT_EQ(ioctl(CDROM_DRIVE_STATUS, 1ul), CDSTAT_DISC_OK);
	EXPECT_EQ(ioctl(CDROM_DRIVE_STATUS, 3ul), CDSTAT_NO_DISC);
	EXPECT_EQ(ioctl(CDROM_DRIVE_STATUS, 4ul), -EINVAL);
	// The answer for the current slot cannot come from slot 2's entry, which has no disc bit; it
	// matches the drive's own status.
	EXPECT_EQ(ioctl(CDROM_DRIVE_STATUS, (unsigned long)CDSLOT_CURRENT), CDSTAT_DISC_OK);
	EXPECT_EQ(ioctl(CDROM_MEDIA_CHANGED, 1ul), 1);
	EXPECT_EQ(ioctl(CDROM_MEDIA_CHANGED, 0ul), 0);
	EXPECT_EQ(ioctl(CDROM_MEDIA_CHANGED, (unsigned long)-1L), -EINVAL);
	// More slots than the mechanism record holds.
	d.cdi.slots = 300;
	// Slot 299 is below the slot count of 300, so comparing with the count alone would let it
	// through. The request also has to be bounded by the capacity of the mechanism record, or it
	// would read past its end.
	EXPECT_EQ(ioctl(CDROM_MEDIA_CHANGED, 299ul), -EINVAL);
	EXPECT_EQ(ioctl(CDROM_DRIVE_STATUS, 299ul), -EINVAL);
}

TEST_F(Ioctl, door_lock_keeps_the_door_locked_across_releases)
{
	// The first lock is made with a single open. The second open that follows is what turns the
	// unlock into a request affecting somebody else.
	open();
	EXPECT_EQ(ioctl(CDROM_LOCK_DOOR, 1ul), 0);
	EXPECT_EQ(cdrom_keeplocked, 1);
	open();
	{
		// Unlocking under another open needs the administrator.
		cred_scope none(false);
		EXPECT_EQ(ioctl(CDROM_LOCK_DOOR, 0ul), -EBUSY);
		EXPECT_EQ(cdrom_keeplocked, 1) << "a refused unlock leaves the flag";
	}
	cdrom_release(&d.cdi, FMODE_READ);
	// Emptied before the last release, because that is the one that would normally unlock the
	// door.
	d.locks.clear();
	cdrom_release(&d.cdi, FMODE_READ);
	EXPECT_TRUE(d.locks.empty()) << "kept locked";
	open();
	// With one open left and the flag set, unlocking is allowed again and clears the flag.
	EXPECT_EQ(ioctl(CDROM_LOCK_DOOR, 0ul), 0);
	EXPECT_EQ(cdrom_keeplocked, 0);
	d.cdi.disabled_caps = CDCAP_LOCK;
	// A drive that cannot lock answers -EOPNOTSUPP here, unlike the -ENOSYS that other missing
	// capabilities give.
	EXPECT_EQ(ioctl(CDROM_LOCK_DOOR, 1ul), -EOPNOTSUPP);
}

TEST_F(Ioctl, debug_and_reset_need_the_administrator)
{
	{
		cred_scope none(false);
		EXPECT_EQ(ioctl(CDROM_SET_DEBUG, 1ul), -EACCES);
		// The refusal must come before the assignment, so the global debug flag is checked as well
		// as the error.
		EXPECT_FALSE(cdrom_debug);
		EXPECT_EQ(ioctl(CDROM_RESET, 0ul), -EACCES);
	}
	cred_scope all(true);
	// A successful request returns the new setting, hence 1 here and 0 below. Ending at 0 also
	// keeps debug output out of later tests.
	EXPECT_EQ(ioctl(CDROM_SET_DEBUG, 1ul), 1);
	EXPECT_TRUE(cdrom_debug);
	// Emptied so that the message found below can only come from the switch-off.
	fake_printk_clear();
	EXPECT_EQ(ioctl(CDROM_SET_DEBUG, 0ul), 0);
	// The message must be printed before the flag is cleared, or the debug setting would suppress
	// it.
	EXPECT_TRUE(strstr(fake_printk_log, "<6>cdrom: Disabling debug.")) << "printed under the old setting";
	EXPECT_EQ(ioctl(CDROM_RESET, 0ul), 0);
}

TEST_F(Ioctl, multisession_and_toc_addresses_in_either_format)
{
	struct cdrom_session_info ms {};
	// The format field is an input as well as an output: it names the form the caller wants, and
	// the address comes back in that form.
	ms.addr_format = CDADDR_MSF;
	ASSERT_EQ(ioctl(CDROMMULTISESSION, &ms), 0);
	// LBA 12345 is 02:46:45.
	EXPECT_EQ(ms.addr.msf.minute, 2);
	// Addresses in minutes start 150 frames before LBA 0: 12345 + 150 = 12495 frames, which is 166
	// seconds and 45 frames, or 2 minutes, 46 seconds and 45 frames.
	EXPECT_EQ(ms.addr.msf.second, 46);
	EXPECT_EQ(ms.addr.msf.frame, 45);
	EXPECT_EQ(ms.addr_format, CDADDR_MSF);
	EXPECT_EQ(ms.xa_flag, 1);
	ms.addr_format = CDADDR_LBA;
	ASSERT_EQ(ioctl(CDROMMULTISESSION, &ms), 0);
	EXPECT_EQ(ms.addr.lba, 12345);
	ms.addr_format = 3;
	EXPECT_EQ(ioctl(CDROMMULTISESSION, &ms), -EINVAL);

	// Three tracks, data, data and audio. The fake spaces them 1000 blocks apart, so track 2
	// starts at 1000.
	d.track_ctrl = {4, 4, 0};
	struct cdrom_toc_entry te {};
	te.cdte_track = 2;
	te.cdte_format = CDADDR_LBA;
	ASSERT_EQ(ioctl(CDROM_READ_TOC_ENTRY, &te), 0);
	EXPECT_EQ(te.cdte_addr.lba, 1000);
	EXPECT_EQ(te.cdte_format, CDADDR_LBA);
	EXPECT_EQ(te.cdte_ctrl, 4);
	te.cdte_format = 0;
	EXPECT_EQ(ioctl(CDROM_READ_TOC_ENTRY, &te), -EINVAL);
	struct cdrom_toc_header th {};
	ASSERT_EQ(ioctl(CDROM_READ_TOC_HEADER, &th), 0);
	EXPECT_EQ(th.first_track, 1);
	EXPECT_EQ(th.last_track, 3);
	// Nothing is mapped at address 8, so copying the header out fails and the request reports
	// -EFAULT.
	EXPECT_EQ(ioctl(CDROM_READ_TOC_HEADER, (void *)0x8), -EFAULT);
}

TEST_F(Ioctl, disc_status_by_track_kinds)
{
	// The kinds of the tracks decide the answer when the TOC can be read: all audio, all data or
	// both. When it cannot, only -ENOMEDIUM means no disc; another error means that nothing is
	// known.
	struct {
		std::vector<u8> tracks;
		int toc_err;
		int want;
	} cases[] = {
		{{0, 0}, 0, CDSTAT_AUDIO},
		{{4, 0}, 0, CDSTAT_MIXED},
		{{4, 4}, 0, CDSTAT_DATA_1},
		{{4}, -ENOMEDIUM, CDSTAT_NO_DISC},
		{{4}, -EIO, CDSTAT_NO_INFO},
	};
	for (const auto &c : cases) {
		d.track_ctrl = c.tracks;
		d.toc_err = c.toc_err;
		EXPECT_EQ(ioctl(CDROM_DISC_STATUS, 0ul), c.want) << c.tracks.size() << " " << c.toc_err;
	}
}

// The operation must be gone before registration, and the Ioctl fixture has registered its drive
// by the time a test body runs, so this test does its own set-up and clean-up.
TEST(IoctlNoAudio, a_driver_without_audio_requests_has_no_toc)
{
	cdrom_env_boot();
	test_kernel_buffers kb;
	fake_drive d{"sr3"};
	d.ops.audio_request = nullptr;
	ASSERT_EQ(register_cdrom(&d.cdi), 0);
	// The status request turns the missing TOC into a status of its own, whereas the header and
	// last-written calls pass -ENOSYS on.
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_DISC_STATUS, 0), CDSTAT_NO_INFO);
	struct cdrom_toc_header th {};
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_READ_TOC_HEADER, (unsigned long)&th), -ENOSYS);
	long lw = 0;
	EXPECT_EQ(cdrom_get_last_written(&d.cdi, &lw), -ENOSYS);
	unregister_cdrom(&d.cdi);
}

TEST_F(Ioctl, unknown_requests_and_missing_capabilities)
{
	// A request number that the layer does not know and a request that the drive lacks the
	// capability for get the same error.
	EXPECT_EQ(ioctl(0x5399, 0ul), -ENOSYS);
	d.cdi.disabled_caps = CDCAP_SELECT_SPEED | CDCAP_CLOSE_TRAY | CDCAP_DVD;
	EXPECT_EQ(ioctl(CDROM_SELECT_SPEED, 4ul), -ENOSYS);
	EXPECT_EQ(ioctl(CDROMCLOSETRAY, 0ul), -ENOSYS);
	union dvd_structure s {};
	EXPECT_EQ(ioctl(DVD_READ_STRUCT, &s), -ENOSYS);
	// The capabilities are looked up on each request, so clearing the mask brings speed selection
	// back without registering again.
	d.cdi.disabled_caps = 0;
	EXPECT_EQ(ioctl(CDROM_SELECT_SPEED, 4ul), 0);
	EXPECT_EQ(d.speeds, std::vector<int>{4});
	struct cdrom_catalogue mcn {};
	ASSERT_EQ(ioctl(CDROM_GET_MCN, &mcn), 0);
	EXPECT_STREQ((const char *)mcn.mcn, "0123456789012");
}

// Packets the play requests build.
TEST_F(Ioctl, play_requests_become_packets)
{
	struct cdrom_msf_range msf = {1, 2, 3, 4, 5, 6};
	// Each byte differs so that order and position show: the address must appear as 1, 2, 3, 4 in
	// bytes 2 to 5 and the length as 5, 6 in bytes 7 and 8, both big-endian.
	struct cdrom_block_range blk = {0x01020304, 0x0506};
	// The fake fails a command that has no reply queued, so each opcode needs an empty success
	// first.
	for (u8 op : {CDCMD_PAUSE_RESUME, CDCMD_PLAY_AUDIO_MSF, CDCMD_PLAY_AUDIO_10, CDCMD_START_STOP_UNIT})
		d.reply_data(op, 0, {});
	ASSERT_EQ(ioctl(CDROMRESUME, 0ul), 0);
	ASSERT_EQ(ioctl(CDROMPAUSE, 0ul), 0);
	ASSERT_EQ(ioctl(CDROMPLAYMSF, &msf), 0);
	ASSERT_EQ(ioctl(CDROMPLAYBLK, &blk), 0);
	ASSERT_EQ(ioctl(CDROMSTART, 0ul), 0);
	ASSERT_EQ(ioctl(CDROMSTOP, 0ul), 0);
	ASSERT_EQ(d.packets.size(), 6u);
	// Only the first ten bytes are compared; that covers the longest of these commands, and the
	// shorter start/stop command must leave the rest zero.
	auto cdb = [&](int i) { return std::vector<u8>(d.packets[i].cdb.begin(), d.packets[i].cdb.begin() + 10); };
	// Resume and pause share one opcode and differ in byte 8 alone: 1 resumes and 0 pauses. Start
	// and stop differ the same way in byte 4.
	EXPECT_EQ(cdb(0), (std::vector<u8>{0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
	EXPECT_EQ(cdb(1), (std::vector<u8>{0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(cdb(2), (std::vector<u8>{0x47, 0, 0, 1, 2, 3, 4, 5, 6, 0}));
	EXPECT_EQ(cdb(3), (std::vector<u8>{0x45, 0, 1, 2, 3, 4, 0, 5, 6, 0}));
	EXPECT_EQ(cdb(4), (std::vector<u8>{0x1B, 1, 0, 0, 1, 0, 0, 0, 0, 0}));
	EXPECT_EQ(cdb(5), (std::vector<u8>{0x1B, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
	for (const auto &p : d.packets)
		EXPECT_EQ(p.direction, CDROM_DATA_NONE);
}

// Without packets the driver plays, after the audio-disc check.
TEST_F(Ioctl, audio_requests_go_to_the_driver_without_packets)
{
	// Taking the packet capability away is what sends the same requests to the driver's audio
	// operation; the empty packet list confirms that no command was built.
	d.cdi.disabled_caps = CDCAP_GENERIC_PACKET;
	ASSERT_EQ(ioctl(CDROMSTART, 0ul), 0);
	EXPECT_EQ(d.audio.back().first, (unsigned)CDROMSTART);
	EXPECT_TRUE(d.packets.empty());
	struct cdrom_volume vol {};
	ASSERT_EQ(ioctl(CDROMVOLREAD, &vol), 0);
	EXPECT_EQ(vol.channel[3], 0x40);

	// With check_media a data-only disc plays nothing.
	d.cdi.options |= CDO_CHECK_TYPE;
	d.track_ctrl = {4};
	EXPECT_EQ(ioctl(CDROMPAUSE, 0ul), -EMEDIUMTYPE);
	d.track_ctrl = {0};
	d.tray_open = true;
	// With the tray open and no closing on open, the check finds no medium. Setting the option
	// again makes the same request close the tray, recorded as move 0, and go on to play.
	d.cdi.options &= ~CDO_CLOSE_ON_OPEN;
	EXPECT_EQ(ioctl(CDROMPAUSE, 0ul), -ENOMEDIUM);
	d.cdi.options |= CDO_CLOSE_ON_OPEN;
	EXPECT_EQ(ioctl(CDROMPAUSE, 0ul), 0);
	EXPECT_EQ(d.moves, std::vector<int>{0});
	// The bit is added, not assigned, so packets stay disabled and the request still takes the
	// driver's path.
	d.cdi.disabled_caps |= CDCAP_PLAY_AUDIO;
	EXPECT_EQ(ioctl(CDROMPAUSE, 0ul), -ENOSYS);
}

// MODE SENSE page 0x0E after a header with the given block-descriptor
// length, volumes 0x11..0x44 and masks 0xF0.
static void teach_volume(fake_drive &d, u16 bd_len, u8 code = 0x0E)
{
	// Both replies are 32 bytes: an 8-byte header, with the descriptor length in bytes 6 and 7,
	// then the descriptors and the 16-byte page. The channel volumes sit at page bytes 9, 11, 13
	// and 15.
	std::vector<u8> data(32, 0), mask(32, 0);
	for (auto *b : {&data, &mask}) {
		(*b)[6] = (u8)(bd_len >> 8);
		(*b)[7] = (u8)bd_len;
	}
	u32 off = 8u + bd_len;
	// The page is written only if it fits. A descriptor length of 8 puts it at bytes 16 to 31; a
	// length of 24 would start it at 32, so the header then announces a page that is not there.
	if (off + 16 <= 32) {
		data[off] = code;
		data[off + 1] = 14;
		for (int i = 0; i < 4; i++) {
			data[off + 9 + 2 * i] = (u8)(0x11 * (i + 1));
			mask[off + 9 + 2 * i] = 0xF0;
		}
	}
	d.reply_data(CDCMD_MODE_SENSE_10, 0x0E, data);
	// 0x4E is page 0x0E with the page-control bits asking for changeable values, so this reply is
	// the mask of bits the drive lets a caller set.
	d.reply_data(CDCMD_MODE_SENSE_10, 0x4E, mask);
	d.reply_data(CDCMD_MODE_SELECT_10, 0, {});
}

TEST_F(Ioctl, volume_after_a_block_descriptor)
{
	teach_volume(d, 8);
	struct cdrom_volume vol {};
	ASSERT_EQ(ioctl(CDROMVOLREAD, &vol), 0);
	EXPECT_EQ(vol.channel[0], 0x11);
	EXPECT_EQ(vol.channel[3], 0x44);
	// Counted before the volume is set, because setting it senses the page again.
	auto senses = d.sent(CDCMD_MODE_SENSE_10);
	ASSERT_EQ(senses.size(), 2u);
	// The first request assumes no descriptor, 8 + 16 = 24 bytes. The reply announces 8 bytes of
	// descriptor, so the second asks for 32.
	EXPECT_EQ(senses[0].length, 24u);
	EXPECT_EQ(senses[1].length, 32u) << "sensed again to reach the page";

	// Each value is reduced by the mask 0xF0 before it is sent: 0xFF becomes 0xF0, 0x3F becomes
	// 0x30, 0x80 stays and 0x01 becomes 0.
	struct cdrom_volume set = {{0xFF, 0x3F, 0x80, 0x01}};
	ASSERT_EQ(ioctl(CDROMVOLCTRL, &set), 0);
	auto sel = d.sent(CDCMD_MODE_SELECT_10);
	ASSERT_EQ(sel.size(), 1u);
	// The descriptor is not sent back: 24 bytes are the header and the page alone. The header must
	// therefore be zero, descriptor length included, or the drive would look for the page in the
	// wrong place.
	ASSERT_EQ(sel[0].length, 24u);
	EXPECT_EQ(sel[0].cdb[1], 0x10);
	EXPECT_EQ(sel[0].cdb[8], 24);
	const auto &out = sel[0].out;
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], 0) << "header byte " << i;
	EXPECT_EQ(out[8], 0x0E);
	EXPECT_EQ(out[8 + 9], 0xF0);
	EXPECT_EQ(out[8 + 11], 0x30);
	EXPECT_EQ(out[8 + 13], 0x80);
	EXPECT_EQ(out[8 + 15], 0x00);
}

TEST_F(Ioctl, volume_page_checks)
{
	struct cdrom_volume vol {};
	// 8 + 24 + 16 = 48 bytes would be needed, more than the 32 that the layer is ready to read.
	teach_volume(d, 24);
	EXPECT_EQ(ioctl(CDROMVOLREAD, &vol), -E2BIG);
	// Replies are answered in the order queued, so the old ones must go before the page with the
	// wrong code can be seen.
	d.replies.clear();
	teach_volume(d, 0, 0x0D);
	EXPECT_EQ(ioctl(CDROMVOLREAD, &vol), -EINVAL);
	// The queued page is still the wrong one, so -EFAULT instead of -EINVAL shows that the
	// caller's record is fetched before the page is judged.
	EXPECT_EQ(ioctl(CDROMVOLCTRL, (void *)0x8), -EFAULT);
}

TEST_F(Ioctl, data_sector_reads)
{
	struct {
		unsigned cmd;
		int size, type;
		u8 flags;
	} cases[] = {
		{CDROM_READ_MODE1, 2048, 2, 0x10},
		{CDROM_READ_MODE2, 2336, 0, 0x58},
		{CDROM_READ_RAW, 2352, 0, 0xF8},
	};
	std::vector<u8> sector(2352);
	// Neighbouring bytes differ, so data copied from a wrong offset would not compare equal.
	for (size_t i = 0; i < sector.size(); i++)
		sector[i] = (u8)(i * 7);
	d.reply_data(CDCMD_READ_CD, 0, sector);
	for (const auto &c : cases) {
		d.packets.clear();
		// One buffer serves both ways: its first three bytes carry the address in, and the sector
		// then overwrites them. The 0xEE filling marks what must stay untouched.
		std::vector<u8> buf(2352, 0xEE);
		buf[0] = 0; // 00:02:16 is LBA 16
		buf[1] = 2;
		buf[2] = 16;
		ASSERT_EQ(ioctl(c.cmd, buf.data()), 0) << c.size;
		ASSERT_EQ(d.packets.size(), 1u);
		const auto &p = d.packets[0];
		EXPECT_EQ(p.cdb[0], CDCMD_READ_CD);
		// The expected sector type sits in bits 2 to 4 of byte 1, so type 2 appears as 8, while 0
		// accepts any type.
		EXPECT_EQ(p.cdb[1], c.type << 2);
		EXPECT_EQ(p.cdb[5], 16);
		EXPECT_EQ(p.cdb[8], 1);
		EXPECT_EQ(p.cdb[9], c.flags);
		EXPECT_EQ(p.length, (u32)c.size);
		EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.size, sector.begin())) << c.size;
		if (c.size < 2352) {
			// The full reply would put 0x00 at offset 2048 and 0xE0 at 2336, so an overrun would
			// change the 0xEE found here.
			EXPECT_EQ(buf[c.size], 0xEE) << "nothing past the sector";
		}
	}
	// 1 * 75 + 74 = 149 frames, and less the 150 of the lead-in that is -1, the last address
	// before the data area.
	u8 start[6] = {0, 1, 74};
	EXPECT_EQ(ioctl(CDROM_READ_MODE1, start), -EINVAL) << "before LBA 0";
}

TEST_F(Ioctl, drive_without_read_cd_switches_the_block_length)
{
	// Each round expects four commands: the refused READ CD, a switch to the sector's block
	// length, the plain read, and the switch back.
	for (unsigned cmd : {CDROM_READ_MODE1, CDROM_READ_MODE2}) {
		int size = cmd == CDROM_READ_MODE1 ? 2048 : 2336;
		d.replies.clear();
		d.packets.clear();
		// READ CD is unknown to the drive (the fake's default answer).
		d.reply_data(CDCMD_MODE_SELECT_6, 0, {});
		d.reply_data(CDCMD_READ_10, 0, std::vector<u8>(size, 0x5A));
		std::vector<u8> buf(2352, 0);
		buf[1] = 2;
		buf[2] = 20;
		ASSERT_EQ(ioctl(cmd, buf.data()), 0) << size;
		ASSERT_EQ(d.packets.size(), 4u);
		EXPECT_EQ(d.packets[0].cdb[0], CDCMD_READ_CD);
		const auto &sw = d.packets[1];
		EXPECT_EQ(sw.cdb[0], CDCMD_MODE_SELECT_6);
		EXPECT_EQ(sw.cdb[1], 0x10);
		EXPECT_EQ(sw.cdb[4], 12);
		// A 4-byte header announces one 8-byte descriptor, whose last bytes are the block length:
		// 2048 gives 8, 0 and 2336 gives 9, 32.
		EXPECT_EQ(sw.out, (std::vector<u8>{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, (u8)(size >> 8), (u8)size}));
		const auto &rd = d.packets[2];
		EXPECT_EQ(rd.cdb[0], CDCMD_READ_10);
		EXPECT_EQ(rd.cdb[5], 20);
		EXPECT_EQ(rd.cdb[8], 1);
		EXPECT_EQ(rd.length, (u32)size);
		// The drive goes back to the block length of data reads.
		EXPECT_EQ(d.packets[3].out[10], 0x08);
		// 0x0800 is 2048. Left at 2336, the drive would return blocks of the wrong size to later
		// data reads.
		EXPECT_EQ(d.packets[3].out[11], 0x00);
		EXPECT_EQ(buf[size - 1], 0x5A);
	}
	// Another failure is not taken for a missing command.
	d.replies.clear();
	d.packets.clear();
	// Sense key 3 is a medium error. Changing the block length would not help, so the read must
	// stop after one command and return the error.
	d.reply_fail(CDCMD_READ_CD, 0, -EIO, 3, 0x11, 0);
	std::vector<u8> buf(2352, 0);
	buf[1] = 2;
	EXPECT_EQ(ioctl(CDROM_READ_MODE1, buf.data()), -EIO);
	EXPECT_EQ(d.packets.size(), 1u);
}

TEST_F(Ioctl, subchannel_position_through_a_packet)
{
	// Byte 5 holds two nibbles, of which the low one, 4, is the control field. Bytes 8 to 11 are
	// the absolute position and bytes 12 to 15 the relative one, each with a leading zero.
	d.reply_data(CDCMD_READ_SUBCHANNEL, 0, {0, 0x11, 0, 12, 0, 0x14, 3, 1, 0, 0, 2, 16, 0, 0, 0, 17});
	struct cdrom_subchannel q {};
	q.format = CDADDR_LBA;
	ASSERT_EQ(ioctl(CDROM_READ_SUBCHANNEL, &q), 0);
	const auto &p = d.packets.back();
	// The drive is asked for minutes, seconds and frames even though the caller wants LBA; the
	// layer converts the reply: 2 * 75 + 16 - 150 = 16.
	EXPECT_EQ(p.cdb[1], 2);
	EXPECT_EQ(p.cdb[2], 0x40);
	EXPECT_EQ(p.cdb[3], 1);
	EXPECT_EQ(p.cdb[8], 16);
	EXPECT_EQ(q.audio_status, 0x11);
	EXPECT_EQ(q.ctrl, 4);
	EXPECT_EQ(q.track, 3);
	EXPECT_EQ(q.index, 1);
	EXPECT_EQ(q.format, CDADDR_LBA);
	EXPECT_EQ(q.absolute.lba, 16) << "00:02:16";
	EXPECT_EQ(q.relative.lba, 17 - 150) << "00:00:17";
	q.format = 7;
	EXPECT_EQ(ioctl(CDROM_READ_SUBCHANNEL, &q), -EINVAL);
}

TEST_F(Ioctl, dvd_structures)
{
	union dvd_structure s {};
	s.type = DVD_STRUCT_PHYSICAL;
	// Layers run from 0 to 3. The number later indexes the layer array, so it has to be refused
	// before a command is sent or a result stored.
	s.physical.layer_num = 4;
	EXPECT_EQ(ioctl(DVD_READ_STRUCT, &s), -EINVAL);
	EXPECT_TRUE(d.packets.empty()) << "no command for a bad layer";

	// A 4-byte header and 17 bytes of layer description, 21 in all, which is also the allocation
	// length checked in byte 9 of the command.
	std::vector<u8> phys(21, 0);
	phys[4] = 0x21;             // book type 2, version 1
	phys[5] = 0x0F;             // disc size 0, rate 15
	phys[6] = 0x31;             // layers 1, path 1, layer type 1
	phys[7] = 0x10;
	phys[9] = 0x03, phys[10] = 0x00, phys[11] = 0x00;
	phys[13] = 0x26, phys[14] = 0x05, phys[15] = 0x3F;
	phys[20] = 0x80;
	d.reply_data(CDCMD_READ_DVD_STRUCTURE, 0, phys);
	s.physical.layer_num = 1;
	ASSERT_EQ(ioctl(DVD_READ_STRUCT, &s), 0);
	EXPECT_EQ(d.packets.back().cdb[6], 1);
	EXPECT_EQ(d.packets.back().cdb[9], 21);
	// The description goes into the entry of the layer asked for, not into the first one.
	const auto &l = s.physical.layer[1];
	EXPECT_EQ(l.book_type, 2);
	EXPECT_EQ(l.book_version, 1);
	EXPECT_EQ(l.min_rate, 15);
	EXPECT_EQ(l.nlayers, 1);
	EXPECT_EQ(l.track_path, 1);
	EXPECT_EQ(l.layer_type, 1);
	EXPECT_EQ(l.linear_density, 1);
	EXPECT_EQ(l.start_sector, 0x030000u);
	EXPECT_EQ(l.end_sector, 0x26053Fu);
	EXPECT_EQ(l.bca, 1);

	// BCA lengths outside 12..188 are the drive's fault.
	for (int len : {11, 189, 0xFFFF}) {
		// Without this the physical description queued earlier would be answered first and its
		// header read as the length.
		d.replies.clear();
		std::vector<u8> bca(192, 0x77);
		bca[0] = (u8)(len >> 8);
		bca[1] = (u8)len;
		d.reply_data(CDCMD_READ_DVD_STRUCTURE, 0, bca);
		s.type = DVD_STRUCT_BCA;
		EXPECT_EQ(ioctl(DVD_READ_STRUCT, &s), -EIO) << len;
	}
	d.replies.clear();
	// The largest accepted case: 4 header bytes and 188 of data make 192, or 0xC0. Checking
	// value[187] shows that the last byte was copied too.
	std::vector<u8> bca(192, 0x77);
	bca[0] = 0;
	bca[1] = 188;
	d.reply_data(CDCMD_READ_DVD_STRUCTURE, 0, bca);
	s.type = DVD_STRUCT_BCA;
	ASSERT_EQ(ioctl(DVD_READ_STRUCT, &s), 0);
	EXPECT_EQ(s.bca.len, 188);
	EXPECT_EQ(s.bca.value[187], 0x77);
	EXPECT_EQ(d.packets.back().cdb[9], 0xC0);

	d.replies.clear();
	// The reply has room for 4 + 2048 bytes but announces 2049, one more than the data area, so it
	// is refused. The requested 0x0804 is 2052.
	std::vector<u8> man(2052, 0x66);
	man[0] = 0x08;
	man[1] = 0x01; // 2049
	d.reply_data(CDCMD_READ_DVD_STRUCTURE, 0, man);
	s.type = DVD_STRUCT_MANUFACTURER;
	EXPECT_EQ(ioctl(DVD_READ_STRUCT, &s), -EIO);
	EXPECT_EQ(d.packets.back().cdb[8], 0x08);
	EXPECT_EQ(d.packets.back().cdb[9], 0x04);

	s.type = 5;
	EXPECT_EQ(ioctl(DVD_READ_STRUCT, &s), -EINVAL);
	EXPECT_TRUE(strstr(fake_printk_log, "Invalid DVD structure read requested (5)"));
}

// READ DISC INFORMATION and READ TRACK INFORMATION replies.
static void teach_tracks(fake_drive &d, u8 last_track, std::vector<std::vector<u8>> infos)
{
	std::vector<u8> di(36, 0);
	// The length counts the bytes after the length field itself, so 32 stands for 34 bytes.
	di[1] = 32;
	di[6] = last_track;
	d.reply_data(CDCMD_READ_DISC_INFO, 0, di);
	// Each track query takes two commands, a short one to learn the length and a full one, so
	// callers pass the same record twice.
	for (auto &ti : infos)
		d.reply_data(CDCMD_READ_TRACK_INFO, 0, ti);
}

// In flags7, bit 0 says that the next writable address is valid and bit 1 the last recorded one.
// Callers leave a bit clear to force the calculated answer.
static std::vector<u8> track_info(u8 flags7, u32 start, u32 size, u32 free_blocks, u32 nwa, u32 lra, bool blank = false)
{
	std::vector<u8> ti(32, 0);
	ti[1] = 30;
	ti[6] = blank ? 0x40 : 0;
	ti[7] = flags7;
	put_unaligned_be32(start, &ti[8]);
	put_unaligned_be32(nwa, &ti[12]);
	put_unaligned_be32(free_blocks, &ti[16]);
	put_unaligned_be32(size, &ti[24]);
	put_unaligned_be32(lra, &ti[28]);
	return ti;
}

TEST_F(Ioctl, last_written_and_next_writable)
{
	s32 out = 0;
	// The last recorded address, when the drive says it is valid.
	auto ti = track_info(0x03, 100, 500, 0, 777, 555);
	teach_tracks(d, 2, {ti, ti});
	ASSERT_EQ(ioctl(CDROM_LAST_WRITTEN, &out), 0);
	EXPECT_EQ(out, 555);
	auto sent = d.sent(CDCMD_READ_TRACK_INFO);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].cdb[1], 1);
	EXPECT_EQ(sent[0].cdb[5], 2);
	// The first query asks for 8 bytes. The record's length field says 30, plus its own 2 bytes,
	// so the second asks for 32.
	EXPECT_EQ(sent[0].cdb[8], 8);
	EXPECT_EQ(sent[1].cdb[8], 32);
	teach_tracks(d, 2, {ti, ti});
	ASSERT_EQ(ioctl(CDROM_NEXT_WRITABLE, &out), 0);
	EXPECT_EQ(out, 777);

	// Otherwise start + size, less the free blocks and 7.
	d.replies.clear();
	ti = track_info(0x00, 100, 500, 50, 0, 0);
	teach_tracks(d, 2, {ti, ti});
	ASSERT_EQ(ioctl(CDROM_LAST_WRITTEN, &out), 0);
	// 100 + 500 - 50 - 7 = 543, and the next writable address below is 543 + 7 = 550.
	EXPECT_EQ(out, 100 + 500 - 57);
	teach_tracks(d, 2, {ti, ti});
	ASSERT_EQ(ioctl(CDROM_NEXT_WRITABLE, &out), 0);
	EXPECT_EQ(out, 100 + 500 - 57 + 7) << "no valid next address: last written + 7";

	// A blank first track, or no disc information: the lead-out.
	d.replies.clear();
	ti = track_info(0x02, 0, 0, 0, 0, 0, true);
	teach_tracks(d, 1, {ti, ti});
	// Three tracks put the fake's lead-out at 3000, a value found in none of the track records, so
	// the answer must come from the TOC.
	d.track_ctrl = {4, 4, 4};
	ASSERT_EQ(ioctl(CDROM_LAST_WRITTEN, &out), 0);
	EXPECT_EQ(out, 3000);
	// With no replies left the information commands fail, yet the call still succeeds through the
	// TOC.
	d.replies.clear();
	long lw = 0;
	ASSERT_EQ(cdrom_get_last_written(&d.cdi, &lw), 0);
	EXPECT_EQ(lw, 3000);
	EXPECT_EQ(ioctl(CDROM_LAST_WRITTEN, (void *)0x8), -EFAULT);
}

// Digital audio over a real request queue: the SCSI device's queue of the
// synchronous-command tests, as the disk's.
struct Cdda : ::testing::Test {
	sync_env e;
	fake_drive d{"sr1"};
	struct gendisk disk {};
	u8 *user = nullptr;
	void SetUp() override
	{
		cdrom_env_boot();
		e.setup();
		// The layer reaches the queue through the drive's disk, so both must be linked before a
		// read is made.
		disk.queue = e.dev->queue;
		strcpy(disk.disk_name, "sr1");
		d.cdi.disk = &disk;
		ASSERT_EQ(register_cdrom(&d.cdi), 0);
		user = (u8 *)host_user_map(16 * HOST_USER_PAGE);
		fake_printk_clear();
	}
	void TearDown() override
	{
		unregister_cdrom(&d.cdi);
		host_user_unmap();
		e.teardown();
	}
	// The request record in user memory, the frames after it.
	int read_audio(int lba, int nframes)
	{
		auto *ra = (struct cdrom_audio_read *)user;
		memset(ra, 0, sizeof(*ra));
		ra->addr.lba = lba;
		ra->addr_format = CDADDR_LBA;
		ra->nframes = nframes;
		// The record keeps the buffer's address in 32 bits, so the mapping must lie below 4 GiB.
		// The offset of 64 keeps the frames clear of the record.
		ra->buffer = (u32)(unsigned long)(user + 64);
		return cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_READ_AUDIO, (unsigned long)user);
	}
	static sync_reply frames(int n, u8 fill)
	{
		sync_reply r;
		r.data.assign((size_t)n * 2352, fill);
		return r;
	}
};

TEST_F(Cdda, failed_multi_frame_reads_go_one_frame_at_a_time_for_good)
{
	// The test depends on starting in the multi-frame mode, as registration leaves a drive that
	// takes packets.
	ASSERT_EQ(d.cdi.cdda_mode, CDDA_BLK_MANY);
	// The first reply fails the ten-frame command; the ten that follow each answer one
	// single-frame retry with a filling of its own.
	e.script.push_back(check(3, 0x11, 0));
	for (int i = 0; i < 10; i++)
		e.script.push_back(frames(1, (u8)(0x30 + i)));
	ASSERT_EQ(read_audio(500, 10), 0);
	EXPECT_TRUE(strstr(fake_printk_log, "cdrom: dropping to single frame dma"));
	EXPECT_EQ(d.cdi.cdda_mode, CDDA_BLK_ONE);
	// One failed command for ten frames plus ten single ones. The retry starts again at the first
	// address, so the commands cover 500 to 509.
	ASSERT_EQ(e.sent.size(), 11u);
	EXPECT_EQ(e.sent[0].cdb[0], 0xBE);
	EXPECT_EQ(e.sent[0].cdb[1], 0x04);
	EXPECT_EQ(e.sent[0].cdb[8], 10);
	EXPECT_EQ(e.sent[0].cdb[9], 0xF8);
	EXPECT_EQ(e.sent[0].len, 10u * 2352);
	for (int i = 1; i <= 10; i++) {
		EXPECT_EQ(get_unaligned_be32(&e.sent[i].cdb[2]), (u32)(500 + i - 1)) << i;
		EXPECT_EQ(e.sent[i].cdb[8], 1) << i;
	}
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(user[64 + i * 2352 + 100], 0x30 + i) << i;
	// The retries succeeded, so the sense key of the first failure must not linger.
	EXPECT_EQ(d.cdi.last_sense_key, 0);

	// Later requests stay single-frame.
	e.sent.clear();
	for (int i = 0; i < 3; i++)
		e.script.push_back(frames(1, 1));
	ASSERT_EQ(read_audio(10, 3), 0);
	EXPECT_EQ(e.sent.size(), 3u);
}

TEST_F(Cdda, hardware_errors_drop_to_packet_reads)
{
	d.cdi.cdda_mode = CDDA_BLK_ONE;
	// Sense key 4 is a hardware error. It gives up the request queue altogether, and the read is
	// repeated through the drive's packet operation, which is why its reply is queued on d and not
	// on e.
	e.script.push_back(check(4, 0x44, 0));
	d.reply_data(CDCMD_READ_CD, 0, std::vector<u8>(2 * 2352, 0x99));
	ASSERT_EQ(read_audio(7, 2), 0);
	EXPECT_TRUE(strstr(fake_printk_log, "cdrom: dropping to old style cdda (sense=4)"));
	EXPECT_EQ(d.cdi.cdda_mode, CDDA_OLD);
	auto rd = d.sent(CDCMD_READ_CD);
	ASSERT_EQ(rd.size(), 1u);
	EXPECT_EQ(rd[0].cdb[1], 1 << 2);
	EXPECT_EQ(rd[0].cdb[8], 2);
	EXPECT_EQ(rd[0].length, 2u * 2352);
	EXPECT_EQ(user[64 + 2 * 2352 - 1], 0x99);

	// Other sense keys are reported, not degraded.
	d.cdi.cdda_mode = CDDA_BLK_ONE;
	e.script.push_back(check(3, 0x11, 0));
	// A medium error in single-frame mode is the disc's problem: the caller gets -EIO and the mode
	// stays as it is.
	EXPECT_EQ(read_audio(7, 1), -EIO);
	EXPECT_EQ(d.cdi.cdda_mode, CDDA_BLK_ONE);
}

TEST_F(Cdda, a_queue_too_small_for_a_frame_fails_the_read)
{
	unsigned saved = queue_max_sectors(e.dev->queue);
	// Sectors here are 512 bytes, so 4 of them hold 2048, less than one audio frame of 2352. The
	// read must fail without sending anything.
	e.dev->queue->limits.max_sectors = 4; // 2048 bytes
	EXPECT_EQ(read_audio(0, 1), -EINVAL);
	e.dev->queue->limits.max_sectors = saved;
	EXPECT_TRUE(e.sent.empty());
}

TEST_F(Cdda, frame_counts_and_formats)
{
	// 76 is one more than the 75 frames in a second of audio; zero and negative counts are refused
	// as well.
	for (int n : {0, -1, 76})
		EXPECT_EQ(read_audio(0, n), -EINVAL) << n;
	EXPECT_EQ(read_audio(-1, 1), -EINVAL);
	auto *ra = (struct cdrom_audio_read *)user;
	ra->addr_format = 9;
	ra->nframes = 1;
	EXPECT_EQ(cdrom_ioctl(&d.cdi, nullptr, FMODE_READ, CDROM_READ_AUDIO, (unsigned long)user), -EINVAL);
	EXPECT_TRUE(e.sent.empty());
}

} // namespace
