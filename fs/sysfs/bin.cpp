// Binary attribute files: raw bytes of a kernel object read and written at
// offsets, at most a page per call and never past the attribute's size,
// and mappings whose operations go through the node's active reference.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/uaccess.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "sysfs.h"

extern "C" {

// Each successful open makes a sysfs_bin_buffer, freed in release, with a one-page buffer that the
// read and write callbacks work on. Its mutex serialises reads, writes and mmap of that open file,
// while sysfs_bin_lock guards the node's list of these buffers. The attribute's callbacks run only
// between sysfs_active_get_pair and sysfs_active_put_pair. For a mapping, the area operations the
// attribute installed are saved in the buffer and replaced by wrappers that take the same
// reference, and sysfs_bin_unmap walks the list to find the files whose mappings must go.
DEFINE_MUTEX(sysfs_bin_lock);

static struct sysfs_node *bin_node(struct file *file)
{
	return (struct sysfs_node *)file->f_path.dentry->d_fsdata;
}

// The count a transfer of bytes at offs may move: a page at most, and not
// past a sized attribute's end; -1 when offs lies beyond that end.
static ssize_t bin_clamp(const struct bin_attribute *attr, loff_t offs, size_t bytes)
{
	size_t count = bytes < SYSFS_PAGE_SIZE ? bytes : SYSFS_PAGE_SIZE;
	loff_t size = (loff_t)attr->size;
	// A size of 0 means no limit. With size 100, a request for 50 bytes at offset 90 becomes 10,
	// offset 100 gives 0 and offset 101 gives -1.
	if (size) {
		if (offs > size)
			return -1;
		if (offs + (loff_t)count > size)
			count = (size_t)(size - offs);
	}
	return (ssize_t)count;
}

static ssize_t sysfs_bin_read(struct file *file, io_buf userbuf, size_t bytes, loff_t *off)
{
	auto *bb = (struct sysfs_bin_buffer *)file->private_data;
	struct sysfs_node *attr_sd = bin_node(file);
	struct bin_attribute *attr = attr_sd->s_bin_attr;
	loff_t offs = *off;
	if (!bytes)
		return 0;
	ssize_t count = bin_clamp(attr, offs, bytes);
	if (count < 0)
		return 0;
	// The caller's buffer is touched only outside bb->mutex, by way of temp, since that copy may
	// fault and sysfs_bin_mmap takes the same mutex. At the exact end of the attribute count is 0,
	// and one byte is allocated instead.
	auto *temp = (char *)kmalloc(count ? (size_t)count : 1, GFP_KERNEL);
	if (!temp)
		return -ENOMEM;
	{
		mutex_guard guard(&bb->mutex);
		if (!sysfs_active_get_pair(attr_sd)) {
			count = -ENODEV;
		} else {
			// count turns here from the bytes asked for into the callback's result. The callback
			// must not return more than it was asked for, as temp has only that size.
			if (!attr->read)
				count = -EIO;
			else
				count = attr->read(attr_sd->s_parent->s_kobj, attr, (char *)bb->buffer, offs, (size_t)count);
			sysfs_active_put_pair(attr_sd);
		}
		if (count > 0)
			memcpy(temp, bb->buffer, (size_t)count);
	}
	if (count > 0) {
		// The offset moves only once the copy has worked, so a read that failed can be repeated
		// from the same place.
		if (copy_to_iobuf(userbuf, temp, (unsigned long)count))
			count = -EFAULT;
		else
			*off = offs + count;
	}
	kfree(temp);
	return count;
}

static ssize_t sysfs_bin_write(struct file *file, const_io_buf userbuf, size_t bytes, loff_t *off)
{
	auto *bb = (struct sysfs_bin_buffer *)file->private_data;
	struct sysfs_node *attr_sd = bin_node(file);
	struct bin_attribute *attr = attr_sd->s_bin_attr;
	loff_t offs = *off;
	if (!bytes)
		return 0;
	ssize_t count = bin_clamp(attr, offs, bytes);
	if (count < 0)
		return 0;
	auto *temp = (char *)kmalloc(count ? (size_t)count : 1, GFP_KERNEL);
	if (!temp)
		return -ENOMEM;
	// The data is fetched before the mutex and the active reference are taken, so a fault here
	// holds neither of them.
	if (copy_from_iobuf(temp, userbuf, (unsigned long)count)) {
		kfree(temp);
		return -EFAULT;
	}
	{
		mutex_guard guard(&bb->mutex);
		memcpy(bb->buffer, temp, (size_t)count);
		if (!sysfs_active_get_pair(attr_sd)) {
			count = -ENODEV;
		} else {
			if (!attr->write)
				count = -EIO;
			else
				count = attr->write(attr_sd->s_parent->s_kobj, attr, (char *)bb->buffer, offs, (size_t)count);
			sysfs_active_put_pair(attr_sd);
		}
	}
	// The offset follows what the callback took, not what was offered: 10 bytes offered at offset
	// 20 with 4 taken leave it at 24.
	if (count > 0)
		*off = offs + count;
	kfree(temp);
	return count;
}

// --- Mappings: every area operation runs under the node's active pair ---

static struct sysfs_bin_buffer *vma_buffer(struct vm_area_struct *vma)
{
	return (struct sysfs_bin_buffer *)vma->vm_file->private_data;
}

static void bin_vma_open(struct vm_area_struct *vma)
{
	struct sysfs_bin_buffer *bb = vma_buffer(vma);
	struct sysfs_node *attr_sd = bin_node(vma->vm_file);
	// The reference is tried last, so when an earlier test ends the function there is nothing to
	// put back.
	if (!bb->vm_ops || !bb->vm_ops->open || !sysfs_active_get_pair(attr_sd))
		return;
	bb->vm_ops->open(vma);
	sysfs_active_put_pair(attr_sd);
}

static void bin_vma_close(struct vm_area_struct *vma)
{
	struct sysfs_bin_buffer *bb = vma_buffer(vma);
	struct sysfs_node *attr_sd = bin_node(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->close || !sysfs_active_get_pair(attr_sd))
		return;
	bb->vm_ops->close(vma);
	sysfs_active_put_pair(attr_sd);
}

static unsigned bin_vma_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	struct sysfs_bin_buffer *bb = vma_buffer(vma);
	struct sysfs_node *attr_sd = bin_node(vma->vm_file);
	// Once the node can no longer be held, touching the mapping ends in a bus error instead of
	// reaching the attribute's handler.
	if (!bb->vm_ops || !bb->vm_ops->fault || !sysfs_active_get_pair(attr_sd))
		return FAULT_SIGBUS;
	unsigned ret = bb->vm_ops->fault(vma, req);
	sysfs_active_put_pair(attr_sd);
	return ret;
}

