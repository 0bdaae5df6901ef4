// drivers/char/mem.cpp: the memory devices of major 1: physical and kernel
// memory, I/O ports, null, zero, full, random, urandom and the log writer.
// One open for the whole major switches the file to its minor's row.
//
// /dev/mem and /dev/kmem reach only frames that are not RAM: device
// registers can be read, written and mapped, the kernel's memory (its
// image, its data, every process's pages) cannot.
#include <orvane/backing-dev.h>
#include <orvane/capability.h>
#include <orvane/cdev.h>
#include <orvane/dcache.h>
#include <orvane/device.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/kernel.h>
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/mmzone.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/random.h>
#include <orvane/sched.h>
#include <orvane/shmem_fs.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/vmalloc.h>
#include <orvane/errno.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/syscall.h>
#include "mem.h"

extern "C" {

// --- The access policy ---

bool devmem_is_allowed(unsigned long pfn)
{
	// RAM, the kernel image among it, belongs to the kernel.
	return !pfn_valid(pfn);
}

static bool devmem_range_allowed(unsigned long pfn, unsigned long pages)
{
	for (unsigned long i = 0; i < pages; i++)
		if (!devmem_is_allowed(pfn + i))
			return false;
	return true;
}

// From p to the next page boundary, at most left.
static inline size_t chunk_of(unsigned long p, size_t left)
{
	size_t room = PAGE_SIZE - (p & (PAGE_SIZE - 1));
	return min(room, left);
}

static inline u64 low_memory_end(void) { return (u64)__pa(high_memory); }

// --- /dev/mem ---

ssize_t phys_mem_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	u32 p = (u32)*ppos;
	if ((u64)p + count > low_memory_end())
		return -EFAULT;
	size_t done = 0;
	while (done < count) {
		size_t n = chunk_of(p + done, count - done);
		unsigned long phys = (unsigned long)p + done;
		if (!devmem_is_allowed(phys >> PAGE_SHIFT))
			return -EPERM;
		const void *src = __va(phys);
		if (!src)
			return -EFAULT;
		if (copy_to_iobuf(buf + done, src, n))
			return -EFAULT;
		done += n;
	}
	*ppos += (loff_t)done;
	return (ssize_t)done;
}

ssize_t phys_mem_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	u32 p = (u32)*ppos;
	if ((u64)p + count > low_memory_end())
		return -EFAULT;
	size_t done = 0;
	ssize_t err = 0;
	while (done < count) {
		size_t n = chunk_of(p + done, count - done);
		unsigned long phys = (unsigned long)p + done;
		if (!devmem_is_allowed(phys >> PAGE_SHIFT)) {
			err = -EPERM;
			break;
		}
		void *dst = __va(phys);
		if (!dst) {
			err = -EFAULT;
			break;
		}
		size_t left = copy_from_iobuf(dst, buf + done, n);
		done += n - left;
		if (left) {
			err = -EFAULT;
			break;
		}
	}
	if (!done)
		return err;
	*ppos += (loff_t)done;
	return (ssize_t)done;
}

static constinit const struct vm_area_ops phys_map_ops = {
	.access = vma_phys_access,
};

int phys_mem_mmap(struct file *file, struct vm_area_struct *vma)
{
	unsigned long size = vma->vm_end - vma->vm_start;
	if (!devmem_range_allowed(vma->vm_pgoff, size >> PAGE_SHIFT))
		return -EPERM;
	vma->vm_page_prot = phys_mem_access_prot(file, vma->vm_pgoff, size, vma->vm_page_prot);
	vma->vm_ops = &phys_map_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

// --- /dev/kmem ---

static inline bool kmem_low_allowed(unsigned long p) { return devmem_is_allowed(__pa(p) >> PAGE_SHIFT); }

ssize_t kmem_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	unsigned long p = (u32)*ppos;
	ssize_t read = 0, err = 0;

	// Below the linear map lies user space, not kernel memory.
	if (p >= PAGE_OFFSET && p < high_memory) {
		size_t low = min<size_t>(count, high_memory - p);
		while (low) {
			size_t n = chunk_of(p, low);
			if (!kmem_low_allowed(p))
				return -EPERM;
			if (copy_to_iobuf(buf, (const void *)p, n))
				return -EFAULT;
			buf += n;
			p += n;
			read += (ssize_t)n;
			low -= n;
			count -= n;
		}
	}
	if (count) {
		char *bounce = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
		if (!bounce)
			return -ENOMEM;
		while (count) {
			size_t n = chunk_of(p, count);
			if (!addr_in_vmalloc_space(p)) {
				err = -ENXIO;
				break;
			}
			long got = vmalloc_space_read(bounce, (char *)p, n);
			if (got <= 0)
				break;
			if (copy_to_iobuf(buf, bounce, (size_t)got)) {
				err = -EFAULT;
				break;
			}
			buf += got;
			p += (unsigned long)got;
			read += got;
			count -= (size_t)got;
		}
		kfree(bounce);
	}
	*ppos = (loff_t)(u32)p;
	return read ? read : err;
}

