// Doubles of the journal layer's other files (the journal object, the
// handles' list filing, the journal heads), kept to what commit,
// checkpoint and revoke call. The filing and head rules are small faithful
// versions, since the tests look at the lists they leave.
#include "kheaders_prep.h"
#include <orvane/jbd.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/byteorder.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include "../../fs/jbd/jbd_internal.h"

extern "C" {
// The layer's caches; the heads of these doubles come from kzalloc.
struct kmem_cache *revoke_record_cache;
struct kmem_cache *revoke_table_cache;
// This and journal_handle_cache stay null, as journal_caches_init makes only the two revoke
// caches.
struct kmem_cache *journal_head_cache;
struct kmem_cache *journal_handle_cache;

int journal_caches_init(void)
{
	revoke_record_cache = kmem_cache_create("revoke_record", sizeof(struct revoke_record), 0,
						SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT, nullptr);
	revoke_table_cache =
		kmem_cache_create("revoke_table", sizeof(struct revoke_table), 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	return revoke_record_cache && revoke_table_cache ? 0 : -ENOMEM;
}

// --- journal.cpp ---

// A device journal: log blocks are device blocks.
int journal_bmap(struct journal *, u32 blocknr, u64 *retp)
{
	*retp = blocknr;
	return 0;
}

// Takes j_head and wraps it from j_last to j_first.
int journal_take_log_block(struct journal *journal, u64 *retp)
{
	spin_lock(&journal->j_state_lock);
	// The last free block is never handed out, so the head cannot run into the tail. With j_last
	// 1024, taking block 1023 moves the head back to 1.
	BUG_ON(journal->j_free <= 1);
	u32 blocknr = journal->j_head++;
	journal->j_free--;
	if (journal->j_head == journal->j_last)
		journal->j_head = journal->j_first;
	spin_unlock(&journal->j_state_lock);
	return journal_bmap(journal, blocknr, retp);
}

// A zeroed, up-to-date buffer of the next log block, with a head.
struct journal_head *journal_new_log_buffer(struct journal *journal)
{
	u64 blocknr;
	if (journal_take_log_block(journal, &blocknr))
		return nullptr;
	struct buffer_head *bh = __getblk(journal->j_dev, blocknr, (unsigned)journal->j_blocksize);
	if (!bh)
		return nullptr;
	// The log is a ring, so the cached block may still hold bytes from an earlier lap; they must
	// not show up behind a shorter record.
	lock_buffer(bh);
	memset(bh->b_data, 0, (size_t)journal->j_blocksize);
	set_buffer_uptodate(bh);
	unlock_buffer(bh);
	// The caller ends up with two things to give back: the head's user count (jbd_put_head) and
	// the reference from __getblk (__brelse).
	return jbd_attach_head(bh);
}

// The tail fields into the superblock, written at once.
void journal_write_super(struct journal *journal, int)
{
	struct journal_disk_super *sb = journal->j_sb;
	// The lock keeps the tail and its tid a matching pair. It is dropped before the write, which
	// can sleep.
	spin_lock(&journal->j_state_lock);
	sb->s_tail_tid = cpu_to_be32(journal->j_tail_tid);
	sb->s_tail = cpu_to_be32(journal->j_tail);
	sb->s_errno = cpu_to_be32((u32)journal->j_errno);
	spin_unlock(&journal->j_state_lock);
	mark_buffer_dirty(journal->j_sb_bh);
	(void)sync_dirty_buffer(journal->j_sb_bh);
	// A tail of 0 on disk marks an empty log. Zero is the same in either byte order, so no
	// conversion is needed.
	if (sb->s_tail)
		journal->j_flags &= ~JBD_FLAG_FLUSHED;
	else
		journal->j_flags |= JBD_FLAG_FLUSHED;
}

// The hard abort's flag and the first error.
void journal_abort(struct journal *journal, int error)
{
	if (is_journal_aborted(journal))
		return;
	// An error recorded before the abort is kept, and later aborts return above, so the first one
	// stays.
	if (!journal->j_errno)
		journal->j_errno = error;
	journal->j_flags |= JBD_FLAG_ABORT;
}

// Queues nothing: the result only tells whether target is the running transaction. The commit
// itself happens in log_wait_commit.
int log_start_commit(struct journal *journal, tid target)
{
	return journal->j_running && journal->j_running->t_tid == target;
}

// Commits the running transaction in place, as the commit thread would.
int log_wait_commit(struct journal *journal, tid target)
{
	// Any other tid is taken as already committed. The commit runs on the caller's stack, so the
	// caller must not hold locks the commit takes, such as j_state_lock.
	if (journal->j_running && journal->j_running->t_tid == target)
		journal_commit_running(journal);
	return is_journal_aborted(journal) ? -EIO : 0;
}

// Only the revoke bit of a format-2 superblock.
int journal_set_features(struct journal *journal, unsigned long, unsigned long, unsigned long incompat)
{
	if (journal->j_format != 2)
		return 0;
	journal->j_sb->s_incompat = cpu_to_be32(be32_to_cpu(journal->j_sb->s_incompat) | (u32)incompat);
	return 1;
}

// --- transaction.cpp ---

// Drops the caller's reference (the buffer is on no list in these tests).
int journal_forget(struct journal_handle *, struct buffer_head *bh)
{
	__brelse(bh);
	return 0;
}

// Returns the address of the list's head pointer so that callers can replace the head. JLIST_NONE
// has no list and ends in BUG, so callers must sort it out first.
static struct journal_head **list_of(struct transaction *t, unsigned jlist)
{
	switch (jlist) {
	case JLIST_SYNC_DATA: return &t->t_sync_data;
	case JLIST_METADATA: return &t->t_metadata;
	case JLIST_FORGET: return &t->t_forget;
	case JLIST_IO: return &t->t_io;
	case JLIST_SHADOW: return &t->t_shadow;
	case JLIST_LOG_CTL: return &t->t_log_ctl;
	case JLIST_RESERVED: return &t->t_reserved;
	case JLIST_LOCKED: return &t->t_locked;
	}
	BUG();
}

// Takes the buffer off its circular list but leaves b_transaction set; the caller then clears or
// replaces it. The caller holds the buffer's state lock and j_list_lock.
void jbd_unlink_buffer(struct journal_head *jh)
{
	if (jh->b_list == JLIST_NONE)
		return;
	struct transaction *t = jh->b_transaction;
	struct journal_head **list = list_of(t, jh->b_list);
	if (jh->b_list == JLIST_METADATA) {
		t->t_nr_buffers--;
		BUG_ON(t->t_nr_buffers < 0);
	}
	if (jh->b_list_next == jh) {
		*list = nullptr;
	} else {
		jh->b_list_prev->b_list_next = jh->b_list_next;
		jh->b_list_next->b_list_prev = jh->b_list_prev;
		if (*list == jh)
			*list = jh->b_list_next;
	}
	jh->b_list_next = jh->b_list_prev = nullptr;
	jh->b_list = JLIST_NONE;
	struct buffer_head *bh = jh2bh(jh);
	// Off the list, a journal-dirty buffer becomes an ordinary dirty one that write-back may send
	// home. A caller that must prevent this takes the jdirty bit away before unlinking.
	if (test_clear_buffer_jdirty(bh))
		mark_buffer_dirty(bh);
}

void jbd_file_buffer(struct journal_head *jh, struct transaction *t, int jlist)
{
	struct buffer_head *bh = jh2bh(jh);
	// A buffer of another transaction cannot be filed directly; jbd_refile_buffer switches
	// b_transaction first.
	BUG_ON(jh->b_transaction && jh->b_transaction != t);
	if (jh->b_transaction == t && jh->b_list == (unsigned)jlist)
		return;
	bool was_dirty = false;
	// On these lists the buffer must not be written home by ordinary write-back, so a plain dirty
	// bit is turned into jdirty. Both bits are taken before the unlink, which would otherwise mark
	// the buffer dirty again.
	if (jlist == JLIST_METADATA || jlist == JLIST_RESERVED || jlist == JLIST_SHADOW || jlist == JLIST_FORGET) {
		was_dirty = test_clear_buffer_dirty(bh);
		// With |= the second bit is cleared even if the first was set; a short-circuit || would
		// leave it.
		was_dirty |= test_clear_buffer_jdirty(bh);
	}
	if (jh->b_transaction)
		jbd_unlink_buffer(jh);
	jh->b_transaction = t;
	if (jlist == JLIST_NONE)
		return;
	struct journal_head **list = list_of(t, (unsigned)jlist);
	if (!*list) {
		jh->b_list_next = jh->b_list_prev = jh;
		*list = jh;
	} else {
		// New entries go in at the tail, just before the head, so walking from the head gives
		// filing order. With A, B on the list, C gets prev B and next A. The old tail is linked to
		// C before A's prev is overwritten, since it is reached through that pointer.
		jh->b_list_prev = (*list)->b_list_prev;
		jh->b_list_next = *list;
		(*list)->b_list_prev->b_list_next = jh;
		(*list)->b_list_prev = jh;
	}
	if (jlist == JLIST_METADATA)
		t->t_nr_buffers++;
	jh->b_list = (unsigned)jlist;
	if (was_dirty)
		set_buffer_jdirty(bh);
}

// The state lock is taken outside j_list_lock, and the other locked variants here keep the same
// order.
void jbd_file_buffer_locked(struct journal_head *jh, struct transaction *t, int jlist)
{
	jbd_lock_bh_state(jh2bh(jh));
	spin_lock(&t->t_journal->j_list_lock);
	jbd_file_buffer(jh, t, jlist);
	spin_unlock(&t->t_journal->j_list_lock);
	jbd_unlock_bh_state(jh2bh(jh));
}

void jbd_unfile_buffer(struct journal_head *jh)
{
	jbd_unlink_buffer(jh);
	// Cleared only after the unlink, which finds the list through b_transaction. The head is not
	// freed here, so jh stays usable.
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
	if (!jh->b_next_transaction) {
		jbd_unfile_buffer(jh);
		return;
	}
	struct buffer_head *bh = jh2bh(jh);
	// Taken before the unlink so that the buffer is not marked dirty for write-back while it
	// passes to the next transaction; it is put back once filed.
	const bool was_dirty = test_clear_buffer_jdirty(bh);
	jbd_unlink_buffer(jh);
	// The unlink needed the old transaction to find the list, and jbd_file_buffer insists on the
	// new one, so the switch belongs between the two.
	jh->b_transaction = jh->b_next_transaction;
	jh->b_next_transaction = nullptr;
	BUG_ON(jh->b_transaction->t_state != TRANS_RUNNING);
	jbd_file_buffer(jh, jh->b_transaction, jh->b_modified ? JLIST_METADATA : JLIST_RESERVED);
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
	// This may free jh, which is why only bh is used from here on. The detach also leaves an extra
	// reference on bh, which the __brelse below drops.
	jbd_detach_head(bh);
	spin_unlock(&journal->j_list_lock);
	__brelse(bh);
}

// --- journal_head.cpp ---

struct journal_head *jbd_attach_head(struct buffer_head *bh)
{
	if (!buffer_has_jh(bh)) {
		auto *jh = (struct journal_head *)kzalloc(sizeof(struct journal_head), GFP_NOFS);
		BUG_ON(!jh);
		set_buffer_has_jh(bh);
		bh->b_private = jh;
		jh->b_buffer = bh;
		// One buffer reference belongs to the head for its whole life, however many users it has.
		// Each call also adds a user that needs its own jbd_put_head.
		get_bh(bh);
	}
	struct journal_head *jh = bh2jh(bh);
	jh->b_users++;
	return jh;
}

struct journal_head *jbd_get_head(struct buffer_head *bh)
{
	if (!buffer_has_jh(bh))
		return nullptr;
	bh2jh(bh)->b_users++;
	return bh2jh(bh);
}

void __journal_remove_journal_head(struct buffer_head *bh)
{
	// Taken on every path, even when the head stays, so each caller owes one __brelse. It also
	// keeps bh alive when the head's own reference goes below.
	get_bh(bh);
	if (!buffer_has_jh(bh))
		return;
	struct journal_head *jh = bh2jh(bh);
	// A head stays while it has a user or belongs to a running, next or checkpoint transaction.
	if (jh->b_users || jh->b_transaction || jh->b_next_transaction || jh->b_cp_transaction)
		return;
	if (jh->b_frozen_data)
		free_page((unsigned long)jh->b_frozen_data);
	if (jh->b_committed_data)
		free_page((unsigned long)jh->b_committed_data);
	bh->b_private = nullptr;
	jh->b_buffer = nullptr;
	clear_buffer_has_jh(bh);
	__brelse(bh);
	kfree(jh);
}

void jbd_detach_head(struct buffer_head *bh)
{
	jbd_lock_bh_journal_head(bh);
	__journal_remove_journal_head(bh);
	jbd_unlock_bh_journal_head(bh);
}

void jbd_put_head(struct journal_head *jh)
{
	struct buffer_head *bh = jh2bh(jh);
	jbd_lock_bh_journal_head(bh);
	BUG_ON(jh->b_users <= 0);
	// A head still owned by a transaction is left alone; a later detach can free it once that
	// ownership ends.
	if (--jh->b_users == 0 && !jh->b_transaction) {
		__journal_remove_journal_head(bh);
		__brelse(bh);
	}
	jbd_unlock_bh_journal_head(bh);
}
}
