// Descriptor control: dup, dup2 and dup3, fcntl, and the asynchronous
// notification of file owners (the fasync lists and SIGIO).
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/filelock.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/pid.h>
#include <orvane/cred.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/spinlock.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/capability.h>
#include <asm/syscall.h>

extern "C" {

long sys_dup(unsigned int fd)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	int nfd = get_unused_fd();
	if (nfd < 0) {
		fput(file);
		return nfd;
	}
	fd_install(nfd, file);
	return nfd;
}

long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags)
{
	if ((flags & ~O_CLOEXEC) || oldfd == newfd)
		return -EINVAL;
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	int err;
	do
		err = fd_table_expand(files, (int)newfd);
	while (err == 1);
	struct fd_table *t = files->table;
	struct file *file = oldfd < t->size ? t->slots[oldfd] : nullptr;
	if (!file) {
		spin_unlock(&files->file_lock);
		return -EBADF;
	}
	if (err < 0) {
		spin_unlock(&files->file_lock);
		return err == -EMFILE ? -EBADF : err;
	}
	struct file *old = t->slots[newfd];
	// A number an open in another thread has reserved but not filled yet.
	if (!old && fd_bit_test(t->open_bits, newfd)) {
		spin_unlock(&files->file_lock);
		return -EBUSY;
	}
	atomic_inc(&file->f_count);
	rcu_assign_pointer(t->slots[newfd], file);
	fd_bit_set(t->open_bits, newfd);
	if (flags & O_CLOEXEC)
		fd_bit_set(t->cloexec_bits, newfd);
	else
		fd_bit_clear(t->cloexec_bits, newfd);
	spin_unlock(&files->file_lock);
	if (old)
		(void)filp_close(old, files);
	return newfd;
}

long sys_dup2(unsigned int oldfd, unsigned int newfd)
{
	if (oldfd == newfd) {
		struct file *file = fget(oldfd);
		if (!file)
			return -EBADF;
		fput(file);
		return newfd;
	}
	return sys_dup3(oldfd, newfd, 0);
}

// --- Owners ---

void f_owner_set(struct file *file, struct pid *pid, int kind, int force)
{
	struct file_owner *o = &file->f_owner;
	u32 flags;
	write_lock_irqsave(&o->lock, flags);
	if (force || !o->owner_pid) {
		put_pid(o->owner_pid);
		o->owner_pid = get_pid(pid);
		o->owner_kind = kind;
		if (pid) {
			const struct cred *c = current->cred;
			o->owner_uid = c->uid;
			o->owner_euid = c->euid;
		}
	}
	write_unlock_irqrestore(&o->lock, flags);
}

int __f_setown(struct file *file, struct pid *pid, int kind, int force)
{
	f_owner_set(file, pid, kind, force);
	return 0;
}
EXPORT_SYMBOL(__f_setown);

int f_setown(struct file *file, unsigned long arg, int force)
{
	s32 who = (s32)arg;
	int kind = PIDTYPE_PID;
	if (who < 0) {
		kind = PIDTYPE_PGID;
		who = -who;
	}
	rcu_read_lock();
	int r = __f_setown(file, find_vpid(who), kind, force);
	rcu_read_unlock();
	return r;
}
EXPORT_SYMBOL(f_setown);

void f_owner_clear(struct file *file)
{
	f_owner_set(file, nullptr, PIDTYPE_PID, 1);
}

s32 fown_get_owner_pid(struct file *file)
{
	struct file_owner *o = &file->f_owner;
	read_lock(&o->lock);
	s32 nr = pid_vnr(o->owner_pid);
	if (o->owner_kind == PIDTYPE_PGID)
		nr = -nr;
	read_unlock(&o->lock);
	return nr;
}

