// SCSI commands translated into ATA commands, and the results back.
#include "ata_scsi_fixture.h"
#include <cstring>

namespace {

using xlat = ata_scsi_test;

TEST_F(xlat, read_write_forms)
{
	// READ(6) and WRITE(6) have a 21-bit address, so the top three bits of byte 1 are dropped:
	// 0xE1 counts as 0x01 and the block is still 0x10203. In the longer forms bit 3 of byte 1 asks
	// for FUA.
	struct {
		std::vector<u8> cdb;
		u64 block;
		u32 count;
		unsigned int tf_flags;
	} rows[] = {
		{{0x08, 0x01, 0x02, 0x03, 0x00, 0}, 0x10203, 256, 0}, // READ(6): 0 is 256
		{{0x0A, 0xE1, 0x02, 0x03, 0x04, 0}, 0x10203, 4, ATA_TFF_WRITE},
		{{0x28, 0x08, 0, 0x01, 0x02, 0x03, 0, 0, 0x08, 0}, 0x10203, 8, ATA_TFF_FUA},
		{{0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 9, 1, ATA_TFF_WRITE},
		{{0x88, 0, 0, 0, 0, 0, 0, 0x0E, 0x00, 0x00, 0, 0, 0, 2, 0, 0}, 0xE0000, 2, 0},
		{{0x8A, 0x08, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0}, 5, 3, ATA_TFF_WRITE | ATA_TFF_FUA},
	};
	dev->flags |= ATA_DEVF_NCQ; // the one form that carries FUA at any address
	for (auto &r : rows) {
		int dir = (r.tf_flags & ATA_TFF_WRITE) ? DIR_TO_DEVICE : DIR_FROM_DEVICE;
		// This call only sets up the buffer and direction; its zero-length CDB is turned away
		// before reaching the port. The row's CDB is then copied in and queued for real.
		EXPECT_EQ(send({}, r.count * 512, dir, 0), 0);
		std::copy(r.cdb.begin(), r.cdb.end(), cdb);
		cmd.cdb_length = r.cdb.size();
		EXPECT_EQ(queue(), 0);
		ASSERT_NE(ats_submitted, nullptr) << std::hex << (int)r.cdb[0];
		struct ata_taskfile *tf = &ats_submitted->tf;
		EXPECT_EQ(ata_taskfile_block(tf, dev), r.block);
		EXPECT_EQ(tf->protocol, ATA_PROTO_NCQ);
		// For NCQ the count sits in the feature pair, so 256 blocks are feature_hi 1 and feature
		// 0.
		EXPECT_EQ((u32)(tf->feature | tf->feature_hi << 8), r.count);
		EXPECT_EQ(ats_submitted->tf.flags & (ATA_TFF_WRITE | ATA_TFF_FUA), r.tf_flags);
		EXPECT_TRUE(ats_submitted->flags & ATA_QCF_IO);
		EXPECT_EQ(ats_submitted->total_bytes, r.count * 512);
		EXPECT_EQ(ats_submitted->dma_dir, dir);
		complete(0, ATA_STAT_DRDY, 0);
		EXPECT_EQ(cmd.result, 0);
		// qc_taken has one bit per tag in use; a bit left set here would be a leaked command.
		EXPECT_EQ(dev->link->ap->qc_taken, 0ul) << "freed after completion";
	}
}

// A zero count means no blocks in these forms, unlike READ(6), where it means 256. They succeed
// without a taskfile even though a buffer is attached.
TEST_F(xlat, zero_length_10_and_16_byte_forms_finish_at_once)
{
	send({0x28, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 512, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(done_calls, 1);
	EXPECT_EQ(ats_submitted, nullptr);
	send({0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 512, DIR_TO_DEVICE);
	EXPECT_EQ(cmd.result, 0);
	EXPECT_EQ(ats_submitted, nullptr);
	EXPECT_EQ(ap->qc_taken, 0ul);
}

TEST_F(xlat, read_write_refusals)
{
	// The address is 2^56 - 1, which no taskfile can hold.
	send({0x88, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0}, 1024, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0x08000002);
	EXPECT_EQ(asc(), 0x21) << "beyond 48-bit addressing";
	// Eight blocks need 4096 bytes, and the buffer has 1024.
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 1024, DIR_FROM_DEVICE);
	EXPECT_EQ(asc(), 0x24) << "more blocks than the buffer holds";
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 512, DIR_FROM_DEVICE);
	EXPECT_EQ(asc(), 0x24) << "READ(10) cut short";
	send({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 512, DIR_FROM_DEVICE);
	EXPECT_EQ(asc(), 0x20) << "READ(12) is not translated";
	EXPECT_EQ(done_calls, 1);
	// Refusal comes after a tag may have been taken, so the tag must be given back as well.
	EXPECT_EQ(ap->qc_taken, 0ul);
	EXPECT_EQ(ats_submitted, nullptr);
}

TEST_F(xlat, verify)
{
	dev->n_sectors = 1000;
	// 0x03E7 is 999, the last block of 1000. The start and the end of the range are both checked:
	// 999 with a count of 2 would end at 1001 and is refused below.
	send({0x2F, 0, 0, 0, 0x03, 0xE7, 0, 0, 1, 0}); // the last block
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_taskfile *tf = &ats_submitted->tf;
	EXPECT_EQ(tf->command, ATA_CMD_VERIFY);
	EXPECT_EQ(tf->protocol, ATA_PROTO_NODATA);
	EXPECT_EQ(tf->flags & (ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_LBA), ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_LBA);
	EXPECT_EQ(tf->count, 1);
	EXPECT_EQ(tf->lba_mid << 8 | tf->lba_low, 999);
	EXPECT_EQ(tf->device, 0xE0);
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(cmd.result, 0);

	send({0x2F, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0});
	EXPECT_EQ(asc(), 0x21) << "one past the end";
	send({0x2F, 0, 0, 0, 0x03, 0xE7, 0, 0, 2, 0});
	EXPECT_EQ(asc(), 0x21) << "runs past the end";
	send({0x2F, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, DIR_NONE, 11);
	EXPECT_EQ(asc(), 0x24) << "VERIFY(10) of 11 bytes";

	// A range ending at 0x0FFFFFFF needs the 48-bit command.
	dev->n_sectors = 1ull << 30;
	send({0x8F, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0});
	ASSERT_NE(ats_submitted, nullptr);
	tf = &ats_submitted->tf;
	EXPECT_EQ(tf->command, ATA_CMD_VERIFY_EXT);
	EXPECT_TRUE(tf->flags & ATA_TFF_LBA48);
	// In the 48-bit form bits 31:24 go to lba_low_hi instead of the low nibble of device.
	EXPECT_EQ(tf->lba_low_hi, 0x0F);
	EXPECT_EQ(tf->lba_high, 0xFF);
	EXPECT_EQ(tf->lba_low, 0xFE);
	complete(0, ATA_STAT_DRDY, 0);
	// The disk is still large enough for the same range; only the missing 48-bit command makes it
	// unreachable.
	dev->flags &= ~ATA_DEVF_LBA48;
	send({0x8F, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0});
	EXPECT_EQ(asc(), 0x21) << "no 48-bit addressing";
}

TEST_F(xlat, verify_by_geometry)
{
	dev->flags = 0;
	dev->n_sectors = 16 * 63 * 100;
	dev->heads = 16;
	dev->sectors = 63;
	// A zero count completes without a command.
	send({0x2F, 0, 0, 0, 0x03, 0xF0, 0, 0, 0, 0}); // 1008 = track 16: cylinder 1, head 0
	EXPECT_EQ(cmd.result, 0) << "count 0";
	// 1070 / 63 is track 16 with remainder 62, so sector 63; track 16 with 16 heads is cylinder 1,
	// head 0. Only the start is converted, so the count of 3 is passed on although the range
	// crosses into the next track.
	send({0x2F, 0, 0, 0, 0x04, 0x2E, 0, 0, 3, 0}); // 1070 = track 16, sector 63
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_taskfile *tf = &ats_submitted->tf;
	EXPECT_EQ(tf->lba_low, 63);
	EXPECT_EQ(tf->lba_mid, 1);
	EXPECT_EQ(tf->lba_high, 0);
	EXPECT_EQ(tf->device & 0x0F, 0);
	EXPECT_EQ(tf->count, 3);
	EXPECT_FALSE(tf->flags & ATA_TFF_LBA);
	complete(0, ATA_STAT_DRDY, 0);
	dev->heads = 0;
	send({0x2F, 0, 0, 0, 0x04, 0x2E, 0, 0, 3, 0});
	EXPECT_EQ(asc(), 0x21) << "no geometry";
}

TEST_F(xlat, synchronize_cache)
{
	send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->tf.command, ATA_CMD_FLUSH_EXT);
	EXPECT_TRUE(ats_submitted->flags & ATA_QCF_IO);
	complete(0, ATA_STAT_DRDY, 0);
	// The choice follows this flag and not LBA48, which is still set when the plain FLUSH is
	// chosen.
	dev->flags &= ~ATA_DEVF_FLUSH_EXT;
	send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->tf.command, ATA_CMD_FLUSH);
	complete(0, ATA_STAT_DRDY, 0);
	dev->id[ATA_ID_CFS_ENABLE_1] = 0;
	dev->id[ATA_ID_COMMAND_SET_2] = 0x4000;
	send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	EXPECT_EQ(ats_submitted, nullptr) << "no cache, no flush";
	EXPECT_EQ(cmd.result, 0);
}

TEST_F(xlat, start_stop_unit)
{
	// 0x03 is the start bit (0x01) together with the load/eject bit (0x02).
	send({0x1B, 0, 0, 0, 0x03, 0});
	EXPECT_EQ(asc(), 0x24) << "LOEJ";
	send({0x1B, 0, 0, 0, 0x10, 0});
	EXPECT_EQ(asc(), 0x24) << "power condition";
	send({0x1B, 0, 0, 0, 0x01}, 0, DIR_NONE, 4);
	EXPECT_EQ(asc(), 0x24) << "too short";
	// Start is done with a one-sector verify, since reading the medium makes the drive spin up.
	// Stop, below, becomes STANDBY IMMEDIATE.
	send({0x1B, 0, 0, 0, 0x01, 0});
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->tf.command, ATA_CMD_VERIFY);
	EXPECT_EQ(ats_submitted->tf.count, 1);
	EXPECT_EQ(ats_submitted->tf.device & 0x40, 0x40);
	complete(0, ATA_STAT_DRDY, 0);
	send({0x1B, 0, 0, 0, 0x00, 0});
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->tf.command, ATA_CMD_STANDBYNOW1);
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(cmd.result, 0);
}

TEST_F(xlat, pass_through_16)
{
	// PIO in, EXTEND, IDENTIFY-like read of one sector with CK_COND.
	send({0x85, (4 << 1) | 1, 0x2E, 0xA1, 0xA2, 0xB1, 0xB2, 0xC1, 0xC2, 0xD1, 0xD2, 0xE1, 0xE2, 0x50, 0xEC, 0},
	     512, DIR_FROM_DEVICE);
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_qc *qc = ats_submitted;
	EXPECT_EQ(qc->tf.protocol, ATA_PROTO_PIO);
	EXPECT_TRUE(qc->tf.flags & ATA_TFF_LBA48);
	// The 16-byte form carries each register pair with the high byte first. The distinct values in
	// the CDB show any swapped or misplaced byte.
	EXPECT_EQ(qc->tf.feature_hi, 0xA1);
	EXPECT_EQ(qc->tf.feature, 0xA2);
	EXPECT_EQ(qc->tf.count_hi, 0xB1);
	EXPECT_EQ(qc->tf.count, 0xB2);
	EXPECT_EQ(qc->tf.lba_high_hi, 0xE1);
	EXPECT_EQ(qc->tf.lba_high, 0xE2);
	// Bit 4 of the CDB's 0x50 would select device 1. It is replaced by the number of the addressed
	// device, leaving 0x40.
	EXPECT_EQ(qc->tf.device, 0x40) << "DEV forced to device 0";
	EXPECT_EQ(qc->tf.command, 0xEC);
	EXPECT_EQ(qc->flags & (ATA_QCF_RESULT_TF | ATA_QCF_QUIET), ATA_QCF_RESULT_TF | ATA_QCF_QUIET);
	EXPECT_EQ(qc->total_bytes, 512u);
	complete(0, 0x50, 0);
	// Sense is the only way back for the registers, so the command ends in CHECK CONDITION
	// although it succeeded.
	EXPECT_EQ(cmd.result, 0x08000002) << "CK_COND returns the registers";
	EXPECT_EQ(sense[0], 0x72);
	EXPECT_EQ(sense[1], 0) << "sense key 0";
	EXPECT_EQ(sense[7], 14);
	// The register bytes repeat what was sent, because complete() copies them from the command;
	// only error (0) and status (0x50) differ.
	const u8 desc[14] = {0x09, 12, 0x01, 0x00, 0xB1, 0xB2, 0xC1, 0xC2, 0xD1, 0xD2, 0xE1, 0xE2, 0x40, 0x50};
	EXPECT_EQ(memcmp(&sense[8], desc, 14), 0);

	send({0x85, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0});
	ASSERT_NE(ats_submitted, nullptr);
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(cmd.result, 0) << "no CK_COND, no error";
}

TEST_F(xlat, pass_through_12_on_device_1)
{
	ap->flags |= ATA_PCAP_SLAVE_POSS;
	// The copy brings along the link pointer and IDENTIFY data but also device number 0, which the
	// next line corrects.
	ap->link.device[1] = ap->link.device[0];
	ap->link.device[1].devno = 1;
	sdev.id = 1;
	send({0xA1, 3 << 1, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0xEF, 0, 0});
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->dev, &ap->link.device[1]);
	// The CDB's device byte is 0; bit 4 is added for device 1. The 12-byte form has no high
	// register halves, so the LBA48 flag stays clear.
	EXPECT_EQ(ats_submitted->tf.device, 0x10);
	EXPECT_EQ(ats_submitted->tf.feature, 0x01);
	EXPECT_EQ(ats_submitted->tf.count, 0x02);
	EXPECT_EQ(ats_submitted->tf.lba_high, 0x05);
	EXPECT_FALSE(ats_submitted->tf.flags & ATA_TFF_LBA48);
	complete(ATA_EMASK_DEV, ATA_STAT_DRDY | ATA_STAT_ERR, ATA_ERR_ABRT);
	EXPECT_EQ(cmd.result, 0x08000002);
	// The abort bit in the error register becomes key 0x0B, and the register itself is returned in
	// the fourth byte of the descriptor.
	EXPECT_EQ(sense[1], 0x0B);
	EXPECT_EQ(sense[8 + 3], ATA_ERR_ABRT);
	sdev.id = 2;
	send({0xA1, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0, 0});
	EXPECT_EQ(cmd.result, 0x00040000) << "no third device";
}

