// Network block devices: the block requests of /dev/nbdN travel over a
// connected stream socket to a server that holds the data. User space
// connects and negotiates, hands the socket over and then sits in
// NBD_SERVE, receiving the replies; a kernel thread per device sends the
// requests. Replies are matched to requests by an identifier the driver
// hands out, never by anything the server could forge into a pointer.
#include <orvane/nbd.h>
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/gfp.h>
#include <orvane/highmem.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/kthread.h>
#include <orvane/moduleparam.h>
#include <orvane/net.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/string.h>
#include <orvane/sysfs.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <net/sock.h>

extern "C" {

static int nbds_max = 16;
static int max_part;
static unsigned int debugflags;
module_param_named(nbds_max, "nbd.nbds_max", nbds_max, int, 0444);
module_param_named(max_part, "nbd.max_part", max_part, int, 0444);
module_param_named(debugflags, "nbd.debugflags", debugflags, uint, 0644);

static struct nbd_dev *nbd_devs;
static int part_shift;
// One request-queue lock for every device.
static DEFINE_SPINLOCK(nbd_lock);

#define dbg(flag, ...)                        \
	do {                                  \
		if (debugflags & (flag))      \
			printk(__VA_ARGS__);  \
	} while (0)

static const char *disk_name(struct nbd_dev *nbd) { return nbd->disk->disk_name; }

// The command byte and, after it, the identifier the wire handle carries.
static u8 nbd_cmd(struct request *req) { return req->cmd[0]; }
static void set_nbd_cmd(struct request *req, u8 cmd) { req->cmd[0] = cmd; }
static u32 req_id(struct request *req)
{
	u32 id;
	memcpy(&id, req->cmd + 4, sizeof(id));
	return id;
}
static void set_req_id(struct request *req, u32 id) { memcpy(req->cmd + 4, &id, sizeof(id)); }

static const char *cmd_name(u32 cmd)
{
	switch (cmd) {
	case NBD_CMD_READ:
		return "read";
	case NBD_CMD_WRITE:
		return "write";
	case NBD_CMD_DISC:
		return "disconnect";
	}
	return "invalid";
}

static const char *ioctl_name(unsigned int cmd)
{
	switch (cmd) {
	case BLKROSET:
		return "set-read-only";
	case BLKFLSBUF:
		return "flush-buffer-cache";
	case NBD_ATTACH_SOCKET:
		return "set-sock";
	case NBD_SET_BLOCK_SIZE:
		return "set-blksize";
	case NBD_SET_BYTES:
		return "set-size";
	case NBD_SERVE:
		return "do-it";
	case NBD_DETACH_SOCKET:
		return "clear-sock";
	case NBD_FLUSH_QUEUE:
		return "clear-que";
	case NBD_DUMP_STATE:
		return "print-debug";
	case NBD_SET_BLOCKS:
		return "set-size-blocks";
	case NBD_DISCONNECT:
		return "disconnect";
	}
	return "unknown";
}

static void nbd_end_request(struct request *req)
{
	int error = req->errors ? -EIO : 0;
	struct blkdev_queue *q = req->q;
	struct nbd_dev *nbd = (struct nbd_dev *)q->queuedata;
	dbg(NBD_DBG_BLKDEV, "<7>%s: request %p: %s\n", disk_name(nbd), (void *)req, error ? "failed" : "done");
	spin_irqsave_guard guard(q->queue_lock);
	__blk_end_request_all(req, error);
}

// Shuts the socket down and forgets it; lock: take tx_lock around it
// (the analysis cannot follow a lock taken on a flag).
static void sock_shutdown(struct nbd_dev *nbd, int lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (lock)
		mutex_lock(&nbd->tx_lock);
	if (nbd->nbd_socket) {
		printk("<4>%s: shutting down socket\n", disk_name(nbd));
		kernel_sock_shutdown(nbd->nbd_socket, SHUT_RDWR);
		nbd->nbd_socket = nullptr;
	}
	if (lock)
		mutex_unlock(&nbd->tx_lock);
}

// Ends every transfer on the socket at once, without tx_lock: a sender
// stuck in a send to a server that stopped reading holds that lock. The
// socket lives as long as the device holds its file.
static void sock_kick(struct nbd_dev *nbd)
{
	struct socket *sock = READ_ONCE(nbd->nbd_socket);
	if (sock)
		kernel_sock_shutdown(sock, SHUT_RDWR);
}

static void xmit_timeout(unsigned long data)
{
	struct task_struct *task = (struct task_struct *)data;
	printk("<4>nbd: killing hung xmit (%s, pid: %d)\n", task->comm, task_pid_nr(task));
	force_sig(SIGKILL, task);
}

// Moves size bytes to or from the socket; the last transfer's result.
static int sock_xmit(struct nbd_dev *nbd, int send, void *buf, int size, int msg_flags)
{
	struct socket *sock = nbd->nbd_socket;
	if (unlikely(!sock)) {
		printk("<3>%s: Attempted %s on closed socket in sock_xmit\n", disk_name(nbd), send ? "send" : "recv");
		return -EINVAL;
	}
	// Only SIGKILL may cut a transfer short.
	struct sigset_words blocked, oldset;
	blocked.sig[0] = ~(1u << (SIGKILL - 1));
	blocked.sig[1] = ~0u;
	sigprocmask(SIG_SETMASK, &blocked, &oldset);
	u8 *p = (u8 *)buf;
	int result;
	do {
		sock->sk->allocation = GFP_NOIO;
		struct kvec iov = {p, (size_t)size};
		struct msghdr msg = {};
		msg.msg_flags = (unsigned int)msg_flags | MSG_NOSIGNAL;
		if (send) {
			struct timer ti;
			if (nbd->io_timeout) {
				init_timer_key(&ti, "nbd_xmit", nullptr);
				ti.function = xmit_timeout;
				ti.data = (unsigned long)get_current();
				mod_timer(&ti, jiffies + (u32)nbd->io_timeout);
			}
			result = kernel_sendmsg(sock, &msg, &iov, 1, (size_t)size);
			if (nbd->io_timeout)
				del_timer_sync(&ti);
		} else {
			result = kernel_recvmsg(sock, &msg, &iov, 1, (size_t)size, (int)(msg.msg_flags | MSG_WAITALL));
		}
		if (signal_pending(get_current())) {
			struct task_struct *me = get_current();
			struct siginfo info;
			spin_lock_irq(&me->handlers->siglock);
			int sig = dequeue_signal(me, &me->blocked_set, &info);
			spin_unlock_irq(&me->handlers->siglock);
			printk("<4>nbd (pid %d: %s) got signal %d\n", task_pid_nr(me), me->comm, sig);
			// The receiver holds no tx_lock; the sender may hold it
			// while stuck in a send, so the socket is stopped first.
			if (!send)
				sock_kick(nbd);
			sock_shutdown(nbd, !send);
			result = -EINTR;
			break;
		}
		if (result <= 0) {
			if (result == 0)
				result = -EPIPE;
			break;
		}
		size -= result;
		p += result;
	} while (size > 0);
	sigprocmask(SIG_SETMASK, &oldset, nullptr);
	return result;
}

}

