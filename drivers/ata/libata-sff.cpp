// drivers/ata/libata-sff.cpp: the taskfile register block of SFF
// controllers and the host state machine that moves PIO blocks and ATAPI
// packets, by interrupt or from the "ata" poll work.
#include "libata.h"
#include <asm/iomap.h>
#include <asm/time.h>
#include <asm/highmem.h>
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/page-flags.h>
#include <orvane/cacheflush.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/string.h>

using enum ata_hsm;

// ---- register access ----

extern "C" u8 ata_sff_read_altstatus(struct ata_port *ap)
{
	// The alternate status read leaves a pending INTRQ alone, unlike a read of the status
	// register, so it can be used to look before deciding whose interrupt it is.
	if (ap->ops->sff_altstatus)
		return ap->ops->sff_altstatus(ap);
	return ioread8(ap->io_regs.altstatus_reg);
}

// Forces posted register writes out without clearing the device interrupt.
extern "C" void ata_sff_flush_writes(struct ata_port *ap)
{
	if (ap->ops->sff_altstatus)
		ap->ops->sff_altstatus(ap);
	else if (ap->io_regs.altstatus_reg)
		ioread8(ap->io_regs.altstatus_reg);
}

// Polls until every bit in bits is clear, the bus reads as floating, or the rounds run out.
// Callers must test the returned status themselves, because a timeout looks like any other return.
// With rounds of 0 no register is read and the result is 0.
extern "C" u8 ata_sff_spin_status(struct ata_port *ap, u8 bits, unsigned int rounds)
{
	u8 status = 0;
	for (unsigned int i = 0; i < rounds; i++) {
		udelay(10);
		status = ap->ops->sff_status(ap);
		if (status == ATA_STAT_FLOATING || !(status & bits))
			break;
	}
	return status;
}

// Waits at most 1000 rounds of 10 us, about 10 ms, for both BSY and DRQ to drop. A timeout is not
// reported separately; it shows only as bits still set in the result.
static u8 ata_sff_wait_idle(struct ata_port *ap)
{
	return ata_sff_spin_status(ap, ATA_STAT_BSY | ATA_STAT_DRQ, 1000);
}

// Derives the command block addresses from cmd_base, which must be set beforehand. Error and
// feature share offset 1, and status and command share offset 7, since the device tells them apart
// by read or write. The control, alternate status and bus master addresses are not filled in here.
extern "C" void ata_sff_std_ports(struct ata_regs *ioaddr)
{
	u8 __iomem *base = (u8 __iomem *)ioaddr->cmd_base;
	ioaddr->data_reg = base + 0;
	ioaddr->error_reg = base + 1;
	ioaddr->feature_reg = base + 1;
	ioaddr->sector_count_reg = base + 2;
	ioaddr->lba_low_reg = base + 3;
	ioaddr->lba_mid_reg = base + 4;
	ioaddr->lba_high_reg = base + 5;
	ioaddr->device_reg = base + 6;
	ioaddr->status_reg = base + 7;
	ioaddr->command_reg = base + 7;
}
EXPORT_SYMBOL(ata_sff_std_ports);

extern "C" u8 ata_sff_check_status(struct ata_port *ap)
{
	return ioread8(ap->io_regs.status_reg);
}
EXPORT_SYMBOL(ata_sff_check_status);

extern "C" void ata_sff_pause(struct ata_port *ap)
{
	// The flush comes before the delay so that the microsecond counts from when the device has
	// received the write; otherwise a posted write could still be in flight and the next status
	// read would be stale.
	ata_sff_flush_writes(ap);
	udelay(1);
}
EXPORT_SYMBOL(ata_sff_pause);

extern "C" void ata_sff_dev_select(struct ata_port *ap, unsigned int device)
{
	iowrite8(device ? ATA_DEVREG_OBS | ATA_DEVREG_DEV1 : ATA_DEVREG_OBS, ap->io_regs.device_reg);
	ata_sff_pause(ap);
}
EXPORT_SYMBOL(ata_sff_dev_select);

extern "C" void ata_sff_exec_command(struct ata_port *ap, const struct ata_taskfile *tf)
{
	iowrite8(tf->command, ap->io_regs.command_reg);
	ata_sff_pause(ap);
}
EXPORT_SYMBOL(ata_sff_exec_command);

extern "C" void ata_sff_tf_load(struct ata_port *ap, const struct ata_taskfile *tf)
{
	struct ata_regs *io = &ap->io_regs;

	// The control register is written only when the value differs from the shadow. A polled
	// command carries nIEN in tf->ctl, so this is where its interrupts get masked. The shadow is
	// updated even without a control register, so the comparison settles.
	if (tf->ctl != ap->ctl_shadow) {
		if (io->ctl_reg)
			iowrite8(tf->ctl, io->ctl_reg);
		ap->ctl_shadow = tf->ctl;
		ata_sff_wait_idle(ap);
	}
	// For LBA48 each register takes two writes: the high byte goes first and is pushed into the
	// device's previous-content slot by the low byte written below. Swapping the two blocks would
	// exchange the halves of the address and count.
	if ((tf->flags & ATA_TFF_ISADDR) && (tf->flags & ATA_TFF_LBA48)) {
		// Without a control block the high bytes cannot be read back.
		WARN_ON_ONCE(!io->ctl_reg);
		iowrite8(tf->feature_hi, io->feature_reg);
		iowrite8(tf->count_hi, io->sector_count_reg);
		iowrite8(tf->lba_low_hi, io->lba_low_reg);
		iowrite8(tf->lba_mid_hi, io->lba_mid_reg);
		iowrite8(tf->lba_high_hi, io->lba_high_reg);
	}
	if (tf->flags & ATA_TFF_ISADDR) {
		iowrite8(tf->feature, io->feature_reg);
		iowrite8(tf->count, io->sector_count_reg);
		iowrite8(tf->lba_low, io->lba_low_reg);
		iowrite8(tf->lba_mid, io->lba_mid_reg);
		iowrite8(tf->lba_high, io->lba_high_reg);
	}
	if (tf->flags & ATA_TFF_DEVICE)
		iowrite8(tf->device, io->device_reg);
	// Lets the device settle before the caller writes the command register.
	ata_sff_wait_idle(ap);
}
EXPORT_SYMBOL(ata_sff_tf_load);

