// drivers/ata/libata-qc.cpp: taskfiles and their FIS form, read/write
// taskfiles, command tags, issue and completion, and the library's own
// synchronous commands.
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/bitops.h>
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/scatterlist.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/workqueue.h>
#include <asm/dma-mapping.h>
#include "libata.h"

extern "C" {

// Builds ATA commands and carries them from tag to result. ata_qc_prepare_new takes a tag,
// ata_qc_submit marks the record active and sends it, ata_qc_complete sorts success from failure,
// ata_qc_finish undoes the accounting and calls done_fn, and ata_qc_release gives the tag back.
// The port's qc_taken tracks owned tags and qc_active issued ones, while the link's sactive or
// active_tag shows whether NCQ or a single command is running. ata_internal_cmd_sg sets this state
// aside under the port lock, runs one command alone, sleeps until it ends and puts the state back.
void ata_taskfile_init(struct ata_dev *dev, struct ata_taskfile *tf)
{
	memset(tf, 0, sizeof(*tf));
	tf->ctl = dev->link->ap->ctl;
	tf->device = dev->devno ? ATA_DEVREG_OBS | ATA_DEVREG_DEV1 : ATA_DEVREG_OBS;
}

// Fills all 20 bytes of a host-to-device register FIS, so fis must have that much room. Bit 7 of
// byte 1 marks a command as opposed to a control update.
void ata_tf_to_fis(const struct ata_taskfile *tf, u8 pmp, int is_cmd, u8 *fis)
{
	fis[0] = 0x27;
	fis[1] = (pmp & 0xf) | (is_cmd ? 0x80 : 0);
	fis[2] = tf->command;
	fis[3] = tf->feature;
	fis[4] = tf->lba_low;
	fis[5] = tf->lba_mid;
	fis[6] = tf->lba_high;
	fis[7] = tf->device;
	fis[8] = tf->lba_low_hi;
	fis[9] = tf->lba_mid_hi;
	fis[10] = tf->lba_high_hi;
	fis[11] = tf->feature_hi;
	fis[12] = tf->count;
	fis[13] = tf->count_hi;
	fis[14] = 0;
	fis[15] = tf->ctl;
	fis[16] = fis[17] = fis[18] = fis[19] = 0;
}

// Bytes 2 and 3 of a register FIS from the device carry status and error, so command and feature
// hold those afterwards. Flags, protocol, ctl and feature_hi keep their old values.
void ata_tf_from_fis(const u8 *fis, struct ata_taskfile *tf)
{
	tf->command = fis[2];
	tf->feature = fis[3];
	tf->lba_low = fis[4];
	tf->lba_mid = fis[5];
	tf->lba_high = fis[6];
	tf->device = fis[7];
	tf->lba_low_hi = fis[8];
	tf->lba_mid_hi = fis[9];
	tf->lba_high_hi = fis[10];
	tf->count = fis[12];
	tf->count_hi = fis[13];
}

// Index within a row: 4 x FUA + 2 x LBA48 + WRITE; zero where no such
// command exists (FUA needs LBA48 and DMA).
static constinit const u8 ata_rw_cmds[24] = {
	// PIO multiple
	0xC4, 0xC5, 0x29, 0x39, 0, 0, 0, 0xCE,
	// PIO
	0x20, 0x30, 0x24, 0x34, 0, 0, 0, 0,
	// DMA
	0xC8, 0xCA, 0x25, 0x35, 0, 0, 0, 0x3D,
};

int ata_rwcmd_protocol(struct ata_taskfile *tf, struct ata_dev *dev)
{
	// An LBA48 write gives index 3; in the DMA row that is entry 19, opcode 0x35.
	unsigned index = (tf->flags & ATA_TFF_FUA ? 4 : 0) + (tf->flags & ATA_TFF_LBA48 ? 2 : 0) +
			 (tf->flags & ATA_TFF_WRITE ? 1 : 0);
	unsigned row;
	u8 proto;

	if ((dev->flags & ATA_DEVF_PIO) ||
	    ((tf->flags & ATA_TFF_LBA48) && (dev->link->ap->flags & ATA_PCAP_PIO_LBA48))) {
		proto = ATA_PROTO_PIO;
		row = dev->multi_count ? 0 : 8;
	} else {
		proto = ATA_PROTO_DMA;
		row = 16;
	}
	u8 cmd = ata_rw_cmds[row + index];
	if (!cmd)
		return -1;
	tf->protocol = proto;
	tf->command = cmd;
	return 0;
}

// The limits are written so that a block near the top of 64 bits cannot
// wrap the sum; a zero count would be read by the device as the largest
// transfer, so it is never in range.
static bool lba28_ok(u64 block, u32 n)
{
	// 256 sectors is allowed although the count byte becomes 0 for it, which the device reads as
	// 256. Block 0x0FFFFFFE with one sector is already refused, as the sum reaches the limit.
	return n >= 1 && n <= 256 && block < 0x0FFFFFFF && block + n < 0x0FFFFFFF;
}

static bool lba48_ok(u64 block, u32 n)
{
	return n >= 1 && n <= 65536 && block < (1ULL << 48) && block + n - 1 < (1ULL << 48);
}

int ata_rw_taskfile_build(struct ata_taskfile *tf, struct ata_dev *dev, u64 block, u32 n_block,
			  unsigned tf_flags, unsigned tag)
{
	// Flags and device bits are added to what tf holds, so tf must have come through
	// ata_taskfile_init.
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE | tf_flags;

	if ((dev->flags & (ATA_DEVF_PIO | ATA_DEVF_NCQ_OFF | ATA_DEVF_NCQ)) == ATA_DEVF_NCQ &&
	    tag != ATA_INTERNAL_TAG) {
		if (!lba48_ok(block, n_block))
			return -ERANGE;
		tf->protocol = ATA_PROTO_NCQ;
		tf->flags |= ATA_TFF_LBA | ATA_TFF_LBA48;
		tf->command = tf->flags & ATA_TFF_WRITE ? 0x61 : 0x60;
		// NCQ puts the tag in bits 7:3 of the count and the sector count in the feature pair: tag
		// 5 gives 0x28, and 65536 sectors give 0 in both feature bytes.
		tf->count = (u8)(tag << 3);
		tf->feature_hi = (u8)(n_block >> 8);
		tf->feature = (u8)n_block;
		tf->lba_high_hi = (u8)(block >> 40);
		tf->lba_mid_hi = (u8)(block >> 32);
		tf->lba_low_hi = (u8)(block >> 24);
		tf->lba_high = (u8)(block >> 16);
		tf->lba_mid = (u8)(block >> 8);
		tf->lba_low = (u8)block;
		tf->device = ATA_DEVREG_LBA;
		if (tf->flags & ATA_TFF_FUA)
			tf->device |= ATA_DEVREG_FUA;
		return 0;
	}

	if (dev->flags & ATA_DEVF_LBA) {
		tf->flags |= ATA_TFF_LBA;
		// LBA28 is tried first even on an LBA48 device. Block 0x1234567 puts 1 into the device
		// nibble and 0x23, 0x45, 0x67 into high, mid and low.
		if (lba28_ok(block, n_block)) {
			tf->device |= (u8)((block >> 24) & 0xf);
		} else if (lba48_ok(block, n_block) && (dev->flags & ATA_DEVF_LBA48)) {
			// Must be set before ata_rwcmd_protocol runs, since the flag selects the opcode.
			tf->flags |= ATA_TFF_LBA48;
			tf->count_hi = (u8)(n_block >> 8);
			tf->lba_high_hi = (u8)(block >> 40);
			tf->lba_mid_hi = (u8)(block >> 32);
			tf->lba_low_hi = (u8)(block >> 24);
		} else {
			return -ERANGE;
		}
		if (ata_rwcmd_protocol(tf, dev) < 0)
			return -EINVAL;
		tf->count = (u8)n_block;
		tf->lba_high = (u8)(block >> 16);
		tf->lba_mid = (u8)(block >> 8);
		tf->lba_low = (u8)block;
		tf->device |= ATA_DEVREG_LBA;
		return 0;
	}

	if (!lba28_ok(block, n_block))
		return -ERANGE;
	if (ata_rwcmd_protocol(tf, dev) < 0)
		return -EINVAL;
	// The geometry comes from the device's IDENTIFY data: none means CHS
	// cannot address anything.
	if (!dev->sectors || !dev->heads)
		return -ERANGE;
	// lba28_ok has passed, so the block fits 32 bits. With 63 sectors and 16 heads, block 1000000
	// is track 15873, cylinder 992, head 1, sector 2.
	u32 b = (u32)block;
	u32 track = b / dev->sectors;
	u32 cyl = track / dev->heads;
	u32 head = track % dev->heads;
	u32 sect = b % dev->sectors + 1;
	if ((cyl >> 16) || (head >> 4) || !sect || (sect >> 8))
		return -ERANGE;
	tf->count = (u8)n_block;
	tf->lba_low = (u8)sect;
	tf->lba_mid = (u8)cyl;
	tf->lba_high = (u8)(cyl >> 8);
	tf->device |= (u8)head;
	return 0;
}

u64 ata_taskfile_lba48(const struct ata_taskfile *tf)
{
	return (u64)tf->lba_high_hi << 40 | (u64)tf->lba_mid_hi << 32 | (u64)tf->lba_low_hi << 24 |
	       (u64)tf->lba_high << 16 | (u64)tf->lba_mid << 8 | tf->lba_low;
}

u64 ata_taskfile_lba28(const struct ata_taskfile *tf)
{
	return (u64)(tf->device & 0xf) << 24 | (u64)tf->lba_high << 16 | (u64)tf->lba_mid << 8 | tf->lba_low;
}

u64 ata_taskfile_block(const struct ata_taskfile *tf, struct ata_dev *dev)
{
	// The flags decide the decoding, which is why ata_qc_fill_result copies them from the issued
	// taskfile into the result.
	if (tf->flags & ATA_TFF_LBA) {
		if (tf->flags & ATA_TFF_LBA48)
			return ata_taskfile_lba48(tf);
		return ata_taskfile_lba28(tf);
	}
	u64 cyl = tf->lba_mid | (u64)tf->lba_high << 8;
	u64 head = tf->device & 0xf;
	u64 sect = tf->lba_low;
	// CHS sectors count from 1; a 0 would make the sum below name the block before, or wrap at the
	// very start of the disk.
	if (!sect) {
		ata_dev_printk(dev, KERN_WARNING, "device reported invalid CHS sector 0\n");
		sect = 1;
	}
	return (cyl * dev->heads + head) * dev->sectors + sect - 1;
}

int atapi_cmd_type(u8 opcode)
{
	switch (opcode) {
	case 0x28:
	case 0xA8:
		return ATAPI_KIND_READ;
	case 0x2A:
	case 0x2E:
	case 0xAA:
		return ATAPI_KIND_WRITE;
	case 0xBE:
	case 0xB9:
		return ATAPI_KIND_READ_CD;
	case 0x85:
	case 0xA1:
		if (ata_atapi_passthru16)
			return ATAPI_KIND_PASSTHRU;
		return ATAPI_KIND_OTHER;
	default:
		return ATAPI_KIND_OTHER;
	}
}

// A record handed out fresh, by tag allocation and by the internal command.
static void ata_qc_reinit(struct ata_qc *qc, struct ata_port *ap, struct ata_dev *dev, unsigned tag)
{
	// private_data, done_fn and cdb are not reset here and keep the last user's values, so the new
	// owner must set done_fn before issue: ata_qc_finish calls it without a check.
	qc->scsicmd = nullptr;
	qc->ap = ap;
	qc->dev = dev;
	qc->tag = tag;
	qc->dma_dir = ATA_DMA_NONE;
	qc->sg = nullptr;
	qc->cur_sg = nullptr;
	qc->flags = 0;
	qc->cur_sg_off = 0;
	qc->total_bytes = 0;
	qc->pad_bytes = 0;
	qc->done_bytes = 0;
	qc->sg_count = 0;
	qc->err_mask = 0;
	qc->sect_size = ATA_SECT_SIZE;
	ata_taskfile_init(dev, &qc->tf);
	// A stale result of the tag's last user must not read as this one's.
	memset(&qc->result_taskfile, 0, sizeof(qc->result_taskfile));
	qc->result_taskfile.command = ATA_STAT_DRDY;
	qc->result_taskfile.feature = 0;
}

struct ata_qc *ata_qc_prepare_new(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;

	if (ap->pstate & ATA_PSTATE_FROZEN)
		return nullptr;
	// Tag 31 stays for the internal command.
	for (unsigned tag = 0; tag < ATA_INTERNAL_TAG; tag++) {
		// The atomic test-and-set claims the tag, so two callers cannot get the same slot. A null
		// return means a frozen port or no free tag.
		if (!test_and_set_bit(tag, &ap->qc_taken)) {
			struct ata_qc *qc = &ap->qc_slots[tag];
			ata_qc_reinit(qc, ap, dev, tag);
			return qc;
		}
	}
	return nullptr;
}

void ata_qc_release(struct ata_qc *qc)
{
	if (WARN_ON_ONCE(!qc))
		return;
	qc->flags = 0;
	unsigned tag = qc->tag;
	if (ata_tag_valid(tag)) {
		// The record is finished with before the bit is cleared, because from then on another
		// caller may take the slot and refill it.
		qc->tag = ATA_POISONED_TAG;
		clear_bit(tag, &qc->ap->qc_taken);
	}
}

void ata_sg_init(struct ata_qc *qc, struct sg_entry *sg, unsigned n_elem)
{
	qc->sg = sg;
	qc->sg_count = n_elem;
	qc->cur_sg = sg;
}

static void ata_qc_unmap(struct ata_qc *qc)
{
	struct device *dev = qc->ap->dev;
	const struct dma_map_ops *ops = get_dma_ops(dev);

	// Mapping may merge entries and shrink sg_count, but unmapping needs the count that was first
	// passed in.
	if (qc->sg_count && ops->unmap_sg)
		ops->unmap_sg(dev, qc->sg, (int)qc->sg_count_orig, (enum dma_data_direction)qc->dma_dir, 0);
	qc->flags &= ~ATA_QCF_DMAMAP;
	qc->sg = nullptr;
}

void ata_qc_finish(struct ata_qc *qc)
{
	// Finishing twice would drop the active counts twice and call the
	// owner's callback for a record it may already have reused.
	if (WARN_ON_ONCE(!qc) || WARN_ON_ONCE(!(qc->flags & ATA_QCF_ACTIVE)))
		return;
	struct ata_port *ap = qc->ap;
	struct ata_link *link = qc->dev->link;
	u32 bit = 1u << qc->tag;

	if (qc->flags & ATA_QCF_DMAMAP)
		ata_qc_unmap(qc);
	if (qc->tf.protocol == ATA_PROTO_NCQ) {
		// The link stays active until its last queued tag ends: 0x5 minus tag 0 leaves 0x4, and
		// only clearing tag 2 lowers active_links.
		link->sactive &= ~bit;
		if (!link->sactive)
			ap->active_links--;
	} else {
		link->active_tag = ATA_POISONED_TAG;
		ap->active_links--;
	}
	if ((qc->flags & ATA_QCF_CLEAR_EXCL) && ap->exclusive_link == link)
		ap->exclusive_link = nullptr;
	qc->flags &= ~ATA_QCF_ACTIVE;
	ap->qc_active &= ~bit;
	// Last, because the callback may release the record; qc must not be touched after it.
	qc->done_fn(qc);
}

static void ata_qc_fill_result(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;

	qc->result_taskfile.flags = qc->tf.flags;
	if (ap->ops->qc_read_result)
		ap->ops->qc_read_result(qc);
}

// A transfer mode is proven by the first data command that succeeds in it;
// a PIO command proves nothing while DMA modes are still in use.
static void ata_verify_xfer(struct ata_qc *qc)
{
	struct ata_dev *dev = qc->dev;
	u8 proto = qc->tf.protocol;

	if (!ata_is_data(proto))
		return;
	if (ata_is_pio(proto) && (dev->mwdma_mask || dev->udma_mask))
		return;
	dev->flags &= ~ATA_DEVF_DUBIOUS_XFER;
}

void ata_qc_complete(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;

	if (!ap->ops->eh_run) {
		if (qc->flags & ATA_QCF_EH_SCHEDULED)
			return;
		if (qc->err_mask || (qc->flags & ATA_QCF_RESULT_TF))
			ata_qc_fill_result(qc);
		ata_qc_finish(qc);
		return;
	}

	struct ata_dev *dev = qc->dev;
	struct ata_eh_request *ehi = &dev->link->eh_request;

	if (qc->err_mask)
		qc->flags |= ATA_QCF_FAILED;
	// The internal command skips the error handler even on failure, since ata_internal_cmd_sg is
	// waiting and judges the result itself.
	if (qc->tag == ATA_INTERNAL_TAG) {
		ata_qc_fill_result(qc);
		ata_qc_finish(qc);
		return;
	}
	if (qc->flags & ATA_QCF_FAILED) {
		ata_qc_fill_result(qc);
		// A failed command is handed over instead of finished, so the lines below see only
		// successes.
		ata_qc_fail_to_eh(qc);
		return;
	}
	WARN_ON_ONCE(ap->pstate & ATA_PSTATE_FROZEN);
	if (qc->flags & ATA_QCF_RESULT_TF)
		ata_qc_fill_result(qc);

	// Commands that change what the device reports: revalidate it.
	switch (qc->tf.command) {
	case ATA_CMD_SET_FEATURES:
		if (qc->tf.feature != ATA_SETFEAT_WC_ON && qc->tf.feature != ATA_SETFEAT_WC_OFF)
			break;
		[[fallthrough]];
	case ATA_CMD_INIT_DEV_PARAMS:
	case ATA_CMD_SET_MULTI:
		ehi->dev_action[dev->devno] |= ATA_EHACT_REVALIDATE;
		ata_port_schedule_eh(ap);
		break;
	case ATA_CMD_SLEEP:
		dev->flags |= ATA_DEVF_SLEEPING;
		break;
	}
	if (dev->flags & ATA_DEVF_DUBIOUS_XFER)
		ata_verify_xfer(qc);
	ata_qc_finish(qc);
}

int ata_qc_complete_multiple(struct ata_port *ap, u32 qc_active)
{
	// Bits that differ are the finished tags: 0x7 to 0x5 completes tag 1. A bit that is new, as in
	// 0x1 to 0x3, makes the call fail before completing anything. The mask is fixed up front
	// because completions change ap->qc_active.
	u32 done_mask = ap->qc_active ^ qc_active;
	int nr_done = 0;

	if (done_mask & qc_active) {
		ata_port_printk(ap, KERN_ERR, "illegal qc_active transition (%08x->%08x)\n", ap->qc_active,
				qc_active);
		return -EINVAL;
	}
	for (unsigned tag = 0; done_mask; tag++) {
		u32 bit = 1u << tag;
		if (!(done_mask & bit))
			continue;
		done_mask &= ~bit;
		struct ata_qc *qc = ata_qc_from_tag(ap, tag);
		if (qc) {
			ata_qc_complete(qc);
			nr_done++;
		}
	}
	return nr_done;
}

// Maps the scatter table for the controller: 0, or -1 when nothing mapped.
static int ata_sg_setup(struct ata_qc *qc)
{
	struct device *dev = qc->ap->dev;
	int n = get_dma_ops(dev)->map_sg(dev, qc->sg, (int)qc->sg_count, (enum dma_data_direction)qc->dma_dir, 0);

	if (n < 1)
		return -1;
	qc->sg_count_orig = qc->sg_count;
	qc->sg_count = (unsigned)n;
	qc->flags |= ATA_QCF_DMAMAP;
	return 0;
}

void ata_qc_submit(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct ata_link *link = qc->dev->link;
	u8 proto = qc->tf.protocol;
	u32 bit = 1u << qc->tag;

	// Only one non-NCQ command runs at a time on a link.
	if (ap->ops->eh_run)
		WARN_ON_ONCE(ata_tag_valid(link->active_tag));

	if (proto == ATA_PROTO_NCQ) {
		WARN_ON_ONCE(link->sactive & bit);
		if (!link->sactive)
			ap->active_links++;
		link->sactive |= bit;
	} else {
		WARN_ON_ONCE(link->sactive);
		ap->active_links++;
		link->active_tag = qc->tag;
	}
	// Set before the checks below, because their error exit can end in ata_qc_finish, which
	// refuses a record that is not active and takes back the counts just raised.
	qc->flags |= ATA_QCF_ACTIVE;
	ap->qc_active |= bit;

	if (ata_is_data(proto) && WARN_ON_ONCE(!qc->sg || !qc->sg_count || !qc->total_bytes))
		goto sys_err;
	if ((ata_is_dma(proto) || (ata_is_pio(proto) && (ap->flags & ATA_PCAP_PIO_DMA))) && ata_sg_setup(qc))
		goto sys_err;

	// The command is not sent to a sleeping device: it stays marked active while a reset is
	// requested and the link aborted.
	if (qc->dev->flags & ATA_DEVF_SLEEPING) {
		link->eh_request.action |= ATA_EHACT_RESET;
		ata_ehi_push_desc(&link->eh_request, "waking up from sleep");
		ata_link_abort(link);
		return;
	}

	if (ap->ops->qc_prepare)
		ap->ops->qc_prepare(qc);
	if (ap->ops->qc_send)
		qc->err_mask |= ap->ops->qc_send(qc);
	else
		qc->err_mask |= ATA_EMASK_SYSTEM;
	if (qc->err_mask)
		ata_qc_complete(qc);
	return;

sys_err:
	qc->err_mask |= ATA_EMASK_SYSTEM;
	ata_qc_complete(qc);
}

int ata_atapi_dma_allowed(struct ata_qc *qc)
{
	// Non-zero refuses DMA and 0 allows it: 2050 bytes give 1 unless the quirk is set, 2048 go on
	// to the driver's own check.
	struct ata_port *ap = qc->ap;

	// Some drives cannot take DMA transfers of odd sizes.
	if (!(qc->dev->horkage & ATA_DEVQUIRK_ATAPI_MOD16_DMA) && (qc->total_bytes & 15))
		return 1;
	if (ap->ops->atapi_dma_check)
		return ap->ops->atapi_dma_check(qc);
	return 0;
}

static void ata_qc_complete_internal(struct ata_qc *qc)
{
	complete((struct completion *)qc->private_data);
}

// Sleeps, so it must be called without ap->lock. The result is an error mask, 0 on success, and tf
// then holds the device's answer; a frozen port returns early with tf unchanged. timeout is in
// milliseconds, with 0 to have one chosen.
unsigned ata_internal_cmd_sg(struct ata_dev *dev, struct ata_taskfile *tf, const u8 *cdb, int dma_dir,
			     struct sg_entry *sgl, unsigned n_elem, unsigned long timeout)
{
	struct ata_link *link = dev->link;
	struct ata_port *ap = link->ap;
	// Saved because *tf is overwritten with the result before the command is needed again at the
	// end.
	u8 command = tf->command;
	bool auto_timeout = false;
	struct completion wait;
	struct ata_qc *qc;
	unsigned preempted_tag;
	u32 preempted_sactive, preempted_qc_active;
	int preempted_nr_active_links;
	unsigned err_mask;
	unsigned long flags;

	init_completion(&wait);
	spin_lock_irqsave(ap->lock, flags);

	if (ap->pstate & ATA_PSTATE_FROZEN) {
		spin_unlock_irqrestore(ap->lock, flags);
		return ATA_EMASK_SYSTEM;
	}

	unsigned tag = ap->ops->eh_run ? ATA_INTERNAL_TAG : 0;
	// Two internal commands at once on a port would meet here and hit the BUG_ON; callers have to
	// serialize them.
	BUG_ON(test_and_set_bit(tag, &ap->qc_taken));
	qc = &ap->qc_slots[tag];
	ata_qc_reinit(qc, ap, dev, tag);

	// The internal command runs alone: park the port's bookkeeping.
	preempted_tag = link->active_tag;
	preempted_sactive = link->sactive;
	preempted_qc_active = ap->qc_active;
	preempted_nr_active_links = ap->active_links;
	link->active_tag = ATA_POISONED_TAG;
	link->sactive = 0;
	ap->qc_active = 0;
	ap->active_links = 0;

	qc->tf = *tf;
	if (cdb)
		memcpy(qc->cdb, cdb, ATAPI_CDB_LEN);
	qc->flags |= ATA_QCF_RESULT_TF;
	qc->dma_dir = dma_dir;
	if (dma_dir != ATA_DMA_NONE) {
		unsigned buflen = 0;
		struct sg_entry *sg = sgl;
		for (unsigned i = 0; i < n_elem && sg; i++, sg = sg_next(sg))
			buflen += sg->length;
		ata_sg_init(qc, sgl, n_elem);
		qc->total_bytes = buflen;
	}
	qc->private_data = &wait;
	qc->done_fn = ata_qc_complete_internal;

	ata_qc_submit(qc);
	spin_unlock_irqrestore(ap->lock, flags);

	// The caller's timeout comes first, then ata_probe_timeout in seconds, then the per-command
	// default; only the last is reported to ata_eh_internal_timeout_bump when it expires.
	if (!timeout) {
		if (ata_probe_timeout) {
			timeout = (unsigned long)ata_probe_timeout * 1000;
		} else {
			timeout = ata_eh_internal_timeout(dev, command);
			auto_timeout = true;
		}
	}

	unsigned long rc = wait_for_completion_timeout(&wait, msecs_to_jiffies((unsigned)timeout));

	// Cancels the port's delayed work and waits for it, outside the lock, so that it is no longer
	// busy with this record below.
	ata_port_flush_task(ap);

	if (!rc) {
		spin_lock_irqsave(ap->lock, flags);
		// The command may have finished between the timeout and the lock.
		if (qc->flags & ATA_QCF_ACTIVE) {
			qc->err_mask |= ATA_EMASK_TIMEOUT;
			// With an error handler the port is frozen; otherwise the command is completed by hand
			// to undo the accounting.
			if (ap->ops->eh_run)
				ata_port_freeze(ap);
			else
				ata_qc_complete(qc);
			if (ap->msg_classes & ATA_MSGCLASS_WARN)
				ata_dev_printk(dev, KERN_WARNING, "qc timeout (cmd 0x%x)\n", command);
		}
		spin_unlock_irqrestore(ap->lock, flags);
	}

	if (ap->ops->internal_cmd_after)
		ap->ops->internal_cmd_after(qc);

	if (qc->flags & ATA_QCF_FAILED) {
		// A failure gets a cause: status bits ERR or DF add ATA_EMASK_DEV, no cause at all becomes
		// ATA_EMASK_OTHER, and OTHER is dropped once a specific cause is present.
		if (qc->result_taskfile.command & (ATA_STAT_ERR | ATA_STAT_DF))
			qc->err_mask |= ATA_EMASK_DEV;
		if (!qc->err_mask)
			qc->err_mask |= ATA_EMASK_OTHER;
		if (qc->err_mask & ~ATA_EMASK_OTHER)
			qc->err_mask &= ~ATA_EMASK_OTHER;
	}

	spin_lock_irqsave(ap->lock, flags);
	*tf = qc->result_taskfile;
	// Result and mask are copied out before the release, after which the slot may be refilled.
	err_mask = qc->err_mask;
	ata_qc_release(qc);
	link->active_tag = preempted_tag;
	link->sactive = preempted_sactive;
	ap->qc_active = preempted_qc_active;
	ap->active_links = preempted_nr_active_links;
	// A port marked disabled turns even a successful command into a system error, and the mark is
	// cleared.
	if (ap->flags & ATA_PCAP_DISABLED) {
		err_mask |= ATA_EMASK_SYSTEM;
		ap->flags &= ~ATA_PCAP_DISABLED;
	}
	spin_unlock_irqrestore(ap->lock, flags);

	if ((err_mask & ATA_EMASK_TIMEOUT) && auto_timeout)
		ata_eh_internal_timeout_bump(dev, command);

	return err_mask;
}

unsigned ata_internal_cmd(struct ata_dev *dev, struct ata_taskfile *tf, const u8 *cdb, int dma_dir,
			  void *buf, unsigned buflen, unsigned long timeout)
{
	struct sg_entry sg;
	struct sg_entry *psg = nullptr;
	unsigned n_elem = 0;

	if (dma_dir != ATA_DMA_NONE) {
		// Issue still refuses a data protocol that comes without data.
		if (!WARN_ON(!buf)) {
			// The one-entry table can live on this stack because the call below waits for the
			// command.
			sg_init_one(&sg, buf, buflen);
			psg = &sg;
			n_elem = 1;
		}
	}
	return ata_internal_cmd_sg(dev, tf, cdb, dma_dir, psg, n_elem, timeout);
}

unsigned ata_dev_setfeature(struct ata_dev *dev, u8 subcmd, u8 count)
{
	struct ata_taskfile tf;

	ata_taskfile_init(dev, &tf);
	tf.command = ATA_CMD_SET_FEATURES;
	tf.feature = subcmd;
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf.protocol = ATA_PROTO_NODATA;
	tf.count = count;
	return ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
}

unsigned ata_simple_cmd(struct ata_dev *dev, u8 cmd)
{
	struct ata_taskfile tf;

	ata_taskfile_init(dev, &tf);
	tf.command = cmd;
	tf.flags |= ATA_TFF_DEVICE;
	tf.protocol = ATA_PROTO_NODATA;
	return ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
}

void ata_pio_queue_task(struct ata_port *ap, void *data, unsigned long delay)
{
	// One slot per port: a call while the work is still pending replaces the data but leaves the
	// earlier timer running.
	ap->port_work_data = data;
	queue_delayed_work(ata_wq, &ap->port_work, msecs_to_jiffies((unsigned)delay));
}

void ata_port_flush_task(struct ata_port *ap)
{
	cancel_delayed_work_sync(&ap->port_work);
	if (ap->msg_classes & ATA_MSGCLASS_CTL)
		ata_port_printk(ap, KERN_DEBUG, "%s: EXIT\n", "ata_port_flush_task");
}

}
