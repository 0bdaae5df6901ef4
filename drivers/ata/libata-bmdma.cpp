// drivers/ata/libata-bmdma.cpp: the bus-master DMA engine of SFF
// controllers, the software reset and device detection of a channel, the
// SFF error handler and the set-up of PCI IDE controllers.
#include "libata.h"
#include <asm/iomap.h>
#include <asm/io-map.h>
#include <asm/time.h>
#include <asm/pci-bridge.h>
#include <orvane/pci.h>
#include <orvane/devres.h>
#include <orvane/interrupt.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/spinlock.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/byteorder.h>

using enum ata_hsm;

// ---- operation tables ----

struct ata_port_ops ata_sff_port_ops = {
	.qc_prepare = ata_sff_qc_prep,
	.qc_send = ata_sff_qc_issue,
	.qc_read_result = ata_sff_qc_fill_rtf,
	.freeze = ata_sff_freeze,
	.thaw = ata_sff_thaw,
	.prereset = ata_sff_prereset,
	.softreset = ata_sff_softreset,
	.hardreset = sata_sff_hardreset,
	.postreset = ata_sff_postreset,
	.eh_run = ata_sff_error_handler,
	.irq_lost = ata_sff_lost_interrupt,
	.internal_cmd_after = ata_sff_post_internal_cmd,
	.port_start = ata_sff_port_start,
	.sff_select = ata_sff_dev_select,
	.sff_status = ata_sff_check_status,
	.sff_taskfile_write = ata_sff_tf_load,
	.sff_taskfile_read = ata_sff_tf_read,
	.sff_command = ata_sff_exec_command,
	.sff_data_move = ata_sff_data_xfer,
	.sff_irq_enable = ata_sff_irq_on,
	.sff_irq_ack = ata_sff_irq_clear,
	.fifo_drain = ata_sff_drain_fifo,
	.parent_ops = &ata_base_port_ops,
};
EXPORT_SYMBOL(ata_sff_port_ops);

// Naming ata_sff_port_ops as parent supplies the entries not set here, so this table adds the
// engine callbacks and the mode filter on top of the taskfile, reset and error handling ones.
struct ata_port_ops ata_bmdma_port_ops = {
	.mode_limit = ata_bmdma_mode_filter,
	.bmdma_setup = ata_bmdma_setup,
	.bmdma_start = ata_bmdma_start,
	.bmdma_stop = ata_bmdma_stop,
	.bmdma_status = ata_bmdma_status,
	.parent_ops = &ata_sff_port_ops,
};
EXPORT_SYMBOL(ata_bmdma_port_ops);

// Differs from its parent in port start and the PIO data mover; DMA handling is inherited
// unchanged.
struct ata_port_ops ata_bmdma32_port_ops = {
	.port_start = ata_sff_port_start32,
	.sff_data_move = ata_sff_data_xfer32,
	.parent_ops = &ata_bmdma_port_ops,
};
EXPORT_SYMBOL(ata_bmdma32_port_ops);

// ---- the DMA engine ----

static void ata_prd_put(struct ata_prd_entry *prd, unsigned int i, u32 addr, u32 len)
{
	prd[i].addr = cpu_to_le32(addr);
	// The count field is 16 bits wide, so a 64 KB piece (0x10000) is stored as 0, which a
	// bus-master engine reads as 64 KB. This store also clears the end mark, which is why
	// ata_fill_prd sets it after the last entry is written.
	prd[i].flags_len = cpu_to_le32(len & 0xffff);
}

// Builds the table; dumb splits a whole 64 KB piece into two halves for
// engines that misread a count of 0.
static void ata_fill_prd(struct ata_qc *qc, bool dumb)
{
	struct ata_prd_entry *prd = (struct ata_prd_entry *)qc->ap->prd;
	struct sg_entry *sg = qc->sg;
	unsigned int i = 0;

	// A null list or a zero sg_count gives an empty table. DMA addresses are cut to 32 bits, which
	// fits the 32-bit DMA masks that ata_pci_bmdma_init sets.
	for (unsigned int si = 0; sg && si < qc->sg_count; si++, sg = sg_next(sg)) {
		u32 addr = (u32)sg->dma_address;
		u32 len = sg->dma_length;
		while (len) {
			u32 offset = addr & 0xffff;
			u32 piece = len;
			// An entry must not cross a 64 KB boundary. For example, addr 0x1f000 with len 0x3000
			// has offset 0xf000, so the first piece is 0x1000 bytes; the loop then continues at
			// 0x20000 with the remaining 0x2000, giving two entries.
			if (offset + len > 0x10000)
				piece = 0x10000 - offset;
			// A piece of exactly 0x10000 can arise only at offset 0, so splitting it gives two
			// aligned halves of 0x8000 that stay inside the same 64 KB window. Both slots are
			// counted before the bounds test, so the pair is never half written.
			unsigned int need = (dumb && piece == 0x10000) ? 2 : 1;
			// The table holds 256 entries; never write past it.
			if (WARN_ON_ONCE(i + need > ATA_MAX_PRD))
				goto done;
			if (need == 2) {
				ata_prd_put(prd, i++, addr, 0x8000);
				ata_prd_put(prd, i++, addr + 0x8000, 0x8000);
			} else {
				ata_prd_put(prd, i++, addr, piece);
			}
			addr += piece;
			len -= piece;
		}
	}
done:
	// The end mark goes on the last entry written, also when the loop stopped early because the
	// table was full. With no entries there is nothing to mark, and the test keeps the index from
	// going below zero.
	if (i)
		prd[i - 1].flags_len |= cpu_to_le32(ATA_PRD_EOT);
}