// Reads back the register block, with the status landing in tf->command. The caller must set
// ATA_TFF_LBA48 in tf->flags beforehand to get the high bytes too, and tf->ctl must hold the
// control value to restore.
extern "C" void ata_sff_tf_read(struct ata_port *ap, struct ata_taskfile *tf)
{
	struct ata_regs *io = &ap->io_regs;

	tf->command = ata_sff_check_status(ap);
	tf->feature = ioread8(io->error_reg);
	tf->count = ioread8(io->sector_count_reg);
	tf->lba_low = ioread8(io->lba_low_reg);
	tf->lba_mid = ioread8(io->lba_mid_reg);
	tf->lba_high = ioread8(io->lba_high_reg);
	tf->device = ioread8(io->device_reg);
	if (!(tf->flags & ATA_TFF_LBA48))
		return;
	if (WARN_ON_ONCE(!io->ctl_reg))
		return;
	// With HOB set, the same addresses return the previously written bytes, which are the high
	// halves.
	iowrite8(tf->ctl | ATA_CTL_HOB, io->ctl_reg);
	tf->feature_hi = ioread8(io->error_reg);
	tf->count_hi = ioread8(io->sector_count_reg);
	tf->lba_low_hi = ioread8(io->lba_low_reg);
	tf->lba_mid_hi = ioread8(io->lba_mid_reg);
	tf->lba_high_hi = ioread8(io->lba_high_reg);
	// HOB has to be dropped again, or later reads of these registers would still return high
	// bytes. The shadow follows, so the comparison in ata_sff_tf_load stays right.
	iowrite8(tf->ctl, io->ctl_reg);
	ap->ctl_shadow = tf->ctl;
}
EXPORT_SYMBOL(ata_sff_tf_read);

extern "C" bool ata_sff_qc_fill_rtf(struct ata_qc *qc)
{
	qc->ap->ops->sff_taskfile_read(qc->ap, &qc->result_taskfile);
	return true;
}
EXPORT_SYMBOL(ata_sff_qc_fill_rtf);

// Clears nIEN in both the port's control value and the shadow, waits for the device to go idle,
// then acknowledges whatever was latched meanwhile. Returns the status from that wait.
extern "C" u8 ata_sff_irq_on(struct ata_port *ap)
{
	ap->ctl &= ~ATA_CTL_NIEN;
	ap->ctl_shadow = ap->ctl;
	if (ap->io_regs.ctl_reg)
		iowrite8(ap->ctl, ap->io_regs.ctl_reg);
	u8 status = ata_sff_wait_idle(ap);
	ap->ops->sff_irq_ack(ap);
	return status;
}
EXPORT_SYMBOL(ata_sff_irq_on);

extern "C" void ata_sff_irq_clear(struct ata_port *ap)
{
	void __iomem *mmio = ap->io_regs.bmdma_base;
	if (!mmio)
		return;
	u8 __iomem *st = (u8 __iomem *)mmio + ATA_BMDMA_STATUS;
	// The interrupt and error bits of the bus master status are cleared by writing ones, so
	// writing back the value just read clears exactly those that were set.
	iowrite8(ioread8(st), st);
}
EXPORT_SYMBOL(ata_sff_irq_clear);

extern "C" void ata_sff_freeze(struct ata_port *ap)
{
	// Keeping nIEN in ap->ctl as well as in the register means a later write of ap->ctl keeps
	// interrupts masked until ata_sff_irq_on clears the bit.
	ap->ctl |= ATA_CTL_NIEN;
	ap->ctl_shadow = ap->ctl;
	if (ap->io_regs.ctl_reg)
		iowrite8(ap->ctl, ap->io_regs.ctl_reg);
	// Reading the status drops a pending INTRQ.
	ap->ops->sff_status(ap);
	ap->ops->sff_irq_ack(ap);
}
EXPORT_SYMBOL(ata_sff_freeze);

extern "C" void ata_sff_thaw(struct ata_port *ap)
{
	// Stale interrupt state is cleared at the device and then at the controller before interrupts
	// are enabled; the reverse order could deliver an interrupt left from before the freeze.
	ap->ops->sff_status(ap);
	ap->ops->sff_irq_ack(ap);
	ap->ops->sff_irq_enable(ap);
}
EXPORT_SYMBOL(ata_sff_thaw);