TEST_F(xlat, pass_through_refusals)
{
	// Byte 1 holds the protocol in bits 4:1 and the multiple count, as a power of two, in bits
	// 7:5. Every row must fail before a command reaches the port.
	struct {
		std::vector<u8> cdb;
		unsigned int len;
		int dir;
		const char *why;
	} rows[] = {
		{{0x85, 0 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0}, 0, DIR_NONE, "hard reset"},
		{{0x85, 12 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x61, 0}, 512, DIR_TO_DEVICE, "FPDMA"},
		{{0x85, 3 << 1, 0, 0, 0x03, 0, 0x46, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0}, 0, DIR_NONE, "set transfer mode"},
		{{0x85, 4 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x5C, 0}, 512, DIR_FROM_DEVICE, "trusted receive"},
		{{0x85, (1 << 5) | (4 << 1), 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 512, DIR_FROM_DEVICE,
		 "multiple count on READ SECTORS"},
		{{0x85, 5 << 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x22, 0}, 1040, DIR_FROM_DEVICE, "READ LONG of 2"},
		{{0x85, 4 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 0, DIR_NONE, "PIO without a buffer"},
		{{0x85, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7}, 0, DIR_NONE, "15 bytes"},
	};
	for (auto &r : rows) {
		// As in read_write_forms, the empty CDB only prepares the buffer; the row's own bytes go
		// in afterwards.
		send({}, r.len, r.dir, 0);
		std::copy(r.cdb.begin(), r.cdb.end(), cdb);
		cmd.cdb_length = r.cdb.size();
		queue();
		EXPECT_EQ(cmd.result, 0x08000002) << r.why;
		EXPECT_EQ(sense[12], 0x24) << r.why;
		EXPECT_EQ(ats_submitted, nullptr) << r.why;
	}
	// The device has lost its DMA mode, so a DMA protocol (6) is refused although the opcode and
	// buffer are fine.
	dev->dma_mode = ATA_XFER_NONE;
	send({0x85, 6 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0}, 512, DIR_FROM_DEVICE);
	EXPECT_EQ(asc(), 0x24) << "DMA without a DMA mode";
	// The CDB below is the trusted receive refused in the table; only the parameter has changed.
	// The next SetUp() switches it off again.
	ata_allow_tpm = 1;
	send({0x85, 4 << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x5C, 0}, 512, DIR_FROM_DEVICE);
	EXPECT_NE(ats_submitted, nullptr) << "allowed by the parameter";
	complete(0, ATA_STAT_DRDY, 0);
	// A wrong multiple count is reported and the command still goes.
	send({0x85, (2 << 5) | (4 << 1), 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0xC4, 0}, 4096, DIR_FROM_DEVICE);
	EXPECT_NE(ats_submitted, nullptr);
	// Exponent 2 asks for 2^2 = 4 sectors per interrupt while the disk is set to 16. The mismatch
	// is logged with the requested 4.
	EXPECT_NE(printed().find("ata3.00: invalid multi_count 4 ignored"), std::string::npos) << printed();
	complete(0, ATA_STAT_DRDY, 0);
}

TEST_F(xlat, failed_read_carries_the_failing_block)
{
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 2048, DIR_FROM_DEVICE);
	ASSERT_NE(ats_submitted, nullptr);
	// Editing the command's registers makes complete() report this address as the point of
	// failure. Together with the low nibble of device it is 0x1123456, which must appear in the
	// information field at the end of the sense data.
	ats_submitted->tf.lba_low = 0x56;
	ats_submitted->tf.lba_mid = 0x34;
	ats_submitted->tf.lba_high = 0x12;
	ats_submitted->tf.device |= 0x01; // LBA bits 27:24
	complete(ATA_EMASK_DEV, ATA_STAT_DRDY | ATA_STAT_ERR, ATA_ERR_UNC);
	EXPECT_EQ(cmd.result, 0x08000002);
	const u8 want[20] = {0x72, 0x03, 0x11, 0x04, 0, 0, 0, 12, 0x00, 10, 0x80, 0, 0, 0, 0, 0, 0x01, 0x12, 0x34, 0x56};
	EXPECT_EQ(memcmp(sense, want, 20), 0);
	EXPECT_EQ(ap->qc_taken, 0ul);
}

TEST_F(xlat, old_style_ports_spell_out_the_registers)
{
	fake_printk_clear();
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, DIR_FROM_DEVICE);
	// Status 0x51 is ready (0x40), seek complete (0x10) and error (0x01); error 0x84 is the CRC
	// bit (0x80) and abort (0x04).
	complete(ATA_EMASK_DEV, 0x51, 0x84);
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("ata3: status=0x51 { DriveReady SeekComplete Error }"), std::string::npos) << log;
	EXPECT_NE(log.find("ata3: error=0x84 { DriveStatusError BadCRC }"), std::string::npos) << log;
	EXPECT_NE(log.find("translated ATA stat/err 0x51/84 to SCSI SK/ASC/ASCQ 0xb/47/00"), std::string::npos) << log;
	// Giving the port an error handler also makes complete() take its other path, so the same
	// failure must now leave the log empty.
	ops.eh_run = [](struct ata_port *) {};
	fake_printk_clear();
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, DIR_FROM_DEVICE);
	complete(ATA_EMASK_DEV, 0x51, 0x84);
	EXPECT_EQ(fake_printk_len, 0u) << "error handling reports instead: " << printed();
}

