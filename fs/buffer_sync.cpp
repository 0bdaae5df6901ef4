// fsync of an inode's metadata buffers: write what is dirty, wait for it,
// then wait for writes others started on the buffers still associated;
// and the library fsync of block file systems built on it.
#include <orvane/buffer_head.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/writeback.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

static void mapping_unplug(struct address_space *mapping)
{
	struct backing_dev_info *bdi = mapping->backing_dev_info;
	if (bdi && bdi->unplug_io_fn)
		bdi->unplug_io_fn(bdi, nullptr);
}

// Waits for every locked buffer of the list; -EIO when one of them ends
// not up to date. The lock is dropped around each wait.
static int wait_locked_buffers(spinlock_t *lock, struct list_head *list) REQUIRES(lock)
{
	int err = 0;
restart:
	for (struct list_head *p = list->prev; p != list; p = p->prev) {
		auto *bh = list_entry(p, struct buffer_head, b_assoc_link);
		if (!buffer_locked(bh))
			continue;
		get_bh(bh);
		spin_unlock(lock);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
		spin_lock(lock);
		goto restart;
	}
	return err;
}

int sync_mapping_buffers(struct address_space *mapping)
{
	struct address_space *buffer_mapping = mapping->assoc_mapping;
	if (!buffer_mapping || list_empty(&mapping->private_list))
		return 0;
	spinlock_t *lock = &buffer_mapping->private_lock;
	struct list_head *list = &mapping->private_list;
	struct list_head tmp;
	INIT_LIST_HEAD(&tmp);
	struct address_space *prev_mapping = nullptr;
	int err = 0;

	spin_lock(lock);
	while (!list_empty(list)) {
		auto *bh = list_first_entry(list, struct buffer_head, b_assoc_link);
		struct address_space *bh_mapping = bh->b_assoc_map;
		buffer_assoc_remove(bh);
		smp_mb();
		if (!buffer_dirty(bh) && !buffer_locked(bh))
			continue;
		list_add(&bh->b_assoc_link, &tmp);
		bh->b_assoc_map = bh_mapping;
		if (buffer_dirty(bh)) {
			get_bh(bh);
			spin_unlock(lock);
			ll_rw_block(BH_KIND_SWRITE_SYNC, 1, &bh);
			// Writes to one device gather in its queue until we move on.
			if (prev_mapping && prev_mapping != bh_mapping)
				mapping_unplug(prev_mapping);
			prev_mapping = bh_mapping;
			brelse(bh);
			spin_lock(lock);
		}
	}
	while (!list_empty(&tmp)) {
		auto *bh = list_last_entry(&tmp, struct buffer_head, b_assoc_link);
		get_bh(bh);
		struct address_space *bh_mapping = bh->b_assoc_map;
		buffer_assoc_remove(bh);
		smp_mb();
		// Dirtied again meanwhile: it stays for the next fsync.
		if (buffer_dirty(bh)) {
			list_add(&bh->b_assoc_link, &bh_mapping->private_list);
			bh->b_assoc_map = bh_mapping;
		}
		spin_unlock(lock);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
		spin_lock(lock);
	}
	int err2 = wait_locked_buffers(lock, list);
	spin_unlock(lock);
	return err ? err : err2;
}
EXPORT_SYMBOL(sync_mapping_buffers);

int simple_fsync(struct file *, struct dentry *dentry, int datasync)
{
	struct inode *inode = dentry->d_inode;
	struct writeback_ctl wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.pages_to_write = 0; // the inode only: the caller wrote its pages
	int ret = sync_mapping_buffers(inode->i_mapping);
	if (!(inode->i_state & IST_DIRTY))
		return ret;
	if (datasync && !(inode->i_state & IST_DIRTY_DATASYNC))
		return ret;
	int err = sync_inode(inode, &wbc);
	return ret ? ret : err;
}
EXPORT_SYMBOL(simple_fsync);

}
