// The command runner over a scripted transport: automatic REQUEST SENSE
// and its sizes, the sense outcomes, underflow, the recovery path, and the
// last-sector workaround; and the protocol handlers' command rewriting.
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include "stor_bench.h"
#include <orvane/errno.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/scsi/sd.h>

using namespace stor;

namespace {

// One transport call: its answer, and the sense it leaves for REQUEST SENSE.
struct step {
	int result;
	bytes sense;
	unsigned resid = 0;
};
std::deque<step> script;
std::vector<bytes> seen_cdbs;
std::vector<unsigned> seen_lengths;
int resets;

int scripted_xport(struct scsi_cmd *srb, struct usb_stor_data *)
{
	seen_cdbs.emplace_back(srb->cdb, srb->cdb + srb->cdb_length);
	seen_lengths.push_back(scsi_bufflen(srb));
	if (script.empty())
		return USB_STOR_TRANSPORT_ERROR;
	step s = script.front();
	script.pop_front();
	if (srb->cdb[0] == 0x03 && !s.sense.empty())
		usb_stor_set_xfer_buf(s.sense.data(), (unsigned)s.sense.size(), srb);
	else if (s.resid)
		scsi_set_resid(srb, (int)s.resid);
	return s.result;
}

int scripted_reset(struct usb_stor_data *) { return resets++, 0; }

bytes fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t add_len = 10)
{
	bytes s(18, 0);
	s[0] = 0x70;
	s[2] = key;
	s[7] = add_len;
	s[12] = asc;
	s[13] = ascq;
	return s;
}

struct usb_stor_runner : ::testing::Test {
	struct usb_stor_data *us = nullptr;
	void SetUp() override
	{
		stick_up(US_SC_SCSI, US_PR_BULK);
		ASSERT_EQ(stor_probe(&us), 0);
		us->xport = scripted_xport;
		us->xport_reset = scripted_reset;
		// The port reset is refused at once: the class reset follows.
		us->udev->quirks |= USB_QUIRK_CHANGES_ON_RESET;
		script.clear();
		seen_cdbs.clear();
		seen_lengths.clear();
		resets = 0;
	}
	void TearDown() override
	{
		us->udev->quirks &= ~USB_QUIRK_CHANGES_ON_RESET;
		stor_free(us);
		stick_down();
	}
	// The runner drops and retakes dev_mutex around a port reset.
	void run(cmd_box &b) NO_THREAD_SAFETY_ANALYSIS
	{
		us->srb = &b.cmd;
		mutex_lock(&us->dev_mutex);
		usb_stor_run_command(&b.cmd, us);
		mutex_unlock(&us->dev_mutex);
		us->srb = nullptr;
	}
};

} // namespace

TEST_F(usb_stor_runner, failed_command_fetches_sense)
{
	cmd_box b(us, {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 512);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_GOOD, fixed_sense(MEDIUM_ERROR, 0x11, 0)}};
	run(b);
	EXPECT_EQ(b.cmd.result, SAM_STAT_CHECK_CONDITION);
	EXPECT_EQ(b.sense[2], MEDIUM_ERROR);
	EXPECT_EQ(b.sense[12], 0x11);
	ASSERT_EQ(seen_cdbs.size(), 2u);
	// REQUEST SENSE of 18 bytes, 6 bytes long for transparent SCSI.
	EXPECT_EQ(seen_cdbs[1], bytes({0x03, 0, 0, 0, 18, 0}));
	EXPECT_EQ(seen_lengths[1], 18u);
	// The command is itself again.
	EXPECT_EQ(b.cmd.cdb[0], 0x28);
	EXPECT_EQ(scsi_bufflen(&b.cmd), 512u);
}

