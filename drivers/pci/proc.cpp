// /proc/bus/pci: the "devices" listing, a directory per bus and a file per
// function that reads and writes its configuration space, answers a few
// control requests and maps its BARs.
#include "pci-files.h"
#include <orvane/abi/pci.h>
#include <orvane/errno.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/memory.h>
#include <orvane/mm_types.h>
#include <orvane/mutex.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <asm/pci-bridge.h>

extern "C" {
// Builds the proc tree at boot and keeps it in step as functions come and go. The "devices"
// listing walks the device list through seq_file, holding a device reference from step to step. A
// function's file reaches its pci_dev through the proc entry's data pointer, so reads, writes and
// mappings start there. Open allocates per-file mapping settings, ioctl changes them, mmap
// consumes them and release frees them. Files can be added only after boot setup has made the root
// directory and set the ready flag.
struct proc_dir_entry *pci_proc_root;
// Zero until pci_proc_boot_init has the root directory; pci_proc_add_device refuses with -EACCES
// before that.
int pci_proc_ready;
}

namespace {

// The low flag bits a "devices" line ORs into each start: the BAR's own.
constexpr u32 region_flag_mask = 0xf;
constexpr umode_t device_file_mode = S_IFREG | 0644;

struct proc_dir_entry *file_entry(struct file *file) { return PROC_I(file->f_path.dentry->d_inode)->entry; }
// The data pointer is the pci_dev that pci_proc_add_device passed to proc_create_data.
struct pci_dev *file_dev(struct file *file) { return static_cast<struct pci_dev *>(file_entry(file)->data); }

// ---- "devices"

void *devices_start(struct seq_file *, loff_t *pos)
{
	// Walks from the head of the list on every start: *pos 0 takes one step to the first device,
	// *pos 2 takes three to the third. A position past the end gives null, which ends the listing.
	struct pci_dev *dev = nullptr;
	for (loff_t n = *pos; n >= 0; n--) {
		dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev);
		if (!dev)
			break;
	}
	return dev;
}

void *devices_next(struct seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	// The lookup drops the reference on v and takes one on the device it returns, so exactly one
	// is held between steps.
	return pci_get_device(PCI_ANY_ID, PCI_ANY_ID, static_cast<struct pci_dev *>(v));
}

void devices_stop(struct seq_file *, void *v)
{
	// v is null when the walk ran off the end; otherwise this drops the reference that start or
	// next left held.
	if (v)
		pci_dev_put(static_cast<struct pci_dev *>(v));
}

int devices_show(struct seq_file *m, void *v)
{
	auto *dev = static_cast<struct pci_dev *>(v);
	// Bus and dev_fn form one four-digit field: bus 0, slot 3, function 2 prints as 001a.
	seq_printf(m, "%02x%02x\t%04x%04x\t%x", dev->bus->number, dev->dev_fn, dev->vendor_id, dev->device_id,
		   dev->irq);
	// The line lists all starts before any size, so the first loop keeps the converted ranges for
	// the second.
	u64 start[PCI_ROM_RESOURCE + 1], end[PCI_ROM_RESOURCE + 1];
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
		pci_resource_user_range(dev, &dev->resources[i], &start[i], &end[i]);
		seq_printf(m, "\t%16llx", (unsigned long long)(start[i] | (dev->resources[i].flags & region_flag_mask)));
	}
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++) {
		const struct resource *r = &dev->resources[i];
		// An unset range with start and end both 0 prints 0, where the plain formula would give 1.
		// A range 0xe000-0xe0ff prints 100.
		seq_printf(m, "\t%16llx", (unsigned long long)(r->start < r->end ? end[i] - start[i] + 1 : 0));
	}
	seq_putc(m, '\t');
	// Without a bound driver the name stays empty, but the tab before it is still there.
	if (struct pci_driver *drv = pci_dev_driver(dev))
		seq_puts(m, drv->name);
	seq_putc(m, '\n');
	return 0;
}

constinit const struct seq_iter_ops devices_seq_ops = {
	.start = devices_start,
	.stop = devices_stop,
	.next = devices_next,
	.show = devices_show,
};

int devices_open(struct inode *, struct file *file) { return seq_open(file, &devices_seq_ops); }

constinit const struct file_operations devices_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devices_open,
	.release = seq_release,
};

constinit const struct file_operations device_file_fops = {
	.llseek = pci_proc_file_seek,
	.read = pci_proc_file_read,
	.write = pci_proc_file_write,
	.unlocked_ioctl = pci_proc_file_ioctl,
	.mmap = pci_proc_file_mmap,
	.open = pci_proc_file_open,
	.release = pci_proc_file_release,
};

} // namespace

