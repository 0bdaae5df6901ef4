// include/orvane/blkdev.h: block devices as the filesystem core sees them.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/abi/blkdev.h>

extern "C" {
struct superblock;
struct inode;
struct file;
struct page;
struct backing_dev_info;
struct file_operations;
struct buffer_head;
struct gendisk;
struct disk_part;
struct kobject;
struct module;

// Open-mode bits.
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_NDELAY 0x40
#define FMODE_EXCL 0x80
#define FMODE_WRITE_IOCTL 0x100

// One device number (a whole disk or one partition), however many device
// nodes name it; lives in an inode of the "bdev" pseudo file system.
struct bdev {
	u32 bd_dev;
	struct inode *bd_inode;          // carries the page cache and size
	struct superblock *bd_super;     // the mounted instance on the device
	int bd_openers;
	struct mutex bd_mutex;           // open, close, rescans, size changes
	struct list_head bd_inodes;      // device nodes bound to it (i_devices)
	void *bd_holder;                 // exclusive claimer
	int bd_holders;
	struct list_head bd_holder_list; // stacking disks' holder records
	struct bdev *bd_contains;        // itself, or the whole disk's
	u32 bd_block_size;
	struct disk_part *bd_part;       // while open
	unsigned int bd_part_count;      // open partitions (whole disks only)
	int bd_invalidated;              // rescan partitions at the next open
	struct gendisk *bd_disk;         // while open
	struct list_head bd_list;        // all block devices
	unsigned long bd_private;
	int bd_fsfreeze_count;
	struct mutex bd_fsfreeze_mutex;
};

// The driver side of a disk.
struct hd_geometry;
struct bdev_disk_ops {
	int (*open)(struct bdev *bdev, u32 mode);
	int (*release)(struct gendisk *disk, u32 mode);
	int (*locked_ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
	int (*direct_access)(struct bdev *bdev, u64 sector, void **kaddr, unsigned long *pfn);
	int (*media_changed)(struct gendisk *disk);
	u64 (*set_capacity)(struct gendisk *disk, u64 sectors);
	int (*revalidate_disk)(struct gendisk *disk);
	int (*getgeo)(struct bdev *bdev, struct hd_geometry *geo);
	struct module *owner;
};

// The geometry answer of the get-geometry command (big-endian, as stored).
struct hd_geometry {
	u8 heads;
	u8 sectors;
	u16 cylinders;
	u32 start;
};
static_assert(sizeof(struct hd_geometry) == 8);

struct bdev *I_BDEV(struct inode *inode);

// --- Finding devices ---
struct bdev *bdget(u32 dev);
void bdput(struct bdev *bdev);
struct bdev *bdev_grab(struct bdev *bdev);
struct bdev *bdev_acquire(struct inode *inode);
// Unbinds a device node from its block device.
void bdev_inode_detach(struct inode *inode);
struct bdev *lookup_bdev(const char *path);
// Pages of the block-device buffer caches.
unsigned long bdev_cached_pages_total(void);

// --- Opening, closing and claims ---
int blkdev_get(struct bdev *bdev, u32 mode);
int blkdev_put(struct bdev *bdev, u32 mode);
struct bdev *open_by_devnum(u32 dev, u32 mode);
// The device named by path, opened exclusively for holder, or an error
// pointer.
struct bdev *open_bdev_exclusive(const char *path, u32 mode, void *holder);
void close_bdev_exclusive(struct bdev *bdev, u32 mode);
int bd_claim(struct bdev *bdev, void *holder);
void bd_release(struct bdev *bdev);
int bd_claim_by_disk(struct bdev *bdev, void *holder, struct gendisk *disk);
void bd_release_from_disk(struct bdev *bdev, struct gendisk *disk);

// --- Size and caching ---
void bd_set_size(struct bdev *bdev, s64 size);
int set_blocksize(struct bdev *bdev, int size);
// Sets the device's block size and s_blocksize/s_blocksize_bits; the size,
// or 0 when the device cannot take it.
int sb_set_blocksize(struct superblock *sb, int size);
int sb_min_blocksize(struct superblock *sb, int size);
int sync_blockdev(struct bdev *bdev);
int bdev_sync_mapping(struct bdev *bdev, int wait);
int fsync_bdev(struct bdev *bdev);
void bdev_drop_cache(struct bdev *bdev);
int __invalidate_device(struct bdev *bdev);
void check_disk_size_change(struct gendisk *disk, struct bdev *bdev);
void bdev_flush_disk(struct bdev *bdev);
int check_disk_change(struct bdev *bdev);
int revalidate_disk(struct gendisk *disk);
// Non-zero for a read-only device; 0 for null.
int bdev_read_only(struct bdev *bdev);
// Freezes the device's file system (counted); the instance or an error
// pointer. thaw_bdev undoes one freeze.
struct superblock *freeze_bdev(struct bdev *bdev);
int thaw_bdev(struct bdev *bdev, struct superblock *sb);
int ioctl_by_bdev(struct bdev *bdev, unsigned int cmd, unsigned long arg);

// --- Block mapping of the device's own page cache ---
int bdev_map_block(struct inode *inode, u64 block, struct buffer_head *bh, int create);
int bdev_map_blocks(struct inode *inode, u64 block, struct buffer_head *bh, int create);

// --- Control commands ---
int blkdev_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
int __blkdev_driver_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
int blk_partition_command(struct bdev *bdev, unsigned long arg);
// Discards count sectors from start; flags bit 0 waits for each bio, bit 1
// sends them as barriers.
int blkdev_issue_discard(struct bdev *bdev, u64 start, u64 count, gfp_t gfp_mask, unsigned long flags);
// How a queue keeps barriers in order.
#define QUEUE_ORDERED_DRAIN 0x21
#define QUEUE_ORDERED_DRAIN_FLUSH 0x71
#define QUEUE_ORDERED_DRAIN_FUA 0xb1
#define QUEUE_ORDERED_TAG 0x22
#define QUEUE_ORDERED_TAG_FLUSH 0x72
#define QUEUE_ORDERED_TAG_FUA 0xb2
struct blkdev_queue;
struct request;
int blk_queue_ordered(struct blkdev_queue *q, unsigned int ordered,
		      void (*prepare_flush_fn)(struct blkdev_queue *q, struct request *rq));

// The file operations of block-device nodes.
extern const struct file_operations def_blk_fops;

// Hash buckets of the block majors (blkdev_show_major, genhd.h).
#define BLKDEV_MAJOR_HASH_SIZE 255

const char *bdevname(struct bdev *bdev, char *buf);
// Boot: the block-device inode cache and its internal mount, after the
// mount tables.
void bdev_cache_boot_init(void);
// "unknown-block(major,minor)" in buf (at least BDEVNAME_SIZE bytes).
#define BDEVNAME_SIZE 32
const char *__bdevname(u32 dev, char *buf);
}

// ---- Request queues, requests and queue limits ----
#include <orvane/bio.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/timer.h>
#include <orvane/workqueue.h>
#include <orvane/backing-dev.h>
#include <orvane/kobject.h>
#include <orvane/rbtree.h>
#include <orvane/genhd.h>

// Queue flag bits.
#define QUEUE_FLAG_QUEUED 1     // tagged command queueing
#define QUEUE_FLAG_STOPPED 2    // the request function is not called
#define QUEUE_FLAG_SYNCFULL 3
#define QUEUE_FLAG_ASYNCFULL 4
#define QUEUE_FLAG_DEAD 5
#define QUEUE_FLAG_PLUGGED 6
#define QUEUE_FLAG_ELVSWITCH 7  // requests get no scheduler-private data
#define QUEUE_FLAG_NOMERGES 9
#define QUEUE_FLAG_SAME_COMP 10 // complete on the submitting processor
#define QUEUE_FLAG_NONROT 13
#define QUEUE_FLAG_IO_STAT 14
#define QUEUE_FLAG_CQ 15        // the device queues commands itself
#define QUEUE_FLAG_DISCARD 16
#define QUEUE_FLAG_DEFAULT ((1u << QUEUE_FLAG_SAME_COMP) | (1u << QUEUE_FLAG_IO_STAT))

// Request command flags.
#define REQ_WRITE 0x1u
#define REQ_FAILFAST_DEV 0x2u
#define REQ_FAILFAST_TRANSPORT 0x4u
#define REQ_FAILFAST_DRIVER 0x8u
#define REQ_FAILFAST_MASK 0xeu
#define REQ_DISCARD 0x10u
#define REQ_SORTED 0x20u
#define REQ_SOFTBARRIER 0x40u
#define REQ_HARDBARRIER 0x80u
#define REQ_NOMERGE 0x200u
#define REQ_STARTED 0x400u
#define REQ_DONTPREP 0x800u
#define REQ_QUEUED 0x1000u
#define REQ_ELVPRIV 0x2000u
#define REQ_QUIET 0x8000u
#define REQ_PREEMPT 0x4000u // passes a quiesced or blocked device (synchronous commands)
#define REQ_ORDERED_COLOR 0x20000u
#define REQ_RW_SYNC 0x40000u
#define REQ_ALLOCED 0x80000u
#define REQ_RW_META 0x100000u
#define REQ_COPY_USER 0x200000u
#define REQ_NOIDLE 0x800000u
#define REQ_IO_STAT 0x1000000u
#define REQ_MIXED_MERGE 0x2000000u
// Flags that forbid merging into a request.
#define REQ_NOMERGE_FLAGS (REQ_NOMERGE | REQ_STARTED | REQ_HARDBARRIER | REQ_SOFTBARRIER)

// Request command types.
#define REQ_TYPE_FS 1
#define REQ_TYPE_BLOCK_PC 2
#define REQ_TYPE_PM_RESUME 5
#define REQ_TYPE_SPECIAL 7

// Request atomic flags.
#define REQ_ATOM_COMPLETE 0

#define BLK_MAX_CDB 16
#define BLKDEV_MAX_RQ 128
#define BLKDEV_MIN_RQ 4
#define BLK_BATCH_REQ 32
#define BLK_BATCH_TIME 20 // ticks a task that slept for a request stays a batcher
#define BLK_DEFAULT_SG_TIMEOUT (60 * 1000)

// Defaults of the queue limits.
#define BLK_BOUNCE_ANY (~0ul)
#define BLK_SEG_BOUNDARY_MASK 0xfffffffful
#define BLK_SAFE_MAX_SECTORS 255u
#define BLK_DEF_MAX_SECTORS 1024u
#define BLK_MAX_HW_SECTORS_DEFAULT 2147483647u
#define MAX_SEGMENT_SIZE 65536u
#define MAX_PHYS_SEGMENTS 128u
#define MAX_HW_SEGMENTS 128u

// Prepare-function answers.
#define BLKPREP_OK 0
#define BLKPREP_KILL 1
#define BLKPREP_DEFER 2

// Ordering modes of a queue; none: barriers are refused.
#define QUEUE_ORDERED_NONE 0

// Timed-out handler answers.
#define BLK_EH_NOT_HANDLED 0
#define BLK_EH_HANDLED 1
#define BLK_EH_RESET_TIMER 2

extern "C" {
struct gendisk;
struct disk_part;
struct elevator;
struct blk_tag_map;
struct io_context;
struct sg_entry;
struct sg_iovec;
struct completion;
struct blkdev_queue;
struct request;

// What a merge-vector function is asked about: the bio before the new vector.
struct bvec_merge_data {
	struct bdev *bi_bdev;
	sector_t bi_sector;
	u32 bi_size;
	u32 bi_rw;
};

typedef void(request_fn_proc)(struct blkdev_queue *q);
typedef int(make_request_fn)(struct blkdev_queue *q, struct bio *bio);
typedef int(prep_rq_fn)(struct blkdev_queue *q, struct request *rq);
typedef void(unplug_fn)(struct blkdev_queue *q);
typedef int(merge_bvec_fn)(struct blkdev_queue *q, struct bvec_merge_data *bvm, struct biovec *bvec);
typedef void(prepare_flush_fn)(struct blkdev_queue *q, struct request *rq);
typedef void(softirq_done_fn)(struct request *rq);
typedef int(rq_timed_out_fn)(struct request *rq);
typedef int(dma_drain_needed_fn)(struct request *rq);
typedef int(lld_busy_fn)(struct blkdev_queue *q);
typedef void(rq_end_io_fn)(struct request *rq, int error);

// Cross-processor completion record; the done-list link of the block softirq.
struct rq_completion_link {
	struct list_head list;
	void (*func)(void *info);
	void *info;
	u16 flags;
	u16 priv;
};

struct request {
	struct list_head queuelist; // self-linked when on no list
	struct rq_completion_link csd;
	int cpu;                    // -1: none
	struct blkdev_queue *q;
	u32 cmd_flags;
	int cmd_type;
	unsigned long atomic_flags;
	sector_t __sector;          // all ones when not set
	u32 __data_len;             // bytes still to transfer
	struct bio *bio;
	struct bio *biotail;
	struct hlist_node hash;     // merge hash of the scheduler
	union {
		struct rbtree_node rb_node; // sort tree of the scheduler
		void *completion_data;
	};
	void *elevator_private;
	void *elevator_private2;
	struct gendisk *rq_disk;
	unsigned long start_time;
	u16 nr_phys_segments;
	u16 ioprio;
	void *special;              // driver data
	char *buffer;               // kernel address of the current segment
	int tag;                    // -1: untagged
	int errors;
	int ref_count;
	u16 cmd_len;
	u8 __cmd[BLK_MAX_CDB];
	u8 *cmd;
	u32 extra_len;
	u32 sense_len;
	u32 resid_len;
	void *sense;
	unsigned long deadline;
	struct list_head timeout_list;
	u32 timeout;
	int retries;
	rq_end_io_fn *end_io;
	void *end_io_data;
	struct request *next_rq;    // the other half of a bidirectional command
};

// The request pool of a queue and its per-class counts (0 async, 1 sync).
struct request_list {
	int count[2];
	int starved[2];
	int elvpriv; // requests carrying scheduler-private data
	struct mempool *rq_pool;
	struct waitqueue_head wait[2];
};

// What the hardware accepts.
struct queue_limits {
	unsigned long bounce_pfn; // pages at or above are bounced
	unsigned long seg_boundary_mask;
	u32 max_hw_sectors;
	u32 max_sectors;
	u32 max_segment_size;
	u32 physical_block_size;
	u32 alignment_offset;
	u32 io_min;
	u32 io_opt;
	u32 max_discard_sectors;
	u32 discard_granularity;
	u32 discard_alignment;
	u16 logical_block_size;
	u16 max_hw_segments;
	u16 max_phys_segments;
	u8 misaligned;
	u8 cluster;               // physically contiguous pages may share a segment
	u8 discard_misaligned;
	s8 discard_zeroes_data;   // -1: not stated
};

struct blkdev_queue {
	struct list_head queue_head; // dispatch list
	struct request *last_merge;
	struct elevator *elevator;
	struct request_list rq;
	request_fn_proc *request_fn;
	make_request_fn *make_request_fn;
	prep_rq_fn *prep_rq_fn;
	unplug_fn *unplug_fn;
	merge_bvec_fn *merge_bvec_fn;
	prepare_flush_fn *prepare_flush_fn;
	softirq_done_fn *softirq_done_fn;
	rq_timed_out_fn *rq_timed_out_fn;
	dma_drain_needed_fn *dma_drain_needed;
	lld_busy_fn *lld_busy_fn;
	sector_t end_sector;
	struct request *boundary_rq;
	struct timer unplug_timer;
	int unplug_thresh;
	unsigned long unplug_delay;
	struct work unplug_work;
	struct delayed_work delay_work;
	struct backing_dev_info backing_dev_info;
	gfp_t bounce_gfp;
	u32 queue_flags;
	spinlock_t __queue_lock;
	spinlock_t *queue_lock;
	struct kobject kobj;
	unsigned long nr_requests;
	u32 nr_congestion_on;
	u32 nr_congestion_off;
	u32 nr_batching;
	void *dma_drain_buffer;
	u32 dma_drain_size;
	u32 dma_pad_mask;
	u32 dma_alignment;
	struct blk_tag_map *queue_tags;
	void *queuedata; // the driver's record behind the queue (a SCSI queue: its scsi_device)
	struct list_head tag_busy_list;
	u32 nr_sorted;
	u32 in_flight[2]; // index 1 sync, 0 async
	u32 rq_timeout;
	struct timer timeout;
	struct list_head timeout_list;
	struct queue_limits limits;
	u32 sg_timeout;
	u32 sg_reserved_size;
	int node;
	// Ordered sequences.
	u32 ordered;
	u32 next_ordered;
	u32 ordseq;
	int orderr;
	int ordcolor;
	struct request pre_flush_rq;
	struct request bar_rq;
	struct request post_flush_rq;
	struct request *orig_bar_rq;
	struct mutex sysfs_lock;
};

// Block layer's view of memory, set at boot: the last low-memory frame and
// the last frame.
extern unsigned long blk_max_low_pfn, blk_max_pfn;
extern struct workqueue *kblockd_workqueue;
extern struct kmem_cache *request_cachep, *blk_requestq_cachep;

// Queue life.
struct blkdev_queue *blk_alloc_queue_node(gfp_t gfp_mask, int node_id);
struct blkdev_queue *blk_alloc_queue(gfp_t gfp_mask);
struct blkdev_queue *blk_init_queue_node(request_fn_proc *rfn, spinlock_t *lock, int node_id);
struct blkdev_queue *blk_init_queue(request_fn_proc *rfn, spinlock_t *lock);
// 1 when the queue is dead; else a reference is taken and 0 returned.
int blk_get_queue(struct blkdev_queue *q);
void blk_put_queue(struct blkdev_queue *q);
void blk_sync_queue(struct blkdev_queue *q);
void blk_cleanup_queue(struct blkdev_queue *q);
struct backing_dev_info *blk_get_backing_dev_info(struct bdev *bdev);
int blk_dev_boot_init(void);

// Submission.
void submit_bio(int rw, struct bio *bio);
void generic_make_request(struct bio *bio);
int blk_make_request_default(struct blkdev_queue *q, struct bio *bio);

// Requests.
struct request *blk_get_request(struct blkdev_queue *q, int rw, gfp_t gfp_mask);
struct request *blk_make_request(struct blkdev_queue *q, struct bio *bio, gfp_t gfp_mask);
void blk_put_request(struct request *rq);
void __blk_put_request(struct blkdev_queue *q, struct request *rq);
void blk_rq_init(struct blkdev_queue *q, struct request *rq);
void blk_insert_request(struct blkdev_queue *q, struct request *rq, int at_head, void *data);
int blk_insert_cloned_request(struct blkdev_queue *q, struct request *rq);
int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bioset *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(struct bio *, struct bio *, void *), void *data);
void blk_rq_unprep_clone(struct request *rq);
// Allocation under the queue lock (interrupts off); see blk-core.cpp.
struct request *blk_request_alloc(struct blkdev_queue *q, int rw_flags, struct bio *bio, gfp_t gfp_mask);
struct request *blk_request_alloc_wait(struct blkdev_queue *q, int rw_flags, struct bio *bio);
void blk_request_freed(struct blkdev_queue *q, int sync, int priv);
void blk_request_from_bio(struct request *req, struct bio *bio);
void blk_account_start(struct request *rq, int new_io);
void part_round_stats(int cpu, struct disk_part *part);

// Plugging and running; the forms without _unlocked or a lock of their own
// expect the queue lock held with interrupts off.
void blk_plug_device(struct blkdev_queue *q);
void blk_plug_device_unlocked(struct blkdev_queue *q);
int blk_remove_plug(struct blkdev_queue *q);
void blk_unplug_locked(struct blkdev_queue *q);
void generic_unplug_device(struct blkdev_queue *q);
void blk_unplug(struct blkdev_queue *q);
void blk_bdi_unplug(struct backing_dev_info *bdi, struct page *page);
void blk_plug_timer_fired(unsigned long data);
void blk_unplug_work_run(struct work *work);
void blk_delayed_run_work(struct work *work);
void __blk_run_queue(struct blkdev_queue *q);
void blk_run_queue(struct blkdev_queue *q);
void blk_run_queue_async(struct blkdev_queue *q);
void blk_delay_queue(struct blkdev_queue *q, unsigned long msecs);
void blk_stop_queue(struct blkdev_queue *q);
void blk_start_queue(struct blkdev_queue *q);
int kblockd_schedule_work(struct blkdev_queue *q, struct work *work);
int kblockd_schedule_delayed_work(struct blkdev_queue *q, struct delayed_work *dwork, unsigned long delay);
int blk_lld_busy(struct blkdev_queue *q);

// Limits and settings.
void blk_set_default_limits(struct queue_limits *lim);
void blk_queue_make_request(struct blkdev_queue *q, make_request_fn *mfn);
void blk_queue_congestion_limits(struct blkdev_queue *q);
void blk_queue_bounce_limit(struct blkdev_queue *q, u64 dma_addr);
void blk_queue_max_sectors(struct blkdev_queue *q, u32 max_sectors);
void blk_queue_max_hw_sectors(struct blkdev_queue *q, u32 max_sectors);
void blk_queue_max_phys_segments(struct blkdev_queue *q, u16 max_segments);
void blk_queue_max_hw_segments(struct blkdev_queue *q, u16 max_segments);
void blk_queue_max_segment_size(struct blkdev_queue *q, u32 max_size);
void blk_queue_segment_boundary(struct blkdev_queue *q, unsigned long mask);
void blk_queue_max_discard_sectors(struct blkdev_queue *q, u32 max_discard_sectors);
void blk_queue_logical_block_size(struct blkdev_queue *q, u16 size);
void blk_queue_physical_block_size(struct blkdev_queue *q, u32 size);
void blk_queue_alignment_offset(struct blkdev_queue *q, u32 offset);
void blk_limits_io_min(struct queue_limits *limits, u32 min);
void blk_queue_io_min(struct blkdev_queue *q, u32 min);
void blk_limits_io_opt(struct queue_limits *limits, u32 opt);
void blk_queue_io_opt(struct blkdev_queue *q, u32 opt);
void blk_queue_dma_alignment(struct blkdev_queue *q, int mask);
void blk_queue_update_dma_alignment(struct blkdev_queue *q, int mask);
void blk_queue_dma_pad(struct blkdev_queue *q, u32 mask);
void blk_queue_update_dma_pad(struct blkdev_queue *q, u32 mask);
int blk_queue_dma_drain(struct blkdev_queue *q, dma_drain_needed_fn *dma_drain_needed, void *buf, u32 size);
void blk_queue_prep_rq(struct blkdev_queue *q, prep_rq_fn *pfn);
void blk_queue_merge_bvec(struct blkdev_queue *q, merge_bvec_fn *mbfn);
void blk_queue_softirq_done(struct blkdev_queue *q, softirq_done_fn *fn);
void blk_queue_rq_timed_out(struct blkdev_queue *q, rq_timed_out_fn *fn);
void blk_queue_lld_busy(struct blkdev_queue *q, lld_busy_fn *fn);
void blk_queue_rq_timeout(struct blkdev_queue *q, u32 timeout);
// 0, or -1 when the combination is misaligned.
int blk_stack_limits(struct queue_limits *t, struct queue_limits *b, sector_t offset);
int bdev_stack_limits(struct queue_limits *t, struct bdev *bdev, sector_t start);
void disk_stack_limits(struct gendisk *disk, struct bdev *bdev, sector_t offset);
void blk_queue_stack_limits(struct blkdev_queue *t, struct blkdev_queue *b);
// Alignment of a device at a byte offset.
int queue_limit_alignment_offset(struct queue_limits *lim, sector_t offset);
int queue_limit_discard_alignment(struct queue_limits *lim, sector_t offset);

// Segments, merging, mapping and execution.
struct rq_map_data {
	struct page **pages; // used instead of fresh pages when set
	int page_order;
	int nr_entries;
	unsigned long offset;
	int null_mapped;     // no user buffer behind the transfer
	int from_user;
};
void blk_recount_segments(struct blkdev_queue *q, struct bio *bio);
void blk_request_recount_segments(struct request *rq);
int blk_merge_bio_back_ok(struct blkdev_queue *q, struct request *req, struct bio *bio);
int blk_merge_bio_front_ok(struct blkdev_queue *q, struct request *req, struct bio *bio);
int blk_merge_requests(struct blkdev_queue *q, struct request *req, struct request *next);
int blk_merge_try_next(struct blkdev_queue *q, struct request *rq);
int blk_merge_try_prev(struct blkdev_queue *q, struct request *rq);
void blk_request_mark_mixed(struct request *rq);
int blk_rq_map_sg(struct blkdev_queue *q, struct request *rq, struct sg_entry *sglist);
int blk_request_append_bio(struct blkdev_queue *q, struct request *rq, struct bio *bio);
void blk_request_attach_bio(struct blkdev_queue *q, struct request *rq, struct bio *bio);
int blk_rq_map_user(struct blkdev_queue *q, struct request *rq, struct rq_map_data *map_data, void __user *ubuf,
		    unsigned long len, gfp_t gfp_mask);
int blk_rq_map_user_iov(struct blkdev_queue *q, struct request *rq, struct rq_map_data *map_data,
			struct sg_iovec *iov, int iov_count, u32 len, gfp_t gfp_mask);
int blk_rq_map_kern(struct blkdev_queue *q, struct request *rq, void *kbuf, u32 len, gfp_t gfp_mask);
int blk_rq_unmap_user(struct bio *bio);
void blk_execute_rq_nowait(struct blkdev_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head,
			   rq_end_io_fn *done);
int blk_execute_rq(struct blkdev_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head);
void blk_request_sync_done(struct request *rq, int error);

// SCSI commands from user space (block/scsi_ioctl.cpp).
struct scsi_ioctl_command;
struct sg_v3_header;
// The old send-command control request on a SCSI queue: the status byte,
// or a negative error.
int sg_scsi_ioctl(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode, struct scsi_ioctl_command __user *sic);
// Runs a generic header (a kernel copy) as a packet command; the outcome is
// in the header. 0 or a negative error of the call itself.
int sg_io_run(struct blkdev_queue *q, struct gendisk *disk, struct sg_v3_header *hdr, fmode_t mode);
// 0 when the caller may send the command (opcode in byte 0), else -EPERM.
int blk_verify_command(const u8 *cmd, int has_write_perm);
// 0 when the SCSI request may go to this device (a whole disk, or a
// harmless request on a partition), else -ENOTTY.
int scsi_verify_blk_ioctl(struct bdev *bd, unsigned int cmd);
int scsi_cmd_blk_ioctl(struct bdev *bd, fmode_t mode, unsigned int cmd, void __user *arg);
// The generic SCSI requests of a queue: -ENOTTY for one it does not serve.
int scsi_cmd_ioctl(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode, unsigned int cmd, void __user *arg);
int blk_scsi_ioctl_filter_init(void);

// Dispatch and completion (queue lock held for the ones that take a
// request off the list and for the forms beginning with two underscores).
struct request *blk_peek_request(struct blkdev_queue *q);
void blk_start_request(struct request *rq);
struct request *blk_fetch_request(struct blkdev_queue *q);
void blk_requeue_request(struct blkdev_queue *q, struct request *rq);
void blk_request_dequeue(struct request *rq);
// The end forms: true while bytes remain.
bool blk_end_request(struct request *rq, int error, u32 nr_bytes);
bool blk_end_request_all(struct request *rq, int error);
bool blk_end_request_cur(struct request *rq, int error);
bool blk_end_request_err(struct request *rq, int error);
bool __blk_end_request(struct request *rq, int error, u32 nr_bytes);
bool __blk_end_request_all(struct request *rq, int error);
bool __blk_end_request_cur(struct request *rq, int error);
bool __blk_end_request_err(struct request *rq, int error);
bool blk_end_request_pair(struct request *rq, int error, u32 nr_bytes, u32 bidi_bytes);
bool blk_update_request(struct request *rq, int error, u32 nr_bytes);
bool blk_update_request_pair(struct request *rq, int error, u32 nr_bytes, u32 bidi_bytes);
void blk_request_finish(struct request *rq, int error);
u32 blk_rq_err_bytes(const struct request *rq);
void req_bio_endio(struct request *rq, struct bio *bio, u32 nbytes, int error);
int blk_rq_check_limits(struct blkdev_queue *q, struct request *rq);
void blk_dump_rq_flags(struct request *rq, const char *msg);

// Bouncing of pages the device cannot reach (memory management's): the
// slot may be replaced by a bounced bio.
void blk_queue_bounce(struct blkdev_queue *q, struct bio **bio_orig);
int bounce_isa_pool_init(void);

// Tagged command queueing. A tag map is owned by one queue or shared by
// the queues of one host; start and end run under the calling queue's lock.
struct blk_tag_map {
	struct request **tag_index; // the request holding each tag
	u32 *tag_map;               // busy bits, bit n in word n / 32
	int max_depth;              // tags handed out now
	int real_max_depth;         // size of the arrays
	atomic_t refcnt;            // queues using the map
};
// Fills a map's arrays for depth tags (cut to twice the queue's requests
// when a queue is given). 0, -EINVAL for a depth below 1, or -ENOMEM.
int init_tag_map(struct blkdev_queue *q, struct blk_tag_map *tags, int depth);
struct blk_tag_map *blk_tag_map_alloc(struct blkdev_queue *q, int depth);
// A map of no queue, for sharing among the queues of a host.
struct blk_tag_map *blk_init_tags(int depth);
int blk_queue_init_tags(struct blkdev_queue *q, int depth, struct blk_tag_map *tags);
int blk_queue_resize_tags(struct blkdev_queue *q, int new_depth);
struct request *blk_queue_find_tag(struct blkdev_queue *q, int tag);
// Gives the request a free tag and starts it: 0, or 1 when no tag is free.
int blk_queue_start_tag(struct blkdev_queue *q, struct request *rq);
void blk_queue_end_tag(struct blkdev_queue *q, struct request *rq);
// Every tagged request goes back to the queue (queue lock held).
void blk_queue_invalidate_tags(struct blkdev_queue *q);
// Stops tagging; the map stays attached.
void blk_queue_free_tags(struct blkdev_queue *q);
// Drops a reference; true when the map was freed.
bool blk_tag_map_put(struct blk_tag_map *bqt);
// Frees a map nobody else uses.
void blk_free_tags(struct blk_tag_map *bqt);
// The queue lets go of its map (queue release).
void blk_queue_tags_drop(struct blkdev_queue *q);

// The queue's kernel object: its release frees the queue.
extern struct ktype blk_queue_ktype;
void blk_queue_release(struct kobject *kobj);

// Timeouts of started requests.
void blk_request_timer_arm(struct request *rq);
void blk_request_timer_stop(struct request *rq);
void blk_timeout_timer_fired(unsigned long data);
void blk_request_timed_out(struct request *rq);
void blk_abort_request(struct request *rq);
void blk_abort_queue(struct blkdev_queue *q);

// The queue directory "queue" of a disk, with the scheduler's "iosched".
ssize_t blk_queue_attr_show(struct kobject *kobj, struct attribute *attr, char *page);
ssize_t blk_queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length);
int blk_queue_dir_add(struct gendisk *disk);
// The queue type's default files, counted once at start-up for every
// queue directory made afterwards.
extern struct sysfs_type_defaults blk_queue_defaults;
void blk_queue_dir_remove(struct gendisk *disk);