extern "C" void ata_sff_qc_prep(struct ata_qc *qc)
{
	// A command without DMAMAP has no mapped scatter list to describe, so the port's table is left
	// as it was.
	if (!(qc->flags & ATA_QCF_DMAMAP))
		return;
	ata_fill_prd(qc, false);
}
EXPORT_SYMBOL(ata_sff_qc_prep);

// Same contract as ata_sff_qc_prep, but a full 64 KB piece takes two table entries instead of one,
// so a long list fills the table sooner.
extern "C" void ata_sff_dumb_qc_prep(struct ata_qc *qc)
{
	if (!(qc->flags & ATA_QCF_DMAMAP))
		return;
	ata_fill_prd(qc, true);
}
EXPORT_SYMBOL(ata_sff_dumb_qc_prep);

static u8 __iomem *bmdma_reg(struct ata_port *ap, unsigned int off)
{
	return (u8 __iomem *)ap->io_regs.bmdma_base + off;
}

// Programs the engine and then issues the device command, leaving the engine stopped;
// ata_bmdma_start must follow to move data. The table must already have been built by one of the
// prep functions.
extern "C" void ata_bmdma_setup(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	bool read = !(qc->tf.flags & ATA_TFF_WRITE);

	// The table must be in memory before the engine may fetch it.
	mb();
	iowrite32((u32)ap->prd_dma, bmdma_reg(ap, ATA_BMDMA_TABLE));
	u8 cmd = ioread8(bmdma_reg(ap, ATA_BMDMA_CMD));
	// Start is cleared so the engine cannot run while it is being set up, and the old direction is
	// cleared because the register still holds that of the previous command.
	cmd &= ~(ATA_BMDMA_CMD_START | ATA_BMDMA_CMD_WRITE_MEM);
	// The direction bit is seen from the engine's side: a read from the device is a write to
	// memory.
	if (read)
		cmd |= ATA_BMDMA_CMD_WRITE_MEM;
	iowrite8(cmd, bmdma_reg(ap, ATA_BMDMA_CMD));
	ap->ops->sff_command(ap, &qc->tf);
}
EXPORT_SYMBOL(ata_bmdma_setup);

extern "C" void ata_bmdma_start(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	// Reading the register back first keeps the direction bit that ata_bmdma_setup chose.
	u8 cmd = ioread8(bmdma_reg(ap, ATA_BMDMA_CMD));
	iowrite8(cmd | ATA_BMDMA_CMD_START, bmdma_reg(ap, ATA_BMDMA_CMD));
}
EXPORT_SYMBOL(ata_bmdma_start);

extern "C" void ata_sff_dma_pause(struct ata_port *ap)
{
	// A BMDMA port without a control block cannot wait out the engine.
	BUG_ON(!ap->ops->sff_altstatus && !ap->io_regs.altstatus_reg);
	// The alternate status read takes a bus cycle, which gives the engine time to settle, and
	// unlike a read of the main status register it does not acknowledge a pending device
	// interrupt.
	ata_sff_read_altstatus(ap);
}
EXPORT_SYMBOL(ata_sff_dma_pause);

extern "C" void ata_bmdma_stop(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	u8 cmd = ioread8(bmdma_reg(ap, ATA_BMDMA_CMD));
	// Clears just the start bit and leaves the rest of the command register alone. The pause that
	// follows must come after this write, since it waits for the engine to react to it.
	iowrite8(cmd & ~ATA_BMDMA_CMD_START, bmdma_reg(ap, ATA_BMDMA_CMD));
	ata_sff_dma_pause(ap);
}
EXPORT_SYMBOL(ata_bmdma_stop);

extern "C" u8 ata_bmdma_status(struct ata_port *ap)
{
	return ioread8(bmdma_reg(ap, ATA_BMDMA_STATUS));
}
EXPORT_SYMBOL(ata_bmdma_status);