TEST_F(xlat, sense_from_registers)
{
	// Order of matching matters. Error 0x61 contains the bits of 0x40 and 0x01, yet must give key
	// 4 and not their medium error. Where the error register is 0, the status bits decide: 0x61
	// includes device fault and 0x45 corrected data. A pair that matches nothing falls back to an
	// aborted command with no further code.
	struct {
		u8 stat, err, sk, asc, ascq;
	} rows[] = {
		{0x51, 0x84, 0x0B, 0x47, 0x00}, // ICRC|ABRT before ABRT
		{0x51, 0x04, 0x0B, 0x00, 0x00}, {0x51, 0x40, 0x03, 0x11, 0x04}, {0x51, 0x10, 0x0B, 0x14, 0x00},
		{0x51, 0x01, 0x03, 0x13, 0x00}, {0x51, 0x61, 0x04, 0x00, 0x00}, {0x51, 0x80, 0x03, 0x11, 0x04},
		{0xD0, 0x40, 0x0B, 0x47, 0x00}, // BSY: the error register is ignored
		{0x61, 0x00, 0x04, 0x00, 0x00}, {0x58, 0x00, 0x0B, 0x47, 0x00}, {0x45, 0x00, 0x01, 0x11, 0x00},
		{0x41, 0x00, 0x0B, 0x00, 0x00}, // nothing matches
	};
	for (auto &r : rows) {
		// None of the expected values is 0xEE, so an output left unwritten fails the comparison.
		u8 sk = 0xEE, asc = 0xEE, ascq = 0xEE;
		ata_sense_from_tf(1, r.stat, r.err, &sk, &asc, &ascq, 0);
		EXPECT_EQ(sk, r.sk) << std::hex << (int)r.stat << "/" << (int)r.err;
		EXPECT_EQ(asc, r.asc) << std::hex << (int)r.stat << "/" << (int)r.err;
		EXPECT_EQ(ascq, r.ascq);
	}
}

