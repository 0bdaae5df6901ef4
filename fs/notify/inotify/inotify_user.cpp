// inotify descriptors: the system calls that make an instance and add or
// remove its watches, reading the queued events as records, poll, the
// bytes-available ioctl, and the per-user limits under fs/inotify.
#include "inotify_internal.h"
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/ioctl.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/dcache.h>
#include <orvane/libfs.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/poll.h>
#include <orvane/sysctl.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" {

// The instance and watch limits are read on each call that would exceed them. The queue limit is
// copied into an instance when it is made, so a later change reaches only instances made after it.
int inotify_max_user_instances = 256;
int inotify_max_user_watches = 8192;
int inotify_max_queued_events = 16384;

// Supplies the mount, root dentry and mapping for each instance's file. It also tells
// inotify_user_setup that setup has already run.
static struct vfsmount *inotify_mnt;
// Instances count down from here, clear of any other backend's numbers.
static atomic_t inotify_grp_num = ATOMIC_INIT(0);

// Size of the padded name that follows a record: the name plus its terminator, rounded up to 16. A
// 5-byte name takes 16 and a 15-byte one still 16, but a 16-byte one needs 17 and so takes 32. An
// event without a name takes 0.
static u32 record_len(const struct fsnotify_event *event)
{
	return event->name_len ? (u32)((event->name_len + 1 + 15) & ~15u) : 0;
}

// The first event when it fits in count bytes; NULL on an empty queue.
static struct fsnotify_event *get_one_event(struct notify_group *group, size_t count)
{
	// The caller must hold notification_mutex: the queue helpers BUG without it, and the peek and
	// the take below must see the same first event.
	if (fsnotify_queue_empty(group))
		return nullptr;
	struct fsnotify_event *event = fsnotify_queue_peek(group);
	// An event that doesn't fit stays queued, so a later read with a larger buffer can still get
	// it.
	if (sizeof(struct inotify_event_user) + record_len(event) > count)
		return (struct fsnotify_event *)ERR_PTR(-EINVAL);
	// The queue's reference to the event passes to the caller, who must release it.
	return fsnotify_queue_take(group);
}

// Writes one record and its padded name, and returns the bytes written. The event has already left
// the queue, and a failed copy doesn't put it back. The caller still holds its reference and drops
// it on either result.
static ssize_t copy_event_to_buf(struct notify_group *group, struct fsnotify_event *event, io_buf buf)
{
	// Other groups may have their own private data on the same event, so the list is searched and
	// changed under the event's lock.
	spin_lock(&event->lock);
	struct fsnotify_event_priv *p = fsnotify_take_event_priv(group, event);
	spin_unlock(&event->lock);
	struct inotify_event_user rec;
	// An event without private data for this group keeps -1. The overflow event is such a case, as
	// it is queued with no private data.
	rec.wd = -1;
	if (p) {
		auto *priv = container_of(p, struct inotify_event_private_data, fsnotify_event_priv_data);
		rec.wd = priv->wd;
		// Unlinked above, so this function owns it. Freeing it before the copies means that no
		// error return has to.
		kmem_cache_free(inotify_event_priv_cachep, priv);
	}
	rec.mask = event->mask & INOTIFY_RECORD_MASK;
	rec.cookie = event->cookie;
	rec.len = record_len(event);
	if (copy_to_iobuf(buf, &rec, sizeof(rec)))
		return -EFAULT;
	buf += sizeof(rec);
	if (rec.len) {
		// Copies the name without its terminator and clears the rest, which supplies the
		// terminator and the padding. A 5-byte name with rec.len 16 is followed by 11 zero bytes.
		if (copy_to_iobuf(buf, event->file_name, event->name_len) ||
		    clear_iobuf(buf + event->name_len, rec.len - event->name_len))
			return -EFAULT;
	}
	return (ssize_t)(sizeof(rec) + rec.len);
}