extern "C" {

loff_t pci_proc_file_seek(struct file *file, loff_t off, int whence)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	// Holds the size and the file position steady between the range check and the update.
	mutex_guard guard(&inode->i_mutex);
	loff_t base;
	switch (whence) {
	case 0:
		base = 0;
		break;
	case 1:
		base = file->f_pos;
		break;
	case 2:
		base = inode->i_size;
		break;
	default:
		return -EINVAL;
	}
	// The new position must lie in 0..i_size; checked before adding,
	// which could overflow.
	if (off < -base || off > inode->i_size - base)
		return -EINVAL;
	loff_t pos = base + off;
	file->f_pos = pos;
	return pos;
}

ssize_t pci_proc_file_read(struct file *file, io_buf buf, size_t nbytes, loff_t *ppos)
{
	struct pci_dev *dev = file_dev(file);
	loff_t pos = *ppos;
	// Reads have their own limit, worked out from the device and the entry size; writes are
	// clipped to the entry size alone.
	int readable = pci_files_readable_size(dev, (int)file_entry(file)->size);
	size_t count = pci_files_clip(pos, nbytes, (u64)readable);
	if (!count)
		return 0;
	if (!iobuf_access_ok(buf, count))
		return -EINVAL;
	// A buffer that faults part-way ends the reads there.
	bool fault = false;
	// The walk has no early exit, so after a fault the remaining calls return at once. The bytes
	// array requires a width of at most 4, and where - pos is the offset into the caller's buffer.
	pci_cfg_walk(pos, count, [&](int where, int width) {
		if (fault)
			return;
		u8 bytes[4];
		pci_files_put_le(bytes, width, pci_files_cfg_read(dev, where, width));
		fault = copy_to_iobuf(buf + (size_t)(where - pos), bytes, (unsigned long)width) != 0;
	});
	if (fault)
		return -EINVAL;
	*ppos = pos + (loff_t)count;
	return (ssize_t)count;
}

ssize_t pci_proc_file_write(struct file *file, const_io_buf buf, size_t nbytes, loff_t *ppos)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct pci_dev *dev = file_dev(file);
	loff_t size = file_entry(file)->size;
	loff_t pos = *ppos;
	size_t count = pci_files_clip(pos, nbytes, (u64)size);
	if (!count)
		return 0;
	if (!iobuf_access_ok(buf, count))
		return -EINVAL;
	// A buffer that faults part-way writes nothing beyond the fault.
	bool fault = false;
	pci_cfg_walk(pos, count, [&](int where, int width) {
		u8 bytes[4];
		// Testing fault first keeps later pieces from being copied or written. Pieces before the
		// fault have already reached the device, though the call returns an error and leaves *ppos
		// alone.
		if (fault || copy_from_iobuf(bytes, buf + (size_t)(where - pos), (unsigned long)width)) {
			fault = true;
			return;
		}
		pci_files_cfg_write(dev, where, width, pci_files_get_le(bytes, width));
	});
	if (fault)
		return -EINVAL;
	*ppos = pos + (loff_t)count;
	// Restores the inode size from the entry, since pci_proc_file_seek takes its bounds from
	// i_size.
	inode->i_size = size;
	return (ssize_t)count;
}

long pci_proc_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pci_dev *dev = file_dev(file);
	// These settings belong to this open file and take effect at its next mmap; existing mappings
	// are not touched.
	auto *state = static_cast<struct pci_proc_file_state *>(file->private_data);
	switch (cmd) {
	case PCIIOC_CONTROLLER:
		return pci_domain_nr(dev->bus);
	case PCIIOC_MMAP_IS_IO:
		state->mmap_kind = pci_mmap_io;
		return 0;
	case PCIIOC_MMAP_IS_MEM:
		state->mmap_kind = pci_mmap_mem;
		return 0;
	case PCIIOC_WRITE_COMBINE:
		state->write_combine = arg ? 1 : 0;
		return 0;
	default:
		return -EINVAL;
	}
}

int pci_proc_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct pci_dev *dev = file_dev(file);
	auto *state = static_cast<struct pci_proc_file_state *>(file->private_data);
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	int bar;
	// The search only proves that the requested range lies within one of the standard BARs; bar
	// itself is not passed on to the mapping call.
	for (bar = 0; bar < PCI_STD_RESOURCE_COUNT; bar++)
		if (pci_mmap_within_bar(dev, bar, vma, absolute))
			break;
	if (bar == PCI_STD_RESOURCE_COUNT)
		return -ENODEV;
	int err = pci_resource_map_user(dev, vma, (int)state->mmap_kind, (int)state->write_combine);
	// Any non-negative result becomes 0, so the caller sees either success or a negative error.
	return err < 0 ? err : 0;
}

