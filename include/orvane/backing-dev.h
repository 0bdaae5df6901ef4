// include/orvane/backing-dev.h: backing devices, the writeback, read-ahead
// and congestion state shared by the page caches on one device, and the
// flusher thread that writes a device's dirty inodes back.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/timer.h>
#include <orvane/proportions.h>

// capabilities bits.
#define BDICAP_NO_DIRTY_ACCOUNT 0x1u
#define BDICAP_NO_WRITEBACK 0x2u
#define BDI_CAP_MAP_COPY 0x4u
#define BDI_CAP_MAP_DIRECT 0x8u
#define BDI_CAP_READ_MAP 0x10u
#define BDI_CAP_WRITE_MAP 0x20u
#define BDI_CAP_EXEC_MAP 0x40u
#define BDICAP_NO_WRITEBACK_ACCOUNT 0x80u
#define BDICAP_SWAP_BACKED 0x100u
// The older spellings the filesystems use.
#define BDI_CAP_NO_ACCT_DIRTY BDICAP_NO_DIRTY_ACCOUNT
#define BDI_CAP_NO_WRITEBACK BDICAP_NO_WRITEBACK
#define BDI_CAP_NO_ACCT_WB BDICAP_NO_WRITEBACK_ACCOUNT
#define BDI_CAP_SWAP_BACKED BDICAP_SWAP_BACKED

// state bits.
#define BDI_PENDING 0           // a flusher is being started or stopped
#define BDI_ASYNC_CONGESTED 2   // write congestion
#define BDI_SYNC_CONGESTED 3    // read congestion
#define BDI_REGISTERED 4
#define BDI_WRITEBACK_RUNNING 5 // the flusher is processing work

// A device stays without a flusher after this many idle ticks at least.
#define BDI_FLUSHER_IDLE_TICKS 300000u

extern "C" {
struct backing_dev_info;
struct task_struct;
struct device;
struct device_class;
struct dentry;
struct page;
struct seq_file;
struct inode;
struct file;

// The writeback side of a device: its flusher and its dirty inodes.
struct bdi_wb {
	struct backing_dev_info *bdi;
	u32 count;          // thread number
	u32 last_old_flush; // jiffies of the last periodic pass
	u32 last_active;    // jiffies the flusher last wrote something
	struct task_struct *task; // null while idle
	struct timer wakeup_timer;
	struct list_head dirty_list;   // most recently dirtied at the head
	struct list_head io_list;      // selected for this pass, taken from the tail
	struct list_head more_io_list; // waiting for another turn
};
typedef struct bdi_wb bdi_flusher;

struct backing_dev_info {
	const char *name;
	u32 ra_pages; // read-ahead window in pages
	u32 capabilities;
	unsigned long state;
	struct list_head bdi_list; // in bdi_device_list
	int (*congested_fn)(void *data, int mask);
	void *congested_data;
	void (*unplug_io_fn)(struct backing_dev_info *bdi, struct page *page);
	void *unplug_io_data;
	s64 stat_reclaimable; // dirty pages
	s64 stat_writeback;   // pages under writeback
	struct proportion_local_percpu completions;
	int dirty_exceeded;
	u32 min_ratio;
	u32 max_ratio;
	u32 max_prop_frac;
	struct bdi_wb wb;
	spinlock_t wb_lock; // guards work_list and wb.task; bottom halves off
	struct list_head work_list;
	struct device *dev;
	struct timer laptop_mode_wb_timer;
	struct dentry *debug_dir;
	struct dentry *debug_stats;
};

// The device of instances that name none in particular (its thread creates
// the flushers), and the one of instances without any device.
extern struct backing_dev_info default_backing_dev_info;
extern struct backing_dev_info noop_backing_dev_info;
extern struct list_head bdi_device_list;
extern spinlock_t bdi_list_lock;
extern struct device_class *bdi_class;

// Sets up a backing device record: 0 or a negative error; undone by bdi_destroy.
int bdi_init(struct backing_dev_info *bdi);
void bdi_destroy(struct backing_dev_info *bdi);
int bdi_register(struct backing_dev_info *bdi, struct device *parent, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int bdi_register_dev(struct backing_dev_info *bdi, u32 devt);
void bdi_unregister(struct backing_dev_info *bdi);
void default_unplug_io_fn(struct backing_dev_info *bdi, struct page *page);

// Congestion: sync selects read (1) or write (0) congestion.
void set_bdi_congested(struct backing_dev_info *bdi, int sync);
void clear_bdi_congested(struct backing_dev_info *bdi, int sync);
// Sleeps until any device leaves congestion of that kind or the timeout
// passes; the ticks left.
long congestion_wait(int sync, long timeout);

int bdi_dirty_lists_nonempty(struct bdi_wb *wb);
// Wakes the device's flusher one dirty-writeback interval from now.
void bdi_flusher_wakeup_delayed(struct backing_dev_info *bdi);
void bdi_wakeup_timer_fn(unsigned long data);
int bdi_forker_thread(void *data);
int bdi_pending_wait_action(void *word);
int bdi_stats_show(struct seq_file *m, void *v);
int bdi_stats_open(struct inode *inode, struct file *file);
// Attribute files of a device: reads print "%lld\n"; writes the byte count
// or a negative error.
ssize_t bdi_read_ahead_kb_show(struct backing_dev_info *bdi, char *buf);
ssize_t bdi_read_ahead_kb_store(struct backing_dev_info *bdi, const char *buf, size_t count);
ssize_t bdi_min_ratio_show(struct backing_dev_info *bdi, char *buf);
ssize_t bdi_min_ratio_store(struct backing_dev_info *bdi, const char *buf, size_t count);
ssize_t bdi_max_ratio_show(struct backing_dev_info *bdi, char *buf);
ssize_t bdi_max_ratio_store(struct backing_dev_info *bdi, const char *buf, size_t count);

// The thread writing dirty super blocks back and its timer.
void sync_supers_timer_arm(void);
void sync_supers_timer_fn(unsigned long data);
int sync_supers_thread(void *data);
extern struct task_struct *sync_supers_task;
// Start-up calls: the "bdi" class with its debugfs root; then the
// super-block syncer and the default and no-op devices.
int bdi_class_init(void);
int default_bdi_init(void);
}

static inline bool bdi_read_congested(const struct backing_dev_info *bdi)
{
	return bdi && (bdi->state & (1ul << BDI_SYNC_CONGESTED));
}
static inline bool bdi_write_congested(const struct backing_dev_info *bdi)
{
	return bdi && (bdi->state & (1ul << BDI_ASYNC_CONGESTED));
}
static inline bool bdi_cap_account_dirty(const struct backing_dev_info *bdi)
{
	return bdi && !(bdi->capabilities & BDICAP_NO_DIRTY_ACCOUNT);
}
static inline bool bdi_cap_writeback_dirty(const struct backing_dev_info *bdi)
{
	return bdi && !(bdi->capabilities & BDICAP_NO_WRITEBACK);
}
static inline bool bdi_cap_account_writeback(const struct backing_dev_info *bdi)
{
	return bdi && !(bdi->capabilities & (BDICAP_NO_WRITEBACK | BDICAP_NO_WRITEBACK_ACCOUNT));
}
static inline bool bdi_cap_swap_backed(const struct backing_dev_info *bdi)
{
	return bdi && (bdi->capabilities & BDICAP_SWAP_BACKED);
}
