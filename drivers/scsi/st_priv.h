// drivers/scsi/st_priv.h: the SCSI tape driver's records and the calls its
// files (devices and buffer, commands and data, control requests) share.
#pragma once
#include <orvane/types.h>
#include <orvane/abi/mtio.h>
#include <orvane/blkdev.h>
#include <orvane/completion.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/io_buf.h>
#include <orvane/jiffies.h>
#include <orvane/kref.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/scsi/scsi.h>

struct cdev;
struct device;
struct page;
struct bio;
struct scsi_device;
struct scsi_upper_driver;

extern "C" {

// --- Device numbers ---

#define ST_MAX_TAPES 128
#define ST_NBR_MODES 4
#define ST_NBR_PARTITIONS 4
#define ST_MINORS 1024
#define ST_NONREWIND_BIT 0x80 // minor bit 7

static inline int st_tape_nr(u32 minor)
{
	return (int)(((minor >> 3) & 0x1ffe0) | (minor & 0x1f));
}
static inline int st_mode_nr(u32 minor)
{
	return (int)((minor >> 5) & 3);
}
// The minor of (tape, mode, non-rewinding).
static inline u32 st_minor(int tape, int mode, int nonrewind)
{
	return ((u32)(tape & ~0x1f) << 3) | ((u32)mode << 5) | (nonrewind ? ST_NONREWIND_BIT : 0) | (u32)(tape & 0x1f);
}

// --- States ---

// eof of a partition.
enum {
	EOF_NONE = 0,
	EOF_FM_HIT = 1,
	EOF_FM = 2,
	EOF_EOM_OK = 3,
	EOF_EOM_ERROR = 4,
	EOF_EOD_1 = 5,
	EOF_EOD_2 = 6,
	EOF_EOD = 7,
};

// rw of a partition.
enum { ST_IDLE = 0, ST_READING = 1, ST_WRITING = 2 };
// ready.
enum { ST_READY = 0, ST_NOT_READY = 1, ST_NO_TAPE = 2 };
// door_locked.
enum { ST_UNLOCKED = 0, ST_LOCKED_EXPLICIT = 1, ST_LOCKED_AUTO = 2, ST_LOCK_FAILS = 3 };
// Results of st_test_ready.
enum { CHKRES_READY = 0, CHKRES_NEW_SESSION = 1, CHKRES_NOT_READY = 2, CHKRES_NO_TAPE = 3 };

// Sense flags in st_cmd_status.flags.
#define SENSE_FMK 0x80
#define SENSE_EOM 0x40
#define SENSE_ILI 0x20

// The tape operation setting density (count >> 24) and block size at once.
#define ST_SET_DENSBLK 0x10001

#define ST_TIMEOUT (900 * HZ)
#define ST_LONG_TIMEOUT (14000 * HZ)
#define ST_FIXED_BUFFER_SIZE 32768
#define ST_MAX_SG 256
#define ST_VERSION "20081215"
#define ST_SENSE_BYTES 96
#define ST_BLOCK_SECONDS 120 // a blocking open waits this long for a NOT READY drive
#define ST_MAX_ATTENTIONS 10
// scsi_level of a SCSI-2 device (the level is the INQUIRY version + 1).
#define ST_SCSI_2 3

// --- Records ---

struct st_cmd_status {
	int result_word;
	struct scsi_sense_info sense_hdr;
	u8 have_sense;
	int residual;
	u64 remainder; // the sense information field
	u8 flags; // SENSE_
	u8 remainder_valid;
	u8 fixed_format;
	u8 deferred;
};

struct st_tape;

// One command on its way to the drive.
struct st_request {
	u8 cmd[16];
	u8 sense[ST_SENSE_BYTES];
	int result;
	struct st_tape *stp;
	struct completion *waiting; // what the completion signals
	struct bio *bio; // the mapped data, unmapped at completion
	// An asynchronous write's own: the commands sent before it is
	// collected wait on the tape's.
	struct completion async_done;
};

struct st_buffer {
	u8 dma; // low memory needed
	u8 dio_active; // user pages mapped for the current transfer
	u8 cleared; // zero-filled since open
	int buffer_size;
	int buffer_blocks;
	int buffer_bytes;
	int read_pos;
	int writing; // bytes of the asynchronous write in flight
	int syscall_result;
	struct st_request *last_request; // the outstanding asynchronous one
	struct st_cmd_status cmdstat;
	struct page **reserved_pages; // use_sg groups of 4096 << reserved_page_order bytes
	int reserved_page_order;
	struct page **mapped_pages; // the user pages of a direct transfer
	struct rq_map_data map_data;
	u8 *b_data; // the first group's address
	u16 use_sg;
	u16 sg_segs;
	u16 fixed_segments;
};

struct st_mode_def {
	u8 defined;
	u8 sysv;
	u8 async_writes;
	u8 buffer_writes;
	u8 read_ahead;
	u8 write_defaults;
	u8 default_compression; // 0 leave, 1 off, 2 on
	s16 default_density; // -1 none
	int default_blksize; // -1 none
	struct cdev *cdevs[2]; // 0 rewinding, 1 non-rewinding
};

struct st_part_status {
	u8 rw;
	u8 eof;
	u8 at_setmark;
	u8 last_block_valid;
	u32 last_block_visited;
	int block_number; // -1 unknown
	int file_number; // -1 unknown
};

struct st_tape {
	struct scsi_upper_driver *driver; // first: the disk's private data points here
	struct scsi_device *device;
	struct mutex lock; // read, write, control requests and open checks
	struct completion wait;
	struct st_buffer *buffer;

	u8 skip_block_limits;
	u8 auto_lock;
	u8 backspace_ok;
	u8 partitions_ok;
	u8 two_filemarks;
	u8 fast_eom;
	u8 immediate;
	u8 dma_restricted;
	u8 logical_positions;
	u8 default_drive_buffer; // 0xff: leave it alone
	u8 clean_mode; // sense byte looked at for cleaning requests, 0 none
	u8 clean_sense_value;
	u8 clean_sense_mask;
	u8 page_format; // bit 0: MODE SELECT's PF bit; bit 1: the other setting tried
	u8 direct_io;
	u8 direct_io_now;
	u8 compression_algo;
	u8 position_unknown;
	u8 sili;
	int tape_type; // MTTYPE_
	int long_timeout; // ticks

	struct st_mode_def modes[ST_NBR_MODES];
	int current_mode;

	int partition;
	int new_partition;
	int partition_count;
	struct st_part_status ps[ST_NBR_PARTITIONS];

	u8 dirty;
	u8 ready;
	u8 write_prot;
	u8 drive_write_protect;
	u8 in_use;
	u8 block_size_changed;
	u8 density_changed;
	u8 compression_changed;
	u8 drive_buffer;
	u8 density;
	u8 door_locked;
	u8 rewind_device;
	u8 rewind_on_close;
	u8 initialised;
	u8 cleaning_needed;

	int block_size; // 0: variable blocks
	int min_block;
	int max_block; // -1 unknown
	int recovered_total;
	int recovered_reported;

	struct gendisk *disk; // "st%d"
	struct kref kref;
	int index; // the table slot
};

// --- Driver state (st.cpp) ---

extern rwlock_t st_table_lock; // the table, the count and in_use
extern struct mutex st_ref_lock; // taking and dropping tape references
extern int st_modes_defined;
extern int st_fixed_buffer_size;
extern int st_max_sg_segs;
extern int st_try_direct_io;
extern int st_try_rdio;
extern int st_try_wdio;
extern struct st_tape **st_tapes;
extern int st_tape_count; // tapes attached
extern int st_tape_table_size;

// Applies the "st=" option's text; 1 (taken).
int st_setup(char *str);
// The derived values from the options.
void st_apply_options(void);
int init_st(void);
void exit_st(void);

// --- Devices, references, open and release (st.cpp) ---

int st_probe(struct device *dev);
int st_remove(struct device *dev);
struct st_tape *st_tape_get(int tape_nr);
void st_tape_put(struct st_tape *stp);
void st_tape_free(struct kref *kref);
int st_open(struct inode *inode, struct file *filp);
int st_release(struct inode *inode, struct file *filp);
// 0 ready, 2 not ready or no tape (CHKRES_NOT_READY), or -errno.
int st_check_tape(struct st_tape *stp, struct file *filp);
// CHKRES_ or -errno.
int st_test_ready(struct st_tape *stp, int do_wait);

// --- The tape buffer (st_buffer.cpp) ---

// 1 when the buffer holds at least new_size bytes, else 0.
int st_enlarge_buffer(struct st_buffer *buf, int new_size, int need_dma);
void st_normalize_buffer(struct st_buffer *buf);
int st_setup_buffering(struct st_tape *stp, const char __user *ubuf, size_t count, int is_read);
void st_release_buffering(struct st_tape *stp, int is_read);
// Copies between the buffer and a user buffer: 0, -EFAULT or -EIO.
int from_buffer(struct st_buffer *buf, io_buf ubp, int do_count);
int append_to_buffer(const_io_buf ubp, struct st_buffer *buf, int do_count);
// Moves the bytes from offset to buffer_bytes to the buffer's start.
void st_move_buffer_data(struct st_buffer *buf, int offset);
// Zero-fills every group.
void st_clear_buffer(struct st_buffer *buf);
struct st_buffer *st_new_buffer(int need_dma, int max_sg);
void st_free_buffer(struct st_buffer *buf);

// --- Commands (st_cmd.cpp) ---

// Runs one command; the request, or null with syscall_result set.
struct st_request *st_exec(struct st_request *req, struct st_tape *stp, const u8 *cmd, int bytes, int direction,
			   int timeout, int do_wait);
// The block completion of st_exec's requests.
void st_exec_done(struct request *rq, int error);
void st_release_request(struct st_request *req);
// 0 or -EIO; fills buffer->cmdstat.
int st_check_result(struct st_tape *stp, struct st_request *req);
int st_write_behind_check(struct st_tape *stp);

}

