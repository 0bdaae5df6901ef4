// orvane:host-build
// What the MPIC-based MSI back ends share: masking an MSI source on both
// sides, and giving a device's vectors back to the MPIC's MSI bitmap.
#include <asm/mpic.h>
#include <asm/msi_bitmap.h>
#include <asm/irq.h>
#include <orvane/pci.h>
#include <orvane/irq.h>
#include <orvane/list.h>

extern "C" {

// The PCI side is masked before the MPIC source, and unmasked after it.
void mpic_msi_mask_vector(unsigned int irq)
{
	msi_irq_mask_vector(irq);
	mpic_source_mask(irq);
}

void mpic_msi_unmask_vector(unsigned int irq)
{
	mpic_source_unmask(irq);
	msi_irq_unmask_vector(irq);
}

void mpic_msi_release_vectors(struct mpic_controller *mpic, struct pci_dev *dev, int block)
{
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		unsigned int virq = entry->irq;
		if (virq == VIRQ_NONE)
			continue;
		irq_attach_msi(virq, nullptr);
		msi_bitmap_release_block(&mpic->msi_bitmap, virq_to_hw(virq), block);
		irq_dispose_mapping(virq);
	}
}

}
