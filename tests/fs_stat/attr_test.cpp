// notify_change and the generic check and apply: refusals of immutable
// and append-only inodes, the set-id kills, owner and mode rights, size
// limits, and the change events.
#include "user_tree.h"
#include "kheaders_prep.h"
#include <orvane/fsnotify.h>
#include <orvane/signal.h>
#include "fake_fsnotify.h"

namespace {

class Attr : public UserTree {
protected:
	struct dentry *f = nullptr;
	struct inode *fi = nullptr;
	void SetUp() override
	{
		UserTree::SetUp();
		f = mkfile("f", 0644);
		fi = f->d_inode;
		fi->i_uid = 1000;
		fi->i_gid = 100;
		fake_fsnotify_reset();
	}
	int change(u32 valid, struct attr_change c = {})
	{
		c.valid = valid;
		mutex_lock(&fi->i_mutex);
		int err = notify_change(f, &c);
		mutex_unlock(&fi->i_mutex);
		return err;
	}
	int change_mode(u16 mode)
	{
		struct attr_change c = {};
		c.mode = mode;
		return change(CHANGE_MODE | CHANGE_CTIME, c);
	}
};

// A filesystem setattr that only counts its calls.
int setattr_calls;
int counting_setattr(struct dentry *, struct attr_change *)
{
	setattr_calls++;
	return 0;
}

TEST_F(Attr, immutable_and_append_only_refuse_mode_owner_and_explicit_times)
{
	for (u32 flag : {INODE_IMMUTABLE, INODE_APPEND_ONLY}) {
		fi->i_flags = flag;
		EXPECT_EQ(change_mode(S_IFREG | 0600), -EPERM);
		struct attr_change c = {};
		c.uid = 1000;
		EXPECT_EQ(change(CHANGE_UID, c), -EPERM);
		EXPECT_EQ(change(CHANGE_ATIME | CHANGE_ATIME_SET | CHANGE_TIMES_SET), -EPERM);
		EXPECT_EQ(fi->i_mode, S_IFREG | 0644);
	}
	// The size of an append-only file may change.
	fi->i_flags = INODE_APPEND_ONLY;
	struct attr_change c = {};
	c.size = 10;
	EXPECT_EQ(change(CHANGE_SIZE, c), 0);
	EXPECT_EQ(fi->i_size, 10);
	fi->i_flags = 0;
}

TEST_F(Attr, kill_bits_clear_set_id_bits)
{
	struct inode_operations ops = *fi->i_op;
	ops.setattr = counting_setattr;
	const struct inode_operations *saved = fi->i_op;
	fi->i_op = &ops;
	setattr_calls = 0;
	// Nothing to kill: no filesystem call at all.
	EXPECT_EQ(change(CHANGE_KILL_SUID | CHANGE_KILL_SGID), 0);
	EXPECT_EQ(setattr_calls, 0);
	EXPECT_EQ(fake_fsnotify_count, 0);
	fi->i_op = saved;

	struct Case {
		u16 mode;
		u32 kill;
		u16 want;
	} cases[] = {
		{S_IFREG | 04755, CHANGE_KILL_SUID, S_IFREG | 0755},
		{S_IFREG | 06755, CHANGE_KILL_SUID | CHANGE_KILL_SGID, S_IFREG | 0755},
		{S_IFREG | 02755, CHANGE_KILL_SGID, S_IFREG | 0755},
		// Set-group-id without group execute marks mandatory locking: kept.
		{S_IFREG | 02745, CHANGE_KILL_SGID, S_IFREG | 02745},
		{S_IFREG | 06745, CHANGE_KILL_SUID | CHANGE_KILL_SGID, S_IFREG | 02745},
	};
	TestCred owner(1000, 100);
	for (const Case &c : cases) {
		fi->i_mode = c.mode;
		EXPECT_EQ(change(c.kill), 0) << std::oct << c.mode;
		EXPECT_EQ(fi->i_mode, c.want) << std::oct << c.mode;
	}
}

TEST_F(Attr, owner_changes_need_chown_rights)
{
	struct Case {
		u32 uid;
		std::initializer_list<int> caps;
		u32 valid;
		u32 new_uid, new_gid;
		int err;
	} cases[] = {
		{1000, {}, CHANGE_UID, 1000, 0, 0},        // to oneself, same uid
		{1000, {}, CHANGE_UID, 1001, 0, -EPERM},   // the owner gives the file away
		{1000, {CAP_CHOWN}, CHANGE_UID, 1001, 0, 0},
		{1001, {}, CHANGE_UID, 1000, 0, -EPERM},   // not the owner
		{1000, {}, CHANGE_GID, 0, 100, 0},         // the same group
		{1000, {}, CHANGE_GID, 0, 200, 0},         // the caller's group (fsgid 200 below)
		{1000, {}, CHANGE_GID, 0, 300, -EPERM},
		{1001, {}, CHANGE_GID, 0, 100, -EPERM},
		{1001, {CAP_CHOWN}, CHANGE_GID, 0, 300, 0},
	};
	for (const Case &c : cases) {
		fi->i_uid = 1000;
		fi->i_gid = 100;
		TestCred who(c.uid, 200, c.caps);
		struct attr_change a = {};
		a.uid = c.new_uid;
		a.gid = c.new_gid;
		EXPECT_EQ(change(c.valid, a), c.err) << c.uid << " " << c.new_uid << " " << c.new_gid;
		if (!c.err && (c.valid & CHANGE_UID)) {
			EXPECT_EQ(fi->i_uid, c.new_uid);
		}
		if (!c.err && (c.valid & CHANGE_GID)) {
			EXPECT_EQ(fi->i_gid, c.new_gid);
		}
	}
	// A forced change skips the checks.
	TestCred nobody(1234, 1234);
	struct attr_change a = {};
	a.uid = 7;
	EXPECT_EQ(change(CHANGE_UID | CHANGE_FORCE, a), 0);
	EXPECT_EQ(fi->i_uid, 7u);
}

TEST_F(Attr, mode_changes_by_owner_and_the_set_group_id_rule)
{
	{
		TestCred stranger(1001, 100);
		EXPECT_EQ(change_mode(S_IFREG | 0777), -EPERM);
	}
	{
		TestCred fowner(1001, 100, {CAP_FOWNER});
		EXPECT_EQ(change_mode(S_IFREG | 0600), 0);
		EXPECT_EQ(fi->i_mode, S_IFREG | 0600);
	}
	{
		// The owner outside the file's group loses set-group-id.
		TestCred owner(1000, 555);
		EXPECT_EQ(change_mode(S_IFREG | 02755), 0);
		EXPECT_EQ(fi->i_mode, S_IFREG | 0755);
	}
	{
		TestCred owner(1000, 555, {CAP_FSETID});
		EXPECT_EQ(change_mode(S_IFREG | 02755), 0);
		EXPECT_EQ(fi->i_mode, S_IFREG | 02755);
	}
	{
		TestCred owner(1000, 100);
		EXPECT_EQ(change_mode(S_IFREG | 02711), 0);
		EXPECT_EQ(fi->i_mode, S_IFREG | 02711);
	}
	{
		// Moving the file into one's own group in the same change: the
		// bit is judged by the group the file had.
		TestCred owner(1000, 200);
		struct attr_change c = {};
		c.mode = S_IFREG | 02755;
		c.gid = 200;
		EXPECT_EQ(change(CHANGE_MODE | CHANGE_GID, c), 0);
		EXPECT_EQ(fi->i_gid, 200u);
		EXPECT_EQ(fi->i_mode, S_IFREG | 0755);
	}
}

TEST_F(Attr, explicit_times_need_the_owner)
{
	struct attr_change c = {};
	c.atime = {1000, 5};
	c.mtime = {2000, 6};
	{
		TestCred stranger(1001, 100);
		EXPECT_EQ(change(CHANGE_ATIME | CHANGE_MTIME | CHANGE_ATIME_SET | CHANGE_MTIME_SET | CHANGE_TIMES_SET, c),
			  -EPERM);
		// Now is fine without rights here: the callers check write access.
		EXPECT_EQ(change(CHANGE_ATIME | CHANGE_MTIME), 0);
	}
	TestCred owner(1000, 100);
	EXPECT_EQ(change(CHANGE_ATIME | CHANGE_MTIME | CHANGE_ATIME_SET | CHANGE_MTIME_SET | CHANGE_TIMES_SET, c), 0);
	EXPECT_EQ(fi->i_atime.tv_sec, 1000);
	EXPECT_EQ(fi->i_mtime.tv_sec, 2000);
	EXPECT_EQ(fi->i_mtime.tv_nsec, 6);
	// The change time is now, set by notify_change itself.
	struct timespec now = current_fs_time(fi->i_sb);
	EXPECT_LE(fi->i_ctime.tv_sec, now.tv_sec);
	EXPECT_GE(fi->i_ctime.tv_sec, now.tv_sec - 1);
}

TEST_F(Attr, events_follow_what_changed)
{
	mkdir("d");
	// As if a mark wanted every event: unwatched inodes send none.
	fi->i_fsnotify_mask = ~FSN_EVENT_ON_CHILD;
	struct Case {
		u32 valid;
		u32 mask;
	} cases[] = {
		{CHANGE_ATIME | CHANGE_MTIME | CHANGE_CTIME, FSN_ATTRIB},
		{CHANGE_ATIME | CHANGE_CTIME, FSN_ACCESS},
		{CHANGE_MTIME | CHANGE_CTIME, FSN_MODIFY},
		{CHANGE_MODE | CHANGE_CTIME, FSN_ATTRIB},
		{CHANGE_SIZE | CHANGE_CTIME, FSN_MODIFY},
		{CHANGE_UID | CHANGE_SIZE, FSN_ATTRIB | FSN_MODIFY},
	};
	TestCred owner(1000, 100);
	for (const Case &c : cases) {
		fake_fsnotify_reset();
		struct attr_change a = {};
		a.mode = (u16)fi->i_mode;
		a.uid = fi->i_uid;
		a.size = 5;
		EXPECT_EQ(change(c.valid, a), 0);
		ASSERT_EQ(fake_fsnotify_count, 1) << std::hex << c.valid;
		EXPECT_EQ(fake_fsnotify_events[0].inode, fi);
		EXPECT_EQ(fake_fsnotify_events[0].mask, c.mask) << std::hex << c.valid;
	}
	// Only the change time: no event.
	fake_fsnotify_reset();
	EXPECT_EQ(change(CHANGE_CTIME), 0);
	EXPECT_EQ(fake_fsnotify_count, 0);
	// Directories add FSN_ISDIR; a refused change sends nothing.
	struct dentry *d = lookup_at("d");
	d->d_inode->i_uid = 1000;
	d->d_inode->i_fsnotify_mask = ~FSN_EVENT_ON_CHILD;
	struct attr_change a = {};
	a.mode = S_IFDIR | 0700;
	a.valid = CHANGE_MODE;
	mutex_lock(&d->d_inode->i_mutex);
	EXPECT_EQ(notify_change(d, &a), 0);
	d->d_inode->i_flags = INODE_IMMUTABLE;
	a.valid = CHANGE_MODE;
	EXPECT_EQ(notify_change(d, &a), -EPERM);
	d->d_inode->i_flags = 0;
	mutex_unlock(&d->d_inode->i_mutex);
	ASSERT_EQ(fake_fsnotify_count, 1);
	EXPECT_EQ(fake_fsnotify_events[0].mask, FSN_ATTRIB | FSN_ISDIR);
	d->d_inode->i_fsnotify_mask = fi->i_fsnotify_mask = 0;
	dput(d);
}

TEST_F(Attr, size_limits)
{
	struct attr_change c = {};
	c.size = 4096;
	ASSERT_EQ(change(CHANGE_SIZE, c), 0);
	EXPECT_EQ(fi->i_size, 4096);

	// Growing past the file-size limit: SIGXFSZ and -EFBIG, nothing changed.
	current->group_signals->rlimits[RLIMIT_FSIZE] = {8192, 8192};
	current->private_pending.signal[0] = 0;
	EXPECT_EQ(inode_newsize_ok(fi, 8192), 0);
	c.size = 8193;
	EXPECT_EQ(change(CHANGE_SIZE, c), -EFBIG);
	EXPECT_EQ(fi->i_size, 4096);
	EXPECT_TRUE(current->private_pending.signal[0] & (1u << (SIGXFSZ - 1)));
	current->private_pending.signal[0] = 0;
	// Shrinking ignores the limit.
	EXPECT_EQ(inode_newsize_ok(fi, 100), 0);
	current->group_signals->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};