// Bits 7 to 19 of the mask are cleared when bmdma_base is unset, which is how a port looks after
// ata_pci_bmdma_init finds no BAR 4.
extern "C" unsigned int ata_bmdma_mode_filter(struct ata_dev *dev, unsigned int xfer_mask)
{
	// Without the engine only the PIO modes remain.
	if (!dev->link->ap->io_regs.bmdma_base)
		xfer_mask &= 0xFFF0007Fu;
	return xfer_mask;
}
EXPORT_SYMBOL(ata_bmdma_mode_filter);

// Tries to clear the simplex bit and reads it back to learn whether the hardware let go. Returns
// -ENOENT without a usable BAR 4, -EOPNOTSUPP if the bit sticks, and 0 if both channels may run
// DMA at once.
extern "C" int ata_pci_bmdma_clear_simplex(struct pci_dev *pdev)
{
	u64 bmdma = pci_resource_start(pdev, 4);
	if (!bmdma)
		return -ENOENT;
	void __iomem *st = ioport_map((unsigned long)bmdma + 2, 1);
	if (!st)
		return -ENOENT;
	u8 simplex = ioread8(st);
	// The mask 0x60 writes back bits 5 and 6 as they were read and zeroes the others, the simplex
	// bit among them.
	iowrite8(simplex & 0x60, st);
	simplex = ioread8(st);
	if (simplex & ATA_BMDMA_ST_SIMPLEX)
		return -EOPNOTSUPP;
	return 0;
}
EXPORT_SYMBOL(ata_pci_bmdma_clear_simplex);

// ---- resets and detection ----

static unsigned long ata_deadline_ms(unsigned long ms)
{
	return jiffies + msecs_to_jiffies(ms);
}

static bool ata_sff_probe_device(struct ata_port *ap, unsigned int device)
{
	struct ata_regs *io = &ap->io_regs;

	// Opposite patterns are written to two registers and then read back. A bus with no device may
	// echo the last byte driven, here 0xaa, but it would then return the same byte for both reads
	// and fail the test, which needs 0x55 and 0xaa. Registers that hold their values suggest a
	// device; what kind it is gets decided later by ata_sff_dev_classify.
	ap->ops->sff_select(ap, device);
	iowrite8(0x55, io->sector_count_reg);
	iowrite8(0xaa, io->lba_low_reg);
	iowrite8(0xaa, io->sector_count_reg);
	iowrite8(0x55, io->lba_low_reg);
	iowrite8(0x55, io->sector_count_reg);
	iowrite8(0xaa, io->lba_low_reg);
	u8 nsect = ioread8(io->sector_count_reg);
	u8 lbal = ioread8(io->lba_low_reg);
	return nsect == 0x55 && lbal == 0xaa;
}

extern "C" int ata_sff_wait_after_reset(struct ata_link *link, unsigned int devmask, unsigned long deadline)
{
	struct ata_port *ap = link->ap;
	struct ata_regs *io = &ap->io_regs;
	bool dev0 = devmask & 1, dev1 = devmask & 2;
	int ret = 0;

	// Devices need time after SRST before their status can be relied on, so the first poll is
	// delayed. Both waits below share the one absolute deadline, so time spent on device 0 is
	// taken from device 1.
	msleep(150);
	int rc = ata_sff_wait_ready(link, deadline);
	if (rc)
		return rc;
	if (dev1) {
		ap->ops->sff_select(ap, 1);
		// Device 1 shows the signature once it has come out of reset.
		for (int i = 0; i < 2; i++) {
			u8 nsect = ioread8(io->sector_count_reg);
			u8 lbal = ioread8(io->lba_low_reg);
			if (nsect == 1 && lbal == 1)
				break;
			msleep(50);
		}
		rc = ata_sff_wait_ready(link, deadline);
		if (rc) {
			// A missing device 1 is remembered rather than returned at once, so the selects below
			// still run and the bus is left in a known state. Other errors end the wait
			// immediately.
			if (rc != -ENODEV)
				return rc;
			ret = rc;
		}
	}
	// The final selection depends on devmask: device 0 if it was found, device 1 if it alone was
	// found, and device 0 if neither was.
	ap->ops->sff_select(ap, 0);
	if (dev1)
		ap->ops->sff_select(ap, 1);
	if (dev0)
		ap->ops->sff_select(ap, 0);
	return ret;
}
EXPORT_SYMBOL(ata_sff_wait_after_reset);

static int ata_sff_pulse_srst(struct ata_port *ap, unsigned int devmask, unsigned long deadline)
{
	struct ata_regs *io = &ap->io_regs;

	// SRST is raised and dropped by three writes to the control register, with 20 microseconds
	// between them so the devices see a pulse of sufficient length. The shadow is updated
	// afterwards to match the value left in the register.
	iowrite8(ap->ctl, io->ctl_reg);
	udelay(20);
	iowrite8(ap->ctl | ATA_CTL_SRST, io->ctl_reg);
	udelay(20);
	iowrite8(ap->ctl, io->ctl_reg);
	ap->ctl_shadow = ap->ctl;
	return ata_sff_wait_after_reset(&ap->link, devmask, deadline);
}

