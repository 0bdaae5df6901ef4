// The sysfs files of PCI functions and buses: the text attributes every
// function gets with its directory, the binary files made once sysfs is
// ready (configuration space, BAR maps, ROM, VPD), the legacy port and ISA
// memory files of each bus, and the bus type's "rescan".
#include "pci-files.h"
#include <orvane/bitmap.h>
#include <orvane/bug.h>
#include <orvane/cpumask.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kstrtox.h>
#include <orvane/mm_types.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <asm/iomap.h>
#include <asm/pci-bridge.h>

extern "C" {
int pci_sysfs_ready;
}

namespace {

// The build has one processor: the masks are one bit wide.
constexpr int cpu_mask_bits = 1;
constexpr unsigned long bar_page_shift = 12;
constexpr size_t rom_shadow_size = 0x20000;
constexpr size_t legacy_io_size = 0xffff;
constexpr size_t legacy_mem_size = 0x100000;
constexpr size_t bar_name_room = 10;    // "resource%d" and its terminator
constexpr size_t bar_wc_name_room = 13; // "resource%d_wc" and its terminator

struct pci_dev *attr_pci_dev(struct kobject *kobj) { return to_pci_dev(kobj_to_dev(kobj)); }

// A written number: the whole text, base 0, one trailing newline allowed.
int parse_number(const char *buf, unsigned long *val) { return strict_strtoul(buf, 0, val) ? -EINVAL : 0; }

// ---- text attributes

ssize_t resource_show(struct device *d, struct device_attribute *, char *buf)
{
	struct pci_dev *dev = to_pci_dev(d);
	int n = dev->child_bus ? PCI_NUM_RESOURCES : PCI_ROM_RESOURCE + 1;
	char *p = buf;
	for (int i = 0; i < n; i++) {
		u64 start, end;
		pci_resource_user_range(dev, &dev->resources[i], &start, &end);
		p += sprintf(p, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)start, (unsigned long long)end,
			     (unsigned long long)dev->resources[i].flags);
	}
	return p - buf;
}

ssize_t vendor_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "0x%04x\n", to_pci_dev(d)->vendor_id);
}
ssize_t device_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "0x%04x\n", to_pci_dev(d)->device_id);
}
ssize_t subsystem_vendor_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "0x%04x\n", to_pci_dev(d)->subsys_vendor_id);
}
ssize_t subsystem_device_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "0x%04x\n", to_pci_dev(d)->subsys_device_id);
}
ssize_t class_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "0x%06x\n", to_pci_dev(d)->class_code);
}
ssize_t irq_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", to_pci_dev(d)->irq);
}

ssize_t local_cpus_show(struct device *, struct device_attribute *, char *buf)
{
	int n = bitmap_scnprintf(buf, SYSFS_PAGE_SIZE - 2, cpu_possible_mask->bits, cpu_mask_bits);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t local_cpulist_show(struct device *, struct device_attribute *, char *buf)
{
	int n = bitmap_scnlistprintf(buf, SYSFS_PAGE_SIZE - 2, cpu_possible_mask->bits, cpu_mask_bits);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t modalias_show(struct device *d, struct device_attribute *, char *buf)
{
	struct pci_dev *dev = to_pci_dev(d);
	return sprintf(buf, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x\n", dev->vendor_id, dev->device_id,
		       dev->subsys_vendor_id, dev->subsys_device_id, (u8)(dev->class_code >> 16),
		       (u8)(dev->class_code >> 8), (u8)dev->class_code);
}

ssize_t enable_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", (unsigned int)atomic_read(&to_pci_dev(d)->enable_count));
}

ssize_t enable_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_dev *dev = to_pci_dev(d);
	unsigned long val;
	int err = strict_strtoul(buf, 0, &val);
	if (err)
		return err;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (val) {
		err = pci_enable_device(dev);
		if (err < 0)
			return err;
	} else {
		if (atomic_read(&dev->enable_count) < 1)
			return -EIO;
		pci_disable_device(dev);
	}
	return (ssize_t)count;
}