TEST_F(usb_stor_runner, sane_sense_failing_falls_back_to_18_bytes_for_good)
{
	us->quirks |= US_FL_SANE_SENSE;
	cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}},
		  {USB_STOR_TRANSPORT_FAILED, {}},
		  {USB_STOR_TRANSPORT_GOOD, fixed_sense(NOT_READY, 0x3a, 0)}};
	run(b);
	ASSERT_EQ(seen_lengths.size(), 3u);
	EXPECT_EQ(seen_lengths[1], 96u);
	EXPECT_EQ(seen_lengths[2], 18u);
	EXPECT_EQ(b.cmd.result, SAM_STAT_CHECK_CONDITION);
	EXPECT_FALSE(us->quirks & US_FL_SANE_SENSE);
	EXPECT_TRUE(us->quirks & US_FL_BAD_SENSE);

	// BAD_SENSE stays: the next sense request is 18 bytes at once.
	cmd_box n(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_GOOD, fixed_sense(NOT_READY, 0x3a, 0)}};
	run(n);
	EXPECT_EQ(seen_lengths.back(), 18u);
}

TEST_F(usb_stor_runner, long_sense_turns_on_sane_sense)
{
	cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_GOOD, fixed_sense(UNIT_ATTENTION, 0x28, 0, 20)}};
	run(b);
	EXPECT_TRUE(us->quirks & US_FL_SANE_SENSE);
	EXPECT_EQ(b.sense[7], 10);
	EXPECT_EQ(b.cmd.result, SAM_STAT_CHECK_CONDITION);
}

TEST_F(usb_stor_runner, empty_sense)
{
	// After a good command (CB asks for sense on every non-read): good.
	us->if_protocol = US_PR_CB;
	cmd_box g(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_GOOD, {}}, {USB_STOR_TRANSPORT_GOOD, fixed_sense(0, 0, 0)}};
	run(g);
	EXPECT_EQ(g.cmd.result, SAM_STAT_GOOD);
	EXPECT_EQ(g.sense[0], 0);

	// After a failed one: an error, with hardware error put in the key.
	cmd_box f(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_GOOD, fixed_sense(0, 0, 0)}};
	run(f);
	EXPECT_EQ(f.cmd.result, HOST_ERROR << 16);
	EXPECT_EQ(f.sense[2], HARDWARE_ERROR);
	EXPECT_EQ(resets, 0);
}

TEST_F(usb_stor_runner, transport_errors_reset_the_device)
{
	cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_ERROR, {}}};
	run(b);
	EXPECT_EQ(b.cmd.result, HOST_ERROR << 16);
	EXPECT_EQ(resets, 1);
	EXPECT_FALSE(test_bit(US_RUN_RESETTING, &us->run_flags));

	// A sense request that fails: an error and a reset, but not on a
	// multi-target bridge.
	cmd_box s(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_ERROR, {}}};
	run(s);
	EXPECT_EQ(s.cmd.result, HOST_ERROR << 16);
	EXPECT_EQ(resets, 2);
	us->quirks |= US_FL_SCM_MULT_TARG;
	cmd_box m(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_FAILED, {}}, {USB_STOR_TRANSPORT_ERROR, {}}};
	run(m);
	EXPECT_EQ(m.cmd.result, HOST_ERROR << 16);
	EXPECT_EQ(resets, 2);

	// A command the abort handler timed out.
	cmd_box t(us, {0x00, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_GOOD, {}}};
	set_bit(US_RUN_TIMED_OUT, &us->run_flags);
	run(t);
	clear_bit(US_RUN_TIMED_OUT, &us->run_flags);
	EXPECT_EQ(t.cmd.result, HOST_ABORT << 16);
	EXPECT_EQ(resets, 3);
}