// Reads the signature a device leaves after reset and turns it into a class. It must run after the
// reset has finished and before another command overwrites the taskfile registers. present tells
// whether the earlier probe saw the device; r_err may be null.
extern "C" unsigned int ata_sff_dev_classify(struct ata_dev *dev, int present, u8 *r_err)
{
	struct ata_port *ap = dev->link->ap;
	struct ata_taskfile tf = {};

	ap->ops->sff_select(ap, dev->devno);
	ap->ops->sff_taskfile_read(ap, &tf);
	u8 err = tf.feature;
	if (r_err)
		*r_err = err;

	// The error register holds the diagnostic code. 1 means passed; 0x81 on device 0 means it
	// passed but device 1 failed, so device 0 is still usable. A code of 0 is tolerated but sets a
	// flag that is not cleared here and so lasts beyond this call. Any other code, including 0x81
	// on device 1, means no device.
	if (err == 0)
		dev->horkage |= ATA_DEVQUIRK_DIAGNOSTIC;
	else if (err == 1)
		;
	else if (dev->devno == 0 && err == 0x81)
		;
	else
		return ATA_CLASS_NONE;

	unsigned int cls = ata_dev_classify(&tf);
	if (cls == ATA_CLASS_UNKNOWN) {
		// An unknown signature is taken as a disk only if the probe found the device and its
		// diagnostic flag is set; a broken signature is then more likely than an empty slot.
		if (present && (dev->horkage & ATA_DEVQUIRK_DIAGNOSTIC))
			cls = ATA_CLASS_ATA;
		else
			cls = ATA_CLASS_NONE;
	} else if (cls == ATA_CLASS_ATA && ap->ops->sff_status(ap) == 0) {
		// A status of 0 lacks even the ready bit, so a disk signature alongside it is treated as a
		// ghost rather than a real device.
		cls = ATA_CLASS_NONE;
	}
	return cls;
}
EXPORT_SYMBOL(ata_sff_dev_classify);

extern "C" int ata_sff_softreset(struct ata_link *link, unsigned int *classes, unsigned long deadline)
{
	struct ata_port *ap = link->ap;
	bool slave_possible = ap->flags & ATA_PCAP_SLAVE_POSS;
	unsigned int devmask = 0;
	u8 err;

	if (ata_sff_probe_device(ap, 0))
		devmask |= 1;
	if (slave_possible && ata_sff_probe_device(ap, 1))
		devmask |= 2;
	// The probes may have left device 1 selected, so device 0 is selected again before the reset.
	ap->ops->sff_select(ap, 0);

	int rc = ata_sff_pulse_srst(ap, devmask, deadline);
	// On a link without SCR access, -ENODEV may simply mean an empty channel, so it is passed on
	// to classification. With SCR access it is reported as a failure.
	if (rc && (rc != -ENODEV || sata_scr_valid(link))) {
		ata_link_printk(link, KERN_ERR, "SRST failed (errno=%d)\n", rc);
		return rc;
	}
	classes[0] = ata_sff_dev_classify(&link->device[0], devmask & 1, &err);
	// A code of 0x81 from device 0 says device 1 failed its diagnostic, so device 1 is not asked
	// and classes[1] keeps the value the caller gave it.
	if (slave_possible && err != 0x81)
		classes[1] = ata_sff_dev_classify(&link->device[1], devmask & 2, &err);
	return 0;
}
EXPORT_SYMBOL(ata_sff_softreset);

extern "C" int sata_sff_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline)
{
	struct ata_eh_state *ehc = &link->eh_state;
	const unsigned long *timing = (ehc->i.flags & ATA_EHIF_HOTPLUGGED) ? sata_deb_timing_hotplug
									 : sata_deb_timing_normal;
	bool online = false;

	int rc = sata_link_hardreset(link, timing, deadline, &online, ata_sff_ready_test);
	// Classification depends on online and not on rc, so a class may be filled in even when an
	// error is returned. If the link is not online, *classes is left untouched.
	if (online)
		*classes = ata_sff_dev_classify(link->device, 1, nullptr);
	return rc;
}
EXPORT_SYMBOL(sata_sff_hardreset);

