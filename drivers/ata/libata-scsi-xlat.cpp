// drivers/ata/libata-scsi-xlat.cpp: the queue-command method of ATA ports:
// SCSI commands turned into ATA queued commands, and ATA results turned
// back into SCSI status and sense.
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <orvane/startup.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include "libata.h"
#include "libata-scsi-sim.h"

namespace {

constexpr int RES_QUEUE_FULL = 0x00000028;
constexpr int RES_BAD_TARGET = 0x00040000;
constexpr int RES_HOST_ERROR = 0x00070000;
constexpr int RES_CHECK_SENSE = 0x08000002;

constexpr u8 SK_ILLEGAL_REQUEST = 0x05;
constexpr u8 ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr u8 ASC_INVALID_FIELD = 0x24;

// Any of these in the status register makes put_sense_keys translate the registers, even with
// err_mask clear.
constexpr u8 STAT_ANY_ERR = ATA_STAT_BSY | ATA_STAT_DF | ATA_STAT_DRQ | ATA_STAT_ERR;

// The SCSI host's private area holds its port.
struct ata_port *cmd_port(struct scsi_cmd *cmd)
{
	return ata_shost_to_port(cmd->device->host);
}

// Extra bytes exist only when a block request stands behind the command.
unsigned int cmd_extra_len(struct scsi_cmd *cmd)
{
	return cmd->request ? cmd->request->extra_len : 0;
}

u64 get_be(const u8 *p, unsigned int n)
{
	u64 v = 0;
	while (n--)
		v = v << 8 | *p++;
	return v;
}

// Returning 1 tells ata_scsi_issue_translated that the command is already answered: it releases
// the qc and calls done. A translator sets the result or sense but never calls done itself.
unsigned int xlat_fail(struct ata_qc *qc, u8 asc)
{
	ata_scsi_fail_with_sense(qc->scsicmd, SK_ILLEGAL_REQUEST, asc, 0);
	return 1;
}

unsigned int xlat_invalid(struct ata_qc *qc) { return xlat_fail(qc, ASC_INVALID_FIELD); }

// Finished without a command: good status.
unsigned int xlat_nothing_to_do(struct ata_qc *qc)
{
	qc->scsicmd->result = 0;
	return 1;
}

// Both 0 and ATA_XFER_NONE stand for a device without a DMA mode.
bool dev_has_dma(const struct ata_dev *dev) { return dev->dma_mode != ATA_XFER_NONE && dev->dma_mode != 0; }

// True if the write cache is on or the disk lists a flush command. Otherwise dispatch lets the
// simulator answer the flush with good status.
bool dev_needs_flush(const u16 *id)
{
	if (ata_id_word_valid(id[ATA_ID_CSF_DEFAULT]) && (id[ATA_ID_CFS_ENABLE_1] & (1u << 5)))
		return true;
	return ata_id_word_valid(id[ATA_ID_COMMAND_SET_2]) && (id[ATA_ID_COMMAND_SET_2] & (3u << 12));
}

bool is_pass_through(u8 op) { return op == 0x85 || op == 0xA1; }

// Block address and transfer length of a 6-, 10- or 16-byte block
// command (READ, WRITE, VERIFY, WRITE SAME), the form chosen by the
// opcode's group: the form's length, or 0 when the CDB is shorter. The
// 6-byte form's count 0 means 256 blocks.
unsigned int decode_block_cdb(const struct scsi_cmd *cmd, u64 *block, u32 *count)
{
	const u8 *cdb = cmd->cdb;
	// The length comes from the opcode, not from cdb_length, so a longer CDB is still read in the
	// form its opcode names.
	unsigned int len = ata_cdb_group_len(cdb[0]);
	if (cmd->cdb_length < len)
		return 0;
	switch (len) {
	case 6:
		*block = (u64)(cdb[1] & 0x1F) << 16 | cdb[2] << 8 | cdb[3];
		*count = cdb[4] ? cdb[4] : 256;
		return len;
	case 10:
		*block = get_be(&cdb[2], 4);
		*count = get_be(&cdb[7], 2);
		return len;
	case 16:
		*block = get_be(&cdb[2], 8);
		*count = get_be(&cdb[10], 4);
		return len;
	}
	// Other group lengths, such as 12, are refused the same way as a short CDB; block and count
	// are then unset and must not be used.
	return 0;
}

// Expects a cleared sense buffer. Without an error nothing is written, so a pass-through command
// that merely asked for its registers reports sense key 0.
void put_sense_keys(struct ata_qc *qc, u8 *sb)
{
	const struct ata_taskfile *tf = &qc->result_taskfile;
	if (qc->err_mask || (tf->command & STAT_ANY_ERR)) {
		ata_sense_from_tf(qc->ap->log_id, tf->command, tf->feature, &sb[1], &sb[2], &sb[3],
				  !ata_port_has_eh(qc->ap));
		// The sense key is the low four bits of this byte.
		sb[1] &= 0x0F;
	}
}

// Ports without error handling get the registers spelled out.
void dump_status(unsigned int id, const struct ata_taskfile *tf)
{
	u8 stat = tf->command, err = tf->feature;
	printk("<4>ata%u: status=0x%02x { ", id, stat);
	// While the device is busy the other bits mean nothing, so neither they nor the error register
	// are printed.
	if (stat & ATA_STAT_BSY) {
		printk("Busy }\n");
		return;
	}
	static constexpr struct {
		u8 bit;
		const char *word;
	} stat_words[] = {{0x40, "DriveReady "},     {0x20, "DeviceFault "},    {0x10, "SeekComplete "},
			  {0x08, "DataRequest "},    {0x04, "CorrectedError "}, {0x02, "Index "},
			  {0x01, "Error "}};
	for (const auto &w : stat_words)
		if (stat & w.bit)
			printk("%s", w.word);
	printk("}\n");
	if (!err)
		return;
	printk("<4>ata%u: error=0x%02x { ", id, err);
	if (err & 0x04)
		printk("DriveStatusError ");
	// Bit 7 reads two ways: with bit 2 also set it is a CRC error, alone it is a bad sector.
	if (err & 0x80)
		printk("%s", (err & 0x04) ? "BadCRC " : "Sector ");
	if (err & 0x40)
		printk("UncorrectableError ");
	if (err & 0x10)
		printk("SectorIdNotFound ");
	if (err & 0x02)
		printk("TrackZeroNotFound ");
	if (err & 0x01)
		printk("AddrMarkNotFound ");
	printk("}\n");
}

// Length of the packet a non-ATA device is sent, or 0 when the CDB is too
// short for its group or too long for the device.
unsigned int packet_len(const struct ata_dev *dev, const struct scsi_cmd *cmd)
{
	unsigned int len = ata_cdb_group_len(cmd->cdb[0]);
	if (len > cmd->cdb_length || len > dev->cdb_len || len > ATAPI_CDB_LEN)
		return 0;
	return len;
}

// Routes one command by device class, with the port lock held when it comes from
// ata_scsi_queuecmd. A nonzero return means the command was not accepted and done was not called;
// with 0 it has been, or will be, completed through done.
int dispatch(struct ata_dev *dev, struct scsi_cmd *cmd, ata_scsi_done_fn done)
{
	u8 op = cmd->cdb[0];
	if (dev->class_ == ATA_CLASS_ATA) {
		if (cmd->cdb_length == 0 || cmd->cdb_length > dev->cdb_len)
			goto bad_cdb;
		switch (op) {
		case 0x08:
		case 0x28:
		case 0x88:
		case 0x0A:
		case 0x2A:
		case 0x8A:
			return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_read_write);
		case 0x93:
			return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_trim);
		case 0x35:
			// With nothing to flush the command falls out of the switch, and the simulator answers
			// it.
			if (dev_needs_flush(dev->id))
				return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_flush);
			break;
		case 0x2F:
		case 0x8F:
			return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_verify);
		case 0xA1:
		case 0x85:
			return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_pass_through);
		case 0x1B:
			return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_start_stop);
		}
		// Opcodes without a translator end here, including those the simulator rejects.
		ata_scsi_simulate(dev, cmd, done);
		return 0;
	}
	if (cmd->cdb_length == 0)
		goto bad_cdb;
	// Without this setting the opcode goes to the packet device like any other CDB.
	if (op == 0x85 && ata_atapi_passthru16) {
		if (cmd->cdb_length > 16)
			goto bad_cdb;
		return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_pass_through);
	}
	if (!packet_len(dev, cmd))
		goto bad_cdb;
	return ata_scsi_issue_translated(dev, cmd, done, ata_xlat_packet);