// Completion from interrupt context through the block softirq.
struct softirq_action;
void blk_complete_request(struct request *rq);
void blk_complete_queue_percpu(struct request *rq);
void blk_completion_softirq(struct softirq_action *h);
int blk_softirq_init(void);

// Ordered sequences (barriers): the steps of a sequence word.
#define QUEUE_ORDSEQ_STARTED 0x01
#define QUEUE_ORDSEQ_DRAIN 0x02
#define QUEUE_ORDSEQ_PREFLUSH 0x04
#define QUEUE_ORDSEQ_BAR 0x08
#define QUEUE_ORDSEQ_POSTFLUSH 0x10
#define QUEUE_ORDSEQ_DONE 0x20
// True when the (possibly replaced or held: none) request may go to the
// driver; false when it was consumed and the dispatch list must be looked
// at again.
bool blk_ordered_check(struct blkdev_queue *q, struct request **rqp);
unsigned blk_ordered_current_step(struct blkdev_queue *q);
unsigned blk_ordered_request_step(struct request *rq);
// True when the sequence ended.
bool blk_ordered_step_done(struct blkdev_queue *q, unsigned what, int error);
}

// Queue flag helpers; the queue lock guards the word.
static inline bool blk_queue_flag(const struct blkdev_queue *q, unsigned bit) { return q->queue_flags & (1u << bit); }
static inline void queue_flag_set(unsigned bit, struct blkdev_queue *q) { q->queue_flags |= 1u << bit; }
static inline void queue_flag_clear(unsigned bit, struct blkdev_queue *q) { q->queue_flags &= ~(1u << bit); }
static inline bool queue_flag_test_and_clear(unsigned bit, struct blkdev_queue *q)
{
	bool was = blk_queue_flag(q, bit);
	queue_flag_clear(bit, q);
	return was;
}
static inline bool queue_flag_test_and_set(unsigned bit, struct blkdev_queue *q)
{
	bool was = blk_queue_flag(q, bit);
	queue_flag_set(bit, q);
	return was;
}
static inline bool blk_queue_plugged(const struct blkdev_queue *q) { return blk_queue_flag(q, QUEUE_FLAG_PLUGGED); }
static inline bool blk_queue_stopped(const struct blkdev_queue *q) { return blk_queue_flag(q, QUEUE_FLAG_STOPPED); }
static inline bool blk_queue_dead(const struct blkdev_queue *q) { return blk_queue_flag(q, QUEUE_FLAG_DEAD); }
static inline bool blk_queue_nonrot(const struct blkdev_queue *q) { return blk_queue_flag(q, QUEUE_FLAG_NONROT); }
static inline bool blk_queue_clustering(const struct blkdev_queue *q) { return q->limits.cluster; }

