// Bus address translation: a node's address entries, carried up through the
// "ranges" (or "dma-ranges") of every ancestor bus to a CPU physical
// address, with the rules of PCI, ISA and plain buses; the flat-range
// helper that the early walks of the flat tree share; and a node's
// register windows mapped.
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/ioport.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>
#include <asm/io-map.h>
#include "of_private.h"

using of_priv::get_known;
using of_priv::prop_id;

extern "C" {

u64 of_read_cells(const void *cells, unsigned int n)
{
	const u8 *p = (const u8 *)cells;
	u64 v = 0;
	for (unsigned int i = 0; i < n; i++)
		v = v << 32 | get_unaligned_be32(p + 4 * i);
	return v;
}

int of_ranges_translate(const void *ranges, unsigned long len, unsigned int cna, unsigned int pna, unsigned int cns,
			u64 *addr)
{
	if (!cna || cna > OF_MAX_ADDR_CELLS || !pna || pna > OF_MAX_ADDR_CELLS || cns > OF_MAX_ADDR_CELLS)
		return -EINVAL;
	if (len == 0)
		return 0;
	const u8 *r = (const u8 *)ranges;
	unsigned long entry = 4 * (cna + pna + cns);
	u64 a = *addr;
	for (unsigned long off = 0; off + entry <= len; off += entry) {
		u64 child = of_read_cells(r + off, cna), parent = of_read_cells(r + off + 4 * cna, pna);
		u64 size = of_read_cells(r + off + 4 * (cna + pna), cns);
		if (a >= child && a - child < size) {
			*addr = parent + (a - child);
			return 0;
		}
	}
	return -EINVAL;
}

}

