// The tape driver over the sim's tape drive: the mid-layer, the block
// layer and the driver booted once; per test a host with one tape at
// 0:0:0, scanned, and a file opened on one of its nodes. Arguments and
// data travel through the simulated user memory.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/mtio.h>
#include "scsi_sim_tape.h"
#include "../../drivers/scsi/st_priv.h"

struct StCtlTest : ::testing::Test {
	struct scsi_sim *sim = nullptr;
	struct scsi_host *shost = nullptr;
	struct scsi_sim_lu *lu = nullptr;
	struct scsi_sim_tape *tape = nullptr;
	struct st_tape *stp = nullptr;
	// The open file, made by hand as the character-device open would.
	struct inode ino;
	struct dentry dent;
	struct file filp;
	bool is_open = false;
	u8 *user = nullptr; // 1 MB of user memory: [0, 64K) arguments, then data

	void SetUp() override;
	void TearDown() override;

	// Adds and scans the host (the fixture's tape is already in the sim);
	// tests that change the drive first call this themselves.
	void attach();
	// Opens the node (minor) with the flags; the open's result.
	int open_node(u32 minor = ST_NONREWIND_BIT, u32 flags = O_RDWR);
	// The last reference's close and release; their first error.
	int close_node();

	long ioctl(unsigned cmd, const void *arg, size_t len);
	int op(int mt_op, int count);
	int get(struct mtget *g);
	long pos();
	// Reads or writes through the user area; the driver's answer.
	long write_bytes(const void *data, size_t n);
	long read_bytes(void *data, size_t n);
	// The commands the drive saw with this opcode.
	unsigned count(u8 opcode) { return scsi_sim_count(sim, opcode); }
	const u8 *last_cdb(unsigned n = 0) { return scsi_sim_last_cdb(sim, n); }
	struct st_part_status *ps() { return &stp->ps[stp->partition]; }
};

// Deterministic contents for block `seed`.
void st_fill(u8 *buf, size_t n, unsigned seed);
