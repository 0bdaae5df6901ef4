// The generic driver's tests: a disk of the scripted target on the real
// mid-layer and block layer, a device record made by hand (the device
// side's attach is not part of these tests), files opened through the
// records' own calls, and the host's user-memory model for the caller.
#pragma once
#include <cstring>
#include <vector>
#include "../block/block_env.h"
#include "model_boot.h"
#include "scsi_sim.h"
#include "fake_sched.h"
#include "fake_time_services.h"
#include <asm/host-user.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/poll.h>
#include "../../drivers/scsi/scsi_priv.h"
#include "../../drivers/scsi/sg_priv.h"

// Where the tests put things in user memory.
constexpr unsigned long U_HDR = HOST_USER_BASE;            // a header (64 bytes)
constexpr unsigned long U_CDB = HOST_USER_BASE + 0x100;    // command bytes
constexpr unsigned long U_SENSE = HOST_USER_BASE + 0x200;  // sense buffer
constexpr unsigned long U_IOV = HOST_USER_BASE + 0x400;    // a vector list
constexpr unsigned long U_DATA = HOST_USER_BASE + 0x1000;  // data, page aligned
constexpr unsigned long U_LEN = 1ul << 20;

inline u8 *uptr(unsigned long a) { return (u8 *)a; }
inline u32 u32addr(unsigned long a) { return (u32)a; }

struct sg_open_file {
	struct file filp = {};
	struct sg_file *sfp = nullptr;
};

struct SgTest : ::testing::Test {
	struct scsi_sim *sim = nullptr;
	struct scsi_sim_lu *lu = nullptr;
	struct scsi_host *shost = nullptr;
	struct scsi_device *sdev = nullptr;
	struct Sg_device *sdp = nullptr;
	std::vector<sg_open_file *> files;

	void SetUp() override;
	void TearDown() override;

	// An open of the device: the SCSI device reference the open path takes,
	// then the file record. flags: O_RDWR, O_RDONLY, | O_NONBLOCK.
	sg_open_file *open_sg(u32 flags = O_RDWR);
	// The release: the open file's reference goes.
	void close_sg(sg_open_file *f);
	// Completions (block softirq) and deferred work, until quiet.
	void drain();

	ssize_t write(sg_open_file *f, unsigned long uaddr, size_t n);
	ssize_t read(sg_open_file *f, unsigned long uaddr, size_t n);

	// A version-3 header at U_HDR with the command at U_CDB.
	struct sg_v3_header *v3(const std::vector<u8> &cdb, int dir, u32 len, unsigned long data = U_DATA,
				int pack_id = 0);
	// An old header at addr, followed by the command and `data` bytes.
	size_t old(unsigned long addr, int reply_len, int pack_id, const std::vector<u8> &cdb, size_t data = 0);

	// The disk's store, for checking data.
	u8 *store() { return lu->store; }
	unsigned listed(struct sg_file *sfp);
};

std::vector<u8> read10(u32 lba, u16 blocks);
std::vector<u8> write10(u32 lba, u16 blocks);
