// Attribute files: one value of a kernel object shown through a page that
// its show routine fills, and stored in one piece through its store
// routine; poll waits for a change that the owner announces.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/libfs.h>
#include <orvane/poll.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/kallsyms.h>
#include <orvane/module.h>
#include <orvane/workqueue.h>
#include <orvane/attr.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "sysfs.h"

extern "C" {

// Guards every node's open record pointer and the records' lists and counts.
static DEFINE_SPINLOCK(sysfs_open_dirent_lock);

// The path of the attribute file opened last, for oops reports.
static char last_sysfs_file[4096];

// Until a first path is recorded the static array is all zero bytes, so an empty path is printed.
void sysfs_print_last_file(void)
{
	printk(KERN_EMERG "last sysfs file: %s\n", last_sysfs_file);
}

static void sysfs_record_last_file(struct file *file)
{
	char *p = d_path(&file->f_path, last_sysfs_file, sizeof(last_sysfs_file));
	if (IS_ERR(p))
		return;
	// The path d_path returns lies somewhere inside this same array, so it is shifted to the
	// front, where the printer starts reading. Source and destination can overlap, which rules out
	// memcpy; the + 1 carries the terminator along.
	memmove(last_sysfs_file, p, strlen(p) + 1);
}

static struct sysfs_node *file_node(struct file *file)
{
	return (struct sysfs_node *)file->f_path.dentry->d_fsdata;
}

// Fills the buffer from show; the caller holds the buffer's mutex.
static int fill_read_buffer(struct sysfs_node *attr_sd, struct sysfs_attr_buffer *buffer)
{
	// Whichever of read or write comes first allocates the page; it then stays with the open file
	// until release.
	if (!buffer->page)
		buffer->page = (char *)kzalloc(SYSFS_PAGE_SIZE, GFP_KERNEL);
	if (!buffer->page)
		return -ENOMEM;
	// The parent's kobject and the show routine are used only between this get and its put. s_open
	// can be read below without the spinlock because the caller's own open file keeps the record
	// counted.
	if (!sysfs_active_get_pair(attr_sd))
		return -ENODEV;
	struct kobject *kobj = attr_sd->s_parent->s_kobj;
	// Taken before show, so that a change announced meanwhile counts as new;
	// kept only when the fill succeeds.
	int event = atomic_read(&attr_sd->s_open->event);
	ssize_t count = buffer->ops->show(kobj, attr_sd->s_attr, buffer->page);
	sysfs_active_put_pair(attr_sd);
	// An oversized result is reported by symbol name and clamped, so buffer->count always stays
	// below the page size. The cast keeps the comparison signed: against an unsigned size, a
	// negative error would look huge and be taken for a bad count.
	if (count >= (ssize_t)SYSFS_PAGE_SIZE) {
		char name[128];
		if (kallsyms_name_of_address((unsigned long)buffer->ops->show, name))
			strlcpy(name, "?", sizeof(name));
		printk("fill_read_buffer: %s returned bad count\n", name);
		count = SYSFS_PAGE_SIZE - 1;
	}
	// An error leaves before the three fields below change, so a pending refill stays pending and
	// poll keeps reporting the change.
	if (count < 0)
		return (int)count;
	buffer->event = event;
	buffer->needs_read_fill = 0;
	buffer->count = (size_t)count;
	return 0;
}

static ssize_t sysfs_read_file(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	auto *buffer = (struct sysfs_attr_buffer *)file->private_data;
	mutex_guard guard(&buffer->mutex);
	// Offset 0 always calls show again, so rewinding gives a fresh value. Later offsets are served
	// from the same page: a 10-byte value read 4 bytes at a time runs show once and then continues
	// at 4 and 8, unless a write or poll asked for a refill in between.
	if (buffer->needs_read_fill || *ppos == 0) {
		int retval = fill_read_buffer(file_node(file), buffer);
		if (retval)
			return retval;
	}
	return simple_read_from_buffer(buf, count, ppos, buffer->page, buffer->count);
}

// One write is one store of the whole text. A text that does not fit the
// page is refused rather than cut: a cut value reported as consumed would
// make the writer send the rest as a second, different value. Nothing of
// the open file changes before store is reached.
static ssize_t sysfs_write_file(struct file *file, const_io_buf buf, size_t count, loff_t *ppos)
{
	if (count == 0)
		return 0;
	// A count equal to the page size is refused too, because the terminator written at page[count]
	// needs the last byte.
	if (count >= SYSFS_PAGE_SIZE)
		return -E2BIG;
	auto *buffer = (struct sysfs_attr_buffer *)file->private_data;
	struct sysfs_node *attr_sd = file_node(file);
	auto *text = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	ssize_t len;
	// Copying into a private buffer first means that a fault halfway leaves the page, which may
	// still hold a value being read, untouched.
	if (copy_from_iobuf(text, buf, count)) {
		len = -EFAULT;
		goto out_free;
	}
	{
		// The gotos inside this block leave the guard's scope, so the mutex is released on the
		// failure paths before text is freed.
		mutex_guard guard(&buffer->mutex);
		if (!buffer->page)
			buffer->page = (char *)kzalloc(SYSFS_PAGE_SIZE, GFP_KERNEL);
		if (!buffer->page) {
			len = -ENOMEM;
			goto out_free;
		}
		if (!sysfs_active_get_pair(attr_sd)) {
			len = -ENODEV;
			goto out_free;
		}
		memcpy(buffer->page, text, count);
		buffer->page[count] = '\0';
		// The page now holds the written text rather than show's output, so the next read must
		// refill it at any offset, even if store fails.
		buffer->needs_read_fill = 1;
		len = buffer->ops->store(attr_sd->s_parent->s_kobj, attr_sd->s_attr, buffer->page, count);
		sysfs_active_put_pair(attr_sd);
	}
	if (len > 0)
		*ppos += len;
out_free:
	kfree(text);
	return len;
}

// Joins the buffer to the node's shared open record, creating the record if there is none.
// Allocation may sleep and so happens outside the spinlock: the first pass finds nothing and
// allocates, the second installs the new record or uses one that another opener installed
// meanwhile.
static int sysfs_get_open_dirent(struct sysfs_node *sd, struct sysfs_attr_buffer *buffer)
{
	struct sysfs_open_attr *od, *new_od = nullptr;
	for (;;) {
		u32 flags;
		spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
		if (!sd->s_open && new_od) {
			sd->s_open = new_od;
			new_od = nullptr;
		}
		od = sd->s_open;
		if (od) {
			atomic_inc(&od->refcnt);
			list_add_tail(&buffer->list, &od->buffers);
		}
		spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
		if (od) {
			// Frees the spare record when another opener won the race; it is null if ours was
			// installed or none was needed.
			kfree(new_od);
			return 0;
		}
		new_od = (struct sysfs_open_attr *)kmalloc(sizeof(*new_od), GFP_KERNEL);
		if (!new_od)
			return -ENOMEM;
		// The count starts at 0 because the next pass increments it for this opener under the
		// lock, just as for a record that already existed.
		atomic_set(&new_od->refcnt, 0);
		// A new buffer is zeroed, so its event of 0 differs from 1 and a poll before the first
		// read reports a change. A read stores 1 in the buffer, and a later notify makes the
		// record 2, so the two differ again.
		atomic_set(&new_od->event, 1);
		init_waitqueue_head(&new_od->poll);
		INIT_LIST_HEAD(&new_od->buffers);
	}
}

static void sysfs_put_open_dirent(struct sysfs_node *sd, struct sysfs_attr_buffer *buffer)
{
	u32 flags;
	spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
	struct sysfs_open_attr *od = sd->s_open;
	list_del(&buffer->list);
	// The last closer clears s_open under the same lock that openers and notifiers take, so none
	// of them can pick up the record once it is about to be freed. Any other closer sets od to
	// null and frees nothing.
	if (atomic_dec_and_test(&od->refcnt))
		sd->s_open = nullptr;
	else
		od = nullptr;
	spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
	kfree(od);
}

static int sysfs_open_file(struct inode *inode, struct file *file)
{
	struct sysfs_node *attr_sd = file_node(file);
	sysfs_record_last_file(file);
	if (!sysfs_active_get_pair(attr_sd))
		return -ENODEV;
	struct kobject *kobj = attr_sd->s_parent->s_kobj;
	int error = -EACCES;
	const struct sysfs_attr_ops *ops = kobj && kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
	struct sysfs_attr_buffer *buffer;
	if (!ops) {
		printk(KERN_ERR "missing sysfs attribute operations for kobject: %s\n", kobj ? kobject_name(kobj) : "");
		WARN_ON(1);
		goto out;
	}
	// Both the permission bits and the matching routine are required: a file with mode 0444 opened
	// for reading and writing fails with -EACCES even if a store routine exists.
	if ((file->f_mode & FM_WRITE) && (!(inode->i_mode & 0222) || !ops->store))
		goto out;
	if ((file->f_mode & FM_READ) && (!(inode->i_mode & 0444) || !ops->show))
		goto out;
	error = -ENOMEM;
	buffer = (struct sysfs_attr_buffer *)kzalloc(sizeof(*buffer), GFP_KERNEL);
	if (!buffer)
		goto out;
	mutex_init(&buffer->mutex, "&buffer->mutex");
	buffer->needs_read_fill = 1;
	buffer->ops = ops;
	INIT_LIST_HEAD(&buffer->list);
	file->private_data = buffer;
	error = sysfs_get_open_dirent(attr_sd, buffer);
	if (error) {
		// A failed open must not leave the file pointing at the freed buffer.
		file->private_data = nullptr;
		kfree(buffer);
	}
out:
	sysfs_active_put_pair(attr_sd);
	return error;
}

static int sysfs_release(struct inode *, struct file *file)
{
	auto *buffer = (struct sysfs_attr_buffer *)file->private_data;
	// The buffer's list node is embedded in it, so it must be unlinked from the open record before
	// the buffer is freed.
	sysfs_put_open_dirent(file_node(file), buffer);
	kfree(buffer->page);
	kfree(buffer);
	return 0;
}

// Readable and writable while nothing changed since the last fill; a change
// or a removal adds POLLERR|POLLPRI and makes the next read fill again.
static unsigned int sysfs_poll(struct file *file, struct poll_hook *wait)
{
	auto *buffer = (struct sysfs_attr_buffer *)file->private_data;
	struct sysfs_node *attr_sd = file_node(file);
	if (sysfs_active_get_pair(attr_sd)) {
		struct sysfs_open_attr *od = attr_sd->s_open;
		// Joining the wait queue before comparing events closes a gap: a notify that lands in
		// between is either seen in the comparison or wakes the waiter. The record outlives the
		// put below because this open file still counts on it.
		poll_wait(file, &od->poll, wait);
		sysfs_active_put_pair(attr_sd);
		if (buffer->event == atomic_read(&od->event))
			return DEFAULT_POLLMASK;
	}
	buffer->needs_read_fill = 1;
	return DEFAULT_POLLMASK | POLLERR | POLLPRI;
}

constinit const struct file_operations sysfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = sysfs_read_file,
	.write = sysfs_write_file,
	.poll = sysfs_poll,
	.open = sysfs_open_file,
	.release = sysfs_release,
};