bad_cdb:
	// A malformed CDB is reported as a host error without sense data, since no device has seen it.
	cmd->result = RES_HOST_ERROR;
	done(cmd);
	return 0;
}

} // namespace

extern "C" {

struct ata_dev *ata_scsi_lookup_dev(struct ata_port *ap, const struct scsi_device *sdev)
{
	// Only ports that can have a slave accept target id 1; channel and LUN must be 0 everywhere.
	unsigned int ndev = (ap->flags & ATA_PCAP_SLAVE_POSS) ? 2 : 1;
	if (sdev->channel != 0 || sdev->lun != 0 || sdev->id >= ndev)
		return nullptr;
	return &ap->link.device[sdev->id];
}

struct ata_dev *ata_scsi_lookup_dev_enabled(struct ata_port *ap, const struct scsi_device *sdev)
{
	struct ata_dev *dev = ata_scsi_lookup_dev(ap, sdev);
	return dev && ata_dev_enabled(dev) ? dev : nullptr;
}

// Only fills in the result and the sense buffer. The caller still has to complete the command,
// which ata_scsi_fail_invalid_field does as well.
void ata_scsi_fail_with_sense(struct scsi_cmd *cmd, u8 sk, u8 asc, u8 ascq)
{
	cmd->result = RES_CHECK_SENSE;
	scsi_build_sense_buffer(0, cmd->sense, sk, asc, ascq);
}

void ata_scsi_fail_invalid_field(struct scsi_cmd *cmd, ata_scsi_done_fn done)
{
	ata_scsi_fail_with_sense(cmd, SK_ILLEGAL_REQUEST, ASC_INVALID_FIELD, 0);
	done(cmd);
}

// The common path of each translated command: take a qc, attach the buffers, let xlat fill the
// taskfile, then submit. Every way out before submission must release the qc, and each one except
// a deferral also calls done.
int ata_scsi_issue_translated(struct ata_dev *dev, struct scsi_cmd *cmd, ata_scsi_done_fn done, ata_xlat_fn_t xlat)
{
	struct ata_port *ap = dev->link->ap;
	struct ata_qc *qc = ata_qc_prepare_new(dev);
	if (!qc) {
		cmd->result = RES_QUEUE_FULL;
		done(cmd);
		return 0;
	}
	qc->scsicmd = cmd;
	qc->scsi_done_cb = done;
	qc->sg = scsi_sglist(cmd);
	qc->sg_count = scsi_sg_count(cmd);
	qc->sect_size = ATA_SECT_SIZE;
	if (cmd->direction == DIR_TO_DEVICE || cmd->direction == DIR_FROM_DEVICE) {
		// A command that names a data direction but has no data cannot be mapped, so it ends
		// before any translator sees it.
		if (scsi_bufflen(cmd) < 1) {
			ata_dev_printk(dev, "<4>", "WARNING: zero len r/w req\n");
			ata_qc_release(qc);
			cmd->result = RES_HOST_ERROR;
			done(cmd);
			return 0;
		}
		ata_sg_init(qc, scsi_sglist(cmd), scsi_sg_count(cmd));
		qc->dma_dir = cmd->direction;
	}
	// Set before xlat runs, because ata_xlat_packet replaces it with its own completion.
	qc->done_fn = ata_scsi_complete_translated;
	if (xlat(qc)) {
		ata_qc_release(qc);
		done(cmd);
		return 0;
	}
	if (ap->ops->qc_may_defer) {
		int rc = ap->ops->qc_may_defer(qc);
		// The device or port cannot take the command yet. It goes back to the caller as busy, and
		// done must not run, or the command would count as finished.
		if (rc) {
			ata_qc_release(qc);
			return rc == ATA_QDEFER_LINK ? QUEUE_DEVICE_BUSY : QUEUE_HOST_BUSY;
		}
	}
	// From here the completion function owns the qc and releases it, so it must not be touched
	// after this call.
	ata_qc_submit(qc);
	return 0;
}

unsigned int ata_xlat_read_write(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	const u8 *cdb = cmd->cdb;
	unsigned int tf_flags = 0;
	u64 block;
	u32 count;
	if (cdb[0] == 0x0A || cdb[0] == 0x2A || cdb[0] == 0x8A)
		tf_flags |= ATA_TFF_WRITE;
	unsigned int len = decode_block_cdb(cmd, &block, &count);
	if (!len)
		return xlat_invalid(qc);
	// The 6-byte form has no forced-access bit, and its count is never 0 here because decoding
	// turns 0 into 256.
	if (len > 6) {
		if (cdb[1] & 0x08)
			tf_flags |= ATA_TFF_FUA;
		if (count == 0)
			return xlat_nothing_to_do(qc);
	}
	// The device moves count blocks: they must fit the buffer given.
	if ((u64)count * ATA_SECT_SIZE > scsi_bufflen(cmd) || qc->dma_dir == ATA_DMA_NONE)
		return xlat_invalid(qc);
	qc->flags |= ATA_QCF_IO;
	// Cannot overflow: the 64-bit check above has shown that the product fits the command's buffer
	// length.
	qc->total_bytes = count * ATA_SECT_SIZE;
	int rc = ata_rw_taskfile_build(&qc->tf, qc->dev, block, count, tf_flags, qc->tag);
	// An address beyond the device gets its own sense code; any other failure is reported as an
	// invalid field.
	if (rc == -ERANGE)
		return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);
	if (rc)
		return xlat_invalid(qc);
	return 0;
}

