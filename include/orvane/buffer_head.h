// include/orvane/buffer_head.h: buffer heads, one per block-sized piece of
// a page-cache page; the block-device buffer cache built from them, the
// metadata buffers associated with an inode, and page I/O through buffers.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/bitops.h>
#include <orvane/list.h>
#include <orvane/page-flags.h>
#include <orvane/fs.h>
#include <orvane/syscalls.h>

// b_state bits. 16 and up belong to the file systems (the journal).
#define BH_UPTODATE_BIT 0
#define BH_DIRTY_BIT 1
#define BH_LOCK_BIT 2
#define BH_REQ_BIT 3
#define BH_PAGE_COMPLETION_BIT 4 // first buffer of a page only
#define BH_MAPPED_BIT 5
#define BH_NEW_BIT 6
#define BH_ASYNC_READ_BIT 7
#define BH_ASYNC_WRITE_BIT 8
#define BH_DELAY_BIT 9
#define BH_BOUNDARY_BIT 10
#define BH_WRITE_EIO_BIT 11
#define BH_ORDERED_BIT 12
#define BH_EOPNOTSUPP_BIT 13
#define BH_UNWRITTEN_BIT 14
#define BH_QUIET_BIT 15
#define BH_PRIVATE_START_BIT 16

#define BH_UPTODATE (1ul << BH_UPTODATE_BIT)
#define BH_DIRTY (1ul << BH_DIRTY_BIT)
#define BH_MAPPED (1ul << BH_MAPPED_BIT)
#define BH_NEW (1ul << BH_NEW_BIT)
#define BH_BOUNDARY (1ul << BH_BOUNDARY_BIT)

// rw words and ll_rw_block kinds.
#define BH_RW_READ 0
#define BH_RW_WRITE 1
#define BH_RW_READA 16
#define BH_RW_BARRIER_WRITE 0x21 // barrier + write
#define BH_RW_SYNC_WRITE 0x441   // write + sync + do not idle
#define BH_RW_SYNC_UNPLUG_WRITE 0x4c1 // write + sync + unplug + do not idle
#define BH_KIND_SWRITE 17
#define BH_KIND_SWRITE_SYNC 1105
#define BH_KIND_SWRITE_SYNC_PLUG 1233

extern "C" {
struct page;
struct inode;
struct bdev;
struct address_space;
struct buffer_head;
struct writeback_ctl;
struct file;
struct dentry;
struct vm_area_struct;
struct fault_request;
struct superblock;

// Completion of a buffer's I/O: uptodate 1 on success, 0 on failure.
typedef void (*bh_end_io_t)(struct buffer_head *bh, int uptodate);

struct buffer_head {
	unsigned long b_state;            // 32 bits on the board
	struct buffer_head *b_page_next;  // ring of the page's buffers, in block order
	struct page *b_page;
	u64 b_blocknr;                    // in units of b_size, on b_bdev
	u32 b_size;
	char *b_data;                     // offset alone for a high-memory page
	struct bdev *b_bdev;
	bh_end_io_t b_end_io;
	void *b_private;                  // the completion owner's
	struct list_head b_assoc_link;    // on an inode mapping's private list
	struct address_space *b_assoc_map;
	atomic_t b_count;
};

// A file system's block mapper: maps file block of inode into bh (mapped,
// device, block number, and the new, boundary, delayed or unwritten bits);
// create allocates a hole. b_size in may ask for a longer answer. 0 or an
// error.
typedef int (*get_block_fn)(struct inode *inode, u64 block, struct buffer_head *bh, int create);

// The accounting of buffer heads, read by reclaim and multi-page writeback.
extern struct kmem_cache *buffer_head_cache;
extern unsigned long buffer_head_limit;
extern int bh_limit_exceeded;

// --- Record and memory ---
void buffer_heads_init(void);
struct buffer_head *alloc_buffer_head(gfp_t gfp);
void free_buffer_head(struct buffer_head *bh);
void init_buffer(struct buffer_head *bh, bh_end_io_t end_io, void *priv);
void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset);
// A null-terminated list covering the page from offset 0 up, or null.
struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, int retry);
void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state);
// Locked page: 1 when its buffers were detached and freed.
int try_to_free_buffers(struct page *page);
// Frees memory before a retried allocation: wakes the flushers, yields,
// reclaims for a no-filesystem allocation.
void buffers_reclaim_retry(void);
// Attaches a ring (its first buffer at offset 0) to the page.
void attach_page_buffers(struct page *page, struct buffer_head *head);

