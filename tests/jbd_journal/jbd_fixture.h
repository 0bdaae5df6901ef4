// The journal over the buffer tests' device in memory (4 MB of 1024-byte
// blocks, the disk image the test reads and writes directly), with
// kthreadd and the real scheduler so "kjournald" runs. The test body is
// the idle task: journal calls run in a driver task (drive). Logs are
// written by hand into the image before the journal reads them.
#pragma once
#include "../buffer/buffer_fixture.h"
#include "../kthreads/task_support.h"
#include "../sched/fifo_class.h"
#include "fake_printk.h"
#include "fake_services.h"
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/jbd.h>
#include <orvane/byteorder.h>
#include <orvane/kthread.h>
#include <orvane/cred.h>
#include <orvane/err.h>
#include "../../fs/jbd/jbd_internal.h"


constexpr u32 BS = 1024;

struct LogTag {
	u32 blocknr;
	u32 flags = 0;
};

struct JournalTest : BufferTest {
	// The log occupies device blocks 0 .. JLEN-1 (a device journal's log
	// block is its device block); filesystem blocks live above it.
	static constexpr u32 JLEN = 1200;
	static constexpr u32 FS = 2000;

	struct backing_dev_info dev_bdi; // the device's cache writes back
	// Forgets the device's cached blocks after the test rewrote the image.
	void drop_cache()
	{
		invalidate_bh_lrus();
		truncate_inode_pages(dev_mapping, 0);
	}

	void SetUp() override;
	void TearDown() override;
	// Runs body in a task to its end; time passes while all tasks sleep.
	void drive(std::function<void()> body, unsigned max_ticks = 20000);

	// Big-endian words of the image.
	void put32(u32 block, u32 off, u32 v);
	u32 get32(u32 block, u32 off) const;
	// A superblock at block 0 of the image.
	void write_super(u32 type = JBD_SUPERBLOCK_V2, u32 length = JLEN, u32 first = 1, u32 tail_tid = 0,
			 u32 tail = 0, u32 blocksize = BS);
	void header(u32 block, u32 type, u32 seq);
	// A descriptor whose tags describe the blocks that follow it; the last
	// tag gets JBD_TAG_LAST unless no_last.
	void descriptor(u32 block, u32 seq, const std::vector<LogTag> &tags, bool no_last = false);
	void commit(u32 block, u32 seq) { header(block, JBD_COMMIT_BLOCK, seq); }
	void revoke(u32 block, u32 seq, const std::vector<u32> &blocks, long used = -1);
	bool block_is(u32 block, unsigned char v) const;
	// A commit block of transaction seq somewhere in the log on disk.
	bool log_has_commit(tid seq) const;

	struct journal *dev_journal(u32 len = JLEN) { return journal_init_dev(&bdev, &bdev, 0, len, BS); }
	bool logged(const char *text) const { return std::string(fake_printk_log, fake_printk_len).find(text) != std::string::npos; }
};
