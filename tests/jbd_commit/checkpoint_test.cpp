// Checkpointing: buffers written home, transactions freed, the log tail
// moved, and handle starters waiting for log space.
#include "jbd_fixture.h"
#include "fake_printk.h"

using JbdCheckpoint = JbdTest;

TEST_F(JbdCheckpoint, space_left_keeps_a_reserve)
{
	const struct {
		unsigned free;
		int left;
	} cases[] = {{0, 0}, {32, 0}, {33, 1}, {40, 7}, {1056, 896}};
	for (const auto &c : cases) {
		j->j_free = c.free;
		spin_lock(&j->j_state_lock);
		EXPECT_EQ(log_space_left(j), c.left) << c.free;
		spin_unlock(&j->j_state_lock);
	}
}

static struct transaction *fake_finished(JbdTest *t, tid seq, unsigned log_start)
{
	auto *tr = (struct transaction *)kzalloc(sizeof(struct transaction), GFP_KERNEL);
	tr->t_journal = t->j;
	tr->t_tid = seq;
	tr->t_state = TRANS_FINISHED;
	tr->t_log_start = log_start;
	return tr;
}

// The oldest transaction still in the log decides where the tail goes.
TEST_F(JbdCheckpoint, tail_moves_to_the_oldest_transaction_still_needed)
{
	struct {
		const char *name;
		unsigned tail, head;
		tid tail_tid, next_tid;
		int holder; // 0 none, 1 ring, 2 committing, 3 running
		unsigned log_start;
		int result;
		unsigned new_tail;
		tid new_tid;
		unsigned freed;
	} cases[] = {
		{"wrap", 1000, 9, 7, 10, 1, 5, 0, 5, 8, 28},
		{"ring", 100, 300, 7, 10, 1, 200, 0, 200, 8, 100},
		{"committing", 100, 300, 7, 10, 2, 250, 0, 250, 8, 150},
		{"running", 100, 300, 7, 10, 3, 0, 0, 300, 8, 200},
		{"empty", 100, 300, 7, 10, 0, 0, 0, 300, 10, 200},
		{"same tid", 100, 300, 8, 10, 1, 200, 1, 100, 8, 0},
	};
	for (const auto &c : cases) {
		j->j_tail = c.tail;
		j->j_head = c.head;
		j->j_tail_tid = c.tail_tid;
		j->j_next_tid = c.next_tid;
		j->j_free = 10;
		struct transaction *tr = fake_finished(this, 8, c.log_start);
		if (c.holder == 1) {
			tr->t_cp_next = tr->t_cp_prev = tr;
			j->j_checkpoint_ring = tr;
		} else if (c.holder == 2) {
			tr->t_state = TRANS_COMMIT;
			j->j_committing = tr;
		} else if (c.holder == 3) {
			tr->t_state = TRANS_RUNNING;
			j->j_running = tr;
		}
		EXPECT_EQ(log_advance_tail(j), c.result) << c.name;
		EXPECT_EQ(j->j_tail, c.new_tail) << c.name;
		EXPECT_EQ(j->j_tail_tid, c.new_tid) << c.name;
		EXPECT_EQ(j->j_free, 10 + c.freed) << c.name;
		if (c.result == 0) {
			EXPECT_EQ(be32_at(block(0) + 28), c.new_tail) << c.name;
			EXPECT_EQ(be32_at(block(0) + 24), c.new_tid) << c.name;
		}
		j->j_checkpoint_ring = j->j_committing = j->j_running = nullptr;
		kfree(tr);
	}
}

TEST_F(JbdCheckpoint, pass_writes_buffers_home_frees_the_transaction_and_moves_the_tail)
{
	struct transaction *t = begin();
	for (unsigned i = 0; i < 65; i++) // one more than a write-back batch
		add_metadata(t, FS_BLOCK + i, (unsigned char)(i + 1));
	journal_commit_running(j);
	ASSERT_EQ(j->j_checkpoint_ring, t);
	const unsigned head = j->j_head;
	EXPECT_EQ(j->j_free, JLEN - 1 - 67);

	mutex_lock(&j->j_checkpoint_mutex);
	EXPECT_EQ(log_checkpoint_oldest(j), 0);
	mutex_unlock(&j->j_checkpoint_mutex);

	for (unsigned i = 0; i < 65; i++) {
		EXPECT_EQ(block(FS_BLOCK + i)[3], i + 1) << i;
		EXPECT_EQ(writes_to(FS_BLOCK + i), 1) << i;
	}
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
	EXPECT_EQ(j->j_tail, head);
	EXPECT_EQ(j->j_tail_tid, j->j_next_tid);
	EXPECT_EQ(j->j_free, JLEN - 1);
	EXPECT_EQ(be32_at(block(0) + 28), head);
}

// The pass commits the transaction that logged the buffer again before it
// lets the older copy go.
TEST_F(JbdCheckpoint, rejournalled_buffer_commits_the_newer_transaction_first)
{
	struct transaction *old = begin();
	struct buffer_head *bh = add_metadata(old, FS_BLOCK, 0x01);
	add_metadata(old, FS_BLOCK + 1, 0x02);
	journal_commit_running(j);
	struct transaction *newer = begin();
	struct journal_head *jh = jbd_attach_head(bh);
	memset(bh->b_data, 0x03, JBLOCK);
	clear_buffer_dirty(bh);
	set_buffer_jdirty(bh);
	jbd_file_buffer_locked(jh, newer, JLIST_METADATA);
	newer->t_credits = 1;
	jbd_put_head(jh);
	const tid newer_tid = newer->t_tid;

	// The pass asks for the newer commit and waits for it.
	bool committed_first = false;
	in_task([&] {
		mutex_lock(&j->j_checkpoint_mutex);
		EXPECT_EQ(log_checkpoint_oldest(j), 0);
		mutex_unlock(&j->j_checkpoint_mutex);
		committed_first = j->j_commit_tid == newer_tid;
	});
	EXPECT_TRUE(committed_first);
	EXPECT_EQ(j->j_commit_tid, newer_tid);
	EXPECT_EQ(block(FS_BLOCK + 1)[0], 0x02);
	// The old transaction left the ring; the buffer waits in the newer one.
	ASSERT_EQ(j->j_checkpoint_ring, newer);
	EXPECT_EQ(bh2jh(bh)->b_cp_transaction, newer);
	drain_checkpoints();
	EXPECT_EQ(block(FS_BLOCK)[0], 0x03);
}

