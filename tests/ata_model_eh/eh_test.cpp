// Error handling of the whole library over the SFF channel model: what
// the autopsy makes of each kind of failure, the reset ladder, identity
// checks after a reset, speed-down, packet-command sense, the SCSI side of
// failed commands and the old-style time-out hook.
#include <gtest/gtest.h>
#include <cstring>
#include "eh_env.h"
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/jiffies.h>

namespace {

struct disk_host {
	amh_host h;
	explicit disk_host(const amh_opts &o = amh_opts()) : h(o)
	{
		EXPECT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
		for (unsigned i = 0; i < 8192 * 512; i++)
			h.m->dev[0].media[i] = pattern(i);
		EXPECT_EQ(h.start(), 0);
		amh_log_clear();
	}
	static u8 pattern(u64 off) { return (u8)(off / 512 + off); }
	bool sector_ok(const u8 *buf, u32 lba)
	{
		for (unsigned i = 0; i < 512; i++)
			if (buf[i] != pattern((u64)lba * 512 + i))
				return false;
		return true;
	}
};

void fail_read(ata_sff_model *m, u8 error)
{
	m->dev[0].fault = ATA_SFF_MODEL_F_FAIL_CMD;
	m->dev[0].fail_cmd = 0xc8; // READ DMA
	m->dev[0].fail_error = error;
}

struct fault_case {
	const char *name;
	std::function<void(ata_sff_model *)> arm;
	bool flush; // SYNCHRONIZE CACHE instead of a one-sector READ
	const char *emask; // the report's error mask and its words
	unsigned action; // the exception line's actions
	bool frozen;
	u8 key, asc, ascq; // the sense the SCSI command ends with
};

// One failure of each kind, once: the autopsy's verdict, the recovery it
// chooses, the sense the command ends with, and a device that works after.
TEST(ModelEh, AutopsyClassifiesEachKindOfFailure)
{
	const fault_case cases[] = {
		{"device error", [](ata_sff_model *m) { fail_read(m, 0x04); }, false, "Emask 0x1 (device error)",
		 0x0, false, 0x0b, 0x00, 0x00},
		{"media error", [](ata_sff_model *m) { fail_read(m, 0x40); }, false, "Emask 0x9 (media error)", 0x0,
		 false, 0x03, 0x11, 0x04},
		{"interface CRC", [](ata_sff_model *m) { fail_read(m, 0x84); }, false, "Emask 0x10 (ATA bus error)",
		 0x6, false, 0x0b, 0x47, 0x00},
		{"engine error", [](ata_sff_model *m) { m->dev[0].fault = ATA_SFF_MODEL_F_DMA_ERROR; }, false,
		 "Emask 0x20 (host bus error)", 0x0, false, 0x0b, 0x00, 0x00},
		{"DRQ after a non-data command", [](ata_sff_model *m) { m->dev[0].fault = ATA_SFF_MODEL_F_DRQ_NODATA; },
		 true, "Emask 0x2 (HSM violation)", 0x6, true, 0x0b, 0x47, 0x00},
		{"busy for good", [](ata_sff_model *m) { m->dev[0].fault = ATA_SFF_MODEL_F_BSY_STUCK; }, false,
		 "Emask 0x4 (timeout)", 0x6, true, 0x0b, 0x00, 0x00},
	};
	for (const fault_case &c : cases) {
		SCOPED_TRACE(c.name);
		disk_host d;
		c.arm(d.h.m);
		if (d.h.m->dev[0].fault & ATA_SFF_MODEL_F_BSY_STUCK)
			eh_later(5000, [m = d.h.m] { m->dev[0].fault = 0; }); // the reset then finds it well
		else
			eh_clear_fault_on_irq(d.h.m);
		u8 buf[512];
		amh_result r = c.flush ? d.h.exec(0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}) : eh_read(d.h, 1, 1, buf);
		ASSERT_TRUE(d.h.settle());
		std::string log = amh_log();
		EXPECT_EQ(r.result, (DRV_SENSE << 24) | SAM_STAT_CHECK_CONDITION);
		EXPECT_EQ(r.key(), c.key);
		EXPECT_EQ(r.asc(), c.asc);
		EXPECT_EQ(r.ascq(), c.ascq);
		char line[96];
		snprintf(line, sizeof(line), "ata%u.00: exception Emask 0x0 SAct 0x0 SErr 0x0 action 0x%x%s\n",
			 d.h.ap->log_id, c.action, c.frozen ? " frozen" : "");
		EXPECT_NE(log.find(line), std::string::npos) << log;
		EXPECT_NE(log.find(c.emask), std::string::npos) << log;
		EXPECT_EQ(eh_count(log, "resetting link"), c.action ? 1u : 0u) << log;
		EXPECT_NE(log.find("EH complete"), std::string::npos);
		EXPECT_EQ(log.find("disabled"), std::string::npos) << log;
		// The same device, still in its DMA mode, reads again.
		ASSERT_NE(d.h.adev(0), nullptr);
		EXPECT_EQ(d.h.adev(0)->xfer_mode, 0x45);
		memset(buf, 0, sizeof(buf));
		EXPECT_EQ(eh_read(d.h, 2, 1, buf).result, 0);
		EXPECT_TRUE(d.sector_ok(buf, 2));
	}
}