extern "C" int ata_sff_prereset(struct ata_link *link, unsigned long deadline)
{
	struct ata_eh_state *ehc = &link->eh_state;

	int rc = ata_std_prereset(link, deadline);
	if (rc)
		return rc;
	// Waiting for readiness is pointless when a hard reset is already planned or the link is
	// offline.
	if ((ehc->i.action & ATA_EHACT_HARDRESET) || ata_link_offline(link))
		return 0;
	rc = ata_sff_wait_ready(link, deadline);
	// A device that stays busy is not reported as an error; it adds a hard reset to the pending
	// actions and 0 is returned, so recovery goes on with the stronger reset. -ENODEV is ignored
	// here.
	if (rc && rc != -ENODEV) {
		ata_link_printk(link, KERN_WARNING, "device not ready (errno=%d), forcing hardreset\n", rc);
		ehc->i.action |= ATA_EHACT_HARDRESET;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_prereset);

extern "C" void ata_sff_postreset(struct ata_link *link, unsigned int *classes)
{
	struct ata_port *ap = link->ap;

	ata_std_postreset(link, classes);
	if (classes[0] != ATA_CLASS_NONE)
		ap->ops->sff_select(ap, 1);
	if (classes[1] != ATA_CLASS_NONE)
		ap->ops->sff_select(ap, 0);
	if (classes[0] == ATA_CLASS_NONE && classes[1] == ATA_CLASS_NONE)
		return;
	// Restores the port's normal control value and keeps the shadow in step with it. Ports without
	// a control block skip this, and so do channels where no device was found.
	if (ap->io_regs.ctl_reg) {
		iowrite8(ap->ctl, ap->io_regs.ctl_reg);
		ap->ctl_shadow = ap->ctl;
	}
}
EXPORT_SYMBOL(ata_sff_postreset);

// Both timeouts are in milliseconds and count from the same start. With tmout_pat 2000 and tmout
// 10000, the warning comes after about 2 seconds and the failure after about 10 in total, not 12.
// It sleeps, so it must not be called in atomic context.
extern "C" int ata_sff_busy_sleep(struct ata_port *ap, unsigned long tmout_pat, unsigned long tmout)
{
	u8 status = ata_sff_spin_status(ap, ATA_STAT_BSY, 300);
	unsigned long start = jiffies;
	unsigned long pat_end = start + msecs_to_jiffies(tmout_pat);
	unsigned long end = start + msecs_to_jiffies(tmout);

	while (status != ATA_STAT_FLOATING && (status & ATA_STAT_BSY) && time_before(jiffies, pat_end)) {
		msleep(50);
		status = ata_sff_spin_status(ap, ATA_STAT_BSY, 3);
	}
	if (status != ATA_STAT_FLOATING && (status & ATA_STAT_BSY))
		ata_port_printk(ap, KERN_WARNING, "port is slow to respond, please be patient (Status 0x%x)\n",
				status);
	while (status != ATA_STAT_FLOATING && (status & ATA_STAT_BSY) && time_before(jiffies, end)) {
		msleep(50);
		status = ap->ops->sff_status(ap);
	}
	// The floating value is tested before BSY, so an empty port gives -ENODEV rather than -EBUSY,
	// and the loops above do not wait out the timeout for it.
	if (status == ATA_STAT_FLOATING)
		return -ENODEV;
	if (status & ATA_STAT_BSY) {
		// The seconds are rounded up: a tmout of 1500 is printed as 2.
		ata_port_printk(ap, KERN_ERR, "port failed to respond (%lu secs, Status 0x%x)\n",
				(tmout + 999) / 1000, status);
		return -EBUSY;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_busy_sleep);

extern "C" void ata_bus_reset(struct ata_port *ap)
{
	struct ata_dev *device = ap->link.device;
	bool slave_possible = ap->flags & ATA_PCAP_SLAVE_POSS;
	unsigned int devmask = 0;
	u8 err;

	// Ports with the SATA reset flag skip the register probe and are assumed to have device 0
	// alone.
	if (ap->flags & ATA_PCAP_SATA_RESET) {
		devmask = 1;
	} else {
		if (ata_sff_probe_device(ap, 0))
			devmask |= 1;
		if (slave_possible && ata_sff_probe_device(ap, 1))
			devmask |= 2;
	}
	ap->ops->sff_select(ap, 0);
	if (ap->flags & ATA_PCAP_SRST) {
		int rc = ata_sff_pulse_srst(ap, devmask, ata_deadline_ms(40000));
		// -ENODEV is allowed through because classification below decides whether a device is
		// there; other failures disable the port.
		if (rc && rc != -ENODEV)
			goto err_out;
	}
	device[0].class_ = ata_sff_dev_classify(&device[0], devmask & 1, &err);
	if (slave_possible && err != 0x81)
		device[1].class_ = ata_sff_dev_classify(&device[1], devmask & 2, &err);
	// Device 0 is selected last, so it ends up active when both are present.
	if (device[1].class_ != ATA_CLASS_NONE)
		ap->ops->sff_select(ap, 1);
	if (device[0].class_ != ATA_CLASS_NONE)
		ap->ops->sff_select(ap, 0);
	if (device[0].class_ == ATA_CLASS_NONE && device[1].class_ == ATA_CLASS_NONE)
		goto err_out;
	if (ap->flags & (ATA_PCAP_SATA_RESET | ATA_PCAP_SRST)) {
		iowrite8(ap->ctl, ap->io_regs.ctl_reg);
		ap->ctl_shadow = ap->ctl;
	}
	return;

err_out:
	ata_port_printk(ap, KERN_ERR, "disabling port\n");
	ata_port_disable(ap);
}
EXPORT_SYMBOL(ata_bus_reset);

extern "C" void ata_sff_drain_fifo(struct ata_qc *qc)
{
	// A null qc is accepted because ata_sff_error_handler passes one when no failed command is
	// found. On a write to the device there is nothing to read out.
	if (!qc || qc->dma_dir == ATA_DMA_TO_DEVICE)
		return;
	struct ata_port *ap = qc->ap;
	int count;
	// The limit of 32768 words, or 65536 bytes, keeps a device that never drops DRQ from holding
	// the loop forever. count is in words, hence the doubling in the message.
	for (count = 0; (ap->ops->sff_status(ap) & ATA_STAT_DRQ) && count < 32768; count++)
		ioread16(ap->io_regs.data_reg);
	if (count)
		ata_port_printk(ap, KERN_DEBUG, "drained %d bytes to clear DRQ.\n", count * 2);
}
EXPORT_SYMBOL(ata_sff_drain_fifo);

// Quiesces the port under its lock, so the interrupt path cannot interfere, and then hands
// recovery to ata_do_eh with the reset methods that this port can really use.
extern "C" void ata_sff_error_handler(struct ata_port *ap)
{
	ata_reset_fn_t softreset = ap->ops->softreset;
	ata_reset_fn_t hardreset = ap->ops->hardreset;
	bool thaw = false;
	unsigned long flags;

	// A tag outside the slot array is mapped to slot 0 so that the address stays in bounds; the
	// next test then drops the pointer if the tag is invalid or the command did not fail.
	struct ata_qc *qc = &ap->qc_slots[ap->link.active_tag < ATA_QUEUE_SLOTS ? ap->link.active_tag : 0];
	if (!ata_tag_valid(ap->link.active_tag) || !(qc->flags & ATA_QCF_FAILED))
		qc = nullptr;

	spin_lock_irqsave(ap->lock, flags);
	ap->hsm_state = ST_IDLE;
	if (ap->io_regs.bmdma_base && qc && ata_is_dma(qc->tf.protocol)) {
		u8 host_stat = ap->ops->bmdma_status(ap);
		// A timeout the engine explains is a host bus error.
		if (qc->err_mask == ATA_EMASK_TIMEOUT && (host_stat & ATA_BMDMA_ST_ERR)) {
			qc->err_mask = ATA_EMASK_HOST_BUS;
			thaw = true;
		}
		// The status was read before this stop, so it shows the engine as the failed command left
		// it. The stop runs for a failed DMA command whatever its error was.
		ap->ops->bmdma_stop(qc);
	}
	// Flushing, reading the status and acknowledging the interrupt clear what the dead command
	// left pending, before leftover data is drained from the device.
	ata_sff_flush_writes(ap);
	ap->ops->sff_status(ap);
	ap->ops->sff_irq_ack(ap);
	if (ap->ops->fifo_drain)
		ap->ops->fifo_drain(qc);
	spin_unlock_irqrestore(ap->lock, flags);

	if (thaw)
		ata_eh_thaw_port(ap);

	// The stock soft reset pulses SRST through the control register and the stock hard resets need
	// SCR access. Where the port lacks these, the method is passed as null. A driver's own reset
	// functions are not filtered.
	if (softreset == ata_sff_softreset && !ap->io_regs.ctl_reg)
		softreset = nullptr;
	if ((hardreset == sata_std_hardreset || hardreset == sata_sff_hardreset) && !sata_scr_valid(&ap->link))
		hardreset = nullptr;
	ata_do_eh(ap, ap->ops->prereset, softreset, hardreset, ap->ops->postreset);
}
EXPORT_SYMBOL(ata_sff_error_handler);

extern "C" void ata_sff_post_internal_cmd(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	unsigned long flags;

	spin_lock_irqsave(ap->lock, flags);
	ap->hsm_state = ST_IDLE;
	// The engine is stopped for non-DMA commands too, and by a direct call, so a driver's own
	// bmdma_stop is not used here.
	if (ap->io_regs.bmdma_base)
		ata_bmdma_stop(qc);
	spin_unlock_irqrestore(ap->lock, flags);
}
EXPORT_SYMBOL(ata_sff_post_internal_cmd);

// ---- PCI hosts ----

static struct pci_dev *host_pci(struct ata_host *host)
{
	// Valid only for a host whose device is embedded in a pci_dev; on any other bus the result
	// would be a bad pointer.
	return container_of(host->dev, struct pci_dev, dev);
}

// Maps the command and control BARs of up to two channels: 0 and 1 for port 0, 2 and 3 for port 1.
// A channel that cannot be mapped becomes a dummy port instead of failing the host, and -ENODEV is
// returned only if none remains.
extern "C" int ata_pci_sff_init_host(struct ata_host *host)
{
	struct device *gdev = host->dev;
	struct pci_dev *pdev = host_pci(host);
	unsigned int mask = 0;

	for (unsigned int i = 0; i < 2 && i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		int base = i * 2;
		if (ata_port_is_dummy(ap))
			continue;
		if (!pci_resource_start(pdev, base) || !pci_resource_len(pdev, base) ||
		    !pci_resource_start(pdev, base + 1) || !pci_resource_len(pdev, base + 1)) {
			ap->ops = &ata_dummy_port_ops;
			continue;
		}
		int rc = pcim_iomap_regions(pdev, 0x3 << base, dev_driver_string(gdev));
		if (rc) {
			printk(KERN_WARNING "%s %s: failed to request/iomap BARs for port %d (errno=%d)\n",
			       dev_driver_string(gdev), dev_name(gdev), i, rc);
			// A busy region suggests that something else is using the device, so it is pinned to
			// stay enabled when this driver lets go.
			if (rc == -EBUSY)
				pcim_pin_device(pdev);
			ap->ops = &ata_dummy_port_ops;
			continue;
		}
		void __iomem *const *iomap = pcim_iomap_table(pdev);
		host->iomap = iomap;
		ap->io_regs.cmd_base = iomap[base];
		// The control register lies at offset 2 of its BAR. Reading that address gives the
		// alternate status and writing it sets device control, so both fields share one address.
		ap->io_regs.altstatus_reg = ap->io_regs.ctl_reg =
			(void __iomem *)((unsigned long)iomap[base + 1] | 2);
		ata_sff_std_ports(&ap->io_regs);
		ata_port_desc(ap, "cmd 0x%llx ctl 0x%llx", (unsigned long long)pci_resource_start(pdev, base),
			      (unsigned long long)pci_resource_start(pdev, base + 1));
		mask |= 1 << i;
	}
	if (!mask) {
		printk(KERN_ERR "%s %s: no available native port\n", dev_driver_string(gdev), dev_name(gdev));
		return -ENODEV;
	}
	return 0;
}
EXPORT_SYMBOL(ata_pci_sff_init_host);

extern "C" int ata_pci_bmdma_init(struct ata_host *host)
{
	struct device *gdev = host->dev;
	struct pci_dev *pdev = host_pci(host);

	// A controller without BAR 4 is not an error: bmdma_base stays unset and the mode filter then
	// rules out DMA.
	if (!pci_resource_start(pdev, 4))
		return 0;
	// Table entries and the table pointer register hold 32-bit addresses, so both the streaming
	// and the consistent mask are limited to 4 GB.
	int rc = pci_set_dma_mask(pdev, 0xffffffffull);
	if (rc)
		return rc;
	rc = pci_set_consistent_dma_mask(pdev, 0xffffffffull);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, 1 << 4, dev_driver_string(gdev));
	if (rc) {
		printk(KERN_ERR "%s %s: failed to request/iomap BAR4\n", dev_driver_string(gdev), dev_name(gdev));
		return -ENOMEM;
	}
	host->iomap = pcim_iomap_table(pdev);
	for (unsigned int i = 0; i < 2 && i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		if (ata_port_is_dummy(ap))
			continue;
		// The channels share BAR 4 with 8 bytes of registers apiece, so port 1 starts at offset 8.
		void __iomem *bmdma = (u8 __iomem *)host->iomap[4] + 8 * i;
		ap->io_regs.bmdma_base = bmdma;
		// One channel reporting simplex marks the whole host, since the limit is on DMA running on
		// both channels at once. Ports flagged to ignore the bit do not set it.
		if (!(ap->flags & ATA_PCAP_IGN_SIMPLEX) &&
		    (ioread8((u8 __iomem *)bmdma + ATA_BMDMA_STATUS) & ATA_BMDMA_ST_SIMPLEX))
			host->flags |= ATA_HOSTF_SIMPLEX;
		ata_port_desc(ap, "bmdma 0x%llx", (unsigned long long)pci_resource_start(pdev, 4) + 8 * i);
	}
	return 0;
}
EXPORT_SYMBOL(ata_pci_bmdma_init);

// Allocates a two-port host and maps its registers inside a devres group, so a failure at any step
// releases what was acquired here. *r_host is written only on success.
extern "C" int ata_pci_sff_prepare_host(struct pci_dev *pdev, const struct ata_port_info *const *ppi,
					struct ata_host **r_host)
{
	struct device *dev = &pdev->dev;
	int rc;

	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return -ENOMEM;
	struct ata_host *host = ata_host_alloc_pinfo(dev, ppi, 2);
	if (!host) {
		printk(KERN_ERR "%s %s: failed to allocate ATA host\n", dev_driver_string(dev), dev_name(dev));
		rc = -ENOMEM;
		goto err_out;
	}
	rc = ata_pci_sff_init_host(host);
	if (rc)
		goto err_out;
	rc = ata_pci_bmdma_init(host);
	if (rc) {
		// The mask 0xf covers BARs 0 to 3, the ones ata_pci_sff_init_host maps.
		pcim_iounmap_regions(pdev, 0xf);
		goto err_out;
	}
	devres_close_group(dev, nullptr);
	*r_host = host;
	return 0;

err_out:
	devres_release_group(dev, nullptr);
	return rc;
}
EXPORT_SYMBOL(ata_pci_sff_prepare_host);

extern "C" int ata_pci_sff_activate_host(struct ata_host *host, irqreturn_t (*handler)(int irq, void *dev_cookie),
					 struct scsi_host_methods *sht)
{
	struct device *dev = host->dev;
	struct pci_dev *pdev = host_pci(host);
	const char *drv_name = dev_driver_string(dev);
	bool legacy = false;
	int rc;

	rc = ata_host_start(host);
	if (rc)
		return rc;
	// The shift drops the programming interface byte, leaving base class and subclass; 0x0101 is
	// an IDE controller. That byte is then read from config offset 9. For example, 0x8a & 0x05 is
	// 0, so the host is legacy, while 0x8f & 0x05 is 5, so it is native. Controllers of other
	// classes are treated as native.
	if ((pdev->class_code >> 8) == 0x0101) {
		u8 prog_if;
		pci_read_config_byte(pdev, 9, &prog_if);
		// Both channels in native mode only when bits 0 and 2 are set.
		if ((prog_if & 0x05) != 0x05)
			legacy = true;
	}
	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return -ENOMEM;

	// Native mode uses one shared PCI interrupt for both ports. If the device has no interrupt
	// number, neither branch runs and the host is registered without a handler requested here.
	if (!legacy && pdev->irq) {
		rc = devm_request_irq(dev, pdev->irq, handler, IRQF_SHARED_LINE, drv_name, host);
		if (rc)
			goto out;
		ata_port_desc(host->ports[0], "irq %d", pdev->irq);
		ata_port_desc(host->ports[1], "irq %d", pdev->irq);
	} else if (legacy) {
		for (unsigned int i = 0; i < 2; i++) {
			if (ata_port_is_dummy(host->ports[i]))
				continue;
			// Legacy channels use the fixed ISA interrupts, 14 for the primary and 15 for the
			// secondary. Dummy ports request none.
			unsigned int irq = i ? 15 : 14;
			rc = devm_request_irq(dev, irq, handler, IRQF_SHARED_LINE, drv_name, host);
			if (rc)
				goto out;
			ata_port_desc(host->ports[i], "irq %d", irq);
		}
	}
	rc = ata_host_register(host, sht);
// Success also arrives here, so rc decides whether the group is kept or its interrupts are
// released.
out:
	if (!rc)
		devres_close_group(dev, nullptr);
	else
		devres_release_group(dev, nullptr);
	return rc;
}
EXPORT_SYMBOL(ata_pci_sff_activate_host);

extern "C" int ata_pci_sff_init_one(struct pci_dev *pdev, const struct ata_port_info *const *ppi,
				    struct scsi_host_methods *sht, void *host_priv)
{
	struct device *dev = &pdev->dev;
	const struct ata_port_info *pi = nullptr;
	struct ata_host *host = nullptr;
	int rc;

	// Looks for the first entry with real port operations, stopping at a null entry or after two.
	// If there is none, the call fails before the device is enabled.
	for (int i = 0; i < 2 && ppi[i]; i++) {
		if (ppi[i]->port_ops != &ata_dummy_port_ops) {
			pi = ppi[i];
			break;
		}
	}
	if (!pi) {
		printk(KERN_ERR "%s %s: no valid port_info specified\n", dev_driver_string(dev), dev_name(dev));
		return -EINVAL;
	}
	// This outer group encloses those opened by the prepare and activate steps, so a late failure
	// also undoes managed resources that an earlier step had already kept.
	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return -ENOMEM;
	rc = pcim_enable_device(pdev);
	if (rc)
		goto out;
	rc = ata_pci_sff_prepare_host(pdev, ppi, &host);
	if (rc)
		goto out;
	// The private data and bus mastering are set before activation, because that starts the ports
	// and may let interrupts and DMA begin.
	host->private_data = host_priv;
	pci_set_master(pdev);
	rc = ata_pci_sff_activate_host(host, ata_sff_interrupt, sht);
out:
	if (!rc)
		devres_close_group(dev, nullptr);
	else
		devres_release_group(dev, nullptr);
	return rc;
}
EXPORT_SYMBOL(ata_pci_sff_init_one);