ssize_t kmem_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	unsigned long p = (u32)*ppos;
	ssize_t written = 0, err = 0;

	if (p >= PAGE_OFFSET && p < high_memory) {
		size_t to_write = min<size_t>(count, high_memory - p);
		size_t done = 0;
		while (done < to_write) {
			size_t n = chunk_of(p + done, to_write - done);
			if (!kmem_low_allowed(p + done)) {
				err = -EPERM;
				break;
			}
			size_t left = copy_from_iobuf((void *)(p + done), buf + done, n);
			done += n - left;
			if (left) {
				err = -EFAULT;
				break;
			}
		}
		if (err) {
			if (!done)
				return err;
			*ppos += (loff_t)done;
			return (ssize_t)done;
		}
		buf += done;
		p += done;
		written = (ssize_t)done;
		count -= done;
	}
	if (count) {
		char *bounce = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
		if (!bounce)
			return written ? written : -ENOMEM;
		while (count) {
			size_t n = chunk_of(p, count);
			if (!addr_in_vmalloc_space(p)) {
				err = -ENXIO;
				break;
			}
			if (copy_from_iobuf(bounce, buf, n)) {
				err = -EFAULT;
				break;
			}
			vmalloc_space_write(bounce, (char *)p, n);
			buf += n;
			p += n;
			written += (ssize_t)n;
			count -= n;
		}
		kfree(bounce);
	}
	*ppos = (loff_t)(u32)p;
	return written ? written : err;
}

int kmem_mmap(struct file *file, struct vm_area_struct *vma)
{
	// The linear map's translation, in 32-bit arithmetic.
	u32 pfn = (u32)(((u32)vma->vm_pgoff << PAGE_SHIFT) + 0x40000000u) >> PAGE_SHIFT;
	if (pfn >= max_mapnr)
		return -EIO;
	vma->vm_pgoff = pfn;
	return phys_mem_mmap(file, vma);
}

loff_t mem_seek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	loff_t ret;
	mutex_lock(&inode->i_mutex);
	switch (whence) {
	case 1:
		offset += file->f_pos;
		[[fallthrough]];
	case 0:
		file->f_pos = offset;
		ret = offset;
		// A position near 4 GB must not read as an error number.
		syscall_return_never_error();
		break;
	default:
		ret = -EINVAL;
	}
	mutex_unlock(&inode->i_mutex);
	return ret;
}

// --- /dev/port ---

