// drivers/pci/msi.cpp: message-signalled interrupts of PCI functions: one
// block through the MSI capability, or chosen entries of the MSI-X table,
// set up through the platform's MSI hooks, masked, rewritten and restored
// here, and given back on disable, shutdown and removal.
#include "pci.h"
#include <asm/pci-bridge.h>
#include <asm/io.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/list.h>

// The MSI switch; the boot option that disables MSI clears it.
static int pci_msi_enable = 1;

static struct msi_entry *irq_msi_entry(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->msi : nullptr;
}

// The mask bits of every vector the MSI control word lets the device ask for.
static u32 msi_capable_mask(u16 control)
{
	unsigned int vectors = 1u << ((control & PCI_MSI_FLAGS_QMASK) >> 1);
	return vectors >= 32 ? 0xffffffffu : (1u << vectors) - 1;
}

static unsigned int msi_table_size(u16 control) { return (control & PCI_MSIX_FLAGS_QSIZE) + 1u; }

static volatile u32 __iomem *msix_word(const struct msi_entry *entry, unsigned int off)
{
	return (volatile u32 __iomem *)((volatile u8 __iomem *)entry->mask_base +
					entry->attrib.entry_nr * PCI_MSIX_ENTRY_SIZE + off);
}

// The table entry's words: address low, address high, data, vector control.
static constexpr unsigned int MSIX_ADDR_LO = 0, MSIX_ADDR_HI = 4, MSIX_DATA = 8, MSIX_VECTOR_CTRL = 12;
static constexpr u32 MSIX_CTRL_MASKBIT = 1;

// Sets or clears bit in the control word at where.
static void control_bit_set(struct pci_dev *dev, int where, u16 bit, int on)
{
	u16 control = 0;
	pci_read_config_word(dev, where, &control);
	control = on ? (u16)(control | bit) : (u16)(control & ~bit);
	pci_write_config_word(dev, where, control);
}

static void msi_set_enable(struct pci_dev *dev, int pos, int enable)
{
	control_bit_set(dev, pos + PCI_MSI_FLAGS, PCI_MSI_FLAGS_ENABLE, enable);
}

static void msix_set_enable(struct pci_dev *dev, int enable)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	if (pos)
		control_bit_set(dev, pos + PCI_MSIX_FLAGS, PCI_MSIX_FLAGS_ENABLE, enable);
}

// The legacy pin is left alone on devices whose INTx disable is broken.
static void pci_intx_for_msi(struct pci_dev *dev, int enable)
{
	if (!(dev->quirk_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG))
		pci_intx(dev, enable);
}

// The bits of mask become those of flag; without per-vector masking the
// device has no mask register and the record stays 0.
static void msi_mask_irq(struct msi_entry *entry, u32 mask, u32 flag)
{
	if (!entry->attrib.maskbit)
		return;
	entry->masked = (entry->masked & ~mask) | (flag & mask);
	pci_write_config_dword(entry->dev, entry->mask_pos, entry->masked);
}

static void msix_mask_irq(struct msi_entry *entry, u32 flag)
{
	u32 ctrl = (entry->masked & ~MSIX_CTRL_MASKBIT) | (flag ? MSIX_CTRL_MASKBIT : 0);
	out_le32(msix_word(entry, MSIX_VECTOR_CTRL), ctrl);
	(void)in_le32(msix_word(entry, MSIX_VECTOR_CTRL)); // the write has reached the device
	entry->masked = ctrl;
}

static void msi_set_mask_bit(unsigned int irq, u32 flag)
{
	struct msi_entry *entry = irq_msi_entry(irq);
	if (!entry)
		return;
	if (entry->attrib.is_msix) {
		msix_mask_irq(entry, flag);
		return;
	}
	unsigned int offset = irq - entry->dev->irq;
	if (offset >= 32)
		return;
	msi_mask_irq(entry, 1u << offset, flag << offset);
}

// Freeing vectors that still have a handler would leave the handler to a
// line the platform is about to give away.
static void free_msi_irqs(struct pci_dev *dev)
{
	struct msi_entry *entry, *tmp;
	list_for_each_entry(entry, &dev->msi_list, list) {
		if (!entry->irq)
			continue;
		for (unsigned int i = 0; i < (1u << entry->attrib.multiple); i++) {
			struct irq_desc *desc = irq_to_desc(entry->irq + i);
			BUG_ON(desc && desc->action);
		}
	}
	msi_arch_teardown_irqs(dev);
	list_for_each_entry_safe(entry, tmp, &dev->msi_list, list) {
		if (entry->attrib.is_msix && list_is_last(&entry->list, &dev->msi_list))
			iounmap(entry->mask_base);
		list_del(&entry->list);
		kfree(entry);
	}
}

