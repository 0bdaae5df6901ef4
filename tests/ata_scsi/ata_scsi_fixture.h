// ata_scsi_fixture.h: one port with one ATA or packet device of the test's
// own IDENTIFY record, SCSI commands built by hand over a flat buffer.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scatterlist.h>
#include "../../drivers/ata/libata.h"
#include "../../drivers/ata/libata-scsi-sim.h"

#include "fake_printk.h"
#include "fake_pages.h"
#include <orvane/gfp.h>
#include <orvane/mm.h>

extern struct ata_qc *ats_submitted;
extern struct ata_taskfile ats_result;
unsigned int ats_qc_send(struct ata_qc *qc);
bool ats_qc_read_result(struct ata_qc *qc);

static inline std::string printed() { return std::string(fake_printk_log, fake_printk_len); }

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
	// The data buffer: low-memory pages, so a scatter entry can point at it.
	struct buffer {
		u8 *p = nullptr;
		size_t n = 0;
		u8 &operator[](size_t i) { return p[i]; }
		u8 *data() { return p; }
		size_t size() const { return n; }
		void assign(size_t len, u8 v)
		{
			n = len;
			memset(p, v, len);
		}
	} data;
	struct page *data_pages = nullptr;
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
