// fs/jbd/checkpoint.cpp: checkpointing and log space. A committed
// transaction holds its log space until every buffer it logged is written
// home; its checkpoint lists keep those buffers. Passes over the oldest
// transaction write them back, the tail then moves past what nothing needs
// any more, and handle starters wait here when the log runs short.
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include "jbd_internal.h"

extern "C" {

// Write-back batch of one checkpoint pass.
#define CP_BATCH 64

// --- The two circular checkpoint lists of a transaction ---

static void cp_list_add(struct journal_head **list, struct journal_head *jh)
{
	if (!*list) {
		jh->b_cp_next = jh->b_cp_prev = jh;
	} else {
		jh->b_cp_next = *list;
		jh->b_cp_prev = (*list)->b_cp_prev;
		jh->b_cp_prev->b_cp_next = jh;
		jh->b_cp_next->b_cp_prev = jh;
	}
	*list = jh; // new heads go first
}

static void cp_list_del(struct transaction *transaction, struct journal_head *jh)
{
	struct journal_head *next = jh->b_cp_next == jh ? nullptr : jh->b_cp_next;
	jh->b_cp_next->b_cp_prev = jh->b_cp_prev;
	jh->b_cp_prev->b_cp_next = jh->b_cp_next;
	if (transaction->t_checkpoint == jh)
		transaction->t_checkpoint = next;
	if (transaction->t_checkpoint_io == jh)
		transaction->t_checkpoint_io = next;
	jh->b_cp_next = jh->b_cp_prev = nullptr;
}

void cp_insert(struct journal_head *jh, struct transaction *transaction)
{
	struct buffer_head *bh = jh2bh(jh);
	BUG_ON(!buffer_dirty(bh) && !buffer_jdirty(bh));
	BUG_ON(jh->b_cp_transaction);
	jh->b_cp_transaction = transaction;
	cp_list_add(&transaction->t_checkpoint, jh);
}

int cp_remove(struct journal_head *jh)
{
	struct transaction *transaction = jh->b_cp_transaction;
	if (!transaction)
		return 0;
	struct journal *journal = transaction->t_journal;
	cp_list_del(transaction, jh);
	jh->b_cp_transaction = nullptr;
	if (transaction->t_checkpoint || transaction->t_checkpoint_io)
		return 0;
	// A running or committing transaction may still gain buffers; its
	// commit decides.
	if (transaction->t_state != TRANS_FINISHED)
		return 0;
	cp_drop_transaction(journal, transaction);
	wake_up(&journal->j_wait_space);
	return 1;
}

void cp_drop_transaction(struct journal *journal, struct transaction *transaction)
{
	if (transaction->t_cp_next) {
		transaction->t_cp_next->t_cp_prev = transaction->t_cp_prev;
		transaction->t_cp_prev->t_cp_next = transaction->t_cp_next;
		if (journal->j_checkpoint_ring == transaction)
			journal->j_checkpoint_ring =
				transaction->t_cp_next == transaction ? nullptr : transaction->t_cp_next;
	}
	BUG_ON(transaction->t_state != TRANS_FINISHED);
	BUG_ON(transaction->t_reserved || transaction->t_locked || transaction->t_metadata ||
	       transaction->t_sync_data || transaction->t_forget || transaction->t_checkpoint ||
	       transaction->t_checkpoint_io || transaction->t_io || transaction->t_shadow ||
	       transaction->t_log_ctl);
	BUG_ON(transaction->t_updates);
	BUG_ON(journal->j_committing == transaction);
	BUG_ON(journal->j_running == transaction);
	kfree(transaction);
}

// --- Cleaning without I/O ---

// With the buffer's state lock held (released here): frees a head whose
// buffer is home. 0 kept, 1 freed, 2 freed and its transaction dropped.
static int try_free_written(struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);
	if (jh->b_list == JLIST_NONE && !jh->b_transaction && !buffer_locked(bh) && !buffer_dirty(bh) &&
	    !buffer_write_io_error(bh)) {
		int ret = cp_remove(jh) + 1;
		jbd_unlock_bh_state(bh);
		jbd_detach_head(bh);
		__brelse(bh);
		return ret;
	}
	jbd_unlock_bh_state(bh);
	return 0;
}

// Frees what it can of one checkpoint list; *dropped tells whether the
// transaction went with it.
static int clean_one_list(struct journal_head **list, bool *dropped)
{
	*dropped = false;
	struct journal_head *jh = *list;
	if (!jh)
		return 0;
	struct journal_head *last = jh->b_cp_prev, *next = jh;
	int freed = 0;
	bool at_last;
	do {
		jh = next;
		next = jh->b_cp_next;
		at_last = jh == last;
		if (jbd_trylock_bh_state(jh2bh(jh))) {
			int ret = try_free_written(jh);
			if (ret)
				freed++;
			if (ret == 2) {
				*dropped = true;
				return freed;
			}
		}
		if (need_resched())
			return freed;
	} while (!at_last);
	return freed;
}