// The request's segments, each mapped in turn; fn's first failure.
template <typename Fn> static int for_each_segment(struct request *req, Fn fn)
{
	for (struct bio *bio = req->bio; bio; bio = bio->bi_next) {
		struct biovec *bv;
		int i;
		bio_for_each_segment(bv, bio, i) {
			bool last = !bio->bi_next && i == bio->bi_vcnt - 1;
			u8 *kaddr = (u8 *)kmap(bv->bv_page);
			int result = fn(kaddr + bv->bv_offset, (int)bv->bv_len, last);
			kunmap(bv->bv_page);
			if (result)
				return result;
		}
	}
	return 0;
}

extern "C" {

static int nbd_send_req(struct nbd_dev *nbd, struct request *req)
{
	struct nbd_request request;
	u32 size = blk_rq_bytes(req);
	u64 from = (u64)blk_rq_pos(req) << 9;
	request.magic = cpu_to_be32(NBD_REQUEST_MAGIC);
	request.type = cpu_to_be32(nbd_cmd(req));
	u32 handle[2] = {cpu_to_be32(req_id(req)), 0};
	memcpy(request.handle, handle, sizeof(handle));
	request.from = cpu_to_be64(from);
	request.len = cpu_to_be32(size);
	dbg(NBD_DBG_TX, "<7>%s: request %p: sending control (%s@%llu,%uB)\n", disk_name(nbd), (void *)req,
	    cmd_name(nbd_cmd(req)), (unsigned long long)from, size);
	int result = sock_xmit(nbd, 1, &request, sizeof(request), nbd_cmd(req) == NBD_CMD_WRITE ? MSG_MORE : 0);
	if (result <= 0) {
		printk("<3>%s: Send control failed (result %d)\n", disk_name(nbd), result);
		return -EIO;
	}
	if (nbd_cmd(req) != NBD_CMD_WRITE)
		return 0;
	return for_each_segment(req, [&](u8 *data, int len, bool last) {
		dbg(NBD_DBG_TX, "<7>%s: request %p: sending %d bytes data\n", disk_name(nbd), (void *)req, len);
		int sent = sock_xmit(nbd, 1, data, len, last ? 0 : MSG_MORE);
		if (sent <= 0) {
			printk("<3>%s: Send data failed (result %d)\n", disk_name(nbd), sent);
			return -EIO;
		}
		return 0;
	});
}

static bool is_current(struct nbd_dev *nbd, u32 id)
{
	spin_irqsave_guard guard(&nbd->queue_lock);
	return nbd->current_req && req_id(nbd->current_req) == id;
}

// The sent request a reply names, off queue_head; -ENOENT when none is
// waiting under that handle.
static struct request *nbd_find_request(struct nbd_dev *nbd, const char *handle)
{
	u32 words[2];
	memcpy(words, handle, sizeof(words));
	u32 id = be32_to_cpu(words[0]);
	// A reply may overtake the end of its own request's send.
	DEFINE_WAIT(wait);
	int err = 0;
	for (;;) {
		prepare_to_wait(&nbd->current_wait, &wait, TASK_INTERRUPTIBLE);
		if (!is_current(nbd, id))
			break;
		if (signal_pending(get_current())) {
			err = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&nbd->current_wait, &wait);
	if (err)
		return (struct request *)ERR_PTR(err);
	// Our handles end in four zero bytes: anything else is no copy of one.
	if (words[1])
		return (struct request *)ERR_PTR(-ENOENT);
	spin_irqsave_guard guard(&nbd->queue_lock);
	struct request *req;
	list_for_each_entry(req, &nbd->queue_head, queuelist) {
		if (req_id(req) == id) {
			list_del_init(&req->queuelist);
			return req;
		}
	}
	return (struct request *)ERR_PTR(-ENOENT);
}

// One reply: the request it completes, or null with hard_error set when
// the connection cannot go on.
static struct request *nbd_read_stat(struct nbd_dev *nbd)
{
	struct nbd_reply reply;
	reply.magic = 0;
	int result = sock_xmit(nbd, 0, &reply, sizeof(reply), MSG_WAITALL);
	if (result <= 0) {
		printk("<3>%s: Receive control failed (result %d)\n", disk_name(nbd), result);
		nbd->hard_error = result;
		return nullptr;
	}
	u32 magic = be32_to_cpu(reply.magic);
	if (magic != NBD_REPLY_MAGIC) {
		printk("<3>%s: Wrong magic (0x%lx)\n", disk_name(nbd), (unsigned long)magic);
		nbd->hard_error = -EPROTO;
		return nullptr;
	}
	struct request *req = nbd_find_request(nbd, reply.handle);
	if (IS_ERR(req)) {
		result = (int)PTR_ERR(req);
		if (result == -ENOENT) {
			u32 id;
			memcpy(&id, reply.handle, sizeof(id));
			printk("<3>%s: Unexpected reply (%p)\n", disk_name(nbd), (void *)(unsigned long)be32_to_cpu(id));
			result = -EBADR;
		}
		nbd->hard_error = result;
		return nullptr;
	}
	if (reply.error) {
		printk("<3>%s: Other side returned error (%d)\n", disk_name(nbd), (int)be32_to_cpu(reply.error));
		req->errors++;
		return req;
	}
	dbg(NBD_DBG_RX, "<7>%s: request %p: got reply\n", disk_name(nbd), (void *)req);
	if (nbd_cmd(req) == NBD_CMD_READ) {
		int bad = for_each_segment(req, [&](u8 *data, int len, bool) {
			int got = sock_xmit(nbd, 0, data, len, MSG_WAITALL);
			if (got <= 0) {
				printk("<3>%s: Receive data failed (result %d)\n", disk_name(nbd), got);
				return -EIO;
			}
			dbg(NBD_DBG_RX, "<7>%s: request %p: got %d bytes data\n", disk_name(nbd), (void *)req, len);
			return 0;
		});
		if (bad)
			req->errors++;
	}
	return req;
}

static ssize_t pid_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct nbd_dev *nbd = (struct nbd_dev *)dev_to_disk(dev)->private_data;
	return sprintf(buf, "%ld\n", (long)nbd->client_pid);
}

static const struct device_attribute pid_attr = {
	.attr = {.name = "pid", .owner = nullptr, .mode = 0444},
	.show = pid_show,
	.store = nullptr,
};

// The receive loop of NBD_SERVE; 0, or the attribute's error.
static int nbd_do_it(struct nbd_dev *nbd)
{
	BUG_ON(nbd->magic != NBD_DEV_MAGIC);
	int ret = sysfs_create_file(&disk_to_dev(nbd->disk)->kobj, &pid_attr.attr);
	if (ret) {
		printk("<3>nbd: sysfs_create_file failed!");
		return ret;
	}
	struct request *req;
	while ((req = nbd_read_stat(nbd)) != nullptr)
		nbd_end_request(req);
	sysfs_remove_file(&disk_to_dev(nbd->disk)->kobj, &pid_attr.attr);
	return 0;
}

// Fails what can no longer be answered: the sent requests and, as no
// sender will take them now, those still waiting to be sent. The socket
// is already forgotten, so nothing new joins either list.
static void nbd_clear_que(struct nbd_dev *nbd)
{
	BUG_ON(nbd->magic != NBD_DEV_MAGIC);
	for (;;) {
		struct request *req = nullptr;
		{
			spin_irqsave_guard guard(&nbd->queue_lock);
			struct list_head *from = !list_empty(&nbd->queue_head) ? &nbd->queue_head
						 : !list_empty(&nbd->pending_list) ? &nbd->pending_list
										    : nullptr;
			if (from) {
				req = list_first_entry(from, struct request, queuelist);
				list_del_init(&req->queuelist);
			}
		}
		if (!req)
			break;
		req->errors++;
		nbd_end_request(req);
	}
}

static void forget_socket(struct nbd_dev *nbd)
{
	spin_irqsave_guard guard(&nbd->queue_lock);
	nbd->nbd_socket = nullptr;
	nbd->file = nullptr;
}

static bool pending_or_stop(struct nbd_dev *nbd)
{
	spin_irqsave_guard guard(&nbd->queue_lock);
	return !list_empty(&nbd->pending_list) || kthread_should_stop();
}

static void nbd_handle_req(struct nbd_dev *nbd, struct request *req)
{
	if (!blk_fs_request(req)) {
		req->errors++;
		nbd_end_request(req);
		return;
	}
	set_nbd_cmd(req, rq_data_dir(req) ? NBD_CMD_WRITE : NBD_CMD_READ);
	req->errors = 0;
	mutex_lock(&nbd->tx_lock);
	if (unlikely(!nbd->nbd_socket)) {
		mutex_unlock(&nbd->tx_lock);
		printk("<3>%s: Attempted send on closed socket\n", disk_name(nbd));
		req->errors++;
		nbd_end_request(req);
		return;
	}
	set_req_id(req, nbd->next_id++);
	{
		spin_irqsave_guard guard(&nbd->queue_lock);
		nbd->current_req = req;
	}
	if (nbd_send_req(nbd, req) != 0) {
		printk("<3>%s: Request send failed\n", disk_name(nbd));
		{
			spin_irqsave_guard guard(&nbd->queue_lock);
			nbd->current_req = nullptr;
		}
		req->errors++;
		nbd_end_request(req);
	} else {
		spin_irqsave_guard guard(&nbd->queue_lock);
		list_add(&req->queuelist, &nbd->queue_head);
		nbd->current_req = nullptr;
	}
	mutex_unlock(&nbd->tx_lock);
	wake_up_all(&nbd->current_wait);
}

int nbd_receiver(void *data)
{
	struct nbd_dev *nbd = (struct nbd_dev *)data;
	set_user_nice(get_current(), -20);
	// Requests queued before the stop request are still sent.
	while (!kthread_should_stop() || pending_or_stop(nbd)) {
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&nbd->pending_wait, &wait, TASK_INTERRUPTIBLE);
			if (pending_or_stop(nbd))
				break;
			schedule();
		}
		finish_wait(&nbd->pending_wait, &wait);
		struct request *req = nullptr;
		{
			spin_irqsave_guard guard(&nbd->queue_lock);
			if (!list_empty(&nbd->pending_list)) {
				req = list_first_entry(&nbd->pending_list, struct request, queuelist);
				list_del_init(&req->queuelist);
			}
		}
		if (!req) {
			if (kthread_should_stop())
				break;
			continue;
		}
		nbd_handle_req(nbd, req);
	}
	return 0;
}