ssize_t broken_parity_status_show(struct device *d, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", (unsigned int)to_pci_dev(d)->broken_parity);
}

ssize_t broken_parity_status_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (parse_number(buf, &val))
		return -EINVAL;
	to_pci_dev(d)->broken_parity = val ? 1 : 0;
	return (ssize_t)count;
}

ssize_t msi_bus_show(struct device *d, struct device_attribute *, char *buf)
{
	struct pci_dev *dev = to_pci_dev(d);
	if (!dev->child_bus)
		return 0;
	return sprintf(buf, "%u\n", (dev->child_bus->bus_flags & PCI_BUS_FLAGS_NO_MSI) ? 0u : 1u);
}

ssize_t msi_bus_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_dev *dev = to_pci_dev(d);
	unsigned long val;
	if (parse_number(buf, &val))
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	struct pci_bus *child = dev->child_bus;
	if (!child)
		return (ssize_t)count;
	bool allowed = !(child->bus_flags & PCI_BUS_FLAGS_NO_MSI);
	if (allowed == (val != 0))
		return (ssize_t)count;
	child->bus_flags ^= PCI_BUS_FLAGS_NO_MSI;
	printk(KERN_WARNING "%s %s: forced subordinate bus to%s support MSI, bad things could happen\n",
	       dev_driver_string(&dev->dev), pci_name(dev), val ? "" : " not");
	return (ssize_t)count;
}

void remove_callback(struct device *d)
{
	mutex_guard guard(&pci_rescan_mutex);
	pci_remove_bus_device(to_pci_dev(d));
}

ssize_t remove_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (parse_number(buf, &val))
		return -EINVAL;
	if (!val)
		return (ssize_t)count;
	// The file's own write cannot take its directory away: the removal
	// runs later, in process context.
	int err = device_schedule_callback_owner(d, remove_callback, nullptr);
	return err ? err : (ssize_t)count;
}

ssize_t dev_rescan_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (parse_number(buf, &val))
		return -EINVAL;
	if (val) {
		// A removal holds the mutex while it waits for this very file to
		// be released: sleeping on it here would hang both. The write is
		// made again once the removal is through.
		if (!mutex_trylock(&pci_rescan_mutex)) {
			set_tsk_thread_flag(get_current(), TIF_SIGPENDING);
			return -ERESTARTNOINTR;
		}
		pci_rescan_bus(to_pci_dev(d)->bus);
		mutex_unlock(&pci_rescan_mutex);
	}
	return (ssize_t)count;
}

ssize_t bus_rescan_store(struct bus_type *, const char *buf, size_t count)
{
	unsigned long val;
	if (parse_number(buf, &val))
		return -EINVAL;
	if (val) {
		mutex_guard guard(&pci_rescan_mutex);
		for (struct pci_bus *b = pci_find_next_bus(nullptr); b; b = pci_find_next_bus(b))
			pci_rescan_bus(b);
	}
	return (ssize_t)count;
}

ssize_t boot_vga_show(struct device *d, struct device_attribute *, char *buf)
{
	struct pci_dev *dev = to_pci_dev(d);
	return sprintf(buf, "%u\n", (dev->resources[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW) ? 1u : 0u);
}

ssize_t reset_store(struct device *d, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	int err = strict_strtoul(buf, 0, &val);
	if (err)
		return err;
	if (val != 1)
		return -EINVAL;
	err = pci_reset_function(to_pci_dev(d));
	return err < 0 ? err : (ssize_t)count;
}

struct device_attribute dev_attr_boot_vga = {{"boot_vga", nullptr, 0444}, boot_vga_show, nullptr};
struct device_attribute dev_attr_reset = {{"reset", nullptr, 0200}, nullptr, reset_store};

// ---- binary files

struct bin_attribute config_attr = {
	{"config", nullptr, 0644}, 256, nullptr, pci_config_file_read, pci_config_file_write, nullptr};
struct bin_attribute config_attr_ext = {
	{"config", nullptr, 0644}, 4096, nullptr, pci_config_file_read, pci_config_file_write, nullptr};

struct bin_attribute *config_attr_of(struct pci_dev *dev)
{
	return dev->config_size < 4096 ? &config_attr : &config_attr_ext;
}

int bar_mmap_uc(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma)
{
	return pci_bar_file_mmap(kobj, attr, vma, 0);
}
int bar_mmap_wc(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma)
{
	return pci_bar_file_mmap(kobj, attr, vma, 1);
}

void remove_bar_files(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		struct bin_attribute **slots[2] = {&dev->res_attr[i], &dev->res_attr_wc[i]};
		for (auto *slot : slots) {
			if (!*slot)
				continue;
			sysfs_remove_bin_file(&dev->dev.kobj, *slot);
			kfree(*slot);
			*slot = nullptr;
		}
	}
}

