// Stand-ins for what the PCI core's sibling files provide, kept trivial;
// the real ones replace them once those files land.
#include "pci_files_fixture.h"
#include <orvane/spinlock.h>
#include <asm/pci-bridge.h>
#include <orvane/mm_types.h>

pci_double_log pci_doubles;

extern "C" {
// The bus type of the driver files, with this program's attribute lists.
struct bus_type pci_bus_type = {.name = "pci", .bus_attrs = pci_bus_attrs, .dev_attrs = pci_dev_attrs};
// The topology's list and locks (enumeration).
struct list_head pci_root_buses = LIST_HEAD_INIT(pci_root_buses);
DECLARE_ANON_RWSEM(pci_topology_lock);
struct mutex pci_rescan_mutex = __MUTEX_INITIALIZER(pci_rescan_mutex);

// The user accessors: the bus methods, with no blocking.
int pci_user_cfg_read_byte(struct pci_dev *d, int w, u8 *v)
{
	u32 x = 0;
	int r = d->bus->ops->read(d->bus, d->dev_fn, w, 1, &x);
	*v = (u8)x;
	return r;
}
int pci_user_cfg_read_word(struct pci_dev *d, int w, u16 *v)
{
	u32 x = 0;
	int r = d->bus->ops->read(d->bus, d->dev_fn, w, 2, &x);
	*v = (u16)x;
	return r;
}
int pci_user_cfg_read_dword(struct pci_dev *d, int w, u32 *v)
{
	return d->bus->ops->read(d->bus, d->dev_fn, w, 4, v);
}
int pci_user_cfg_write_byte(struct pci_dev *d, int w, u8 v) { return d->bus->ops->write(d->bus, d->dev_fn, w, 1, v); }
int pci_user_cfg_write_word(struct pci_dev *d, int w, u16 v) { return d->bus->ops->write(d->bus, d->dev_fn, w, 2, v); }
int pci_user_cfg_write_dword(struct pci_dev *d, int w, u32 v) { return d->bus->ops->write(d->bus, d->dev_fn, w, 4, v); }
// VPD through the record's methods.
ssize_t pci_read_vpd(struct pci_dev *d, loff_t pos, size_t n, void *buf) { return d->vpd->vpd_ops->read(d, pos, n, buf); }
ssize_t pci_write_vpd(struct pci_dev *d, loff_t pos, size_t n, const void *buf)
{
	return d->vpd->vpd_ops->write(d, pos, n, buf);
}
// Enabling counts; reset answers what the test set.
int pci_enable_device(struct pci_dev *d) { atomic_inc(&d->enable_count); return 0; }
void pci_disable_device(struct pci_dev *d) { atomic_dec(&d->enable_count); }
int pci_reset_function(struct pci_dev *) { pci_doubles.resets++; return 0; }
int pci_probe_reset(struct pci_dev *) { return pci_doubles.reset_probe; }
// Removal and rescans are recorded.
void pci_remove_bus_device(struct pci_dev *) { pci_doubles.removes += mutex_is_locked(&pci_rescan_mutex) ? 1 : 100; }
unsigned int pci_rescan_bus(struct pci_bus *) { pci_doubles.rescans++; return 0; }
struct pci_bus *pci_find_next_bus(const struct pci_bus *from)
{
	const struct list_head *n = from ? from->node.next : pci_root_buses.next;
	return n == &pci_root_buses ? nullptr : list_entry(const_cast<struct list_head *>(n), struct pci_bus, node);
}
// The devices of the root buses, in order, referenced.
struct pci_dev *pci_get_device(u32, u32, struct pci_dev *from)
{
	struct pci_dev *next = nullptr;
	bool seen = !from;
	struct pci_bus *b;
	list_for_each_entry (b, &pci_root_buses, node) {
		struct pci_dev *d;
		list_for_each_entry (d, &b->devices, bus_link) {
			if (seen) {
				next = d;
				goto found;
			}
			seen = d == from;
		}
	}
found:
	if (next)
		get_device(&next->dev);
	if (from)
		put_device(&from->dev);
	return next;
}
void pci_dev_put(struct pci_dev *d) { put_device(&d->dev); }
struct pci_driver *pci_dev_driver(const struct pci_dev *d) { return d->bound_driver; }
// The ROM: the test's image; a bad signature maps as size 0.
void __iomem *pci_map_rom(struct pci_dev *, size_t *size)
{
	if (pci_doubles.rom.empty())
		return nullptr;
	*size = pci_doubles.rom[0] == 0x55 ? pci_doubles.rom.size() : 0;
	pci_doubles.rom_maps++;
	return (void __iomem *)pci_doubles.rom.data();
}
void pci_unmap_rom(struct pci_dev *, void __iomem *) { pci_doubles.rom_maps--; }
// The platform: user addresses are CPU addresses, domain 0.
int pci_domain_nr(struct pci_bus *) { return pci_doubles.domain; }
void pci_resource_user_range(struct pci_dev *, struct resource *r, u64 *start, u64 *end)
{
	*start = r->start;
	*end = r->end;
}
int pci_resource_map_user(struct pci_dev *, struct vm_area_struct *vma, int kind, int wc)
{
	pci_doubles.maps.push_back({vma->vm_pgoff, kind, wc});
	return 0;
}
int pci_legacy_mem_map(struct pci_bus *, struct vm_area_struct *, int kind) { return kind; }
int pci_legacy_port_read(struct pci_bus *, u64 port, u32 *val, size_t size)
{
	pci_doubles.ports.push_back({port, 0, size});
	*(u8 *)val = 0xab;
	return (int)size;
}
int pci_legacy_port_write(struct pci_bus *, u64 port, u32 val, size_t size)
{
	pci_doubles.ports.push_back({port, val, size});
	return (int)size;
}
int pci_proc_shows_domain(struct pci_bus *) { return pci_doubles.domain != 0; }
int pci_add_devspec_attr(struct pci_dev *) { return 0; }
}