TEST_F(xlat, write_same_unmap)
{
	// 0x10000 blocks at 0x123456789A: two ranges, the second continuing.
	send({0x93, 0x08, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0x01, 0x00, 0x00, 0, 0}, 512, DIR_TO_DEVICE);
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_taskfile *tf = &ats_submitted->tf;
	EXPECT_EQ(tf->command, ATA_CMD_DSM);
	EXPECT_EQ(tf->feature, 0x01);
	EXPECT_EQ(tf->protocol, ATA_PROTO_DMA);
	EXPECT_EQ(tf->count, 1);
	EXPECT_EQ(tf->count_hi, 0);
	EXPECT_TRUE(tf->flags & ATA_TFF_WRITE);
	// Each range is eight little-endian bytes: a 48-bit start and a 16-bit count. The first takes
	// the maximum of 0xFFFF blocks, so the second starts at 0x123456789A + 0xFFFF = 0x1234577899
	// with the one block left. The list is written over the command's own data buffer.
	const u8 want[16] = {0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0xFF, 0xFF, 0x99, 0x78, 0x57, 0x34, 0x12, 0, 0x01, 0x00};
	EXPECT_EQ(memcmp(data.data(), want, 16), 0);
	// send() filled the buffer with 0xEE, so zeros here prove that the unused ranges are cleared.
	// Leftover bytes would name further blocks to discard.
	for (int i = 16; i < 512; i++)
		ASSERT_EQ(data[i], 0) << i;
	complete(0, ATA_STAT_DRDY, 0);
	send({0x93, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, 512, DIR_TO_DEVICE);
	EXPECT_EQ(asc(), 0x24) << "not UNMAP";
	// 0x410000 blocks exceed the 64 * 65535 = 0x3FFFC0 that one sector of ranges can describe.
	send({0x93, 0x08, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x41, 0, 0, 0, 0}, 512, DIR_TO_DEVICE);
	EXPECT_EQ(asc(), 0x24) << "more than 64 ranges";
	send({0x93, 0x08, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0});
	EXPECT_EQ(asc(), 0x24) << "no payload";
}

TEST_F(xlat, bad_lengths_targets_and_busy_ports)
{
	// A CDB of no bytes, or of more than the 16 the device takes, ends with a host error and no
	// SCSI status.
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, DIR_FROM_DEVICE, 0);
	EXPECT_EQ(cmd.result, 0x00070000);
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, DIR_FROM_DEVICE, 17);
	EXPECT_EQ(cmd.result, 0x00070000);
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0x00070000);
	EXPECT_NE(printed().find("ata3.00: WARNING: zero len r/w req"), std::string::npos) << printed();
	EXPECT_EQ(ap->qc_taken, 0ul);

	sdev.lun = 1;
	send({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(cmd.result, 0x00040000);
	sdev.lun = 0;
	dev->class_ = ATA_CLASS_ATA_UNSUP;
	send({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(cmd.result, 0x00040000);
	dev->class_ = ATA_CLASS_ATA;

	// Sets every bit below the internal tag, so no ordinary tag is free. The internal one must not
	// be borrowed; the command completes with status 0x28, task set full.
	ap->qc_taken = (1ul << ATA_INTERNAL_TAG) - 1;
	send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0});
	EXPECT_EQ(cmd.result, 0x28);
	EXPECT_EQ(done_calls, 1);
	ap->qc_taken = 0;

	// Deferral is answered by the return value, without calling done. A link-level reason returns
	// 0x1056 and any other value, like the 2 below, 0x1055. The tag must be free again so that the
	// retry can take it.
	ops.qc_may_defer = [](struct ata_qc *) { return ATA_QDEFER_LINK; };
	EXPECT_EQ(send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x1056);
	ops.qc_may_defer = [](struct ata_qc *) { return 2; };
	EXPECT_EQ(send({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x1055);
	EXPECT_EQ(done_calls, 0) << "the mid-layer retries";
	EXPECT_EQ(ats_submitted, nullptr);
	EXPECT_EQ(ap->qc_taken, 0ul);

	// The port for a SAS host: its first device, no lookup.
	ops.qc_may_defer = nullptr;
	// send() would go through the ordinary entry point, so the command is filled in by hand. The
	// target id of 5 matches no device and proves that it is not used.
	memset(cdb, 0, sizeof(cdb));
	cdb[0] = 0x35;
	cmd.cdb_length = 10;
	cmd.data.length = 0;
	cmd.direction = DIR_NONE;
	sdev.id = 5;
	EXPECT_EQ(ata_sas_queuecmd(&cmd, [](struct scsi_cmd *c) { c->retries++; }, ap), 0);
	EXPECT_NE(ats_submitted, nullptr);
}

struct packet : ata_scsi_test {
	void SetUp() override
	{
		// The base setup must come first: it writes the ATA class, a CDB length of 16 and the
		// addressing flags that are replaced below.
		ata_scsi_test::SetUp();
		dev->class_ = ATA_CLASS_ATAPI;
		dev->cdb_len = 12;
		dev->flags = 0;
	}
};

TEST_F(packet, commands_are_relayed)
{
	// 0xA1 is an MMC command for a packet device.
	send({0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2048, DIR_FROM_DEVICE);
	ASSERT_NE(ats_submitted, nullptr);
	struct ata_qc *qc = ats_submitted;
	EXPECT_EQ(qc->tf.command, ATA_CMD_PACKET);
	EXPECT_EQ(qc->tf.protocol, ATAPI_PROTO_DMA);
	EXPECT_EQ(qc->tf.feature, 0x01);
	// The cylinder registers carry the byte count limit of a packet command, here the whole
	// buffer.
	EXPECT_EQ(qc->tf.lba_mid | qc->tf.lba_high << 8, 2048);
	EXPECT_EQ(qc->cdb[0], 0xA1);
	EXPECT_EQ(qc->done_fn, ata_packet_complete);
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(cmd.result, 0);

	// The device now wants to be told the DMA direction, so feature gains 0x04 for a read. The
	// limit is a 16-bit field that cannot hold 65536, so it stops at 63 KiB.
	dev->flags |= ATA_DEVF_DMADIR;
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 65536, DIR_FROM_DEVICE);
	EXPECT_EQ(ats_submitted->tf.feature, 0x05);
	EXPECT_EQ(ats_submitted->tf.lba_mid | ats_submitted->tf.lba_high << 8, 63 * 1024);
	complete(0, ATA_STAT_DRDY, 0);
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 17, DIR_FROM_DEVICE);
	EXPECT_EQ(ats_submitted->tf.protocol, ATAPI_PROTO_PIO) << "DMA refused for an odd length";
	EXPECT_EQ(ats_submitted->tf.lba_mid, 18) << "limit rounded up to even";
	complete(0, ATA_STAT_DRDY, 0);
	send({0x00, 0, 0, 0, 0, 0});
	EXPECT_EQ(ats_submitted->tf.protocol, ATAPI_PROTO_NODATA);
	complete(0, ATA_STAT_DRDY, 0);

	// Ten bytes were given, but opcodes in the group of 0xA8 take twelve.
	send({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2048, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0x00070000) << "shorter than its group";
	send({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 2048, DIR_FROM_DEVICE);
	EXPECT_EQ(cmd.result, 0x00070000) << "longer than the device takes";

	// 0x85 stays an ATA command while the parameter says so.
	send({0x85, 3 << 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 0});
	// The 16-byte CDB passes although the device takes only 12, because it is translated into
	// registers and not sent as a packet.
	ASSERT_NE(ats_submitted, nullptr);
	EXPECT_EQ(ats_submitted->tf.command, 0xE7);
	complete(0, ATA_STAT_DRDY, 0);
}

TEST_F(packet, inquiry_version_0_is_raised)
{
	send({0x12, 0, 0, 0, 36, 0}, 36, DIR_FROM_DEVICE);
	ASSERT_NE(ats_submitted, nullptr);
	// Stands in for the data the device would transfer, so it must come after send(), which
	// refills the buffer, and before complete(), which examines it.
	memset(data.data(), 0, 36);
	data[0] = 0x05;
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(data[0], 0x05);
	EXPECT_EQ(data[2], 0x05);
	EXPECT_EQ(data[3], 0x32);
	send({0x12, 0, 0, 0, 36, 0}, 36, DIR_FROM_DEVICE);
	data[2] = 0x04;
	data[3] = 0x02;
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(data[2], 0x04);
	EXPECT_EQ(data[3], 0x02);
}

TEST_F(packet, failure_without_error_handling_asks_for_sense)
{
	// Supplies the error register used for provisional sense: the high nibble of 0x54 is the sense
	// key, 5.
	ops.sff_taskfile_read = [](struct ata_port *, struct ata_taskfile *tf) { tf->feature = 0x54; };
	send({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, DIR_FROM_DEVICE);
	complete(ATA_EMASK_DEV, 0x51, 0x54);
	// complete() cleared the pointer before finishing the read, so this is a new command. Done is
	// held back until it returns, and the caller gets one callback for both.
	ASSERT_NE(ats_submitted, nullptr) << "REQUEST SENSE issued";
	struct ata_qc *qc = ats_submitted;
	EXPECT_EQ(cmd.result, 0x02);
	EXPECT_EQ(done_calls, 0);
	EXPECT_EQ(sense[0], 0x70);
	EXPECT_EQ(sense[2], 0x05) << "fallback key from the error register";
	EXPECT_EQ(qc->cdb[0], 0x03);
	EXPECT_EQ(qc->cdb[4], 96);
	EXPECT_EQ(qc->tf.protocol, ATAPI_PROTO_PIO);
	EXPECT_EQ(qc->tf.lba_mid, 96);
	EXPECT_EQ(qc->total_bytes, 96u);
	EXPECT_EQ(qc->dma_dir, ATA_DMA_FROM_DEVICE);
	// The request uses the scatter entry inside the command, because the SCSI command's list still
	// describes the read's data buffer and not the sense buffer.
	EXPECT_EQ(sg_page(qc->sg), sg_page(&qc->sg_single));
	EXPECT_EQ(qc->done_fn, ata_packet_sense_done);
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(done_calls, 1);
	EXPECT_EQ(ap->qc_taken, 0ul);
}

TEST_F(packet, failure_with_error_handling)
{
	ops.eh_run = [](struct ata_port *) {};
	sdev.locked = 1;
	// A failed PREVENT/ALLOW MEDIUM REMOVAL leaves the door state unknown, so the locked mark set
	// above has to be dropped.
	send({0x1E, 0, 0, 0, 0, 0});
	complete(ATA_EMASK_DEV, 0x51, 0x24);
	EXPECT_EQ(cmd.result, 0x02);
	EXPECT_EQ(sense[0], 0x72);
	EXPECT_EQ(sdev.locked, 0u) << "the door is no longer taken for locked";
	send({0x00, 0, 0, 0, 0, 0});
	// Marks sense as already present, as error handling does. The command then ends in CHECK
	// CONDITION even with clean registers, and the 0x70 written next must not be replaced by sense
	// built from them.
	ats_submitted->flags |= ATA_QCF_SENSE_VALID;
	sense[0] = 0x70;
	complete(0, ATA_STAT_DRDY, 0);
	EXPECT_EQ(cmd.result, 0x02);
	EXPECT_EQ(sense[0], 0x70) << "sense placed by error handling is kept";
}

} // namespace