// One "resource%d" file (or its write-combined twin), its name stored
// behind the record.
int create_bar_file(struct pci_dev *dev, int bar, bool wc)
{
	size_t room = wc ? bar_wc_name_room : bar_name_room;
	auto *attr = (struct bin_attribute *)kzalloc(sizeof(struct bin_attribute) + room, GFP_ATOMIC);
	if (!attr)
		return -ENOMEM;
	char *name = (char *)(attr + 1);
	snprintf(name, room, wc ? "resource%d_wc" : "resource%d", bar);
	attr->attr.name = name;
	attr->attr.mode = 0600;
	u64 len = pci_resource_len(dev, bar);
	attr->size = len > (size_t)-1 ? (size_t)-1 : (size_t)len;
	attr->mmap = wc ? bar_mmap_wc : bar_mmap_uc;
	attr->private_data = &dev->resources[bar];
	int err = sysfs_create_bin_file(&dev->dev.kobj, attr);
	if (err) {
		kfree(attr);
		return err;
	}
	(wc ? dev->res_attr_wc : dev->res_attr)[bar] = attr;
	return 0;
}

int create_bar_files(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		if (!pci_resource_len(dev, i))
			continue;
		int err = create_bar_file(dev, i, false);
		if (!err && (pci_resource_flags(dev, i) & IORESOURCE_PREFETCH))
			err = create_bar_file(dev, i, true);
		if (err) {
			remove_bar_files(dev);
			return err;
		}
	}
	return 0;
}

// The size "rom" shows: the ROM BAR's, or the shadow copy's.
size_t rom_file_size(struct pci_dev *dev)
{
	u64 len = pci_resource_len(dev, PCI_ROM_RESOURCE);
	if (len)
		return (size_t)len;
	if (pci_resource_flags(dev, PCI_ROM_RESOURCE) & IORESOURCE_ROM_SHADOW)
		return rom_shadow_size;
	return 0;
}

void remove_rom_file(struct pci_dev *dev)
{
	if (!dev->rom_attr)
		return;
	sysfs_remove_bin_file(&dev->dev.kobj, dev->rom_attr);
	kfree(dev->rom_attr);
	dev->rom_attr = nullptr;
}

void remove_vpd_file(struct pci_dev *dev)
{
	if (!dev->vpd || !dev->vpd->attr)
		return;
	sysfs_remove_bin_file(&dev->dev.kobj, dev->vpd->attr);
	kfree(dev->vpd->attr);
	dev->vpd->attr = nullptr;
}

// A file of its own for a record made here: the record is freed when it
// cannot be created.
int create_owned_bin_file(struct pci_dev *dev, struct bin_attribute **slot, const char *name, umode_t mode,
			  size_t size,
			  ssize_t (*read)(struct kobject *, struct bin_attribute *, char *, loff_t, size_t),
			  ssize_t (*write)(struct kobject *, struct bin_attribute *, char *, loff_t, size_t))
{
	auto *attr = (struct bin_attribute *)kzalloc(sizeof(struct bin_attribute), GFP_ATOMIC);
	if (!attr)
		return -ENOMEM;
	attr->attr.name = name;
	attr->attr.mode = mode;
	attr->size = size;
	attr->read = read;
	attr->write = write;
	int err = sysfs_create_bin_file(&dev->dev.kobj, attr);
	if (err) {
		kfree(attr);
		return err;
	}
	*slot = attr;
	return 0;
}

