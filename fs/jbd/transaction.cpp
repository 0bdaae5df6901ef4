// fs/jbd/transaction.cpp: handles and the running transaction, and the
// journal state of the buffers a handle touches: write, create and undo
// access, dirtying, forgetting, and the filing of journal heads on the
// transaction lists. Lock order: buffer lock, j_state_lock, the buffer's
// state bit lock, j_list_lock; t_handle_lock nests inside j_state_lock.
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/printk.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/hrtimer.h>
#include <orvane/timekeeping.h>
#include <orvane/sched.h>
#include <orvane/wait.h>
#include <orvane/mutex.h>
#include <orvane/string.h>
#include <orvane/highmem.h>
#include <orvane/pagemap.h>
#include <orvane/err.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include "jbd_internal.h"

static bool jh_is_committing(const struct journal *journal, const struct journal_head *jh)
{
	return jh->b_transaction == journal->j_committing;
}

// The check of a condition that should hold but can fail on a bad disk
// or a failed read: reported, not fatal. Returns cond.
static bool jbd_expect(bool cond, const char *what, const char *why)
{
	if (!cond) {
		printk("<3>EXT3-fs unexpected failure: %s;\n", what);
		printk("<3>%s\n", why);
	}
	return cond;
}

static void warn_dirty_buffer(struct buffer_head *bh)
{
	char name[BDEVNAME_SIZE];
	printk("<4>JBD: Spotted dirty metadata buffer (dev = %s, blocknr = %llu). "
	       "There's a risk of filesystem corruption in case of system crash.\n",
	       bh->b_bdev ? bdevname(bh->b_bdev, name) : "none", (unsigned long long)bh->b_blocknr);
}

// ---------------------------------------------------------------- handles

static void install_transaction(struct journal *journal, struct transaction *transaction)
	REQUIRES(journal->j_state_lock)
{
	transaction->t_journal = journal;
	transaction->t_state = TRANS_RUNNING;
	transaction->t_start_time = (u64)ktime_to_ns(ktime_get());
	transaction->t_tid = journal->j_next_tid++;
	transaction->t_expiry = jiffies + (u32)journal->j_commit_interval;
	spin_lock_init(&transaction->t_handle_lock);
	// mod_timer rather than add_timer: the timer of the previous
	// transaction may not have been taken off yet.
	(void)mod_timer(&journal->j_commit_timer, round_jiffies_up(transaction->t_expiry));
	journal->j_running = transaction;
}

static struct transaction *alloc_transaction(void)
{
	for (;;) {
		auto *t = (struct transaction *)kzalloc(sizeof(struct transaction), GFP_NOFS | __GFP_NOFAIL);
		if (t)
			return t;
		yield();
	}
}

// Sleeps until the journal's update barrier is lifted.
static void wait_for_barrier(struct journal *journal)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&journal->j_wait_locked, &wait, TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&journal->j_barrier_count, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	finish_wait(&journal->j_wait_locked, &wait);
}

// Joins the handle to the running transaction, making one if none runs,
// with the handle's credits reserved in it.
static int handle_attach(struct journal *journal, struct journal_handle *handle)
{
	struct transaction *new_transaction = nullptr;
	struct transaction *transaction;
	const int nblocks = handle->h_credits;
	int ret = 0;

	handle->h_journal = journal;
	if (nblocks > journal->j_max_buffers) {
		printk("<3>JBD: %s wants too many credits (%d > %d)\n", current->comm, nblocks,
		       journal->j_max_buffers);
		return -ENOSPC;
	}

alloc:
	if (!journal->j_running && !new_transaction)
		new_transaction = alloc_transaction();
repeat:
	spin_lock(&journal->j_state_lock);
repeat_locked:
	if (is_journal_aborted(journal) || (journal->j_errno && !(journal->j_flags & JBD_FLAG_ACK_ERR))) {
		spin_unlock(&journal->j_state_lock);
		ret = -EROFS;
		goto out;
	}
	if (journal->j_barrier_count) {
		spin_unlock(&journal->j_state_lock);
		wait_for_barrier(journal);
		goto repeat;
	}
	if (!journal->j_running) {
		if (!new_transaction) {
			spin_unlock(&journal->j_state_lock);
			goto alloc;
		}
		install_transaction(journal, new_transaction);
		new_transaction = nullptr;
	}
	transaction = journal->j_running;

	if (transaction->t_state == TRANS_LOCKED) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&journal->j_wait_locked, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&journal->j_state_lock);
		schedule();
		finish_wait(&journal->j_wait_locked, &wait);
		goto repeat;
	}

	spin_lock(&transaction->t_handle_lock);
	if (transaction->t_credits + nblocks > journal->j_max_buffers) {
		// The transaction is full: close it and join the next one.
		DEFINE_WAIT(wait);
		spin_unlock(&transaction->t_handle_lock);
		prepare_to_wait(&journal->j_wait_locked, &wait, TASK_UNINTERRUPTIBLE);
		(void)log_start_commit_locked(journal, transaction->t_tid);
		spin_unlock(&journal->j_state_lock);
		schedule();
		finish_wait(&journal->j_wait_locked, &wait);
		goto repeat;
	}

	// Room in the log for the largest transaction we may become, behind
	// what the committing one may still write.
	if (log_space_left(journal) <
	    journal->j_max_buffers + (journal->j_committing ? journal->j_committing->t_credits : 0)) {
		spin_unlock(&transaction->t_handle_lock);
		__log_wait_for_space(journal);
		goto repeat_locked;
	}

	handle->h_transaction = transaction;
	transaction->t_credits += nblocks;
	transaction->t_handles++;
	transaction->t_updates++;
	spin_unlock(&transaction->t_handle_lock);
	spin_unlock(&journal->j_state_lock);
