// Access and modification times: the skip rules of touch_atime (flags,
// relatime, equality, read-only mounts) and what file_update_time changes.
#include "testfs.h"
#include "fake_sched.h"
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/spinlock.h>
#include <orvane/timekeeping.h>

namespace {

// One inode on a hand-built super block, with a dentry and a mount that are plain members. Nothing
// is mounted, so a test can set flags on any of them directly.
struct inode_times : ::testing::Test {
	struct superblock *sb = nullptr;
	struct inode *inode = nullptr;
	struct dentry dentry = {};
	struct vfsmount mnt = {};
	struct timespec now;
	void SetUp() override
	{
		fake_sched_reset();
		testfs_reset();
		sb = testfs_hand_sb();
		sb->s_time_gran = 1;
		inode = new_inode(sb);
		inode->i_mode = S_IFREG | 0644;
		dentry.d_inode = inode;
		dentry.d_sb = sb;
		mnt.mnt_sb = sb;
		// Reference point for the tests; the times they set are offsets back from it.
		now = current_fs_time(sb);
	}
	void TearDown() override
	{
		// With no links the inode is deleted by iput, so none is in use when the super block is
		// freed.
		inode->i_nlink = 0;
		iput(inode);
		testfs_hand_sb_free(sb);
	}
	void set_atime(s32 ago_sec)
	{
		inode->i_atime = {now.tv_sec - ago_sec, now.tv_nsec};
		// Clears the dirty bits too, so a set bit afterwards can only come from the call under
		// test.
		inode->i_state &= ~IST_DIRTY;
	}
	bool atime_is_now()
	{
		// The time may lie anywhere between setup and now, and the inode must also be dirty: a
		// changed time that is never written back does not count as an update.
		struct timespec t = current_fs_time(sb);
		return inode->i_atime.tv_sec >= now.tv_sec && inode->i_atime.tv_sec <= t.tv_sec &&
		       (inode->i_state & IST_DIRTY_SYNC);
	}
};

// Sets one flag per row. The NODIRATIME flags appear with a directory and with a regular file,
// since they stop the update for directories alone.
TEST_F(inode_times, access_time_updates_are_skipped_by_the_flags)
{
	struct {
		u32 iflags, sflags;
		s32 mflags;
		u16 mode;
		bool updated;
	} cases[] = {
		{0, 0, 0, S_IFREG, true},
		{INODE_NOATIME, 0, 0, S_IFREG, false},
		{0, MS_RDONLY, 0, S_IFREG, false},
		{0, MS_NOATIME, 0, S_IFREG, false},
		{0, MS_NODIRATIME, 0, S_IFDIR, false},
		{0, MS_NODIRATIME, 0, S_IFREG, true},
		{0, 0, MNTF_NOATIME, S_IFREG, false},
		{0, 0, MNTF_NODIRATIME, S_IFDIR, false},
		{0, 0, MNTF_NODIRATIME, S_IFREG, true},
		{0, 0, MNTF_READONLY, S_IFREG, false}, // no write reference on the mount
	};
	for (auto &c : cases) {
		set_atime(100);
		inode->i_flags = c.iflags;
		sb->s_flags = SBF_ACTIVE | c.sflags;
		mnt.mnt_flags = c.mflags;
		inode->i_mode = c.mode | 0755;
		touch_atime(&mnt, &dentry);
		EXPECT_EQ(atime_is_now(), c.updated) << c.iflags << " " << c.sflags << " " << c.mflags;
		// The write reference taken for the update has to be returned, and a skipped update must
		// not leave one behind.
		EXPECT_EQ(mnt.mnt_writers, 0);
	}
}

// Under relatime an update needs a modification or change time at or after the access time, or an
// access time at least 86400 seconds old. In the first row it is 86399 seconds old and newer than
// both others, so it stays.
TEST_F(inode_times, relatime_updates_after_a_change_or_once_a_day)
{
	mnt.mnt_flags = MNTF_RELATIME;
	struct {
		s32 atime_ago, mtime_ago, ctime_ago;
		bool updated;
	} cases[] = {
		{86399, 90000, 90000, false},
		{86400, 90000, 90000, true},
		{100, 50, 200, true},  // modified since the last access
		{100, 200, 100, true}, // changed at the moment of the last access
		{100, 200, 200, false},
	};
	for (auto &c : cases) {
		set_atime(c.atime_ago);
		inode->i_mtime = {now.tv_sec - c.mtime_ago, now.tv_nsec};
		inode->i_ctime = {now.tv_sec - c.ctime_ago, now.tv_nsec};
		touch_atime(&mnt, &dentry);
		EXPECT_EQ(atime_is_now(), c.updated) << c.atime_ago << " " << c.mtime_ago << " " << c.ctime_ago;
	}
}

TEST_F(inode_times, an_equal_access_time_is_not_written)
{
	// The wall clock only moves with the tick, which no test runs here.
	inode->i_atime = now;
	// The mount has no flags set, so it is the equal time alone that stops the update.
	touch_atime(&mnt, &dentry);
	EXPECT_EQ(inode->i_atime.tv_sec, now.tv_sec);
	EXPECT_FALSE(inode->i_state & IST_DIRTY_SYNC);
	EXPECT_EQ(testfs.dirty, 0);
}

TEST_F(inode_times, file_writes_update_modification_change_and_version)
{
	struct file f = {};
	f.f_path.dentry = &dentry;
	f.f_path.mnt = &mnt;
	f.f_mode = FM_READ | FM_WRITE;
	// Far in the past, so an update is plain to see.
	inode->i_mtime = inode->i_ctime = {1, 0};
	file_update_time(&f);
	EXPECT_GE(inode->i_mtime.tv_sec, now.tv_sec);
	EXPECT_GE(inode->i_ctime.tv_sec, now.tv_sec);
	// The version counts only on instances with MS_I_VERSION, which is not set yet.
	EXPECT_EQ(inode->i_version, 0u);
	EXPECT_TRUE(inode->i_state & IST_DIRTY_SYNC);
	EXPECT_EQ(mnt.mnt_writers, 0);

	sb->s_flags |= MS_I_VERSION;
	// The times already equal the clock, so the version is what changes in this call.
	file_update_time(&f);
	EXPECT_EQ(inode->i_version, 1u);

	inode->i_flags = INODE_NOCMTIME;
	inode->i_mtime = {1, 0};
	// INODE_NOCMTIME stops the whole update: the version stays at 1 as well, although MS_I_VERSION
	// is still set.
	file_update_time(&f);
	EXPECT_EQ(inode->i_mtime.tv_sec, 1);
	EXPECT_EQ(inode->i_version, 1u);

	// A read-only mount refuses the write reference: nothing changes.
	inode->i_flags = 0;
	mnt.mnt_flags = MNTF_READONLY;
	// The mode matters here: mnt_clone_write, meant for files already open for writing, grants a
	// reference without looking at the mount's flags.
	f.f_mode = FM_READ;
	file_update_time(&f);
	EXPECT_EQ(inode->i_mtime.tv_sec, 1);
}

} // namespace