// May MSI (type 5) or MSI-X (type 0x11) be used with nvec vectors?
static int pci_msi_check_device(struct pci_dev *dev, int nvec, int type)
{
	if (!pci_msi_enable || !dev || dev->no_msi)
		return -EINVAL;
	if (nvec < 1)
		return -ERANGE;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent)
		if (bus->bus_flags & PCI_BUS_FLAGS_NO_MSI)
			return -EINVAL;
	int ret = msi_arch_check(dev, nvec, type);
	if (ret)
		return ret;
	if (!pci_find_capability(dev, type))
		return -EINVAL;
	return 0;
}

static int msi_capability_init(struct pci_dev *dev, int pos, int nvec)
{
	msi_set_enable(dev, pos, 0);
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	auto *entry = (struct msi_entry *)kzalloc(sizeof(struct msi_entry), GFP_KERNEL);
	if (!entry)
		return -ENOMEM;
	entry->attrib.is_msix = 0;
	entry->attrib.is_64 = !!(control & PCI_MSI_FLAGS_64BIT);
	entry->attrib.maskbit = !!(control & PCI_MSI_FLAGS_MASKBIT);
	entry->attrib.entry_nr = 0;
	entry->attrib.default_irq = dev->irq;
	entry->attrib.pos = (unsigned int)pos;
	entry->dev = dev;
	entry->mask_pos = pos + (entry->attrib.is_64 ? PCI_MSI_MASK_64 : PCI_MSI_MASK_32);
	// Every vector starts masked, from what the device held before.
	u32 mask = msi_capable_mask(control);
	if (entry->attrib.maskbit)
		pci_read_config_dword(dev, entry->mask_pos, &entry->masked);
	msi_mask_irq(entry, mask, mask);
	list_add_tail(&entry->list, &dev->msi_list);

	int ret = msi_arch_setup_irqs(dev, nvec, PCI_CAP_ID_MSI_KIND);
	if (ret) {
		msi_mask_irq(entry, mask, 0);
		free_msi_irqs(dev);
		return ret;
	}
	pci_intx_for_msi(dev, 0);
	msi_set_enable(dev, pos, 1);
	dev->msi_on = 1;
	dev->irq = entry->irq;
	return 0;
}

// Maps the table the capability's indicator names; a BAR the device does not
// implement, or a table that does not fit in it, is refused.
static void __iomem *msix_map_table(struct pci_dev *dev, int pos, unsigned int nr_entries)
{
	u32 table = 0;
	pci_read_config_dword(dev, pos + PCI_MSIX_TABLE, &table);
	int bir = (int)(table & PCI_MSIX_FLAGS_BIRMASK);
	u64 offset = table & ~(u32)PCI_MSIX_FLAGS_BIRMASK;
	u64 size = (u64)nr_entries * PCI_MSIX_ENTRY_SIZE;
	if (bir >= PCI_STD_RESOURCE_COUNT || !(pci_resource_flags(dev, bir) & IORESOURCE_MEM))
		return nullptr;
	u64 len = pci_resource_len(dev, bir);
	if (offset >= len || size > len - offset)
		return nullptr;
	return ioremap(pci_resource_start(dev, bir) + offset, (unsigned long)size);
}

static int msix_capability_init(struct pci_dev *dev, int pos, struct msix_vector *entries, int nvec)
{
	msix_set_enable(dev, 0);
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	void __iomem *base = msix_map_table(dev, pos, msi_table_size(control));
	if (!base)
		return -ENOMEM;
	for (int i = 0; i < nvec; i++) {
		auto *entry = (struct msi_entry *)kzalloc(sizeof(struct msi_entry), GFP_KERNEL);
		if (!entry) {
			struct msi_entry *e, *tmp;
			list_for_each_entry_safe(e, tmp, &dev->msi_list, list) {
				list_del(&e->list);
				kfree(e);
			}
			iounmap(base);
			return -ENOMEM;
		}
		entry->attrib.is_msix = 1;
		entry->attrib.is_64 = 1;
		entry->attrib.entry_nr = entries[i].entry;
		entry->attrib.default_irq = dev->irq;
		entry->attrib.pos = (unsigned int)pos;
		entry->dev = dev;
		entry->mask_base = base;
		list_add_tail(&entry->list, &dev->msi_list);
	}

	int ret = msi_arch_setup_irqs(dev, nvec, PCI_CAP_ID_MSIX_KIND);
	if (ret < 0) {
		// Tell the driver how many it could have had.
		int avail = 0;
		struct msi_entry *e;
		list_for_each_entry(e, &dev->msi_list, list)
			if (e->irq)
				avail++;
		if (avail)
			ret = avail;
	}
	if (ret) {
		free_msi_irqs(dev);
		return ret;
	}

	// Every vector is masked before the function mask comes off.
	control |= PCI_MSIX_FLAGS_MASKALL | PCI_MSIX_FLAGS_ENABLE;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	int i = 0;
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		entries[i].vector = entry->irq;
		irq_attach_msi(entry->irq, entry);
		entry->masked = in_le32(msix_word(entry, MSIX_VECTOR_CTRL));
		msix_mask_irq(entry, 1);
		i++;
	}
	pci_intx_for_msi(dev, 0);
	dev->msix_on = 1;
	control &= ~PCI_MSIX_FLAGS_MASKALL;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	return 0;
}