out:
	if (new_transaction)
		kfree(new_transaction);
	return ret;
}

// A handle a failed restart detached has no transaction, only its journal.
static struct journal *handle_journal(const struct journal_handle *handle)
{
	return handle->h_transaction ? handle->h_transaction->t_journal : handle->h_journal;
}

struct journal_handle *journal_start(struct journal *journal, int nblocks)
{
	struct journal_handle *handle = journal_current_handle();
	if (!journal)
		return (struct journal_handle *)ERR_PTR(-EROFS);
	if (handle) {
		BUG_ON(handle_journal(handle) != journal);
		handle->h_ref++;
		return handle;
	}
	handle = (struct journal_handle *)kmem_cache_zalloc(journal_handle_cache, GFP_NOFS);
	if (!handle)
		return (struct journal_handle *)ERR_PTR(-ENOMEM);
	handle->h_credits = nblocks;
	handle->h_ref = 1;
	current->transient.journal_info = handle;
	int err = handle_attach(journal, handle);
	if (err < 0) {
		kmem_cache_free(journal_handle_cache, handle);
		current->transient.journal_info = nullptr;
		return (struct journal_handle *)ERR_PTR(err);
	}
	return handle;
}

int journal_extend(struct journal_handle *handle, int nblocks)
{
	int result = 1;

	if (is_handle_aborted(handle))
		return -EIO;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;
	spin_lock(&journal->j_state_lock);
	if (transaction->t_state == TRANS_RUNNING) {
		spin_lock(&transaction->t_handle_lock);
		int wanted = transaction->t_credits + nblocks;
		if (wanted <= journal->j_max_buffers && wanted <= log_space_left(journal)) {
			handle->h_credits += nblocks;
			transaction->t_credits += nblocks;
			result = 0;
		}
		spin_unlock(&transaction->t_handle_lock);
	}
	spin_unlock(&journal->j_state_lock);
	return result;
}

int journal_restart(struct journal_handle *handle, int nblocks)
{
	if (is_handle_aborted(handle))
		return 0;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;
	BUG_ON(transaction->t_updates <= 0);
	BUG_ON(journal_current_handle() != handle);

	spin_lock(&journal->j_state_lock);
	spin_lock(&transaction->t_handle_lock);
	transaction->t_credits -= handle->h_credits;
	transaction->t_updates--;
	if (!transaction->t_updates)
		wake_up(&journal->j_wait_updates);
	spin_unlock(&transaction->t_handle_lock);
	(void)log_start_commit_locked(journal, transaction->t_tid);
	// The handle has no part in that transaction any more, which may
	// now commit and go away.
	handle->h_transaction = nullptr;
	spin_unlock(&journal->j_state_lock);

	handle->h_credits = nblocks;
	int err = handle_attach(journal, handle);
	if (err < 0) {
		// Left detached: every later operation sees it aborted.
		handle->h_credits = 0;
		handle->h_aborted = 1;
	}
	return err;
}

// Lets other synchronous writers join the transaction before it commits:
// sleeps for up to the average commit time (at most one tick) measured
// from the transaction's start.
static void batch_sync_writers(struct journal *journal, struct transaction *transaction)
{
	spin_lock(&journal->j_state_lock);
	u64 commit_ns = journal->j_avg_commit_ns;
	spin_unlock(&journal->j_state_lock);
	const u64 limit = 1000ull * jiffies_to_usecs(1);
	if (commit_ns > limit)
		commit_ns = limit;
	const u64 now = (u64)ktime_to_ns(ktime_get());
	if (now - transaction->t_start_time < commit_ns) {
		ktime_t expires = ns_to_ktime((s64)(now + commit_ns));
		set_current_state(TASK_UNINTERRUPTIBLE);
		(void)schedule_hrtimeout(&expires, HRTIMER_MODE_ABS);
	}
}

