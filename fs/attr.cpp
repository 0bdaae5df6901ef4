// Attribute changes: every change of mode, owner, group, size or times
// goes through notify_change, which fills in the times and the set-id
// kills, lets the filesystem (or the generic check and apply) do it, and
// reports the change.
#include <orvane/attr.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/pagemap.h>
#include <orvane/writeback.h>
#include <orvane/fsnotify.h>
#include <orvane/file.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/security.h>
#include <orvane/time.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Turns a change request into inode updates. notify_change completes the request in place, then
// change_apply passes it to the filesystem's setattr or, without one, to inode_change_ok and
// inode_setattr; an event follows only on success. Because the request record is rewritten on the
// way, a caller must not expect its mode, times or valid bits back unchanged. The callers in
// attr_calls.cpp hold the inode's i_mutex around notify_change.
static u32 caller_fsuid(void)
{
	const struct cred *c = current->cred;
	return c ? c->fsuid : 0;
}

// Returns 0 or -EPERM, and may also edit the request by taking the set-group-id bit out of the
// mode. CHANGE_FORCE skips all of it, including that edit.
int inode_change_ok(const struct inode *inode, struct attr_change *change)
{
	u32 valid = change->valid;
	if (valid & CHANGE_FORCE)
		return 0;
	bool owner = caller_fsuid() == inode->i_uid;
	// An owner may only "change" the owner to the present one; a real change takes CAP_CHOWN.
	if ((valid & CHANGE_UID) && !(owner && change->uid == inode->i_uid) && !capable(CAP_CHOWN))
		return -EPERM;
	if ((valid & CHANGE_GID) && !(owner && (change->gid == inode->i_gid || in_group_p(change->gid))) &&
	    !capable(CAP_CHOWN))
		return -EPERM;
	if (valid & CHANGE_MODE) {
		if (!owner && !capable(CAP_FOWNER))
			return -EPERM;
		// When the group changes in the same request, the new group decides whether set-group-id
		// may stay.
		u32 gid = (valid & CHANGE_GID) ? change->gid : inode->i_gid;
		if (!in_group_p(gid) && !capable(CAP_FSETID))
			change->mode &= (u16)~S_ISGID;
	}
	if ((valid & (CHANGE_ATIME_SET | CHANGE_MTIME_SET | CHANGE_TIMES_SET)) && !owner && !capable(CAP_FOWNER))
		return -EPERM;
	return 0;
}
EXPORT_SYMBOL(inode_change_ok);

