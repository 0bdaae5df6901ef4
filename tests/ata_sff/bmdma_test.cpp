// The DMA engine, resets and classification, and the SFF error handler.
#include "fixture.h"
#include <cstring>
#include <orvane/byteorder.h>

namespace {

// A decoded copy of one table entry in host byte order, so the tests can compare entries with
// plain integers.
struct prd {
	u32 addr, count;
	bool eot;
};

// Reads the table back the way an engine would walk it, ending at the first entry with the end
// mark. The ATA_MAX_PRD bound matters when that mark is missing: the walk then returns a
// full-length vector instead of running off the table.
std::vector<prd> table(sff_port &p)
{
	std::vector<prd> v;
	auto *e = (ata_prd_entry *)p.ap->prd;
	for (unsigned i = 0; i < ATA_MAX_PRD; i++) {
		u32 w = le32_to_cpu(e[i].flags_len);
		// The count is the low 16 bits of the word, so a full 64KB piece reads back as 0; the end
		// mark lives outside those bits.
		v.push_back({le32_to_cpu(e[i].addr), w & 0xffff, (w & ATA_PRD_EOT) != 0});
		if (w & ATA_PRD_EOT)
			break;
	}
	return v;
}

// No piece may cross a 64KB boundary, and the dumb variant must also never emit a count of 0. For
// 0x11000 bytes at 0x1f000 the first piece runs to 0x20000 (0x1000 bytes); the 0x10000 left would
// have a count of 0, so the dumb variant halves it into 0x8000 at 0x20000 and 0x8000 at 0x28000.
TEST(BmdmaPrd, TablesSplitAt64KBoundaries)
{
	struct {
		u32 addr, len;
		bool dumb;
		std::vector<prd> want;
	} cases[] = {
		{0x10000, 0x10000, false, {{0x10000, 0, true}}},
		{0x10000, 0x10000, true, {{0x10000, 0x8000, false}, {0x18000, 0x8000, true}}},
		{0x1f000, 0x2000, false, {{0x1f000, 0x1000, false}, {0x20000, 0x1000, true}}},
		{0x1f000, 0x11000, true, {{0x1f000, 0x1000, false}, {0x20000, 0x8000, false}, {0x28000, 0x8000, true}}},
		{0x3000, 0x200, false, {{0x3000, 0x200, true}}},
	};
	for (auto &c : cases) {
		sff_port p(&ata_bmdma_port_ops);
		ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
		// A zeroed table holds no end mark, so one found later must have come from the prep call.
		memset(p.ap->prd, 0, ATA_PRD_TBL_SZ);
		// These addresses need not be mapped in the model, because the command is prepared but not
		// issued.
		qc->sg_single.dma_address = c.addr;
		qc->sg_single.dma_length = c.len;
		(c.dumb ? ata_sff_dumb_qc_prep : ata_sff_qc_prep)(qc);
		auto got = table(p);
		ASSERT_EQ(got.size(), c.want.size()) << std::hex << c.addr << " " << c.len;
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].addr, c.want[i].addr);
			EXPECT_EQ(got[i].count, c.want[i].count);
			EXPECT_EQ(got[i].eot, c.want[i].eot);
		}
	}
	// Without a mapping there is no table to build.
	sff_port p(&ata_bmdma_port_ops);
	ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
	qc->flags &= ~ATA_QCF_DMAMAP;
	// The pattern has to survive: prep must return before its first write when the DMA mapping
	// flag is clear.
	memset(p.ap->prd, 0xaa, 16);
	ata_sff_qc_prep(qc);
	EXPECT_EQ(((u8 *)p.ap->prd)[0], 0xaa);
}

// Each of the 300 full 64KB entries becomes two pieces in the dumb variant, so 600 are asked for.
// The table must stop at its limit and raise exactly one warning, not one for each surplus piece.
TEST(BmdmaPrd, TooManyPiecesNeverWritePastTheTable)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
	static sg_entry sg[300];
	sg_init_table(sg, 300);
	for (auto &e : sg) {
		e.dma_address = 0x10000;
		e.dma_length = 0x10000;
	}
	qc->sg = sg;
	qc->sg_count = 300;
	// Guard bytes directly behind the table; an entry written one place too far would change the
	// first of them.
	memset(p.prd + ATA_PRD_TBL_SZ, 0x5a, 16);
	ata_sff_dumb_qc_prep(qc);
	EXPECT_EQ(p.prd[ATA_PRD_TBL_SZ], 0x5a);
	EXPECT_EQ(table(p).size(), (size_t)ATA_MAX_PRD);
	EXPECT_EQ(host_warn_count, 1u);
}

