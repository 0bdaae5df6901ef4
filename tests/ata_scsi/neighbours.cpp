// neighbours.cpp: the queued-command, identification and message calls the
// translation reaches, as small stand-ins until those files land: commands
// are taken and freed by tag, and a submitted one waits for the test to
// complete it.
#include "ata_scsi_fixture.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {

int ata_fua = 0;
int ata_allow_tpm = 0;
int ata_atapi_passthru16 = 1;

void ata_taskfile_init(struct ata_dev *dev, struct ata_taskfile *tf)
{
	memset(tf, 0, sizeof(*tf));
	tf->ctl = dev->link->ap->ctl;
	tf->device = ATA_DEVREG_OBS | (dev->devno ? ATA_DEVREG_DEV1 : 0);
}

struct ata_qc *ata_qc_prepare_new(struct ata_dev *dev)
{
	struct ata_port *ap = dev->link->ap;
	for (unsigned int tag = 0; tag < ATA_INTERNAL_TAG; tag++) {
		if (ap->qc_taken & (1ul << tag))
			continue;
		ap->qc_taken |= 1ul << tag;
		struct ata_qc *qc = &ap->qc_slots[tag];
		memset(qc, 0, sizeof(*qc));
		qc->ap = ap;
		qc->dev = dev;
		qc->tag = tag;
		qc->dma_dir = ATA_DMA_NONE;
		qc->sect_size = ATA_SECT_SIZE;
		ata_taskfile_init(dev, &qc->tf);
		qc->result_taskfile.command = ATA_STAT_DRDY;
		return qc;
	}
	return nullptr;
}

void ata_qc_release(struct ata_qc *qc)
{
	qc->ap->qc_taken &= ~(1ul << qc->tag);
	ats_released++;
}

void ata_qc_submit(struct ata_qc *qc) { ats_submitted = qc; }

void ata_sg_init(struct ata_qc *qc, struct sg_entry *sg, unsigned int n_elem)
{
	qc->sg = sg;
	qc->sg_count = n_elem;
	qc->cur_sg = sg;
}

// Enough of the real builder to see what it was asked: LBA48 addressing,
// the device's capacity as the range.
int ata_rw_taskfile_build(struct ata_taskfile *tf, struct ata_dev *dev, u64 block, u32 n_block, unsigned int tf_flags,
			  unsigned int)
{
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE | tf_flags;
	if (block + n_block > dev->n_sectors)
		return -ERANGE;
	if (n_block > 65536)
		return -EINVAL;
	ats_rw_block = block;
	ats_rw_count = n_block;
	tf->protocol = ATA_PROTO_DMA;
	tf->command = (tf_flags & ATA_TFF_WRITE) ? 0x35 : 0x25;
	return 0;
}

int ata_atapi_dma_allowed(struct ata_qc *qc) { return qc->total_bytes % 16 != 0; }

u64 ata_taskfile_block(const struct ata_taskfile *tf, struct ata_dev *)
{
	return (u64)tf->lba_high_hi << 40 | (u64)tf->lba_mid_hi << 32 | (u64)tf->lba_low_hi << 24 |
	       tf->lba_high << 16 | tf->lba_mid << 8 | tf->lba_low;
}

void ata_tf_to_fis(const struct ata_taskfile *tf, u8 pmp, int is_cmd, u8 *fis)
{
	const u8 f[20] = {0x27, (u8)((pmp & 0xF) | (is_cmd ? 0x80 : 0)), tf->command, tf->feature, tf->lba_low,
			  tf->lba_mid, tf->lba_high, tf->device, tf->lba_low_hi, tf->lba_mid_hi, tf->lba_high_hi,
			  tf->feature_hi, tf->count, tf->count_hi, 0, tf->ctl, 0, 0, 0, 0};
	memcpy(fis, f, 20);
}

void ata_id_string(const u16 *id, unsigned char *s, unsigned int ofs, unsigned int len)
{
	for (unsigned int i = 0; i < len; i += 2) {
		u16 w = id[ofs + i / 2];
		s[i] = w >> 8;
		if (i + 1 < len)
			s[i + 1] = w;
	}
}

void ata_dev_printk(const struct ata_dev *dev, const char *level, const char *fmt, ...)
{
	char line[256];
	int n = snprintf(line, sizeof(line), "%sata%u.%02u: ", level, dev->link->ap->log_id, dev->devno);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line + n, sizeof(line) - n, fmt, ap);
	va_end(ap);
	ats_log += line;
}

} // extern "C"