unsigned int ata_xlat_verify(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	struct ata_dev *dev = qc->dev;
	struct ata_taskfile *tf = &qc->tf;
	u64 block;
	u32 count;
	// Only the exact length of each form.
	unsigned int len = decode_block_cdb(cmd, &block, &count);
	if (!len || len != cmd->cdb_length)
		return xlat_invalid(qc);
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf->protocol = ATA_PROTO_NODATA;
	if (count == 0)
		return xlat_nothing_to_do(qc);
	u64 capacity = dev->n_sectors;
	// Testing the start first means the sum cannot wrap when a 16-byte CDB carries a block near
	// the top of 64 bits.
	if (block >= capacity || block + count > capacity)
		return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);

	if (dev->flags & ATA_DEVF_LBA) {
		tf->flags |= ATA_TFF_LBA;
		// The short command is preferred while the range ends below 0x0FFFFFFF and has at most 256
		// blocks. One block at 0x0FFFFFFE gives a sum of 0x0FFFFFFF and so needs the extended
		// command.
		if (block + count < 0x0FFFFFFFull && count <= 256) {
			tf->command = ATA_CMD_VERIFY;
			// Bits 24 to 27 of the address travel in the device register, as the three address
			// registers hold only 24 bits.
			tf->device |= (block >> 24) & 0x0F;
		} else if (block + count - 1 < (1ull << 48) && count <= 65536 && (dev->flags & ATA_DEVF_LBA48)) {
			tf->command = ATA_CMD_VERIFY_EXT;
			tf->flags |= ATA_TFF_LBA48;
			tf->count_hi = (count >> 8) & 0xFF;
			tf->lba_high_hi = (block >> 40) & 0xFF;
			tf->lba_mid_hi = (block >> 32) & 0xFF;
			tf->lba_low_hi = (block >> 24) & 0xFF;
		} else {
			return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);
		}
		// A full count wraps to zero, which the device reads as the maximum: 256 becomes 0 in the
		// short form, and 65536 becomes 0 in both bytes of the extended one.
		tf->count = count & 0xFF;
		tf->lba_high = (block >> 16) & 0xFF;
		tf->lba_mid = (block >> 8) & 0xFF;
		tf->lba_low = block & 0xFF;
		tf->device |= ATA_DEVREG_LBA;
		return 0;
	}
	if (!(block + count < 0x0FFFFFFFull && count <= 256))
		return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);
	// A device without geometry has no CHS address to give.
	if (!dev->sectors || !dev->heads)
		return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);
	// Fits 32 bits, as the range was just limited to 28. With 63 sectors and 16 heads, block 1000
	// lies on track 15, so cylinder 0, head 15 and sector 1000 - 945 + 1 = 56.
	u32 b = (u32)block;
	u32 track = b / dev->sectors;
	u32 cyl = track / dev->heads;
	u32 head = track % dev->heads;
	u32 sect = b % dev->sectors + 1;
	// The registers hold 16 bits of cylinder, 4 of head and 8 of sector, and sectors count from 1.
	// Anything wider would address another place on the disk.
	if (cyl >> 16 || head >> 4 || sect >> 8 || !sect)
		return xlat_fail(qc, ASC_LBA_OUT_OF_RANGE);
	tf->command = ATA_CMD_VERIFY;
	tf->count = count & 0xFF;
	tf->lba_low = sect;
	tf->lba_mid = cyl;
	tf->lba_high = cyl >> 8;
	tf->device |= head;
	return 0;
}