// Moves the buffer in 16-bit words and returns the bytes that crossed the bus, padding included.
// For buflen 13, six words and one padded word are moved and the result is 14, so the result may
// exceed buflen by one.
extern "C" unsigned int ata_sff_data_xfer(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write)
{
	void __iomem *data = dev->link->ap->io_regs.data_reg;
	unsigned int words = buflen >> 1;

	if (write)
		iowrite16_rep(data, buf, words);
	else
		ioread16_rep(data, buf, words);
	if (buflen & 1) {
		// The odd byte travels in a padded word of its own.
		unsigned char pad[2] = {0, 0};
		// Steps to the last byte of the buffer. On a read only pad[0] is stored, so nothing is
		// written past buflen.
		buf += buflen - 1;
		if (write) {
			pad[0] = *buf;
			iowrite16_rep(data, pad, 1);
		} else {
			ioread16_rep(data, pad, 1);
			*buf = pad[0];
		}
		words++;
	}
	return words << 1;
}
EXPORT_SYMBOL(ata_sff_data_xfer);

// Same transfer with local interrupts off for its whole length, so an interrupt on this CPU cannot
// split it; the cost is interrupt latency that grows with buflen.
extern "C" unsigned int ata_sff_data_xfer_noirq(struct ata_dev *dev, unsigned char *buf, unsigned int buflen,
						int write)
{
	unsigned long flags;
	local_irq_save(flags);
	unsigned int n = ata_sff_data_xfer(dev, buf, buflen, write);
	local_irq_restore(flags);
	return n;
}
EXPORT_SYMBOL(ata_sff_data_xfer_noirq);

// Uses 32-bit accesses when the port allows them and falls back to ata_sff_data_xfer otherwise.
// For buflen 7, one double word moves 4 bytes, a padded one carries the other 3, and the result is
// 8. For buflen 5, the tail is a single word and the result is 6.
extern "C" unsigned int ata_sff_data_xfer32(struct ata_dev *dev, unsigned char *buf, unsigned int buflen, int write)
{
	struct ata_port *ap = dev->link->ap;
	void __iomem *data = ap->io_regs.data_reg;
	unsigned int dwords = buflen >> 2;
	unsigned int slop = buflen & 3;

	if (!(ap->pstate & ATA_PSTATE_PIO32))
		return ata_sff_data_xfer(dev, buf, buflen, write);
	if (write)
		iowrite32_rep(data, buf, dwords);
	else
		ioread32_rep(data, buf, dwords);
	if (slop) {
		unsigned char pad[4] = {0, 0, 0, 0};
		buf += buflen - slop;
		if (write)
			memcpy(pad, buf, slop);
		// One or two bytes fit a word access; three need the whole double word.
		if (slop < 3) {
			if (write)
				iowrite16_rep(data, pad, 1);
			else
				ioread16_rep(data, pad, 1);
		} else {
			if (write)
				iowrite32_rep(data, pad, 1);
			else
				ioread32_rep(data, pad, 1);
		}
		// Only the slop bytes are copied out, so the padding never reaches the caller's buffer.
		if (!write)
			memcpy(buf, pad, slop);
	}
	return (buflen + 1) & ~1u;
}
EXPORT_SYMBOL(ata_sff_data_xfer32);

// Result for ata_link_wait_ready: 1 when BSY is clear, 0 while still busy, -ENODEV for a floating
// bus. The floating value is tested only once BSY is known to be set, so it has to be told apart
// from a device that is merely busy.
extern "C" int ata_sff_ready_test(struct ata_link *link)
{
	u8 status = link->ap->ops->sff_status(link->ap);
	if (!(status & ATA_STAT_BSY))
		return 1;
	if (status == ATA_STAT_FLOATING)
		return -ENODEV;
	return 0;
}
EXPORT_SYMBOL(ata_sff_ready_test);

extern "C" int ata_sff_wait_ready(struct ata_link *link, unsigned long deadline)
{
	return ata_link_wait_ready(link, deadline, ata_sff_ready_test);
}
EXPORT_SYMBOL(ata_sff_wait_ready);

// Selects a device, optionally waiting for idle on both sides of the switch: first so the old
// device is quiet, then so the new one is ready for register writes. The 150 ms sleep for ATAPI
// devices needs may_sleep, so callers in atomic context must pass 0.
extern "C" void ata_dev_select(struct ata_port *ap, unsigned int device, unsigned int wait, unsigned int may_sleep)
{
	if (ata_msg_enabled(ap, ATA_MSGCLASS_PROBE))
		ata_port_printk(ap, KERN_INFO, "ata_dev_select: ENTER, device %u, wait %u\n", device, wait);
	if (wait)
		ata_sff_wait_idle(ap);
	ap->ops->sff_select(ap, device);
	if (wait) {
		if (may_sleep && ap->link.device[device & 1].class_ == ATA_CLASS_ATAPI)
			msleep(150);
		ata_sff_wait_idle(ap);
	}
}
EXPORT_SYMBOL(ata_dev_select);

extern "C" int ata_sff_port_start(struct ata_port *ap)
{
	// Only ports with a bus master block go through ata_port_start; a PIO-only port needs nothing
	// and succeeds.
	if (ap->io_regs.bmdma_base)
		return ata_port_start(ap);
	return 0;
}
EXPORT_SYMBOL(ata_sff_port_start);

extern "C" int ata_sff_port_start32(struct ata_port *ap)
{
	// Set before the common start; ATA_PSTATE_PIO32 is the bit ata_sff_data_xfer32 tests on each
	// call.
	ap->pstate |= ATA_PSTATE_PIO32 | ATA_PSTATE_PIO32CHANGE;
	return ata_sff_port_start(ap);
}
EXPORT_SYMBOL(ata_sff_port_start32);

