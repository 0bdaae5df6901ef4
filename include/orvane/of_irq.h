// include/orvane/of_irq.h: a node's interrupt specifiers resolved through
// interrupt parents and nexus maps to a controller, and mapped to virtual
// interrupt numbers.
#pragma once
#include <orvane/types.h>

extern "C" {
struct of_node;
struct resource;

#define OF_MAX_IRQ_SPEC 4

// A specifier in the space of its controller.
struct of_irq_spec {
	struct of_node *controller; // referenced: the caller puts it
	u32 size;                   // cells used of specifier
	u32 specifier[OF_MAX_IRQ_SPEC];
};

// The node's interrupt parent: the first node with "#interrupt-cells"
// along "interrupt-parent" links and parents (referenced), or null.
struct of_node *of_irq_parent_of(struct of_node *node);
// Resolves a specifier of ointsize cells in the space of parent (with the
// unit address addr, which may be null) to its controller: 0 or -EINVAL.
int of_irq_map_raw(struct of_node *parent, const be32 *intspec, u32 ointsize, const be32 *addr,
		   struct of_irq_spec *out);
// The same for the index-th specifier of the node's "interrupts".
int of_irq_map_one(struct of_node *device, int index, struct of_irq_spec *out);
// The virtual number of the index-th interrupt, 0 when there is none.
unsigned int irq_of_parse_and_map(struct of_node *dev, int index);
// Maps the interrupt and fills r (optional) with it; the number, or 0.
int of_irq_to_resource(struct of_node *dev, int index, struct resource *r);
// Fills r with dev's interrupt virq (not 0) as of_irq_to_resource does.
void of_irq_resource_set(struct of_node *dev, unsigned int virq, struct resource *r);
// Fills r[0..nr) until an interrupt fails to map: the number filled.
int of_irq_fill_resources(struct of_node *dev, struct resource *r, int nr);
// A PCI function's interrupt: its own node's first specifier, else its
// pin swizzled up to the first bridge with a node (or the host bridge) and
// resolved through that node's map. 0, a configuration status, -ENODEV
// without a pin, or -EINVAL.
struct pci_dev;
int of_irq_map_pci(struct pci_dev *pdev, struct of_irq_spec *out);
// How many interrupts of the node map (each is mapped on the way).
int of_irq_total(struct of_node *dev);
}