unsigned int ata_xlat_flush(struct ata_qc *qc)
{
	struct ata_taskfile *tf = &qc->tf;
	tf->flags |= ATA_TFF_DEVICE;
	tf->protocol = ATA_PROTO_NODATA;
	// The extended flush is used only where the device flags say it exists.
	tf->command = (qc->dev->flags & ATA_DEVF_FLUSH_EXT) ? ATA_CMD_FLUSH_EXT : ATA_CMD_FLUSH;
	qc->flags |= ATA_QCF_IO;
	return 0;
}

unsigned int ata_xlat_start_stop(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	struct ata_taskfile *tf = &qc->tf;
	const u8 *cdb = cmd->cdb;
	if (cmd->cdb_length < 5)
		return xlat_invalid(qc);
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf->protocol = ATA_PROTO_NODATA;
	// Loading, ejecting and power conditions have no counterpart here and are refused.
	if ((cdb[4] & 0x02) || (cdb[4] & 0xF0))
		return xlat_invalid(qc);
	// Starting is done by verifying one sector, which makes the disk spin up without moving any
	// data.
	if (cdb[4] & 0x01) {
		tf->count = 1;
		if (qc->dev->flags & ATA_DEVF_LBA) {
			tf->flags |= ATA_TFF_LBA;
			tf->lba_low = tf->lba_mid = tf->lba_high = 0;
			tf->device |= ATA_DEVREG_LBA;
		} else {
			// Sector numbers start at 1 in CHS addressing, so this is the disk's first sector.
			tf->lba_low = 1;
			tf->lba_mid = tf->lba_high = 0;
		}
		tf->command = ATA_CMD_VERIFY;
		return 0;
	}
	// On such a port the spin-down is skipped during power-off, and the command still reports
	// success.
	if ((qc->ap->flags & ATA_PCAP_NO_POWEROFF_SPINDOWN) && system_state == SYSTEM_POWER_OFF)
		return xlat_nothing_to_do(qc);
	tf->command = ATA_CMD_STANDBYNOW1;
	return 0;
}

unsigned int ata_xlat_trim(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	struct ata_taskfile *tf = &qc->tf;
	const u8 *cdb = cmd->cdb;
	u64 block;
	u32 count;
	// Only the unmap form is accepted, and the payload must have room for the one sector of ranges
	// that replaces it.
	if (!dev_has_dma(qc->dev) || !decode_block_cdb(cmd, &block, &count) || !(cdb[1] & 0x08) ||
	    !scsi_sg_count(cmd) || scsi_bufflen(cmd) < ATA_SECT_SIZE)
		return xlat_invalid(qc);
	// 64 ranges fill exactly one sector: build it here, then overwrite the
	// payload wherever its pages are.
	u8 buf[ATA_SECT_SIZE] = {};
	unsigned int used = 0;
	while (count && used < sizeof(buf)) {
		// An entry holds a 48-bit start and a 16-bit length. 100000 blocks from block 0 become two
		// entries, 65535 blocks from 0 and 34465 from 65535.
		u32 n = min_t(u32, count, 0xFFFF);
		u64 ent = (block & 0xFFFFFFFFFFFFull) | (u64)n << 48;
		// Entries are little-endian whatever the host's byte order, so they are written one byte
		// at a time.
		for (int i = 0; i < 8; i++)
			buf[used + i] = ent >> (8 * i);
		used += 8;
		block += n;
		count -= n;
	}
	// A range longer than one sector of entries cannot be sent at once.
	if (count)
		return xlat_invalid(qc);
	// The whole sector is sent even when few entries are used; zero-length entries after them are
	// ignored by the device.
	unsigned int len = ATA_SECT_SIZE;
	// A short copy would leave the caller's own payload bytes to be read as ranges, so it fails
	// the command.
	if (sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), buf, len) != len)
		return xlat_invalid(qc);
	tf->command = ATA_CMD_DSM;
	tf->feature = 0x01;
	tf->feature_hi = 0;
	tf->protocol = ATA_PROTO_DMA;
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE | ATA_TFF_LBA48 | ATA_TFF_WRITE;
	// The count is in sectors of range data, here 1, not in blocks to trim.
	tf->count = (len / ATA_SECT_SIZE) & 0xFF;
	tf->count_hi = (len / ATA_SECT_SIZE) >> 8;
	qc->total_bytes = scsi_bufflen(cmd) + cmd_extra_len(cmd);
	return 0;
}