TEST(BmdmaIo, ReadAndWriteRunThroughTheEngine)
{
	for (bool write : {false, true}) {
		sff_port p(&ata_bmdma_port_ops);
		ata_sff_model_disk(p.m, 0, 4096);
		// Sector 100 at 512 bytes each, matching the lba_low set below.
		u8 *media = p.m->dev[0].media + 100 * 512;
		for (unsigned i = 0; i < 8 * 512; i++)
			(write ? p.buf : media)[i] = (u8)(i * 13 + 1);
		// The pattern went only into the source side, the buffer for a write and the media for a
		// read, so the single comparison at the end proves the transfer in both directions.
		ata_qc *qc = p.qc(0, ATA_PROTO_DMA, write ? 0xca : 0xc8, 8 * 512, write);
		qc->tf.count = 8;
		qc->tf.lba_low = 100;
		ata_sff_qc_prep(qc);
		EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
		// The bit is named from the engine's side: it is set when the engine writes memory, which
		// is a disk read. Hence the negation.
		EXPECT_EQ(!!(p.m->bm_cmd & ATA_BMDMA_CMD_WRITE_MEM), !write) << "direction bit";
		EXPECT_EQ(p.m->bm_prd, (u32)p.ap->prd_dma);
		// A DMA command has no data phase for the host to serve, so issuing goes straight to
		// waiting for the final interrupt.
		EXPECT_EQ(p.ap->hsm_state, ST_LAST);
		EXPECT_EQ(p.run_irqs(), 1u);
		ASSERT_EQ(calls.completed.size(), 1u);
		EXPECT_EQ(qc->err_mask, 0u);
		EXPECT_FALSE(p.m->bm_cmd & ATA_BMDMA_CMD_START) << "engine not stopped";
		EXPECT_FALSE(p.m->bm_status & (ATA_BMDMA_ST_INTR | ATA_BMDMA_ST_ERR)) << "status not acknowledged";
		EXPECT_EQ(memcmp(p.buf, media, 8 * 512), 0);
	}
}

TEST(BmdmaIo, EngineErrorIsAHostBusError)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_sff_model_disk(p.m, 0, 4096);
	// The fault has to be set before issue, as the transfer starts there.
	p.m->dev[0].fault = ATA_SFF_MODEL_F_DMA_ERROR;
	ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
	qc->tf.count = 1;
	ata_sff_qc_prep(qc);
	ata_sff_qc_issue(qc);
	EXPECT_EQ(p.run_irqs(), 1u);
	// Equality, not a bit test: no device error may be reported alongside the host bus error.
	EXPECT_EQ(qc->err_mask, ATA_EMASK_HOST_BUS);
	EXPECT_TRUE(p.desc("BMDMA stat 0x6")); // interrupt + error
}

// The handler has to tell a lost interrupt from a broken engine. With the engine's error bit set,
// the timeout is replaced by a host bus error and the port is thawed once; without it the timeout
// stands and no thaw happens. The engine must be stopped in both cases.
TEST(BmdmaEh, TimedOutDmaWithEngineErrorBecomesHostBusError)
{
	for (bool engine_err : {true, false}) {
		sff_port p(&ata_bmdma_port_ops);
		ata_sff_model_disk(p.m, 0, 4096);
		ata_qc *qc = p.qc(0, ATA_PROTO_DMA, 0xc8, 512, false);
		qc->tf.count = 1;
		ata_sff_qc_prep(qc);
		ata_sff_qc_issue(qc);
		// No interrupt handler runs in this test, so the timeout is staged by hand: the engine bit
		// here, then the failed flag and error mask on the command.
		p.m->bm_status |= engine_err ? ATA_BMDMA_ST_ERR : 0;
		qc->flags |= ATA_QCF_FAILED;
		qc->err_mask = ATA_EMASK_TIMEOUT;
		ata_sff_error_handler(p.ap);
		EXPECT_EQ(qc->err_mask, engine_err ? ATA_EMASK_HOST_BUS : ATA_EMASK_TIMEOUT);
		EXPECT_EQ(calls.thaws, engine_err ? 1u : 0u);
		EXPECT_EQ(p.ap->hsm_state, ST_IDLE);
		EXPECT_FALSE(p.m->bm_cmd & ATA_BMDMA_CMD_START);
		EXPECT_EQ(calls.do_eh, 1u);
		EXPECT_EQ(calls.eh_softreset, ata_sff_softreset);
		EXPECT_EQ(calls.eh_hardreset, nullptr) << "no SCR access: no SATA hard reset";
	}
	// Without a control block soft reset is dropped too.
	sff_port p(&ata_sff_port_ops);
	// Soft reset works by toggling a bit in the device control register, so it cannot be offered
	// without one.
	p.ap->io_regs.ctl_reg = nullptr;
	ata_sff_error_handler(p.ap);
	EXPECT_EQ(calls.eh_softreset, nullptr);
}

