// Taskfile access, PIO and ATAPI through the host state machine.
#include "fixture.h"
#include <cstring>

namespace {

void pattern(u8 *p, unsigned n, u8 seed)
{
	// Modulo 256, seed 3 gives 3, 10, 17 and so on. Neighbouring bytes differ, so data shifted by
	// one byte does not compare equal.
	for (unsigned i = 0; i < n; i++)
		p[i] = (u8)(i * 7 + seed);
}

TEST(SffTaskfile, LoadWritesControlOnlyWhenChangedAndReadsHob)
{
	sff_port p(&ata_sff_port_ops);
	ASSERT_EQ(ata_sff_model_disk(p.m, 0, 1 << 20), 0);
	ata_taskfile tf = {};
	tf.flags = ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_LBA48;
	tf.ctl = ATA_CTL_OBS;
	// Each register gets a value of its own, so bytes swapped between registers or between the
	// high and low halves would show.
	tf.count_hi = 0x12;
	tf.lba_low_hi = 0x34;
	tf.count = 0x56;
	tf.lba_low = 0x78;
	tf.device = 0xe0;
	ata_sff_tf_load(p.ap, &tf);
	EXPECT_EQ(p.ap->ctl_shadow, ATA_CTL_OBS);
	EXPECT_EQ(p.m->dev[0].tf.hob_nsect, 0x12);
	EXPECT_EQ(p.m->dev[0].tf.nsect, 0x56);
	EXPECT_EQ(p.m->dev[0].tf.hob_lbal, 0x34);
	// An unchanged control byte is not written again.
	p.m->ctl = 0x55;
	ata_sff_tf_load(p.ap, &tf);
	// 0x55 was put into the model behind the driver's back. It survives because the driver
	// compares tf.ctl with its shadow and not with the register.
	EXPECT_EQ(p.m->ctl, 0x55);
	p.m->ctl = ATA_CTL_OBS;

	ata_taskfile rd = {};
	rd.flags = ATA_TFF_LBA48;
	rd.ctl = ATA_CTL_OBS;
	// The high bytes can be read only while HOB is set in the control register, so the read has to
	// set it and then put tf.ctl back.
	ata_sff_tf_read(p.ap, &rd);
	EXPECT_EQ(rd.count, 0x56);
	EXPECT_EQ(rd.count_hi, 0x12);
	EXPECT_EQ(rd.lba_low_hi, 0x34);
	// The status arrives in the command field. 0xe9 keeps BSY, DRDY, DF, DRQ and ERR, and of these
	// only DRDY may be set.
	EXPECT_EQ(rd.command & 0xe9, ATA_STAT_DRDY);
	EXPECT_EQ(p.m->ctl, ATA_CTL_OBS); // HOB dropped again
	EXPECT_EQ(host_warn_count, 0u);
}

TEST(SffData, OddAndWideTransfers)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_cdrom(p.m, 0, 64);
	ata_dev *dev = &p.ap->link.device[0];
	// Data moves in 16-bit words, so an odd length counts one byte more: 5 returns 6. The 32-bit
	// path moves whole fours first and the rest as a word if it fits: 5 is 4 + 2, 7 is 4 + 4.
	struct {
		bool pio32;
		unsigned len, ret;
	} cases[] = {{false, 5, 6}, {false, 8, 8}, {true, 5, 6}, {true, 7, 8}, {true, 6, 6}, {true, 8, 8}};
	for (auto &c : cases) {
		// INQUIRY gives 36 bytes; read the first len of them.
		p.ap->pstate = c.pio32 ? ATA_PSTATE_PIO32 : 0;
		// Puts the model straight into a data-in phase with 64 bytes ready, without sending a
		// packet, so each case starts again from byte 1.
		p.m->dev[0].phase = ATA_SFF_MODEL_ATAPI_IN;
		p.m->dev[0].status = ATA_STAT_DRDY | ATA_STAT_DRQ;
		p.m->dev[0].busy_left = 0;
		for (unsigned i = 0; i < 64; i++)
			p.m->dev[0].xfer[i] = i + 1;
		p.m->dev[0].lba = 0;
		p.m->dev[0].pos = 0;
		p.m->dev[0].moved = 64;
		p.m->dev[0].left = 64;
		u8 out[16];
		memset(out, 0xee, sizeof(out));
		unsigned n = c.pio32 ? ata_sff_data_xfer32(dev, out, c.len, 0) : ata_sff_data_xfer(dev, out, c.len, 0);
		EXPECT_EQ(n, c.ret) << c.len;
		for (unsigned i = 0; i < c.len; i++)
			EXPECT_EQ(out[i], i + 1) << c.len;
		// With length 5 the device hands over a sixth byte. It is counted in the return value but
		// must not reach out[5].
		EXPECT_EQ(out[c.len], 0xee) << "wrote past the buffer, len " << c.len;
	}
}