// A command the recovery may repeat goes back to the mid-layer, which
// sends it again while it has retries: a timeout cured by the reset ends
// with the data, a lasting media error with its sense after every retry.
TEST(ModelEh, FailedCommandsAreRetriedThroughTheMidLayer)
{
	{
		disk_host d;
		d.h.m->dev[0].fault = ATA_SFF_MODEL_F_BSY_STUCK;
		eh_later(5000, [m = d.h.m] { m->dev[0].fault = 0; });
		u8 buf[512] = {};
		amh_result r = eh_read(d.h, 3, 1, buf, 2);
		EXPECT_EQ(r.result, 0);
		EXPECT_TRUE(d.sector_ok(buf, 3));
		EXPECT_EQ(d.h.count(0, 0xc8), 2u);
		EXPECT_EQ(eh_count(amh_log(), "Emask 0x4 (timeout)"), 1u);
	}
	{
		disk_host d;
		fail_read(d.h.m, 0x40);
		u8 buf[512];
		amh_result r = eh_read(d.h, 3, 1, buf, 2);
		EXPECT_EQ(r.key(), 0x03);
		EXPECT_EQ(r.asc(), 0x11);
		EXPECT_EQ(d.h.count(0, 0xc8), 3u);
		std::string log = amh_log();
		EXPECT_EQ(eh_count(log, "Emask 0x9 (media error)"), 3u);
		EXPECT_EQ(eh_count(log, "resetting link"), 0u) << "a media error needs no reset";
		EXPECT_NE(d.h.adev(0), nullptr);
	}
	{
		// A write the device fails once is repeated and lands.
		disk_host d;
		d.h.m->dev[0].fault = ATA_SFF_MODEL_F_FAIL_CMD;
		d.h.m->dev[0].fail_cmd = 0xca; // WRITE DMA
		d.h.m->dev[0].fail_error = 0x84;
		eh_clear_fault_on_irq(d.h.m);
		u8 buf[1024];
		memset(buf, 0x3c, sizeof(buf));
		EXPECT_EQ(eh_write(d.h, 7, 2, buf, 1).result, 0);
		EXPECT_EQ(d.h.count(0, 0xca), 2u);
		for (unsigned i = 0; i < sizeof(buf); i++)
			ASSERT_EQ(d.h.m->dev[0].media[7 * 512 + i], 0x3c);
		EXPECT_TRUE(d.h.m->dev[0].media[9 * 512] == disk_host::pattern(9 * 512));
	}
}