int journal_stop(struct journal_handle *handle)
{
	struct transaction *transaction = handle->h_transaction;
	int err = 0;

	BUG_ON(journal_current_handle() != handle);
	if (is_handle_aborted(handle))
		err = -EIO;
	else
		BUG_ON(transaction->t_updates <= 0);

	if (--handle->h_ref > 0)
		return err;
	if (!transaction) {
		// Detached by a failed restart: nothing to give back.
		current->transient.journal_info = nullptr;
		kmem_cache_free(journal_handle_cache, handle);
		return err;
	}
	struct journal *journal = transaction->t_journal;

	const pid_t pid = task_pid_nr(current);
	if (handle->h_sync && journal->j_last_sync_pid != pid) {
		journal->j_last_sync_pid = pid;
		batch_sync_writers(journal, transaction);
	}
	if (handle->h_sync)
		transaction->t_sync_commit = 1;

	current->transient.journal_info = nullptr;
	spin_lock(&journal->j_state_lock);
	spin_lock(&transaction->t_handle_lock);
	transaction->t_credits -= handle->h_credits;
	transaction->t_updates--;
	if (!transaction->t_updates) {
		wake_up(&journal->j_wait_updates);
		if (journal->j_barrier_count)
			wake_up(&journal->j_wait_locked);
	}

	if (handle->h_sync || transaction->t_credits > journal->j_max_buffers ||
	    time_after_eq(jiffies, transaction->t_expiry)) {
		const tid target = transaction->t_tid;
		spin_unlock(&transaction->t_handle_lock);
		(void)log_start_commit_locked(journal, target);
		spin_unlock(&journal->j_state_lock);
		// A task reclaiming memory must not wait for a commit that may
		// need memory itself.
		if (handle->h_sync && !(current->process_flags & TASK_IN_RECLAIM))
			err = log_wait_commit(journal, target);
	} else {
		spin_unlock(&transaction->t_handle_lock);
		spin_unlock(&journal->j_state_lock);
	}
	kmem_cache_free(journal_handle_cache, handle);
	return err;
}

int journal_force_commit(struct journal *journal)
{
	struct journal_handle *handle = journal_start(journal, 1);
	if (IS_ERR(handle))
		return (int)PTR_ERR(handle);
	handle->h_sync = 1;
	return journal_stop(handle);
}

void journal_lock_updates(struct journal *journal)
	// returns holding j_barrier, which journal_unlock_updates releases
	NO_THREAD_SAFETY_ANALYSIS
{
	DEFINE_WAIT(wait);

	spin_lock(&journal->j_state_lock);
	++journal->j_barrier_count;
	for (;;) {
		struct transaction *transaction = journal->j_running;
		if (!transaction)
			break;
		spin_lock(&transaction->t_handle_lock);
		if (!transaction->t_updates) {
			spin_unlock(&transaction->t_handle_lock);
			break;
		}
		prepare_to_wait(&journal->j_wait_updates, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&transaction->t_handle_lock);
		spin_unlock(&journal->j_state_lock);
		schedule();
		finish_wait(&journal->j_wait_updates, &wait);
		spin_lock(&journal->j_state_lock);
	}
	spin_unlock(&journal->j_state_lock);
	// Holders of the barrier queue here, one after another.
	mutex_lock(&journal->j_barrier);
}

void journal_unlock_updates(struct journal *journal)
	// releases the j_barrier journal_lock_updates returned holding
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(journal->j_barrier_count == 0);
	mutex_unlock(&journal->j_barrier);
	spin_lock(&journal->j_state_lock);
	--journal->j_barrier_count;
	spin_unlock(&journal->j_state_lock);
	wake_up_all(&journal->j_wait_locked);
}

// ---------------------------------------------------------------- lists

static struct journal_head **jlist_head(struct transaction *transaction, unsigned jlist)
{
	switch (jlist) {
	case JLIST_SYNC_DATA:
		return &transaction->t_sync_data;
	case JLIST_METADATA:
		return &transaction->t_metadata;
	case JLIST_FORGET:
		return &transaction->t_forget;
	case JLIST_IO:
		return &transaction->t_io;
	case JLIST_SHADOW:
		return &transaction->t_shadow;
	case JLIST_LOG_CTL:
		return &transaction->t_log_ctl;
	case JLIST_RESERVED:
		return &transaction->t_reserved;
	case JLIST_LOCKED:
		return &transaction->t_locked;
	}
	BUG();
}