// The sense information field as the drive's signed residue.
static inline int st_remainder(const struct st_cmd_status *cmdstat)
{
	return cmdstat->remainder_valid ? (int)(s32)(u32)cmdstat->remainder : 0;
}

extern "C" {

// --- Reading, writing and close (st_rw.cpp) ---

int st_rw_checks(struct st_tape *stp, struct file *filp, size_t count);
ssize_t st_read(struct file *filp, io_buf buf, size_t count, loff_t *ppos);
ssize_t st_write(struct file *filp, const_io_buf buf, size_t count, loff_t *ppos);
int st_flush_write_buffer(struct st_tape *stp);
int st_flush_buffer(struct st_tape *stp, int seek_next);
int st_cross_eof(struct st_tape *stp, int forward);
int st_flush(struct file *filp, void *owner_id);
// 0, 1 (something special: a filemark, end of medium) or -errno.
int st_read_tape(struct st_tape *stp, long count);

// --- Control requests (st_ioctl.cpp) ---

long st_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int st_tape_op(struct st_tape *stp, int op, unsigned long count);
int st_options_set(struct st_tape *stp, long options);
int st_set_mode_densblk(struct st_tape *stp, struct st_mode_def *mode);
int st_compression_set(struct st_tape *stp, int on);
int st_read_mode_page(struct st_tape *stp, int page, int omit_block_descs);
int st_write_mode_page(struct st_tape *stp, int page, int slow);
int st_get_location(struct st_tape *stp, unsigned int *block, int *partition, int logical);
int st_find_partition(struct st_tape *stp);
int st_set_location(struct st_tape *stp, unsigned int block, int partition, int logical);
int st_switch_partition(struct st_tape *stp);
int st_nbr_partitions(struct st_tape *stp);
int st_partition_tape(struct st_tape *stp, int size);
int st_load_unload(struct st_tape *stp, struct file *filp, int load_code);
int st_door_lock(struct st_tape *stp, int do_lock);
void st_reset_state(struct st_tape *stp);

}

static inline const char *tape_name(const struct st_tape *stp)
{
	return stp->disk->disk_name;
}

static inline struct st_part_status *st_cur_part(struct st_tape *stp)
{
	return &stp->ps[stp->partition];
}

// The minor number of the node a file was opened through.
static inline u32 st_file_minor(struct file *filp)
{
	return MINOR(filp->f_path.dentry->d_inode->i_rdev);
}

// The file's tape, set at open.
static inline struct st_tape *st_of(struct file *filp)
{
	return (struct st_tape *)filp->private_data;
}
