/*
 * Builds a simulated port, SCSI host and disk for each test and drives commands through the SCSI
 * entry point. A test calls send(), which prepares the CDB and buffer and goes through queue(); a
 * command that reaches the port is parked in ats_submitted. The test may then inspect or alter it
 * before complete() stages the result registers and finishes it. The base setup must run before a
 * test changes device state, because it ends by writing a default disk.
 */
#include "ata_scsi_fixture.h"
#include <cstdlib>
#include <cstring>


namespace {
// The done callback receives only the command, so the fixture it should count for is kept here.
ata_scsi_test *running_test;
void test_done(struct scsi_cmd *) { running_test->done_calls++; }
} // namespace

void ata_scsi_test::SetUp()
{
	running_test = this;
	fake_pages_setup();
	// Order 5 is 32 pages, or 128 KiB with 4 KiB pages, exactly 256 * 512. Longer transfers would
	// overrun it, since assign() does not check the length.
	data_pages = alloc_pages(GFP_KERNEL, 5); // READ(6) of 256 blocks
	ASSERT_NE(data_pages, nullptr);
	data.p = (u8 *)page_address(data_pages);
	ats_submitted = nullptr;
	fake_printk_clear();
	ata_fua = 0;
	ata_allow_tpm = 0;
	ata_atapi_passthru16 = 1;
	ap = (struct ata_port *)calloc(1, sizeof(*ap));
	ops.qc_send = ats_qc_send;
	ops.qc_read_result = ats_qc_read_result;
	ap->ops = &ops;
	ap->log_id = 3;
	ap->link.ap = ap;
	ap->link.active_tag = ATA_POISONED_TAG;
	dev = &ap->link.device[0];
	for (int i = 0; i < 2; i++) {
		ap->link.device[i].link = &ap->link;
		ap->link.device[i].devno = i;
	}
	static spinlock_t host_lock = __SPIN_LOCK_UNLOCKED(host_lock);
	static spinlock_t port_lock = __SPIN_LOCK_UNLOCKED(port_lock);
	ap->lock = &port_lock;
	// The extra pointer's worth of memory is the host's private area, which holds the port.
	shost = (struct scsi_host *)calloc(1, sizeof(*shost) + sizeof(void *));
	shost->host_lock = &host_lock;
	*(struct ata_port **)shost_priv(shost) = ap;
	sdev.host = shost;
	cmd.device = &sdev;
	cmd.cdb = cdb;
	cmd.sense = sense;
	make_disk(1000000);
}

void ata_scsi_test::TearDown()
{
	__free_pages(data_pages, 5);
	free(shost);
	free(ap);
	free(&sdev);
}

void ata_scsi_test::set_string(unsigned int word, unsigned int len, const char *s)
{
	size_t n = strlen(s);
	for (unsigned int i = 0; i < len; i += 2) {
		// IDENTIFY strings keep the first character of each pair in the high byte, so "SN" is
		// 0x534E; short strings are padded with spaces.
		u8 hi = i < n ? s[i] : ' ', lo = i + 1 < n ? s[i + 1] : ' ';
		dev->id[word + i / 2] = hi << 8 | lo;
	}
}

void ata_scsi_test::make_disk(u64 n)
{
	memset(dev->id, 0, sizeof(dev->id));
	dev->class_ = ATA_CLASS_ATA;
	dev->cdb_len = 16;
	dev->flags = ATA_DEVF_LBA | ATA_DEVF_LBA48 | ATA_DEVF_FLUSH_EXT;
	dev->n_sectors = n;
	dev->dma_mode = 0x46; // UDMA/6
	dev->multi_count = 16;
	set_string(ATA_ID_SERNO, 20, "SN0123456789");
	set_string(ATA_ID_FW_REV, 8, "FW1.00");
	set_string(ATA_ID_PROD, 40, "ORVANE TEST DISK MODEL 2000");
	dev->id[ATA_ID_COMMAND_SET_2] = 0x4000 | (1u << 13) | (1u << 12) | (1u << 10);
	dev->id[ATA_ID_CSF_DEFAULT] = 0x4000;
	dev->id[ATA_ID_CFS_ENABLE_1] = (1u << 5) | (1u << 6);
	dev->id[ATA_ID_MAJOR_VER] = 0x01F0; // ATA-4..8
}

int ata_scsi_test::send(std::initializer_list<u8> bytes, unsigned int len, int dir, int cdb_len)
{
	memset(cdb, 0, sizeof(cdb));
	memset(sense, 0, sizeof(sense));
	std::copy(bytes.begin(), bytes.end(), cdb);
	cmd.cdb_length = cdb_len >= 0 ? cdb_len : bytes.size();
	cmd.direction = (enum scsi_data_direction)dir;
	// A preset of -1 tells a result that was never written from a successful 0.
	cmd.result = -1;
	data.assign(len ? len : 1, 0xEE);
	if (len) {
		sg_init_one(&sg, data.data(), len);
		cmd.data.sg_table.sgl = &sg;
		cmd.data.sg_table.nents = 1;
	} else {
		cmd.data.sg_table.sgl = nullptr;
		cmd.data.sg_table.nents = 0;
	}
	cmd.data.length = len;
	done_calls = 0;
	ats_submitted = nullptr;
	return queue();
}

int ata_scsi_test::queue()
{
	u32 flags;
	spin_lock_irqsave(shost->host_lock, flags);
	int rc = ata_scsi_queuecmd(&cmd, test_done);
	spin_unlock_irqrestore(shost->host_lock, flags);
	return rc;
}

void ata_scsi_test::complete(unsigned int err_mask, u8 status, u8 error)
{
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_qc *qc = ats_submitted;
	// Cleared before completion, because finishing a command may submit another one that the test
	// then looks for here.
	ats_submitted = nullptr;
	qc->err_mask = err_mask;
	// The result starts as a copy of the command's registers, so a test sets a reported address by
	// editing qc->tf first.
	ats_result = qc->tf;
	ats_result.command = status;
	ats_result.feature = error;
	if (!ops.eh_run || !err_mask) {
		ata_qc_complete(qc);
		return;
	}
	// What error handling hands back once it is done with the command.
	qc->result_taskfile.flags = qc->tf.flags;
	ats_qc_read_result(qc);
	ata_qc_finish(qc);
}
