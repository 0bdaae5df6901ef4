// Error paths: NCQ device errors recovered from the device's error log,
// logs that cannot be trusted, fatal EDMA errors, recoverable errors in a
// row, EDMA halts in the middle of a command, and hot plug.
#include <gtest/gtest.h>
#include <string.h>
#include "fixture.h"

// The device's NCQ error log (page 0x10) naming tag with its registers.
static void set_error_log(mv_model_device *d, u8 byte0)
{
	// Each 16-bit word of the log carries two bytes, the first one named in the low half. Word 1
	// is 0x51 | 0x40 << 8 = 0x4051, so status is 0x51 and error is 0x40.
	memset(d->log10, 0, sizeof(d->log10));
	// byte0 says which command the log is about. The tests pass 2 for host tag 2, 9 for a tag that
	// is not out, and 0x80 for a command that was not queued.
	d->log10[0] = byte0;
	d->log10[1] = 0x51 | 0x40 << 8;		// status, error
	d->log10[2] = 0x34 | 0x12 << 8;		// LBA low, mid
	d->log10[3] = 0x00 | 0x40 << 8;		// LBA high, device
	d->log10[4] = 0x00;
	d->log10[6] = 0x01;			// sector count
}

// Four NCQ reads out; the device fails the one with host tag 2 and gives
// up its queue.
static void ncq_error(edma_fixture &f)
{
	// A failed ASSERT in this helper returns from the helper alone; the calling test carries on
	// with whatever state was reached.
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	// With hold set the engine finishes nothing by itself. The four commands stay out until
	// mv_sata_model_edma_complete() picks one by tag. Tags follow queueing order here, so tag i
	// carries arg 100 + i.
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 4; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, 20 + i, 1, 100 + i)), 0);
	mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_NCQ_ERROR, 1, 2);
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, 0));
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, 2));
	// Tag 0 ended well, tag 2 failed, and the device dropped 1 and 3 with it. The device knows of
	// no command any more, so the last two can finish only if the driver issues them again.
	EXPECT_EQ(f.engine(0)->queued, 0u);
}

// Tag 0 has a good response in the ring, tag 2 is named by the log, and tags 1 and 3 are innocent.
// Each group must end differently: completed, failed with the logged registers, and reissued
// without the caller hearing of it.
TEST(mv_edma_recovery, ncq_error_fails_the_logged_command_and_reissues_the_rest)
{
	for (u16 dev : { MV_DEV_6081, MV_DEV_6042 }) {
		SCOPED_TRACE(dev);
		edma_fixture f(dev, dev == MV_DEV_6042 ? 2 : 9);
		ncq_error(f);
		// The log must be in place before run_until(), since the recovery that reads it runs in
		// there.
		set_error_log(f.disk, 2);
		f.run_until(2);
		ASSERT_EQ(completions.size(), 2u);
		// The good response is delivered before the recovery fails anything: arg 100 (tag 0) comes
		// first, then arg 102 (tag 2).
		EXPECT_EQ(completions[0].arg, 100u);
		EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
		EXPECT_EQ(completions[1].arg, 102u);
		EXPECT_EQ(completions[1].status, (u32)MV_CMD_FAILED);
		EXPECT_EQ(completions[1].flags, MV_RESP_DEV_ERROR);
		// These registers come from the log and not from the device's current ones: word 1 =
		// 0x4051 gives 0x51 and 0x40, word 2 = 0x1234 gives 0x34 and 0x12, word 6 gives the count
		// of 1.
		EXPECT_EQ(completions[1].regs.status, 0x51);
		EXPECT_EQ(completions[1].regs.error, 0x40);
		EXPECT_EQ(completions[1].regs.lba_low, 0x34);
		EXPECT_EQ(completions[1].regs.lba_mid, 0x12);
		EXPECT_EQ(completions[1].regs.sector_count, 1);
		EXPECT_EQ(f.ch(0)->recovery_state, (u32)MV_RECOVERY_NONE);
		EXPECT_TRUE(f.ch(0)->edma_enabled);
		// The recovery may report other events as well, so a match anywhere in the list is enough.
		bool handled = false;
		for (auto &e : events)
			handled |= e == event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, 0 };
		EXPECT_TRUE(handled);
		// The two the device gave up are in the ring again and finish.
		EXPECT_EQ(f.engine(0)->queued, 2u);
		// A tag of -1 leaves the choice of command to the model.
		ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
		ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
		f.service();
		ASSERT_EQ(completions.size(), 4u);
		EXPECT_EQ(completions[2].status, (u32)MV_CMD_COMPLETED);
		EXPECT_EQ(completions[3].status, (u32)MV_CMD_COMPLETED);
		// Either of the reissued commands may come first, so their args are checked as a sum: 101
		// + 103 = 204.
		EXPECT_EQ(completions[2].arg + completions[3].arg, 101u + 103u);
		EXPECT_EQ(f.ch(0)->outstanding, 0u);
	}
}