TEST_F(JbdCheckpoint, home_write_error_aborts_the_journal)
{
	struct transaction *t = begin();
	add_metadata(t, FS_BLOCK, 0x01);
	add_metadata(t, FS_BLOCK + 1, 0x02);
	journal_commit_running(j);
	bad_sectors.insert(FS_BLOCK * 2);
	const unsigned tail = j->j_tail;

	mutex_lock(&j->j_checkpoint_mutex);
	EXPECT_EQ(log_checkpoint_oldest(j), -EIO);
	mutex_unlock(&j->j_checkpoint_mutex);

	EXPECT_TRUE(is_journal_aborted(j));
	EXPECT_EQ(j->j_errno, -EIO);
	EXPECT_EQ(j->j_tail, tail);
	EXPECT_EQ(block(FS_BLOCK + 1)[0], 0x02);
	bad_sectors.clear();
}

TEST_F(JbdCheckpoint, cleaning_frees_only_what_is_home)
{
	struct transaction *t = begin();
	struct buffer_head *a = add_metadata(t, FS_BLOCK, 0x01);
	struct buffer_head *b = add_metadata(t, FS_BLOCK + 1, 0x02);
	journal_commit_running(j);
	ASSERT_EQ(sync_dirty_buffer(a), 0); // written back by someone else

	spin_lock(&j->j_list_lock);
	EXPECT_EQ(cp_clean_lists(j), 1);
	spin_unlock(&j->j_list_lock);
	EXPECT_FALSE(buffer_has_jh(a));
	EXPECT_EQ(bh2jh(b)->b_cp_transaction, t);
	ASSERT_EQ(j->j_checkpoint_ring, t);

	ASSERT_EQ(sync_dirty_buffer(b), 0);
	spin_lock(&j->j_list_lock);
	EXPECT_EQ(cp_clean_lists(j), 1);
	spin_unlock(&j->j_list_lock);
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
}

// Starters wait for space: a checkpoint frees it; a log with nothing to
// free is declared full and the journal aborted.
TEST_F(JbdCheckpoint, waiting_for_space)
{
	struct transaction *t = begin();
	add_metadata(t, FS_BLOCK, 0x01);
	journal_commit_running(j);
	// Pretend the rest of the log is taken: 52 free give 18 usable, the
	// checkpoint frees the transaction's 3 blocks for 21.
	j->j_free = 52;
	j->j_max_buffers = 20;
	spin_lock(&j->j_state_lock);
	__log_wait_for_space(j);
	EXPECT_GE(log_space_left(j), 20);
	spin_unlock(&j->j_state_lock);
	EXPECT_EQ(j->j_checkpoint_ring, nullptr);
	EXPECT_EQ(block(FS_BLOCK)[0], 0x01);
	EXPECT_FALSE(is_journal_aborted(j));

	fake_printk_clear();
	j->j_free = 40;
	spin_lock(&j->j_state_lock);
	__log_wait_for_space(j);
	spin_unlock(&j->j_state_lock);
	EXPECT_TRUE(is_journal_aborted(j));
	const std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("<3>__log_wait_for_space: needed 20 blocks and only had 7 space available\n"
			   "<3>__log_wait_for_space: no way to get more journal space\n"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(log.find("needed", log.find("needed") + 1), std::string::npos) << log;
}

// Commits join the ring at its newest end; a pass takes the oldest only.
TEST_F(JbdCheckpoint, ring_runs_oldest_to_newest)
{
	struct transaction *ts[3];
	for (unsigned i = 0; i < 3; i++) {
		ts[i] = begin();
		add_metadata(ts[i], FS_BLOCK + i, (unsigned char)(0x51 + i));
		journal_commit_running(j);
	}
	ASSERT_EQ(j->j_checkpoint_ring, ts[0]);
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(ts[i]->t_cp_next, ts[(i + 1) % 3]) << i;
		EXPECT_EQ(ts[i]->t_cp_prev, ts[(i + 2) % 3]) << i;
	}
	const unsigned second_start = ts[1]->t_log_start;

	mutex_lock(&j->j_checkpoint_mutex);
	EXPECT_EQ(log_checkpoint_oldest(j), 0);
	mutex_unlock(&j->j_checkpoint_mutex);

	EXPECT_EQ(block(FS_BLOCK)[0], 0x51);
	EXPECT_EQ(writes_to(FS_BLOCK + 1), 0);
	EXPECT_EQ(writes_to(FS_BLOCK + 2), 0);
	ASSERT_EQ(j->j_checkpoint_ring, ts[1]);
	EXPECT_EQ(ts[1]->t_cp_prev, ts[2]);
	EXPECT_EQ(ts[2]->t_cp_next, ts[1]);
	EXPECT_EQ(j->j_tail, second_start);
	EXPECT_EQ(j->j_tail_tid, ts[1]->t_tid);
}
