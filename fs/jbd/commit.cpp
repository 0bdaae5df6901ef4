// fs/jbd/commit.cpp: the commit of the running transaction. It closes the
// transaction to new handles, writes its ordered data home, writes revoke
// blocks and a log copy of every metadata buffer behind descriptor blocks,
// waits for all of that, writes the commit block and hands the buffers to
// the checkpoint lists. It runs in the commit thread (or in the journal's
// destruction after the thread stopped), so only one runs at a time.
#include <orvane/jbd.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/mm.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/timekeeping.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include "jbd_internal.h"

extern "C" {

// --- Helpers the commit shares with the other files ---

void jbd_end_log_write(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

void jbd_submit_batch(struct buffer_head **bhs, int count, int write_kind)
{
	for (int i = 0; i < count; i++) {
		bhs[i]->b_end_io = end_buffer_write_sync;
		// The completion drops the reference the collector took.
		submit_bh(write_kind, bhs[i]);
	}
}

// The normal order is the state lock before j_list_lock, so under
// j_list_lock it is only tried; on failure j_list_lock goes and the holder
// gets the processor.
// releases the caller's j_list_lock when the state lock is busy
int jbd_trylock_state(struct journal *journal, struct buffer_head *bh) NO_THREAD_SAFETY_ANALYSIS
{
	if (jbd_trylock_bh_state(bh))
		return 1;
	spin_unlock(&journal->j_list_lock);
	yield();
	return 0;
}

void jbd_release_page(struct buffer_head *bh)
{
	struct page *page = bh->b_page;
	// Only a truncated page whose last user we are: its buffers would
	// otherwise stay until reclaim finds them.
	if (buffer_dirty(bh) || atomic_read(&bh->b_count) != 1 || !page || page->mapping || !trylock_page(page)) {
		__brelse(bh);
		return;
	}
	page_cache_get(page);
	__brelse(bh);
	(void)try_to_free_buffers(page); // busy buffers stay for reclaim
	unlock_page(page);
	page_cache_release(page);
}

void jbd_release_data(struct buffer_head *bh)
{
	if (buffer_freed(bh)) {
		clear_buffer_freed(bh);
		jbd_release_page(bh);
	} else {
		__brelse(bh);
	}
}

// --- Copies of buffer contents (frozen and committed data) ---

// The same allocation as the handles' copies (journal_head.cpp frees
// either kind alike).
static char *copy_alloc(unsigned size)
{
	// The commit has no way back from here: wait for memory.
	for (;;) {
		if (char *copy = jbd_copy_alloc(size))
			return copy;
		buffers_reclaim_retry();
	}
}

static struct buffer_head *io_buffer_alloc(void)
{
	for (;;) {
		struct buffer_head *bh = alloc_buffer_head(GFP_NOFS);
		if (bh)
			return bh;
		buffers_reclaim_retry();
	}
}

int journal_copy_for_log(struct transaction *transaction, struct journal_head *jh_in,
			 struct journal_head **jh_out, u64 blocknr)
{
	struct journal *journal = transaction->t_journal;
	struct buffer_head *bh_in = jh2bh(jh_in);
	BUG_ON(!buffer_jdirty(bh_in));

	struct buffer_head *new_bh = io_buffer_alloc();
	atomic_set(&new_bh->b_count, 1);
	struct journal_head *new_jh = jbd_attach_head(new_bh);

	struct page *new_page;
	unsigned long new_offset;
	int escape = 0, done_copy = 0;
	jbd_lock_bh_state(bh_in);
repeat:
	if (jh_in->b_frozen_data) {
		done_copy = 1;
		new_page = virt_to_page(jh_in->b_frozen_data);
		new_offset = offset_in_page(jh_in->b_frozen_data);
	} else {
		new_page = bh_in->b_page;
		new_offset = bh_offset(bh_in);
	}
	{
		char *mapped = (char *)kmap_atomic(new_page, KM_USER0);
		be32 first;
		memcpy(&first, mapped + new_offset, sizeof(first));
		kunmap_atomic(mapped, KM_USER0);
		// Recovery would take a logged block that starts with the magic
		// for a log block of its own.
		escape = first == cpu_to_be32(JBD_MAGIC);
	}
	if (escape && !done_copy) {
		jbd_unlock_bh_state(bh_in);
		char *tmp = copy_alloc(bh_in->b_size);
		jbd_lock_bh_state(bh_in);
		if (jh_in->b_frozen_data) {
			jbd_copy_free(tmp, bh_in->b_size);
			goto repeat;
		}
		jh_in->b_frozen_data = tmp;
		char *mapped = (char *)kmap_atomic(new_page, KM_USER0);
		memcpy(tmp, mapped + new_offset, bh_in->b_size);
		kunmap_atomic(mapped, KM_USER0);
		new_page = virt_to_page(tmp);
		new_offset = offset_in_page(tmp);
		done_copy = 1;
	}
	if (escape) {
		// Always in the copy: the buffer keeps its own bytes. The copy
		// gets them back once logged (wait_metadata_copies), since it may
		// become the committed copy that undo access compares against.
		char *mapped = (char *)kmap_atomic(new_page, KM_USER0);
		memset(mapped + new_offset, 0, sizeof(be32));
		kunmap_atomic(mapped, KM_USER0);
		new_jh->b_modified = 1;
	}

	set_bh_page(new_bh, new_page, new_offset);
	new_jh->b_transaction = nullptr;
	new_bh->b_size = bh_in->b_size;
	new_bh->b_bdev = journal->j_dev;
	new_bh->b_blocknr = blocknr;
	set_buffer_mapped(new_bh);
	set_buffer_dirty(new_bh);
	*jh_out = new_jh;

	spin_lock(&journal->j_list_lock);
	jbd_file_buffer(jh_in, transaction, JLIST_SHADOW);
	spin_unlock(&journal->j_list_lock);
	jbd_unlock_bh_state(bh_in);
	jbd_file_buffer_locked(new_jh, transaction, JLIST_IO);
	return (escape ? JBD_COPY_ESCAPED : 0) | (done_copy ? JBD_COPY_FROZEN : 0);
}

// --- Phase 2: ordered data ---

static void lock_state_inverted(struct journal *journal, struct buffer_head *bh) REQUIRES(journal->j_list_lock)
	// jbd_trylock_state drops j_list_lock when it fails; it is retaken here
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!jbd_trylock_state(journal, bh)) {
		jbd_lock_bh_state(bh);
		spin_lock(&journal->j_list_lock);
	}
}

