// Event counters: a read takes the whole counter (or one, as a semaphore)
// and waits while it is zero; a write adds and waits while the sum would
// reach all ones. Kernel users add through eventfd_signal, which never
// waits and may take the counter to all ones, reported as an error.
#include <orvane/eventfd.h>
#include <orvane/anon_inodes.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "fd_wait.h"

extern "C" {

// Keeps one 64-bit count per reference-counted context, with the lock of the context's wait queue
// guarding the count as well, so testing the count and going to sleep on the queue are one step.
// The file made by sys_eventfd2 holds the first reference; kernel users take more through
// eventfd_ctx_fileget and eventfd_ctx_fdget and drop them with eventfd_ctx_put. Readers, writers,
// pollers and eventfd_signal meet on that one queue, and a change of the count wakes its sleepers
// with the poll bit that tells what became possible.
static void eventfd_free(struct kref *kref)
{
	kfree(container_of(kref, struct eventfd_ctx, kref));
}

struct eventfd_ctx *eventfd_ctx_get(struct eventfd_ctx *ctx)
{
	kref_get(&ctx->kref);
	return ctx;
}
EXPORT_SYMBOL(eventfd_ctx_get);

void eventfd_ctx_put(struct eventfd_ctx *ctx) { kref_put(&ctx->kref, eventfd_free); }
EXPORT_SYMBOL(eventfd_ctx_put);

int eventfd_signal(struct eventfd_ctx *ctx, int n)
{
	if (n < 0)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	// Clamps instead of wrapping: with 3 left to all ones and n = 5, n becomes 3, the count
	// becomes all ones, and the caller sees 3 returned for its 5.
	if (ULLONG_MAX - ctx->count < (u64)n)
		n = (int)(ULLONG_MAX - ctx->count);
	ctx->count += (u64)n;
	if (waitqueue_active(&ctx->wqh))
		waitqueue_wake_locked_key(&ctx->wqh, TASK_INTERRUPTIBLE, (void *)(unsigned long)POLLIN);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return n;
}
EXPORT_SYMBOL(eventfd_signal);

static int eventfd_release(struct inode *, struct file *file)
{
	auto *ctx = (struct eventfd_ctx *)file->private_data;
	// Pollers hooked on the queue learn of the hang-up before the file's reference goes; the
	// context itself lives on while kernel users hold theirs.
	__wake_up(&ctx->wqh, TASK_NORMAL, 0, (void *)(unsigned long)POLLHUP);
	eventfd_ctx_put(ctx);
	return 0;
}

static unsigned int eventfd_poll(struct file *file, struct poll_hook *hook)
{
	auto *ctx = (struct eventfd_ctx *)file->private_data;
	poll_wait(file, &ctx->wqh, hook);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	u64 count = ctx->count;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	unsigned int mask = 0;
	if (count > 0)
		mask |= POLLIN;
	if (count == ULLONG_MAX)
		mask |= POLLERR;
	// True when a write of 1 would not wait: at ULLONG_MAX - 2 one more fits, at ULLONG_MAX - 1 it
	// would reach all ones.
	if (ULLONG_MAX - 1 > count)
		mask |= POLLOUT;
	return mask;
}

static ssize_t eventfd_read(struct file *file, io_buf buf, size_t size, loff_t *)
{
	auto *ctx = (struct eventfd_ctx *)file->private_data;
	if (size < sizeof(u64))
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	int err = fd_wait_unless_ready(&ctx->wqh, &ctx->wqh.lock, file->f_flags & O_NONBLOCK,
				       [ctx] { return ctx->count > 0; });
	u64 value = 0;
	if (!err) {
		value = (ctx->flags & EFD_SEMAPHORE) ? 1 : ctx->count;
		ctx->count -= value;
		if (waitqueue_active(&ctx->wqh))
			waitqueue_wake_locked_key(&ctx->wqh, TASK_INTERRUPTIBLE, (void *)(unsigned long)POLLOUT);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (err)
		return err;
	// Copied only after the unlock, since a user copy may fault and sleep, which a spinlock holder
	// must not do.
	if (copy_to_iobuf(buf, &value, sizeof(value)))
		return -EFAULT;
	return sizeof(value);
}

static ssize_t eventfd_write(struct file *file, const_io_buf buf, size_t size, loff_t *)
{
	auto *ctx = (struct eventfd_ctx *)file->private_data;
	u64 value;
	if (size < sizeof(value))
		return -EINVAL;
	if (copy_from_iobuf(&value, buf, sizeof(value)))
		return -EFAULT;
	// All ones could never pass the room test below, even with a zero count, so it is refused
	// rather than left waiting forever.
	if (value == ULLONG_MAX)
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	int err = fd_wait_unless_ready(&ctx->wqh, &ctx->wqh.lock, file->f_flags & O_NONBLOCK,
				       [ctx, value] { return ULLONG_MAX - ctx->count > value; });
	if (!err) {
		ctx->count += value;
		if (waitqueue_active(&ctx->wqh))
			waitqueue_wake_locked_key(&ctx->wqh, TASK_INTERRUPTIBLE, (void *)(unsigned long)POLLIN);
	}
	spin_unlock_irq(&ctx->wqh.lock);
	return err ? err : (ssize_t)sizeof(value);
}

static constinit const struct file_operations eventfd_fops = {
	.read = eventfd_read,
	.write = eventfd_write,
	.poll = eventfd_poll,
	.release = eventfd_release,
};

struct file *eventfd_fget(int fd)
{
	struct file *file = fget((u32)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &eventfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}
EXPORT_SYMBOL(eventfd_fget);

struct eventfd_ctx *eventfd_ctx_fileget(struct file *file)
{
	if (file->f_op != &eventfd_fops)
		return (struct eventfd_ctx *)ERR_PTR(-EINVAL);
	return eventfd_ctx_get((struct eventfd_ctx *)file->private_data);
}
EXPORT_SYMBOL(eventfd_ctx_fileget);

struct eventfd_ctx *eventfd_ctx_fdget(int fd)
{
	struct file *file = eventfd_fget(fd);
	if (IS_ERR(file))
		return (struct eventfd_ctx *)file;
	// Taken before fput, which may drop the file's last reference and with it the context's.
	struct eventfd_ctx *ctx = eventfd_ctx_get((struct eventfd_ctx *)file->private_data);
	fput(file);
	return ctx;
}
EXPORT_SYMBOL(eventfd_ctx_fdget);

long sys_eventfd2(u32 count, int flags)
{
	int fd = alloc_fd(0, (u32)flags & O_CLOEXEC);
	if (fd < 0)
		return fd;
	int err = -EINVAL;
	struct eventfd_ctx *ctx = nullptr;
	struct file *file;
	if (flags & ~(EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
		goto fail;
	err = -ENOMEM;
	ctx = (struct eventfd_ctx *)kmalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		goto fail;
	kref_init(&ctx->kref);
	init_waitqueue_head(&ctx->wqh);
	ctx->count = count;
	ctx->flags = (u32)flags;
	file = anon_inode_getfile("[eventfd]", &eventfd_fops, ctx, flags & O_NONBLOCK);
	if (IS_ERR(file)) {
		err = (int)PTR_ERR(file);
		goto fail;
	}
	// Comes last because other threads can use the descriptor from here on; every failure is
	// behind.
	fd_install((u32)fd, file);
	return fd;
fail:
	// ctx is null or has no file yet, so a plain kfree does instead of the reference count.
	kfree(ctx);
	put_unused_fd((u32)fd);
	return err;
}

long sys_eventfd(u32 count) { return sys_eventfd2(count, 0); }

}