// --- References, the lock bit, waiting ---
void __brelse(struct buffer_head *bh);
void __lock_buffer(struct buffer_head *bh);
void unlock_buffer(struct buffer_head *bh);
void __wait_on_buffer(struct buffer_head *bh);
int bh_uptodate_or_lock(struct buffer_head *bh);
// The wait action of the buffer waits: unplug the device, sleep for I/O.
int buffer_wait_action(void *word);

// --- Dirtying ---
void mark_buffer_dirty(struct buffer_head *bh);
int __set_page_dirty_buffers(struct page *page);
// Tags the dirtied page in its mapping and marks the owner inode.
void page_dirty_account_and_tag(struct page *page, struct address_space *mapping, int warn);
void mark_buffer_async_write(struct buffer_head *bh);

// --- Single-buffer I/O ---
int submit_bh(int rw, struct buffer_head *bh);
void ll_rw_block(int kind, int nr, struct buffer_head *bhs[]);
int sync_dirty_buffer(struct buffer_head *bh);
int bh_submit_read(struct buffer_head *bh);
void end_buffer_read_sync(struct buffer_head *bh, int uptodate);
void end_buffer_write_sync(struct buffer_head *bh, int uptodate);
void bh_read_nobh_done(struct buffer_head *bh, int uptodate);

// --- The block-device buffer cache ---
struct buffer_head *__find_get_block(struct bdev *bdev, u64 block, unsigned size);
struct buffer_head *__getblk(struct bdev *bdev, u64 block, unsigned size);
struct buffer_head *__bread(struct bdev *bdev, u64 block, unsigned size);
void __breadahead(struct bdev *bdev, u64 block, unsigned size);
void boundary_block_write(struct bdev *bdev, u64 block, unsigned size);
void invalidate_bh_lrus(void);
void invalidate_bdev(struct bdev *bdev);
void unmap_underlying_metadata(struct bdev *bdev, u64 block);
// The mapped buffer of block in the device's page cache, referenced, or null.
struct buffer_head *bdev_page_buffer_lookup(struct bdev *bdev, u64 block);

// --- Metadata buffers associated with an inode ---
void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode);
bool inode_buffer_list_nonempty(struct inode *inode);
// Detaches the associated buffers without writing them.
void invalidate_inode_buffers(struct inode *inode);
// Detaches them unless one is dirty: 1 when the list is now empty.
int inode_detach_clean_buffers(struct inode *inode);
int sync_mapping_buffers(struct address_space *mapping);
// fsync for block file systems: the inode's associated buffers, then the
// inode itself when dirty.
int simple_fsync(struct file *file, struct dentry *dentry, int datasync);
void __bforget(struct buffer_head *bh);
// Under the device mapping's private lock.
void buffer_assoc_remove(struct buffer_head *bh);
void schedule_emergency_thaw(void);

// --- Page reads and writes through buffers ---
int block_read_full_page(struct page *page, get_block_fn get_block);
int __block_write_full_page(struct inode *inode, struct page *page, get_block_fn get_block,
			    struct writeback_ctl *wbc, bh_end_io_t end_io);
int block_write_full_page_endio(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc,
				bh_end_io_t end_io);
int block_write_full_page(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc);
void block_invalidatepage(struct page *page, unsigned long offset);
void block_sync_page(struct page *page);
// desc is a read_progress (orvane/pagemap.h): only its count is read.
int block_is_partially_uptodate(struct page *page, void *desc, unsigned long from);
u64 generic_block_bmap(struct address_space *mapping, u64 block, get_block_fn get_block);
void bh_async_read_done(struct buffer_head *bh, int uptodate);
void end_buffer_async_write(struct buffer_head *bh, int uptodate);

// --- Buffered writes: prepare, commit, truncate ---
int block_prepare_range(struct inode *inode, struct page *page, unsigned from, unsigned to, get_block_fn get_block);
int block_prepare_write(struct page *page, unsigned from, unsigned to, get_block_fn get_block);
int block_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, void **fsdata, get_block_fn get_block);
int block_commit_range(struct inode *inode, struct page *page, unsigned from, unsigned to);
int block_commit_write(struct page *page, unsigned from, unsigned to);
void page_zero_new_buffers(struct page *page, unsigned from, unsigned to);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata);
int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		      struct page *page, void *fsdata);
unsigned block_page_mkwrite(struct vm_area_struct *vma, struct fault_request *req, get_block_fn get_block);
int block_truncate_page(struct address_space *mapping, loff_t from, get_block_fn get_block);
int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_fn get_block, loff_t *bytes);
int generic_cont_expand_simple(struct inode *inode, loff_t size);
int nobh_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_fn get_block);
int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata);
int nobh_writepage(struct page *page, get_block_fn get_block, struct writeback_ctl *wbc);
int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_fn get_block);
}

