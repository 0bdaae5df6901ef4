// include/orvane/writeback.h: dirty-page accounting and writing dirty
// inodes back.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>

extern "C" {
struct page;
struct address_space;

enum writeback_sync_modes { WB_SYNC_NONE = 0, WB_SYNC_ALL = 1 };

// Flag bits of a writeback request.
#define WBC_NONBLOCKING (1u << 31)
#define WBC_ENCOUNTERED_CONGESTION (1u << 30)
#define WBC_FOR_KUPDATE (1u << 29)
#define WBC_FOR_BACKGROUND (1u << 28)
#define WBC_FOR_RECLAIM (1u << 27)
#define WBC_RANGE_CYCLIC (1u << 26)
#define WBC_MORE_IO (1u << 25)
#define WBC_NO_NRWRITE_INDEX_UPDATE (1u << 24)

// What one writeback pass is asked to do.
struct writeback_ctl {
	u32 sync_mode;
	unsigned long *older_than_this;
	unsigned long wb_start;
	s32 nr_to_write;   // page budget
	s32 pages_skipped;
	s64 range_start;   // bytes, end inclusive
	s64 range_end;
	u32 flags;
};

void writeback_accounting_init(void);
// Clears the page's writeback state (and tag); the old state.
int test_clear_page_writeback(struct page *page);
// The mapping's writepages operation or the generic page walk.
int mapping_writepages_dispatch(struct address_space *mapping, struct writeback_ctl *wbc);
// 1 when the page was newly dirtied.
int set_page_dirty(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
// Dirties the page without queueing anything for writeback.
int __set_page_dirty_no_writeback(struct page *page);
// set_page_dirty with the page lock taken around it.
int set_page_dirty_lock(struct page *page);
// Throttles a task that dirtied nr pages of the mapping.
void balance_dirty_pages_ratelimited_nr(struct address_space *mapping, unsigned long nr_pages_dirtied);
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
// vm.laptop_mode, in jiffies; non-zero: laptop mode is on.
extern int laptop_mode;
// Locked page: clears its dirty state before writepage; 1 when it was dirty.
int clear_page_dirty_for_io(struct page *page);
// Reclaim waits while too many pages are under writeback.
void writeout_throttle(gfp_t gfp_mask);
// Starts writeback on every device with dirty data (0 pages: all of it).
void flushers_wake_all(long nr_pages);
}

static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY); }
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY_SYNC); }