TEST(SffPio, ReadByInterruptCompletesOnLastBlockWithoutAnotherInterrupt)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->bsy_reads = 2;
	pattern(p.m->dev[0].media + 10 * 512, 4 * 512, 3);
	ata_qc *qc = p.qc(0, ATA_PROTO_PIO, 0x20, 4 * 512, false);
	qc->tf.count = 4;
	qc->tf.lba_low = 10;
	EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	EXPECT_EQ(p.ap->hsm_state, ST_DATA);
	EXPECT_TRUE(calls.queued.empty());
	// One interrupt per sector. The fourth moves the last block and completes the command in the
	// same call, so there is no fifth to wait for.
	EXPECT_EQ(p.run_irqs(), 4u);
	ASSERT_EQ(calls.completed.size(), 1u);
	EXPECT_EQ(qc->err_mask, 0u);
	EXPECT_EQ(p.ap->hsm_state, ST_IDLE);
	EXPECT_EQ(memcmp(p.buf, p.m->dev[0].media + 10 * 512, 4 * 512), 0);
	EXPECT_EQ(host_warn_count, 0u);
}

TEST(SffPio, WriteSendsFirstBlockFromPollWork)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	ata_qc *qc = p.qc(0, ATA_PROTO_PIO, 0x30, 3 * 512, true);
	qc->tf.count = 3;
	qc->tf.lba_low = 7;
	pattern(p.buf, 3 * 512, 9);
	EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	EXPECT_EQ(p.ap->hsm_state, ST_FIRST);
	ASSERT_EQ(calls.queued.size(), 1u);
	EXPECT_FALSE(ata_sff_model_irq(p.m)); // no interrupt for the first block
	EXPECT_EQ(p.run_irqs(), 0u);
	// A device asks for the first block of a PIO write through DRQ alone, so without this work
	// nothing would send it.
	EXPECT_EQ(p.run_work(), 1u);
	EXPECT_EQ(p.ap->hsm_state, ST_DATA);
	EXPECT_TRUE(calls.queued.empty()); // interrupts take over
	// The device interrupts after each block it takes: the first two interrupts bring blocks two
	// and three, and the last completes the command.
	EXPECT_EQ(p.run_irqs(), 3u);
	ASSERT_EQ(calls.completed.size(), 1u);
	EXPECT_EQ(qc->err_mask, 0u);
	EXPECT_EQ(memcmp(p.buf, p.m->dev[0].media + 7 * 512, 3 * 512), 0);
	EXPECT_EQ(host_warn_count, 0u);
}

TEST(SffPio, PollingPortNeverUsesTheInterrupt)
{
	sff_port p(&ata_sff_port_ops);
	p.ap->flags |= ATA_PCAP_PIO_POLLING;
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->bsy_reads = 3;
	struct {
		u8 proto, cmd;
		unsigned len;
		bool write;
	} cases[] = {{ATA_PROTO_NODATA, 0xe7, 0, false}, {ATA_PROTO_PIO, 0x20, 1024, false},
		     {ATA_PROTO_PIO, 0x30, 1024, true}};
	for (auto &c : cases) {
		// One port serves all three cases, so the completion count has to start from zero each
		// time.
		calls.completed.clear();
		ata_qc *qc = p.qc(0, c.proto, c.cmd, c.len, c.write);
		qc->tf.count = c.len / 512;
		EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
		EXPECT_TRUE(qc->tf.flags & ATA_TFF_POLLING);
		EXPECT_TRUE(p.m->ctl & ATA_CTL_NIEN) << "device interrupt not masked";
		EXPECT_FALSE(ata_sff_model_irq(p.m));
		p.run_work();
		ASSERT_EQ(calls.completed.size(), 1u) << (int)c.cmd;
		EXPECT_EQ(qc->err_mask, 0u);
		EXPECT_FALSE(p.m->ctl & ATA_CTL_NIEN) << "interrupt not enabled again";
		// The next case must start from a control byte without NIEN, or the check that interrupts
		// are enabled again would mean nothing.
		p.ap->ctl = ATA_CTL_OBS;
	}
	EXPECT_EQ(host_warn_count, 0u);
}

