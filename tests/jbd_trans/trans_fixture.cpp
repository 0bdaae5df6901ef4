/*
 * Sets up a journal record by hand for each test, lets the test play the commit thread, and takes
 * everything down again. begin_commit moves the running transaction into the committing slot and
 * finish_commit empties that slot, so the two alternate. Buffers read by block collect in held,
 * finished transactions in retired. TearDown goes through held first and frees the transactions
 * afterwards, because unfiling a head still reaches into its transaction.
 */
#include "trans_fixture.h"
#include <orvane/timer.h>
#include <orvane/mutex.h>
#include <orvane/pagemap.h>
#include <cstring>

static void commit_timer_fn(unsigned long) {}

void TransTest::SetUp()
{
	BufferTest::SetUp();
	fifo_class_reset();
	host_sched_boot(&test_fifo_class);
	// The caches are globals that outlast a test, so later tests reuse what the first one created.
	if (!journal_head_cache) {
		ASSERT_EQ(journal_caches_init(), 0);
	}
	jbd_record_init(&journal, &bdev, 1024);
	setup_timer(&journal.j_commit_timer, commit_timer_fn, 0);
	journal.j_max_buffers = MAX_BUFFERS;
	journal.j_next_tid = FIRST_TID;
	// With FIRST_TID 7 both become 6: the last commit asked for is also done, so none is pending
	// when a test begins.
	journal.j_commit_tid = journal.j_commit_request = FIRST_TID - 1;
	journal.j_tail_tid = FIRST_TID;
	journal.j_flags = JBD_FLAG_LOADED;
	fake_printk_clear();
}

void TransTest::TearDown()
{
	get_current()->transient.journal_info = nullptr;
	for (struct buffer_head *bh : held) {
		if (buffer_has_jh(bh)) {
			struct journal_head *jh = bh2jh(bh);
			jbd_lock_bh_state(bh);
			spin_lock(&journal.j_list_lock);
			for (char **copy : {&jh->b_frozen_data, &jh->b_committed_data})
				if (*copy) {
					jbd_copy_free(*copy, bh->b_size);
					*copy = nullptr;
				}
			// With these two cleared, unfiling leaves the head on no transaction, so that it can
			// be detached below.
			jh->b_next_transaction = nullptr;
			jh->b_cp_transaction = nullptr;
			clear_buffer_jdirty(bh);
			if (jh->b_transaction)
				jbd_unfile_buffer(jh);
			spin_unlock(&journal.j_list_lock);
			jbd_unlock_bh_state(bh);
			EXPECT_EQ(jh->b_users, 0) << "block " << bh->b_blocknr;
			// A leaked user has failed the test by now; a head still in use would survive the
			// detach.
			jh->b_users = 0;
			// Detaching takes a buffer reference of its own, which the __brelse after it gives
			// back.
			jbd_detach_head(bh);
			__brelse(bh);
		}
		clear_buffer_dirty(bh);
		brelse(bh);
	}
	held.clear();
	del_timer_sync(&journal.j_commit_timer);
	if (journal.j_running)
		retired.push_back(journal.j_running);
	if (journal.j_committing)
		retired.push_back(journal.j_committing);
	for (struct transaction *t : retired)
		kfree(t);
	retired.clear();
	revoke_destroy_tables(&journal);
	BufferTest::TearDown();
}

struct buffer_head *TransTest::block(u64 nr, unsigned char fill)
{
	fill_block(nr, fill);
	struct buffer_head *bh = __bread(&bdev, nr, 1024);
	EXPECT_NE(bh, nullptr);
	held.push_back(bh);
	return bh;
}

struct journal_handle *TransTest::start(int credits)
{
	struct journal_handle *h = journal_start(&journal, credits);
	EXPECT_FALSE(IS_ERR(h)) << PTR_ERR(h);
	return h;
}

// Needs a running transaction and an empty committing slot. It does not look at t_updates, so
// handles still open are neither waited for nor stopped.
struct transaction *TransTest::begin_commit()
{
	spin_lock(&journal.j_state_lock);
	struct transaction *t = journal.j_running;
	EXPECT_NE(t, nullptr);
	EXPECT_EQ(journal.j_committing, nullptr);
	t->t_state = TRANS_COMMIT;
	t->t_log_start = journal.j_head;
	journal.j_committing = t;
	journal.j_running = nullptr;
	spin_unlock(&journal.j_state_lock);
	return t;
}

void TransTest::finish_commit(struct transaction *t, bool failed)
{
	spin_lock(&journal.j_state_lock);
	EXPECT_EQ(journal.j_committing, t);
	t->t_state = TRANS_FINISHED;
	journal.j_commit_tid = t->t_tid;
	journal.j_committing = nullptr;
	if (failed)
		journal.j_flags |= JBD_FLAG_ABORT;
	spin_unlock(&journal.j_state_lock);
	// Not freed yet: heads may point to it until TearDown unfiles them.
	retired.push_back(t);
	wake_up(&journal.j_wait_commit_done);
}

void TransTest::set_log_space(int blocks)
{
	spin_lock(&journal.j_state_lock);
	journal.j_free = 0;
	while (log_space_left(&journal) < blocks)
		journal.j_free++;
	EXPECT_EQ(log_space_left(&journal), blocks);
	spin_unlock(&journal.j_state_lock);
}

// The handle has 4 credits, which bounds the list when the buffers are dirtied.
struct transaction *TransTest::committed(std::initializer_list<struct buffer_head *> bhs, bool dirty)
{
	struct journal_handle *h = start(4);
	for (struct buffer_head *bh : bhs) {
		EXPECT_EQ(journal_get_write_access(h, bh), 0);
		if (dirty) {
			EXPECT_EQ(journal_dirty_metadata(h, bh), 0);
		}
	}
	EXPECT_EQ(journal_stop(h), 0);
	return begin_commit();
}

struct page *TransTest::release_page(struct buffer_head *bh)
{
	struct page *page = bh->b_page;
	for (struct buffer_head *b : held)
		brelse(b);
	// Emptied so that TearDown does not drop these references again; a test that wants a buffer
	// cleaned up puts it back with a new reference.
	held.clear();
	invalidate_bh_lrus();
	lock_page(page);
	return page;
}

struct journal_head *TransTest::file(struct buffer_head *bh, struct transaction *t, int jlist)
{
	struct journal_head *jh = jbd_attach_head(bh);
	jbd_file_buffer_locked(jh, t, jlist);
	// Dropped only after filing: a head neither used nor filed would go away here.
	jbd_put_head(jh);
	return jh;
}

struct task_struct *TransTest::spawn(const char *name, std::function<void()> fn)
{
	return host_task_create(name, std::move(fn), &test_fifo_class);
}

void TransTest::park()
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
}

bool TransTest::logged(const char *text) const
{
	return std::string(fake_printk_log, fake_printk_len).find(text) != std::string::npos;
}

std::vector<u64> TransTest::list_blocks(const struct journal_head *first)
{
	std::vector<u64> out;
	const struct journal_head *jh = first;
	// The list is a ring, so the walk ends on meeting first again: 3004, 3005, back to 3004 gives
	// two blocks. The cap of 100 ends it on a broken ring.
	if (jh)
		do {
			out.push_back(jh2bh(jh)->b_blocknr);
			jh = jh->b_list_next;
		} while (jh != first && out.size() < 100);
	return out;
}
