// Signal files: a read takes pending signals of the reading task (not of
// the file's creator) that the file's mask names, and returns one record
// per signal. Only the first record of a read may wait.
#include <orvane/signalfd.h>
#include <orvane/anon_inodes.h>
#include <orvane/signal.h>
#include <orvane/sched_signal.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "fd_wait.h"

extern "C" {

// Turns pending signals into fixed-size records read through a descriptor. sys_signalfd4 makes the
// file or changes its mask, which is kept inverted: a set bit is a signal to leave alone, the form
// that signalfd_dequeue and signalfd_poll pass on. The calling task's siglock covers the pending
// queues and the mask. signalfd_read pairs each dequeue with signalfd_copyinfo, and the state
// lives until signalfd_release.
int signalfd_copyinfo(io_buf uinfo, const struct siginfo *info)
{
	struct signalfd_siginfo r;
	// Fields that the signal's class does not set, and any padding, must reach user space as zeros
	// and not as old stack bytes.
	memset(&r, 0, sizeof(r));
	r.ssi_signo = (u32)info->si_signo;
	r.ssi_errno = info->si_errno;
	r.ssi_code = (s16)info->si_code;
	// The s16 cut above keeps just the low 16 bits of si_code, so the class is taken from the full
	// value.
	switch ((u32)info->si_code & SI_CLASS_MASK) {
	case SI_CLASS_KILL:
		r.ssi_pid = (u32)info->fields.kill.pid;
		r.ssi_uid = info->fields.kill.uid;
		break;
	case SI_CLASS_TIMER:
		r.ssi_tid = (u32)info->fields.timer.tid;
		r.ssi_overrun = (u32)info->fields.timer.overrun;
		r.ssi_ptr = (u64)(s64)info->fields.timer.value;
		r.ssi_int = info->fields.timer.value;
		break;
	case SI_CLASS_POLL:
		r.ssi_band = (u32)info->fields.poll.band;
		r.ssi_fd = info->fields.poll.fd;
		break;
	case SI_CLASS_FAULT:
		// Sign-extended: a fault at 0x80000000 is reported as 0xffffffff80000000.
		r.ssi_addr = (u64)(s64)(s32)info->fields.fault.addr;
		break;
	case SI_CLASS_CHLD:
		r.ssi_pid = (u32)info->fields.child.pid;
		r.ssi_uid = info->fields.child.uid;
		r.ssi_status = info->fields.child.status;
		r.ssi_utime = (u64)(s64)info->fields.child.utime;
		r.ssi_stime = (u64)(s64)info->fields.child.stime;
		break;
	default: // real-time and message queues, and codes made by user space
		r.ssi_pid = (u32)info->fields.rt.pid;
		r.ssi_uid = info->fields.rt.uid;
		r.ssi_ptr = (u64)(s64)info->fields.rt.value;
		r.ssi_int = info->fields.rt.value;
		break;
	}
	return copy_to_iobuf(uinfo, &r, sizeof(r)) ? -EFAULT : 0;
}

static unsigned int signalfd_poll(struct file *file, struct poll_hook *hook)
{
	auto *ctx = (struct signalfd_state *)file->private_data;
	struct task_struct *me = current;
	// Queue first, test second: a signal that arrives in between then still wakes the poller.
	poll_wait(file, &me->handlers->signalfd_wqh, hook);
	spin_lock_irq(&me->handlers->siglock);
	bool ready = sigpending_first_unblocked(&me->private_pending, &ctx->sigmask) ||
		     sigpending_first_unblocked(&me->group_signals->group_pending, &ctx->sigmask);
	spin_unlock_irq(&me->handlers->siglock);
	return ready ? POLLIN : 0;
}

// One signal for the caller: its number, -EAGAIN or -ERESTARTSYS.
static int signalfd_dequeue(struct signalfd_state *ctx, struct siginfo *info, bool nonblock)
{
	struct task_struct *me = current;
	struct sighand_cache *sh = me->handlers;
	spin_lock_irq(&sh->siglock);
	int sig = 0;
	int err = fd_wait_unless_ready(&sh->signalfd_wqh, &sh->siglock, nonblock, [&] {
		// The test itself takes the signal off the queue and fills info, so a true result must end
		// the wait.
		sig = dequeue_signal(me, &ctx->sigmask, info);
		return sig != 0;
	});
	spin_unlock_irq(&sh->siglock);
	return err ? err : sig;
}

static ssize_t signalfd_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	auto *ctx = (struct signalfd_state *)file->private_data;
	size_t n = count / sizeof(struct signalfd_siginfo);
	if (!n)
		return -EINVAL;
	bool nonblock = file->f_flags & O_NONBLOCK;
	ssize_t done = 0;
	// With room for three records and two signals pending, the third try gets -EAGAIN and the read
	// returns the bytes of two.
	for (size_t i = 0; i < n; i++, nonblock = true) {
		struct siginfo info;
		int ret = signalfd_dequeue(ctx, &info, nonblock);
		if (ret > 0)
			ret = signalfd_copyinfo(buf + i * sizeof(struct signalfd_siginfo), &info);
		if (ret < 0)
			return done ? done : ret;
		done += sizeof(struct signalfd_siginfo);
	}
	return done;
}

static int signalfd_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

static constinit const struct file_operations signalfd_fops = {
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
};

long sys_signalfd4(int ufd, const struct sigset_words __user *user_mask, u32 sizemask, int flags)
{
	struct sigset_words mask;
	if ((flags & ~(SFD_CLOEXEC | SFD_NONBLOCK)) || sizemask != sizeof(mask) ||
	    copy_from_user(&mask, user_mask, sizeof(mask)))
		return -EINVAL;
	// Cleared before the inversion, so the stored mask has both bits set and neither signal is
	// taken here. A mask of 0x2 is stored as 0xfffffffd.
	mask.sig[0] &= ~((1u << (SIGKILL - 1)) | (1u << (SIGSTOP - 1)));
	mask.sig[0] = ~mask.sig[0];
	mask.sig[1] = ~mask.sig[1];
	if (ufd == -1) {
		auto *ctx = (struct signalfd_state *)kmalloc(sizeof(struct signalfd_state), GFP_KERNEL);
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = mask;
		int fd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx, flags & (O_CLOEXEC | O_NONBLOCK));
		// With no file made, signalfd_release will not run for ctx, so it is freed here.
		if (fd < 0)
			kfree(ctx);
		return fd;
	}
	struct file *file = fget((u32)ufd);
	if (!file)
		return -EBADF;
	// private_data is a signalfd_state only behind these operations.
	if (file->f_op != &signalfd_fops) {
		fput(file);
		return -EINVAL;
	}
	auto *ctx = (struct signalfd_state *)file->private_data;
	struct sighand_cache *sh = current->handlers;
	// Readers that share this handler table never see one mask word new and the other old.
	spin_lock_irq(&sh->siglock);
	ctx->sigmask = mask;
	spin_unlock_irq(&sh->siglock);
	// Sleepers tested against the old mask; a signal already pending may match the new one.
	wake_up(&sh->signalfd_wqh);
	fput(file);
	return ufd;
}

long sys_signalfd(int ufd, const struct sigset_words __user *user_mask, u32 sizemask)
{
	return sys_signalfd4(ufd, user_mask, sizemask, 0);
}

}