bool is_vga(const struct pci_dev *dev) { return (dev->class_code >> 8) == 0x0300; }

} // namespace

extern "C" {

struct device_attribute pci_dev_attrs[] = {
	{{"resource", nullptr, 0444}, resource_show, nullptr},
	{{"vendor", nullptr, 0444}, vendor_show, nullptr},
	{{"device", nullptr, 0444}, device_show, nullptr},
	{{"subsystem_vendor", nullptr, 0444}, subsystem_vendor_show, nullptr},
	{{"subsystem_device", nullptr, 0444}, subsystem_device_show, nullptr},
	{{"class", nullptr, 0444}, class_show, nullptr},
	{{"irq", nullptr, 0444}, irq_show, nullptr},
	{{"local_cpus", nullptr, 0444}, local_cpus_show, nullptr},
	{{"local_cpulist", nullptr, 0444}, local_cpulist_show, nullptr},
	{{"modalias", nullptr, 0444}, modalias_show, nullptr},
	{{"enable", nullptr, 0600}, enable_show, enable_store},
	{{"broken_parity_status", nullptr, 0644}, broken_parity_status_show, broken_parity_status_store},
	{{"msi_bus", nullptr, 0644}, msi_bus_show, msi_bus_store},
	{{"remove", nullptr, 0220}, nullptr, remove_store},
	{{"rescan", nullptr, 0220}, nullptr, dev_rescan_store},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

struct bus_attribute pci_bus_attrs[] = {
	{{"rescan", nullptr, 0220}, nullptr, bus_rescan_store},
	{{nullptr, nullptr, 0}, nullptr, nullptr},
};

ssize_t pci_config_file_read(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	size_t size = (size_t)pci_files_readable_size(dev, dev->config_size);
	count = pci_files_clip(off, count, size);
	if (!count)
		return 0;
	u8 *out = (u8 *)buf;
	pci_cfg_walk(off, count, [&](int where, int width) {
		pci_files_put_le(out + (where - off), width, pci_files_cfg_read(dev, where, width));
	});
	return (ssize_t)count;
}

ssize_t pci_config_file_write(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	count = pci_files_clip(off, count, (size_t)dev->config_size);
	if (!count)
		return 0;
	const u8 *in = (const u8 *)buf;
	pci_cfg_walk(off, count, [&](int where, int width) {
		pci_files_cfg_write(dev, where, width, pci_files_get_le(in + (where - off), width));
	});
	return (ssize_t)count;
}

int pci_mmap_within_bar(struct pci_dev *dev, int bar, struct vm_area_struct *vma, enum pci_mmap_mode mode)
{
	if (!pci_resource_len(dev, bar))
		return 0;
	u64 pages = (vma->vm_end - vma->vm_start) >> bar_page_shift;
	u64 size = ((pci_resource_end(dev, bar) - pci_resource_start(dev, bar)) >> bar_page_shift) + 1;
	u64 base = 0;
	if (mode == absolute) {
		u64 start, end;
		pci_resource_user_range(dev, &dev->resources[bar], &start, &end);
		base = start >> bar_page_shift;
	}
	u64 first = vma->vm_pgoff;
	if (first < base)
		return 0;
	return first < base + size && first + pages <= base + size;
}
EXPORT_SYMBOL(pci_mmap_within_bar);

int pci_bar_file_mmap(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma,
		      int write_combine)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	int bar;
	for (bar = 0; bar < PCI_STD_RESOURCE_COUNT; bar++)
		if (dev->res_attr[bar] == attr || dev->res_attr_wc[bar] == attr)
			break;
	if (bar == PCI_STD_RESOURCE_COUNT)
		return -ENODEV;
	struct resource *res = &dev->resources[bar];
	if (!pci_mmap_within_bar(dev, bar, vma, relative)) {
		printk(KERN_WARNING "process \"%s\" tried to map 0x%08lx bytes at page 0x%08lx on %s BAR %d "
				    "(start 0x%16llx, size 0x%16llx)\n",
		       current->comm, vma->vm_end - vma->vm_start, vma->vm_pgoff, pci_name(dev), bar,
		       (unsigned long long)pci_resource_start(dev, bar),
		       (unsigned long long)pci_resource_len(dev, bar));
		WARN_ON(1);
		return -EINVAL;
	}
	u64 start, end;
	pci_resource_user_range(dev, res, &start, &end);
	vma->vm_pgoff += (unsigned long)(start >> bar_page_shift);
	bool mem = res->flags & IORESOURCE_MEM;
	if (mem && iomem_range_exclusive(start))
		return -EINVAL;
	return pci_resource_map_user(dev, vma, mem ? pci_mmap_mem : pci_mmap_io, write_combine);
}

ssize_t pci_rom_file_read(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	if (!dev->rom_attr_enabled)
		return -EINVAL;
	// One reader at a time switches the decoding on and off, and a
	// driver's own mapping (made under the same lock) is not switched off
	// under it.
	mutex_guard guard(&dev->dev.mutex);
	struct resource *res = &dev->resources[PCI_ROM_RESOURCE];
	if (!res->parent && !(res->flags & (IORESOURCE_ROM_SHADOW | IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY))) {
		// Placing the ROM changes the resource tree. A removal holding the
		// mutex waits for this read to end, so the read does not wait.
		if (!mutex_trylock(&pci_rescan_mutex))
			return -EBUSY;
		int err = res->parent ? 0 : pci_assign_resource(dev, PCI_ROM_RESOURCE);
		mutex_unlock(&pci_rescan_mutex);
		if (err)
			return -EIO;
	}
	size_t size = 0;
	void __iomem *rom = pci_map_rom(dev, &size);
	if (!rom)
		return -EIO;
	if (!size) {
		pci_unmap_rom(dev, rom);
		return -EIO;
	}
	count = pci_files_clip(off, count, size);
	if (count)
		_memcpy_fromio(buf, (const volatile u8 __iomem *)rom + off, count);
	pci_unmap_rom(dev, rom);
	return (ssize_t)count;
}

ssize_t pci_rom_file_write(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	// "0\n" refuses reads again; anything else allows them.
	dev->rom_attr_enabled = !(off == 0 && count == 2 && buf[0] == '0');
	return (ssize_t)count;
}

ssize_t pci_vpd_file_read(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	count = pci_files_clip(off, count, attr->size);
	if (!count)
		return 0;
	return pci_read_vpd(dev, off, count, buf);
}

ssize_t pci_vpd_file_write(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	struct pci_dev *dev = attr_pci_dev(kobj);
	count = pci_files_clip(off, count, attr->size);
	if (!count)
		return 0;
	return pci_write_vpd(dev, off, count, buf);
}

ssize_t pci_legacy_io_file_read(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	if (count != 1 && count != 2 && count != 4)
		return -EINVAL;
	struct pci_bus *bus = to_pci_bus(kobj_to_dev(kobj));
	// The platform stores the port's value in the buffer at its width.
	return pci_legacy_port_read(bus, (u64)off, (u32 *)buf, count);
}

ssize_t pci_legacy_io_file_write(struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off,
				 size_t count)
{
	if (count != 1 && count != 2 && count != 4)
		return -EINVAL;
	struct pci_bus *bus = to_pci_bus(kobj_to_dev(kobj));
	u32 val;
	memcpy(&val, buf, sizeof(val));
	return pci_legacy_port_write(bus, (u64)off, val, count);
}

int pci_legacy_file_mmap(struct kobject *kobj, struct bin_attribute *attr, struct vm_area_struct *vma)
{
	struct pci_bus *bus = to_pci_bus(kobj_to_dev(kobj));
	return pci_legacy_mem_map(bus, vma, attr == bus->legacy_mem ? pci_mmap_mem : pci_mmap_io);
}

void pci_sysfs_add_legacy(struct pci_bus *bus)
{
	auto *attrs = (struct bin_attribute *)kzalloc(2 * sizeof(struct bin_attribute), GFP_ATOMIC);
	if (attrs) {
		struct bin_attribute *io = &attrs[0], *mem = &attrs[1];
		io->attr.name = "legacy_io";
		io->attr.mode = 0600;
		io->size = legacy_io_size;
		io->read = pci_legacy_io_file_read;
		io->write = pci_legacy_io_file_write;
		io->mmap = pci_legacy_file_mmap;
		mem->attr.name = "legacy_mem";
		mem->attr.mode = 0600;
		mem->size = legacy_mem_size;
		mem->mmap = pci_legacy_file_mmap;
		bus->legacy_io = io;
		bus->legacy_mem = mem;
		if (!device_create_bin_file(&bus->dev, io)) {
			if (!device_create_bin_file(&bus->dev, mem))
				return;
			device_remove_bin_file(&bus->dev, io);
		}
		bus->legacy_io = bus->legacy_mem = nullptr;
		kfree(attrs);
	}
	printk(KERN_WARNING "pci: warning: could not create legacy I/O port and ISA memory resources to sysfs\n");
}

void pci_sysfs_remove_legacy(struct pci_bus *bus)
{
	if (!bus->legacy_io)
		return;
	device_remove_bin_file(&bus->dev, bus->legacy_io);
	device_remove_bin_file(&bus->dev, bus->legacy_mem);
	kfree(bus->legacy_io); // the block of both records
	bus->legacy_io = bus->legacy_mem = nullptr;
}

int pci_sysfs_add_device(struct pci_dev *dev)
{
	if (!pci_sysfs_ready)
		return -EACCES;
	struct kobject *kobj = &dev->dev.kobj;
	int err = sysfs_create_bin_file(kobj, config_attr_of(dev));
	if (err)
		return err;
	err = create_bar_files(dev);
	if (err)
		goto err_config;
	if (size_t rom_size = rom_file_size(dev)) {
		err = create_owned_bin_file(dev, &dev->rom_attr, "rom", 0400, rom_size, pci_rom_file_read,
					    pci_rom_file_write);
		if (err)
			goto err_bars;
	}
	if (is_vga(dev)) {
		err = device_create_file(&dev->dev, &dev_attr_boot_vga);
		if (err)
			goto err_rom;
	}
	err = pci_add_devspec_attr(dev);
	if (err)
		goto err_vga;
	if (dev->vpd) {
		err = create_owned_bin_file(dev, &dev->vpd->attr, "vpd", 0600, dev->vpd->len, pci_vpd_file_read,
					    pci_vpd_file_write);
		if (err)
			goto err_vga;
	}
	if (pci_probe_reset(dev) == 0) {
		err = device_create_file(&dev->dev, &dev_attr_reset);
		if (err)
			goto err_vpd;
		dev->reset_file = 1;
	}
	return 0;

err_vpd:
	remove_vpd_file(dev);
err_vga:
	if (is_vga(dev))
		device_remove_file(&dev->dev, &dev_attr_boot_vga);
err_rom:
	remove_rom_file(dev);
err_bars:
	remove_bar_files(dev);
err_config:
	sysfs_remove_bin_file(kobj, config_attr_of(dev));
	return err;
}

void pci_sysfs_remove_device(struct pci_dev *dev)
{
	if (!pci_sysfs_ready)
		return;
	remove_vpd_file(dev);
	if (dev->reset_file) {
		device_remove_file(&dev->dev, &dev_attr_reset);
		dev->reset_file = 0;
	}
	sysfs_remove_bin_file(&dev->dev.kobj, config_attr_of(dev));
	remove_bar_files(dev);
	remove_rom_file(dev);
}

} // extern "C"
