// FIFO opens on a ramfs inode: which table each mode gets, the counts,
// the non-blocking rules and an interrupted wait for a partner.
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/pipe.h>
#include <orvane/poll.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/sched.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "pipe_boot.h"
#include "fake_time_services.h"

// Exercises FIFO open, poll and release by calling the file operations directly on file objects
// built on the stack, with no descriptors involved. An open starts from the inode's table and, on
// success, leaves the file with the table for its end, through which poll and release then go. The
// opens share one pipe at inode->i_pipe, which exists only while an end is open, so each
// successful open needs its release and a failed one gets none.
class Fifo : public ::testing::Test {
protected:
	struct vfsmount *mnt = nullptr;
	struct dentry *dentry = nullptr;
	struct inode *inode = nullptr;

	void SetUp() override
	{
		pipe_vfs_boot();
		mnt = vfs_kern_mount(get_fs_type("ramfs"), 0, "ramfs", nullptr);
		ASSERT_FALSE(IS_ERR(mnt));
		inode = new_inode(mnt->mnt_sb);
		ASSERT_NE(inode, nullptr);
		init_special_inode(inode, S_IFIFO | 0644, 0);
		dentry = d_alloc_name(mnt->mnt_root, "fifo");
		ASSERT_NE(dentry, nullptr);
		// The dentry takes over the inode reference here, so TearDown puts only the dentry and the
		// mount.
		d_instantiate(dentry, inode);
		fake_time_signal_pending = 0;
	}
	void TearDown() override
	{
		fake_time_signal_pending = 0;
		dput(dentry);
		mntput(mnt);
	}
	struct file opener(u32 mode, u32 flags)
	{
		struct file f {};
		f.f_path.mnt = mnt;
		f.f_path.dentry = dentry;
		// FM_LSEEK is set on purpose, so that a test can see open clear it.
		f.f_mode = mode | FM_LSEEK;
		f.f_flags = flags;
		f.f_op = inode->i_fop;
		return f;
	}
	int open(struct file *f) { return f->f_op->open(inode, f); }
	void release(struct file *f) { f->f_op->release(inode, f); }
};

TEST_F(Fifo, each_mode_gets_its_end_and_counts)
{
	EXPECT_EQ(inode->i_fop, &fifo_open_fops);
	struct file rw = opener(FM_READ | FM_WRITE, 0);
	ASSERT_EQ(open(&rw), 0);   // never waits
	EXPECT_EQ(rw.f_op, &pipe_rdwr_fops);
	EXPECT_EQ(rw.f_mode, FM_READ | FM_WRITE);
	struct pipe *p = inode->i_pipe;
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->readers, 1u);
	EXPECT_EQ(p->writers, 1u);

	struct file r = opener(FM_READ, 0), w = opener(FM_WRITE, 0);
	ASSERT_EQ(open(&r), 0);    // a writer is there: no wait
	ASSERT_EQ(open(&w), 0);
	EXPECT_EQ(r.f_op, &pipe_read_fops);
	EXPECT_EQ(w.f_op, &pipe_write_fops);
	EXPECT_EQ(p->readers, 2u);
	EXPECT_EQ(p->writers, 2u);
	// Two read opens give 3 here while readers is 2, so this counter is not the number of open
	// ends.
	EXPECT_EQ(p->reader_counter, 3u);
	EXPECT_EQ(p->writer_counter, 3u);
	release(&r);
	release(&w);
	release(&rw);
	EXPECT_EQ(inode->i_pipe, nullptr);
}

TEST_F(Fifo, non_blocking_opens)
{
	struct file w = opener(FM_WRITE, O_NONBLOCK);
	EXPECT_EQ(open(&w), -ENXIO);
	EXPECT_EQ(inode->i_pipe, nullptr);   // freed again

	struct file r = opener(FM_READ, O_NONBLOCK);
	ASSERT_EQ(open(&r), 0);
	// No hang-up before any writer came.
	EXPECT_EQ(r.f_op->poll(&r, nullptr) & POLLHUP, 0u);
	// With r open, the same non-blocking write open that failed above finds its reader.
	ASSERT_EQ(open(&w), 0);
	release(&w);
	EXPECT_NE(r.f_op->poll(&r, nullptr) & POLLHUP, 0u);
	release(&r);
}

TEST_F(Fifo, bad_mode_and_interrupted_waits_undo_the_counts)
{
	struct file none = opener(0, 0);
	EXPECT_EQ(open(&none), -EINVAL);
	EXPECT_EQ(inode->i_pipe, nullptr);

	// A pending signal ends a blocking open at once, so the wait can be tested without a second
	// task.
	fake_time_signal_pending = 1;
	struct file w = opener(FM_WRITE, 0), r = opener(FM_READ, 0);
	EXPECT_EQ(open(&w), -ERESTARTSYS);
	EXPECT_EQ(inode->i_pipe, nullptr);

	// Opens without waiting even with the signal pending, and keeps the pipe alive so that the
	// count can be checked after r's failed open.
	struct file keep = opener(FM_READ, O_NONBLOCK);
	ASSERT_EQ(open(&keep), 0);
	EXPECT_EQ(open(&r), -ERESTARTSYS);
	ASSERT_NE(inode->i_pipe, nullptr);
	EXPECT_EQ(inode->i_pipe->readers, 1u);
	fake_time_signal_pending = 0;
	release(&keep);
	EXPECT_EQ(inode->i_pipe, nullptr);
}
