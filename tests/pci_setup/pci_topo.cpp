// The hand-built PCI tree of pci_topo.h.
#include "pci_topo.h"
#include <cstdio>
#include <map>
#include <orvane/device.h>
#include <orvane/list.h>

// Builds a PCI tree by hand in which each device record is paired, through model_of, with a
// function of the configuration-space model. add() makes the pair, bridge() hangs a new bus off a
// device, and bar() and rom() describe one register twice, in the model and in the device's
// resources. A bridge has to go through bridge() before devices are added behind it, because add()
// finds the upstream function through bus->self. The constructor resets the model, so trees are
// used one at a time.
static std::map<const pci_dev *, pci_model_fn *> model_of;

static void init_bus(pci_bus *b, pci_bus *parent, int nr)
{
	INIT_LIST_HEAD(&b->node);
	INIT_LIST_HEAD(&b->children);
	INIT_LIST_HEAD(&b->devices);
	INIT_LIST_HEAD(&b->slots);
	b->parent = parent;
	b->number = b->secondary = (unsigned char)nr;
	b->subordinate = 0xff;
	b->ops = &pci_model_ops;
	std::snprintf(b->name, sizeof(b->name), "PCI Bus 0000:%02x", nr);
}

pci_topo::pci_topo(u64 io_start, u64 io_end, u64 mem_start, u64 mem_end)
{
	pci_model_reset();
	init_bus(&root, nullptr, 0);
	root.dev.init_name = "pci0000:00";
	io = resource{io_start, io_end, "root io", IORESOURCE_IO, nullptr, nullptr, nullptr};
	mem = resource{mem_start, mem_end, "root mem", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	root.windows[0] = &io;
	root.windows[1] = &mem;
	list_add_tail(&root.node, &pci_root_buses);
}

pci_topo::~pci_topo()
{
	// pci_root_buses and model_of both outlive the tree, so its entries leave them before the
	// records they point to are freed.
	list_del(&root.node);
	for (auto &d : devs)
		model_of.erase(d.get());
}

pci_model_fn *pci_topo::fn(pci_dev *dev) const { return model_of.at(dev); }

pci_dev *pci_topo::add(pci_bus *bus, unsigned int devfn, uint32_t cls, uint8_t header, uint16_t vendor,
		       uint16_t device)
{
	pci_model_fn *upstream = bus->self ? model_of.at(bus->self) : nullptr;
	pci_model_fn *f = pci_model_add(upstream, devfn, vendor, device, cls, header);
	devs.push_back(std::make_unique<pci_dev>());
	pci_dev *d = devs.back().get();
	model_of[d] = f;
	d->bus = bus;
	d->dev_fn = devfn;
	d->vendor_id = vendor;
	d->device_id = device;
	d->class_code = cls;
	// Bit 7 marks a multi-function device and is no part of the layout type; the model still gets
	// the full value.
	d->header_type = header & 0x7f;
	char name[32];
	std::snprintf(name, sizeof(name), "0000:%02x:%02x.%d", bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
	// Each string has its own allocation: init_name keeps a bare pointer, which must survive the
	// vector growing.
	names.push_back(std::make_unique<std::string>(name));
	d->dev.init_name = names.back()->c_str();
	// Counted as enumeration leaves it: look-ups take and drop references.
	device_initialize(&d->dev);
	INIT_LIST_HEAD(&d->saved_caps);
	INIT_LIST_HEAD(&d->msi_list);
	list_add_tail(&d->bus_link, &bus->devices);
	return d;
}

pci_bus *pci_topo::bridge(pci_dev *dev, int busnr)
{
	buses.push_back(std::make_unique<pci_bus>());
	pci_bus *b = buses.back().get();
	init_bus(b, dev->bus, busnr);
	b->self = dev;
	// Skips the eight characters of "PCI Bus ", leaving for example "0000:02".
	b->dev.init_name = names.emplace_back(std::make_unique<std::string>(b->name + 8))->c_str();
	// The bus's windows are the bridge's own resources, so sizing or placing one shows on both
	// without a copy.
	for (int i = 0; i < 4; i++)
		b->windows[i] = &dev->resources[PCI_BRIDGE_RESOURCES + i];
	dev->child_bus = b;
	list_add_tail(&b->node, &dev->bus->children);
	pci_model_fn *f = fn(dev);
	f->set(PCI_PRIMARY_BUS, 1, dev->bus->number);
	f->set(PCI_SECONDARY_BUS, 1, busnr);
	f->set(PCI_SUBORDINATE_BUS, 1, busnr);
	return b;
}

void pci_topo::bar(pci_dev *dev, int i, u64 size, u32 low)
{
	pci_model_bar(fn(dev), i, size, low);
	resource &r = dev->resources[i];
	r.start = 0;
	// The size survives as a range from 0: 1 MB becomes 0 to 0xfffff.
	r.end = size - 1;
	r.flags = (low & 0xf) | IORESOURCE_SIZEALIGN | IORESOURCE_UNSET;
	if (low & PCI_BASE_ADDRESS_SPACE_IO) {
		r.flags |= IORESOURCE_IO;
	} else {
		r.flags |= IORESOURCE_MEM;
		if (low & PCI_BASE_ADDRESS_MEM_PREFETCH)
			r.flags |= IORESOURCE_PREFETCH;
		if (low & PCI_BASE_ADDRESS_MEM_TYPE_64)
			r.flags |= IORESOURCE_MEM_64;
	}
}

void pci_topo::rom(pci_dev *dev, u64 size)
{
	pci_model_bar(fn(dev), 6, size, 0);
	dev->rom_reg = PCI_ROM_ADDRESS;
	resource &r = dev->resources[PCI_ROM_RESOURCE];
	r.start = 0;
	r.end = size - 1;
	r.flags = IORESOURCE_MEM | IORESOURCE_READONLY | IORESOURCE_SIZEALIGN | IORESOURCE_UNSET;
}

u32 pci_topo::cfg(pci_dev *dev, int where, int size) const { return fn(dev)->get(where, size); }