static unsigned bin_vma_page_mkwrite(struct vm_area_struct *vma, struct fault_request *req)
{
	struct sysfs_bin_buffer *bb = vma_buffer(vma);
	struct sysfs_node *attr_sd = bin_node(vma->vm_file);
	if (!bb->vm_ops)
		return FAULT_SIGBUS;
	// bin_vm_ops supplies page_mkwrite even when the attribute's operations have none, so the
	// missing handler is answered here with 0, which lets the write go on.
	if (!bb->vm_ops->page_mkwrite)
		return 0;
	if (!sysfs_active_get_pair(attr_sd))
		return FAULT_SIGBUS;
	unsigned ret = bb->vm_ops->page_mkwrite(vma, req);
	sysfs_active_put_pair(attr_sd);
	return ret;
}

static int bin_vma_access(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	struct sysfs_bin_buffer *bb = vma_buffer(vma);
	struct sysfs_node *attr_sd = bin_node(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->access || !sysfs_active_get_pair(attr_sd))
		return -EINVAL;
	int ret = bb->vm_ops->access(vma, addr, buf, len, write);
	sysfs_active_put_pair(attr_sd);
	return ret;
}

static constinit const struct vm_area_ops bin_vm_ops = {
	.open = bin_vma_open,
	.close = bin_vma_close,
	.fault = bin_vma_fault,
	.page_mkwrite = bin_vma_page_mkwrite,
	.access = bin_vma_access,
};

static int sysfs_bin_mmap(struct file *file, struct vm_area_struct *vma)
{
	auto *bb = (struct sysfs_bin_buffer *)file->private_data;
	struct sysfs_node *attr_sd = bin_node(file);
	struct bin_attribute *attr = attr_sd->s_bin_attr;
	mutex_guard guard(&bb->mutex);
	if (!sysfs_active_get_pair(attr_sd))
		return -ENODEV;
	int rc = -EINVAL;
	if (attr->mmap) {
		rc = attr->mmap(attr_sd->s_parent->s_kobj, attr, vma);
		// A callback that put another file in the area keeps it as made.
		if (!rc && vma->vm_file == file) {
			// The buffer has room for one set of saved operations, so all mappings of one open
			// file must bring the same set. The first mapping fixes it, and a later one with a
			// different set fails.
			if (bb->mmapped && bb->vm_ops != vma->vm_ops) {
				rc = -EINVAL;
			} else {
				bb->mmapped = 1;
				// The attribute's operations are saved before the area is pointed at the wrappers;
				// the other way round the wrappers would end up calling themselves.
				bb->vm_ops = vma->vm_ops;
				vma->vm_ops = &bin_vm_ops;
			}
		}
	}
	sysfs_active_put_pair(attr_sd);
	return rc;
}