int cp_clean_lists(struct journal *journal)
{
	struct transaction *transaction = journal->j_checkpoint_ring;
	if (!transaction)
		return 0;
	struct transaction *last = transaction->t_cp_prev, *next = transaction;
	int freed = 0;
	bool at_last, dropped;
	do {
		transaction = next;
		next = transaction->t_cp_next;
		at_last = transaction == last;
		freed += clean_one_list(&transaction->t_checkpoint, &dropped);
		if (need_resched())
			return freed;
		if (dropped)
			continue;
		freed += clean_one_list(&transaction->t_checkpoint_io, &dropped);
		if (need_resched())
			return freed;
	} while (!at_last);
	return freed;
}

// --- Log space and the tail ---

int log_space_left(struct journal *journal)
{
	int left = (int)journal->j_free - 32;
	if (left <= 0)
		return 0;
	return left - (left >> 3);
}

// What a new handle must find free: the largest transaction plus what the
// committing one may still write.
static int space_needed(struct journal *journal) REQUIRES(journal->j_state_lock)
{
	int need = journal->j_max_buffers;
	if (journal->j_committing)
		need += journal->j_committing->t_credits;
	return need;
}

int log_advance_tail(struct journal *journal)
{
	if (is_journal_aborted(journal))
		return 1;

	tid first_tid;
	unsigned blocknr;
	spin_lock(&journal->j_state_lock);
	spin_lock(&journal->j_list_lock);
	struct transaction *transaction = journal->j_checkpoint_ring;
	if (transaction) {
		first_tid = transaction->t_tid;
		blocknr = transaction->t_log_start;
	} else if ((transaction = journal->j_committing)) {
		first_tid = transaction->t_tid;
		blocknr = transaction->t_log_start;
	} else if ((transaction = journal->j_running)) {
		first_tid = transaction->t_tid;
		blocknr = journal->j_head;
	} else {
		first_tid = journal->j_next_tid;
		blocknr = journal->j_head;
	}
	spin_unlock(&journal->j_list_lock);
	BUG_ON(blocknr == 0);

	if (journal->j_tail_tid == first_tid) {
		spin_unlock(&journal->j_state_lock);
		return 1;
	}
	unsigned freed = blocknr - journal->j_tail;
	if (blocknr < journal->j_tail)
		freed += journal->j_last - journal->j_first; // the log wrapped
	journal->j_free += freed;
	journal->j_tail_tid = first_tid;
	journal->j_tail = blocknr;
	spin_unlock(&journal->j_state_lock);
	if (!is_journal_aborted(journal))
		journal_write_super(journal, 1);
	return 0;
}

void __log_wait_for_space(struct journal *journal)
{
	int need = space_needed(journal);
	while (log_space_left(journal) < need && !is_journal_aborted(journal)) {
		spin_unlock(&journal->j_state_lock);
		mutex_lock(&journal->j_checkpoint_mutex);
		spin_lock(&journal->j_state_lock);
		spin_lock(&journal->j_list_lock);
		need = space_needed(journal);
		int space = log_space_left(journal);
		if (space < need) {
			const bool checkpoint = journal->j_checkpoint_ring != nullptr;
			const tid committing = journal->j_committing ? journal->j_committing->t_tid : 0;
			spin_unlock(&journal->j_list_lock);
			spin_unlock(&journal->j_state_lock);
			if (checkpoint) {
				(void)log_checkpoint_oldest(journal); // an error aborts the journal, ending the loop
			} else if (log_advance_tail(journal) == 0) {
				// the tail moved: look again
			} else if (committing) {
				(void)log_wait_commit(journal, committing); // the loop looks at the space again
			} else {
				printk(KERN_ERR "%s: needed %d blocks and only had %d space available\n",
				       "__log_wait_for_space", need, space);
				printk(KERN_ERR "%s: no way to get more journal space\n", "__log_wait_for_space");
				WARN_ON(1);
				journal_abort(journal, 0);
			}
			spin_lock(&journal->j_state_lock);
		} else {
			spin_unlock(&journal->j_list_lock);
		}
		mutex_unlock(&journal->j_checkpoint_mutex);
	}
}

// --- The checkpoint pass ---

struct cp_batch {
	struct buffer_head *bhs[CP_BATCH];
	int count;
};

// Submits what the pass has gathered; no spinlock held. A pass flushes
// before it sleeps or gives up, since the lists it gathered from may
// change meanwhile and nobody else releases the batch.
static void flush_batch(struct cp_batch *batch)
{
	if (!batch->count)
		return;
	ll_rw_block(BH_KIND_SWRITE, batch->count, batch->bhs);
	for (int i = 0; i < batch->count; i++) {
		clear_buffer_log_write(batch->bhs[i]);
		__brelse(batch->bhs[i]);
	}
	batch->count = 0;
}