namespace {

u32 cell(const be32 *p, int i) { return get_unaligned_be32(p + i); }

// An address on its way up: host-order cells, at most OF_MAX_ADDR_CELLS.
struct bus_addr {
	u32 c[OF_MAX_ADDR_CELLS];
};

u64 number(const u32 *c, int n)
{
	u64 v = 0;
	for (int i = 0; i < n; i++)
		v = v << 32 | c[i];
	return v;
}

// Adds offset to the number in cells [first, na): written into the last two.
void add_offset(bus_addr &a, int first, int na, u64 offset)
{
	u64 v = number(a.c + first, na - first) + offset;
	for (int i = first; i < na; i++)
		a.c[i] = 0;
	a.c[na - 1] = (u32)v;
	if (na - 1 > first)
		a.c[na - 2] = (u32)(v >> 32);
}

struct of_bus_kind {
	const char *name;
	prop_id addresses;
	bool (*match)(const of_node *parent);
	void (*count_cells)(of_node *child, int *na, int *ns);
	// The offset of addr inside the range entry, or OF_BAD_ADDR.
	u64 (*map)(const bus_addr &addr, const be32 *range, int na, int ns, int pna);
	void (*translate)(bus_addr &addr, u64 offset, int na);
	unsigned int (*get_flags)(const be32 *addr);
};

// Plain buses.

void default_count_cells(of_node *child, int *na, int *ns)
{
	*na = of_n_addr_cells(child);
	*ns = of_n_size_cells(child);
}

u64 range_offset(const bus_addr &addr, const be32 *range, int first, int na, int ns, int pna)
{
	u64 cp = of_read_cells(range + first, na - first);
	u64 s = of_read_cells(range + na + pna, ns);
	u64 da = number(addr.c + first, na - first);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

u64 default_map(const bus_addr &addr, const be32 *range, int na, int ns, int pna)
{
	return range_offset(addr, range, 0, na, ns, pna);
}

void default_translate(bus_addr &addr, u64 offset, int na) { add_offset(addr, 0, na, offset); }

unsigned int default_get_flags(const be32 *) { return IORESOURCE_MEM; }

bool default_match(const of_node *) { return true; }

// PCI: three address cells, the first a space code (bits 24-25) and the
// register number of the BAR.

bool pci_match(const of_node *np)
{
	return np->type && (str_equal(np->type, "pci") || str_equal(np->type, "vci"));
}

void pci_count_cells(of_node *, int *na, int *ns)
{
	*na = 3;
	*ns = 2;
}

unsigned int pci_space_flags(u32 w)
{
	unsigned int flags = 0;
	switch ((w >> 24) & 0x03) {
	case 0x01:
		flags |= IORESOURCE_IO;
		break;
	case 0x02:
	case 0x03:
		flags |= IORESOURCE_MEM;
		break;
	}
	if (w & 0x40000000)
		flags |= IORESOURCE_PREFETCH;
	return flags;
}

unsigned int pci_get_flags(const be32 *addr) { return pci_space_flags(cell(addr, 0)); }

u64 pci_map(const bus_addr &addr, const be32 *range, int na, int ns, int pna)
{
	const unsigned int space = IORESOURCE_IO | IORESOURCE_MEM;
	if ((pci_space_flags(addr.c[0]) & space) != (pci_space_flags(cell(range, 0)) & space))
		return OF_BAD_ADDR;
	return range_offset(addr, range, 1, na, ns, pna);
}

void spaced_translate(bus_addr &addr, u64 offset, int na) { add_offset(addr, 1, na, offset); }

// ISA: two address cells, bit 0 of the first telling I/O from memory.

bool isa_match(const of_node *np) { return np->name && str_equal(np->name, "isa"); }

void isa_count_cells(of_node *, int *na, int *ns)
{
	*na = 2;
	*ns = 1;
}

u64 isa_map(const bus_addr &addr, const be32 *range, int na, int ns, int pna)
{
	if ((addr.c[0] ^ cell(range, 0)) & 1)
		return OF_BAD_ADDR;
	return range_offset(addr, range, 1, na, ns, pna);
}

unsigned int isa_get_flags(const be32 *addr) { return (cell(addr, 0) & 1) ? IORESOURCE_IO : IORESOURCE_MEM; }

const of_bus_kind of_busses[] = {
	{"pci", of_priv::PROP_ASSIGNED_ADDRESSES, pci_match, pci_count_cells, pci_map, spaced_translate, pci_get_flags},
	{"isa", of_priv::PROP_REG, isa_match, isa_count_cells, isa_map, spaced_translate, isa_get_flags},
	{"default", of_priv::PROP_REG, default_match, default_count_cells, default_map, default_translate,
	 default_get_flags},
};

const of_bus_kind *match_bus(const of_node *parent)
{
	for (const of_bus_kind &b : of_busses)
		if (b.match(parent))
			return &b;
	return nullptr; // the default kind matches every node
}

bool counts_ok(int na, int ns) { return na > 0 && na <= OF_MAX_ADDR_CELLS && ns > 0 && ns <= OF_MAX_ADDR_CELLS; }

// One level: addr (na cells of bus) from the child space of the node np
// into the space of its parent (pna cells of pbus). False: no way up.
bool translate_one(of_node *np, const of_bus_kind *bus, const of_bus_kind *pbus, bus_addr &addr, int na, int ns,
		   int pna, prop_id rprop)
{
	int rlen = 0;
	const be32 *ranges = (const be32 *)get_known(np, rprop, &rlen);
	u64 offset = OF_BAD_ADDR;
	if (!ranges || rlen <= 0) {
		// No ranges: the bus passes addresses through one to one.
		offset = number(addr.c, na);
		memset(addr.c, 0, sizeof(addr.c));
	} else {
		int rone = na + pna + ns;
		// A table that is not whole entries is refused rather than read
		// short or past its end.
		if (rlen % (4 * rone))
			return false;
		for (int left = rlen / 4; left >= rone; left -= rone, ranges += rone) {
			offset = bus->map(addr, ranges, na, ns, pna);
			if (offset != OF_BAD_ADDR)
				break;
		}
		if (offset == OF_BAD_ADDR)
			return false;
		for (int i = 0; i < pna; i++)
			addr.c[i] = cell(ranges, na + i);
	}
	pbus->translate(addr, offset, pna);
	return true;
}

// The walk up holds the tree's lock throughout rather than a reference on
// each level; a complaint is printed once it is let go.
u64 translate(of_node *dev, const be32 *in_addr, prop_id rprop)
{
	if (!dev)
		return OF_BAD_ADDR;
	const char *bad_counts = nullptr;
	u64 result = OF_BAD_ADDR;
	{
		spin_irqsave_guard guard(&devtree_lock);
		of_node *node = dev, *parent = dev->parent;
		if (!parent)
			return OF_BAD_ADDR;
		const of_bus_kind *bus = match_bus(parent);
		int na, ns;
		bus->count_cells(node, &na, &ns);
		if (!counts_ok(na, ns)) {
			bad_counts = node->full_name;
		} else {
			bus_addr addr = {};
			for (int i = 0; i < na; i++)
				addr.c[i] = cell(in_addr, i);
			for (;;) {
				node = parent;
				parent = node->parent;
				if (!parent) {
					result = number(addr.c, na);
					break;
				}
				const of_bus_kind *pbus = match_bus(parent);
				int pna, pns;
				pbus->count_cells(node, &pna, &pns);
				if (!counts_ok(pna, pns)) {
					bad_counts = node->full_name;
					break;
				}
				if (!translate_one(node, bus, pbus, addr, na, ns, pna, rprop))
					break;
				na = pna;
				ns = pns;
				bus = pbus;
			}
		}
	}
	if (bad_counts)
		printk(KERN_ERR "prom_parse: Bad cell count for %pE\n", bad_counts);
	return result;
}

} // namespace

extern "C" {

const be32 *of_get_address(struct of_node *dev, int index, u64 *size, unsigned int *flags)
{
	if (!dev || index < 0)
		return nullptr;
	const of_bus_kind *bus;
	int na, ns;
	{
		spin_irqsave_guard guard(&devtree_lock);
		if (!dev->parent)
			return nullptr;
		bus = match_bus(dev->parent);
		bus->count_cells(dev, &na, &ns);
	}
	if (!counts_ok(na, ns))
		return nullptr;
	int psize = 0;
	const be32 *prop = (const be32 *)get_known(dev, bus->addresses, &psize);
	if (!prop || psize <= 0)
		return nullptr;
	int onesize = na + ns;
	for (int left = psize / 4, i = 0; left >= onesize; left -= onesize, prop += onesize, i++) {
		if (i == index) {
			if (size)
				*size = of_read_cells(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

const be32 *of_get_pci_address(struct of_node *dev, int bar, u64 *size, unsigned int *flags)
{
	of_node *parent = of_get_parent(dev);
	if (!parent)
		return nullptr;
	const of_bus_kind *bus = match_bus(parent);
	of_node_put(parent);
	if (strcmp(bus->name, "pci") != 0 || bar < 0 || bar > 5)
		return nullptr;
	int na, ns;
	bus->count_cells(dev, &na, &ns);
	int psize = 0;
	const be32 *prop = (const be32 *)get_known(dev, bus->addresses, &psize);
	if (!prop || psize <= 0)
		return nullptr;
	int onesize = na + ns;
	for (int left = psize / 4; left >= onesize; left -= onesize, prop += onesize) {
		if ((cell(prop, 0) & 0xff) == 0x10u + 4u * (u32)bar) {
			if (size)
				*size = of_read_cells(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

u64 of_translate_address(struct of_node *dev, const be32 *in_addr)
{
	return translate(dev, in_addr, of_priv::PROP_RANGES);
}

u64 of_translate_dma_address(struct of_node *dev, const be32 *in_addr)
{
	return translate(dev, in_addr, of_priv::PROP_DMA_RANGES);
}

}

namespace {

int to_resource(of_node *dev, const be32 *addrp, u64 size, unsigned int flags, resource *r)
{
	if (!addrp || !(flags & (IORESOURCE_IO | IORESOURCE_MEM)))
		return -EINVAL;
	u64 taddr = of_translate_address(dev, addrp);
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;
	memset(r, 0, sizeof(*r));
	if (flags & IORESOURCE_IO) {
		unsigned long port = pci_address_to_pio(taddr);
		if (port == (unsigned long)-1)
			return -EINVAL;
		r->start = port;
		r->end = port + size - 1;
	} else {
		r->start = taddr;
		r->end = taddr + size - 1;
	}
	r->flags = flags;
	r->name = dev->full_name;
	return 0;
}

} // namespace

extern "C" {

int of_address_to_resource_from(struct of_node *dev, int index, struct resource *r, const be32 **addrp)
{
	u64 size = 0;
	unsigned int flags = 0;
	const be32 *a = of_get_address(dev, index, &size, &flags);
	*addrp = a;
	return to_resource(dev, a, size, flags, r);
}

int of_address_to_resource(struct of_node *dev, int index, struct resource *r)
{
	const be32 *addrp;
	return of_address_to_resource_from(dev, index, r, &addrp);
}

int of_pci_address_to_resource(struct of_node *dev, int bar, struct resource *r)
{
	u64 size = 0;
	unsigned int flags = 0;
	const be32 *addrp = of_get_pci_address(dev, bar, &size, &flags);
	return to_resource(dev, addrp, size, flags, r);
}

void __iomem *of_iomap(struct of_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	return ioremap(res.start, (unsigned long)(res.end - res.start + 1));
}

}

EXPORT_SYMBOL(of_get_address);
EXPORT_SYMBOL(of_get_pci_address);
EXPORT_SYMBOL(of_translate_address);
EXPORT_SYMBOL(of_translate_dma_address);
EXPORT_SYMBOL(of_address_to_resource);
EXPORT_SYMBOL(of_address_to_resource_from);
EXPORT_SYMBOL(of_pci_address_to_resource);
EXPORT_SYMBOL(of_iomap);
