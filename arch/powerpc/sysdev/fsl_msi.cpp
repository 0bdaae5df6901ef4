// orvane:host-build
// The SoC's MSI block as the platform driver "fsl-msi": an interrupt host of
// 256 numbers per block, eight cascade interrupts that decode the shared
// registers, and the machine description's MSI hooks over them.
#include <asm/fsl_msi.h>
#include <asm/fsl_pci.h>
#include <asm/board_cpld.h>
#include <asm/machdep.h>
#include <asm/pci-bridge.h>
#include <asm/irq.h>
#include <asm/io.h>
#include <orvane/pci.h>
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/of.h>
#include <orvane/of_address.h>
#include <orvane/of_device.h>
#include <orvane/of_irq.h>
#include <orvane/of_platform.h>
#include <orvane/platform_device.h>
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/bitops.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>

extern "C" {
// Units whose probe reached its last steps, in probe order. fsl_msi_create_irqs walks the list
// from the front, so an earlier unit's numbers are used before a later one's.
LIST_HEAD(fsl_msi_unit_list);
}

// One chip serves the lines of every unit; what differs between units is reached through the chip
// data that fsl_msi_host_bind sets.
static struct irq_chip fsl_msi_chip = {
	.name = " FSL-MSI  ",
	.ack = fsl_msi_ack,
	.mask = msi_irq_mask_vector,
	.unmask = msi_irq_unmask_vector,
};

static struct irq_host_callbacks fsl_msi_host_callbacks = {
	.bind = fsl_msi_host_bind,
};

// Also the fallback in fsl_of_msi_probe when a match entry carries no data.
static const struct fsl_msi_feature mpic_msi_feature = {FSL_PIC_IP_MPIC, FSL_MSI_MPIC_MSIIR};
static const struct fsl_msi_feature ipic_msi_feature = {FSL_PIC_IP_IPIC, FSL_MSI_IPIC_MSIIR};

static const char *drv_name(struct platform_device *dev) { return dev_driver_string(&dev->dev); }

// The registers lie a feature-dependent stride apart; anything that is not IPIC gets the MPIC
// spacing. The index is the register's own number, not the cascade slot.
static u32 shared_reg_read(struct fsl_msi_unit *msi, int index)
{
	u32 stride = msi->feature == FSL_PIC_IP_IPIC ? FSL_MSI_IPIC_SHARED_STRIDE : FSL_MSI_MPIC_SHARED_STRIDE;
	return in_be32((volatile u32 __iomem *)((volatile u8 __iomem *)msi->msi_regs + stride * index));
}

// One cascade interrupt for the shared register `offset`, in slot irq_index.
static int fsl_msi_setup_hwirq(struct fsl_msi_unit *msi, struct platform_device *dev, int offset, int irq_index)
{
	struct of_node *np = of_device_node(&dev->dev);
	unsigned int virq = irq_of_parse_and_map(np, irq_index);
	if (virq == VIRQ_NONE) {
		printk(KERN_ERR "%s %s: %s: Cannot translate IRQ index %d\n", drv_name(dev), dev_name(&dev->dev),
		       "fsl_msi_setup_hwirq", irq_index);
		return 0;
	}
	auto *rec = (struct fsl_msi_cascade_record *)kzalloc(sizeof(struct fsl_msi_cascade_record), GFP_KERNEL);
	if (!rec) {
		printk(KERN_ERR "%s %s: No memory for MSI cascade data\n", drv_name(dev), dev_name(&dev->dev));
		return -ENOMEM;
	}
	msi->msi_virqs[irq_index] = virq;
	rec->msi_data = msi;
	rec->index = offset;
	// The record goes in before the handler, which dereferences it without a check and may run as
	// soon as it is installed.
	set_irq_data(virq, rec);
	set_irq_chained_handler(virq, fsl_msi_cascade_handler);
	return 0;
}

