// drivers/char/mem.h: the rows of the memory devices and their operations,
// for the driver and its tests.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>

#define MEM_MAJOR 1
#define MEMDEV_ROWS 12

extern "C" {
struct file;
struct inode;
struct device;
struct vm_area_struct;
struct file_operations;
struct backing_dev_info;

struct memdev_entry {
	const char *name;
	u32 mode; // 0: the device core's default
	const struct file_operations *fops;
	struct backing_dev_info *backing_dev;
};

extern const struct memdev_entry memdev_table[MEMDEV_ROWS];
extern struct backing_dev_info zero_backing_dev;

// Whether /dev/mem and /dev/kmem may touch a frame: only frames that are
// not RAM (device registers).
bool devmem_is_allowed(unsigned long pfn);

int mem_devices_init(void);
int mem_minor_open(struct inode *inode, struct file *filp);
int rawio_open(struct inode *inode, struct file *filp);
char *mem_node_mode(struct device *dev, u32 *mode);

ssize_t phys_mem_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t phys_mem_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
int phys_mem_mmap(struct file *file, struct vm_area_struct *vma);
ssize_t kmem_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t kmem_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
int kmem_mmap(struct file *file, struct vm_area_struct *vma);
loff_t mem_seek(struct file *file, loff_t offset, int whence);
ssize_t port_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t port_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
ssize_t null_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t null_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
loff_t null_seek(struct file *file, loff_t offset, int whence);
ssize_t zero_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t full_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
int zero_mmap(struct file *file, struct vm_area_struct *vma);
ssize_t kmsg_log_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
}