// When the log cannot say which command failed, reissuing could repeat the bad one and completing
// could hide it. The channel is stopped, and what is still out comes back as aborted.
TEST(mv_edma_recovery, untrustworthy_error_log_stops_the_channel_and_completes_everything)
{
	// A log for a non-queued command, and one naming a tag nobody has.
	for (u8 byte0 : { (u8)0x80, (u8)9 }) {
		SCOPED_TRACE(byte0);
		edma_fixture f;
		ncq_error(f);
		set_error_log(f.disk, byte0);
		f.run_until(4);
		ASSERT_EQ(completions.size(), 4u);
		// Tag 0 had its response before the error, so it keeps its good status although the
		// channel is stopped. The other three, tag 2 among them, are aborted.
		EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
		for (u32 i = 1; i < 4; i++)
			EXPECT_EQ(completions[i].status, (u32)MV_CMD_ABORTED) << i;
		EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, 0 }));
		EXPECT_FALSE(f.ch(0)->edma_enabled);
		EXPECT_EQ(f.ch(0)->outstanding, 0u);
		EXPECT_NE(printed().find("channel stopped"), std::string::npos);
	}
}

TEST(mv_edma_recovery, failed_log_read_stops_the_channel)
{
	edma_fixture f;
	ncq_error(f);
	f.disk->fault = MV_MODEL_F_FAIL_CMD;
	// 0x2F is the ATA command READ LOG EXT, with which the recovery fetches the log. Failing that
	// one command leaves the rest of the device working, so the test reaches the log read and not
	// an earlier error.
	f.disk->fail_cmd = 0x2F;
	f.disk->fail_error = 0x04;
	f.run_until(4);
	ASSERT_EQ(completions.size(), 4u);
	EXPECT_EQ(completions[3].status, (u32)MV_CMD_ABORTED);
	EXPECT_NE(printed().find("error log read failed"), std::string::npos) << printed();
}

TEST(mv_edma_recovery, fatal_edma_error_aborts_every_command_with_its_flags)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, i)), 0);
	mv_sata_model_edma_raise(f.m, 0, 0x1000);	// a fatal cause bit
	f.service();
	ASSERT_EQ(completions.size(), 3u);
	for (auto &c : completions) {
		EXPECT_EQ(c.status, (u32)MV_CMD_ABORTED);
		// The cause bits that stopped the channel are handed to each command as its flags, so
		// 0x1000 raised above is 0x1000 here.
		EXPECT_EQ(c.flags, 0x1000);
	}
	EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, 0 }));
	// A stopped channel turns new commands down with 1, where an accepted one gives 0.
	EXPECT_EQ(f.queue(0, f.edma(0, 0, 1, 9)), 1);
}

TEST(mv_edma_recovery, eleven_recoverable_errors_report_and_the_twelfth_stops)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	f.engine(0)->hold = 1;
	// One command stays out during all the errors. It shows that a noted error leaves commands
	// alone and that the stop aborts them.
	ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1)), 0);
	for (int i = 0; i < 11; i++) {
		mv_sata_model_edma_raise(f.m, 0, 0x2000);
		f.service();
	}
	EXPECT_EQ(events.size(), 11u);
	for (auto &e : events)
		EXPECT_EQ(e, (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_NOTED, 0 }));
	EXPECT_TRUE(completions.empty());
	mv_sata_model_edma_raise(f.m, 0, 0x2000);
	f.service();
	// The twelfth error adds two events to the eleven, 11 + 2 = 13, and the stop is the last of
	// them at index 12.
	ASSERT_EQ(events.size(), 13u);
	EXPECT_EQ(events[12], (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, 0 }));
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_ABORTED);

	// A good response in between starts the count again.
	edma_fixture g;
	ASSERT_TRUE(g.open(0, MV_EDMA_MODE_NCQ));
	// 20 errors are well past the limit of twelve, but a command completes after i = 9 and after i
	// = 19, so no more than ten come in a row.
	for (int i = 0; i < 20; i++) {
		mv_sata_model_edma_raise(g.m, 0, 0x2000);
		g.service();
		if (i % 10 == 9) {
			ASSERT_EQ(g.queue(0, g.edma(0, 1, 1, i)), 0);
			g.service();
		}
	}
	EXPECT_TRUE(g.ch(0)->edma_enabled);
	// These are the commands of i = 9 and i = 19. The aborted one from the first half is not among
	// them: the shared completion list starts empty again for the second fixture.
	EXPECT_EQ(completions.size(), 2u);
}

