// Interrupt specifiers of the tree: a node's "interrupts" resolved along
// "interrupt-parent" links and through the "interrupt-map" of every nexus
// up to an interrupt controller, then mapped to a virtual number by the
// controller's interrupt host.
#include <orvane/of.h>
#include <orvane/of_irq.h>
#include <orvane/ioport.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/irq.h>
#include "of_private.h"

using of_priv::get_known;
using of_priv::prop_id;

namespace {

// Resolves a device's interrupt by picking its specifier, then rewriting specifier, unit address
// and cell counts together at each nexus until a controller is reached. The walk owns one node
// reference at a time; on success it passes to the caller in the controller field, and on failure
// it is dropped. The mapping helpers at the end turn the result into a virtual number, release the
// controller, and take a zero number as the end of a device's interrupts.
u32 cell(const be32 *p, int i) { return get_unaligned_be32(p + i); }

// A one-cell property: true and its value, or false when absent or short.
bool read_u32(const of_node *np, prop_id name, u32 *out)
{
	int len = 0;
	const be32 *p = (const be32 *)get_known(np, name, &len);
	if (!p || len < 4)
		return false;
	*out = cell(p, 0);
	return true;
}

// Nexus and controller cell counts beyond these are refused, never read.
constexpr u32 max_addr_cells = OF_MAX_ADDR_CELLS;
constexpr u32 max_irq_cells = OF_MAX_IRQ_SPEC;
// A walk of more steps than any sane tree needs follows a loop of
// "interrupt-parent" links or maps: it is refused instead of spinning.
constexpr int max_hops = 256;

// addr_avail: how many cells addr holds (-1: as many as asked for).
int map_raw(of_node *parent, const be32 *intspec, u32 ointsize, const be32 *addr, int addr_avail,
	    of_irq_spec *out)
{
	// The walk takes its own reference, so the caller's one on parent stays the caller's to
	// release.
	of_node *ipar = of_node_get(parent);
	u32 intsize = 0;
	int hops = 0;
	// Climbs to the first node that states an interrupt cell count; the specifier passed in must
	// have exactly that size.
	while (ipar && !read_u32(ipar, of_priv::PROP_INTERRUPT_CELLS, &intsize)) {
		if (++hops > max_hops)
			goto fail;
		of_node *next = of_irq_parent_of(ipar);
		of_node_put(ipar);
		ipar = next;
	}
	if (!ipar || ointsize != intsize || intsize > max_irq_cells)
		goto fail;
	{
		u32 addrsize = 2;
		// The nearest ancestor with an address cell count wins, else 2 stands. Moving to the next
		// parent is relied on to release n, so only the early exit releases it here.
		for (of_node *n = of_node_get(ipar); n; n = of_get_next_parent(n)) {
			if (read_u32(n, of_priv::PROP_ADDRESS_CELLS, &addrsize)) {
				of_node_put(n);
				break;
			}
		}
		// The hop count carries on from the climb above, so both loops share one limit.
		for (;; hops++) {
			if (hops > max_hops)
				goto fail;
			if (of_priv::find_known(ipar, of_priv::PROP_INTERRUPT_CONTROLLER, nullptr)) {
				// The reference held in ipar moves to the caller here, so this path must not put
				// it.
				out->controller = ipar;
				out->size = intsize;
				for (u32 i = 0; i < intsize; i++)
					out->specifier[i] = cell(intspec, (int)i);
				return 0;
			}
			int imaplen = 0;
			const be32 *imap = (const be32 *)get_known(ipar, of_priv::PROP_INTERRUPT_MAP, &imaplen);
			// A node with neither a controller mark nor a map is passed through, with specifier,
			// address and sizes unchanged.
			if (!imap) {
				of_node *next = of_irq_parent_of(ipar);
				of_node_put(ipar);
				ipar = next;
				if (!ipar)
					goto fail;
				continue;
			}
			if (addrsize > max_addr_cells || (imaplen & 3))
				goto fail;
			// A map with no address cells needs no unit address. An addr_avail of -1 skips the
			// length check, so that caller must supply enough cells.
			if (addrsize && (!addr || (addr_avail >= 0 && (u32)addr_avail < addrsize)))
				goto fail;
			int masklen = 0;
			const be32 *imask = (const be32 *)get_known(ipar, of_priv::PROP_INTERRUPT_MAP_MASK, &masklen);
			// The mask covers address and specifier cells together: 3 and 1 need 16 bytes. Without
			// a mask every bit is compared.
			if (imask && (u32)masklen < 4 * (addrsize + intsize))
				goto fail;
			// Every entry is checked to its end, so a table cut short is
			// refused even when an earlier entry matches.
			u32 left = (u32)imaplen / 4;
			of_node *newpar = nullptr;
			const be32 *match_addr = nullptr, *match_spec = nullptr;
			u32 newaddrsize = 0, newintsize = 0;
			while (left) {
				// An entry is child address, child specifier, phandle, parent address, parent
				// specifier. With 3 address cells and 1 interrupt cell the first three parts take
				// 5 cells, so 5 left is refused and at least 6 are needed.
				if (left <= addrsize + intsize + 1)
					goto fail_map;
				bool match = true;
				for (u32 i = 0; i < addrsize; i++) {
					u32 m = imask ? cell(imask, (int)i) : ~0u;
					// The XOR leaves the differing bits and the mask drops those that don't count:
					// 0x1800 against 0x0800 differs by 0x1000, a mismatch under mask 0xf800 but a
					// match under 0x0700.
					match &= !((cell(addr, (int)i) ^ cell(imap, (int)i)) & m);
				}
				imap += addrsize;
				for (u32 i = 0; i < intsize; i++) {
					u32 m = imask ? cell(imask, (int)(addrsize + i)) : ~0u;
					match &= !((cell(intspec, (int)i) ^ cell(imap, (int)i)) & m);
				}
				imap += intsize;
				// The parent is looked up even for entries that don't match, since its cell counts
				// decide where the next entry starts.
				of_node *p = of_find_node_by_phandle(cell(imap, 0));
				imap++;
				left -= addrsize + intsize + 1;
				u32 pa = 0, pi = 0;
				if (!p || !read_u32(p, of_priv::PROP_INTERRUPT_CELLS, &pi)) {
					of_node_put(p);
					goto fail_map;
				}
				// Without the property pa stays 0; unlike the starting node, a map's parent
				// doesn't inherit a count from its ancestors.
				read_u32(p, of_priv::PROP_ADDRESS_CELLS, &pa);
				if (pa > max_addr_cells || pi > max_irq_cells || left < pa + pi) {
					of_node_put(p);
					goto fail_map;
				}
				// The first match wins and keeps its reference in newpar; later matches are
				// released like any other entry.
				if (match && !newpar) {
					newpar = p;
					match_addr = imap;
					match_spec = imap + pa;
					newaddrsize = pa;
					newintsize = pi;
				} else {
					of_node_put(p);
				}
				imap += pa + pi;
				left -= pa + pi;
			}
			if (!newpar)
				goto fail;
			of_node_put(ipar);
			ipar = newpar;
			// From here address and specifier point into the map's own data, in the new parent's
			// format, and the sizes must change with them.
			addr = match_addr;
			addr_avail = (int)newaddrsize;
			intspec = match_spec;
			addrsize = newaddrsize;
			intsize = newintsize;
			continue;
		fail_map:
			// An earlier entry may have matched already, so its reference is dropped along with
			// ipar's.
			of_node_put(newpar);
			goto fail;
		}
	}
fail:
	of_node_put(ipar);
	return -EINVAL;
}

} // namespace