static int sysfs_bin_open(struct inode *, struct file *file)
{
	struct sysfs_node *attr_sd = bin_node(file);
	struct bin_attribute *attr = attr_sd->s_bin_attr;
	if (!sysfs_active_get_pair(attr_sd))
		return -ENODEV;
	int error = -EACCES;
	struct sysfs_bin_buffer *bb;
	// An mmap callback alone is enough to open for writing, and likewise for reading, even though
	// read or write calls then return -EIO.
	if ((file->f_mode & FM_WRITE) && !(attr->write || attr->mmap))
		goto out;
	if ((file->f_mode & FM_READ) && !(attr->read || attr->mmap))
		goto out;
	error = -ENOMEM;
	bb = (struct sysfs_bin_buffer *)kzalloc(sizeof(*bb), GFP_KERNEL);
	if (!bb)
		goto out;
	bb->buffer = kmalloc(SYSFS_PAGE_SIZE, GFP_KERNEL);
	if (!bb->buffer) {
		kfree(bb);
		goto out;
	}
	mutex_init(&bb->mutex, "&bb->mutex");
	bb->file = file;
	file->private_data = bb;
	{
		mutex_guard guard(&sysfs_bin_lock);
		// Linking comes after every step that can fail, so a failed open leaves no entry on the
		// node's list.
		bb->next = attr_sd->s_buffers;
		attr_sd->s_buffers = bb;
	}
	error = 0;
out:
	// The reference covers only the open itself. Later operations take their own, so a file that
	// merely stays open does not keep the node active.
	sysfs_active_put_pair(attr_sd);
	return error;
}

static int sysfs_bin_release(struct inode *, struct file *file)
{
	auto *bb = (struct sysfs_bin_buffer *)file->private_data;
	struct sysfs_node *attr_sd = bin_node(file);
	{
		mutex_guard guard(&sysfs_bin_lock);
		// pos points at the link rather than the entry, so the head and a middle entry are
		// unlinked the same way. This must come before the frees, or sysfs_bin_unmap could follow
		// a freed entry.
		for (struct sysfs_bin_buffer **pos = &attr_sd->s_buffers; *pos; pos = &(*pos)->next) {
			if (*pos == bb) {
				*pos = bb->next;
				break;
			}
		}
	}
	kfree(bb->buffer);
	kfree(bb);
	return 0;
}

constinit const struct file_operations sysfs_bin_operations = {
	.llseek = generic_file_llseek,
	.read = sysfs_bin_read,
	.write = sysfs_bin_write,
	.mmap = sysfs_bin_mmap,
	.open = sysfs_bin_open,
	.release = sysfs_bin_release,
};

// No mapping outlives its attribute: after removal every user mapping of
// every open file of the node goes.
void sysfs_bin_unmap(struct sysfs_node *sd)
{
	if (sysfs_type(sd) != SYSFS_KOBJ_BIN_ATTR)
		return;
	mutex_guard guard(&sysfs_bin_lock);
	for (struct sysfs_bin_buffer *bb = sd->s_buffers; bb; bb = bb->next) {
		struct inode *inode = bb->file->f_path.dentry->d_inode;
		// A length of 0 reaches to the end of the file, and the final 1 takes private copies too.
		// bb->file is still valid, because release has to take sysfs_bin_lock to unlink the entry
		// first.
		unmap_mapping_range(inode->i_mapping, 0, 0, 1);
	}
}

int sysfs_create_bin_file(struct kobject *kobj, struct bin_attribute *attr)
{
	// The object must already have its sysfs node, since the attribute is added beneath kobj->sd.
	BUG_ON(!kobj || !kobj->sd || !attr);
	return sysfs_file_add(kobj->sd, &attr->attr, SYSFS_KOBJ_BIN_ATTR);
}
EXPORT_SYMBOL(sysfs_create_bin_file);

void sysfs_remove_bin_file(struct kobject *kobj, struct bin_attribute *attr)
{
	sysfs_remove_by_name(kobj->sd, nullptr, attr->attr.name);
}
EXPORT_SYMBOL(sysfs_remove_bin_file);

}