// --- State accessors (the journal's bits use the same form) ---
#define BUFFER_FNS(name, bit)                                                                          \
	static inline bool buffer_##name(const struct buffer_head *bh)                                 \
	{                                                                                              \
		return (__atomic_load_n(&bh->b_state, __ATOMIC_RELAXED) >> (bit)) & 1;                  \
	}                                                                                              \
	static inline void set_buffer_##name(struct buffer_head *bh) { set_bit(bit, &bh->b_state); }   \
	static inline void clear_buffer_##name(struct buffer_head *bh) { clear_bit(bit, &bh->b_state); } \
	static inline bool test_set_buffer_##name(struct buffer_head *bh)                              \
	{                                                                                              \
		return test_and_set_bit(bit, &bh->b_state);                                            \
	}                                                                                              \
	static inline bool test_clear_buffer_##name(struct buffer_head *bh)                            \
	{                                                                                              \
		return test_and_clear_bit(bit, &bh->b_state);                                          \
	}

BUFFER_FNS(uptodate, BH_UPTODATE_BIT)
BUFFER_FNS(dirty, BH_DIRTY_BIT)
BUFFER_FNS(locked, BH_LOCK_BIT)
BUFFER_FNS(req, BH_REQ_BIT)
BUFFER_FNS(mapped, BH_MAPPED_BIT)
BUFFER_FNS(new, BH_NEW_BIT)
BUFFER_FNS(async_read, BH_ASYNC_READ_BIT)
BUFFER_FNS(async_write, BH_ASYNC_WRITE_BIT)
BUFFER_FNS(delay, BH_DELAY_BIT)
BUFFER_FNS(boundary, BH_BOUNDARY_BIT)
BUFFER_FNS(write_io_error, BH_WRITE_EIO_BIT)
BUFFER_FNS(ordered, BH_ORDERED_BIT)
BUFFER_FNS(eopnotsupp, BH_EOPNOTSUPP_BIT)
BUFFER_FNS(unwritten, BH_UNWRITTEN_BIT)
BUFFER_FNS(quiet, BH_QUIET_BIT)

static inline bool page_has_buffers(const struct page *page) { return PagePrivate(page); }
static inline struct buffer_head *page_buffers(const struct page *page)
{
	return (struct buffer_head *)page_private(page);
}
static inline unsigned long bh_offset(const struct buffer_head *bh) { return (unsigned long)bh->b_data & 4095; }

static inline void get_bh(struct buffer_head *bh) { atomic_inc(&bh->b_count); }
static inline void put_bh(struct buffer_head *bh)
{
	smp_mb();
	atomic_dec(&bh->b_count);
}
static inline void brelse(struct buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}
static inline void bforget(struct buffer_head *bh)
{
	if (bh)
		__bforget(bh);
}
static inline bool trylock_buffer(struct buffer_head *bh) { return !test_set_buffer_locked(bh); }
static inline void lock_buffer(struct buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}
static inline void wait_on_buffer(struct buffer_head *bh)
{
	if (buffer_locked(bh) || atomic_read(&bh->b_count) == 0)
		__wait_on_buffer(bh);
}

// A block mapper's answer: mapped to block of the super block's device.
static inline void map_bh(struct buffer_head *bh, struct superblock *sb, u64 block)
{
	set_buffer_mapped(bh);
	bh->b_bdev = sb->s_bdev;
	bh->b_blocknr = block;
	bh->b_size = sb->s_blocksize;
}
static inline struct buffer_head *sb_bread(struct superblock *sb, u64 block)
{
	return __bread(sb->s_bdev, block, sb->s_blocksize);
}
static inline struct buffer_head *sb_getblk(struct superblock *sb, u64 block)
{
	return __getblk(sb->s_bdev, block, sb->s_blocksize);
}
static inline struct buffer_head *sb_find_get_block(struct superblock *sb, u64 block)
{
	return __find_get_block(sb->s_bdev, block, sb->s_blocksize);
}

extern "C" {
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
			     const struct iovec *iov, loff_t offset, unsigned long nr_segs, get_block_fn get_block,
			     dio_iodone_t end_io, int lock_type);
}