TEST(BmdmaEh, DrainFifoEmptiesAStuckReadPhase)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 4096);
	ata_qc *qc = p.qc(0, ATA_PROTO_PIO, 0x20, 512, false);
	// The device will offer 2 * 512 = 1024 bytes although the command's buffer holds only 512. The
	// drained amount must follow the device, not the buffer.
	qc->tf.count = 2;
	ata_sff_qc_issue(qc);
	ata_sff_check_status(p.ap);
	ata_sff_drain_fifo(qc);
	EXPECT_TRUE(p.msg("drained 1024 bytes to clear DRQ."));
	EXPECT_FALSE(ata_sff_check_status(p.ap) & ATA_STAT_DRQ);
}

// The filter clears bits 7 to 19 of the mask when the port has no engine (0xffffffff becomes
// 0xfff0007f) and otherwise returns the mask unchanged.
TEST(BmdmaFilter, NoEngineNoDmaModes)
{
	sff_port with(&ata_bmdma_port_ops), without(&ata_bmdma_port_ops, false);
	EXPECT_EQ(ata_bmdma_mode_filter(&with.ap->link.device[0], 0xffffffffu), 0xffffffffu);
	EXPECT_EQ(ata_bmdma_mode_filter(&without.ap->link.device[0], 0xffffffffu), 0xfff0007fu);
}

// ---- resets and classification ----

TEST(SffReset, SoftResetClassifiesBothDevices)
{
	// Device 0's diagnostic code also speaks for device 1: 0x01 means both passed, while the top
	// bit in 0x81 reports a failure of device 1.
	struct {
		bool d0, d1, d1_atapi;
		u8 diag0;
		unsigned c0, c1;
	} cases[] = {
		{true, true, true, 0x01, ATA_CLASS_ATA, ATA_CLASS_ATAPI},
		{true, false, false, 0x01, ATA_CLASS_ATA, ATA_CLASS_NONE},
		{true, true, false, 0x81, ATA_CLASS_ATA, 99}, // device 1 failed: not classified
		{false, true, false, 0x01, ATA_CLASS_NONE, ATA_CLASS_ATA},
	};
	for (auto &c : cases) {
		sff_port p(&ata_sff_port_ops);
		if (c.d0)
			ata_sff_model_disk(p.m, 0, 64);
		if (c.d1)
			c.d1_atapi ? ata_sff_model_cdrom(p.m, 1, 64) : ata_sff_model_disk(p.m, 1, 64);
		p.m->dev[0].diag = c.diag0;
		p.m->bsy_reads = 3;
		// 99 marks an entry the reset did not write, which keeps "left alone" apart from
		// ATA_CLASS_NONE.
		unsigned classes[2] = {99, 99};
		EXPECT_EQ(ata_sff_softreset(&p.ap->link, classes, jiffies + 1000), 0);
		EXPECT_EQ(p.m->srsts, 1u);
		EXPECT_EQ(classes[0], c.c0);
		EXPECT_EQ(classes[1], c.c1);
	}
}

TEST(SffReset, EmptyChannelAndAbsentSignatures)
{
	sff_port p(&ata_sff_port_ops);
	unsigned classes[2] = {99, 99};
	// A floating bus: the ready wait says no device.
	EXPECT_EQ(ata_sff_softreset(&p.ap->link, classes, jiffies + 1000), 0);
	EXPECT_EQ(classes[0], ATA_CLASS_NONE);
	// The same empty channel gives a different result once the link has status registers: a
	// missing device is then an error, -ENODEV (19), instead of a successful reset with no
	// devices.
	calls.scr_valid = true;
	EXPECT_EQ(ata_sff_softreset(&p.ap->link, classes, jiffies + 1000), -ENODEV);
	EXPECT_TRUE(p.msg("SRST failed (errno=-19)"));

	// An ATA signature with a status of 0 is nobody.
	ata_sff_model_disk(p.m, 0, 64);
	p.m->dev[0].fault = ATA_SFF_MODEL_F_STATUS;
	p.m->dev[0].forced_status = 0;
	EXPECT_EQ(ata_sff_dev_classify(&p.ap->link.device[0], 1, nullptr), (unsigned)ATA_CLASS_NONE);
	// A failed diagnostic with an unknown signature counts as ATA when present.
	p.m->dev[0].fault = 0;
	p.m->dev[0].error = 0;
	// With 0x33 in the middle byte the signature matches neither the ATA nor the ATAPI pair, so
	// the fixture's classifier returns ATA_CLASS_UNKNOWN.
	p.m->dev[0].tf.lbam = 0x33;
	// Starting at 0xff shows that the error register's 0 was really stored through the pointer.
	u8 err = 0xff;
	EXPECT_EQ(ata_sff_dev_classify(&p.ap->link.device[0], 1, &err), (unsigned)ATA_CLASS_ATA);
	EXPECT_EQ(err, 0);
	EXPECT_TRUE(p.ap->link.device[0].horkage & ATA_DEVQUIRK_DIAGNOSTIC);
	// The same registers with the present argument at 0 give no device, so the guess of ATA
	// depends on the caller's presence check.
	EXPECT_EQ(ata_sff_dev_classify(&p.ap->link.device[0], 0, nullptr), (unsigned)ATA_CLASS_NONE);
}