// Fills the buffer with as many whole records as fit, and sleeps only while nothing has been
// copied. Each pass takes one event under the mutex and copies it after the mutex is dropped, so a
// fault on the user buffer doesn't hold up those who queue events.
static ssize_t inotify_read(struct file *file, io_buf buf, size_t count, loff_t *)
{
	auto *group = (struct notify_group *)file->private_data;
	io_buf start = buf;
	ssize_t ret = 0;
	for (;;) {
		DEFINE_WAIT(wait);
		// Joining the wait queue before looking at the event queue closes a gap: an event queued
		// after the check wakes this task, and schedule() then returns instead of sleeping through
		// it.
		prepare_to_wait(&group->notification_waitq, &wait, TASK_INTERRUPTIBLE);
		mutex_lock(&group->notification_mutex);
		struct fsnotify_event *event = get_one_event(group, count);
		mutex_unlock(&group->notification_mutex);
		if (event) {
			finish_wait(&group->notification_waitq, &wait);
			// The next event is larger than the room left. This is an error to the reader only if
			// it is the first one; otherwise the byte count replaces it below.
			if (IS_ERR(event)) {
				ret = PTR_ERR(event);
				break;
			}
			ret = copy_event_to_buf(group, event, buf);
			// Drops the reference taken over from the queue, before the result is tested, so that
			// a failed copy releases it too.
			fsnotify_event_release(event);
			if (ret < 0)
				break;
			buf += (size_t)ret;
			// The next pass must measure its event against the space that is left, not the whole
			// buffer.
			count -= (size_t)ret;
			continue;
		}
		// The queue is empty. A non-blocking file or a pending signal ends the read with an error,
		// and a read that already has records ends with those. Only an empty-handed blocking read
		// sleeps.
		bool stop = true;
		if (file->f_flags & O_NONBLOCK)
			ret = -EAGAIN;
		else if (signal_pending(current))
			ret = -EINTR;
		else if (start == buf)
			stop = false;
		if (!stop)
			schedule();
		finish_wait(&group->notification_waitq, &wait);
		if (stop)
			break;
	}
	// Records already copied win over -EAGAIN, -EINTR and -EINVAL, since those events are gone
	// from the queue and the reader must learn of them. Only -EFAULT is reported even after some
	// records were copied.
	if (start != buf && ret != -EFAULT)
		ret = buf - start;
	return ret;
}

static unsigned int inotify_poll(struct file *file, struct poll_hook *hook)
{
	auto *group = (struct notify_group *)file->private_data;
	// Registers on the wait queue before testing the list, so an event queued just after the test
	// still wakes the poller.
	poll_wait(file, &group->notification_waitq, hook);
	mutex_lock(&group->notification_mutex);
	unsigned int mask = fsnotify_queue_empty(group) ? 0 : POLLIN | POLLRDNORM;
	mutex_unlock(&group->notification_mutex);
	return mask;
}

static long inotify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *group = (struct notify_group *)file->private_data;
	if (cmd != FIONREAD)
		return -ENOTTY;
	// Adds up header and padded name for each queued event, using the same record_len as the read.
	// The sum is therefore what a large enough read would return if the queue didn't change.
	u32 send = 0;
	mutex_lock(&group->notification_mutex);
	struct fsnotify_event_holder *holder;
	list_for_each_entry(holder, &group->notification_list, event_list)
		send += (u32)sizeof(struct inotify_event_user) + record_len(holder->event);
	mutex_unlock(&group->notification_mutex);
	return put_user((int)send, (int __user *)arg);
}

static int inotify_fasync(int fd, struct file *file, int on)
{
	auto *group = (struct notify_group *)file->private_data;
	// fasync_helper may return a positive value on success, which becomes 0 here. Any failure is
	// reported as -EIO.
	return fasync_helper(fd, file, on, &group->inotify_data.async_queue) >= 0 ? 0 : -EIO;
}

static int inotify_release(struct inode *, struct file *file)
{
	auto *group = (struct notify_group *)file->private_data;
	struct user_struct *user = group->inotify_data.user;
	// The watches go first, while the group and its user are still held. The group's reference is
	// dropped last, and the group must not be touched after that.
	fsnotify_marks_clear_group(group);
	atomic_dec(&user->inotify_instances);
	fsnotify_group_release(group);
	return 0;
}

static constinit const struct file_operations inotify_fops = {
	.read = inotify_read,
	.poll = inotify_poll,
	.unlocked_ioctl = inotify_ioctl,
	.compat_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = inotify_fasync,
};

// ---- watches ----