TEST(SffPio, DeviceThatNeverDropsBusyKeepsThePollWorkWaiting)
{
	sff_port p(&ata_sff_port_ops);
	p.ap->flags |= ATA_PCAP_PIO_POLLING;
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->dev[0].fault = ATA_SFF_MODEL_F_BSY_STUCK;
	ata_qc *qc = p.qc(0, ATA_PROTO_NODATA, 0xe7, 0, false);
	ata_sff_qc_issue(qc);
	ASSERT_EQ(calls.queued.size(), 1u);
	// The queue is emptied and the work called by hand, which shows a single pass: it finds the
	// device busy, queues itself again and leaves the state at ST_LAST.
	calls.queued.clear();
	ata_sff_poll_work(&p.ap->port_work.work);
	ASSERT_EQ(calls.queued.size(), 1u);
	EXPECT_EQ(calls.queued[0], 16u);
	EXPECT_TRUE(calls.completed.empty());
	EXPECT_EQ(p.ap->hsm_state, ST_LAST);
}

TEST(SffPio, FailedReadWithStatus7FCarriesTheNoDeviceHint)
{
	for (u8 after : {(u8)0x7f, (u8)0x51}) {
		sff_port p(&ata_sff_port_ops);
		ata_sff_model_disk(p.m, 0, 1024);
		ata_qc *qc = p.qc(0, ATA_PROTO_PIO, 0x20, 512, false);
		qc->tf.count = 1;
		memset(p.buf + 512, 0xee, 16);
		ata_sff_qc_issue(qc);
		// The device fails the read with DRQ still set, then shows `after`.
		p.m->dev[0].fault = ATA_SFF_MODEL_F_STATUS;
		p.m->dev[0].forced_status = after;
		// The first status is passed in by hand. The driver then reads a junk block to clear DRQ
		// and looks at the status again, which is where the forced value appears. 0x51 has neither
		// BSY nor DRQ, so that command simply completes with a device error.
		EXPECT_EQ(ata_sff_hsm_move(p.ap, qc, ATA_STAT_DRDY | ATA_STAT_DRQ | ATA_STAT_ERR, 0), 0);
		EXPECT_TRUE(qc->err_mask & ATA_EMASK_DEV);
		EXPECT_EQ(!!(qc->err_mask & ATA_EMASK_NODEV_HINT), after == 0x7f);
		// 0x7F has BSY and DRQ: the port is frozen.
		EXPECT_EQ(!!(qc->err_mask & ATA_EMASK_HSM), after == 0x7f);
		EXPECT_EQ(p.desc("ST-ATA: BUSY|DRQ persists on ERR|DF, dev_stat 0x7F"), after == 0x7f);
		EXPECT_EQ(calls.freezes, after == 0x7f ? 1u : 0u);
		// A frozen port leaves the command to error handling, so it is not completed here.
		EXPECT_EQ(calls.completed.size(), after == 0x7f ? 0u : 1u);
		EXPECT_EQ(p.buf[512], 0xee) << "the junk block went past the buffer";
	}
}

TEST(SffPio, ShortTransferIsAnHsmViolation)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->dev[0].fault = ATA_SFF_MODEL_F_SHORT_PIO;
	// The device stops after one of the two sectors and drops DRQ without setting ERR. The state
	// machine still expects data and cannot tell this from a device that is gone, hence the hint.
	p.m->dev[0].short_bytes = 512;
	ata_qc *qc = p.qc(0, ATA_PROTO_PIO, 0x20, 2 * 512, false);
	qc->tf.count = 2;
	ata_sff_qc_issue(qc);
	p.run_irqs();
	EXPECT_TRUE(qc->err_mask & ATA_EMASK_HSM);
	EXPECT_TRUE(qc->err_mask & ATA_EMASK_NODEV_HINT);
	EXPECT_TRUE(p.desc("ST-ATA: DRQ=0 without device error"));
	EXPECT_EQ(calls.freezes, 1u);
	EXPECT_TRUE(calls.completed.empty());
}