// Copies the caller's registers into the taskfile, then refuses combinations the driver cannot run
// or must not let through. The checks come after the copy because they look at the final protocol,
// command and count.
unsigned int ata_xlat_pass_through(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	struct ata_dev *dev = qc->dev;
	struct ata_taskfile *tf = &qc->tf;
	const u8 *cdb = cmd->cdb;
	bool sixteen = cdb[0] == 0x85;
	if (cmd->cdb_length < ata_cdb_group_len(cdb[0]))
		return xlat_invalid(qc);
	// Bits 1 to 4 of byte 1 name the transfer protocol; values not listed are refused.
	switch ((cdb[1] >> 1) & 0xF) {
	case 3:
		tf->protocol = ATA_PROTO_NODATA;
		break;
	case 4:
	case 5:
		tf->protocol = ATA_PROTO_PIO;
		break;
	case 6:
	case 10:
	case 11:
		tf->protocol = ATA_PROTO_DMA;
		break;
	default:
		return xlat_invalid(qc);
	}
	if (sixteen) {
		// Only with the extend bit are the high-order registers taken, and the flag makes them
		// count as a 48-bit command.
		if (cdb[1] & 0x01) {
			tf->feature_hi = cdb[3];
			tf->count_hi = cdb[5];
			tf->lba_low_hi = cdb[7];
			tf->lba_mid_hi = cdb[9];
			tf->lba_high_hi = cdb[11];
			tf->flags |= ATA_TFF_LBA48;
		} else {
			tf->flags &= ~ATA_TFF_LBA48;
		}
		tf->feature = cdb[4];
		tf->count = cdb[6];
		tf->lba_low = cdb[8];
		tf->lba_mid = cdb[10];
		tf->lba_high = cdb[12];
		tf->device = cdb[13];
		tf->command = cdb[14];
	} else {
		// The 12-byte form has no room for high-order registers.
		tf->flags &= ~ATA_TFF_LBA48;
		tf->feature = cdb[3];
		tf->count = cdb[4];
		tf->lba_low = cdb[5];
		tf->lba_mid = cdb[6];
		tf->lba_high = cdb[7];
		tf->device = cdb[8];
		tf->command = cdb[9];
	}
	// The target was chosen by the SCSI address, so the caller's device select bit is overruled.
	if (dev->devno)
		tf->device |= ATA_DEVREG_DEV1;
	else
		tf->device &= ~ATA_DEVREG_DEV1;

	qc->sect_size = ATA_SECT_SIZE;
	switch (tf->command) {
	case ATA_CMD_READ_LONG:
	case ATA_CMD_READ_LONG_ONCE:
	case 0x32:
	case 0x33:
		if (tf->protocol != ATA_PROTO_PIO || tf->count != 1)
			return xlat_invalid(qc);
		// These commands move one sector together with extra bytes, so the sector size is the
		// whole buffer. That is why only PIO with a count of 1 is allowed.
		qc->sect_size = scsi_bufflen(cmd);
		break;
	}
	// A data protocol needs a buffer to move, and no data none.
	if (ata_is_data(tf->protocol) != (qc->dma_dir == ATA_DMA_TO_DEVICE || qc->dma_dir == ATA_DMA_FROM_DEVICE))
		return xlat_invalid(qc);
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	// The direction comes from the SCSI command, not from the direction bit in the CDB.
	if (cmd->direction == DIR_TO_DEVICE)
		tf->flags |= ATA_TFF_WRITE;
	// The result registers have to be read back, because ata_build_descriptor_sense returns them
	// to the caller.
	qc->flags |= ATA_QCF_RESULT_TF | ATA_QCF_QUIET;
	qc->total_bytes = scsi_bufflen(cmd) + cmd_extra_len(cmd);

	if (tf->protocol == ATA_PROTO_DMA && !dev_has_dma(dev))
		return xlat_invalid(qc);
	// The top three bits are an exponent: 3 means 8 sectors per block. They may be set only for
	// the multiple-sector commands.
	unsigned int multi = cdb[1] >> 5;
	bool multi_cmd = tf->command == ATA_CMD_READ_MULTI || tf->command == ATA_CMD_WRITE_MULTI ||
			 tf->command == ATA_CMD_READ_MULTI_EXT || tf->command == ATA_CMD_WRITE_MULTI_EXT ||
			 tf->command == ATA_CMD_WRITE_MULTI_FUA_EXT;
	if (multi && !multi_cmd)
		return xlat_invalid(qc);
	// A mismatch is only logged; the count the device was set up with stays in force.
	if (multi_cmd && (1u << multi) != dev->multi_count)
		ata_dev_printk(dev, "<4>", "invalid multi_count %u ignored\n", 1u << multi);
	// This setting is refused because the driver keeps its own record of it, which a pass-through
	// command would not update.
	if (tf->command == ATA_CMD_SET_FEATURES && tf->feature == 0x03)
		return xlat_invalid(qc);
	// The trusted commands pass only when the module setting allows them.
	if (tf->command >= ATA_CMD_TRUSTED_RCV && tf->command <= ATA_CMD_TRUSTED_SND_DMA && !ata_allow_tpm)
		return xlat_invalid(qc);
	return 0;
}