extern "C" {

// Nothing is left to acknowledge per message: the cascade handler has already read the shared
// register and finishes the parent interrupt itself.
void fsl_msi_ack(unsigned int irq) {}

// Accepts every device, count and type. A shortage of numbers shows only in fsl_msi_create_irqs,
// as a negative result.
int fsl_msi_device_check(struct pci_dev *dev, int nvec, int type)
{
	return 0;
}

// Runs when a number of the host is mapped. The line is marked falling edge and given the edge
// flow, because a message is an event and has no level to hold. host_data must already point to
// the unit.
int fsl_msi_host_bind(struct irq_host *host, unsigned int virq, u32 hw)
{
	auto *msi = (struct fsl_msi_unit *)host->host_data;
	struct irq_desc *desc = irq_to_desc(virq);
	if (!desc)
		return -EINVAL;
	{
		spin_irqsave_guard guard(&desc->lock);
		desc->status = (desc->status & ~IRQ_TYPE_SENSE_MASK) | IRQ_TYPE_EDGE_FALLING;
	}
	// The chip first: chip data is refused on a line without one.
	irq_install_chip_and_flow(virq, &fsl_msi_chip, irq_flow_edge);
	set_irq_chip_data(virq, msi);
	return 0;
}

// Turns one parent interrupt into the handlers of all messages pending in its shared register. The
// parent's lock is held until the function returns, the message handlers included. An IPIC parent
// is masked and acknowledged first and unmasked last; an MPIC parent gets only an end-of-interrupt
// after the loop.
void fsl_msi_cascade_handler(unsigned int irq, struct irq_desc *desc)
{
	auto *rec = (struct fsl_msi_cascade_record *)desc->handler_data;
	struct fsl_msi_unit *msi = rec->msi_data;
	struct irq_chip *chip = desc->chip;
	spin_guard guard(&desc->lock);
	if (msi->feature == FSL_PIC_IP_IPIC)
		irq_mask_ack(desc, irq);
	// A second entry must not read the shared register again.
	if (desc->status & IRQ_INPROGRESS)
		return;
	desc->status |= IRQ_INPROGRESS;

	// The register is read once and the loop works on that copy, so each bit set in it has to be
	// handled here.
	u32 pending = shared_reg_read(msi, rec->index);
	while (pending) {
		int bit = __builtin_ctz(pending);
		// Clears the lowest set bit, so 0x28 gives bit 3, then bit 5. With 32 numbers per
		// register, bit 5 of register 1 is number 1 * 32 + 5 = 37. A number without a mapping or
		// handler is dropped.
		pending &= pending - 1;
		u32 hw = (u32)rec->index * FSL_MSI_IRQS_PER_REG + (u32)bit;
		unsigned int virq = irq_linear_lookup(msi->irqhost, hw);
		struct irq_desc *d = virq ? irq_to_desc(virq) : nullptr;
		if (d && d->handle_irq)
			d->handle_irq(virq, d);
	}

	desc->status &= ~IRQ_INPROGRESS;
	if (msi->feature == FSL_PIC_IP_MPIC) {
		if (chip->eoi)
			chip->eoi(irq);
	} else if (!(desc->status & IRQ_DISABLED) && chip->unmask) {
		// A parent disabled in the meantime stays masked.
		chip->unmask(irq);
	}
}

// Entries that never got an interrupt are skipped, so this also works on a device whose set-up
// stopped half-way. The owning unit comes from the handler data that fsl_msi_create_irqs stored.
void fsl_msi_release_irqs(struct pci_dev *dev)
{
	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		unsigned int virq = entry->irq;
		if (virq == VIRQ_NONE)
			continue;
		struct irq_desc *desc = irq_to_desc(virq);
		auto *msi = desc ? (struct fsl_msi_unit *)desc->handler_data : nullptr;
		irq_attach_msi(virq, nullptr);
		if (msi)
			msi_bitmap_release_block(&msi->bitmap, virq_to_hw(virq), 1);
		irq_dispose_mapping(virq);
	}
}