// Entered with the queue lock held, which it drops around each request.
void nbd_request_fn(struct blkdev_queue *q) NO_THREAD_SAFETY_ANALYSIS
{
	struct request *req;
	while ((req = blk_fetch_request(q)) != nullptr) {
		spin_unlock_irq(q->queue_lock);
		struct nbd_dev *nbd = (struct nbd_dev *)q->queuedata;
		BUG_ON(nbd->magic != NBD_DEV_MAGIC);
		dbg(NBD_DBG_BLKDEV, "<7>%s: request %p: dequeued (flags=%x)\n", disk_name(nbd), (void *)req,
		    (unsigned)req->cmd_type);
		bool queued = false;
		{
			// Checked and queued together: clearing forgets the
			// socket before it empties the lists.
			spin_irqsave_guard guard(&nbd->queue_lock);
			if (nbd->nbd_socket) {
				list_add_tail(&req->queuelist, &nbd->pending_list);
				queued = true;
			}
		}
		if (queued) {
			wake_up(&nbd->pending_wait);
		} else {
			printk("<3>%s: Attempted send on closed socket\n", disk_name(nbd));
			req->errors++;
			nbd_end_request(req);
		}
		spin_lock_irq(q->queue_lock);
	}
}

static int nbd_update_size(struct nbd_dev *nbd, struct bdev *bdev)
{
	bdev->bd_inode->i_size = (loff_t)nbd->size_bytes;
	// A block size the block layer refuses leaves the old one.
	(void)set_blocksize(bdev, nbd->blksize);
	set_capacity(nbd->disk, (sector_t)(nbd->size_bytes >> 9));
	return 0;
}