TEST(mv_edma_recovery, transport_error_response_completes_and_is_counted)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	// The engine is not held here and runs a command as soon as it is queued, so the injection has
	// to be set up first.
	mv_model_edma_inject *i = mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_RESPONSE, 0, 0);
	i->resp_flags = 0x20;
	i->ata_status = 0x50;
	ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	// Response flag 0x20 does not fail the command. It is passed on in the flags and noted as a
	// channel error, and it counts towards the limit of twelve.
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
	EXPECT_EQ(completions[0].flags, 0x20);
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_NOTED, 0 }));
	EXPECT_TRUE(f.ch(0)->edma_enabled);
}

TEST(mv_edma_recovery, device_error_in_non_queued_mode_fails_the_command)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	mv_model_edma_inject *i = mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_RESPONSE, 0, 0);
	i->resp_flags = 0x04;
	i->err_cause = 0x80;	// the engine halts on it
	ASSERT_EQ(f.queue(0, f.edma(0, 1, 1, 1)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_FAILED);
	// 0x84 is the response flag 0x04 together with bit 0x80, the value of the halt cause set
	// above.
	EXPECT_EQ(completions[0].flags, 0x84);
	// The halt re-enabled the channel; the next command runs.
	EXPECT_TRUE(f.ch(0)->edma_enabled);
	ASSERT_EQ(f.queue(0, f.edma(0, 2, 1, 2)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_COMPLETED);
}

// The engine halts before it writes a response, so the driver has to find the command still out
// and issue it again. The caller must see one completion with the right data and no sign of the
// first attempt.
TEST(mv_edma_recovery, halt_in_the_middle_of_a_command_reissues_it_once)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	mv_model_edma_inject *i = mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_HALT, 0, 0);
	i->err_cause = 0x80;
	u8 *buf;
	ASSERT_EQ(f.queue(0, f.edma(0, 6, 2, 1, &buf)), 0);
	EXPECT_TRUE(completions.empty());
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_COMPLETED);
	EXPECT_EQ(memcmp(buf, &f.disk_byte(6, 0), 1024), 0);
	// One run was cut short by the halt and one was the reissue. A third would mean the command
	// was issued again after it had finished.
	EXPECT_EQ(f.engine(0)->runs, 2u);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, 0 }));
}

TEST(mv_edma_recovery, hot_plug_is_reported_through_the_event_callback)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0));
	mv_sata_model_link_cable(f.m, 0, 0);
	// The cable is pulled before the cause is raised, so the handler finds the link already down
	// when it looks.
	mv_sata_model_edma_raise(f.m, 0, 0x08);
	f.service();
	ASSERT_FALSE(events.empty());
	EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_LINK, MV_LINK_DISCONNECTED, 0 }));
	EXPECT_FALSE(f.ch(0)->edma_enabled);

	events.clear();
	mv_sata_model_link_cable(f.m, 0, 1);
	mv_sata_model_advance(5000);
	mv_sata_model_edma_raise(f.m, 0, 0x10);
	f.service();
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_LINK, MV_LINK_CONNECTED, 0 }));
}

// On this chip the GPIO write on a connect must lie between setting and clearing bit 0 of the
// expansion ROM register. The test proves the order from the access log, since the final register
// values would look the same without it.
TEST(mv_edma_recovery, hot_plug_on_gen1_late_chip_toggles_the_rom_bar_bit_around_gpio)
{
	edma_fixture f(MV_DEV_5081, 3);
	ASSERT_TRUE(f.open(1));
	mv_sata_model_link_cable(f.m, 1, 0);
	mv_sata_model_edma_raise(f.m, 1, 0x08);
	f.service();
	// Bit 9 of the GPIO register goes with channel 1 here: set while the disk is gone, cleared
	// again once it is back.
	EXPECT_TRUE(f.reg(MV_GPIO_PORT_CTRL) & (1u << 9));
	EXPECT_EQ(f.reg(MV_PCI_EXP_ROM_CTRL) & 1, 0u);
	// The disconnect touched registers too. Clearing the log leaves just the connect's accesses to
	// search.
	mv_sata_model_clear_log(f.m);
	mv_sata_model_link_cable(f.m, 1, 1);
	mv_sata_model_advance(5000);
	mv_sata_model_edma_raise(f.m, 1, 0x10);
	f.service();
	int set = mv_sata_model_find_access(f.m, 1, MV_PCI_EXP_ROM_CTRL, 0);
	int gpio = mv_sata_model_find_access(f.m, 1, MV_GPIO_PORT_CTRL, 0);
	// Searching from set + 1 skips the first access to this register and finds the next one, which
	// must be the clear.
	int clear = mv_sata_model_find_access(f.m, 1, MV_PCI_EXP_ROM_CTRL, set + 1);
	ASSERT_GE(set, 0);
	EXPECT_TRUE(f.m->log[set].value & 1);
	EXPECT_LT(set, gpio);
	EXPECT_LT(gpio, clear);
	EXPECT_EQ(f.m->log[clear].value & 1, 0u);
	EXPECT_EQ(f.reg(MV_GPIO_PORT_CTRL) & (1u << 9), 0u);
	EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_LINK, MV_LINK_CONNECTED, 1 }));
}

