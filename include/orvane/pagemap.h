// include/orvane/pagemap.h: the page cache of an address space: pages by
// index in its radix tree, looked up without locks, locked while they are
// filled or written, waited on through hashed per-zone queues.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>
#include <orvane/fs.h>
#include <orvane/page-flags.h>
#include <orvane/writeback.h>

// Page-cache pages come and go as whole pages.
#define PAGE_CACHE_SHIFT PAGE_SHIFT
#define PAGE_CACHE_SIZE PAGE_SIZE

// Page-tree tags.
#define PAGECACHE_TAG_DIRTY 0
#define PAGECACHE_TAG_WRITEBACK 1

// write_begin flags: a kernel caller's write, and no filesystem recursion.
#define AOP_FLAG_UNINTERRUPTIBLE 0x1u
// The write only extends the file (a zero-length write at the new size).
#define AOP_FLAG_CONT_EXPAND 0x2u
#define AOP_FLAG_NOFS 0x4u
// A page operation's answer that the page was truncated: look again.
#define AOP_TRUNCATED_PAGE 0x80001

extern "C" {
struct page;
struct address_space;
struct file;
struct wait_queue_entry;
struct waitqueue_head;

typedef int (*page_filler_t)(void *data, struct page *page);

// --- Look-up; every page returned carries a reference ---
struct page *find_get_page(struct address_space *mapping, u32 index);
// Locked and still in the mapping, or null.
struct page *find_lock_page(struct address_space *mapping, u32 index);
unsigned page_cache_gang_lookup(struct address_space *mapping, u32 start, unsigned nr, struct page **pages);
unsigned find_get_pages_contig(struct address_space *mapping, u32 start, unsigned nr, struct page **pages);
unsigned find_get_pages_tag(struct address_space *mapping, u32 *index, int tag, unsigned nr, struct page **pages);
// Locked; created (and queued for the LRU) when missing; null without memory.
struct page *find_or_create_page(struct address_space *mapping, u32 index, gfp_t gfp);
// Locked, never waiting for a page lock; null otherwise.
struct page *grab_cache_page_nowait(struct address_space *mapping, u32 index);
struct page *grab_cache_page_write_begin(struct address_space *mapping, u32 index, unsigned int flags);

// --- Insertion and removal ---
// A locked page: 0, -EEXIST (slot taken) or -ENOMEM.
int add_to_page_cache_locked(struct page *page, struct address_space *mapping, u32 index, gfp_t gfp);
// A new unlocked page: 0 with it locked, cached and queued for the LRU.
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, u32 index, gfp_t gfp);
// Locked page, tree lock held; the caller drops the cache's reference.
void page_cache_delete_locked(struct page *page);
void page_cache_delete(struct page *page);
// 1 when the page's private data was released.
int try_to_release_page(struct page *page, gfp_t gfp);

// --- The page lock and waits on page bits ---
void __lock_page(struct page *page);
// 0 with the lock taken, -EINTR on a fatal signal.
int __lock_page_killable(struct page *page);
void lock_page_no_sync_wait(struct page *page);
void unlock_page(struct page *page);
void wait_on_page_bit(struct page *page, int bit);
void end_page_writeback(struct page *page);
void add_page_wait_queue(struct page *page, struct wait_queue_entry *wait);
// The hashed queue the page's waiters sleep on.
struct waitqueue_head *page_waitqueue(struct page *page);
// Wait actions of the bit waits; the word is the page's flags.
int page_sync_wait_action(void *word);
int page_sync_wait_action_killable(void *word);
int page_wait_io_action(void *word);

// --- Read-through: a page or an error pointer ---
struct page *read_cache_page_async(struct address_space *mapping, u32 index, page_filler_t filler, void *data);
// Up to date and unlocked, or -EIO when the read failed.
struct page *read_cache_page(struct address_space *mapping, u32 index, page_filler_t filler, void *data);
struct page *read_cache_page_gfp(struct address_space *mapping, u32 index, gfp_t gfp);
struct page *read_cache_page_fill(struct address_space *mapping, u32 index, page_filler_t filler, void *data,
				  gfp_t gfp);
struct page *read_cache_page_wait_uptodate(struct page *page);

// --- Writeback of a range (byte positions, end inclusive) ---
int filemap_flush(struct address_space *mapping);
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_start_writeback_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawait(struct address_space *mapping);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_wait_writeback_range(struct address_space *mapping, u32 first, u32 last);
// 0 or the first error (-EIO before -ENOSPC), reported once.
int filemap_write_and_wait(struct address_space *mapping);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t start, loff_t end);

// --- Truncation and invalidation ---
// Drops every page from byte lstart on.
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
// Drops the clean, unlocked, unmapped pages with indexes start..end; the
// number dropped.
unsigned long invalidate_mapping_pages(struct address_space *mapping, u32 start, u32 end);
// Drops the pages start..end, unmapping and laundering them: 0, -EBUSY
// when one could not go, or the launder error.
int invalidate_inode_pages2_range(struct address_space *mapping, u32 start, u32 end);
// invalidate_inode_pages2_range over every index.
int invalidate_inode_pages2(struct address_space *mapping);
// 1 when the locked page (referenced by the caller besides the cache) was
// clean, unmapped, idle and left the cache.
int invalidate_clean_page(struct page *page);
// Removes a locked page: 0, or -EIO when it left the mapping already.
int truncate_cache_page(struct address_space *mapping, struct page *page);
// A page with a memory error: -EINVAL without mapping, -EIO unless the host
// is a regular file, else truncate_cache_page's result.
int generic_error_remove_page(struct address_space *mapping, struct page *page);
// Clears the dirty bit, taking the page out of the dirty count.
void cancel_dirty_page(struct page *page, unsigned int account_size);
// The page's private data from byte offset on goes (0: all of it).
void page_private_invalidate(struct page *page, unsigned long offset);
struct inode;
struct dentry;
// Unmaps everything past the new size (private copies too), drops the
// cache from it, and unmaps again for pages faulted in meanwhile.
void truncate_pagecache(struct inode *inode, loff_t old, loff_t newsize);
// Sets a new size after inode_newsize_ok: pages beyond it are dropped and
// the inode's truncate operation runs. 0 or the size check's error.
int vmtruncate(struct inode *inode, loff_t offset);

