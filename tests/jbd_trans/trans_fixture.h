// A journal record set up by hand over the buffer tests' device in memory
// (1024-byte blocks), with the real scheduler: the test body is the idle
// task and runs handles that never sleep itself; cases that sleep run in
// tasks of the first-in first-out test class. The commit is the test's: it
// moves the running transaction to committing, files heads by hand and
// ends the commit as the commit thread would, waking its waiters.
#pragma once
#include "../buffer/buffer_fixture.h"
#include "../sched/fifo_class.h"
#include "../jbd_commit/jbd_record.h"
#include "fake_printk.h"
#include "fake_mm.h"
#include "fake_services.h"
#include <functional>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include "../../fs/jbd/jbd_internal.h"

struct TransTest : BufferTest {
	static constexpr int MAX_BUFFERS = 64;
	struct journal journal;
	std::vector<struct buffer_head *> held;
	std::vector<struct transaction *> retired; // transactions the test took off the journal

	void SetUp() override;
	void TearDown() override;
	// Block nr read through the cache after filling it with fill; the test
	// holds a reference until the end.
	struct buffer_head *block(u64 nr, unsigned char fill);
	struct journal_handle *start(int credits);
	// What the commit does first: the running transaction becomes the
	// committing one (state TRANS_COMMIT) and none runs.
	struct transaction *begin_commit();
	// What the commit does last: the committing transaction is finished
	// (or failed, aborting the journal) and its waiters woken.
	void finish_commit(struct transaction *t, bool failed = false);
	// Free log so that log_space_left answers blocks.
	void set_log_space(int blocks);
	static constexpr tid FIRST_TID = 7;
	// One handle takes write access to each buffer (and dirties it when
	// dirty is set); then its transaction goes to the commit.
	struct transaction *committed(std::initializer_list<struct buffer_head *> bhs, bool dirty = true);
	// Drops the test's references (and the lookup cache's) to its buffers
	// and locks the page of bh, which only the journal may still hold.
	struct page *release_page(struct buffer_head *bh);
	// Files the buffer's head on the transaction's list, as the commit does.
	struct journal_head *file(struct buffer_head *bh, struct transaction *t, int jlist);
	struct task_struct *spawn(const char *name, std::function<void()> fn);
	// Sleeps until wake_up_process.
	static void park();
	bool logged(const char *text) const;
	static std::vector<u64> list_blocks(const struct journal_head *first);
	static unsigned char byte0(const char *data) { return (unsigned char)data[0]; }
};