TEST(mv_edma_recovery, stall_check_on_b0_chips_fails_the_stalled_command)
{
	edma_fixture other;
	ASSERT_TRUE(other.open(0));
	// Bits from 16 up flag an error per port, so 1 << 16 is port 0. The error is made visible here
	// to show that the chip check alone makes the call return 0.
	mv_sata_model_poke(other.m, other.port_reg(0, MV_PORT_BITMAP), 1u << 16);
	EXPECT_EQ(mv_channel_check_stall(other.a, 0), 0);	// not a B0 chip

	edma_fixture f(MV_DEV_6081, 7);
	ASSERT_TRUE(f.open(0));
	f.engine(0)->hold = 1;
	ASSERT_EQ(f.queue(0, f.edma(0, 3, 1, 42)), 0);
	EXPECT_EQ(mv_channel_check_stall(f.a, 0), 0);	// no port reports an error
	mv_sata_model_poke(f.m, f.port_reg(0, MV_PORT_BITMAP), 1u << 16);
	// A stall needs setting up by hand: port 0 shows an error while the command is still held in
	// the engine, and the EDMA status reads 0.
	mv_sata_model_poke(f.m, f.port_reg(0, MV_EDMA_STATUS), 0);
	EXPECT_EQ(mv_channel_check_stall(f.a, 0), 1);
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].arg, 42u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_FAILED);
	// No response was written for this command, so the flags 0x84 are supplied by the stall
	// handling itself.
	EXPECT_EQ(completions[0].flags, 0x84);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0], (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, 0 }));
	EXPECT_TRUE(f.ch(0)->edma_enabled);
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
}

TEST(mv_edma_recovery, recovery_waits_for_a_busy_device_and_holds_new_commands)
{
	edma_fixture f;
	ncq_error(f);
	set_error_log(f.disk, 2);
	u8 saved = f.disk->status;
	// 0x80 is the BSY bit of the ATA status. The error log cannot be read while it is set, so the
	// recovery has to wait.
	f.disk->status = 0x80;
	f.service();
	ASSERT_EQ(completions.size(), 1u);	// tag 0's good response
	EXPECT_EQ(f.ch(0)->recovery_state, (u32)MV_RECOVERY_WAIT_IDLE);
	// The count is taken before the new command is queued. If it stays the same, the command was
	// accepted but not shown to the engine.
	u32 fetched = f.engine(0)->fetched;
	ASSERT_EQ(f.queue(0, f.edma(0, 30, 1, 200)), 0);
	EXPECT_EQ(f.engine(0)->fetched, fetched);	// held while the recovery runs
	// The device goes idle and interrupts.
	f.disk->status = saved ? saved : 0x50;
	u32 hc = mv_hc_base(0) + MV_HC_IRQ_CAUSE;
	// The bit is ORed onto the current value so that causes already pending are kept.
	mv_sata_model_poke(f.m, hc, mv_sata_model_peek(f.m, hc) | 0x100);
	f.run_until(2);
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].arg, 102u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_FAILED);
	EXPECT_EQ(f.ch(0)->recovery_state, (u32)MV_RECOVERY_NONE);
	// The two given up and the held one are issued now.
	EXPECT_EQ(f.engine(0)->queued, 3u);
	// This empties the engine: the call returns false once nothing is queued. The three commands
	// bring the completions to 2 + 3 = 5.
	while (mv_sata_model_edma_complete(f.m, 0, -1))
		;
	f.service();
	ASSERT_EQ(completions.size(), 5u);
	EXPECT_EQ(completions[4].status, (u32)MV_CMD_COMPLETED);
}

