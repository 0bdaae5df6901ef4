// include/orvane/of_address.h: a node's register addresses as CPU physical
// addresses, resources and mappings, through every ancestor bus.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct of_node;
struct resource;

// What a translation that fails answers.
#define OF_BAD_ADDR (~(u64)0)

// The cells of the index-th entry of the node's address property ("reg",
// or "assigned-addresses" under a PCI bus), or null; size and flags
// (IORESOURCE_IO / _MEM / _PREFETCH) are optional.
const be32 *of_get_address(struct of_node *dev, int index, u64 *size, unsigned int *flags);
// The "assigned-addresses" entry of BAR bar (0-5) of a PCI function's node.
const be32 *of_get_pci_address(struct of_node *dev, int bar, u64 *size, unsigned int *flags);
// The address cells (of the node's parent bus) carried up to the CPU
// through each ancestor's "ranges" / "dma-ranges"; OF_BAD_ADDR on failure.
u64 of_translate_address(struct of_node *dev, const be32 *in_addr);
u64 of_translate_dma_address(struct of_node *dev, const be32 *in_addr);
// 0 or -EINVAL.
int of_address_to_resource(struct of_node *dev, int index, struct resource *r);
// The same, saying in *addrp which cells of the address property the
// window came from (null when there is no such entry).
int of_address_to_resource_from(struct of_node *dev, int index, struct resource *r, const be32 **addrp);
int of_pci_address_to_resource(struct of_node *dev, int bar, struct resource *r);
// The index-th register window mapped uncached, or null.
void __iomem *of_iomap(struct of_node *dev, int index);
}
