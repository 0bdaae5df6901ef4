// orvane:host-build
// The PCI MSI core's way to the platform: the machine description's MSI
// hooks, installed by the first MSI back end that starts.
#include <asm/pci-bridge.h>
#include <asm/machdep.h>
#include <orvane/pci.h>
#include <orvane/errno.h>

extern "C" {

int msi_arch_check(struct pci_dev *dev, int nvec, int type)
{
	if (!ppc_md.msi_setup_hook || !ppc_md.msi_teardown_hook)
		return -ENOSYS;
	// The controllers here give one vector per MSI block: ask for one.
	if (type == PCI_CAP_ID_MSI_KIND && nvec > 1)
		return 1;
	if (ppc_md.msi_check_hook)
		return ppc_md.msi_check_hook(dev, nvec, type);
	return 0;
}

int msi_arch_setup_irqs(struct pci_dev *dev, int nvec, int type)
{
	return ppc_md.msi_setup_hook(dev, nvec, type);
}

void msi_arch_teardown_irqs(struct pci_dev *dev)
{
	ppc_md.msi_teardown_hook(dev);
}

}