TEST(SffPio, NoDataCommandWithDrqIsAnHsmViolation)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->dev[0].fault = ATA_SFF_MODEL_F_DRQ_NODATA;
	ata_qc *qc = p.qc(0, ATA_PROTO_NODATA, 0xe7, 0, false);
	ata_sff_qc_issue(qc);
	EXPECT_EQ(p.run_irqs(), 1u);
	// The mask is compared whole: the device reported no error, so only the violation may be set.
	EXPECT_EQ(qc->err_mask, ATA_EMASK_HSM);
	EXPECT_EQ(calls.freezes, 1u);
}

// ---- ATAPI ----

ata_qc *packet(sff_port &p, u8 proto, const u8 *cdb, unsigned len)
{
	ata_qc *qc = p.qc(0, proto, 0xa0, len, false);
	qc->tf.flags &= ~ATA_TFF_WRITE;
	// The byte-count limit, low byte here and high byte below: 0xfffe, the largest even 16-bit
	// value. A test that needs smaller chunks overwrites both.
	qc->tf.lba_mid = 0xfe;
	qc->tf.lba_high = 0xff;
	// Copies 12 bytes whatever the command, so callers pass a full 12-byte array.
	memcpy(qc->cdb, cdb, 12);
	return qc;
}

TEST(SffAtapi, OddLengthTransferMovesOneMoreWord)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_cdrom(p.m, 0, 64);
	p.ap->link.device[0].class_ = ATA_CLASS_ATAPI;
	u8 cdb[12] = {0x12, 0, 0, 0, 35, 0};
	ata_qc *qc = packet(p, ATAPI_PROTO_PIO, cdb, 35);
	memset(p.buf, 0xee, 64);
	EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	EXPECT_EQ(p.ap->hsm_state, ST_FIRST);
	EXPECT_EQ(p.run_work(), 1u); // the CDB, from the poll work
	EXPECT_EQ(p.ap->hsm_state, ST_DATA);
	p.run_irqs();
	ASSERT_EQ(calls.completed.size(), 1u);
	EXPECT_EQ(qc->err_mask, 0u);
	// 36 bytes cross the bus, as 18 words, but only the 35 requested count as done. The extra one
	// is dropped, which the guard at buf[35] confirms.
	EXPECT_EQ(qc->done_bytes, 35u);
	EXPECT_EQ(p.buf[0], 0x05);
	EXPECT_EQ(memcmp(p.buf + 8, "ORVANE", 6), 0);
	EXPECT_EQ(p.buf[35], 0xee);
	EXPECT_EQ(host_warn_count, 0u);
}

TEST(SffAtapi, BadDataPhasesFailWithHsmViolation)
{
	struct {
		unsigned fault;
		const char *text;
	} cases[] = {
		{ATA_SFF_MODEL_F_IREASON_COD, "ATAPI check failed (ireason=0x3 bytes=8)"},
		{ATA_SFF_MODEL_F_IREASON_DIR, "ATAPI check failed (ireason=0x0 bytes=8)"},
		{ATA_SFF_MODEL_F_ZERO_BYTES, "ATAPI check failed (ireason=0x2 bytes=0)"},
		{ATA_SFF_MODEL_F_EXTRA_DATA, "unexpected or too much trailing data buf=8 cur=8 bytes=8"},
	};
	// A good data-in phase shows ireason 0x2 (IO set, CoD clear) and a byte count above 0. The
	// first three cases each break one of these. The fourth offers 8 more bytes once the 8-byte
	// reply to command 0x25 has filled the buffer.
	for (auto &c : cases) {
		sff_port p(&ata_sff_port_ops);
		ata_sff_model_cdrom(p.m, 0, 64);
		p.ap->link.device[0].class_ = ATA_CLASS_ATAPI;
		p.m->dev[0].fault = c.fault;
		p.m->dev[0].extra_bytes = 8;
		u8 cdb[12] = {0x25};
		ata_qc *qc = packet(p, ATAPI_PROTO_PIO, cdb, 8);
		qc->tf.lba_mid = 8; // byte-count limit: the extra data comes as a chunk of its own
		qc->tf.lba_high = 0;
		memset(p.buf + 8, 0xee, 8);
		ata_sff_qc_issue(qc);
		p.run_work();
		p.run_irqs();
		EXPECT_TRUE(qc->err_mask & ATA_EMASK_HSM) << c.text;
		EXPECT_TRUE(p.desc(c.text)) << c.text << " / " << (calls.descs.empty() ? "" : calls.descs[0]);
		EXPECT_EQ(calls.freezes, 1u) << c.text;
		EXPECT_EQ(p.buf[8], 0xee) << "wrote past the buffer";
	}
}