	EXPECT_EQ(inode_newsize_ok(fi, fi->i_sb->s_maxbytes), 0);
	EXPECT_EQ(inode_newsize_ok(fi, fi->i_sb->s_maxbytes + 1), -EFBIG);
	// A swap file may grow but not shrink.
	fi->i_flags = INODE_SWAPFILE;
	EXPECT_EQ(inode_newsize_ok(fi, 100), -ETXTBSY);
	EXPECT_EQ(inode_newsize_ok(fi, 5000), 0);
	fi->i_flags = 0;
	c.size = 10;
	EXPECT_EQ(change(CHANGE_SIZE, c), 0);
	EXPECT_EQ(fi->i_size, 10);
}

TEST_F(Attr, a_filesystem_setattr_decides_and_its_error_sends_nothing)
{
	struct inode_operations ops = *fi->i_op;
	ops.setattr = [](struct dentry *, struct attr_change *) { return -ENOSPC; };
	const struct inode_operations *saved = fi->i_op;
	fi->i_op = &ops;
	// The filesystem's own check stands in for the generic one.
	TestCred stranger(1001, 100);
	EXPECT_EQ(change_mode(S_IFREG | 0777), -ENOSPC);
	EXPECT_EQ(fake_fsnotify_count, 0);
	fi->i_op = saved;
}

} // namespace