static bool trylock_state_inverted(struct journal *journal, struct buffer_head *bh) REQUIRES(journal->j_list_lock)
	// jbd_trylock_state drops j_list_lock when it fails; it is retaken here
	NO_THREAD_SAFETY_ANALYSIS
{
	if (jbd_trylock_state(journal, bh))
		return true;
	spin_lock(&journal->j_list_lock);
	return false;
}

static bool still_filed(struct buffer_head *bh, struct journal_head *jh, struct transaction *transaction,
			unsigned jlist)
{
	return buffer_has_jh(bh) && bh2jh(bh) == jh && jh->b_transaction == transaction && jh->b_list == jlist;
}

static int submit_data_buffers(struct journal *journal, struct transaction *transaction, int write_kind)
{
	struct buffer_head **wbuf = journal->j_write_batch;
	int bufs = 0, err = 0;
write_out_data:
	cond_resched();
	spin_lock(&journal->j_list_lock);
	while (struct journal_head *jh = transaction->t_sync_data) {
		struct buffer_head *bh = jh2bh(jh);
		bool locked = false;
		get_bh(bh);
		if (buffer_dirty(bh)) {
			if (!trylock_buffer(bh)) {
				spin_unlock(&journal->j_list_lock);
				jbd_submit_batch(wbuf, bufs, write_kind);
				bufs = 0;
				lock_buffer(bh);
				spin_lock(&journal->j_list_lock);
			}
			locked = true;
		}
		lock_state_inverted(journal, bh);
		if (!still_filed(bh, jh, transaction, JLIST_SYNC_DATA)) {
			// Truncated or moved while the locks were dropped.
			jbd_unlock_bh_state(bh);
			if (locked)
				unlock_buffer(bh);
			jbd_release_data(bh);
			continue;
		}
		if (locked && test_clear_buffer_dirty(bh)) {
			wbuf[bufs++] = bh;
			jbd_file_buffer(jh, transaction, JLIST_LOCKED);
			jbd_unlock_bh_state(bh);
			if (bufs == journal->j_batch_size) {
				spin_unlock(&journal->j_list_lock);
				jbd_submit_batch(wbuf, bufs, write_kind);
				bufs = 0;
				goto write_out_data;
			}
		} else if (!locked && buffer_locked(bh)) {
			// Someone else's write-out: wait for it with the others.
			jbd_file_buffer(jh, transaction, JLIST_LOCKED);
			jbd_unlock_bh_state(bh);
			put_bh(bh);
		} else {
			if (!buffer_uptodate(bh))
				err = -EIO;
			jbd_unfile_buffer(jh);
			jbd_unlock_bh_state(bh);
			if (locked)
				unlock_buffer(bh);
			jbd_detach_head(bh);
			put_bh(bh);
			jbd_release_data(bh);
		}
		if (need_resched()) {
			spin_unlock(&journal->j_list_lock);
			goto write_out_data;
		}
	}
	spin_unlock(&journal->j_list_lock);
	jbd_submit_batch(wbuf, bufs, write_kind);
	return err;
}