// Gives each entry of the device's MSI list a free number, a mapped interrupt and a message whose
// data is that number. On an error the entries already done keep their interrupts; nothing is
// undone here.
int fsl_msi_create_irqs(struct pci_dev *dev, int nvec, int type)
{
	auto *hose = (struct pcibios_controller *)(dev->arch_data ? dev->arch_data : dev->bus->arch_data);
	if (!hose)
		return -EINVAL;
	struct of_node *np = hose->dn;
	// Zero means that any unit will do; otherwise only the unit whose node the bridge's "fsl,msi"
	// property names is asked.
	u32 phandle = 0;
	if (np && of_get_property(np, "fsl,msi", nullptr)) {
		struct of_node *msi_np = of_parse_phandle(np, "fsl,msi", 0);
		if (!msi_np || !of_device_is_compatible(msi_np, "fsl,mpic-msi")) {
			printk(KERN_ERR "%s %s: node %s has an invalid fsl,msi phandle\n", dev_driver_string(&dev->dev),
			       pci_name(dev), np->full_name);
			of_node_put(msi_np);
			return -EINVAL;
		}
		phandle = msi_np->phandle;
		of_node_put(msi_np);
	}

	int len = 0;
	const u32 *a64 = np ? (const u32 *)of_get_property(np, "msi-address-64", &len) : nullptr;
	// Exactly two cells count as an address, high half first: {0x1, 0x41740} gives 0x100041740. It
	// is used as it stands, without the unit's register offset.
	bool has_a64 = a64 && len == 8;
	u64 bus_base = has_a64 ? 0 : fsl_pci_ccsr_bus_base(hose);
	// Without the controller's register window on the bus a message would
	// be an inbound write at its bare offset, which lands in RAM.
	if (!has_a64 && !bus_base) {
		printk(KERN_ERR "%s %s: host bridge registers have no bus address, MSI not available\n",
		       dev_driver_string(&dev->dev), pci_name(dev));
		return -ENODEV;
	}

	struct msi_entry *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		struct fsl_msi_unit *msi = nullptr, *m;
		// The result when no listed unit matches; otherwise the last unit asked leaves its own
		// error here.
		int hwirq = -ENOMEM;
		list_for_each_entry(m, &fsl_msi_unit_list, list) {
			if (phandle && m->phandle != phandle)
				continue;
			hwirq = msi_bitmap_take_block(&m->bitmap, 1);
			if (hwirq >= 0) {
				msi = m;
				break;
			}
		}
		if (!msi)
			return hwirq;
		unsigned int virq = irq_create_mapping(msi->irqhost, (u32)hwirq);
		if (virq == VIRQ_NONE) {
			msi_bitmap_release_block(&msi->bitmap, (unsigned int)hwirq, 1);
			return -ENOSPC;
		}
		// fsl_msi_release_irqs finds the bitmap through this pointer, and fsl_msi_remove takes it
		// as the sign that the number is in use.
		set_irq_data(virq, msi);
		irq_attach_msi(virq, entry);

		u64 address;
		if (has_a64)
			address = (u64)be32_to_cpu(a64[0]) << 32 | be32_to_cpu(a64[1]);
		else
			address = (u64)(u32)bus_base + msi->msi_addr_offset;
		struct msi_message msg = {(u32)address, (u32)(address >> 32), (u32)hwirq};
		msi_write_irq_message(virq, &msg);
	}
	return 0;
}

