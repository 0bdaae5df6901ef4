// include/orvane/aio.h: asynchronous I/O requests and contexts. The
// request record also carries every synchronous read and write through a
// file's asynchronous operations; the caller then waits on the record.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/wait.h>
#include <orvane/uio.h>

// Results of an asynchronous operation: queued, or to be retried.
#define EIOCBQUEUED 529
#define EIOCBRETRY 530

// Request flag bits.
#define KIF_KICKED 2
#define KIF_CANCELLED 4
// The request's segments are kernel memory (a kernel reader or writer):
// the operations copy without a user access check.
#define KIF_KERNEL_BUF 8

extern "C" {
struct mm_struct;
struct file;
struct kioctx;
struct task_struct;
struct eventfd_ctx;

struct kiocb {
	struct list_head ki_run_list;
	unsigned long ki_flags;
	int ki_users;
	u32 ki_key; // all ones for a synchronous request
	struct file *ki_filp;
	struct kioctx *ki_ctx;
	int (*ki_cancel)(struct kiocb *, void *event);
	ssize_t (*ki_retry)(struct kiocb *);
	void (*ki_dtor)(struct kiocb *);
	union {
		void __user *user;
		struct task_struct *tsk;
	} ki_obj;
	u64 ki_user_data;
	struct wait_queue_entry ki_wait;
	loff_t ki_pos;
	void *private_;
	u16 ki_opcode;
	size_t ki_nbytes;
	char __user *ki_buf;
	size_t ki_left;
	struct iovec ki_inline_vec;
	struct iovec *ki_iovec;
	unsigned long ki_nr_segs;
	unsigned long ki_cur_seg;
	struct list_head ki_list;
	struct eventfd_ctx *ki_eventfd;
};

#define KIOCB_SYNC_KEY 0xffffffffu

typedef ssize_t (*aio_rw_op)(struct kiocb *, const struct iovec *, unsigned long, loff_t);

void exit_aio(struct mm_struct *mm);
// Completes a request; 1 when that released its last reference.
int aio_complete(struct kiocb *iocb, long res, long res2);
// Drops one reference; 1 when the request was released.
int aio_put_req(struct kiocb *iocb);
// Asks for the next retry of a request whose operation returned -EIOCBRETRY.
void kick_iocb(struct kiocb *iocb);
int aio_wait_kick(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key);
int aio_setup(void);
extern unsigned long aio_nr, aio_max_nr;
// Sleeps until a synchronous request's I/O is done; its result.
ssize_t wait_on_sync_kiocb(struct kiocb *iocb);
}

// A synchronous request of the calling task on the stack.
static inline void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	*kiocb = {};
	kiocb->ki_users = 1;
	kiocb->ki_key = KIOCB_SYNC_KEY;
	kiocb->ki_filp = filp;
	kiocb->ki_obj.tsk = get_current();
}
static inline bool is_sync_kiocb(const struct kiocb *kiocb) { return kiocb->ki_key == KIOCB_SYNC_KEY; }