// Does nothing when no file is open on the node. The spinlock is held across the wakeup so that a
// last close cannot free the record meanwhile, and the event is raised first so that a woken
// poller sees a difference.
void sysfs_notify_dirent(struct sysfs_node *sd)
{
	u32 flags;
	spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
	struct sysfs_open_attr *od = sd->s_open;
	if (od) {
		atomic_inc(&od->event);
		wake_up_interruptible(&od->poll);
	}
	spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
}
EXPORT_SYMBOL(sysfs_notify_dirent);

void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr)
{
	struct sysfs_node *sd = kobj->sd;
	{
		mutex_guard guard(&sysfs_mutex);
		if (sd && dir)
			sd = sysfs_find_node(sd, nullptr, dir);
		if (sd && attr)
			sd = sysfs_find_node(sd, nullptr, attr);
		// The reference is taken before the mutex is dropped, so the node stays valid for the
		// notification, which runs without the mutex.
		sd = sysfs_get(sd);
	}
	if (sd) {
		sysfs_notify_dirent(sd);
		sysfs_put(sd);
	}
}
EXPORT_SYMBOL(sysfs_notify);

// --- Creating and removing attribute files ---

struct sysfs_node *sysfs_file_node_new(const struct attribute *attr, int type, umode_t mode,
				       struct sysfs_ino_batch *b)
{
	// Only the permission bits of mode are kept and the regular file type is added, so 0644
	// becomes 0100644.
	struct sysfs_node *sd = sysfs_node_new_batch(attr->name, (umode_t)((mode & 07777) | S_IFREG), type, b);
	if (sd)
		sd->s_attr = (struct attribute *)attr;
	return sd;
}