TEST(SffReset, OldStyleBusResetDisablesAnEmptyPort)
{
	sff_port p(&ata_sff_port_ops);
	p.ap->flags |= ATA_PCAP_SRST;
	// This changes the port's own copy of the operations table, so the shared ata_sff_port_ops and
	// port q below are unaffected.
	p.ap->ops->eh_run = nullptr;
	ata_bus_reset(p.ap);
	EXPECT_EQ(calls.disables, 1u);
	EXPECT_TRUE(p.msg("disabling port"));

	// Building q clears the global record, which is why the disable count is expected to be 0
	// again although p was disabled.
	sff_port q(&ata_sff_port_ops);
	q.ap->flags |= ATA_PCAP_SRST;
	ata_sff_model_disk(q.m, 0, 64);
	ata_bus_reset(q.ap);
	EXPECT_EQ(calls.disables, 0u);
	EXPECT_EQ(q.ap->link.device[0].class_, (unsigned)ATA_CLASS_ATA);
	EXPECT_EQ(q.ap->link.device[1].class_, (unsigned)ATA_CLASS_NONE);
	// The control register must end at the port's normal value; a reset bit left set would hold
	// the devices in reset.
	EXPECT_EQ(q.m->ctl, q.ap->ctl);
}

// A device that stays busy must not fail the prereset: it returns 0 and instead requests a hard
// reset through the link's EH action. The -16 in the message is -EBUSY, the fixture's result when
// its polling rounds run out.
TEST(SffReset, PrepareForcesHardResetWhenNotReady)
{
	sff_port p(&ata_sff_port_ops);
	ata_sff_model_disk(p.m, 0, 64);
	p.m->dev[0].hung = true;
	p.m->dev[0].status = ATA_STAT_BSY;
	EXPECT_EQ(ata_sff_prereset(&p.ap->link, jiffies + 100), 0);
	EXPECT_TRUE(p.ap->link.eh_state.i.action & ATA_EHACT_HARDRESET);
	EXPECT_TRUE(p.msg("device not ready (errno=-16), forcing hardreset"));
}

} // namespace

namespace {

// A packet command needs its CDB delivered before data can move. Issue therefore stops in ST_FIRST
// with the engine idle, the queued work sends the CDB and starts the engine, and one interrupt
// completes the command.
TEST(BmdmaIo, AtapiDmaStartsTheEngineAfterTheCdb)
{
	sff_port p(&ata_bmdma_port_ops);
	ata_sff_model_cdrom(p.m, 0, 64);
	// The fixture sets up each device as ATA, so the class must be changed before the command is
	// built.
	p.ap->link.device[0].class_ = ATA_CLASS_ATAPI;
	for (unsigned i = 0; i < 2048; i++)
		p.m->dev[0].media[3 * 2048 + i] = (u8)(i ^ 0x5a);
	ata_qc *qc = p.qc(0, ATAPI_PROTO_DMA, 0xa0, 2048, false);
	qc->tf.feature = ATAPI_FEAT_DMA;
	// A READ(10): bytes 2 to 5 give block 3 and bytes 7 and 8 give a length of 1, which is the
	// 2048 bytes at offset 3 * 2048 filled above.
	u8 cdb[12] = {0x28, 0, 0, 0, 0, 3, 0, 0, 1};
	memcpy(qc->cdb, cdb, 12);
	qc->sect_size = 2048;
	ata_sff_qc_prep(qc);
	EXPECT_EQ(ata_sff_qc_issue(qc), 0u);
	EXPECT_EQ(p.ap->hsm_state, ST_FIRST);
	EXPECT_FALSE(p.m->bm_cmd & ATA_BMDMA_CMD_START) << "engine started before the CDB";
	EXPECT_EQ(p.run_work(), 1u);
	EXPECT_EQ(p.ap->hsm_state, ST_LAST);
	EXPECT_EQ(p.run_irqs(), 1u);
	ASSERT_EQ(calls.completed.size(), 1u);
	EXPECT_EQ(qc->err_mask, 0u);
	EXPECT_EQ(memcmp(p.buf, p.m->dev[0].media + 3 * 2048, 2048), 0);
	EXPECT_EQ(host_warn_count, 0u);
}

} // namespace