static void restore_msi_state(struct pci_dev *dev)
{
	if (!dev->msi_on)
		return;
	struct msi_entry *entry = irq_msi_entry(dev->irq);
	if (!entry)
		return;
	int pos = entry->attrib.pos;
	pci_intx_for_msi(dev, 0);
	msi_set_enable(dev, pos, 0);
	msi_write_irq_message(dev->irq, &entry->msg);
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	msi_mask_irq(entry, msi_capable_mask(control), entry->masked);
	control &= ~PCI_MSI_FLAGS_QSIZE;
	control |= (u16)(entry->attrib.multiple << 4) | PCI_MSI_FLAGS_ENABLE;
	pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
}

static void restore_msix_state(struct pci_dev *dev)
{
	if (!dev->msix_on || list_empty(&dev->msi_list))
		return;
	struct msi_entry *entry = list_first_entry(&dev->msi_list, struct msi_entry, list);
	int pos = entry->attrib.pos;
	u16 control = 0;
	pci_intx_for_msi(dev, 0);
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	control |= PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
	list_for_each_entry(entry, &dev->msi_list, list) {
		msi_write_irq_message(entry->irq, &entry->msg);
		msix_mask_irq(entry, entry->masked & MSIX_CTRL_MASKBIT);
	}
	control &= ~PCI_MSIX_FLAGS_MASKALL;
	pci_write_config_word(dev, pos + PCI_MSIX_FLAGS, control);
}

extern "C" {

void msi_irq_mask_vector(unsigned int irq) { msi_set_mask_bit(irq, 1); }

void msi_irq_unmask_vector(unsigned int irq) { msi_set_mask_bit(irq, 0); }

void msi_read_irq_message(unsigned int irq, struct msi_message *msg)
{
	struct msi_entry *entry = irq_msi_entry(irq);
	*msg = {};
	if (!entry)
		return;
	if (entry->attrib.is_msix) {
		msg->address_lo = in_le32(msix_word(entry, MSIX_ADDR_LO));
		msg->address_hi = in_le32(msix_word(entry, MSIX_ADDR_HI));
		msg->data = in_le32(msix_word(entry, MSIX_DATA));
		return;
	}
	struct pci_dev *dev = entry->dev;
	int pos = entry->attrib.pos;
	u16 data = 0;
	pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, &msg->address_lo);
	if (entry->attrib.is_64) {
		pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, &msg->address_hi);
		pci_read_config_word(dev, pos + PCI_MSI_DATA_64, &data);
	} else {
		pci_read_config_word(dev, pos + PCI_MSI_DATA_32, &data);
	}
	msg->data = data;
}

void msi_get_cached_irq_message(unsigned int irq, struct msi_message *msg)
{
	struct msi_entry *entry = irq_msi_entry(irq);
	BUG_ON(!entry);
	// No platform composes an all-zero message: the cache was never written.
	BUG_ON(!(entry->msg.address_lo | entry->msg.address_hi | entry->msg.data));
	*msg = entry->msg;
}

void msi_write_irq_message(unsigned int irq, struct msi_message *msg)
{
	struct msi_entry *entry = irq_msi_entry(irq);
	if (!entry)
		return;
	struct pci_dev *dev = entry->dev;
	// A device out of full power keeps only the cache; restore writes it.
	if (dev->power_state != PCI_D0) {
	} else if (entry->attrib.is_msix) {
		out_le32(msix_word(entry, MSIX_ADDR_LO), msg->address_lo);
		out_le32(msix_word(entry, MSIX_ADDR_HI), msg->address_hi);
		out_le32(msix_word(entry, MSIX_DATA), msg->data);
	} else {
		int pos = entry->attrib.pos;
		u16 control = 0;
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_QSIZE;
		control |= (u16)(entry->attrib.multiple << 4);
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, control);
		pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, msg->address_lo);
		if (entry->attrib.is_64) {
			pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, msg->address_hi);
			pci_write_config_word(dev, pos + PCI_MSI_DATA_64, (u16)msg->data);
		} else {
			pci_write_config_word(dev, pos + PCI_MSI_DATA_32, (u16)msg->data);
		}
	}
	entry->msg = *msg;
}

