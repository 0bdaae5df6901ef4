// The guarded file operations of regular registry files: every call is
// counted as a user of the entry while it runs, so that removal can wait
// for it, and an entry being removed answers with a refusal instead.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/completion.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/errno.h>
#include "registry.h"

extern "C" {

// Used by the operations that receive only a file; open and release are handed the inode and call
// PDE on it directly.
static struct proc_dir_entry *file_pde(struct file *file) { return PDE(file->f_path.dentry->d_inode); }

// Takes one use of the entry. A null return means that no use was taken, so the caller must return
// without calling proc_entry_unuse. Testing file_ops and raising the count under one lock hold
// keeps the table from being cleared between the two steps.
const struct file_operations *proc_entry_use(struct proc_dir_entry *de)
{
	spin_guard guard(&de->pde_unload_lock);
	const struct file_operations *fops = de->file_ops;
	if (fops)
		de->pde_active_users++;
	return fops;
}

// For callers that already hold pde_unload_lock. proc_guarded_open needs this form, since
// proc_entry_unuse would take the same spinlock a second time and deadlock.
static void pde_users_put_locked(struct proc_dir_entry *de) REQUIRES(de->pde_unload_lock)
{
	// Only the last user wakes the waiter: with two users, the first call goes from 2 to 1 and
	// signals nothing, the second reaches 0 and completes.
	if (--de->pde_active_users == 0 && de->pde_unload_waiter)
		complete(de->pde_unload_waiter);
}

void proc_entry_unuse(struct proc_dir_entry *de)
{
	spin_guard guard(&de->pde_unload_lock);
	pde_users_put_locked(de);
}

loff_t proc_guarded_llseek(struct file *file, loff_t offset, int whence)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	if (!fops)
		return -EINVAL;
	// The handler runs outside the spinlock and so may sleep; the use taken above is what holds
	// removal off until proc_entry_unuse.
	loff_t rv = (fops->llseek ? fops->llseek : default_llseek)(file, offset, whence);
	proc_entry_unuse(de);
	return rv;
}

ssize_t proc_guarded_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	if (!fops)
		return -EIO;
	ssize_t rv = fops->read ? fops->read(file, buf, count, ppos) : -EIO;
	proc_entry_unuse(de);
	return rv;
}

ssize_t proc_guarded_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	if (!fops)
		return -EIO;
	ssize_t rv = fops->write ? fops->write(file, buf, count, ppos) : -EIO;
	proc_entry_unuse(de);
	return rv;
}

unsigned int proc_guarded_poll(struct file *file, struct poll_hook *pts)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	// The result is an event mask, so a refusal and a missing handler both give the default mask
	// instead of a negative errno.
	if (!fops)
		return DEFAULT_POLLMASK;
	unsigned int rv = fops->poll ? fops->poll(file, pts) : DEFAULT_POLLMASK;
	proc_entry_unuse(de);
	return rv;
}

long proc_guarded_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	if (!fops)
		return -ENOTTY;
	long rv = -ENOTTY;
	if (fops->unlocked_ioctl) {
		rv = fops->unlocked_ioctl(file, cmd, arg);
		// -ENOIOCTLCMD is a kernel-internal code that user space must not see.
		if (rv == -ENOIOCTLCMD)
			rv = -EINVAL;
	} else if (fops->ioctl) {
		rv = fops->ioctl(file->f_path.dentry->d_inode, file, cmd, arg);
	}
	proc_entry_unuse(de);
	return rv;
}

int proc_guarded_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct proc_dir_entry *de = file_pde(file);
	const struct file_operations *fops = proc_entry_use(de);
	if (!fops)
		return -EIO;
	int rv = fops->mmap ? fops->mmap(file, vma) : -EIO;
	proc_entry_unuse(de);
	return rv;
}

int proc_guarded_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	// Allocated before the lock because GFP_KERNEL may sleep, and before the open handler runs so
	// that no allocation can fail after a successful open.
	auto *pdeo = (struct proc_open_record *)kmalloc(sizeof(struct proc_open_record), GFP_KERNEL);
	if (!pdeo)
		return -ENOMEM;

	int (*open)(struct inode *, struct file *) = nullptr;
	int (*release)(struct inode *, struct file *) = nullptr;
	spin_lock(&de->pde_unload_lock);
	if (!de->file_ops) {
		spin_unlock(&de->pde_unload_lock);
		kfree(pdeo);
		return -EINVAL;
	}
	de->pde_active_users++;
	// Both pointers are copied under the lock, because file_ops may have become null by the time
	// the open handler returns.
	open = de->file_ops->open;
	release = de->file_ops->release;
	spin_unlock(&de->pde_unload_lock);

	int rv = open ? open(inode, file) : 0;

	spin_lock(&de->pde_unload_lock);
	// Only a successful open with a release handler leaves a record. It is linked in the same lock
	// hold that drops the use, so whoever waits for the count to reach zero finds it on the list.
	if (rv == 0 && release) {
		pdeo->inode = inode;
		pdeo->file = file;
		pdeo->release = release;
		list_add(&pdeo->lh, &de->pde_open_list);
		// The list owns the record now, and null makes the kfree below a no-op. A record that was
		// not linked is freed there.
		pdeo = nullptr;
	}
	pde_users_put_locked(de);
	spin_unlock(&de->pde_unload_lock);
	kfree(pdeo);
	return rv;
}

int proc_guarded_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	struct proc_open_record *pdeo = nullptr, *p;
	spin_lock(&de->pde_unload_lock);
	list_for_each_entry(p, &de->pde_open_list, lh) {
		if (p->inode == inode && p->file == file) {
			pdeo = p;
			break;
		}
	}
	if (!de->file_ops) {
		// Removal ran the release already, unless this record escaped it.
		if (!pdeo) {
			spin_unlock(&de->pde_unload_lock);
			return 0;
		}
		// With file_ops null, the handler has to come from the copy that open saved in the record.
		// The record is unlinked under the lock, but the handler is called without it.
		list_del(&pdeo->lh);
		spin_unlock(&de->pde_unload_lock);
		int rv = pdeo->release(inode, file);
		kfree(pdeo);
		return rv;
	}
	de->pde_active_users++;
	int (*release)(struct inode *, struct file *) = de->file_ops->release;
	// Once unlinked, the record can no longer be found through the list, so the handler is not run
	// a second time for this open.
	if (pdeo)
		list_del(&pdeo->lh);
	spin_unlock(&de->pde_unload_lock);
	kfree(pdeo);
	int rv = release ? release(inode, file) : 0;
	proc_entry_unuse(de);
	return rv;
}

constinit const struct file_operations proc_guarded_file_operations = {
	.llseek = proc_guarded_llseek,
	.read = proc_guarded_read,
	.write = proc_guarded_write,
	.poll = proc_guarded_poll,
	.unlocked_ioctl = proc_guarded_ioctl,
	.mmap = proc_guarded_mmap,
	.open = proc_guarded_open,
	.release = proc_guarded_release,
};

}