// Growth is held to the task's file size limit and then to the filesystem's maximum. Other sizes
// are refused only for an active swap file, whose blocks must stay in place.
int inode_newsize_ok(const struct inode *inode, loff_t size)
{
	if (size > inode->i_size) {
		const struct signal_cache *sig = current->group_signals;
		u32 limit = sig ? sig->rlimits[RLIMIT_FSIZE].rlim_cur : RLIM_INFINITY;
		if (limit != RLIM_INFINITY && size > (loff_t)limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (size > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else if (inode->i_flags & INODE_SWAPFILE) {
		return -ETXTBSY;
	}
	return 0;
}
EXPORT_SYMBOL(inode_newsize_ok);

int inode_setattr(struct inode *inode, const struct attr_change *change)
{
	u32 valid = change->valid;
	// The size goes first because it is the step that can fail; an error then leaves the owner,
	// times and mode untouched.
	if ((valid & CHANGE_SIZE) && change->size != inode->i_size) {
		int err = vmtruncate(inode, change->size);
		if (err)
			return err;
	}
	// The set-group-id rule below is about the group the file had.
	u32 old_gid = inode->i_gid;
	if (valid & CHANGE_UID)
		inode->i_uid = change->uid;
	if (valid & CHANGE_GID)
		inode->i_gid = change->gid;
	u32 gran = inode->i_sb->s_time_gran;
	// Times are cut to the granularity the filesystem can store, so the cached inode does not show
	// more precision than survives on disk.
	if (valid & CHANGE_ATIME)
		inode->i_atime = timespec_trunc(change->atime, gran);
	if (valid & CHANGE_MTIME)
		inode->i_mtime = timespec_trunc(change->mtime, gran);
	if (valid & CHANGE_CTIME)
		inode->i_ctime = timespec_trunc(change->ctime, gran);
	if (valid & CHANGE_MODE) {
		u16 mode = change->mode;
		if (!in_group_p(old_gid) && !capable(CAP_FSETID))
			mode &= (u16)~S_ISGID;
		inode->i_mode = mode;
	}
	mark_inode_dirty(inode);
	return 0;
}
EXPORT_SYMBOL(inode_setattr);

// The change event of what was applied.
static u32 change_event_mask(u32 valid)
{
	u32 mask = 0;
	if (valid & (CHANGE_UID | CHANGE_GID | CHANGE_MODE))
		mask |= FSN_ATTRIB;
	if (valid & CHANGE_SIZE)
		mask |= FSN_MODIFY;
	// Both times together count as an attribute change, one alone as an access or a modification.
	// A request with only CHANGE_CTIME gives 0 and so no event.
	if ((valid & (CHANGE_ATIME | CHANGE_MTIME)) == (CHANGE_ATIME | CHANGE_MTIME))
		mask |= FSN_ATTRIB;
	else if (valid & CHANGE_ATIME)
		mask |= FSN_ACCESS;
	else if (valid & CHANGE_MTIME)
		mask |= FSN_MODIFY;
	return mask;
}

static int change_apply(struct dentry *dentry, struct attr_change *change)
{
	struct inode *inode = dentry->d_inode;
	if (inode->i_op->setattr)
		return inode->i_op->setattr(dentry, change);
	int err = inode_change_ok(inode, change);
	return err ? err : inode_setattr(inode, change);
}

int notify_change(struct dentry *dentry, struct attr_change *change)
{
	struct inode *inode = dentry->d_inode;
	// Size is not among these bits; truncate_name and truncate_file test the append-only flag
	// themselves.
	if ((change->valid & (CHANGE_MODE | CHANGE_UID | CHANGE_GID | CHANGE_TIMES_SET)) &&
	    (inode->i_flags & (INODE_IMMUTABLE | INODE_APPEND_ONLY)))
		return -EPERM;

	struct timespec now = current_fs_time(inode->i_sb);
	change->ctime = now;
	// Without the matching SET bit, a caller's time is replaced by now, the same instant as the
	// ctime.
	if (!(change->valid & CHANGE_ATIME_SET))
		change->atime = now;
	if (!(change->valid & CHANGE_MTIME_SET))
		change->mtime = now;

	if (change->valid & CHANGE_KILL_PRIV) {
		change->valid &= ~CHANGE_KILL_PRIV;
		// Positive means there is something to remove, zero nothing, negative an error. A failed
		// removal stops the whole change.
		int err = capability_killpriv_needed(dentry);
		if (err > 0)
			err = capability_killpriv_apply(dentry);
		if (err)
			return err;
	}

	// A caller asking for a mode and a set-id kill at once is confused
	// about which mode it wants.
	BUG_ON((change->valid & CHANGE_MODE) && (change->valid & (CHANGE_KILL_SUID | CHANGE_KILL_SGID)));
	// The kill becomes an ordinary mode change: 0104755 turns into 0100755.
	if ((change->valid & CHANGE_KILL_SUID) && (inode->i_mode & S_ISUID)) {
		change->valid |= CHANGE_MODE;
		change->mode = (u16)(inode->i_mode & ~S_ISUID);
	}
	// Set-group-id without group execute marks mandatory locking, not a privilege, so it stays. If
	// the step above already built a mode, this one edits it further: 0106755 ends as 0100755.
	if ((change->valid & CHANGE_KILL_SGID) && (inode->i_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		if (!(change->valid & CHANGE_MODE)) {
			change->valid |= CHANGE_MODE;
			change->mode = (u16)inode->i_mode;
		}
		change->mode &= (u16)~S_ISGID;
	}
	// Kill requests that found no bit to clear leave nothing to apply, so neither the inode nor
	// the watchers are touched.
	if (!(change->valid & ~(CHANGE_KILL_SUID | CHANGE_KILL_SGID)))
		return 0;

	int err;
	if (change->valid & CHANGE_SIZE) {
		// Direct I/O stays out while the size moves.
		anon_down_write(&inode->i_alloc_sem);
		err = change_apply(dentry, change);
		anon_up_write(&inode->i_alloc_sem);
	} else {
		err = change_apply(dentry, change);
	}
	if (!err) {
		u32 mask = change_event_mask(change->valid);
		if (mask)
			file_event_notify(dentry, mask, nullptr);
	}
	return err;
}
EXPORT_SYMBOL(notify_change);

}