static void mark_data_error(struct journal *journal, struct buffer_head *bh) REQUIRES(journal->j_list_lock)
{
	struct page *page = bh->b_page;
	if (!trylock_page(page)) {
		spin_unlock(&journal->j_list_lock);
		lock_page(page);
		spin_lock(&journal->j_list_lock);
	}
	if (page->mapping)
		__atomic_fetch_or(&page->mapping->flags, AS_EIO, __ATOMIC_SEQ_CST);
	unlock_page(page);
	SetPageError(page);
}

static int wait_data_buffers(struct journal *journal, struct transaction *transaction)
{
	int err = 0;
	spin_lock(&journal->j_list_lock);
	while (transaction->t_locked) {
		struct journal_head *jh = transaction->t_locked->b_list_prev;
		struct buffer_head *bh = jh2bh(jh);
		get_bh(bh);
		if (buffer_locked(bh)) {
			spin_unlock(&journal->j_list_lock);
			wait_on_buffer(bh);
			spin_lock(&journal->j_list_lock);
		}
		if (!buffer_uptodate(bh)) {
			mark_data_error(journal, bh);
			err = -EIO;
		}
		if (!trylock_state_inverted(journal, bh)) {
			put_bh(bh);
			continue;
		}
		if (still_filed(bh, jh, transaction, JLIST_LOCKED)) {
			jbd_unfile_buffer(jh);
			jbd_unlock_bh_state(bh);
			jbd_detach_head(bh);
			put_bh(bh);
		} else {
			jbd_unlock_bh_state(bh);
		}
		jbd_release_data(bh);
		__cond_resched_lock(&journal->j_list_lock);
	}
	spin_unlock(&journal->j_list_lock);
	return err;
}

// --- Phase 3: descriptors and metadata copies ---

static void submit_log_batch(struct buffer_head **wbuf, int bufs, int write_kind)
{
	for (int i = 0; i < bufs; i++) {
		struct buffer_head *bh = wbuf[i];
		lock_buffer(bh);
		clear_buffer_dirty(bh);
		set_buffer_uptodate(bh);
		bh->b_end_io = jbd_end_log_write;
		submit_bh(write_kind, bh);
	}
	cond_resched();
}