static void blist_add(struct journal_head **list, struct journal_head *jh)
{
	struct journal_head *first = *list;
	if (!first) {
		jh->b_list_next = jh->b_list_prev = jh;
		*list = jh;
		return;
	}
	struct journal_head *last = first->b_list_prev;
	jh->b_list_prev = last;
	jh->b_list_next = first;
	last->b_list_next = jh;
	first->b_list_prev = jh;
}

static void blist_del(struct journal_head **list, struct journal_head *jh)
{
	if (*list == jh) {
		*list = jh->b_list_next;
		if (*list == jh)
			*list = nullptr;
	}
	jh->b_list_prev->b_list_next = jh->b_list_next;
	jh->b_list_next->b_list_prev = jh->b_list_prev;
	jh->b_list_next = jh->b_list_prev = nullptr;
}

void jbd_unlink_buffer(struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);
	struct transaction *transaction = jh->b_transaction;

	BUG_ON(!jbd_is_locked_bh_state(bh));
	BUG_ON(jh->b_list >= JLIST_KINDS);
	if (jh->b_list == JLIST_NONE)
		return;
	BUG_ON(!transaction);
	if (jh->b_list == JLIST_METADATA) {
		transaction->t_nr_buffers--;
		BUG_ON(transaction->t_nr_buffers < 0);
	}
	blist_del(jlist_head(transaction, jh->b_list), jh);
	jh->b_list = JLIST_NONE;
	// No longer the journal's to write: hand it back to writeback.
	if (test_clear_buffer_jdirty(bh))
		mark_buffer_dirty(bh);
}

void jbd_file_buffer(struct journal_head *jh, struct transaction *transaction, int jlist)
{
	struct buffer_head *bh = jh2bh(jh);
	bool was_dirty = false;

	BUG_ON(!jbd_is_locked_bh_state(bh));
	BUG_ON(jlist < 0 || jlist >= JLIST_KINDS || jh->b_list >= JLIST_KINDS);
	BUG_ON(jh->b_transaction && jh->b_transaction != transaction);

	if (jh->b_transaction && jh->b_list == (unsigned)jlist)
		return;

	if (jlist == JLIST_METADATA || jlist == JLIST_RESERVED || jlist == JLIST_SHADOW || jlist == JLIST_FORGET) {
		if (buffer_dirty(bh))
			warn_dirty_buffer(bh);
		// Both bits go: the journal holds the dirty state from here on.
		bool dirty = test_clear_buffer_dirty(bh);
		bool jdirty = test_clear_buffer_jdirty(bh);
		was_dirty = dirty || jdirty;
	}

	if (jh->b_transaction)
		jbd_unlink_buffer(jh);
	jh->b_transaction = transaction;

	if (jlist == JLIST_NONE) {
		BUG_ON(jh->b_committed_data || jh->b_frozen_data);
		return;
	}
	if (jlist == JLIST_METADATA)
		transaction->t_nr_buffers++;
	blist_add(jlist_head(transaction, (unsigned)jlist), jh);
	jh->b_list = (unsigned)jlist;
	if (was_dirty)
		set_buffer_jdirty(bh);
}

void jbd_file_buffer_locked(struct journal_head *jh, struct transaction *transaction, int jlist)
{
	struct journal *journal = transaction->t_journal;
	jbd_lock_bh_state(jh2bh(jh));
	spin_lock(&journal->j_list_lock);
	jbd_file_buffer(jh, transaction, jlist);
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(jh2bh(jh));
}

void jbd_unfile_buffer(struct journal_head *jh)
{
	jbd_unlink_buffer(jh);
	jh->b_transaction = nullptr;
}

void jbd_unfile_buffer_locked(struct journal *journal, struct journal_head *jh)
{
	jbd_lock_bh_state(jh2bh(jh));
	spin_lock(&journal->j_list_lock);
	jbd_unfile_buffer(jh);
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(jh2bh(jh));
}

void jbd_refile_buffer(struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);

	BUG_ON(!jbd_is_locked_bh_state(bh));
	if (!jh->b_next_transaction) {
		jbd_unfile_buffer(jh);
		return;
	}
	// A newer transaction changed it while this one committed: it moves
	// there, dirty state and all.
	bool was_dirty = test_clear_buffer_jdirty(bh);
	jbd_unlink_buffer(jh);
	jh->b_transaction = jh->b_next_transaction;
	jh->b_next_transaction = nullptr;
	jbd_file_buffer(jh, jh->b_transaction, jh->b_modified ? JLIST_METADATA : JLIST_RESERVED);
	BUG_ON(jh->b_transaction->t_state != TRANS_RUNNING);
	if (was_dirty)
		set_buffer_jdirty(bh);
}