unsigned int ata_xlat_packet(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	struct ata_dev *dev = qc->dev;
	struct ata_taskfile *tf = &qc->tf;
	unsigned int nbytes = scsi_bufflen(cmd);
	bool to_dev = cmd->direction == DIR_TO_DEVICE;
	bool nodata = cmd->direction == DIR_NONE;

	// Clearing first pads a CDB that is shorter than the device's packet, so no bytes from an
	// earlier command are sent.
	memset(qc->cdb, 0, min_t(unsigned int, dev->cdb_len, ATAPI_CDB_LEN));
	memcpy(qc->cdb, cmd->cdb, min_t(unsigned int, cmd->cdb_length, ATAPI_CDB_LEN));
	// Replaces the completion set by ata_scsi_issue_translated, as a failed packet may need a
	// follow-up request for its sense data.
	qc->done_fn = ata_packet_complete;
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	if (to_dev)
		tf->flags |= ATA_TFF_WRITE;
	tf->command = ATA_CMD_PACKET;
	qc->total_bytes = nbytes + cmd_extra_len(cmd);

	bool pio = !nodata && ((dev->flags & ATA_DEVF_PIO) || ata_atapi_dma_allowed(qc));
	if (nodata) {
		tf->protocol = ATAPI_PROTO_NODATA;
	} else if (pio) {
		tf->protocol = ATAPI_PROTO_PIO;
	} else {
		tf->protocol = ATAPI_PROTO_DMA;
		tf->feature |= 0x01;
		// Some bridges must be told the direction of a DMA transfer; the bit is set for anything
		// that is not a write.
		if ((dev->flags & ATA_DEVF_DMADIR) && !to_dev)
			tf->feature |= 0x04;
	}
	// The byte count registers hold 16 bits, so the limit is 63 KB, or 0xFC00, and it is rounded
	// up to an even number: 255 bytes become 256. It bounds one burst, not the transfer.
	unsigned int limit = min_t(unsigned int, nbytes, 63 * 1024);
	limit = (limit + 1) & ~1u;
	tf->lba_mid = limit & 0xFF;
	tf->lba_high = limit >> 8;
	return 0;
}

// Turns the status and error registers into sense key, code and qualifier. The error register is
// tried first, then the status, and an aborted command is the last resort, so the three outputs
// are always set.
void ata_sense_from_tf(unsigned int id, u8 drv_stat, u8 drv_err, u8 *sk, u8 *asc, u8 *ascq, int verbose)
{
	struct row {
		u8 mask, sk, asc, ascq;
	};
	// Order matters, as the first row whose bits are all set wins. Error 0x84 matches the 0x84 row
	// before the single-bit 0x04 and 0x80 rows are reached. The row with mask 0xFF ends the table.
	static constexpr row err_rows[] = {
		{0xD1, 0x0B, 0x00, 0x00}, {0xD0, 0x0B, 0x00, 0x00}, {0x61, 0x04, 0x00, 0x00}, {0x84, 0x0B, 0x47, 0x00},
		{0x37, 0x02, 0x04, 0x00}, {0x09, 0x02, 0x04, 0x00}, {0x01, 0x03, 0x13, 0x00}, {0x02, 0x04, 0x00, 0x00},
		{0x04, 0x0B, 0x00, 0x00}, {0x08, 0x02, 0x04, 0x00}, {0x10, 0x0B, 0x14, 0x00}, {0x08, 0x02, 0x04, 0x00},
		{0x40, 0x03, 0x11, 0x04}, {0x80, 0x03, 0x11, 0x04}, {0xFF, 0xFF, 0xFF, 0xFF},
	};
	static constexpr row stat_rows[] = {
		{0x80, 0x0B, 0x47, 0x00}, {0x20, 0x04, 0x00, 0x00}, {0x08, 0x0B, 0x47, 0x00},
		{0x04, 0x01, 0x11, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF},
	};
	const row *hit = nullptr;
	// A busy device's error register is not valid, so only the status is used.
	if (drv_stat & ATA_STAT_BSY)
		drv_err = 0;
	if (drv_err) {
		for (const row *r = err_rows; r->mask != 0xFF; r++)
			if ((drv_err & r->mask) == r->mask) {
				hit = r;
				break;
			}
		if (!hit && verbose)
			printk("<4>ata%u: no sense translation for error 0x%02x\n", id, drv_err);
	}
	if (!hit) {
		// Here the rows have one bit each, so their order is the priority: busy comes before
		// device fault.
		for (const row *r = stat_rows; r->mask != 0xFF; r++)
			if (drv_stat & r->mask) {
				hit = r;
				break;
			}
	}
	if (hit) {
		*sk = hit->sk;
		*asc = hit->asc;
		*ascq = hit->ascq;
	} else {
		if (verbose)
			printk("<4>ata%u: no sense translation for status: 0x%02x\n", id, drv_stat);
		*sk = 0x0B;
		*asc = 0;
		*ascq = 0;
	}
	if (verbose)
		printk("<3>ata%u: translated ATA stat/err 0x%02x/%02x to SCSI SK/ASC/ASCQ 0x%x/%02x/%02x\n", id,
		       drv_stat, drv_err, *sk, *asc, *ascq);
}