static void write_metadata(struct journal *journal, struct transaction *transaction, int write_kind)
{
	struct buffer_head **wbuf = journal->j_write_batch;
	struct journal_head *descriptor = nullptr;
	char *tagp = nullptr;
	int bufs = 0, space_left = 0;
	bool first_tag = false;
	const int tag_room = (int)(sizeof(struct journal_block_tag) + JBD_UUID_SIZE);

	while (struct journal_head *jh = transaction->t_metadata) {
		if (is_journal_aborted(journal)) {
			// Nothing more reaches the log; the buffers go back unlogged.
			clear_buffer_jdirty(jh2bh(jh));
			jbd_refile_buffer_locked(journal, jh);
			if (!transaction->t_metadata) {
				submit_log_batch(wbuf, bufs, write_kind);
				descriptor = nullptr;
				bufs = 0;
			}
			continue;
		}
		if (!descriptor) {
			descriptor = journal_new_log_buffer(journal);
			if (!descriptor) {
				journal_abort(journal, -EIO);
				continue;
			}
			struct buffer_head *dbh = jh2bh(descriptor);
			auto *header = (struct journal_block_header *)dbh->b_data;
			header->hdr_magic = cpu_to_be32(JBD_MAGIC);
			header->hdr_type = cpu_to_be32(JBD_DESCRIPTOR_BLOCK);
			header->hdr_sequence = cpu_to_be32(transaction->t_tid);
			tagp = dbh->b_data + sizeof(struct journal_block_header);
			space_left = journal->j_blocksize - (int)sizeof(struct journal_block_header);
			first_tag = true;
			set_buffer_log_write(dbh);
			set_buffer_dirty(dbh);
			wbuf[bufs++] = dbh;
			jbd_file_buffer_locked(descriptor, transaction, JLIST_LOG_CTL);
		}

		u64 blocknr;
		int err = journal_take_log_block(journal, &blocknr);
		if (err) {
			journal_abort(journal, err);
			continue;
		}
		transaction->t_credits--;
		struct buffer_head *bh = jh2bh(jh);
		get_bh(bh);
		set_buffer_log_write(bh);
		struct journal_head *new_jh;
		const int flags = journal_copy_for_log(transaction, jh, &new_jh, blocknr);
		set_buffer_log_write(jh2bh(new_jh));
		wbuf[bufs++] = jh2bh(new_jh);

		u32 tag_flags = 0;
		if (flags & JBD_COPY_ESCAPED)
			tag_flags |= JBD_TAG_ESCAPE;
		if (!first_tag)
			tag_flags |= JBD_TAG_SAME_UUID;
		auto *tag = (struct journal_block_tag *)tagp;
		tag->tag_blocknr = cpu_to_be32((u32)bh->b_blocknr);
		tag->tag_flags = cpu_to_be32(tag_flags);
		tagp += sizeof(struct journal_block_tag);
		space_left -= (int)sizeof(struct journal_block_tag);
		if (first_tag) {
			memcpy(tagp, journal->j_uuid, JBD_UUID_SIZE);
			tagp += JBD_UUID_SIZE;
			space_left -= JBD_UUID_SIZE;
			first_tag = false;
		}

		if (bufs == journal->j_batch_size || !transaction->t_metadata || space_left < tag_room) {
			tag->tag_flags |= cpu_to_be32(JBD_TAG_LAST);
			submit_log_batch(wbuf, bufs, write_kind);
			descriptor = nullptr;
			bufs = 0;
		}
	}
}

// --- Phases 4 and 5: waits for the log writes ---