TEST(SffAtapi, StuckErrQuirkStillSendsTheCdb)
{
	for (bool quirk : {false, true}) {
		sff_port p(&ata_sff_port_ops);
		ata_sff_model_cdrom(p.m, 0, 64);
		p.ap->link.device[0].class_ = ATA_CLASS_ATAPI;
		p.ap->link.device[0].horkage = quirk ? ATA_DEVQUIRK_STUCK_ERR : 0;
		u8 cdb[12] = {0x00};
		ata_qc *qc = packet(p, ATAPI_PROTO_NODATA, cdb, 0);
		ata_sff_qc_issue(qc);
		p.m->dev[0].fault = ATA_SFF_MODEL_F_ERR_DRQ; // not retroactive: the request is set
		// ERR joins a DRQ that is already up, giving 0x49: DRDY, DRQ and ERR. With the quirk the
		// driver ignores ERR and sends the packet; otherwise it stops and the model stays waiting
		// for the CDB.
		p.m->dev[0].status |= ATA_STAT_ERR;
		p.run_work();
		if (quirk) {
			EXPECT_EQ(ata_sff_model_count(p.m, 0, 0xa0), 1u);
			EXPECT_EQ(p.m->dev[0].phase, ATA_SFF_MODEL_IDLE); // packet taken
			p.run_irqs();
			EXPECT_EQ(calls.completed.size(), 1u);
			EXPECT_EQ(qc->err_mask, 0u);
		} else {
			EXPECT_TRUE(qc->err_mask & ATA_EMASK_HSM);
			EXPECT_TRUE(p.desc("ST_FIRST: DRQ=1 with device error, dev_stat 0x49"));
			EXPECT_EQ(p.m->dev[0].phase, ATA_SFF_MODEL_CDB);
		}
	}
}

// ---- interrupts ----

TEST(SffIrq, DmaInterruptWithoutEngineBitIsNotClaimed)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
	qc->tf.count = 1;
	// Set by hand in place of an issue, so the engine never starts and its interrupt bit stays
	// clear.
	p.ap->hsm_state = ST_LAST;
	// The device interrupts (another command's leftovers) with the engine idle.
	p.m->dev[0].intrq = true;
	EXPECT_EQ(ata_sff_interrupt(14, p.host), IRQ_NONE);
	EXPECT_EQ(p.ap->stats.idle_irq, 1u);
	EXPECT_TRUE(calls.completed.empty());
	// Polled and failed commands are not the handler's at all.
	qc->tf.flags |= ATA_TFF_POLLING;
	EXPECT_EQ(ata_sff_interrupt(14, p.host), IRQ_NONE);
	EXPECT_EQ(p.ap->stats.idle_irq, 1u);
}

TEST(SffIrq, LostInterruptIsRecoveredFromTheStatus)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	p.m->dev[0].fault = ATA_SFF_MODEL_F_NO_IRQ;
	ata_qc *qc = p.qc(0, ATA_PROTO_NODATA, 0xe7, 0, false);
	ata_sff_qc_issue(qc);
	EXPECT_EQ(p.run_irqs(), 0u);
	EXPECT_TRUE(calls.completed.empty());
	// The command has finished but its interrupt never came. The status is no longer busy, so the
	// driver warns and runs the normal interrupt path, which completes the command without error.
	ata_sff_lost_interrupt(p.ap);
	EXPECT_TRUE(p.msg("lost interrupt (Status 0x50)"));
	ASSERT_EQ(calls.completed.size(), 1u);
	EXPECT_EQ(qc->err_mask, 0u);
	// Nothing to do without an active command.
	calls.msgs.clear();
	ata_sff_lost_interrupt(p.ap);
	EXPECT_TRUE(calls.msgs.empty());
}

TEST(SffIssue, UnknownProtocolIsAnInternalError)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 1024);
	ata_qc *qc = p.qc(0, ATA_PROTO_NCQ, 0x60, 512, false);
	// The error comes back as the return value, and the state machine never leaves idle.
	EXPECT_EQ(ata_sff_qc_issue(qc), ATA_EMASK_SYSTEM);
	EXPECT_EQ(p.ap->hsm_state, ST_IDLE);
	EXPECT_EQ(host_warn_count, 1u);
}

} // namespace
