// The managed BAR mappings of a PCI function: one table per function of
// its mapped BARs, a managed resource whose release unmaps every entry,
// so a detaching driver leaves no BAR mapped. Apart from the other
// managed mappings so that using those does not pull in the PCI core.
#include <orvane/pci.h>
#include <orvane/device.h>
#include <orvane/devres.h>
#include <orvane/errno.h>
#include <orvane/gfp.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/iomap.h>

namespace {

// Keeps one slot per standard BAR, where null means not mapped through this table. The table is
// made on first use and found again through its release function. pcim_iomap fills a slot and
// pcim_iounmap clears it, so the release at detach skips what was already unmapped. The region
// calls build on these two and tie each mapping to a request for the BAR's region.
struct pcim_iomap_devres {
	void __iomem *table[PCI_STD_RESOURCE_COUNT];
};

void pcim_iomap_release(struct device *gendev, void *res)
{
	struct pci_dev *dev = to_pci_dev(gendev);
	auto *dr = (struct pcim_iomap_devres *)res;
	for (void __iomem *addr : dr->table)
		if (addr)
			pci_iounmap(dev, addr);
}

struct pcim_iomap_devres *pcim_iomap_find(struct pci_dev *dev)
{
	// With no match function the release function alone identifies the record, which is why a
	// device must not get a second table.
	return (struct pcim_iomap_devres *)devres_find(&dev->dev, pcim_iomap_release, nullptr, nullptr);
}

// One bit per BAR: a count of 6, for example, would give 0x3f.
constexpr u16 pcim_all_bars = (1u << PCI_STD_RESOURCE_COUNT) - 1;

} // namespace

extern "C" {

void __iomem *const *pcim_iomap_table(struct pci_dev *dev)
{
	if (struct pcim_iomap_devres *dr = pcim_iomap_find(dev))
		return dr->table;
	// Nothing here clears the slots, so this relies on devres_alloc giving zeroed memory; a stray
	// value would count as a mapped BAR.
	auto *fresh = (struct pcim_iomap_devres *)devres_alloc(pcim_iomap_release, sizeof(struct pcim_iomap_devres), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	// Another caller may have added a table meanwhile: that one is kept.
	auto *dr = (struct pcim_iomap_devres *)devres_get(&dev->dev, fresh, nullptr, nullptr);
	return dr->table;
}

void __iomem *pcim_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	BUG_ON(bar < 0 || bar >= PCI_STD_RESOURCE_COUNT);
	auto **tbl = (void __iomem **)pcim_iomap_table(dev);
	// A BAR that already has a mapping also yields null, not its existing address.
	if (!tbl || tbl[bar])
		return nullptr;
	tbl[bar] = pci_iomap(dev, bar, maxlen);
	return tbl[bar];
}

void pcim_iounmap(struct pci_dev *dev, void __iomem *addr)
{
	pci_iounmap(dev, addr);
	struct pcim_iomap_devres *dr = pcim_iomap_find(dev);
	BUG_ON(!dr);
	// Iterates by reference so that clearing the slot changes the table itself.
	for (void __iomem *&slot : dr->table)
		if (slot == addr) {
			slot = nullptr;
			return;
		}
	WARN_ON(1);
}

int pcim_iomap_regions(struct pci_dev *dev, u16 mask, const char *name)
{
	if (mask & ~pcim_all_bars)
		return -EINVAL;
	void __iomem *const *iomap = pcim_iomap_table(dev);
	if (!iomap)
		return -ENOMEM;
	int i, rc = 0;
	for (i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		if (!(mask & (1u << i)))
			continue;
		if (!pci_resource_len(dev, i)) {
			rc = -EINVAL;
			break;
		}
		rc = pci_request_region(dev, i, name);
		if (rc)
			break;
		// A maxlen of 0 asks for the whole BAR. On failure this BAR's region is released here,
		// because the unwinding below starts at the BAR before it.
		if (!pcim_iomap(dev, i, 0)) {
			pci_release_region(dev, i);
			rc = -ENOMEM;
			break;
		}
	}
	if (!rc)
		return 0;
	// Undoes the finished BARs in reverse. With mask 0x5 and a failure at BAR 2, it skips BAR 1,
	// then unmaps and releases BAR 0.
	while (--i >= 0) {
		if (!(mask & (1u << i)))
			continue;
		pcim_iounmap(dev, iomap[i]);
		pci_release_region(dev, i);
	}
	return rc;
}

int pcim_iomap_regions_request_all(struct pci_dev *dev, u16 mask, const char *name)
{
	if (mask & ~pcim_all_bars)
		return -EINVAL;
	int others = pcim_all_bars & ~mask;
	// Takes the BARs outside mask first; those inside it are requested by pcim_iomap_regions, and
	// asking for them here too would make that request collide.
	int rc = pci_request_selected_regions(dev, others, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(dev, mask, name);
	if (rc)
		pci_release_selected_regions(dev, others);
	return rc;
}

void pcim_iounmap_regions(struct pci_dev *dev, u16 mask)
{
	struct pcim_iomap_devres *dr = pcim_iomap_find(dev);
	if (!dr)
		return;
	for (int i = 0; i < PCI_STD_RESOURCE_COUNT; i++) {
		if (!(mask & (1u << i)))
			continue;
		if (dr->table[i])
			pcim_iounmap(dev, dr->table[i]);
		// The region is released even when the slot was empty, so mask should name just BARs whose
		// regions the driver holds.
		pci_release_region(dev, i);
	}
}

}

EXPORT_SYMBOL(pcim_iomap_table);
EXPORT_SYMBOL(pcim_iomap);
EXPORT_SYMBOL(pcim_iounmap);
EXPORT_SYMBOL(pcim_iomap_regions);
EXPORT_SYMBOL(pcim_iomap_regions_request_all);
EXPORT_SYMBOL(pcim_iounmap_regions);
