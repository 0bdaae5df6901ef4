// A PCI function's interrupt from the device tree. Kept apart from the
// tree's own interrupt walk so that its users link without the PCI layer.
#include <orvane/of.h>
#include <orvane/of_irq.h>
#include <orvane/pci.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>

extern "C" int of_irq_map_pci(struct pci_dev *pdev, struct of_irq_spec *out)
{
	struct of_node *dn = pci_device_to_OF_node(pdev);
	if (dn && of_irq_map_one(dn, 0, out) == 0)
		return 0;
	u8 pin = 0;
	int rc = pci_read_config_byte(pdev, PCI_INTERRUPT_PIN, &pin);
	if (rc)
		return rc;
	if (pin == 0)
		return -ENODEV;
	// Up through the bridges without a node of their own, swizzling the
	// pin at each, to the first node that can map it.
	struct of_node *ppnode = nullptr;
	struct pci_dev *dev = pdev;
	for (;;) {
		struct pci_bus *bus = dev->bus;
		struct pci_dev *bridge = bus ? bus->self : nullptr;
		if (!bridge) {
			struct pcibios_controller *hose = bus ? (struct pcibios_controller *)bus->arch_data : nullptr;
			ppnode = hose ? hose->dn : nullptr;
			if (!ppnode)
				return -EINVAL;
			break;
		}
		ppnode = pci_device_to_OF_node(bridge);
		if (ppnode)
			break;
		pin = pci_swizzle_pin(dev, pin);
		dev = bridge;
	}
	be32 spec = cpu_to_be32(pin);
	be32 addr[3] = {cpu_to_be32(((u32)dev->bus->number << 16) | (dev->dev_fn << 8)), 0, 0};
	return of_irq_map_raw(ppnode, &spec, 1, addr, out);
}
EXPORT_SYMBOL(of_irq_map_pci);