static int nbd_serve(struct nbd_dev *nbd, struct bdev *bdev) REQUIRES(nbd->tx_lock)
{
	if (nbd->client_pid)
		return -EBUSY;
	if (!nbd->file)
		return -EINVAL;
	struct file *file = nbd->file;
	// Claimed before tx_lock goes, so a second caller sees it taken.
	nbd->client_pid = task_pid_nr(get_current());
	nbd->hard_error = 0;
	mutex_unlock(&nbd->tx_lock);
	struct task_struct *thread = kthread_create(nbd_receiver, nbd, "%s", disk_name(nbd));
	if (IS_ERR(thread)) {
		nbd->client_pid = 0;
		mutex_lock(&nbd->tx_lock);
		return (int)PTR_ERR(thread);
	}
	nbd->sender = thread;
	wake_up_process(thread);
	int error = nbd_do_it(nbd);
	// No reply can come now: every send ends at once rather than wait
	// on a server that may have stopped reading.
	if (!error)
		sock_kick(nbd);
	kthread_stop(thread);
	nbd->sender = nullptr;
	mutex_lock(&nbd->tx_lock);
	// Held until now: a detach in between would drop the file again.
	nbd->client_pid = 0;
	if (error)
		return error;
	sock_shutdown(nbd, 0);
	forget_socket(nbd);
	nbd_clear_que(nbd);
	printk("<4>%s: queue cleared\n", disk_name(nbd));
	fput(file);
	nbd->size_bytes = 0;
	bdev->bd_inode->i_size = 0;
	set_capacity(nbd->disk, 0);
	if (max_part > 0)
		ioctl_by_bdev(bdev, BLKRRPART, 0);
	return nbd->hard_error;
}

