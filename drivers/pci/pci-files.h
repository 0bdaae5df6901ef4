// drivers/pci/pci-files.h: the user files of the PCI core (sysfs, /proc/bus/pci
// and the slot objects): their file operations and the access pattern that
// both configuration-space files share.
#pragma once
#include "pci.h"
#include <orvane/io_buf.h>
#include <orvane/capability.h>

extern "C" {
struct kobject;
struct file;
struct inode;

// ---- sysfs (pci-sysfs.cpp)
ssize_t pci_config_file_read(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
ssize_t pci_config_file_write(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			      size_t count);
int pci_bar_file_mmap(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma,
		      int write_combine);
ssize_t pci_rom_file_read(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
ssize_t pci_rom_file_write(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
ssize_t pci_vpd_file_read(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
ssize_t pci_vpd_file_write(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count);
ssize_t pci_legacy_io_file_read(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
				size_t count);
ssize_t pci_legacy_io_file_write(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
				 size_t count);
int pci_legacy_file_mmap(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma);

// ---- /proc/bus/pci (proc.cpp)
// One open device file: the kind and caching of the maps it makes.
struct pci_proc_file_state {
	u32 mmap_kind;     // enum pci_mmap_kind
	u32 write_combine; // 0 or 1
};
extern struct proc_dir_entry *pci_proc_root;
int pci_proc_boot_init(void);
loff_t pci_proc_file_seek(struct file *file, loff_t off, int whence);
ssize_t pci_proc_file_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos);
ssize_t pci_proc_file_write(struct file *file, const_io_buf buf, size_t nbytes, loff_t *ppos);
long pci_proc_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int pci_proc_file_mmap(struct file *file, struct vm_area_struct *vma);
int pci_proc_file_open(struct inode *inode, struct file *file);
int pci_proc_file_release(struct inode *inode, struct file *file);

// ---- slots (slot.cpp)
struct pci_slot_attribute {
	struct attribute attr;
	ssize_t (*show)(struct pci_slot *slot, char *buf);
	ssize_t (*store)(struct pci_slot *slot, const char *buf, size_t count);
};
extern struct ktype pci_slot_kobj_type;
int pci_slot_boot_init(void);
char *pci_unique_slot_name(const char *name);
void pci_report_misrouted_irq(struct pci_dev *dev, const char *reason);
}

// The configuration accesses a user transfer of count bytes at pos is made
// of: a byte up to an even address, a word up to a multiple of 4, dwords,
// then a word and a byte for the tail. fn(where, size) does one; the
// devices see no access wider than its alignment.
template <typename Fn> inline void pci_cfg_walk(loff_t pos, size_t count, Fn &&fn)
{
	int where = (int)pos;
	size_t left = count;
	if ((where & 1) && left) {
		fn(where, 1);
		where++, left--;
	}
	if ((where & 3) && left > 2) {
		fn(where, 2);
		where += 2, left -= 2;
	}
	while (left > 3) {
		fn(where, 4);
		where += 4, left -= 4;
	}
	if (left >= 2) {
		fn(where, 2);
		where += 2, left -= 2;
	}
	if (left)
		fn(where, 1);
}

// One access of that walk through the user accessors; their status is not
// looked at (a failed read leaves the value the accessor stored).
inline u32 pci_files_cfg_read(struct pci_dev *dev, int where, int size)
{
	if (size == 1) {
		u8 v = 0;
		(void)pci_user_cfg_read_byte(dev, where, &v);
		return v;
	}
	if (size == 2) {
		u16 v = 0;
		(void)pci_user_cfg_read_word(dev, where, &v);
		return v;
	}
	u32 v = 0;
	(void)pci_user_cfg_read_dword(dev, where, &v);
	return v;
}

inline void pci_files_cfg_write(struct pci_dev *dev, int where, int size, u32 val)
{
	if (size == 1)
		(void)pci_user_cfg_write_byte(dev, where, (u8)val);
	else if (size == 2)
		(void)pci_user_cfg_write_word(dev, where, (u16)val);
	else
		(void)pci_user_cfg_write_dword(dev, where, val);
}

// Configuration bytes are little-endian whatever the processor's order.
inline void pci_files_put_le(u8 *p, int size, u32 val)
{
	for (int i = 0; i < size; i++)
		p[i] = (u8)(val >> (8 * i));
}
inline u32 pci_files_get_le(const u8 *p, int size)
{
	u32 v = 0;
	for (int i = 0; i < size; i++)
		v |= (u32)p[i] << (8 * i);
	return v;
}

// The part of a transfer of count bytes at off that lies below size; none
// for an offset at or past it, or a negative one.
inline size_t pci_files_clip(loff_t off, size_t count, u64 size)
{
	if (off < 0 || (u64)off >= size)
		return 0;
	return (u64)count > size - (u64)off ? (size_t)(size - (u64)off) : count;
}

// What a reader may see of the configuration space: all of it with
// CAP_SYS_ADMIN, otherwise the standard header (a CardBus bridge's is
// twice as long).
inline int pci_files_readable_size(struct pci_dev *dev, int full)
{
	if (capable(CAP_SYS_ADMIN))
		return full;
	return dev->header_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
}