TEST(mv_edma_recovery, queued_device_error_with_fis_switching_fails_the_port_command)
{
	edma_fixture f(MV_DEV_6042, 2);
	ASSERT_TRUE(f.open(0));
	// Switching and queue mode are changed with the EDMA off and it is enabled again afterwards;
	// the open above had already started it.
	ASSERT_TRUE(mv_channel_disable_edma(f.a, 0));
	ASSERT_EQ(mv_channel_set_switching_mode(f.a, 0, 1, 0), 1);
	ASSERT_EQ(mv_channel_config_edma_mode(f.a, 0, MV_EDMA_MODE_QUEUED, 31), 1);
	// With FIS switching the device error has to raise an interrupt in queued mode too, as no
	// response will announce it.
	EXPECT_TRUE(f.reg(f.port_reg(0, MV_EDMA_ERR_MASK)) & MV_EDMA_ERR_DEV);
	ASSERT_TRUE(mv_channel_enable_edma(f.a, 0));
	// Port 2 gets the same media as the disk, so commands sent to that port have something to
	// read.
	mv_sata_model_edma_media(f.m, 0, 2, f.disk->media, edma_fixture::DISK_SECTORS);
	f.engine(0)->hold = 1;
	ASSERT_EQ(f.queue(0, f.edma(0, 4, 1, 61, nullptr, 2)), 0);
	// The device of port 2 fails it: no response, the device-error cause.
	mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_HALT, 0, 0)->err_cause = MV_EDMA_ERR_DEV;
	// The driver learns the failing port from registers: 2 << 8 puts port number 2 in the
	// interface status, and bit 16 + 2 = 18 flags the same port in the bitmap.
	mv_sata_model_poke(f.m, f.port_reg(0, MV_SATA_IF_STATUS), 2u << 8);
	mv_sata_model_poke(f.m, f.port_reg(0, MV_PORT_BITMAP), 1u << (16 + 2));
	u32 srsts = f.disk->srsts;
	ASSERT_TRUE(mv_sata_model_edma_complete(f.m, 0, -1));
	f.service();
	ASSERT_EQ(completions.size(), 1u);
	EXPECT_EQ(completions[0].arg, 61u);
	EXPECT_EQ(completions[0].status, (u32)MV_CMD_FAILED);
	EXPECT_EQ(completions[0].flags, MV_RESP_DEV_ERROR);
	EXPECT_EQ(f.ch(0)->recovery_state, (u32)MV_RECOVERY_NONE);
	EXPECT_GT(f.disk->srsts, srsts);	// the port's device was reset
	EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, 0 }));
	// The channel goes on.
	f.engine(0)->hold = 0;
	ASSERT_EQ(f.queue(0, f.edma(0, 5, 1, 62, nullptr, 2)), 0);
	f.service();
	ASSERT_EQ(completions.size(), 2u);
	EXPECT_EQ(completions[1].status, (u32)MV_CMD_COMPLETED);
}

// The stop comes while the driver is still walking the response ring. The reset under it empties
// the channel, so the walk must end there and must not complete a command twice or write back its
// old position.
TEST(mv_edma_recovery, twelfth_transport_error_in_one_pass_stops_the_channel_under_the_pass)
{
	edma_fixture f;
	ASSERT_TRUE(f.open(0, MV_EDMA_MODE_NCQ));
	f.engine(0)->hold = 1;
	for (u32 i = 0; i < 14; i++) {
		ASSERT_EQ(f.queue(0, f.edma(0, i, 1, i)), 0);
		if (i < 12)
			mv_sata_model_edma_inject(f.m, 0, MV_MODEL_INJ_RESPONSE, 0, i)->resp_flags = 0x20;
	}
	// All 14 responses are written before the interrupt handler runs, so a single pass meets them
	// all.
	while (mv_sata_model_edma_complete(f.m, 0, -1))
		;
	ASSERT_EQ(mv_adapter_isr(f.a), 1);
	ASSERT_EQ(completions.size(), 14u);
	for (u32 i = 0; i < 14; i++) {
		// Errors 1 to 11 (i = 0 to 10) complete. The twelfth, i = 11, stops the channel and is
		// aborted itself, and so are 12 and 13 although their responses were good: 11 + 3 = 14.
		EXPECT_EQ(completions[i].status, i < 11 ? (u32)MV_CMD_COMPLETED : (u32)MV_CMD_ABORTED) << i;
	}
	EXPECT_EQ(events.back(), (event_rec{ MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, 0 }));
	EXPECT_EQ(f.ch(0)->outstanding, 0u);
	EXPECT_EQ(f.ch(0)->resp_out, 0u);	// the reset's, not the stale in-index
	// One more pass must find nothing: a wrong out-index would bring old responses back as extra
	// completions.
	f.service();
	EXPECT_EQ(completions.size(), 14u);
}