static int __nbd_ioctl(struct bdev *bdev, struct nbd_dev *nbd, unsigned int cmd, unsigned long arg)
	REQUIRES(nbd->tx_lock)
{
	switch (cmd) {
	case NBD_DISCONNECT: {
		printk("<6>%s: NBD_DISCONNECT\n", disk_name(nbd));
		struct request sreq;
		blk_rq_init(nullptr, &sreq);
		sreq.cmd_type = REQ_TYPE_SPECIAL;
		sreq.__sector = 0;
		sreq.__data_len = 0;
		set_nbd_cmd(&sreq, NBD_CMD_DISC);
		if (!nbd->nbd_socket)
			return -EINVAL;
		set_req_id(&sreq, nbd->next_id++);
		nbd_send_req(nbd, &sreq);
		return 0;
	}
	case NBD_DETACH_SOCKET: {
		// The receive loop reads from this socket while NBD_SERVE runs.
		if (nbd->client_pid)
			return -EBUSY;
		struct file *file = nbd->file;
		forget_socket(nbd);
		nbd_clear_que(nbd);
		if (file)
			fput(file);
		return 0;
	}
	case NBD_ATTACH_SOCKET: {
		if (nbd->file)
			return -EBUSY;
		struct file *file = fget((u32)arg);
		if (!file)
			return -EINVAL;
		int err;
		struct socket *sock = sock_from_file(file, &err);
		if (!sock) {
			fput(file);
			return -EINVAL;
		}
		{
			spin_irqsave_guard guard(&nbd->queue_lock);
			nbd->file = file;
			nbd->nbd_socket = sock;
		}
		if (max_part > 0)
			bdev->bd_invalidated = 1;
		return 0;
	}
	case NBD_SET_BLOCK_SIZE:
		// The mask below and the block layer need a power of two it
		// can cache in a page.
		if (arg < 512 || arg > PAGE_SIZE || (arg & (arg - 1)))
			return -EINVAL;
		nbd->blksize = (int)arg;
		nbd->size_bytes &= ~(u64)(nbd->blksize - 1);
		return nbd_update_size(nbd, bdev);
	case NBD_SET_BYTES:
		nbd->size_bytes = (u64)arg & ~(u64)(nbd->blksize - 1);
		return nbd_update_size(nbd, bdev);
	case NBD_SET_BLOCKS:
		// No more sectors than a capacity holds.
		if ((u64)arg > ((u64)-1 >> 9) / (u64)nbd->blksize)
			return -EINVAL;
		nbd->size_bytes = (u64)arg * (u64)nbd->blksize;
		return nbd_update_size(nbd, bdev);
	case NBD_SET_IO_TIMEOUT:
		if ((u64)arg * 1000 > (u64)MAX_SCHEDULE_TIMEOUT)
			return -EINVAL;
		nbd->io_timeout = arg * 1000;
		return 0;
	case NBD_SERVE:
		return nbd_serve(nbd, bdev);
	case NBD_FLUSH_QUEUE:
		// Without a socket nothing sent can still be waiting.
		WARN_ON(!nbd->nbd_socket && !list_empty(&nbd->queue_head));
		return 0;
	case NBD_DUMP_STATE:
		printk("<6>%s: next = %p, prev = %p, head = %p\n", disk_name(nbd), (void *)nbd->queue_head.next,
		       (void *)nbd->queue_head.prev, (void *)&nbd->queue_head);
		return 0;
	}
	return -ENOTTY;
}

