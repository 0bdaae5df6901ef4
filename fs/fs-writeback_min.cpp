// Inode writeback without flusher threads: dirty state is recorded, and an
// inode is written when a caller asks for it.
#include <orvane/writeback.h>
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/jiffies.h>
#include <orvane/export.h>

extern "C" {
// Keeps an inode's dirty bits in i_state under inode_lock: marking sets them, and write_inode_now
// takes the sync and datasync bits out, calls write_inode unlocked and restores them on error.
void __mark_inode_dirty(struct inode *inode, int flags)
{
	struct superblock *sb = inode->i_sb;
	if ((flags & (IST_DIRTY_SYNC | IST_DIRTY_DATASYNC)) && sb->s_op->dirty_inode)
		sb->s_op->dirty_inode(inode);
	spin_lock(&inode_lock);
	if ((inode->i_state & (u32)flags) != (u32)flags) {
		// dirtied_when keeps the time of the first change: more bits on an already dirty inode
		// leave it alone.
		if (!(inode->i_state & IST_DIRTY))
			inode->dirtied_when = (u32)jiffies;
		inode->i_state |= (u32)flags;
	}
	spin_unlock(&inode_lock);
}
EXPORT_SYMBOL(__mark_inode_dirty);

int write_inode_now(struct inode *inode, int wait)
{
	struct superblock *sb = inode->i_sb;
	spin_lock(&inode_lock);
	u32 dirty = inode->i_state & (IST_DIRTY_SYNC | IST_DIRTY_DATASYNC);
	// Cleared before the write, so a change made while write_inode runs sets the bits again and is
	// not lost.
	inode->i_state &= ~(IST_DIRTY_SYNC | IST_DIRTY_DATASYNC);
	spin_unlock(&inode_lock);
	if (!dirty || is_bad_inode(inode) || !sb->s_op->write_inode)
		return 0;
	int err = sb->s_op->write_inode(inode, wait);
	if (err) {
		spin_lock(&inode_lock);
		inode->i_state |= dirty;
		spin_unlock(&inode_lock);
	}
	return err;
}
EXPORT_SYMBOL(write_inode_now);

void inode_sync_wait(struct inode *inode)
{
	out_of_line_wait_on_bit(&inode->i_state, IST_SYNC_BIT, inode_wait, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL(inode_sync_wait);
}