static long fcntl_setown_ex(struct file *file, unsigned long arg)
{
	struct f_owner_ex ex;
	if (copy_from_user(&ex, (const void __user *)arg, sizeof(ex)))
		return -EFAULT;
	int kind;
	switch (ex.type) {
	case F_OWNER_TID:
		kind = OWNER_KIND_THREAD;
		break;
	case F_OWNER_PID:
		kind = PIDTYPE_PID;
		break;
	case F_OWNER_PGRP:
		kind = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	rcu_read_lock();
	struct pid *pid = find_vpid(ex.pid);
	long r = 0;
	if (ex.pid && !pid)
		r = -ESRCH;
	else
		f_owner_set(file, pid, kind, 1);
	rcu_read_unlock();
	return r;
}

static long fcntl_getown_ex(struct file *file, unsigned long arg)
{
	struct file_owner *o = &file->f_owner;
	struct f_owner_ex ex;
	long r = 0;
	read_lock(&o->lock);
	ex.pid = pid_vnr(o->owner_pid);
	switch (o->owner_kind) {
	case OWNER_KIND_THREAD:
		ex.type = F_OWNER_TID;
		break;
	case PIDTYPE_PID:
		ex.type = F_OWNER_PID;
		break;
	case PIDTYPE_PGID:
		ex.type = F_OWNER_PGRP;
		break;
	default:
		WARN_ON(1);
		r = -EINVAL;
		break;
	}
	read_unlock(&o->lock);
	if (!r && copy_to_user((void __user *)arg, &ex, sizeof(ex)))
		r = -EFAULT;
	return r;
}

// --- fcntl ---

void set_close_on_exec(unsigned int fd, int on)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	if (on)
		fd_bit_set(files->table->cloexec_bits, fd);
	else
		fd_bit_clear(files->table->cloexec_bits, fd);
	spin_unlock(&files->file_lock);
}

long fcntl_setfl(unsigned int fd, struct file *file, unsigned long arg)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	u32 flags = (u32)arg;
	if (((flags ^ file->f_flags) & O_APPEND) && (inode->i_flags & INODE_APPEND_ONLY))
		return -EPERM;
	if ((flags & O_NOATIME) && !(file->f_flags & O_NOATIME) && current->cred->fsuid != inode->i_uid &&
	    !capable(CAP_FOWNER))
		return -EPERM;
	if (flags & O_DIRECT) {
		struct address_space *m = file->f_mapping;
		if (!m || !m->a_ops || !m->a_ops->direct_IO)
			return -EINVAL;
	}
	if (file->f_op && file->f_op->check_flags) {
		int err = file->f_op->check_flags((int)flags);
		if (err)
			return err;
	}
	if (((flags ^ file->f_flags) & O_ASYNC) && file->f_op && file->f_op->fasync) {
		int err = file->f_op->fasync((int)fd, file, (flags & O_ASYNC) != 0);
		if (err < 0)
			return err;
	}
	spin_lock(&file->f_lock);
	file->f_flags = (flags & SETFL_MASK) | (file->f_flags & ~SETFL_MASK);
	spin_unlock(&file->f_lock);
	return 0;
}

static long fcntl_dupfd(struct file *file, unsigned long arg, u32 flags)
{
	if (arg >= current->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur)
		return -EINVAL;
	int nfd = alloc_fd((u32)arg, flags);
	if (nfd < 0)
		return nfd;
	fd_install((u32)nfd, get_file(file));
	return nfd;
}

