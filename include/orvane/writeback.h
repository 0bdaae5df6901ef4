// include/orvane/writeback.h: dirty-page accounting, the dirty thresholds
// and writer throttling, and writing dirty inodes back.
#pragma once
#include <orvane/types.h>
#include <orvane/fs.h>
#include <orvane/gfp.h>
#include <orvane/syscalls.h>

extern "C" {
struct page;
struct address_space;
struct backing_dev_info;
struct bdi_wb;
struct completion;
struct task_struct;
struct zone;
struct sysctl_table;

enum writeback_sync_modes { WRITEBACK_SYNC_NONE = 0, WRITEBACK_SYNC_ALL = 1 };
#define WB_SYNC_NONE WRITEBACK_SYNC_NONE
#define WB_SYNC_ALL WRITEBACK_SYNC_ALL

// Flag bits of a writeback request.
#define WBC_NONBLOCKING (1u << 31)
#define WBC_ENCOUNTERED_CONGESTION (1u << 30)
#define WBC_FOR_KUPDATE (1u << 29) // the periodic writeback of old data
#define WBC_FOR_BACKGROUND (1u << 28)
#define WBC_FOR_RECLAIM (1u << 27)
#define WBC_RANGE_CYCLIC (1u << 26)
#define WBC_MORE_IO (1u << 25)
#define WBC_NO_NRWRITE_INDEX_UPDATE (1u << 24)
#define WBC_FOR_PERIODIC WBC_FOR_KUPDATE

// What one writeback pass is asked to do.
struct writeback_ctl {
	u32 sync_mode;
	u32 *older_than;    // only inodes dirtied at or before this time
	u32 start_time;     // the current pass over a device began
	s32 pages_to_write; // page budget
	s32 pages_skipped;
	s64 range_start;    // bytes, end inclusive
	s64 range_end;
	u32 flags;
};

// One queued writeback request on a device.
struct writeback_work {
	s32 pages;
	struct superblock *sb;
	u32 sync_mode;
	u32 for_periodic : 1;
	u32 range_cyclic : 1;
	u32 for_background : 1;
	struct list_head list;
	struct completion *done; // in the requester's frame; else allocated
};

// Task flags of writeback (process_flags): TASK_FLUSHER, TASK_LESS_THROTTLE
// and TASK_SWAP_WRITE, in orvane/sched.h.

// Settings (vm sysctl entries).
extern int dirty_background_ratio;
extern u32 dirty_background_bytes;
extern int vm_dirty_ratio;
extern u32 vm_dirty_bytes;
extern int dirty_writeback_interval; // centiseconds
extern int dirty_expire_interval;    // centiseconds
extern int laptop_mode;              // jiffies
extern int block_dump;
extern int vm_highmem_is_dirtyable;
extern int sysctl_drop_caches;
extern unsigned long dirty_ratelimit_pages;
extern unsigned long dirty_ratelimit_count;
extern int bdi_min_ratio_sum;
extern struct proportion_descriptor writeback_completions;
extern struct proportion_descriptor task_dirtying;

void writeback_accounting_init(void);

// --- Page state ---

// 1 when the page was newly dirtied.
int set_page_dirty(struct page *page);
int set_page_dirty_lock(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
// Dirties the page without queueing anything for writeback; 0.
int set_page_dirty_no_writeback(struct page *page);
int __set_page_dirty_no_writeback(struct page *page);
int redirty_page_for_writepage(struct writeback_ctl *wbc, struct page *page);
void dirtied_page_account(struct page *page, struct address_space *mapping);
void task_dirtied_count(struct task_struct *tsk);
int clear_page_dirty_for_io(struct page *page);
int test_set_page_writeback(struct page *page);
// Clears the page's writeback state (and tag); the old state.
int test_clear_page_writeback(struct page *page);
void writeback_completion_count(struct backing_dev_info *bdi);

// --- Writing a mapping's pages ---

// What a writepage operation answers for a page that is to stay active.
#define WRITEPAGE_ACTIVATE 0x80000
typedef int (*writepage_t)(struct page *page, struct writeback_ctl *wbc, void *data);
int write_cache_pages(struct address_space *mapping, struct writeback_ctl *wbc, writepage_t writepage, void *data);
int generic_writepages(struct address_space *mapping, struct writeback_ctl *wbc);
// The mapping's writepages operation or the generic page walk.
int mapping_writepages_dispatch(struct address_space *mapping, struct writeback_ctl *wbc);
int mapping_writepage_call(struct page *page, struct writeback_ctl *wbc, void *mapping);
int write_one_page(struct page *page, int wait);
int mapping_tagged(struct address_space *mapping, int tag);

// --- Thresholds and throttling ---

unsigned long dirtyable_memory(void);
void dirty_thresholds_compute(unsigned long *background, unsigned long *dirty);
unsigned long bdi_dirty_share(struct backing_dev_info *bdi, unsigned long dirty);
int dirty_period_shift(void);
void dirty_period_update(void);
void ratelimit_pages_setup(void);
// Throttles a task that dirtied nr pages of the mapping.
void balance_dirty_pages_ratelimited_nr(struct address_space *mapping, unsigned long nr_pages_dirtied);
// Dirties a page a write fault reused and throttles the writer.
void page_dirty_and_balance(struct page *page, int page_mkwrite);
void writeout_throttle(gfp_t gfp_mask);
int bdi_set_max_ratio(struct backing_dev_info *bdi, unsigned int ratio);
int bdi_min_ratio_set(struct backing_dev_info *bdi, unsigned int ratio);
void laptop_mode_arm_timer(struct backing_dev_info *bdi);
void laptop_mode_cancel_timers(void);
void laptop_mode_timer_expired(unsigned long data);
// The dirty-writeback interval in jiffies (0: no periodic writeback).
u32 dirty_writeback_jiffies(void);

// --- Inode writeback ---

// Marks the inode dirty with the IST_DIRTY_* bits in flags.
void __mark_inode_dirty(struct inode *inode, int flags);
// Writes the inode and its data now; sync: until they are on disk.
int write_inode_now(struct inode *inode, int sync);
int sync_inode(struct inode *inode, struct writeback_ctl *wbc);
// Sleeps while writeback of the inode is in progress (IST_SYNC).
void inode_sync_wait(struct inode *inode);
void writeback_inodes_sb(struct superblock *sb);
int writeback_inodes_sb_if_idle(struct superblock *sb);
void sync_inodes_sb(struct superblock *sb);
void flushers_wake_all(long pages);
// Queues a writeback request of pages on the device's flusher.
void bdi_alloc_queue_work(struct backing_dev_info *bdi, long pages, bool range_cyclic, bool for_background);
void bdi_kick_writeback_pages(struct bdi_wb *wb, long pages);
void bdi_kick_background_writeback(struct bdi_wb *wb);
int bdi_flush_in_progress(struct backing_dev_info *bdi);
void bdi_writeback_inodes(struct bdi_wb *wb, struct writeback_ctl *wbc);
long bdi_process_work_items(struct bdi_wb *wb, int force_wait);
int bdi_flusher_thread(void *data);
int drop_caches_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos);
// The device an inode's data goes to.
struct backing_dev_info *inode_backing_dev(struct inode *inode);

// --- Sync calls ---

long fsync_common(unsigned int fd, int datasync);
long sync_file_range_common(int fd, loff_t offset, loff_t nbytes, unsigned int flags);
int vfs_fsync_range(struct file *file, struct dentry *dentry, loff_t start, loff_t end, int datasync);
int file_fsync(struct file *file, struct dentry *dentry, int datasync);
}

static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY); }
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, IST_DIRTY_SYNC); }