// The newest log write of a list once it is done, released from the list
// with its head and the commit's reference; null while it must be waited
// for again. A failed write sets *err.
static struct buffer_head *collect_log_write(struct journal *journal, struct journal_head *jh, int *err)
{
	struct buffer_head *bh = jh2bh(jh);
	if (buffer_locked(bh)) {
		wait_on_buffer(bh);
		return nullptr;
	}
	if (cond_resched())
		return nullptr;
	if (!buffer_uptodate(bh))
		*err = -EIO;
	clear_buffer_log_write(bh);
	jbd_unfile_buffer_locked(journal, jh);
	jbd_put_head(jh);
	__brelse(bh);
	return bh;
}

static int wait_metadata_copies(struct journal *journal, struct transaction *transaction)
{
	int err = 0;
	while (transaction->t_io) {
		// An IO buffer's head marks with b_modified a copy escaped in the
		// frozen copy.
		const bool escaped = transaction->t_io->b_list_prev->b_modified;
		struct buffer_head *io_bh = collect_log_write(journal, transaction->t_io->b_list_prev, &err);
		if (!io_bh)
			continue;
		BUG_ON(atomic_read(&io_bh->b_count) != 0);

		// The shadow filed with that copy: the last one too.
		struct journal_head *jh = transaction->t_shadow->b_list_prev;
		struct buffer_head *bh = jh2bh(jh);
		if (escaped) {
			jbd_lock_bh_state(bh);
			const be32 magic = cpu_to_be32(JBD_MAGIC);
			memcpy(io_bh->b_data, &magic, sizeof(magic));
			jbd_unlock_bh_state(bh);
		}
		free_buffer_head(io_bh);

		clear_buffer_log_write(bh);
		BUG_ON(!buffer_jdirty(bh));
		jbd_file_buffer_locked(jh, transaction, JLIST_FORGET);
		wake_up_bit(&bh->b_state, BH_UNSHADOW_BIT);
		__brelse(bh);
	}
	BUG_ON(transaction->t_shadow);
	return err;
}

static int wait_control_blocks(struct journal *journal, struct transaction *transaction)
{
	int err = 0;
	while (transaction->t_log_ctl)
		(void)collect_log_write(journal, transaction->t_log_ctl->b_list_prev, &err);
	return err;
}

// --- Phase 6: the commit block ---

static int write_commit_block(struct journal *journal, struct transaction *transaction)
{
	struct journal_head *descriptor = journal_new_log_buffer(journal);
	if (!descriptor)
		return -EIO;
	struct buffer_head *bh = jh2bh(descriptor);
	auto *header = (struct journal_block_header *)bh->b_data;
	header->hdr_magic = cpu_to_be32(JBD_MAGIC);
	header->hdr_type = cpu_to_be32(JBD_COMMIT_BLOCK);
	header->hdr_sequence = cpu_to_be32(transaction->t_tid);
	set_buffer_dirty(bh);

	const bool barrier = journal->j_flags & JBD_FLAG_BARRIER;
	if (barrier)
		set_buffer_ordered(bh);
	int ret = sync_dirty_buffer(bh);
	if (barrier) {
		clear_buffer_ordered(bh);
		if (ret == -EOPNOTSUPP) {
			char name[BDEVNAME_SIZE];
			printk(KERN_WARNING "JBD: barrier-based sync failed on %s - disabling barriers\n",
			       bdevname(journal->j_dev, name));
			spin_lock(&journal->j_state_lock);
			journal->j_flags &= ~JBD_FLAG_BARRIER;
			spin_unlock(&journal->j_state_lock);
			// The refused write left the buffer as it was: write it again.
			set_buffer_uptodate(bh);
			set_buffer_dirty(bh);
			ret = sync_dirty_buffer(bh);
		}
	}
	put_bh(bh);
	jbd_put_head(descriptor);
	return ret == -EIO ? -EIO : 0;
}

// --- Phase 7: the buffers go to the checkpoint ---

