// include/orvane/buffer_head.h: metadata buffers associated with an
// inode (on its mapping's private_list).
#pragma once
#include <orvane/types.h>

// b_state bits.
#define BH_MAPPED_BIT 5
#define BH_MAPPED (1ul << BH_MAPPED_BIT)

extern "C" {
struct inode;

// A buffer as a filesystem's block lookup fills it: whether the block is
// mapped, where, and how many bytes map contiguously from there.
struct bdev;
struct buffer_head {
	unsigned long b_state;
	u64 b_blocknr;
	size_t b_size;
	struct bdev *b_bdev;
};

// A filesystem's block lookup: fills bh for block of inode; create 0 asks
// only, never allocates. 0 or an error.
typedef int (*get_block_t)(struct inode *inode, u64 block, struct buffer_head *bh, int create);

int inode_has_buffers(struct inode *inode);
// Detaches the associated buffers without writing them.
void invalidate_inode_buffers(struct inode *inode);
// Detaches the associated buffers if none is dirty; 1 when it did.
int remove_inode_buffers(struct inode *inode);
struct page;
// Detaches and frees the page's buffers unless one is busy; 1 when freed.
int try_to_free_buffers(struct page *page);
// Drops the page's buffers from byte offset on (0: all of them).
void block_invalidatepage(struct page *page, unsigned long offset);
// Dirties the page and its buffers: 1 when the page was newly dirtied.
int __set_page_dirty_buffers(struct page *page);

// Page I/O through buffers, with a block mapper.
struct writeback_ctl;
struct file;
struct address_space;
int block_read_full_page(struct page *page, get_block_t get_block);
int block_write_full_page(struct page *page, get_block_t get_block, struct writeback_ctl *wbc);
void block_sync_page(struct page *page);
int block_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		      unsigned int flags, struct page **pagep, void **fsdata, get_block_t get_block);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
		    unsigned int copied, struct page *page, void *fsdata);
// Empties the recently-used buffer cache.
void invalidate_bh_lrus(void);
// Drops the device's clean cached pages.
void invalidate_bdev(struct bdev *bdev);

// Direct I/O between user memory and the blocks get_block maps: bytes
// moved, or a negative error (-EINVAL for a misaligned request). lock_type
// DIO_NO_LOCKING: the caller holds whatever locks it needs.
struct kiocb;
struct iovec;
typedef void dio_iodone_t(struct kiocb *iocb, loff_t offset, ssize_t bytes, void *private_data);
#define DIO_LOCKING 1
#define DIO_NO_LOCKING 2
#define DIO_OWN_LOCKING 3
ssize_t __blockdev_direct_IO(int rw, struct kiocb *iocb, struct inode *inode, struct bdev *bdev,
			     const struct iovec *iov, loff_t offset, unsigned long nr_segs, get_block_t get_block,
			     dio_iodone_t end_io, int lock_type);
}
