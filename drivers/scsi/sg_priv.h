// drivers/scsi/sg_priv.h: the SCSI generic driver's records and the calls
// its files make of one another. sg.cpp and sg_buf.cpp own the records,
// buffers, mapping and release; sg_io.cpp the request road; sg_dev*.cpp
// the devices, opens, control requests and /proc.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/kref.h>
#include <orvane/workqueue.h>
#include <orvane/idr.h>
#include <orvane/printk.h>
#include <orvane/scsi/scsi.h>
#include <orvane/abi/sg.h>

struct scsi_device;
struct gendisk;
struct cdev;
struct request;
struct bio;
struct page;
struct file;
struct fasync_struct;
struct vm_area_struct;
struct fault_request;
struct poll_hook;

// Defaults of a new file record.
#define SG_DEFAULT_TIMEOUT (60 * HZ)       // ticks, old-header requests
#define SG_DEFAULT_USER_TIMEOUT 6000       // hundredths of a second
#define SG_DEF_RESERVED_SIZE 32768
#define SG_SCATTER_SZ 32768
#define SG_PAGE_BYTES 4096u
// Reserve sizes at or below this give up after a failure.
#define SG_RESERVE_FLOOR 4097

// The pages of one request, or a file's reserve.
struct sg_buffer {
	u16 k_use_sg;       // page groups in use
	unsigned list_len;  // bytes allocated for the pages array
	unsigned bufflen;   // usable bytes
	struct page **pages; // one per group of 2^page_order pages
	int page_order;
	u8 direct;          // mapped from user pages: nothing here to free
	u8 opcode;          // first command byte, for /proc
};

struct sg_file;

// done: 0 in flight, 1 completed and waiting, 2 taken by a reader.
enum {
	SG_RQ_INFLIGHT = 0,
	SG_RQ_DONE = 1,
	SG_RQ_TAKEN = 2,
};

struct sg_req {
	struct sg_req *next;    // in the file's list, null at the tail
	struct sg_file *parent; // null: the slot is free
	struct sg_buffer data;
	struct sg_v3_header header; // old-header requests: a translation
	u8 sense[SG_MAX_SENSE];
	u8 res_used;  // data borrows the file's reserve
	u8 orphan;    // the SG_IO caller gave up waiting
	u8 io_owned;  // belongs to an SG_IO call, never handed to read
	u8 done;      // under rq_list_lock
	struct request *rq;
	struct bio *bio;
	struct work ew; // finishes a discarded orphan in process context
};

struct Sg_device;

struct sg_file {
	struct list_head sfd_siblings; // in the device's files, under sg_dev_table_lock
	struct Sg_device *parent;
	struct waitqueue_head read_waitq;
	rwlock_t rq_list_lock; // the list, done, orphan and io_owned
	int timeout;           // ticks
	int user_timeout;      // hundredths of a second
	struct sg_buffer reserve;
	struct sg_req *head;
	struct sg_req req_slots[SG_MAX_QUEUE];
	struct fasync_struct *async_qp;
	u8 low_dma;
	u8 f_packid;
	u8 closed;
	u8 cmd_q;
	u8 next_cdb_len;
	u8 k_orphan;
	u8 mapped;    // set once the reserve is mapped, never cleared
	struct kref f_ref; // the open file, and every request in flight
	struct work ew;    // teardown in process context
};

struct Sg_device {
	struct scsi_device *device;
	struct waitqueue_head o_excl_wait;
	int sg_tablesize; // most page groups per request
	u32 index;        // minor, and the n of "sg%d"
	struct list_head sfds; // open files, under sg_dev_table_lock
	u8 detached;      // under sg_dev_table_lock; set once
	u8 excl;
	u8 debug_level;
	struct gendisk *disk; // the name "sg%d"
	struct cdev *cdev;
	struct kref d_ref;
};

extern "C" {

// Global state. sg_dev_table_lock guards the index map, every device's
// file list and the detached bytes; it is never taken inside a file's
// rq_list_lock.
extern rwlock_t sg_dev_table_lock;
extern struct idr sg_index_map;
extern int allow_dio;
extern int def_reserved_size;
extern int scatter_elem_sz;
extern int scatter_elem_sz_prev;
extern int big_buff; // shared reserve size ("sg-big-buff")

// --- Records, buffers, mapping and release (sg.cpp, sg_buf.cpp) ---

// A new file record on sdp (which must hold its SCSI device reference
// for the file: teardown drops it). Null without memory.
struct sg_file *sg_add_sfp(struct Sg_device *sdp, int minor);
// Drops one reference on a file record; the last tears it down.
void sg_file_put(struct sg_file *sfp);
// The kref release of a file record.
void sg_remove_sfp(struct kref *kref);

struct sg_req *sg_req_alloc(struct sg_file *sfp);
int sg_req_free(struct sg_file *sfp, struct sg_req *srp);
int sg_finish_rem_req(struct sg_req *srp);
int sg_reserve_busy(struct sg_file *sfp);
void sg_link_reserve(struct sg_file *sfp, struct sg_req *srp, int size);
void sg_unlink_reserve(struct sg_file *sfp, struct sg_req *srp);
int sg_build_indirect(struct sg_buffer *schp, struct sg_file *sfp, int buff_size);
void sg_build_reserve(struct sg_file *sfp, int req_size);
void sg_remove_scat(struct sg_buffer *schp);
int sg_mmap(struct file *filp, struct vm_area_struct *vma);
unsigned sg_vma_fault(struct vm_area_struct *vma, struct fault_request *vmf);

// The device reference: sg_add_sfp takes one, teardown drops it; the last
// goes to sg_device_destroy (the device side's).
void sg_device_get(struct Sg_device *sdp);
void sg_device_put(struct Sg_device *sdp);
void sg_device_destroy(struct kref *kref);

// Milliseconds of the kernel clock, as the headers' duration counts them.
u32 sg_ms_now(void);

// --- The request road (sg_io.cpp) ---

ssize_t sg_write(struct file *filp, const char __user *buf, size_t count, loff_t *ppos);
ssize_t sg_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos);
unsigned int sg_poll(struct file *filp, struct poll_hook *wait);
int sg_new_write(struct sg_file *sfp, struct file *file, const char __user *buf, size_t count, int blocking,
		 int read_only, int io_owned, struct sg_req **o_srp);
int sg_common_write(struct sg_file *sfp, struct sg_req *srp, u8 *cmnd, int timeout, int blocking);
int sg_start_req(struct sg_req *srp, u8 *cmd);
struct sg_req *sg_take_done_req(struct sg_file *sfp, int pack_id);
int sg_reply_v3(struct sg_file *sfp, char __user *buf, int count, struct sg_req *srp);
// SG_IO on an attached device: the caller has checked detached.
int sg_io_wait(struct sg_file *sfp, struct file *filp, void __user *p);
void sg_rq_end_io(struct request *rq, int uptodate);

}

// Traces: printed when the timeout field of the SCSI logging level is at
// least `level`.
static inline bool sg_trace_on(unsigned level)
{
	return scsi_log_enabled(SCSI_LOG_TIMEOUT_SHIFT, level - 1);
}
#define sg_trace(level, ...)                       \
	do {                                       \
		if (sg_trace_on(level))            \
			printk(__VA_ARGS__);       \
	} while (0)