long fcntl_common(unsigned int fd, unsigned int cmd, unsigned long arg, struct file *file)
{
	struct files_struct *files = current->files;
	long r;
	switch (cmd) {
	case F_DUPFD:
		return fcntl_dupfd(file, arg, 0);
	case F_DUPFD_CLOEXEC:
		return fcntl_dupfd(file, arg, O_CLOEXEC);
	case F_GETFD:
		rcu_read_lock();
		r = fd_bit_test(rcu_dereference(files->table)->cloexec_bits, fd) ? FD_CLOEXEC : 0;
		rcu_read_unlock();
		return r;
	case F_SETFD:
		set_close_on_exec(fd, arg & FD_CLOEXEC);
		return 0;
	case F_GETFL:
		return file->f_flags;
	case F_SETFL:
		return fcntl_setfl(fd, file, arg);
	case F_GETLK:
		return fcntl_getlk_cmd(file, (struct flock __user *)arg);
	case F_SETLK:
	case F_SETLKW:
		return fcntl_setlk_cmd(fd, file, cmd, (struct flock __user *)arg);
	case F_SETOWN:
		return f_setown(file, arg, 1);
	case F_GETOWN:
		// A process group comes back negative: not an error number.
		syscall_return_never_error();
		return fown_get_owner_pid(file);
	case F_SETOWN_EX:
		return fcntl_setown_ex(file, arg);
	case F_GETOWN_EX:
		return fcntl_getown_ex(file, arg);
	case F_SETSIG:
		if (arg > _NSIG)
			return -EINVAL;
		__atomic_store_n(&file->f_owner.owner_signal, (s32)arg, __ATOMIC_RELAXED);
		return 0;
	case F_GETSIG:
		return __atomic_load_n(&file->f_owner.owner_signal, __ATOMIC_RELAXED);
	case F_SETLEASE:
		return lease_set_cmd(fd, file, (long)arg);
	case F_GETLEASE:
		return lease_query(file);
	default:
		return -EINVAL;
	}
}

long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	long r = fcntl_common(fd, cmd, arg, file);
	fput(file);
	return r;
}

long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	long r;
	switch (cmd) {
	case F_GETLK64:
		r = fcntl_getlk64_cmd(file, (struct flock64 __user *)arg);
		break;
	case F_SETLK64:
	case F_SETLKW64:
		r = fcntl_setlk64_cmd(fd, file, cmd, (struct flock64 __user *)arg);
		break;
	default:
		r = fcntl_common(fd, cmd, arg, file);
		break;
	}
	fput(file);
	return r;
}

// --- Signalling owners ---

// The band reported with each poll reason.
static const s32 poll_band[] = {
	0x41,  // POLL_IN
	0x304, // POLL_OUT
	0x441, // POLL_MSG
	0x8,   // POLL_ERR
	0x82,  // POLL_PRI
	0x18,  // POLL_HUP
};

// Whoever set the owner may signal the task: root, or a real or
// effective uid matching the task's real or saved uid.
static bool sigio_allowed(struct task_struct *p, const struct file_owner *o)
{
	const struct cred *c = p->real_cred;
	return o->owner_euid == 0 || o->owner_euid == c->suid || o->owner_euid == c->uid ||
	       o->owner_uid == c->suid || o->owner_uid == c->uid;
}

struct owner_send {
	struct file_owner *owner;
	int fd;
	int reason; // 0: SIGURG
};

static void owner_send_one(struct task_struct *p, const struct owner_send *s, int group)
{
	struct file_owner *o = s->owner;
	if (!sigio_allowed(p, o))
		return;
	if (!s->reason) {
		(void)signal_send_locked_task(SIGURG, SIG_INFO_PRIVATE, p, group);
		return;
	}
	// One read, so a concurrent F_SETSIG cannot mix two values in one send.
	int signum = __atomic_load_n(&o->owner_signal, __ATOMIC_RELAXED);
	if (signum) {
		BUG_ON((s->reason & 0xffff0000) != SI_CLASS_POLL);
		struct siginfo si = {};
		si.si_signo = signum;
		si.si_errno = 0;
		si.si_code = s->reason;
		unsigned int i = (unsigned int)(s->reason - KSI_POLL_IN);
		si.fields.poll.band = i < sizeof(poll_band) / sizeof(poll_band[0]) ? poll_band[i] : -1;
		si.fields.poll.fd = s->fd;
		if (!signal_send_locked_task(signum, &si, p, group))
			return;
	}
	(void)signal_send_locked_task(SIGIO, SIG_INFO_PRIVATE, p, group);
}