// --- Generic file read, write and mapping fault ---
struct iovec;
struct kiocb;
struct vm_area_struct;
struct fault_request;
struct vm_area_ops;

// A cursor over user segments: current segment, segments left, offset in
// the current one, bytes left in all.
struct iov_iter {
	const struct iovec *iov;
	unsigned long nr_segs;
	size_t iov_offset;
	size_t count;
	bool kernel; // the segments are kernel memory
};

// One user segment of a read: bytes copied, bytes wanted, where next, error.
struct read_progress {
	size_t written;
	size_t count;
	char __user *buf;
	int error;
	bool kernel; // buf is kernel memory
};

void iov_iter_init(struct iov_iter *i, const struct iovec *iov, unsigned long nr_segs, size_t count, size_t written);
void iov_iter_advance(struct iov_iter *i, size_t bytes);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes);
size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes);
size_t iov_iter_copy_from_user(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes);
size_t iovec_copy_from_user_segments(char *vaddr, const struct iovec *iov, size_t base, size_t bytes);
// Bytes copied out of the page to the reader's buffer.
unsigned long page_read_to_user(struct read_progress *desc, struct page *page, unsigned long offset,
				unsigned long size);

ssize_t generic_file_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t generic_file_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t __generic_file_aio_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t *ppos);
ssize_t generic_file_buffered_write(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t pos,
				    loff_t *ppos, size_t count, ssize_t written);
ssize_t generic_file_direct_write(struct kiocb *iocb, const struct iovec *iov, unsigned long *nr_segs, loff_t pos,
				  loff_t *ppos, size_t count, size_t ocount);
int generic_write_checks(struct file *file, loff_t *pos, size_t *count, int isblk);
// access: 0 the caller reads the segments, 1 it writes them.
// Checks the lengths and, for a request on user memory, the segments'
// addresses: a bad later segment ends the request before it.
int generic_segment_checks(const struct kiocb *iocb, const struct iovec *iov, unsigned long *nr_segs, size_t *count);
// The set-id kill bits (CHANGE_KILL_SUID, CHANGE_KILL_SGID) a write by the
// caller must apply to the file, 0 with CAP_FSETID or when none apply.
int should_remove_suid(struct dentry *dentry);
int file_remove_suid(struct file *file);
// Updates the access time unless the file was opened with O_NOATIME.
void file_accessed(struct file *file);
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
			struct page *page, void *fsdata);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);
int generic_file_readonly_mmap(struct file *file, struct vm_area_struct *vma);
unsigned filemap_fault(struct vm_area_struct *vma, struct fault_request *req);
extern const struct vm_area_ops file_mapping_vm_ops;

// Drops a reference; the last one takes the page off its LRU list and
// frees it.
void put_page(struct page *page);
// Drops the cache pages of bytes lstart..lend (lend the last byte of a page).
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
}

// The mapping's allocation flags; bit 24 marks an address space whose locks
// are all taken, bit 25 one whose pages reclaim never takes.
#define AS_MM_ALL_LOCKS 0x1000000u
#define AS_UNEVICTABLE 0x2000000u

static inline void mapping_set_gfp_mask(struct address_space *mapping, gfp_t mask)
{
	mapping->flags = (mapping->flags & ~AS_GFP_MASK) | (mask & AS_GFP_MASK);
}
static inline gfp_t mapping_gfp_mask(const struct address_space *mapping) { return mapping->flags & AS_GFP_MASK; }
static inline void mapping_set_unevictable(struct address_space *mapping)
{
	__atomic_fetch_or(&mapping->flags, AS_UNEVICTABLE, __ATOMIC_SEQ_CST);
}
static inline void mapping_clear_unevictable(struct address_space *mapping)
{
	__atomic_fetch_and(&mapping->flags, ~AS_UNEVICTABLE, __ATOMIC_SEQ_CST);
}
static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && (mapping->flags & AS_UNEVICTABLE);
}
static inline bool mapping_writably_mapped(const struct address_space *mapping)
{
	return mapping->i_mmap_writable != 0;
}

static inline void lock_page(struct page *page)
{
	if (TestSetPageLocked(page))
		__lock_page(page);
}
static inline int lock_page_killable(struct page *page)
{
	if (TestSetPageLocked(page))
		return __lock_page_killable(page);
	return 0;
}
static inline bool trylock_page(struct page *page) { return !TestSetPageLocked(page); }
static inline void wait_on_page_locked(struct page *page)
{
	if (PageLocked(page))
		wait_on_page_bit(page, PG_locked);
}
static inline void wait_on_page_writeback(struct page *page)
{
	if (PageWriteback(page))
		wait_on_page_bit(page, PG_writeback);
}
static inline void page_cache_get(struct page *page) { get_page(page); }
static inline void page_cache_release(struct page *page) { put_page(page); }