// Clears the sense buffer and returns the result registers in one descriptor. It serves
// pass-through commands that failed or asked for their registers, and packet commands that failed
// without sense of their own.
void ata_build_descriptor_sense(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	const struct ata_taskfile *tf = &qc->result_taskfile;
	u8 *sb = cmd->sense;
	memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
	cmd->result = RES_CHECK_SENSE;
	// Must follow the clearing of the buffer, because it may write nothing at all.
	put_sense_keys(qc, sb);
	sb[0] = 0x72;
	// One descriptor of 14 bytes: a 2-byte head and the 12 bytes that d[1] counts.
	sb[7] = 14;
	u8 *d = &sb[8];
	d[0] = 0x09;
	d[1] = 12;
	d[2] = 0x00;
	d[3] = tf->feature;
	d[5] = tf->count;
	d[7] = tf->lba_low;
	d[9] = tf->lba_mid;
	d[11] = tf->lba_high;
	d[12] = tf->device;
	d[13] = tf->command;
	// The high-order registers mean something only after a 48-bit command; otherwise their places
	// stay zero.
	if (tf->flags & ATA_TFF_LBA48) {
		d[2] |= 0x01;
		d[4] = tf->count_hi;
		d[6] = tf->lba_low_hi;
		d[8] = tf->lba_mid_hi;
		d[10] = tf->lba_high_hi;
	}
}

// Completion for each translated command except packets: sets result and sense, calls done, then
// releases the qc.
void ata_scsi_complete_translated(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	bool need_sense = qc->err_mask != 0;
	if (is_pass_through(cmd->cdb[0])) {
		// The caller may ask for the registers even on success, and they can only travel as sense
		// data, so such a command ends with a check condition.
		bool ck_cond = cmd->cdb[2] & 0x20;
		if (ck_cond || need_sense)
			ata_build_descriptor_sense(qc);
		else
			cmd->result = 0;
	} else if (!need_sense) {
		cmd->result = 0;
	} else {
		u8 *sb = cmd->sense;
		memset(sb, 0, SCSI_SENSE_BUFFERSIZE);
		cmd->result = RES_CHECK_SENSE;
		put_sense_keys(qc, sb);
		sb[0] = 0x72;
		// One 12-byte descriptor: a 2-byte head and 10 bytes, ending in the failing block's
		// address.
		sb[7] = 12;
		u8 *d = &sb[8];
		d[0] = 0x00;
		d[1] = 10;
		d[2] = 0x80;
		u64 block = ata_taskfile_block(&qc->result_taskfile, qc->dev);
		// Writes the 48-bit address high byte first: i = 0 stores bits 40 to 47 in d[6] and i = 5
		// stores the lowest byte in d[11].
		for (int i = 0; i < 6; i++)
			d[6 + i] = block >> (8 * (5 - i));
	}
	if (need_sense && !ata_port_has_eh(qc->ap))
		dump_status(qc->ap->log_id, &qc->result_taskfile);
	// The release comes after done, and the qc must not be used once it is released.
	qc->scsi_done_cb(cmd);
	ata_qc_release(qc);
}

// Ends the sense request that packet_request_sense sent on the same qc. The check condition set by
// ata_packet_complete stays; only a failure that is not the device's own replaces the sense data.
void ata_packet_sense_done(struct ata_qc *qc)
{
	struct scsi_cmd *cmd = qc->scsicmd;
	if (qc->err_mask && !(qc->err_mask & ATA_EMASK_DEV))
		ata_build_descriptor_sense(qc);
	qc->scsi_done_cb(cmd);
	ata_qc_release(qc);
}

} // extern "C"

