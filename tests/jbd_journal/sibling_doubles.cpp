// Stand-ins for the journal layer's handle, commit, checkpoint and revoke
// code, which other files of the layer hold.
#include "jbd_fixture.h"
#include <map>
#include <cstdlib>

std::map<u32, tid> double_revokes;
int double_revoke_table_failures;
int double_commits;

extern "C" {
// Revoke tables: a map of block -> newest revoking tid.
int revoke_init_tables(struct journal *, int) { return double_revoke_table_failures-- > 0 ? -ENOMEM : 0; }
// Nothing to free.
void revoke_destroy_tables(struct journal *) {}
// Keeps the newest tid per block.
int revoke_set(struct journal *, u32 blocknr, tid sequence)
{
	auto it = double_revokes.find(blocknr);
	if (it == double_revokes.end() || tid_gt(sequence, it->second))
		double_revokes[blocknr] = sequence;
	return 0;
}
// Revoked when a record exists and sequence is not after it.
int revoke_test(struct journal *, u32 blocknr, tid sequence)
{
	auto it = double_revokes.find(blocknr);
	return it != double_revokes.end() && !tid_gt(sequence, it->second);
}
// Forgets every record.
void revoke_clear_all(struct journal *) { double_revokes.clear(); }

// A commit that writes nothing: the running transaction is finished and freed.
void journal_commit_running(struct journal *journal)
{
	spin_lock(&journal->j_state_lock);
	struct transaction *t = journal->j_running;
	journal->j_running = nullptr;
	if (t)
		journal->j_commit_tid = t->t_tid;
	spin_unlock(&journal->j_state_lock);
	free(t);
	double_commits++;
	wake_up(&journal->j_wait_commit_done);
}

// One pass empties the ring.
int log_checkpoint_oldest(struct journal *journal)
{
	journal->j_checkpoint_ring = nullptr;
	return 0;
}

// With nothing in the log the tail moves to the head.
int log_advance_tail(struct journal *journal)
{
	if (is_journal_aborted(journal) || journal->j_tail_tid == journal->j_next_tid)
		return 1;
	spin_lock(&journal->j_state_lock);
	journal->j_tail_tid = journal->j_next_tid;
	journal->j_tail = journal->j_head;
	journal->j_free = journal->j_last - journal->j_first;
	spin_unlock(&journal->j_state_lock);
	journal_write_super(journal, 1);
	return 0;
}

// A head in the buffer's private pointer, with a buffer reference.
struct journal_head *jbd_attach_head(struct buffer_head *bh)
{
	auto *jh = (struct journal_head *)calloc(1, sizeof(struct journal_head));
	jh->b_buffer = bh;
	jh->b_users = 1;
	bh->b_private = jh;
	set_buffer_has_jh(bh);
	get_bh(bh);
	return jh;
}
}
