// orvane:host-build
// MSI through a PA Semi MPIC: a fixed doorbell address and blocks of 16
// MPIC sources per vector, the data word relative to the first MSI source.
#include <asm/mpic.h>
#include <asm/msi_bitmap.h>
#include <asm/irq.h>
#include <asm/machdep.h>
#include <orvane/pci.h>
#include <orvane/irq.h>
#include <orvane/of.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/list.h>

static constexpr u32 PASEMI_MSI_ADDR = 0xFC080000u;
static constexpr u32 PASEMI_MSI_FIRST_SOURCE = 0x200u;
// Each vector takes this many sources, so the device may not alias one.
static constexpr int ALLOC_CHUNK = 16;

static struct mpic_controller *msi_mpic;

extern "C" {
void pasemi_msi_mask(unsigned int irq);
void pasemi_msi_unmask(unsigned int irq);
}

static struct irq_chip mpic_pasemi_msi_chip = {
	.name = "PASEMI-MSI ",
	.shutdown = pasemi_msi_mask,
	.mask = pasemi_msi_mask,
	.unmask = pasemi_msi_unmask,
	.eoi = mpic_source_eoi,
	.set_affinity = mpic_source_set_affinity,
	.set_type = mpic_source_set_type,
};

static int pasemi_msi_device_check(struct pci_dev *dev, int nvec, int type)
{
	return 0;
}

static void pasemi_msi_release_irqs(struct pci_dev *dev)
{
	mpic_msi_release_vectors(msi_mpic, dev, ALLOC_CHUNK);
}

static int pasemi_msi_create_irqs(struct pci_dev *dev, int nvec, int type)
{
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		int hwirq = msi_bitmap_take_block(&msi_mpic->msi_bitmap, ALLOC_CHUNK);
		if (hwirq < 0)
			return hwirq;
		unsigned int virq = irq_create_mapping(msi_mpic->host, (u32)hwirq);
		if (virq == VIRQ_NONE) {
			msi_bitmap_release_block(&msi_mpic->msi_bitmap, (unsigned int)hwirq, ALLOC_CHUNK);
			return -ENOSPC;
		}
		// The source's vector field is not used for MSI sources.
		mpic_source_vector_set(virq, 0);
		irq_attach_msi(virq, entry);
		set_irq_chip(virq, &mpic_pasemi_msi_chip);
		set_irq_type(virq, IRQ_TYPE_EDGE_RISING);
		struct msi_message msg = {PASEMI_MSI_ADDR, 0, (u32)hwirq - PASEMI_MSI_FIRST_SOURCE};
		msi_write_irq_message(virq, &msg);
	}
	return 0;
}

extern "C" {

void pasemi_msi_mask(unsigned int irq) { mpic_msi_mask_vector(irq); }

void pasemi_msi_unmask(unsigned int irq) { mpic_msi_unmask_vector(irq); }

int pasemi_msi_start(struct mpic_controller *mpic)
{
	if (!mpic->host || !mpic->host->of_node ||
	    !of_device_is_compatible(mpic->host->of_node, "pasemi,pwrficient-openpic"))
		return -ENODEV;
	int rc = mpic_msi_bitmap_init(mpic);
	if (rc)
		return rc;
	BUG_ON(ppc_md.msi_setup_hook);
	msi_mpic = mpic;
	ppc_md.msi_check_hook = pasemi_msi_device_check;
	ppc_md.msi_setup_hook = pasemi_msi_create_irqs;
	ppc_md.msi_teardown_hook = pasemi_msi_release_irqs;
	return 0;
}

}
