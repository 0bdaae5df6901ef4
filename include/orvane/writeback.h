// include/orvane/writeback.h: dirty-page accounting and writing dirty
// inodes back.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>

extern "C" {
void writeback_accounting_init(void);
// Marks the inode dirty with the IST_DIRTY_* bits in flags.
void __mark_inode_dirty(struct inode *inode, int flags);
// Writes the inode and its data now; wait: until they are on disk.
int write_inode_now(struct inode *inode, int wait);
struct page;
// Throttles a task that dirtied nr pages of the mapping.
void balance_dirty_pages_ratelimited_nr(struct address_space *mapping, unsigned long nr);
// Dirties a page a write fault reused and throttles the writer.
void page_dirty_and_balance(struct page *page, int page_mkwrite);
// Sleeps while writeback of the inode is in progress (IST_SYNC).
void inode_sync_wait(struct inode *inode);
}

static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY); }
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY_SYNC); }