TEST_F(usb_stor_runner, underflow_is_an_error)
{
	cmd_box b(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	b.cmd.underflow = 512;
	script = {{USB_STOR_TRANSPORT_GOOD, {}, 100}};
	run(b);
	EXPECT_EQ(b.cmd.result, HOST_ERROR << 16);
	cmd_box ok(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	ok.cmd.underflow = 256;
	script = {{USB_STOR_TRANSPORT_GOOD, {}, 100}};
	run(ok);
	EXPECT_EQ(ok.cmd.result, SAM_STAT_GOOD);
}

TEST_F(usb_stor_runner, ata_pass_through_turns_on_sane_sense)
{
	cmd_box b(us, {0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
	script = {{USB_STOR_TRANSPORT_GOOD, {}}};
	run(b);
	EXPECT_TRUE(us->quirks & US_FL_SANE_SENSE);
}

// The last block of a 100-block disk that sd knows.
struct last_sector : usb_stor_runner {
	struct request rq;
	struct gendisk disk;
	struct scsi_disk sdkp;
	void attach(cmd_box &b)
	{
		memset(&rq, 0, sizeof(rq));
		memset(&disk, 0, sizeof(disk));
		memset(&sdkp, 0, sizeof(sdkp));
		b.dev.type = TYPE_DISK;
		sdkp.device = &b.dev;
		sdkp.capacity = 100;
		disk.private_data = &sdkp;
		rq.rq_disk = &disk;
		b.cmd.request = &rq;
	}
	int read_last(bool fails)
	{
		cmd_box b(us, {0x28, 0, 0, 0, 0, 99, 0, 0, 1, 0}, 512);
		attach(b);
		if (fails)
			script = {{USB_STOR_TRANSPORT_FAILED, {}},
				  {USB_STOR_TRANSPORT_GOOD, fixed_sense(MEDIUM_ERROR, 0x11, 0)}};
		else
			script = {{USB_STOR_TRANSPORT_GOOD, {}}};
		run(b);
		return b.cmd.result | (b.cmd.result == 2 ? b.sense[12] << 8 : 0);
	}
	void tur()
	{
		cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
		attach(b);
		script = {{USB_STOR_TRANSPORT_GOOD, {}}};
		run(b);
	}
};

TEST_F(last_sector, third_failure_is_record_not_found)
{
	us->ls_hacks = 1;
	EXPECT_EQ(read_last(true), 2 | 0x11 << 8);
	tur(); // does not reset the count
	EXPECT_EQ(read_last(true), 2 | 0x11 << 8);
	EXPECT_EQ(read_last(true), 2 | 0x14 << 8);
	EXPECT_EQ(us->ls_retries, 3);

	// A success turns the check off for good.
	EXPECT_EQ(read_last(false), 0);
	EXPECT_EQ(us->ls_hacks, 0);
	EXPECT_EQ(read_last(true), 2 | 0x11 << 8);
	EXPECT_EQ(read_last(true), 2 | 0x11 << 8);
	EXPECT_EQ(read_last(true), 2 | 0x11 << 8);
}

TEST_F(usb_stor_runner, protocol_handlers_rewrite_the_command)
{
	struct row {
		usb_stor_proto_fn fn;
		bytes in;
		bytes want;
	} rows[] = {
		{usb_stor_pad12_handler, {0x00, 1, 2, 3, 4, 5}, {0x00, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}},
		{usb_stor_ufi_handler, {0x03, 0, 0, 0, 96, 0}, {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0}},
		{usb_stor_ufi_handler, {0x12, 0, 0, 0, 96, 0}, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}},
		{usb_stor_ufi_handler, {0x5a, 0, 0x3f, 0, 0, 0, 0, 0x10, 0, 0}, {0x5a, 0, 0x3f, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
		{usb_stor_transparent_scsi_command, {0x00, 0, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0, 0}},
	};
	for (const row &r : rows) {
		cmd_box b(us, {}, 0);
		memcpy(b.cdb, r.in.data(), r.in.size());
		memset(b.cdb + r.in.size(), 0xee, 16 - r.in.size());
		b.cmd.cdb_length = (u16)r.in.size();
		script = {{USB_STOR_TRANSPORT_GOOD, {}}};
		seen_cdbs.clear();
		us->srb = &b.cmd;
		mutex_lock(&us->dev_mutex);
		r.fn(&b.cmd, us);
		mutex_unlock(&us->dev_mutex);
		us->srb = nullptr;
		ASSERT_EQ(seen_cdbs.size(), 1u);
		EXPECT_EQ(seen_cdbs[0], r.want) << (int)r.in[0];
	}
}