// ---- command issue ----

static void ata_tf_set_polling(struct ata_taskfile *tf)
{
	// The flag and nIEN belong together: the flag makes ata_sff_interrupt skip the command, and
	// nIEN keeps the device from raising INTRQ. Repeating the call changes nothing.
	tf->flags |= ATA_TFF_POLLING;
	tf->ctl |= ATA_CTL_NIEN;
}

static void ata_sff_send(struct ata_port *ap, struct ata_qc *qc)
{
	ap->ops->sff_taskfile_write(ap, &qc->tf);
	ap->ops->sff_command(ap, &qc->tf);
}

// Starts a command and sets the state from which interrupts or the poll work will continue.
// Returns 0, or ATA_EMASK_SYSTEM for an unknown protocol, in which case no command has been sent.
extern "C" unsigned int ata_sff_qc_issue(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	bool polling;

	// On a polling port the PIO and no-data protocols are turned into polled commands here, before
	// the flag is sampled below. DMA protocols keep using interrupts.
	if (ap->flags & ATA_PCAP_PIO_POLLING) {
		switch (qc->tf.protocol) {
		case ATA_PROTO_NODATA:
		case ATA_PROTO_PIO:
		case ATAPI_PROTO_NODATA:
		case ATAPI_PROTO_PIO:
			ata_tf_set_polling(&qc->tf);
			break;
		case ATAPI_PROTO_DMA:
			// Such devices never get ATAPI DMA on a polling port.
			BUG_ON(qc->dev->flags & ATA_DEVF_CDB_INTR);
			break;
		}
	}
	ata_dev_select(ap, qc->dev->devno, 1, 0);
	// The flag may also have been set by the caller on an ordinary port, which is why the cases
	// below call ata_tf_set_polling again to be sure nIEN goes along with it.
	polling = qc->tf.flags & ATA_TFF_POLLING;

	switch (qc->tf.protocol) {
	case ATA_PROTO_NODATA:
		if (polling)
			ata_tf_set_polling(&qc->tf);
		ata_sff_send(ap, qc);
		ap->hsm_state = ST_LAST;
		if (polling)
			ata_pio_queue_task(ap, qc, 0);
		break;
	case ATA_PROTO_DMA:
		WARN_ON_ONCE(polling);
		// The taskfile goes out before the bus master hooks, and the engine is started last.
		// ST_LAST follows directly because the controller moves the data and only the final status
		// remains to be checked.
		ap->ops->sff_taskfile_write(ap, &qc->tf);
		ap->ops->bmdma_setup(qc);
		ap->ops->bmdma_start(qc);
		ap->hsm_state = ST_LAST;
		break;
	case ATA_PROTO_PIO:
		if (polling)
			ata_tf_set_polling(&qc->tf);
		ata_sff_send(ap, qc);
		if (qc->tf.flags & ATA_TFF_WRITE) {
			// The first block goes from the poll work, interrupts or not.
			ap->hsm_state = ST_FIRST;
			ata_pio_queue_task(ap, qc, 0);
		} else {
			ap->hsm_state = ST_DATA;
			if (polling)
				ata_pio_queue_task(ap, qc, 0);
		}
		break;
	case ATAPI_PROTO_NODATA:
	case ATAPI_PROTO_PIO:
		if (polling)
			ata_tf_set_polling(&qc->tf);
		ata_sff_send(ap, qc);
		ap->hsm_state = ST_FIRST;
		// A device without ATA_DEVF_CDB_INTR does not interrupt to ask for its packet, so the poll
		// work has to send it even when the rest of the command is interrupt driven.
		if (polling || !(qc->dev->flags & ATA_DEVF_CDB_INTR))
			ata_pio_queue_task(ap, qc, 0);
		break;
	case ATAPI_PROTO_DMA:
		WARN_ON_ONCE(polling);
		ap->ops->sff_taskfile_write(ap, &qc->tf);
		ap->ops->bmdma_setup(qc);
		// bmdma_start is not called yet: ata_sff_hsm_first starts the engine once the packet has
		// been sent.
		ap->hsm_state = ST_FIRST;
		if (!(qc->dev->flags & ATA_DEVF_CDB_INTR))
			ata_pio_queue_task(ap, qc, 0);
		break;
	default:
		WARN_ON_ONCE(1);
		return ATA_EMASK_SYSTEM;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_qc_issue);

// ---- data movement ----

// Moves len bytes at the scatter cursor's page and offset through the
// port's data operation; a high page is mapped briefly with interrupts off.
static unsigned int ata_sff_move_piece(struct ata_qc *qc, struct page *page, unsigned int offset, unsigned int len,
				       int write)
{
	struct ata_port *ap = qc->ap;
	unsigned int n;

	if (PageHighMem(page)) {
		unsigned long flags;
		// Atomic kmap slots are per CPU, so an interrupt using the same slot during the transfer
		// would replace this mapping.
		local_irq_save(flags);
		unsigned char *buf = (unsigned char *)kmap_atomic(page, KM_BIO_SRC_IRQ);
		n = ap->ops->sff_data_move(qc->dev, buf + offset, len, write);
		kunmap_atomic(buf, KM_BIO_SRC_IRQ);
		local_irq_restore(flags);
	} else {
		unsigned char *buf = (unsigned char *)page_address(page);
		n = ap->ops->sff_data_move(qc->dev, buf + offset, len, write);
	}
	return n;
}

// Moves one sector at the cursor and advances it. It reports trouble only through err_mask and
// ST_ERR, so callers must check hsm_state afterwards.
static void ata_sff_pio_one_sector(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct sg_entry *sg = qc->cur_sg;
	int write = qc->tf.flags & ATA_TFF_WRITE;

	if (!sg) {
		// Should a device want more than the command holds, never run past it.
		qc->err_mask |= ATA_EMASK_HSM;
		ap->hsm_state = ST_ERR;
		return;
	}
	// The state changes ahead of the transfer of the last sector: with 4096 bytes in total and
	// 512-byte sectors, that is when done_bytes is 3584. The bounds check below can still override
	// it with ST_ERR.
	if (qc->done_bytes == qc->total_bytes - qc->sect_size)
		ap->hsm_state = ST_LAST;

	// An element may span several pages, so the position is split into page and offset. With
	// 4096-byte pages, offset 3584 plus cursor 1024 gives 4608, which is the second page at offset
	// 512.
	unsigned long pos = sg->offset + qc->cur_sg_off;
	struct page *page = nth_page(sg_page(sg), pos >> PAGE_SHIFT);
	unsigned int offset = pos & (PAGE_SIZE - 1);
	if (qc->cur_sg_off + qc->sect_size > sg->length || offset + qc->sect_size > PAGE_SIZE) {
		// A sector that would run past its element or page: stop before it.
		qc->err_mask |= ATA_EMASK_HSM;
		ap->hsm_state = ST_ERR;
		return;
	}

	ata_sff_move_piece(qc, page, offset, qc->sect_size, write);
	// The CPU wrote this page through the kernel mapping, so the data cache is flushed for other
	// mappings of it. Slab pages are left out.
	if (!write && !PageSlab(page))
		flush_dcache_page(page);

	qc->done_bytes += qc->sect_size;
	qc->cur_sg_off += qc->sect_size;
	if (qc->cur_sg_off >= sg->length) {
		qc->cur_sg = sg_next(sg);
		qc->cur_sg_off = 0;
	}
}

static bool ata_sff_multi_cmd(u8 cmd)
{
	return cmd == ATA_CMD_READ_MULTI || cmd == ATA_CMD_WRITE_MULTI || cmd == ATA_CMD_READ_MULTI_EXT ||
	       cmd == ATA_CMD_WRITE_MULTI_EXT || cmd == ATA_CMD_WRITE_MULTI_FUA_EXT;
}

// Moves what the device offers per DRQ: one sector, or up to multi_count sectors for the
// READ/WRITE MULTIPLE commands. With 10 sectors and multi_count 8, the first call moves 8 and the
// second 2.
static void ata_sff_pio_block(struct ata_qc *qc)
{
	if (ata_sff_multi_cmd(qc->tf.command)) {
		unsigned int n;
		if (WARN_ON_ONCE(!qc->dev->multi_count) || !qc->sect_size)
			n = 0;
		else
			n = (qc->total_bytes - qc->done_bytes) / qc->sect_size;
		if (n > qc->dev->multi_count)
			n = qc->dev->multi_count;
		// Stops at the first failed sector, so a bad cursor is not used again.
		while (n-- && qc->ap->hsm_state != ST_ERR)
			ata_sff_pio_one_sector(qc);
	} else {
		ata_sff_pio_one_sector(qc);
	}
	ata_sff_flush_writes(qc->ap);
}

// Moves one DRQ burst of an ATAPI command. The device chooses the burst size and reports it in the
// LBA mid and high registers: high 0x08 and mid 0x00 mean 2048 bytes. One command may take several
// bursts, and the cursor carries over between them.
static void ata_sff_atapi_pio(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct ata_eh_request *ehi = &ap->link.eh_request;
	int write = (qc->tf.flags & ATA_TFF_WRITE) ? 1 : 0;

	ap->ops->sff_taskfile_read(ap, &qc->result_taskfile);
	unsigned int ireason = qc->result_taskfile.count;
	unsigned int bytes = qc->result_taskfile.lba_high << 8 | qc->result_taskfile.lba_mid;

	// Command phase, wrong direction or nothing to move: not a data phase.
	if ((ireason & ATAPI_IREASON_CD) || !(ireason & ATAPI_IREASON_IO) != !!write || !bytes) {
		ata_ehi_push_desc(ehi, "ATAPI check failed (ireason=0x%x bytes=%u)", ireason, bytes);
		qc->err_mask |= ATA_EMASK_HSM;
		ap->hsm_state = ST_ERR;
		return;
	}
	while (bytes) {
		struct sg_entry *sg = qc->cur_sg;
		// The device wants more than the command's buffer holds. The command fails here instead of
		// running past the scatter list.
		if (!sg || qc->done_bytes >= qc->total_bytes) {
			ata_ehi_push_desc(ehi, "unexpected or too much trailing data buf=%u cur=%u bytes=%u",
					  qc->total_bytes, qc->done_bytes, bytes);
			qc->err_mask |= ATA_EMASK_HSM;
			ap->hsm_state = ST_ERR;
			return;
		}
		unsigned long pos = sg->offset + qc->cur_sg_off;
		struct page *page = nth_page(sg_page(sg), pos >> PAGE_SHIFT);
		unsigned int offset = pos & (PAGE_SIZE - 1);
		// Each piece is limited by the rest of the element, the rest of the page and the rest of
		// the burst, so a burst may need several passes.
		unsigned int count = sg->length - qc->cur_sg_off;
		if (count > PAGE_SIZE - offset)
			count = PAGE_SIZE - offset;
		if (count > bytes)
			count = bytes;
		unsigned int moved = ata_sff_move_piece(qc, page, offset, count, write);
		// An odd piece moves one padding byte more than asked: a final 13 bytes report 14.
		// Clamping keeps the unsigned counter from wrapping. The cursor advances by count, as
		// padding is not part of the buffer.
		bytes -= moved < bytes ? moved : bytes;
		qc->done_bytes += count;
		qc->cur_sg_off += count;
		if (qc->cur_sg_off >= sg->length) {
			qc->cur_sg = sg_next(sg);
			qc->cur_sg_off = 0;
		}
	}
	ata_sff_flush_writes(ap);
}

// True when the command may be driven from the poll work now.
static bool ata_sff_hsm_ok_in_work(struct ata_port *ap, struct ata_qc *qc)
{
	if (qc->tf.flags & ATA_TFF_POLLING)
		return true;
	// Two first steps belong to the poll work even for interrupt-driven commands: the first
	// PIO-out block, and the packet for devices that do not interrupt for it.
	if (ap->hsm_state == ST_FIRST) {
		if (qc->tf.protocol == ATA_PROTO_PIO && (qc->tf.flags & ATA_TFF_WRITE))
			return true;
		if (ata_is_atapi(qc->tf.protocol) && !(qc->dev->flags & ATA_DEVF_CDB_INTR))
			return true;
	}
	return false;
}

// Finishes a command from either context. The interrupt path runs with the lock already held,
// while the poll work takes it here. With error handling present, a protocol error freezes the
// port instead of completing the command.
static void ata_sff_hsm_complete(struct ata_qc *qc, int from_work)
{
	struct ata_port *ap = qc->ap;
	unsigned long flags;

	if (!ata_port_has_eh(ap)) {
		if (from_work) {
			spin_lock_irqsave(ap->lock, flags);
			// A polled command ran with nIEN set, so interrupts are enabled again before
			// completion, which may lead to the next command.
			ap->ops->sff_irq_enable(ap);
			ata_qc_complete(qc);
			spin_unlock_irqrestore(ap->lock, flags);
		} else {
			ata_qc_complete(qc);
		}
		return;
	}
	if (!from_work) {
		if (qc->err_mask & ATA_EMASK_HSM)
			ata_port_freeze(ap);
		else
			ata_qc_complete(qc);
		return;
	}
	spin_lock_irqsave(ap->lock, flags);
	// Error handling may have taken the command meanwhile.
	qc = ata_qc_from_tag(ap, qc->tag);
	if (qc) {
		if (!(qc->err_mask & ATA_EMASK_HSM)) {
			ap->ops->sff_irq_enable(ap);
			ata_qc_complete(qc);
		} else {
			ata_port_freeze(ap);
		}
	}
	spin_unlock_irqrestore(ap->lock, flags);
}

static unsigned int ata_sff_err_class(u8 status)
{
	// BSY or DRQ at the end outranks ERR: a device still holding DRQ is out of step with the host,
	// so the status is a protocol error even if it also reports a device error.
	if (status & (ATA_STAT_BSY | ATA_STAT_DRQ))
		return ATA_EMASK_HSM;
	if (status & (ATA_STAT_ERR | ATA_STAT_DF))
		return ATA_EMASK_DEV;
	return ATA_EMASK_OTHER;
}

// ST_FIRST: the first PIO-out block, or the ATAPI packet.
static void ata_sff_hsm_first(struct ata_port *ap, struct ata_qc *qc)
{
	if (qc->tf.protocol == ATA_PROTO_PIO) {
		// Set before the block is moved because ata_sff_pio_one_sector may advance it to ST_LAST
		// for a one-block write; setting it afterwards would lose that.
		ap->hsm_state = ST_DATA;
		ata_sff_pio_block(qc);
	} else {
		unsigned int len = qc->dev->cdb_len;
		WARN_ON_ONCE(len < 12);
		if (len > ATAPI_CDB_LEN)
			len = ATAPI_CDB_LEN;
		ap->ops->sff_data_move(qc->dev, qc->cdb, len, 1);
		ata_sff_flush_writes(ap);
		switch (qc->tf.protocol) {
		case ATAPI_PROTO_PIO:
			ap->hsm_state = ST_DATA;
			break;
		case ATAPI_PROTO_NODATA:
			ap->hsm_state = ST_LAST;
			break;
		case ATAPI_PROTO_DMA:
			ap->hsm_state = ST_LAST;
			ap->ops->bmdma_start(qc);
			break;
		}
	}
}

// Runs the state machine for one status value, which must have been read with BSY clear. Returns
// nonzero when the poll work should wait for the device and call again, and 0 when it is finished
// or interrupts take over. ata_sff_host_intr ignores the result.
extern "C" int ata_sff_hsm_move(struct ata_port *ap, struct ata_qc *qc, u8 status, int from_work)
{
	struct ata_eh_request *ehi = &ap->link.eh_request;
	unsigned long flags = 0;
	int poll_next;

	WARN_ON_ONCE(!(qc->flags & ATA_QCF_ACTIVE));
	WARN_ON_ONCE(ata_sff_hsm_ok_in_work(ap, qc) != !!from_work);

fsm_start:
	switch (ap->hsm_state) {
	case ST_FIRST:
		// For an interrupt-driven command the poll work sends only this first piece; the 0 makes
		// it stop, and later blocks arrive by interrupt.
		poll_next = (qc->tf.flags & ATA_TFF_POLLING) ? 1 : 0;
		if (!(status & ATA_STAT_DRQ)) {
			if (status & (ATA_STAT_ERR | ATA_STAT_DF)) {
				qc->err_mask |= ATA_EMASK_DEV;
			} else {
				ata_ehi_push_desc(ehi, "ST_FIRST: !(DRQ|ERR|DF)");
				qc->err_mask |= ATA_EMASK_HSM;
			}
			ap->hsm_state = ST_ERR;
			goto fsm_start;
		}
		// DRQ together with an error is a protocol violation, except for devices marked
		// ATA_DEVQUIRK_STUCK_ERR, whose error bits are ignored here.
		if ((status & (ATA_STAT_ERR | ATA_STAT_DF)) && !(qc->dev->horkage & ATA_DEVQUIRK_STUCK_ERR)) {
			ata_ehi_push_desc(ehi, "ST_FIRST: DRQ=1 with device error, dev_stat 0x%X", status);
			qc->err_mask |= ATA_EMASK_HSM;
			ap->hsm_state = ST_ERR;
			goto fsm_start;
		}
		if (from_work) {
			// The poll work holds the lock only around the transfer.
			spin_lock_irqsave(ap->lock, flags);
			ata_sff_hsm_first(ap, qc);
			spin_unlock_irqrestore(ap->lock, flags);
		} else {
			ata_sff_hsm_first(ap, qc);
		}
		break;

	case ST_DATA:
		poll_next = 1;
		if (qc->tf.protocol == ATAPI_PROTO_PIO) {
			// For ATAPI, DRQ clear simply ends the data phase; ST_LAST then judges the same status
			// for errors.
			if (!(status & ATA_STAT_DRQ)) {
				ap->hsm_state = ST_LAST;
				goto fsm_start;
			}
			if (status & (ATA_STAT_ERR | ATA_STAT_DF)) {
				ata_ehi_push_desc(ehi, "ST-ATAPI: DRQ=1 with device error, dev_stat 0x%X", status);
				qc->err_mask |= ATA_EMASK_HSM;
				ap->hsm_state = ST_ERR;
				goto fsm_start;
			}
			ata_sff_atapi_pio(qc);
			if (ap->hsm_state == ST_ERR)
				goto fsm_start;
			break;
		}
		if (!(status & ATA_STAT_DRQ)) {
			if (status & (ATA_STAT_ERR | ATA_STAT_DF)) {
				qc->err_mask |= ATA_EMASK_DEV;
				if (qc->dev->horkage & ATA_DEVQUIRK_DIAGNOSTIC)
					qc->err_mask |= ATA_EMASK_NODEV_HINT;
			} else {
				ata_ehi_push_desc(ehi, "ST-ATA: DRQ=0 without device error, dev_stat 0x%X", status);
				qc->err_mask |= ATA_EMASK_HSM | ATA_EMASK_NODEV_HINT;
			}
			ap->hsm_state = ST_ERR;
			goto fsm_start;
		}
		if (status & (ATA_STAT_ERR | ATA_STAT_DF)) {
			qc->err_mask |= ATA_EMASK_DEV;
			if (!(qc->tf.flags & ATA_TFF_WRITE)) {
				// Take the junk block so the device can leave DRQ.
				ata_sff_pio_block(qc);
				status = ata_sff_wait_idle(ap);
			}
			// A write skips the draining above, so its status still has DRQ set and ATA_EMASK_HSM
			// is added as well. A read gets it only if the device stays busy or keeps DRQ after
			// the junk block.
			if (status & (ATA_STAT_BSY | ATA_STAT_DRQ)) {
				ata_ehi_push_desc(ehi, "ST-ATA: BUSY|DRQ persists on ERR|DF, dev_stat 0x%X", status);
				qc->err_mask |= ATA_EMASK_HSM;
			}
			if (status == 0x7F)
				qc->err_mask |= ATA_EMASK_NODEV_HINT;
			ap->hsm_state = ST_ERR;
			goto fsm_start;
		}
		ata_sff_pio_block(qc);
		if (ap->hsm_state == ST_ERR)
			goto fsm_start;
		if (ap->hsm_state == ST_LAST && !(qc->tf.flags & ATA_TFF_WRITE)) {
			// All data is in: no further interrupt comes for a read.
			status = ata_sff_wait_idle(ap);
			goto fsm_start;
		}
		break;

	case ST_LAST:
		// Only DRDY may remain among the masked bits. Status 0x50 leaves 0x40 and passes; 0x51
		// leaves 0x41 and goes to ST_ERR.
		if ((status & 0xE9) != ATA_STAT_DRDY) {
			qc->err_mask |= ata_sff_err_class(status);
			ap->hsm_state = ST_ERR;
			goto fsm_start;
		}
		WARN_ON_ONCE(qc->err_mask & (ATA_EMASK_DEV | ATA_EMASK_HSM));
		ap->hsm_state = ST_IDLE;
		ata_sff_hsm_complete(qc, from_work);
		poll_next = 0;
		break;

	case ST_ERR:
		// ST_IDLE is set before completion, because completing may start another command that sets
		// its own state.
		ap->hsm_state = ST_IDLE;
		ata_sff_hsm_complete(qc, from_work);
		poll_next = 0;
		break;

	default:
		BUG();
	}
	return poll_next;
}
EXPORT_SYMBOL(ata_sff_hsm_move);

// Drives a command from process context until ata_sff_hsm_move returns 0. It spins about 50 us,
// then sleeps and spins about 100 us more; if BSY still holds, it requeues itself rather than
// occupying the worker.
extern "C" void ata_sff_poll_work(struct work *work)
{
	struct ata_port *ap = container_of(to_delayed_work(work), struct ata_port, port_work);
	struct ata_qc *qc = (struct ata_qc *)ap->port_work_data;
	u8 status;

	for (;;) {
		WARN_ON_ONCE(ap->hsm_state == ST_IDLE);
		// Short device latencies cost no sleep; a floating bus counts as busy.
		status = ata_sff_spin_status(ap, ATA_STAT_BSY, 5);
		if (status & ATA_STAT_BSY) {
			msleep(2);
			status = ata_sff_spin_status(ap, ATA_STAT_BSY, 10);
			if (status & ATA_STAT_BSY) {
				ata_pio_queue_task(ap, qc, 16);
				return;
			}
		}
		if (!ata_sff_hsm_move(ap, qc, status, 1))
			return;
	}
}

// ---- interrupts ----

extern "C" unsigned int ata_sff_host_intr(struct ata_port *ap, struct ata_qc *qc)
{
	struct ata_eh_request *ehi = &ap->link.eh_request;
	u8 status, host_stat = 0;

	switch (ap->hsm_state) {
	case ST_FIRST:
		if (!(qc->dev->flags & ATA_DEVF_CDB_INTR))
			goto idle_irq;
		break;
	case ST_LAST:
		if (qc->tf.protocol == ATA_PROTO_DMA || qc->tf.protocol == ATAPI_PROTO_DMA) {
			// The line may be shared, so a DMA command is advanced only if the bus master reports
			// an interrupt. The engine is stopped before the device status is judged.
			host_stat = ap->ops->bmdma_status(ap);
			if (!(host_stat & ATA_BMDMA_ST_INTR))
				goto idle_irq;
			ap->ops->bmdma_stop(qc);
			if (host_stat & ATA_BMDMA_ST_ERR) {
				qc->err_mask |= ATA_EMASK_HOST_BUS;
				ap->hsm_state = ST_ERR;
			}
		}
		break;
	case ST_DATA:
		break;
	default:
		goto idle_irq;
	}

	// Peeking at the alternate status first avoids clearing INTRQ while the device is busy. Ports
	// without one rely on the status read below alone.
	if (ap->ops->sff_altstatus || ap->io_regs.altstatus_reg) {
		if (ata_sff_read_altstatus(ap) & ATA_STAT_BSY)
			goto idle_irq;
	}
	status = ap->ops->sff_status(ap);
	if (status & ATA_STAT_BSY)
		goto idle_irq;
	// The device's INTRQ is cleared first by the status read, then the controller's latch, and
	// both before the state machine can trigger the next interrupt.
	ap->ops->sff_irq_ack(ap);
	ata_sff_hsm_move(ap, qc, status, 0);
	if (qc->err_mask && ata_is_dma(qc->tf.protocol))
		ata_ehi_push_desc(ehi, "BMDMA stat 0x%x", host_stat);
	return 1;

idle_irq:
	ap->stats.idle_irq++;
	return 0;
}
EXPORT_SYMBOL(ata_sff_host_intr);

extern "C" irqreturn_t ata_sff_interrupt(int irq, void *dev_instance)
{
	struct ata_host *host = (struct ata_host *)dev_instance;
	unsigned int handled = 0;
	unsigned long flags;

	spin_lock_irqsave(&host->lock, flags);
	for (unsigned int i = 0; i < host->n_ports; i++) {
		struct ata_port *ap = host->ports[i];
		if (!ap || (ap->flags & ATA_PCAP_DISABLED))
			continue;
		struct ata_qc *qc = ata_qc_from_tag(ap, ap->link.active_tag);
		// Polled commands are skipped, since the poll work owns their state. IRQ_NONE is returned
		// only when no port accepted the interrupt.
		if (qc && !(qc->tf.flags & ATA_TFF_POLLING) && (qc->flags & ATA_QCF_ACTIVE))
			handled |= ata_sff_host_intr(ap, qc);
	}
	spin_unlock_irqrestore(&host->lock, flags);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}
EXPORT_SYMBOL(ata_sff_interrupt);

// Checks an interrupt-driven command whose interrupt did not arrive. If the device is no longer
// busy, the normal handler is run by hand and makes its own checks; a busy device is left as it
// is.
extern "C" void ata_sff_lost_interrupt(struct ata_port *ap)
{
	struct ata_qc *qc = ata_qc_from_tag(ap, ap->link.active_tag);
	if (!qc || !(qc->flags & ATA_QCF_ACTIVE) || (qc->tf.flags & ATA_TFF_POLLING))
		return;
	u8 status = ata_sff_read_altstatus(ap);
	if (status & ATA_STAT_BSY)
		return;
	ata_port_printk(ap, KERN_WARNING, "lost interrupt (Status 0x%x)\n", status);
	ata_sff_host_intr(ap, qc);
}
EXPORT_SYMBOL(ata_sff_lost_interrupt);
