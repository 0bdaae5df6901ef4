// ata_scsi_fixture.h: one port with one ATA or packet device of the test's
// own IDENTIFY record, SCSI commands built by hand over a flat buffer.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scatterlist.h>
#include "../../drivers/ata/libata.h"
#include "../../drivers/ata/libata-scsi-sim.h"

extern struct ata_qc *ats_submitted;
extern unsigned int ats_released;
extern u64 ats_rw_block;
extern u32 ats_rw_count;
extern std::string ats_log;

struct ata_scsi_test : ::testing::Test {
	struct ata_port *ap;
	struct ata_port_ops ops{};
	struct ata_dev *dev;
	struct scsi_host *shost;
	struct scsi_device &sdev = *(struct scsi_device *)calloc(1, sizeof(struct scsi_device) + 64);
	struct scsi_cmd cmd{};
	struct sg_entry sg{};
	u8 cdb[32]{};
	u8 sense[SCSI_SENSE_BUFFERSIZE]{};
	std::vector<u8> data;
	int done_calls = 0;

	void SetUp() override;
	void TearDown() override;
	// A disk of n sectors with LBA48, a write cache and FLUSH EXT.
	void make_disk(u64 n);
	void set_string(unsigned int word, unsigned int len, const char *s);
	// Sends the CDB with len data bytes in dir; returns the method's answer.
	int send(std::initializer_list<u8> bytes, unsigned int len = 0, int dir = DIR_NONE, int cdb_len = -1);
	// The method as the mid-layer calls it: host lock held, interrupts off.
	int queue();
	u8 sk() const { return sense[0] == 0x72 ? sense[1] : sense[2]; }
	u8 asc() const { return sense[0] == 0x72 ? sense[2] : sense[12]; }
	u8 ascq() const { return sense[0] == 0x72 ? sense[3] : sense[13]; }
	// Completes the submitted command with the final registers given.
	void complete(unsigned int err_mask, u8 status, u8 error);
};