int pci_enable_msi_block(struct pci_dev *dev, unsigned int nvec)
{
	if (!dev)
		return -EINVAL;
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSI);
	if (!pos)
		return -EINVAL;
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	unsigned int maxvec = 1u << ((control & PCI_MSI_FLAGS_QMASK) >> 1);
	if (nvec > maxvec)
		return (int)maxvec;
	int status = pci_msi_check_device(dev, (int)nvec, PCI_CAP_ID_MSI_KIND);
	if (status)
		return status;
	// A second block would lose the first and the device's own interrupt.
	if (WARN_ON(dev->msi_on))
		return -EINVAL;
	if (dev->msix_on) {
		printk(KERN_INFO "%s %s: can't enable MSI (MSI-X already enabled)\n", dev_driver_string(&dev->dev),
		       pci_name(dev));
		return -EINVAL;
	}
	return msi_capability_init(dev, pos, (int)nvec);
}

void pci_msi_shutdown(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msi_on || list_empty(&dev->msi_list))
		return;
	struct msi_entry *entry = list_first_entry(&dev->msi_list, struct msi_entry, list);
	int pos = entry->attrib.pos;
	msi_set_enable(dev, pos, 0);
	pci_intx_for_msi(dev, 1);
	dev->msi_on = 0;
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &control);
	msi_mask_irq(entry, msi_capable_mask(control), 0);
	dev->irq = entry->attrib.default_irq;
}

void pci_disable_msi(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msi_on)
		return;
	pci_msi_shutdown(dev);
	if (list_empty(&dev->msi_list))
		return;
	struct msi_entry *entry = list_first_entry(&dev->msi_list, struct msi_entry, list);
	if (entry->attrib.is_msix)
		return;
	free_msi_irqs(dev);
}

int pci_enable_msix(struct pci_dev *dev, struct msix_vector *entries, int nvec)
{
	if (!entries || !dev)
		return -EINVAL;
	int status = pci_msi_check_device(dev, nvec, PCI_CAP_ID_MSIX_KIND);
	if (status)
		return status;
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSIX);
	u16 control = 0;
	pci_read_config_word(dev, pos + PCI_MSIX_FLAGS, &control);
	unsigned int nr_entries = msi_table_size(control);
	if ((unsigned int)nvec > nr_entries)
		return (int)nr_entries;
	for (int i = 0; i < nvec; i++) {
		if (entries[i].entry >= nr_entries)
			return -EINVAL;
		for (int j = i + 1; j < nvec; j++)
			if (entries[i].entry == entries[j].entry)
				return -EINVAL;
	}
	if (WARN_ON(dev->msix_on))
		return -EINVAL;
	if (dev->msi_on) {
		printk(KERN_INFO "%s %s: can't enable MSI-X (MSI IRQ already assigned)\n",
		       dev_driver_string(&dev->dev), pci_name(dev));
		return -EINVAL;
	}
	return msix_capability_init(dev, pos, entries, nvec);
}

void pci_msix_shutdown(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msix_on)
		return;
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list)
		msix_mask_irq(entry, 1);
	msix_set_enable(dev, 0);
	pci_intx_for_msi(dev, 1);
	dev->msix_on = 0;
}

void pci_disable_msix(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msix_on)
		return;
	pci_msix_shutdown(dev);
	free_msi_irqs(dev);
}

int pci_msi_enabled(void) { return pci_msi_enable; }

void pci_msi_switch_off(void) { pci_msi_enable = 0; }

void pci_restore_msi_state(struct pci_dev *dev)
{
	restore_msi_state(dev);
	restore_msix_state(dev);
}

void msi_remove_pci_irq_vectors(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev)
		return;
	// Also after a shutdown, which switched the modes off but kept the vectors.
	if (!list_empty(&dev->msi_list))
		free_msi_irqs(dev);
}

void pci_msi_init_pci_dev(struct pci_dev *dev)
{
	INIT_LIST_HEAD(&dev->msi_list);
	// No message may fire before a driver asks for one.
	int pos = pci_find_capability(dev, PCI_CAP_ID_MSI);
	if (pos)
		msi_set_enable(dev, pos, 0);
	msix_set_enable(dev, 0);
}

}