static void inotify_free_mark(struct notify_mark *mark)
{
	// Given to fsnotify_mark_setup as the mark's free callback. The mark is embedded in the entry,
	// so the slab object to free is the entry around it.
	kmem_cache_free(inotify_inode_mark_cachep, container_of(mark, struct inotify_inode_mark_entry, fsn_entry));
}

// Changes the mask of a watch this instance already has on the inode and returns its descriptor,
// or -ENOENT when there is none, which sends sys_inotify_add_watch on to create_watch.
static int update_existing_watch(struct notify_group *group, struct inode *inode, u32 arg)
{
	// Only event bits and the one-shot bit are taken from the caller. The bits added here are set
	// on each watch whatever was asked for.
	u32 mask = (arg & (INOTIFY_WATCH_EVENTS | FSN_ONESHOT)) | FSN_IGNORED | FSN_UNMOUNT | FSN_EVENT_ON_CHILD;
	spin_lock(&inode->i_lock);
	struct notify_mark *mark = fsnotify_mark_lookup(group, inode);
	spin_unlock(&inode->i_lock);
	if (!mark)
		return -ENOENT;
	spin_lock(&mark->lock);
	u32 old = mark->mask;
	// IN_MASK_ADD widens the old mask; without it the new mask replaces the old. Both values are
	// recorded under the mark's lock, so the comparison below uses a matching pair.
	if (arg & IN_MASK_ADD)
		mark->mask |= mask;
	else
		mark->mask = mask;
	u32 now = mark->mask;
	spin_unlock(&mark->lock);
	if (old != now) {
		// The inode and group masks combine those of their marks. A dropped bit may have had no
		// other user, and a new bit may not be covered yet; either calls for an update. Going from
		// 0x6 to 0xA drops 0x4 and adds 0x8.
		u32 dropped = old & ~now;
		if (dropped || (now & ~inode->i_fsnotify_mask))
			fsnotify_inode_mask_update(inode);
		if (dropped || (now & ~group->mask))
			fsnotify_group_mask_update(group);
	}
	// The reference from the lookup keeps the entry alive for this read, so it is released only
	// afterwards.
	int wd = container_of(mark, struct inotify_inode_mark_entry, fsn_entry)->wd;
	fsnotify_mark_release(mark);
	return wd;
}

// Makes a watch, enters it in the descriptor table and then attaches it to the inode. The
// reference from the setup belongs to this function and is dropped at out on success and failure
// alike; the table holds one of its own.
static int create_watch(struct notify_group *group, struct inode *inode, u32 arg)
{
	struct inotify_data *data = &group->inotify_data;
	u32 mask = (arg & (INOTIFY_WATCH_EVENTS | FSN_ONESHOT)) | FSN_IGNORED | FSN_UNMOUNT | FSN_EVENT_ON_CHILD;
	auto *entry = (struct inotify_inode_mark_entry *)kmem_cache_alloc(inotify_inode_mark_cachep, GFP_KERNEL);
	if (!entry)
		return -ENOMEM;
	struct notify_mark *mark = &entry->fsn_entry;
	fsnotify_mark_setup(mark, inotify_free_mark);
	mark->mask = mask;
	entry->wd = -1;

	int ret;
	if (atomic_read(&data->user->inotify_watches) >= inotify_max_user_watches) {
		ret = -ENOSPC;
		goto out;
	}
	for (;;) {
		// The table's memory is allocated here because GFP_KERNEL may sleep, which isn't allowed
		// under idr_lock. Another thread can use it up before the insertion, which then gives
		// -EAGAIN and another round.
		if (!idr_pre_get(&data->wd_table, GFP_KERNEL)) {
			ret = -ENOMEM;
			goto out;
		}
		// Taken before the insertion: once the entry is in the table, a removal on another thread
		// can find it and drop this reference.
		fsnotify_mark_hold(mark); // the table's
		int wd;
		spin_lock(&data->idr_lock);
		// Searching from last_wd + 1 keeps a number just freed from being handed out at once. The
		// first watch gets 1, and if watch 3 was the latest and is removed, the next search starts
		// at 4.
		ret = idr_get_new_above(&data->wd_table, entry, data->last_wd + 1, &wd);
		if (!ret)
			entry->wd = wd;
		spin_unlock(&data->idr_lock);
		if (!ret)
			break;
		fsnotify_mark_release(mark);
		if (ret != -EAGAIN)
			goto out;
	}
	// Attached only after wd is set, so an event that finds the mark finds a valid descriptor in
	// it. If attaching fails, the table entry and its reference are taken back; -EEXIST makes the
	// caller look for the existing watch again.
	ret = fsnotify_mark_attach(mark, group, inode);
	if (ret) {
		inotify_idr_remove(group, entry);
		goto out;
	}
	// Moves on only after a successful attach, so a failed attempt doesn't use up a number.
	data->last_wd = entry->wd;
	atomic_inc(&data->user->inotify_watches);
	ret = entry->wd;
	if (mask & ~group->mask)
		fsnotify_group_mask_update(group);
out:
	fsnotify_mark_release(mark);
	return ret;
}