int pci_proc_file_open(struct inode *, struct file *file)
{
	auto *state = (struct pci_proc_file_state *)kzalloc(sizeof(struct pci_proc_file_state), GFP_KERNEL);
	if (!state)
		return -ENOMEM;
	// A file that never issues an ioctl maps as I/O without write combining.
	state->mmap_kind = pci_mmap_io;
	state->write_combine = 0;
	file->private_data = state;
	return 0;
}

int pci_proc_file_release(struct inode *inode, struct file *file)
{
	// The entry's removal runs this for each file still open, its
	// operations already gone: the user mappings of the BARs go with the
	// device, before the range can be given to another one.
	if (!READ_ONCE(PROC_I(inode)->entry->file_ops))
		unmap_mapping_range(inode->i_mapping, 0, 0, 1);
	// Frees what pci_proc_file_open allocated; clearing the pointer leaves nothing to free a
	// second time.
	kfree(file->private_data);
	file->private_data = nullptr;
	return 0;
}

int pci_proc_add_device(struct pci_dev *dev)
{
	if (!pci_proc_ready)
		return -EACCES;
	struct pci_bus *bus = dev->bus;
	char name[16];
	// The first function on a bus creates the directory, and later ones reuse it. It stays even if
	// creating the function's file then fails.
	if (!bus->proc_dir) {
		if (pci_proc_shows_domain(bus))
			snprintf(name, sizeof(name), "%04x:%02x", (unsigned int)pci_domain_nr(bus), bus->number);
		else
			snprintf(name, sizeof(name), "%02x", bus->number);
		bus->proc_dir = proc_mkdir(name, pci_proc_root);
		if (!bus->proc_dir)
			return -ENOMEM;
	}
	// A dev_fn of 0x1a gives "03.2": slot 3, function 2.
	snprintf(name, sizeof(name), "%02x.%x", PCI_SLOT(dev->dev_fn), PCI_FUNC(dev->dev_fn));
	struct proc_dir_entry *e = proc_create_data(name, device_file_mode, bus->proc_dir, &device_file_fops, dev);
	if (!e)
		return -ENOMEM;
	// This size bounds reads and writes, so a config_size lowered by a correction such as
	// quirk_citrine limits the file too.
	e->size = dev->config_size;
	dev->proc_entry = e;
	return 0;
}

// The entry goes in every case: the registry waits for operations still
// running and cuts off files still open, so none of them reaches the
// device once it is gone. -EBUSY tells the caller that something still
// held the entry.
int pci_proc_remove_device(struct pci_dev *dev)
{
	struct proc_dir_entry *e = dev->proc_entry;
	if (!e)
		return 0;
	// Must be read before the removal, after which e may no longer be used. A count above 1 means
	// a holder besides the tree itself.
	bool busy = atomic_read(&e->refcount) > 1;
	char name[16];
	// The name lives in the entry being removed, so the removal works from a copy.
	strlcpy(name, e->name, sizeof(name));
	remove_proc_entry(name, dev->bus->proc_dir);
	// Makes a repeated call return 0 at the check above.
	dev->proc_entry = nullptr;
	return busy ? -EBUSY : 0;
}

int pci_proc_remove_bus(struct pci_bus *bus)
{
	if (!bus->proc_dir)
		return 0;
	char name[16];
	strlcpy(name, bus->proc_dir->name, sizeof(name));
	remove_proc_entry(name, pci_proc_root);
	// Lets pci_proc_add_device create a fresh directory if the bus gains a function again.
	bus->proc_dir = nullptr;
	return 0;
}

int pci_proc_boot_init(void)
{
	pci_proc_root = proc_mkdir("bus/pci", nullptr);
	if (!pci_proc_root)
		return -ENOMEM;
	(void)proc_create_data("devices", 0, pci_proc_root, &devices_fops, nullptr);
	// Must come before the loop, or pci_proc_add_device would turn every device away.
	pci_proc_ready = 1;
	struct pci_dev *dev = nullptr;
	// Picks up the devices found before this point. Results are ignored, so one device's failure
	// does not stop the rest.
	for_each_pci_dev(dev)
		pci_proc_add_device(dev);
	return 0;
}

} // extern "C"

device_initcall(pci_proc_boot_init);