void jbd_refile_buffer_locked(struct journal *journal, struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);
	jbd_lock_bh_state(bh);
	spin_lock(&journal->j_list_lock);
	jbd_refile_buffer(jh);
	jbd_unlock_bh_state(bh);
	jbd_detach_head(bh);
	spin_unlock(&journal->j_list_lock);
	__brelse(bh);
}

// ---------------------------------------------------------------- access

static void copy_buffer(char *to, struct buffer_head *bh)
{
	char *page = (char *)kmap_atomic(bh->b_page, KM_USER0);
	memcpy(to, page + bh_offset(bh), bh->b_size);
	kunmap_atomic(page, KM_USER0);
}

// Makes the buffer part of the handle's transaction. A buffer the
// committing transaction still logs gets a frozen copy of what that
// commit must write (always with force_copy), so that this transaction
// may change the buffer at once.
static int do_get_write_access(struct journal_handle *handle, struct journal_head *jh, int force_copy)
{
	struct buffer_head *bh = jh2bh(jh);
	char *frozen_buffer = nullptr;
	bool need_copy = false;
	int error = 0;

	if (is_handle_aborted(handle))
		return -EROFS;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;

repeat:
	lock_buffer(bh);
	jbd_lock_bh_state(bh);
	if (buffer_dirty(bh)) {
		if (jh->b_transaction) {
			BUG_ON(jh->b_transaction != transaction && !jh_is_committing(journal, jh));
			BUG_ON(jh->b_next_transaction && jh->b_next_transaction != transaction);
			warn_dirty_buffer(bh);
		}
		// Cleared under the buffer lock, so no write-out races with it.
		clear_buffer_dirty(bh);
		set_buffer_jdirty(bh);
	}
	unlock_buffer(bh);

	if (is_handle_aborted(handle)) {
		jbd_unlock_bh_state(bh);
		error = -EROFS;
		goto out;
	}

	if (jh->b_transaction == transaction || jh->b_next_transaction == transaction)
		goto done;

	jh->b_modified = 0;

	if (jh->b_frozen_data) {
		BUG_ON(jh->b_next_transaction);
		jh->b_next_transaction = transaction;
		goto done;
	}

	if (jh->b_transaction) {
		BUG_ON(jh->b_next_transaction);
		BUG_ON(!jh_is_committing(journal, jh));

		if (jh->b_list == JLIST_SHADOW) {
			// The commit is writing this very buffer to the log:
			// wait until it has a copy.
			struct bit_wait_record wait;
			wait.key.word = &bh->b_state;
			wait.key.bit = BH_UNSHADOW_BIT;
			wait.wait.entry_flags = 0;
			wait.wait.task = current;
			wait.wait.wake_fn = wake_bit_function;
			INIT_LIST_HEAD(&wait.wait.link);
			struct waitqueue_head *wqh = bit_waitqueue(&bh->b_state, BH_UNSHADOW_BIT);
			jbd_unlock_bh_state(bh);
			for (;;) {
				prepare_to_wait(wqh, &wait.wait, TASK_UNINTERRUPTIBLE);
				if (__atomic_load_n(&jh->b_list, __ATOMIC_ACQUIRE) != JLIST_SHADOW)
					break;
				schedule();
			}
			finish_wait(wqh, &wait.wait);
			goto repeat;
		}

		// A buffer on the forget list is not logged again by that
		// commit, so it needs no frozen copy, unless the caller wants
		// the old contents kept (undo access).
		if (jh->b_list != JLIST_FORGET || force_copy) {
			if (!frozen_buffer) {
				jbd_unlock_bh_state(bh);
				frozen_buffer = jbd_copy_alloc(bh->b_size);
				if (!frozen_buffer) {
					printk("<0>%s: OOM for frozen_buffer\n", __func__);
					error = -ENOMEM;
					jbd_lock_bh_state(bh);
					goto done;
				}
				goto repeat;
			}
			jh->b_frozen_data = frozen_buffer;
			frozen_buffer = nullptr;
			need_copy = true;
		}
		jh->b_next_transaction = transaction;
	}

	if (!jh->b_transaction) {
		BUG_ON(jh->b_next_transaction);
		jh->b_transaction = transaction;
		spin_lock(&journal->j_list_lock);
		jbd_file_buffer(jh, transaction, JLIST_RESERVED);
		spin_unlock(&journal->j_list_lock);
	}

done:
	if (need_copy) {
		(void)jbd_expect(buffer_uptodate(bh), "buffer_uptodate(jh2bh(jh))", "Possible IO failure.\n");
		copy_buffer(jh->b_frozen_data, bh);
	}
	jbd_unlock_bh_state(bh);
	// The block is in use again: a revoke of it must not reach the log.
	(void)revoke_cancel(handle, jh);
out:
	if (frozen_buffer)
		jbd_copy_free(frozen_buffer, bh->b_size);
	return error;
}