// The buffer's state lock, taken under j_list_lock without waiting; when
// it is busy, j_list_lock is dropped while its holder finishes and false
// says the lists must be looked at again.
static bool state_lock_or_wait(struct journal *journal, struct buffer_head *bh, struct cp_batch *batch)
	REQUIRES(journal->j_list_lock)
{
	if (jbd_trylock_bh_state(bh))
		return true;
	get_bh(bh);
	spin_unlock(&journal->j_list_lock);
	flush_batch(batch);
	jbd_lock_bh_state(bh);
	jbd_unlock_bh_state(bh);
	put_bh(bh);
	spin_lock(&journal->j_list_lock);
	return false;
}

// A buffer under write-back, its state lock held: both locks are dropped
// while it is waited for, and j_list_lock is taken again.
static void wait_written(struct journal *journal, struct buffer_head *bh, struct cp_batch *batch)
	REQUIRES(journal->j_list_lock)
{
	get_bh(bh);
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);
	flush_batch(batch);
	wait_on_buffer(bh);
	__brelse(bh);
	spin_lock(&journal->j_list_lock);
}

enum class cp_step { next, restart };

// One head of t_checkpoint, its state lock and j_list_lock held. The state
// lock is released on every path; a path that sleeps drops j_list_lock
// too, retakes it and asks for a restart.
static cp_step process_head(struct journal *journal, struct journal_head *jh, struct cp_batch *batch, int *result)
	REQUIRES(journal->j_list_lock)
{
	struct buffer_head *bh = jh2bh(jh);
	cp_step step = cp_step::restart;
	if (buffer_locked(bh)) {
		wait_written(journal, bh, batch);
		return step;
	} else if (jh->b_transaction) {
		// Logged again: its newer copy must be committed before this one
		// may leave the log.
		tid tid = jh->b_transaction->t_tid;
		spin_unlock(&journal->j_list_lock);
		jbd_unlock_bh_state(bh);
		flush_batch(batch);
		log_start_commit(journal, tid);
		(void)log_wait_commit(journal, tid); // an abort is seen by the next pass
	} else if (!buffer_dirty(bh)) {
		BUG_ON(buffer_jdirty(bh));
		if (buffer_write_io_error(bh) && !*result)
			*result = -EIO;
		cp_remove(jh);
		spin_unlock(&journal->j_list_lock);
		jbd_unlock_bh_state(bh);
		jbd_detach_head(bh);
		__brelse(bh);
	} else {
		get_bh(bh);
		BUG_ON(buffer_log_write(bh));
		set_buffer_log_write(bh);
		batch->bhs[batch->count++] = bh;
		struct transaction *transaction = jh->b_cp_transaction;
		cp_list_del(transaction, jh);
		cp_list_add(&transaction->t_checkpoint_io, jh);
		jbd_unlock_bh_state(bh);
		if (batch->count == CP_BATCH) {
			spin_unlock(&journal->j_list_lock);
			flush_batch(batch);
		} else if (need_resched()) {
			spin_unlock(&journal->j_list_lock);
			flush_batch(batch);
			cond_resched();
		} else {
			return cp_step::next;
		}
	}
	spin_lock(&journal->j_list_lock);
	return step;
}

int log_checkpoint_oldest(struct journal *journal)
{
	if (log_advance_tail(journal) == 0)
		return 0;

	int result = 0;
	struct cp_batch batch;
	batch.count = 0;
	spin_lock(&journal->j_list_lock);
	struct transaction *transaction = journal->j_checkpoint_ring;
	if (!transaction)
		goto out;
	{
		const tid this_tid = transaction->t_tid;
	restart:
		// The commit and truncation change the lists while we sleep.
		if (journal->j_checkpoint_ring != transaction || transaction->t_tid != this_tid)
			goto out;
		while (struct journal_head *jh = transaction->t_checkpoint) {
			if (!state_lock_or_wait(journal, jh2bh(jh), &batch))
				goto restart;
			if (process_head(journal, jh, &batch, &result) == cp_step::restart)
				goto restart;
		}
		if (batch.count) {
			spin_unlock(&journal->j_list_lock);
			flush_batch(&batch);
			spin_lock(&journal->j_list_lock);
			goto restart;
		}

		// Everything is submitted: collect the finished writes.
		while (struct journal_head *jh = transaction->t_checkpoint_io) {
			struct buffer_head *bh = jh2bh(jh);
			if (!state_lock_or_wait(journal, bh, &batch))
				goto restart;
			if (buffer_locked(bh)) {
				wait_written(journal, bh, &batch);
				goto restart;
			}
			if (buffer_write_io_error(bh) && !result)
				result = -EIO;
			const int dropped = cp_remove(jh);
			jbd_unlock_bh_state(bh);
			jbd_detach_head(bh);
			__brelse(bh);
			if (dropped)
				break;
		}
	}
out:
	spin_unlock(&journal->j_list_lock);
	flush_batch(&batch);
	if (result < 0) {
		journal_abort(journal, result);
		return result;
	}
	(void)log_advance_tail(journal); // 1 only says nothing moved
	return 0;
}

}