// Undoes a probe, finished or not: each step first tests whether its resource was obtained. While
// a number is handed out it returns -EBUSY before changing anything.
int fsl_msi_remove(struct platform_device *dev)
{
	auto *msi = (struct fsl_msi_unit *)dev_get_drvdata(&dev->dev);
	if (!msi)
		return 0;
	// Numbers handed out keep the unit as their handler data.
	if (msi->irqhost) {
		for (u32 hw = 0; hw < FSL_MSI_NR_IRQS; hw++) {
			unsigned int virq = irq_find_mapping(msi->irqhost, hw);
			struct irq_desc *desc = virq != VIRQ_NONE ? irq_to_desc(virq) : nullptr;
			if (desc && desc->handler_data == msi)
				return -EBUSY;
		}
	}
	if (msi->list.next) {
		list_del(&msi->list);
		// A null next pointer marks a unit that is off the list, the state kzalloc gave it.
		msi->list.next = nullptr;
	}
	for (unsigned int &virq : msi->msi_virqs) {
		if (virq == VIRQ_NONE)
			continue;
		struct irq_desc *desc = irq_to_desc(virq);
		void *rec = desc ? desc->handler_data : nullptr;
		irq_dispose_mapping(virq);
		if (desc)
			set_irq_data(virq, nullptr);
		// The record is freed only after its interrupt is disposed of and no longer points to it.
		kfree(rec);
		virq = VIRQ_NONE;
	}
	if (msi->bitmap.bitmap)
		msi_bitmap_release(&msi->bitmap);
	if (msi->msi_regs)
		iounmap(msi->msi_regs);
	// The interrupt host cannot be taken away; it is left without its unit.
	if (msi->irqhost)
		msi->irqhost->host_data = nullptr;
	dev_set_drvdata(&dev->dev, nullptr);
	kfree(msi);
	return 0;
}

