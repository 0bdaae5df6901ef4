// orvane:host-build
// MSI through a U3-class MPIC: HyperTransport MSI mapping, one MPIC source
// per vector taken from the MPIC's MSI bitmap.
#include <asm/mpic.h>
#include <asm/msi_bitmap.h>
#include <asm/irq.h>
#include <asm/machdep.h>
#include <orvane/pci.h>
#include <orvane/irq.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/list.h>

// The HyperTransport MSI mapping capability (its ID and flags word are in
// pci_regs.h).
static constexpr u8 HT_MSI_FLAGS_FIXED = 0x02;
static constexpr int HT_MSI_ADDR_LO = 4;
static constexpr int HT_MSI_ADDR_HI = 8;
static constexpr u64 HT_MSI_FIXED_ADDR = 0xFEE00000ull;

// Set once by u3msi_start; the setup and teardown hooks are passed only a device, so they find the
// MPIC through this.
static struct mpic_controller *msi_mpic;

extern "C" {
void u3msi_mask(unsigned int irq);
void u3msi_unmask(unsigned int irq);
}

static struct irq_chip mpic_u3msi_chip = {
	.name = "MPIC-U3MSI",
	.shutdown = u3msi_mask,
	.mask = u3msi_mask,
	.unmask = u3msi_unmask,
	.eoi = mpic_source_eoi,
	.set_affinity = mpic_source_set_affinity,
	.set_type = mpic_source_set_type,
};

// The address of the first bridge on the way up that maps MSI onto
// HyperTransport; 0 when there is none.
static u64 u3msi_ht_target_address(struct pci_dev *dev)
{
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		// A bus with no bridge device of its own is passed over, and the climb goes on to its
		// parent.
		if (!bridge)
			continue;
		int pos = pci_find_ht_capability(bridge, HT_CAPTYPE_MSI_MAPPING);
		if (!pos)
			continue;
		u8 flags = 0;
		pci_read_config_byte(bridge, pos + HT_MSI_FLAGS, &flags);
		// With the fixed flag set, the address registers are not read.
		if (flags & HT_MSI_FLAGS_FIXED)
			return HT_MSI_FIXED_ADDR;
		u32 lo = 0, hi = 0;
		pci_read_config_dword(bridge, pos + HT_MSI_ADDR_LO, &lo);
		pci_read_config_dword(bridge, pos + HT_MSI_ADDR_HI, &hi);
		// The low 20 bits are dropped and hi is widened before the shift: hi 0x1 and lo 0xFEE12345
		// give 0x1FEE00000.
		return (u64)hi << 32 | (lo & 0xFFF00000u);
	}
	return 0;
}

static int u3msi_device_check(struct pci_dev *dev, int nvec, int type)
{
	return u3msi_ht_target_address(dev) ? 0 : -ENXIO;
}

static void u3msi_release_irqs(struct pci_dev *dev)
{
	// The block size must match the 1 taken per vector in u3msi_create_irqs.
	mpic_msi_release_vectors(msi_mpic, dev, 1);
}

static int u3msi_create_irqs(struct pci_dev *dev, int nvec, int type)
{
	u64 addr = u3msi_ht_target_address(dev);
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		int hwirq = msi_bitmap_take_block(&msi_mpic->msi_bitmap, 1);
		if (hwirq < 0)
			return hwirq;
		unsigned int virq = irq_create_mapping(msi_mpic->host, (u32)hwirq);
		if (virq == VIRQ_NONE) {
			// No virq exists for this number yet, and mpic_msi_release_vectors finds numbers by
			// virq, so it is given back here.
			msi_bitmap_release_block(&msi_mpic->msi_bitmap, (unsigned int)hwirq, 1);
			return -ENOSPC;
		}
		irq_attach_msi(virq, entry);
		set_irq_chip(virq, &mpic_u3msi_chip);
		set_irq_type(virq, IRQ_TYPE_EDGE_RISING);
		// The data word is the source number itself, with no base subtracted; address 0x1FEE00000
		// splits into low 0xFEE00000 and high 1.
		struct msi_message msg = {(u32)addr, (u32)(addr >> 32), (u32)hwirq};
		// Written last, once the virq has its entry, chip and edge trigger.
		msi_write_irq_message(virq, &msg);
	}
	return 0;
}

extern "C" {

void u3msi_mask(unsigned int irq) { mpic_msi_mask_vector(irq); }

void u3msi_unmask(unsigned int irq) { mpic_msi_unmask_vector(irq); }

int u3msi_start(struct mpic_controller *mpic)
{
	int rc = mpic_msi_bitmap_init(mpic);
	// Any nonzero result, including the positive 1 for a tree without ranges, leaves before
	// msi_mpic or the hooks change.
	if (rc)
		return rc;
	BUG_ON(msi_mpic);
	BUG_ON(ppc_md.msi_setup_hook);
	msi_mpic = mpic;
	ppc_md.msi_check_hook = u3msi_device_check;
	ppc_md.msi_setup_hook = u3msi_create_irqs;
	ppc_md.msi_teardown_hook = u3msi_release_irqs;
	return 0;
}

}