static struct notify_group *inotify_group_of(struct file *file)
{
	// private_data is a group only in files with these operations. For other files the callers get
	// nullptr and answer -EINVAL.
	return file->f_op == &inotify_fops ? (struct notify_group *)file->private_data : nullptr;
}

long sys_inotify_add_watch(int fd, const char __user *pathname, u32 mask)
{
	struct file *file = fget((u32)fd);
	if (!file)
		return -EBADF;
	struct notify_group *group = inotify_group_of(file);
	long ret = -EINVAL;
	if (group) {
		unsigned int flags = 0;
		if (!(mask & IN_DONT_FOLLOW))
			flags |= WALK_FOLLOW;
		if (mask & IN_ONLYDIR)
			flags |= WALK_DIRECTORY;
		struct path path;
		ret = user_path_at(AT_FDCWD, pathname, flags, &path);
		if (!ret) {
			// The path is held until the loop is done, which keeps the inode in place while its
			// marks are looked up and attached.
			struct inode *inode = path.dentry->d_inode;
			ret = inode_permission(inode, ACCESS_READ);
			// A watch made by another thread meanwhile is found on the next pass.
			while (!ret) {
				ret = update_existing_watch(group, inode, mask);
				if (ret == -ENOENT)
					ret = create_watch(group, inode, mask);
				if (ret != -EEXIST)
					break;
				// -EEXIST means another thread attached its watch between the lookup and the
				// attach. Clearing ret lets the loop run again and update that watch.
				ret = 0;
			}
			path_put(&path);
		}
	}
	fput(file);
	return ret;
}

long sys_inotify_rm_watch(int fd, s32 wd)
{
	struct file *file = fget((u32)fd);
	if (!file)
		return -EBADF;
	struct notify_group *group = inotify_group_of(file);
	long ret = -EINVAL;
	if (group && wd >= 0) {
		struct inotify_data *data = &group->inotify_data;
		// The lookup and the hold share one idr_lock section. Without that, another remover could
		// free the entry between them.
		spin_lock(&data->idr_lock);
		auto *entry = (struct inotify_inode_mark_entry *)idr_find(&data->wd_table, wd);
		if (entry)
			fsnotify_mark_hold(&entry->fsn_entry);
		spin_unlock(&data->idr_lock);
		if (entry) {
			fsnotify_mark_detach(&entry->fsn_entry);
			fsnotify_mark_release(&entry->fsn_entry);
			ret = 0;
		}
	}
	fput(file);
	return ret;
}

// ---- instances ----

