// Metadata buffers associated with an inode: they sit on the inode
// mapping's private list, guarded by the private lock of the device mapping
// they come from, so that fsync can find and write them.
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/spinlock.h>
#include <orvane/bug.h>
#include <orvane/export.h>

extern "C" {

// The lock over an inode mapping's list: the device mapping's, or the
// mapping's own while no buffer was ever associated.
static spinlock_t *assoc_lock_of(struct address_space *mapping)
{
	return mapping->assoc_mapping ? &mapping->assoc_mapping->private_lock : &mapping->private_lock;
}

void buffer_assoc_remove(struct buffer_head *bh)
{
	list_del_init(&bh->b_assoc_link);
	WARN_ON(!bh->b_assoc_map);
	if (buffer_write_io_error(bh) && bh->b_assoc_map)
		__atomic_fetch_or(&bh->b_assoc_map->flags, AS_EIO, __ATOMIC_SEQ_CST);
	bh->b_assoc_map = nullptr;
}
EXPORT_SYMBOL(buffer_assoc_remove);

void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode)
{
	struct address_space *mapping = inode->i_mapping;
	struct address_space *buffer_mapping = bh->b_page->mapping;
	mark_buffer_dirty(bh);
	// All of an inode's metadata comes from one device.
	if (!mapping->assoc_mapping)
		mapping->assoc_mapping = buffer_mapping;
	else
		BUG_ON(mapping->assoc_mapping != buffer_mapping);
	if (!bh->b_assoc_map) {
		spin_lock(&buffer_mapping->private_lock);
		list_move_tail(&bh->b_assoc_link, &mapping->private_list);
		bh->b_assoc_map = mapping;
		spin_unlock(&buffer_mapping->private_lock);
	}
}
EXPORT_SYMBOL(mark_buffer_dirty_inode);

bool inode_buffer_list_nonempty(struct inode *inode) { return !list_empty(&inode->i_data.private_list); }
EXPORT_SYMBOL(inode_buffer_list_nonempty);

void invalidate_inode_buffers(struct inode *inode)
{
	if (!inode_buffer_list_nonempty(inode))
		return;
	struct address_space *mapping = &inode->i_data;
	spinlock_t *lock = assoc_lock_of(mapping);
	spin_lock(lock);
	while (!list_empty(&mapping->private_list))
		buffer_assoc_remove(list_first_entry(&mapping->private_list, struct buffer_head, b_assoc_link));
	spin_unlock(lock);
}
EXPORT_SYMBOL(invalidate_inode_buffers);

int inode_detach_clean_buffers(struct inode *inode)
{
	if (!inode_buffer_list_nonempty(inode))
		return 1;
	int ret = 1;
	struct address_space *mapping = &inode->i_data;
	spinlock_t *lock = assoc_lock_of(mapping);
	spin_lock(lock);
	while (!list_empty(&mapping->private_list)) {
		auto *bh = list_first_entry(&mapping->private_list, struct buffer_head, b_assoc_link);
		if (buffer_dirty(bh)) {
			ret = 0;
			break;
		}
		buffer_assoc_remove(bh);
	}
	spin_unlock(lock);
	return ret;
}
EXPORT_SYMBOL(inode_detach_clean_buffers);

void __bforget(struct buffer_head *bh)
{
	clear_buffer_dirty(bh);
	if (bh->b_assoc_map) {
		struct address_space *buffer_mapping = bh->b_page->mapping;
		spin_lock(&buffer_mapping->private_lock);
		list_del_init(&bh->b_assoc_link);
		bh->b_assoc_map = nullptr;
		spin_unlock(&buffer_mapping->private_lock);
	}
	__brelse(bh);
}
EXPORT_SYMBOL(__bforget);

}
