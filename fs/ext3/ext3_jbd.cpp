// fs/ext3/ext3_jbd.cpp: handles for ext3 and the journal access calls every
// metadata change goes through; a failure aborts the handle once, with the
// caller's name in the message.
#include "ext3.h"
#include <orvane/jbd.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// Both refusals here return -EROFS as an error pointer, not null, so a null test would miss them.
struct journal_handle *ext3_journal_start_sb(struct superblock *sb, int nblocks)
{
	if (sb->s_flags & MS_RDONLY)
		return (struct journal_handle *)ERR_PTR(-EROFS);
	struct journal *journal = EXT3_SB(sb)->s_journal;
	// Started handles would only fail later; say why here, once.
	if (is_journal_aborted(journal)) {
		ext3_fs_abort(sb, __func__, "Detected aborted journal");
		return (struct journal_handle *)ERR_PTR(-EROFS);
	}
	return journal_start(journal, nblocks);
}

int ext3_journal_stop_report(const char *where, struct journal_handle *handle)
{
	// A handle without a transaction names its journal directly. Journal, superblock and h_err are
	// all read before journal_stop, which may free the handle.
	struct journal *journal = handle->h_transaction ? handle->h_transaction->t_journal : handle->h_journal;
	struct superblock *sb = static_cast<struct superblock *>(journal->j_private);
	int err = handle->h_err;
	int rc = journal_stop(handle);
	// The handle's earlier error wins over the stop's own: h_err -EIO with rc -EROFS reports and
	// returns -EIO.
	if (!err)
		err = rc;
	if (err)
		ext3_report_std_error(sb, where, err);
	return err;
}

int ext3_commit_now(struct superblock *sb)
{
	// A read-only mount counts as success, and its journal pointer is not touched.
	if (sb->s_flags & MS_RDONLY)
		return 0;
	return journal_force_commit(EXT3_SB(sb)->s_journal);
}

// The macro passes its user's name as where, while __func__ here names this wrapper, so the report
// carries both. The error is also returned, and the caller must still stop the handle.
int __ext3_journal_get_undo_access(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_get_undo_access(handle, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

int __ext3_journal_get_write_access(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_get_write_access(handle, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

int __ext3_journal_forget(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_forget(handle, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

int __ext3_journal_revoke(const char *where, struct journal_handle *handle, u32 blocknr, struct buffer_head *bh)
{
	int err = journal_revoke(handle, blocknr, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

// For a newly allocated block, whose old contents need no preserving.
int __ext3_journal_get_create_access(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_get_create_access(handle, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

// Comes after the buffer is modified, which itself must follow a successful get-access call on the
// same handle.
int __ext3_journal_dirty_metadata(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	int err = journal_dirty_metadata(handle, bh);
	if (err)
		ext3_report_handle_abort(where, __func__, bh, handle, err);
	return err;
}

}
