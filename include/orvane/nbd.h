// include/orvane/nbd.h: network block devices (major 43, "nbd%d"): block
// devices whose requests a server answers over a connected stream socket.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

#include <orvane/abi/nbd.h>

// `nbd_dev::magic` while the record is in service.
#define NBD_DEV_MAGIC 0x68797548

// "nbd.debugflags" bits: each enables its area's debug messages.
#define NBD_DBG_IOCTL 0x0004
#define NBD_DBG_INIT 0x0010
#define NBD_DBG_BLKDEV 0x0100
#define NBD_DBG_RX 0x0200
#define NBD_DBG_TX 0x0400

extern "C" {
struct socket;
struct file;
struct gendisk;
struct bdev;
struct blkdev_queue;
struct task_struct;

struct nbd_dev {
	int hard_error;                   // what ended the receive loop
	struct socket *nbd_socket;
	struct file *file;
	int magic;
	spinlock_t queue_lock;            // both request lists, current_req
	struct list_head queue_head;      // sent, waiting for their reply
	struct request *current_req;      // being sent now
	struct waitqueue_head current_wait;
	struct list_head pending_list;    // not yet sent
	struct waitqueue_head pending_wait;
	struct mutex tx_lock;             // one sender on the socket; control requests
	struct gendisk *disk;
	int blksize;
	u64 size_bytes;
	s32 client_pid;                   // the task inside NBD_SERVE, 0 when none
	unsigned long io_timeout;         // ticks, 0: none
	// The sender thread while NBD_SERVE runs, and the next request
	// identifier it hands out.
	struct task_struct *sender;
	u32 next_id;
};

int nbd_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg);
void nbd_request_fn(struct blkdev_queue *q);
// The device's sender thread (data: the nbd_dev).
int nbd_receiver(void *data);
int nbd_init(void);
void nbd_exit(void);
}