// Ends with j_state_lock and j_list_lock held, for the finish.
static void release_forgotten(struct journal *journal, struct transaction *transaction)
	ACQUIRE(journal->j_state_lock, journal->j_list_lock)
{
restart:
	spin_lock(&journal->j_list_lock);
	while (struct journal_head *jh = transaction->t_forget) {
		spin_unlock(&journal->j_list_lock);
		struct buffer_head *bh = jh2bh(jh);
		jbd_lock_bh_state(bh);
		BUG_ON(jh->b_transaction != transaction && jh->b_transaction != journal->j_running);

		// What this commit logged is now what undo access must compare
		// against.
		if (jh->b_committed_data) {
			jbd_copy_free(jh->b_committed_data, bh->b_size);
			jh->b_committed_data = nullptr;
			if (jh->b_frozen_data) {
				jh->b_committed_data = jh->b_frozen_data;
				jh->b_frozen_data = nullptr;
			}
		} else if (jh->b_frozen_data) {
			jbd_copy_free(jh->b_frozen_data, bh->b_size);
			jh->b_frozen_data = nullptr;
		}

		spin_lock(&journal->j_list_lock);
		if (jh->b_cp_transaction)
			cp_remove(jh);
		// Truncated during the commit: it must not be written home.
		if (buffer_freed(bh)) {
			clear_buffer_freed(bh);
			clear_buffer_jdirty(bh);
		}
		if (buffer_jdirty(bh)) {
			cp_insert(jh, transaction);
			if (is_journal_aborted(journal))
				clear_buffer_jdirty(bh);
			jbd_refile_buffer(jh);
			jbd_unlock_bh_state(bh);
		} else {
			BUG_ON(buffer_dirty(bh));
			jbd_refile_buffer(jh);
			if (!jh->b_transaction) {
				jbd_unlock_bh_state(bh);
				jbd_detach_head(bh);
				jbd_release_page(bh);
			} else {
				jbd_unlock_bh_state(bh);
			}
		}
		__cond_resched_lock(&journal->j_list_lock);
	}
	spin_unlock(&journal->j_list_lock);

	spin_lock(&journal->j_state_lock);
	spin_lock(&journal->j_list_lock);
	if (transaction->t_forget) {
		// Refilled while the lists were released.
		spin_unlock(&journal->j_list_lock);
		spin_unlock(&journal->j_state_lock);
		goto restart;
	}
}

static u64 now_ns(void) { return (u64)ktime_to_ns(ktime_get()); }

// Phase 8, with j_state_lock and j_list_lock held from phase 7.
static void finish_commit(struct journal *journal, struct transaction *transaction, u64 start_ns)
	RELEASE(journal->j_state_lock, journal->j_list_lock)
{
	BUG_ON(transaction->t_state != TRANS_COMMIT);
	BUG_ON(journal->j_committing != transaction);
	transaction->t_state = TRANS_FINISHED;
	journal->j_commit_tid = transaction->t_tid;
	journal->j_committing = nullptr;
	const u64 duration = now_ns() - start_ns;
	if (journal->j_avg_commit_ns)
		journal->j_avg_commit_ns = (duration * 3 + journal->j_avg_commit_ns) / 4;
	else
		journal->j_avg_commit_ns = duration;
	spin_unlock(&journal->j_state_lock);

	if (!transaction->t_checkpoint && !transaction->t_checkpoint_io) {
		cp_drop_transaction(journal, transaction);
	} else if (!journal->j_checkpoint_ring) {
		transaction->t_cp_next = transaction->t_cp_prev = transaction;
		journal->j_checkpoint_ring = transaction;
	} else {
		// The newest end: just before the oldest.
		struct transaction *oldest = journal->j_checkpoint_ring;
		transaction->t_cp_next = oldest;
		transaction->t_cp_prev = oldest->t_cp_prev;
		transaction->t_cp_next->t_cp_prev = transaction;
		transaction->t_cp_prev->t_cp_next = transaction;
	}
	spin_unlock(&journal->j_list_lock);
	wake_up(&journal->j_wait_commit_done);
}

// --- Phase 1 and the whole ---