int nbd_ioctl(struct bdev *bdev, u32 mode, unsigned int cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct nbd_dev *nbd = (struct nbd_dev *)bdev->bd_disk->private_data;
	BUG_ON(nbd->magic != NBD_DEV_MAGIC);
	dbg(NBD_DBG_IOCTL, "<7>%s: nbd_ioctl cmd=%s(0x%x) arg=%lu\n", disk_name(nbd), ioctl_name(cmd), cmd, arg);
	mutex_lock(&nbd->tx_lock);
	int error = __nbd_ioctl(bdev, nbd, cmd, arg);
	mutex_unlock(&nbd->tx_lock);
	return error;
}

static constinit const struct bdev_disk_ops nbd_fops = {
	.locked_ioctl = nbd_ioctl,
};

static void nbd_free_disks(int count)
{
	for (int i = 0; i < count; i++) {
		blk_cleanup_queue(nbd_devs[i].disk->queue);
		put_disk(nbd_devs[i].disk);
	}
	kfree(nbd_devs);
	nbd_devs = nullptr;
}

int nbd_init(void)
{
	if (max_part < 0) {
		printk("<2>nbd: max_part must be >= 0\n");
		return -EINVAL;
	}
	// A negative count is one whose byte size does not fit.
	nbd_devs = nbds_max < 0 ? nullptr : (struct nbd_dev *)kcalloc((size_t)nbds_max + 1, sizeof(struct nbd_dev), GFP_KERNEL);
	if (!nbd_devs)
		return -ENOMEM;
	part_shift = max_part > 0 ? fls((unsigned)max_part) : 0;
	if ((1ul << part_shift) > 256 || (unsigned long)nbds_max > (1ul << (MINORBITS - part_shift))) {
		kfree(nbd_devs);
		nbd_devs = nullptr;
		return -EINVAL;
	}
	for (int i = 0; i < nbds_max; i++) {
		struct gendisk *disk = alloc_disk(1 << part_shift);
		if (!disk) {
			nbd_free_disks(i);
			return -ENOMEM;
		}
		disk->queue = blk_init_queue(nbd_request_fn, &nbd_lock);
		if (!disk->queue) {
			put_disk(disk);
			nbd_free_disks(i);
			return -ENOMEM;
		}
		queue_flag_set(QUEUE_FLAG_NONROT, disk->queue);
		disk->queue->queuedata = &nbd_devs[i];
		nbd_devs[i].disk = disk;
	}
	if (register_blkdev(NBD_MAJOR, "nbd")) {
		nbd_free_disks(nbds_max);
		return -EIO;
	}
	printk("<6>nbd: registered device at major %d\n", NBD_MAJOR);
	dbg(NBD_DBG_INIT, "<7>nbd: debugflags=0x%x\n", debugflags);
	for (int i = 0; i < nbds_max; i++) {
		struct nbd_dev *nbd = &nbd_devs[i];
		struct gendisk *disk = nbd->disk;
		nbd->file = nullptr;
		nbd->magic = NBD_DEV_MAGIC;
		INIT_LIST_HEAD(&nbd->queue_head);
		INIT_LIST_HEAD(&nbd->pending_list);
		spin_lock_init(&nbd->queue_lock);
		mutex_init(&nbd->tx_lock, "nbd_dev.tx_lock");
		init_waitqueue_head(&nbd->current_wait);
		init_waitqueue_head(&nbd->pending_wait);
		nbd->blksize = 1024;
		nbd->size_bytes = 0;
		disk->major = NBD_MAJOR;
		disk->first_minor = i << part_shift;
		disk->fops = &nbd_fops;
		disk->private_data = nbd;
		// "nbd%d" without the formatter: sixteen are made at boot.
		memcpy(disk->disk_name, "nbd", 3);
		*put_decimal(disk->disk_name + 3, (u32)i) = 0;
		set_capacity(disk, 0);
		add_disk(disk);
	}
	return 0;
}
module_init(nbd_init);

void nbd_exit(void)
{
	for (int i = 0; i < nbds_max; i++) {
		struct gendisk *disk = nbd_devs[i].disk;
		nbd_devs[i].magic = 0;
		if (disk) {
			del_gendisk(disk);
			blk_cleanup_queue(disk->queue);
			put_disk(disk);
		}
	}
	unregister_blkdev(NBD_MAJOR, "nbd");
	kfree(nbd_devs);
	nbd_devs = nullptr;
	printk("<6>nbd: unregistered device at major %d\n", NBD_MAJOR);
}

}
