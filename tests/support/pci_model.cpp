// The configuration-space model of pci_model.h.
#include "pci_model.h"
#include <memory>
#include <vector>

// Each function lives in its own heap allocation, so the pointers that pci_model_add hands out,
// and the bridge links made from them, stay valid while the vector grows. Only pci_model_reset
// ends their life.
static std::vector<std::unique_ptr<pci_model_fn>> fns;
static int root_bus;
int pci_model_absent_reads;

// Assembles the bytes low address first, as configuration space is little-endian: bytes 0x34 0x12
// read as 0x1234. There is no bounds check, so the caller keeps where + size within the 4096 bytes
// of cfg.
uint32_t pci_model_fn::get(int where, int size) const
{
	uint32_t v = 0;
	for (int i = 0; i < size; i++)
		v |= (uint32_t)cfg[where + i] << (8 * i);
	return v;
}

void pci_model_fn::set(int where, int size, uint32_t val)
{
	for (int i = 0; i < size; i++)
		cfg[where + i] = (uint8_t)(val >> (8 * i));
}

// Every pci_model_fn pointer obtained earlier dangles after this.
void pci_model_reset()
{
	fns.clear();
	root_bus = 0;
	pci_model_absent_reads = 0;
}

void pci_model_set_root_bus(int busnr) { root_bus = busnr; }

// Replaces the write mask of these bytes and does not add to it, so the last call for a register
// wins. Bits 0x0757 over two bytes give 0x57, then 0x07.
static void mask(pci_model_fn *fn, int where, int size, uint32_t bits)
{
	for (int i = 0; i < size; i++)
		fn->wmask[where + i] = (uint8_t)(bits >> (8 * i));
}

pci_model_fn *pci_model_add(pci_model_fn *bridge, unsigned int devfn, uint16_t vendor, uint16_t device,
			     uint32_t class_code, uint8_t header_type)
{
	fns.push_back(std::make_unique<pci_model_fn>());
	pci_model_fn *fn = fns.back().get();
	fn->bridge = bridge;
	fn->devfn = devfn;
	fn->set(PCI_VENDOR_ID, 2, vendor);
	fn->set(PCI_DEVICE_ID, 2, device);
	// The register's low byte is the revision, here 1, with the class above it: class 0x060400 is
	// stored as 0x06040001.
	fn->set(PCI_CLASS_REVISION, 4, class_code << 8 | 1);
	fn->set(PCI_HEADER_TYPE, 1, header_type);
	mask(fn, PCI_COMMAND, 2, 0x0757);
	// Bits 8 and 11 to 15 of the status register clear when written as 1. The low byte, which
	// holds the capability-list bit, has no writable bits.
	fn->w1c[PCI_STATUS + 1] = 0xf9;
	mask(fn, PCI_CACHE_LINE_SIZE, 2, 0xffff);
	mask(fn, PCI_INTERRUPT_LINE, 1, 0xff);
	if ((header_type & 0x7f) == PCI_HEADER_TYPE_BRIDGE) {
		// Covers the secondary bus number too. A scan's write to it decides on which bus on_bus
		// finds the functions behind this bridge.
		mask(fn, PCI_PRIMARY_BUS, 4, 0xffffffff);
		mask(fn, PCI_IO_BASE, 2, 0xf0f0);
		fn->w1c[PCI_SEC_STATUS + 1] = 0xf9;
		mask(fn, PCI_MEMORY_BASE, 4, 0xfff0fff0);
		mask(fn, PCI_PREF_MEMORY_BASE, 4, 0xfff0fff0);
		mask(fn, PCI_PREF_BASE_UPPER32, 4, 0xffffffff);
		mask(fn, PCI_PREF_LIMIT_UPPER32, 4, 0xffffffff);
		mask(fn, PCI_IO_BASE_UPPER16, 4, 0xffffffff);
		mask(fn, PCI_BRIDGE_CONTROL, 2, 0x0fff);
	} else if ((header_type & 0x7f) == PCI_HEADER_TYPE_CARDBUS) {
		mask(fn, PCI_CB_PRIMARY_BUS, 4, 0xffffffff);
		for (int r = PCI_CB_MEMORY_BASE_0; r <= PCI_CB_IO_LIMIT_1; r += 4)
			mask(fn, r, 4, 0xfffff000);
		mask(fn, PCI_CB_BRIDGE_CONTROL, 2, 0x07ff);
	}
	return fn;
}

// The expansion ROM register sits at another offset in a bridge header, so the header type must be
// set before a ROM is added.
static int bar_reg(pci_model_fn *fn, int bar)
{
	if (bar == 6)
		return (fn->cfg[PCI_HEADER_TYPE] & 0x7f) == PCI_HEADER_TYPE_BRIDGE ? PCI_ROM_ADDRESS1 : PCI_ROM_ADDRESS;
	return PCI_BASE_ADDRESS_0 + 4 * bar;
}

// Sizing works through the write mask: address bits below the size stay fixed, so writing all ones
// reads back the size. A 0x1000-byte memory BAR has mask 0xfffff000 and reads back 0xfffff000 plus
// its flags.
void pci_model_bar(pci_model_fn *fn, int bar, uint64_t size, uint32_t flags)
{
	int reg = bar_reg(fn, bar);
	fn->bar_size[bar] = size;
	if (bar == 6) {
		mask(fn, reg, 4, (uint32_t)~(size - 1) | PCI_ROM_ADDRESS_ENABLE);
		return;
	}
	fn->set(reg, 4, flags);
	uint32_t low = (flags & PCI_BASE_ADDRESS_SPACE_IO) ? 0x3 : 0xf;
	mask(fn, reg, 4, (uint32_t)~(size - 1) & ~low);
	if (!(flags & PCI_BASE_ADDRESS_SPACE_IO) && (flags & PCI_BASE_ADDRESS_MEM_TYPE_64)) {
		// The next BAR register becomes the upper address half and has no size of its own. For 8
		// GiB the low mask is 0 and the upper one 0xfffffffe.
		fn->bar_size[bar + 1] = 0;
		mask(fn, reg + 4, 4, (uint32_t)(~(size - 1) >> 32));
	}
}