int sysfs_file_add_mode(struct sysfs_node *dir, const struct attribute *attr, int type, umode_t mode)
{
	// A group name can find a file: it takes no children (only a
	// directory keeps their count and order).
	if (sysfs_type(dir) != SYSFS_DIR)
		return -ENOTDIR;
	struct sysfs_node *sd = sysfs_file_node_new(attr, type, mode, nullptr);
	if (!sd)
		return -ENOMEM;
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, dir);
	int rc = sysfs_add_node_warn(&ctx, sd);
	sysfs_change_end(&ctx);
	// When adding fails, the node was not linked into the directory, so the reference from its
	// creation is dropped here.
	if (rc)
		sysfs_put(sd);
	return rc;
}

int sysfs_file_add(struct sysfs_node *dir, const struct attribute *attr, int type)
{
	return sysfs_file_add_mode(dir, attr, type, attr->mode);
}

int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_file_add(kobj->sd, attr, SYSFS_KOBJ_ATTR);
}
EXPORT_SYMBOL(sysfs_create_file);

void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
	sysfs_remove_by_name(kobj->sd, nullptr, attr->name);
}
EXPORT_SYMBOL(sysfs_remove_file);

int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	// Both branches yield a counted reference, so the single put at the end fits either case.
	struct sysfs_node *dir = group ? sysfs_get_dirent(kobj->sd, nullptr, group) : sysfs_get(kobj->sd);
	if (!dir)
		return -ENOENT;
	int error = sysfs_file_add(dir, attr, SYSFS_KOBJ_ATTR);
	sysfs_put(dir);
	return error;
}
EXPORT_SYMBOL(sysfs_add_file_to_group);