static void lock_transaction(struct journal *journal, struct transaction *transaction)
	REQUIRES(journal->j_state_lock)
{
	transaction->t_state = TRANS_LOCKED;
	spin_lock(&transaction->t_handle_lock);
	while (transaction->t_updates) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&journal->j_wait_updates, &wait, TASK_UNINTERRUPTIBLE);
		if (transaction->t_updates) {
			spin_unlock(&transaction->t_handle_lock);
			spin_unlock(&journal->j_state_lock);
			schedule();
			spin_lock(&journal->j_state_lock);
			spin_lock(&transaction->t_handle_lock);
		}
		finish_wait(&journal->j_wait_updates, &wait);
	}
	spin_unlock(&transaction->t_handle_lock);
	BUG_ON(transaction->t_credits > journal->j_max_buffers);

	// Access granted and never used: nothing to log.
	while (struct journal_head *jh = transaction->t_reserved) {
		struct buffer_head *bh = jh2bh(jh);
		if (jh->b_committed_data) {
			jbd_lock_bh_state(bh);
			jbd_copy_free(jh->b_committed_data, bh->b_size);
			jh->b_committed_data = nullptr;
			jbd_unlock_bh_state(bh);
		}
		jbd_refile_buffer_locked(journal, jh);
	}
}

void journal_commit_running(struct journal *journal)
{
	if (journal->j_flags & JBD_FLAG_FLUSHED)
		journal_write_super(journal, 1);

	struct transaction *transaction = journal->j_running;
	BUG_ON(!transaction);
	BUG_ON(journal->j_committing);
	BUG_ON(transaction->t_state != TRANS_RUNNING);

	spin_lock(&journal->j_state_lock);
	lock_transaction(journal, transaction);
	spin_lock(&journal->j_list_lock);
	(void)cp_clean_lists(journal); // cheap room in the log; the count only informs
	spin_unlock(&journal->j_list_lock);
	revoke_switch_table(journal);

	transaction->t_state = TRANS_FLUSH;
	journal->j_committing = transaction;
	journal->j_running = nullptr;
	const u64 start_ns = now_ns();
	transaction->t_log_start = journal->j_head;
	wake_up(&journal->j_wait_locked);
	spin_unlock(&journal->j_state_lock);

	const int write_kind = transaction->t_sync_commit ? BH_RW_SYNC_WRITE : WRITE;

	int err = submit_data_buffers(journal, transaction, write_kind);
	if (int wait_err = wait_data_buffers(journal, transaction))
		err = wait_err;
	if (err) {
		char name[BDEVNAME_SIZE];
		printk(KERN_WARNING "JBD: Detected IO errors while flushing file data on %s\n",
		       bdevname(journal->j_fs_dev, name));
		if (journal->j_flags & JBD_FLAG_ABORT_ON_DATA_ERR)
			journal_abort(journal, err);
		err = 0;
	}

	revoke_write_records(journal, transaction, write_kind);
	BUG_ON(transaction->t_sync_data);
	spin_lock(&journal->j_state_lock);
	transaction->t_state = TRANS_COMMIT;
	spin_unlock(&journal->j_state_lock);
	BUG_ON(transaction->t_nr_buffers > transaction->t_credits);

	write_metadata(journal, transaction, write_kind);

	err = wait_metadata_copies(journal, transaction);
	if (int ctl_err = wait_control_blocks(journal, transaction))
		err = ctl_err;
	if (err)
		journal_abort(journal, err);

	if (!is_journal_aborted(journal)) {
		err = write_commit_block(journal, transaction);
		if (err)
			journal_abort(journal, err);
	}

	BUG_ON(transaction->t_sync_data || transaction->t_metadata || transaction->t_checkpoint ||
	       transaction->t_io || transaction->t_shadow || transaction->t_log_ctl);
	release_forgotten(journal, transaction);
	finish_commit(journal, transaction, start_ns);
}

}