long sys_inotify_init1(int flags)
{
	if ((u32)flags & ~(IN_CLOEXEC | IN_NONBLOCK))
		return -EINVAL;
	// The descriptor is reserved first but stays empty until fd_install, so the failure paths only
	// have to give the number back.
	int fd = alloc_fd(0, (u32)flags & O_CLOEXEC);
	if (fd < 0)
		return fd;
	struct file *file = get_empty_filp();
	if (!file) {
		put_unused_fd((u32)fd);
		return -ENFILE;
	}
	// On success this reference stays with the group through inotify_data.user; the fail path
	// drops it.
	struct user_struct *user = get_current_user();
	long ret = -EMFILE;
	struct notify_group *group;
	if (atomic_read(&user->inotify_instances) >= inotify_max_user_instances)
		goto fail;
	for (;;) {
		// The first value is -1, less 2 gives -3, or 4294967293 as a u32; the next instance gets
		// 4294967292.
		group = fsnotify_group_obtain((u32)atomic_dec_return(&inotify_grp_num) - 2, 0, &inotify_fsnotify_ops);
		if (IS_ERR(group)) {
			ret = PTR_ERR(group);
			goto fail;
		}
		if (!group->inotify_data.user)
			break;
		// The counter came round to a live instance: never share its group.
		fsnotify_group_release(group);
	}
	group->max_events = (u32)inotify_max_queued_events;
	spin_lock_init(&group->inotify_data.idr_lock);
	idr_init(&group->inotify_data.wd_table);
	group->inotify_data.last_wd = 0;
	group->inotify_data.async_queue = nullptr;
	// Also marks the group as taken: a later instance whose number lands on this group sees a user
	// here and tries another number.
	group->inotify_data.user = user;

	// The file gets its own references to the mount and its root, apart from those inotify_mnt
	// keeps.
	init_file(file, mntget(inotify_mnt), dget(inotify_mnt->mnt_root), FM_READ, &inotify_fops);
	file->f_mapping = inotify_mnt->mnt_root->d_inode->i_mapping;
	file->f_flags = O_RDONLY | ((u32)flags & O_NONBLOCK);
	file->private_data = group;
	// Counted only once nothing more can fail, and taken back by inotify_release.
	atomic_inc(&user->inotify_instances);
	// Must come last: from here on another thread can use or close the descriptor, so the file has
	// to be complete.
	fd_install((u32)fd, file);
	return fd;
// Reached only before init_file has run, so the file is given back as never opened.
fail:
	user_struct_put(user);
	file_put_unopened(file);
	put_unused_fd((u32)fd);
	return ret;
}

long sys_inotify_init(void) { return sys_inotify_init1(0); }

// ---- the internal filesystem and the limits ----

static int inotifyfs_get_sb(struct fs_type *type, int, const char *, void *, struct vfsmount *mnt)
{
	return get_sb_pseudo(type, "inotify", nullptr, INOTIFYFS_MAGIC, mnt);
}

static struct fs_type inotify_fs_type = {
	.name = "inotifyfs",
	.get_sb = inotifyfs_get_sb,
	.kill_sb = kill_anon_super,
};

// The lowest value accepted for the three limits. At 0 no further instance or watch can be made,
// and a new instance gets only overflow events, since its queue counts as full from the start.
static int inotify_limit_min = 0;

static struct sysctl_table inotify_sysctls[] = {
	{.number = 1, .name = "max_user_instances", .data = &inotify_max_user_instances, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .extra1 = &inotify_limit_min},
	{.number = 2, .name = "max_user_watches", .data = &inotify_max_user_watches, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .extra1 = &inotify_limit_min},
	{.number = 3, .name = "max_queued_events", .data = &inotify_max_queued_events, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .extra1 = &inotify_limit_min},
	{},
};

static const struct sysctl_path_entry inotify_sysctl_path[] = {{"fs", 5}, {"inotify", 20}, {}};

int inotify_user_setup(void)
{
	// The mount is set once, so a second call changes nothing.
	if (inotify_mnt)
		return 0;
	int err = register_filesystem(&inotify_fs_type);
	if (err)
		panic("inotify: register_filesystem returned %d!\n", err);
	struct vfsmount *m = kern_mount_data(&inotify_fs_type, nullptr);
	if (IS_ERR(m))
		panic("inotify: kern_mount ret %ld!\n", PTR_ERR(m));
	inotify_mnt = m;
	inotify_inode_mark_cachep = kmem_cache_create("inotify_inode_mark_entry",
						      sizeof(struct inotify_inode_mark_entry), 0, SLAB_PANIC, nullptr);
	inotify_event_priv_cachep = kmem_cache_create("inotify_event_private_data",
						      sizeof(struct inotify_event_private_data), 0, SLAB_PANIC, nullptr);
	inotify_max_user_instances = 256;
	inotify_max_user_watches = 8192;
	inotify_max_queued_events = 16384;
	// The limits become visible only after the mount, the caches and the default values are in
	// place.
	register_sysctl_paths(inotify_sysctl_path, inotify_sysctls);
	return 0;
}
fs_initcall(inotify_user_setup);

}
