// Timer files: each expiry of the timer adds one to a count that a read
// takes. A periodic timer is not restarted by its callback: read, gettime
// and settime move it forward and count the periods it missed, so a very
// short period cannot keep the processor busy in interrupts.
#include <orvane/timerfd.h>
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
#include "fd_wait.h"

#include <orvane/hrtimer.h>

extern "C" {

struct timerfd_state {
	struct hrtimer tmr;
	ktime_t tintv;             // zero for a one-shot timer
	struct waitqueue_head wqh; // its lock guards everything here
	u64 ticks;                 // expirations not yet read
	int expired;
	int clockid;
};

static enum hrtimer_restart timerfd_expire(struct hrtimer *timer)
{
	struct timerfd_state *ctx = container_of(timer, struct timerfd_state, tmr);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	ctx->expired = 1;
	ctx->ticks++;
	waitqueue_wake_locked(&ctx->wqh, TASK_NORMAL);
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return HRTIMER_NORESTART;
}

static ktime_t timer_now(const struct hrtimer *t) { return t->base->get_time(); }

// With the lock held: what is left of the current period, 0 once passed.
static ktime_t timerfd_left(struct timerfd_state *ctx)
{
	ktime_t left = ktime_sub(ctx->tmr.expires, timer_now(&ctx->tmr));
	return left.sec < 0 ? ktime_set(0, 0) : left;
}

static bool has_interval(const struct timerfd_state *ctx) { return ctx->tintv.sec || ctx->tintv.nsec; }

// With the lock held and the timer expired: the missed periods beyond the
// one already counted, and the timer queued again at its next expiry.
static u64 timerfd_catch_up(struct timerfd_state *ctx)
{
	u64 missed = hrtimer_forward(&ctx->tmr, timer_now(&ctx->tmr), ctx->tintv);
	(void)hrtimer_start(&ctx->tmr, ctx->tmr.expires, HRTIMER_MODE_ABS);
	return missed ? missed - 1 : 0;
}

static unsigned int timerfd_poll(struct file *file, struct poll_hook *hook)
{
	auto *ctx = (struct timerfd_state *)file->private_data;
	poll_wait(file, &ctx->wqh, hook);
	unsigned long flags;
	spin_lock_irqsave(&ctx->wqh.lock, flags);
	unsigned int mask = ctx->ticks ? POLLIN : 0;
	spin_unlock_irqrestore(&ctx->wqh.lock, flags);
	return mask;
}

static ssize_t timerfd_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	auto *ctx = (struct timerfd_state *)file->private_data;
	if (count < sizeof(u64))
		return -EINVAL;
	spin_lock_irq(&ctx->wqh.lock);
	int err = fd_wait_unless_ready(&ctx->wqh, &ctx->wqh.lock, file->f_flags & O_NONBLOCK,
				       [ctx] { return ctx->ticks != 0; });
	u64 ticks = 0;
	if (!err) {
		ticks = ctx->ticks;
		if (ctx->expired && has_interval(ctx))
			ticks += timerfd_catch_up(ctx);
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	spin_unlock_irq(&ctx->wqh.lock);
	if (err)
		return err;
	if (copy_to_iobuf(buf, &ticks, sizeof(ticks)))
		return -EFAULT;
	return sizeof(ticks);
}

static int timerfd_release(struct inode *, struct file *file)
{
	auto *ctx = (struct timerfd_state *)file->private_data;
	(void)hrtimer_cancel(&ctx->tmr);
	kfree(ctx);
	return 0;
}

static constinit const struct file_operations timerfd_fops = {
	.read = timerfd_read,
	.poll = timerfd_poll,
	.release = timerfd_release,
};

// The timer file at fd with a reference, or an error pointer.
static struct file *timerfd_fget(int fd)
{
	struct file *file = fget((u32)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &timerfd_fops) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

static void timerfd_setup(struct timerfd_state *ctx, enum hrtimer_mode mode)
{
	hrtimer_init(&ctx->tmr, ctx->clockid, mode);
	ctx->tmr.function = timerfd_expire;
	ctx->tmr.irqsafe = 1;
}

long sys_timerfd_create(int clockid, int flags)
{
	if (flags & ~(TFD_CLOEXEC | TFD_NONBLOCK))
		return -EINVAL;
	if ((u32)clockid != CLOCK_REALTIME && (u32)clockid != CLOCK_MONOTONIC)
		return -EINVAL;
	auto *ctx = (struct timerfd_state *)kzalloc(sizeof(struct timerfd_state), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	ctx->clockid = clockid;
	timerfd_setup(ctx, HRTIMER_MODE_ABS);
	int fd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, flags & (O_CLOEXEC | O_NONBLOCK));
	if (fd < 0)
		kfree(ctx);
	return fd;
}

static void itimerspec_fill(struct itimerspec *t, ktime_t value, ktime_t interval)
{
	t->it_value = {value.sec, value.nsec};
	t->it_interval = {interval.sec, interval.nsec};
}

long sys_timerfd_settime(int fd, int flags, const struct itimerspec __user *utmr,
			     struct itimerspec __user *otmr)
{
	struct itimerspec ktmr;
	if (copy_from_user(&ktmr, utmr, sizeof(ktmr)))
		return -EFAULT;
	if ((flags & ~TFD_TIMER_ABSTIME) || !timespec_valid(&ktmr.it_value) || !timespec_valid(&ktmr.it_interval))
		return -EINVAL;
	struct file *file = timerfd_fget(fd);
	if (IS_ERR(file))
		return PTR_ERR(file);
	auto *ctx = (struct timerfd_state *)file->private_data;
	// A callback already running finishes before the timer is touched.
	for (;;) {
		spin_lock_irq(&ctx->wqh.lock);
		if (hrtimer_try_to_cancel(&ctx->tmr) >= 0)
			break;
		spin_unlock_irq(&ctx->wqh.lock);
		barrier();
	}
	if (ctx->expired && has_interval(ctx))
		(void)hrtimer_forward(&ctx->tmr, timer_now(&ctx->tmr), ctx->tintv);
	struct itimerspec old;
	itimerspec_fill(&old, timerfd_left(ctx), ctx->tintv);

	ktime_t value = ktime_set(ktmr.it_value.tv_sec, ktmr.it_value.tv_nsec);
	enum hrtimer_mode mode = (flags & TFD_TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = ktime_set(ktmr.it_interval.tv_sec, ktmr.it_interval.tv_nsec);
	timerfd_setup(ctx, mode);
	ctx->tmr.expires = ctx->tmr.softexpires = value;
	if (value.sec || value.nsec)
		(void)hrtimer_start(&ctx->tmr, value, mode);
	spin_unlock_irq(&ctx->wqh.lock);
	fput(file);
	if (otmr && copy_to_user(otmr, &old, sizeof(old)))
		return -EFAULT;
	return 0;
}

long sys_timerfd_gettime(int fd, struct itimerspec __user *otmr)
{
	struct file *file = timerfd_fget(fd);
	if (IS_ERR(file))
		return PTR_ERR(file);
	auto *ctx = (struct timerfd_state *)file->private_data;
	struct itimerspec cur;
	spin_lock_irq(&ctx->wqh.lock);
	if (ctx->expired && has_interval(ctx)) {
		ctx->expired = 0;
		ctx->ticks += timerfd_catch_up(ctx);
	}
	itimerspec_fill(&cur, timerfd_left(ctx), ctx->tintv);
	spin_unlock_irq(&ctx->wqh.lock);
	fput(file);
	return copy_to_user(otmr, &cur, sizeof(cur)) ? -EFAULT : 0;
}

}