// Sends to each task the owner names: one task for a process or a
// thread, every member for a process group or a session. Whether an
// owner was recorded.
static bool owner_send_all(const struct owner_send *s)
{
	struct file_owner *o = s->owner;
	bool present = false;
	read_lock(&o->lock);
	int kind = o->owner_kind;
	int group = 1;
	if (kind == OWNER_KIND_THREAD) {
		group = 0;
		kind = PIDTYPE_PID;
	}
	struct pid *pid = o->owner_pid;
	if (pid) {
		present = true;
		read_lock(&tasklist_lock);
		if (kind == PIDTYPE_PID) {
			struct task_struct *p = pid_task(pid, PIDTYPE_PID);
			if (p)
				owner_send_one(p, s, group);
		} else {
			for (struct hlist_node *n = pid->tasks[kind].first; n; n = n->next) {
				struct pid_link *l = container_of(n, struct pid_link, node) - kind;
				owner_send_one(container_of(l, struct task_struct, pid_links[0]), s, group);
			}
		}
		read_unlock(&tasklist_lock);
	}
	read_unlock(&o->lock);
	return present;
}

void fown_send_sigio(struct file_owner *owner, int fd, int reason)
{
	const struct owner_send s = {owner, fd, reason};
	(void)owner_send_all(&s);
}

int fown_send_sigurg(struct file_owner *owner)
{
	const struct owner_send s = {owner, 0, 0};
	return owner_send_all(&s);
}
EXPORT_SYMBOL(fown_send_sigurg);

// --- Notification lists ---

DEFINE_RWLOCK(fasync_list_lock);
static struct kmem_cache *fasync_cache;

int fasync_cache_init(void)
{
	if (!fasync_cache)
		fasync_cache = kmem_cache_create("fasync_cache", sizeof(struct fasync_struct), 0, SLAB_PANIC, nullptr);
	return 0;
}
module_init(fasync_cache_init);

int fasync_helper(int fd, struct file *file, int on, struct fasync_struct **list)
{
	struct fasync_struct *fresh = nullptr;
	if (on) {
		fresh = (struct fasync_struct *)kmem_cache_alloc(fasync_cache, GFP_KERNEL);
		if (!fresh)
			return -ENOMEM;
	}
	int r = 0;
	spin_lock(&file->f_lock);
	write_lock_irq(&fasync_list_lock);
	struct fasync_struct **pp = list;
	for (; *pp; pp = &(*pp)->next)
		if ((*pp)->notified_file == file)
			break;
	struct fasync_struct *found = *pp;
	if (on && found) {
		found->fd = fd;
	} else if (on) {
		fresh->magic = FASYNC_MAGIC;
		fresh->fd = fd;
		fresh->notified_file = file;
		fresh->next = *list;
		*list = fresh;
		fresh = nullptr;
		file->f_flags |= O_ASYNC;
		r = 1;
	} else if (found) {
		*pp = found->next;
		file->f_flags &= ~O_ASYNC;
		r = 1;
	}
	write_unlock_irq(&fasync_list_lock);
	spin_unlock(&file->f_lock);
	if (fresh)
		kmem_cache_free(fasync_cache, fresh);
	if (!on && found)
		kmem_cache_free(fasync_cache, found);
	return r;
}
EXPORT_SYMBOL(fasync_helper);

void __kill_fasync(struct fasync_struct *first, int sig, int reason)
{
	for (struct fasync_struct *fa = first; fa; fa = fa->next) {
		if (fa->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			return;
		}
		struct file_owner *o = &fa->notified_file->f_owner;
		// SIGURG goes only to owners that chose a signal of their own.
		if (sig == SIGURG && __atomic_load_n(&o->owner_signal, __ATOMIC_RELAXED) == 0)
			continue;
		fown_send_sigio(o, fa->fd, reason);
	}
}
EXPORT_SYMBOL(__kill_fasync);

void kill_fasync(struct fasync_struct **list, int sig, int reason)
{
	if (!*list)
		return;
	read_lock(&fasync_list_lock);
	__kill_fasync(*list, sig, reason);
	read_unlock(&fasync_list_lock);
}
EXPORT_SYMBOL(kill_fasync);

}
