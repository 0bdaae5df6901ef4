// Buffers associated with an inode: the links on its mapping's
// private_list. No code attaches buffers yet; detaching is what the inode
// cache needs of them.
#include <orvane/buffer_head.h>
#include <orvane/fs.h>
#include <orvane/page-flags.h>
#include <orvane/spinlock.h>
#include <orvane/export.h>

extern "C" {
int inode_has_buffers(struct inode *inode) { return !list_empty(&inode->i_data.private_list); }
EXPORT_SYMBOL(inode_has_buffers);

static void detach_all(struct inode *inode)
{
	struct address_space *mapping = &inode->i_data;
	spin_lock(&mapping->private_lock);
	while (!list_empty(&mapping->private_list))
		list_del_init(mapping->private_list.next);
	spin_unlock(&mapping->private_lock);
}

void invalidate_inode_buffers(struct inode *inode)
{
	if (inode_has_buffers(inode))
		detach_all(inode);
}
EXPORT_SYMBOL(invalidate_inode_buffers);

int remove_inode_buffers(struct inode *inode)
{
	invalidate_inode_buffers(inode);
	return 1;
}
EXPORT_SYMBOL(remove_inode_buffers);

// No buffers are ever attached to pages: private data on a page belongs to
// somebody else and stays.
int try_to_free_buffers(struct page *page) { return !(page->flags & (1u << PG_private)); }
EXPORT_SYMBOL(try_to_free_buffers);

// Nothing to drop: no buffers are attached to pages.
void block_invalidatepage(struct page *, unsigned long) {}
EXPORT_SYMBOL(block_invalidatepage);
}