namespace {

// The device failed the packet and no error handler will ask it why: ask
// with REQUEST SENSE into the command's own sense buffer.
void packet_request_sense(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct scsi_cmd *cmd = qc->scsicmd;
	u8 *sense = cmd->sense;
	memset(sense, 0, SCSI_SENSE_BUFFERSIZE);
	if (ap->ops->sff_taskfile_read)
		ap->ops->sff_taskfile_read(ap, &qc->tf);
	// The packet device's sense key sits in the error register's top half.
	sense[0] = 0x70;
	// A provisional answer in case the request brings nothing back. It must be taken before the
	// taskfile is initialised below, which would lose the error register.
	sense[2] = qc->tf.feature >> 4;

	// The same qc is sent a second time, so the state left by the failed packet has to be cleared
	// first, above all err_mask, which ata_packet_sense_done tests.
	qc->dma_dir = ATA_DMA_NONE;
	qc->flags = 0;
	qc->total_bytes = qc->done_bytes = qc->pad_bytes = 0;
	qc->err_mask = 0;
	qc->sect_size = ATA_SECT_SIZE;
	ata_taskfile_init(qc->dev, &qc->tf);
	qc->result_taskfile.command = ATA_STAT_DRDY;
	qc->result_taskfile.feature = 0;
	memset(qc->cdb, 0, sizeof(qc->cdb));
	qc->cdb[0] = 0x03;
	qc->cdb[4] = SCSI_SENSE_BUFFERSIZE;

	// The scatter entry lives in the qc itself, so it lasts as long as the request does.
	sg_init_one(&qc->sg_single, sense, SCSI_SENSE_BUFFERSIZE);
	ata_sg_init(qc, &qc->sg_single, 1);
	qc->dma_dir = ATA_DMA_FROM_DEVICE;
	struct ata_taskfile *tf = &qc->tf;
	tf->flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf->command = ATA_CMD_PACKET;
	// Ports that run PIO commands by DMA need the DMA form here as well; the others get the byte
	// count in the address registers.
	if (ap->flags & ATA_PCAP_PIO_DMA) {
		tf->protocol = ATAPI_PROTO_DMA;
		tf->feature |= 0x01;
	} else {
		tf->protocol = ATAPI_PROTO_PIO;
		tf->lba_mid = SCSI_SENSE_BUFFERSIZE;
		tf->lba_high = 0;
	}
	qc->total_bytes = SCSI_SENSE_BUFFERSIZE;
	// Keeps ata_packet_complete from running again, where a failed sense request would start
	// another one.
	qc->done_fn = ata_packet_sense_done;
	ata_qc_submit(qc);
}

} // namespace

extern "C" {

// Sorts a finished packet into four cases: failed with an error handler, failed by the device
// without one, failed otherwise, or good. Each path ends in done and a release, except the second,
// which leaves both to ata_packet_sense_done.
void ata_packet_complete(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct scsi_cmd *cmd = qc->scsicmd;
	unsigned int err_mask = qc->err_mask;

	if (ata_port_has_eh(ap) && (err_mask || (qc->flags & ATA_QCF_SENSE_VALID))) {
		// Sense that has already been fetched must not be overwritten by a translation of the
		// registers.
		if (!(qc->flags & ATA_QCF_SENSE_VALID))
			ata_build_descriptor_sense(qc);
		// Recovery must not lock the door again behind a failed unlock.
		if (cmd->cdb[0] == 0x1E)
			cmd->device->locked = 0;
		// Replaces the result that ata_build_descriptor_sense may have set.
		cmd->result = SAM_STAT_CHECK_CONDITION;
		qc->scsi_done_cb(cmd);
		ata_qc_release(qc);
		return;
	}
	if (err_mask & ATA_EMASK_DEV) {
		// Set before the request is sent, because its completion leaves the result alone on the
		// normal path.
		cmd->result = SAM_STAT_CHECK_CONDITION;
		packet_request_sense(qc);
		return;
	}
	if (err_mask) {
		ata_build_descriptor_sense(qc);
		qc->scsi_done_cb(cmd);
		ata_qc_release(qc);
		return;
	}
	// Old packet devices answer INQUIRY with version 0, which upper
	// layers take for a pre-SCSI-2 device.
	if (cmd->cdb[0] == 0x12 && !(cmd->cdb[1] & 0x03)) {
		u32 flags;
		// The data may be spread over several pages, so it is patched in the shared buffer, with
		// the command's own bytes copied in first.
		u8 *buf = ata_sim_response_buffer(cmd, true, &flags);
		bool fix = buf[2] == 0;
		if (fix) {
			buf[2] = 0x05;
			buf[3] = 0x32;
		}
		// Copies back only after a change; the lock is released either way.
		ata_sim_response_release(cmd, fix, flags);
	}
	cmd->result = 0;
	qc->scsi_done_cb(cmd);
	ata_qc_release(qc);
}

// Swaps the host lock its caller holds for the port's, and back.
int ata_scsi_queuecmd(struct scsi_cmd *cmd, ata_scsi_done_fn done) NO_THREAD_SAFETY_ANALYSIS
{
	struct scsi_device *sdev = cmd->device;
	struct scsi_host *shost = sdev->host;
	struct ata_port *ap = cmd_port(cmd);
	int rc = 0;

	// Interrupts stay off across the swap: the host lock came with them off.
	spin_unlock(shost->host_lock);
	spin_lock(ap->lock);
	// Looked up under the port lock, which stays held until dispatch returns.
	struct ata_dev *dev = ata_scsi_lookup_dev_enabled(ap, sdev);
	if (dev) {
		rc = dispatch(dev, cmd, done);
	} else {
		cmd->result = RES_BAD_TARGET;
		done(cmd);
	}
	spin_unlock(ap->lock);
	// The caller still expects to hold its lock, so it is taken again on every path, after the
	// port's has been dropped.
	spin_lock(shost->host_lock);
	return rc;
}
EXPORT_SYMBOL(ata_scsi_queuecmd);

// Entry for hosts that pass the port directly. It takes no lock, so the caller must already hold
// the port's, and it serves only the first device on the link.
int ata_sas_queuecmd(struct scsi_cmd *cmd, ata_scsi_done_fn done, struct ata_port *ap)
{
	struct ata_dev *dev = &ap->link.device[0];
	if (ata_dev_enabled(dev))
		return dispatch(dev, cmd, done);
	cmd->result = RES_BAD_TARGET;
	done(cmd);
	return 0;
}
EXPORT_SYMBOL(ata_sas_queuecmd);

} // extern "C"