int journal_get_write_access(struct journal_handle *handle, struct buffer_head *bh)
{
	struct journal_head *jh = jbd_attach_head(bh);
	int rc = do_get_write_access(handle, jh, 0);
	jbd_put_head(jh);
	return rc;
}

int journal_get_create_access(struct journal_handle *handle, struct buffer_head *bh)
{
	if (is_handle_aborted(handle))
		return -EROFS;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;
	struct journal_head *jh = jbd_attach_head(bh);

	jbd_lock_bh_state(bh);
	spin_lock(&journal->j_list_lock);
	BUG_ON(jh->b_transaction && jh->b_transaction != transaction &&
	       !(jh_is_committing(journal, jh) && jh->b_list == JLIST_FORGET));
	BUG_ON(jh->b_next_transaction);
	BUG_ON(!buffer_locked(bh));

	if (!jh->b_transaction) {
		// A fresh block: whatever the cache held for it is stale.
		clear_buffer_dirty(bh);
		jh->b_transaction = transaction;
		jh->b_modified = 0;
		jbd_file_buffer(jh, transaction, JLIST_RESERVED);
	} else if (jh_is_committing(journal, jh)) {
		jh->b_modified = 0;
		jh->b_next_transaction = transaction;
	}
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);

	(void)revoke_cancel(handle, jh);
	jbd_put_head(jh);
	return 0;
}

int journal_get_undo_access(struct journal_handle *handle, struct buffer_head *bh)
{
	struct journal_head *jh = jbd_attach_head(bh);
	char *committed_data = nullptr;
	int err = do_get_write_access(handle, jh, 1);

	while (!err) {
		if (!jh->b_committed_data && !committed_data) {
			committed_data = jbd_copy_alloc(bh->b_size);
			if (!committed_data) {
				printk("<0>%s: No memory for committed data\n", __func__);
				err = -ENOMEM;
				break;
			}
		}
		jbd_lock_bh_state(bh);
		if (!jh->b_committed_data) {
			if (!committed_data) {
				// Someone freed the copy while we looked away.
				jbd_unlock_bh_state(bh);
				continue;
			}
			jh->b_committed_data = committed_data;
			committed_data = nullptr;
			copy_buffer(jh->b_committed_data, bh);
		}
		jbd_unlock_bh_state(bh);
		break;
	}
	jbd_put_head(jh);
	if (committed_data)
		jbd_copy_free(committed_data, bh->b_size);
	return err;
}

void journal_release_buffer(struct journal_handle *, struct buffer_head *)
{
	// The reserved buffer stays on its list until the commit drops it.
}

// ---------------------------------------------------------------- dirtying

int journal_dirty_metadata(struct journal_handle *handle, struct buffer_head *bh)
{
	if (is_handle_aborted(handle))
		return 0;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;
	BUG_ON(!buffer_has_jh(bh));
	struct journal_head *jh = bh2jh(bh);

	jbd_lock_bh_state(bh);
	if (!jh->b_modified) {
		jh->b_modified = 1;
		BUG_ON(handle->h_credits <= 0);
		handle->h_credits--;
	}

	if (jh->b_transaction == transaction && jh->b_list == JLIST_METADATA) {
		BUG_ON(transaction != journal->j_running);
		jbd_unlock_bh_state(bh);
		return 0;
	}

	set_buffer_jdirty(bh);
	if (jh->b_transaction != transaction) {
		// The commit refiles it to this transaction when it is done.
		BUG_ON(!jh_is_committing(journal, jh));
		BUG_ON(jh->b_next_transaction != transaction);
		jbd_unlock_bh_state(bh);
		return 0;
	}
	BUG_ON(jh->b_frozen_data);
	spin_lock(&journal->j_list_lock);
	jbd_file_buffer(jh, transaction, JLIST_METADATA);
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);
	return 0;
}