void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	struct sysfs_node *dir = group ? sysfs_get_dirent(kobj->sd, nullptr, group) : sysfs_get(kobj->sd);
	if (!dir)
		return;
	sysfs_remove_by_name(dir, nullptr, attr->name);
	sysfs_put(dir);
}
EXPORT_SYMBOL(sysfs_remove_file_from_group);

int sysfs_chmod_file(struct kobject *kobj, struct attribute *attr, umode_t mode)
{
	mutex_guard guard(&sysfs_mutex);
	struct sysfs_node *sd = kobj->sd ? sysfs_find_node(kobj->sd, nullptr, attr->name) : nullptr;
	if (!sd)
		return -ENOENT;
	struct attr_change change = {};
	change.valid = CHANGE_MODE;
	// Replaces the permission bits and keeps the file type: 0600 applied to 0100644 gives 0100600.
	change.mode = (u16)((mode & 07777) | (sd->s_mode & ~07777));
	return sysfs_node_setattr(sd, &change);
}
EXPORT_SYMBOL(sysfs_chmod_file);

// --- Deferred callbacks ---

struct sysfs_schedule_callback_struct {
	struct list_head workq_list;
	struct kobject *kobj;
	void (*func)(void *);
	void *data;
	struct module *owner;
	struct work work;
};

static struct workqueue *sysfs_workqueue;
static DEFINE_MUTEX(sysfs_workq_mutex);
static LIST_HEAD(sysfs_workq);

static void sysfs_schedule_callback_work(struct work *work)
{
	auto *ss = container_of(work, struct sysfs_schedule_callback_struct, work);
	// The kobject and module references taken at scheduling are held until func returns. The mutex
	// is not held during the call, so func may schedule a callback for another kobject; for its
	// own it gets -EAGAIN, as this entry is unlinked only afterwards.
	ss->func(ss->data);
	kobject_put(ss->kobj);
	module_put(ss->owner);
	{
		mutex_guard guard(&sysfs_workq_mutex);
		list_del(&ss->workq_list);
	}
	kfree(ss);
}

int sysfs_schedule_callback(struct kobject *kobj, void (*func)(void *), void *data, struct module *owner)
{
	// Pins the owner so that its code stays loaded until the callback has run; each failure path
	// below gives the reference back.
	if (owner && !try_module_get(owner))
		return -ENODEV;
	mutex_guard guard(&sysfs_workq_mutex);
	struct sysfs_schedule_callback_struct *ss;
	// Allows one pending callback per kobject: a second request is refused until the worker has
	// unlinked the first.
	list_for_each_entry(ss, &sysfs_workq, workq_list) {
		if (ss->kobj == kobj) {
			module_put(owner);
			return -EAGAIN;
		}
	}
	// The queue is created on first use; sysfs_workq_mutex keeps two callers from both creating
	// it.
	if (!sysfs_workqueue)
		sysfs_workqueue = create_singlethread_workqueue("sysfsd");
	if (!sysfs_workqueue) {
		module_put(owner);
		return -ENOMEM;
	}
	ss = (struct sysfs_schedule_callback_struct *)kmalloc(sizeof(*ss), GFP_KERNEL);
	if (!ss) {
		module_put(owner);
		return -ENOMEM;
	}
	ss->kobj = kobject_get(kobj);
	ss->func = func;
	ss->data = data;
	ss->owner = owner;
	INIT_WORK(&ss->work, sysfs_schedule_callback_work);
	list_add_tail(&ss->workq_list, &sysfs_workq);
	queue_work(sysfs_workqueue, &ss->work);
	return 0;
}
EXPORT_SYMBOL(sysfs_schedule_callback);

}