static inline bool blk_fs_request(const struct request *rq) { return rq->cmd_type == REQ_TYPE_FS; }
static inline bool blk_pc_request(const struct request *rq) { return rq->cmd_type == REQ_TYPE_BLOCK_PC; }
static inline bool blk_discard_rq(const struct request *rq) { return rq->cmd_flags & REQ_DISCARD; }
static inline bool blk_barrier_rq(const struct request *rq) { return rq->cmd_flags & REQ_HARDBARRIER; }
static inline unsigned rq_data_dir(const struct request *rq) { return rq->cmd_flags & REQ_WRITE; }
// Sync: a read, or a write with the sync flag.
static inline bool rq_is_sync(const struct request *rq) { return !rq_data_dir(rq) || (rq->cmd_flags & REQ_RW_SYNC); }
static inline bool rw_is_sync(u32 rw_flags) { return !(rw_flags & REQ_WRITE) || (rw_flags & REQ_RW_SYNC); }
// A request may take more bios only when nothing forbids it and it carries file-system data.
static inline bool rq_mergeable(const struct request *rq)
{
	return !(rq->cmd_flags & REQ_NOMERGE_FLAGS) && (blk_fs_request(rq) || blk_discard_rq(rq));
}
static inline sector_t blk_rq_pos(const struct request *rq) { return rq->__sector; }
static inline u32 blk_rq_bytes(const struct request *rq) { return rq->__data_len; }
static inline u32 blk_rq_sectors(const struct request *rq) { return rq->__data_len >> 9; }
static inline u32 blk_rq_cur_bytes(const struct request *rq) { return rq->bio ? bio_cur_bytes(rq->bio) : 0; }
static inline u32 blk_rq_cur_sectors(const struct request *rq) { return blk_rq_cur_bytes(rq) >> 9; }
static inline struct blkdev_queue *bdev_get_queue(struct bdev *bdev)
{
	return bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
}
static inline u16 queue_logical_block_size(const struct blkdev_queue *q)
{
	return q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
}
static inline u32 queue_max_sectors(const struct blkdev_queue *q) { return q->limits.max_sectors; }
static inline u32 queue_max_hw_sectors(const struct blkdev_queue *q) { return q->limits.max_hw_sectors; }
static inline u16 queue_max_phys_segments(const struct blkdev_queue *q) { return q->limits.max_phys_segments; }
static inline u16 queue_max_hw_segments(const struct blkdev_queue *q) { return q->limits.max_hw_segments; }
static inline u32 queue_max_segment_size(const struct blkdev_queue *q) { return q->limits.max_segment_size; }
static inline unsigned long queue_segment_boundary(const struct blkdev_queue *q) { return q->limits.seg_boundary_mask; }
static inline unsigned long queue_bounce_pfn(const struct blkdev_queue *q) { return q->limits.bounce_pfn; }