extern "C" {

// Returns, with a reference held, the nearest node beyond the given one that has an interrupt cell
// count, or null. The given node itself is never the answer, even if it has such a count.
struct of_node *of_irq_parent_of(struct of_node *node)
{
	of_node *p = of_node_get(node);
	for (int hops = 0; p; hops++) {
		if (hops > max_hops) {
			of_node_put(p);
			return nullptr;
		}
		u32 ph;
		// At each step an explicit link takes precedence over the tree parent.
		of_node *next = read_u32(p, of_priv::PROP_INTERRUPT_PARENT, &ph) ? of_find_node_by_phandle(ph) : of_get_parent(p);
		of_node_put(p);
		p = next;
		if (p && of_priv::find_known(p, of_priv::PROP_INTERRUPT_CELLS, nullptr))
			break;
	}
	return p;
}

int of_irq_map_raw(struct of_node *parent, const be32 *intspec, u32 ointsize, const be32 *addr,
		   struct of_irq_spec *out)
{
	return map_raw(parent, intspec, ointsize, addr, -1, out);
}

int of_irq_map_one(struct of_node *device, int index, struct of_irq_spec *out)
{
	int intlen = 0;
	const be32 *intspec = (const be32 *)get_known(device, of_priv::PROP_INTERRUPTS, &intlen);
	if (!intspec || index < 0)
		return -EINVAL;
	int reglen = 0;
	const be32 *addr = (const be32 *)get_known(device, of_priv::PROP_REG, &reglen);
	of_node *p = of_irq_parent_of(device);
	if (!p)
		return -EINVAL;
	u32 intsize = 0;
	int res = -EINVAL;
	// With 2 cells per interrupt, index 1 needs (1 + 1) * 2 = 4 cells, so a 12-byte property is
	// refused. A missing "reg" is passed on as zero address cells, which fails only at a map that
	// needs an address.
	if (read_u32(p, of_priv::PROP_INTERRUPT_CELLS, &intsize) && intsize &&
	    (u64)(index + 1) * intsize <= (u64)(intlen / 4))
		res = map_raw(p, intspec + (u32)index * intsize, intsize, addr, addr ? reglen / 4 : 0, out);
	of_node_put(p);
	return res;
}

unsigned int irq_of_parse_and_map(struct of_node *dev, int index)
{
	of_irq_spec spec;
	if (!dev || of_irq_map_one(dev, index, &spec))
		return VIRQ_NONE;
	unsigned int virq = irq_create_of_mapping(spec.controller, spec.specifier, spec.size);
	// The controller is needed only until the mapping is made.
	of_node_put(spec.controller);
	return virq;
}

void of_irq_resource_set(struct of_node *dev, unsigned int virq, struct resource *r)
{
	r->start = r->end = (u64)virq;
	r->flags = IORESOURCE_IRQ;
	r->name = dev->full_name;
}

int of_irq_to_resource(struct of_node *dev, int index, struct resource *r)
{
	int irq = (int)irq_of_parse_and_map(dev, index);
	// On failure r is left untouched; a null r still maps the interrupt.
	if (r && irq)
		of_irq_resource_set(dev, (unsigned int)irq, r);
	return irq;
}

int of_irq_fill_resources(struct of_node *dev, struct resource *r, int nr)
{
	int i = 0;
	// Stops at the first index that doesn't map, so the return value is also the number of entries
	// filled.
	for (; i < nr; i++)
		if (!of_irq_to_resource(dev, i, &r[i]))
			break;
	return i;
}

int of_irq_total(struct of_node *dev)
{
	int n = 0;
	// Counting has a side effect: each interrupt counted is also mapped.
	while (irq_of_parse_and_map(dev, n))
		n++;
	return n;
}

}

EXPORT_SYMBOL(of_irq_map_raw);
EXPORT_SYMBOL(of_irq_map_one);
EXPORT_SYMBOL(irq_of_parse_and_map);
EXPORT_SYMBOL(of_irq_to_resource);