int journal_dirty_data(struct journal_handle *handle, struct buffer_head *bh)
{
	bool need_brelse = false;
	int ret = 0;

	if (is_handle_aborted(handle))
		return 0;
	struct transaction *transaction = handle->h_transaction;
	struct journal *journal = transaction->t_journal;

	struct journal_head *jh = jbd_attach_head(bh);
	jbd_lock_bh_state(bh);
	spin_lock(&journal->j_list_lock);

	// Truncated meanwhile: nothing to order any more.
	if (!buffer_mapped(bh))
		goto no_journal;

	if (jh->b_transaction) {
		if (jh->b_transaction != transaction) {
			BUG_ON(!jh_is_committing(journal, jh));
			// Metadata or log buffers of the commit are not ours to take.
			if (jh->b_list != JLIST_NONE && jh->b_list != JLIST_SYNC_DATA && jh->b_list != JLIST_LOCKED)
				goto no_journal;
			if (buffer_dirty(bh)) {
				// The committing transaction needs this write done
				// before it may finish: do it for it, then take the
				// buffer over.
				get_bh(bh);
				spin_unlock(&journal->j_list_lock);
				jbd_unlock_bh_state(bh);
				need_brelse = true;
				(void)sync_dirty_buffer(bh);
				jbd_lock_bh_state(bh);
				spin_lock(&journal->j_list_lock);
				if (!buffer_mapped(bh))
					goto no_journal;
			}
			// Left with the commit, a failed write makes that commit
			// notice the error and abort.
			if (!buffer_uptodate(bh)) {
				ret = -EIO;
				goto no_journal;
			}
			if (jh->b_transaction) {
				jbd_unlink_buffer(jh);
				jh->b_transaction = transaction;
			}
		}
		// Possibly allocated and freed again by the committing
		// transaction, still on one of its metadata lists.
		if (jh->b_list != JLIST_SYNC_DATA && jh->b_list != JLIST_LOCKED) {
			BUG_ON(jh->b_list == JLIST_SHADOW);
			jbd_unlink_buffer(jh);
			jh->b_transaction = transaction;
			jbd_file_buffer(jh, transaction, JLIST_SYNC_DATA);
		}
	} else {
		jbd_file_buffer(jh, transaction, JLIST_SYNC_DATA);
	}
no_journal:
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);
	if (need_brelse)
		__brelse(bh);
	jbd_put_head(jh);
	return ret;
}

// ---------------------------------------------------------------- forget

int journal_forget(struct journal_handle *handle, struct buffer_head *bh)
{
	struct transaction *transaction = handle->h_transaction;
	bool drop_reserve = false;
	int err = 0;

	if (!transaction) {
		// A detached handle has no transaction to take the buffer off.
		__brelse(bh);
		return -EIO;
	}
	struct journal *journal = transaction->t_journal;

	jbd_lock_bh_state(bh);
	spin_lock(&journal->j_list_lock);
	if (buffer_has_jh(bh)) {
		struct journal_head *jh = bh2jh(bh);
		// A bitmap with its committed copy: freeing it would lose the
		// state the allocator relies on.
		if (!jbd_expect(!jh->b_committed_data, "!jh->b_committed_data", "inconsistent data on disk")) {
			err = -EIO;
			goto out;
		}
		const bool was_modified = jh->b_modified;
		jh->b_modified = 0;

		if (jh->b_transaction == transaction) {
			BUG_ON(jh->b_frozen_data);
			clear_buffer_dirty(bh);
			clear_buffer_jdirty(bh);
			drop_reserve = was_modified;
			if (jh->b_cp_transaction) {
				// Its commit still settles the older logged copy's
				// checkpoint: keep it on the forget list until then.
				jbd_unlink_buffer(jh);
				jbd_file_buffer(jh, transaction, JLIST_FORGET);
			} else {
				jbd_unfile_buffer(jh);
				jbd_detach_head(bh);
				__brelse(bh);
				if (!buffer_has_jh(bh)) {
					spin_unlock(&journal->j_list_lock);
					jbd_unlock_bh_state(bh);
					__bforget(bh);
					goto drop;
				}
			}
		} else if (jh->b_transaction) {
			// The committing transaction still logs it; only this
			// transaction's claim goes.
			BUG_ON(!jh_is_committing(journal, jh));
			if (jh->b_next_transaction) {
				BUG_ON(jh->b_next_transaction != transaction);
				jh->b_next_transaction = nullptr;
				drop_reserve = was_modified;
			}
		}
	}
out:
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);
	__brelse(bh);
drop:
	if (drop_reserve)
		handle->h_credits++;
	return err;
}

// ---------------------------------------------------------------- pages

