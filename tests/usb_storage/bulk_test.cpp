// The Bulk-only transport against the model: command blocks as sent,
// status blocks checked (signature, tag, status, residue), the recoveries
// of a zero-length packet and a stalled status read, babble, and
// Get-Max-LUN.
#include <gtest/gtest.h>
#include <cstring>
#include "stor_bench.h"
#include <orvane/errno.h>
#include "fake_sched.h"

using namespace stor;

namespace {

// Each test drives one freshly probed stick. A test queues replies in bot, calls run, then reads
// what the device received from bot.cbws and bot.out and what came back from the cmd_box. State in
// us, such as quirks and csw_sig, carries over between commands within a test.
struct usb_stor_bulk : ::testing::Test {
	struct usb_stor_data *us = nullptr;
	void SetUp() override
	{
		stick_up(US_SC_SCSI, US_PR_BULK);
		ASSERT_EQ(stor_probe(&us), 0);
	}
	void TearDown() override
	{
		// gtest calls TearDown even when the ASSERT in SetUp failed, so us may still be null here.
		// The driver data goes before the simulated stick.
		if (us)
			stor_free(us);
		stick_down();
	}
	int run(cmd_box &b) { return usb_stor_Bulk_transport(&b.cmd, us); }
	bot_reply inquiry_reply(uint32_t residue = 0)
	{
		bot_reply r;
		r.data.assign(36, 0x41);
		r.residue = residue;
		return r;
	}
};

uint32_t le32_at(const bytes &b, unsigned off)
{
	// Only the top byte needs the cast: a uint8_t promotes to int, and 0x80 << 24 does not fit in
	// a signed int. The caller must make sure that off + 3 lies inside b.
	return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

} // namespace

TEST_F(usb_stor_bulk, command_block_and_data_in)
{
	cmd_box b(us, {0x12, 0, 0, 0, 36, 0}, 36, DIR_FROM_DEVICE, 2);
	bot.replies.push_back(inquiry_reply());
	EXPECT_EQ(run(b), USB_STOR_TRANSPORT_GOOD);
	ASSERT_EQ(bot.cbws.size(), 1u);
	const bytes &c = bot.cbws[0];
	// The size is asserted because the checks below index up to byte 19. The command bytes start
	// at offset 15, so c[19] is the fifth of them, the INQUIRY allocation length 36.
	ASSERT_EQ(c.size(), 31u);
	EXPECT_EQ(memcmp(c.data(), "USBC", 4), 0);
	EXPECT_EQ(le32_at(c, 8), 36u);
	EXPECT_EQ(c[12], 0x80);
	EXPECT_EQ(c[13], 2); // the LUN
	EXPECT_EQ(c[14], 6);
	EXPECT_EQ(c[15], 0x12);
	EXPECT_EQ(c[19], 36);
	EXPECT_EQ(b.data[0], 0x41);
	EXPECT_EQ(b.data[35], 0x41);
	EXPECT_EQ(b.cmd.data.residual, 0);

	// The next tag is one higher; BULK32 sends one byte more.
	us->quirks |= US_FL_BULK32;
	cmd_box w(us, {0x2a, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 512, DIR_TO_DEVICE);
	memset(w.data, 0x5a, 512);
	// No reply is queued for this write, so the test relies on the model answering with a passed
	// status by default.
	EXPECT_EQ(run(w), USB_STOR_TRANSPORT_GOOD);
	ASSERT_EQ(bot.cbws.size(), 2u);
	EXPECT_EQ(bot.cbws[1].size(), 32u);
	uint32_t t0, t1;
	memcpy(&t0, bot.cbws[0].data() + 4, 4);
	memcpy(&t1, bot.cbws[1].data() + 4, 4);
	EXPECT_EQ(t1, t0 + 1);
	EXPECT_EQ(bot.cbws[1][12], 0);
	ASSERT_EQ(bot.out.size(), 512u);
	EXPECT_EQ(bot.out[511], 0x5a);
}

TEST_F(usb_stor_bulk, status_block_checks)
{
	struct row {
		const char *what;
		uint8_t status;
		// Nonzero makes the status block carry a tag other than the command's.
		int tag_delta;
		uint32_t quirks;
		int want;
	} rows[] = {
		{"passed", 0, 0, 0, USB_STOR_TRANSPORT_GOOD},
		{"failed", 1, 0, 0, USB_STOR_TRANSPORT_FAILED},
		{"phase error", 2, 0, 0, USB_STOR_TRANSPORT_ERROR},
		{"unknown status", 3, 0, 0, USB_STOR_TRANSPORT_ERROR},
		{"wrong tag", 0, 7, 0, USB_STOR_TRANSPORT_ERROR},
		{"wrong tag, ignored", 0, 7, US_FL_BULK_IGNORE_TAG, USB_STOR_TRANSPORT_GOOD},
	};
	for (const row &r : rows) {
		// Assigned, not or-ed, so no quirk leaks from one row to the next. The rows share one us,
		// which also shows that an error in one command does not spoil the following one.
		us->quirks = r.quirks;
		cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
		bot_reply rep;
		rep.status = r.status;
		rep.tag_delta = r.tag_delta;
		bot.replies.push_back(rep);
		EXPECT_EQ(run(b), r.want) << r.what;
	}
}

TEST_F(usb_stor_bulk, signature_learnt_from_the_first_status_block)
{
	// An odd first signature is kept and accepted again ...
	for (int i = 0; i < 2; i++) {
		cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
		bot_reply r;
		r.sig = 0x12345678;
		bot.replies.push_back(r);
		EXPECT_EQ(run(b), USB_STOR_TRANSPORT_GOOD) << i;
	}
	EXPECT_EQ(us->csw_sig, 0x12345678u);
	// ... and then the standard one is out of step.
	cmd_box b(us, {0x00, 0, 0, 0, 0, 0}, 0);
	bot.replies.push_back(bot_reply());
	EXPECT_EQ(run(b), USB_STOR_TRANSPORT_ERROR);

	// Zero means no signature learnt yet, so the next status block teaches the standard one. The
	// odd value below is one less than that and must be refused.
	us->csw_sig = 0;
	cmd_box s(us, {0x00, 0, 0, 0, 0, 0}, 0);
	bot.replies.push_back(bot_reply());
	EXPECT_EQ(run(s), USB_STOR_TRANSPORT_GOOD);
	cmd_box o(us, {0x00, 0, 0, 0, 0, 0}, 0);
	bot_reply odd;
	odd.sig = 0x53425354;
	bot.replies.push_back(odd);
	EXPECT_EQ(run(o), USB_STOR_TRANSPORT_ERROR);
}

TEST_F(usb_stor_bulk, residues)
{
	// The whole length back on INQUIRY with status 0: not meant, and the
	// device's residues are ignored from then on.
	cmd_box inq(us, {0x12, 0, 0, 0, 36, 0}, 36);
	bot.replies.push_back(inquiry_reply(36));
	EXPECT_EQ(run(inq), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(inq.cmd.data.residual, 0);
	EXPECT_TRUE(us->quirks & US_FL_IGNORE_RESIDUE);

	// All 512 bytes arrive, so the residue of 100 would show up as residual 100 if the quirk were
	// not honoured.
	cmd_box later(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	bot_reply r;
	r.data.assign(512, 1);
	r.residue = 100;
	bot.replies.push_back(r);
	EXPECT_EQ(run(later), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(later.cmd.data.residual, 0);

	// Otherwise the larger of the two, and never past the length.
	us->quirks &= ~US_FL_IGNORE_RESIDUE;
	// 500 of 512 bytes leave 12 missing, while the device claims 65536. The larger figure wins and
	// is capped at the length, giving 512.
	cmd_box big(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	r.data.assign(500, 1);
	r.residue = 0x10000;
	bot.replies.push_back(r);
	EXPECT_EQ(run(big), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(big.cmd.data.residual, 512);

	// The opposite case: 400 of 512 bytes leave 112 missing against a claimed 12, so the
	// transport's own count wins.
	cmd_box shorter(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	r.data.assign(400, 1);
	r.residue = 12;
	bot.replies.push_back(r);
	EXPECT_EQ(run(shorter), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(shorter.cmd.data.residual, 112);
}

TEST_F(usb_stor_bulk, zero_length_packet_and_stalled_status_read)
{
	cmd_box z(us, {0x00, 0, 0, 0, 0, 0}, 0);
	bot_reply r;
	r.zlp = true;
	bot.replies.push_back(r);
	EXPECT_EQ(run(z), USB_STOR_TRANSPORT_GOOD);

	// The log already holds earlier requests, so the checks compare against this starting count.
	int clears = bench::count(USB_REQ_CLEAR_FEATURE);
	cmd_box s(us, {0x00, 0, 0, 0, 0, 0}, 0);
	r = bot_reply();
	r.csw_stall = true;
	bot.replies.push_back(r);
	EXPECT_EQ(run(s), USB_STOR_TRANSPORT_GOOD);
	EXPECT_EQ(bench::count(USB_REQ_CLEAR_FEATURE), clears + 1);
	// 0x81 is endpoint 1 with the IN direction bit: the halt cleared is that of the pipe the
	// status is read from.
	EXPECT_EQ(bench::log().back().wIndex, 0x81);

	// A stall on the data stage is cleared too, and the status tells.
	cmd_box d(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	r = bot_reply();
	r.data_status = -EPIPE;
	r.status = 1;
	bot.replies.push_back(r);
	EXPECT_EQ(run(d), USB_STOR_TRANSPORT_FAILED);
	EXPECT_EQ(bench::count(USB_REQ_CLEAR_FEATURE), clears + 2);
}

TEST_F(usb_stor_bulk, babble_gives_invalid_field_sense)
{
	cmd_box b(us, {0x12, 0, 0, 0, 36, 0}, 36);
	// The device sends 64 bytes for a 36-byte request. The command must end with sense data
	// already filled in: 0x70 is the fixed format, and 0x24 in byte 12 means invalid field in CDB.
	bot_reply r;
	r.data.assign(64, 0x42);
	bot.replies.push_back(r);
	EXPECT_EQ(run(b), USB_STOR_TRANSPORT_NO_SENSE);
	EXPECT_EQ(b.sense[0], 0x70);
	EXPECT_EQ(b.sense[2], ILLEGAL_REQUEST);
	EXPECT_EQ(b.sense[12], 0x24);
	EXPECT_EQ(b.data[35], 0x42);
	EXPECT_EQ(b.data[36], 0); // nothing past the buffer
}

TEST_F(usb_stor_bulk, get_max_lun)
{
	bench::sdev->on_control = [](usb_sim_dev *, const usb_ctrl_setup &s, u8 *data, unsigned len) -> int {
		if (s.bRequest != US_BULK_GET_MAX_LUN || s.bRequestType != 0xa1)
			return USB_SIM_PASS;
		// The answer is the highest LUN, not a count: 3 stands for LUNs 0 to 3. The return value 1
		// is the number of bytes supplied.
		data[0] = 3;
		return 1;
	};
	EXPECT_EQ(usb_stor_get_max_lun(us), 3);
	bench::sdev->on_control = [](usb_sim_dev *, const usb_ctrl_setup &s, u8 *, unsigned) -> int {
		return s.bRequest == US_BULK_GET_MAX_LUN ? -EPIPE : USB_SIM_PASS;
	};
	// A device that stalls the request is taken to have LUN 0 alone, not treated as an error.
	EXPECT_EQ(usb_stor_get_max_lun(us), 0);
	bench::sdev->on_control = nullptr;
}

TEST_F(usb_stor_bulk, class_reset_then_both_halts_cleared)
{
	int resets = 0;
	bench::sdev->on_control = [&resets](usb_sim_dev *, const usb_ctrl_setup &s, u8 *, unsigned) -> int {
		if (s.bRequest == US_BULK_RESET_REQUEST && s.bRequestType == 0x21)
			return resets++, 0;
		return USB_SIM_PASS;
	};
	int clears = bench::count(USB_REQ_CLEAR_FEATURE);
	EXPECT_EQ(usb_stor_Bulk_reset(us), 0);
	EXPECT_EQ(resets, 1);
	// One clear for the bulk-in and one for the bulk-out endpoint.
	EXPECT_EQ(bench::count(USB_REQ_CLEAR_FEATURE), clears + 2);

	// Refused once disconnecting.
	set_bit(US_RUN_DISCONNECTING, &us->run_flags);
	EXPECT_EQ(usb_stor_Bulk_reset(us), -EIO);
	EXPECT_EQ(resets, 1);
	// The handler holds a reference to the local resets, so it must be gone before the test
	// returns and TearDown runs.
	bench::sdev->on_control = nullptr;
}

TEST_F(usb_stor_bulk, disconnect_cancels_what_is_in_flight_and_refuses_more)
{
	// The device stops answering its data stage; the disconnect comes
	// while the command thread waits for it.
	usb_sim_ep_nak(bench::sdev, 0x81, true);
	// Runs whenever the waiting command sleeps. The first call sets the flag before stopping the
	// transfers, so that nothing new can start behind the cancellation. Later calls only deliver
	// completions, which the waiter needs in order to wake up.
	fake_schedule_hook = [this] {
		if (!test_bit(US_RUN_DISCONNECTING, &us->run_flags)) {
			set_bit(US_RUN_DISCONNECTING, &us->run_flags);
			usb_stor_stop_transfers(us);
		}
		usb_sim_deliver(bench::sim);
	};
	cmd_box b(us, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	EXPECT_EQ(run(b), USB_STOR_TRANSPORT_ERROR);
	// Cancelling must leave no request queued in the simulator and no scatter-gather transfer
	// marked active.
	EXPECT_EQ(usb_sim_pending(bench::sim, bench::sdev), 0u);
	EXPECT_FALSE(test_bit(US_RUN_SG_ACTIVE, &us->run_flags));

	// Nothing more goes out.
	size_t sent = bot.cbws.size();
	cmd_box again(us, {0x00, 0, 0, 0, 0, 0}, 0);
	EXPECT_EQ(run(again), USB_STOR_TRANSPORT_ERROR);
	EXPECT_EQ(bot.cbws.size(), sent);
	// Control requests are refused as well, with an error code instead of a transport result.
	EXPECT_EQ(usb_stor_control_msg(us, us->ctrl_in_pipe, 0, 0x80, 0, 0, us->io_buf, 2, 100), -EIO);
	usb_sim_ep_nak(bench::sdev, 0x81, false);
}
