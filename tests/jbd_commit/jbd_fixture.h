// A journal over the buffer tests' block device in memory (its queue
// copies every bio to or from the disk image at once; the test may refuse
// barriers or fail chosen sectors): a device journal in blocks 0..1023, the
// filesystem's blocks above. Transactions are built by filing buffers
// directly; a reader walks the log back out of the image.
#pragma once
#include "../buffer/buffer_fixture.h"
#include "jbd_record.h"
#include <vector>
#include <set>
#include <string>
#include <functional>
#include "kheaders_prep.h"
#include <orvane/jbd.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/byteorder.h>
#include <orvane/timekeeping.h>
#include "../../fs/jbd/jbd_internal.h"

// One tag of a descriptor with the log block that follows for it.
struct LogTag {
	u32 block;
	u32 flags;
	u32 log_block;
	std::vector<unsigned char> data;
};

// One block of the log as a reader finds it.
struct LogRecord {
	u32 type;
	u32 sequence;
	u32 log_block;
	std::vector<LogTag> tags;  // descriptor
	int unused = 0;            // descriptor: bytes after the last tag
	u32 rh_used = 0;           // revoke
	std::vector<u32> revoked;  // revoke
	bool zero_rest = false;    // commit: nothing after the header
};

constexpr unsigned JBLOCK = 1024;
constexpr unsigned JLEN = 1024;   // journal blocks, superblock included
constexpr u64 FS_BLOCK = 2048;    // first filesystem block used by the tests

struct JbdTest : BufferTest {
	struct journal *j = nullptr;

	void SetUp() override;
	void TearDown() override;

	// A new running transaction.
	struct transaction *begin();
	// The transaction after the one committing, running with one credit
	// but not yet the journal's running one.
	struct transaction *next_running();
	// A metadata buffer of block filled with v, dirtied in t; the caller's
	// reference is dropped (the head keeps one).
	struct buffer_head *add_metadata(struct transaction *t, u64 block, unsigned char v);
	// A dirty ordered-data buffer of block, filed on t's data list.
	struct buffer_head *add_data(struct transaction *t, u64 block, unsigned char v);
	// The bytes of disk block b.
	const unsigned char *block(u64 b) const { return &disk[b * JBLOCK]; }
	// The log from log block start, for transaction seq, up to its commit
	// block (included) or the first block that is not its.
	std::vector<LogRecord> read_log(u32 start, tid seq) const;
	// The next log block after b.
	u32 log_next(u32 b) const { return b + 1 == j->j_last ? j->j_first : b + 1; }
	int writes_to(u64 block) const;
	// Checkpoints until the ring is empty.
	void drain_checkpoints();
	// Runs fn in a task; while it sleeps, the test body commits the
	// transaction it asked for, as the commit thread would.
	void in_task(std::function<void()> fn);
};

extern JbdTest *jbd_test;

// A handle of t, as a start would make it.
static inline struct journal_handle handle_on(struct transaction *t)
{
	struct journal_handle h {};
	h.h_transaction = t;
	h.h_ref = 1;
	return h;
}
u32 be32_at(const unsigned char *p);