// A device that never drops BSY: the command times out, the pre-reset
// waits it out, every soft reset of the ladder fails (deadlines 10, 10, 35
// and 5 s), recovery gives up and the device is disabled; its SCSI twin
// fails commands at once from then on.
TEST(ModelEh, ADeviceThatStaysBusyIsDisabledAfterTheLadder)
{
	disk_host d;
	d.h.m->dev[0].fault = ATA_SFF_MODEL_F_BSY_STUCK;
	struct scsi_device *sd = d.h.sdev(0);
	u8 buf[512];
	u64 t0 = jiffies_64;
	unsigned srsts = d.h.m->srsts;
	amh_result r = eh_read(d.h, 3, 1, buf, 2);
	u64 took = jiffies_64 - t0;
	ASSERT_TRUE(d.h.settle());
	std::string log = amh_log();
	EXPECT_EQ(r.result, HOST_BAD_TARGET << 16);
	EXPECT_EQ(d.h.m->srsts - srsts, 4u);
	EXPECT_EQ(eh_count(log, "soft resetting link"), 4u);
	EXPECT_EQ(eh_count(log, "SRST failed (errno=-16)"), 4u);
	EXPECT_NE(log.find("device not ready (errno=-16), forcing hardreset"), std::string::npos);
	EXPECT_NE(log.find("reset failed, giving up"), std::string::npos);
	EXPECT_NE(log.find("ata" + std::to_string(d.h.ap->log_id) + ".00: disabled"), std::string::npos);
	// 30 s command timeout, 10 s pre-reset wait, 60 s of reset attempts.
	EXPECT_GE(took, 100u * HZ);
	EXPECT_LT(took, 102u * HZ);
	EXPECT_EQ(d.h.adev(0), nullptr);
	EXPECT_EQ(d.h.ap->link.device[0].class_, ATA_CLASS_ATA_UNSUP);
	// Not another try at the device: the SCSI side turns commands away.
	EXPECT_EQ(d.h.ap->link.device[0].sdev, sd);
	unsigned cmds = d.h.m->dev[0].commands;
	r = {};
	struct request *req = blk_get_request(sd->queue, 0, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	u8 tur[6] = {};
	req->cmd_len = 6;
	memcpy(req->cmd, tur, 6);
	req->cmd_type = REQ_TYPE_BLOCK_PC;
	req->timeout = 30 * HZ;
	blk_execute_rq(req->q, nullptr, req, 0);
	EXPECT_EQ(req->errors, HOST_BAD_TARGET << 16);
	blk_put_request(req);
	EXPECT_EQ(d.h.m->dev[0].commands, cmds);
}

// After a reset the device is identified again: the same disk keeps its
// SCSI device; one that answers with another serial number fails
// revalidation, is disabled and detached, and the disk found in its place
// is attached as a new SCSI device.
TEST(ModelEh, RevalidationKeepsTheSameDiskAndReplacesAnother)
{
	disk_host d;
	struct scsi_device *sd = d.h.sdev(0);
	d.h.reset_port();
	std::string log = amh_log();
	EXPECT_EQ(d.h.sdev(0), sd);
	EXPECT_EQ(log.find("mismatch"), std::string::npos) << log;
	EXPECT_EQ(log.find("disabled"), std::string::npos) << log;
	EXPECT_EQ(log.find("Direct-Access"), std::string::npos) << log;

	amh_log_clear();
	ata_sff_model_id_string(d.h.m->dev[0].id, 10, 10, "NEWSERIAL");
	d.h.reset_port();
	ASSERT_TRUE(d.h.settle());
	log = amh_log();
	EXPECT_NE(log.find("serial number mismatch 'ORV0000000001' != 'NEWSERIAL'"), std::string::npos) << log;
	EXPECT_NE(log.find("revalidation failed (errno=-19)"), std::string::npos);
	EXPECT_NE(log.find(".00: disabled"), std::string::npos);
	EXPECT_EQ(eh_count(log, "Direct-Access     ATA      ORVANE SFF DISK"), 1u) << log;
	ASSERT_NE(d.h.adev(0), nullptr);
	ASSERT_NE(d.h.sdev(0), nullptr);
	EXPECT_NE(d.h.sdev(0), sd);
	EXPECT_EQ(d.h.sdev(0)->state, SDS_RUNNING);
	char serial[21];
	ata_id_c_string(d.h.adev(0)->id, (unsigned char *)serial, ATA_ID_SERNO, sizeof(serial));
	EXPECT_STREQ(serial, "NEWSERIAL");
	u8 buf[512];
	EXPECT_EQ(eh_read(d.h, 5, 1, buf).result, 0);
	EXPECT_TRUE(d.sector_ok(buf, 5));
}

// Transfer errors on a DMA disk (PATA, 80-wire) lower its mode in steps,
// each proven by a good transfer before the next errors: four within ten
// minutes take one UDMA step, four more limit it to the 40-wire modes,
// then seven more within five minutes fall back to PIO. Errors older than
// ten minutes do not count; errors right after a change, before anything
// moved in the new mode, step down at once.
TEST(ModelEh, RepeatedTransferErrorsLowerTheMode)
{
	auto bad_read = [](disk_host &d, bool prove_first) {
		u8 buf[512];
		if (prove_first) {
			EXPECT_EQ(eh_read(d.h, 1, 1, buf).result, 0);
		}
		fail_read(d.h.m, 0x84);
		eh_clear_fault_on_irq(d.h.m);
		eh_read(d.h, 1, 1, buf);
		EXPECT_TRUE(d.h.settle());
		return d.h.adev(0) ? d.h.adev(0)->xfer_mode : 0;
	};
	{
		disk_host d;
		struct step {
			unsigned errors;
			u8 mode;
			const char *msg;
		} const steps[] = {
			{4, 0x44, "limiting speed to UDMA/66:PIO4"},
			{4, 0x42, "limiting speed to UDMA/33:PIO4"},
			{7, 0x0c, "limiting speed to PIO4"},
		};
		u8 mode = 0x45;
		for (const step &st : steps) {
			SCOPED_TRACE(st.msg);
			amh_log_clear();
			for (unsigned e = 1; e < st.errors; e++)
				ASSERT_EQ(bad_read(d, true), mode) << "error " << e;
			mode = bad_read(d, true);
			EXPECT_EQ(mode, st.mode);
			EXPECT_EQ(d.h.m->dev[0].xfer_mode, st.mode) << "the device was told";
			EXPECT_EQ(eh_count(amh_log(), "limiting speed to"), 1u);
			EXPECT_NE(amh_log().find(st.msg), std::string::npos) << amh_log();
		}
		u8 buf[512];
		EXPECT_EQ(eh_read(d.h, 4, 1, buf).result, 0);
		EXPECT_TRUE(d.sector_ok(buf, 4));
	}
	{
		disk_host d;
		for (int e = 0; e < 3; e++)
			bad_read(d, true);
		for (unsigned t = 0; t < 11 * 60 * HZ; t++)
			amh_step();
		EXPECT_EQ(bad_read(d, true), 0x45) << "the old errors are out of the window";
		for (int e = 0; e < 2; e++)
			bad_read(d, true);
		EXPECT_EQ(bad_read(d, true), 0x44);
		// Unproven mode: the second error straight after the change steps down.
		EXPECT_EQ(bad_read(d, false), 0x44);
		EXPECT_EQ(bad_read(d, false), 0x42);
	}
}

// On a port without an error handler the SCSI time-out hook marks the
// active command as EH's. While an internal command runs in a timed-out
// command's place, that is the internal command, which no SCSI command
// owns: it must still complete when the device answers, not be held as
// EH's until its own time-out and then freed while still active.
TEST(ModelEh, TimeOutHookLeavesAnInternalCommandAlone)
{
	disk_host d;
	struct ata_port *ap = d.h.ap;
	struct ata_port_ops *ops = ap->ops;
	struct ata_port_ops old_style = *ops;
	old_style.eh_run = nullptr;
	ap->ops = &old_style;

	struct scsi_cmd cmd = {};
	cmd.device = d.h.sdev(0);
	int verdict = -1;
	d.h.m->bsy_reads = 50; // busy for 50 ticks: the SCSI timer fires meanwhile
	eh_later(5, [&] { verdict = ata_scsi_cmd_timed_out(&cmd); });
	u64 t0 = jiffies_64;
	unsigned err_mask = ata_dev_setfeature(&ap->link.device[0], 0x03, 0x45);
	u64 took = jiffies_64 - t0;
	d.h.m->bsy_reads = 1;
	ap->ops = ops;

	EXPECT_EQ(verdict, 1) << "no command of this SCSI command is active";
	EXPECT_EQ(err_mask, 0u);
	EXPECT_LT(took, 1000u);
	EXPECT_EQ(ap->qc_slots[0].flags, 0u);
	EXPECT_EQ(ap->qc_active, 0u);
	EXPECT_EQ(ap->link.active_tag, ATA_POISONED_TAG);
	u8 buf[512];
	EXPECT_EQ(eh_read(d.h, 6, 1, buf).result, 0);
	EXPECT_TRUE(d.sector_ok(buf, 6));
}

// A packet command the drive fails with CHECK CONDITION: the autopsy
// fetches the sense with REQUEST SENSE and the command is completed with
// it, not retried, and without a reset.
TEST(ModelEh, AtapiCheckConditionEndsWithTheDrivesSense)
{
	amh_host h;
	ASSERT_EQ(ata_sff_model_cdrom(h.m, 0, 64), 0);
	ASSERT_EQ(h.start(), 0);
	ASSERT_NE(h.sdev(0), nullptr);
	amh_log_clear();
	unsigned packets = h.count(0, 0xa0);
	int eh_runs = h.eh_runs;
	u8 cdb[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0}; // past the end of the medium
	u8 buf[2048];
	amh_result r = h.exec(0, cdb, 10, DIR_FROM_DEVICE, buf, sizeof(buf), 30 * HZ, 3);
	ASSERT_TRUE(h.settle());
	std::string log = amh_log();
	EXPECT_EQ(r.result, (DRV_SENSE << 24) | SAM_STAT_CHECK_CONDITION);
	EXPECT_EQ(r.key(), 0x05);
	EXPECT_EQ(r.asc(), 0x21);
	EXPECT_EQ(h.count(0, 0xa0) - packets, 2u) << "the READ and one REQUEST SENSE";
	EXPECT_EQ(h.eh_runs - eh_runs, 1);
	EXPECT_EQ(eh_count(log, "resetting link"), 0u) << log;
	EXPECT_NE(h.adev(0), nullptr);
}

} // namespace