int journal_try_to_free_buffers(struct journal *journal, struct page *page, gfp_t)
{
	BUG_ON(!PageLocked(page) || !page_has_buffers(page));
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		struct journal_head *jh = jbd_get_head(bh);
		if (!jh)
			continue;
		jbd_lock_bh_state(bh);
		if (!buffer_locked(bh) && !buffer_dirty(bh) && !jh->b_next_transaction) {
			spin_lock(&journal->j_list_lock);
			if (jh->b_transaction && !jh->b_cp_transaction) {
				if (jh->b_list == JLIST_SYNC_DATA || jh->b_list == JLIST_LOCKED) {
					// Ordered data already written back.
					jbd_unfile_buffer(jh);
					jbd_detach_head(bh);
					__brelse(bh);
				}
			} else if (jh->b_cp_transaction && !jh->b_transaction) {
				if (jh->b_list == JLIST_NONE) {
					// Checkpointed metadata already written home.
					(void)cp_remove(jh);
					jbd_detach_head(bh);
					__brelse(bh);
				}
			}
			spin_unlock(&journal->j_list_lock);
		}
		jbd_put_head(jh);
		jbd_unlock_bh_state(bh);
		if (buffer_has_jh(bh))
			return 0;
	} while ((bh = bh->b_page_next) != head);
	return try_to_free_buffers(page);
}

// Takes the head off its transaction for a buffer being truncated. With a
// checkpoint still to settle it waits on the transaction's forget list
// (the buffer stays); else the head goes and the buffer may be freed.
static int dispose_buffer(struct journal_head *jh, struct transaction *transaction)
{
	struct buffer_head *bh = jh2bh(jh);
	jbd_unfile_buffer(jh);
	if (jh->b_cp_transaction) {
		clear_buffer_dirty(bh);
		jbd_file_buffer(jh, transaction, JLIST_FORGET);
		return 0;
	}
	jbd_detach_head(bh);
	__brelse(bh);
	return 1;
}

static void zap_buffer(struct buffer_head *bh)
{
	clear_buffer_dirty(bh);
	BUG_ON(buffer_jdirty(bh));
	clear_buffer_mapped(bh);
	clear_buffer_req(bh);
	clear_buffer_new(bh);
	bh->b_bdev = nullptr;
}

// 1 when the buffer may be freed with its page.
static int journal_unmap_buffer(struct journal *journal, struct buffer_head *bh)
{
	int may_free = 1;

	if (!buffer_has_jh(bh)) {
		zap_buffer(bh);
		return may_free;
	}

	spin_lock(&journal->j_state_lock);
	jbd_lock_bh_state(bh);
	spin_lock(&journal->j_list_lock);
	struct journal_head *jh = jbd_get_head(bh);
	if (jh) {
		struct transaction *transaction = jh->b_transaction;
		struct transaction *keeper = nullptr;
		bool busy = false;
		if (!transaction) {
			if (jh->b_cp_transaction && buffer_dirty(bh)) {
				// Logged but not written home yet: once the
				// transaction that truncates it commits, the old
				// copy is not needed.
				keeper = journal->j_running ? journal->j_running : journal->j_committing;
				if (!keeper)
					clear_buffer_jdirty(bh);
			}
		} else if (transaction == journal->j_committing) {
			if (jh->b_list == JLIST_LOCKED) {
				may_free = dispose_buffer(jh, transaction);
			} else {
				// The commit still logs it: it drops the dirty state
				// when it is done.
				set_buffer_freed(bh);
				if (jh->b_next_transaction) {
					BUG_ON(jh->b_next_transaction != journal->j_running);
					jh->b_next_transaction = nullptr;
				}
				busy = true;
			}
		} else {
			BUG_ON(transaction != journal->j_running);
			may_free = dispose_buffer(jh, transaction);
		}
		if (keeper || busy) {
			int ret = keeper ? dispose_buffer(jh, keeper) : 0;
			jbd_put_head(jh);
			spin_unlock(&journal->j_list_lock);
			jbd_unlock_bh_state(bh);
			spin_unlock(&journal->j_state_lock);
			return ret;
		}
		jbd_put_head(jh);
	}
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh);
	spin_unlock(&journal->j_state_lock);
	zap_buffer(bh);
	return may_free;
}

void journal_invalidatepage(struct journal *journal, struct page *page, unsigned long offset)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;

	int may_free = 1;
	unsigned long curr_off = 0;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		unsigned long next_off = curr_off + bh->b_size;
		struct buffer_head *next = bh->b_page_next;
		if (offset <= curr_off) {
			lock_buffer(bh);
			may_free &= journal_unmap_buffer(journal, bh);
			unlock_buffer(bh);
		}
		curr_off = next_off;
		bh = next;
	} while (bh != head);

	if (!offset && may_free && try_to_free_buffers(page))
		BUG_ON(page_has_buffers(page));
}