int pci_model_cap(pci_model_fn *fn, uint8_t id, int len, bool ext)
{
	if (ext) {
		fn->ext_space = true;
		int pos = 0x100, prev = 0;
		// Follows the chain to its last entry. A zero header at 0x100 means the list is empty and
		// leaves prev at 0.
		while (pos && fn->get(pos, 4)) {
			prev = pos;
			pos = PCI_EXT_CAP_NEXT(fn->get(pos, 4));
		}
		int at = prev ? ((prev + 0x40) & ~3) : 0x100;
		// Bits 31:20 of the old tail's header take the new offset while its ID and version stay.
		// Linking 0x140 adds 0x14000000.
		if (prev)
			fn->set(prev, 4, (fn->get(prev, 4) & 0x000fffff) | (uint32_t)at << 20);
		fn->set(at, 4, (uint32_t)id | 1u << 16);
		return at;
	}
	fn->cfg[PCI_STATUS] |= PCI_STATUS_CAP_LIST;
	int ptr_reg = (fn->cfg[PCI_HEADER_TYPE] & 0x7f) == PCI_HEADER_TYPE_CARDBUS ? PCI_CB_CAPABILITY_LIST
										     : PCI_CAPABILITY_LIST;
	// Capabilities start at 0x40, each 0x10 after the last. An answer of 0 means no room, as no
	// capability can sit there.
	int at = 0x40, last = 0;
	for (int pos = fn->cfg[ptr_reg]; pos; pos = fn->cfg[pos + 1]) {
		last = pos;
		at = pos + 0x10;
	}
	if (at + len > 0x100)
		return 0;
	if (last)
		fn->cfg[last + 1] = (uint8_t)at;
	else
		fn->cfg[ptr_reg] = (uint8_t)at;
	fn->cfg[at] = id;
	fn->cfg[at + 1] = 0;
	return at;
}

// Is fn reachable as bus `bus`? Its bridge must forward that bus.
static bool on_bus(const pci_model_fn *fn, int bus)
{
	if (!fn->bridge)
		return bus == root_bus;
	const pci_model_fn *b = fn->bridge;
	// A secondary number of 0 counts as not yet programmed, so what lies behind a bridge stays
	// hidden until a scan has numbered it.
	int secondary = b->cfg[PCI_SECONDARY_BUS];
	return secondary == bus && secondary != 0 && bus != root_bus;
}

pci_model_fn *pci_model_find(int bus, unsigned int devfn)
{
	for (auto &fn : fns)
		if (fn->devfn == devfn && on_bus(fn.get(), bus)) {
			// A bridge forwards only when it is itself reachable.
			bool ok = true;
			// Climbs to the root: each upstream bridge must itself answer on some bus, or the
			// function is treated as absent even though its own bridge matches.
			for (pci_model_fn *b = fn->bridge; b; b = b->bridge) {
				bool found = false;
				for (int n = 0; n < 256 && !found; n++)
					found = on_bus(b, n) && (n == root_bus || b->bridge);
				ok = ok && found;
			}
			if (ok)
				return fn.get();
		}
	return nullptr;
}

static int model_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	// Natural alignment is required. The mask test relies on size being a power of two.
	if (where < 0 || where + size > 4096 || (where & (size - 1)))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	pci_model_fn *fn = pci_model_find(bus->number, devfn);
	// An extended offset on a function without extended space also reads all ones and is counted,
	// but the call succeeds. Only a missing function gives an error code.
	if (!fn || (where >= 0x100 && !fn->ext_space)) {
		pci_model_absent_reads++;
		*val = size == 4 ? 0xffffffffu : size == 2 ? 0xffffu : 0xffu;
		return fn ? PCIBIOS_SUCCESSFUL : PCIBIOS_DEVICE_NOT_FOUND;
	}
	fn->reads++;
	// With retries at 2, the first two full ID reads get this answer and the third sees the real
	// ID. These reads skip on_read.
	if (where == 0 && size == 4 && fn->retries > 0) {
		fn->retries--;
		*val = 0xffff0001u;
		return PCIBIOS_SUCCESSFUL;
	}
	if (fn->on_read)
		fn->on_read(*fn, where, size);
	*val = fn->get(where, size);
	return PCIBIOS_SUCCESSFUL;
}

static int model_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (where < 0 || where + size > 4096 || (where & (size - 1)))
		return PCIBIOS_BAD_REGISTER_NUMBER;
	pci_model_fn *fn = pci_model_find(bus->number, devfn);
	if (!fn)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (where >= 0x100 && !fn->ext_space)
		return PCIBIOS_SUCCESSFUL;
	fn->writes++;
	for (int i = 0; i < size; i++) {
		uint8_t b = (uint8_t)(val >> (8 * i));
		uint8_t &c = fn->cfg[where + i];
		// Masked bits are merged first, then write-1-to-clear bits drop. A status byte of 0x90
		// written with 0x10 becomes 0x80.
		c = (uint8_t)((c & ~fn->wmask[where + i]) | (b & fn->wmask[where + i]));
		c = (uint8_t)(c & ~(b & fn->w1c[where + i]));
	}
	// The hook gets the raw value as written, while cfg already holds the masked result.
	if (fn->on_write)
		fn->on_write(*fn, where, size, val);
	return PCIBIOS_SUCCESSFUL;
}

struct pci_bus_ops pci_model_ops = {model_read, model_write};