// On other boards it returns success without driver data, which fsl_msi_remove takes as nothing to
// undo. Otherwise the unit is built up fully before it joins the list.
int fsl_of_msi_probe(struct platform_device *dev, const struct of_match_entry *match)
{
	// Only the control card's second variant routes MSI through the block.
	if (drev_bdtype != BOARD_TYPE_CC || drev_subtype != 4)
		return 0;
	struct of_node *np = of_device_node(&dev->dev);
	printk(KERN_DEBUG "Setting up Freescale MSI support\n");

	auto *msi = (struct fsl_msi_unit *)kzalloc(sizeof(struct fsl_msi_unit), GFP_KERNEL);
	if (!msi) {
		printk(KERN_ERR "%s %s: No memory for MSI structure\n", drv_name(dev), dev_name(&dev->dev));
		return -ENOMEM;
	}
	// Stored at once because the error path calls fsl_msi_remove, which finds the unit only here.
	dev_set_drvdata(&dev->dev, msi);

	int err;
	struct resource res;
	const struct fsl_msi_feature *features;
	const u32 *p;
	int len = 0;
	static const u32 all_avail[] = {cpu_to_be32(0), cpu_to_be32(FSL_MSI_NR_IRQS)};
	int irq_index = 0;

	msi->irqhost = irq_host_create(np, REVERSE_MAP_LINEAR, FSL_MSI_NR_IRQS, &fsl_msi_host_callbacks, 0);
	if (!msi->irqhost) {
		printk(KERN_ERR "%s %s: No memory for MSI irqhost\n", drv_name(dev), dev_name(&dev->dev));
		err = -ENOMEM;
		goto error_out;
	}

	err = of_address_to_resource(np, 0, &res);
	if (err) {
		printk(KERN_ERR "%s %s: %s resource error!\n", drv_name(dev), dev_name(&dev->dev), np->full_name);
		goto error_out;
	}
	msi->msi_regs = ioremap(res.start, (unsigned long)(res.end - res.start + 1));
	if (!msi->msi_regs) {
		printk(KERN_ERR "%s %s: ioremap problem failed\n", drv_name(dev), dev_name(&dev->dev));
		err = -ENOMEM;
		goto error_out;
	}

	features = (const struct fsl_msi_feature *)(match && match->data ? match->data : &mpic_msi_feature);
	msi->feature = features->fsl_pic_ip;
	msi->irqhost->host_data = msi;
	// Offset of the message register within the 1 MB register block: a unit at 0xfbf41600
	// contributes 0x41600, plus the feature's own offset. fsl_msi_create_irqs adds the bus base.
	msi->msi_addr_offset = features->msiir_offset + (u32)(res.start & 0xfffff);
	msi->phandle = np->phandle;

	err = msi_bitmap_setup(&msi->bitmap, FSL_MSI_NR_IRQS, msi->irqhost->of_node);
	if (!err) {
		err = msi_bitmap_reserve_from_tree(&msi->bitmap);
		if (err < 0)
			msi_bitmap_release(&msi->bitmap);
		else
			err = 0; // without the property every number is free
	}
	if (err) {
		printk(KERN_ERR "%s %s: Error allocating MSI bitmap\n", drv_name(dev), dev_name(&dev->dev));
		goto error_out;
	}

	p = (const u32 *)of_get_property(np, "msi-available-ranges", &len);
	if (!p) {
		p = all_avail;
		len = sizeof(all_avail);
	}
	if (len < 0 || len % (2 * sizeof(u32))) {
		printk(KERN_ERR "%s %s: %s: Malformed msi-available-ranges property\n", drv_name(dev),
		       dev_name(&dev->dev), "fsl_of_msi_probe");
		err = -EINVAL;
		goto error_out;
	}
	// Slots are filled in sequence across the ranges, while the register follows from the number.
	// {0, 64} and {128, 32} put registers 0, 1 and 4 in slots 0, 1 and 2.
	for (int i = 0; i < len / (int)sizeof(u32); i += 2) {
		u32 first = be32_to_cpu(p[i]), count = be32_to_cpu(p[i + 1]);
		if (first % FSL_MSI_IRQS_PER_REG || count % FSL_MSI_IRQS_PER_REG) {
			printk(KERN_WARNING "%s: %s: msi available range of %u at %u is not IRQ-aligned\n",
			       "fsl_of_msi_probe", np->full_name, count, first);
			err = -EINVAL;
			goto error_out;
		}
		// Eight shared registers and eight cascade slots: no range reaches past them.
		u32 groups = count / FSL_MSI_IRQS_PER_REG;
		// Testing first beforehand keeps the subtraction from wrapping. 64 numbers at 224 fail, as
		// only 32 remain; a second full range fails because no slots are left.
		if (first > FSL_MSI_NR_IRQS || count > FSL_MSI_NR_IRQS - first ||
		    groups > (u32)(FSL_MSI_NR_REGS - irq_index)) {
			printk(KERN_WARNING "%s: %s: msi available range of %u at %u is beyond the %d MSIs\n",
			       "fsl_of_msi_probe", np->full_name, count, first, FSL_MSI_NR_IRQS);
			err = -EINVAL;
			goto error_out;
		}
		for (u32 j = 0; j < groups; j++, irq_index++) {
			err = fsl_msi_setup_hwirq(msi, dev, (int)(first / FSL_MSI_IRQS_PER_REG + j), irq_index);
			if (err)
				goto error_out;
		}
	}

	list_add_tail(&msi->list, &fsl_msi_unit_list);
	// The hooks are shared by all units: the first probe installs them and later ones find their
	// own function there. Another driver's hook is left alone and this unit is taken down again.
	if (!ppc_md.msi_setup_hook) {
		ppc_md.msi_check_hook = fsl_msi_device_check;
		ppc_md.msi_setup_hook = fsl_msi_create_irqs;
		ppc_md.msi_teardown_hook = fsl_msi_release_irqs;
	} else if (ppc_md.msi_setup_hook != fsl_msi_create_irqs) {
		printk(KERN_ERR "%s %s: Different MSI driver already installed!\n", drv_name(dev), dev_name(&dev->dev));
		err = -ENODEV;
		goto error_out;
	}
	return 0;

error_out:
	fsl_msi_remove(dev);
	return err;
}

}

static const struct of_match_entry fsl_of_msi_ids[] = {
	{"", "", "fsl,mpic-msi", &mpic_msi_feature},
	{"", "", "fsl,ipic-msi", &ipic_msi_feature},
	{"", "", "", nullptr},
};

static struct of_platform_driver fsl_of_msi_driver = {
	.probe = fsl_of_msi_probe,
	.remove = fsl_msi_remove,
	.driver = {.name = "fsl-msi", .of_match_table = fsl_of_msi_ids},
};

extern "C" int fsl_msi_driver_init(void)
{
	return of_register_platform_driver(&fsl_of_msi_driver);
}
// Runs ahead of the device_initcall level at which the board publishes its platform devices, so
// the driver is registered by then.
subsys_initcall(fsl_msi_driver_init);