ssize_t port_read(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	if (!iobuf_access_ok(buf, count))
		return -EFAULT;
	unsigned long i = (u32)*ppos;
	if (!count || i > 65535)
		return 0;
	// No bridge has opened an I/O window: there are no ports to reach.
	if (!isa_io_base)
		return -ENXIO;
	io_buf tmp = buf;
	while (count-- > 0 && i < 65536) {
		u8 v = in_8((const volatile u8 __iomem *)(isa_io_base + i));
		if (put_iobuf(v, tmp))
			return -EFAULT;
		i++;
		tmp += 1;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

ssize_t port_write(struct file *, const_io_buf buf, size_t count, loff_t *ppos)
{
	if (!iobuf_access_ok(buf, count))
		return -EFAULT;
	unsigned long i = (u32)*ppos;
	if (!count || i > 65535)
		return 0;
	if (!isa_io_base)
		return -ENXIO;
	const_io_buf tmp = buf;
	while (count-- > 0 && i < 65536) {
		u8 v;
		if (get_iobuf(v, tmp))
			return -EFAULT;
		out_8((volatile u8 __iomem *)(isa_io_base + i), v);
		i++;
		tmp += 1;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

// --- null, zero, full ---

ssize_t null_read(struct file *, io_buf, size_t, loff_t *) { return 0; }

ssize_t null_write(struct file *, const_io_buf, size_t count, loff_t *) { return (ssize_t)count; }

loff_t null_seek(struct file *file, loff_t, int) { return file->f_pos = 0; }

ssize_t zero_read(struct file *, io_buf buf, size_t count, loff_t *)
{
	if (!count)
		return 0;
	if (!iobuf_access_ok(buf, count))
		return -EFAULT;
	size_t written = 0;
	while (count) {
		size_t chunk = min<size_t>(count, PAGE_SIZE);
		size_t unwritten = clear_iobuf(buf + written, chunk);
		written += chunk - unwritten;
		if (unwritten)
			break;
		if (signal_pending(current))
			return written ? (ssize_t)written : -ERESTARTSYS;
		count -= chunk;
		_cond_resched();
	}
	return written ? (ssize_t)written : -EFAULT;
}

ssize_t full_write(struct file *, const_io_buf, size_t, loff_t *) { return -ENOSPC; }

int zero_mmap(struct file *, struct vm_area_struct *vma)
{
	if (vma->vm_flags & AREA_SHARED)
		return shmem_anon_shared_setup(vma);
	return 0;
}

// --- /dev/kmsg ---

ssize_t kmsg_log_write(struct file *, const_io_buf buf, size_t count, loff_t *)
{
	// No room for the terminating zero.
	if (count + 1 == 0)
		return -EINVAL;
	char *text = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (copy_from_iobuf(text, buf, count)) {
		kfree(text);
		return -EFAULT;
	}
	text[count] = 0;
	ssize_t ret = printk("%s", text);
	kfree(text);
	return min<ssize_t>(ret, (ssize_t)count);
}

// --- The table and the open of the major ---

int rawio_open(struct inode *, struct file *) { return capable(CAP_SYS_RAWIO) ? 0 : -EPERM; }

static constinit const struct file_operations mem_fops = {
	.llseek = mem_seek,
	.read = phys_mem_read,
	.write = phys_mem_write,
	.mmap = phys_mem_mmap,
	.open = rawio_open,
};
static constinit const struct file_operations kmem_fops = {
	.llseek = mem_seek,
	.read = kmem_read,
	.write = kmem_write,
	.mmap = kmem_mmap,
	.open = rawio_open,
};
static constinit const struct file_operations null_fops = {
	.llseek = null_seek,
	.read = null_read,
	.write = null_write,
};
static constinit const struct file_operations port_fops = {
	.llseek = mem_seek,
	.read = port_read,
	.write = port_write,
	.open = rawio_open,
};
static constinit const struct file_operations zero_fops = {
	.llseek = null_seek,
	.read = zero_read,
	.write = null_write,
	.mmap = zero_mmap,
};
static constinit const struct file_operations full_fops = {
	.llseek = null_seek,
	.read = zero_read,
	.write = full_write,
};
static constinit const struct file_operations kmsg_fops = {
	.write = kmsg_log_write,
};

struct backing_dev_info zero_backing_dev = {
	.name = "char/mem",
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_WRITEBACK | BDI_CAP_MAP_COPY | BDI_CAP_NO_ACCT_WB,
	.state = 0,
};

constinit const struct memdev_entry memdev_table[MEMDEV_ROWS] = {
	{},
	{"mem", 0, &mem_fops, &directly_mappable_cdev_bdi},
	{"kmem", 0, &kmem_fops, &directly_mappable_cdev_bdi},
	{"null", 0666, &null_fops, nullptr},
	{"port", 0, &port_fops, nullptr},
	{"zero", 0666, &zero_fops, &zero_backing_dev},
	{},
	{"full", 0666, &full_fops, nullptr},
	{"random", 0666, &random_fops, nullptr},
	{"urandom", 0666, &urandom_fops, nullptr},
	{},
	{"kmsg", 0, &kmsg_fops, nullptr},
};

int mem_minor_open(struct inode *inode, struct file *filp)
{
	u32 minor = MINOR(inode->i_rdev);
	if (minor >= MEMDEV_ROWS)
		return -ENXIO;
	const struct memdev_entry *row = &memdev_table[minor];
	if (!row->fops)
		return -ENXIO;
	filp->f_op = row->fops;
	if (row->backing_dev && filp->f_mapping)
		filp->f_mapping->backing_dev_info = row->backing_dev;
	return row->fops->open ? row->fops->open(inode, filp) : 0;
}

static constinit const struct file_operations memory_fops = {
	.open = mem_minor_open,
};

static struct device_class *mem_class;

char *mem_node_mode(struct device *dev, u32 *mode)
{
	u32 minor = MINOR(dev->devt);
	if (mode && minor < MEMDEV_ROWS && memdev_table[minor].mode)
		*mode = memdev_table[minor].mode;
	return nullptr;
}

int mem_devices_init(void)
{
	int err = bdi_init(&zero_backing_dev);
	if (err)
		return err;
	if (__register_chrdev(MEM_MAJOR, 0, 256, "mem", &memory_fops) < 0)
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);
	mem_class = __class_create(nullptr, "mem", nullptr);
	// Without the class there is nothing to create the devices in.
	if (IS_ERR(mem_class))
		return 0;
	mem_class->devnode = mem_node_mode;
	for (u32 minor = 1; minor < MEMDEV_ROWS; minor++)
		if (memdev_table[minor].name)
			(void)device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s",
					    memdev_table[minor].name);
	return 0;
}
fs_initcall(mem_devices_init);

}
